// Start-up and shutdown steps of the companion.
#include "ravlix.startup.h"

#include "quorvel.alert.system.h"
#include "quorvel.build.stamp.h"
#include "quorvel.config.manager.h"
#include "quorvel.database.sqlite.h"
#include "quorvel.database.startup.h"
#include "quorvel.logging.settings.h"
#include "quorvel.logging.sinks.h"
#include "ravlix.application.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <ostream>

namespace QELTQuorvel {

namespace {

// These steps belong to the entry point; their log lines say so.
constexpr char kEntrySource[] = "src/main.quorveltovrinravlix.application";
constexpr char kEnvironmentPrefix[] = "QUORVELTOVRINRAVLIX";
constexpr char kStderrTag[] = "[QuorvelTovrinRavlix] ";

}  // namespace

// The text is compared exactly, case included: "warning" gives WARN, while "warn", "Debug" or an
// empty text falls through to INFO.
LogLevel ravlixLogLevelFromText(const std::string& text) {
    if (text == "debug") return LogLevel::DEBUG;
    if (text == "warning") return LogLevel::WARN;
    if (text == "error") return LogLevel::ERROR;
    if (text == "fatal") return LogLevel::FATAL;
    return LogLevel::INFO;
}

// `argv` and `err` are kept as passed, not copied, and later steps still read and write them, so
// both must outlive this object.
RavlixStartup::RavlixStartup(ProgramLayout layout, int argc, char** argv, std::ostream& err)
    : m_layout(std::move(layout)), m_argc(argc), m_argv(argv), m_err(err) {}

// Runs no shutdown step itself: the ordered ending is in shutdown(), which has to be called
// separately.
RavlixStartup::~RavlixStartup() = default;

// Runs before the log has its outputs, so problems go to `m_err` at once and are also gathered in
// `m_configurationWarnings`, from which setupLogging() logs them and consoleLines() shows them.
void RavlixStartup::loadConfiguration() {
    QStringList arguments;
    // The list starts with argv[0], the program itself, as the command line does.
    for (int i = 0; i < m_argc; ++i) arguments << QString::fromLocal8Bit(m_argv[i]);
    const QString chosen = findConfigArgument(arguments);
    // An empty result means that no file was named on the command line; the layout's default file
    // is taken then.
    m_configPath = (chosen.isEmpty() ? defaultConfigFile(m_layout) : chosen).toStdString();

    auto& config = ConfigurationManager::instance();
    // A file that fails to load does not end the start: the environment, the command line and the
    // validation below still have their turn.
    if (!config.loadFromFile(m_configPath)) {
        m_err << kStderrTag << "Failed to load configuration from: " << m_configPath << '\n'
              << kStderrTag << "Continuing with defaults..." << '\n';
        m_err.flush();
        m_configurationWarnings.push_back(configurationNotLoadedMessage(m_configPath));
    }
    // Both kinds of override come after the file and before validate(), so that the check sees the
    // values the program will run with.
    config.processEnvironmentOverrides(kEnvironmentPrefix);
    config.processCLIOverrides(m_argc, m_argv);

    const std::vector<std::string> warnings = config.validate();
    if (!warnings.empty()) {
        m_err << kStderrTag << "Configuration validation warnings:\n";
        for (const auto& warning : warnings) m_err << "  - " << warning << '\n';
        m_err.flush();
    }
    m_configurationWarnings.insert(m_configurationWarnings.end(), warnings.begin(), warnings.end());
}

// Only the two file names differ from what a fresh LoggingSettings holds. They are relative paths
// in the "logs" folder that createDataFolders() makes.
LoggingSettings readRavlixLoggingSettings(const ConfigurationManager& config, std::vector<std::string>* warnings) {
    LoggingSettings defaults;
    defaults.file = "logs/quorveltovrinravlix.log";
    defaults.jsonFile = "logs/quorveltovrinravlix.json";
    return readLoggingSettings(config, defaults, warnings);
}

// Needs loadConfiguration() first, for the settings and for the warnings gathered there. Meant for
// one call: a second would hand the engine another ConsoleSink and log the gathered warnings
// again.
void RavlixStartup::setupLogging() {
    const auto& config = ConfigurationManager::instance();
    auto& logging = LoggingEngine::instance();
    std::vector<std::string> rangeWarnings;
    const LoggingSettings settings = readRavlixLoggingSettings(config, &rangeWarnings);
    // Written to the stream now, as no sink has been added yet; the log gets the same warnings at
    // the end of this method.
    for (const std::string& warning : rangeWarnings) m_err << kStderrTag << warning << '\n';
    m_err.flush();
    logging.setDefaultLevel(ravlixLogLevelFromText(settings.levelText));

    logging.addSink(std::make_shared<ConsoleSink>());
    addLogFileOutputs(settings, m_err, kStderrTag);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main", "Logging initialized (level: " + settings.levelText + ")");
    // Standard error is lost to a program started from the desktop menu: what
    // was said there before the log was up goes to the log as well.
    m_configurationWarnings.insert(m_configurationWarnings.end(), rangeWarnings.begin(), rangeWarnings.end());
    // The order is that of discovery: a file that did not load, then what validate() found, then
    // the logging settings' range warnings.
    for (const std::string& warning : m_configurationWarnings)
        QUORVEL_LOG_AS(kEntrySource, LogLevel::WARN, kConfigurationModule, warning);
}

// Only reports: the settings read here are neither stored nor passed on, so changing a fallback
// value in this method changes a log line and not how the sensors or rules behave.
void RavlixStartup::logIdentity() {
    const auto& config = ConfigurationManager::instance();
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main",
                   std::string(RavlixIdentity::kApplicationName) + " v" + RavlixIdentity::kVersion);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main",
                   std::string("Build: ") + BuildStamp::buildTime() + " (" + BuildStamp::buildRevision() + ")");
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main",
                   std::string(RavlixIdentity::kMakerName) + " - " + RavlixIdentity::kMakerWebAddress);

    const int scanInterval = config.get<int>("spec.sensor.ble_scan_interval_seconds", 5);
    const bool autoReconnect = config.get<bool>("spec.sensor.auto_reconnect", true);
    const int pollingMs = config.get<int>("spec.sensor.polling_interval_ms", 1000);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "sensor", "BLE scan interval: " + std::to_string(scanInterval) + "s");
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "sensor",
                   std::string("Auto-reconnect: ") + (autoReconnect ? "yes" : "no"));
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "sensor", "Polling interval: " + std::to_string(pollingMs) + "ms");

    // std::to_string() writes a double with six decimals, so the fallback of 10.0 is logged as
    // "10.000000 deg".
    const double tempDrop = config.get<double>("spec.paranormal.temperature_drop_threshold", 10.0);
    const double emfSpike = config.get<double>("spec.paranormal.emf_spike_threshold", 100.0);
    const double baroChange = config.get<double>("spec.paranormal.barometric_change_threshold", 5.0);
    const double humidityChange = config.get<double>("spec.paranormal.humidity_change_threshold", 20.0);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "paranormal",
                   "Temp drop threshold: " + std::to_string(tempDrop) + " deg");
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "paranormal",
                   "EMF spike threshold: " + std::to_string(emfSpike) + " mG");
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "paranormal",
                   "Baro change threshold: " + std::to_string(baroChange) + " hPa");
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "paranormal",
                   "Humidity change threshold: " + std::to_string(humidityChange) + " %RH");
}

// The callback captures nothing, so it does not depend on this object's lifetime. It only logs:
// the log level, database connection and deduplication window set by the other steps are not
// applied again by it.
void RavlixStartup::enableHotReload() {
    ConfigurationManager::instance().enableHotReload(
        [] { QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "config", "Configuration reloaded"); });
}

// Paths are relative to the working directory, and folders that already exist are left as they
// are. SQLite creates a missing database file but not its folder, so this belongs before
// connectDatabase() with its default "data/" path.
void RavlixStartup::createDataFolders() {
    // A folder that cannot be made shows up when its file is opened.
    QDir().mkpath(QStringLiteral("data"));
    QDir().mkpath(QStringLiteral("logs"));
}

// Leaves its outcome in two members: `m_database`, empty when opening failed, and
// `m_databaseProblem`, the text consoleLines() shows. Failure does not stop the start; later steps
// test `m_database` before using it.
void RavlixStartup::connectDatabase() {
    const auto& config = ConfigurationManager::instance();
    const std::string backendName = config.get<std::string>("spec.database.backend", "sqlite");
    const std::string connection = config.get<std::string>("spec.database.connection_string", "data/quorveltovrinravlix.db");
    // Connection text of a server back end may carry a password.
    const std::string shownConnection = redactConnectionString(connection);
    // Only the redacted text may be logged; the full connection text is for openAlertDatabase()
    // below.
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "database",
                   "Initializing " + backendName + " backend: " + shownConnection);

    DatabaseStartupHooks hooks;
    // Keeps a problem from an earlier call from being shown for this one.
    m_databaseProblem.clear();
    // Besides logging, the hook remembers the latest message of ERROR or above, each replacing the
    // one before. The comparison relies on LogLevel's values rising with severity.
    hooks.log = [this](LogLevel level, const std::string& module, const std::string& message) {
        QUORVEL_LOG_AS(kEntrySource, level, module, message);
        if (level >= LogLevel::ERROR) m_databaseProblem = message;  // the last one sums it up
    };
    m_database = openAlertDatabase(backendName, connection, migrationsDir(m_layout).toStdString(), hooks);
    // An error may be logged on the way to a database that opens after all; it stays in the log
    // but is not shown as the outcome.
    if (m_database) m_databaseProblem.clear();
}

// Comes after connectDatabase(), whose result it passes on, and after setupLogging(): that method
// logs everything gathered so far, so warnings added here earlier would be logged twice.
void RavlixStartup::setupAlerts() {
    auto& alerts = AlertSystem::instance();
    if (m_database) {
        // Passed without being moved, since logReady() and shutdown() still use `m_database`.
        alerts.setDatabaseBackend(m_database);
        QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "alerts", "Alert system connected to database");
    }
    std::vector<std::string> warnings;
    const double window = readDeduplicationWindow(ConfigurationManager::instance(), &warnings);
    for (const std::string& warning : warnings) QUORVEL_LOG_AS(kEntrySource, LogLevel::WARN, "alerts", warning);
    // Gathered for consoleLines(), which therefore has to be called after this step to include
    // them.
    m_configurationWarnings.insert(m_configurationWarnings.end(), warnings.begin(), warnings.end());
    alerts.setDeduplicationWindow(window);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "alerts", "Alert dedup window: " + std::to_string(window) + "s");
}

// Builds the list anew and clears nothing, so a repeated call returns the same lines.
// Configuration warnings come first and the database problem last; the list is empty when neither
// exists.
QStringList RavlixStartup::consoleLines() const {
    QStringList lines;
    for (const std::string& warning : m_configurationWarnings)
        lines << QString::fromStdString(configurationWarningConsoleLine(warning));
    // Alerts kept in memory only must not pass unseen.
    if (!m_databaseProblem.empty()) lines << QStringLiteral("[ERROR] ") + QString::fromStdString(m_databaseProblem);
    return lines;
}

void RavlixStartup::logReady() {
    if (m_database) QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main", "Database backend available for main window");
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main", "QuorvelTovrinRavlix Environmental Sensor Monitor ready");
}

void RavlixStartup::logShuttingDown() { QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main", "Shutting down..."); }

// The order matters: the alert system, which was given the database, ends before the connection is
// closed, and the log ends last because the steps before it may still write to it.
void RavlixStartup::shutdown() {
    AlertSystem::instance().shutdown();
    if (m_database) {
        m_database->disconnect();
        QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "database", "Database disconnected");
    }
    // Ends before the log does, as the callback set in enableHotReload() writes a log line.
    ConfigurationManager::instance().shutdown();
    LoggingEngine::instance().shutdown();
}

}  // namespace QELTQuorvel
