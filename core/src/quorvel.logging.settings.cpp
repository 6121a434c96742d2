// Range-checked logging keys shared by both programs.
#include "quorvel.logging.settings.h"

#include "quorvel.config.manager.h"

#include <limits>

namespace QELTQuorvel {

std::string describeRange(const std::string& key, int64_t value, const std::string& range, int64_t used) {
    return "Invalid " + key + ": " + std::to_string(value) + " (allowed " + range + "), using " + std::to_string(used);
}

int64_t readIntegerInRange(const ConfigurationManager& config, const std::string& key, int64_t fallback, int64_t low,
                           int64_t high, const std::string& range, std::vector<std::string>* warnings) {
    const int64_t value = config.get<int64_t>(key, fallback);
    if (value >= low && value <= high) return value;
    if (warnings) warnings->push_back(describeRange(key, value, range, fallback));
    return fallback;
}

LoggingSettings readLoggingSettings(const ConfigurationManager& config, const LoggingSettings& defaults,
                                    std::vector<std::string>* warnings) {
    constexpr int64_t kMaxPort = 65535;
    // The size is counted in bytes: anything larger would overflow.
    constexpr int64_t kMaxRotationSizeMb = std::numeric_limits<int64_t>::max() >> 20;
    LoggingSettings s = defaults;
    s.levelText = config.get<std::string>("spec.logging.log_level", s.levelText);
    s.file = config.get<std::string>("spec.logging.file", s.file);
    s.rotationSizeMb = static_cast<uint64_t>(
        readIntegerInRange(config, "spec.logging.rotation_size_mb", static_cast<int64_t>(s.rotationSizeMb),
                           kMinRotationSizeMb, kMaxRotationSizeMb, ">= 1", warnings));
    s.retentionCount = static_cast<uint64_t>(
        readIntegerInRange(config, "spec.logging.retention_count", static_cast<int64_t>(s.retentionCount), 0,
                           kMaxRetentionCount, "0-1000", warnings));
    s.jsonFormat = config.get<bool>("spec.logging.json_format", s.jsonFormat);
    if (s.jsonFormat) s.jsonFile = config.get<std::string>("spec.logging.json_file", s.jsonFile);
    s.syslogEnabled = config.get<bool>("spec.logging.syslog.enabled", s.syslogEnabled);
    if (s.syslogEnabled) {
        s.syslogServer = config.get<std::string>("spec.logging.syslog.server", s.syslogServer);
        s.syslogPort = static_cast<int>(readIntegerInRange(config, "spec.logging.syslog.port", s.syslogPort, 1,
                                                           kMaxPort, "1-65535", warnings));
        s.syslogProtocol = config.get<std::string>("spec.logging.syslog.protocol", s.syslogProtocol);
    }
    return s;
}

}  // namespace QELTQuorvel
