// The start-up database step: a database that cannot keep alerts (a folder
// or file that refuses writes, a file that is no database) is said to be
// unusable once, with its path, SQLite's reason and the consequence.
#include "quorvel.database.startup.h"

#include "quorvel.database.backend.h"
#include "quorvel.database.sqlite.h"
#include "quorvel.log.capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace QELTQuorvel;
namespace fs = std::filesystem;

namespace {

struct Line {
    LogLevel level;
    std::string message;
};

class DatabaseStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("quorvel-dbstart-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "data");
    }
    void TearDown() override {
        fs::permissions(m_dir / "data", fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_dir);
    }

    std::shared_ptr<IDatabaseBackend> open(const std::string& path,
                                           const std::string& migrations = QUORVEL_SOURCE_DIR "/sql/migrations") {
        DatabaseStartupHooks hooks;
        hooks.log = [this](LogLevel level, const std::string&, const std::string& message) {
            m_lines.push_back({level, message});
        };
        hooks.connected = [this] { ++m_connectedCalls; };
        return openAlertDatabase("sqlite", path, migrations, hooks);
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const Line& line : m_lines)
            if (line.level == LogLevel::ERROR) out.push_back(line.message);
        return out;
    }
    // The folder's mode does not stop a privileged user (root in a container).
    bool modesAreEnforced() const { return ::access((m_dir / "data").c_str(), W_OK) != 0; }

    fs::path m_dir;
    std::vector<Line> m_lines;
    int m_connectedCalls = 0;
    Testing::LogCapture m_log;  // the back end's own lines
};

size_t countHolding(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    return n;
}

}  // namespace

TEST_F(DatabaseStartupTest, WritableFileOpensMigratesAndSaysNothingWrong) {
    const auto db = open((m_dir / "data/alerts.db").string());
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->isConnected());
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(m_connectedCalls, 1);
    ASSERT_GE(m_lines.size(), 2u);
    EXPECT_EQ(m_lines[0].message, "Database connected successfully (sqlite)");
    EXPECT_EQ(m_lines[1].message.rfind("Migrations complete, schema version: ", 0), 0u);
}

TEST_F(DatabaseStartupTest, FileThatIsNotADatabaseIsReportedOnceAndDropped) {
    const std::string path = (m_dir / "data/alerts.db").string();
    std::ofstream(path) << "these are notes, not a database\n" << std::string(4096, 'x');
    const auto db = open(path);
    EXPECT_FALSE(db);
    EXPECT_EQ(countHolding(errors(), "cannot be used"), 1u);
    EXPECT_EQ(countHolding(errors(), "Database " + path + " cannot be used (file is not a database): "
                                         "alerts will be kept in memory only"),
              1u)
        << ::testing::PrintToString(errors());
    EXPECT_EQ(countHolding(errors(), "Migration failed: "), 1u);
}

TEST_F(DatabaseStartupTest, FolderThatCannotHoldTheFileIsReportedOnce) {
    // "data" is a plain file here, so nothing can be created beneath it.
    fs::remove_all(m_dir / "data");
    std::ofstream(m_dir / "data") << "x";
    const std::string path = (m_dir / "data/alerts.db").string();
    const auto db = open(path);
    EXPECT_FALSE(db);
    EXPECT_EQ(m_connectedCalls, 0);
    const std::vector<std::string> e = errors();
    ASSERT_EQ(e.size(), 2u) << ::testing::PrintToString(e);
    EXPECT_EQ(e[0], "Failed to connect to database (sqlite: " + path + ")");
    EXPECT_EQ(e[1], "Database " + path + " cannot be used (unable to open database file): "
                    "alerts will be kept in memory only");
    fs::remove(m_dir / "data");
    fs::create_directories(m_dir / "data");
}

TEST_F(DatabaseStartupTest, ReadOnlyFolderOrFileIsReportedOnceAndDropped) {
    const struct {
        const char* name;
        bool existingFile;  // made (and migrated) before the folder turns read-only
    } kCases[] = {
        {"new-file-in-read-only-folder", false},
        {"existing-file-read-only", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_dir / "data" / (std::string(c.name) + ".db");
        if (c.existingFile) {
            ASSERT_TRUE(open(file.string()));
            fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        fs::permissions(m_dir / "data", fs::perms::owner_read | fs::perms::owner_exec);
        if (!modesAreEnforced()) GTEST_SKIP() << "file modes do not bind a privileged user";
        m_lines.clear();
        const auto db = open(file.string());
        EXPECT_FALSE(db);
        EXPECT_EQ(countHolding(errors(), "cannot be used ("), 1u) << ::testing::PrintToString(errors());
        EXPECT_EQ(countHolding(errors(), "Database " + file.string()), 1u);
        EXPECT_EQ(countHolding(errors(), "): alerts will be kept in memory only"), 1u);
        fs::permissions(m_dir / "data", fs::perms::owner_all);
    }
}

// Started from a folder without the migrations: a new file would get no
// alert table and refuse every alert. The step names what is missing, does
// not use the database and writes no schema into it; a database that has
// the table from an earlier run is used as before.
TEST_F(DatabaseStartupTest, MissingMigrationsLeaveADatabaseWithoutTheAlertTableUnused) {
    const std::string path = (m_dir / "data" / "alerts.db").string();
    const std::string noMigrations = (m_dir / "elsewhere" / "sql" / "migrations").string();
    EXPECT_EQ(open(path, noMigrations), nullptr);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Migrations missing: " + noMigrations +
                                " holds no migration files and the database has no table alert_events",
                            "Database " + path + " cannot be used (no table alert_events and no migrations in " +
                                noMigrations + " to create it): alerts will be kept in memory only"}));
    for (const Line& line : m_lines) EXPECT_EQ(line.message.find("Migrations complete"), std::string::npos);
    EXPECT_EQ(m_log.find("sqlite", "We failed"), nullptr) << "the question for the table is no failure";
    {
        auto reader = DatabaseFactory::createAndConnect("sqlite", path);
        ASSERT_NE(reader, nullptr);
        const auto tables = reader->query("SELECT COUNT(*) FROM sqlite_master", {});
        ASSERT_TRUE(tables.success);
        EXPECT_EQ(tables.value.rows.at(0).at(0).second, "0") << "a schema was written into the file";
    }

    // Migrated once from the right folder, the same file then works without them.
    m_lines.clear();
    auto migrated = open(path);
    ASSERT_NE(migrated, nullptr);
    migrated->disconnect();
    m_lines.clear();
    auto reused = open(path, noMigrations);
    EXPECT_NE(reused, nullptr);
    EXPECT_TRUE(errors().empty());
}
