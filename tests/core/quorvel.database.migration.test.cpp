// Schema migrations: file selection and order, one transaction per file,
// stopping at the first failure, and the version bookkeeping.
#include "quorvel.database.migration.h"

#include "quorvel.database.sqlite.h"
#include "quorvel.log.capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::LogCapture;
namespace fs = std::filesystem;

namespace {

// Passes every call to a real back end, failing the ones a test picks.
class FailingBackend : public IDatabaseBackend {
public:
    // The wrapped back end is shared with the fixture, so a test can break the engine's calls and
    // still inspect the same open connection directly through m_db.
    explicit FailingBackend(std::shared_ptr<IDatabaseBackend> inner) : m_inner(std::move(inner)) {}
    bool connect(const std::string& c) override { return m_inner->connect(c); }
    void disconnect() override { m_inner->disconnect(); }
    bool isConnected() const override { return m_inner->isConnected(); }
    std::string getBackendName() const override { return m_inner->getBackendName(); }
    Result<int64_t> execute(const std::string& sql, const std::vector<DbValue>& p) override {
        return m_inner->execute(sql, p);
    }
    Result<ResultSet> query(const std::string& sql, const std::vector<DbValue>& p) override {
        // The inner back end is not called here. Writes, raw SQL and transactions still pass
        // through, so an engine that ignored the failed read could go on to change the schema.
        if (failQueries) return Result<ResultSet>::fail("database is locked");
        return m_inner->query(sql, p);
    }
    // When failBegin is set the short circuit keeps the call from the real back end, so no
    // transaction is opened.
    bool beginTransaction() override { return !failBegin && m_inner->beginTransaction(); }
    // A refused commit leaves the real transaction open with its changes pending. Only a following
    // rollback() clears it, which is what the commit test depends on.
    bool commit() override { return !failCommit && m_inner->commit(); }
    bool rollback() override { return m_inner->rollback(); }
    int64_t lastInsertId() const override { return m_inner->lastInsertId(); }
    bool executeRaw(const std::string& sql) override { return m_inner->executeRaw(sql); }

    // The switches are read at each call, so a test may flip them between runs of one engine.
    bool failQueries = false;
    bool failBegin = false;
    bool failCommit = false;

private:
    std::shared_ptr<IDatabaseBackend> m_inner;
};

class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run in parallel processes out of each
        // other's files.
        m_dir = fs::temp_directory_path() /
                ("quorvel-migration-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A leftover directory could hold an old test.db whose recorded version would make the
        // engine skip files.
        fs::remove_all(m_dir);
        m_folder = m_dir / "migrations";
        // This also creates the parent m_dir, which must exist before connect() because SQLite
        // does not create missing directories for a database file.
        fs::create_directories(m_folder);
        m_db = std::make_shared<SQLiteBackend>();
        ASSERT_TRUE(m_db->connect((m_dir / "test.db").string()));
    }
    void TearDown() override {
        // The connection is closed before its database file is deleted.
        m_db->disconnect();
        fs::remove_all(m_dir);
    }

    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the engine reads it. An existing file is truncated, which lets a test replace
    // a broken migration under the same name.
    void write(const std::string& name, const std::string& sql) { std::ofstream(m_folder / name) << sql; }
    bool tableExists(const std::string& table) {
        // This runs on the engine's own connection, so it would also see a table created in a
        // transaction that is still open. A false result after a failure therefore shows that the
        // rollback took place.
        const auto r = m_db->query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
        return r.success && !r.value.rows.empty() && r.value.rows.front().front().second == "1";
    }
    std::string folder() const { return m_folder.string(); }

    fs::path m_dir;
    fs::path m_folder;
    std::shared_ptr<SQLiteBackend> m_db;
    LogCapture m_log;
};

}  // namespace

TEST_F(MigrationTest, PicksMatchingFilesInNumberOrder) {
    const struct {
        const char* file;
        bool taken;
    } kFiles[] = {
        {"3_x.SQL", false},          // extension is case-sensitive
        {"readme.md", false},
        {"abc_1.sql", false},        // number must lead
        {"4.sql", false},            // no separator and title
        {"005_a.b.sql", true},       // leading zeros; dots in the title
        {"6__x.sql", true},          // title "_x"
        {"2-add-index.sql", true},   // hyphen separator
        {"010_late.sql", true},      // sorted by number, not by text
        {"99999999999_huge.sql", false},
    };
    for (const auto& f : kFiles) write(f.file, "SELECT 1;");
    // The name fits the pattern, so only the check for the entry's type can keep this directory
    // out.
    fs::create_directories(m_folder / "7_folder.sql");
    // The target is never created. The link's name is valid, but there is no regular file behind
    // it.
    fs::create_symlink(m_folder / "missing-target", m_folder / "8_broken.sql");
    // A link to a regular file is accepted, and its number and title come from the link's own
    // name: 9 and "linked", not 5 and "a.b".
    fs::create_symlink(m_folder / "005_a.b.sql", m_folder / "9_linked.sql");

    MigrationEngine engine(m_db);
    const auto files = engine.parseMigrationFiles(folder());
    std::vector<std::pair<int32_t, std::string>> got;
    for (const auto& f : files) got.emplace_back(f.version, f.name);
    // The whole vector is compared, so order counts too. Sorted as text, "010" would come before
    // "2"; as numbers 10 comes last, and the leading zero does not make it octal 8.
    const std::vector<std::pair<int32_t, std::string>> want{
        {2, "add-index"}, {5, "a.b"}, {6, "_x"}, {9, "linked"}, {10, "late"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(files.front().path, (m_folder / "2-add-index.sql").string());

    for (const char* skipped : {"3_x.SQL", "readme.md", "abc_1.sql", "4.sql"})
        EXPECT_EQ(m_log.count("migration", std::string("Skipping non-migration file: ") + skipped), 1u) << skipped;
    // The name has the right shape, but 99999999999 is above the int32_t limit of 2147483647, so
    // it gets its own message instead of the one for misnamed files.
    EXPECT_EQ(m_log.count("migration", "Could not parse version from: 99999999999_huge.sql"), 1u);
    EXPECT_EQ(m_log.count("migration", "Found 5 migration file(s) in " + folder()), 1u);
    EXPECT_EQ(m_log.find("migration", "Skipping non-migration file: 7_folder.sql"), nullptr);
}

TEST_F(MigrationTest, AppliesEachFileOnceAndRecordsIt) {
    write("1_first.sql", "CREATE TABLE a (v INTEGER);");
    write("2_second.sql", "CREATE TABLE b (v INTEGER); INSERT INTO b VALUES (1);");
    write("5_fifth.sql", "-- nothing to do yet\n   \n");  // only comments: runs and is recorded
    MigrationEngine engine(m_db);
    EXPECT_EQ(engine.getCurrentVersion(), 0);

    const auto result = engine.migrate(folder());
    EXPECT_TRUE(result.success) << result.error;
    EXPECT_TRUE(result.error.empty());
    // The version is the highest number applied, not the number of files: three files numbered 1,
    // 2 and 5 give 5.
    EXPECT_EQ(engine.getCurrentVersion(), 5);
    EXPECT_EQ(m_log.count("migration", "Migration complete. Applied 3 migration(s). Schema now at version 5"), 1u);

    const auto records = engine.getAppliedMigrations();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].version, 2);
    EXPECT_EQ(records[1].name, "second");
    // regex_match must cover the whole string, so fractions of a second or a time zone suffix
    // would fail here.
    EXPECT_TRUE(std::regex_match(records[1].applied_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << records[1].applied_at;

    // Run again: nothing applied, nothing duplicated.
    m_log.clear();
    EXPECT_TRUE(engine.migrate(folder()).success);
    EXPECT_EQ(m_log.count("migration", "Migration complete. Applied 0 migration(s). Schema now at version 5"), 1u);
    // The second file inserts one row, so a count of 2 would mean its insert had run twice.
    const auto rows = m_db->query("SELECT COUNT(*) FROM b", {});
    EXPECT_EQ(rows.value.rows.front().front().second, "1");

    // A lower number added later is skipped for good.
    write("3_late.sql", "CREATE TABLE late (v INTEGER);");
    // 3 is below the recorded version 5, so the file is passed over and the run still succeeds.
    EXPECT_TRUE(engine.migrate(folder()).success);
    EXPECT_FALSE(tableExists("late"));
}

TEST_F(MigrationTest, FailingFileRollsBackAndStopsTheRun) {
    write("1_ok.sql", "CREATE TABLE a (v INTEGER);");
    // The first two statements are valid, so the rollback has both a table and a row to undo when
    // the third one fails.
    write("2_broken.sql", "CREATE TABLE b (v INTEGER);\nINSERT INTO b VALUES (1);\nTHIS IS NOT SQL;");
    write("3_after.sql", "CREATE TABLE c (v INTEGER);");
    MigrationEngine engine(m_db);

    const auto result = engine.migrate(folder());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "Migration 2 (broken) failed");
    EXPECT_TRUE(tableExists("a"));   // the earlier file stays applied
    EXPECT_FALSE(tableExists("b"));  // the failing file left nothing behind
    EXPECT_FALSE(tableExists("c"));  // later files are not tried
    EXPECT_EQ(engine.getCurrentVersion(), 1);
    EXPECT_EQ(m_log.count("migration", "Migration SQL failed for version 2 (broken)"), 1u);
    EXPECT_EQ(m_log.count("sqlite", "We are rolling back the transaction"), 1u);
    EXPECT_EQ(m_log.find("migration", "Applying migration 3"), nullptr);

    // Mended, the next start resumes after the last committed file.
    write("2_broken.sql", "CREATE TABLE b (v INTEGER);");
    // The run starts from version 1. File 1 must be skipped, since its CREATE TABLE would fail on
    // the existing table.
    EXPECT_TRUE(engine.migrate(folder()).success);
    EXPECT_TRUE(tableExists("b"));
    EXPECT_TRUE(tableExists("c"));
    EXPECT_EQ(engine.getCurrentVersion(), 3);
}

TEST_F(MigrationTest, FilesThatCannotRunFailTheRun) {
    const struct {
        const char* name;
        const char* file;
        const char* sql;
        const char* logLine;
    } kCases[] = {
        {"own-transaction-nests", "1_nested.sql", "BEGIN; CREATE TABLE x (v INTEGER); COMMIT;",
         "Migration SQL failed for version 1 (nested)"},
        {"empty-file", "1_empty.sql", "", "Migration file is empty: "},
    };
    for (const auto& c : kCases) {
        // Each case needs a folder with only its own file. The database is kept, which works
        // because a failed run leaves the version at 0 and file 1 of the next case still counts as
        // pending.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        write(c.file, c.sql);
        m_log.clear();
        MigrationEngine engine(m_db);
        const auto result = engine.migrate(folder());
        EXPECT_FALSE(result.success) << c.name;
        EXPECT_NE(m_log.find("migration", c.logLine), nullptr) << c.name;
        EXPECT_EQ(engine.getCurrentVersion(), 0) << c.name;
        EXPECT_FALSE(tableExists("x")) << c.name;
    }

    // A file that vanished between listing and reading.
    MigrationEngine engine(m_db);
    const std::string gone = (m_folder / "7_gone.sql").string();
    // Calling applyMigration() directly with a hand-made entry skips the listing step, so the
    // engine meets a path that no longer leads to a file.
    EXPECT_FALSE(engine.applyMigration({7, "gone", gone}));
    EXPECT_EQ(m_log.count("migration", "Cannot open migration file: " + gone), 1u);
}

TEST_F(MigrationTest, EqualNumbersBothRunOneRecordKept) {
    write("4_one.sql", "CREATE TABLE one (v INTEGER);");
    write("4_two.sql", "CREATE TABLE two (v INTEGER);");
    MigrationEngine engine(m_db);
    // Both files run because each is compared with the version read at the start, 0. If the
    // version were read again after the first file, it would be 4 and the second file would be
    // skipped.
    ASSERT_TRUE(engine.migrate(folder()).success);
    EXPECT_TRUE(tableExists("one"));
    EXPECT_TRUE(tableExists("two"));
    EXPECT_EQ(engine.getAppliedMigrations().size(), 1u);
}

TEST_F(MigrationTest, MissingOrEmptyFolderSucceeds) {
    MigrationEngine engine(m_db);
    const std::string missing = (m_dir / "nowhere").string();
    EXPECT_TRUE(engine.migrate(missing).success);
    EXPECT_EQ(m_log.count("migration", "Migrations directory does not exist: " + missing), 1u);
    EXPECT_EQ(m_log.count("migration", "No migration files found in " + missing), 1u);

    EXPECT_TRUE(engine.migrate(folder()).success);
    EXPECT_EQ(m_log.count("migration", "Found 0 migration file(s) in " + folder()), 1u);
    EXPECT_EQ(m_log.count("migration", "No migration files found in " + folder()), 1u);
    // The bookkeeping table is created even when there is nothing to apply.
    EXPECT_TRUE(tableExists("schema_migrations"));
}

// A version that cannot be read must not be taken for a fresh database,
// which would run every file again on top of the existing schema.
TEST_F(MigrationTest, UnreadableVersionFailsInsteadOfRerunning) {
    write("1_counter.sql", "CREATE TABLE counter (v INTEGER); INSERT INTO counter VALUES (1);");
    ASSERT_TRUE(MigrationEngine(m_db).migrate(folder()).success);
    // This file is pending, so a run that got past the version check would have work to do and
    // would change the row count.
    write("2_more.sql", "INSERT INTO counter VALUES (2);");

    auto failing = std::make_shared<FailingBackend>(m_db);
    failing->failQueries = true;
    MigrationEngine engine(failing);
    const auto result = engine.migrate(folder());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "Failed to read current schema version");
    // A failed read gives 0 here, the same answer as for a fresh database, so migrate() has to
    // tell the two apart by other means.
    EXPECT_EQ(engine.getCurrentVersion(), 0);
    // The count is read through m_db because queries on the wrapper still fail. One row means that
    // neither file ran in the failed attempt.
    const auto rows = m_db->query("SELECT COUNT(*) FROM counter", {});
    EXPECT_EQ(rows.value.rows.front().front().second, "1");
}

TEST_F(MigrationTest, TransactionFailuresAreReported) {
    write("1_a.sql", "CREATE TABLE a (v INTEGER);");
    auto failing = std::make_shared<FailingBackend>(m_db);
    MigrationEngine engine(failing);

    failing->failBegin = true;
    // The returned error is the same for a failed begin and a failed commit; only the log tells
    // which step it was.
    EXPECT_EQ(engine.migrate(folder()).error, "Migration 1 (a) failed");
    EXPECT_EQ(m_log.count("migration", "Failed to begin transaction for migration 1"), 1u);
    EXPECT_FALSE(tableExists("a"));

    failing->failBegin = false;
    failing->failCommit = true;
    EXPECT_EQ(engine.migrate(folder()).error, "Migration 1 (a) failed");
    EXPECT_EQ(m_log.count("migration", "Failed to commit migration 1"), 1u);
    // The SQL did run inside a real transaction this time, so the table is absent only because the
    // engine rolled back after the refused commit.
    EXPECT_FALSE(tableExists("a"));
    EXPECT_EQ(engine.getCurrentVersion(), 0);
}

TEST_F(MigrationTest, ShippedMigrationsApplyCleanly) {
    MigrationEngine engine(m_db);
    // The build must define QUORVEL_SOURCE_DIR as a string holding the source root.
    const std::string shipped = std::string(QUORVEL_SOURCE_DIR) + "/sql/migrations";
    const auto result = engine.migrate(shipped);
    ASSERT_TRUE(result.success) << result.error;
    // A lower bound is used so that adding a migration does not require a change here.
    EXPECT_GE(engine.getCurrentVersion(), 1);
    EXPECT_TRUE(tableExists("alert_events"));
    EXPECT_TRUE(engine.migrate(shipped).success);  // idempotent
}
