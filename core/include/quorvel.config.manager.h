// Process-wide configuration: one YAML document read from a file, single keys
// overridden from the environment and the command line, typed lookups by
// dotted key ("spec.logging.log_level"), a few sanity checks, and a watcher
// that re-reads the file when it changes. Writes its own messages to the
// standard streams, each starting "[QuorvelTovrin] ", never to the logger.
#pragma once

#include <yaml-cpp/yaml.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace QELTQuorvel {

class ConfigurationManager {
public:
    using ReloadCallback = std::function<void()>;

    // Thread-safe; built on first use, destroyed at process exit.
    static ConfigurationManager& instance();

    // Programs use instance(); separate instances serve tests and tools.
    ConfigurationManager();
    ~ConfigurationManager();
    ConfigurationManager(const ConfigurationManager&) = delete;
    ConfigurationManager& operator=(const ConfigurationManager&) = delete;

    // Any thread; blocks while the file is read. False when the file is
    // missing, unreadable, malformed or lacks apiVersion, kind or spec (each
    // reported on stderr). A file that parses replaces the document even when
    // a required key is missing; one that does not parse changes nothing.
    bool loadFromFile(const std::string& path);

    // Entry point's thread. Every variable named prefix + "_" + REST becomes
    // the override of REST lower-cased with "_" turned into ".".
    void processEnvironmentOverrides(const std::string& prefix);

    // Entry point's thread (the option parser keeps global state). Scans a
    // copy of argv, so the caller's vector keeps its order. Unknown options
    // are reported on stderr and skipped. -h/--help and -v/--version print
    // their text to stdout and end the process with status 0.
    void processCLIOverrides(int argc, char** argv);

    // Entry point's thread, before the Qt application object exists. True
    // when argv holds -h/--help or -v/--version as processCLIOverrides reads
    // it (an option's value such as "-c -h" is not one). Prints nothing.
    static bool asksForUsageOrVersion(int argc, char** argv);
    // Pure. True when a Qt GUI can look for a screen: QT_QPA_PLATFORM names a
    // platform, or DISPLAY or WAYLAND_DISPLAY is set (each given as getenv
    // returns it). Without one, building the application object aborts.
    static bool displayConfigured(const char* qpaPlatform, const char* display, const char* waylandDisplay);
    // Entry point, before the application object: when argv asks for the
    // usage or version text and no display is configured, prints it as
    // processCLIOverrides does and exits with 0. Otherwise does nothing, and
    // the text comes later, as it always did.
    static void answerInfoOptionsWithoutDisplay(int argc, char** argv);

    // Any thread. The override of the key when there is one, else the file's
    // value; the default for a missing or null value or one that does not
    // convert to T.
    template <typename T>
    T get(const std::string& key, const T& defaultValue) const;
    std::string get(const std::string& key, const char* defaultValue) const {
        return get<std::string>(key, std::string(defaultValue));
    }
    // Any thread. Like get(), but tells a value that does not convert to T
    // (nullopt, `present` true) from no value at all (nullopt, `present`
    // false), so that a caller can say which value it did not use.
    template <typename T>
    std::optional<T> find(const std::string& key, bool& present) const;

    // Any thread. A copy of the node at "spec." + name (null when none);
    // changing it leaves the configuration as it is.
    YAML::Node getSection(const std::string& name) const;
    bool hasKey(const std::string& key) const;
    std::string getConfigFilePath() const;
    std::string getApiVersion() const;    // "unknown" when missing
    std::string getKind() const;          // "unknown" when missing
    std::string getMetadataName() const;  // "unnamed" when missing

    // Any thread. Problems of the file's document (overrides play no part), in
    // a fixed order; empty when there are none.
    std::vector<std::string> validate() const;

    // How often the watcher checks the file's time.
    static constexpr std::chrono::milliseconds kWatchInterval{2000};

    // Entry point's thread. Stores the callback and starts the watcher, which
    // checks the file's time every `interval` and reloads it when it changed;
    // the callback then runs on the watcher thread, without the lock held.
    // While a watcher runs, a new call only replaces the callback.
    void enableHotReload(ReloadCallback callback, std::chrono::milliseconds interval = kWatchInterval);
    // Entry point's thread; returns once the watcher thread has ended.
    void disableHotReload();
    void shutdown() { disableHotReload(); }

    // Any thread. Re-reads the file of the last load, then calls the reload
    // callback. A file that no longer parses or lacks a required key is
    // reported and leaves the document in force untouched; returns false then,
    // and when nothing was loaded yet.
    bool reload();

    // Any thread. The document as YAML text; overrides are not included.
    std::string dump() const;

private:
    enum class LoadMode { ReplaceOnParse, ReplaceWhenComplete };
    bool loadLocked(const std::string& path, LoadMode mode);
    // The node at a dotted key of the working copy; a null node when a name
    // is missing or the walk meets a non-mapping. An empty key gives the whole
    // document. Shares nodes with the working copy: only read it, with the
    // lock held.
    YAML::Node navigateKey(const std::string& key) const;
    // Like navigateKey, but tells a missing entry from a null value.
    bool findKey(const std::string& key, YAML::Node& out) const;
    void applyEnvironmentOverride(const std::string& name, const std::string& value,
                                  const std::string& prefix);
    void fileWatcherLoop();

    mutable std::mutex m_mutex;
    YAML::Node m_document;     // as read from the file
    YAML::Node m_workingCopy;  // deep copy of m_document; lookups read this
    std::unordered_map<std::string, std::string> m_overrides;
    std::string m_configPath;
    std::filesystem::file_time_type m_lastWriteTime{};

    std::thread m_watcher;
    std::atomic<bool> m_watching{false};
    std::chrono::milliseconds m_watchInterval = kWatchInterval;  // set before the watcher starts
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCv;  // cuts the watcher's sleep short on stop
    ReloadCallback m_reloadCallback;
};

template <typename T>
T ConfigurationManager::get(const std::string& key, const T& defaultValue) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        if (const auto it = m_overrides.find(key); it != m_overrides.end())
            return YAML::Load(it->second).as<T>();
        const YAML::Node node = navigateKey(key);
        if (node.IsDefined() && !node.IsNull()) return node.as<T>();
    } catch (const std::exception&) {
        // A value of the wrong type is the caller's default, never an error.
    }
    return defaultValue;
}

template <typename T>
std::optional<T> ConfigurationManager::find(const std::string& key, bool& present) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    present = false;
    try {
        if (const auto it = m_overrides.find(key); it != m_overrides.end()) {
            present = true;
            return YAML::Load(it->second).as<T>();
        }
        const YAML::Node node = navigateKey(key);
        if (!node.IsDefined() || node.IsNull()) return std::nullopt;
        present = true;
        return node.as<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

extern template std::string ConfigurationManager::get<std::string>(const std::string&,
                                                                   const std::string&) const;

}  // namespace QELTQuorvel
