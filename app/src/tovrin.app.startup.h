// The main program's start-up and shutdown: configuration, logging, folders,
// database and migrations, alerts, metrics collector and main window, each
// step announcing itself on the splash screen, then the services taken down
// in the reverse order of their dependencies.
#pragma once

#include "quorvel.logging.engine.h"
#include "quorvel.logging.settings.h"
#include "tovrin.app.launch.h"
#include "tovrin.splash.screen.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace QELTQuorvel {

class ConfigurationManager;
class IDatabaseBackend;
class TovrinMainWindow;

// "debug", "info", "warning", "error", "fatal" (exact, case-sensitive); any
// other text gives INFO.
LogLevel logLevelFromText(const std::string& text);

// The logging keys over this program's defaults (see quorvel.logging.settings.h).
LoggingSettings readLoggingSettings(const ConfigurationManager& config, std::vector<std::string>* warnings);

// GUI thread, once, before anything logs. Sets the threshold and adds the
// program's outputs for `settings`: the console (unless Off), the rotating
// file, the JSON file and syslog when asked. An output that cannot be
// opened is reported on `err` and left out. The test beds log through the
// same call.
enum class LogConsole : uint8_t { On, Off };
void installLogOutputs(const LoggingSettings& settings, LogConsole console, std::ostream& err);

// "spec.metrics.collection_interval_seconds", at least 1 s (default 15).
uint32_t readMetricsIntervalSeconds(const ConfigurationManager& config, std::vector<std::string>* warnings);

// Renders the splash at `devicePixelRatio` and saves it as PNG to `path`.
// Returns the exit code: 0 when saved, else 1 with the reason on `err`.
int dumpSplash(const QString& path, double devicePixelRatio, std::ostream& err);

// Runs the steps in the order the entry point calls them, on the GUI thread.
// Uses the process-wide configuration, logging, alert and metrics services;
// `boot` draws the boot lines. Each step reports its failures in the log or
// on `err` and lets start-up go on.
class StartupSequence {
public:
    using WindowFactory = std::function<TovrinMainWindow*(BootMessageCallback)>;

    // Time the splash stays up, counted from its first show.
    static constexpr qint64 kSplashMinimumMs = 7000;
    // The splash wait handles events in slices no longer than this.
    static constexpr int kSplashWaitSliceMs = 50;

    StartupSequence(QStringList arguments, int argc, char** argv, ProgramLayout layout, BootMessageCallback boot,
                    std::ostream& err);
    ~StartupSequence();

    void loadConfiguration();   // file, overrides, validation
    void setupLogging();        // threshold and outputs
    void logIdentity();         // version, build, credit and device lines
    void enableHotReload();
    void createDataFolders();   // data, logs, metrics
    void connectDatabase();     // back end and migrations
    void setupAlerts();
    void startMetrics();
    // Announces the device search, builds the window with a copy of the boot
    // callback, empties the window's copy, announces the launch. The default
    // factory makes a TovrinMainWindow. The caller owns the window.
    TovrinMainWindow* buildWindow(const WindowFactory& factory = {});
    // Handles events until `splashShown` reads at least `minimumMs`.
    static void waitForSplash(const QElapsedTimer& splashShown, qint64 minimumMs);
    void logReady();
    // Stops metrics, sampling and alerts, disconnects the database, stops the
    // configuration watcher and the logging engine. Call once, before the
    // window is deleted.
    void shutdown();

    const std::string& configPath() const { return m_configPath; }
    bool databaseConnected() const { return static_cast<bool>(m_database); }
    uint32_t metricsIntervalSeconds() const { return m_metricsIntervalSeconds; }

private:
    void boot(const QString& line) const;

    QStringList m_arguments;
    int m_argc;
    char** m_argv;
    ProgramLayout m_layout;
    BootMessageCallback m_boot;
    std::ostream& m_err;
    std::string m_configPath;
    // What the configuration's checks said on `m_err`, in order; the log and
    // the window's console get them once each is up.
    std::vector<std::string> m_configurationWarnings;
    std::shared_ptr<IDatabaseBackend> m_database;
    uint32_t m_metricsIntervalSeconds = 15;
};

}  // namespace QELTQuorvel
