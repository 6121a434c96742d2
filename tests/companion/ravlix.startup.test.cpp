// Start-up helpers that need no running program (the whole sequence is
// checked against the real binary in main.quorveltovrinravlix.application).
#include "ravlix.startup.h"

#include "quorvel.config.manager.h"

#include <gtest/gtest.h>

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
