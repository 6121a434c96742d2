// SQLite implementation of IDatabaseBackend, and the factory that picks a
// back end by name.
#pragma once

#include "quorvel.database.backend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace QELTQuorvel {

// One SQLite connection, opened serialized with WAL journaling, foreign keys
// on and a busy timeout, so a second reader or writer on the same file (an
// operator's sqlite3 shell) delays a statement instead of failing it at once.
// Every call below takes the operation lock for its whole run; a call waits
// for the one running on another thread and, on a locked file, at most
// kBusyTimeoutMs for the other connection.
class SQLiteBackend : public IDatabaseBackend {
public:
    // How long a statement waits for another connection's lock on the file.
    static constexpr int kBusyTimeoutMs = 2000;

    SQLiteBackend();
    ~SQLiteBackend() override;
    SQLiteBackend(SQLiteBackend&& other) noexcept;
    SQLiteBackend& operator=(SQLiteBackend&& other) noexcept;
    SQLiteBackend(const SQLiteBackend&) = delete;
    SQLiteBackend& operator=(const SQLiteBackend&) = delete;

    // Opens (creating the file, not its folder) the database at `path`.
    bool connect(const std::string& path) override;
    void disconnect() override;  // idempotent
    bool isConnected() const override { return m_connected.load(); }
    std::string getBackendName() const override { return "sqlite"; }
    // SQLite's message for a failed open or a refused switch to WAL
    // ("attempt to write a readonly database", "file is not a database").
    std::string lastError() const override;

    // A statement that still meets another connection's lock after
    // kBusyTimeoutMs fails with `busy` set and logs only a DEBUG line (the
    // caller decides whether to wait and says so); other failures log ERROR.
    Result<int64_t> execute(const std::string& sql, const std::vector<DbValue>& params) override;
    Result<ResultSet> query(const std::string& sql, const std::vector<DbValue>& params) override;

    // BEGIN / COMMIT / ROLLBACK through executeRaw().
    bool beginTransaction() override;
    bool commit() override;
    bool rollback() override;

    int64_t lastInsertId() const override { return m_lastInsertId.load(); }
    bool executeRaw(const std::string& sql) override;

    // The text a query returns for column `column` of the statement's current row.
    static std::string columnText(sqlite3_stmt* statement, int column);

private:
    bool bindParams(sqlite3_stmt* statement, const std::vector<DbValue>& params);
    void closeLocked();  // with the operation lock held
    void setLastError(std::string message);

    sqlite3* m_db = nullptr;
    std::mutex m_mutex;  // the operation lock
    std::atomic<bool> m_connected{false};
    std::atomic<int64_t> m_lastInsertId{0};
    mutable std::mutex m_errorMutex;
    std::string m_lastError;  // guarded by m_errorMutex
};

// Chooses a back end by name, case-insensitively: "sqlite" / "sqlite3".
// Names of products not built in are refused with a WARN line, unknown
// names with an ERROR line. Any thread; createAndConnect blocks while the
// database opens.
class DatabaseFactory {
public:
    // A new, unconnected back end, or null.
    static std::unique_ptr<IDatabaseBackend> create(const std::string& backend);
    // A connected back end, or null after any failure (already logged);
    // `reason`, when given, receives the back end's lastError() of a failed
    // connect.
    static std::unique_ptr<IDatabaseBackend> createAndConnect(const std::string& backend,
                                                              const std::string& connection,
                                                              std::string* reason = nullptr);
};

// `connection` with any password replaced by "***" ("password=…" / "pwd=…"
// values up to the next ';', '&' or blank, and the "user:pass@" of a URL),
// so connection text can go into a log line.
std::string redactConnectionString(const std::string& connection);

}  // namespace QELTQuorvel
