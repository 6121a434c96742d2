// Sample clock of the dongle's stream.
#include "tovrin.device.rtlsdr.clock.h"

#include <cmath>

namespace QELTQuorvel {

// Starts each block where the previous one ended, or at its measured start after a break: 2048
// samples at 2048000 per second move the next start on by 1000 us.
int64_t IQBlockClock::stamp(int64_t deliveredUs, size_t samples, uint32_t rateSps) {
    if (rateSps == 0) {
        m_open = false;
        return deliveredUs;
    }
    const double durationUs = double(samples) * 1e6 / double(rateSps);
    const double measuredFirstUs = double(deliveredUs) - durationUs;
    const bool continues = m_open && rateSps == m_rateSps && std::fabs(measuredFirstUs - m_nextFirstUs) <= double(kMaxDriftUs);
    const double firstUs = continues ? m_nextFirstUs : measuredFirstUs;
    m_open = true;
    m_rateSps = rateSps;
    // Kept unrounded, so rounding the returned stamps does not add up.
    m_nextFirstUs = firstUs + durationUs;
    return std::llround(firstUs);
}

}  // namespace QELTQuorvel
