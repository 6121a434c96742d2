// Mode S demodulation and ADS-B decoding at 2 MS/s.
#include "tovrin.adsb.decoder.h"

#include "quorvel.logging.engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace QELTQuorvel {

namespace {

// At 2 MS/s a 0.5 us pulse fills one sample. The preamble's four pulses lie
// at 0, 1.0, 3.5 and 4.5 us; the data starts at 8 us.
constexpr size_t kDataOffset = 16;
// Four pulse samples must carry at least this much (magnitudes run to 1414):
// below it a "preamble" is indistinguishable from the noise of a quiet band.
constexpr uint32_t kMinPulseSum = 400;

double cprMod(double x, double y) { return x - y * std::floor(x / y); }

uint32_t be24(const uint8_t* b) { return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]; }

// Slices `bytes` bytes, MSB first: a bit is 1 when its first half-bit
// sample is larger than its second.
inline void sliceBytes(const uint16_t* bits, uint8_t* out, size_t firstByte, size_t bytes) {
    for (size_t byte = firstByte; byte < firstByte + bytes; ++byte) {
        const uint16_t* s = bits + byte * 16;
        unsigned v = 0;
        for (int k = 0; k < 8; ++k) v = (v << 1) | unsigned(s[2 * k] > s[2 * k + 1]);
        out[byte] = uint8_t(v);
    }
}

}  // namespace

ADSBDecoder::ADSBDecoder(ClockUs clock) : m_clock(std::move(clock)) {
    QUORVEL_LOG(LogLevel::INFO, "adsb", "ADS-B Mode S decoder initialized");
}

int64_t ADSBDecoder::nowUs() const {
    if (m_clock) return m_clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

uint32_t ADSBDecoder::crc24(const uint8_t* data, size_t bytes) {
    uint32_t r = 0;
    for (size_t k = 0; k < bytes; ++k) {
        r ^= uint32_t(data[k]) << 16;
        for (int bit = 0; bit < 8; ++bit) r = (r << 1) ^ ((r & 0x800000u) ? 0xFFF409u : 0u);
    }
    return r & 0xFFFFFFu;
}

int ADSBDecoder::cprNL(double latDeg) {
    const double a = std::fabs(latDeg);
    if (a >= 87.0) return 1;
    // 1 - cos(pi / 30): the zone width term for 15 latitude zones per quadrant.
    constexpr double kTerm = 0.00547810463172671;
    const double c = std::cos(a * M_PI / 180.0);
    return int(std::floor(2.0 * M_PI / std::acos(1.0 - kTerm / (c * c))));
}

void ADSBDecoder::fillMagnitudeTable(uint16_t* table) {
    for (int i = 0; i < 256; ++i) {
        const double fi = (i - 127.5) / 127.5;
        for (int q = 0; q < 256; ++q) {
            const double fq = (q - 127.5) / 127.5;
            table[i * 256 + q] = uint16_t(1000.0 * std::sqrt(fi * fi + fq * fq));
        }
    }
}

void ADSBDecoder::toMagnitudes(const uint8_t* iq, size_t bytes, const uint16_t* table,
                               std::vector<uint16_t>& out) {
    const size_t n = bytes / 2;
    out.resize(n);
    uint16_t* m = out.data();
    for (size_t k = 0; k < n; ++k) m[k] = table[size_t(iq[2 * k]) << 8 | iq[2 * k + 1]];
}

uint64_t ADSBDecoder::scan(const uint16_t* m, size_t n, int64_t blockTimestampUs,
                           const MessageSink& onMessage) {
    if (n <= kLongFrameSamples) return 0;
    uint64_t preambles = 0;
    uint8_t frame[kLongFrameBytes];
    const size_t end = n - kLongFrameSamples;
    size_t i = 0;
    while (i < end) {
        const uint16_t* w = m + i;
        const uint32_t p = uint32_t(w[0]) + w[2] + w[7] + w[9];
        if (p < kMinPulseSum) {
            ++i;
            continue;
        }
        // Gaps between the pulses, and the quiet stretch before the data.
        const uint32_t q = uint32_t(w[1]) + w[3] + w[4] + w[5] + w[6] + w[8];
        const uint32_t s = uint32_t(w[11]) + w[12] + w[13] + w[14];
        const uint32_t pulse = p / 4;
        if (pulse < 2 * (q / 6) || pulse < 2 * (s / 4)) {
            ++i;
            continue;
        }
        ++preambles;
        const uint16_t* bits = w + kDataOffset;
        sliceBytes(bits, frame, 0, 1);
        const unsigned df = frame[0] >> 3;
        std::optional<ADSBMessage> msg;
        if (df == 11) {
            sliceBytes(bits, frame, 1, kShortFrameBytes - 1);
            msg = decode(frame, blockTimestampUs + int64_t(i / 2));
        } else if (df == 17) {
            sliceBytes(bits, frame, 1, kLongFrameBytes - 1);
            msg = decode(frame, blockTimestampUs + int64_t(i / 2));
        }
        if (!msg && m_phaseRecovery && sliceStraddling(w, i > 0 ? w[-1] : 0, frame))
            msg = decode(frame, blockTimestampUs + int64_t(i / 2));
        if (!msg) {
            // A false alarm or a damaged frame: the next sample may still
            // hold the real start (the other half-sample phase).
            ++i;
            continue;
        }
        i += msg->df == 17 ? kLongFrameSamples : kShortFrameSamples;
        if (onMessage) onMessage(std::move(*msg));
    }
    return preambles;
}

// A burst that starts between two samples spreads each 0.5 us chip over
// two samples, and the plain comparison of a bit's two samples then fails
// on bits whose neighbour chips leak in. The preamble shows how much leaks:
// samples 3 and 10 follow a pulse and precede a gap (leak from the previous
// chip), samples -1 and 6 precede a pulse and follow a gap (leak from the
// next chip). Each bit is then the value whose predicted pair of samples
// lies closer to what was received, given the neighbour chip already
// decided: the bits are taken first to last when the previous chip leaks
// in, last to first when the next one does (the chip after the frame is a
// gap). Returns false for an aligned burst, which the plain comparison
// already decoded as well as it can, and for a result that is neither a
// DF 11 nor a DF 17 frame.
bool ADSBDecoder::sliceStraddling(const uint16_t* w, uint16_t before, uint8_t* frame) {
    const float main = float(uint32_t(w[0]) + w[2] + w[7] + w[9]) / 4.f;
    const float trail = float(uint32_t(w[3]) + w[10]) / 2.f;
    const float lead = float(uint32_t(before) + w[6]) / 2.f;
    // Below this share the burst is aligned to within about an eighth of a sample.
    constexpr float kMinLeakShare = 0.15f;
    if (trail + lead < kMinLeakShare * main) return false;
    const uint16_t* s = w + kDataOffset;
    auto sq = [](float x) { return x * x; };

    if (trail >= lead) {
        int prevChip = 0;  // the last preamble chip is a gap
        std::fill(frame, frame + kLongFrameBytes, uint8_t(0));
        size_t bits = kLongFrameBytes * 8;
        for (size_t j = 0; j < bits; ++j) {
            const float first = s[2 * j], second = s[2 * j + 1];
            float err[2];
            for (int b = 0; b < 2; ++b) {
                const float p0 = main * float(b) + trail * float(prevChip) + lead * float(1 - b);
                const float p1 = main * float(1 - b) + trail * float(b);  // next chip unknown: off or on
                err[b] = sq(first - p0) + std::min(sq(second - p1), sq(second - p1 - lead));
            }
            const int bit = err[1] < err[0] ? 1 : 0;
            frame[j / 8] = uint8_t(frame[j / 8] | bit << (7 - j % 8));
            prevChip = 1 - bit;
            if (j == 4) {
                const unsigned df = frame[0] >> 3;
                if (df == 11) bits = kShortFrameBytes * 8;
                else if (df != 17) return false;
            }
        }
        return true;
    }

    // Backwards, once for each frame length; the format bits must agree with it.
    for (const size_t bytes : {kLongFrameBytes, kShortFrameBytes}) {
        std::fill(frame, frame + kLongFrameBytes, uint8_t(0));
        int nextChip = 0;
        for (size_t j = bytes * 8; j-- > 0;) {
            const float first = s[2 * j], second = s[2 * j + 1];
            float err[2];
            for (int b = 0; b < 2; ++b) {
                const float p0 = main * float(b) + lead * float(1 - b);  // previous chip unknown
                const float p1 = main * float(1 - b) + trail * float(b) + lead * float(nextChip);
                err[b] = std::min(sq(first - p0), sq(first - p0 - trail)) + sq(second - p1);
            }
            const int bit = err[1] < err[0] ? 1 : 0;
            frame[j / 8] = uint8_t(frame[j / 8] | bit << (7 - j % 8));
            nextChip = bit;
        }
        const unsigned df = frame[0] >> 3;
        if ((df == 17 && bytes == kLongFrameBytes) || (df == 11 && bytes == kShortFrameBytes)) return true;
    }
    return false;
}

std::optional<ADSBMessage> ADSBDecoder::decode(const uint8_t* b, int64_t timestampUs) {
    const unsigned df = b[0] >> 3;
    if (df == 11) {
        if (crc24(b, 4) != be24(b + 4)) return std::nullopt;
        ADSBMessage msg;
        msg.icao = be24(b + 1);
        msg.df = 11;
        msg.timestamp = timestampUs;
        return msg;
    }
    if (df != 17) return std::nullopt;
    if (crc24(b, 11) != be24(b + 11)) return std::nullopt;

    ADSBMessage msg;
    msg.icao = be24(b + 1);
    msg.df = 17;
    msg.typeCode = uint8_t(b[4] >> 3);
    msg.timestamp = timestampUs;
    const unsigned tc = msg.typeCode;
    if (tc >= 1 && tc <= 4) {
        decodeIdentification(b, msg);
    } else if (tc >= 9 && tc <= 18) {
        decodeAirbornePosition(b, msg);
    } else if (tc == 19) {
        decodeVelocity(b, msg);
    } else if (tc >= 5 && tc <= 8) {
        msg.kind = 3;
    }
    return msg;
}

void ADSBDecoder::decodeIdentification(const uint8_t* b, ADSBMessage& msg) const {
    msg.kind = 0;
    msg.category = b[4] & 7;
    uint64_t chars = 0;
    for (int k = 5; k <= 10; ++k) chars = chars << 8 | b[k];
    std::string callsign;
    for (int k = 7; k >= 0; --k) {
        const char c = ADSB_CHARSET[(chars >> (6 * k)) & 0x3F];
        if (callsign.empty() && (c == ' ' || c == '#')) continue;
        callsign.push_back(c);
    }
    while (!callsign.empty() && callsign.back() == ' ') callsign.pop_back();
    msg.callsign = std::move(callsign);
}

void ADSBDecoder::sweepCache(int64_t now) {
    if (now - m_lastCacheSweep <= kCacheSweepEveryUs) return;
    m_lastCacheSweep = now;
    for (auto it = m_cprCache.begin(); it != m_cprCache.end();) {
        const int64_t last = std::max(it->second.evenTime, it->second.oddTime);
        if (now - last > kCacheKeepUs)
            it = m_cprCache.erase(it);
        else
            ++it;
    }
}

void ADSBDecoder::decodeAirbornePosition(const uint8_t* b, ADSBMessage& msg) {
    msg.kind = 1;
    const unsigned a = unsigned(b[5]) << 4 | b[6] >> 4;
    if (a & 0x10) {
        const unsigned n = ((a & 0xFE0) >> 1) | (a & 0xF);
        msg.altitude = int32_t(n) * 25 - 1000;
    }
    msg.cprOdd = (b[6] & 0x04) != 0;
    msg.rawLat = uint32_t(b[6] & 3) << 15 | uint32_t(b[7]) << 7 | b[8] >> 1;
    msg.rawLon = uint32_t(b[8] & 1) << 16 | uint32_t(b[9]) << 8 | b[10];

    const int64_t now = nowUs();
    sweepCache(now);
    CprFrameCache& c = m_cprCache[msg.icao];
    if (msg.cprOdd) {
        c.oddLat = msg.rawLat;
        c.oddLon = msg.rawLon;
        c.oddTime = now;
        c.hasOdd = true;
    } else {
        c.evenLat = msg.rawLat;
        c.evenLon = msg.rawLon;
        c.evenTime = now;
        c.hasEven = true;
    }
    if (!c.hasEven || !c.hasOdd) return;
    if (std::llabs(c.evenTime - c.oddTime) > kCprPairMaxUs) return;

    const double latE = c.evenLat / 131072.0, latO = c.oddLat / 131072.0;
    const double lonE = c.evenLon / 131072.0, lonO = c.oddLon / 131072.0;
    const double j = std::floor(59.0 * latE - 60.0 * latO + 0.5);
    double rlatE = 6.0 * (cprMod(j, 60.0) + latE);
    double rlatO = (360.0 / 59.0) * (cprMod(j, 59.0) + latO);
    if (rlatE >= 270.0) rlatE -= 360.0;
    if (rlatO >= 270.0) rlatO -= 360.0;
    const int nlE = cprNL(rlatE);
    if (nlE != cprNL(rlatO)) return;  // the pair straddles a zone boundary

    double lat, lon;
    const int nl = nlE;
    const double m = std::floor(lonE * (nl - 1) - lonO * nl + 0.5);
    if (c.evenTime >= c.oddTime) {
        const int ni = std::max(nl, 1);
        lat = rlatE;
        lon = (360.0 / ni) * (cprMod(m, ni) + lonE);
    } else {
        const int ni = std::max(nl - 1, 1);
        lat = rlatO;
        lon = (360.0 / ni) * (cprMod(m, ni) + lonO);
    }
    if (lon > 180.0) lon -= 360.0;
    msg.lat = lat;
    msg.lon = lon;
    msg.positionValid = std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0;
}

void ADSBDecoder::decodeVelocity(const uint8_t* b, ADSBMessage& msg) {
    msg.kind = 2;
    const unsigned subtype = b[4] & 7;
    if (subtype == 1 || subtype == 2) {
        const int vEW = int(b[5] & 3) << 8 | b[6];
        const int vNS = int(b[7] & 0x7F) << 3 | b[8] >> 5;
        if (vEW == 0 || vNS == 0) return;  // a component is not available
        const int unit = subtype == 1 ? 1 : 4;  // subtype 2 is supersonic, 4 kt steps
        double east = unit * (vEW - 1);
        double north = unit * (vNS - 1);
        if (b[5] & 0x04) east = -east;
        if (b[7] & 0x80) north = -north;
        msg.speed = std::sqrt(east * east + north * north);
        double heading = std::atan2(east, north) * 180.0 / M_PI;
        if (heading < 0) heading += 360.0;
        if (heading >= 360.0) heading = 0.0;  // a tiny negative angle rounds up to 360
        msg.heading = heading;
        msg.velocityValid = true;
    }
    const int raw = int(b[8] & 7) << 6 | b[9] >> 2;
    if (raw != 0) {
        msg.verticalRate = (raw - 1) * 64;
        if (b[8] & 0x08) msg.verticalRate = -msg.verticalRate;
    }
}

}  // namespace QELTQuorvel
