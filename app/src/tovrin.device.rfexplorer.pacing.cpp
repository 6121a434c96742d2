// Slots for the RF Explorer's sweeps.
#include "tovrin.device.rfexplorer.pacing.h"

#include <algorithm>

namespace QELTQuorvel {

bool SweepPacer::conforms(Clock::time_point now, std::chrono::milliseconds interval) const {
    // Up to half an interval early still takes the slot.
    return interval.count() <= 0 || !m_nextSlot || now >= *m_nextSlot - interval / 2;
}

void SweepPacer::take(Clock::time_point at, std::chrono::milliseconds interval) {
    m_nextSlot = (m_nextSlot ? std::max(at, *m_nextSlot) : at) + interval;
}

SweepPacer::Decision SweepPacer::offer(Clock::time_point now, std::chrono::milliseconds interval) {
    if (m_holding) {
        // The caller releases a held sweep whose slot has come before offering
        // the next, so the slot is still ahead: the newer sweep waits for it.
        m_heldAt = now;
        return Decision::HoldReplacing;
    }
    if (conforms(now, interval)) {
        take(now, interval);
        return Decision::Pass;
    }
    m_holding = true;
    m_heldAt = now;
    return Decision::Hold;
}

bool SweepPacer::releaseDue(Clock::time_point now, std::chrono::milliseconds interval) {
    if (!m_holding || !conforms(now, interval)) return false;
    m_holding = false;
    take(m_heldAt, interval);
    return true;
}

void SweepPacer::reset() {
    m_nextSlot.reset();
    m_holding = false;
}

}  // namespace QELTQuorvel
