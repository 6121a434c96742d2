// Callback boundary and the rate limit of repeated error reports.
#include "tovrin.guarded.call.h"

#include "quorvel.logging.engine.h"

#include <algorithm>

namespace QELTQuorvel {

ReportLimiter::ReportLimiter(std::chrono::steady_clock::duration interval, Clock clock, uint32_t reportsPerInterval)
    : m_interval(interval),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_reportsPerInterval(std::max<uint32_t>(1, reportsPerInterval)) {}

bool ReportLimiter::admit(uint64_t& heldBack) { return admitAt(m_clock(), heldBack); }

bool ReportLimiter::admitAt(std::chrono::steady_clock::time_point now, uint64_t& heldBack) {
    std::lock_guard lock(m_mutex);
    ++m_total;
    if (!m_reported || now - m_intervalStart >= m_interval) {
        m_reported = true;
        m_intervalStart = now;
        m_reportsInInterval = 0;
    }
    if (m_reportsInInterval >= m_reportsPerInterval) {
        ++m_heldBack;
        ++m_totalHeldBack;
        return false;
    }
    ++m_reportsInInterval;
    heldBack = std::exchange(m_heldBack, 0);
    return true;
}

void ReportLimiter::rearm() {
    std::lock_guard lock(m_mutex);
    m_reported = false;
    m_heldBack = 0;
}

uint64_t ReportLimiter::takeHeldBack() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_heldBack, 0);
}

std::string ReportLimiter::heldBackNote(uint64_t heldBack, std::string_view what) {
    if (heldBack == 0) return {};
    return " (" + std::to_string(heldBack) + " " + std::string(what) + " since the last report)";
}

uint64_t ReportLimiter::total() const {
    std::lock_guard lock(m_mutex);
    return m_total;
}

uint64_t ReportLimiter::totalHeldBack() const {
    std::lock_guard lock(m_mutex);
    return m_totalHeldBack;
}

uint64_t ReportLimiter::heldBack() const {
    std::lock_guard lock(m_mutex);
    return m_heldBack;
}

CallbackGuard::CallbackGuard(std::string module, std::chrono::steady_clock::duration interval, Clock clock)
    : m_module(std::move(module)), m_limiter(interval, std::move(clock)) {}

void CallbackGuard::report(std::string_view what, const char* error, const CallSite& where) {
    uint64_t unreported = 0;
    if (!m_limiter.admit(unreported)) return;
    auto& engine = LoggingEngine::instance();
    if (!engine.shouldLog(LogLevel::ERROR, m_module)) return;
    const std::string message = std::string(what) + ": " + error + ReportLimiter::heldBackNote(unreported);
    // The line of the guarded call, not of this function, is what the log names.
    engine.log(LogLevel::ERROR, m_module, message, std::string(logSourcePath(where.file_name())),
               static_cast<int32_t>(where.line()));
}

}  // namespace QELTQuorvel
