// A log sink for device tests: records every line the logging engine hands
// it, and lets a test wait until a line has arrived (the engine writes from
// its own thread, a little later). Register with install(), which also turns
// the given modules up to DEBUG; the destructor removes the sink.
#pragma once

#include "log.stamp.clock.h"
#include "quorvel.logging.engine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QELTQuorvel::test {

class SerialLogRecorder : public ILogSink {
public:
    static std::shared_ptr<SerialLogRecorder> install(const std::vector<std::string>& debugModules) {
        static std::atomic<int> counter{0};
        auto recorder = std::shared_ptr<SerialLogRecorder>(new SerialLogRecorder(
            "serial-log-recorder-" + std::to_string(counter.fetch_add(1))));
        for (const auto& module : debugModules) LoggingEngine::instance().setModuleLevel(module, LogLevel::DEBUG);
        LoggingEngine::instance().addSink(recorder);
        return recorder;
    }
    ~SerialLogRecorder() override = default;
    void uninstall() { LoggingEngine::instance().removeSink(m_name); }

    // Only lines logged since the recorder was made (log.stamp.clock.h says why).
    void write(const LogEntry& entry) override {
        if (entry.timestamp < m_sinceUs) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.push_back(entry);
        }
        m_cv.notify_all();
    }
    void flush() override {}
    std::string getName() const override { return m_name; }

    std::vector<LogEntry> entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

    // Every line recorded, one per line, stamped in milliseconds since the
    // first: what a failed expectation prints to show what the driver did.
    std::string transcript() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        const int64_t firstUs = m_entries.empty() ? 0 : m_entries.front().timestamp;
        for (const auto& e : m_entries) {
            text += std::to_string((e.timestamp - firstUs) / 1000) + " ms " + logLevelName(e.level) + " [" +
                    e.module + "] " + e.message + "\n";
        }
        return text;
    }

    // Lines of the module whose message contains text (any level when level is null).
    size_t count(const std::string& module, const std::string& text, const LogLevel* level = nullptr) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& e : m_entries)
            if (e.module == module && e.message.find(text) != std::string::npos && (!level || e.level == *level)) ++n;
        return n;
    }
    bool has(LogLevel level, const std::string& module, const std::string& text) const {
        return count(module, text, &level) > 0;
    }
    // Waits until a matching line arrived.
    bool waitFor(LogLevel level, const std::string& module, const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] {
            for (const auto& e : m_entries)
                if (e.level == level && e.module == module && e.message.find(text) != std::string::npos) return true;
            return false;
        });
    }
    // Logs a marker and waits for it: every line logged before this call has
    // then reached the sink, so an absent line is really absent.
    bool sync(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        const std::string marker = "sync-marker-" + std::to_string(m_syncCounter.fetch_add(1)) + "-" + m_name;
        LoggingEngine::instance().setModuleLevel("serial-log-sync", LogLevel::INFO);
        LoggingEngine::instance().log(LogLevel::INFO, "serial-log-sync", marker, "tests/support", 0);
        return waitFor(LogLevel::INFO, "serial-log-sync", marker, timeout);
    }

private:
    explicit SerialLogRecorder(std::string name) : m_name(std::move(name)) {}
    const int64_t m_sinceUs = logStampNowUs();
    std::string m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<LogEntry> m_entries;
    std::atomic<int> m_syncCounter{0};
};

// Removes the recorder's sink when a test ends.
struct SerialLogRecorderGuard {
    std::shared_ptr<SerialLogRecorder> recorder;
    ~SerialLogRecorderGuard() {
        if (recorder) recorder->uninstall();
    }
};

}  // namespace QELTQuorvel::test
