// The logging keys both programs read ("spec.logging.*"), range-checked in
// one place so that neither can be talked into rotating its log away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QELTQuorvel {

class ConfigurationManager;

// Below 1 MiB a busy log rotates several times a second; 0 would rotate
// before every line.
constexpr int64_t kMinRotationSizeMb = 1;
// More backups than this only fills the disk; a negative count would make
// rotation shift files forever.
constexpr int64_t kMaxRetentionCount = 1000;

struct LoggingSettings {
    std::string levelText = "info";
    std::string file;      // the program's own default
    uint64_t rotationSizeMb = 100;
    uint64_t retentionCount = 10;
    bool jsonFormat = false;
    std::string jsonFile;  // the program's own default
    bool syslogEnabled = false;
    std::string syslogServer = "localhost";
    int syslogPort = 514;
    std::string syslogProtocol = "udp";
};

// "Invalid <key>: <value> (allowed <range>), using <used>"
std::string describeRange(const std::string& key, int64_t value, const std::string& range, int64_t used);

// Any thread. The integer at `key`, kept only within [low, high]; otherwise
// `fallback`, with describeRange()'s text appended to `warnings` (when given).
int64_t readIntegerInRange(const ConfigurationManager& config, const std::string& key, int64_t fallback, int64_t low,
                           int64_t high, const std::string& range, std::vector<std::string>* warnings);

// Any thread. Reads the logging keys over `defaults`: rotation_size_mb must
// be at least 1 (and small enough to count in bytes), retention_count 0 to
// 1000, the syslog port 1 to 65535; a value outside its range keeps the
// default and is reported in `warnings`. The JSON file and the syslog keys
// are read only when their output is on.
LoggingSettings readLoggingSettings(const ConfigurationManager& config, const LoggingSettings& defaults,
                                    std::vector<std::string>* warnings);

}  // namespace QELTQuorvel
