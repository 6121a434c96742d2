// Opening and migrating the alert database at start-up.
#include "quorvel.database.startup.h"

#include "quorvel.database.migration.h"
#include "quorvel.database.sqlite.h"

namespace QELTQuorvel {

namespace {

constexpr char kModule[] = "database";
constexpr char kAlertTable[] = "alert_events";

// Whether the alert table is there to take rows. Asked of the catalogue, so
// that a missing table is an answer rather than a failed statement.
bool hasAlertTable(IDatabaseBackend& database) {
    const auto found = database.query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                      {DbValue(std::string(kAlertTable))});
    return found.success && !found.value.rows.empty() && !found.value.rows.front().empty() &&
           found.value.rows.front().front().second != "0";
}

}  // namespace

std::string unusableDatabaseMessage(const std::string& shownPath, const std::string& reason) {
    return "Database " + shownPath + " cannot be used (" + (reason.empty() ? "unknown error" : reason) +
           "): alerts will be kept in memory only";
}

std::shared_ptr<IDatabaseBackend> openAlertDatabase(const std::string& backend, const std::string& connection,
                                                    const std::string& migrationsFolder,
                                                    const DatabaseStartupHooks& hooks) {
    const auto log = [&](LogLevel level, const std::string& message) {
        if (hooks.log) hooks.log(level, kModule, message);
    };
    const std::string shown = redactConnectionString(connection);
    std::string reason;
    std::shared_ptr<IDatabaseBackend> database = DatabaseFactory::createAndConnect(backend, connection, &reason);
    if (!database || !database->isConnected()) {
        log(LogLevel::ERROR, "Failed to connect to database (" + backend + ": " + shown + ")");
        // An unknown back end has said why already; a file that did not open has not.
        if (!reason.empty()) log(LogLevel::ERROR, unusableDatabaseMessage(shown, reason));
        return nullptr;
    }
    log(LogLevel::INFO, "Database connected successfully (" + database->getBackendName() + ")");
    if (hooks.connected) hooks.connected();

    // A file that refused the journal refuses every write after it: the
    // migrations still run, so their own line says what they met.
    const std::string journalFailure = database->lastError();
    MigrationEngine migrations(database);
    // Without the migrations (a program started from another folder) a new
    // file would get no schema and refuse every alert: say what is missing
    // and leave the file as it is, as if it could not be opened.
    if (journalFailure.empty() && !hasAlertTable(*database) &&
        migrations.parseMigrationFiles(migrationsFolder).empty()) {
        const std::string reason =
            std::string("no table ") + kAlertTable + " and no migrations in " + migrationsFolder + " to create it";
        log(LogLevel::ERROR, "Migrations missing: " + migrationsFolder + " holds no migration files and the database has no table " +
                                 kAlertTable);
        log(LogLevel::ERROR, unusableDatabaseMessage(shown, reason));
        database->disconnect();
        return nullptr;
    }
    MigrationResult result = migrations.migrate(migrationsFolder);
    if (result.success && journalFailure.empty() && !hasAlertTable(*database))
        result = {false, std::string("the migrations in ") + migrationsFolder + " create no table " + kAlertTable};
    if (result.success) {
        log(LogLevel::INFO, "Migrations complete, schema version: " + std::to_string(migrations.getCurrentVersion()));
    } else {
        log(LogLevel::ERROR, "Migration failed: " + result.error);
    }
    if (journalFailure.empty() && result.success) return database;
    log(LogLevel::ERROR, unusableDatabaseMessage(shown, journalFailure.empty() ? result.error : journalFailure));
    database->disconnect();
    return nullptr;
}

}  // namespace QELTQuorvel
