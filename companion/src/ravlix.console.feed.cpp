// The bounded hand-off of console lines to the GUI thread.
#include "ravlix.console.feed.h"

namespace QELTQuorvel {

bool ConsoleFeed::push(QString line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending.size() >= kMaxPendingLines) {
        m_pending.pop_front();
        ++m_dropped;
        ++m_droppedTotal;
    }
    m_pending.push_back(std::move(line));
    if (m_takePending) return false;
    m_takePending = true;
    return true;
}

ConsoleFeed::Taken ConsoleFeed::take() {
    Taken taken;
    std::lock_guard<std::mutex> lock(m_mutex);
    taken.lines.assign(std::make_move_iterator(m_pending.begin()), std::make_move_iterator(m_pending.end()));
    m_pending.clear();
    taken.dropped = m_dropped;
    m_dropped = 0;
    m_takePending = false;
    return taken;
}

uint64_t ConsoleFeed::droppedTotal() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_droppedTotal;
}

QString ConsoleFeed::droppedLine(uint64_t dropped) {
    return QStringLiteral("[SYSTEM] %1 console lines not shown (too many at once)").arg(dropped);
}

}  // namespace QELTQuorvel
