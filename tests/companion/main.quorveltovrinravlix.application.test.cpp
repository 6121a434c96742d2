// The real companion program from outside: started in a temporary working
// folder on the offscreen platform with a replayed BLE world and its own IPC
// socket (a listener run by the test tells when the window is up), then
// stopped by a signal. Checks the standard streams, the log file, the
// database and the exit status.
#include "build.stamp.line.h"
#include "program.run.h"
#include "quorvel.database.sqlite.h"
#include "quorvel.ipc.bridge.h"
#include "quorvel.ipc.peer.log.h"
#include "ravlix.correlation.engine.h"
#include "sanitizer.slowdown.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <csignal>
#include <poll.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/companion/qelt-quorveltovrinravlix");

// Lines of `text` that contain each of `wanted`, in that order (the index of
// the first that is missing or out of order, or -1 when all are there).
int firstMissingInOrder(const QStringList& lines, const QStringList& wanted) {
    qsizetype at = 0;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        while (at < lines.size() && !lines[at].contains(wanted[i])) ++at;
        if (at == lines.size()) return static_cast<int>(i);
        ++at;
    }
    return -1;
}

class CompanionRun {
public:
    // Without migrations the working folder has no "sql" folder: a program
    // started from another folder.
    explicit CompanionRun(bool withMigrations = true) {
        m_shmName = QStringLiteral("/qelt-ravlix-run-%1-%2").arg(::getpid()).arg(++s_count);
        m_socketPath = m_dir.path() + "/ipc.sock";
        // The migrations are read from "./sql/migrations".
        if (withMigrations) QDir(m_dir.path()).mkpath("sql/migrations");
        for (const QString& name : QDir(QUORVEL_SOURCE_DIR "/sql/migrations").entryList(QDir::Files))
            if (withMigrations)
                QFile::copy(QUORVEL_SOURCE_DIR "/sql/migrations/" + name, m_dir.path() + "/sql/migrations/" + name);
        QFile replay(m_dir.path() + "/empty.ble");
        replay.open(QIODevice::WriteOnly);
        listen();
    }
    ~CompanionRun() {
        if (m_process.isRunning()) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        if (m_client >= 0) ::close(m_client);
        if (m_listen >= 0) ::close(m_listen);
        ::shm_unlink(m_shmName.toLocal8Bit().constData());
    }

    QString path(const QString& relative) const { return m_dir.path() + "/" + relative; }
    QProcessEnvironment& environment() { return m_env; }
    // Before start(): the BLE world the companion sees instead of an empty one.
    void setWorld(const QByteArray& script) {
        QFile world(path("world.ble"));
        world.open(QIODevice::WriteOnly);
        world.write(script);
        m_world = "world.ble";
    }

    // Writes conf/<name> with the `spec:` section's lines (indented two
    // spaces) and returns the arguments that choose it.
    QStringList writeConfig(const QString& name, const QByteArray& specLines) {
        QDir(m_dir.path()).mkpath("conf");
        QFile config(path("conf/" + name));
        if (!config.open(QIODevice::WriteOnly)) return {};
        config.write("apiVersion: quorveltovrin.qeltcorp.example/v1\n"
                     "kind: RavlixConfiguration\n"
                     "spec:\n" +
                     specLines);
        return {"-c", "conf/" + name};
    }

    void start(const QStringList& arguments = {}) {
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
        m_env.insert("QELT_BLE_REPLAY", path(m_world));
        m_env.insert("QELT_IPC_SOCKET", m_socketPath);
        m_env.insert("QELT_IPC_SHM", m_shmName);
        m_process.setProcessEnvironment(m_env);
        m_process.setWorkingDirectory(m_dir.path());
        m_process.start(kProgram, arguments);
    }
    // The window's IPC client connects once everything is up.
    bool waitUntilUp(std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                m_client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                return m_client >= 0;
            }
            if (!m_process.isRunning()) return false;
        }
        return false;
    }
    // Waits until the log file holds a line with `text`; false when the
    // program ended or the time ran out first.
    bool waitForLogLine(const QString& text, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline && m_process.isRunning()) {
            if (!fileLines("logs/quorveltovrinravlix.log").filter(text).isEmpty()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Plays the main program: one message on the accepted connection, behind
    // the bridge's 4-byte big-endian length.
    bool send(const QELTQuorvel::IPCMessage& message) {
        const std::string body = QELTQuorvel::IPCBridge::serialiseMessage(message);
        const uint32_t n = static_cast<uint32_t>(body.size());
        const unsigned char prefix[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                         static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        return m_client >= 0 && QELTQuorvel::IPCBridge::writeAll(m_client, prefix, sizeof prefix) &&
               QELTQuorvel::IPCBridge::writeAll(m_client, body.data(), body.size());
    }
    bool stopWith(int signalNumber) {
        ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
        return m_process.waitForFinished(15000);
    }
    QELTQuorvel::test::ProgramRun& process() { return m_process; }
    const QString& shmName() const { return m_shmName; }
    bool segmentExists() const {
        const int fd = ::shm_open(m_shmName.toLocal8Bit().constData(), O_RDONLY, 0);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }
    QStringList fileLines(const QString& relative) const {
        QFile file(path(relative));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n');
    }

private:
    void listen() {
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_socketPath.toLocal8Bit().constData());
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 2) != 0) {
            ::close(m_listen);
            m_listen = -1;
        }
    }

    static inline int s_count = 0;
    QTemporaryDir m_dir;
    QString m_world = "empty.ble";
    QString m_socketPath;
    QString m_shmName;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QELTQuorvel::test::ProgramRun m_process;
    int m_listen = -1;
    int m_client = -1;
};

}  // namespace

TEST(RavlixProgram, StartsWithoutAConfigFileAndShutsDownInOrderOnSigterm) {
    CompanionRun run;
    run.start();
    ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
    ASSERT_TRUE(run.stopWith(SIGTERM));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);

    const QStringList err = QString::fromUtf8(run.process().readAllStandardError()).split('\n');
    EXPECT_EQ(firstMissingInOrder(err, {"[QuorvelTovrinRavlix] Failed to load configuration from: "
                                        "./configs/quorveltovrinravlix.yaml",
                                        "[QuorvelTovrinRavlix] Continuing with defaults...",
                                        "[QuorvelTovrinRavlix] Configuration validation warnings:",
                                        "  - Missing required field: apiVersion",
                                        "  - Missing required field: kind", "  - Missing required field: spec"}),
              -1)
        << err.join('\n').toStdString();

    const QString out = QString::fromUtf8(run.process().readAllStandardOutput());
    EXPECT_TRUE(out.contains("Environmental Sensor Monitor"));
    EXPECT_TRUE(out.contains("\n[QuorvelTovrinRavlix] Received signal 15, shutting down...\n"));

    const QStringList log = run.fileLines("logs/quorveltovrinravlix.log");
    const int missing = firstMissingInOrder(
        log, {"[main] Logging initialized (level: info)", "[main] QELT-QuorvelTovrinRavlix v1.2.0",
              QELTQuorvel::test::programBuildStampLine(kProgram, "[main] "), "[main] QELT Corporation - https://qeltcorp.example",
              "[sensor] BLE scan interval: 5s", "[sensor] Auto-reconnect: yes", "[sensor] Polling interval: 1000ms",
              "[paranormal] Temp drop threshold: 10.000000 deg", "[paranormal] EMF spike threshold: 100.000000 mG",
              "[paranormal] Baro change threshold: 5.000000 hPa",
              "[paranormal] Humidity change threshold: 20.000000 %RH",
              "[database] Initializing sqlite backend: data/quorveltovrinravlix.db",
              "[database] Database connected successfully (sqlite)",
              "[database] Migrations complete, schema version: 1", "[alerts] Alert system connected to database",
              "[alerts] Alert dedup window: 5.000000s", "[app] RavlixApplication controller created",
              "[app] BLE sensor management ready", "[app] Paranormal analysis engine standby",
              "[main] RavlixApplication controller initialized", "[correlation] Correlation engine initialized",
              "[ipc] IPC bridge started in Client mode", "[ui] Ravlix main window created and displayed",
              "[main] Database backend available for main window",
              "[main] QuorvelTovrinRavlix Environmental Sensor Monitor ready", "[main] Shutting down...",
              "[ipc] Stopping IPC bridge...", "[ipc] IPCBridge stopped",
              "[alert] Alert system shutdown complete", "[database] Database disconnected"});
    EXPECT_EQ(missing, -1) << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter("Shutting down...").value(0).contains("(src/main.quorveltovrinravlix.application:"));
    EXPECT_FALSE(QFile::exists(run.path("logs/quorveltovrinravlix.json")));
    EXPECT_FALSE(run.segmentExists()) << "the segment it made outlived it";

    auto db = QELTQuorvel::DatabaseFactory::createAndConnect("sqlite", run.path("data/quorveltovrinravlix.db").toStdString());
    ASSERT_TRUE(db);
    const auto tables = db->query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", {});
    ASSERT_TRUE(tables.success);
    std::vector<std::string> names;
    for (const auto& row : tables.value.rows) names.push_back(row[0].second);
    EXPECT_NE(std::find(names.begin(), names.end(), "alert_events"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "schema_migrations"), names.end());
}

// Standard output piped into a reader that goes away (`| head -2`): the
// companion used to die of SIGPIPE (status 141) without its shutdown lines.
// It runs on, the log says once that the console stopped, and SIGTERM ends
// it as usual.
TEST(RavlixProgram, ClosedStandardOutputNeitherEndsItNorLosesTheLog) {
    CompanionRun run;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    run.process().setStandardOutputDescriptor(ends[1]);
    run.start();
    ::close(ends[1]);
    // Two lines, as `head -2` takes them, then the reader goes.
    std::string taken;
    char byte;
    while (std::count(taken.begin(), taken.end(), '\n') < 2 && ::read(ends[0], &byte, 1) == 1) taken += byte;
    ::close(ends[0]);
    ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
    ASSERT_TRUE(run.stopWith(SIGTERM));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    const QStringList log = run.fileLines("logs/quorveltovrinravlix.log");
    EXPECT_EQ(log.filter("[logging] Console output stopped: standard output cannot be written (").size(), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(firstMissingInOrder(log, {"[main] Shutting down...", "[database] Database disconnected"}), -1)
        << log.join('\n').toStdString();
}

TEST(RavlixProgram, ConfigFileFromTheCommandLineAndEnvironmentOverrides) {
    CompanionRun run;
    QDir().mkpath(run.path("conf"));
    QFile config(run.path("conf/mine.yaml"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    QTextStream(&config) << "apiVersion: quorveltovrin.qeltcorp.example/v1\n"
                            "kind: RavlixConfiguration\n"
                            "spec:\n"
                            "  logging:\n"
                            "    log_level: WARNING\n"
                            "    file: logs/custom.log\n"
                            "    json_format: true\n"
                            "  sensor:\n"
                            "    ble_scan_interval_seconds: 30\n"
                            "  alerts:\n"
                            "    anomaly_persistence_seconds: 2.5\n";
    config.close();
    // The companion's own prefix wins over the file; the main program's is not its own.
    run.environment().insert("QUORVELTOVRINRAVLIX_SPEC_DATABASE_BACKEND", "postgresql");
    run.environment().insert("QUORVELTOVRIN_SPEC_LOGGING_FILE", "logs/wrong.log");
    run.start({"-c", "conf/mine.yaml", "-c", "conf/other.yaml"});
    ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
    ASSERT_TRUE(run.stopWith(SIGINT));
    EXPECT_EQ(run.process().exitCode(), 0);

    const QString err = QString::fromUtf8(run.process().readAllStandardError());
    EXPECT_FALSE(err.contains("Failed to load configuration")) << err.toStdString();
    // An upper-case level is reported and read as INFO.
    EXPECT_TRUE(err.contains("[QuorvelTovrinRavlix] Configuration validation warnings:\n  - Invalid log level: WARNING"))
        << err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(run.process().readAllStandardOutput()).contains("Received signal 2, shutting down..."));

    EXPECT_FALSE(QFile::exists(run.path("logs/wrong.log")));
    EXPECT_FALSE(QFile::exists(run.path("logs/quorveltovrinravlix.log")));
    EXPECT_TRUE(QFile::exists(run.path("logs/quorveltovrinravlix.json")));
    const QStringList log = run.fileLines("logs/custom.log");
    EXPECT_EQ(firstMissingInOrder(log, {"[ INFO] [main] Logging initialized (level: WARNING)", "BLE scan interval: 30s",
                                        "Failed to connect to database (postgresql: data/quorveltovrinravlix.db)",
                                        "Alert dedup window: 2.500000s", "Shutting down..."}),
              -1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter("Database backend available").isEmpty());
    EXPECT_TRUE(log.filter("Database disconnected").isEmpty());
}

// The configuration's complaints reached standard error alone, which a
// companion started from the desktop menu loses: the log has them too,
// once each, after its first line (the window's console shows them as
// well; see ravlix.startup.test).
TEST(RavlixProgram, ConfigurationWarningsReachTheLogAsWell) {
    CompanionRun run;
    const QStringList arguments = run.writeConfig(
        "bad.yaml", "  logging:\n"
                    "    retention_count: lots\n"
                    "    syslog: {enabled: true, protocol: smoke}\n"
                    "  alerts:\n"
                    "    anomaly_persistence_seconds: -1\n");
    run.start(arguments);
    ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
    ASSERT_TRUE(run.stopWith(SIGTERM));
    EXPECT_EQ(run.process().exitCode(), 0);
    const QString err = QString::fromUtf8(run.process().readAllStandardError());
    const QStringList log = run.fileLines("logs/quorveltovrinravlix.log");
    const QStringList said = {
        "[config] Invalid spec.logging.retention_count: lots (allowed 0-1000), using 10",
        "[config] Invalid spec.logging.syslog.protocol: smoke (allowed udp, tcp), syslog output off",
    };
    for (const QString& line : said) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(err.contains(line.mid(line.indexOf(' ') + 1))) << err.toStdString();
        EXPECT_EQ(log.filter(line).size(), 1) << log.join('\n').toStdString();
    }
    EXPECT_EQ(firstMissingInOrder(log, QStringList{"[ INFO] [main] Logging initialized"} + said), -1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("[ WARN] [alerts] Invalid spec.alerts.anomaly_persistence_seconds: -1").size(), 1)
        << log.join('\n').toStdString();
}

TEST(RavlixProgram, VersionOptionEndsBeforeLoggingStarts) {
    CompanionRun run;
    run.start({"--version"});
    ASSERT_TRUE(run.process().waitForFinished(15000));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    EXPECT_FALSE(run.process().readAllStandardOutput().isEmpty());
    EXPECT_FALSE(QFile::exists(run.path("logs/quorveltovrinravlix.log")));
    EXPECT_FALSE(QFile::exists(run.path("data")));
}

// Without any screen (ssh, a plain console) --help and --version still answer
// instead of aborting in the application object.
TEST(RavlixProgram, HelpAndVersionAnswerWithoutADisplay) {
    const struct {
        const char* name;
        const char* option;
        const char* text;
    } kCases[] = {
        {"help-aborted-without-display", "--help", "Usage: "},
        {"version-aborted-without-display", "--version", "Build: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        QELTQuorvel::test::ProgramRun process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(kProgram, {c.option});
        ASSERT_TRUE(process.waitForFinished(15000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(out.contains(c.text)) << out.toStdString();
        EXPECT_FALSE(err.contains("display")) << err.toStdString();
    }
}

// A segment the main program made belongs to it: the companion maps it and
// leaves it in place when it exits.
TEST(RavlixProgram, ServersSegmentOutlivesTheCompanion) {
    CompanionRun run;
    QELTQuorvel::IPCBridge server(QELTQuorvel::IPCMode::Server);
    ASSERT_TRUE(server.initSharedMemory(run.shmName().toStdString(), 4u << 20));
    run.start();
    ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
    ASSERT_TRUE(run.stopWith(SIGTERM));
    EXPECT_EQ(run.process().exitCode(), 0);
    EXPECT_TRUE(run.segmentExists());
    server.cleanupSharedMemory();
    EXPECT_FALSE(run.segmentExists());
}

// A database file that is not a database: one ERROR says which file, why and
// what follows, the alerts stay in memory and the companion runs on.
TEST(RavlixProgram, DatabaseThatCannotBeUsedIsSaidOnceAndTheCompanionRuns) {
    CompanionRun run;
    QDir().mkpath(run.path("data"));
    QFile notes(run.path("data/quorveltovrinravlix.db"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write(QByteArray("field notes, not a database\n").repeated(200));
    notes.close();
    run.start();
    ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
    ASSERT_TRUE(run.stopWith(SIGTERM));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    const QStringList log = run.fileLines("logs/quorveltovrinravlix.log");
    EXPECT_EQ(log.filter("cannot be used").size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(firstMissingInOrder(log, {"[database] Database connected successfully (sqlite)",
                                        "[database] Migration failed: ",
                                        "[ERROR] [database] Database data/quorveltovrinravlix.db cannot be used "
                                        "(file is not a database): alerts will be kept in memory only",
                                        "[main] QuorvelTovrinRavlix Environmental Sensor Monitor ready"}),
              -1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter("Alert system connected to database").isEmpty());
    EXPECT_TRUE(log.filter("Database backend available").isEmpty());
    EXPECT_TRUE(log.filter("highest stored alert id").isEmpty());
}

// Started from a folder without the migrations: start-up names what is
// missing, the companion runs with its alerts in memory, and the database
// file it made holds no schema and no alert.
TEST(RavlixProgram, WorkingFolderWithoutMigrationsSaysSoAndStoresNothing) {
    CompanionRun run(false);
    run.setWorld("0 state 5\n"
                 "0 peripheral AA:00:00:00:00:01 -58 Thermo 1809\n"
                 "0 characteristic AA:00:00:00:00:01 1809 2A1C 10\n"
                 "5500 value AA:00:00:00:00:01 2A1C 00D00700FE\n"
                 "6000 value AA:00:00:00:00:01 2A1C 00780500FE\n");
    run.start();
    ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
    const bool alerted = run.waitForLogLine("[temperature_anomaly] Sudden temperature drop: 14.0 °C");
    ASSERT_TRUE(run.stopWith(SIGTERM));
    EXPECT_EQ(run.process().exitCode(), 0);
    const QStringList log = run.fileLines("logs/quorveltovrinravlix.log");
    EXPECT_TRUE(alerted) << log.join('\n').toStdString();
    EXPECT_EQ(firstMissingInOrder(log, {"[migration] Migrations directory does not exist: ./sql/migrations",
                                        "[ERROR] [database] Migrations missing: ./sql/migrations holds no migration "
                                        "files and the database has no table alert_events",
                                        "[ERROR] [database] Database data/quorveltovrinravlix.db cannot be used (no "
                                        "table alert_events and no migrations in ./sql/migrations to create it): "
                                        "alerts will be kept in memory only",
                                        "[main] QuorvelTovrinRavlix Environmental Sensor Monitor ready"}),
              -1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter("Migrations complete").isEmpty());
    EXPECT_TRUE(log.filter("Alert system connected to database").isEmpty());
    EXPECT_TRUE(log.filter("Failed to persist alert").isEmpty());
    auto db = QELTQuorvel::DatabaseFactory::createAndConnect("sqlite",
                                                             run.path("data/quorveltovrinravlix.db").toStdString());
    ASSERT_TRUE(db);
    const auto tables = db->query("SELECT COUNT(*) FROM sqlite_master", {});
    ASSERT_TRUE(tables.success);
    EXPECT_EQ(tables.value.rows.at(0).at(0).second, "0");
}

// An operator's sqlite3 shell holds a write transaction for 10 s while the
// thermometer makes a cold spot every second: every alert the companion
// raised is in the table afterwards, once each and in order, and the busy
// spell is said once when it starts and once when it ends.
TEST(RavlixProgram, DatabaseHeldTenSecondsLosesNoAlert) {
    QByteArray world = "0 state 5\n"
                       "0 peripheral AA:00:00:00:00:01 -58 Thermo 1809\n"
                       "0 characteristic AA:00:00:00:00:01 1809 2A1C 10\n";
    // 20.0 and 14.0 C by turns, starting at 20.0.
    for (int ms = 5500; ms < 21000; ms += 500)
        world += QByteArray::number(ms) + " value AA:00:00:00:00:01 2A1C " + ((ms / 500) % 2 ? "00D00700FE" : "00780500FE") + "\n";
    world += "21000 value AA:00:00:00:00:01 2A1C 00C40900FE\n";
    CompanionRun run;
    run.setWorld(world);
    // Every cold spot is an alert of its own.
    run.start(run.writeConfig("held.yaml", "  alerts:\n    anomaly_persistence_seconds: 0.5\n"));
    ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
    ASSERT_TRUE(run.waitForLogLine("Temperature reading: "));
    auto shell = QELTQuorvel::DatabaseFactory::createAndConnect("sqlite",
                                                                run.path("data/quorveltovrinravlix.db").toStdString());
    ASSERT_TRUE(shell);
    ASSERT_TRUE(shell->executeRaw("BEGIN IMMEDIATE"));
    std::this_thread::sleep_for(10s);
    ASSERT_TRUE(shell->executeRaw("COMMIT"));
    const bool freed = run.waitForLogLine("Database free again: ", 15s);
    ASSERT_TRUE(run.waitForLogLine("Temperature reading: 25.000000 C"));
    ASSERT_TRUE(run.stopWith(SIGTERM));
    const QStringList log = run.fileLines("logs/quorveltovrinravlix.log");
    ASSERT_TRUE(freed) << log.join('\n').toStdString();

    QStringList firedIds;
    const QRegularExpression firedLine(QStringLiteral(R"(\] Alert #(\d+) \[temperature_anomaly\])"));
    for (const QString& line : log) {
        const QRegularExpressionMatch m = firedLine.match(line);
        if (m.hasMatch()) firedIds << m.captured(1);
    }
    const auto rows = shell->query("SELECT group_concat(id) FROM (SELECT id FROM alert_events ORDER BY rowid)", {});
    ASSERT_TRUE(rows.success);
    std::cout << "[          ] alerts raised " << firedIds.size() << ", stored "
              << rows.value.rows.at(0).at(0).second << "\n";
    EXPECT_GE(firedIds.size(), 8) << "a cold spot every second while the lock was held";
    EXPECT_EQ(QString::fromStdString(rows.value.rows.at(0).at(0).second), firedIds.join(','));
    EXPECT_EQ(log.filter("[ WARN] [alert] Database busy (").size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("Database free again: ").size(), 1);
    EXPECT_TRUE(log.filter("Failed to persist alert").isEmpty());
    shell->disconnect();
}

// rotation_size_mb 0 used to rotate before every line, so the log kept only
// its last few lines; the companion now refuses it as the main program does.
TEST(RavlixProgram, ZeroRotationSizeIsRefusedAndTheLogKeepsItsStart) {
    CompanionRun run;
    run.start(run.writeConfig("zero.yaml", "  logging:\n    rotation_size_mb: 0\n    retention_count: 3\n"));
    ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
    ASSERT_TRUE(run.stopWith(SIGTERM));
    EXPECT_EQ(run.process().exitCode(), 0);
    const QString err = QString::fromUtf8(run.process().readAllStandardError());
    EXPECT_TRUE(err.contains("[QuorvelTovrinRavlix] Invalid spec.logging.rotation_size_mb: 0 (allowed >= 1), using 100"))
        << err.toStdString();
    EXPECT_FALSE(QFile::exists(run.path("logs/quorveltovrinravlix.log.1")));
    const QStringList log = run.fileLines("logs/quorveltovrinravlix.log");
    EXPECT_EQ(firstMissingInOrder(log, {"[main] Logging initialized (level: info)", "[main] Shutting down..."}), -1)
        << log.join('\n').toStdString();
}

// A thermometer that follows the standard only indicates its Temperature
// Measurement (and cannot be read): it used to show "---" for good. Both it
// and a notifying one give readings, a cold spot and a stored alert.
TEST(RavlixProgram, IndicatingAndNotifyingThermometersBothReachTheAlerts) {
    const struct {
        const char* name;
        const char* properties;
    } kCases[] = {
        {"standard-thermometer-indicates-only", "20"},
        {"thermometer-that-notifies", "10"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The scan starts at the first 5 s cycle after power-on; the values
        // repeat from then on so a late subscription still sees both levels.
        QByteArray world = "0 state 5\n"
                           "0 peripheral AA:00:00:00:00:01 -58 Thermo 1809\n"
                           "0 characteristic AA:00:00:00:00:01 1809 2A1C " + QByteArray(c.properties) + "\n";
        for (int ms = 5500; ms <= 8000; ms += 500) world += QByteArray::number(ms) + " value AA:00:00:00:00:01 2A1C 00D00700FE\n";
        for (int ms = 8500; ms <= 10000; ms += 500) world += QByteArray::number(ms) + " value AA:00:00:00:00:01 2A1C 00780500FE\n";
        CompanionRun run;
        run.setWorld(world);
        run.start();
        ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
        const bool alerted = run.waitForLogLine("[temperature_anomaly] Sudden temperature drop: 14.0 °C");
        ASSERT_TRUE(run.stopWith(SIGTERM));
        const QStringList log = run.fileLines("logs/quorveltovrinravlix.log");
        ASSERT_TRUE(alerted) << log.join('\n').toStdString();
        EXPECT_EQ(firstMissingInOrder(log, {"Subscribed to notifications for: 2A1C", "Temperature reading: 20.000000 C",
                                            "Temperature reading: 14.000000 C",
                                            "Ingested paranormal event: temperature_anomaly (severity=2)"}),
                  -1)
            << log.join('\n').toStdString();

        auto db = QELTQuorvel::DatabaseFactory::createAndConnect("sqlite",
                                                                 run.path("data/quorveltovrinravlix.db").toStdString());
        ASSERT_TRUE(db);
        const auto rows = db->query("SELECT alert_type, sensor_type, sensor_value FROM alert_events", {});
        ASSERT_TRUE(rows.success);
        ASSERT_EQ(rows.value.rows.size(), 1u) << "one cold spot, the repeats within the de-duplication window";
        EXPECT_EQ(rows.value.rows[0][0].second, "temperature_anomaly");
        EXPECT_EQ(rows.value.rows[0][1].second, "0");
        EXPECT_DOUBLE_EQ(std::stod(rows.value.rows[0][2].second), 14.0);
    }
}

// ---- a flood of spectrum alerts --------------------------------------------

namespace {

// The wall-clock time of a log line ("2026-04-13T01:42:39.123456Z ..."), in
// microseconds since the epoch, or -1.
int64_t logLineTimeUs(const QString& line) {
    if (line.size() < 26 || line[19] != '.') return -1;
    QDateTime at = QDateTime::fromString(line.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!at.isValid()) return -1;
    at.setTimeZone(QTimeZone::utc());
    return at.toSecsSinceEpoch() * 1000000 + line.mid(20, 6).toLongLong();
}

// The count a summary line gives for `kind` ("N <kind> from QuorvelTovrin
// not logged one by one"), or 0 when the line is no such summary.
uint64_t summedUp(const QString& line, const char* kind) {
    const QRegularExpression summary(QStringLiteral("\\] (\\d+) %1 from QuorvelTovrin not logged one by one")
                                         .arg(QRegularExpression::escape(QLatin1String(kind))));
    const QRegularExpressionMatch match = summary.match(line);
    return match.hasMatch() ? match.captured(1).toULongLong() : 0;
}

// What the companion's log says of the spectrum alerts it took in: each alert
// of the flood carries its number in its frequency (kFirstHz + n), so a line
// logged one by one names it; the rest are counted in summaries.
constexpr int64_t kFirstHz = 433920000;
constexpr char kIngestedKind[] = "RF alerts ingested";
constexpr char kPairsKind[] = "correlations with RF alerts";
constexpr char kWindowPairsKind[] = "correlated events with RF alerts";

// Alert n, taken in at `atUs`, or -1 when `line` is no such line.
int64_t ingestedAlert(const QString& line, int64_t& atUs) {
    static const QRegularExpression ingested(QStringLiteral("Ingested RF alert: rf_anomaly from \\S+ at (\\d+)\\.0+ Hz"));
    const QRegularExpressionMatch match = ingested.match(line);
    if (!match.hasMatch()) return -1;
    atUs = logLineTimeUs(line);
    return match.captured(1).toLongLong() - kFirstHz;
}

// The correlation pairs that the records in `log` make, counted independently
// of the engine: an anomaly pairs with every alert within the window of its
// time that came after it, and with those that came before it that the
// engine still held (the newest kHeld alerts when it came). An alert's time
// is the one it was sent with, an anomaly's the time of its log line, a
// little after the one the engine keeps, so pairs that far from the window's
// edge are counted apart as uncertain. How many alerts the engine had taken
// in before an anomaly is known from the log: at least those its lines and
// summaries before the anomaly's line account for, at most those written
// before that line's time. Where the two differ, the pairs that the
// difference decides are uncertain too; the flood is quiet around each
// anomaly, so they are the same unless the anomaly came far from its time.
struct BruteForcePairs {
    int64_t certain = 0;
    int64_t uncertain = 0;
    int anomaliesPlaced = 0;  // anomalies whose place among the alerts is exact
};

BruteForcePairs bruteForcePairs(const QStringList& log, const std::vector<int64_t>& sentUs,
                                const std::vector<int64_t>& writtenUs) {
    constexpr int64_t kHeld = 200;
    constexpr int64_t kWindowUs = 30 * 1000000LL;
    constexpr int64_t kLogLagUs = 50 * 1000;
    const auto alerts = static_cast<int64_t>(sentUs.size());
    BruteForcePairs pairs;
    int64_t accounted = 0;  // alerts the log has accounted for so far
    for (const QString& line : log) {
        int64_t atUs = 0;
        if (const int64_t n = ingestedAlert(line, atUs); n >= 0) accounted = std::max(accounted + 1, n + 1);
        accounted += static_cast<int64_t>(summedUp(line, kIngestedKind));
        if (!line.contains("Ingested paranormal event: ")) continue;
        const int64_t at = logLineTimeUs(line);
        const int64_t before = std::min(accounted, alerts);
        const auto written = std::lower_bound(writtenUs.begin(), writtenUs.end(), at) - writtenUs.begin();
        const int64_t atMost = std::max<int64_t>(before, written);
        if (atMost == before) ++pairs.anomaliesPlaced;
        for (int64_t k = std::max<int64_t>(0, before - kHeld); k < alerts; ++k) {
            const int64_t dt = std::llabs(at - sentUs[static_cast<size_t>(k)]);
            if (dt > kWindowUs + kLogLagUs) continue;
            if (dt >= kWindowUs - kLogLagUs || k < atMost - kHeld)
                ++pairs.uncertain;
            else
                ++pairs.certain;
        }
    }
    return pairs;
}

// Seconds of the flood: 10 in the suite, QELT_TEST_FLOOD_SECONDS for a longer run.
int floodSeconds() {
    const int chosen = qEnvironmentVariableIntValue("QELT_TEST_FLOOD_SECONDS");
    return chosen > 0 ? chosen : 10;
}

}  // namespace

// A stand-in main program sends 1,000 spectrum alerts a second while a
// thermometer reports every 500 ms and makes a cold spot every 5 s, so the
// console gets thousands of lines a second and the engine thousands of
// pairs. Every alert is taken and every reading handled, every pair is
// reported once (as a brute-force count over the same records says), the
// lines the alerts and pairs make are a few a second, the rest counted, and
// SIGTERM ends the program. The log no longer has a line for each alert,
// so to know which alerts each anomaly met, the flood is quiet for a moment
// before each cold spot is due, sends one alert on its own (the first line
// of a second, which the log names with the count of those before it) and
// goes on once the anomaly is in the log. The times are printed and bounded
// only where no load explains them: a window that worked through the flood
// line by line held the readings back and SIGTERM off for tens of seconds,
// while a busy machine or a sanitizer build adds at most a second or two.
// The goals themselves (each reading within half a second, an exit within
// 2 s) are measured from outside by tests/tools/ipc-flood-measure.sh.
TEST(RavlixProgram, FloodOfSpectrumAlertsKeepsReadingsOnTimeAndEachPairReportedOnce) {
    constexpr int64_t kHeldUpUs = 5'000'000LL * QELTQuorvel::test::kSanitizerSlowdown;
    constexpr int kAlertsPerSecond = 1000;
    constexpr int kBatchMs = 10;
    constexpr int kFirstValueMs = 5500, kReadingMs = 500, kColdSpotEvery = 10;
    // Quiet before the lone alert: more than the log's second, so that the
    // lone alert is logged whatever the second of the alerts before it.
    constexpr auto kQuietBeforeLone = 1200ms, kLoneBeforeColdSpot = 400ms;
    const int seconds = floodSeconds();
    const int lastValueMs = kFirstValueMs + (seconds + 6) * 1000;
    QByteArray world = "0 state 5\n"
                       "0 peripheral AA:00:00:00:00:01 -58 Thermo 1809\n"
                       "0 characteristic AA:00:00:00:00:01 1809 2A1C 10\n";
    // 20.0 C, 14.0 C every tenth reading, then 25.0 C to end on.
    for (int ms = kFirstValueMs, i = 0; ms < lastValueMs; ms += kReadingMs, ++i)
        world += QByteArray::number(ms) + " value AA:00:00:00:00:01 2A1C " +
                 (i % kColdSpotEvery == kColdSpotEvery - 1 ? "00780500FE" : "00D00700FE") + "\n";
    world += QByteArray::number(lastValueMs) + " value AA:00:00:00:00:01 2A1C 00C40900FE\n";
    CompanionRun run;
    run.setWorld(world);
    run.start();
    ASSERT_TRUE(run.waitUntilUp()) << run.process().readAllStandardError().toStdString();
    // The first reading comes before the flood: the others are timed from it.
    ASSERT_TRUE(run.waitForLogLine("Temperature reading: 20.000000 C"));
    const QStringList first = run.fileLines("logs/quorveltovrinravlix.log").filter("Temperature reading: ");
    ASSERT_FALSE(first.isEmpty());
    const auto wallNow = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const int64_t firstReadingUs = logLineTimeUs(first.first());
    const auto steadyAt = [&, steadyNow = std::chrono::steady_clock::now(), wallThen = wallNow()](int64_t wallUs) {
        return steadyNow + std::chrono::microseconds(wallUs - wallThen);
    };
    const auto anomaliesLogged = [&] {
        return run.fileLines("logs/quorveltovrinravlix.log").filter("Ingested paranormal event: ").size();
    };

    std::vector<int64_t> sentUs, writtenUs;  // each alert's time, and the clock before it was written
    sentUs.reserve(static_cast<size_t>(seconds * kAlertsPerSecond));
    writtenUs.reserve(sentUs.capacity());
    int64_t lastUs = 0;
    const auto sendAlert = [&] {
        QELTQuorvel::IPCMessage rf;
        rf.type = 1;
        rf.source = "quorveltovrin";
        rf.payload = R"({"alert_type":"emf_spike","frequency_hz":)" +
                     std::to_string(kFirstHz + static_cast<int64_t>(sentUs.size())) + R"(,"amplitude_dbm":-30})";
        const int64_t now = wallNow();
        // Distinct times: the engine knows a pair by its two times.
        lastUs = std::max(lastUs + 1, now);
        rf.timestamp_us = lastUs;
        writtenUs.push_back(now);
        sentUs.push_back(rf.timestamp_us);
        return run.send(rf);
    };
    const auto floodStart = std::chrono::steady_clock::now();
    const auto floodEnd = floodStart + std::chrono::seconds(seconds);
    auto nextBatch = floodStart;
    qsizetype coldSpots = 0;  // those the flood was quiet for
    for (int reading = kColdSpotEvery - 1;; reading += kColdSpotEvery) {
        const auto coldSpotDue = steadyAt(firstReadingUs + reading * kReadingMs * 1000LL);
        const auto quietFrom = std::min(coldSpotDue - kLoneBeforeColdSpot - kQuietBeforeLone, floodEnd);
        for (; nextBatch < quietFrom && run.process().isRunning(); nextBatch += std::chrono::milliseconds(kBatchMs)) {
            std::this_thread::sleep_until(nextBatch);
            for (int k = 0; k < kAlertsPerSecond * kBatchMs / 1000; ++k) ASSERT_TRUE(sendAlert());
        }
        if (quietFrom == floodEnd || !run.process().isRunning()) break;
        std::this_thread::sleep_until(coldSpotDue - kLoneBeforeColdSpot);
        ASSERT_TRUE(sendAlert());
        ++coldSpots;
        // The anomaly is in the log (or the program has gone) before the
        // flood goes on.
        while (anomaliesLogged() < coldSpots && run.process().isRunning()) std::this_thread::sleep_for(5ms);
        nextBatch = std::chrono::steady_clock::now();
    }
    const double sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    // Every alert sent is taken in, logged or counted, before SIGTERM: the
    // threads that read the peer run in the background and take their turns
    // late on a busy machine (or under a sanitizer), so the wait is a bound.
    const auto takenIn = [&] {
        uint64_t taken = 0;
        for (const QString& line : run.fileLines("logs/quorveltovrinravlix.log")) {
            int64_t atUs = 0;
            if (const int64_t n = ingestedAlert(line, atUs); n >= 0 && n < static_cast<int64_t>(sentUs.size())) ++taken;
            taken += summedUp(line, kIngestedKind);
        }
        return taken;
    };
    for (const auto giveUp = std::chrono::steady_clock::now() + 120s;
         takenIn() < sentUs.size() && run.process().isRunning() && std::chrono::steady_clock::now() < giveUp;)
        std::this_thread::sleep_for(250ms);
    const auto stopAsked = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.stopWith(SIGTERM));
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAsked).count();
    const QStringList log = run.fileLines("logs/quorveltovrinravlix.log");

    std::vector<int64_t> readingUs;
    int anomalies = 0;
    int64_t worstIngestLagUs = 0;  // from sending an alert to its line in the log, for those logged one by one
    // Lines logged one by one and counted in summaries, by kind.
    uint64_t ingestedLines = 0, ingestedCounted = 0, pairLines = 0, pairsCounted = 0, windowPairLines = 0,
             windowPairsCounted = 0;
    for (const QString& line : log) {
        if (line.contains("Temperature reading: ")) readingUs.push_back(logLineTimeUs(line));
        if (line.contains("Ingested paranormal event: ")) ++anomalies;
        int64_t atUs = 0;
        if (const int64_t n = ingestedAlert(line, atUs); n >= 0 && n < static_cast<int64_t>(sentUs.size())) {
            ++ingestedLines;
            worstIngestLagUs = std::max(worstIngestLagUs, atUs - sentUs[static_cast<size_t>(n)]);
        }
        if (line.contains("CRITICAL CORRELATION: ")) ++pairLines;
        if (line.contains("] Correlated event ")) ++windowPairLines;
        ingestedCounted += summedUp(line, kIngestedKind);
        pairsCounted += summedUp(line, kPairsKind);
        windowPairsCounted += summedUp(line, kWindowPairsKind);
    }
    int64_t worstLateUs = 0;
    for (size_t i = 1; i < readingUs.size(); ++i)
        worstLateUs = std::max(worstLateUs, readingUs[i] - readingUs[0] - static_cast<int64_t>(i) * kReadingMs * 1000);
    const double logSeconds =
        log.size() > 1 ? static_cast<double>(logLineTimeUs(log.filter("Z ").last()) - logLineTimeUs(log.first())) / 1e6 : 0;
    const BruteForcePairs pairs = bruteForcePairs(log, sentUs, writtenUs);
    const uint64_t reported = pairLines + pairsCounted;
    std::cout << "[          ] " << sentUs.size() << " alerts sent in " << sendSeconds << " s; readings "
              << readingUs.size() << ", latest late by " << worstLateUs / 1000 << " ms; alerts logged "
              << ingestedLines << " + " << ingestedCounted << " counted, within " << worstIngestLagUs / 1000
              << " ms of sending; anomalies " << anomalies << " (" << pairs.anomaliesPlaced
              << " placed exactly); pairs logged " << pairLines << " + " << pairsCounted
              << " counted; brute-force pairs " << pairs.certain << " (+" << pairs.uncertain
              << " uncertain); SIGTERM to exit " << stopSeconds << " s\n";

    EXPECT_LT(stopSeconds, kHeldUpUs / 1e6) << "SIGTERM waited for the flood";
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    EXPECT_LT(sendSeconds, seconds + kHeldUpUs / 1e6) << "the companion did not take the alerts as they came";
    EXPECT_EQ(ingestedLines + ingestedCounted, sentUs.size()) << "an alert was neither logged nor counted";
    EXPECT_LE(worstIngestLagUs, kHeldUpUs) << "an alert waited for the flood to be taken";
    // Every reading up to the flood's end and a few after it.
    ASSERT_GE(readingUs.size(), static_cast<size_t>(seconds * 1000 / kReadingMs)) << log.join('\n').toStdString();
    EXPECT_LE(worstLateUs, kHeldUpUs) << "a reading waited for the flood";
    EXPECT_TRUE(log.filter("Log queue full").isEmpty());
    EXPECT_GT(anomalies, 0);
    EXPECT_GT(pairs.certain, 0);
    EXPECT_GE(reported, static_cast<uint64_t>(pairs.certain)) << "a pair was not reported";
    EXPECT_LE(reported, static_cast<uint64_t>(pairs.certain + pairs.uncertain)) << "a pair was reported twice";
    EXPECT_EQ(windowPairLines + windowPairsCounted, reported) << "the window's line for a pair";
    // A few lines of each kind a second, whatever the flood.
    const auto bound = static_cast<uint64_t>(QELTQuorvel::PeerMessageLog::kLinesPerSecond * (logSeconds + 2));
    EXPECT_LE(ingestedLines, bound);
    EXPECT_LE(pairLines, bound);
    EXPECT_LE(windowPairLines, bound);
}
