// Synthetic 1090 MHz recordings for tests and benchmarks: Mode S bursts
// (pulse-position modulated, 0.5 us pulses) on a carrier, with Gaussian
// noise, rendered as unsigned 8-bit interleaved IQ (the rtl_sdr file format)
// at any sample rate. Each sample is the pulse envelope averaged over the
// sample period, so bursts that start between samples spread as on air.
// Header-only so the benchmarks can use it without the test library.
#pragma once

#include "tovrin.adsb.decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <set>
#include <vector>

namespace QELTQuorvel::Testing {

// "8D4840D6202CC371C32CE0576098" to bytes; odd or bad digits give {}.
inline std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::vector<uint8_t> out;
    if (hex.size() % 2) return {};
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t k = 0; k < hex.size(); k += 2) {
        const int hi = nib(hex[k]), lo = nib(hex[k + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

// Mode S parity by long division of the message bits by the 25-bit
// generator 0x1FFF409, one bit at a time: an independent check of the
// decoder's byte-wise register.
inline uint32_t parityByDivision(const std::vector<uint8_t>& bytes, size_t dataBytes) {
    std::vector<int> bits;
    for (size_t k = 0; k < dataBytes; ++k)
        for (int b = 7; b >= 0; --b) bits.push_back((bytes[k] >> b) & 1);
    bits.insert(bits.end(), 24, 0);
    const uint32_t gen = 0x1FFF409;
    for (size_t k = 0; k + 24 < bits.size(); ++k) {
        if (!bits[k]) continue;
        for (int g = 0; g < 25; ++g) bits[k + g] ^= (gen >> (24 - g)) & 1;
    }
    uint32_t r = 0;
    for (size_t k = bits.size() - 24; k < bits.size(); ++k) r = r << 1 | uint32_t(bits[k]);
    return r;
}

// Writes the parity into the last three bytes of a 7- or 14-byte frame.
inline std::vector<uint8_t> withParity(std::vector<uint8_t> frame) {
    const uint32_t p = parityByDivision(frame, frame.size() - 3);
    frame[frame.size() - 3] = uint8_t(p >> 16);
    frame[frame.size() - 2] = uint8_t(p >> 8);
    frame[frame.size() - 1] = uint8_t(p);
    return frame;
}

// Standard CPR encoding of a position into a 17-bit pair (odd or even).
inline std::pair<uint32_t, uint32_t> cprEncode(double lat, double lon, bool odd) {
    const double i = odd ? 1 : 0;
    const double dlat = 360.0 / (60.0 - i);
    auto mod = [](double x, double y) { return x - y * std::floor(x / y); };
    const double yz = std::floor(131072.0 * mod(lat, dlat) / dlat + 0.5);
    const double rlat = dlat * (yz / 131072.0 + std::floor(lat / dlat));
    const int nl = QELTQuorvel::ADSBDecoder::cprNL(rlat);
    const double dlon = 360.0 / std::max(nl - int(i), 1);
    const double xz = std::floor(131072.0 * mod(lon, dlon) / dlon + 0.5);
    return {uint32_t(int64_t(yz)) & 0x1FFFF, uint32_t(int64_t(xz)) & 0x1FFFF};
}

// A DF 17 airborne position frame (type code 11) with valid parity.
inline std::vector<uint8_t> positionFrame(uint32_t icao, int altitudeFt, bool odd, uint32_t rawLat, uint32_t rawLon) {
    const unsigned n = unsigned((altitudeFt + 1000) / 25);
    const unsigned alt = ((n & 0x7F0) << 1) | 0x10 | (n & 0xF);
    std::vector<uint8_t> f(14, 0);
    f[0] = 0x8D;
    f[1] = uint8_t(icao >> 16);
    f[2] = uint8_t(icao >> 8);
    f[3] = uint8_t(icao);
    f[4] = 11 << 3;
    f[5] = uint8_t(alt >> 4);
    f[6] = uint8_t((alt & 0xF) << 4 | (odd ? 4 : 0) | (rawLat >> 15));
    f[7] = uint8_t(rawLat >> 7);
    f[8] = uint8_t((rawLat & 0x7F) << 1 | (rawLon >> 16));
    f[9] = uint8_t(rawLon >> 8);
    f[10] = uint8_t(rawLon);
    return withParity(f);
}

// A DF 17 identification frame from eight 6-bit alphabet indexes.
inline std::vector<uint8_t> identificationFrame(uint32_t icao, const std::array<int, 8>& idx, int category = 3) {
    std::vector<uint8_t> f(14, 0);
    f[0] = 0x8D;
    f[1] = uint8_t(icao >> 16);
    f[2] = uint8_t(icao >> 8);
    f[3] = uint8_t(icao);
    f[4] = uint8_t(4 << 3 | category);
    uint64_t chars = 0;
    for (int c : idx) chars = chars << 6 | uint64_t(c);
    for (int k = 0; k < 6; ++k) f[5 + k] = uint8_t(chars >> (8 * (5 - k)));
    return withParity(f);
}

// A DF 17 airborne velocity frame (subtype 1): east and north speeds in
// knots (0 = not available) and a vertical rate in feet per minute.
inline std::vector<uint8_t> velocityFrame(uint32_t icao, int eastKt, int northKt, int verticalFtMin) {
    const unsigned ew = unsigned(std::abs(eastKt) + 1) & 0x3FF, ns = unsigned(std::abs(northKt) + 1) & 0x3FF;
    const unsigned vr = unsigned(std::abs(verticalFtMin) / 64 + 1) & 0x1FF;
    std::vector<uint8_t> f(14, 0);
    f[0] = 0x8D;
    f[1] = uint8_t(icao >> 16);
    f[2] = uint8_t(icao >> 8);
    f[3] = uint8_t(icao);
    f[4] = 19 << 3 | 1;
    f[5] = uint8_t((eastKt < 0 ? 4 : 0) | ew >> 8);
    f[6] = uint8_t(ew);
    f[7] = uint8_t((northKt < 0 ? 0x80 : 0) | ns >> 3);
    f[8] = uint8_t((ns & 7) << 5 | (verticalFtMin < 0 ? 8 : 0) | vr >> 6);
    f[9] = uint8_t((vr & 0x3F) << 2);
    return withParity(f);
}

// The squitters of `aircraft` aircraft in cruise, three each: an
// identification, an airborne position (even and odd in turn) and a
// velocity, with addresses, callsigns, positions and speeds drawn from
// `seed`. Every frame differs from every other.
inline std::vector<std::vector<uint8_t>> airTraffic(int aircraft, uint64_t seed) {
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto draw = [&s](uint32_t n) {  // xorshift64*, uniform enough for test traffic
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return uint32_t(((s * 0x2545F4914F6CDD1Dull) >> 33) % n);
    };
    std::vector<std::vector<uint8_t>> frames;
    for (int a = 0; a < aircraft; ++a) {
        const uint32_t icao = 0x380000 + uint32_t(a) * 0x2F1B + draw(0x2F00);
        std::array<int, 8> idx = {1 + int(draw(26)), 1 + int(draw(26)), 1 + int(draw(26)), 48 + int(draw(10)),
                                  48 + int(draw(10)), 48 + int(draw(10)), 32, 32};
        frames.push_back(identificationFrame(icao, idx));
        const double lat = 44.0 + draw(10000) * 1e-3, lon = -2.0 + draw(10000) * 1e-3;
        const auto [yl, xl] = cprEncode(lat, lon, a % 2 != 0);
        frames.push_back(positionFrame(icao, 3000 + 25 * int(draw(1400)), a % 2 != 0, yl, xl));
        frames.push_back(velocityFrame(icao, int(draw(900)) - 450, int(draw(900)) - 450, 64 * (int(draw(80)) - 40)));
    }
    return frames;
}

// Weak even-position squitters of `aircraft` aircraft at 35,000 ft, three
// each, half a sample off the grid, then each aircraft's clear frame
// `clearAfterUs` after the last weak one.
struct HeldThenClear {
    std::vector<std::vector<uint8_t>> weak, clear;
    std::set<uint32_t> sent;

    HeldThenClear(int aircraft, uint64_t seed) {
        uint64_t s = seed * 0x9E3779B97F4A7C15ull + 7;
        auto draw = [&s](uint32_t n) {
            s ^= s >> 12;
            s ^= s << 25;
            s ^= s >> 27;
            return uint32_t(((s * 0x2545F4914F6CDD1Dull) >> 33) % n);
        };
        for (int a = 0; a < aircraft; ++a) {
            const uint32_t icao = draw(0xFFFFFF) + 1;
            sent.insert(icao);
            const double lat = 40.0 + draw(10000) * 1e-3, lon = draw(10000) * 1e-3;
            const auto even = cprEncode(lat, lon, false);
            const auto odd = cprEncode(lat, lon, true);
            for (int k = 0; k < 3; ++k) weak.push_back(positionFrame(icao, 35000, false, even.first, even.second));
            clear.push_back(positionFrame(icao, 35000, true, odd.first, odd.second));
        }
    }
};

// Decodes interleaved I/Q bytes at 2 MS/s as one stream of 256 KiB blocks,
// the first sample at startUs, as the receiver does (withIq: the I/Q bytes
// go along with the magnitudes).
inline std::vector<ADSBMessage> decodeStream(ADSBDecoder& d, const std::vector<uint8_t>& iq, int64_t startUs,
                                             bool withIq = true) {
    std::vector<uint16_t> table(65536), mags;
    ADSBDecoder::fillMagnitudeTable(table.data());
    std::vector<ADSBMessage> out;
    const size_t block = 262144;
    for (size_t at = 0; at + 4 <= iq.size(); at += block) {
        ADSBDecoder::toMagnitudes(iq.data() + at, std::min(block, iq.size() - at), table.data(), mags);
        d.scanStream(mags.data(), mags.size(), startUs + int64_t(at / 4),
                     [&](ADSBMessage&& m) { out.push_back(std::move(m)); }, withIq ? iq.data() + at : nullptr);
    }
    return out;
}

// Whether a decoded message carries what `frame` (a 7- or 14-byte frame
// with good parity) says, started at `startUs`: the decoder stamps whole
// microseconds, and a frame between two samples may be met from either.
// `clean` decodes the frame as sent; each thread needs its own.
inline bool carriesFrame(const ADSBMessage& m, const std::vector<uint8_t>& frame, double startUs,
                         ADSBDecoder& clean) {
    if (std::fabs(double(m.timestamp) - startUs) > 1.5) return false;
    std::vector<uint8_t> bytes = frame;
    bytes.resize(ADSBDecoder::kLongFrameBytes, 0);
    const auto want = clean.decode(bytes.data(), m.timestamp);
    return want && want->icao == m.icao && want->df == m.df && want->typeCode == m.typeCode &&
           want->callsign == m.callsign && want->category == m.category && want->altitude == m.altitude &&
           want->cprOdd == m.cprOdd && want->rawLat == m.rawLat && want->rawLon == m.rawLon &&
           want->speed == m.speed && want->heading == m.heading && want->verticalRate == m.verticalRate &&
           want->verticalRateValid == m.verticalRateValid;
}

// As above, on one decoder shared by every call: for one thread only.
inline bool carriesFrame(const ADSBMessage& m, const std::vector<uint8_t>& frame, double startUs) {
    static ADSBDecoder clean([] { return int64_t(0); });  // one start line, not one per check
    return carriesFrame(m, frame, startUs, clean);
}

struct ModeSBurst {
    std::vector<uint8_t> frame;  // 7 or 14 bytes
    double startUs = 0;          // first preamble pulse, from the start of the recording
    double amplitude = 60;       // carrier amplitude in ADC counts (127.5 is full scale)
    double phaseRad = 0;
    double offsetHz = 0;         // carrier offset from the tuned centre

    // The pulses as [start, end) in microseconds from startUs.
    std::vector<std::pair<double, double>> pulses() const {
        std::vector<std::pair<double, double>> p = {{0.0, 0.5}, {1.0, 1.5}, {3.5, 4.0}, {4.5, 5.0}};
        for (size_t j = 0; j < frame.size() * 8; ++j) {
            const bool one = (frame[j / 8] >> (7 - j % 8)) & 1;
            const double t = 8.0 + double(j) + (one ? 0.0 : 0.5);
            p.push_back({t, t + 0.5});
        }
        return p;
    }
    double durationUs() const { return 8.0 + 8.0 * double(frame.size()); }
};

// Renders a recording block by block, so long recordings need no memory.
// Bursts must be added before the blocks that hold them are rendered.
class ModeSRenderer {
public:
    ModeSRenderer(double sampleRate, double noiseSigmaCounts, uint64_t seed)
        : m_rate(sampleRate), m_sigma(noiseSigmaCounts), m_state(seed ? seed : 1) {
        // A table of unit normal values (Box-Muller), indexed by 16 random bits.
        uint64_t s = 0x9E3779B97F4A7C15ull;
        for (size_t k = 0; k < m_normals.size(); k += 2) {
            const double u1 = (double((next(s) >> 11)) + 0.5) / 9007199254740992.0;
            const double u2 = double(next(s) >> 11) / 9007199254740992.0;
            const double r = std::sqrt(-2.0 * std::log(u1));
            m_normals[k] = float(r * std::cos(2 * M_PI * u2));
            m_normals[k + 1] = float(r * std::sin(2 * M_PI * u2));
        }
    }

    void add(ModeSBurst burst) { m_bursts.push_back(std::move(burst)); }
    const std::vector<ModeSBurst>& bursts() const { return m_bursts; }
    double sampleRate() const { return m_rate; }

    // Appends `samples` I/Q pairs starting at stream sample `first`.
    void render(uint64_t first, size_t samples, std::vector<uint8_t>& out) {
        std::vector<float> re(samples, 0.f), im(samples, 0.f);
        const double usPerSample = 1e6 / m_rate;
        const double blockStartUs = double(first) * usPerSample;
        const double blockEndUs = double(first + samples) * usPerSample;
        for (const auto& b : m_bursts) {
            if (b.startUs >= blockEndUs || b.startUs + b.durationUs() <= blockStartUs) continue;
            for (const auto& [a0, a1] : b.pulses()) {
                const double t0 = b.startUs + a0, t1 = b.startUs + a1;
                if (t1 <= blockStartUs || t0 >= blockEndUs) continue;
                const int64_t k0 = std::max<int64_t>(int64_t(std::floor(t0 / usPerSample)), int64_t(first));
                const int64_t k1 = std::min<int64_t>(int64_t(std::ceil(t1 / usPerSample)), int64_t(first + samples));
                for (int64_t k = k0; k < k1; ++k) {
                    const double s0 = double(k) * usPerSample, s1 = s0 + usPerSample;
                    const double cover = (std::min(s1, t1) - std::max(s0, t0)) / usPerSample;
                    if (cover <= 0) continue;
                    const double ph = b.phaseRad + 2 * M_PI * b.offsetHz * (s0 - b.startUs) * 1e-6;
                    re[size_t(k - int64_t(first))] += float(b.amplitude * cover * std::cos(ph));
                    im[size_t(k - int64_t(first))] += float(b.amplitude * cover * std::sin(ph));
                }
            }
        }
        const size_t base = out.size();
        out.resize(base + 2 * samples);
        uint8_t* o = out.data() + base;
        for (size_t k = 0; k < samples; ++k) {
            const uint64_t r = next(m_state);
            const float ni = m_normals[r & 0xFFFF] * float(m_sigma);
            const float nq = m_normals[(r >> 16) & 0xFFFF] * float(m_sigma);
            o[2 * k] = quantize(127.5f + re[k] + ni);
            o[2 * k + 1] = quantize(127.5f + im[k] + nq);
        }
    }

    // Passes over the noise of `samples` samples: a render() after it
    // carries the noise a whole recording has there.
    void skipNoise(uint64_t samples) { m_state += samples * 0x9E3779B97F4A7C15ull; }

    // Renders the whole recording of `samples` pairs to a file in 1 MiB steps.
    bool writeFile(const std::string& path, uint64_t samples) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        std::vector<uint8_t> block;
        const size_t step = 1 << 19;
        bool ok = true;
        for (uint64_t at = 0; at < samples && ok; at += step) {
            block.clear();
            render(at, size_t(std::min<uint64_t>(step, samples - at)), block);
            ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
        }
        return std::fclose(f) == 0 && ok;
    }

private:
    static uint64_t next(uint64_t& s) {  // splitmix64
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    static uint8_t quantize(float v) {
        const float r = std::nearbyint(v - 0.5f);  // the ADC's code under v
        return uint8_t(std::clamp(r, 0.f, 255.f));
    }

    double m_rate;
    double m_sigma;
    uint64_t m_state;
    std::array<float, 65536> m_normals{};
    std::vector<ModeSBurst> m_bursts;
};

// Lays `frames` out one every `spacingUs` from about `firstUs`, each
// starting `phase` (0 to 1) of a sample after the renderer's sample grid,
// at `amplitude` counts with a carrier phase and an offset within 50 kHz
// drawn from `seed`: two renderers given the same seed get the same air.
inline void addSpacedFrames(ModeSRenderer& r, const std::vector<std::vector<uint8_t>>& frames, double firstUs,
                            double spacingUs, double phase, double amplitude, uint64_t seed) {
    uint64_t s = seed;
    auto uni = [&s] {  // splitmix64 to [0, 1)
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return double((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
    };
    const double samplesPerUs = r.sampleRate() * 1e-6;
    for (size_t k = 0; k < frames.size(); ++k) {
        const double gridSample = std::round((firstUs + double(k) * spacingUs) * samplesPerUs);
        const double carrier = uni() * 2 * M_PI, offsetHz = (uni() - 0.5) * 100e3;
        r.add({frames[k], (gridSample + phase) / samplesPerUs, amplitude, carrier, offsetHz});
    }
}

// Counts the messages decoded from frames laid out by addSpacedFrames at
// 2 MS/s: right when a message carries the frame sent at its time (each
// frame once), wrong for anything else.
class SpacedFrameTally {
public:
    SpacedFrameTally(const std::vector<std::vector<uint8_t>>& frames, double firstUs, double spacingUs, double phase)
        : m_frames(frames), m_firstUs(firstUs), m_spacingUs(spacingUs), m_phase(phase), m_heard(frames.size(), false) {}

    void add(const ADSBMessage& m) {
        const double k = std::round((double(m.timestamp) - m_firstUs) / m_spacingUs);
        const size_t i = k >= 0 ? size_t(k) : m_frames.size();
        const double startUs = (std::round((m_firstUs + k * m_spacingUs) * 2.0) + m_phase) / 2.0;
        if (i < m_frames.size() && !m_heard[i] && carriesFrame(m, m_frames[i], startUs)) {
            m_heard[i] = true;
            ++m_right;
        } else {
            ++m_wrong;
        }
    }
    int right() const { return m_right; }
    int wrong() const { return m_wrong; }

private:
    const std::vector<std::vector<uint8_t>>& m_frames;
    double m_firstUs, m_spacingUs, m_phase;
    std::vector<bool> m_heard;
    int m_right = 0, m_wrong = 0;
};

}  // namespace QELTQuorvel::Testing
