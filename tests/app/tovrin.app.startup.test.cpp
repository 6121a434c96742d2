// Start-up steps: log-level mapping, range-checked settings, the splash dump
// and the boot lines of a whole in-process start with a recording window.
#include "tovrin.app.startup.h"

#include "quorvel.config.manager.h"
#include "fake.window.services.h"
#include "fresh.process.h"
#include "recording.sink.h"
#include "tovrin.main.window.h"
#include "working.folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSplashScreen>
#include <QTemporaryDir>

#include <sstream>

using namespace QELTQuorvel;

namespace {

// A configuration manager of its own, loaded from `yaml`.
std::unique_ptr<ConfigurationManager> configFrom(const QTemporaryDir& dir, const std::string& yaml) {
    // The file sits in the caller's folder under a fixed name, and opening it write-only truncates
    // it, so a second call with the same `dir` replaces the first configuration. Tests that load
    // several give each its own folder.
    const QString path = dir.filePath("cfg.yaml");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The header ends at an open "spec:", so the text passed in must be indented by at least two
    // spaces. Unindented keys would become siblings of spec instead of its children.
    file.write("apiVersion: t/v1\nkind: Test\nspec:\n");
    file.write(yaml.c_str());
    // Closing flushes QFile's buffer; loadFromFile opens the path by name and could otherwise find
    // a short or empty file.
    file.close();
    auto config = std::make_unique<ConfigurationManager>();
    // EXPECT is needed here, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(config->loadFromFile(path.toStdString()));
    return config;
}

}  // namespace

// The match is on the exact lower-case word: "warning" gives WARN, while "warn", "WARNING" and the
// empty text all end at INFO, so a misspelt level never silences the log further than INFO does.
TEST(Startup, LogLevelTextMapsExactly) {
    const struct {
        const char* text;
        LogLevel want;
    } kCases[] = {
        {"debug", LogLevel::DEBUG}, {"info", LogLevel::INFO},   {"warning", LogLevel::WARN},
        {"error", LogLevel::ERROR}, {"fatal", LogLevel::FATAL}, {"warn", LogLevel::INFO},
        {"WARNING", LogLevel::INFO}, {"Debug", LogLevel::INFO}, {"", LogLevel::INFO},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(logLevelFromText(c.text), c.want);
    }
}

// The numbers sit on the edges of what is accepted: 1 MB is the smallest rotation size, 0 a legal
// retention count and 65535 the highest port. The next test takes 0, -1 and 70000 for the same
// keys and expects them to be refused.
TEST(Startup, LoggingSettingsKeepValidValues) {
    QTemporaryDir dir;
    // json_format and syslog are both switched on because json_file and the syslog port are read
    // only then; with either off, the checks on those values would see defaults.
    const auto config = configFrom(dir,
                                   "  logging:\n    log_level: debug\n    file: x.log\n    rotation_size_mb: 1\n"
                                   "    retention_count: 0\n    json_format: true\n    json_file: j.json\n"
                                   "    syslog: {enabled: true, server: h, port: 65535, protocol: tcp}\n");
    std::vector<std::string> warnings;
    const LoggingSettings s = readLoggingSettings(*config, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(s.levelText, "debug");
    EXPECT_EQ(s.file, "x.log");
    EXPECT_EQ(s.rotationSizeMb, 1u);
    EXPECT_EQ(s.retentionCount, 0u);
    EXPECT_TRUE(s.jsonFormat);
    EXPECT_EQ(s.jsonFile, "j.json");
    EXPECT_TRUE(s.syslogEnabled);
    EXPECT_EQ(s.syslogServer, "h");
    EXPECT_EQ(s.syslogPort, 65535);
    EXPECT_EQ(s.syslogProtocol, "tcp");
}

// Each case spoils one key and leaves the others out, so all three numbers must come back as
// defaults. A refused value is replaced and not clamped: a retention of 1001 yields 10, not the
// nearest legal count.
TEST(Startup, OutOfRangeNumbersFallBackToDefaultsWithAWarning) {
    const struct {
        const char* name;
        const char* yaml;
        const char* key;
    } kCases[] = {
        {"negative-retention-would-hang-rotation", "  logging: {retention_count: -1}\n", "retention_count"},
        {"huge-retention", "  logging: {retention_count: 1001}\n", "retention_count"},
        {"zero-rotation-rotates-every-line", "  logging: {rotation_size_mb: 0}\n", "rotation_size_mb"},
        {"negative-rotation", "  logging: {rotation_size_mb: -5}\n", "rotation_size_mb"},
        {"port-zero", "  logging: {syslog: {enabled: true, port: 0}}\n", "syslog.port"},
        {"port-above-65535", "  logging: {syslog: {enabled: true, port: 70000}}\n", "syslog.port"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto config = configFrom(dir, c.yaml);
        std::vector<std::string> warnings;
        const LoggingSettings s = readLoggingSettings(*config, &warnings);
        // This must be an ASSERT, since the next line indexes warnings[0]. Exactly one warning
        // also shows that the keys left out are not reported.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.key), std::string::npos) << warnings[0];
        EXPECT_EQ(s.rotationSizeMb, 100u);
        EXPECT_EQ(s.retentionCount, 10u);
        EXPECT_EQ(s.syslogPort, 514);
    }
}

// Port 0 draws a warning in the test above. Here the same value stays unreported because syslog is
// off, which shows that it is skipped and not merely replaced.
TEST(Startup, UnreadKeysKeepTheirDefaults) {
    QTemporaryDir dir;
    // json_file and the syslog port are only read when their output is on.
    const auto config = configFrom(dir, "  logging: {json_format: false, json_file: j.json, "
                                        "syslog: {enabled: false, port: 0}}\n");
    std::vector<std::string> warnings;
    const LoggingSettings s = readLoggingSettings(*config, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(s.jsonFile, "logs/quorveltovrin.json");
    EXPECT_EQ(s.syslogPort, 514);
}

// The result is unsigned, so the range check has to happen on the signed value: -3 converted first
// would be 4294967293 and pass as "at least one". A missing key gives 15 quietly, whereas a bad
// value gives 15 with a warning.
TEST(Startup, MetricsIntervalMustBeAtLeastOneSecond) {
    const struct {
        const char* name;
        const char* yaml;
        uint32_t want;
        bool warned;
    } kCases[] = {
        {"missing", "  metrics: {}\n", 15, false},
        {"one", "  metrics: {collection_interval_seconds: 1}\n", 1, false},
        {"zero-would-spin", "  metrics: {collection_interval_seconds: 0}\n", 15, true},
        {"negative-wraps-unsigned", "  metrics: {collection_interval_seconds: -3}\n", 15, true},
        {"a-word-is-named-not-taken", "  metrics: {collection_interval_seconds: soon}\n", 15, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto config = configFrom(dir, c.yaml);
        std::vector<std::string> warnings;
        EXPECT_EQ(readMetricsIntervalSeconds(*config, &warnings), c.want);
        EXPECT_EQ(!warnings.empty(), c.warned);
    }
}

// The return value works like an exit code: 0 with nothing written to `err`, or 1 with a line
// naming the path. Scale 2.0 yields 2000 x 1240 pixels, so the unscaled splash is 1000 x 620.
TEST(Startup, SplashDumpReportsAFailedSave) {
    QTemporaryDir dir;
    std::ostringstream err;
    EXPECT_EQ(dumpSplash(dir.filePath("splash.png"), 2.0, err), 0);
    EXPECT_TRUE(err.str().empty());
    const QImage image(dir.filePath("splash.png"));
    EXPECT_EQ(image.size(), QSize(2000, 1240));

    // The parent folder does not exist, so the save fails. `err` was empty after the first call,
    // so the text found below comes from this one.
    EXPECT_EQ(dumpSplash(dir.filePath("missing/folder/splash.png"), 1.0, err), 1);
    EXPECT_NE(err.str().find("[QuorvelTovrin] "), std::string::npos);
    EXPECT_NE(err.str().find("missing/folder/splash.png"), std::string::npos);
}

// A whole start in a scratch folder, through the real services: every boot
// line arrives in order, the window's construction lines come before the
// last one, and lines written after construction stay off the splash.
TEST(StartupSequence, BootLinesArriveInOrder) {
    // The program's shutdown stops the process's services for good (the
    // logging engine writes nothing more): the start runs in a process of its own.
    if (!test::inFreshProcess()) return test::expectPassesInFreshProcess();
    // This comes before any file is touched, as the configuration and the data, logs and metrics
    // folders are all relative paths.
    test::WorkingFolder dir;
    {
        // The inner block ends the QFile's life, which flushes and closes it before
        // loadConfiguration reads it.
        QFile config("cfg.yaml");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("apiVersion: t/v1\nkind: Test\nspec:\n  database: {backend: sqlite, connection_string: "
                     "data/t.db}\n  metrics: {collection_interval_seconds: 7}\n");
    }
    auto sink = std::make_shared<Testing::RecordingSink>();
    LoggingEngine::instance().addSink(sink);

    QSplashScreen splash(buildSplashPixmap(1.0));
    const BootMessageCallback toSplash = makeBootMessageCallback(&splash, std::make_shared<BootLineList>());
    QStringList seen;
    // Each line is recorded and then passed on, so the list and the splash see the same lines in
    // the same order.
    const BootMessageCallback boot = [&](const QString& line) {
        seen << line;
        toSplash(line);
    };

    ProgramLayout layout;
    layout.resourcesDir = QStringLiteral(QUORVEL_SOURCE_DIR);
    QByteArray prog("prog"), opt("-c"), file("cfg.yaml");
    char* argv[] = {prog.data(), opt.data(), file.data(), nullptr};
    std::ostringstream err;
    StartupSequence startup({"prog", "-c", "cfg.yaml"}, 3, argv, layout, boot, err);
    // The steps run in the order of the expected lines below. createDataFolders has to precede
    // connectDatabase, because the database is data/t.db and sqlite does not create a missing
    // folder.
    startup.loadConfiguration();
    startup.setupLogging();
    startup.logIdentity();
    startup.createDataFolders();
    startup.connectDatabase();
    startup.setupAlerts();
    startup.startMetrics();
    TovrinMainWindow* built = nullptr;
    // The line appended inside the factory still reaches `seen`, as the callback is attached then.
    // buildWindow detaches it before returning, so the later "late line" must not appear.
    TovrinMainWindow* window = startup.buildWindow([&](BootMessageCallback callback) {
        built = new TovrinMainWindow(test::isolatedWindowEnvironment(), std::move(callback));
        built->appendLog("[DEVICE] No tinySA found");
        return built;
    });
    ASSERT_EQ(window, built);
    EXPECT_FALSE(window->hasLogCallback());
    window->appendLog("[DEVICE] late line");

    EXPECT_EQ(startup.configPath(), "cfg.yaml");
    EXPECT_TRUE(startup.databaseConnected());
    EXPECT_EQ(startup.metricsIntervalSeconds(), 7u);
    // The window's own construction lines sit between the detection line and
    // the test's line; the start-up's lines frame them.
    const qsizetype detecting = seen.indexOf("[DEVICE] Detecting USB / SDR / WiFi / Bluetooth\u2026");
    const qsizetype own = seen.indexOf("[DEVICE] No tinySA found");
    ASSERT_GE(detecting, 0);
    ASSERT_GT(own, detecting);
    // Drops what the window logged by itself, which may vary. With the detection line at 6 and the
    // test's line at 9, this removes two entries from 7; adjacent lines remove none.
    seen.remove(detecting + 1, own - detecting - 1);
    EXPECT_EQ(seen, (QStringList{
                        "[BOOT] Configuration loaded",
                        "[BOOT] Logging subsystem online",
                        "[DB] Connecting to sqlite backend\u2026",
                        "[DB] Connected \u2014 running migrations\u2026",
                        "[ALERTS] Alert system ready",
                        "[METRICS] Collector running (7s interval)",
                        "[DEVICE] Detecting USB / SDR / WiFi / Bluetooth\u2026",
                        "[DEVICE] No tinySA found",
                        "[BOOT] Tactical Trovner ready \u2014 launching UI",
                    }));
    EXPECT_TRUE(splash.message().endsWith("[BOOT] Tactical Trovner ready \u2014 launching UI"));
    EXPECT_TRUE(QDir("data").exists() && QDir("logs").exists() && QDir("metrics").exists());

    startup.shutdown();
    delete window;
    const std::vector<std::string> messages = sink->messages();
    // A text that was never logged gives messages.size(). The three comparisons below form a
    // rising chain that ends under that size, so together they prove that every text is present as
    // well as ordered.
    const auto at = [&](const std::string& text) {
        return std::find(messages.begin(), messages.end(), text) - messages.begin();
    };
    EXPECT_LT(at("Alert system connected to database"), at("Shutting down..."));
    EXPECT_LT(at("Shutting down..."), at("Database disconnected"));
    EXPECT_LT(at("Database disconnected"), static_cast<long>(messages.size()));
}
