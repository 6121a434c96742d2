// Mode S demodulation and ADS-B decoding at 2 MS/s.
#include "tovrin.adsb.decoder.h"

#include "quorvel.logging.engine.h"
#include "tovrin.adsb.repair.h"
#include "tovrin.adsb.softdecode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
                           const MessageSink& onMessage, const uint8_t* iq) {
    int64_t next2x = 0;
    return scanFrom(m, iq, n, 0, 2 * blockTimestampUs, onMessage, next2x);
}

void ADSBDecoder::resetStream() {
    m_held.clear();
    m_released.clear();
    m_streamOpen = false;
    m_carry.clear();
    m_carryIq.clear();
}

uint64_t ADSBDecoder::scanStream(const uint16_t* m, size_t n, int64_t blockTimestampUs,
                                 const MessageSink& onMessage, const uint8_t* iq) {
    int64_t start2x = 2 * blockTimestampUs;
    // A device stamps whole microseconds; a block of an odd sample count
    // ends between two of them.
    const bool continues = m_streamOpen && std::llabs(start2x - m_streamEnd2x) <= 1;
    if (!continues) {
        m_carry.clear();
        m_carryIq.clear();
        m_streamNext2x = start2x;
    } else {
        start2x = m_streamEnd2x;
    }
    m_streamOpen = true;
    m_streamEnd2x = start2x + int64_t(n);

    // The carried I/Q bytes serve only a stream that gives them throughout.
    if (!iq || m_carryIq.size() != 2 * m_carry.size()) m_carryIq.clear();
    const uint16_t* data = m;
    const uint8_t* dataIq = iq;
    size_t total = n;
    int64_t data2x = start2x;
    if (!m_carry.empty()) {
        m_joined.resize(m_carry.size() + n);
        std::copy(m_carry.begin(), m_carry.end(), m_joined.begin());
        std::copy(m, m + n, m_joined.begin() + std::ptrdiff_t(m_carry.size()));
        data = m_joined.data();
        total = m_joined.size();
        data2x = start2x - int64_t(m_carry.size());
        dataIq = nullptr;
        if (iq && !m_carryIq.empty()) {
            m_joinedIq.resize(m_carryIq.size() + 2 * n);
            std::copy(m_carryIq.begin(), m_carryIq.end(), m_joinedIq.begin());
            std::copy(iq, iq + 2 * n, m_joinedIq.begin() + std::ptrdiff_t(m_carryIq.size()));
            dataIq = m_joinedIq.data();
        }
    }
    const size_t first = size_t(std::max<int64_t>(m_streamNext2x - data2x, 0));
    int64_t next2x = m_streamNext2x;
    uint64_t preambles = 0;
    if (first < total) {
        preambles = scanFrom(data, dataIq, total, first, data2x, onMessage, next2x);
        m_streamNext2x = std::max(m_streamNext2x, next2x);
    }
    // Keep what is not searched yet, with the one sample before it that the
    // half-sample slicing looks back at.
    const int64_t keepFrom = std::clamp<int64_t>(m_streamNext2x - 1 - data2x, 0, int64_t(total));
    m_carry.assign(data + keepFrom, data + total);
    if (dataIq)
        m_carryIq.assign(dataIq + 2 * keepFrom, dataIq + 2 * total);
    else
        m_carryIq.clear();
    return preambles;
}

void ADSBDecoder::updateNoiseFloor(const uint16_t* m, size_t n) {
    // The smallest sample of each three: any three neighbouring samples of a
    // frame hold a gap (a bit's two chips differ, and so do the preamble's
    // pulses and gaps), so traffic hardly lifts it. The smallest of three
    // Rayleigh samples has 1/sqrt(3) of their mean.
    const size_t triples = n / 3;
    if (triples == 0) return;
    uint64_t sum = 0;
    for (size_t k = 0; k < triples; ++k) sum += std::min(std::min(m[3 * k], m[3 * k + 1]), m[3 * k + 2]);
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
    updateNoiseFloor(m + first, n - first);
    // A pulse must stand this far above the noise floor: weaker bursts
    // cannot be sliced with few enough errors to repair, and as the noise
    // rises the floor rises with it, so the number of candidates (and the
    // work spent on them) stays flat. Scaled by 8 to stay in integers.
    const uint32_t alignedGate8 = uint32_t(kAlignedPulseOverFloor * 8.f * m_noiseFloor);
    const uint32_t straddleGate8 = uint32_t(kStraddlePulseOverFloor * 8.f * m_noiseFloor);
    uint64_t preambles = 0;
    uint8_t frame[kLongFrameBytes];
    float margins[kLongFrameBytes * 8];
    float window[kBurstWindow];
    const size_t last = n - kLongFrameSamples;  // the last start with a whole long frame behind it
    auto stamp = [start2x](size_t i) {
        const int64_t at2x = start2x + int64_t(i);
        return at2x >= 0 ? at2x / 2 : -((1 - at2x) / 2);  // floor of half
    };
    size_t i = first;
    while (i <= last) {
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
        std::optional<ADSBMessage> msg;
        if (aligned) {
            const uint16_t* bits = w + kDataOffset;
            sliceBytes(bits, frame, 0, 1);
            const unsigned df = frame[0] >> 3;
            if (df == 11) {
                sliceBytes(bits, frame, 1, kShortFrameBytes - 1);
                msg = decode(frame, stamp(i));
            } else if (df == 17) {
                sliceBytes(bits, frame, 1, kLongFrameBytes - 1);
                for (size_t j = 0; j < kLongFrameBytes * 8; ++j)
                    margins[j] = std::fabs(float(bits[2 * j]) - float(bits[2 * j + 1]));
                msg = decodeRepairing(frame, margins, stamp(i));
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
                if (projectOnCarrier(iq + 2 * (i - 1), window, kCarrierMinPreambleSnr)) {
                    msg = sliceStraddlingAll(window + 1, 0.f, stamp(i), kStraddleModels);
                    if (!msg) msg = decodeSoft(window + 1, stamp(i));
                }
            }
            if (!msg) {
                window[0] = i > 0 ? float(w[-1]) : 0.f;
                std::copy(w, w + kLongFrameSamples, window + 1);
                msg = sliceStraddlingAll(window + 1, m_noiseFloor, stamp(i), onCarrier ? 0 : kStraddleModels);
            }
        }
        // Held bursts of the aircraft this frame names, in their order
        // (each released frame passes the acceptance rule on its own).
        if (msg) releaseKept(msg->icao, msg->timestamp);
        if (!m_released.empty()) {
            std::vector<ADSBMessage> released;
            released.swap(m_released);
            for (auto& r : released)
                if (onMessage) onMessage(std::move(r));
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

namespace {

// The leak of one fixed model: which share of each chip falls into the
// sample after it (trailing) or before it (leading).
struct FixedLeak {
    float share;
    bool trailing;
};
constexpr FixedLeak kFixedLeaks[] = {{0.125f, true},  {0.25f, true},  {0.375f, true},  {0.5f, true},
                                     {0.125f, false}, {0.25f, false}, {0.375f, false}, {0.5f, false}};

// Levels of one burst under one model: the chip's own share (main) and
// what leaks into the sample after (trail) and before (lead), as
// noise-free amplitudes.
struct ChipLevels {
    float main = 0, trail = 0, lead = 0;
};

// The noise-free amplitude under a measured mean magnitude: a sample's mean
// magnitude is about sqrt(amplitude^2 + floor^2) (an empty sample averages
// the floor, about 1.25 sigma of the noise, not 0). With a floor of 0 (a
// projection onto the carrier) the measure is the amplitude, never below 0.
inline float belowFloor(float measured, float floor) {
    const float d = measured * measured - floor * floor;
    return measured > 0.f && d > 0.f ? std::sqrt(d) : 0.f;
}
// The mean magnitude of a sample whose noise-free amplitude is x.
inline float overFloor(float x, float floor) { return std::sqrt(x * x + floor * floor); }

ChipLevels fixedLevels(const float* w, const FixedLeak& leak, float floor) {
    const float chip = belowFloor((w[0] + w[2] + w[7] + w[9]) / 4.f, floor) / (1.f - leak.share);
    ChipLevels c;
    c.main = chip * (1.f - leak.share);
    (leak.trailing ? c.trail : c.lead) = chip * leak.share;
    return c;
}

}  // namespace

// A burst that starts between two samples spreads each 0.5 us chip over
// two samples, and the plain comparison of a bit's two samples then fails
// on bits whose neighbour chips leak in. The preamble shows how much leaks:
// samples 3 and 10 follow a pulse and precede a gap (leak from the previous
// chip), samples -1 and 6 precede a pulse and follow a gap (leak from the
// next chip). Each sample is then predicted from the chip it holds and its
// two neighbours, over the noise floor, and the bit sequence whose
// predictions lie closest to the samples is found by a two-state Viterbi
// search over the bits (the state is the last bit; a bit's first chip is
// its value, its second chip the inverse). The chips before and after the
// frame are gaps. Returns false for a result that is neither a DF 11 nor a
// DF 17 frame, and for model 0 on an aligned burst, which the plain
// comparison already decoded as well as it can. A leak above half a chip
// would be a frame one sample on, which the scan meets at the next start
// with its true time.
bool ADSBDecoder::straddleLevels(const float* w, int model, float floor, float first[2][2], float second[2][2]) {
    ChipLevels c;
    if (model == 0) {
        c.main = belowFloor((w[0] + w[2] + w[7] + w[9]) / 4.f, floor);
        c.trail = belowFloor((w[3] + w[10]) / 2.f, floor);
        c.lead = belowFloor((w[-1] + w[6]) / 2.f, floor);
        // Below this share the burst is aligned to within about an eighth of a sample.
        constexpr float kMinLeakShare = 0.15f;
        if (c.trail + c.lead < kMinLeakShare * c.main) return false;
    } else {
        // The estimate above rests on four samples and misleads on weak
        // bursts: fixed splits of a chip between its two samples instead.
        if (model < 1 || model > kStraddleModels) return false;
        c = fixedLevels(w, kFixedLeaks[model - 1], floor);
    }

    // Sample 2j holds chip 2j (= b_j) with the leak of chip 2j-1 (= !b_{j-1})
    // and of chip 2j+1 (= !b_j); sample 2j+1 holds chip 2j+1 with the leak of
    // chip 2j and of chip 2j+2 (= b_{j+1}). Expected magnitudes by bits:
    // first[prev][b] for sample 2j, second[b][next] for sample 2j+1.
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            first[a][b] = overFloor(c.main * float(b) + c.trail * float(1 - a) + c.lead * float(1 - b), floor);
            second[a][b] = overFloor(c.main * float(1 - a) + c.trail * float(a) + c.lead * float(b), floor);
        }
    return true;
}

bool ADSBDecoder::sliceStraddling(const float* w, int model, float floor, uint8_t* frame, float* margins,
                                  StraddleFit& fit) const {
    float first[2][2], second[2][2];
    if (!straddleLevels(w, model, floor, first, second)) return false;
    const float* s = w + kDataOffset;

    auto sq = [](float x) { return x * x; };
    uint8_t bitsOut[kLongFrameBytes * 8];

    auto run = [&](size_t bits) {
        // cost[b]: best cost of the bits so far ending in b, without the
        // second sample of the last bit (it depends on the bit after it).
        // The chip before the data is a gap: as if the previous bit were 1.
        auto pair = [&](size_t p, int l, int r) { return ADSBSoftDecode::pairCost(s, p, bits, first, second, l, r); };
        float cost[2] = {pair(0, 1, 0), pair(0, 1, 1)};
        uint8_t from[kLongFrameBytes * 8][2];
        for (size_t j = 1; j < bits; ++j) {
            float next[2];
            for (int v = 0; v < 2; ++v) {
                const float c0 = cost[0] + pair(j, 0, v);
                const float c1 = cost[1] + pair(j, 1, v);
                next[v] = c1 < c0 ? c1 : c0;
                from[j][v] = uint8_t(c1 < c0);
            }
            cost[0] = next[0];
            cost[1] = next[1];
        }
        // The last bit's second sample, with a gap after the frame.
        const float end0 = cost[0] + pair(bits, 0, 0);
        const float end1 = cost[1] + pair(bits, 1, 0);
        const size_t lastBit = bits - 1;
        int b = end1 < end0 ? 1 : 0;
        std::fill(frame, frame + kLongFrameBytes, uint8_t(0));
        for (size_t j = lastBit + 1; j-- > 0;) {
            bitsOut[j] = uint8_t(b);
            frame[j / 8] = uint8_t(frame[j / 8] | b << (7 - j % 8));
            if (j > 0) b = from[j][b];
        }
    };
    // How much worse the samples around bit j fit with that bit alone flipped.
    auto fillMargins = [&](size_t bits) {
        auto local = [&](size_t j, int v) {
            const int prev = j > 0 ? bitsOut[j - 1] : 1;
            const int next = j + 1 < bits ? bitsOut[j + 1] : -1;
            float e = sq(s[2 * j] - first[prev][v]);
            e += sq(s[2 * j + 1] - second[v][next < 0 ? 0 : next]);
            if (j > 0) e += sq(s[2 * j - 1] - second[bitsOut[j - 1]][v]);
            if (next >= 0) e += sq(s[2 * j + 2] - first[v][next]);
            return e;
        };
        for (size_t j = 0; j < bits; ++j) margins[j] = local(j, 1 - bitsOut[j]) - local(j, bitsOut[j]);
    };

    // Most candidates are noise: a search over the first byte alone
    // (its last bit's neighbour taken as a gap) turns away those whose
    // format is neither 11 nor 17 before the whole frame is searched.
    run(8);
    if ((frame[0] >> 3) != 17 && (frame[0] >> 3) != 11) return false;
    run(kLongFrameBytes * 8);
    if ((frame[0] >> 3) == 17) {
        fillMargins(kLongFrameBytes * 8);
        fit.samples = s;
        std::copy(&first[0][0], &first[0][0] + 4, &fit.first[0][0]);
        std::copy(&second[0][0], &second[0][0] + 4, &fit.second[0][0]);
        std::copy(bitsOut, bitsOut + kLongFrameBytes * 8, fit.bits);
        return true;
    }
    run(kShortFrameBytes * 8);
    return (frame[0] >> 3) == 11;
}

std::optional<ADSBMessage> ADSBDecoder::sliceStraddlingAll(const float* w, float floor, int64_t timestampUs,
                                                           int lastModel) {
    uint8_t frame[kLongFrameBytes];
    float margins[kLongFrameBytes * 8];
    StraddleFit fit;
    ADSBBitRepair::Run runs[ADSBBitRepair::kSingleDoubtfulRuns];
    for (int model = 0; model <= lastModel; ++model) {
        if (!sliceStraddling(w, model, floor, frame, margins, fit)) continue;
        std::optional<ADSBMessage> msg;
        if ((frame[0] >> 3) != 17) {
            msg = decode(frame, timestampUs);
        } else {
            msg = decodeRepairing(frame, margins, timestampUs);
            if (!msg && ADSBBitRepair::syndrome(frame) != 0) {
                const int runCount = doubtfulRuns(fit, runs);
                msg = decodeRunRepairing(frame, runs, runCount, timestampUs);
            }
        }
        if (msg) return msg;
    }
    return std::nullopt;
}

float ADSBDecoder::carrierPreambleSnr(const float* w) {
    float pulse = 0, empty = 0;
    for (int k : {0, 1, 2, 3, 7, 8, 9, 10}) pulse += w[k];
    for (int k : {4, 5, 6, 11, 12, 13, 14, 15}) empty += w[k] * w[k];
    return pulse > 0.f ? (pulse / 4.f) * (pulse / 4.f) / (empty / 8.f + 1e-3f) : 0.f;
}

// A transponder's carrier holds its frequency and phase over the 120 us of
// a frame, so the frame itself shows them. The rotation from one sample to
// the next comes from the products of neighbouring samples (each pair that
// both hold a chip adds its rotation; noise adds nothing on average), and
// is unambiguous within half the sample rate, far beyond the offsets of a
// dongle's tuner and a transponder. After that rotation is taken out what
// remains turns slowly: each sample's phase is taken from the sum of its
// neighbours within kPhaseReach samples (itself left out, so its own noise
// does not pull the phase towards it), and the sample is projected onto it.
// An empty sample then reads as noise centred on 0, a chip's share as its
// amplitude.
bool ADSBDecoder::projectOnCarrier(const uint8_t* iq, float* out, float minPreambleSnr) {
    constexpr size_t n = kBurstWindow;
    constexpr ptrdiff_t kPhaseReach = 12;
    constexpr float kCentre = 127.5f;
    constexpr float kToMagnitude = 1000.f / 127.5f;  // the magnitude table's units
    float re[n], im[n];
    // In whole numbers (twice each centred value), exact and cheap: the
    // products of neighbouring samples summed over the window.
    int64_t crx4 = 0, cix4 = 0;
    for (size_t k = 0; k + 1 < n; ++k) {
        const int32_t ar = 2 * int32_t(iq[2 * k]) - 255, ai = 2 * int32_t(iq[2 * k + 1]) - 255;
        const int32_t br = 2 * int32_t(iq[2 * k + 2]) - 255, bi = 2 * int32_t(iq[2 * k + 3]) - 255;
        crx4 += br * ar + bi * ai;
        cix4 += bi * ar - br * ai;
    }
    const double cr = double(crx4) / 4.0, ci = double(cix4) / 4.0;
    const double norm = std::hypot(cr, ci);
    // The inverse rotation per sample, applied cumulatively.
    const double ur = norm > 0 ? cr / norm : 1.0, ui = norm > 0 ? -ci / norm : 0.0;
    double pr = 1.0, pi = 0.0;
    float sumRe[n + 1], sumIm[n + 1];
    sumRe[0] = sumIm[0] = 0.f;
    size_t rotated = 0;
    auto rotateTo = [&](size_t end) {
        for (; rotated < end; ++rotated) {
            const size_t k = rotated;
            const float xr = float(iq[2 * k]) - kCentre, xi = float(iq[2 * k + 1]) - kCentre;
            const float yr = float(xr * pr - xi * pi), yi = float(xr * pi + xi * pr);
            re[k] = yr;
            im[k] = yi;
            sumRe[k + 1] = sumRe[k] + yr;
            sumIm[k + 1] = sumIm[k] + yi;
            const double nr = pr * ur - pi * ui;
            pi = pr * ui + pi * ur;
            pr = nr;
        }
    };
    auto project = [&](size_t from, size_t to) {
        rotateTo(std::min(n, to + size_t(kPhaseReach)));
        for (size_t k = from; k < to; ++k) {
            const size_t lo = size_t(std::max<ptrdiff_t>(ptrdiff_t(k) - kPhaseReach, 0));
            const size_t hi = size_t(std::min<ptrdiff_t>(ptrdiff_t(k) + kPhaseReach + 1, ptrdiff_t(n)));
            const float rr = sumRe[hi] - sumRe[lo] - re[k], ri = sumIm[hi] - sumIm[lo] - im[k];
            const float len = std::sqrt(rr * rr + ri * ri);
            out[k] = len > 0.f ? kToMagnitude * (re[k] * rr + im[k] * ri) / len : 0.f;
        }
    };
    // The sample before the burst and its preamble first: most candidates
    // are noise, which shows no preamble on the carrier, and the rest of
    // the window is projected only for those that do.
    constexpr size_t kHead = 1 + kDataOffset;
    project(0, kHead);
    if (carrierPreambleSnr(out + 1) < minPreambleSnr) return false;
    project(kHead, n);
    return true;
}

// The runs of up to kMaxRunBits bits whose flip (all together) worsens
// the fit least, cheapest first. The two samples between bits p-1 and p
// (the second of bit p-1, the first of bit p) depend on those two bits
// alone, so a run from..to changes the fit of the pair before it (its
// right bit flipped), of the pairs inside it (both flipped) and of the
// pair after it (its left bit flipped).
int ADSBDecoder::doubtfulRuns(const StraddleFit& fit, ADSBBitRepair::Run* runs) {
    const float* s = fit.samples;
    const auto& first = fit.first;
    const auto& second = fit.second;
    const uint8_t* bitsOut = fit.bits;
    int runCount = 0;
    constexpr size_t bits = kLongFrameBytes * 8;
    constexpr size_t kMaxRunBits = 8;
    auto bitAt = [&](ptrdiff_t m) -> int {
        if (m < 0) return 1;              // the gap before the data
        if (size_t(m) >= bits) return 0;  // the gap after the frame
        return bitsOut[m];
    };
    // change[p][k]: how much worse pair p fits with its right bit (k 0),
    // both bits (k 1) or its left bit (k 2) flipped.
    float change[bits + 1][3];
    for (size_t p = 1; p <= bits; ++p) {
        const int l = bitAt(ptrdiff_t(p) - 1), r = bitAt(ptrdiff_t(p));
        auto pairFit = [&](int lb, int rb) { return ADSBSoftDecode::pairCost(s, p, bits, first, second, lb, rb); };
        const float now = pairFit(l, r);
        change[p][0] = pairFit(l, 1 - r) - now;
        change[p][1] = pairFit(1 - l, 1 - r) - now;
        change[p][2] = pairFit(1 - l, r) - now;
    }
    float cost[ADSBBitRepair::kSingleDoubtfulRuns];
    for (size_t from = ADSBBitRepair::kFirstRepairableBit; from < bits; ++from) {
        float inside = 0;
        for (size_t to = from; to < std::min(bits, from + kMaxRunBits); ++to) {
            if (to > from) inside += change[to][1];
            const float c = change[from][0] + inside + change[to + 1][2];
            // Into the list, cheapest first, dropping the dearest.
            int at = runCount;
            while (at > 0 && cost[at - 1] > c) --at;
            if (at >= ADSBBitRepair::kSingleDoubtfulRuns) continue;
            const int end = std::min(runCount + 1, ADSBBitRepair::kSingleDoubtfulRuns);
            for (int k = end - 1; k > at; --k) {
                cost[k] = cost[k - 1];
                runs[k] = runs[k - 1];
            }
            cost[at] = c;
            runs[at] = {uint8_t(from), uint8_t(to)};
            runCount = end;
        }
    }
    return runCount;
}

std::optional<ADSBMessage> ADSBDecoder::decode(const uint8_t* b, int64_t timestampUs) {
    return decodeChecked(b, timestampUs, true);
}

std::optional<ADSBMessage> ADSBDecoder::decodeRepairing(uint8_t* frame, const float* bitMargins,
                                                        int64_t timestampUs) {
    if ((frame[0] >> 3) != 17) return decode(frame, timestampUs);
    const uint32_t syndrome = ADSBBitRepair::syndrome(frame);
    if (syndrome == 0) return decode(frame, timestampUs);
    const ADSBBitRepair::Flips flips = ADSBBitRepair::locate(syndrome, bitMargins);
    if (flips.count == 0) return std::nullopt;
    uint8_t repaired[kLongFrameBytes];
    std::copy(frame, frame + kLongFrameBytes, repaired);
    ADSBBitRepair::apply(repaired, flips);
    return acceptRepair(frame, repaired, timestampUs);
}

std::optional<ADSBMessage> ADSBDecoder::decodeRunRepairing(uint8_t* frame, const ADSBBitRepair::Run* runs,
                                                           int runCount, int64_t timestampUs) {
    if ((frame[0] >> 3) != 17) return std::nullopt;
    int picked[ADSBBitRepair::kMaxRuns] = {};
    const int found = ADSBBitRepair::locateRuns(ADSBBitRepair::syndrome(frame), runs, runCount, picked);
    if (found == 0) return std::nullopt;
    uint8_t repaired[kLongFrameBytes];
    std::copy(frame, frame + kLongFrameBytes, repaired);
    for (int k = 0; k < found; ++k) ADSBBitRepair::applyRun(repaired, runs[picked[k]]);
    return acceptRepair(frame, repaired, timestampUs);
}

std::optional<ADSBMessage> ADSBDecoder::acceptRepair(uint8_t* frame, const uint8_t* repaired, int64_t timestampUs) {
    auto msg = giveOut(repaired, timestampUs, nullptr);
    if (msg) std::copy(repaired, repaired + kLongFrameBytes, frame);
    return msg;
}

std::optional<ADSBMessage> ADSBDecoder::giveOut(const uint8_t* frame, int64_t timestampUs,
                                                const ADSBAcceptance::SoftFit* fit) {
    if (!m_accept.accept(frame, timestampUs, fit)) return std::nullopt;
    return decodeChecked(frame, timestampUs, false);
}

std::optional<ADSBMessage> ADSBDecoder::decodeChecked(const uint8_t* b, int64_t timestampUs, bool undamaged) {
    const unsigned df = b[0] >> 3;
    if (df == 11) {
        if (crc24(b, 4) != be24(b + 4)) return std::nullopt;
        ADSBMessage msg;
        msg.icao = be24(b + 1);
        msg.df = 11;
        msg.timestamp = timestampUs;
        if (undamaged) m_accept.noteHeard(msg.icao, timestampUs);
        return msg;
    }
    if (df != 17) return std::nullopt;
    if (crc24(b, 11) != be24(b + 11)) return std::nullopt;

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

void ADSBDecoder::decodeIdentification(const uint8_t* b, ADSBMessage& msg) const {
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

void ADSBDecoder::decodeVelocity(const uint8_t* b, ADSBMessage& msg) {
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

}  // namespace QELTQuorvel
