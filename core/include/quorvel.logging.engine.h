// Process-wide logging engine: callers on any thread queue lines, one drain
// thread ("quorvel-logger", in the background: setCurrentThreadBackground)
// hands them to every registered sink in order.
//
// The lines held, those waiting and the batch the drain thread is writing
// together, are bounded in number and in memory. When a new line would pass
// either bound, the oldest waiting lines make room for it and are counted;
// the drain thread then writes a WARN line saying how many went, ahead of
// the lines that survived. Callers never wait for the sinks: they log from
// device I/O threads, from the GUI thread and while holding their own locks,
// so a stalled disk or a flood must cost lines, not a frozen program. The
// bounds are far above any burst of normal use, so only a flood loses
// anything.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace QELTQuorvel {

enum class LogLevel : uint8_t { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, FATAL = 4 };

// "DEBUG", "INFO", "WARN", "ERROR", "FATAL", or "UNKNOWN" above 4.
const char* logLevelName(LogLevel level);

struct LogEntry {
    LogLevel level = LogLevel::INFO;
    std::string module;
    std::string message;
    int64_t timestamp = 0;  // microseconds since the Unix epoch, wall clock
    std::thread::id thread;
    std::string file;  // caller's source path, or empty
    int32_t line = 0;
};

// A log output. write() and flush() are called from the drain thread (flush()
// also from shutdown()); implementations serialise them with their own lock.
// The drain thread flushes every sink once no new line has come for a couple
// of milliseconds, and at once after a batch holding a WARN or worse.
class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void write(const LogEntry& entry) = 0;
    virtual void flush() = 0;
    virtual std::string getName() const = 0;
};

class LoggingEngine {
public:
    // Lines held at most, waiting and being written together: about 20 MB of
    // typical lines.
    static constexpr size_t kMaxQueuedLines = 65536;
    // Memory the held lines take at most: each counts its slot and the
    // storage of its module, message and source path. 64 MiB keeps the
    // line bound the one that applies to typical lines (a few hundred bytes)
    // and caps a flood of long lines (a device dumping whole replies, a
    // peer's megabyte payload) at a small share of a desktop's memory.
    // Besides it, the empty slots of the two rings keep at most
    // kKeptStringBytes per string for reuse until the log has been idle
    // for a second.
    static constexpr size_t kMaxQueuedBytes = 64ull << 20;
    // A slot's string storage above this is freed once its line is written
    // or dropped, so long messages do not stay allocated in the rings.
    static constexpr size_t kKeptStringBytes = 1024;
    // One line takes at most this much: a longer message is cut (at a
    // character's start) and ends with cutLineNote(). Any line then fits
    // beside the batch being written (at most half of kMaxQueuedBytes)
    // with room to spare, so one line alone never pushes out every waiting
    // line, nor itself.
    static constexpr size_t kMaxLineBytes = kMaxQueuedBytes / 4;
    // What shutdown() still writes at most, counted as the bounds count a
    // held line: the newest lines up to this much, so that a program ends
    // within a moment however long its queue was. The older rest is dropped
    // and counted as at the bounds.
    static constexpr size_t kMaxExitBytes = 8ull << 20;
    static constexpr char kOwnModule[] = "logging";  // its own lines (lost lines)
    // Thread-safe; the first call starts the drain thread. Lives until exit.
    static LoggingEngine& instance();

    // Any thread; never waits for output. Lines below the module's threshold
    // (the default one when the module has none) are dropped at once; with
    // the bounds reached, the oldest waiting lines are dropped and counted.
    // A line past kMaxLineBytes is cut to it.
    void log(LogLevel level, const std::string& module, const std::string& message,
             const std::string& file, int32_t line);

    void setDefaultLevel(LogLevel level);
    // Wins over the default in either direction.
    void setModuleLevel(const std::string& module, LogLevel level);
    bool shouldLog(LogLevel level, std::string_view module) const;
    // Lock-free pre-check: false means no module would take a line at this
    // level. Used by QUORVEL_LOG to skip building a filtered message.
    bool mayLog(LogLevel level) const {
        return static_cast<uint8_t>(level) >= m_lowestThreshold.load(std::memory_order_relaxed);
    }

    // Blocks while the drain thread writes a batch.
    void addSink(std::shared_ptr<ILogSink> sink);
    void removeSink(const std::string& name);
    void flush();

    // Writes what is queued (of the lines waiting and those of the batch
    // being written, the newest up to kMaxExitBytes), stops the drain
    // thread, flushes every sink. A second call does nothing; lines logged
    // afterwards are never written.
    void shutdown();

    // Any thread. Lines dropped at the bounds since the engine started.
    uint64_t droppedLineCount() const { return m_droppedTotal.load(std::memory_order_relaxed); }
    // The WARN line that reports `count` dropped lines.
    static std::string droppedLinesMessage(uint64_t count);
    // " [line cut: <kept> of <total> bytes kept]", the end of a cut message.
    static std::string cutLineNote(size_t keptBytes, size_t totalBytes);

    // "1970-01-01T00:00:01.000005Z"
    static std::string formatTimestamp(int64_t microseconds);

    LoggingEngine(const LoggingEngine&) = delete;
    LoggingEngine& operator=(const LoggingEngine&) = delete;

private:
    LoggingEngine();
    ~LoggingEngine();
    void drainLoop();
    // log() past the filter, with a line of at most kMaxLineBytes.
    void logAccepted(LogLevel level, const std::string& module, const std::string& message, const std::string& file,
                     int32_t line);
    void flushSinks();  // each sink in its own try/catch
    void recomputeLowestThreshold();  // with the level lock held

    std::vector<std::shared_ptr<ILogSink>> m_sinks;
    mutable std::mutex m_sinksMutex;

    LogLevel m_defaultLevel = LogLevel::INFO;
    std::unordered_map<std::string, LogLevel> m_moduleLevels;
    mutable std::mutex m_levelMutex;
    std::atomic<uint8_t> m_lowestThreshold{static_cast<uint8_t>(LogLevel::INFO)};
    // Copies for the lock-free check while no module has a threshold of its own.
    std::atomic<uint8_t> m_defaultThreshold{static_cast<uint8_t>(LogLevel::INFO)};
    std::atomic<bool> m_hasModuleLevels{false};

    // Queued lines in reusable slots: a slot's strings keep their storage
    // when the drain thread hands the slot back, so a line logged into a
    // warm slot allocates nothing. Sizes are powers of two up to
    // kMaxQueuedLines. The drain thread takes at most half of each bound as
    // one batch: the whole ring, swapped for its empty one, when it is that
    // small, else the oldest lines moved slot by slot. The queue then always
    // has the other half to make room in.
    struct EntryRing {
        std::vector<LogEntry> cells;
        size_t head = 0;   // the oldest line
        size_t count = 0;  // lines held
        size_t bytes = 0;  // what the held lines take (heldBytes of each)
        LogEntry& at(size_t i) { return cells[(head + i) & (cells.size() - 1)]; }
        // The slot after the newest, the ring grown when full (never past
        // kMaxQueuedLines slots; the caller makes room before that).
        LogEntry& push();
        // Forgets the oldest line, freeing its long strings; returns its bytes.
        size_t dropOldest();
    };
    // The memory one held line takes.
    static size_t heldBytes(const LogEntry& entry);
    // With the queue lock held: moves the oldest lines, at most half of each
    // bound, into the drain thread's empty batch.
    void takeBatch(EntryRing& batch);
    EntryRing m_queue;  // with the queue lock held
    uint64_t m_droppedUnreported = 0;  // with the queue lock held
    // The batch the drain thread is writing, counted against the bounds
    // until it takes the next one. With the queue lock held.
    size_t m_batchLines = 0;
    size_t m_batchBytes = 0;
    // The drain thread works, watches the queue for a moment, or sleeps on
    // the condition variable (then a new line must wake it). Changed with the
    // queue lock held; read without it only while watching.
    static constexpr uint8_t kDrainWorking = 0;
    static constexpr uint8_t kDrainWatching = 1;
    static constexpr uint8_t kDrainSleeping = 2;
    std::atomic<uint8_t> m_drainState{kDrainWorking};
    std::atomic<uint64_t> m_droppedTotal{0};
    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;

    std::thread m_drainThread;
    std::atomic<bool> m_running{true};
    // Set by shutdown(), with the queue lock held: what it left waiting
    // (at most kMaxExitBytes), so that the batch being written keeps only
    // its newest lines that fit beside it.
    std::atomic<bool> m_exiting{false};
    std::atomic<size_t> m_exitQueuedBytes{0};
};

// The caller's source path as log lines show it: "src/quorvel.alert.system"
// for ".../core/src/quorvel.alert.system.cpp".
constexpr std::string_view logSourcePath(std::string_view path) {
    const auto src = path.rfind("/src/");
    if (src != std::string_view::npos) path.remove_prefix(src + 1);
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) path = path.substr(0, dot);
    return path;
}

// Sets the calling thread's name; Linux keeps at most 15 characters, so
// longer names are cut ("quorvel-collector" becomes "quorvel-collect").
void setCurrentThreadName(const std::string& name);

}  // namespace QELTQuorvel

// Logs from the current source position; the message expression is only
// evaluated when the module takes lines at this level.
#define QUORVEL_LOG(level, module, message) \
    QUORVEL_LOG_AS(std::string(::QELTQuorvel::logSourcePath(__FILE__)), level, module, message)

// The same with a source path of the caller's choosing, for code that logs on
// behalf of another component (the entry point's start-up steps).
#define QUORVEL_LOG_AS(source, level, module, message)                                              \
    do {                                                                                            \
        auto& quorvelEngine_ = ::QELTQuorvel::LoggingEngine::instance();                            \
        if (quorvelEngine_.mayLog(level) && quorvelEngine_.shouldLog((level), (module)))            \
            quorvelEngine_.log((level), (module), (message), (source), __LINE__);                   \
    } while (0)

// A source file whose lines share one module names it once, after its
// includes and never in a header:
//     #define QUORVEL_LOG_MODULE kModule      // or "rtlsdr"
// and then logs with
//     QUORVEL_LOG_INFO("Streaming thread started");
// Each line carries the caller's file and line; the message is built only
// when the level passes. Lines under another module use QUORVEL_LOG.
#define QUORVEL_LOG_DEBUG(message) QUORVEL_LOG(::QELTQuorvel::LogLevel::DEBUG, QUORVEL_LOG_MODULE, message)
#define QUORVEL_LOG_INFO(message) QUORVEL_LOG(::QELTQuorvel::LogLevel::INFO, QUORVEL_LOG_MODULE, message)
#define QUORVEL_LOG_WARN(message) QUORVEL_LOG(::QELTQuorvel::LogLevel::WARN, QUORVEL_LOG_MODULE, message)
#define QUORVEL_LOG_ERROR(message) QUORVEL_LOG(::QELTQuorvel::LogLevel::ERROR, QUORVEL_LOG_MODULE, message)
#define QUORVEL_LOG_FATAL(message) QUORVEL_LOG(::QELTQuorvel::LogLevel::FATAL, QUORVEL_LOG_MODULE, message)
