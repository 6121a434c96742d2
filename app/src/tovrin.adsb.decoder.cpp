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
constexpr size_t kDataOffset = 16;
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

double cprMod(double x, double y) { return x - y * std::floor(x / y); }

uint32_t be24(const uint8_t* b) { return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]; }

// Character k (0 the first) of an identification frame's callsign, as the
// alphabet has it ('#' for a code it does not have).
char callsignChar(const uint8_t* b, int k) {
    uint64_t chars = 0;
    for (int n = 5; n <= 10; ++n) chars = chars << 8 | b[n];
    return ADSBDecoder::ADSB_CHARSET[(chars >> (6 * (7 - k))) & 0x3F];
}

// Free bits, but for the downlink format of an extended squitter (17).
void df17Pins(int8_t* pinned) {
    std::fill(pinned, pinned + ADSBSoftDecode::kBits, int8_t(-1));
    constexpr int8_t kDf17[5] = {1, 0, 0, 0, 1};
    std::copy(kDf17, kDf17 + 5, pinned);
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
                           const MessageSink& onMessage, const uint8_t* iq) {
    int64_t next2x = 0;
    return scanFrom(m, iq, n, 0, 2 * blockTimestampUs, onMessage, next2x);
}

void ADSBDecoder::resetStream() {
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
                projectOnCarrier(iq + 2 * (i - 1), window);
                onCarrier = true;
                // Noise that passed the preamble test on magnitudes rarely
                // shows a preamble on the carrier: it is not sliced there.
                if (carrierPreambleSnr(window + 1) >= kCarrierMinPreambleSnr) {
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
        // Kept bursts of the aircraft this frame names, in their order.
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
        float cost[2] = {sq(s[0] - first[1][0]), sq(s[0] - first[1][1])};
        uint8_t from[kLongFrameBytes * 8][2];
        for (size_t j = 1; j < bits; ++j) {
            const float a = s[2 * j - 1], b = s[2 * j];
            float next[2];
            for (int v = 0; v < 2; ++v) {
                const float c0 = cost[0] + sq(a - second[0][v]) + sq(b - first[0][v]);
                const float c1 = cost[1] + sq(a - second[1][v]) + sq(b - first[1][v]);
                next[v] = c1 < c0 ? c1 : c0;
                from[j][v] = uint8_t(c1 < c0);
            }
            cost[0] = next[0];
            cost[1] = next[1];
        }
        // The last bit's second sample, with a gap after the frame.
        const size_t lastBit = bits - 1;
        const float end0 = cost[0] + sq(s[2 * lastBit + 1] - second[0][0]);
        const float end1 = cost[1] + sq(s[2 * lastBit + 1] - second[1][0]);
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

std::optional<ADSBMessage> ADSBDecoder::decodeSoft(const float* w, int64_t timestampUs) {
    // Half of each chip in each of its two samples.
    constexpr int kHalfTrailing = 4;
    // The preamble at this phase: its pulses fill samples 0-3 and 7-10 half
    // each, samples 4-6 and 11-15 are empty. Too weak a burst is not searched.
    if (carrierPreambleSnr(w) < kSoftMinPreambleSnr) return std::nullopt;
    float first[2][2], second[2][2];
    if (!straddleLevels(w, kHalfTrailing, 0.f, first, second)) return std::nullopt;
    constexpr size_t kBits = ADSBSoftDecode::kBits;
    SoftBurst burst;
    ADSBSoftDecode::Trellis& trellis = burst.trellis;
    ADSBSoftDecode::build(w + kDataOffset, first, second, trellis);
    int8_t pinned[kBits];
    df17Pins(pinned);
    uint8_t hard[kBits];
    float reliability[kBits];
    float best = ADSBSoftDecode::reliabilities(trellis, pinned, hard, reliability, &burst.ends);
    {
        // The preamble gives the level roughly; the whole frame under its
        // best bits gives it better (every prediction scales with it), and
        // the bits are found again at that level.
        const float* s = w + kDataOffset;
        double sp = 0, pp = 0;
        for (size_t p = 0; p <= kBits; ++p) {
            const int l = p > 0 ? hard[p - 1] : 1, r = p < kBits ? hard[p] : 0;
            if (p > 0) {
                sp += double(s[2 * p - 1]) * second[l][r];
                pp += double(second[l][r]) * second[l][r];
            }
            if (p < kBits) {
                sp += double(s[2 * p]) * first[l][r];
                pp += double(first[l][r]) * first[l][r];
            }
        }
        if (pp > 0 && sp > 0) {
            const float k = float(sp / pp);
            for (auto* row : {first[0], first[1], second[0], second[1]})
                for (int b = 0; b < 2; ++b) row[b] *= k;
            ADSBSoftDecode::build(s, first, second, trellis);
            best = ADSBSoftDecode::reliabilities(trellis, pinned, hard, reliability, &burst.ends);
        }
    }
    // The noise per sample, from what the best sequence leaves unexplained.
    const float noise = best / float(2 * kBits);
    const float level = first[0][1];  // a whole chip
    if (!(noise > 0.f) || level * level < kSoftMinSnr * noise) return std::nullopt;
    burst.best = best;
    burst.noise = noise;
    burst.snr = level * level / noise;
    burst.timestampUs = timestampUs;
    for (size_t k = 0; k < ADSBSoftDecode::kAddressBits; ++k)
        burst.address = burst.address << 1 | hard[ADSBSoftDecode::kAddressFirst + k];
    ADSBSoftDecode::Result r = ADSBSoftDecode::decode(trellis, hard, reliability, kSoftSingleFlips, kSoftPairFlips);
    burst.coded = be24(r.frame + 1);
    if (passesSoftGates(r, best, noise, kSoftMinLead)) {
        // Kept under the rule for repairs (an address heard, or named by
        // another repair), and only after a wider search: a frame that led
        // because the narrow search missed a closer one (or the sent frame
        // itself) must not come out.
        const uint32_t icao = burst.coded;
        if (heardRecently(icao) || vouchedByEarlierRepair(icao, timestampUs)) {
            r = ADSBSoftDecode::decode(trellis, hard, reliability, kSoftWideSingleFlips, kSoftWidePairFlips);
            if (passesSoftGates(r, best, noise, kSoftMinLead) && be24(r.frame + 1) == icao) {
                if (auto msg = keepRepaired(r.frame, timestampUs)) return msg;
            }
        }
    }
    return decodeSharedAddress(burst);
}

bool ADSBDecoder::passesSoftGates(const ADSBSoftDecode::Result& r, float best, float noise, float minLead) {
    // How much worse the frame fits than the best bits regardless of
    // parity, and how much better than the next frame found, in noise
    // powers: a frame of noise, or a frame damaged past what the samples
    // can tell, fits its best frame hardly better than another.
    const float excess = (r.cost - best) / noise, lead = (r.runnerUp - r.cost) / noise;
    return excess <= kSoftMaxExcess && lead >= minLead;
}

bool ADSBDecoder::decodePinned(const SoftBurst& b, uint32_t icao, uint8_t* frame, bool wide, float* supportedLead) {
    constexpr size_t kBits = ADSBSoftDecode::kBits;
    int8_t pinned[kBits];
    df17Pins(pinned);
    for (size_t k = 0; k < ADSBSoftDecode::kAddressBits; ++k)
        pinned[ADSBSoftDecode::kAddressFirst + k] = int8_t(icao >> (ADSBSoftDecode::kAddressBits - 1 - k) & 1);
    uint8_t hard[kBits];
    float reliability[kBits];
    ADSBSoftDecode::reliabilities(b.trellis, pinned, hard, reliability);
    // Measured against the burst's best bits under any address: an address
    // the samples do not bear out costs far more than the gate allows.
    const ADSBSoftDecode::Result r =
        wide ? ADSBSoftDecode::decode(b.trellis, hard, reliability, kSoftWideSingleFlips, kSoftWidePairFlips)
             : ADSBSoftDecode::decode(b.trellis, hard, reliability, kSoftPinnedSingleFlips, kSoftPinnedPairFlips);
    if (!passesSoftGates(r, b.best, b.noise, kSoftMinPinnedLead)) return false;
    if (supportedLead) {
        const float excess = (r.cost - b.best) / b.noise;
        *supportedLead = (r.runnerUp - r.cost) / b.noise -
                         kSoftSupportedLeadPerExcess * std::max(0.f, excess - kSoftSupportedExcessFree);
    }
    std::copy(r.frame, r.frame + kLongFrameBytes, frame);
    return ADSBBitRepair::syndrome(frame) == 0 && be24(frame + 1) == icao;
}

bool ADSBDecoder::decodeKept(SoftBurst& b, uint32_t icao, uint8_t* frame, bool wide, float* supportedLead) {
    if (b.refused == icao) return false;
    if (decodePinned(b, icao, frame, wide, supportedLead)) return true;
    b.refused = icao;
    return false;
}

std::optional<ADSBMessage> ADSBDecoder::decodeSharedAddress(const SoftBurst& b) {
    const int64_t now = nowUs();
    uint8_t frame[kLongFrameBytes];
    // Addresses heard undamaged, or named by a repaired frame: the closest
    // fits first.
    struct Candidate {
        float excess;
        uint32_t icao;
        int kept;              // the kept burst it was found with, or -1
        float pairBest = 0.f;  // with a kept burst: the excess of the address both fit best
    };
    Candidate tries[kSoftAddressTries];
    int count = 0;
    auto offer = [&](const Candidate& c) {
        if (!(c.excess <= kSoftMaxAddressExcess)) return;
        for (int k = 0; k < count; ++k)
            if (tries[k].icao == c.icao && tries[k].kept == c.kept) return;
        int at = count;
        while (at > 0 && tries[at - 1].excess > c.excess) --at;
        if (at >= kSoftAddressTries) return;
        count = std::min(count + 1, kSoftAddressTries);
        for (int k = count - 1; k > at; --k) tries[k] = tries[k - 1];
        tries[at] = c;
    };
    auto near = [&b](uint32_t icao) { return __builtin_popcount(icao ^ b.address) <= kSoftMaxAddressBitsOff; };
    // Whether an address heard, or given out repaired, lately lies a few
    // bits from `icao` (and is not it): an aircraft a few bit errors away
    // is far likelier than a new one at that address.
    auto nearKnown = [&](uint32_t icao) {
        auto close = [icao](uint32_t a) { return a != icao && __builtin_popcount(a ^ icao) <= kSoftNeighbourBits; };
        for (const auto& [a, heardUs] : m_heard)
            if (close(a) && now - heardUs <= kHeardKeepUs) return true;
        for (const auto& [a, outUs] : m_repairedOut)
            if (close(a) && now - outUs <= kHeardKeepUs) return true;
        return false;
    };
    for (const auto& [icao, heardUs] : m_heard)
        if (near(icao) && now - heardUs <= kHeardKeepUs) offer({addressExcess(b, icao), icao, -1});
    for (const auto& [icao, named] : m_repairedOnly)
        if (near(icao) && now - named.clockUs <= kHeardKeepUs &&
            std::llabs(b.timestampUs - named.frameUs) >= kRepairFramesApartUs)
            offer({addressExcess(b, icao), icao, -1});
    // Addresses this burst and each kept one share: the one both fit best
    // together, and the best bits' or best frame's address of either that
    // the other bears out.
    for (size_t k = 0; k < m_softKept.size(); ++k) {
        const SoftBurst& o = m_softKept[k];
        if (o.timestampUs == kUsedUp) continue;
        if (std::llabs(b.timestampUs - o.timestampUs) < kRepairFramesApartUs) continue;
        if (std::llabs(b.timestampUs - o.timestampUs) > kHeardKeepUs) continue;
        uint32_t icao = 0;
        const float joint = ADSBSoftDecode::jointAddress(b.trellis, b.ends, b.noise, o.trellis, o.ends, o.noise, icao);
        const float pairBest = joint - b.best / b.noise - o.best / o.noise;
        offer({pairBest, icao, int(k), pairBest});
        for (uint32_t own : {b.address, b.coded, o.address, o.coded}) {
            if (own == icao || !near(own) || __builtin_popcount(own ^ o.address) > kSoftMaxAddressBitsOff) continue;
            const float eb = addressExcess(b, own), eo = addressExcess(o, own);
            if (eb <= kSoftMaxSupportExcess || eo <= kSoftMaxSupportExcess) offer({eb + eo, own, int(k), pairBest});
        }
    }
    for (int t = 0; t < count; ++t) {
        const Candidate& c = tries[t];
        // The narrow search first; the wide one only for frames about to
        // come out.
        const bool narrow = decodePinned(b, c.icao, frame, false);
        bool own = false;  // this burst gives its frame
        if (c.kept < 0) {
            own = narrow && decodePinned(b, c.icao, frame, true);
            if (!own) continue;
        } else {
            // Two bursts of one aircraft. Both give their frames under the
            // address they share, or one does and the other bears the
            // address out. (A burst alone, or one whose partner does not
            // bear the address out, may be noise, and the address no more
            // than its own guess: such frames came out under addresses
            // never sent.)
            SoftBurst& o = m_softKept[size_t(c.kept)];
            if (o.timestampUs == kUsedUp) continue;  // an earlier try gave its frame
            // A frame on the other's support alone: the two together must
            // favour its address, not merely bear it.
            const bool pairFavours = c.excess - c.pairBest <= kSoftSupportedPairSlack;
            const bool bearsOut = pairFavours && addressExcess(b, c.icao) <= kSoftMaxSupportExcess;
            if (!narrow && !bearsOut) continue;  // neither can give a frame under it
            float ownLead = 0;
            own = narrow && decodePinned(b, c.icao, frame, true, &ownLead);
            uint8_t earlier[kLongFrameBytes];
            float otherLead = 0;
            const bool other =
                decodeKept(o, c.icao, earlier, false) && decodeKept(o, c.icao, earlier, true, &otherLead);
            if (!own && !other) continue;
            if (own != other) {
                const bool supported =
                    own ? pairFavours && addressExcess(o, c.icao) <= kSoftMaxSupportExcess && ownLead >= kSoftMinPinnedLead
                        : bearsOut && otherLead >= kSoftMinPinnedLead;
                // The scan of known addresses last: only such a frame needs it.
                if (!supported || nearKnown(c.icao)) continue;
            }
            if (other) {
                const int64_t earlierUs = o.timestampUs;
                useUpKept(earlierUs);
                releaseFrame(earlier, earlierUs);
            }
        }
        // Named by another burst now: later repairs of it are vouched for.
        const auto named = m_repairedOnly.find(c.icao);
        if (c.kept >= 0 || (named != m_repairedOnly.end() && !heardRecently(c.icao))) {
            sweepCache(now);
            m_repairedOnly[c.icao] = {now, b.timestampUs};
        }
        if (!own) continue;  // only the kept burst gave its frame; this one stays kept
        if (auto msg = keepRepaired(frame, b.timestampUs)) return msg;
    }
    // Kept for the bursts after it. Two starts of one burst are one burst:
    // the one that fits it better stays.
    if (!m_softKept.empty()) {
        SoftBurst& last = m_softKept[(m_softNext + m_softKept.size() - 1) % m_softKept.size()];
        if (last.timestampUs != kUsedUp && std::llabs(last.timestampUs - b.timestampUs) < kRepairFramesApartUs) {
            if (b.snr > last.snr) last = b;
            return std::nullopt;
        }
    }
    if (m_softKept.size() < kSoftKept) {
        m_softKept.push_back(b);
        m_softNext = m_softKept.size() % kSoftKept;
    } else {
        m_softKept[m_softNext] = b;
        m_softNext = (m_softNext + 1) % kSoftKept;
    }
    return std::nullopt;
}

void ADSBDecoder::useUpKept(int64_t atUs) {
    for (SoftBurst& k : m_softKept)
        if (k.timestampUs != kUsedUp && std::llabs(k.timestampUs - atUs) < kRepairFramesApartUs) k.timestampUs = kUsedUp;
}

void ADSBDecoder::releaseKept(uint32_t icao, int64_t frameUs) {
    if (m_softKept.empty()) return;
    useUpKept(frameUs);
    uint8_t frame[kLongFrameBytes];
    for (SoftBurst& k : m_softKept) {
        if (k.timestampUs == kUsedUp) continue;
        if (!(addressExcess(k, icao) <= kSoftMaxAddressExcess)) continue;
        if (!decodeKept(k, icao, frame, false) || !decodeKept(k, icao, frame, true)) continue;
        const int64_t at = k.timestampUs;
        useUpKept(at);
        releaseFrame(frame, at);
    }
}

void ADSBDecoder::releaseFrame(const uint8_t* frame, int64_t timestampUs) {
    auto msg = keepRepaired(frame, timestampUs);
    if (!msg) return;
    const auto at = std::upper_bound(m_released.begin(), m_released.end(), timestampUs,
                                     [](int64_t t, const ADSBMessage& m) { return t < m.timestamp; });
    m_released.insert(at, std::move(*msg));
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
void ADSBDecoder::projectOnCarrier(const uint8_t* iq, float* out) {
    constexpr size_t n = kBurstWindow;
    constexpr ptrdiff_t kPhaseReach = 12;
    constexpr float kCentre = 127.5f;
    constexpr float kToMagnitude = 1000.f / 127.5f;  // the magnitude table's units
    float re[n], im[n];
    for (size_t k = 0; k < n; ++k) {
        re[k] = float(iq[2 * k]) - kCentre;
        im[k] = float(iq[2 * k + 1]) - kCentre;
    }
    double cr = 0, ci = 0;
    for (size_t k = 0; k + 1 < n; ++k) {
        cr += double(re[k + 1] * re[k] + im[k + 1] * im[k]);
        ci += double(im[k + 1] * re[k] - re[k + 1] * im[k]);
    }
    const double norm = std::hypot(cr, ci);
    // The inverse rotation per sample, applied cumulatively.
    const double ur = norm > 0 ? cr / norm : 1.0, ui = norm > 0 ? -ci / norm : 0.0;
    double pr = 1.0, pi = 0.0;
    float sumRe[n + 1], sumIm[n + 1];
    sumRe[0] = sumIm[0] = 0.f;
    for (size_t k = 0; k < n; ++k) {
        const float yr = float(re[k] * pr - im[k] * pi), yi = float(re[k] * pi + im[k] * pr);
        re[k] = yr;
        im[k] = yi;
        sumRe[k + 1] = sumRe[k] + yr;
        sumIm[k + 1] = sumIm[k] + yi;
        const double nr = pr * ur - pi * ui;
        pi = pr * ui + pi * ur;
        pr = nr;
    }
    for (size_t k = 0; k < n; ++k) {
        const size_t lo = size_t(std::max<ptrdiff_t>(ptrdiff_t(k) - kPhaseReach, 0));
        const size_t hi = size_t(std::min<ptrdiff_t>(ptrdiff_t(k) + kPhaseReach + 1, ptrdiff_t(n)));
        const float rr = sumRe[hi] - sumRe[lo] - re[k], ri = sumIm[hi] - sumIm[lo] - im[k];
        const float len = std::sqrt(rr * rr + ri * ri);
        out[k] = len > 0.f ? kToMagnitude * (re[k] * rr + im[k] * ri) / len : 0.f;
    }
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
    auto sq = [](float x) { return x * x; };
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
        auto pairFit = [&](int lb, int rb) {
            float e = sq(s[2 * p - 1] - second[lb][rb]);
            if (p < bits) e += sq(s[2 * p] - first[lb][rb]);
            return e;
        };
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
    const uint32_t icao = be24(repaired + 1);
    if (!heardRecently(icao) && !vouchedByEarlierRepair(icao, timestampUs)) return std::nullopt;
    auto msg = keepRepaired(repaired, timestampUs);
    if (msg) std::copy(repaired, repaired + kLongFrameBytes, frame);
    return msg;
}

std::optional<ADSBMessage> ADSBDecoder::keepRepaired(const uint8_t* repaired, int64_t timestampUs) {
    auto msg = decodeChecked(repaired, timestampUs, false);
    if (msg) {
        ++m_repairedFrames;
        m_repairedOut[msg->icao] = nowUs();
    }
    return msg;
}

bool ADSBDecoder::heardRecently(uint32_t icao) {
    const auto it = m_heard.find(icao);
    return it != m_heard.end() && nowUs() - it->second <= kHeardKeepUs;
}

bool ADSBDecoder::vouchedByEarlierRepair(uint32_t icao, int64_t frameUs) {
    // A repair of noise names a random one of 16 million addresses; two
    // such repairs naming the same address within a minute do not happen,
    // while an aircraft whose every frame falls between two samples
    // squitters several times a second. The first repair of an address is
    // only noted; the ones after it are kept. Slicings of one burst (other
    // leak models, the next start) are one frame, not two: the earlier
    // repair must come from a frame at least a frame's length away.
    const int64_t now = nowUs();
    sweepCache(now);
    const auto [it, first] = m_repairedOnly.try_emplace(icao, RepairedOnly{now, frameUs});
    if (first) return false;
    const bool otherFrame = std::llabs(frameUs - it->second.frameUs) >= kRepairFramesApartUs;
    const bool vouched = otherFrame && now - it->second.clockUs <= kHeardKeepUs;
    if (otherFrame) it->second = {now, frameUs};
    return vouched;
}

std::optional<ADSBMessage> ADSBDecoder::decodeChecked(const uint8_t* b, int64_t timestampUs, bool undamaged) {
    const unsigned df = b[0] >> 3;
    if (df == 11) {
        if (crc24(b, 4) != be24(b + 4)) return std::nullopt;
        ADSBMessage msg;
        msg.icao = be24(b + 1);
        msg.df = 11;
        msg.timestamp = timestampUs;
        if (undamaged) {
            const int64_t now = nowUs();
            sweepCache(now);
            m_heard[msg.icao] = now;
        }
        return msg;
    }
    if (df != 17) return std::nullopt;
    if (crc24(b, 11) != be24(b + 11)) return std::nullopt;

    ADSBMessage msg;
    msg.icao = be24(b + 1);
    msg.df = 17;
    msg.typeCode = uint8_t(b[4] >> 3);
    msg.timestamp = timestampUs;
    if (undamaged) {
        const int64_t now = nowUs();
        sweepCache(now);
        m_heard[msg.icao] = now;
    }
    const unsigned tc = msg.typeCode;
    if (tc >= 1 && tc <= 4) {
        // A repaired identification whose characters fall outside the
        // alphabet (letters, digits, space) was repaired wrong: a
        // transponder never sends them, and a wrong repair often does.
        if (!undamaged)
            for (int k = 0; k < 8; ++k)
                if (callsignChar(b, k) == '#') return std::nullopt;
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
    for (auto it = m_heard.begin(); it != m_heard.end();) {
        if (now - it->second > kHeardKeepUs)
            it = m_heard.erase(it);
        else
            ++it;
    }
    for (auto it = m_repairedOnly.begin(); it != m_repairedOnly.end();) {
        if (now - it->second.clockUs > kHeardKeepUs)
            it = m_repairedOnly.erase(it);
        else
            ++it;
    }
    for (auto it = m_repairedOut.begin(); it != m_repairedOut.end();) {
        if (now - it->second > kHeardKeepUs)
            it = m_repairedOut.erase(it);
        else
            ++it;
    }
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
    const uint64_t seq = ++m_cprSeq;
    if (msg.cprOdd) {
        c.oddLat = msg.rawLat;
        c.oddLon = msg.rawLon;
        c.oddTime = now;
        c.oddMsgTime = msg.timestamp;
        c.oddSeq = seq;
        c.hasOdd = true;
    } else {
        c.evenLat = msg.rawLat;
        c.evenLon = msg.rawLon;
        c.evenTime = now;
        c.evenMsgTime = msg.timestamp;
        c.evenSeq = seq;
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
    // The newer frame decides the position. The decoder's clock reads the
    // same for every frame of one block, so the frames' own times order the
    // pair; only frames stamped alike fall back to their arrival order.
    const bool evenNewer =
        c.evenMsgTime != c.oddMsgTime ? c.evenMsgTime > c.oddMsgTime : c.evenSeq > c.oddSeq;
    if (evenNewer) {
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
