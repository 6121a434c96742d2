// The alert rows' writer thread: a bounded, ordered backlog that waits out a
// busy database and says each busy episode once.
#include "quorvel.alert.store.h"

#include "quorvel.database.backend.h"

#include <exception>

#define QUORVEL_LOG_MODULE "alert"

namespace QELTQuorvel {

namespace {

// The twelve placeholders are bound by position, so this column list and the value list in write()
// must change together.
constexpr const char* kInsertAlert =
    "INSERT INTO alert_events (id, alert_type, severity, source_app, frequency_hz, amplitude_dbm, sensor_type, "
    "sensor_value, description, acknowledged, correlation_id, timestamp_us) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kAcknowledgeAlert = "UPDATE alert_events SET acknowledged = 1 WHERE id = ?";

// The line that starts an episode, or says that its cause changed.
std::string episodeStartMessage(bool full, const std::string& error) {
    const std::string limit = " (up to " + std::to_string(AlertStore::kMaxBacklog) + "; beyond that the oldest are dropped)";
    if (full)
        return "Database full (" + error + "): alerts wait in memory and are stored when space is freed" + limit;
    return "Database busy (" + error + "): alerts wait in memory and are stored when it is free again" + limit;
}

}  // namespace

AlertStore::AlertStore() = default;

AlertStore::~AlertStore() { stop(); }

// The row keeps its own share of the database, so it is written to the one that was bound when it
// was queued, even if the caller has since switched or let go of it.
void AlertStore::storeAlert(std::shared_ptr<IDatabaseBackend> database, const AlertEvent& event) {
    Row row;
    row.kind = Row::Kind::Insert;
    row.event = event;
    row.database = std::move(database);
    std::lock_guard<std::mutex> lock(m_mutex);
    enqueueLocked(std::move(row));
}

// Only the id is filled in, since that is all the UPDATE binds. The row takes its place in the
// same queue as the inserts, so an acknowledgement queued after its alert is also written after
// it.
void AlertStore::storeAcknowledgement(std::shared_ptr<IDatabaseBackend> database, int64_t id) {
    Row row;
    row.kind = Row::Kind::Acknowledge;
    row.event.id = id;
    row.database = std::move(database);
    std::lock_guard<std::mutex> lock(m_mutex);
    enqueueLocked(std::move(row));
}

// The caller holds m_mutex, which makes the order of sequence numbers the order of the backlog;
// finishedThroughLocked() depends on that.
void AlertStore::enqueueLocked(Row row) {
    row.sequence = m_nextSequence++;
    // The row in the writer's hand has already left the deque, so it is not dropped here, and up
    // to kMaxBacklog + 1 rows can be waiting.
    if (m_backlog.size() >= kMaxBacklog) {
        m_backlog.pop_front();
        ++m_droppedTotal;
        ++m_episodeDropped;
        m_done.notify_all();
    }
    m_backlog.push_back(std::move(row));
    // m_running stays true until stop() has joined the thread, so a row arriving during a stop is
    // only queued and no second writer starts beside the first.
    if (!m_running) {
        m_running = true;
        m_writer = std::thread(&AlertStore::run, this);
    }
    m_wake.notify_one();
}

// Gives the highest sequence number up to which nothing is waiting. Rows leave from the front in
// rising order, so the oldest unfinished row decides: with row 5 in hand and 6 and 7 queued the
// answer is 4; with nothing left and 8 as the next number it is 7.
uint64_t AlertStore::finishedThroughLocked() const {
    if (m_inHand) return m_hand.sequence - 1;
    if (!m_backlog.empty()) return m_backlog.front().sequence - 1;
    return m_nextSequence - 1;
}

// The target is fixed on entry, so rows queued later do not prolong the wait. Refused and dropped
// rows count as finished too: true means that nothing older is pending, not that each row reached
// the table. False means the time ran out.
bool AlertStore::waitUntilWritten(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t target = m_nextSequence - 1;
    return m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return !m_sayingEnd && finishedThroughLocked() >= target; });
}

AlertStore::Status AlertStore::status() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_backlog.size() + (m_inHand ? 1u : 0u), m_droppedTotal, m_busy,
            m_busy && m_episodeCause == Outcome::Full};
}

void AlertStore::setNoticeCallback(AlertStoreNotice callback) {
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    m_notice = std::move(callback);
}

// Callers release m_mutex first, so a callback may ask for status(). It runs under m_noticeMutex,
// though, and must not call setNoticeCallback(), which takes the same mutex. An exception is
// caught here because one leaving the writer thread would end the process.
void AlertStore::notify(LogLevel level, const std::string& message) {
    QUORVEL_LOG(level, QUORVEL_LOG_MODULE, message);
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    if (!m_notice) return;
    try {
        m_notice(level, message);
    } catch (const std::exception& e) {
        QUORVEL_LOG_ERROR(std::string("Alert store notice callback threw: ") + e.what());
    } catch (...) {
        QUORVEL_LOG_ERROR("Alert store notice callback threw an unknown exception");
    }
}

// Tries the row once and sorts the result: Busy and Full make run() keep the row and retry,
// Written and Refused let it go. error is set for everything but Written.
AlertStore::Outcome AlertStore::write(const Row& row, std::string& error) {
    if (!row.database) {
        error = "no database";
        return Outcome::Refused;
    }
    const AlertEvent& e = row.event;
    const Result<int64_t> result =
        row.kind == Row::Kind::Insert
            ? row.database->execute(
                  kInsertAlert,
                  {DbValue(e.id), DbValue(e.alert_type), DbValue(static_cast<int64_t>(e.severity)),
                   DbValue(e.source_app), DbValue(e.frequency_hz), DbValue(e.amplitude_dbm),
                   DbValue(static_cast<int64_t>(e.sensor_type)), DbValue(e.sensor_value), DbValue(e.description),
                   DbValue(static_cast<int64_t>(e.acknowledged ? 1 : 0)), DbValue(e.correlation_id),
                   DbValue(e.timestamp_us)})
            : row.database->execute(kAcknowledgeAlert, {DbValue(e.id)});
    if (result.success) return Outcome::Written;
    error = result.error;
    if (result.busy) return Outcome::Busy;
    return result.full ? Outcome::Full : Outcome::Refused;
}

// The writer's loop. A row moves from the backlog to m_hand and stays there through busy retries,
// so later rows cannot overtake it. m_mutex is released while the database or a notice is being
// called, which keeps storeAlert() callers from waiting on a slow write.
void AlertStore::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    bool busyAtExit = false;
    bool fullAtExit = false;
    for (;;) {
        if (!m_inHand) {
            if (m_backlog.empty()) {
                if (m_stopping) break;
                m_wake.wait(lock, [&] { return m_stopping || !m_backlog.empty(); });
                continue;
            }
            m_hand = std::move(m_backlog.front());
            m_backlog.pop_front();
            m_inHand = true;
        }
        if (m_stopping && std::chrono::steady_clock::now() >= m_stopDeadline) break;
        // Decided under the lock but said after it is released. m_droppingSaid limits the message
        // to one per stretch, until the backlog is empty again.
        const bool announceDrops = m_episodeDropped > 0 && !m_droppingSaid;
        m_droppingSaid = m_droppingSaid || announceDrops;
        lock.unlock();

        if (announceDrops)
            notify(LogLevel::ERROR, "Alert backlog full (" + std::to_string(kMaxBacklog) +
                                        " waiting): the oldest waiting alerts are dropped");
        std::string error;
        const Outcome outcome = write(m_hand, error);
        if (outcome == Outcome::Refused && m_hand.kind == Row::Kind::Insert)
            QUORVEL_LOG_ERROR("Failed to persist alert to database: " + error);
        else if (outcome == Outcome::Refused)
            QUORVEL_LOG_ERROR("Failed to update acknowledgement in database: " + error);

        lock.lock();
        if (outcome == Outcome::Written && m_busy && m_hand.kind == Row::Kind::Insert) ++m_episodeStored;
        const bool waits = outcome == Outcome::Busy || outcome == Outcome::Full;
        if (waits && (!m_busy || m_episodeCause != outcome)) {
            // An episode starts, or its cause changed: said once each time.
            if (!m_busy) m_episodeStored = 0;
            m_busy = true;
            m_episodeCause = outcome;
            lock.unlock();
            notify(LogLevel::WARN, episodeStartMessage(outcome == Outcome::Full, error));
            lock.lock();
        }
        if (waits) {
            // stop() cuts the pause below short, so a row that was pausing gets one more try
            // before this gives up.
            if (m_stopping) {
                busyAtExit = true;
                fullAtExit = outcome == Outcome::Full;
                break;
            }
            // New rows also signal m_wake, but the predicate looks only at m_stopping, so they do
            // not shorten the pause.
            m_wake.wait_for(lock, std::chrono::milliseconds(kRetryPauseMs), [&] { return m_stopping; });
            continue;
        }
        m_inHand = false;
        m_hand = Row{};
        if (m_backlog.empty()) {
            // Caught up: the episode, and any stretch of drops, ends here;
            // waiters see the rows written once the end has been said.
            const bool endEpisode = m_busy;
            const bool wasFull = m_episodeCause == Outcome::Full;
            const uint64_t stored = m_episodeStored;
            const uint64_t dropped = m_episodeDropped;
            m_busy = false;
            m_episodeDropped = 0;
            m_droppingSaid = false;
            if (endEpisode) {
                m_sayingEnd = true;
                lock.unlock();
                std::string line = std::string(wasFull ? "Database writable again: " : "Database free again: ") +
                                   std::to_string(stored) + " delayed alerts stored";
                if (dropped > 0)
                    line += ", " + std::to_string(dropped) + (wasFull ? " dropped while it was full" : " dropped while it was busy");
                notify(dropped > 0 ? LogLevel::WARN : LogLevel::INFO, line);
                lock.lock();
                m_sayingEnd = false;
            }
        }
        m_done.notify_all();
    }

    // Stopping: whatever still waits is given up and counted.
    const size_t left = m_backlog.size() + (m_inHand ? 1u : 0u);
    m_droppedTotal += left;
    m_backlog.clear();
    m_inHand = false;
    m_hand = Row{};
    // The members outlive this thread, and a writer started later must not inherit an open
    // episode.
    m_busy = false;
    m_episodeDropped = 0;
    m_droppingSaid = false;
    m_done.notify_all();
    lock.unlock();
    if (left > 0)
        notify(LogLevel::ERROR, std::to_string(left) + " alerts not stored at exit: " +
                                    (!busyAtExit ? "no time left to write them"
                                     : fullAtExit ? "the database is still full"
                                                  : "the database is still held by another connection"));
}

// Gives the writer kExitFlushMs to work off the backlog, then joins it. The deadline is tested
// between writes, so a write in progress is waited for. The object stays usable: a later row
// starts a new writer.
void AlertStore::stop() {
    std::thread writer;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // One call joins the writer; another waits until that one is done
        // (only then is the writer it would join a thread, or none).
        m_stopped.wait(lock, [&] { return !m_stopInProgress; });
        if (!m_running) return;
        m_stopInProgress = true;
        m_stopping = true;
        m_stopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitFlushMs);
        // Moved out so that the join happens without m_mutex, which run() needs in order to
        // finish.
        writer = std::move(m_writer);
    }
    m_wake.notify_all();
    writer.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_stopping = false;
    m_stopInProgress = false;
    // Rows handed over while the writer was finishing get a writer of their own.
    if (!m_backlog.empty()) {
        m_running = true;
        m_writer = std::thread(&AlertStore::run, this);
    }
    m_stopped.notify_all();
}

}  // namespace QELTQuorvel
