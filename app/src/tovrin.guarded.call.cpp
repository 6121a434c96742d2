// Callback boundary: the rate-limited failure report.
#include "tovrin.guarded.call.h"

#include "quorvel.logging.engine.h"

namespace QELTQuorvel {

CallbackGuard::CallbackGuard(std::string module, std::chrono::steady_clock::duration interval, Clock clock)
    : m_module(std::move(module)),
      m_interval(interval),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

uint64_t CallbackGuard::failures() const {
    std::lock_guard lock(m_mutex);
    return m_failures;
}

uint64_t CallbackGuard::suppressed() const {
    std::lock_guard lock(m_mutex);
    return m_suppressed;
}

void CallbackGuard::report(std::string_view what, const char* error, const std::source_location& where) {
    const auto now = m_clock();
    uint64_t unreported = 0;
    {
        std::lock_guard lock(m_mutex);
        ++m_failures;
        if (m_reported && now - m_lastReport < m_interval) {
            ++m_suppressed;
            return;
        }
        m_reported = true;
        m_lastReport = now;
        unreported = std::exchange(m_suppressed, 0);
    }
    auto& engine = LoggingEngine::instance();
    if (!engine.shouldLog(LogLevel::ERROR, m_module)) return;
    std::string message = std::string(what) + ": " + error;
    if (unreported > 0) message += " (" + std::to_string(unreported) + " more since the last report)";
    // The line of the guarded call, not of this function, is what the log names.
    engine.log(LogLevel::ERROR, m_module, message, std::string(logSourcePath(where.file_name())),
               static_cast<int32_t>(where.line()));
}

}  // namespace QELTQuorvel
