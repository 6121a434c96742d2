// Process-wide logging engine: filtering, the queue and the drain thread.
#include "quorvel.logging.engine.h"
#include "quorvel.thread.priority.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>

namespace QELTQuorvel {

namespace {
// The drain thread wakes on every accepted line, and at the latest this often.
constexpr auto kDrainWakeInterval = std::chrono::milliseconds(100);
// Written lines are flushed once no new line has come for this long: a burst
// costs one flush at its end instead of one per batch, and a process killed
// a moment after going quiet has its lines in the files.
constexpr auto kQuietFlushDelay = std::chrono::milliseconds(2);
// Lines that keep coming closer together than that are still flushed at
// least this often, so a steady trickle never waits long in the buffers.
constexpr auto kFlushAtLatest = std::chrono::milliseconds(10);
// After a batch the drain thread watches the queue this long, yielding the
// processor, before it sleeps on the condition variable.
constexpr auto kDrainWatchTime = std::chrono::microseconds(50);
// The queue's first size, and the most slots each of the two rings keeps
// once no line has come for kRingReleaseIdle; a flood's larger rings are
// freed then. Bursts closer together than that reuse the slots (and their
// strings' storage) instead of allocating them again.
constexpr size_t kFirstQueueSlots = 64;
constexpr size_t kIdleQueueSlots = 4096;
constexpr auto kRingReleaseIdle = std::chrono::seconds(1);
// The drain thread fetches the slots this many lines ahead of the one it writes.
constexpr size_t kPrefetchSlots = 8;
// One batch holds at most half of each bound, so the waiting lines always
// have the other half.
constexpr size_t kMaxBatchLines = LoggingEngine::kMaxQueuedLines / 2;
constexpr size_t kMaxBatchBytes = LoggingEngine::kMaxQueuedBytes / 2;

void releaseLongStrings(LogEntry& entry) {
    for (std::string* text : {&entry.module, &entry.message, &entry.file})
        if (text->capacity() > LoggingEngine::kKeptStringBytes) std::string().swap(*text);
}
// A batch holding a line at this level or above is flushed as soon as it is
// written, whatever is still queued behind it.
constexpr LogLevel kFlushAtOnceLevel = LogLevel::WARN;
}  // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::DEBUG: return "DEBUG";
    case LogLevel::INFO: return "INFO";
    case LogLevel::WARN: return "WARN";
    case LogLevel::ERROR: return "ERROR";
    case LogLevel::FATAL: return "FATAL";
    }
    return "UNKNOWN";
}

void setCurrentThreadName(const std::string& name) {
    // The kernel keeps 15 characters and a NUL; longer names are refused, so cut.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

LoggingEngine& LoggingEngine::instance() {
    static LoggingEngine engine;
    return engine;
}

LoggingEngine::LoggingEngine() {
    m_drainThread = std::thread([this] {
        setCurrentThreadName("quorvel-logger");
        // Writing lines out gives way to the window's thread; a flood of
        // them waits in the bounded queue meanwhile.
        setCurrentThreadBackground();
        drainLoop();
    });
}

LoggingEngine::~LoggingEngine() { shutdown(); }

size_t LoggingEngine::heldBytes(const LogEntry& entry) {
    // Capacities, not sizes: a reused slot may hold more than its line needs.
    return sizeof(LogEntry) + entry.module.capacity() + entry.message.capacity() + entry.file.capacity();
}

LogEntry& LoggingEngine::EntryRing::push() {
    if (count == cells.size()) {
        // Grow, oldest first at the start, keeping the slots' storage.
        std::rotate(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(head), cells.end());
        head = 0;
        cells.resize(cells.empty() ? kFirstQueueSlots : std::min(2 * cells.size(), kMaxQueuedLines));
    }
    ++count;
    return at(count - 1);
}

size_t LoggingEngine::EntryRing::dropOldest() {
    LogEntry& slot = cells[head];
    const size_t freed = heldBytes(slot);
    releaseLongStrings(slot);
    head = (head + 1) & (cells.size() - 1);
    --count;
    bytes -= freed;
    return freed;
}

std::string LoggingEngine::cutLineNote(size_t keptBytes, size_t totalBytes) {
    return " [line cut: " + std::to_string(keptBytes) + " of " + std::to_string(totalBytes) + " bytes kept]";
}

namespace {

// `message` cut so that a line of it, `module` and `file` takes at most
// kMaxLineBytes, ending with the note that says so. The cut falls at the
// start of a UTF-8 character.
std::string cutMessage(const std::string& module, const std::string& message, const std::string& file) {
    // The note is at most this long (two 20-digit numbers).
    constexpr size_t kNoteRoom = 64;
    const size_t overhead = sizeof(LogEntry) + module.size() + file.size() + kNoteRoom;
    size_t keep = LoggingEngine::kMaxLineBytes > overhead ? LoggingEngine::kMaxLineBytes - overhead : 0;
    keep = std::min(keep, message.size());
    while (keep > 0 && keep < message.size() && (static_cast<unsigned char>(message[keep]) & 0xC0u) == 0x80u) --keep;
    std::string out;
    out.reserve(keep + kNoteRoom);
    out.append(message, 0, keep);
    out += LoggingEngine::cutLineNote(keep, message.size());
    return out;
}

}  // namespace

void LoggingEngine::log(LogLevel level, const std::string& module, const std::string& message,
                        const std::string& file, int32_t line) {
    if (!shouldLog(level, module)) return;
    if (sizeof(LogEntry) + module.size() + message.size() + file.size() > kMaxLineBytes) {
        logAccepted(level, module, cutMessage(module, message, file), file, line);
        return;
    }
    logAccepted(level, module, message, file, line);
}

void LoggingEngine::logAccepted(LogLevel level, const std::string& module, const std::string& message,
                                const std::string& file, int32_t line) {
    const int64_t timestamp = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    const std::thread::id thread = std::this_thread::get_id();
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_exiting.load(std::memory_order_relaxed)) return;
        uint64_t dropped = 0;
        // Room first, by what the new line needs at least; the batch being
        // written counts as well (at most half of each bound). The last slot
        // given up lends its storage to the new line, so a flood of long
        // lines reuses the same buffers instead of allocating new ones.
        const size_t needs = sizeof(LogEntry) + module.size() + message.size() + file.size();
        LogEntry* spare = nullptr;
        while (m_queue.count > 0 && (m_queue.count + m_batchLines >= kMaxQueuedLines ||
                                     m_queue.bytes + m_batchBytes + needs > kMaxQueuedBytes)) {
            LogEntry& oldest = m_queue.cells[m_queue.head];
            if (spare) releaseLongStrings(*spare);
            m_queue.bytes -= heldBytes(oldest);
            m_queue.head = (m_queue.head + 1) & (m_queue.cells.size() - 1);
            --m_queue.count;
            ++dropped;
            spare = &oldest;
        }
        LogEntry& entry = m_queue.push();  // never grows the ring after a drop
        if (spare && spare != &entry) {
            std::swap(entry.module, spare->module);
            std::swap(entry.message, spare->message);
            std::swap(entry.file, spare->file);
            releaseLongStrings(*spare);
        }
        entry.level = level;
        entry.module.assign(module);
        entry.message.assign(message);
        entry.timestamp = timestamp;
        entry.thread = thread;
        entry.file.assign(file);
        entry.line = line;
        m_queue.bytes += heldBytes(entry);
        // Reused storage may be larger than the line needs: the oldest go
        // until it fits, and a line that cannot fit even alone goes itself.
        while (m_queue.count > 0 && m_queue.bytes + m_batchBytes > kMaxQueuedBytes) {
            m_queue.dropOldest();
            ++dropped;
        }
        if (dropped > 0) {
            m_droppedUnreported += dropped;
            m_droppedTotal.fetch_add(dropped, std::memory_order_relaxed);
        }
        // One wake-up per sleep is enough, and none while the drain thread
        // works or watches: it takes every queued line on its next round.
        const uint8_t drain = m_drainState.load(std::memory_order_relaxed);
        if (drain != kDrainWorking) m_drainState.store(kDrainWorking, std::memory_order_release);
        wake = drain == kDrainSleeping;
    }
    if (wake) m_queueCv.notify_one();
}

void LoggingEngine::setDefaultLevel(LogLevel level) {
    std::lock_guard<std::mutex> lock(m_levelMutex);
    m_defaultLevel = level;
    recomputeLowestThreshold();
}

void LoggingEngine::setModuleLevel(const std::string& module, LogLevel level) {
    std::lock_guard<std::mutex> lock(m_levelMutex);
    m_moduleLevels[module] = level;
    recomputeLowestThreshold();
}

void LoggingEngine::recomputeLowestThreshold() {
    uint8_t lowest = static_cast<uint8_t>(m_defaultLevel);
    for (const auto& [module, level] : m_moduleLevels) lowest = std::min(lowest, static_cast<uint8_t>(level));
    m_lowestThreshold.store(lowest, std::memory_order_relaxed);
    m_defaultThreshold.store(static_cast<uint8_t>(m_defaultLevel), std::memory_order_relaxed);
    m_hasModuleLevels.store(!m_moduleLevels.empty(), std::memory_order_release);
}

bool LoggingEngine::shouldLog(LogLevel level, std::string_view module) const {
    if (!mayLog(level)) return false;
    // Without module thresholds the default decides, read without the lock.
    if (!m_hasModuleLevels.load(std::memory_order_acquire))
        return static_cast<uint8_t>(level) >= m_defaultThreshold.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(m_levelMutex);
    LogLevel threshold = m_defaultLevel;
    if (!m_moduleLevels.empty()) {
        const auto it = m_moduleLevels.find(std::string(module));
        if (it != m_moduleLevels.end()) threshold = it->second;
    }
    return static_cast<uint8_t>(level) >= static_cast<uint8_t>(threshold);
}

void LoggingEngine::addSink(std::shared_ptr<ILogSink> sink) {
    if (!sink) return;
    std::lock_guard<std::mutex> lock(m_sinksMutex);
    m_sinks.push_back(std::move(sink));
}

void LoggingEngine::removeSink(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_sinksMutex);
    std::erase_if(m_sinks, [&](const std::shared_ptr<ILogSink>& sink) { return sink->getName() == name; });
}

static void reportSinkError(const ILogSink& sink, const char* what) {
    std::string name = "?";
    try {
        name = sink.getName();
    } catch (...) {
    }
    std::cerr << "[LoggingEngine] Sink error (" << name << "): " << what << std::endl;
}

void LoggingEngine::flush() { flushSinks(); }

void LoggingEngine::flushSinks() {
    std::lock_guard<std::mutex> lock(m_sinksMutex);
    for (const auto& sink : m_sinks) {
        try {
            sink->flush();
        } catch (const std::exception& e) {
            reportSinkError(*sink, e.what());
        } catch (...) {
            reportSinkError(*sink, "unknown exception");
        }
    }
}

void LoggingEngine::shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_exiting.load(std::memory_order_relaxed)) return;
        // The oldest go first, as at the bounds; the newest line stays.
        uint64_t dropped = 0;
        while (m_queue.count > 1 && m_queue.bytes > kMaxExitBytes) {
            m_queue.dropOldest();
            ++dropped;
        }
        m_droppedUnreported += dropped;
        m_droppedTotal.fetch_add(dropped, std::memory_order_relaxed);
        m_exitQueuedBytes.store(m_queue.bytes, std::memory_order_relaxed);
        m_exiting.store(true, std::memory_order_release);
    }
    if (!m_running.exchange(false)) return;
    m_queueCv.notify_all();
    if (m_drainThread.joinable()) m_drainThread.join();
    flush();
}

std::string LoggingEngine::droppedLinesMessage(uint64_t count) {
    return "Log queue full: " + std::to_string(count) + " oldest lines dropped";
}

void LoggingEngine::takeBatch(EntryRing& batch) {
    if (m_queue.count <= kMaxBatchLines && m_queue.bytes <= kMaxBatchBytes) {
        std::swap(batch, m_queue);  // the usual case: cheap, whatever the count
        return;
    }
    // A flood: the oldest lines up to half of each bound, each slot swapped
    // with an empty one of the batch so that the storage keeps circulating.
    while (m_queue.count > 0 && batch.count < kMaxBatchLines) {
        LogEntry& oldest = m_queue.cells[m_queue.head];
        const size_t bytes = heldBytes(oldest);
        if (batch.count > 0 && batch.bytes + bytes > kMaxBatchBytes) break;
        std::swap(batch.push(), oldest);
        batch.bytes += bytes;
        m_queue.bytes -= bytes;
        m_queue.head = (m_queue.head + 1) & (m_queue.cells.size() - 1);
        --m_queue.count;
    }
}

void LoggingEngine::drainLoop() {
    EntryRing batch;
    bool unflushed = false;  // lines written since the last flush
    auto lastBatch = std::chrono::steady_clock::now();
    auto lastFlush = lastBatch;
    for (;;) {  // until stopped and the queue is empty
        uint64_t dropped = 0;
        bool quiet = false;
        bool idleLong = false;
        bool inFlightAtExit = false;  // a batch taken before shutdown() began
        EntryRing released;  // a flood's ring, freed outside the lock
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            // The last batch is written: its lines no longer count.
            m_batchLines = 0;
            m_batchBytes = 0;
            if (m_queue.count == 0 && m_running.load() && unflushed) {
                // Right after a batch the next line is often a moment away: a
                // short watch for it spares the caller a wake-up call per line.
                m_drainState.store(kDrainWatching, std::memory_order_relaxed);
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kDrainWatchTime;
                while (m_drainState.load(std::memory_order_acquire) == kDrainWatching &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                lock.lock();
            }
            if (m_queue.count == 0 && m_running.load()) {
                m_drainState.store(kDrainSleeping, std::memory_order_relaxed);
                m_queueCv.wait_for(lock, unflushed ? kQuietFlushDelay : kDrainWakeInterval,
                                   [this] { return m_queue.count > 0 || !m_running.load(); });
            }
            m_drainState.store(kDrainWorking, std::memory_order_relaxed);
            if (m_queue.count == 0) {
                if (!m_running.load()) break;
                quiet = true;
                // Long idle after a flood: both rings shrink back (the queue's is empty).
                idleLong = std::chrono::steady_clock::now() - lastBatch >= kRingReleaseIdle;
                if (idleLong && m_queue.cells.size() > kIdleQueueSlots) std::swap(released, m_queue);
            } else {
                inFlightAtExit = !m_exiting.load(std::memory_order_relaxed);
                takeBatch(batch);
                m_batchLines = batch.count;
                m_batchBytes = batch.bytes;
                std::swap(dropped, m_droppedUnreported);
            }
        }
        if (quiet) {
            if (idleLong && batch.cells.size() > kIdleQueueSlots) batch = EntryRing{};
            if (unflushed) flushSinks();
            unflushed = false;
            lastFlush = std::chrono::steady_clock::now();
            continue;
        }
        bool urgent = false;
        {
            std::lock_guard<std::mutex> lock(m_sinksMutex);
            auto writeEntry = [this, &urgent](const LogEntry& entry) {
                urgent = urgent || entry.level >= kFlushAtOnceLevel;
                for (const auto& sink : m_sinks) {
                    try {
                        sink->write(entry);
                    } catch (const std::exception& e) {
                        reportSinkError(*sink, e.what());
                    } catch (...) {
                        reportSinkError(*sink, "unknown exception");
                    }
                }
            };
            auto reportDropped = [&writeEntry](uint64_t count, int64_t timestamp) {
                LogEntry report;
                report.level = LogLevel::WARN;
                report.module = kOwnModule;
                report.message = droppedLinesMessage(count);
                report.timestamp = timestamp;
                report.thread = std::this_thread::get_id();
                report.file = std::string(logSourcePath(__FILE__));
                report.line = __LINE__;
                writeEntry(report);
            };
            // The lost lines were older than everything in the batch.
            if (dropped > 0) reportDropped(dropped, batch.at(0).timestamp);
            // When shutdown() begins while it is written, the batch keeps
            // only its newest lines that fit beside what shutdown() left
            // waiting (the batches after that are within the bound).
            size_t unwritten = batch.bytes;
            uint64_t skipped = 0;
            for (size_t i = 0; i < batch.count; ++i) {
                // The callers filled these slots on other processors: fetch
                // a few lines ahead, the slot first and then its text.
                if (i + kPrefetchSlots < batch.count) __builtin_prefetch(&batch.at(i + kPrefetchSlots));
                if (i + kPrefetchSlots / 2 < batch.count) {
                    const LogEntry& ahead = batch.at(i + kPrefetchSlots / 2);
                    __builtin_prefetch(ahead.message.data());
                    __builtin_prefetch(ahead.file.data());
                }
                LogEntry& entry = batch.at(i);
                const size_t bytes = heldBytes(entry);
                if (inFlightAtExit && m_exiting.load(std::memory_order_acquire) &&
                    unwritten + m_exitQueuedBytes.load(std::memory_order_relaxed) > kMaxExitBytes) {
                    ++skipped;
                } else {
                    if (skipped > 0) {
                        m_droppedTotal.fetch_add(skipped, std::memory_order_relaxed);
                        reportDropped(skipped, entry.timestamp);
                        skipped = 0;
                    }
                    writeEntry(entry);
                }
                unwritten -= std::min(unwritten, bytes);
                releaseLongStrings(entry);
            }
            if (skipped > 0) {
                m_droppedTotal.fetch_add(skipped, std::memory_order_relaxed);
                reportDropped(skipped, batch.at(batch.count - 1).timestamp);
            }
        }
        batch.head = 0;
        batch.count = 0;  // the slots stay, with their storage, for the queue to reuse
        batch.bytes = 0;
        lastBatch = std::chrono::steady_clock::now();
        unflushed = true;
        // Lines are not flushed one by one: they reach the files once no new
        // line has come for kQuietFlushDelay (the burst is over), at the
        // latest kFlushAtLatest after the last flush, and at once after a
        // batch holding a warning or worse, so a process killed a moment
        // later loses nothing it had accepted before its last quiet spell.
        if (urgent || lastBatch - lastFlush >= kFlushAtLatest) {
            flushSinks();
            unflushed = false;
            lastFlush = std::chrono::steady_clock::now();
        }
    }
}

std::string LoggingEngine::formatTimestamp(int64_t microseconds) {
    int64_t seconds = microseconds / 1000000;
    int64_t micros = microseconds % 1000000;
    if (micros < 0) {  // floor, so times before the epoch still print six positive digits
        micros += 1000000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%06lldZ", static_cast<long long>(micros));
    return buf;
}

}  // namespace QELTQuorvel
