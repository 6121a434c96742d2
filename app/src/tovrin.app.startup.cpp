// Start-up and shutdown steps of the main program.
#include "tovrin.app.startup.h"

#include "quorvel.alert.system.h"
#include "quorvel.build.stamp.h"
#include "quorvel.config.manager.h"
#include "quorvel.database.sqlite.h"
#include "quorvel.database.startup.h"
#include "quorvel.logging.sinks.h"
#include "quorvel.metrics.collector.h"
#include "quorvel.system.metrics.h"
#include "quorvel.syslog.sink.h"
#include "tovrin.app.identity.h"
#include "tovrin.main.window.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QImageWriter>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <ostream>

namespace QELTQuorvel {

namespace {

// Log lines of the start-up sequence carry the entry point's source name.
constexpr char kEntrySource[] = "src/main.quorveltovrin.application";

constexpr char kEnvironmentPrefix[] = "QUORVELTOVRIN";
// Relative, so it lies under the current directory, in the "metrics" folder that
// createDataFolders() makes.
constexpr char kMetricsExportPath[] = "metrics/quorveltovrin_metrics.prom";
constexpr char kSyslogAppName[] = "qelt-quorveltovrin";
constexpr auto kSyslogFacility = SyslogFacility::Local0;  // 16

constexpr int64_t kMinIntervalSeconds = 1;

const char* yesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

// The level is called WARN but its text is "warning": "warn" and "Warning" both match no line here
// and end up as INFO.
LogLevel logLevelFromText(const std::string& text) {
    if (text == "debug") return LogLevel::DEBUG;
    if (text == "info") return LogLevel::INFO;
    if (text == "warning") return LogLevel::WARN;
    if (text == "error") return LogLevel::ERROR;
    if (text == "fatal") return LogLevel::FATAL;
    return LogLevel::INFO;
}

// Only the two file names are this program's own; the other fields keep the values LoggingSettings
// starts with. The three-argument overload then reads the keys over them and adds its complaints
// to `warnings`.
LoggingSettings readLoggingSettings(const ConfigurationManager& config, std::vector<std::string>* warnings) {
    LoggingSettings defaults;
    defaults.file = "logs/quorveltovrin.log";
    defaults.jsonFile = "logs/quorveltovrin.json";
    return readLoggingSettings(config, defaults, warnings);
}

uint32_t readMetricsIntervalSeconds(const ConfigurationManager& config, std::vector<std::string>* warnings) {
    constexpr int64_t kDefaultInterval = 15;
    // The upper bound is 4294967295, the largest uint32_t, so a value within the range passes
    // through the cast unchanged.
    return static_cast<uint32_t>(readIntegerInRange(config, "spec.metrics.collection_interval_seconds",
                                                    kDefaultInterval, kMinIntervalSeconds,
                                                    std::numeric_limits<uint32_t>::max(), ">= 1", warnings));
}

// Needs a running GUI application, since it works with a QPixmap. The format is fixed to PNG
// whatever the ending of `path`, so "splash.jpg" would still hold PNG data.
int dumpSplash(const QString& path, double devicePixelRatio, std::ostream& err) {
    const QPixmap pixmap = buildSplashPixmap(devicePixelRatio);
    QImageWriter writer(path, "png");
    if (!writer.write(pixmap.toImage())) {
        err << "[QuorvelTovrin] Failed to save splash image to " << path.toStdString() << ": "
            << writer.errorString().toStdString() << std::endl;
        return 1;
    }
    return 0;
}

// `argv` is kept as a pointer and `err` as a reference, so both must outlive this object; the
// other arguments are held by value. Nothing is read or started until the steps are called.
StartupSequence::StartupSequence(QStringList arguments, int argc, char** argv, ProgramLayout layout,
                                 BootMessageCallback boot, std::ostream& err)
    : m_arguments(std::move(arguments)),
      m_argc(argc),
      m_argv(argv),
      m_layout(std::move(layout)),
      m_boot(std::move(boot)),
      m_err(err) {}

// Stops no service and only gives up this object's share of the database; the stopping is done by
// shutdown().
StartupSequence::~StartupSequence() = default;

// Calling an empty std::function throws, so without a callback the steps run silently instead.
void StartupSequence::boot(const QString& line) const {
    if (m_boot) m_boot(line);
}

// The file is read first, then the environment and the command line are applied, and validation
// comes last so that it judges the values after the overrides. Logging is not set up yet at this
// point, so messages go to `m_err` and are also kept in `m_configurationWarnings` for
// setupLogging() and buildWindow() to repeat.
void StartupSequence::loadConfiguration() {
    auto& config = ConfigurationManager::instance();
    const QString chosen = findConfigArgument(m_arguments);
    // A file named on the command line replaces the default one; the two are not merged. The local
    // 8-bit encoding is the one Qt uses for file names handed to the C++ library.
    m_configPath = (chosen.isEmpty() ? defaultConfigFile(m_layout) : chosen).toLocal8Bit().toStdString();
    // A failed load does not end start-up: the overrides and the validation below still run, on
    // whatever the manager holds without the file.
    if (!config.loadFromFile(m_configPath)) {
        m_err << "[QuorvelTovrin] Failed to load configuration from: " << m_configPath << std::endl;
        m_err << "[QuorvelTovrin] Continuing with defaults..." << std::endl;
        m_configurationWarnings.push_back(configurationNotLoadedMessage(m_configPath));
    }
    config.processEnvironmentOverrides(kEnvironmentPrefix);
    config.processCLIOverrides(m_argc, m_argv);
    const std::vector<std::string> validationWarnings = config.validate();
    if (!validationWarnings.empty()) {
        m_err << "[QuorvelTovrin] Configuration validation warnings:" << std::endl;
        for (const std::string& warning : validationWarnings) m_err << "  - " << warning << std::endl;
    }
    m_configurationWarnings.insert(m_configurationWarnings.end(), validationWarnings.begin(),
                                   validationWarnings.end());
    boot(QStringLiteral("[BOOT] Configuration loaded"));
}

void installLogOutputs(const LoggingSettings& settings, LogConsole console, std::ostream& err) {
    auto& logging = LoggingEngine::instance();
    // The threshold is set before the first output is added, so no output of this call sees lines
    // under an earlier threshold.
    logging.setDefaultLevel(logLevelFromText(settings.levelText));
    if (console == LogConsole::On) logging.addSink(std::make_shared<ConsoleSink>());
    // A log file that cannot be written must not end the program: say so and
    // keep the outputs that work.
    addLogFileOutputs(settings, err, "[QuorvelTovrin] ");
    // This output comes on top of the others rather than in place of them, and nothing connected
    // with syslog is created unless the settings ask for it.
    if (settings.syslogEnabled) {
        logging.addSink(std::make_shared<SyslogSink>(settings.syslogServer, settings.syslogPort,
                                                     settings.syslogProtocol, kSyslogFacility, kSyslogAppName));
    }
}

// Needs loadConfiguration() first, both for the logging keys and for the warnings collected there.
void StartupSequence::setupLogging() {
    auto& config = ConfigurationManager::instance();
    std::vector<std::string> rangeWarnings;
    const LoggingSettings settings = readLoggingSettings(config, &rangeWarnings);
    // These go to `m_err` because the outputs they concern are only installed by the next call.
    for (const std::string& warning : rangeWarnings) m_err << "[QuorvelTovrin] " << warning << std::endl;
    installLogOutputs(settings, LogConsole::On, m_err);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main", "Logging initialized (level: " + settings.levelText + ")");
    // Standard error is lost to a program started from the desktop menu: what
    // was said there before the log was up goes to the log as well.
    m_configurationWarnings.insert(m_configurationWarnings.end(), rangeWarnings.begin(), rangeWarnings.end());
    // The list now holds the load and validation messages followed by the range warnings, so the
    // log repeats them in the order they arose. Later steps log their own warnings directly and
    // add them to the list just for the window, which is why this loop runs only here.
    for (const std::string& warning : m_configurationWarnings)
        QUORVEL_LOG_AS(kEntrySource, LogLevel::WARN, kConfigurationModule, warning);
    boot(QStringLiteral("[BOOT] Logging subsystem online"));
}

void StartupSequence::logIdentity() {
    auto& config = ConfigurationManager::instance();
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main",
                   std::string("QELT-QuorvelTovrin Tactical Trovner v") + AppIdentity::kVersion);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main",
                   std::string("Build: ") + BuildStamp::buildTime() + " (" + BuildStamp::buildRevision() + ")");
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main",
                   std::string(AppIdentity::kMakerName) + " - " + AppIdentity::kMakerWebAddress);

    // The values are read here only to be logged; a missing key shows as "auto" or "yes".
    const std::string preferred = config.get<std::string>("spec.device.preferred_device", "auto");
    const bool wifi = config.get<bool>("spec.device.wifi_always_enabled", true);
    const bool bluetooth = config.get<bool>("spec.device.bluetooth_always_enabled", true);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "device", "Preferred device: " + preferred);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "device", std::string("WiFi always enabled: ") + yesNo(wifi));
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "device",
                   std::string("Bluetooth always enabled: ") + yesNo(bluetooth));
}

void StartupSequence::enableHotReload() {
    // The callback captures nothing, so it stays valid even if a reload happens after this object
    // is gone.
    ConfigurationManager::instance().enableHotReload(
        [] { QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "config", "Configuration reloaded"); });
}

// The folders are made under the current directory, matching the relative default paths of the log
// files, the database and the metrics export.
void StartupSequence::createDataFolders() {
    for (const char* folder : {"data", "logs", "metrics"}) {
        // mkpath also succeeds when the folder already exists, so a warning means it could not be
        // made. The loop then goes on with the next folder.
        if (!QDir().mkpath(QString::fromLatin1(folder))) {
            QUORVEL_LOG_AS(kEntrySource, LogLevel::WARN, "main",
                           std::string("Cannot create folder ") + folder + " in " + QDir::currentPath().toStdString());
        }
    }
}

// The default database file lies in "data", so createDataFolders() should have run before this on
// a first start.
void StartupSequence::connectDatabase() {
    auto& config = ConfigurationManager::instance();
    const std::string backend = config.get<std::string>("spec.database.backend", "sqlite");
    const std::string connection = config.get<std::string>("spec.database.connection_string", "data/quorveltovrin.db");
    // Connection text may hold a password; the log only sees it masked.
    const std::string shownConnection = redactConnectionString(connection);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "database",
                   "Initializing " + backend + " backend: " + shownConnection);
    boot(QStringLiteral("[DB] Connecting to %1 backend\u2026").arg(QString::fromStdString(backend)));

    DatabaseStartupHooks hooks;
    hooks.log = [](LogLevel level, const std::string& module, const std::string& message) {
        QUORVEL_LOG_AS(kEntrySource, level, module, message);
    };
    // The hook puts a line on the splash from inside openAlertDatabase(), which otherwise would
    // show nothing until it returned.
    hooks.connected = [this] { boot(QStringLiteral("[DB] Connected \u2014 running migrations\u2026")); };
    // The result may be null. Start-up then goes on without a database: databaseConnected()
    // returns false, and setupAlerts(), logReady() and shutdown() each skip their database part.
    m_database = openAlertDatabase(backend, connection, migrationsDir(m_layout).toLocal8Bit().toStdString(), hooks);
}

// Comes after connectDatabase(), because the back end is handed over here once and is not offered
// again later. Without one, the deduplication window is still set.
void StartupSequence::setupAlerts() {
    auto& alerts = AlertSystem::instance();
    if (m_database) {
        alerts.setDatabaseBackend(m_database);
        QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "alerts", "Alert system connected to database");
    }
    std::vector<std::string> warnings;
    const double windowSeconds = readDeduplicationWindow(ConfigurationManager::instance(), &warnings);
    for (const std::string& warning : warnings) QUORVEL_LOG_AS(kEntrySource, LogLevel::WARN, "alerts", warning);
    // Kept as well as logged, so that buildWindow() can show them in the window's console. This
    // works only while the window has not been built.
    m_configurationWarnings.insert(m_configurationWarnings.end(), warnings.begin(), warnings.end());
    alerts.setDeduplicationWindow(windowSeconds);
    char text[64];
    // Six decimals are written whatever the value: a window of 300 seconds is logged as
    // "300.000000s".
    std::snprintf(text, sizeof text, "%.6f", windowSeconds);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "alerts", std::string("Alert dedup window: ") + text + "s");
}

void StartupSequence::startMetrics() {
    std::vector<std::string> warnings;
    // Stored in the member because buildWindow() shows it on the splash; until this step has run,
    // that line would give the initial 15.
    m_metricsIntervalSeconds = readMetricsIntervalSeconds(ConfigurationManager::instance(), &warnings);
    for (const std::string& warning : warnings) QUORVEL_LOG_AS(kEntrySource, LogLevel::WARN, "metrics", warning);
    m_configurationWarnings.insert(m_configurationWarnings.end(), warnings.begin(), warnings.end());
    auto& collector = MetricsCollector::instance();
    // The path is set before the collector starts, so that no collection runs without it.
    collector.setExportPath(kMetricsExportPath);
    collector.startCollection(m_metricsIntervalSeconds);
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "metrics",
                   "Metrics collector started (interval: " + std::to_string(m_metricsIntervalSeconds) + "s, path: " +
                       kMetricsExportPath + ")");
}

// Belongs after setupAlerts() and startMetrics(): the first two boot lines report those services
// as ready without checking them.
TovrinMainWindow* StartupSequence::buildWindow(const WindowFactory& factory) {
    boot(QStringLiteral("[ALERTS] Alert system ready"));
    boot(QStringLiteral("[METRICS] Collector running (%1s interval)").arg(m_metricsIntervalSeconds));
    boot(QStringLiteral("[DEVICE] Detecting USB / SDR / WiFi / Bluetooth\u2026"));
    TovrinMainWindow* window = factory ? factory(m_boot) : new TovrinMainWindow(nullptr, m_boot);
    // A factory may return null. The warnings are then not shown in any console, the last boot
    // line still appears, and the null goes back to the caller.
    if (window) {
        window->clearLogCallback();
        // The window did not exist when these warnings arose, so the whole list is replayed: load,
        // validation and logging ranges first, then alerts and metrics.
        for (const std::string& warning : m_configurationWarnings)
            window->appendLog(QString::fromStdString(configurationWarningConsoleLine(warning)));
    }
    boot(QStringLiteral("[BOOT] Tactical Trovner ready \u2014 launching UI"));
    return window;
}

void StartupSequence::waitForSplash(const QElapsedTimer& splashShown, qint64 minimumMs) {
    // One short nested loop per slice: the splash repaints and input is
    // handled without spinning the processor.
    while (splashShown.elapsed() < minimumMs) {
        const qint64 remaining = minimumMs - splashShown.elapsed();
        QEventLoop slice;
        // The last slice is cut to fit: with 7000 ms asked for and 6980 gone, it lasts 20 ms,
        // while at 3000 gone it lasts the full 50. Passing `slice` as context ties the timer to
        // this loop, so a late shot cannot reach a loop that no longer exists.
        QTimer::singleShot(static_cast<int>(std::min<qint64>(remaining, kSplashWaitSliceMs)), &slice,
                           &QEventLoop::quit);
        slice.exec();
    }
}

void StartupSequence::logReady() {
    if (m_database) QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main", "Database backend available for main window");
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main", "QuorvelTovrin Tactical Trovner ready");
}

// The alert system was given the database, so it is shut down before the disconnect. Logging goes
// last because the steps above it still write lines; anything logged after that call comes too
// late for this engine.
void StartupSequence::shutdown() {
    QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "main", "Shutting down...");
    MetricsCollector::instance().stopCollection();
    SystemMetrics::instance().stopSampling();
    AlertSystem::instance().shutdown();
    if (m_database) {
        // The pointer is kept, so databaseConnected() tells whether a back end was obtained, not
        // whether the connection is still open.
        m_database->disconnect();
        QUORVEL_LOG_AS(kEntrySource, LogLevel::INFO, "database", "Database disconnected");
    }
    ConfigurationManager::instance().shutdown();
    LoggingEngine::instance().shutdown();
}

}  // namespace QELTQuorvel
