// SQLite back end: connection set-up, statements with positional binding,
// rows as text, and the factory that chooses a back end by name.
#include "quorvel.database.sqlite.h"

#include "quorvel.logging.engine.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <type_traits>

#define QUORVEL_LOG_MODULE "sqlite"

namespace QELTQuorvel {

namespace {

// SQLITE_BUSY: another connection holds the lock past the busy timeout;
// SQLITE_LOCKED: a conflicting statement of this process. Both pass.
bool isBusyCode(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string errorText(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "unknown error";
}

// Runs one fixed pragma, logging `failure` + SQLite's message or `success`.
// Returns SQLite's message, empty on success.
std::string runPragma(sqlite3* db, const char* sql, const char* failure, const char* success) {
    char* error = nullptr;
    std::string message;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        message = error ? error : "unknown error";
        QUORVEL_LOG_WARN(std::string(failure) + message);
    } else {
        QUORVEL_LOG_DEBUG(success);
    }
    sqlite3_free(error);
    return message;
}

// Fixed notation with six decimals, independent of the process locale (a Qt
// program switches LC_NUMERIC to the user's, which may use a comma).
std::string fixedSix(double value) {
    char buf[400];  // DBL_MAX has 309 integer digits
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) return "0.000000";
    return std::string(buf, end);
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

SQLiteBackend::SQLiteBackend() { QUORVEL_LOG_DEBUG("We created SQLite backend instance"); }

SQLiteBackend::~SQLiteBackend() {
    if (m_connected.load()) disconnect();
}

SQLiteBackend::SQLiteBackend(SQLiteBackend&& other) noexcept {
    std::lock_guard<std::mutex> lock(other.m_mutex);
    m_db = std::exchange(other.m_db, nullptr);
    m_connected.store(other.m_connected.exchange(false));
    m_lastInsertId.store(other.m_lastInsertId.exchange(0));
}

SQLiteBackend& SQLiteBackend::operator=(SQLiteBackend&& other) noexcept {
    if (this == &other) return *this;
    if (m_connected.load()) disconnect();
    std::scoped_lock lock(m_mutex, other.m_mutex);
    if (m_db) sqlite3_close_v2(m_db);  // a handle left by a failed close
    m_db = std::exchange(other.m_db, nullptr);
    m_connected.store(other.m_connected.exchange(false));
    m_lastInsertId.store(other.m_lastInsertId.exchange(0));
    return *this;
}

void SQLiteBackend::closeLocked() {
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_connected.store(false);
    m_lastInsertId.store(0);
}

bool SQLiteBackend::connect(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connected.load()) {
        QUORVEL_LOG_WARN("We are already connected - disconnecting first");
        closeLocked();
    }
    QUORVEL_LOG_INFO("We are connecting to SQLite database: " + redactConnectionString(path));
    setLastError({});

    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        QUORVEL_LOG_ERROR("We failed to open database: " + errorText(db));
        setLastError(errorText(db));
        if (db) sqlite3_close_v2(db);
        m_db = nullptr;
        m_connected.store(false);
        return false;
    }
    m_db = db;
    // Set before the pragmas: switching to WAL itself needs the file lock.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // The first write to the file: a read-only file or folder, or a file
    // that is no database, fails here.
    setLastError(runPragma(m_db, "PRAGMA journal_mode=WAL;", "We could not enable WAL mode: ",
                           "We enabled WAL journal mode"));
    runPragma(m_db, "PRAGMA foreign_keys=ON;", "We could not enable foreign keys: ",
              "We enabled foreign key enforcement");

    m_connected.store(true);
    m_lastInsertId.store(0);
    QUORVEL_LOG_INFO("We successfully connected to SQLite database");
    return true;
}

std::string SQLiteBackend::lastError() const {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_lastError;
}

void SQLiteBackend::setLastError(std::string message) {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_lastError = std::move(message);
}

void SQLiteBackend::disconnect() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db) {
        m_connected.store(false);
        return;
    }
    QUORVEL_LOG_INFO("We are disconnecting from SQLite database");
    // close_v2 never leaves the handle half-open: a statement still alive
    // would only defer the close, and none outlives its call here.
    if (sqlite3_close_v2(m_db) != SQLITE_OK) {
        QUORVEL_LOG_WARN("We encountered an issue closing database: " + errorText(m_db));
    }
    m_db = nullptr;
    m_connected.store(false);
    m_lastInsertId.store(0);
    QUORVEL_LOG_INFO("We disconnected from SQLite database");
}

// ---------------------------------------------------------------- statements

bool SQLiteBackend::bindParams(sqlite3_stmt* statement, const std::vector<DbValue>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        const int position = static_cast<int>(i + 1);
        const int rc = std::visit(
            [&](const auto& v) -> int {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::nullptr_t>) {
                    return sqlite3_bind_null(statement, position);
                } else if constexpr (std::is_same_v<V, int64_t>) {
                    return sqlite3_bind_int64(statement, position, v);
                } else if constexpr (std::is_same_v<V, double>) {
                    return sqlite3_bind_double(statement, position, v);
                } else if constexpr (std::is_same_v<V, std::string>) {
                    return sqlite3_bind_text64(statement, position, v.data(), v.size(), SQLITE_TRANSIENT,
                                               SQLITE_UTF8);
                } else {
                    // A null pointer would bind NULL, so an empty blob gets a valid address.
                    static const uint8_t kEmpty = 0;
                    return sqlite3_bind_blob64(statement, position, v.empty() ? &kEmpty : v.data(), v.size(),
                                               SQLITE_TRANSIENT);
                }
            },
            params[i]);
        if (rc != SQLITE_OK) {
            QUORVEL_LOG_ERROR("We failed to bind parameter at index " + std::to_string(position) + ": " +
                                  errorText(sqlite3_db_handle(statement)));
            return false;
        }
    }
    return true;
}

std::string SQLiteBackend::columnText(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return std::to_string(static_cast<long long>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return fixedSix(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return text ? std::string(text) : std::string();  // up to the first zero byte
    }
    case SQLITE_BLOB: {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        std::string out;
        out.reserve(3 + 2 * static_cast<size_t>(size));
        out += "x'";
        for (int i = 0; i < size && bytes; ++i) {
            out += kHex[bytes[i] >> 4];
            out += kHex[bytes[i] & 0x0f];
        }
        out += '\'';
        return out;
    }
    default:
        return {};
    }
}

Result<int64_t> SQLiteBackend::execute(const std::string& sql, const std::vector<DbValue>& params) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db || !m_connected.load()) return Result<int64_t>::fail("We are not connected to a database");

    sqlite3_stmt* statement = nullptr;
    const int prepared = sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (prepared != SQLITE_OK) {
        const std::string message = errorText(m_db);
        sqlite3_finalize(statement);
        if (isBusyCode(prepared)) {
            QUORVEL_LOG_DEBUG("We found the database locked by another connection | SQL: " + sql);
            return Result<int64_t>::failBusy("Prepare failed: " + message);
        }
        QUORVEL_LOG_ERROR("We failed to prepare statement: " + message + " | SQL: " + sql);
        return Result<int64_t>::fail("Prepare failed: " + message);
    }
    if (!statement) return Result<int64_t>::ok(0);  // blank text or only comments: nothing to run
    if (!params.empty() && !bindParams(statement, params)) {
        sqlite3_finalize(statement);
        return Result<int64_t>::fail("We failed to bind parameters");
    }
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        const int64_t changed = sqlite3_changes64(m_db);
        m_lastInsertId.store(sqlite3_last_insert_rowid(m_db));
        sqlite3_finalize(statement);
        QUORVEL_LOG_DEBUG("We executed statement affecting " + std::to_string(changed) + " rows");
        return Result<int64_t>::ok(changed);
    }
    const std::string message = errorText(m_db);
    sqlite3_finalize(statement);
    if (isBusyCode(rc)) {
        // Another connection holds the file: the caller decides whether to
        // wait and says so; a line per attempt would only repeat it.
        QUORVEL_LOG_DEBUG("We found the database locked by another connection | SQL: " + sql);
        return Result<int64_t>::failBusy("Execute failed: " + message);
    }
    if ((rc & 0xff) == SQLITE_FULL) {
        // A full disk, or the database at its page limit: as with a busy
        // one, the caller decides whether to wait and says so.
        QUORVEL_LOG_DEBUG("We found the database full | SQL: " + sql);
        return Result<int64_t>::failFull("Execute failed: " + message);
    }
    QUORVEL_LOG_ERROR("We failed to execute statement: " + message + " | SQL: " + sql);
    return Result<int64_t>::fail("Execute failed: " + message);
}

Result<ResultSet> SQLiteBackend::query(const std::string& sql, const std::vector<DbValue>& params) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db || !m_connected.load()) return Result<ResultSet>::fail("We are not connected to a database");

    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        const std::string message = errorText(m_db);
        QUORVEL_LOG_ERROR("We failed to prepare query: " + message + " | SQL: " + sql);
        sqlite3_finalize(statement);
        return Result<ResultSet>::fail("Prepare failed: " + message);
    }
    if (statement && !params.empty() && !bindParams(statement, params)) {
        sqlite3_finalize(statement);
        return Result<ResultSet>::fail("We failed to bind parameters");
    }

    ResultSet set;
    // Blank text (only comments) prepares to no statement at all.
    const int columnCount = statement ? sqlite3_column_count(statement) : 0;
    set.columns.reserve(static_cast<size_t>(columnCount));
    for (int c = 0; c < columnCount; ++c) {
        const char* name = sqlite3_column_name(statement, c);
        set.columns.emplace_back(name ? name : "");
    }
    int rc = statement ? sqlite3_step(statement) : SQLITE_DONE;
    while (rc == SQLITE_ROW) {
        ResultSet::Row row;
        row.reserve(static_cast<size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c)
            row.emplace_back(set.columns[static_cast<size_t>(c)], columnText(statement, c));
        set.rows.push_back(std::move(row));
        rc = sqlite3_step(statement);
    }
    if (rc != SQLITE_DONE) {
        const std::string message = errorText(m_db);
        QUORVEL_LOG_ERROR("We encountered an error while reading rows: " + message);
        sqlite3_finalize(statement);
        return Result<ResultSet>::fail("Query step failed: " + message);
    }
    set.rowCount = set.rows.size();
    set.lastInsertId = sqlite3_last_insert_rowid(m_db);
    sqlite3_finalize(statement);
    QUORVEL_LOG_DEBUG("We queried " + std::to_string(set.rowCount) + " rows across " + std::to_string(columnCount) +
                          " columns");
    return Result<ResultSet>::ok(std::move(set));
}

bool SQLiteBackend::executeRaw(const std::string& sql) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_db || !m_connected.load()) {
        QUORVEL_LOG_ERROR("We cannot execute raw SQL - not connected");
        return false;
    }
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        QUORVEL_LOG_ERROR(std::string("We failed to execute raw SQL: ") + (error ? error : "unknown error"));
        sqlite3_free(error);
        return false;
    }
    QUORVEL_LOG_DEBUG("We executed raw SQL successfully");
    return true;
}

bool SQLiteBackend::beginTransaction() {
    QUORVEL_LOG_DEBUG("We are beginning a transaction");
    return executeRaw("BEGIN");
}

bool SQLiteBackend::commit() {
    QUORVEL_LOG_DEBUG("We are committing the transaction");
    return executeRaw("COMMIT");
}

bool SQLiteBackend::rollback() {
    QUORVEL_LOG_WARN("We are rolling back the transaction");
    return executeRaw("ROLLBACK");
}

// ---------------------------------------------------------------- factory

std::unique_ptr<IDatabaseBackend> DatabaseFactory::create(const std::string& backend) {
    std::string lower = backend;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "sqlite" || lower == "sqlite3") {
        QUORVEL_LOG(LogLevel::INFO, "database", "We are creating SQLite3 backend");
        return std::make_unique<SQLiteBackend>();
    }
    if (lower == "mysql" || lower == "mariadb" || lower == "postgres" || lower == "postgresql" ||
        lower == "firebird") {
        QUORVEL_LOG(LogLevel::WARN, "database",
                    "We do not yet support the " + backend + " backend - it will be available in a future phase");
        return nullptr;
    }
    QUORVEL_LOG(LogLevel::ERROR, "database", "We do not recognize the backend: " + backend);
    return nullptr;
}

std::unique_ptr<IDatabaseBackend> DatabaseFactory::createAndConnect(const std::string& backend,
                                                                    const std::string& connection,
                                                                    std::string* reason) {
    auto db = create(backend);
    if (!db) return nullptr;
    if (!db->connect(connection)) {
        if (reason) *reason = db->lastError();
        QUORVEL_LOG(LogLevel::ERROR, "database", "We created the " + backend + " backend but failed to connect: " +
                                                     redactConnectionString(connection));
        return nullptr;
    }
    QUORVEL_LOG(LogLevel::INFO, "database", "We created and connected " + backend + " backend successfully");
    return db;
}

// ---------------------------------------------------------------- redaction

std::string redactConnectionString(const std::string& connection) {
    std::string out = connection;
    auto lowerCopy = [](const std::string& s) {
        std::string l = s;
        std::transform(l.begin(), l.end(), l.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return l;
    };

    // key=value pairs: password=..., pwd=...
    for (const char* key : {"password=", "pwd="}) {
        const std::string k = key;
        size_t from = 0;
        for (;;) {
            const std::string lower = lowerCopy(out);
            const size_t at = lower.find(k, from);
            if (at == std::string::npos) break;
            // Only a whole key: at the start or after a separator.
            if (at > 0 && std::isalnum(static_cast<unsigned char>(lower[at - 1]))) {
                from = at + k.size();
                continue;
            }
            const size_t valueStart = at + k.size();
            size_t valueEnd = valueStart;
            if (valueStart < out.size() && (out[valueStart] == '\'' || out[valueStart] == '"')) {
                const size_t close = out.find(out[valueStart], valueStart + 1);
                valueEnd = close == std::string::npos ? out.size() : close + 1;
            } else {
                while (valueEnd < out.size() && out[valueEnd] != ';' && out[valueEnd] != '&' &&
                       !std::isspace(static_cast<unsigned char>(out[valueEnd])))
                    ++valueEnd;
            }
            out.replace(valueStart, valueEnd - valueStart, "***");
            from = valueStart + 3;
        }
    }

    // URL user information: scheme://user:pass@host/... or user:pass@host.
    // After a scheme the password may hold '/', so the last '@' ends it.
    const size_t scheme = out.find("://");
    size_t userStart = 0;
    size_t atSign = std::string::npos;
    if (scheme != std::string::npos) {
        userStart = scheme + 3;
        atSign = out.rfind('@');
    } else {
        const size_t authorityEnd = std::min(out.find('/'), out.size());
        atSign = out.find('@');
        if (atSign != std::string::npos && atSign >= authorityEnd) atSign = std::string::npos;
    }
    if (atSign != std::string::npos && atSign > userStart) {
        const size_t colon = out.find(':', userStart);
        if (colon != std::string::npos && colon < atSign) out.replace(colon + 1, atSign - colon - 1, "***");
    }
    return out;
}

}  // namespace QELTQuorvel
