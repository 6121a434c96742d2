// The real qelt-quorveltovrin program, run as a child process in a scratch
// folder on the offscreen platform: splash dump, a full start ended by
// SIGTERM, start-up without a configuration file or a database, and the
// Wi-Fi and Bluetooth pages fed by stand-ins for the air.
#include "build.stamp.line.h"
#include "headless.weston.h"
#include "nmcli.standin.h"
#include "program.run.h"
#include "sanitizer.slowdown.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "quorvel.ipc.bridge.h"
#include "tovrin.audio.wav.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cmath>
#include <functional>
#include <csignal>
#include <numbers>
#include <vector>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(QUORVEL_BINARY_DIR "/app/qelt-quorveltovrin");
const QString kSourceDir = QStringLiteral(QUORVEL_SOURCE_DIR);

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out, err;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QFileInfo::exists(kProgram)) << "build the program first";
        m_env = QProcessEnvironment::systemEnvironment();
        m_display = m_env.value("DISPLAY");
        m_env.insert("QT_QPA_PLATFORM", "offscreen");
        m_env.remove("DISPLAY");
        m_env.insert("QELT_SPLASH_MIN_MS", "0");
        m_env.remove("QT_SCALE_FACTOR");
        // The window's IPC names and serial ports of this test alone.
        static int runs = 0;
        m_env.insert("QELT_IPC_SOCKET", path("ipc.sock"));
        m_env.insert("QELT_IPC_SHM", QStringLiteral("/qelt-apptest-%1-%2").arg(::getpid()).arg(++runs));
        QFile ports(path("no-ports.json"));
        ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
        ports.write("[]");
        ports.close();
        m_env.insert("QELT_SERIAL_PORTS", path("no-ports.json"));
        m_env.insert("QELT_AUDIO_INPUT", "none");  // no test opens a real microphone
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A shell script `name` in the run's folder, executable; false when it
    // cannot be written.
    bool writeProgram(const QString& name, const QByteArray& body) {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write("#!/bin/sh\n" + body);
        file.close();
        return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }

    // The main window holds OpenGL views, which Qt cannot show on the
    // offscreen platform: a run that shows it uses the X server `make test`
    // starts. False when there is none.
    bool useDisplay() {
        if (m_display.isEmpty()) return false;
        m_env.insert("QT_QPA_PLATFORM", "xcb");
        m_env.insert("DISPLAY", m_display);
        return true;
    }

    // The resources a run from a plain folder looks for: configs/ and sql/.
    void provideResources(const QByteArray& configText) {
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("configs"));
        QFile config(path("configs/quorveltovrin.yaml"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(configText);
        config.close();
        ASSERT_TRUE(QFile::link(kSourceDir + "/sql", path("sql")));
    }

    QByteArray shippedConfig() const {
        QFile file(kSourceDir + "/configs/quorveltovrin.yaml");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs to the end on its own.
    Outcome run(const QStringList& args, int timeoutMs = 15000) {
        QELTQuorvel::test::ProgramRun process;
        start(process, args);
        return finish(process, timeoutMs);
    }

    // Starts, waits until the database file shows the start-up got that far
    // (or `readyFile` appears), lets it settle, runs `whileUp` (a peer's
    // part, say), sends SIGTERM.
    Outcome runThenTerminate(const QStringList& args, const QString& readyFile,
                             const std::function<void()>& whileUp = {}) {
        QELTQuorvel::test::ProgramRun process;
        start(process, args);
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(path(readyFile)) && waited.elapsed() < 10000 &&
               process.isRunning())
            process.waitForFinished(20);
        process.waitForFinished(300);
        if (whileUp && process.isRunning()) whileUp();
        EXPECT_TRUE(process.isRunning()) << "ended before SIGTERM";
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        return finish(process, 15000);
    }

    // Starts, waits until the console copy holds every line of `lines`, each
    // `times` times (or the time runs out), sends SIGTERM. The console copy
    // and the window summary go to console.txt and summary.json.
    Outcome runUntilConsoleShows(const QStringList& lines, int timeoutMs = 30000, int times = 1) {
        m_env.insert("QELT_CONSOLE_COPY", path("console.txt"));
        m_env.insert("QELT_WINDOW_SUMMARY", path("summary.json"));
        QELTQuorvel::test::ProgramRun process;
        start(process, {});
        QElapsedTimer waited;
        waited.start();
        auto shown = [&] {
            QFile console(path("console.txt"));
            if (!console.open(QIODevice::ReadOnly)) return false;
            const QString text = QString::fromUtf8(console.readAll());
            for (const QString& line : lines)
                if (text.count(line) < times) return false;
            return true;
        };
        const qint64 limitMs = qint64(timeoutMs) * QELTQuorvel::test::kSanitizerSlowdown;
        while (!shown() && waited.elapsed() < limitMs && process.isRunning()) process.waitForFinished(50);
        EXPECT_TRUE(shown()) << "the console never showed " << lines.join(" / ").toStdString();
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        return finish(process, 15000);
    }

    QJsonObject windowSummary() const {
        QFile file(path("summary.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QStringList logMessages() const {
        QFile file(path("logs/quorveltovrin.log"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QProcessEnvironment m_env;
    QString m_display;
    QTemporaryDir m_dir;

private:
    void start(QELTQuorvel::test::ProgramRun& process, const QStringList& args) {
        process.setProcessEnvironment(m_env);
        process.setWorkingDirectory(m_dir.path());
        process.start(kProgram, args);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    Outcome finish(QELTQuorvel::test::ProgramRun& process, int timeoutMs) {
        Outcome outcome;
        outcome.finished = process.waitForFinished(timeoutMs);
        if (!outcome.finished) {
            process.kill();
            process.waitForFinished(2000);
        }
        outcome.exitCode = process.exitCode();
        outcome.status = process.exitStatus();
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }
};

// Index of the first log line holding `text` at or after `from`; -1 if none.
int findLine(const QStringList& lines, const QString& text, int from = 0) {
    for (int i = from; i < lines.size(); ++i)
        if (lines[i].contains(text)) return i;
    return -1;
}

void expectInOrder(const QStringList& lines, const QStringList& texts) {
    int at = 0;
    for (const QString& text : texts) {
        const int found = findLine(lines, text, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << text.toStdString();
        if (found >= 0) at = found + 1;
    }
}

}  // namespace

TEST_F(ProgramTest, SplashDumpWritesThePngAndNothingElse) {
    const struct {
        const char* name;
        const char* scale;
        QSize want;
    } kCases[] = {
        {"standard-screen", nullptr, QSize(1000, 620)},
        {"screen-ratio-two-doubles-pixels", "2", QSize(2000, 1240)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.scale) m_env.insert("QT_SCALE_FACTOR", c.scale);
        const QString file = QStringLiteral("%1.png").arg(c.name);
        const Outcome outcome = run({"--dump-splash", file});
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.status, QProcess::NormalExit);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        QImage image;
        ASSERT_TRUE(image.load(path(file), "PNG"));
        EXPECT_EQ(image.size(), c.want);
        EXPECT_FALSE(outcome.out.contains("Loaded configuration"));
        m_env.remove("QT_SCALE_FACTOR");
        // The window's IPC names and serial ports of this test alone.
        static int runs = 0;
        m_env.insert("QELT_IPC_SOCKET", path("ipc.sock"));
        m_env.insert("QELT_IPC_SHM", QStringLiteral("/qelt-apptest-%1-%2").arg(::getpid()).arg(++runs));
        QFile ports(path("no-ports.json"));
        ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
        ports.write("[]");
        ports.close();
        m_env.insert("QELT_SERIAL_PORTS", path("no-ports.json"));
    }
    for (const char* folder : {"data", "logs", "metrics"}) EXPECT_FALSE(QFileInfo::exists(path(folder))) << folder;
}

TEST_F(ProgramTest, SplashDumpThatCannotBeSavedExitsOne) {
    const Outcome outcome = run({"--dump-splash", "no/such/folder/splash.png"});
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.err.contains("[QuorvelTovrin] Failed to save splash image to no/such/folder/splash.png"))
        << outcome.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("logs")));
}

TEST_F(ProgramTest, FullStartThenSigtermShutsDownInOrder) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    provideResources(shippedConfig());
    const Outcome outcome = runThenTerminate({}, "data/quorveltovrin.db");
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, QProcess::NormalExit);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains("\n[QuorvelTovrin] Received signal 15, shutting down...\n"));
    EXPECT_FALSE(outcome.err.contains("Failed to load configuration"));

    const QStringList log = logMessages();
    expectInOrder(log, {
                           "[main] Logging initialized (level: info)",
                           "[main] QELT-QuorvelTovrin Tactical Trovner v1.2.0",
                           QELTQuorvel::test::programBuildStampLine(kProgram, "[main] "),
                           "[device] Preferred device: auto",
                           "[device] WiFi always enabled: yes",
                           "[device] Bluetooth always enabled: yes",
                           "[database] Initializing sqlite backend: data/quorveltovrin.db",
                           "[database] Database connected successfully (sqlite)",
                           "[database] Migrations complete, schema version: ",
                           "[alerts] Alert system connected to database",
                           "[alerts] Alert dedup window: 5.000000s",
                           "[metrics] Metrics collector started (interval: 15s, path: "
                           "metrics/quorveltovrin_metrics.prom)",
                           "[main] Database backend available for main window",
                           "[main] QuorvelTovrin Tactical Trovner ready",
                           "[main] Shutting down...",
                           "[database] Database disconnected",
                       });
    EXPECT_EQ(findLine(log, "Main window destroyed"), -1) << "logged after the logging engine stopped";
    for (const char* folder : {"data", "logs", "metrics"}) EXPECT_TRUE(QFileInfo(path(folder)).isDir()) << folder;
    // The collector exports once at start.
    EXPECT_TRUE(QFileInfo(path("metrics/quorveltovrin_metrics.prom")).isFile());
}

// A signal while the splash is still up is kept: start-up finishes, the event
// loop is skipped and the shutdown runs in full.
TEST_F(ProgramTest, SigtermDuringTheSplashStillShutsDownCleanly) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    provideResources(shippedConfig());
    m_env.insert("QELT_SPLASH_MIN_MS", "2000");
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = runThenTerminate({}, "data/quorveltovrin.db");
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_GE(clock.elapsed(), 1500) << "the splash minimum was cut short";
    EXPECT_TRUE(outcome.out.contains("[QuorvelTovrin] Received signal 15, shutting down..."));
    expectInOrder(logMessages(), {"[main] QuorvelTovrin Tactical Trovner ready", "[main] Shutting down...",
                                  "[database] Database disconnected"});
}

TEST_F(ProgramTest, MissingConfigurationRunsOnDefaults) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    ASSERT_TRUE(QFile::link(kSourceDir + "/sql", path("sql")));
    const Outcome outcome = runThenTerminate({"-c", "absent.yaml"}, "data/quorveltovrin.db");
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("[QuorvelTovrin] Failed to load configuration from: absent.yaml\n"
                                     "[QuorvelTovrin] Continuing with defaults...\n"))
        << outcome.err.toStdString();
    // Without a document the required fields are reported too.
    EXPECT_TRUE(outcome.err.contains("[QuorvelTovrin] Configuration validation warnings:\n"
                                     "  - Missing required field: apiVersion\n"));
    const QStringList log = logMessages();
    expectInOrder(log, {
                           "[main] Logging initialized (level: info)",
                           "[database] Initializing sqlite backend: data/quorveltovrin.db",
                           "[alerts] Alert dedup window: 5.000000s",
                           "[metrics] Metrics collector started (interval: 15s",
                           "[main] Shutting down...",
                           "[database] Database disconnected",
                       });
}

TEST_F(ProgramTest, UnsupportedBackendRunsWithoutADatabase) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    QByteArray config = shippedConfig();
    config.replace("backend: sqlite", "backend: postgresql");
    config.replace("retention_count: 10", "retention_count: -4");
    provideResources(config);
    const Outcome outcome = runThenTerminate({}, "metrics");
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("[QuorvelTovrin] Invalid spec.logging.retention_count: -4")) << outcome.err.toStdString();
    const QStringList log = logMessages();
    expectInOrder(log, {
                           "[database] Initializing postgresql backend: data/quorveltovrin.db",
                           "[database] Failed to connect to database (postgresql: data/quorveltovrin.db)",
                           "[alerts] Alert dedup window: ",
                           "[main] QuorvelTovrin Tactical Trovner ready",
                           "[main] Shutting down...",
                       });
    EXPECT_EQ(findLine(log, "Alert system connected to database"), -1);
    EXPECT_EQ(findLine(log, "Database backend available"), -1);
    EXPECT_EQ(findLine(log, "Database disconnected"), -1);
}

// A program started from the desktop menu has no standard error anyone
// reads: the configuration's complaints went there alone. They are said
// there still, and once the log is up in the log (module "config") and on
// the window's console, each once.
TEST_F(ProgramTest, ConfigurationWarningsReachTheLogAndTheConsoleAsWell) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    QByteArray config = shippedConfig();
    config.replace("log_level: info", "log_level: WARNING");
    config.replace("retention_count: 10 ", "retention_count: lots ");
    config.replace("enabled: false\n      server: localhost", "enabled: true\n      server: localhost");
    config.replace("protocol: udp ", "protocol: smoke ");
    provideResources(config);
    const QStringList warnings = {
        "Invalid log level: WARNING",
        "Invalid spec.logging.retention_count: lots (allowed 0-1000), using 10",
        "Invalid spec.logging.syslog.protocol: smoke (allowed udp, tcp), syslog output off",
    };
    QStringList consoleLines;
    for (const QString& warning : warnings) consoleLines << "[WARN] " + warning;
    const Outcome outcome = runUntilConsoleShows(consoleLines);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    QFile copy(path("console.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QString console = QString::fromUtf8(copy.readAll());
    const QStringList log = logMessages();
    for (const QString& warning : warnings) {
        SCOPED_TRACE(warning.toStdString());
        EXPECT_TRUE(outcome.err.contains(warning)) << outcome.err.toStdString();
        EXPECT_EQ(console.count(warning), 1) << console.toStdString();
        EXPECT_EQ(log.filter(warning).size(), 1) << log.join('\n').toStdString();
        EXPECT_EQ(log.filter("[ WARN] [config] " + warning).size(), 1) << log.join('\n').toStdString();
    }
    expectInOrder(log, QStringList{"[main] Logging initialized (level: WARNING)"} + warnings);
}

// A log file that cannot be written is said once on standard error and in
// the console, and the program runs on with its other outputs.
TEST_F(ProgramTest, LogFileThatCannotBeWrittenIsSaidAndTheProgramRuns) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    const struct {
        const char* name;
        QByteArray from, to;
        QString failing;
    } kCases[] = {
        {"folder-cannot-be-made", "file: logs/quorveltovrin.log", "file: blocker/sub/quorveltovrin.log",
         "blocker/sub/quorveltovrin.log"},
        {"file-names-a-folder", "file: logs/quorveltovrin.log", "file: configs", "configs"},
        {"json-names-a-read-only-file", "json_format: false", "json_format: true\n    json_file: /proc/version",
         "/proc/version"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts in a folder without the last one's traces.
        QFile::remove(path("sql"));
        QFile::remove(path("blocker"));
        QDir(path("data")).removeRecursively();
        QDir(path("logs")).removeRecursively();
        QByteArray config = shippedConfig();
        config.replace(c.from, c.to);
        provideResources(config);
        QFile blocker(path("blocker"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Outcome outcome = runThenTerminate({}, "data/quorveltovrin.db");
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.status, QProcess::NormalExit);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        const QString said = "Log file " + c.failing + " cannot be written (";
        EXPECT_EQ(outcome.err.count("[QuorvelTovrin] " + said), 1) << outcome.err.toStdString();
        // The console output says it too and still carries the log.
        EXPECT_EQ(outcome.out.count("[logging] " + said), 1) << outcome.out.toStdString();
        EXPECT_TRUE(outcome.out.contains("Database disconnected"));
    }
}

// A companion floods the window with 64 KiB sensor alerts, six times what
// the log's two files of 1 MiB hold. The log takes each alert cut as the
// window shows it, a few a second, and counts the rest in a line a second:
// its start-up lines are still there when the flood is over. Logged whole,
// the alerts rotated them away within a fifth of a second.
TEST_F(ProgramTest, SensorAlertFloodLeavesTheStartUpLinesInTheLog) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    QByteArray config = shippedConfig();
    config.replace("rotation_size_mb: 100", "rotation_size_mb: 1");
    config.replace("retention_count: 10", "retention_count: 1");
    provideResources(config);
    constexpr int kAlerts = 200;
    const auto until = [](const std::function<bool()>& done, int limitMs) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            if (done()) return true;
            if (waited.elapsed() > limitMs * QELTQuorvel::test::kSanitizerSlowdown) return false;
            QThread::msleep(5);
        }
    };
    bool answered = false;
    const Outcome outcome = runThenTerminate({}, "data/quorveltovrin.db", [&] {
        QELTQuorvel::IPCBridge peer(QELTQuorvel::IPCMode::Client);
        std::atomic<bool> response{false};
        peer.setMessageCallback([&](const QELTQuorvel::IPCMessage& m) {
            if (m.type == 4) response = true;
        });
        ASSERT_TRUE(peer.start(path("ipc.sock").toStdString()));
        ASSERT_TRUE(until([&] { return peer.isConnected(); }, 10000));
        QELTQuorvel::IPCMessage alert;
        alert.type = 2;
        alert.source = "quorveltovrinravlix";
        alert.payload = R"({"sensor_type":1,"sensor_value":2,"note":")" + std::string(64 * 1024, 'f') + R"("})";
        for (int i = 0; i < kAlerts; ++i) ASSERT_TRUE(until([&] { return peer.sendMessage(alert); }, 10000)) << i;
        // Answered by the receive thread after every alert before it.
        QELTQuorvel::IPCMessage request;
        request.type = 3;
        ASSERT_TRUE(peer.sendMessage(request));
        answered = until([&] { return response.load(); }, 30000);
        peer.stop();
    });
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    ASSERT_TRUE(answered) << "the window never answered the request sent after the flood";

    QStringList log;
    for (const QFileInfo& file : QDir(path("logs")).entryInfoList({"quorveltovrin.log*"}, QDir::Files)) {
        QFile in(file.filePath());
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        log += QString::fromUtf8(in.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    EXPECT_GE(findLine(log, "[main] Logging initialized (level: info)"), 0);
    EXPECT_GE(findLine(log, QELTQuorvel::test::programBuildStampLine(kProgram, "[main] ")), 0);
    int oneByOne = 0, whole = 0, summedUp = 0;
    const QRegularExpression summary(QStringLiteral("\\] (\\d+) sensor alerts from QuorvelTovrinRavlix not logged one by one"));
    for (const QString& line : log) {
        if (line.contains("[ipc] SensorAlert from Ravlix: ")) {
            ++oneByOne;
            if (line.size() > 1024) ++whole;
        } else if (const QRegularExpressionMatch m = summary.match(line); m.hasMatch()) {
            summedUp += m.captured(1).toInt();
        }
    }
    EXPECT_GT(oneByOne, 0);
    EXPECT_EQ(whole, 0) << "alerts logged whole";
    EXPECT_EQ(oneByOne + summedUp, kAlerts) << "every alert logged or counted";
}

// Installed under a prefix: resources come from <prefix>/share, data lands in
// $XDG_DATA_HOME/QELT-QuorvelTovrin, the current folder stays untouched.
TEST_F(ProgramTest, InstalledLayoutUsesSharedResourcesAndUserDataFolder) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    const QString prefix = path("prefix");
    const QString share = prefix + "/share/qelt-quorveltovrin";
    ASSERT_TRUE(QDir().mkpath(prefix + "/bin"));
    ASSERT_TRUE(QDir().mkpath(share + "/configs"));
    ASSERT_TRUE(QFile::copy(kProgram, prefix + "/bin/qelt-quorveltovrin"));
    ASSERT_TRUE(QFile::copy(kSourceDir + "/configs/quorveltovrin.yaml", share + "/configs/quorveltovrin.yaml"));
    ASSERT_TRUE(QFile::link(kSourceDir + "/sql", share + "/sql"));
    ASSERT_TRUE(QDir().mkpath(path("cwd")));
    m_env.insert("XDG_DATA_HOME", path("xdg"));

    QELTQuorvel::test::ProgramRun process;
    process.setProcessEnvironment(m_env);
    process.setWorkingDirectory(path("cwd"));
    process.start(prefix + "/bin/qelt-quorveltovrin", {});
    ASSERT_TRUE(process.waitForStarted(5000));
    const QString dataHome = path("xdg/QELT-QuorvelTovrin");
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(dataHome + "/data/quorveltovrin.db") && waited.elapsed() < 10000 &&
           process.isRunning())
        process.waitForFinished(20);
    process.waitForFinished(300);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_TRUE(out.contains("Loaded configuration from: " + share + "/configs/quorveltovrin.yaml")) << out.toStdString();

    for (const char* folder : {"data", "logs", "metrics"}) EXPECT_TRUE(QFileInfo(dataHome + "/" + folder).isDir()) << folder;
    EXPECT_TRUE(QDir(path("cwd")).isEmpty());
    QFile log(dataHome + "/logs/quorveltovrin.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Migrations complete, schema version: "));
}

// The three diagnostics together: the program quits on its own, the console
// copy holds the construction lines in order, and the summary describes the
// window as it was when the event loop ended.
TEST_F(ProgramTest, DiagnosticsQuitCopyTheConsoleAndSummariseTheWindow) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    provideResources(shippedConfig());
    m_env.insert("QELT_QUIT_AFTER_MS", "300");
    m_env.insert("QELT_CONSOLE_COPY", path("console.txt"));
    m_env.insert("QELT_WINDOW_SUMMARY", path("summary.json"));
    const Outcome outcome = run({}, 20000);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();

    QFile console(path("console.txt"));
    ASSERT_TRUE(console.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(console.readAll()).split('\n', Qt::SkipEmptyParts);
    expectInOrder(lines, {
                             "[IPC] IPC bridge started in Server mode -- awaiting QuorvelTovrinRavlix",
                             "[USB] 0 serial ports detected at startup:",
                             "[SYSTEM] QELT-QuorvelTovrin Tactical Trovner initialized",
                             QELTQuorvel::test::programBuildStampLine(kProgram, "[SYSTEM] "),
                             "[SYSTEM] Waiting for device connections...",
                         });

    QFile summaryFile(path("summary.json"));
    ASSERT_TRUE(summaryFile.open(QIODevice::ReadOnly));
    const QJsonObject summary = QJsonDocument::fromJson(summaryFile.readAll()).object();
    EXPECT_EQ(summary["title"].toString(), "QELT-QuorvelTovrin Tactical Trovner v1.2.0");
    EXPECT_EQ(summary["investigationProfile"].toString(), "Full Tactical");
    EXPECT_EQ(summary["trovningProfile"].toString(), "Ranch Mode");
    EXPECT_GT(summary["width"].toInt(), 0);
    EXPECT_TRUE(summary["statusBar"].toArray().contains(QJsonValue("FPS: ---")));
    EXPECT_TRUE(summary["tabs"].isArray());
    const QJsonObject devices = summary["devices"].toObject();
    EXPECT_FALSE(devices["tinySA"].toBool());
    EXPECT_TRUE(devices["ipcBridge"].toBool());
}

// The Audio Monitor starts with the window on the microphone the variable
// names (here a 44.1 kHz WAV file) and analyses at that file's rate.
TEST_F(ProgramTest, AudioMonitorStartsOnTheChosenInputAtItsRate) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    provideResources(shippedConfig());
    std::vector<float> samples(44100);
    for (size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * double(k) / 44100.0));
    std::vector<uint8_t> pcm(samples.size() * 2);
    QELTQuorvel::convertToPcm(samples.data(), samples.size(), 1, 16, pcm.data());
    QFile wav(path("tone.wav"));
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    const auto header = QELTQuorvel::makeWavHeader(44100, 1, 16, static_cast<uint32_t>(pcm.size()));
    wav.write(reinterpret_cast<const char*>(header.data()), static_cast<qint64>(header.size()));
    wav.write(reinterpret_cast<const char*>(pcm.data()), static_cast<qint64>(pcm.size()));
    wav.close();
    m_env.insert("QELT_AUDIO_INPUT", path("tone.wav"));
    m_env.insert("QELT_QUIT_AFTER_MS", "500");
    m_env.insert("QELT_CONSOLE_COPY", path("console.txt"));
    m_env.insert("QELT_WINDOW_SUMMARY", path("summary.json"));
    const Outcome outcome = run({}, 20000);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();

    QFile console(path("console.txt"));
    ASSERT_TRUE(console.open(QIODevice::ReadOnly));
    EXPECT_TRUE(console.readAll().contains("[AUDIO] Audio monitor initialized - system mic active"));
    QFile summaryFile(path("summary.json"));
    ASSERT_TRUE(summaryFile.open(QIODevice::ReadOnly));
    const QJsonObject summary = QJsonDocument::fromJson(summaryFile.readAll()).object();
    const QJsonObject monitor = summary["audioMonitor"].toObject();
    EXPECT_TRUE(monitor["monitoring"].toBool()) << QJsonDocument(monitor).toJson().toStdString();
    EXPECT_EQ(monitor["sampleRateHz"].toInt(), 44100);
    EXPECT_EQ(monitor["inputDevice"].toInt(), 0);
    const QJsonArray tabs = summary["tabs"].toArray();
    ASSERT_GE(tabs.size(), 6);
    EXPECT_EQ(tabs[5].toObject()["title"].toString(), "Audio Monitor");
    EXPECT_GE(findLine(logMessages(), "[audio-monitor] Live audio monitoring started — 44.1kHz mono, system mic "
                                      "active, EVP analysis enabled"),
              0);
}

// Over ssh or on a plain console there is no screen: the application object
// would abort, so --help and --version must answer before it exists.
TEST_F(ProgramTest, HelpAndVersionAnswerWithoutADisplay) {
    const struct {
        const char* name;
        const char* option;
        const char* text;
    } kCases[] = {
        {"help-aborted-without-display", "--help", "Usage: qelt-quorveltovrin [OPTIONS]"},
        {"short-help", "-h", "-v, --version"},
        {"version-aborted-without-display", "--version", "Build: "},
    };
    m_env.remove("QT_QPA_PLATFORM");
    m_env.remove("DISPLAY");
    m_env.remove("WAYLAND_DISPLAY");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run({c.option});
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.status, QProcess::NormalExit) << o.err.toStdString();
        EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
        EXPECT_TRUE(o.out.contains(c.text)) << o.out.toStdString();
        EXPECT_FALSE(o.err.contains("display")) << o.err.toStdString();
    }
}

// A database file that is not a database used to read as connected ("Alert
// system connected to database") with nothing saying why alerts were lost.
TEST_F(ProgramTest, DatabaseThatCannotBeUsedIsSaidOnceAndTheProgramRuns) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    provideResources(shippedConfig());
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("data"));
    QFile notes(path("data/quorveltovrin.db"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write(QByteArray("field notes, not a database\n").repeated(200));
    notes.close();
    const Outcome outcome = runThenTerminate({}, "metrics");
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, QProcess::NormalExit);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QStringList log = logMessages();
    EXPECT_EQ(log.filter("cannot be used").size(), 1) << log.join('\n').toStdString();
    expectInOrder(log, {
                           "[database] Database connected successfully (sqlite)",
                           "[database] Migration failed: ",
                           "[ERROR] [database] Database data/quorveltovrin.db cannot be used (file is not a "
                           "database): alerts will be kept in memory only",
                           "[main] QuorvelTovrin Tactical Trovner ready",
                       });
    EXPECT_EQ(findLine(log, "Alert system connected to database"), -1);
    EXPECT_EQ(findLine(log, "Database backend available"), -1);
    EXPECT_EQ(findLine(log, "highest stored alert id"), -1);
}

namespace {

// The command centre's overview status of the row named `name`.
QString overviewStatus(const QJsonObject& summary, const QString& name) {
    for (const QJsonValue& row : summary["commandCenter"].toObject()["overview"].toArray())
        if (row.toObject()["name"].toString() == name) return row.toObject()["status"].toString();
    return QStringLiteral("(no row %1)").arg(name);
}

// A group of a command-centre page: {"title", "rows" or "lines"}.
QJsonObject pageGroup(const QJsonObject& summary, const QString& page, const QString& title) {
    for (const QJsonValue& p : summary["commandCenter"].toObject()["pages"].toArray()) {
        if (p.toObject()["name"].toString() != page) continue;
        for (const QJsonValue& g : p.toObject()["groups"].toArray())
            if (g.toObject()["title"].toString() == title) return g.toObject();
    }
    return {};
}

// The value beside `caption` in a group's rows.
QString rowValue(const QJsonObject& group, const QString& caption) {
    for (const QJsonValue& row : group["rows"].toArray())
        if (row.toArray().at(0).toString() == caption) return row.toArray().at(1).toString();
    return QStringLiteral("(no row %1)").arg(caption);
}

QStringList groupLines(const QJsonObject& group) {
    QStringList out;
    for (const QJsonValue& line : group["lines"].toArray()) out << line.toString();
    return out;
}

}  // namespace

// QELT_NMCLI and QELT_BLE_REPLAY stand in for the air: the Wi-Fi and
// Bluetooth pages and their overview rows show what they describe, a
// hidden network included.
TEST_F(ProgramTest, WiFiAndBluetoothPagesShowTheStandInsAir) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    provideResources(shippedConfig());
    ASSERT_TRUE(QELTQuorvel::test::writeNmcliStandIn(path("nmcli"),
                                                     "Home:AA\\:BB\\:CC\\:DD\\:EE\\:01:6:2437 MHz:70:WPA2\n"
                                                     ":AA\\:BB\\:CC\\:DD\\:EE\\:02:36:5180 MHz:90:WPA3\n"
                                                     "Cafe:AA\\:BB\\:CC\\:DD\\:EE\\:03:11:2462 MHz:40:\n"));
    QFile world(path("world.ble"));
    ASSERT_TRUE(world.open(QIODevice::WriteOnly));
    world.write("0 state 5\n"
                "0 peripheral AA:00:00:00:00:01 -58 Thermo 1809\n"
                "0 characteristic AA:00:00:00:00:01 1809 2A1C 20\n"
                "0 peripheral AA:00:00:00:00:02 -71 Keyboard 1812\n");
    world.close();
    m_env.insert("QELT_NMCLI", path("nmcli"));
    m_env.insert("QELT_BLE_REPLAY", path("world.ble"));
    // The Bluetooth harvest runs every 5 s and the scan starts at the first
    // one after power-on, so the devices are listed from the second on.
    const Outcome outcome = runUntilConsoleShows({"[WIFI] Scan complete: 3 networks", "[BLUETOOTH] Scan complete: 2 devices"});
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();

    const QJsonObject summary = windowSummary();
    // What the dock and the compositor know the window by: its installed entry.
    EXPECT_EQ(summary["desktopFileName"].toString(), "example.qeltcorp.QuorvelTovrin");
    EXPECT_TRUE(summary["windowIcon"].toBool());
    EXPECT_EQ(overviewStatus(summary, "WiFi"), "Active | 3 networks");
    EXPECT_EQ(overviewStatus(summary, "Bluetooth"), "Active | 2 devices");
    const QJsonObject wifi = pageGroup(summary, "WiFi Scanner", "WiFi Scanner (Primary)");
    EXPECT_EQ(rowValue(wifi, "Status:"), "Active");
    EXPECT_EQ(rowValue(wifi, "Interface:"), "wlp2s0");
    EXPECT_EQ(rowValue(wifi, "Networks:"), "3 found");
    const QStringList networks = groupLines(pageGroup(summary, "WiFi Scanner", "Top Networks (by Signal)"));
    ASSERT_EQ(networks.size(), 5) << networks.join('\n').toStdString();
    EXPECT_EQ(networks[0], "(Hidden)          -55 dBm  CH36  5GHz") << "strongest first";
    EXPECT_EQ(networks[1], "Home              -65 dBm  CH6  2.4GHz");
    EXPECT_EQ(networks[2], "Cafe              -80 dBm  CH11  2.4GHz");
    EXPECT_EQ(networks[3], "--");
    const QJsonObject bluetooth = pageGroup(summary, "Bluetooth Scanner", "Bluetooth Scanner (Primary)");
    EXPECT_EQ(rowValue(bluetooth, "Status:"), "Active");
    EXPECT_EQ(rowValue(bluetooth, "Devices:"), "2 found");
    const QStringList devices = groupLines(pageGroup(summary, "Bluetooth Scanner", "Top Devices (by RSSI)"));
    ASSERT_EQ(devices.size(), 5) << devices.join('\n').toStdString();
    EXPECT_EQ(devices[0], "Thermo            -58 dBm  BLE");
    EXPECT_EQ(devices[1], "Keyboard          -71 dBm  BLE");
}

// An nmcli that never answers: the window waited for it on start-up (the
// splash frozen for its 20 s limit, up to a minute by the three questions)
// and then read "Unavailable". Now the window comes at once with the Wi-Fi
// row at "Starting...", and the program still ends at once when asked.
TEST_F(ProgramTest, AHungNmcliHoldsUpNeitherTheWindowNorTheExit) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    provideResources(shippedConfig());
    ASSERT_TRUE(writeProgram("nmcli", "exec sleep 120\n"));
    m_env.insert("QELT_NMCLI", path("nmcli"));
    const Outcome outcome = runUntilConsoleShows({"[SYSTEM] Waiting for device connections..."}, 15000);
    ASSERT_TRUE(outcome.finished) << "the exit waited for the hung nmcli";
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();

    const QJsonObject summary = windowSummary();
    EXPECT_EQ(overviewStatus(summary, "WiFi"), "Starting...");
    EXPECT_EQ(rowValue(pageGroup(summary, "WiFi Scanner", "WiFi Scanner (Primary)"), "Status:"), "Starting...");
    QFile console(path("console.txt"));
    ASSERT_TRUE(console.open(QIODevice::ReadOnly));
    EXPECT_FALSE(console.readAll().contains("[WARN] WiFi scanner failed to initialize"));
}

// A replay it cannot read and an nmcli that fails are said in the log, and
// both pages and overview rows read "Unavailable" with the reason; the
// program runs on.
// Under weston on a laptop-sized screen: the window asked for 1366 x 732
// with a 36 px title bar assumed, and weston put it under its 32 px panel
// with the status bar below the screen. It now opens maximised, so the
// compositor, which knows its panel, gives it the room there is.
TEST_F(ProgramTest, OnWaylandALaptopScreenOpensMaximisedBesideThePanel) {
    if (const QString why = QELTQuorvel::test::HeadlessWeston::missing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QELTQuorvel::test::HeadlessWeston weston;
    const QSize screen(1366, 768);
    ASSERT_TRUE(weston.start(screen)) << weston.error().toStdString();
    provideResources(shippedConfig());
    weston.addClientEnvironment(m_env);
    m_env.insert("QELT_WINDOW_SUMMARY", path("summary.json"));
    // Long enough for the compositor's first configure, which comes at once.
    m_env.insert("QELT_QUIT_AFTER_MS", "3000");
    const Outcome outcome = run({}, 60000);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString() << weston.log().toStdString();
    EXPECT_FALSE(outcome.err.contains("Protocol error")) << outcome.err.toStdString();

    const QJsonObject summary = windowSummary();
    EXPECT_TRUE(summary["maximised"].toBool());
    EXPECT_EQ(summary["desktopFileName"].toString(), "example.qeltcorp.QuorvelTovrin");
    // The client area with a title bar (about 30 px) fits below weston's
    // 32 px panel.
    constexpr int kWestonPanelPx = 32, kTitleBarPx = 30;
    EXPECT_GT(summary["width"].toInt(), 0);
    EXPECT_LE(summary["width"].toInt(), screen.width());
    EXPECT_GT(summary["height"].toInt(), 0);
    EXPECT_LE(summary["height"].toInt() + kTitleBarPx, screen.height() - kWestonPanelPx);
}

// With an RF Explorer streaming, the display on the tab in front (the
// "RF Spectrum" tab's plot and waterfall) follows the sweeps, and the
// displays on the tabs behind it do no paint work at all: no scene built,
// no frame painted, however many sweeps they store.
TEST_F(ProgramTest, DisplaysOutOfSightPaintNothingWhileSweepsComeIn) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    QELTQuorvel::test::PtyPair pty;
    ASSERT_TRUE(pty.isReady()) << pty.error();
    QELTQuorvel::test::RFExplorerEmulator rfe(pty.peerPath());
    std::vector<uint8_t> samples(112, 160);
    samples[40] = 80;
    rfe.setSweepFrame(QELTQuorvel::test::RFExplorerEmulator::countFrame(samples), 100);
    QFile ports(path("rfe-port.json"));
    ASSERT_TRUE(ports.open(QIODevice::WriteOnly));
    ports.write(QJsonDocument(QJsonArray{QJsonObject{{"location", QString::fromStdString(pty.devicePath())},
                                                     {"description", "CP2102 USB to UART Bridge Controller"},
                                                     {"vendorId", 0x10C4},
                                                     {"productId", 0xEA60}}})
                    .toJson());
    ports.close();
    m_env.insert("QELT_SERIAL_PORTS", path("rfe-port.json"));
    provideResources(shippedConfig());
    // Ten sweeps shown, a second's worth: a plot behind would have built its
    // scene several times by then.
    const Outcome outcome = runUntilConsoleShows({"[RF Explorer] Sweep: 112 pts"}, 30000, 10);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();

    const QJsonObject summary = windowSummary();
    const QJsonArray paints = summary["sweepDisplays"].toObject()["paints"].toArray();
    ASSERT_EQ(paints.size(), 6) << QJsonDocument(summary["sweepDisplays"].toObject()).toJson().toStdString();
    // Scene builds of a 2-D plot before any sweep: construction, range and
    // level span.
    constexpr int kPlotBuildsAtStart = 3;
    for (const QJsonValue& entry : paints) {
        const QJsonObject view = entry.toObject();
        const QString where = view["tab"].toString() + "/" + view["view"].toString();
        SCOPED_TRACE(where.toStdString());
        const qint64 count = view["paints"].toInteger();
        if (view["tab"].toString() == "RF Spectrum") EXPECT_GT(count, view["view"] == "spectrum2D" ? kPlotBuildsAtStart : 0);
        else if (view["view"] == "spectrum2D") EXPECT_EQ(count, kPlotBuildsAtStart);
        else EXPECT_EQ(count, 0);
    }
}

TEST_F(ProgramTest, BrokenReplayAndFailingNmcliLeaveThePagesUnavailable) {
    if (!useDisplay()) GTEST_SKIP() << "needs the X server that make test starts";
    provideResources(shippedConfig());
    ASSERT_TRUE(writeProgram("nmcli", "echo 'Error: NetworkManager is not running.' >&2\nexit 8\n"));
    QFile world(path("world.ble"));
    ASSERT_TRUE(world.open(QIODevice::WriteOnly));
    world.write("0 state 5\n0 peripheral AA:00:00:00:00:01 -58 Thermo\n");
    world.close();
    m_env.insert("QELT_NMCLI", path("nmcli"));
    m_env.insert("QELT_BLE_REPLAY", path("world.ble"));
    // The first harvest comes after two device-status ticks.
    const Outcome outcome =
        runUntilConsoleShows({"[WARN] WiFi scanner failed to initialize",
                              "[WARN] Bluetooth scan failed: Unsupported - no BLE hardware"});
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();

    const QJsonObject summary = windowSummary();
    EXPECT_EQ(overviewStatus(summary, "WiFi"),
              "Unavailable | " + path("nmcli") + " exited with status 8: Error: NetworkManager is not running.");
    EXPECT_EQ(overviewStatus(summary, "Bluetooth"), "Unavailable | Unsupported - no BLE hardware");
    EXPECT_EQ(rowValue(pageGroup(summary, "WiFi Scanner", "WiFi Scanner (Primary)"), "Status:"), "Unavailable");
    EXPECT_EQ(rowValue(pageGroup(summary, "Bluetooth Scanner", "Bluetooth Scanner (Primary)"), "Status:"), "Unavailable");
    const QStringList log = logMessages();
    EXPECT_GE(findLine(log, "[ WARN] [wifi] NetworkManager unavailable: " + path("nmcli") +
                                " exited with status 8: Error: NetworkManager is not running."),
              0)
        << log.join('\n').toStdString();
    EXPECT_GE(findLine(log, "[ERROR] [bluetooth] BLE replay unavailable: " + path("world.ble") +
                                ": line 2: expected peripheral <id> <rssi> <name|-> <service,...|->"),
              0);
}
