// Process-wide logging engine: filtering, the queue and the drain thread.
#include "quorvel.logging.engine.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>

namespace QELTQuorvel {

namespace {
// The drain thread wakes on every accepted line, and at the latest this often.
constexpr auto kDrainWakeInterval = std::chrono::milliseconds(100);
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
        drainLoop();
    });
}

LoggingEngine::~LoggingEngine() { shutdown(); }

void LoggingEngine::log(LogLevel level, const std::string& module, const std::string& message,
                        const std::string& file, int32_t line) {
    if (!shouldLog(level, module)) return;
    LogEntry entry;
    entry.level = level;
    entry.module = module;
    entry.message = message;
    entry.timestamp = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    entry.thread = std::this_thread::get_id();
    entry.file = file;
    entry.line = line;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_queue.size() >= kMaxQueuedLines) {
            m_queue.pop_front();
            ++m_droppedUnreported;
            m_droppedTotal.fetch_add(1, std::memory_order_relaxed);
        }
        m_queue.push_back(std::move(entry));
    }
    m_queueCv.notify_one();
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
}

bool LoggingEngine::shouldLog(LogLevel level, std::string_view module) const {
    if (!mayLog(level)) return false;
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
    if (!m_running.exchange(false)) return;
    m_queueCv.notify_all();
    if (m_drainThread.joinable()) m_drainThread.join();
    flush();
}

std::string LoggingEngine::droppedLinesMessage(uint64_t count) {
    return "Log queue full: " + std::to_string(count) + " oldest lines dropped";
}

void LoggingEngine::drainLoop() {
    std::deque<LogEntry> batch;
    for (;;) {  // until stopped and the queue is empty
        uint64_t dropped = 0;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_queueCv.wait_for(lock, kDrainWakeInterval, [this] { return !m_queue.empty() || !m_running.load(); });
            if (m_queue.empty()) {
                if (!m_running.load()) break;
                continue;
            }
            batch.swap(m_queue);
            std::swap(dropped, m_droppedUnreported);
        }
        if (dropped > 0) {
            // The lost lines were older than everything in the batch.
            LogEntry report;
            report.level = LogLevel::WARN;
            report.module = kModule;
            report.message = droppedLinesMessage(dropped);
            report.timestamp = batch.front().timestamp;
            report.thread = std::this_thread::get_id();
            report.file = std::string(logSourcePath(__FILE__));
            report.line = __LINE__;
            batch.push_front(std::move(report));
        }
        bool urgent = false;
        {
            std::lock_guard<std::mutex> lock(m_sinksMutex);
            for (const LogEntry& entry : batch) {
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
            }
        }
        batch.clear();
        // Lines are not flushed one by one; a batch reaches the files once the
        // queue has run dry (the burst is over) or at once when it holds a
        // warning or worse, so a process killed a moment later loses nothing
        // it had accepted before its last quiet spell.
        bool idle;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            idle = m_queue.empty();
        }
        if (urgent || idle) flushSinks();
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
