// Soft-decision decoding of extended squitters (forward-backward bit
// reliabilities, ordered-statistics decoding of the parity).
#include "tovrin.adsb.softdecode.h"

#include "tovrin.adsb.repair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace QELTQuorvel {

void ADSBSoftDecode::build(const float* s, const float first[2][2], const float second[2][2], Trellis& t) {
    auto sq = [](float x) { return x * x; };
    for (size_t p = 0; p <= kBits; ++p)
        for (int l = 0; l < 2; ++l)
            for (int r = 0; r < 2; ++r) {
                float e = 0;
                if (p > 0) e += sq(s[2 * p - 1] - second[l][r]);
                if (p < kBits) e += sq(s[2 * p] - first[l][r]);
                t.cost[p][l][r] = e;
            }
}

float ADSBSoftDecode::reliabilities(const Trellis& t, const int8_t* pinned, uint8_t* hard, float* reliability) {
    constexpr float kNever = std::numeric_limits<float>::infinity();
    // fwd[j][b]: the best cost of pairs 0..j with bit j = b; bwd[j][b]: of
    // pairs j+1..112 given bit j = b.
    float fwd[kBits][2], bwd[kBits][2];
    auto allowed = [&](size_t j, int b) { return pinned == nullptr || pinned[j] < 0 || pinned[j] == b; };
    for (int b = 0; b < 2; ++b) fwd[0][b] = allowed(0, b) ? t.cost[0][1][b] : kNever;
    for (size_t j = 1; j < kBits; ++j)
        for (int b = 0; b < 2; ++b)
            fwd[j][b] = allowed(j, b) ? std::min(fwd[j - 1][0] + t.cost[j][0][b], fwd[j - 1][1] + t.cost[j][1][b])
                                      : kNever;
    for (int b = 0; b < 2; ++b) bwd[kBits - 1][b] = t.cost[kBits][b][0];
    for (size_t j = kBits - 1; j-- > 0;)
        for (int b = 0; b < 2; ++b) {
            const float to0 = allowed(j + 1, 0) ? t.cost[j + 1][b][0] + bwd[j + 1][0] : kNever;
            const float to1 = allowed(j + 1, 1) ? t.cost[j + 1][b][1] + bwd[j + 1][1] : kNever;
            bwd[j][b] = std::min(to0, to1);
        }
    float best = kNever;
    for (size_t j = 0; j < kBits; ++j) {
        const float c0 = fwd[j][0] + bwd[j][0], c1 = fwd[j][1] + bwd[j][1];
        hard[j] = uint8_t(c1 < c0);
        const float d = std::fabs(c1 - c0);
        reliability[j] = d < kPinned ? d : kPinned;  // a pinned bit's other way costs "infinity"
        best = std::min(c0, c1);
    }
    return best;
}

float ADSBSoftDecode::pathCost(const Trellis& t, const uint8_t* bits) {
    float e = t.cost[0][1][bits[0]];
    for (size_t p = 1; p < kBits; ++p) e += t.cost[p][bits[p - 1]][bits[p]];
    return e + t.cost[kBits][bits[kBits - 1]][0];
}

ADSBSoftDecode::AddressEnds ADSBSoftDecode::addressEnds(const Trellis& t, const int8_t* pinned) {
    constexpr float kNever = std::numeric_limits<float>::infinity();
    auto allowed = [&](size_t j, int b) { return pinned == nullptr || pinned[j] < 0 || pinned[j] == b; };
    constexpr size_t kLast = kAddressFirst + kAddressBits - 1;
    AddressEnds e;
    float fwd[2];
    for (int b = 0; b < 2; ++b) fwd[b] = allowed(0, b) ? t.cost[0][1][b] : kNever;
    for (size_t j = 1; j < kAddressFirst; ++j) {
        float next[2];
        for (int b = 0; b < 2; ++b)
            next[b] = allowed(j, b) ? std::min(fwd[0] + t.cost[j][0][b], fwd[1] + t.cost[j][1][b]) : kNever;
        fwd[0] = next[0];
        fwd[1] = next[1];
    }
    float bwd[2] = {t.cost[kBits][0][0], t.cost[kBits][1][0]};
    for (size_t j = kBits - 1; j > kLast; --j) {
        // bwd holds the cost after bit j given bit j; step back to bit j-1.
        float prev[2];
        for (int b = 0; b < 2; ++b) {
            const float to0 = allowed(j, 0) ? t.cost[j][b][0] + bwd[0] : kNever;
            const float to1 = allowed(j, 1) ? t.cost[j][b][1] + bwd[1] : kNever;
            prev[b] = std::min(to0, to1);
        }
        bwd[0] = prev[0];
        bwd[1] = prev[1];
    }
    for (int b = 0; b < 2; ++b) {
        e.before[b] = fwd[b];
        e.after[b] = bwd[b];
    }
    return e;
}

float ADSBSoftDecode::addressCost(const Trellis& t, const AddressEnds& ends, uint32_t icao) {
    auto bit = [icao](size_t k) { return int(icao >> (kAddressBits - 1 - k) & 1); };
    int prev = bit(0);
    float e = std::min(ends.before[0] + t.cost[kAddressFirst][0][prev], ends.before[1] + t.cost[kAddressFirst][1][prev]);
    for (size_t k = 1; k < kAddressBits; ++k) {
        const int b = bit(k);
        e += t.cost[kAddressFirst + k][prev][b];
        prev = b;
    }
    return e + ends.after[prev];
}

float ADSBSoftDecode::jointAddress(const Trellis& a, const AddressEnds& endsA, float noiseA, const Trellis& b,
                                   const AddressEnds& endsB, float noiseB, uint32_t& icao) {
    const float wa = 1.f / noiseA, wb = 1.f / noiseB;
    auto pair = [&](size_t p, int l, int r) { return wa * a.cost[p][l][r] + wb * b.cost[p][l][r]; };
    float cost[2];
    for (int v = 0; v < 2; ++v)
        cost[v] = wa * std::min(endsA.before[0] + a.cost[kAddressFirst][0][v], endsA.before[1] + a.cost[kAddressFirst][1][v]) +
                  wb * std::min(endsB.before[0] + b.cost[kAddressFirst][0][v], endsB.before[1] + b.cost[kAddressFirst][1][v]);
    uint8_t from[kAddressBits][2] = {};
    for (size_t k = 1; k < kAddressBits; ++k) {
        const size_t p = kAddressFirst + k;
        float next[2];
        for (int v = 0; v < 2; ++v) {
            const float c0 = cost[0] + pair(p, 0, v), c1 = cost[1] + pair(p, 1, v);
            next[v] = c1 < c0 ? c1 : c0;
            from[k][v] = uint8_t(c1 < c0);
        }
        cost[0] = next[0];
        cost[1] = next[1];
    }
    const float end0 = cost[0] + wa * endsA.after[0] + wb * endsB.after[0];
    const float end1 = cost[1] + wa * endsA.after[1] + wb * endsB.after[1];
    int v = end1 < end0 ? 1 : 0;
    icao = 0;
    for (size_t k = kAddressBits; k-- > 0;) {
        icao |= uint32_t(v) << (kAddressBits - 1 - k);
        if (k > 0) v = from[k][v];
    }
    return std::min(end0, end1);
}

ADSBSoftDecode::Result ADSBSoftDecode::decode(const Trellis& t, const uint8_t* hard, const float* reliability,
                                              int singleFlips, int pairFlips) {
    constexpr int kParity = 24;
    uint8_t order[kBits];
    std::iota(order, order + kBits, uint8_t(0));
    std::stable_sort(order, order + kBits, [&](uint8_t a, uint8_t b) { return reliability[a] < reliability[b]; });

    // Gaussian elimination over the parity columns, least reliable first:
    // basis[k] is a column reduced by the ones before it, made of the
    // original columns of the positions in mask comb[k].
    uint32_t basis[kParity], pivot[kParity], comb[kParity];
    uint8_t parityAt[kParity];
    uint8_t info[kBits];
    int rank = 0, infoCount = 0;
    for (size_t n = 0; n < kBits; ++n) {
        const uint8_t pos = order[n];
        uint32_t v = rank < kParity && reliability[pos] < kPinned ? ADSBBitRepair::bitSyndrome(pos) : 0;
        uint32_t c = 0;
        for (int k = 0; k < rank && v; ++k)
            if (v & pivot[k]) {
                v ^= basis[k];
                c ^= comb[k];
            }
        if (v == 0) {
            info[infoCount++] = pos;
            continue;
        }
        basis[rank] = v;
        pivot[rank] = 1u << (31 - __builtin_clz(v));
        comb[rank] = c | 1u << rank;
        parityAt[rank] = pos;
        ++rank;
    }
    Result result;
    result.cost = result.runnerUp = std::numeric_limits<float>::infinity();
    if (rank < kParity) return result;  // too many pinned bits to solve the parity
    // Which parity positions give syndrome v.
    auto solve = [&](uint32_t v) {
        uint32_t mask = 0;
        for (int k = 0; k < kParity; ++k)
            if (v & pivot[k]) {
                v ^= basis[k];
                mask ^= comb[k];
            }
        return mask;
    };
    uint8_t frame[kBytes] = {};
    for (size_t j = 0; j < kBits; ++j) frame[j / 8] = uint8_t(frame[j / 8] | hard[j] << (7 - j % 8));
    const uint32_t base = solve(ADSBBitRepair::syndrome(frame));
    const int singles = std::min(singleFlips, infoCount), pairs = std::min(pairFlips, singles);
    uint32_t flipMask[kBits];
    for (int k = 0; k < singles; ++k) flipMask[k] = solve(ADSBBitRepair::bitSyndrome(info[k]));

    uint8_t bits[kBits];
    uint8_t bestBits[kBits];
    auto tryCandidate = [&](uint32_t parityMask, int a, int b) {
        std::copy(hard, hard + kBits, bits);
        for (int k = 0; k < kParity; ++k)
            if (parityMask >> k & 1) bits[parityAt[k]] ^= 1;
        if (a >= 0) bits[info[a]] ^= 1;
        if (b >= 0) bits[info[b]] ^= 1;
        const float e = pathCost(t, bits);
        if (e < result.cost) {
            result.runnerUp = result.cost;
            result.cost = e;
            std::copy(bits, bits + kBits, bestBits);
        } else if (e < result.runnerUp) {
            result.runnerUp = e;
        }
    };
    tryCandidate(base, -1, -1);
    for (int a = 0; a < singles; ++a) tryCandidate(base ^ flipMask[a], a, -1);
    for (int a = 0; a < pairs; ++a)
        for (int b = a + 1; b < pairs; ++b) tryCandidate(base ^ flipMask[a] ^ flipMask[b], a, b);
    for (size_t j = 0; j < kBits; ++j)
        result.frame[j / 8] = uint8_t(result.frame[j / 8] | bestBits[j] << (7 - j % 8));
    return result;
}

}  // namespace QELTQuorvel
