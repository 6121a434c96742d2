// The serial drivers' one health reporter: each change told once, also to a
// receiver that comes after it, and the refusals of an episode counted.
#include "tovrin.device.link.health.h"

namespace QELTQuorvel {

// Turns the drivers' reports into callbacks that fire on a change of state, not on each report.
// Health keeps two values, the present state and the one last told. live(), silent() and refuse()
// go through changeLocked(), which calls the receiver only when the two differ, and setCallback()
// makes the same comparison to catch up a receiver set later. Late replies run beside this with
// their own pair of flags. One mutex covers both and stays held during the callbacks.
void LinkHealthReporter::setCallback(LinkHealthCallback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
    if (!m_callback || m_told == m_state) return;
    m_told = m_state;
    m_guard.call("Health callback exception", [&] { m_callback(m_state, m_detail, 0); });
}

void LinkHealthReporter::changeLocked(LinkHealth now, const std::string& detail, uint64_t refused) {
    m_state = now;
    m_detail = detail;
    // Without a receiver m_told keeps its old value. If the state goes to Silent and back to Live
    // before anyone listens, m_told still equals m_state and setCallback() tells nothing.
    if (!m_callback || m_told == now) return;
    m_told = now;
    // m_mutex is held here and std::mutex is not recursive, so a receiver that calls this reporter
    // would deadlock.
    m_guard.call("Health callback exception", [&] { m_callback(now, detail, refused); });
}

uint64_t LinkHealthReporter::live() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == LinkHealth::Live) return 0;
    // Read before the count is cleared. Three refuse() calls, then live(): the first sets 1, the
    // next two make it 3, and 3 is both told and returned.
    const uint64_t ended = m_state == LinkHealth::Unreadable ? m_refused : 0;
    m_refused = 0;
    changeLocked(LinkHealth::Live, {}, ended);
    return ended;
}

void LinkHealthReporter::silent(const std::string& detail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == LinkHealth::Silent) return;
    // Silence also ends an unreadable episode, but its count is dropped: a live() after this
    // returns 0.
    m_refused = 0;
    changeLocked(LinkHealth::Silent, detail, 0);
}

bool LinkHealthReporter::refuse(const std::string& detail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == LinkHealth::Unreadable) {
        ++m_refused;
        return false;
    }
    m_refused = 1;
    changeLocked(LinkHealth::Unreadable, detail, 0);
    return true;
}

void LinkHealthReporter::setLateCallback(LateRepliesCallback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lateCallback = std::move(callback);
    if (!m_lateCallback || m_lateTold == m_late || !m_late) return;
    m_lateTold = true;
    m_guard.call("Late replies callback exception", [&] { m_lateCallback(true, m_lateDetail); });
}

void LinkHealthReporter::repliesLate(const std::string& detail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_late) return;
    m_late = true;
    m_lateDetail = detail;
    // m_lateTold stays false here, so setLateCallback() can still tell this episode while it
    // lasts.
    if (!m_lateCallback) return;
    m_lateTold = true;
    m_guard.call("Late replies callback exception", [&] { m_lateCallback(true, detail); });
}

void LinkHealthReporter::repliesInTime(const std::string& detail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_late) return;
    m_late = false;
    m_lateDetail.clear();
    // An episode its receiver never heard of ends unsaid.
    if (!m_lateCallback || !m_lateTold) return;
    m_lateTold = false;
    m_guard.call("Late replies callback exception", [&] { m_lateCallback(false, detail); });
}

std::string LinkHealthReporter::lateDetail() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lateDetail;
}

void LinkHealthReporter::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_late = false;
    m_lateTold = false;
    m_lateDetail.clear();
    m_state = LinkHealth::Live;
    // Reset together with m_state. Were m_told left at Silent, the first silence of the new
    // connection would look already told and be swallowed.
    m_told = LinkHealth::Live;
    m_detail.clear();
    m_refused = 0;
}

LinkHealth LinkHealthReporter::state() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

uint64_t LinkHealthReporter::refusedInEpisode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == LinkHealth::Unreadable ? m_refused : 0;
}

}  // namespace QELTQuorvel
