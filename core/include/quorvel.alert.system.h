// The per-process register of alerts: numbers them, drops repeats of one type
// within a window, keeps a bounded history, has each stored in table
// alert_events (by the alert store's writer thread, quorvel.alert.store.h),
// logs it at a level that follows its severity and hands it to the
// registered callbacks.
#pragma once

#include "quorvel.database.backend.h"
#include "quorvel.logging.engine.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace QELTQuorvel {

// 0 and 1 log at INFO and WARN, 2 at ERROR, 3 at FATAL; 4 and above are
// handled as any alert but not logged.
using Severity = uint8_t;

// One alert; the fields are the columns of alert_events.
struct AlertEvent {
    int64_t id = 0;  // assigned by fireAlert
    std::string alert_type;  // the de-duplication key, exact bytes
    Severity severity = 0;
    std::string source_app;
    double frequency_hz = 0.0;
    double amplitude_dbm = 0.0;
    uint8_t sensor_type = 0;  // 0 temperature, 1 EMF, 2 barometric pressure, 3 humidity
    double sensor_value = 0.0;
    std::string description;  // the text of the log line
    bool acknowledged = false;
    std::string correlation_id;
    int64_t timestamp_us = 0;  // microseconds since the Unix epoch; 0 means "now"
};

using AlertCallback = std::function<void(const AlertEvent&)>;
using AlertStoreNotice = std::function<void(LogLevel level, const std::string& message)>;
class AlertStore;

// Every call is safe from any thread. The alert lock and the callback lock
// are never held together, and callbacks run without either, on the thread
// that fired, so a callback may fire alerts or change the callbacks.
class AlertSystem {
public:
    // The history keeps this many of the newest alerts: hours of alerts at
    // the rate the anomaly rules raise them, far beyond the 60 s look-back
    // of the correlation requests.
    static constexpr size_t kMaxHistory = 10000;

    // Built on first use; destroyed at process exit.
    static AlertSystem& instance();

    // The alert's id, or -1 when an alert of its type was accepted less than
    // the window before it. Never waits for the database: the row is queued
    // for the store's writer, in acceptance order. Runs the callbacks on this
    // thread.
    int64_t fireAlert(AlertEvent event);

    // Would fireAlert suppress this event (by its timestamp_us)?
    bool isDuplicate(const AlertEvent& event);

    // Marks an alert of the history as seen, in memory at once and in the
    // database through the store (after the alert's own row).
    void acknowledge(int64_t id);

    std::vector<AlertEvent> getActive();                 // not acknowledged, oldest first
    std::vector<AlertEvent> getHistory(int64_t sinceUs);  // timestamp_us >= sinceUs, oldest first
    std::optional<AlertEvent> getById(int64_t id);
    size_t getAlertCount() const;

    // The id names the callback for removeCallback; ids are never reused.
    uint64_t addCallback(AlertCallback callback);
    // False for an unknown or already removed id. A call of the callback
    // already under way on another thread runs to its end.
    bool removeCallback(uint64_t id);
    void clearCallbacks();
    size_t callbackCount() const;

    void setDeduplicationWindow(double seconds);
    // May be empty. A connected back end also moves the id counter past the
    // highest id already stored, so ids go on across runs on one database.
    // Blocks for that query.
    void setDatabaseBackend(std::shared_ptr<IDatabaseBackend> backend);

    // Any thread. Blocks until every row queued so far is written or given
    // up, at most timeoutMs; true when none of them waits any more.
    bool waitUntilStored(int timeoutMs);
    // Rows waiting for the database and rows dropped (backlog full, exit).
    size_t storageWaiting() const;
    uint64_t storageDropped() const;
    // Receives each line the store logs about a busy database (start, drops,
    // end, what was left at exit), on the store's writer thread; see
    // AlertStore::setNoticeCallback. An empty function clears it.
    void setStorageNoticeCallback(AlertStoreNotice callback);

    // Three random 16-bit groups as lower-case hex: "03fa-91c2-e00b".
    static std::string generateCorrelationId();

    // Writes what waits for the database (AlertStore::stop, bounded), then
    // empties history and callbacks and releases the back end; the id
    // counter and the window stay. The system stays usable.
    void shutdown();

    AlertSystem();  // public so tests can use private instances
    ~AlertSystem();
    AlertSystem(const AlertSystem&) = delete;
    AlertSystem& operator=(const AlertSystem&) = delete;

private:
    bool isDuplicateLocked(const AlertEvent& event) const;
    // Once per bound back end, reads the first id past alert_events' highest
    // into m_firstFreeId and raises the counter to it; with the alert lock held.
    void seedIdsLocked();

    std::deque<AlertEvent> m_history;
    mutable std::mutex m_alertMutex;
    std::vector<std::pair<uint64_t, AlertCallback>> m_callbacks;
    mutable std::mutex m_callbackMutex;
    uint64_t m_nextCallbackId = 1;  // under m_callbackMutex
    std::unordered_map<std::string, int64_t> m_lastFiredUs;
    std::atomic<int64_t> m_nextId{1};
    double m_windowSeconds = 5.0;
    std::shared_ptr<IDatabaseBackend> m_backend;
    int64_t m_firstFreeId = 0;  // of m_backend's table; 0 until read
    std::unique_ptr<AlertStore> m_store;  // the rows' writer; fed under m_alertMutex, so in order
};

}  // namespace QELTQuorvel
