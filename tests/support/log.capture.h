// Registers a RecordingSink with the logging engine for its own lifetime, and
// matches lines by level, module and message prefix.
#pragma once

#include "log.stamp.clock.h"
#include "quorvel.logging.engine.h"
#include "recording.sink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel::test {

class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<Testing::RecordingSink>(nextName())) {
        LoggingEngine::instance().addSink(m_sink);
    }
    ~LogCapture() { LoggingEngine::instance().removeSink(m_sink->getName()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines logged since the capture was made (log.stamp.clock.h says why).
    std::vector<LogEntry> entries() const {
        std::vector<LogEntry> out = m_sink->entries();
        std::erase_if(out, [&](const LogEntry& e) { return e.timestamp < m_sinceUs; });
        return out;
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
        // A fresh marker each time: an earlier one is already in the sink.
        static std::atomic<int> markers{0};
        const std::string marker =
            "log-capture-marker-" + m_sink->getName() + "-" + std::to_string(markers.fetch_add(1)) + ".";
        LoggingEngine::instance().log(LogLevel::FATAL, "log-capture", marker, "", 0);
        m_sink->waitFor(marker);
    }

private:
    static std::string nextName() {
        static std::atomic<int> serial{0};
        return "log-capture-" + std::to_string(serial.fetch_add(1));
    }

    const int64_t m_sinceUs = test::logStampNowUs();
    std::shared_ptr<Testing::RecordingSink> m_sink;
};

}  // namespace QELTQuorvel::test
