// A log sink for tests that keeps the lines of one module as
// "LEVEL message" and waits for the engine's drain thread to deliver them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log.stamp.clock.h"
#include "quorvel.logging.engine.h"

namespace QELTQuorvel::Testing {

class ModuleLogCapture : public ILogSink {
public:
    // Registers a fresh capture with the engine and lowers the module's
    // threshold to DEBUG; detach() removes it again.
    static std::shared_ptr<ModuleLogCapture> attach(const std::string& module) {
        auto capture = std::make_shared<ModuleLogCapture>(module);
        LoggingEngine::instance().setModuleLevel(module, LogLevel::DEBUG);
        LoggingEngine::instance().addSink(capture);
        return capture;
    }
    explicit ModuleLogCapture(std::string module) : m_module(std::move(module)) {}
    void detach() { LoggingEngine::instance().removeSink(getName()); }

    // Only lines logged since the capture was made (log.stamp.clock.h says why).
    void write(const LogEntry& entry) override {
        if (entry.module != m_module || entry.timestamp < m_sinceUs) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::string(logLevelName(entry.level)) + " " + entry.message);
        m_files.push_back(entry.file);
    }
    void flush() override {}
    std::string getName() const override { return "capture-" + m_module; }

    // Every line so far, once `line` has arrived (or after 5 s without it).
    std::vector<std::string> linesAfter(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end() ||
                    std::chrono::steady_clock::now() > deadline)
                    return m_lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool has(const std::string& line) {
        const auto lines = linesAfter(line);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<std::string> files() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_files;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_files.clear();
    }

private:
    const int64_t m_sinceUs = test::logStampNowUs();
    std::string m_module;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_files;
};

}  // namespace QELTQuorvel::Testing
