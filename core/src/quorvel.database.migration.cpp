// Schema migrations: finds numbered SQL files, applies the new ones, each in
// its own transaction, and records them in schema_migrations.
#include "quorvel.database.migration.h"

#include "quorvel.logging.engine.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

// Brings a database schema up to date from a folder of numbered SQL files. migrate() makes sure
// the bookkeeping table exists, lists the files in order of their number, reads the highest
// recorded version and runs the files above it. It stops at the first failure, and migrations
// committed before that stay in place, so a later run goes on from there. Progress lives in the
// database, not in the engine, which holds just a shared pointer to the backend.
#define QUORVEL_LOG_MODULE "migration"

namespace QELTQuorvel {

namespace fs = std::filesystem;

namespace {

// Harmless to run at each start because of IF NOT EXISTS. datetime('now') is SQLite's function and
// gives UTC.
constexpr const char* kCreateMigrationTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (  version INTEGER PRIMARY KEY,  name TEXT NOT NULL,  "
    "applied_at TEXT NOT NULL DEFAULT (datetime('now')))";

// Leading blanks and a sign allowed, trailing characters ignored; nothing
// readable, or a number outside 32 bits, gives nothing.
bool leadingInt32(const std::string& text, int32_t& out) {
    if (text.empty()) return false;
    // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this call's.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // " 42abc" gives 42, "abc" gives nothing because no digit was read, and "3000000000" is
    // readable but does not fit 32 bits.
    if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<int32_t>(value);
    return true;
}

const std::regex& migrationNamePattern() {
    // "001_create_users.sql" splits into "001" and "create_users"; a dash works in place of the
    // first underscore. The match is case-sensitive, so a name ending in ".SQL" is passed over.
    // Static, so that the pattern is compiled once.
    static const std::regex pattern(R"(^(\d+)[_-](.+)\.sql$)", std::regex::ECMAScript);
    return pattern;
}

}  // namespace

MigrationEngine::MigrationEngine(std::shared_ptr<IDatabaseBackend> backend) : m_backend(std::move(backend)) {}

MigrationResult MigrationEngine::migrate(const std::string& folder) {
    QUORVEL_LOG_INFO("Starting migration from directory: " + folder);
    if (!m_backend) return {false, "No database backend"};
    if (!ensureMigrationTable()) return {false, "Failed to create or verify schema_migrations table"};

    std::vector<MigrationFile> files;
    if (!listMigrationFiles(folder, files)) return {false, "Cannot read migrations directory: " + folder};
    // A missing folder also ends here and counts as success, since listMigrationFiles reports it
    // as an empty list.
    if (files.empty()) {
        QUORVEL_LOG_INFO("No migration files found in " + folder);
        return {true, {}};
    }

    // An unreadable version would look like a fresh database and run every
    // file again on top of the existing schema: stop instead.
    int current = 0;
    if (!readCurrentVersion(current)) {
        QUORVEL_LOG_ERROR("Failed to read current schema version");
        return {false, "Failed to read current schema version"};
    }
    QUORVEL_LOG_INFO("Current schema version: " + std::to_string(current));

    int applied = 0;
    for (const MigrationFile& file : files) {
        // With current at 3, files 2 and 3 are skipped and 4 and 5 run. A file added later under a
        // number below the highest recorded one is not run, and numbering has to start at 1
        // because 0 means that nothing was applied.
        if (file.version <= current) continue;
        QUORVEL_LOG_INFO("Applying migration " + std::to_string(file.version) + ": " + file.name);
        // Returns at once, so no later file runs on a schema that lacks this step.
        if (!applyMigration(file))
            return {false, "Migration " + std::to_string(file.version) + " (" + file.name + ") failed"};
        ++applied;
    }
    QUORVEL_LOG_INFO("Migration complete. Applied " + std::to_string(applied) +
                         " migration(s). Schema now at version " + std::to_string(getCurrentVersion()));
    return {true, {}};
}

bool MigrationEngine::readCurrentVersion(int& version) {
    version = 0;
    if (!m_backend) return false;
    // On an empty table MAX still yields one row, holding NULL.
    const auto result = m_backend->query("SELECT MAX(version) AS max_version FROM schema_migrations", {});
    if (!result.success) return false;
    if (result.value.rows.empty() || result.value.rows.front().empty()) return true;
    int32_t parsed = 0;
    // A value that cannot be read as a number leaves the version at 0; false is kept for a missing
    // backend or a failed query.
    if (leadingInt32(result.value.rows.front().front().second, parsed)) version = parsed;
    return true;
}

int MigrationEngine::getCurrentVersion() {
    int version = 0;
    // The result is dropped, so a failed read looks like version 0 here. migrate() calls
    // readCurrentVersion itself where that difference matters.
    readCurrentVersion(version);
    return version;
}

bool MigrationEngine::ensureMigrationTable() {
    const bool ok = m_backend && m_backend->executeRaw(kCreateMigrationTable);
    if (ok)
        QUORVEL_LOG_DEBUG("schema_migrations table verified");
    else
        QUORVEL_LOG_ERROR("Failed to create schema_migrations table");
    return ok;
}

std::vector<MigrationFile> MigrationEngine::parseMigrationFiles(const std::string& folder) {
    std::vector<MigrationFile> files;
    // The success flag is dropped: a folder that cannot be read and one without migrations both
    // give an empty list.
    listMigrationFiles(folder, files);
    return files;
}

bool MigrationEngine::listMigrationFiles(const std::string& folder, std::vector<MigrationFile>& files) {
    files.clear();
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    // A path that does not exist may set ec too; that case is left to the check below, which
    // treats it as having no migrations.
    if (ec && status.type() != fs::file_type::not_found) {
        QUORVEL_LOG_ERROR("Cannot examine migrations directory " + folder + ": " + ec.message());
        return false;
    }
    if (!fs::is_directory(status)) {
        QUORVEL_LOG_WARN("Migrations directory does not exist: " + folder);
        return true;
    }

    fs::directory_iterator it(folder, ec);
    if (ec) {
        QUORVEL_LOG_ERROR("Cannot list migrations directory " + folder + ": " + ec.message());
        return false;
    }
    // When increment fails, the iterator becomes the end iterator and the loop stops as if
    // finished; the check of ec after the loop tells the two apart.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A separate code, so that trouble with one entry is not taken for a failure of the
        // listing.
        std::error_code entryEc;
        // Follows links; a broken link, subfolder or device is no migration.
        if (!it->is_regular_file(entryEc)) continue;
        const std::string fileName = it->path().filename().string();
        std::smatch match;
        if (!std::regex_match(fileName, match, migrationNamePattern())) {
            QUORVEL_LOG_DEBUG("Skipping non-migration file: " + fileName);
            continue;
        }
        const std::string digits = match[1].str();
        int32_t version = 0;
        const auto [end, parseEc] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
        // The pattern lets through digits only, so what fails here is a number too large for 32
        // bits, such as 99999999999. Leading zeros are fine: "0012" gives 12.
        if (parseEc != std::errc() || end != digits.data() + digits.size()) {
            QUORVEL_LOG_WARN("Could not parse version from: " + fileName);
            continue;
        }
        files.push_back({version, match[2].str(), it->path().string()});
    }
    if (ec) {
        QUORVEL_LOG_ERROR("Cannot list migrations directory " + folder + ": " + ec.message());
        // A partial list must not be used: if 5 were applied while 4 went unseen, 4 would count as
        // old from then on.
        files.clear();
        return false;
    }

    // Directory order is unspecified. Sorting by number, not by name, puts 10 after 2.
    std::sort(files.begin(), files.end(),
              [](const MigrationFile& a, const MigrationFile& b) { return a.version < b.version; });
    QUORVEL_LOG_DEBUG("Found " + std::to_string(files.size()) + " migration file(s) in " + folder);
    return true;
}

bool MigrationEngine::applyMigration(const MigrationFile& file) {
    std::ifstream in(file.path, std::ios::binary);
    if (!in) {
        QUORVEL_LOG_ERROR("Cannot open migration file: " + file.path);
        return false;
    }
    std::string sql((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        QUORVEL_LOG_ERROR("Cannot open migration file: " + file.path);
        return false;
    }
    // An empty file is a failure, not a migration without effect: nothing is recorded and
    // migrate() stops.
    if (sql.empty()) {
        QUORVEL_LOG_WARN("Migration file is empty: " + file.path);
        return false;
    }
    if (!m_backend) return false;

    const std::string version = std::to_string(file.version);
    // The file's SQL and its row in schema_migrations share this transaction, so a rollback drops
    // both and the file is tried again on the next run.
    if (!m_backend->beginTransaction()) {
        QUORVEL_LOG_ERROR("Failed to begin transaction for migration " + version);
        return false;
    }
    if (!m_backend->executeRaw(sql)) {
        QUORVEL_LOG_ERROR("Migration SQL failed for version " + version + " (" + file.name + ")");
        m_backend->rollback();
        return false;
    }
    // OR IGNORE keeps an existing row for this version instead of failing on the primary key. The
    // name is bound as a parameter, so a quote in a file name cannot break the statement.
    const auto record = m_backend->execute(
        "INSERT OR IGNORE INTO schema_migrations (version, name, applied_at) VALUES (?, ?, datetime('now'))",
        {DbValue(static_cast<int64_t>(file.version)), DbValue(file.name)});
    if (!record.success) {
        QUORVEL_LOG_ERROR("Failed to record migration " + version + " in schema_migrations: " + record.error);
        m_backend->rollback();
        return false;
    }
    if (!m_backend->commit()) {
        QUORVEL_LOG_ERROR("Failed to commit migration " + version);
        m_backend->rollback();
        return false;
    }
    QUORVEL_LOG_INFO("Successfully applied migration " + version + ": " + file.name);
    return true;
}

std::vector<MigrationRecord> MigrationEngine::getAppliedMigrations() {
    std::vector<MigrationRecord> records;
    if (!m_backend) return records;
    const auto result =
        m_backend->query("SELECT version, name, applied_at FROM schema_migrations ORDER BY version", {});
    // The caller gets an empty list here as well as when nothing was applied; the log line is what
    // tells them apart.
    if (!result.success) {
        QUORVEL_LOG_ERROR("Failed to query applied migrations: " + result.error);
        return records;
    }
    for (const auto& row : result.value.rows) {
        // The columns are read by position, so their order in the SELECT above has to match the
        // indexes below.
        if (row.size() < 3) continue;
        MigrationRecord record;
        if (!leadingInt32(row[0].second, record.version)) continue;
        record.name = row[1].second;
        record.applied_at = row[2].second;
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace QELTQuorvel
