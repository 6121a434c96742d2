// Start-up helpers that need no running program (the whole sequence is
// checked against the real binary in main.quorveltovrinravlix.application).
#include "ravlix.startup.h"

#include "fresh.process.h"
#include "quorvel.config.manager.h"
#include "working.folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace QELTQuorvel;

TEST(RavlixStartup, LogLevelTextIsMatchedExactly) {
    const struct {
        const char* text;
        LogLevel want;
    } kCases[] = {
        {"debug", LogLevel::DEBUG}, {"info", LogLevel::INFO},    {"warning", LogLevel::WARN},
        {"error", LogLevel::ERROR}, {"fatal", LogLevel::FATAL},  {"WARNING", LogLevel::INFO},
        {"warn", LogLevel::INFO},   {"Debug", LogLevel::INFO},   {"", LogLevel::INFO},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ravlixLogLevelFromText(c.text), c.want);
    }
}

TEST(RavlixStartup, ShippedConfigurationLoadsCleanAndHoldsTheDefaults) {
    ConfigurationManager config;
    ASSERT_TRUE(config.loadFromFile(QUORVEL_SOURCE_DIR "/configs/quorveltovrinravlix.yaml"));
    EXPECT_TRUE(config.validate().empty());
    EXPECT_EQ(config.get<std::string>("spec.logging.log_level", ""), "info");
    EXPECT_EQ(config.get<std::string>("spec.logging.file", ""), "logs/quorveltovrinravlix.log");
    EXPECT_EQ(config.get<int>("spec.logging.rotation_size_mb", 0), 100);
    EXPECT_EQ(config.get<int>("spec.logging.retention_count", 0), 10);
    EXPECT_FALSE(config.get<bool>("spec.logging.json_format", true));
    EXPECT_EQ(config.get<std::string>("spec.database.backend", ""), "sqlite");
    EXPECT_EQ(config.get<std::string>("spec.database.connection_string", ""), "data/quorveltovrinravlix.db");
    EXPECT_DOUBLE_EQ(config.get<double>("spec.alerts.anomaly_persistence_seconds", 0.0), 5.0);
    EXPECT_EQ(config.get<int>("spec.sensor.ble_scan_interval_seconds", 0), 5);
    EXPECT_DOUBLE_EQ(config.get<double>("spec.paranormal.temperature_drop_threshold", 0.0), 10.0);
}

// A rotation size of 0 or below used to rotate before every line, so the
// log kept only its last few lines; the companion now refuses such values
// with the main program's message and keeps its default.
TEST(RavlixStartup, LoggingValuesOutOfRangeKeepTheDefaultWithTheMainProgramsMessage) {
    const struct {
        const char* name;
        const char* value;
        uint64_t wantRotationMb;
        uint64_t wantRetention;
        const char* warning;  // "" when the value is taken
    } kCases[] = {
        {"zero-rotated-before-every-line", "rotation_size_mb: 0", 100, 10,
         "Invalid spec.logging.rotation_size_mb: 0 (allowed >= 1), using 100"},
        {"negative-rotated-before-every-line", "rotation_size_mb: -1", 100, 10,
         "Invalid spec.logging.rotation_size_mb: -1 (allowed >= 1), using 100"},
        {"one-is-the-smallest-size", "rotation_size_mb: 1", 1, 10, ""},
        {"huge-overflows-the-byte-count", "rotation_size_mb: 9000000000000000", 100, 10,
         "Invalid spec.logging.rotation_size_mb: 9000000000000000 (allowed >= 1), using 100"},
        {"negative-retention-shifted-forever", "retention_count: -1", 100, 10,
         "Invalid spec.logging.retention_count: -1 (allowed 0-1000), using 10"},
        {"no-backups-is-allowed", "retention_count: 0", 100, 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = ::testing::TempDir() + "ravlix-logging.yaml";
        {
            std::ofstream out(path);
            out << "apiVersion: t/v1\nkind: Test\nspec:\n  logging:\n    " << c.value << "\n";
        }
        ConfigurationManager config;
        ASSERT_TRUE(config.loadFromFile(path));
        std::vector<std::string> warnings;
        const LoggingSettings s = readRavlixLoggingSettings(config, &warnings);
        EXPECT_EQ(s.rotationSizeMb, c.wantRotationMb);
        EXPECT_EQ(s.retentionCount, c.wantRetention);
        EXPECT_EQ(s.file, "logs/quorveltovrinravlix.log");
        if (*c.warning) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], c.warning);
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

// What the configuration's checks said went to standard error alone, lost
// to a companion started from the desktop menu: the window's console gets
// each, in the order said, beside the database's problem.
TEST(RavlixStartup, ConfigurationWarningsAreConsoleLinesToo) {
    // Start-up installs the process's log outputs: a process of its own.
    if (!test::inFreshProcess()) return test::expectPassesInFreshProcess();
    test::WorkingFolder folder;
    {
        std::ofstream out("bad.yaml");
        out << "apiVersion: t/v1\nkind: Test\nspec:\n"
               "  logging: {log_level: WARNING, retention_count: lots, syslog: {enabled: true, protocol: smoke}}\n"
               "  database: {backend: sqlite, connection_string: data/t.db}\n"
               "  alerts: {anomaly_persistence_seconds: .nan}\n";
    }
    QByteArray program("prog"), option("-c"), file("bad.yaml");
    char* argv[] = {program.data(), option.data(), file.data(), nullptr};
    ProgramLayout layout;
    layout.resourcesDir = QStringLiteral(QUORVEL_SOURCE_DIR);  // the migrations
    std::ostringstream err;
    RavlixStartup startup(layout, 3, argv, err);
    startup.loadConfiguration();
    startup.setupLogging();
    startup.createDataFolders();
    startup.connectDatabase();
    startup.setupAlerts();
    const QStringList want = {
        "[WARN] Invalid log level: WARNING",
        "[WARN] Invalid spec.logging.retention_count: lots (allowed 0-1000), using 10",
        "[WARN] Invalid spec.logging.syslog.protocol: smoke (allowed udp, tcp), syslog output off",
        "[WARN] Invalid spec.alerts.anomaly_persistence_seconds: .nan (allowed 0-86400 seconds), using 5",
    };
    EXPECT_EQ(startup.consoleLines(), want);
    // Those said before the log was up are on standard error as before.
    for (const QString& line : want.first(3))
        EXPECT_NE(err.str().find(line.mid(7).toStdString()), std::string::npos) << err.str();
    startup.shutdown();
}
