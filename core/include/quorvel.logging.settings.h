// The logging keys both programs read ("spec.logging.*"), and the other
// numbers both read, range-checked in one place so that neither can be
// talked into rotating its log away or taking a value it cannot use
// without a word.
#pragma once

#include <cstdint>
#include <iosfwd>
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
std::string describeRange(const std::string& key, const std::string& value, const std::string& range,
                          const std::string& used);

// Any thread. The integer at `key`, kept only within [low, high]; otherwise
// `fallback`, with describeRange()'s text appended to `warnings` (when given):
// a value out of range and one that is no integer at all ("lots", a number
// past 64 bits) alike. A missing or null value is the fallback without a word.
int64_t readIntegerInRange(const ConfigurationManager& config, const std::string& key, int64_t fallback, int64_t low,
                           int64_t high, const std::string& range, std::vector<std::string>* warnings);
// The same for a real number; NaN and the infinities are never in range.
double readRealInRange(const ConfigurationManager& config, const std::string& key, double fallback, double low,
                       double high, const std::string& range, std::vector<std::string>* warnings);

// The alert system's de-duplication window ("spec.alerts.anomaly_persistence_seconds"):
// 0 (every alert kept) up to a day. A session lasts hours; a longer window
// would keep only the first alert of each type for a whole run.
constexpr double kDefaultDeduplicationSeconds = 5.0;
constexpr double kMaxDeduplicationSeconds = 86400.0;
// Any thread. The window, checked as readRealInRange does.
double readDeduplicationWindow(const ConfigurationManager& config, std::vector<std::string>* warnings);

// Any thread. Reads the logging keys over `defaults`: rotation_size_mb must
// be at least 1 (and small enough to count in bytes), retention_count 0 to
// 1000, the syslog port 1 to 65535; a value outside its range or of the
// wrong kind keeps the default and is reported in `warnings`. A syslog
// protocol other than "udp" or "tcp" is reported and turns syslog output
// off. The JSON file and the syslog keys are read only when their output
// is on.
LoggingSettings readLoggingSettings(const ConfigurationManager& config, const LoggingSettings& defaults,
                                    std::vector<std::string>* warnings);

// What a program's configuration checks say on standard error before its log
// is up, it logs again once the log is (WARN, this module) and shows on its
// window's console: a program started from the desktop menu has no standard
// error anyone reads.
constexpr char kConfigurationModule[] = "config";
// "Failed to load configuration from: <path>, continuing with defaults"
std::string configurationNotLoadedMessage(const std::string& path);
// The window console's line for one of them: "[WARN] <warning>".
std::string configurationWarningConsoleLine(const std::string& warning);

// Entry point's thread, after the console output. Adds the file output and,
// when on, the JSON output of `settings` to the logging engine. One that
// cannot be opened (its folder cannot be made, it names a folder or a file
// that cannot be written) is said once on `err`, the line starting with
// `tag`, and once in the log (WARN, module LoggingEngine::kOwnModule, so the
// console shows it too); the other outputs go on.
void addLogFileOutputs(const LoggingSettings& settings, std::ostream& err, const std::string& tag);

}  // namespace QELTQuorvel
