// The rate limit of repeated reports.
#include "quorvel.report.limiter.h"

#include <algorithm>
#include <utility>

namespace QELTQuorvel {

ReportLimiter::ReportLimiter(std::chrono::steady_clock::duration interval, Clock clock, uint32_t reportsPerInterval)
    : m_interval(interval),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      m_reportsPerInterval(std::max<uint32_t>(1, reportsPerInterval)) {}

bool ReportLimiter::admit(uint64_t& heldBack) { return admitAt(m_clock(), heldBack); }

bool ReportLimiter::admitAt(std::chrono::steady_clock::time_point now, uint64_t& heldBack) {
    std::lock_guard lock(m_mutex);
    ++m_total;
    // Intervals start at the call that opens them, not on a fixed grid. With 2 reports per 10 s,
    // calls at 0, 1 and 2 s give true, true, false; one at 10 s opens the next interval and gets
    // heldBack = 1.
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
    // Written only on admission; a refused call leaves the caller's variable untouched.
    heldBack = std::exchange(m_heldBack, 0);
    return true;
}

// The next call opens a new interval at once. The pending count is discarded, while both totals
// stay.
void ReportLimiter::rearm() {
    std::lock_guard lock(m_mutex);
    m_reported = false;
    m_heldBack = 0;
}

uint64_t ReportLimiter::takeHeldBack() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_heldBack, 0);
}

uint64_t ReportLimiter::takeHeldBackAfterInterval(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_mutex);
    // Does not restart the interval, so the next admitAt still opens a new one.
    if (!m_reported || now - m_intervalStart < m_interval) return 0;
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

}  // namespace QELTQuorvel
