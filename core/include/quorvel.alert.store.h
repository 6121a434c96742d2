// Writes the alert system's rows (new alerts and acknowledgements) to the
// database on a thread of its own, in the order they were handed over, so
// that no caller ever waits for the database. While another connection holds
// the database (an operator's sqlite3 shell in a write transaction, a
// database browser with unsaved edits), and while the database or its disk
// is full, the rows wait in a bounded backlog and are written, in order and
// each once, as soon as it lets go or space is freed.
//
// Backlog policy: at most kMaxBacklog rows wait besides the one being
// written; beyond that the oldest waiting row is dropped to make room and
// counted. Each such episode is said once in the log (module "alert") and to
// the notice callback when it starts (again when its cause changes, busy to
// full or back), once more when rows had to be dropped, and once when it
// ends with the counts. A row the database refuses for any other reason (a
// broken schema) is logged as "Failed to persist alert to database: ..." and
// not retried: trying again cannot mend it.
#pragma once

#include "quorvel.alert.system.h"
#include "quorvel.logging.engine.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace QELTQuorvel {

class IDatabaseBackend;

class AlertStore {
public:
    // Rows that may wait for a busy database: at the companion's rate (four
    // alert types, each at most once per de-duplication window) hours of
    // alerts; a few megabytes at most.
    static constexpr size_t kMaxBacklog = 10000;
    // Pause between attempts on a busy database. Each attempt itself waits
    // up to the back end's busy timeout, so this only keeps a lock that is
    // refused at once (another process's statement) from spinning.
    static constexpr int kRetryPauseMs = 250;
    // How long stop() goes on writing what waits before it gives up and
    // reports the rest: the program's exit must not hang on a held lock.
    static constexpr int kExitFlushMs = 1000;

    struct Status {
        size_t waiting = 0;         // rows not yet written, the one in hand included
        uint64_t droppedTotal = 0;  // rows dropped since construction (full backlog or exit)
        bool busy = false;          // in an episode now (busy or full)
        bool full = false;          // ... and the last attempt found the database full
    };

    AlertStore();
    ~AlertStore();  // stop()
    AlertStore(const AlertStore&) = delete;
    AlertStore& operator=(const AlertStore&) = delete;

    // Any thread; never waits for the database, only for a short lock.
    // Queue the row of `event`, or the acknowledgement of `id`, for
    // `database` (shared; kept until the row is written). Starts the writer
    // thread when none runs.
    void storeAlert(std::shared_ptr<IDatabaseBackend> database, const AlertEvent& event);
    void storeAcknowledgement(std::shared_ptr<IDatabaseBackend> database, int64_t id);

    // Any thread. Blocks until every row queued before the call has been
    // written or given up, at most timeoutMs. True when none of them waits.
    bool waitUntilWritten(int timeoutMs);

    // Any thread but the notice callback's. Writes what waits for up to
    // kExitFlushMs (plus one attempt in progress, at most the back end's busy
    // timeout), logs how many rows it could not write, and joins the writer.
    // The store stays usable: the next row starts a new writer. Calls from
    // several threads at once are safe: each returns once a stop that began
    // after it was called has joined the writer.
    void stop();

    Status status() const;

    // Any thread. Called on the writer thread with each line the store logs
    // about an episode; must not call back into the store. Cleared by an
    // empty function; once that call returns the old one is not running and
    // is never called again.
    void setNoticeCallback(AlertStoreNotice callback);

private:
    struct Row {
        enum class Kind { Insert, Acknowledge } kind = Kind::Insert;
        AlertEvent event;  // for an acknowledgement only its id
        std::shared_ptr<IDatabaseBackend> database;
        uint64_t sequence = 0;
    };
    enum class Outcome { Written, Busy, Full, Refused };

    void enqueueLocked(Row row);  // with m_mutex held
    void run();                   // the writer thread
    static Outcome write(const Row& row, std::string& error);
    void notify(LogLevel level, const std::string& message);
    // With m_mutex held: every row up to this sequence is written or given up.
    uint64_t finishedThroughLocked() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // rows or stop, for the writer
    std::condition_variable m_done;  // rows finished, for waitUntilWritten
    std::deque<Row> m_backlog;       // oldest first; the row in hand is not in it
    Row m_hand;                      // set and cleared under m_mutex by the writer only
    bool m_inHand = false;
    uint64_t m_nextSequence = 1;
    bool m_running = false;  // a writer thread exists (until stop() has joined it)
    bool m_stopping = false;
    bool m_stopInProgress = false;     // one stop() owns the writer's join
    std::condition_variable m_stopped;  // that stop() has finished
    std::chrono::steady_clock::time_point m_stopDeadline;
    std::thread m_writer;  // moved and joined by stop() only

    // The episode and the counts, all under m_mutex.
    bool m_busy = false;              // in an episode (busy or full)
    Outcome m_episodeCause = Outcome::Written;  // the cause last said: Busy or Full
    uint64_t m_episodeStored = 0;     // rows written late in this episode
    uint64_t m_episodeDropped = 0;    // rows dropped since the backlog was last empty
    bool m_droppingSaid = false;      // the drops of this stretch were announced
    bool m_sayingEnd = false;         // the episode's end is being said
    uint64_t m_droppedTotal = 0;

    std::mutex m_noticeMutex;  // held while the callback runs
    AlertStoreNotice m_notice;
};

}  // namespace QELTQuorvel
