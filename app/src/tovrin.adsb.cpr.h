// Airborne positions from compact position reports: the global decoding of
// an aircraft's even and odd frames, paired by the frames' own times.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace QELTQuorvel {

// Owned by one thread (the decoder's); not thread-safe. Nothing blocks,
// allocates beyond one entry per aircraft, or throws.
class ADSBPositionDecoder {
public:
    // The global decoding rule: an even and an odd frame further apart than
    // this may lie in different latitude zones (an aircraft at Mach 1 flies
    // about 3.4 km in 10 s, a tenth of the narrowest zone), and the pair
    // would name a place a whole zone away.
    static constexpr int64_t kPairMaxUs = 10'000'000;
    // An aircraft silent this long (by the caller's clock) is forgotten:
    // its frames could not pair with a new one anyway.
    static constexpr int64_t kKeepUs = 60'000'000;
    // A new position must be reachable from the aircraft's last one at this
    // ground speed: 1,200 kt is Mach 2 at cruise altitude with a jet-stream
    // tail wind, far above any airliner (under 700 kt over the ground) and
    // anything else that squitters its position. A pair that names a place
    // further away holds a frame that was never sent.
    static constexpr double kMaxGroundSpeedMps = 1200.0 * 1852.0 / 3600.0;
    // ...allowing this much time more than the frames' times say: a
    // transponder squitters twice a second a fix its navigation receiver
    // may have made up to a second before.
    static constexpr int64_t kFixLagUs = 1'000'000;

    struct Position {
        double lat = 0;  // degrees
        double lon = 0;
    };

    // Number of CPR longitude zones at a latitude (degrees), 1..59.
    static int cprNL(double latDeg);

    // One airborne position frame of `icao`: its 17-bit CPR values, its own
    // time (frameUs) and the caller's clock (clockUs, for forgetting). The
    // frame's position when the other parity's newest frame lies within
    // kPairMaxUs of it and both name one latitude zone; this frame's parity
    // decides, so the position is where the aircraft was at frameUs. A
    // frame older than the one of its parity already held is paired but not
    // kept: it never displaces a newer one.
    // Once the aircraft has a position, a new one must lie within reach of
    // it (kMaxGroundSpeedMps over the time between them, plus kFixLagUs);
    // otherwise the pair gives nothing and the frame of it whose own
    // position (decoded alone, near the last one) is out of reach is
    // dropped (the older one when neither is). When both are, the last
    // position is the one in doubt: it is forgotten, and the next pair
    // decodes as an aircraft's first.
    std::optional<Position> add(uint32_t icao, bool odd, uint32_t rawLat, uint32_t rawLon, int64_t frameUs,
                                int64_t clockUs);

    // Forgets aircraft whose last frame came more than kKeepUs before clockUs.
    void sweep(int64_t clockUs);
    // Forgets every aircraft.
    void clear() { m_aircraft.clear(); }
    size_t aircraft() const { return m_aircraft.size(); }

private:
    struct Half {
        uint32_t lat = 0, lon = 0;
        int64_t frameUs = 0;
        bool has = false;
    };
    struct Entry {
        Half even, odd;
        int64_t clockUs = 0;  // when a frame last came
        Position last;        // the last position given out, at its frame's time
        int64_t lastUs = 0;
        bool hasLast = false;
    };
    static std::optional<Position> decodePair(const Half& even, const Half& odd, bool oddDecides);
    static Position decodeNear(const Half& half, bool odd, const Position& reference);
    static bool reachable(const Entry& e, const Position& p, int64_t frameUs);
    std::unordered_map<uint32_t, Entry> m_aircraft;
};

}  // namespace QELTQuorvel
