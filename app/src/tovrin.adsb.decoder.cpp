// Mode S demodulation and ADS-B decoding at 2 MS/s.
#include "tovrin.adsb.decoder.h"

#include "quorvel.logging.engine.h"
#include "tovrin.adsb.repair.h"
#include "tovrin.adsb.slicer.h"
#include "tovrin.adsb.softdecode.h"
#include "tovrin.device.rtlsdr.clock.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace QELTQuorvel {

namespace {

// At 2 MS/s a 0.5 us pulse fills one sample. The preamble's four pulses lie
// at 0, 1.0, 3.5 and 4.5 us; the data starts at 8 us.
// Four pulse samples must carry at least this much (magnitudes run to 1414):
// below it a "preamble" is indistinguishable from the noise of a quiet band.
constexpr uint32_t kMinPulseSum = 400;
// How far the pulses of a preamble must stand above the noise floor, as
// multiples of it: an aligned burst's pulse samples, and a straddling
// burst's pulses summed over both samples (each sample holds a part of the
// pulse and a whole sample of noise).
// Bursts weaker than these are sliced with too many errors to repair; at a
// lower gate noise brings more candidates (and exact-parity false alarms)
// and no more frames.
constexpr float kAlignedPulseOverFloor = 2.0f;
constexpr float kStraddlePulseOverFloor = 3.0f;
// Below this preamble power (over the noise) a burst is not sliced on its
// carrier at all: under 3 noise powers a chip is below 1.7 noise standard
// deviations, where the slicings give frames too damaged to repair.
constexpr float kCarrierMinPreambleSnr = 3.f;

uint32_t be24(const uint8_t* b) { return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]; }

// Character k (0 the first) of an identification frame's callsign, as the
// alphabet has it ('#' for a code it does not have).
char callsignChar(const uint8_t* b, int k) {
    uint64_t chars = 0;
    for (int n = 5; n <= 10; ++n) chars = chars << 8 | b[n];
    return ADSBDecoder::ADSB_CHARSET[(chars >> (6 * (7 - k))) & 0x3F];
}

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

// The parity register's change for each byte shifted through it (the
// generator 0xFFF409 applied bit by bit), so a frame costs one look-up a byte.
constexpr std::array<uint32_t, 256> kCrc24ByteTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b << 16;
        for (int bit = 0; bit < 8; ++bit) r = (r << 1) ^ ((r & 0x800000u) ? 0xFFF409u : 0u);
        t[b] = r & 0xFFFFFFu;
    }
    return t;
}();

// The sum of the smallest of each of `triples` threes of samples from m on.
uint64_t smallestOfThrees(const uint16_t* m, size_t triples) {
    uint64_t sum = 0;
    for (size_t k = 0; k < triples; ++k) sum += std::min(std::min(m[3 * k], m[3 * k + 1]), m[3 * k + 2]);
    return sum;
}

// The fields of an identification (type codes 1-4) and of an airborne
// velocity (type code 19) frame.
void decodeIdentification(const uint8_t* b, ADSBMessage& msg);
void decodeVelocity(const uint8_t* b, ADSBMessage& msg);

}  // namespace

ADSBDecoder::ADSBDecoder(ClockUs clock) : m_clock(std::move(clock)) {
    QUORVEL_LOG(LogLevel::INFO, "adsb", "ADS-B Mode S decoder initialized");
}

int64_t ADSBDecoder::nowUs() const { return m_clock ? m_clock() : sampleClockNowUs(); }

uint32_t ADSBDecoder::crc24(const uint8_t* data, size_t bytes) {
    uint32_t r = 0;
    for (size_t k = 0; k < bytes; ++k) r = (r << 8 ^ kCrc24ByteTable[(r >> 16 ^ data[k]) & 0xFF]) & 0xFFFFFFu;
    return r;
}

namespace {

// A DF 11 reply or a DF 17 squitter whose parity field is its parity.
bool parityHolds(const uint8_t* b) {
    const unsigned df = b[0] >> 3;
    if (df != 11 && df != 17) return false;
    const size_t bytes = df == 11 ? ADSBDecoder::kShortFrameBytes : ADSBDecoder::kLongFrameBytes;
    return ADSBDecoder::crc24(b, bytes - 3) == be24(b + bytes - 3);
}

}  // namespace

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
    // The two bytes of a sample read as one: its table index (I * 256 + Q)
    // wants them in big-endian order.
    for (size_t k = 0; k < n; ++k) {
        uint16_t pair;
        std::memcpy(&pair, iq + 2 * k, sizeof pair);
        if constexpr (std::endian::native == std::endian::little) pair = uint16_t(pair << 8 | pair >> 8);
        m[k] = table[pair];
    }
}

uint64_t ADSBDecoder::scan(const uint16_t* m, size_t n, int64_t blockTimestampUs,
                           const MessageSink& onMessage, const uint8_t* iq) {
    if (n <= kLongFrameSamples) return 0;
    updateNoiseFloor(m, n, nullptr, 0);
    int64_t next2x = 0;
    return scanFrom(m, iq, n, 0, 2 * blockTimestampUs, onMessage, next2x);
}

void ADSBDecoder::resetStream() {
    m_soft.clear();
    m_accept.clear();
    m_positions.clear();
    m_lastCacheSweep = 0;
    m_stream.open = false;
    m_stream.carry.clear();
    m_stream.carryIq.clear();
}

uint64_t ADSBDecoder::scanStream(const uint16_t* m, size_t n, int64_t blockTimestampUs,
                                 const MessageSink& onMessage, const uint8_t* iq) {
    int64_t start2x = 2 * blockTimestampUs;
    // A device stamps whole microseconds; a block of an odd sample count
    // ends between two of them.
    const bool continues = m_stream.open && std::llabs(start2x - m_stream.end2x) <= 1;
    if (!continues) {
        m_stream.carry.clear();
        m_stream.carryIq.clear();
        m_stream.next2x = start2x;
    } else {
        start2x = m_stream.end2x;
    }
    m_stream.open = true;
    m_stream.end2x = start2x + int64_t(n);

    // The carried I/Q bytes serve only a stream that gives them throughout.
    if (!iq || m_stream.carryIq.size() != 2 * m_stream.carry.size()) m_stream.carryIq.clear();
    const size_t carried = m_stream.carry.size();
    const uint8_t* blockIq = carried > 0 && m_stream.carryIq.empty() ? nullptr : iq;
    // The stream from the first carried sample on: carried + n samples.
    const int64_t data2x = start2x - int64_t(carried);
    const size_t total = carried + n;
    const size_t first = size_t(std::max<int64_t>(m_stream.next2x - data2x, 0));
    int64_t next2x = m_stream.next2x;
    uint64_t preambles = 0;
    if (first < total && total > kLongFrameSamples) {
        updateNoiseFloor(m_stream.carry.data() + std::min(first, carried), carried - std::min(first, carried),
                         m + (first > carried ? first - carried : 0), first > carried ? total - first : n);
        // The starts among the carried samples (and the block's first) are
        // searched on a copy of them followed by one long frame of the
        // block; the rest of the block where it lies.
        const size_t joined = carried > 0 ? std::min(total, carried + kLongFrameSamples) : 0;
        if (joined > 0) {
            m_stream.joined.assign(m_stream.carry.begin(), m_stream.carry.end());
            m_stream.joined.insert(m_stream.joined.end(), m, m + (joined - carried));
            const uint8_t* joinedIq = nullptr;
            if (blockIq) {
                m_stream.joinedIq.assign(m_stream.carryIq.begin(), m_stream.carryIq.end());
                m_stream.joinedIq.insert(m_stream.joinedIq.end(), blockIq, blockIq + 2 * (joined - carried));
                joinedIq = m_stream.joinedIq.data();
            }
            preambles += scanFrom(m_stream.joined.data(), joinedIq, joined, first, data2x, onMessage, next2x);
        }
        if (joined < total) {
            const size_t from = size_t(std::max<int64_t>(next2x - start2x, 0));
            preambles += scanFrom(m, blockIq, n, from, start2x, onMessage, next2x);
        }
        m_stream.next2x = std::max(m_stream.next2x, next2x);
    }
    // Keep what is not searched yet, with the one sample before it that the
    // half-sample slicing looks back at.
    const size_t keepFrom = size_t(std::clamp<int64_t>(m_stream.next2x - 1 - data2x, 0, int64_t(total)));
    if (keepFrom >= carried) {
        m_stream.carry.assign(m + (keepFrom - carried), m + n);
        if (blockIq)
            m_stream.carryIq.assign(blockIq + 2 * (keepFrom - carried), blockIq + 2 * n);
        else
            m_stream.carryIq.clear();
    } else {  // a block shorter than a frame: the carried samples stay in part
        m_stream.carry.erase(m_stream.carry.begin(), m_stream.carry.begin() + std::ptrdiff_t(keepFrom));
        m_stream.carry.insert(m_stream.carry.end(), m, m + n);
        if (blockIq) {
            m_stream.carryIq.erase(m_stream.carryIq.begin(), m_stream.carryIq.begin() + std::ptrdiff_t(2 * keepFrom));
            m_stream.carryIq.insert(m_stream.carryIq.end(), blockIq, blockIq + 2 * n);
        } else {
            m_stream.carryIq.clear();
        }
    }
    return preambles;
}

void ADSBDecoder::updateNoiseFloor(const uint16_t* a, size_t na, const uint16_t* b, size_t nb) {
    // The smallest sample of each three: any three neighbouring samples of a
    // frame hold a gap (a bit's two chips differ, and so do the preamble's
    // pulses and gaps), so traffic hardly lifts it. The smallest of three
    // Rayleigh samples has 1/sqrt(3) of their mean. The samples are a
    // followed by b, counted in threes from a's first.
    const size_t triples = (na + nb) / 3;
    if (triples == 0) return;
    uint64_t sum = smallestOfThrees(a, na / 3);
    if (const size_t left = na % 3; left > 0 && nb >= 3 - left) {
        uint16_t across[3];
        std::copy(a + na - left, a + na, across);
        std::copy(b, b + (3 - left), across + left);
        sum += smallestOfThrees(across, 1);
        b += 3 - left;
        nb -= 3 - left;
    }
    sum += smallestOfThrees(b, nb / 3);
    const float floor = float(std::sqrt(3.0) * double(sum) / double(triples));
    // A short block says little: it only moves the floor of the blocks before it.
    constexpr size_t kTrustedTriples = 4096;
    if (m_noiseFloor <= 0.f || triples >= kTrustedTriples)
        m_noiseFloor = floor;
    else
        m_noiseFloor += (floor - m_noiseFloor) * float(triples) / float(kTrustedTriples);
}

uint64_t ADSBDecoder::scanFrom(const uint16_t* m, const uint8_t* iq, size_t n, size_t first, int64_t start2x,
                               const MessageSink& onMessage, int64_t& next2x) {
    if (n <= kLongFrameSamples) return 0;
    // A pulse must stand this far above the noise floor: weaker bursts
    // cannot be sliced with few enough errors to repair, and as the noise
    // rises the floor rises with it, so the number of candidates (and the
    // work spent on them) stays flat. Scaled by 8 to stay in integers.
    const uint32_t alignedGate8 = uint32_t(kAlignedPulseOverFloor * 8.f * m_noiseFloor);
    const uint32_t straddleGate8 = uint32_t(kStraddlePulseOverFloor * 8.f * m_noiseFloor);
    uint64_t preambles = 0;
    uint8_t frame[kLongFrameBytes];
    float margins[kLongFrameBytes * 8];
    float window[ADSBSlicer::kBurstWindow];
    const size_t last = n - kLongFrameSamples;  // the last start with a whole long frame behind it
    auto stamp = [start2x](size_t i) {
        const int64_t at2x = start2x + int64_t(i);
        return at2x >= 0 ? at2x / 2 : -((1 - at2x) / 2);  // floor of half
    };
    // What the tests below ask of the pulse sums at the least: most starts
    // fall short, and are passed over eight at a time.
    const uint32_t minPulses = std::max(kMinPulseSum, (alignedGate8 + 1) / 2);
    const uint32_t minShared =
        m_phaseRecovery ? std::max(kMinPulseSum, (straddleGate8 + 1) / 2) : std::numeric_limits<uint32_t>::max();
    // The first start of the burst under search: starts within its
    // preamble read the same pulses, and their repairs are counted together.
    size_t burstStart = 0;
    bool burstOpen = false;
    size_t i = first;
    while (i <= last) {
        i = ADSBSlicer::nextPreamble(m, i, last, minPulses, minShared);
        if (i > last) break;
        const uint16_t* w = m + i;
        const uint32_t p = uint32_t(w[0]) + w[2] + w[7] + w[9];
        // Gaps between the pulses, and the quiet stretch before the data.
        const uint32_t s = uint32_t(w[11]) + w[12] + w[13] + w[14];
        bool aligned = false;
        // Pulses at 1.5 times the gaps: weaker bursts are still searched,
        // and the exact parity turns away what noise passes here.
        if (p >= kMinPulseSum && 2 * p >= alignedGate8) {
            const uint32_t q = uint32_t(w[1]) + w[3] + w[4] + w[5] + w[6] + w[8];
            const uint32_t pulse = p / 4;
            aligned = 2 * pulse >= 3 * (q / 6) && 2 * pulse >= 3 * (s / 4);
        }
        // A burst starting half a sample after this one shares each pulse
        // between two samples (0-1, 2-3, 7-8, 9-10): at about half the
        // level, the plain test above sees pulses no stronger than its gaps.
        bool straddling = false;
        if (!aligned && m_phaseRecovery) {
            const uint32_t p8 = p + w[1] + w[3] + w[8] + w[10];
            if (p8 >= kMinPulseSum && 2 * p8 >= straddleGate8) {
                // Both samples of each pulse carry a good share; a burst one
                // whole sample on has its pulses in the second samples only.
                const bool shared = 4 * p >= p8 && 4 * (p8 - p) >= p8;
                // The eight samples that should be quiet (the one before the
                // burst, the gap between the pulse pairs and the stretch
                // before the data), held together: each alone is a single
                // sample of noise, and a test of each would turn away many
                // weak bursts for one loud sample.
                const uint32_t quiet = (i > 0 ? w[-1] : 0) + uint32_t(w[4]) + w[5] + w[6] + s;
                straddling = shared && 4 * p8 >= 7 * quiet;
            }
        }
        if (!aligned && !straddling) {
            ++i;
            continue;
        }
        ++preambles;
        if (!burstOpen || i >= burstStart + ADSBSlicer::kDataOffset) {
            m_repairs.startBurst();
            burstStart = i;
            burstOpen = true;
        }
        std::optional<ADSBMessage> msg;
        if (aligned) {
            const uint16_t* bits = w + ADSBSlicer::kDataOffset;
            sliceBytes(bits, frame, 0, 1);
            const unsigned df = frame[0] >> 3;
            if (df == 11) {
                sliceBytes(bits, frame, 1, kShortFrameBytes - 1);
                msg = decode(frame, stamp(i));
            } else if (df == 17) {
                sliceBytes(bits, frame, 1, kLongFrameBytes - 1);
                for (size_t j = 0; j < kLongFrameBytes * 8; ++j)
                    margins[j] = std::fabs(float(bits[2 * j]) - float(bits[2 * j + 1]));
                msg = decodeJudged(frame, m_repairs.repairAligned(frame, margins, bits, stamp(i)), stamp(i));
            }
        }
        if (!msg && m_phaseRecovery) {
            // On the carrier first: there noise on an empty sample is
            // centred on zero, where a magnitude lifts it (and spreads it)
            // above the floor. After every model on the carrier the
            // magnitudes add a few frames under the leak the preamble
            // shows, and little under the fixed ones for their cost.
            // (A burst at the stream's very first sample has no sample
            // before it and is sliced on magnitudes alone.)
            bool onCarrier = false;
            if (iq && i > 0) {
                onCarrier = true;
                // Noise that passed the preamble test on magnitudes rarely
                // shows a preamble on the carrier: it is not sliced there.
                if (ADSBSlicer::projectOnCarrier(iq + 2 * (i - 1), window, kCarrierMinPreambleSnr)) {
                    msg = sliceStraddlingAll(window + 1, 0.f, stamp(i), ADSBSlicer::kStraddleModels, aligned);
                    uint8_t soft[kLongFrameBytes];
                    if (!msg && m_soft.decode(window + 1, stamp(i), soft)) msg = decodeChecked(soft, stamp(i), false);
                }
            }
            if (!msg) {
                window[0] = i > 0 ? float(w[-1]) : 0.f;
                std::copy(w, w + kLongFrameSamples, window + 1);
                msg = sliceStraddlingAll(window + 1, m_noiseFloor, stamp(i), onCarrier ? 0 : ADSBSlicer::kStraddleModels,
                                         aligned);
            }
        }
        // Held bursts of the aircraft this frame names, in their order
        // (each released frame passes the acceptance rule on its own).
        if (msg) m_soft.release(msg->icao, msg->timestamp);
        if (m_soft.hasReleased()) {
            m_soft.takeReleased(m_released);
            for (const auto& f : m_released)
                if (auto r = decodeChecked(f.bytes, f.timestampUs, false); r && onMessage) onMessage(std::move(*r));
        }
        if (!msg) {
            // A false alarm or a damaged frame: the next sample may still
            // hold the real start (the other half-sample phase).
            ++i;
            continue;
        }
        i += msg->df == 17 ? kLongFrameSamples : kShortFrameSamples;
        if (onMessage) onMessage(std::move(*msg));
    }
    next2x = start2x + int64_t(i);
    return preambles;
}

std::optional<ADSBMessage> ADSBDecoder::sliceStraddlingAll(const float* w, float floor, int64_t timestampUs,
                                                           int lastModel, bool reread) {
    uint8_t frame[kLongFrameBytes];
    float margins[kLongFrameBytes * 8];
    ADSBSlicer::StraddleFit fit;
    for (int model = 0; model <= lastModel; ++model) {
        if (!ADSBSlicer::sliceStraddling(w, model, floor, frame, margins, fit)) continue;
        std::optional<ADSBMessage> msg;
        if ((frame[0] >> 3) != 17) {
            msg = decodeStraddled(frame, timestampUs);
        } else if (ADSBBitRepair::syndrome(frame) != 0) {
            msg = decodeJudged(frame, m_repairs.repairStraddling(frame, margins, fit, timestampUs), timestampUs);
        } else if (!reread) {
            msg = decodeStraddled(frame, timestampUs);
        } else {
            msg = decodeJudged(frame, m_repairs.acceptReread(frame, fit, timestampUs), timestampUs);
        }
        if (msg) return msg;
    }
    return std::nullopt;
}

std::optional<ADSBMessage> ADSBDecoder::decodeStraddled(const uint8_t* frame, int64_t timestampUs) {
    if (!parityHolds(frame)) return std::nullopt;
    const uint32_t icao = be24(frame + 1);
    if (m_accept.addressKnown(icao, timestampUs)) return decode(frame, timestampUs);
    m_accept.noteNamed(icao, timestampUs);
    m_soft.holdFrame(frame, timestampUs);
    return std::nullopt;
}

std::optional<ADSBMessage> ADSBDecoder::decode(const uint8_t* b, int64_t timestampUs) {
    return decodeChecked(b, timestampUs, true);
}

std::optional<ADSBMessage> ADSBDecoder::decodeRepairing(uint8_t* frame, const float* bitCosts, int64_t timestampUs) {
    m_repairs.startBurst();
    return decodeJudged(frame, m_repairs.repairAligned(frame, bitCosts, nullptr, timestampUs), timestampUs);
}

std::optional<ADSBMessage> ADSBDecoder::decodeJudged(const uint8_t* frame, ADSBRepairPaths::Verdict verdict,
                                                     int64_t timestampUs) {
    if (verdict == ADSBRepairPaths::Verdict::Rejected) return std::nullopt;
    return decodeChecked(frame, timestampUs, verdict == ADSBRepairPaths::Verdict::AsSliced);
}

std::optional<ADSBMessage> ADSBDecoder::decodeChecked(const uint8_t* b, int64_t timestampUs, bool undamaged) {
    if (!parityHolds(b)) return std::nullopt;
    const unsigned df = b[0] >> 3;
    if (df == 11) {
        ADSBMessage msg;
        msg.icao = be24(b + 1);
        msg.df = 11;
        msg.timestamp = timestampUs;
        if (undamaged) m_accept.noteHeard(msg.icao, timestampUs);
        return msg;
    }

    ADSBMessage msg;
    msg.icao = be24(b + 1);
    msg.df = 17;
    msg.typeCode = uint8_t(b[4] >> 3);
    msg.timestamp = timestampUs;
    if (undamaged) m_accept.noteHeard(msg.icao, timestampUs);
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

namespace {
void decodeIdentification(const uint8_t* b, ADSBMessage& msg) {
    msg.kind = 0;
    msg.category = b[4] & 7;
    std::string callsign;
    for (int k = 0; k < 8; ++k) {
        const char c = callsignChar(b, k);
        if (callsign.empty() && (c == ' ' || c == '#')) continue;
        callsign.push_back(c);
    }
    while (!callsign.empty() && callsign.back() == ' ') callsign.pop_back();
    msg.callsign = std::move(callsign);
}
}  // namespace

void ADSBDecoder::sweepCache(int64_t now) {
    if (now - m_lastCacheSweep <= kCacheSweepEveryUs) return;
    m_lastCacheSweep = now;
    m_positions.sweep(now);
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
    if (const auto p = m_positions.add(msg.icao, msg.cprOdd, msg.rawLat, msg.rawLon, msg.timestamp, now)) {
        msg.lat = p->lat;
        msg.lon = p->lon;
        msg.positionValid = true;
    }
}

namespace {
void decodeVelocity(const uint8_t* b, ADSBMessage& msg) {
    msg.kind = 2;
    const unsigned subtype = b[4] & 7;
    const int vEW = int(b[5] & 3) << 8 | b[6];
    const int vNS = int(b[7] & 0x7F) << 3 | b[8] >> 5;
    // A component of 0 is "not available": no ground velocity, but the
    // vertical rate further on in the frame still holds.
    if ((subtype == 1 || subtype == 2) && vEW != 0 && vNS != 0) {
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
    // Subtypes 0 and 5-7 are not defined: nothing in such a frame is a rate.
    const bool definedSubtype = subtype >= 1 && subtype <= 4;
    const int raw = int(b[8] & 7) << 6 | b[9] >> 2;
    if (definedSubtype && raw != 0) {
        msg.verticalRate = (raw - 1) * 64;
        if (b[8] & 0x08) msg.verticalRate = -msg.verticalRate;
        msg.verticalRateValid = true;
    }
}
}  // namespace

}  // namespace QELTQuorvel
