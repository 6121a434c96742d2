// Alert throughput with the database bound, against the floor SQLite sets:
// a cached prepared INSERT into the same table, same schema, same pragmas.
// Every alert has its own type, so none is suppressed; each run checks that
// every alert became a row before its time counts.
#include "quorvel.alert.system.h"
#include "quorvel.database.migration.h"
#include "quorvel.database.sqlite.h"
#include "quorvel.logging.engine.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace QELTQuorvel;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kBaseUs = 1'700'000'000'000'000;

// The shipped migrations, found through the source tree the program was
// built from, so that it runs from any working folder.
fs::path migrationsFolder() { return fs::path(QUORVEL_SOURCE_DIR) / "sql" / "migrations"; }

// A fresh database file with the shipped schema, removed afterwards.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const std::string& tag) {
        m_dir = fs::temp_directory_path() / ("quorvel-bench-" + tag + "-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "alerts.db").string();
        // A missing folder would migrate to an empty schema: say where it was looked for.
        const fs::path migrations = migrationsFolder();
        if (!fs::is_directory(migrations)) {
            m_error = "migrations folder not found: " + migrations.string();
            return;
        }
        auto db = std::shared_ptr<IDatabaseBackend>(DatabaseFactory::createAndConnect("sqlite", m_path));
        if (!db || !MigrationEngine(db).migrate(migrations.string()).success) m_error = "database set-up failed";
        if (db) db->disconnect();
    }
    ~ScratchDatabase() { fs::remove_all(m_dir); }
    bool ok() const { return m_error.empty(); }
    // Why set-up failed, for SkipWithError.
    const char* error() const { return m_error.c_str(); }
    const std::string& path() const { return m_path; }

private:
    fs::path m_dir;
    std::string m_path;
    std::string m_error;
};

int64_t countRows(const std::string& path) {
    SQLiteBackend db;
    if (!db.connect(path)) return -1;
    const auto r = db.query("SELECT COUNT(*) FROM alert_events", {});
    return r.success && !r.value.rows.empty() ? std::stoll(r.value.rows.front().front().second) : -1;
}

AlertEvent sampleEvent() {
    AlertEvent e;
    e.severity = 1;
    e.source_app = "quorveltovrinravlix";
    e.frequency_hz = 433920000.0;
    e.amplitude_dbm = -47.25;
    e.sensor_type = 1;
    e.sensor_value = 12.5;
    e.description = "EMF spike above baseline";
    e.correlation_id = "03fa-91c2-e00b";
    return e;
}

void BM_FireAlertWithDatabase(benchmark::State& state) {
    ScratchDatabase scratch("fire");
    std::shared_ptr<IDatabaseBackend> db = DatabaseFactory::createAndConnect("sqlite", scratch.path());
    if (!scratch.ok() || !db) {
        state.SkipWithError(scratch.ok() ? "database set-up failed" : scratch.error());
        return;
    }
    AlertSystem alerts;
    alerts.setDatabaseBackend(db);
    AlertEvent event = sampleEvent();
    int64_t fired = 0;
    int64_t suppressed = 0;
    // Rows are written by the store's own thread from a bounded backlog, far
    // slower than alerts can be fired: the loop waits for them every batch
    // (well inside the backlog), so the time per alert includes its row and
    // a flood the backlog would shed is not what is measured.
    constexpr int64_t kBatch = 1000;
    for (auto _ : state) {
        event.alert_type = "bench_" + std::to_string(fired);
        event.timestamp_us = kBaseUs + fired;
        if (alerts.fireAlert(event) < 0) ++suppressed;
        ++fired;
        if (fired % kBatch == 0 && !alerts.waitUntilStored(10000)) break;
    }
    alerts.waitUntilStored(10000);
    alerts.shutdown();
    db->disconnect();
    if (suppressed != 0 || countRows(scratch.path()) != fired) state.SkipWithError("alerts missing from alert_events");
    state.SetItemsProcessed(fired);
}

void BM_RawPreparedInsert(benchmark::State& state) {
    ScratchDatabase scratch("raw");
    sqlite3* db = nullptr;
    if (!scratch.ok() ||
        sqlite3_open_v2(scratch.path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        state.SkipWithError(scratch.ok() ? "database set-up failed" : scratch.error());
        return;
    }
    sqlite3_busy_timeout(db, SQLiteBackend::kBusyTimeoutMs);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO alert_events (id, alert_type, severity, source_app, frequency_hz, amplitude_dbm, "
                       "sensor_type, sensor_value, description, acknowledged, correlation_id, timestamp_us) VALUES "
                       "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    const AlertEvent e = sampleEvent();
    int64_t inserted = 0;
    int64_t failed = 0;
    for (auto _ : state) {
        const std::string type = "bench_" + std::to_string(inserted);
        sqlite3_bind_int64(insert, 1, inserted + 1);
        sqlite3_bind_text(insert, 2, type.data(), static_cast<int>(type.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, e.severity);
        sqlite3_bind_text(insert, 4, e.source_app.data(), static_cast<int>(e.source_app.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 5, e.frequency_hz);
        sqlite3_bind_double(insert, 6, e.amplitude_dbm);
        sqlite3_bind_int64(insert, 7, e.sensor_type);
        sqlite3_bind_double(insert, 8, e.sensor_value);
        sqlite3_bind_text(insert, 9, e.description.data(), static_cast<int>(e.description.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 10, 0);
        sqlite3_bind_text(insert, 11, e.correlation_id.data(), static_cast<int>(e.correlation_id.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 12, kBaseUs + inserted);
        if (sqlite3_step(insert) != SQLITE_DONE) ++failed;
        sqlite3_reset(insert);
        ++inserted;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    if (failed != 0 || countRows(scratch.path()) != inserted) state.SkipWithError("rows missing from alert_events");
    state.SetItemsProcessed(inserted);
}

// Keep the drain thread's work out of the way: no sinks, the level the
// programs run at.
const bool kQuietLog = [] {
    LoggingEngine::instance().setDefaultLevel(LogLevel::INFO);
    return true;
}();

}  // namespace

BENCHMARK(BM_RawPreparedInsert)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FireAlertWithDatabase)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
