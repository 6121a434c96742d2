// Start-up and shutdown steps of the companion.
#include "ravlix.startup.h"

#include "quorvel.alert.system.h"
#include "quorvel.config.manager.h"
#include "quorvel.database.migration.h"
#include "quorvel.database.sqlite.h"
#include "quorvel.logging.sinks.h"
#include "ravlix.application.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <ostream>

// These steps belong to the entry point; their log lines say so.
#define ENTRY_LOG(level, module, message)                                                              \
    do {                                                                                               \
        auto& engine_ = ::QELTQuorvel::LoggingEngine::instance();                                      \
        if (engine_.mayLog(level) && engine_.shouldLog((level), (module)))                             \
            engine_.log((level), (module), (message), "src/main.quorveltovrinravlix.application", __LINE__); \
    } while (0)

namespace QELTQuorvel {

namespace {

constexpr char kEnvironmentPrefix[] = "QUORVELTOVRINRAVLIX";
constexpr char kStderrTag[] = "[QuorvelTovrinRavlix] ";

}  // namespace

LogLevel ravlixLogLevelFromText(const std::string& text) {
    if (text == "debug") return LogLevel::DEBUG;
    if (text == "warning") return LogLevel::WARN;
    if (text == "error") return LogLevel::ERROR;
    if (text == "fatal") return LogLevel::FATAL;
    return LogLevel::INFO;
}

RavlixStartup::RavlixStartup(RavlixLayout layout, int argc, char** argv, std::ostream& err)
    : m_layout(std::move(layout)), m_argc(argc), m_argv(argv), m_err(err) {}

RavlixStartup::~RavlixStartup() = default;

void RavlixStartup::loadConfiguration() {
    QStringList arguments;
    for (int i = 0; i < m_argc; ++i) arguments << QString::fromLocal8Bit(m_argv[i]);
    const QString chosen = findConfigArgument(arguments);
    m_configPath = (chosen.isEmpty() ? defaultConfigFile(m_layout) : chosen).toStdString();

    auto& config = ConfigurationManager::instance();
    if (!config.loadFromFile(m_configPath)) {
        m_err << kStderrTag << "Failed to load configuration from: " << m_configPath << '\n'
              << kStderrTag << "Continuing with defaults..." << '\n';
        m_err.flush();
    }
    config.processEnvironmentOverrides(kEnvironmentPrefix);
    config.processCLIOverrides(m_argc, m_argv);

    const std::vector<std::string> warnings = config.validate();
    if (!warnings.empty()) {
        m_err << kStderrTag << "Configuration validation warnings:\n";
        for (const auto& warning : warnings) m_err << "  - " << warning << '\n';
        m_err.flush();
    }
}

void RavlixStartup::setupLogging() {
    const auto& config = ConfigurationManager::instance();
    auto& logging = LoggingEngine::instance();
    const std::string levelText = config.get<std::string>("spec.logging.log_level", "info");
    logging.setDefaultLevel(ravlixLogLevelFromText(levelText));

    logging.addSink(std::make_shared<ConsoleSink>());
    const std::string file = config.get<std::string>("spec.logging.file", "logs/quorveltovrinravlix.log");
    const int rotationMb = config.get<int>("spec.logging.rotation_size_mb", 100);
    const int retention = config.get<int>("spec.logging.retention_count", 10);
    try {
        // A negative size or count from the file means "none": the sink
        // takes unsigned values.
        logging.addSink(std::make_shared<FileSink>(file, static_cast<uint64_t>(std::max(rotationMb, 0)),
                                                   static_cast<uint64_t>(std::max(retention, 0))));
    } catch (const std::exception& e) {
        m_err << kStderrTag << "Cannot open the log file " << file << ": " << e.what() << '\n';
        m_err.flush();
    }
    if (config.get<bool>("spec.logging.json_format", false)) {
        const std::string jsonFile = config.get<std::string>("spec.logging.json_file", "logs/quorveltovrinravlix.json");
        try {
            logging.addSink(std::make_shared<JSONSink>(jsonFile));
        } catch (const std::exception& e) {
            m_err << kStderrTag << "Cannot open the JSON log file " << jsonFile << ": " << e.what() << '\n';
            m_err.flush();
        }
    }
    ENTRY_LOG(LogLevel::INFO, "main", "Logging initialized (level: " + levelText + ")");
}

void RavlixStartup::logIdentity() {
    const auto& config = ConfigurationManager::instance();
    ENTRY_LOG(LogLevel::INFO, "main",
              std::string(RavlixIdentity::kApplicationName) + " v" + RavlixIdentity::kVersion);
    ENTRY_LOG(LogLevel::INFO, "main",
              std::string("Build: ") + RavlixIdentity::kBuildTime + " (" + RavlixIdentity::kBuildRevision + ")");
    ENTRY_LOG(LogLevel::INFO, "main", std::string(RavlixIdentity::kMakerName) + " - " + RavlixIdentity::kMakerWebAddress);

    const int scanInterval = config.get<int>("spec.sensor.ble_scan_interval_seconds", 5);
    const bool autoReconnect = config.get<bool>("spec.sensor.auto_reconnect", true);
    const int pollingMs = config.get<int>("spec.sensor.polling_interval_ms", 1000);
    ENTRY_LOG(LogLevel::INFO, "sensor", "BLE scan interval: " + std::to_string(scanInterval) + "s");
    ENTRY_LOG(LogLevel::INFO, "sensor", std::string("Auto-reconnect: ") + (autoReconnect ? "yes" : "no"));
    ENTRY_LOG(LogLevel::INFO, "sensor", "Polling interval: " + std::to_string(pollingMs) + "ms");

    const double tempDrop = config.get<double>("spec.paranormal.temperature_drop_threshold", 10.0);
    const double emfSpike = config.get<double>("spec.paranormal.emf_spike_threshold", 100.0);
    const double baroChange = config.get<double>("spec.paranormal.barometric_change_threshold", 5.0);
    const double humidityChange = config.get<double>("spec.paranormal.humidity_change_threshold", 20.0);
    ENTRY_LOG(LogLevel::INFO, "paranormal", "Temp drop threshold: " + std::to_string(tempDrop) + " deg");
    ENTRY_LOG(LogLevel::INFO, "paranormal", "EMF spike threshold: " + std::to_string(emfSpike) + " mG");
    ENTRY_LOG(LogLevel::INFO, "paranormal", "Baro change threshold: " + std::to_string(baroChange) + " hPa");
    ENTRY_LOG(LogLevel::INFO, "paranormal", "Humidity change threshold: " + std::to_string(humidityChange) + " %RH");
}

void RavlixStartup::enableHotReload() {
    ConfigurationManager::instance().enableHotReload(
        [] { ENTRY_LOG(LogLevel::INFO, "config", "Configuration reloaded"); });
}

void RavlixStartup::createDataFolders() {
    // A folder that cannot be made shows up when its file is opened.
    QDir().mkpath(QStringLiteral("data"));
    QDir().mkpath(QStringLiteral("logs"));
}

void RavlixStartup::connectDatabase() {
    const auto& config = ConfigurationManager::instance();
    const std::string backendName = config.get<std::string>("spec.database.backend", "sqlite");
    const std::string connection = config.get<std::string>("spec.database.connection_string", "data/quorveltovrinravlix.db");
    // Connection text of a server back end may carry a password.
    const std::string shownConnection = redactConnectionString(connection);
    ENTRY_LOG(LogLevel::INFO, "database", "Initializing " + backendName + " backend: " + shownConnection);

    std::shared_ptr<IDatabaseBackend> backend = DatabaseFactory::createAndConnect(backendName, connection);
    if (!backend || !backend->isConnected()) {
        ENTRY_LOG(LogLevel::ERROR, "database",
                  "Failed to connect to database (" + backendName + ": " + shownConnection + ")");
        return;
    }
    m_database = std::move(backend);
    ENTRY_LOG(LogLevel::INFO, "database", "Database connected successfully (" + m_database->getBackendName() + ")");

    MigrationEngine migrations(m_database);
    const MigrationResult result = migrations.migrate(migrationsDir(m_layout).toStdString());
    if (result.success) {
        ENTRY_LOG(LogLevel::INFO, "database",
                  "Migrations complete, schema version: " + std::to_string(migrations.getCurrentVersion()));
    } else {
        ENTRY_LOG(LogLevel::ERROR, "database", "Migration failed: " + result.error);
    }
}

void RavlixStartup::setupAlerts() {
    auto& alerts = AlertSystem::instance();
    if (m_database) {
        alerts.setDatabaseBackend(m_database);
        ENTRY_LOG(LogLevel::INFO, "alerts", "Alert system connected to database");
    }
    const double window = ConfigurationManager::instance().get<double>("spec.alerts.anomaly_persistence_seconds", 5.0);
    alerts.setDeduplicationWindow(window);
    ENTRY_LOG(LogLevel::INFO, "alerts", "Alert dedup window: " + std::to_string(window) + "s");
}

void RavlixStartup::logReady() {
    if (m_database) ENTRY_LOG(LogLevel::INFO, "main", "Database backend available for main window");
    ENTRY_LOG(LogLevel::INFO, "main", "QuorvelTovrinRavlix Environmental Sensor Monitor ready");
}

void RavlixStartup::logShuttingDown() { ENTRY_LOG(LogLevel::INFO, "main", "Shutting down..."); }

void RavlixStartup::shutdown() {
    AlertSystem::instance().shutdown();
    if (m_database) {
        m_database->disconnect();
        ENTRY_LOG(LogLevel::INFO, "database", "Database disconnected");
    }
    ConfigurationManager::instance().shutdown();
    LoggingEngine::instance().shutdown();
}

}  // namespace QELTQuorvel
