// The store of held bursts: a ring with an age rule and a reset.
#include "tovrin.adsb.heldbursts.h"

#include <cstdlib>

namespace QELTQuorvel {

void ADSBHeldBursts::hold(const ADSBHeldBurst& burst) {
    if (!m_bursts.empty()) {
        // The newest slot lies just before m_next; adding the size first keeps the unsigned
        // subtraction from wrapping: 64 bursts with m_next 0 give 63.
        ADSBHeldBurst& last = m_bursts[(m_next + m_bursts.size() - 1) % m_bursts.size()];
        // held() goes first: subtracting from kUsedUp (INT64_MIN) could overflow.
        if (held(last) && std::llabs(last.timestampUs - burst.timestampUs) < kSameBurstUs) {
            if (burst.snr > last.snr) last = burst;
            return;
        }
    }
    if (m_bursts.size() < kCapacity) {
        m_bursts.push_back(burst);
        m_next = m_bursts.size() % kCapacity;
    } else {
        m_bursts[m_next] = burst;
        m_next = (m_next + 1) % kCapacity;
    }
}

void ADSBHeldBursts::useUp(int64_t atUs) {
    // Marked, not erased, so forEachNear's index and reference stay valid when its callback calls
    // this.
    for (ADSBHeldBurst& b : m_bursts)
        if (held(b) && std::llabs(b.timestampUs - atUs) < kSameBurstUs) b.timestampUs = kUsedUp;
}

void ADSBHeldBursts::clear() {
    m_bursts.clear();
    m_next = 0;
}

size_t ADSBHeldBursts::heldCount() const {
    size_t n = 0;
    // Bursts past kMaxAgeUs still count until forEachNear drops them.
    for (const ADSBHeldBurst& b : m_bursts) n += held(b) ? 1 : 0;
    return n;
}

}  // namespace QELTQuorvel
