// Global CPR decoding of airborne positions, pairs by the frames' own times.
#include "tovrin.adsb.cpr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace QELTQuorvel {

namespace {

// Floored remainder, which lies in 0..y even for a negative x where fmod would keep the sign:
// cprMod(-1, 60) is 59. Zone numbers below rely on it.
double cprMod(double x, double y) { return x - y * std::floor(x / y); }

// The 17-bit CPR fraction of a zone.
constexpr double kCprScale = 131072.0;

}  // namespace

int ADSBPositionDecoder::cprNL(double latDeg) {
    const double a = std::fabs(latDeg);
    // Beyond 87 degrees the argument of acos falls below -1 and the result would be NaN.
    if (a >= 87.0) return 1;
    // 1 - cos(pi / 30): the zone width term for 15 latitude zones per quadrant.
    constexpr double kTerm = 0.00547810463172671;
    // At 60 degrees c * c is 0.25, acos(0.97809) is 0.2097, and 2 pi / 0.2097 = 29.96 gives 29
    // zones.
    const double c = std::cos(a * M_PI / 180.0);
    return int(std::floor(2.0 * M_PI / std::acos(1.0 - kTerm / (c * c))));
}

std::optional<ADSBPositionDecoder::Position> ADSBPositionDecoder::decodePair(const Half& ev, const Half& od,
                                                                             bool oddDecides) {
    const double latE = ev.lat / kCprScale, latO = od.lat / kCprScale;
    const double lonE = ev.lon / kCprScale, lonO = od.lon / kCprScale;
    // The zone number both frames share, from how far their fractions have drifted apart. At 10
    // degrees the fractions are 0.6667 (even) and 0.6389 (odd): 39.33 - 38.33 + 0.5 floors to 1,
    // and 6 * 1.6667 is 10 again.
    const double j = std::floor(59.0 * latE - 60.0 * latO + 0.5);
    double rlatE = 6.0 * (cprMod(j, 60.0) + latE);
    double rlatO = (360.0 / 59.0) * (cprMod(j, 59.0) + latO);
    // Southern latitudes come out as 270..360 (354 means -6); what stays between 90 and 270 is no
    // latitude and is refused at the end.
    if (rlatE >= 270.0) rlatE -= 360.0;
    if (rlatO >= 270.0) rlatO -= 360.0;
    const int nl = cprNL(rlatE);
    if (nl != cprNL(rlatO)) return std::nullopt;  // the pair straddles a zone boundary

    const double m = std::floor(lonE * (nl - 1) - lonO * nl + 0.5);
    Position p;
    if (!oddDecides) {
        const int ni = std::max(nl, 1);
        p.lat = rlatE;
        p.lon = (360.0 / ni) * (cprMod(m, ni) + lonE);
    } else {
        // With one even zone nl - 1 is 0, which would divide by zero.
        const int ni = std::max(nl - 1, 1);
        p.lat = rlatO;
        p.lon = (360.0 / ni) * (cprMod(m, ni) + lonO);
    }
    if (p.lon > 180.0) p.lon -= 360.0;
    if (std::fabs(p.lat) > 90.0 || std::fabs(p.lon) > 180.0) return std::nullopt;
    return p;
}

ADSBPositionDecoder::Position ADSBPositionDecoder::decodeNear(const Half& half, bool odd, const Position& ref) {
    // The zone the reference lies in, or the one beside it, whichever puts
    // the frame's place nearer the reference (it lies within half a zone).
    const double yz = half.lat / kCprScale, xz = half.lon / kCprScale;
    const double dLat = 360.0 / (odd ? 59.0 : 60.0);
    // The second floor is -1, 0 or 1: a reference 0.1 into its zone and a fraction of 0.9 give
    // floor(-0.3) = -1, the zone below.
    const double j = std::floor(ref.lat / dLat) + std::floor(0.5 + cprMod(ref.lat, dLat) / dLat - yz);
    Position p;
    p.lat = dLat * (j + yz);
    // The longitude zone width depends on the latitude, so the latitude has to be solved first.
    const int ni = std::max(cprNL(p.lat) - (odd ? 1 : 0), 1);
    const double dLon = 360.0 / ni;
    const double m = std::floor(ref.lon / dLon) + std::floor(0.5 + cprMod(ref.lon, dLon) / dLon - xz);
    p.lon = dLon * (m + xz);
    if (p.lon > 180.0) p.lon -= 360.0;
    if (p.lon < -180.0) p.lon += 360.0;
    return p;
}

bool ADSBPositionDecoder::reachable(const Entry& e, const Position& p, int64_t frameUs) {
    constexpr double kEarthRadiusM = 6'371'000.0, kRad = M_PI / 180.0;
    const double sLat = std::sin((p.lat - e.last.lat) * kRad / 2), sLon = std::sin((p.lon - e.last.lon) * kRad / 2);
    const double a = sLat * sLat + std::cos(p.lat * kRad) * std::cos(e.last.lat * kRad) * sLon * sLon;
    const double metres = 2.0 * kEarthRadiusM * std::asin(std::min(1.0, std::sqrt(a)));
    // Frames may come out of time order, hence the absolute difference. Two with equal times still
    // get one second, about 617 m.
    const double seconds = double(std::llabs(frameUs - e.lastUs) + kFixLagUs) * 1e-6;
    return metres <= kMaxGroundSpeedMps * seconds;
}

std::optional<ADSBPositionDecoder::Position> ADSBPositionDecoder::add(uint32_t icao, bool odd, uint32_t rawLat,
                                                                      uint32_t rawLon, int64_t frameUs,
                                                                      int64_t clockUs) {
    Entry& e = m_aircraft[icao];
    e.clockUs = std::max(e.clockUs, clockUs);
    Half& own = odd ? e.odd : e.even;
    Half& other = odd ? e.even : e.odd;
    const Half self{rawLat, rawLon, frameUs, true};
    // Kept so that a frame found out of reach can be taken back and the previous one of its parity
    // restored.
    const Half before = own;
    const bool kept = !own.has || frameUs >= own.frameUs;
    if (kept) own = self;
    if (!other.has || std::llabs(frameUs - other.frameUs) > kPairMaxUs) return std::nullopt;

    // Pairs self, not own: a late frame that was not stored still gets its position.
    const auto p = decodePair(odd ? other : self, odd ? self : other, odd);
    if (!p) return std::nullopt;
    if (e.hasLast && !reachable(e, *p, frameUs)) {
        // Which frame of the pair is out of reach on its own?
        const bool selfAway = !reachable(e, decodeNear(self, odd, e.last), frameUs);
        // The held frame is judged at its own time, not the new frame's.
        const bool otherAway = !reachable(e, decodeNear(other, !odd, e.last), other.frameUs);
        // Both: the last position is the one in doubt. Neither: the
        // held frame, older than this one, goes.
        if (selfAway && otherAway)
            e.hasLast = false;
        else if (selfAway && kept)
            own = before;
        else if (!selfAway)
            other.has = false;
        return std::nullopt;
    }
    // A late frame's position is returned but does not move the reference back in time.
    if (!e.hasLast || frameUs >= e.lastUs) {
        e.last = *p;
        e.lastUs = frameUs;
        e.hasLast = true;
    }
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
