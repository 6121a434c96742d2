// The database interface the programs use: positional parameters in, every
// value back as text. SQLiteBackend (quorvel.database.sqlite.h) implements it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace QELTQuorvel {

// One statement parameter. Element i of a parameter vector binds to
// placeholder i + 1.
using DbValue = std::variant<std::nullptr_t, int64_t, double, std::string, std::vector<uint8_t>>;

// Outcome of a database call: on failure `value` is value-initialised and
// `error` says why; on success `error` is empty. `busy` marks a failure
// because another connection held the database past the wait: the same
// call can succeed once that connection lets go. `full` marks one because
// the database or its disk is full: the same call can succeed once space is
// freed.
template <typename T>
struct Result {
    bool success = false;
    T value{};
    std::string error;
    bool busy = false;
    bool full = false;

    static Result ok(T v) { return Result{true, std::move(v), {}, false, false}; }
    static Result fail(std::string why) { return Result{false, T{}, std::move(why), false, false}; }
    static Result failBusy(std::string why) { return Result{false, T{}, std::move(why), true, false}; }
    static Result failFull(std::string why) { return Result{false, T{}, std::move(why), false, true}; }
};

// Rows of a query, every value as text: INTEGER in decimal, FLOAT with six
// decimals ("2.500000"), TEXT as stored, BLOB as x'00ab', NULL as "".
struct ResultSet {
    using Row = std::vector<std::pair<std::string, std::string>>;  // (column name, value text)

    std::vector<std::string> columns;
    std::vector<Row> rows;
    uint64_t rowCount = 0;
    int64_t lastInsertId = 0;  // the connection's, when the query finished
};

// A connection to one database. Implementations serialise their calls, so any
// thread may call any operation; each call blocks for its statement's run.
// Nothing throws: failures come back as false or a failed Result.
class IDatabaseBackend {
public:
    virtual ~IDatabaseBackend() = default;

    // `connection`: for SQLite, the database file path. Closes an open
    // connection first. False when the database cannot be opened.
    virtual bool connect(const std::string& connection) = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    virtual std::string getBackendName() const = 0;
    // Any thread. Why the last connect() failed, or why the database it
    // opened cannot be written to (its journal could not be set up), in the
    // database's own words; empty when neither happened.
    virtual std::string lastError() const { return {}; }

    // Runs the first statement of `sql` once; the value is the changed-row count.
    virtual Result<int64_t> execute(const std::string& sql, const std::vector<DbValue>& params) = 0;
    // Runs the first statement of `sql` to the end and returns every row.
    virtual Result<ResultSet> query(const std::string& sql, const std::vector<DbValue>& params) = 0;

    // A transaction belongs to the connection: statements other threads send
    // between begin and commit join it.
    virtual bool beginTransaction() = 0;
    virtual bool commit() = 0;
    virtual bool rollback() = 0;

    // Row id stored by the last successful execute(), from any thread.
    virtual int64_t lastInsertId() const = 0;

    // Runs every statement of `sql` in order, stopping at the first failure
    // (earlier statements keep their effect). No parameters: fixed text only.
    virtual bool executeRaw(const std::string& sql) = 0;
};

}  // namespace QELTQuorvel
