// Slicing of Mode S bursts that start between two samples.
#include "tovrin.adsb.slicer.h"

#include "tovrin.adsb.softdecode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace QELTQuorvel {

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

#ifndef __SSE2__
// Four neighbouring magnitudes, widened so that sums of eight never wrap
// (signed: the comparison of signed lanes is one instruction everywhere).
using Lanes16 = uint16_t __attribute__((vector_size(8)));
using Lanes32 = int32_t __attribute__((vector_size(16)));
inline Lanes32 load4(const uint16_t* m) {
    Lanes16 v;
    std::memcpy(&v, m, sizeof v);
    return __builtin_convertvector(v, Lanes32);
}
#endif

}  // namespace

size_t ADSBSlicer::nextPreamble(const uint16_t* m, size_t from, size_t last, uint32_t minPulses,
                                uint32_t minShared) {
#ifdef __SSE2__
    // Eight starts a step in 16-bit lanes whose sums saturate: a sum that
    // reaches a gate (or the ceiling) is handed to the exact test below.
    constexpr size_t kStep = 8;
    const __m128i pulseGate = _mm_set1_epi16(int16_t(std::min<uint32_t>(minPulses, 0xFFFF)));
    const __m128i sharedGate = _mm_set1_epi16(int16_t(std::min<uint32_t>(minShared, 0xFFFF)));
    auto at = [m](size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + k)); };
    auto sum = [](__m128i a, __m128i b) { return _mm_adds_epu16(a, b); };
    // a >= b in unsigned lanes: nothing is left of b - a.
    auto atLeast = [](__m128i a, __m128i b) { return _mm_cmpeq_epi16(_mm_subs_epu16(b, a), _mm_setzero_si128()); };
#else
    // Four starts a step; sums of eight magnitudes stay far below 2^31.
    constexpr size_t kStep = 4;
    const int32_t pulseGate = int32_t(std::min<uint32_t>(minPulses, INT32_MAX));
    const int32_t sharedGate = int32_t(std::min<uint32_t>(minShared, INT32_MAX));
#endif
    size_t i = from;
    while (i <= last) {
        size_t end = last + 1;  // the exact test runs from i to here
        for (; i + kStep <= last + 1; i += kStep) {
#ifdef __SSE2__
            const __m128i pulses = sum(sum(at(i), at(i + 2)), sum(at(i + 7), at(i + 9)));
            const __m128i shared = sum(pulses, sum(sum(at(i + 1), at(i + 3)), sum(at(i + 8), at(i + 10))));
            const int pass = _mm_movemask_epi8(_mm_or_si128(atLeast(pulses, pulseGate), atLeast(shared, sharedGate)));
            if (pass == 0) continue;
            end = i + kStep;
            i += size_t(std::countr_zero(unsigned(pass)) / 2);
            break;
#else
            const uint16_t* w = m + i;
            const Lanes32 pulses = load4(w) + load4(w + 2) + load4(w + 7) + load4(w + 9);
            const Lanes32 shared = pulses + load4(w + 1) + load4(w + 3) + load4(w + 8) + load4(w + 10);
            const Lanes32 pass = (pulses >= pulseGate) | (shared >= sharedGate);
            uint64_t any[2];
            std::memcpy(any, &pass, sizeof any);
            if ((any[0] | any[1]) == 0) continue;
            end = i + kStep;
            break;
#endif
        }
        for (; i < end; ++i) {
            const uint16_t* w = m + i;
            const uint32_t pulses = uint32_t(w[0]) + w[2] + w[7] + w[9];
            if (pulses >= minPulses || pulses + w[1] + w[3] + w[8] + w[10] >= minShared) return i;
        }
    }
    return i;
}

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
bool ADSBSlicer::straddleLevels(const float* w, int model, float floor, float first[2][2], float second[2][2]) {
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

bool ADSBSlicer::sliceStraddling(const float* w, int model, float floor, uint8_t* frame, float* margins,
                                  StraddleFit& fit) {
    float first[2][2], second[2][2];
    if (!straddleLevels(w, model, floor, first, second)) return false;
    const float* s = w + kDataOffset;

    auto sq = [](float x) { return x * x; };
    uint8_t bitsOut[kFrameBits];

    auto run = [&](size_t bits) {
        // cost[b]: best cost of the bits so far ending in b, without the
        // second sample of the last bit (it depends on the bit after it).
        // The chip before the data is a gap: as if the previous bit were 1.
        auto pair = [&](size_t p, int l, int r) { return ADSBSoftDecode::pairCost(s, p, bits, first, second, l, r); };
        float cost[2] = {pair(0, 1, 0), pair(0, 1, 1)};
        uint8_t from[kFrameBits][2];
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
        std::fill(frame, frame + kFrameBytes, uint8_t(0));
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
    run(kFrameBits);
    if ((frame[0] >> 3) == 17) {
        fillMargins(kFrameBits);
        fit.samples = s;
        std::copy(&first[0][0], &first[0][0] + 4, &fit.first[0][0]);
        std::copy(&second[0][0], &second[0][0] + 4, &fit.second[0][0]);
        std::copy(bitsOut, bitsOut + kFrameBits, fit.bits);
        return true;
    }
    run(kShortFrameBits);
    return (frame[0] >> 3) == 11;
}

float ADSBSlicer::carrierPreambleSnr(const float* w) {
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
bool ADSBSlicer::projectOnCarrier(const uint8_t* iq, float* out, float minPreambleSnr) {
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
int ADSBSlicer::doubtfulRuns(const StraddleFit& fit, ADSBBitRepair::Run* runs) {
    const float* s = fit.samples;
    const auto& first = fit.first;
    const auto& second = fit.second;
    const uint8_t* bitsOut = fit.bits;
    int runCount = 0;
    constexpr size_t bits = kFrameBits;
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
            // Into the list, cheapest first (after those that cost as
            // much), dropping the dearest: the dearer move up one as the
            // place is sought.
            constexpr int kKept = ADSBBitRepair::kSingleDoubtfulRuns;
            if (runCount == kKept && !(c < cost[kKept - 1])) continue;
            int at = runCount == kKept ? kKept - 1 : runCount++;
            for (; at > 0 && cost[at - 1] > c; --at) {
                cost[at] = cost[at - 1];
                runs[at] = runs[at - 1];
            }
            cost[at] = c;
            runs[at] = {uint8_t(from), uint8_t(to)};
        }
    }
    return runCount;
}

}  // namespace QELTQuorvel
