// Alert system: numbering, de-duplication timing, history, the alert_events
// row, severity levels, callbacks, and ids that go on across runs; rows
// while another connection holds the database: callers never wait, every
// row is written once and in order when the lock goes, the backlog's bound
// drops the oldest waiting rows and counts them, each episode is said once.
#include "quorvel.alert.system.h"

#include "quorvel.alert.store.h"

#include "quorvel.database.migration.h"
#include "quorvel.database.sqlite.h"
#include "quorvel.log.capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::LogCapture;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kSecondUs = 1'000'000;
constexpr int64_t kBaseUs = 1'700'000'000'000'000;  // a fixed wall-clock moment

// Takes the timestamp from the caller, so the de-duplication tests choose the gap between two
// alerts exactly and do not depend on how fast they run. A timestamp of 0 asks fireAlert() to
// stamp the current time instead.
AlertEvent alertAt(const std::string& type, int64_t timestampUs, Severity severity = 0) {
    AlertEvent e;
    e.alert_type = type;
    e.timestamp_us = timestampUs;
    e.severity = severity;
    e.description = "test " + type;
    return e;
}

// Gives each test its own folder, database file path and log capture. The database is opened only
// by tests that call openDatabase(); the others run the alert system in memory alone.
class AlertSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps tests that run in parallel processes out of each other's
        // database files.
        m_dir = fs::temp_directory_path() /
                ("quorvel-alert-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would bring old rows along, and ids
        // would then not start at 1.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_dbPath = (m_dir / "alerts.db").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A connected back end on the test's database file with the shipped schema.
    std::shared_ptr<IDatabaseBackend> openDatabase() {
        // The checks here are EXPECT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one. A caller therefore has to test the
        // pointer itself. A failed migration is reported too, but the connected back end is still
        // returned.
        std::shared_ptr<IDatabaseBackend> db = DatabaseFactory::createAndConnect("sqlite", m_dbPath);
        EXPECT_NE(db, nullptr);
        if (!db) return nullptr;
        const auto result = MigrationEngine(db).migrate(std::string(QUORVEL_SOURCE_DIR) + "/sql/migrations");
        EXPECT_TRUE(result.success) << result.error;
        return db;
    }
    static std::string scalar(IDatabaseBackend& db, const std::string& sql) {
        const auto r = db.query(sql, {});
        if (!r.success || r.value.rows.empty()) return "<none>";
        return r.value.rows.front().front().second;
    }

    fs::path m_dir;
    std::string m_dbPath;
    // As a member of the base fixture it exists before a test body builds its AlertSystem and
    // outlives it, also where the alert system is a member of a derived fixture.
    LogCapture m_log;
};

}  // namespace

// Walks one alert system through the steps in order, each building on the state left by those
// before. With the default 5 s window, 6 s passes because it is measured from the accepted alert
// at 0, not from the suppressed one at 3 s. That makes 6 s the new start: 11 s minus 1 µs is too
// early, and 11 s exactly passes.
TEST_F(AlertSystemTest, DeduplicationCountsFromTheLastAcceptedAlert) {
    const struct {
        const char* name;
        const char* type;
        int64_t offsetUs;
        bool accepted;
    } kSteps[] = {
        {"first-of-a-type-passes", "emf", 0, true},
        {"inside-window-suppressed", "emf", 3 * kSecondUs, false},
        {"window-counts-from-accepted-not-suppressed", "emf", 6 * kSecondUs, true},
        {"again-inside-window", "emf", 9 * kSecondUs, false},
        {"one-microsecond-short-suppressed", "emf", 11 * kSecondUs - 1, false},
        {"exactly-the-window-passes", "emf", 11 * kSecondUs, true},
        {"earlier-timestamp-is-a-duplicate", "emf", 10 * kSecondUs, false},
        {"other-type-never-suppressed", "temperature", 11 * kSecondUs, true},
        {"letter-case-makes-another-type", "EMF", 11 * kSecondUs, true},
    };
    AlertSystem alerts;
    int64_t expectedId = 1;
    for (const auto& s : kSteps) {
        const AlertEvent e = alertAt(s.type, kBaseUs + s.offsetUs);
        // Asked before firing, so this also checks that isDuplicate() only looks: if it noted the
        // alert as fired, the fireAlert() below would suppress every step that should pass.
        EXPECT_EQ(alerts.isDuplicate(e), !s.accepted) << s.name;
        const int64_t id = alerts.fireAlert(e);
        // Every alert uses up a number, suppressed or not.
        EXPECT_EQ(id, s.accepted ? expectedId : -1) << s.name;
        // Counted up outside the accepted case on purpose. The accepted steps get ids 1, 3, 6, 8
        // and 9; the suppressed ones use up 2, 4, 5 and 7.
        ++expectedId;
    }
    // Only accepted alerts enter the history: three of "emf" and one each of "temperature" and
    // "EMF".
    EXPECT_EQ(alerts.getAlertCount(), 5u);
    EXPECT_EQ(m_log.count("alert", "Deduplicated alert type 'emf' within 5.000000s window"), 4u);
}

// With a window of half a second, a repeat after 250,000 µs is suppressed and one after exactly
// 500,000 µs passes. It gets id 3 because the suppressed one used up 2.
TEST_F(AlertSystemTest, WindowIsSettable) {
    AlertSystem alerts;
    alerts.setDeduplicationWindow(0.5);
    EXPECT_EQ(m_log.count("alert", "Deduplication window set to 0.500000 seconds"), 1u);
    EXPECT_EQ(alerts.fireAlert(alertAt("a", kBaseUs)), 1);
    EXPECT_EQ(alerts.fireAlert(alertAt("a", kBaseUs + kSecondUs / 4)), -1);
    EXPECT_EQ(alerts.fireAlert(alertAt("a", kBaseUs + kSecondUs / 2)), 3);
    EXPECT_EQ(m_log.count("alert", "Deduplicated alert type 'a' within 0.500000s window"), 1u);
}

TEST_F(AlertSystemTest, StampsAndKeepsTimestamps) {
    AlertSystem alerts;
    // Read before the alert is fired, so it is a lower bound for the stamp that fireAlert() puts
    // on an alert with timestamp 0.
    const int64_t before = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    AlertEvent now = alertAt("now", 0);
    now.id = 999;  // overwritten
    const int64_t id = alerts.fireAlert(now);
    const auto stored = alerts.getById(id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->id, 1);
    EXPECT_GE(stored->timestamp_us, before);

    alerts.fireAlert(alertAt("given", kBaseUs));
    EXPECT_EQ(alerts.getById(2)->timestamp_us, kBaseUs);
    EXPECT_FALSE(alerts.getById(42).has_value());
}

// Severities 0 to 3 map to INFO, WARN, ERROR and FATAL. Higher numbers write no alert line, yet
// the alert still gets an id, a place in the history and its callback.
TEST_F(AlertSystemTest, LogLevelFollowsSeverity) {
    const struct {
        Severity severity;
        bool logged;
        LogLevel level;
    } kCases[] = {{0, true, LogLevel::INFO},
                  {1, true, LogLevel::WARN},
                  {2, true, LogLevel::ERROR},
                  {3, true, LogLevel::FATAL},
                  {4, false, LogLevel::INFO},
                  {7, false, LogLevel::INFO}};
    AlertSystem alerts;
    std::vector<int64_t> seen;
    alerts.addCallback([&](const AlertEvent& e) { seen.push_back(e.severity); });
    for (const auto& c : kCases) {
        // All cases share one timestamp, so each needs a type of its own or the second would be
        // suppressed as a repeat of the first.
        const std::string type = "sev" + std::to_string(c.severity);
        AlertEvent e = alertAt(type, kBaseUs, c.severity);
        e.description = "level check";
        const int64_t id = alerts.fireAlert(e);
        ASSERT_GT(id, 0);
        const std::string line = "Alert #" + std::to_string(id) + " [" + type + "] level check";
        const auto entry = m_log.find("alert", line);
        if (c.logged) {
            ASSERT_NE(entry, nullptr) << int(c.severity);
            EXPECT_EQ(entry->level, c.level) << int(c.severity);
            EXPECT_EQ(entry->file, "src/quorvel.alert.system");
        } else {
            EXPECT_EQ(entry, nullptr) << int(c.severity);
        }
    }
    // Unlogged severities are still accepted, kept and passed on.
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4, 7}));
    EXPECT_EQ(alerts.getAlertCount(), 6u);
}

// An exception from one callback must stop neither the callbacks after it nor the firing itself:
// fireAlert() still returns the id. Both kinds are covered, since a thrown int is not a
// std::exception and carries no text, and so gets the "Unknown" log line.
TEST_F(AlertSystemTest, CallbacksRunInOrderAndSurviveThrows) {
    AlertSystem alerts;
    std::vector<std::string> calls;
    alerts.addCallback([&](const AlertEvent&) { calls.push_back("first"); });
    alerts.addCallback([&](const AlertEvent&) {
        calls.push_back("throws-std");
        throw std::runtime_error("sink gone");
    });
    alerts.addCallback([&](const AlertEvent&) {
        calls.push_back("throws-int");
        throw 42;
    });
    alerts.addCallback([&](const AlertEvent& e) { calls.push_back("last#" + std::to_string(e.id)); });
    EXPECT_EQ(m_log.count("alert", "Alert callback registered (total: 4)"), 1u);

    EXPECT_EQ(alerts.fireAlert(alertAt("x", kBaseUs)), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "throws-std", "throws-int", "last#1"}));
    EXPECT_EQ(m_log.count("alert", "Callback exception for alert #1: sink gone"), 1u);
    EXPECT_EQ(m_log.count("alert", "Unknown callback exception for alert #1"), 1u);

    // A suppressed alert reaches no callback.
    calls.clear();
    EXPECT_EQ(alerts.fireAlert(alertAt("x", kBaseUs + 1)), -1);
    EXPECT_TRUE(calls.empty());

    alerts.clearCallbacks();
    EXPECT_EQ(m_log.count("alert", "Cleared 4 alert callbacks"), 1u);
    alerts.fireAlert(alertAt("y", kBaseUs));
    EXPECT_TRUE(calls.empty());
}

// Callbacks run without the locks: one may fire alerts and add callbacks.
TEST_F(AlertSystemTest, CallbackMayReenter) {
    AlertSystem alerts;
    int lateCalls = 0;
    alerts.addCallback([&](const AlertEvent& e) {
        // Without this check the nested "inner" alert and the "later" one below would run the body
        // too and register further counters, so lateCalls would no longer show which firing called
        // what.
        if (e.alert_type != "outer") return;
        alerts.fireAlert(alertAt("inner", e.timestamp_us));
        alerts.addCallback([&](const AlertEvent&) { ++lateCalls; });
        // Both alerts are already in the history here, which shows that an alert is stored before
        // its callbacks run.
        EXPECT_EQ(alerts.getAlertCount(), 2u);
    });
    EXPECT_EQ(alerts.fireAlert(alertAt("outer", kBaseUs)), 1);
    EXPECT_EQ(lateCalls, 0);  // added during the firing: first called next time
    alerts.fireAlert(alertAt("later", kBaseUs));
    EXPECT_EQ(lateCalls, 1);
}

// A window that goes takes its forwarder out; the others keep their order.
TEST_F(AlertSystemTest, RemovedCallbackIsNeverCalledAgain) {
    AlertSystem alerts;
    std::vector<std::string> calls;
    // The returned id is the only handle for taking a callback out again, so an owner that can go
    // away before the alert system has to keep it.
    const uint64_t a = alerts.addCallback([&](const AlertEvent&) { calls.push_back("a"); });
    const uint64_t b = alerts.addCallback([&](const AlertEvent&) { calls.push_back("b"); });
    const uint64_t c = alerts.addCallback([&](const AlertEvent&) { calls.push_back("c"); });
    EXPECT_NE(a, b);
    EXPECT_EQ(alerts.callbackCount(), 3u);

    EXPECT_TRUE(alerts.removeCallback(b));
    EXPECT_FALSE(alerts.removeCallback(b));       // removed twice
    EXPECT_FALSE(alerts.removeCallback(c + 99));  // never handed out
    EXPECT_EQ(alerts.callbackCount(), 2u);
    EXPECT_EQ(m_log.count("alert", "Alert callback removed (total: 2)"), 1u);
    alerts.fireAlert(alertAt("x", kBaseUs));
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));

    // Ids are not reused after a clear, so a stale id removes nothing new.
    alerts.clearCallbacks();
    const uint64_t d = alerts.addCallback([](const AlertEvent&) {});
    // Numbering goes on after clearCallbacks(). If it began again at 1, the stale id a would match
    // the new callback and the removal below would take out a stranger's.
    EXPECT_GT(d, c);
    EXPECT_FALSE(alerts.removeCallback(a));
    EXPECT_EQ(alerts.callbackCount(), 1u);
}

TEST_F(AlertSystemTest, HistoryQueriesAndAcknowledgement) {
    AlertSystem alerts;
    // Four distinct types one second apart get ids 1 to 4 at 0, 1, 2 and 3 s after the base.
    for (int i = 0; i < 4; ++i) alerts.fireAlert(alertAt("t" + std::to_string(i), kBaseUs + i * kSecondUs));
    EXPECT_EQ(alerts.getHistory(0).size(), 4u);
    // The start time is inclusive: from 2 s on the result holds the alerts at 2 s and 3 s, oldest
    // first, hence id 3 in front.
    const auto recent = alerts.getHistory(kBaseUs + 2 * kSecondUs);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent.front().id, 3);
    EXPECT_TRUE(alerts.getHistory(kBaseUs + 10 * kSecondUs).empty());

    alerts.acknowledge(2);
    EXPECT_EQ(m_log.count("alert", "Acknowledged alert #2 [t1]"), 1u);
    EXPECT_TRUE(alerts.getById(2)->acknowledged);
    const auto active = alerts.getActive();
    ASSERT_EQ(active.size(), 3u);
    // With 2 acknowledged, the active list is 1, 3, 4 in firing order, so index 1 holds id 3.
    EXPECT_EQ(active[1].id, 3);

    // An unknown id is logged and otherwise ignored; the caller gets no error.
    alerts.acknowledge(77);
    EXPECT_EQ(m_log.count("alert", "Attempted to acknowledge unknown alert #77"), 1u);
}

// A long session must not grow the history without bound.
TEST_F(AlertSystemTest, HistoryKeepsTheNewestAlerts) {
    AlertSystem alerts;
    // Five more than fit, so ids 1 to 5 are pushed out and 6 becomes the oldest. Severity 7 below
    // keeps the run from writing one log line per alert, and a separate type for each keeps
    // de-duplication out of the way.
    const size_t total = AlertSystem::kMaxHistory + 5;
    for (size_t i = 0; i < total; ++i)
        alerts.fireAlert(alertAt("t" + std::to_string(i), kBaseUs + static_cast<int64_t>(i), 7));
    EXPECT_EQ(alerts.getAlertCount(), AlertSystem::kMaxHistory);
    EXPECT_FALSE(alerts.getById(5).has_value());
    const auto all = alerts.getHistory(0);
    EXPECT_EQ(all.front().id, 6);
    EXPECT_EQ(all.back().id, static_cast<int64_t>(total));
}

// The duplicate check and the note of the last accepted time have to be one step. If two threads
// could both check before either noted its time, more than one alert would pass.
TEST_F(AlertSystemTest, ConcurrentAlertsOfOneTypePassOnce) {
    AlertSystem alerts;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Timestamps run from 0 to 119 µs past the base, far inside the 5 s window. As an
            // earlier timestamp counts as a duplicate too, exactly one passes whichever thread
            // comes first.
            for (int i = 0; i < 50; ++i)
                if (alerts.fireAlert(alertAt("burst", kBaseUs + t * 10 + i, 7)) > 0) ++accepted;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(accepted.load(), 1);
    // 8 threads times 50 alerts used up numbers 1 to 400, so no number was lost or given out twice
    // in the race.
    EXPECT_EQ(alerts.fireAlert(alertAt("next", kBaseUs, 7)), 401);
}

TEST_F(AlertSystemTest, RowLandsWithAllTwelveColumns) {
    auto db = openDatabase();
    ASSERT_NE(db, nullptr);
    AlertSystem alerts;
    alerts.setDatabaseBackend(db);
    EXPECT_EQ(m_log.count("alert", "Database backend set: sqlite"), 1u);

    AlertEvent e;
    e.alert_type = "emf_anomaly";
    e.severity = 2;
    e.source_app = "quorveltovrinravlix";
    e.frequency_hz = 433920000.0;
    e.amplitude_dbm = -47.25;
    e.sensor_type = 1;
    e.sensor_value = 12.5;
    e.description = "EMF spike 'kitchen'";  // quotes are data
    e.correlation_id = "03fa-91c2-e00b";
    e.timestamp_us = kBaseUs;
    const int64_t id = alerts.fireAlert(e);
    ASSERT_EQ(id, 1);
    // Rows are written in the background after fireAlert() has returned, so a test has to wait
    // here before it reads the table.
    ASSERT_TRUE(alerts.waitUntilStored(5000));

    const auto r = db->query("SELECT * FROM alert_events", {});
    ASSERT_TRUE(r.success) << r.error;
    ASSERT_EQ(r.value.rowCount, 1u);
    // The whole row is compared in column order, so a renamed, moved or added column in the schema
    // fails here as well. Values come back as text, with six decimals for the real numbers.
    const ResultSet::Row want{{"id", "1"},
                              {"alert_type", "emf_anomaly"},
                              {"severity", "2"},
                              {"source_app", "quorveltovrinravlix"},
                              {"frequency_hz", "433920000.000000"},
                              {"amplitude_dbm", "-47.250000"},
                              {"sensor_type", "1"},
                              {"sensor_value", "12.500000"},
                              {"description", "EMF spike 'kitchen'"},
                              {"acknowledged", "0"},
                              {"correlation_id", "03fa-91c2-e00b"},
                              {"timestamp_us", "1700000000000000"}};
    EXPECT_EQ(r.value.rows.front(), want);

    alerts.acknowledge(id);
    // An acknowledgement goes through the same background storage as the row, so it needs a wait
    // of its own.
    ASSERT_TRUE(alerts.waitUntilStored(5000));
    EXPECT_EQ(scalar(*db, "SELECT acknowledged FROM alert_events WHERE id = 1"), "1");
    EXPECT_EQ(m_log.find("alert", "Failed to"), nullptr);
}

// Ids go on where the previous run stopped: no alert of a later run is
// refused by the table, and none acknowledges an old row.
TEST_F(AlertSystemTest, IdsContinueAcrossRunsOnOneDatabase) {
    {
        auto db = openDatabase();
        ASSERT_NE(db, nullptr);
        AlertSystem run1;
        run1.setDatabaseBackend(db);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(run1.fireAlert(alertAt("r1-" + std::to_string(i), kBaseUs)), i + 1);
        run1.fireAlert(alertAt("r1-0", kBaseUs + 1));  // suppressed; uses up 4 in memory only
        // Shut down before disconnecting: the rows may still be waiting, and shutdown() is what
        // gets them written while the connection is open.
        run1.shutdown();
        db->disconnect();
    }
    {
        auto db = openDatabase();
        ASSERT_NE(db, nullptr);
        AlertSystem run2;
        run2.setDatabaseBackend(db);
        const int64_t id = run2.fireAlert(alertAt("r2", kBaseUs));
        // Numbering resumes after the highest id in the table, which is 3. The number 4 used up by
        // the suppressed alert of the first run was never stored, so it is free to be given out.
        EXPECT_EQ(id, 4);
        run2.acknowledge(id);
        ASSERT_TRUE(run2.waitUntilStored(5000));
        EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM alert_events"), "4");
        EXPECT_EQ(scalar(*db, "SELECT SUM(acknowledged) FROM alert_events"), "1");
        EXPECT_EQ(scalar(*db, "SELECT alert_type FROM alert_events WHERE acknowledged = 1"), "r2");
    }
    EXPECT_EQ(m_log.find("alert", "Failed to persist alert to database"), nullptr);
}

// A back end bound before it connects is seeded when it first reports connected.
TEST_F(AlertSystemTest, LateConnectingBackendStillContinuesIds) {
    {
        auto db = openDatabase();
        AlertSystem run1;
        run1.setDatabaseBackend(db);
        run1.fireAlert(alertAt("a", kBaseUs));
        run1.fireAlert(alertAt("b", kBaseUs));
    }
    auto db = std::make_shared<SQLiteBackend>();
    AlertSystem run2;
    run2.setDatabaseBackend(db);
    // A back end that is not connected is reported as cleared when it is set, but it is kept: the
    // alert fired after connect() below is stored through it.
    EXPECT_EQ(m_log.count("alert", "Database backend cleared"), 1u);
    EXPECT_EQ(run2.fireAlert(alertAt("offline", kBaseUs)), 1);  // not stored
    ASSERT_TRUE(db->connect(m_dbPath));
    // The table already holds 1 and 2 from the first run. Going on from the in-memory count would
    // give 2 here, and the table would refuse the row or mix the two alerts up.
    EXPECT_EQ(run2.fireAlert(alertAt("online", kBaseUs)), 3);
    ASSERT_TRUE(run2.waitUntilStored(5000));
    EXPECT_EQ(scalar(*db, "SELECT group_concat(id) FROM alert_events"), "1,2,3");
    EXPECT_EQ(m_log.find("alert", "Failed to persist alert to database"), nullptr);
}

// A missing table is an error that waiting does not cure, so it is logged at once and the row is
// given up, unlike a busy or full database. The alert still reaches the history and the callbacks.
TEST_F(AlertSystemTest, DatabaseTroubleNeverLosesTheAlert) {
    // Connected, but the schema was never created.
    std::shared_ptr<IDatabaseBackend> db = DatabaseFactory::createAndConnect("sqlite", m_dbPath);
    ASSERT_NE(db, nullptr);
    AlertSystem alerts;
    alerts.setDatabaseBackend(db);
    int called = 0;
    alerts.addCallback([&](const AlertEvent&) { ++called; });
    EXPECT_EQ(alerts.fireAlert(alertAt("a", kBaseUs)), 1);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(alerts.getAlertCount(), 1u);
    // Returns true although nothing was written: it waits until no row is pending, and a row that
    // was given up is no longer pending.
    ASSERT_TRUE(alerts.waitUntilStored(5000));
    const auto line = m_log.find("alert", "Failed to persist alert to database: ");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->message, "Failed to persist alert to database: Prepare failed: no such table: alert_events");
    EXPECT_EQ(line->level, LogLevel::ERROR);

    // No back end or a disconnected one: silently in memory only.
    m_log.clear();
    db->disconnect();
    EXPECT_GT(alerts.fireAlert(alertAt("b", kBaseUs)), 0);
    alerts.setDatabaseBackend(nullptr);
    EXPECT_GT(alerts.fireAlert(alertAt("c", kBaseUs)), 0);
    // With no connected back end an alert is simply not queued for storage, so no failure is
    // logged for "b" or "c".
    EXPECT_EQ(m_log.find("alert", "Failed to"), nullptr);
    EXPECT_EQ(alerts.getAlertCount(), 3u);
}

// Shutdown clears the history, the callbacks and the last-fired times. The id counter and the
// window length stay.
TEST_F(AlertSystemTest, ShutdownEmptiesButKeepsNumbering) {
    AlertSystem alerts;
    alerts.setDeduplicationWindow(60.0);
    int called = 0;
    alerts.addCallback([&](const AlertEvent&) { ++called; });
    alerts.fireAlert(alertAt("a", kBaseUs));
    alerts.fireAlert(alertAt("b", kBaseUs));
    alerts.shutdown();
    EXPECT_EQ(m_log.count("alert", "Alert system shutting down with 2 alerts in history"), 1u);
    EXPECT_EQ(m_log.count("alert", "Alert system shutdown complete"), 1u);
    EXPECT_EQ(alerts.getAlertCount(), 0u);

    // Last-fired times are gone too, the window stays 60 s.
    EXPECT_EQ(alerts.fireAlert(alertAt("a", kBaseUs + kSecondUs)), 3);
    // 29 s after the last accepted "a". That is suppressed only if the 60 s window survived the
    // shutdown; the default of 5 s would let it pass.
    EXPECT_EQ(alerts.fireAlert(alertAt("a", kBaseUs + 30 * kSecondUs)), -1);
    // Two calls from before the shutdown. The third accepted alert adds none because the callback
    // went with it.
    EXPECT_EQ(called, 2);
}

TEST(AlertSystemStatic, CorrelationIdsAreThreeHexGroups) {
    const std::regex shape("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}");
    const std::string a = AlertSystem::generateCorrelationId();
    const std::string b = AlertSystem::generateCorrelationId();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_TRUE(std::regex_match(b, shape)) << b;
    // Two equal ids would turn up by chance once in 2^48 runs, about 2.8e14, so a failure here
    // means the generator repeats itself.
    EXPECT_NE(a, b);  // 48 random bits
}

// The other tests build their own AlertSystem objects instead of using this shared one, so that
// each starts with an empty history and id 1.
TEST(AlertSystemStatic, OneInstancePerProcess) {
    EXPECT_EQ(&AlertSystem::instance(), &AlertSystem::instance());
}

// ---- rows while the database is held --------------------------------------

namespace {

using namespace std::chrono_literals;

constexpr int64_t kStoreBaseUs = 1'700'000'000'000'000;

// Fired from 1 upwards on a fresh alert system, n is also the id the alert gets, so a stored row
// can be checked against its own id: row 15 holds "alert 15".
AlertEvent storeAlertOfType(int n) {
    AlertEvent e;
    e.alert_type = "kind-" + std::to_string(n);  // distinct types: none is a repeat
    e.timestamp_us = kStoreBaseUs + n;
    e.description = "alert " + std::to_string(n);
    return e;
}

// Two connections to one database file: m_alerts writes through m_db, while m_holder takes the
// write lock to keep it out and reads back what was committed. Storage notices are collected as
// they come.
class AlertStorageTest : public AlertSystemTest {
protected:
    void SetUp() override {
        AlertSystemTest::SetUp();
        m_db = openDatabase();
        // A fatal failure in SetUp() skips the test body but not TearDown(), which is why the
        // pointers are checked again there.
        ASSERT_NE(m_db, nullptr);
        m_alerts.setDatabaseBackend(m_db);
        m_alerts.setStorageNoticeCallback([this](LogLevel, const std::string& message) {
            std::lock_guard<std::mutex> lock(m_noticeMutex);
            m_notices.push_back(message);
        });
        // A second connection plays the operator's sqlite3 shell.
        m_holder = DatabaseFactory::createAndConnect("sqlite", m_dbPath);
        ASSERT_NE(m_holder, nullptr);
    }
    void TearDown() override {
        // Has to come first. It ends the background writing before the connections close and the
        // folder is removed. The notice mutex and list are also declared after m_alerts and so
        // destroyed before it; a notice arriving then would use members that are gone.
        m_alerts.shutdown();
        if (m_holder) m_holder->disconnect();
        if (m_db) m_db->disconnect();
        AlertSystemTest::TearDown();
    }
    // Returns a copy made under the lock, because notices can arrive from the writer while the
    // test thread reads.
    std::vector<std::string> notices() {
        std::lock_guard<std::mutex> lock(m_noticeMutex);
        return m_notices;
    }
    // Waits until the store has said that the database is busy.
    bool waitForBusyNotice(std::chrono::milliseconds timeout = 10s) {
        // Returns on the first notice of whatever kind, so it tells the start of an episode only
        // if nothing was said before. The limit is well above the 2 s busy timeout that has to run
        // out before the writer learns of the lock.
        for (const auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
            if (!notices().empty()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Reads through the second connection, so a row seen here has been committed by the first. It
    // also works while that connection itself holds the write lock.
    std::string storedScalar(const std::string& sql) {
        const auto r = m_holder->query(sql, {});
        if (!r.success || r.value.rows.empty()) return "<none>";
        return r.value.rows.front().front().second;
    }

    std::shared_ptr<IDatabaseBackend> m_db;
    std::shared_ptr<IDatabaseBackend> m_holder;
    AlertSystem m_alerts;
    std::mutex m_noticeMutex;
    std::vector<std::string> m_notices;
};

}  // namespace

TEST_F(AlertStorageTest, HeldWriteLockDelaysButLosesNoAlert) {
    // BEGIN IMMEDIATE takes SQLite's write lock at once, not at the first write, so from here on
    // the alert system's connection cannot write.
    ASSERT_TRUE(m_holder->executeRaw("BEGIN IMMEDIATE"));
    const auto firing = std::chrono::steady_clock::now();
    for (int n = 1; n <= 12; ++n) ASSERT_EQ(m_alerts.fireAlert(storeAlertOfType(n)), n);
    m_alerts.acknowledge(3);
    // Each of these used to wait out the busy timeout (2 s) on this thread.
    EXPECT_LT(std::chrono::steady_clock::now() - firing, 1s) << "a caller waited for the database";

    ASSERT_TRUE(waitForBusyNotice());
    // Fired after the busy notice, so these three join a backlog that is already waiting and must
    // come out behind the first twelve.
    for (int n = 13; n <= 15; ++n) m_alerts.fireAlert(storeAlertOfType(n));
    EXPECT_EQ(m_alerts.storageWaiting(), 16u);  // 15 rows and the acknowledgement
    EXPECT_FALSE(m_alerts.waitUntilStored(300));
    EXPECT_EQ(storedScalar("SELECT COUNT(*) FROM alert_events"), "0");

    ASSERT_TRUE(m_holder->executeRaw("COMMIT"));
    ASSERT_TRUE(m_alerts.waitUntilStored(10000));
    EXPECT_EQ(m_alerts.storageWaiting(), 0u);
    EXPECT_EQ(m_alerts.storageDropped(), 0u);
    // The inner SELECT sets the order, as group_concat() by itself promises none.
    EXPECT_EQ(storedScalar("SELECT group_concat(id) FROM (SELECT id FROM alert_events ORDER BY rowid)"),
              "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15")
        << "written in the order of the alerts, each once";
    EXPECT_EQ(storedScalar("SELECT group_concat(id) FROM alert_events WHERE acknowledged = 1"), "3");
    EXPECT_EQ(storedScalar("SELECT description FROM alert_events WHERE id = 15"), "alert 15");

    const std::string busy = "Database busy (Execute failed: database is locked): alerts wait in memory and are "
                             "stored when it is free again (up to 10000; beyond that the oldest are dropped)";
    // Counts alerts only: 16 entries were waiting, but the acknowledgement is not one of the 15.
    const std::string free = "Database free again: 15 delayed alerts stored";
    // One notice when the trouble starts and one when it ends, however many attempts the writer
    // made in between.
    EXPECT_EQ(notices(), (std::vector<std::string>{busy, free}));
    EXPECT_EQ(m_log.count("alert", busy), 1u);
    EXPECT_EQ(m_log.count("alert", free), 1u);
    EXPECT_EQ(m_log.find("alert", "Failed to persist"), nullptr);
    EXPECT_EQ(m_log.find("sqlite", "We failed to execute statement"), nullptr) << "one line per attempt";
}

TEST_F(AlertStorageTest, FullBacklogDropsTheOldestWaitingAndCountsThem) {
    ASSERT_TRUE(m_db->executeRaw("PRAGMA synchronous=OFF"));  // ten thousand rows in well under a second
    ASSERT_TRUE(m_holder->executeRaw("BEGIN IMMEDIATE"));
    m_alerts.fireAlert(storeAlertOfType(1));  // taken up by the writer, which meets the lock
    // Once this is said, the writer has alert 1 in hand and the backlog behind it is empty, so the
    // counts below are exact.
    ASSERT_TRUE(waitForBusyNotice());
    constexpr int kOver = 5;
    // 1 + 10000 + 5 = 10006 alerts: one in the writer's hand, a full backlog, and five too many.
    const int last = 1 + static_cast<int>(AlertStore::kMaxBacklog) + kOver;
    for (int n = 2; n <= last; ++n) m_alerts.fireAlert(storeAlertOfType(n));
    // The row in hand counts as waiting but takes no place in the backlog, hence one more than the
    // limit.
    EXPECT_EQ(m_alerts.storageWaiting(), AlertStore::kMaxBacklog + 1);
    EXPECT_EQ(m_alerts.storageDropped(), static_cast<uint64_t>(kOver));

    ASSERT_TRUE(m_holder->executeRaw("COMMIT"));
    ASSERT_TRUE(m_alerts.waitUntilStored(60000));
    // The row in hand stays; the next oldest, 2 to 6, made room.
    EXPECT_EQ(storedScalar("SELECT COUNT(*) FROM alert_events"), std::to_string(AlertStore::kMaxBacklog + 1));
    EXPECT_EQ(storedScalar("SELECT group_concat(id) FROM (SELECT id FROM alert_events ORDER BY rowid LIMIT 3)"),
              "1,7,8");
    // The newest alert is in the table, so room was made at the old end and not by refusing new
    // ones.
    EXPECT_EQ(storedScalar("SELECT MAX(id) FROM alert_events"), std::to_string(last));
    const std::vector<std::string> said = notices();
    // ASSERT, because the lines below index into the list: busy, backlog full, free again. Five
    // drops give a single "full" notice.
    ASSERT_EQ(said.size(), 3u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[1], "Alert backlog full (10000 waiting): the oldest waiting alerts are dropped");
    EXPECT_EQ(said[2], "Database free again: 10001 delayed alerts stored, 5 dropped while it was busy");
}

// Shutdown must not hang on a lock that another program may keep for hours. It gives up after a
// bounded time, counts the unwritten rows as dropped and says how many there were.
TEST_F(AlertStorageTest, ExitWithTheLockStillHeldSaysHowManyWereNotStored) {
    ASSERT_TRUE(m_holder->executeRaw("BEGIN IMMEDIATE"));
    for (int n = 1; n <= 3; ++n) m_alerts.fireAlert(storeAlertOfType(n));
    ASSERT_TRUE(waitForBusyNotice());
    const auto stopping = std::chrono::steady_clock::now();
    m_alerts.shutdown();
    // One attempt in progress (the busy timeout) and the flush time at most.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping,
              std::chrono::milliseconds(SQLiteBackend::kBusyTimeoutMs + AlertStore::kExitFlushMs + 1000));
    EXPECT_EQ(m_alerts.storageDropped(), 3u);
    EXPECT_EQ(notices().back(), "3 alerts not stored at exit: the database is still held by another connection");
    ASSERT_TRUE(m_holder->executeRaw("ROLLBACK"));
    // Read after the lock is gone: the rows reported as lost do not turn up later.
    EXPECT_EQ(storedScalar("SELECT COUNT(*) FROM alert_events"), "0");
}

// A full disk (here the database at a page limit, which SQLite reports the
// same way) is waited out as a busy database is: every alert is kept, said
// once, and stored in order once space is freed.
TEST_F(AlertStorageTest, FullDatabaseKeepsTheAlertsUntilSpaceIsFreed) {
    // Each row then needs pages of its own, so the limit meets the first.
    const std::string bulk(6000, 'x');
    // Set on m_db because SQLite applies this limit per connection, not to the file. SQLite does
    // not lower it below the current size, so 1 means "no further growth".
    ASSERT_TRUE(m_db->executeRaw("PRAGMA max_page_count = 1"));  // held at the pages in use
    for (int n = 1; n <= 5; ++n) {
        AlertEvent e = storeAlertOfType(n);
        // 6000 characters are more than one of SQLite's default 4096-byte pages, so no row fits
        // into space left over in the existing pages.
        e.description += " " + bulk;
        ASSERT_EQ(m_alerts.fireAlert(e), n);
    }
    // The first notice here is the one about the full database; the helper does not look at the
    // text.
    ASSERT_TRUE(waitForBusyNotice());
    EXPECT_FALSE(m_alerts.waitUntilStored(300));
    EXPECT_EQ(storedScalar("SELECT COUNT(*) FROM alert_events"), "0");

    // Stands for freed disk space: the writer's next attempt succeeds without anything being fired
    // or set again.
    ASSERT_TRUE(m_db->executeRaw("PRAGMA max_page_count = 1000000"));
    ASSERT_TRUE(m_alerts.waitUntilStored(10000));
    EXPECT_EQ(m_alerts.storageDropped(), 0u);
    EXPECT_EQ(storedScalar("SELECT group_concat(id) FROM (SELECT id FROM alert_events ORDER BY rowid)"), "1,2,3,4,5");
    const std::string full = "Database full (Execute failed: database or disk is full): alerts wait in memory and "
                             "are stored when space is freed (up to 10000; beyond that the oldest are dropped)";
    const std::string again = "Database writable again: 5 delayed alerts stored";
    EXPECT_EQ(notices(), (std::vector<std::string>{full, again}));
    EXPECT_EQ(m_log.count("alert", full), 1u);
    EXPECT_EQ(m_log.find("alert", "Failed to persist"), nullptr);
    EXPECT_EQ(m_log.find("sqlite", "We failed to execute statement"), nullptr) << "one line per attempt";
}

// stop() from several threads at once: one joins the writer, the others wait
// for it; none joins a thread that is not there (which ends the program).
TEST_F(AlertStorageTest, StopFromSeveralThreadsAtOnce) {
    constexpr int kStoppers = 4;
    ASSERT_TRUE(m_holder->executeRaw("BEGIN IMMEDIATE"));  // stop() then takes a while
    for (int n = 1; n <= 3; ++n) m_alerts.fireAlert(storeAlertOfType(n));
    ASSERT_TRUE(waitForBusyNotice());
    std::atomic<int> ready{0};
    std::vector<std::thread> stoppers;
    for (int i = 0; i < kStoppers; ++i)
        stoppers.emplace_back([&] {
            // Each thread reports in and spins until all four have, so that the shutdown() calls
            // overlap as closely as possible.
            ++ready;
            while (ready.load() < kStoppers) std::this_thread::yield();
            m_alerts.shutdown();
        });
    for (auto& t : stoppers) t.join();
    // Three, not twelve: the lost rows are counted once although four threads ran the shutdown.
    EXPECT_EQ(m_alerts.storageDropped(), 3u);
    const auto said = notices();
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         "3 alerts not stored at exit: the database is still held by another connection"),
              1);
    ASSERT_TRUE(m_holder->executeRaw("ROLLBACK"));
    // Still usable afterwards.
    m_alerts.setDatabaseBackend(m_db);
    m_alerts.fireAlert(storeAlertOfType(4));
    ASSERT_TRUE(m_alerts.waitUntilStored(10000));
    // Only the new alert is there. The three given up at shutdown were really discarded and do not
    // follow once the store runs again.
    EXPECT_EQ(storedScalar("SELECT COUNT(*) FROM alert_events"), "1");
}
