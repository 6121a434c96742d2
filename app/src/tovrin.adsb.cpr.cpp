// Global CPR decoding of airborne positions, pairs by the frames' own times.
#include "tovrin.adsb.cpr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace QELTQuorvel {

namespace {

double cprMod(double x, double y) { return x - y * std::floor(x / y); }

// The 17-bit CPR fraction of a zone.
constexpr double kCprScale = 131072.0;

}  // namespace

int ADSBPositionDecoder::cprNL(double latDeg) {
    const double a = std::fabs(latDeg);
    if (a >= 87.0) return 1;
    // 1 - cos(pi / 30): the zone width term for 15 latitude zones per quadrant.
    constexpr double kTerm = 0.00547810463172671;
    const double c = std::cos(a * M_PI / 180.0);
    return int(std::floor(2.0 * M_PI / std::acos(1.0 - kTerm / (c * c))));
}

std::optional<ADSBPositionDecoder::Position> ADSBPositionDecoder::add(uint32_t icao, bool odd, uint32_t rawLat,
                                                                      uint32_t rawLon, int64_t frameUs,
                                                                      int64_t clockUs) {
    Entry& e = m_aircraft[icao];
    e.clockUs = std::max(e.clockUs, clockUs);
    Half& own = odd ? e.odd : e.even;
    const Half& other = odd ? e.even : e.odd;
    const Half self{rawLat, rawLon, frameUs, true};
    if (!own.has || frameUs >= own.frameUs) own = self;
    if (!other.has || std::llabs(frameUs - other.frameUs) > kPairMaxUs) return std::nullopt;

    const Half& ev = odd ? other : self;
    const Half& od = odd ? self : other;
    const double latE = ev.lat / kCprScale, latO = od.lat / kCprScale;
    const double lonE = ev.lon / kCprScale, lonO = od.lon / kCprScale;
    const double j = std::floor(59.0 * latE - 60.0 * latO + 0.5);
    double rlatE = 6.0 * (cprMod(j, 60.0) + latE);
    double rlatO = (360.0 / 59.0) * (cprMod(j, 59.0) + latO);
    if (rlatE >= 270.0) rlatE -= 360.0;
    if (rlatO >= 270.0) rlatO -= 360.0;
    const int nl = cprNL(rlatE);
    if (nl != cprNL(rlatO)) return std::nullopt;  // the pair straddles a zone boundary

    const double m = std::floor(lonE * (nl - 1) - lonO * nl + 0.5);
    Position p;
    if (!odd) {
        const int ni = std::max(nl, 1);
        p.lat = rlatE;
        p.lon = (360.0 / ni) * (cprMod(m, ni) + lonE);
    } else {
        const int ni = std::max(nl - 1, 1);
        p.lat = rlatO;
        p.lon = (360.0 / ni) * (cprMod(m, ni) + lonO);
    }
    if (p.lon > 180.0) p.lon -= 360.0;
    if (std::fabs(p.lat) > 90.0 || std::fabs(p.lon) > 180.0) return std::nullopt;
    return p;
}

void ADSBPositionDecoder::sweep(int64_t clockUs) {
    for (auto it = m_aircraft.begin(); it != m_aircraft.end();) {
        if (clockUs - it->second.clockUs > kKeepUs)
            it = m_aircraft.erase(it);
        else
            ++it;
    }
}

}  // namespace QELTQuorvel
