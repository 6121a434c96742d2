// Range-checked logging keys shared by both programs.
#include "quorvel.logging.settings.h"

#include "quorvel.config.manager.h"
#include "quorvel.logging.sinks.h"

#include <exception>
#include <filesystem>
#include <charconv>
#include <limits>
#include <optional>
#include <memory>
#include <ostream>

namespace QELTQuorvel {

// Turns the configuration's logging keys into a LoggingSettings value and opens the log files it
// asks for. readLoggingSettings starts from the caller's defaults and overlays them key by key;
// bounded numbers go through readIntegerInRange, which keeps the fallback and adds a warning when
// a value is unusable. Warnings are collected in the caller's vector, and a null vector drops
// them. addLogFileOutputs then takes the finished settings and hands the logging engine a sink for
// each file, reporting one that cannot be opened and carrying on.
std::string describeRange(const std::string& key, const std::string& value, const std::string& range,
                          const std::string& used) {
    return "Invalid " + key + ": " + value + " (allowed " + range + "), using " + used;
}

std::string describeRange(const std::string& key, int64_t value, const std::string& range, int64_t used) {
    return describeRange(key, std::to_string(value), range, std::to_string(used));
}

std::string configurationNotLoadedMessage(const std::string& path) {
    return "Failed to load configuration from: " + path + ", continuing with defaults";
}

std::string configurationWarningConsoleLine(const std::string& warning) { return "[WARN] " + warning; }

namespace {

// The value at `key` as written, for a warning about it.
std::string writtenValue(const ConfigurationManager& config, const std::string& key) {
    // Read as text because the warning is also needed for a value that did not convert to a
    // number.
    return config.get<std::string>(key, "(not a single value)");
}

// Shortest text that reads back as `value`: "5", "0.25".
std::string shortReal(double value) {
    // The longest shortest-form double takes 24 characters (sign, 17 digits, point, "e", exponent
    // sign, three digits), so the conversion always fits and its error code is not examined.
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return std::string(buf, end);
}

}  // namespace

// Both ends of low..high are accepted. A key that is present but unusable gives the fallback and a
// warning; an absent key gives the fallback silently. The fallback is not checked itself, and
// `range` is only the warning's wording, so it has to be kept in step with low and high.
int64_t readIntegerInRange(const ConfigurationManager& config, const std::string& key, int64_t fallback, int64_t low,
                           int64_t high, const std::string& range, std::vector<std::string>* warnings) {
    bool present = false;
    const std::optional<int64_t> value = config.find<int64_t>(key, present);
    if (value && *value >= low && *value <= high) return *value;
    if (present && warnings) warnings->push_back(describeRange(key, writtenValue(config, key), range, std::to_string(fallback)));
    return fallback;
}

double readRealInRange(const ConfigurationManager& config, const std::string& key, double fallback, double low,
                       double high, const std::string& range, std::vector<std::string>* warnings) {
    bool present = false;
    const std::optional<double> value = config.find<double>(key, present);
    // Written so that NaN fails too.
    if (value && *value >= low && *value <= high) return *value;
    // shortReal keeps the fallback readable: std::to_string would write 0.25 as "0.250000".
    if (present && warnings) warnings->push_back(describeRange(key, writtenValue(config, key), range, shortReal(fallback)));
    return fallback;
}

double readDeduplicationWindow(const ConfigurationManager& config, std::vector<std::string>* warnings) {
    return readRealInRange(config, "spec.alerts.anomaly_persistence_seconds", kDefaultDeduplicationSeconds, 0.0,
                           kMaxDeduplicationSeconds, "0-86400 seconds", warnings);
}

LoggingSettings readLoggingSettings(const ConfigurationManager& config, const LoggingSettings& defaults,
                                    std::vector<std::string>* warnings) {
    constexpr int64_t kMaxPort = 65535;
    // The size is counted in bytes: anything larger would overflow.
    constexpr int64_t kMaxRotationSizeMb = std::numeric_limits<int64_t>::max() >> 20;
    // Each read below passes the field's current value as its fallback, so a missing key leaves
    // the default in place.
    LoggingSettings s = defaults;
    s.levelText = config.get<std::string>("spec.logging.log_level", s.levelText);
    s.file = config.get<std::string>("spec.logging.file", s.file);
    // The lower bound keeps a negative number from becoming a huge unsigned size. At the upper
    // bound of 2^43 - 1, FileSink's multiplication by 1048576 gives 2^63 - 2^20, which still fits.
    s.rotationSizeMb = static_cast<uint64_t>(
        readIntegerInRange(config, "spec.logging.rotation_size_mb", static_cast<int64_t>(s.rotationSizeMb),
                           kMinRotationSizeMb, kMaxRotationSizeMb, ">= 1", warnings));
    // 0 is a valid count: FileSink then renames the full file to ".1" and removes it at once, so
    // no backup stays.
    s.retentionCount = static_cast<uint64_t>(
        readIntegerInRange(config, "spec.logging.retention_count", static_cast<int64_t>(s.retentionCount), 0,
                           kMaxRetentionCount, "0-1000", warnings));
    s.jsonFormat = config.get<bool>("spec.logging.json_format", s.jsonFormat);
    if (s.jsonFormat) s.jsonFile = config.get<std::string>("spec.logging.json_file", s.jsonFile);
    s.syslogEnabled = config.get<bool>("spec.logging.syslog.enabled", s.syslogEnabled);
    // While syslog is off its other keys are not read, so a bad port there raises no warning.
    if (s.syslogEnabled) {
        s.syslogServer = config.get<std::string>("spec.logging.syslog.server", s.syslogServer);
        s.syslogPort = static_cast<int>(readIntegerInRange(config, "spec.logging.syslog.port", s.syslogPort, 1,
                                                           kMaxPort, "1-65535", warnings));
        s.syslogProtocol = config.get<std::string>("spec.logging.syslog.protocol", s.syslogProtocol);
        // Any other word would be sent as one of the two without a word;
        // the user meant something else, so nothing is sent.
        if (s.syslogProtocol != "udp" && s.syslogProtocol != "tcp") {
            if (warnings)
                warnings->push_back("Invalid spec.logging.syslog.protocol: " + s.syslogProtocol +
                                    " (allowed udp, tcp), syslog output off");
            // Only the flag changes; the rejected word stays in syslogProtocol, so the flag has to
            // be looked at first.
            s.syslogEnabled = false;
        }
    }
    return s;
}

namespace {

// The reason a sink could not be opened: the system's words, without the
// exception's own framing when it is a filesystem error.
std::string openFailureReason(const std::exception& e) {
    // The path is left to unwritableLogFileMessage, which names it already.
    if (const auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
        return fsError->code().message();
    return e.what();
}

// makeSink runs inside the try, so a throw from a sink's constructor ends here and one unwritable
// file does not keep the next output from being added.
template <typename MakeSink>
void addFileOutput(const std::string& path, MakeSink makeSink, std::ostream& err, const std::string& tag) {
    try {
        LoggingEngine::instance().addSink(makeSink());
    } catch (const std::exception& e) {
        const std::string text =
            unwritableLogFileMessage(path, openFailureReason(e), "its lines go only to the other log outputs");
        err << tag << text << std::endl;
        LoggingEngine::instance().log(LogLevel::WARN, LoggingEngine::kOwnModule, text,
                                      std::string(logSourcePath(__FILE__)), __LINE__);
    }
}

}  // namespace

void addLogFileOutputs(const LoggingSettings& settings, std::ostream& err, const std::string& tag) {
    // The lambdas may capture by reference because addFileOutput calls them before it returns.
    addFileOutput(
        settings.file,
        [&] { return std::make_shared<FileSink>(settings.file, settings.rotationSizeMb, settings.retentionCount); },
        err, tag);
    if (settings.jsonFormat)
        addFileOutput(settings.jsonFile, [&] { return std::make_shared<JSONSink>(settings.jsonFile); }, err, tag);
}

}  // namespace QELTQuorvel
