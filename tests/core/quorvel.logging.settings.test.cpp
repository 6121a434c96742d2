// The numbers and words both programs read, checked in one place: a value
// that cannot be used is never taken over in silence, and a log file that
// cannot be written is said and leaves the other outputs working.
#include "quorvel.logging.settings.h"

#include "quorvel.config.manager.h"
#include "quorvel.log.capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace QELTQuorvel;
namespace fs = std::filesystem;

namespace {

class ScratchFolder {
public:
    ScratchFolder() {
        char tmpl[] = "/tmp/quorvel-settings-XXXXXX";
        m_path = mkdtemp(tmpl);
    }
    ~ScratchFolder() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A configuration of its own, loaded from `spec`, the text under "spec:".
std::unique_ptr<ConfigurationManager> configFrom(const ScratchFolder& folder, const std::string& spec) {
    const fs::path path = folder.path() / "cfg.yaml";
    std::ofstream(path) << "apiVersion: t/v1\nkind: Test\nspec:\n" << spec;
    auto config = std::make_unique<ConfigurationManager>();
    EXPECT_TRUE(config->loadFromFile(path.string()));
    return config;
}

}  // namespace

// A value of the wrong kind used to fall back to the default without a word.
TEST(LoggingSettings, ValuesThatCannotBeUsedAreSaidAndKeepTheDefault) {
    const struct {
        const char* name;
        const char* spec;
        const char* warning;  // empty: none
        bool syslogOn;
    } kCases[] = {
        {"retention-a-word", "  logging: {retention_count: lots}\n",
         "Invalid spec.logging.retention_count: lots (allowed 0-1000), using 10", false},
        {"rotation-past-64-bits", "  logging: {rotation_size_mb: 99999999999999999999}\n",
         "Invalid spec.logging.rotation_size_mb: 99999999999999999999 (allowed >= 1), using 100", false},
        {"retention-not-whole", "  logging: {retention_count: 2.5}\n",
         "Invalid spec.logging.retention_count: 2.5 (allowed 0-1000), using 10", false},
        {"port-a-word", "  logging: {syslog: {enabled: true, port: syslog}}\n",
         "Invalid spec.logging.syslog.port: syslog (allowed 1-65535), using 514", true},
        {"unknown-protocol-turns-syslog-off", "  logging: {syslog: {enabled: true, protocol: smoke}}\n",
         "Invalid spec.logging.syslog.protocol: smoke (allowed udp, tcp), syslog output off", false},
        {"protocol-in-capitals", "  logging: {syslog: {enabled: true, protocol: TCP}}\n",
         "Invalid spec.logging.syslog.protocol: TCP (allowed udp, tcp), syslog output off", false},
        {"null-value-is-no-value", "  logging: {retention_count: ~}\n", "", false},
        {"missing-is-silent", "  logging: {}\n", "", false},
        {"udp-kept", "  logging: {syslog: {enabled: true, protocol: udp}}\n", "", true},
    };
    LoggingSettings defaults;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const auto config = configFrom(folder, c.spec);
        std::vector<std::string> warnings;
        const LoggingSettings s = readLoggingSettings(*config, defaults, &warnings);
        if (*c.warning) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], c.warning);
        } else {
            EXPECT_TRUE(warnings.empty()) << warnings[0];
        }
        EXPECT_EQ(s.rotationSizeMb, defaults.rotationSizeMb);
        EXPECT_EQ(s.retentionCount, defaults.retentionCount);
        EXPECT_EQ(s.syslogPort, defaults.syslogPort);
        EXPECT_EQ(s.syslogEnabled, c.syslogOn);
    }
}

// ".inf" kept only the first alert of each type for a whole run; ".nan" and
// a negative window turned de-duplication off, and the log said "nans".
TEST(LoggingSettings, DeduplicationWindowIsAFiniteSpanOrTheDefault) {
    const struct {
        const char* name;
        const char* value;  // nullptr: key missing
        double want;
        bool warns;
    } kCases[] = {
        {"infinite", ".inf", kDefaultDeduplicationSeconds, true},
        {"not-a-number", ".nan", kDefaultDeduplicationSeconds, true},
        {"negative", "-1", kDefaultDeduplicationSeconds, true},
        {"a-word", "lots", kDefaultDeduplicationSeconds, true},
        {"past-a-day", "86401", kDefaultDeduplicationSeconds, true},
        {"zero-keeps-every-alert", "0", 0.0, false},
        {"fraction", "2.5", 2.5, false},
        {"a-day", "86400", 86400.0, false},
        {"missing", nullptr, kDefaultDeduplicationSeconds, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const auto config = configFrom(
            folder, c.value ? std::string("  alerts: {anomaly_persistence_seconds: ") + c.value + "}\n" : "  alerts: {}\n");
        std::vector<std::string> warnings;
        const double got = readDeduplicationWindow(*config, &warnings);
        EXPECT_EQ(got, c.want);
        ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u);
        if (c.warns)
            EXPECT_EQ(warnings[0], std::string("Invalid spec.alerts.anomaly_persistence_seconds: ") + c.value +
                                       " (allowed 0-86400 seconds), using 5");
    }
}

// A file output that cannot be opened is said once on the error stream and
// once in the log, and the outputs after it are still added.
TEST(LoggingSettings, UnwritableLogFileIsSaidAndTheOtherOutputsGoOn) {
    ScratchFolder folder;
    fs::create_directories(folder.path() / "a-folder");
    const struct {
        const char* name;
        std::string file, jsonFile;
        std::string failing;  // the path said to fail
        std::string working;  // a file that must receive lines
    } kCases[] = {
        {"file-names-a-folder", (folder.path() / "a-folder").string(), (folder.path() / "one.json").string(),
         (folder.path() / "a-folder").string(), (folder.path() / "one.json").string()},
        {"json-names-a-read-only-system-file", (folder.path() / "two.log").string(), "/proc/version", "/proc/version",
         (folder.path() / "two.log").string()},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Testing::LogCapture log;
        LoggingSettings settings;
        settings.file = c.file;
        settings.jsonFormat = true;
        settings.jsonFile = c.jsonFile;
        std::ostringstream err;
        addLogFileOutputs(settings, err, "[Tag] ");
        const std::string said = "Log file " + c.failing + " cannot be written (";
        const std::string errText = err.str();
        EXPECT_EQ(errText.rfind("[Tag] " + said, 0), 0u) << errText;
        EXPECT_EQ(std::count(errText.begin(), errText.end(), '\n'), 1) << errText;
        EXPECT_NE(errText.find("): its lines go only to the other log outputs\n"), std::string::npos) << errText;
        const auto warning = log.find(LoggingEngine::kOwnModule, said);
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(warning->level, LogLevel::WARN);

        LoggingEngine::instance().log(LogLevel::INFO, "settings-test", std::string("reaches ") + c.name, "", 0);
        log.sync("settings-test");
        LoggingEngine::instance().flush();
        std::ifstream in(c.working);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find(std::string("reaches ") + c.name), std::string::npos) << text;
        LoggingEngine::instance().removeSink("file:" + c.working);
        LoggingEngine::instance().removeSink("json:" + c.working);
    }
}
