// Schema migrations: numbered SQL files from a folder, each applied once, in
// number order, in its own transaction, recorded in table schema_migrations.
#pragma once

#include "quorvel.database.backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QELTQuorvel {

// One migration file: "<digits>[_-]<name>.sql".
struct MigrationFile {
    int32_t version = 0;
    std::string name;
    std::string path;  // the folder joined with the file name
};

// One row of schema_migrations.
struct MigrationRecord {
    int32_t version = 0;
    std::string name;
    std::string applied_at;  // SQLite's UTC "YYYY-MM-DD HH:MM:SS"
};

struct MigrationResult {
    bool success = false;
    std::string error;  // empty on success
};

// Runs on the calling thread and blocks while the statements run; takes no
// lock of its own (the back end serialises each statement). Run it before
// anything else uses the back end: other threads' statements would join a
// migration's transaction. Nothing throws.
class MigrationEngine {
public:
    // `backend` must be connected.
    explicit MigrationEngine(std::shared_ptr<IDatabaseBackend> backend);

    // Applies every file above the current version, in order, stopping at the
    // first that fails (earlier files stay applied). Fails as well when the
    // current version cannot be read or the folder cannot be listed.
    MigrationResult migrate(const std::string& folder);

    // Highest applied version; 0 when none or when it cannot be read.
    int getCurrentVersion();
    bool ensureMigrationTable();
    // Matching files, ascending by version; empty when the folder is missing.
    std::vector<MigrationFile> parseMigrationFiles(const std::string& folder);
    // One file in one transaction: its SQL, then its schema_migrations row.
    bool applyMigration(const MigrationFile& file);
    std::vector<MigrationRecord> getAppliedMigrations();

private:
    // False when the version query itself failed; `version` is then 0.
    bool readCurrentVersion(int& version);
    // False when the folder exists but cannot be listed or examined.
    bool listMigrationFiles(const std::string& folder, std::vector<MigrationFile>& files);

    std::shared_ptr<IDatabaseBackend> m_backend;
};

}  // namespace QELTQuorvel
