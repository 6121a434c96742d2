// Records the lines the logging engine writes while it is alive, so a test
// can wait for a line or check that none came.
#pragma once

#include "quorvel.logging.engine.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel::test {

class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<Sink>(nextName())) { LoggingEngine::instance().addSink(m_sink); }
    ~LogCapture() { LoggingEngine::instance().removeSink(m_sink->getName()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const {
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        return m_sink->entries;
    }

    // Lines of this module and level whose message starts with `prefix`.
    size_t count(LogLevel level, const std::string& module, const std::string& prefix) const {
        size_t n = 0;
        for (const auto& e : entries())
            if (e.level == level && e.module == module && e.message.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    // Polls until such a line was written, or the deadline passed.
    bool waitFor(LogLevel level, const std::string& module, const std::string& prefix,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (count(level, module, prefix) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Logs a marker line and waits until it comes out, so every line logged
    // before it has been written too.
    void drain() const {
        const std::string marker = "log-capture-marker-" + m_sink->getName();
        LoggingEngine::instance().log(LogLevel::FATAL, "log-capture", marker, "", 0);
        waitFor(LogLevel::FATAL, "log-capture", marker);
    }

private:
    struct Sink : ILogSink {
        explicit Sink(std::string sinkName) : name(std::move(sinkName)) {}
        void write(const LogEntry& entry) override {
            std::lock_guard<std::mutex> lock(mutex);
            entries.push_back(entry);
        }
        void flush() override {}
        std::string getName() const override { return name; }
        std::string name;
        mutable std::mutex mutex;
        std::vector<LogEntry> entries;
    };

    static std::string nextName() {
        static std::atomic<int> serial{0};
        return "log-capture-" + std::to_string(serial.fetch_add(1));
    }

    std::shared_ptr<Sink> m_sink;
};

}  // namespace QELTQuorvel::test
