// A log sink for tests: keeps every entry it is given and can wait for one.
#pragma once

#include "quorvel.logging.engine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace QELTQuorvel::Testing {

class RecordingSink : public ILogSink {
public:
    explicit RecordingSink(std::string name = "recording") : m_name(std::move(name)) {}

    void write(const LogEntry& entry) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        m_cv.notify_all();
    }
    void flush() override {}
    std::string getName() const override { return m_name; }

    // Forgets what arrived so far.
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }
    std::vector<LogEntry> entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& e : m_entries) out.push_back(e.message);
        return out;
    }
    // Waits until a line holding `text` arrived; false after the timeout.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] {
            for (const auto& e : m_entries)
                if (e.message.find(text) != std::string::npos) return true;
            return false;
        });
    }

private:
    std::string m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<LogEntry> m_entries;
};

}  // namespace QELTQuorvel::Testing
