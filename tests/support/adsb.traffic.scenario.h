// Moving ADS-B traffic to check what a Mode S decoder gives out: aircraft
// flying straight at a steady ground speed and climb rate near a site
// drawn anywhere on Earth, each first heard weakly and later clearly. Each
// squitters its identification, its airborne position (even and odd in
// turn: the CPR code of where it is at that frame's own time, with its
// altitude then) and its velocity, and answers all-calls (DF 11). Every
// frame starts on the 2 MS/s sample grid plus a given fraction of a
// sample, in a slot of its own (no two overlap), so a message's time names
// the one frame it may carry. TrafficTally sorts what a decoder gave out
// into right frames, repeats, wrong frames (an address, field or time
// unlike any frame sent) and positions further than kPositionToleranceNm
// from the aircraft at that frame's time. Header-only, like the renderer,
// so the benchmarks use it too. Plain values; one thread per tally.
#pragma once

#include "adsb.signal.render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace QELTQuorvel::Testing {

struct TrafficConfig {
    int aircraft = 30;
    double seconds = 8.0;
    // Carrier amplitudes in ADC counts of the weak and the clear part of
    // each flight; each aircraft's level lies within +-6 dB of them, each
    // frame's within +-1 dB of its aircraft's.
    double weakAmplitude = 20.0;
    double clearAmplitude = 60.0;
};

// The frame's time is its message's time less this: decoders stamp time
// since the Unix epoch, and a recording starts at a date, not at zero.
inline constexpr int64_t kTrafficEpochUs = 1'767'225'600'000'000;  // 2026-01-01
inline constexpr double kPositionToleranceNm = 0.1;

struct TrafficAircraft {
    uint32_t icao = 0;
    double lat0 = 0, lon0 = 0;       // degrees, at air time 0
    int northKt = 0, eastKt = 0;     // whole knots, as its velocity frame carries them
    double altitude0Ft = 0;
    int verticalFtMin = 0;           // a multiple of 64, as its velocity frame carries it
    std::array<int, 8> callsign{};   // indexes into the identification alphabet
    double offsetHz = 0;             // its transponder's carrier offset
    double levelDb = 0;              // about the nominal amplitudes
    double firstUs = 0, clearFromUs = 0;

    // Degrees north and east (longitude in [-180, 180)) at air time `us`.
    std::pair<double, double> positionAt(double us) const {
        constexpr double kMetresPerDegree = 6'371'000.0 * M_PI / 180.0;
        const double s = us * 1e-6, knot = 1852.0 / 3600.0;
        const double lat = lat0 + northKt * knot * s / kMetresPerDegree;
        double lon = lon0 + eastKt * knot * s / (kMetresPerDegree * std::cos(lat0 * M_PI / 180.0));
        lon -= 360.0 * std::floor((lon + 180.0) / 360.0);
        return {lat, lon};
    }
    // Feet at air time `us`, in the 25 ft steps of a position frame.
    int altitudeAt(double us) const {
        return 25 * int(std::lround((altitude0Ft + verticalFtMin * us / 60e6) / 25.0));
    }
};

struct Traffic {
    std::vector<TrafficAircraft> aircraft;
    std::vector<ModeSBurst> bursts;  // by start time, in air time
    std::vector<size_t> sender;      // bursts[k] came from aircraft[sender[k]]
    double airSeconds = 0;           // the length to render
};

inline double distanceNm(double lat1, double lon1, double lat2, double lon2) {
    const double r = M_PI / 180.0;
    const double a = std::pow(std::sin((lat2 - lat1) * r / 2), 2) +
                     std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin((lon2 - lon1) * r / 2), 2);
    return 2.0 * 3440.065 * std::asin(std::min(1.0, std::sqrt(a)));
}

inline std::string hexString(const std::vector<uint8_t>& frame) {
    std::string hex;
    char buf[3];
    for (uint8_t b : frame) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        hex += buf;
    }
    return hex;
}

// The traffic `seed` draws; every frame starts `phase` (0 to 1) of a
// sample after the 2 MS/s grid.
inline Traffic makeTraffic(uint64_t seed, double phase, const TrafficConfig& config = {}) {
    std::mt19937_64 rng(seed);
    auto between = [&rng](double lo, double hi) { return lo + (hi - lo) * std::uniform_real_distribution<>()(rng); };
    Traffic t;
    t.airSeconds = config.seconds;
    const double lengthUs = config.seconds * 1e6;
    const double siteLat = between(-75, 75), siteLon = between(-180, 180);
    std::set<uint32_t> used = {0};
    for (int a = 0; a < config.aircraft; ++a) {
        TrafficAircraft ac;
        // A registry hands out addresses in blocks: half the aircraft fly
        // under an address one to five bits from another's.
        while (used.count(ac.icao)) {
            ac.icao = uint32_t(rng() % 0xFFFFFF);
            if (a > 0 && rng() % 2) {
                ac.icao = t.aircraft[rng() % size_t(a)].icao;
                for (int flips = 1 + int(rng() % 5); flips > 0; --flips) ac.icao ^= 1u << (rng() % 24);
            }
        }
        used.insert(ac.icao);
        const double rangeKm = between(0, 250), bearing = between(0, 2 * M_PI);
        ac.lat0 = siteLat + rangeKm * std::cos(bearing) / 111.195;
        ac.lon0 = siteLon + rangeKm * std::sin(bearing) / (111.195 * std::cos(siteLat * M_PI / 180.0));
        const double speedKt = between(120, 520), track = between(0, 2 * M_PI);
        ac.northKt = int(std::lround(speedKt * std::cos(track)));
        ac.eastKt = int(std::lround(speedKt * std::sin(track)));
        ac.altitude0Ft = between(2000, 40000);
        ac.verticalFtMin = between(0, 1) < 0.4 ? 0 : 64 * int(std::lround(between(-3000, 3000) / 64));
        const int digits = 1 + int(rng() % 4);
        for (int k = 0; k < 8; ++k)
            ac.callsign[size_t(k)] = k < 3 ? 1 + int(rng() % 26) : k < 3 + digits ? 48 + int(rng() % 10) : 32;
        ac.offsetHz = between(-100e3, 100e3);
        ac.levelDb = between(-6, 6);
        ac.firstUs = between(0, lengthUs / 4);
        ac.clearFromUs = ac.firstUs + between(lengthUs / 8, lengthUs / 2);
        t.aircraft.push_back(ac);
    }

    // What each aircraft sends when: (wanted time, aircraft, kind) with
    // kind 0 identification, 1 even position, 2 odd position, 3 velocity, 4 all-call reply.
    struct Want {
        double us;
        size_t aircraft;
        int kind;
    };
    std::vector<Want> wants;
    for (size_t a = 0; a < t.aircraft.size(); ++a) {
        const double first = t.aircraft[a].firstUs;
        bool odd = rng() % 2;
        for (double us = first + between(0, 5e5); us < lengthUs; us += between(4e5, 6e5), odd = !odd)
            wants.push_back({us, a, odd ? 2 : 1});
        for (double us = first + between(0, 5e5); us < lengthUs; us += between(4e5, 6e5)) wants.push_back({us, a, 3});
        for (double us = first + between(0, 1e6); us < lengthUs; us += between(4.8e6, 5.2e6)) wants.push_back({us, a, 0});
        for (double us = first + between(0, 1e6); us < lengthUs; us += between(8e5, 1.2e6)) wants.push_back({us, a, 4});
    }
    std::sort(wants.begin(), wants.end(), [](const Want& x, const Want& y) { return x.us < y.us; });
    // One frame per millisecond slot at most, started within its first
    // 800 us on a half-microsecond step plus the phase: none overlap.
    constexpr double kSlotUs = 1000, kSlotStartsWithinUs = 800, kFrameUs = 120;
    std::set<int64_t> taken;
    for (const Want& w : wants) {
        int64_t slot = int64_t(w.us / kSlotUs);
        while (taken.count(slot)) ++slot;
        const double startUs = double(slot) * kSlotUs + 0.5 * std::floor(between(0, 2 * kSlotStartsWithinUs)) + 0.5 * phase;
        if (startUs + kFrameUs >= lengthUs) continue;
        taken.insert(slot);
        const TrafficAircraft& ac = t.aircraft[w.aircraft];
        std::vector<uint8_t> frame;
        if (w.kind == 0) {
            frame = identificationFrame(ac.icao, ac.callsign);
        } else if (w.kind <= 2) {
            const auto [lat, lon] = ac.positionAt(startUs);
            const auto [yl, xl] = cprEncode(lat, lon, w.kind == 2);
            frame = positionFrame(ac.icao, ac.altitudeAt(startUs), w.kind == 2, yl, xl);
        } else if (w.kind == 3) {
            frame = velocityFrame(ac.icao, ac.eastKt, ac.northKt, ac.verticalFtMin);
        } else {
            frame = withParity({0x5D, uint8_t(ac.icao >> 16), uint8_t(ac.icao >> 8), uint8_t(ac.icao), 0, 0, 0});
        }
        const double nominal = startUs < ac.clearFromUs ? config.weakAmplitude : config.clearAmplitude;
        const double amplitude = nominal * std::pow(10.0, (ac.levelDb + between(-1, 1)) / 20.0);
        t.bursts.push_back({std::move(frame), startUs, amplitude, between(0, 2 * M_PI), ac.offsetHz});
        t.sender.push_back(w.aircraft);
    }
    std::vector<size_t> order(t.bursts.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return t.bursts[x].startUs < t.bursts[y].startUs; });
    Traffic sorted = t;
    for (size_t k = 0; k < order.size(); ++k) {
        sorted.bursts[k] = t.bursts[order[k]];
        sorted.sender[k] = t.sender[order[k]];
    }
    return sorted;
}

// Writes the traffic under noise of `sigmaCounts` as a recording at `sampleRate`.
inline bool renderTraffic(const Traffic& t, double sampleRate, double sigmaCounts, uint64_t noiseSeed,
                          const std::string& path) {
    ModeSRenderer r(sampleRate, sigmaCounts, noiseSeed);
    for (const auto& b : t.bursts) r.add(b);
    return r.writeFile(path, uint64_t(t.airSeconds * sampleRate));
}

// One line of what a message says, for a report.
inline std::string describeMessage(const ADSBMessage& m) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "DF%u %06X tc %u", unsigned(m.df), m.icao, unsigned(m.typeCode));
    std::string s = buf;
    if (m.kind == 0) s += " callsign '" + m.callsign + "' category " + std::to_string(m.category);
    if (m.kind == 1) {
        std::snprintf(buf, sizeof buf, " alt %d ft %s lat %u lon %u", m.altitude, m.cprOdd ? "odd" : "even",
                      m.rawLat, m.rawLon);
        s += buf;
    }
    if (m.kind == 2) {
        std::snprintf(buf, sizeof buf, " %.1f kt %.2f deg vr %d fpm%s", m.speed, m.heading, m.verticalRate,
                      m.verticalRateValid ? "" : " (none)");
        s += buf;
    }
    return s;
}

class TrafficTally {
public:
    explicit TrafficTally(const Traffic& t) : m_traffic(t), m_heard(t.bursts.size(), false) {}

    void add(const ADSBMessage& m) {
        const double us = double(m.timestamp - kTrafficEpochUs);
        const size_t k = nearestBurst(us);
        const ModeSBurst* sent = k < m_traffic.bursts.size() ? &m_traffic.bursts[k] : nullptr;
        if (sent && carriesFrame(m, sent->frame, sent->startUs + double(kTrafficEpochUs), m_clean)) {
            m_heard[k] ? ++m_repeats : ++m_right;
            m_heard[k] = true;
        } else {
            ++m_wrong;
            std::string line = fixed(us) + " gave " + describeMessage(m) + "; sent ";
            if (sent && std::fabs(sent->startUs - us) < 500) {
                std::vector<uint8_t> bytes = sent->frame;
                bytes.resize(ADSBDecoder::kLongFrameBytes, 0);
                const auto want = m_clean.decode(bytes.data(), m.timestamp);
                line += fixed(sent->startUs) + " " + hexString(sent->frame) + (want ? " " + describeMessage(*want) : "");
            } else {
                line += "nothing then";
            }
            m_faults.push_back(line);
        }
        if (!m.positionValid) return;
        ++m_positions;
        const TrafficAircraft* ac = nullptr;
        for (const auto& a : m_traffic.aircraft)
            if (a.icao == m.icao) ac = &a;
        char buf[400];
        if (!ac) {
            std::snprintf(buf, sizeof buf, " position %.5f %.5f of %06X, an address never sent", m.lat, m.lon, m.icao);
        } else {
            const auto [lat, lon] = ac->positionAt(us);
            const double nm = distanceNm(lat, lon, m.lat, m.lon);
            if (nm <= kPositionToleranceNm) return;
            std::snprintf(buf, sizeof buf, " position %.5f %.5f of %06X: %.3f NM from where it was (%.5f %.5f)", m.lat,
                          m.lon, m.icao, nm, lat, lon);
            // The position frame of its aircraft nearest to it: the pair's other half, say.
            double nearestNm = 1e9, nearestUs = 0;
            for (size_t k = 0; k < m_traffic.bursts.size(); ++k) {
                if (&m_traffic.aircraft[m_traffic.sender[k]] != ac || m_traffic.bursts[k].frame[4] >> 3 != 11) continue;
                const auto [thenLat, thenLon] = ac->positionAt(m_traffic.bursts[k].startUs);
                const double thenNm = distanceNm(thenLat, thenLon, m.lat, m.lon);
                if (thenNm < nearestNm) nearestNm = thenNm, nearestUs = m_traffic.bursts[k].startUs;
            }
            const size_t at = std::strlen(buf);
            std::snprintf(buf + at, sizeof buf - at, "; %.3f NM from the position frame sent %s", nearestNm,
                          fixed(nearestUs).c_str());
        }
        ++m_positionFaults;
        m_faults.push_back(fixed(us) + buf);
    }

    int sent() const { return int(m_traffic.bursts.size()); }
    int right() const { return m_right; }
    int repeats() const { return m_repeats; }  // a right frame given out again: not wrong
    int wrong() const { return m_wrong; }
    int positions() const { return m_positions; }
    int positionFaults() const { return m_positionFaults; }
    // One line per wrong frame or position: what was given out, what was sent.
    const std::vector<std::string>& faults() const { return m_faults; }

private:
    size_t nearestBurst(double us) const {
        const auto& b = m_traffic.bursts;
        auto it = std::lower_bound(b.begin(), b.end(), us, [](const ModeSBurst& x, double v) { return x.startUs < v; });
        size_t k = size_t(it - b.begin());
        if (k > 0 && (k == b.size() || us - b[k - 1].startUs < b[k].startUs - us)) --k;
        return k;
    }
    static std::string fixed(double us) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "at %.6f s", us * 1e-6);
        return buf;
    }

    const Traffic& m_traffic;
    std::vector<bool> m_heard;
    ADSBDecoder m_clean{[] { return int64_t(0); }};
    int m_right = 0, m_repeats = 0, m_wrong = 0, m_positions = 0, m_positionFaults = 0;
    std::vector<std::string> m_faults;
};

}  // namespace QELTQuorvel::Testing
