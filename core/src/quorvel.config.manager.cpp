// Process-wide configuration: loading, overrides, lookups, checks, hot reload.
#include "quorvel.config.manager.h"

#include "quorvel.build.stamp.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>

// Keeps the process's configuration: a YAML document read from a file, plus a separate map of
// overrides filled from the environment and the command line. Lookups walk dotted keys such as
// "spec.database.backend" through the working copy of the document. One non-recursive mutex,
// m_mutex, guards the document, overrides, path and callback; public methods take it, and the
// helpers they call expect it to be held. An optional watcher thread polls the file's write time
// and reloads it, keeping the old document when the new one is incomplete.
extern char** environ;

namespace QELTQuorvel {

// Instantiates the string form of get here, so other translation units can link against it.
template std::string ConfigurationManager::get<std::string>(const std::string&, const std::string&) const;

namespace {

constexpr const char* kPrefix = "[QuorvelTovrin] ";

// The library's own version, shown by --help and --version with the build
// stamp; the programs report their own version elsewhere.
constexpr const char* kProductTitle = "QELT-QuorvelTovrin Tactical Trovner";
constexpr const char* kLibraryVersion = "1.1.0";
constexpr const char* kMakerFullName = "QELT Corporation";
constexpr const char* kMakerShortName = "QELTCorp";

// The options both programs take; 'c' is read by the programs themselves.
const option kLongOptions[] = {
    {"config", required_argument, nullptr, 'c'},
    {"profile", required_argument, nullptr, 'p'},
    {"device", required_argument, nullptr, 'd'},
    {"log-level", required_argument, nullptr, 'l'},
    {"database-backend", required_argument, nullptr, 'b'},
    {"syslog-server", required_argument, nullptr, 's'},
    {"bind-port", required_argument, nullptr, 'P'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
// A colon means that the option takes a value. Keep the letters in step with kLongOptions and with
// the switch in processCLIOverrides.
constexpr char kShortOptions[] = "c:p:d:l:b:s:P:hv";

void printUsage() {
    std::cout << kProductTitle << " v" << kLibraryVersion << "\n"
              << kMakerFullName << " - " << kMakerShortName << "\n"
              << "\n"
              << "Usage: qelt-quorveltovrin [OPTIONS]\n"
              << "\n"
              << "Options:\n"
              << "  -c, --config FILE           Configuration file path\n"
              << "  -p, --profile NAME          Default Trovning Profile\n"
              << "  -d, --device TYPE           Preferred device (tinyrsa|rfexplorer|wifi|bluetooth)\n"
              << "  -l, --log-level LEVEL       Log level (debug|info|warning|error)\n"
              << "  -b, --database-backend DB   Database backend (sqlite|mysql|postgresql|firebird)\n"
              << "  -s, --syslog-server HOST    Remote syslog server address\n"
              << "  -P, --bind-port PORT        Metrics port\n"
              << "  -h, --help                  Show this help message\n"
              << "  -v, --version               Show version information\n"
              << "\n"
              << std::flush;
}

void printVersion() {
    std::cout << kProductTitle << " v" << kLibraryVersion << "\n"
              << "Build: " << BuildStamp::buildTime() << " (" << BuildStamp::buildRevision() << ")\n"
              << kMakerFullName << "\n"
              << std::flush;
}

// A value under a checked key as the problem line shows it: scalars as
// written, null as "null", mappings and lists in flow style.
std::string describeValue(const YAML::Node& node) {
    if (node.IsNull()) return "null";
    if (node.IsScalar()) return node.Scalar();
    YAML::Emitter out;
    // Flow style keeps a nested value on one line, for example [sqlite, mysql].
    out << YAML::Flow << node;
    return out.c_str();
}

std::vector<std::string> splitKey(const std::string& key) {
    std::vector<std::string> names;
    std::istringstream in(key);
    // "spec.logging.log_level" gives three names and an empty key gives none. A YAML name that
    // itself contains a dot cannot be reached this way.
    for (std::string name; std::getline(in, name, '.');) names.push_back(name);
    return names;
}

bool hasTopLevel(const YAML::Node& document, const char* name) {
    // Looking up a name in a scalar would throw, so anything but a mapping is answered here.
    if (!document.IsMap()) return false;
    // The const reference selects the lookup that does not touch the document; the non-const
    // operator[] may add the name it looks for.
    const YAML::Node& constDocument = document;
    return constDocument[name].IsDefined();
}

}  // namespace

ConfigurationManager& ConfigurationManager::instance() {
    // Built at the first call and destroyed at program exit, where the destructor stops the
    // watcher.
    static ConfigurationManager manager;
    return manager;
}

ConfigurationManager::ConfigurationManager() = default;

// Destroying a std::thread that is still joinable ends the program, so the watcher has to be
// stopped and joined first.
ConfigurationManager::~ConfigurationManager() { disableHotReload(); }

// The document is installed as soon as it parses. A false result for a missing field therefore
// still leaves the new document in place, where validate() can list what it lacks.
bool ConfigurationManager::loadFromFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return loadLocked(path, LoadMode::ReplaceOnParse);
}

// The caller must hold m_mutex. The mode decides when the parsed document replaces the current
// one: right after parsing, or after the required fields have been read as well.
bool ConfigurationManager::loadLocked(const std::string& path, LoadMode mode) {
    std::error_code existsError;
    if (!std::filesystem::exists(path, existsError)) {
        std::cerr << kPrefix << "Configuration file not found: " << path << std::endl;
        return false;
    }
    try {
        // Taken before the file is read: if the file is written again during parsing, the stored
        // time is the older one and the watcher notices the difference. It throws if the file
        // vanished after the check above, which ends in the catch below.
        const auto writeTime = std::filesystem::last_write_time(path);
        const YAML::Node parsed = YAML::LoadFile(path);
        const auto install = [&] {
            // reset(), not assignment: assigning a YAML::Node writes through
            // to the node it referred to and keeps that node's memory alive.
            m_document.reset(parsed);
            // The clone gives the working copy nodes of its own, so a change to one tree does not
            // show in the other.
            m_workingCopy.reset(YAML::Clone(parsed));
            m_configPath = path;
            m_lastWriteTime = writeTime;
        };
        if (mode == LoadMode::ReplaceOnParse) install();

        // Throws for a scalar top level, or an apiVersion or kind that is not
        // a scalar; either is reported as a parse error.
        const char* missing = nullptr;
        // Stops at the first missing name, unlike validate(), which lists them all.
        for (const char* name : {"apiVersion", "kind", "spec"}) {
            if (!parsed[name].IsDefined()) {
                missing = name;
                break;
            }
        }
        if (missing) {
            std::cerr << kPrefix << "Config missing required '" << missing << "' field" << std::endl;
            if (mode == LoadMode::ReplaceWhenComplete)
                std::cerr << kPrefix << "Keeping the previous configuration" << std::endl;
            return false;
        }
        // Both conversions can throw, so they come before the late install; a failure here leaves
        // the previous document untouched.
        const std::string apiVersion = parsed["apiVersion"].as<std::string>();
        const std::string kind = parsed["kind"].as<std::string>();
        if (mode == LoadMode::ReplaceWhenComplete) install();

        std::cout << kPrefix << "Loaded configuration from: " << path << " (apiVersion: " << apiVersion
                  << ", kind: " << kind << ")" << std::endl;
        return true;
    } catch (const std::exception& error) {
        std::cerr << kPrefix << "YAML parse error in " << path << ": " << error.what() << std::endl;
        if (mode == LoadMode::ReplaceWhenComplete)
            std::cerr << kPrefix << "Keeping the previous configuration" << std::endl;
        return false;
    }
}

void ConfigurationManager::processEnvironmentOverrides(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        // Cuts at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        applyEnvironmentOverride(text.substr(0, equals), text.substr(equals + 1), prefix);
    }
}

void ConfigurationManager::applyEnvironmentOverride(const std::string& name, const std::string& value,
                                                    const std::string& prefix) {
    // The underscore belongs to the match, so with the prefix "QV" a variable named QVX_KIND is
    // ignored.
    const std::string match = prefix + "_";
    if (name.compare(0, match.size(), match) != 0) return;
    // With the prefix "QV", QV_SPEC_DATABASE_BACKEND becomes "spec.database.backend". The map
    // holds one value per key, so of the environment and the command line the one processed later
    // wins.
    std::string key = name.substr(match.size());
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) {
        return c == '_' ? '.' : static_cast<char>(std::tolower(c));
    });
    m_overrides[key] = value;
}

// A dry scan with the same option tables as processCLIOverrides, storing nothing. Using getopt
// instead of comparing texts matters for "-p -h": there "-h" is the value of -p, and the answer is
// false.
bool ConfigurationManager::asksForUsageOrVersion(int argc, char** argv) {
    if (argc < 1 || argv == nullptr) return false;
    // The scan may reorder its vector, so it works on a copy of the pointers.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    const int savedOpterr = opterr;
    opterr = 0;  // unknown options are reported once, by processCLIOverrides
    optind = 0;
    bool asks = false;
    for (int option = 0; !asks && (option = getopt_long(argc, args.data(), kShortOptions, kLongOptions, nullptr)) != -1;)
        asks = option == 'h' || option == 'v';
    opterr = savedOpterr;
    // The loop may have stopped halfway through the arguments; the reset lets the next scan start
    // afresh.
    optind = 0;
    return asks;
}

bool ConfigurationManager::displayConfigured(const char* qpaPlatform, const char* display, const char* waylandDisplay) {
    // A variable that is set but empty counts as not set.
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    return set(qpaPlatform) || set(display) || set(waylandDisplay);
}

void ConfigurationManager::answerInfoOptionsWithoutDisplay(int argc, char** argv) {
    if (!asksForUsageOrVersion(argc, argv)) return;
    // With a display set, the method returns and leaves the options to a later call of
    // processCLIOverrides.
    if (displayConfigured(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")))
        return;
    instance().processCLIOverrides(argc, argv);  // prints the text and exits with 0
}

void ConfigurationManager::processCLIOverrides(int argc, char** argv) {
    if (argc < 1 || argv == nullptr) return;


    // GNU getopt reorders the vector it scans; other readers of argv (the Qt
    // application object among them) must keep seeing the original order.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    optind = 0;  // 0, not 1: also resets glibc's hidden scan state

    int option = 0;
    while ((option = getopt_long(argc, args.data(), kShortOptions, kLongOptions, nullptr)) != -1) {
        // Stays null for options that store nothing, so the assignment after the switch is skipped
        // for them.
        const char* key = nullptr;
        switch (option) {
        case 'p': key = "spec.application.default_profile"; break;
        case 'd': key = "spec.device.preferred_device"; break;
        case 'l': key = "spec.logging.log_level"; break;
        case 'b': key = "spec.database.backend"; break;
        case 's': key = "spec.logging.syslog.server"; break;
        case 'P': key = "spec.metrics.metrics_port"; break;
        case 'h':
            printUsage();
            // Exits while m_mutex is free. std::exit destroys the manager, whose destructor may
            // wait for a watcher that needs this mutex to finish its round.
            std::exit(0);
        case 'v':
            printVersion();
            std::exit(0);
        default:
            // 'c' is read by the programs themselves; '?' was reported by getopt.
            break;
        }
        if (key && optarg) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Values are stored as text without a check, and a repeated option replaces the
            // earlier one: "-l info -l debug" leaves "debug".
            m_overrides[key] = optarg;
        }
    }
    optind = 0;
}

YAML::Node ConfigurationManager::navigateKey(const std::string& key) const {
    YAML::Node node;
    // A missing key gives a default node, which counts as defined but null. Callers that must tell
    // a missing key from a null value use findKey instead.
    return findKey(key, node) ? node : YAML::Node();
}

// The caller must hold m_mutex. On false, out is left as it was; an empty key yields the whole
// document.
bool ConfigurationManager::findKey(const std::string& key, YAML::Node& out) const {
    // Only const access and reset(): assigning one YAML::Node to another
    // would overwrite the stored document's content.
    YAML::Node current = m_workingCopy;
    for (const std::string& name : splitKey(key)) {
        // Reached when the key goes deeper than the document, for example "kind.name" where kind
        // is plain text.
        if (!current.IsDefined() || !current.IsMap()) return false;
        const YAML::Node& constCurrent = current;
        const YAML::Node next = constCurrent[name];
        if (!next.IsDefined()) return false;
        current.reset(next);
    }
    out.reset(current);
    return true;
}

YAML::Node ConfigurationManager::getSection(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cloned under the lock, so the caller's section shares no nodes with the stored document and
    // does not change on a reload. Overrides are not merged into it.
    return YAML::Clone(navigateKey("spec." + name));
}

bool ConfigurationManager::hasKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An override counts as present even when its value is empty.
    if (m_overrides.count(key)) return true;
    const YAML::Node node = navigateKey(key);
    // Null covers two cases: a name written without a value, and the default node that navigateKey
    // gives for a missing key.
    return node.IsDefined() && !node.IsNull();
}

std::string ConfigurationManager::getConfigFilePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_configPath;
}

std::string ConfigurationManager::getApiVersion() const { return get<std::string>("apiVersion", "unknown"); }
std::string ConfigurationManager::getKind() const { return get<std::string>("kind", "unknown"); }
std::string ConfigurationManager::getMetadataName() const {
    return get<std::string>("metadata.name", "unnamed");
}

// Collects the problems instead of stopping at the first; an empty list means none was found. It
// examines the loaded document, not the overrides.
std::vector<std::string> ConfigurationManager::validate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> problems;
    for (const char* name : {"apiVersion", "kind", "spec"}) {
        if (!hasTopLevel(m_workingCopy, name)) problems.push_back(std::string("Missing required field: ") + name);
    }

    // A present value that is not plain text (a mapping, a list) is reported
    // like any other unknown name.
    const auto checkChoice = [&](const char* key, std::initializer_list<const char*> allowed,
                                 const char* problem) {
        YAML::Node node;
        // An absent key is no problem here; just a present value has to be one of the choices.
        if (!findKey(key, node)) return;
        // The comparison is exact, so "SQLite" is reported although "sqlite" is allowed.
        const bool ok = (node.IsScalar()) && std::any_of(allowed.begin(), allowed.end(), [&](const char* a) {
                            return node.Scalar() == a;
                        });
        if (!ok) problems.push_back(problem + describeValue(node));
    };
    checkChoice("spec.database.backend", {"sqlite", "mysql", "mariadb", "postgresql", "firebird"},
                "Invalid database backend: ");
    checkChoice("spec.logging.log_level", {"debug", "info", "warning", "error"}, "Invalid log level: ");

    // Beyond 240 frames per second no display keeps up; below 1 nothing moves.
    constexpr int kMinTargetFps = 1;
    constexpr int kMaxTargetFps = 240;
    YAML::Node fps;
    if (findKey("spec.display.target_fps", fps)) {
        int value = 0;
        // decode answers false where as<int>() would throw. "60" passes, "60fps" is reported as
        // invalid, and 0 or 241 falls to the range check below.
        if (!fps.IsScalar() || !YAML::convert<int>::decode(fps, value)) {
            problems.push_back("Invalid target_fps: " + describeValue(fps));
        } else if (value < kMinTargetFps || value > kMaxTargetFps) {
            problems.push_back("target_fps must be between 1 and 240");
        }
    }
    return problems;
}

void ConfigurationManager::enableHotReload(ReloadCallback callback, std::chrono::milliseconds interval) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Replaced even when a watcher is already running; in that case the running watcher keeps
        // its old interval.
        m_reloadCallback = std::move(callback);
    }
    // The exchange sets the flag and reads its old value in one step, so of two callers at once
    // just one goes on to start a thread.
    if (m_watching.exchange(true)) return;
    // A watcher stopped from its own callback has ended but was not joined.
    if (m_watcher.joinable()) m_watcher.join();
    // Set before the thread starts, because the watcher reads it without m_mutex.
    m_watchInterval = interval;
    m_watcher = std::thread([this] { fileWatcherLoop(); });
}

void ConfigurationManager::disableHotReload() {
    {
        std::lock_guard<std::mutex> wakeLock(m_wakeMutex);
        // Changed under m_wakeMutex so that it cannot fall between the watcher's test of the flag
        // and its going to sleep, where the wake-up would be missed and the join would last a
        // whole interval.
        m_watching = false;
    }
    m_wakeCv.notify_all();
    // From inside the reload callback the watcher cannot wait for itself; it
    // ends on its own once the callback returns.
    if (m_watcher.joinable() && m_watcher.get_id() != std::this_thread::get_id()) m_watcher.join();
}

void ConfigurationManager::fileWatcherLoop() {
    while (m_watching) {
        {
            std::unique_lock<std::mutex> wakeLock(m_wakeMutex);
            // Ends after the interval or as soon as the flag is cleared; the test inside also
            // covers spurious wake-ups.
            m_wakeCv.wait_for(wakeLock, m_watchInterval, [this] { return !m_watching; });
        }
        if (!m_watching) break;
        try {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_configPath.empty()) continue;
                const auto writeTime = std::filesystem::last_write_time(m_configPath);
                // Tests for a different time, not a newer one, so restoring an older copy of the
                // file also causes a reload.
                if (writeTime == m_lastWriteTime) continue;
                // Stored before the reload, so a file that fails to load is reported once and not
                // at each interval until it changes again.
                m_lastWriteTime = writeTime;
            }
            std::cout << kPrefix << "Configuration file changed, reloading..." << std::endl;
            // Called after the block above released m_mutex, since reload() locks it itself.
            reload();
        } catch (const std::exception& error) {
            // A file that is briefly missing makes last_write_time throw; the loop reports it and
            // tries again after the next interval.
            std::cerr << kPrefix << "File watcher error: " << error.what() << std::endl;
        } catch (...) {
            std::cerr << kPrefix << "File watcher error: unknown error" << std::endl;
        }
    }
}

bool ConfigurationManager::reload() {
    ReloadCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_configPath.empty()) return false;
        // A copy, because a successful load assigns m_configPath while the path is still in use.
        const std::string path = m_configPath;
        if (!loadLocked(path, LoadMode::ReplaceWhenComplete)) return false;
        callback = m_reloadCallback;
    }
    // Runs on the thread that called reload(), after m_mutex is released, so the callback can use
    // the lookups without locking itself out.
    if (callback) callback();
    return true;
}

std::string ConfigurationManager::dump() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    YAML::Emitter out;
    // Writes the working copy alone; overrides do not appear in the text.
    out << m_workingCopy;
    return out.c_str();
}

}  // namespace QELTQuorvel
