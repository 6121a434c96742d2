// Console lines that other threads hand to the GUI thread, gathered so that
// the GUI thread takes whatever waits in one go instead of running one
// queued call per line. Bounded: in a flood the oldest waiting lines make
// room for the new ones and are counted, so the window can say how many it
// did not show and never falls behind its senders. Plain class, any thread.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace QELTQuorvel {

class ConsoleFeed {
public:
    // Far more than a second of lines in normal use; a flood beyond it is
    // summed up rather than shown line by line.
    static constexpr size_t kMaxPendingLines = 200;

    struct Taken {
        std::vector<QString> lines;  // oldest first
        uint64_t dropped = 0;        // lines dropped, all older than `lines`
    };

    // Any thread; never blocks beyond a short lock. True when nothing was
    // waiting: the caller then arranges one take() on the GUI thread, and
    // until it runs further pushes return false.
    bool push(QString line);
    // Any thread (the GUI thread in the programs). Everything waiting and the
    // count dropped since the last take.
    Taken take();
    // Any thread. Lines dropped since construction.
    uint64_t droppedTotal() const;

    // "[SYSTEM] N console lines not shown (too many at once)"
    static QString droppedLine(uint64_t dropped);

private:
    mutable std::mutex m_mutex;
    std::deque<QString> m_pending;
    uint64_t m_dropped = 0;
    uint64_t m_droppedTotal = 0;
    bool m_takePending = false;
};

}  // namespace QELTQuorvel
