// The companion's start-up and shutdown, step by step in the order the entry
// point calls them: configuration, logging, identity lines, hot reload,
// folders, database with migrations and the alert system; at the end the
// services go down in the reverse order of their use. Kept out of main() so
// the steps can be driven one by one.
#pragma once

#include "quorvel.logging.engine.h"
#include "quorvel.logging.settings.h"
#include "ravlix.launch.h"

#include <QStringList>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace QELTQuorvel {

class ConfigurationManager;
class IDatabaseBackend;

// Exactly "debug", "warning", "error" or "fatal" give their level; any other
// text, "info" and "WARNING" included, gives INFO.
LogLevel ravlixLogLevelFromText(const std::string& text);

// The logging keys over the companion's defaults, checked as the main
// program checks them (see quorvel.logging.settings.h).
LoggingSettings readRavlixLoggingSettings(const ConfigurationManager& config, std::vector<std::string>* warnings);

// Main (GUI) thread only. Uses the process-wide configuration, logging and
// alert services. Every step reports its own failures (stderr or log) and
// lets start-up go on; none throws.
class RavlixStartup {
public:
    // `argc`/`argv` as left by the application object; `err` receives the
    // configuration complaints.
    RavlixStartup(ProgramLayout layout, int argc, char** argv, std::ostream& err);
    ~RavlixStartup();

    void loadConfiguration();  // file, environment and command-line overrides, validation
    void setupLogging();       // level and outputs
    void logIdentity();        // version, build, maker, sensor and threshold lines
    void enableHotReload();
    void createDataFolders();  // data, then logs
    void connectDatabase();    // back end and migrations
    void setupAlerts();        // bind the database, set the de-duplication window
    void logReady();           // the lines after the window exists
    void logShuttingDown();
    // Alert system, database, configuration watcher, logging engine. Call
    // once; the window must have stopped its links first.
    void shutdown();

    const std::string& configPath() const { return m_configPath; }
    const std::shared_ptr<IDatabaseBackend>& database() const { return m_database; }
    // After the steps up to setupAlerts(): the lines the window's console
    // shows once it exists: each warning the configuration's checks gave
    // ("[WARN] …", also said on `err` and in the log) and, when the database
    // cannot keep alerts, "[ERROR] " and why (its last ERROR line).
    QStringList consoleLines() const;

private:
    ProgramLayout m_layout;
    int m_argc;
    char** m_argv;
    std::ostream& m_err;
    std::string m_configPath;
    std::shared_ptr<IDatabaseBackend> m_database;
    std::string m_databaseProblem;
    std::vector<std::string> m_configurationWarnings;  // in the order they were said
};

}  // namespace QELTQuorvel
