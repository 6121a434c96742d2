// Recording log sink for tests.
#include "quorvel.log.capture.h"

#include "log.stamp.clock.h"

#include <atomic>
#include <thread>

namespace QELTQuorvel::Testing {

namespace {
// Records log lines for tests and reads them back in step with the logging engine's own thread.
// The engine pushes entries into the sink, which stores them under a mutex, and readers work on a
// copy taken under the same lock. Reads go through sync(), which logs a unique marker and polls
// until it comes back, so lines queued before it have arrived too.
constexpr const char* kMarkerModule = "test-capture-sync";
std::atomic<int> g_captureCount{0};
}  // namespace

class LogCapture::Sink : public ILogSink {
public:
    explicit Sink(std::string name) : m_name(std::move(name)) {}
    // Only lines logged since the capture was made (log.stamp.clock.h says why).
    void write(const LogEntry& entry) override {
        if (entry.timestamp < m_sinceUs) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    void flush() override {}
    std::string getName() const override { return m_name; }

    std::vector<LogEntry> snapshot() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    const int64_t m_sinceUs = test::logStampNowUs();
    std::string m_name;
    std::mutex m_mutex;
    std::vector<LogEntry> m_entries;
};

// The running number gives each capture its own sink name, which the destructor needs because it
// removes the sink by name.
LogCapture::LogCapture() : m_name("test-capture-" + std::to_string(g_captureCount.fetch_add(1))) {
    // Built in the body because m_sink is declared before m_name and would otherwise be
    // initialised ahead of the name it takes.
    m_sink = std::make_shared<Sink>(m_name);
    LoggingEngine::instance().setDefaultLevel(LogLevel::DEBUG);
    LoggingEngine::instance().addSink(m_sink);
}

LogCapture::~LogCapture() { LoggingEngine::instance().removeSink(m_name); }

std::vector<LogEntry> LogCapture::sync(const std::string& module, std::chrono::milliseconds timeout) {
    static std::atomic<uint64_t> markerCount{0};
    const std::string marker = m_name + "-" + std::to_string(markerCount.fetch_add(1));
    LoggingEngine::instance().log(LogLevel::FATAL, kMarkerModule, marker, "", 0);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool seen = false;
        for (const LogEntry& e : m_sink->snapshot())
            if (e.module == kMarkerModule && e.message == marker) seen = true;
        // On timeout the loop ends without an error, and the caller gets whatever has arrived.
        if (seen || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<LogEntry> out;
    for (LogEntry& e : m_sink->snapshot()) {
        // Drops the markers of any capture, not just this one's, even when the caller asks for
        // every module.
        if (e.module == kMarkerModule) continue;
        if (module.empty() || e.module == module) out.push_back(std::move(e));
    }
    return out;
}

size_t LogCapture::count(const std::string& module, const std::string& message) {
    size_t n = 0;
    for (const LogEntry& e : sync(module))
        if (e.message == message) ++n;
    return n;
}

std::unique_ptr<LogEntry> LogCapture::find(const std::string& module, const std::string& prefix) {
    for (LogEntry& e : sync(module))
        if (e.message.rfind(prefix, 0) == 0) return std::make_unique<LogEntry>(std::move(e));
    return nullptr;
}

void LogCapture::clear() {
    // Lines still queued must land first, or they would turn up after the clear.
    sync();
    m_sink->clear();
}

}  // namespace QELTQuorvel::Testing
