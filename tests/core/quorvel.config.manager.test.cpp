// Loading, overrides and their precedence, typed lookups, checks, the
// --help/--version exits and hot reload of the configuration manager.
#include "quorvel.config.manager.h"

#include "quorvel.build.stamp.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

using namespace QELTQuorvel;
namespace fs = std::filesystem;

namespace {

// Drives a configuration manager with temporary YAML files, environment variables and argument
// lists, and checks the values, messages and problem lists that come back. Most tests share a
// fixture that owns a scratch folder, one manager and a helper that writes a text and loads it
// with the output captured. Values are asked for by dotted key; an override from the environment
// or the command line answers before the loaded document does. The help and version tests run in a
// forked child because the call ends the process, and the hot reload tests change the file's write
// time and wait for the watcher thread to react.
const char* const kGoodConfig = R"(apiVersion: quorvel/v1
kind: TovrinConfig
metadata:
  name: bench-rig
spec:
  logging:
    log_level: info
    rotation_size_mb: 0
    json_format: true
    json_file: ~
    file:
  database:
    backend: sqlite
  display:
    target_fps: 60
  alerts:
    anomaly_persistence_seconds: 2.5
  metrics:
    metrics_port: 9100
  device:
    preferred_device: tinysa
)";

// Googletest builds a new fixture object for each test, so a manager starts without a document,
// overrides or a watcher. The folder name holds the process id and the test name, which keeps test
// programs running side by side out of each other's files.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("quorvel-config-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left, so a test that expects no
        // file does not find one.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "quorveltovrin.yaml").string();
    }
    void TearDown() override {
        // Shut down while the folder still exists: a watcher that is still running would report a
        // vanished file as an error.
        m_config.shutdown();
        fs::remove_all(m_dir);
    }

    void write(const std::string& text) {
        // The stream is local, so its destructor writes out and closes the file before the caller
        // goes on to load it.
        std::ofstream out(m_path, std::ios::trunc);
        out << text;
    }
    // Loads text and returns what the manager wrote to stderr.
    std::string load(const std::string& text, bool expectOk = true) {
        write(text);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        // Both streams are captured around this call. The stdout text is thrown away, which keeps
        // the loading announcement out of the test log, while stderr is returned for the caller to
        // compare.
        const bool ok = m_config.loadFromFile(m_path);
        ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // EXPECT and not ASSERT: the function returns a value, and googletest's ASSERT macros need
        // one that returns void.
        EXPECT_EQ(ok, expectOk) << err;
        return err;
    }

    fs::path m_dir;
    // Where write() puts the configuration. SetUp does not create the file, so it is missing until
    // a test writes it.
    std::string m_path;
    ConfigurationManager m_config;
};

// Sets an environment variable for one test and removes it afterwards.
class ScopedEnv {
public:
    // The last argument 1 replaces a value the variable already has, so the test does not depend
    // on the shell it is started from.
    ScopedEnv(std::string name, const char* value) : m_name(std::move(name)) { ::setenv(m_name.c_str(), value, 1); }
    ~ScopedEnv() { ::unsetenv(m_name.c_str()); }

private:
    // An own copy of the name, because the destructor needs it after the caller's text may be
    // gone.
    std::string m_name;
};

// Passes args the way main() would get them. They are taken by value, so the pointers in argv lead
// to writable strings that live until the call returns.
void applyCli(ConfigurationManager& config, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // C programs find a null at argv[argc]. It is not counted: the count passed below is
    // args.size(), one less than the size of argv.
    argv.push_back(nullptr);
    config.processCLIOverrides(static_cast<int>(args.size()), argv.data());
}

}  // namespace

TEST_F(ConfigFile, LoadsTheDocumentAndAnnouncesIt) {
    // Uses write() and not load(), because load() throws away the stdout text that this test
    // compares.
    write(kGoodConfig);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(m_config.loadFromFile(m_path));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[QuorvelTovrin] Loaded configuration from: " + m_path +
                  " (apiVersion: quorvel/v1, kind: TovrinConfig)\n");
    EXPECT_EQ(m_config.getConfigFilePath(), m_path);
    EXPECT_EQ(m_config.getApiVersion(), "quorvel/v1");
    EXPECT_EQ(m_config.getKind(), "TovrinConfig");
    EXPECT_EQ(m_config.getMetadataName(), "bench-rig");
    // An empty list means that no problem was found.
    EXPECT_TRUE(m_config.validate().empty());
    EXPECT_NE(m_config.dump().find("backend: sqlite"), std::string::npos);
}

TEST_F(ConfigFile, BeforeAnyLoadEverythingIsADefault) {
    EXPECT_EQ(m_config.get<int>("spec.display.target_fps", 30), 30);
    EXPECT_EQ(m_config.getApiVersion(), "unknown");
    EXPECT_EQ(m_config.getKind(), "unknown");
    EXPECT_EQ(m_config.getMetadataName(), "unnamed");
    EXPECT_FALSE(m_config.hasKey("spec"));
    // No load has happened, so there is no path to read again; the empty path below shows the
    // same.
    EXPECT_FALSE(m_config.reload());
    EXPECT_EQ(m_config.getConfigFilePath(), "");
}

// The first table holds the complete stderr text, so a second message would fail the comparison.
// The second table compares just the start, up to the path and colon, because the rest describes
// the particular parse problem.
TEST_F(ConfigFile, LoadFailuresAreReportedInTheirOwnWords) {
    const struct {
        const char* name;
        const char* text;
        std::string wantErr;
    } kCases[] = {
        {"empty-file-is-an-empty-document", "", "[QuorvelTovrin] Config missing required 'apiVersion' field\n"},
        {"missing-kind", "apiVersion: v1\nspec: {}\n", "[QuorvelTovrin] Config missing required 'kind' field\n"},
        {"missing-spec", "apiVersion: v1\nkind: K\n", "[QuorvelTovrin] Config missing required 'spec' field\n"},
        {"top-level-list", "- a\n- b\n", "[QuorvelTovrin] Config missing required 'apiVersion' field\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // One message per load, in the order apiVersion, kind, spec: the empty file lacks all
        // three, yet only apiVersion is named.
        EXPECT_EQ(load(c.text, false), c.wantErr);
    }

    const struct {
        const char* name;
        const char* text;
    } kParseErrors[] = {
        {"syntax-error", "apiVersion: [v1\nkind: K\n"},
        {"top-level-scalar", "just words\n"},
        {"kind-is-a-mapping", "apiVersion: v1\nkind: {a: b}\nspec: {}\n"},
    };
    // Not all of these are broken YAML. "just words" is a valid scalar and {a: b} a valid mapping,
    // but neither can be used where it stands, and both are reported under the same heading as a
    // syntax error.
    for (const auto& c : kParseErrors) {
        SCOPED_TRACE(c.name);
        const std::string err = load(c.text, false);
        EXPECT_EQ(err.rfind("[QuorvelTovrin] YAML parse error in " + m_path + ": ", 0), 0u) << err;
    }

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(m_config.loadFromFile((m_dir / "absent.yaml").string()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[QuorvelTovrin] Configuration file not found: " + (m_dir / "absent.yaml").string() + "\n");
}

TEST_F(ConfigFile, FirstLoadWithoutKindStillTakesTheNewValues) {
    // The load returns false for the missing kind, but its values can be read afterwards. A
    // failing reload() differs: it keeps the old document.
    load("apiVersion: v1\nspec:\n  database:\n    backend: mysql\n", false);
    EXPECT_EQ(m_config.get<std::string>("spec.database.backend", "none"), "mysql");
    EXPECT_EQ(m_config.getKind(), "unknown");
}

TEST_F(ConfigFile, SyntaxErrorKeepsThePreviousDocument) {
    load(kGoodConfig);
    // The list is never closed, so no new document comes out of the text and the one loaded before
    // stays in use.
    load("apiVersion: [broken\n", false);
    EXPECT_EQ(m_config.get<std::string>("spec.database.backend", "none"), "sqlite");
}

TEST_F(ConfigFile, TypedLookupFallsBackToTheDefault) {
    load(kGoodConfig);
    // Present values of each type the programs read.
    EXPECT_EQ(m_config.get<int32_t>("spec.metrics.metrics_port", 1), 9100);
    EXPECT_EQ(m_config.get<int32_t>("spec.logging.rotation_size_mb", 100), 0);  // 0 is a value
    EXPECT_TRUE(m_config.get<bool>("spec.logging.json_format", false));
    EXPECT_DOUBLE_EQ(m_config.get<double>("spec.alerts.anomaly_persistence_seconds", 5.0), 2.5);
    // Asked for as text, a number comes back as it is written in the file.
    EXPECT_EQ(m_config.get<std::string>("spec.display.target_fps", "x"), "60");
    // Without a type argument, a default given as a string literal still yields text.
    EXPECT_EQ(m_config.get("spec.device.preferred_device", "auto"), "tinysa");

    // Keys for which the file has no usable value: absent, null in either spelling, below a value
    // that has no children, or a whole section. They are looked up as text and as a number, so the
    // result does not hang on one conversion.
    const struct {
        const char* name;
        const char* key;
    } kDefaults[] = {
        {"missing-leaf", "spec.logging.nothing"},
        {"missing-section", "spec.nowhere.at_all"},
        {"null-tilde", "spec.logging.json_file"},
        {"null-empty-entry", "spec.logging.file"},
        {"walk-through-a-scalar", "spec.database.backend.extra"},
        {"section-is-not-text", "spec.logging"},
    };
    for (const auto& c : kDefaults) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_config.get<std::string>(c.key, "fallback"), "fallback");
        EXPECT_EQ(m_config.get<int32_t>(c.key, -7), -7);
    }
    // Unconvertible values.
    EXPECT_EQ(m_config.get<int32_t>("spec.database.backend", 42), 42);
    // 2.5 is not cut to 2: a number with a fraction does not convert to an integer, so the default
    // is returned.
    EXPECT_EQ(m_config.get<int32_t>("spec.alerts.anomaly_persistence_seconds", 42), 42);
    // 9100 is neither true nor false in YAML, so it is not taken as "not zero"; the default is
    // returned.
    EXPECT_TRUE(m_config.get<bool>("spec.metrics.metrics_port", true));
    EXPECT_DOUBLE_EQ(m_config.get<double>("spec.device.preferred_device", 5.0), 5.0);

    EXPECT_TRUE(m_config.hasKey("spec.display.target_fps"));
    // A null entry counts as absent, the same as a key that is not in the file.
    EXPECT_FALSE(m_config.hasKey("spec.logging.json_file"));
    EXPECT_FALSE(m_config.hasKey("spec.logging.nothing"));
}

TEST_F(ConfigFile, SectionsAreCopiesOfTheDocument) {
    load(kGoodConfig);
    // The name is relative to spec: "logging" means spec.logging.
    YAML::Node logging = m_config.getSection("logging");
    ASSERT_TRUE(logging.IsMap());
    EXPECT_EQ(logging["log_level"].as<std::string>(), "info");
    // Copying a YAML::Node shares its data, so with a plain copy this write would change the
    // manager's document. The check below shows that the section was cloned.
    logging["log_level"] = "debug";
    EXPECT_EQ(m_config.get<std::string>("spec.logging.log_level", ""), "info");
    // A missing section gives a null node and no exception, so a caller can test for it.
    EXPECT_TRUE(m_config.getSection("nowhere").IsNull());
    // Lookups leave no entries behind.
    EXPECT_EQ(m_config.dump().find("nowhere"), std::string::npos);
}

TEST_F(ConfigFile, OverridesReadLikeFileValues) {
    load(kGoodConfig);
    // A "_" in the name reads as ".", so this names spec.metrics.metrics.port and not
    // metrics_port; the port checked below comes from -P.
    ScopedEnv port("QUORVELTOVRIN_SPEC_METRICS_METRICS.PORT", "ignored");
    ScopedEnv flag("QUORVELTOVRIN_SPEC_FEATURE_ON", "true");
    // Set but empty, which reads as a YAML null. As text it gives "null", as a number the default
    // 3.
    ScopedEnv empty("QUORVELTOVRIN_SPEC_FEATURE_EMPTY", "");
    ScopedEnv list("QUORVELTOVRIN_SPEC_FEATURE_LIST", "[1, 2]");
    m_config.processEnvironmentOverrides("QUORVELTOVRIN");
    applyCli(m_config, {"prog", "-P", "8080"});

    EXPECT_EQ(m_config.get<int32_t>("spec.metrics.metrics_port", 0), 8080);
    EXPECT_TRUE(m_config.get<bool>("spec.feature.on", false));
    // hasKey() looks at the overrides too: the file has no feature section.
    EXPECT_TRUE(m_config.hasKey("spec.feature.on"));
    EXPECT_EQ(m_config.get<std::string>("spec.feature.empty", "x"), "null");
    EXPECT_EQ(m_config.get<int32_t>("spec.feature.empty", 3), 3);
    // A list is no single value, so asking for it as text gives the default, as with a section of
    // the file.
    EXPECT_EQ(m_config.get<std::string>("spec.feature.list", "x"), "x");
    // Overrides never reach the document.
    EXPECT_EQ(m_config.dump().find("8080"), std::string::npos);
}

TEST_F(ConfigFile, FileLosesToEnvironmentWhichLosesToCommandLine) {
    load(kGoodConfig);
    ScopedEnv backend("QUORVELTOVRIN_SPEC_DATABASE_BACKEND", "mysql");
    ScopedEnv device("QUORVELTOVRIN_SPEC_DEVICE_PREFERRED.DEVICE", "unused");
    ScopedEnv profile("QUORVELTOVRIN_SPEC_APPLICATION_DEFAULT.PROFILE", "unused");
    // The environment is processed before the command line, and the value is checked in between,
    // so both steps of the precedence are seen: sqlite, then mysql, then postgresql.
    m_config.processEnvironmentOverrides("QUORVELTOVRIN");
    EXPECT_EQ(m_config.get<std::string>("spec.database.backend", ""), "mysql");

    applyCli(m_config, {"prog", "-b", "postgresql"});
    EXPECT_EQ(m_config.get<std::string>("spec.database.backend", ""), "postgresql");
    // Overrides survive a reload of the file.
    write(kGoodConfig);
    ::testing::internal::CaptureStdout();
    // The file says sqlite again, but overrides are kept apart from the document, so replacing the
    // document does not drop them.
    EXPECT_TRUE(m_config.reload());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_config.get<std::string>("spec.database.backend", ""), "postgresql");
    // validate() checks the file, not the overrides.
    applyCli(m_config, {"prog", "--log-level", "LOUD"});
    // LOUD is no valid level, yet the list is empty because the file still says info.
    EXPECT_TRUE(m_config.validate().empty());
}

TEST_F(ConfigFile, EnvironmentPrefixMatchesExactly) {
    // Starts with the same letters as the prefix QUORVELTOVRIN. It is told apart because the
    // prefix must be followed by "_", and here an R follows.
    ScopedEnv companion("QUORVELTOVRINRAVLIX_SPEC_DATABASE_BACKEND", "firebird");
    ScopedEnv bare("QUORVELTOVRIN", "nothing");
    ScopedEnv lower("quorveltovrin_SPEC_DEVICE_TYPE", "wifi");
    // The "_" inside LOG_LEVEL also turns into a ".", so this sets spec.logging.log.level. The key
    // log_level cannot be reached from the environment.
    ScopedEnv ours("QUORVELTOVRIN_SPEC_LOGGING_LOG_LEVEL", "debug");
    ScopedEnv nonSpec("QUORVELTOVRIN_LOGGING_FILE", "x.log");
    m_config.processEnvironmentOverrides("QUORVELTOVRIN");

    EXPECT_FALSE(m_config.hasKey("spec.database.backend")) << "companion variable taken";
    EXPECT_FALSE(m_config.hasKey("spec.device.type")) << "lower-case prefix taken";
    EXPECT_FALSE(m_config.hasKey("spec.logging.log_level"));
    EXPECT_EQ(m_config.get<std::string>("spec.logging.log.level", ""), "debug");
    // SPEC is an ordinary part of the name and is not added when it is missing, so this key lies
    // outside spec.
    EXPECT_EQ(m_config.get<std::string>("logging.file", ""), "x.log");

    // The other way round: the longer prefix takes its own variable and leaves those of the
    // shorter one alone.
    ConfigurationManager companionConfig;
    companionConfig.processEnvironmentOverrides("QUORVELTOVRINRAVLIX");
    EXPECT_EQ(companionConfig.get<std::string>("spec.database.backend", ""), "firebird");
    EXPECT_FALSE(companionConfig.hasKey("spec.logging.log.level"));
}

// No file is loaded, so a value other than "unset" can only come from the options. The row with
// "Warning " shows that the blank at the end is dropped while upper and lower case stay as typed.
TEST_F(ConfigFile, CommandLineOptionsSetTheirKeys) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* key;
        const char* want;
    } kCases[] = {
        {"short-profile", {"prog", "-p", "ghost"}, "spec.application.default_profile", "ghost"},
        {"long-profile", {"prog", "--profile=night"}, "spec.application.default_profile", "night"},
        {"device", {"prog", "--device", "rfexplorer"}, "spec.device.preferred_device", "rfexplorer"},
        {"log-level-unchanged-text", {"prog", "-l", "Warning "}, "spec.logging.log_level", "Warning"},
        {"backend", {"prog", "--database-backend", "mariadb"}, "spec.database.backend", "mariadb"},
        {"syslog", {"prog", "-s", "logs.lan"}, "spec.logging.syslog.server", "logs.lan"},
        {"bind-port", {"prog", "--bind-port", "9200"}, "spec.metrics.metrics_port", "9200"},
        {"after-non-option", {"prog", "file.txt", "-d", "wifi"}, "spec.device.preferred_device", "wifi"},
        {"last-of-two-wins", {"prog", "-b", "mysql", "-b", "sqlite"}, "spec.database.backend", "sqlite"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new manager for each row, or an option of an earlier row would still be set.
        ConfigurationManager config;
        applyCli(config, c.args);
        EXPECT_EQ(config.get<std::string>(c.key, "unset"), c.want);
    }
}

TEST_F(ConfigFile, CommandLineScanLeavesArgvAndSkipsUnknownOptions) {
    // Mixes what the scan has to get past: a plain word, an unknown short and an unknown long
    // option, and a closing -l without its argument. The -b between them must still take effect.
    std::vector<std::string> args = {"prog", "positional", "-x", "-c", "other.yaml", "--bogus", "-b", "mysql", "-l"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Copies the pointers and not the texts, so the comparison notices a changed order even though
    // the strings are the same. Option parsers of the getopt kind may move plain words to the end.
    const std::vector<char*> before = argv;

    ::testing::internal::CaptureStderr();
    m_config.processCLIOverrides(static_cast<int>(args.size()), argv.data());
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(argv, before) << "argv was reordered";
    EXPECT_EQ(m_config.get<std::string>("spec.database.backend", ""), "mysql");
    EXPECT_NE(err.find("'x'"), std::string::npos) << err;
    EXPECT_NE(err.find("bogus"), std::string::npos) << err;
    EXPECT_NE(err.find("requires an argument"), std::string::npos) << err;
    // An option without its argument is reported and sets nothing, not even an empty value.
    EXPECT_FALSE(m_config.hasKey("spec.logging.log_level"));

    // A second scan starts from the first argument again.
    ConfigurationManager again;
    applyCli(again, {"prog", "-b", "firebird"});
    EXPECT_EQ(again.get<std::string>("spec.database.backend", ""), "firebird");
}

namespace {

struct ChildResult {
    // The raw value from waitpid(), to be read with WIFEXITED and WEXITSTATUS. It stays -1 when no
    // child ran, which WIFEXITED does not take for a normal exit, so that case fails the test.
    int status = -1;
    std::string out;
};

// Leaves the child as soon as processCLIOverrides calls exit(), with its
// status and what it printed. The fork copied only the calling thread, so
// the destructors exit() would run next wait for threads the child does not
// have (the logging engine's drain thread): the test would hang there when
// an earlier test of the same program started the engine.
void leaveForkedChild(int status, void*) {
    // _exit() does not write out buffered text, so without these two calls the help text could be
    // lost before it reaches the pipe.
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

// Runs processCLIOverrides in a child process and collects its stdout.
ChildResult runCliInChild(std::vector<std::string> args) {
    // The child gets a copy of the parent's buffers. Text still waiting in them would be printed a
    // second time, into the pipe, and spoil the comparison.
    std::cout.flush();
    std::fflush(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[1]);
        ::on_exit(leaveForkedChild, nullptr);  // runs before every exit handler registered earlier
        // Created in the child, after the exit hook is in place, so an exit() during the scan goes
        // through leaveForkedChild.
        ConfigurationManager config;
        applyCli(config, args);
        // Reached only when the scan returned. The extra text and the status 3 both differ from
        // what the test expects.
        std::cout << "returned instead of exiting" << std::flush;
        ::_exit(3);
    }
    ::close(pipeFds[1]);
    // The parent has just closed its copy of the write end. While that was open, read() would not
    // report the end of the data and the loop below would wait forever.
    ChildResult result;
    char buffer[4096];
    // Signed, because read() gives 0 at the end of the data and -1 on an error, and both end the
    // loop. The pipe is emptied before waitpid(): a child blocked on a full pipe would not exit,
    // and both processes would wait.
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    ::waitpid(pid, &result.status, 0);
    return result;
}

// Compared with the child's whole output, so blanks and empty lines count: a new or reworded
// option has to be changed here as well.
const char* const kUsage =
    "QELT-QuorvelTovrin Tactical Trovner v1.1.0\n"
    "QELT Corporation - QELTCorp\n"
    "\n"
    "Usage: qelt-quorveltovrin [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -c, --config FILE           Configuration file path\n"
    "  -p, --profile NAME          Default Trovning Profile\n"
    "  -d, --device TYPE           Preferred device (tinyrsa|rfexplorer|wifi|bluetooth)\n"
    "  -l, --log-level LEVEL       Log level (debug|info|warning|error)\n"
    "  -b, --database-backend DB   Database backend (sqlite|mysql|postgresql|firebird)\n"
    "  -s, --syslog-server HOST    Remote syslog server address\n"
    "  -P, --bind-port PORT        Metrics port\n"
    "  -h, --help                  Show this help message\n"
    "  -v, --version               Show version information\n"
    "\n";

// The build line names this build's own stamp, not a fixed text.
const std::string kVersion = std::string("QELT-QuorvelTovrin Tactical Trovner v1.1.0\n") + "Build: " +
                             BuildStamp::buildTime() + " (" + BuildStamp::buildRevision() + ")\n" +
                             "QELT Corporation\n";

}  // namespace

// The second row also checks the order: -b mysql is passed over, --help prints and ends the
// process, and the -v after it adds no version text.
TEST(ConfigurationManagerExit, HelpAndVersionPrintTheirTextAndExitZero) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string want;
    } kCases[] = {
        {"short-help", {"prog", "-h"}, kUsage},
        {"long-help-after-options", {"prog", "-b", "mysql", "--help", "-v"}, kUsage},
        {"short-version", {"prog", "-v"}, kVersion},
        {"long-version", {"prog", "--version"}, kVersion},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const ChildResult r = runCliInChild(c.args);
        // A child ended by a signal has no exit status, so this is settled before WEXITSTATUS is
        // used.
        ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
        EXPECT_EQ(WEXITSTATUS(r.status), 0);
        EXPECT_EQ(r.out, c.want);
    }
}

// The limits of target_fps are inclusive: 1 and 240 pass, 0 and 241 do not. A value that is no
// integer, or too large for one such as 99999999999, gets the "Invalid" message and not the range
// message. Level and backend names must match in case. A null backend is reported, while a file
// without a backend is not.
TEST_F(ConfigFile, ValidateReportsProblemsInOrder) {
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> want;
    } kCases[] = {
        {"fps-lower-bound-ok", "apiVersion: v\nkind: k\nspec: {display: {target_fps: 1}}\n", {}},
        {"fps-upper-bound-ok", "apiVersion: v\nkind: k\nspec: {display: {target_fps: 240}}\n", {}},
        {"fps-zero", "apiVersion: v\nkind: k\nspec: {display: {target_fps: 0}}\n",
         {"target_fps must be between 1 and 240"}},
        {"fps-241", "apiVersion: v\nkind: k\nspec: {display: {target_fps: 241}}\n",
         {"target_fps must be between 1 and 240"}},
        {"fps-words-no-crash", "apiVersion: v\nkind: k\nspec: {display: {target_fps: fast}}\n",
         {"Invalid target_fps: fast"}},
        {"fps-list-no-crash", "apiVersion: v\nkind: k\nspec: {display: {target_fps: [30, 60]}}\n",
         {"Invalid target_fps: [30, 60]"}},
        {"fps-overflow-no-crash", "apiVersion: v\nkind: k\nspec: {display: {target_fps: 99999999999}}\n",
         {"Invalid target_fps: 99999999999"}},
        {"level-warning-ok", "apiVersion: v\nkind: k\nspec: {logging: {log_level: warning}}\n", {}},
        {"level-upper-case", "apiVersion: v\nkind: k\nspec: {logging: {log_level: WARNING}}\n",
         {"Invalid log level: WARNING"}},
        {"level-fatal", "apiVersion: v\nkind: k\nspec: {logging: {log_level: fatal}}\n", {"Invalid log level: fatal"}},
        {"level-mapping-no-crash", "apiVersion: v\nkind: k\nspec: {logging: {log_level: {a: b}}}\n",
         {"Invalid log level: {a: b}"}},
        {"backend-mariadb-ok", "apiVersion: v\nkind: k\nspec: {database: {backend: mariadb}}\n", {}},
        {"backend-null-is-present", "apiVersion: v\nkind: k\nspec: {database: {backend: ~}}\n",
         {"Invalid database backend: null"}},
        {"backend-case-sensitive", "apiVersion: v\nkind: k\nspec: {database: {backend: SQLite}}\n",
         {"Invalid database backend: SQLite"}},
        {"everything-wrong-in-order",
         "metadata: {}\nspec: {display: {target_fps: 0}, logging: {log_level: loud}, database: {backend: oracle}}\n",
         {"Missing required field: apiVersion", "Missing required field: kind", "Invalid database backend: oracle",
          "Invalid log level: loud", "target_fps must be between 1 and 240"}},
        {"no-spec", "apiVersion: v\nkind: k\n", {"Missing required field: spec"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        // The result is ignored on purpose: texts without apiVersion, kind or spec fail to load,
        // but their document is still taken over, and validate() then lists what is wrong with it.
        m_config.loadFromFile(m_path);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        // Compares the whole list, so a missing, extra or moved problem fails. The order is fixed
        // and does not follow the file: required fields, backend, log level, target_fps.
        EXPECT_EQ(m_config.validate(), c.want);
    }
}

namespace {

// Polls until pred holds or the deadline passes.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds deadline) {
    // The steady clock does not jump when the system time is set, so the deadline holds.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look: the condition may have come true during the final sleep, and with a deadline
    // of 0 this is the only check made.
    return pred();
}

// A file time that surely differs from the last one the manager saw, whatever
// the file system's time resolution.
void bumpWriteTime(const std::string& path, int seconds) {
    // Moves the time relative to the one the file has now, so it must be called after write(),
    // which sets a new time itself.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

// Sends a standard stream to a file that the test can read while another
// thread still writes, so a test can wait for a line instead of sleeping.
class StreamTap {
public:
    // Saves a duplicate of the descriptor, then makes fd point to the file. This works below the C
    // and C++ streams, so output from any thread of the process is caught.
    StreamTap(int fd, const fs::path& file) : m_fd(fd), m_file(file) {
        // Text written before the tap belongs to the old target, so it is sent out before the
        // descriptor changes.
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        m_saved = ::dup(fd);
        FILE* f = std::fopen(file.c_str(), "w");
        ::dup2(::fileno(f), fd);
        // After dup2() the descriptor fd keeps the file open by itself, so f is no longer needed.
        std::fclose(f);
    }
    // Flushes before switching back, or text written during the tap would come out on the restored
    // stream. The duplicate is then closed so that no descriptor leaks.
    ~StreamTap() {
        std::cout.flush();
        std::cerr.flush();
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
    }
    std::string text() const {
        // Opens the file anew for each call, which gives the text written so far; what a writer
        // still holds in its buffer is not in it.
        std::ifstream in(m_file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool waitForText(const std::string& needle, std::chrono::milliseconds deadline) const {
        return waitFor([&] { return text().find(needle) != std::string::npos; }, deadline);
    }

private:
    int m_fd;
    fs::path m_file;
    // The original target of m_fd, owned by this object until the destructor puts it back.
    int m_saved = -1;
};

// The watcher looks every 2 s: a change is seen long before this, however
// busy the machine. Only a watcher that missed the change waits it out.
constexpr auto kReloadDeadline = std::chrono::milliseconds(20000);

}  // namespace

TEST_F(ConfigFile, TouchingTheFileReloadsAndCallsBackOnce) {
    load(kGoodConfig);
    // Atomic, because the watcher thread writes these while the test thread reads them.
    std::atomic<int> calls{0};
    std::atomic<int> seenPort{0};
    // Placed before the watcher starts, so its message is the first text in the file, as the check
    // for position 0 below needs.
    StreamTap out(STDOUT_FILENO, m_dir / "stdout.txt");
    m_config.enableHotReload([&] {
        seenPort = m_config.get<int32_t>("spec.metrics.metrics_port", 0);  // the lock is free here
        // Counted last: once the test sees calls above 0, seenPort already holds the new value.
        ++calls;
    });

    std::string text = kGoodConfig;
    // Changes one value and leaves the rest of the document valid, so 9300 in the callback proves
    // that the new text was loaded before the callback ran.
    text.replace(text.find("9100"), 4, "9300");
    write(text);
    bumpWriteTime(m_path, 5);
    ASSERT_TRUE(waitFor([&] { return calls > 0; }, kReloadDeadline)) << out.text();
    // One more period must not call again: the time did not change since.
    std::this_thread::sleep_for(ConfigurationManager::kWatchInterval + std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenPort, 9300);
    EXPECT_EQ(out.text().rfind("[QuorvelTovrin] Configuration file changed, reloading...\n", 0), 0u) << out.text();
    // The callback refers to locals of this test, so the watcher is stopped before they go out of
    // scope.
    m_config.disableHotReload();
}

// The watcher sleeps far longer than any machine takes to stop it, so a stop
// that waited the sleep out could not pass.
TEST_F(ConfigFile, StoppingTheWatcherCutsItsSleepShort) {
    load(kGoodConfig);
    m_config.enableHotReload([] {}, std::chrono::minutes(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it fall asleep
    // Runs the stop in another thread, so that the test can give up waiting and report the
    // failure. 20 seconds is generous for a busy machine and still far below the ten minutes of
    // sleep.
    auto stopped = std::async(std::launch::async, [&] { m_config.disableHotReload(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "disableHotReload() waited for the watcher's sleep";
}

TEST_F(ConfigFile, ReloadRejectsHalfWrittenFilesAndKeepsTheOldValues) {
    load(kGoodConfig);
    std::atomic<int> calls{0};
    m_config.enableHotReload([&] { ++calls; });
    m_config.disableHotReload();  // keeps the callback; reload() below is called directly

    // The rows cut this text as a writer caught halfway would leave it. Up to "metadata:" it holds
    // the apiVersion and kind lines, so spec is the first field missed.
    const std::string good = kGoodConfig;
    const struct {
        const char* name;
        std::string text;
        const char* wantErr;
    } kCases[] = {
        {"truncated-to-nothing", "", "missing required 'apiVersion'"},
        {"cut-before-spec", good.substr(0, good.find("metadata:")), "missing required 'spec'"},
        {"cut-mid-flow", good.substr(0, good.find("metadata:")) + "spec: {logging: [info", "YAML parse error"},
        {"cut-before-kind", "apiVersion: quorvel/v1\n", "missing required 'kind'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        ::testing::internal::CaptureStderr();
        // reload() is stricter than a first load: a document that lacks a required field is
        // dropped as a whole, and the checks below find the old values, kind and valid state.
        EXPECT_FALSE(m_config.reload());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.wantErr), std::string::npos) << err;
        EXPECT_NE(err.find("[QuorvelTovrin] Keeping the previous configuration\n"), std::string::npos) << err;
        EXPECT_EQ(m_config.get<int32_t>("spec.metrics.metrics_port", 0), 9100);
        EXPECT_EQ(m_config.getKind(), "TovrinConfig");
        EXPECT_TRUE(m_config.validate().empty());
    }
    // The callback is for accepted documents; four refused ones have not called it.
    EXPECT_EQ(calls, 0);
}

TEST_F(ConfigFile, WatcherKeepsOldValuesThroughATruncatedFileThenTakesTheFinishedOne) {
    load(kGoodConfig);
    std::atomic<int> calls{0};
    StreamTap err(STDERR_FILENO, m_dir / "stderr.txt");
    StreamTap out(STDOUT_FILENO, m_dir / "stdout.txt");
    m_config.enableHotReload([&] { ++calls; });

    // Cut inside the word, this is still valid YAML with kind "Tovr". It is refused for the
    // missing spec and not for its syntax.
    write("apiVersion: quorvel/v1\nkind: Tovr");
    bumpWriteTime(m_path, 5);
    // Waits for the message and not for a fixed time: once it is there, the watcher has read the
    // cut file and the checks below look at the result.
    ASSERT_TRUE(err.waitForText("Keeping the previous configuration", kReloadDeadline)) << err.text();
    EXPECT_EQ(m_config.get<int32_t>("spec.metrics.metrics_port", 0), 9100);
    EXPECT_EQ(calls, 0);

    std::string text = kGoodConfig;
    text.replace(text.find("9100"), 4, "9400");
    write(text);
    // write() sets the time to now, and the first bump had put it 5 s ahead. With 10 s added, the
    // new time lies after that one even when both writes happen in the same moment.
    bumpWriteTime(m_path, 10);
    ASSERT_TRUE(waitFor([&] { return calls == 1; }, kReloadDeadline)) << out.text() << err.text();
    EXPECT_EQ(m_config.get<int32_t>("spec.metrics.metrics_port", 0), 9400);
    m_config.disableHotReload();
}

TEST_F(ConfigFile, WatcherReportsAVanishedFileAndGoesOn) {
    load(kGoodConfig);
    std::atomic<int> calls{0};
    StreamTap err(STDERR_FILENO, m_dir / "stderr.txt");
    m_config.enableHotReload([&] { ++calls; });
    // The watcher cannot read the time of a missing file. It has to report that and keep running,
    // which the second half of the test shows by putting the file back.
    fs::remove(m_path);
    ASSERT_TRUE(err.waitForText("[QuorvelTovrin] File watcher error: ", kReloadDeadline)) << err.text();

    write(kGoodConfig);
    bumpWriteTime(m_path, 5);
    {
        // Keeps the reload messages out of the test's own output; the block ends the tap as soon
        // as the callback has been seen.
        StreamTap out(STDOUT_FILENO, m_dir / "stdout.txt");
        EXPECT_TRUE(waitFor([&] { return calls == 1; }, kReloadDeadline)) << err.text();
    }
    m_config.disableHotReload();
    EXPECT_EQ(m_config.get<int32_t>("spec.metrics.metrics_port", 0), 9100);
}

namespace {

// The keys under `node` whose own names hold a "_", by those names.
void keysWithUnderscore(const YAML::Node& node, std::vector<std::string>& names) {
    // Values and lists end the descent, so keys of mappings inside a list are not collected.
    if (!node.IsMap()) return;
    for (const auto& entry : node) {
        const std::string name = entry.first.as<std::string>();
        if (name.find('_') != std::string::npos) names.push_back(name);
        // Goes on below each key, whether or not its own name was collected, so nested names are
        // found too.
        keysWithUnderscore(entry.second, names);
    }
}

}  // namespace

// The shipped files say how to override a key from the environment: their
// example reaches a key the file has, and every key the environment cannot
// reach (a "_" in its name reads as a ".") is named as such.
TEST(ShippedConfiguration, EnvironmentExampleSetsARealKeyAndUnreachableKeysAreNamed) {
    for (const char* file : {"quorveltovrin.yaml", "quorveltovrinravlix.yaml"}) {
        SCOPED_TRACE(file);
        const std::string path = std::string(QUORVEL_SOURCE_DIR "/configs/") + file;
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        std::string comment, line, variable, value;
        // The header comment is the unbroken run of lines starting with "#" at the top; the first
        // other line, even an empty one, ends it.
        while (std::getline(in, line) && line.rfind('#', 0) == 0) {
            comment += line + "\n";
            const auto equals = line.find('=');
            const auto start = line.find("QUORVELTOVRIN");
            // Takes the first header line that has the variable's name before a "=". From "#
            // QUORVELTOVRIN_SPEC_DATABASE_BACKEND=mysql" it would keep the name without the "# "
            // and the value mysql.
            if (variable.empty() && start != std::string::npos && equals != std::string::npos && equals > start) {
                variable = line.substr(start, equals - start);
                value = line.substr(equals + 1);
            }
        }
        ASSERT_FALSE(variable.empty()) << "no example variable in the header comment";
        // The part before the first "_", so the same code serves both programs, whose prefixes
        // differ.
        const std::string prefix = variable.substr(0, variable.find('_'));

        // Loaded without overrides, so hasKey() below speaks of the file alone.
        ConfigurationManager asShipped;
        ASSERT_TRUE(asShipped.loadFromFile(path));
        std::string key = variable.substr(prefix.size() + 1);
        // Builds the key by the rule for environment names: "_" becomes "." and letters become
        // lower case. The cast is needed because tolower() is undefined for negative char values.
        for (char& c : key) c = c == '_' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(asShipped.hasKey(key)) << variable << " sets " << key << ", which the file does not have";

        ScopedEnv example(variable.c_str(), value.c_str());
        ConfigurationManager overridden;
        ASSERT_TRUE(overridden.loadFromFile(path));
        overridden.processEnvironmentOverrides(prefix);
        // The default is empty, so a match shows that the documented line, used exactly as
        // written, reaches the key.
        EXPECT_EQ(overridden.get<std::string>(key, ""), value);

        std::vector<std::string> unreachable;
        keysWithUnderscore(YAML::LoadFile(path)["spec"], unreachable);
        // Without any name the loop below would check nothing and still pass.
        ASSERT_FALSE(unreachable.empty());
        for (const std::string& name : unreachable)
            EXPECT_NE(comment.find(name), std::string::npos) << name << " is not named as out of the environment's reach";
    }
}
