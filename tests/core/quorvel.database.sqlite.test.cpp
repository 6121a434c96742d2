// SQLite back end: values as text, binding, statement vs raw execution,
// connection life cycle, the factory and connection-text redaction.
#include "quorvel.database.sqlite.h"

#include "quorvel.log.capture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::LogCapture;
namespace fs = std::filesystem;

namespace {

class SQLiteBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("quorvel-sqlite-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "test.db").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    std::string m_path;
    LogCapture m_log;
};

std::string firstValue(const Result<ResultSet>& r) {
    if (!r.success || r.value.rows.empty() || r.value.rows.front().empty()) return "<none>";
    return r.value.rows.front().front().second;
}

}  // namespace

TEST_F(SQLiteBackendTest, EveryStorageClassReadsAsItsText) {
    SQLiteBackend db;
    ASSERT_TRUE(db.connect(m_path));
    const struct {
        const char* name;
        DbValue value;
        std::string want;
    } kCases[] = {
        {"integer-positive", int64_t{7}, "7"},
        {"integer-negative-keeps-sign", int64_t{-42}, "-42"},
        {"integer-full-64-bit-range", int64_t{INT64_MIN}, "-9223372036854775808"},
        {"real-exactly-six-decimals", 2.5, "2.500000"},
        {"real-negative", -1.25, "-1.250000"},
        {"real-too-small-for-six-decimals", 1e-9, "0.000000"},
        {"real-large-without-exponent", 1e20, "100000000000000000000.000000"},
        {"real-rounds-at-sixth-decimal", 0.1234567, "0.123457"},
        {"text-as-stored", std::string("héllo"), "héllo"},
        {"text-cut-at-first-zero-byte", std::string("ab\0cd", 5), "ab"},
        {"text-empty", std::string(), ""},
        {"blob-lower-case-hex", std::vector<uint8_t>{0x00, 0xAB}, "x'00ab'"},
        {"blob-empty-is-not-null", std::vector<uint8_t>{}, "x''"},
        {"null-reads-empty", nullptr, ""},
    };
    for (const auto& c : kCases) {
        const auto r = db.query("SELECT ? AS v", {c.value});
        ASSERT_TRUE(r.success) << c.name << ": " << r.error;
        EXPECT_EQ(firstValue(r), c.want) << c.name;
    }
}

TEST_F(SQLiteBackendTest, ColumnAffinityDecidesTheText) {
    SQLiteBackend db;
    ASSERT_TRUE(db.connect(m_path));
    ASSERT_TRUE(db.executeRaw("CREATE TABLE t (i INTEGER, r REAL, s TEXT)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?, ?, ?)", {int64_t{7}, int64_t{7}, nullptr}).success);
    const auto r = db.query("SELECT i, r, s FROM t", {});
    ASSERT_TRUE(r.success) << r.error;
    ASSERT_EQ(r.value.rowCount, 1u);
    EXPECT_EQ(r.value.columns, (std::vector<std::string>{"i", "r", "s"}));
    const ResultSet::Row want{{"i", "7"}, {"r", "7.000000"}, {"s", ""}};
    EXPECT_EQ(r.value.rows.front(), want);
}

TEST_F(SQLiteBackendTest, BindingByPosition) {
    SQLiteBackend db;
    ASSERT_TRUE(db.connect(m_path));

    // One parameter too many: refused at the surplus position, nothing runs.
    const auto surplus = db.query("SELECT ?", {int64_t{1}, int64_t{2}});
    EXPECT_FALSE(surplus.success);
    EXPECT_EQ(surplus.error, "We failed to bind parameters");
    EXPECT_TRUE(surplus.value.rows.empty());
    const auto surplusExec = db.execute("SELECT ?", {int64_t{1}, int64_t{2}, int64_t{3}});
    EXPECT_FALSE(surplusExec.success);
    EXPECT_EQ(surplusExec.error, "We failed to bind parameters");
    auto line = m_log.find("sqlite", "We failed to bind parameter at index 2: ");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->level, LogLevel::ERROR);

    // Too few: the remaining placeholders are NULL.
    const auto fewer = db.query("SELECT ? AS a, ? AS b", {std::string("x")});
    ASSERT_TRUE(fewer.success) << fewer.error;
    EXPECT_EQ(fewer.value.rows.front(), (ResultSet::Row{{"a", "x"}, {"b", ""}}));
    const auto isNull = db.query("SELECT ?2 IS NULL", {std::string("x")});
    EXPECT_EQ(firstValue(isNull), "1");

    // Caller text is data, never SQL.
    ASSERT_TRUE(db.executeRaw("CREATE TABLE t (s TEXT)"));
    const std::string hostile = "x'); DROP TABLE t; --";
    ASSERT_TRUE(db.execute("INSERT INTO t (s) VALUES (?)", {hostile}).success);
    EXPECT_EQ(firstValue(db.query("SELECT s FROM t", {})), hostile);
}

TEST_F(SQLiteBackendTest, ExecuteRunsTheFirstStatementRawRunsAll) {
    SQLiteBackend db;
    ASSERT_TRUE(db.connect(m_path));
    ASSERT_TRUE(db.executeRaw("CREATE TABLE t (v INTEGER)"));
    const std::string two = "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);";

    const auto r = db.execute(two, {});
    ASSERT_TRUE(r.success) << r.error;
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(firstValue(db.query("SELECT COUNT(*) FROM t", {})), "1");

    EXPECT_TRUE(db.executeRaw(two));
    EXPECT_EQ(firstValue(db.query("SELECT COUNT(*) FROM t", {})), "3");

    // Raw text stops at the first failing statement; earlier ones stay.
    EXPECT_FALSE(db.executeRaw("INSERT INTO t VALUES (9); INSERT INTO nowhere VALUES (1); INSERT INTO t VALUES (9);"));
    EXPECT_EQ(firstValue(db.query("SELECT COUNT(*) FROM t WHERE v = 9", {})), "1");
    EXPECT_NE(m_log.find("sqlite", "We failed to execute raw SQL: no such table: nowhere"), nullptr);
}

TEST_F(SQLiteBackendTest, ChangedRowsAndInsertIds) {
    SQLiteBackend db;
    ASSERT_TRUE(db.connect(m_path));
    ASSERT_TRUE(db.executeRaw("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)"));
    EXPECT_EQ(db.lastInsertId(), 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db.execute("INSERT INTO t (v) VALUES (?)", {int64_t{i}}).success);
    EXPECT_EQ(db.lastInsertId(), 3);

    const auto updated = db.execute("UPDATE t SET v = v + 1 WHERE v >= ?", {int64_t{1}});
    ASSERT_TRUE(updated.success);
    EXPECT_EQ(updated.value, 2);

    // A query reports the connection's id but leaves the stored one alone.
    const auto q = db.query("INSERT INTO t (v) VALUES (10)", {});
    ASSERT_TRUE(q.success) << q.error;
    EXPECT_TRUE(q.value.columns.empty());
    EXPECT_EQ(q.value.rowCount, 0u);
    EXPECT_EQ(q.value.lastInsertId, 4);
    EXPECT_EQ(db.lastInsertId(), 3);

    const auto none = db.query("SELECT id, v FROM t WHERE v > 100", {});
    ASSERT_TRUE(none.success);
    EXPECT_EQ(none.value.columns, (std::vector<std::string>{"id", "v"}));
    EXPECT_EQ(none.value.rowCount, 0u);
}

TEST_F(SQLiteBackendTest, FailuresAreReturnedAndTheConnectionStaysUsable) {
    SQLiteBackend db;
    ASSERT_TRUE(db.connect(m_path));
    ASSERT_TRUE(db.executeRaw("CREATE TABLE t (v INTEGER NOT NULL)"));

    const auto prep = db.execute("INSERT INTO missing VALUES (1)", {});
    EXPECT_FALSE(prep.success);
    EXPECT_EQ(prep.error, "Prepare failed: no such table: missing");
    EXPECT_NE(m_log.find("sqlite", "We failed to prepare statement: no such table: missing | SQL: INSERT INTO missing"),
              nullptr);

    const auto step = db.execute("INSERT INTO t VALUES (?)", {nullptr});
    EXPECT_FALSE(step.success);
    EXPECT_EQ(step.error.rfind("Execute failed: NOT NULL constraint failed", 0), 0u) << step.error;

    const auto qprep = db.query("SELECT nope FROM t", {});
    EXPECT_FALSE(qprep.success);
    EXPECT_EQ(qprep.error, "Prepare failed: no such column: nope");

    EXPECT_TRUE(db.execute("INSERT INTO t VALUES (1)", {}).success);
}

TEST_F(SQLiteBackendTest, ConnectionLifeCycle) {
    SQLiteBackend db;
    EXPECT_FALSE(db.isConnected());
    EXPECT_EQ(db.getBackendName(), "sqlite");

    // Never connected: disconnect is silent; statements fail; raw logs.
    m_log.clear();
    db.disconnect();
    EXPECT_EQ(m_log.sync("sqlite").size(), 0u);
    const auto r = db.execute("SELECT 1", {});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "We are not connected to a database");
    EXPECT_EQ(db.query("SELECT 1", {}).error, "We are not connected to a database");
    EXPECT_EQ(m_log.sync("sqlite").size(), 0u);
    EXPECT_FALSE(db.executeRaw("SELECT 1"));
    EXPECT_EQ(m_log.count("sqlite", "We cannot execute raw SQL - not connected"), 1u);

    ASSERT_TRUE(db.connect(m_path));
    EXPECT_TRUE(db.isConnected());
    EXPECT_EQ(firstValue(db.query("PRAGMA journal_mode", {})), "wal");
    EXPECT_EQ(firstValue(db.query("PRAGMA foreign_keys", {})), "1");
    EXPECT_EQ(firstValue(db.query("PRAGMA busy_timeout", {})), std::to_string(SQLiteBackend::kBusyTimeoutMs));
    ASSERT_TRUE(db.executeRaw("CREATE TABLE t (v INTEGER)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)", {}).success);
    EXPECT_EQ(db.lastInsertId(), 1);

    // Connecting again closes the first connection and resets the id.
    m_log.clear();
    ASSERT_TRUE(db.connect(m_path));
    EXPECT_EQ(m_log.count("sqlite", "We are already connected - disconnecting first"), 1u);
    EXPECT_EQ(db.lastInsertId(), 0);

    db.disconnect();
    EXPECT_FALSE(db.isConnected());
    EXPECT_EQ(db.execute("SELECT 1", {}).error, "We are not connected to a database");
    db.disconnect();  // again: harmless

    // A failed open leaves it disconnected, also after an earlier connection.
    ASSERT_TRUE(db.connect(m_path));
    EXPECT_FALSE(db.connect((m_dir / "no-such-folder" / "x.db").string()));
    EXPECT_FALSE(db.isConnected());
    EXPECT_NE(m_log.find("sqlite", "We failed to open database: "), nullptr);
}

TEST_F(SQLiteBackendTest, MovingTransfersTheConnection) {
    SQLiteBackend a;
    ASSERT_TRUE(a.connect(m_path));
    ASSERT_TRUE(a.executeRaw("CREATE TABLE t (id INTEGER PRIMARY KEY)"));
    ASSERT_TRUE(a.execute("INSERT INTO t DEFAULT VALUES", {}).success);

    SQLiteBackend b(std::move(a));
    EXPECT_FALSE(a.isConnected());
    EXPECT_EQ(a.lastInsertId(), 0);
    EXPECT_TRUE(b.isConnected());
    EXPECT_EQ(b.lastInsertId(), 1);

    SQLiteBackend c;
    ASSERT_TRUE(c.connect((m_dir / "other.db").string()));
    c = std::move(b);
    EXPECT_FALSE(b.isConnected());
    EXPECT_EQ(firstValue(c.query("SELECT COUNT(*) FROM t", {})), "1");
}

TEST_F(SQLiteBackendTest, TransactionsCommitAndRollBack) {
    SQLiteBackend db;
    ASSERT_TRUE(db.connect(m_path));
    ASSERT_TRUE(db.executeRaw("CREATE TABLE t (v INTEGER)"));
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)", {}).success);
    ASSERT_TRUE(db.rollback());
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)", {}).success);
    ASSERT_TRUE(db.commit());
    EXPECT_EQ(firstValue(db.query("SELECT group_concat(v) FROM t", {})), "2");
    EXPECT_FALSE(db.commit());  // no transaction open
}

// An operator's sqlite3 shell holding the write lock for a moment must not
// make an insert fail at once.
TEST_F(SQLiteBackendTest, WaitsForAnotherConnectionsLock) {
    SQLiteBackend db;
    ASSERT_TRUE(db.connect(m_path));
    ASSERT_TRUE(db.executeRaw("CREATE TABLE t (v INTEGER)"));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES (0);", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread releaser([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    const auto r = db.execute("INSERT INTO t VALUES (1)", {});
    releaser.join();
    sqlite3_close(other);
    EXPECT_TRUE(r.success) << r.error;
    EXPECT_EQ(firstValue(db.query("SELECT COUNT(*) FROM t", {})), "2");
}

TEST_F(SQLiteBackendTest, CallsFromManyThreadsAreSerialised) {
    auto db = std::make_shared<SQLiteBackend>();
    ASSERT_TRUE(db->connect(m_path));
    ASSERT_TRUE(db->executeRaw("CREATE TABLE t (v INTEGER)"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (!db->execute("INSERT INTO t VALUES (?)", {int64_t{t * 100 + i}}).success) ++failures;
                if (!db->query("SELECT COUNT(*) FROM t", {}).success) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(firstValue(db->query("SELECT COUNT(*) FROM t", {})), "200");
}

TEST_F(SQLiteBackendTest, FactoryChoosesByName) {
    EXPECT_NE(DatabaseFactory::create("SQLite"), nullptr);
    EXPECT_NE(DatabaseFactory::create("SQLITE3"), nullptr);

    EXPECT_EQ(DatabaseFactory::create("Postgres"), nullptr);
    auto warn = m_log.find("database", "We do not yet support the Postgres backend");
    ASSERT_NE(warn, nullptr);
    EXPECT_EQ(warn->message, "We do not yet support the Postgres backend - it will be available in a future phase");
    EXPECT_EQ(warn->level, LogLevel::WARN);
    for (const char* refused : {"mysql", "MariaDB", "postgresql", "firebird"})
        EXPECT_EQ(DatabaseFactory::create(refused), nullptr) << refused;

    EXPECT_EQ(DatabaseFactory::create(""), nullptr);
    EXPECT_EQ(m_log.count("database", "We do not recognize the backend: "), 1u);

    auto db = DatabaseFactory::createAndConnect("sqlite", m_path);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->isConnected());
    EXPECT_EQ(m_log.count("database", "We created and connected sqlite backend successfully"), 1u);

    const std::string missing = (m_dir / "no-such-folder" / "x.db").string();
    EXPECT_EQ(DatabaseFactory::createAndConnect("sqlite", missing), nullptr);
    EXPECT_NE(m_log.find("sqlite", "We failed to open database: "), nullptr);
    EXPECT_EQ(m_log.count("database", "We created the sqlite backend but failed to connect: " + missing), 1u);
}

TEST(ConnectionRedaction, PasswordsNeverReachTheText) {
    const struct {
        const char* name;
        std::string in;
        std::string want;
    } kCases[] = {
        {"plain-sqlite-path-untouched", "data/quorveltovrin.db", "data/quorveltovrin.db"},
        {"absolute-path-untouched", "/var/lib/q/alerts.db", "/var/lib/q/alerts.db"},
        {"url-user-password", "postgres://admin:s3cret@db.local:5432/q", "postgres://admin:***@db.local:5432/q"},
        {"url-password-with-slash-and-at", "mysql://u:p/w@x@host/db", "mysql://u:***@host/db"},
        {"url-user-without-password", "postgres://admin@db.local/q", "postgres://admin@db.local/q"},
        {"bare-user-password", "u:hunter2@host", "u:***@host"},
        {"key-value-semicolons", "host=a;password=hunter2;db=q", "host=a;password=***;db=q"},
        {"key-value-upper-case", "Host=a; Password=hunter2", "Host=a; Password=***"},
        {"key-value-spaces", "host=a password=hunter2 dbname=q", "host=a password=*** dbname=q"},
        {"key-value-quoted", "password='a b;c' host=x", "password=*** host=x"},
        {"pwd-key", "Server=x;Pwd=hunter2", "Server=x;Pwd=***"},
        {"query-parameter", "file:q.db?user=a&password=hunter2&mode=rw", "file:q.db?user=a&password=***&mode=rw"},
        {"similar-key-untouched", "oldpassword=keep", "oldpassword=keep"},
    };
    for (const auto& c : kCases) EXPECT_EQ(redactConnectionString(c.in), c.want) << c.name;
}

TEST_F(SQLiteBackendTest, ConnectionTextIsRedactedInLogLines) {
    const std::string connection = (m_dir / "no-such-folder" / "q.db;password=hunter2").string();
    EXPECT_EQ(DatabaseFactory::createAndConnect("sqlite", connection), nullptr);
    const auto lines = m_log.sync();
    ASSERT_FALSE(lines.empty());
    for (const LogEntry& e : lines) EXPECT_EQ(e.message.find("hunter2"), std::string::npos) << e.message;
    EXPECT_NE(m_log.find("sqlite", "We are connecting to SQLite database: "), nullptr);
}
