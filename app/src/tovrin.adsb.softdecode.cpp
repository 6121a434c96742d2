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
    for (size_t p = 0; p <= kBits; ++p)
        for (int l = 0; l < 2; ++l)
            for (int r = 0; r < 2; ++r) t.cost[p][l][r] = pairCost(s, p, kBits, first, second, l, r);
}

float ADSBSoftDecode::levelScale(const float* s, const float first[2][2], const float second[2][2],
                                 const uint8_t* hard) {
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
    return pp > 0 && sp > 0 ? float(sp / pp) : 0.f;
}

float ADSBSoftDecode::reliabilities(const Trellis& t, const int8_t* pinned, uint8_t* hard, float* reliability,
                                    AddressEnds* ends, float* transitions) {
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
    if (ends) {
        constexpr size_t kLast = kAddressFirst + kAddressBits - 1;
        for (int b = 0; b < 2; ++b) {
            ends->before[b] = fwd[kAddressFirst - 1][b];
            ends->after[b] = bwd[kLast][b];
        }
    }
    float best = kNever;
    for (size_t j = 0; j < kBits; ++j) {
        const float c0 = fwd[j][0] + bwd[j][0], c1 = fwd[j][1] + bwd[j][1];
        hard[j] = uint8_t(c1 < c0);
        const float d = std::fabs(c1 - c0);
        reliability[j] = d < kPinned ? d : kPinned;  // a pinned bit's other way costs "infinity"
        best = std::min(c0, c1);
    }
    if (transitions) {
        // The best sequence whose pair j (bits j-1 and j) changes or keeps
        // the other way than the best bits do.
        for (size_t j = 0; j < kBits; ++j) {
            const int was = (j > 0 ? hard[j - 1] : 1) ^ hard[j];
            float other = kNever;
            for (int l = 0; l < 2; ++l)
                for (int r = 0; r < 2; ++r) {
                    if ((l ^ r) == was || !allowed(j, r) || (j == 0 && l != 1)) continue;
                    const float before = j > 0 ? fwd[j - 1][l] : 0.f;
                    other = std::min(other, before + t.cost[j][l][r] + bwd[j][r]);
                }
            const float d = other - best;
            transitions[j] = d < kPinned ? std::max(d, 0.f) : kPinned;
        }
    }
    return best;
}

float ADSBSoftDecode::pathCost(const Trellis& t, const uint8_t* bits) {
    float e = t.cost[0][1][bits[0]];
    for (size_t p = 1; p < kBits; ++p) e += t.cost[p][bits[p - 1]][bits[p]];
    return e + t.cost[kBits][bits[kBits - 1]][0];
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

namespace {

// A set of flipped bit positions (0-63, 64-111); flips add up by XOR.
struct Flips {
    uint64_t lo = 0, hi = 0;
    void toggle(size_t j) { (j < 64 ? lo : hi) ^= uint64_t(1) << (j & 63); }
    Flips operator^(const Flips& o) const { return {lo ^ o.lo, hi ^ o.hi}; }
    bool operator==(const Flips& o) const { return lo == o.lo && hi == o.hi; }
};

// One kind of elementary change to the best bits that the search combines:
// a single bit flipped, or every bit from a transition on (which moves that
// transition and no other). Each has the bits it flips, what it does to the
// syndrome (the parity's 24 bits, and above them one bit per pinned stretch
// it would flip) and its reliability (what the best sequence with that
// change costs more, a lower bound for any frame that makes it).
struct Change {
    Flips flips;
    uint32_t syndrome = 0;
    float reliability = 0;
};

}  // namespace

ADSBSoftDecode::Result ADSBSoftDecode::decode(const Trellis& t, const uint8_t* hard, const float* reliability,
                                              int singleFlips, int pairFlips, const float* transitions) {
    constexpr int kParity = 24;
    // Pair p joins bits p-1 and p, so flipping bit j alone changes the fit
    // by flipCost[j] (pairs j and j+1), and two neighbouring flips j, j+1
    // share pair j+1, whose change is then not the sum of the two:
    // bothCost[j] corrects it. A run of flipped bits a..b changes the fit
    // by the flipCost of a..b and the bothCost of a..b-1, so with their
    // running sums a candidate costs one look-up at each end of each run
    // (a moved transition flips a long run).
    const float hardCost = pathCost(t, hard);
    auto bitAt = [&](ptrdiff_t j) { return j < 0 ? 1 : j >= ptrdiff_t(kBits) ? 0 : int(hard[j]); };
    double atStart[kBits], atEnd[kBits];  // what a run starting at a costs less, ending at b more
    double flipSum = 0, bothSum = 0;      // over the bits before j
    for (size_t j = 0; j < kBits; ++j) {
        const int l = bitAt(ptrdiff_t(j) - 1), b = hard[j], r = bitAt(ptrdiff_t(j) + 1);
        const float flipCost = t.cost[j][l][1 - b] - t.cost[j][l][b] + t.cost[j + 1][1 - b][r] - t.cost[j + 1][b][r];
        const float bothCost = j + 1 < kBits ? t.cost[j + 1][1 - b][1 - r] - t.cost[j + 1][1 - b][r] -
                                                   t.cost[j + 1][b][1 - r] + t.cost[j + 1][b][r]
                                             : 0.f;
        atStart[j] = flipSum + bothSum;
        flipSum += flipCost;
        atEnd[j] = flipSum + bothSum;
        bothSum += bothCost;
    }
    auto change = [&](const Flips& f) {
        // The first and last bit of each run of flips (across the word too).
        const uint64_t startLo = f.lo & ~(f.lo << 1), startHi = f.hi & ~((f.hi << 1) | (f.lo >> 63));
        const uint64_t endLo = f.lo & ~((f.lo >> 1) | (f.hi << 63)), endHi = f.hi & ~(f.hi >> 1);
        double e = 0;
        for (uint64_t m = startLo; m; m &= m - 1) e -= atStart[__builtin_ctzll(m)];
        for (uint64_t m = startHi; m; m &= m - 1) e -= atStart[64 + __builtin_ctzll(m)];
        for (uint64_t m = endLo; m; m &= m - 1) e += atEnd[__builtin_ctzll(m)];
        for (uint64_t m = endHi; m; m &= m - 1) e += atEnd[64 + __builtin_ctzll(m)];
        return float(e);
    };
    uint8_t frame[kBytes] = {};
    for (size_t j = 0; j < kBits; ++j) frame[j / 8] = uint8_t(frame[j / 8] | hard[j] << (7 - j % 8));
    const uint32_t hardSyndrome = ADSBBitRepair::syndrome(frame);

    Result result;
    result.cost = result.runnerUp = std::numeric_limits<float>::infinity();
    Flips bestFlips;
    auto tryCandidate = [&](const Flips& f) {
        if (f == bestFlips && std::isfinite(result.cost)) return;  // met through the other kind of change
        const float e = hardCost + change(f);
        if (e < result.cost) {
            result.runnerUp = result.cost;
            result.cost = e;
            bestFlips = f;
        } else if (e < result.runnerUp) {
            result.runnerUp = e;
        }
    };

    // The ordered-statistics search over one kind of change: the `rank`
    // least reliable independent changes carry the syndrome; each of the
    // least reliable `singleFlips` others, and each pair of the least
    // reliable `pairFlips`, is also made. Changes of kPinned reliability
    // are never made.
    Change changes[kBits];
    auto search = [&](int rank) {
        uint8_t order[kBits];
        std::iota(order, order + kBits, uint8_t(0));
        std::stable_sort(order, order + kBits,
                         [&](uint8_t a, uint8_t b) { return changes[a].reliability < changes[b].reliability; });
        // Gaussian elimination over the changes' syndromes, least reliable
        // first: basis[k] is a syndrome reduced by the ones before it, made
        // of the original changes in mask comb[k].
        uint32_t basis[32], pivot[32], comb[32];
        uint8_t parityAt[32];
        uint8_t info[kBits];
        int found = 0, infoCount = 0;
        for (size_t n = 0; n < kBits; ++n) {
            const Change& c = changes[order[n]];
            if (!(c.reliability < kPinned)) continue;
            uint32_t v = found < rank ? c.syndrome : 0, m = 0;
            for (int k = 0; k < found && v; ++k)
                if (v & pivot[k]) {
                    v ^= basis[k];
                    m ^= comb[k];
                }
            if (v == 0) {
                info[infoCount++] = order[n];
                continue;
            }
            basis[found] = v;
            pivot[found] = 1u << (31 - __builtin_clz(v));
            comb[found] = m | 1u << found;
            parityAt[found] = order[n];
            ++found;
        }
        if (found < rank) return;  // too many pinned bits to solve the parity
        auto flipsOf = [&](uint32_t v) {
            uint32_t mask = 0;
            for (int k = 0; k < rank; ++k)
                if (v & pivot[k]) {
                    v ^= basis[k];
                    mask ^= comb[k];
                }
            Flips f;
            for (; mask; mask &= mask - 1) f = f ^ changes[parityAt[__builtin_ctz(mask)]].flips;
            return f;
        };
        const int singles = std::min(singleFlips, infoCount), pairs = std::min(pairFlips, singles);
        Flips single[kBits];
        for (int k = 0; k < singles; ++k) single[k] = flipsOf(changes[info[k]].syndrome) ^ changes[info[k]].flips;
        const Flips base = flipsOf(hardSyndrome);
        tryCandidate(base);
        // A candidate that makes change k costs at least the best bits'
        // cost plus k's reliability, and the others are in order of
        // reliability: once that alone reaches the runner-up's cost, neither
        // that candidate nor any after it can be the best or the runner-up.
        auto beyondRunnerUp = [&](int k) { return hardCost + changes[info[k]].reliability >= result.runnerUp; };
        for (int a = 0; a < singles && !beyondRunnerUp(a); ++a) tryCandidate(base ^ single[a]);
        for (int a = 0; a < pairs && !beyondRunnerUp(a); ++a) {
            const Flips withA = base ^ single[a];
            for (int b = a + 1; b < pairs && !beyondRunnerUp(b); ++b) tryCandidate(withA ^ single[b]);
        }
    };

    // Single bits: the errors of a burst whose samples see each bit.
    for (size_t j = 0; j < kBits; ++j) {
        changes[j] = {};
        changes[j].flips.toggle(j);
        changes[j].syndrome = ADSBBitRepair::bitSyndrome(j);
        changes[j].reliability = reliability[j];
    }
    search(kParity);

    // Transitions moved: half a sample off the grid a sample sees where the
    // bits change, not the bits, and a run of equal bits read the other way
    // is one error there however long it is. A change from transition j on
    // flips every later bit; a pinned stretch it reaches must be flipped
    // back by another, which a syndrome bit of its own asks.
    if (transitions) {
        int stretches = 0;
        uint32_t stretchBits[kBits] = {};  // the stretch syndrome bits a change from j flips
        for (size_t s = 0; s < kBits && stretches < 32 - kParity; ++s) {
            const bool starts = reliability[s] >= kPinned && (s == 0 || reliability[s - 1] < kPinned);
            if (!starts) continue;
            bool reached = false;
            for (size_t j = 0; j <= s; ++j) reached = reached || transitions[j] < kPinned;
            if (!reached) continue;
            for (size_t j = 0; j <= s; ++j) stretchBits[j] |= 1u << (kParity + stretches);
            ++stretches;
        }
        Flips from;
        uint32_t syndromeFrom = 0;
        for (size_t j = kBits; j-- > 0;) {
            from.toggle(j);
            syndromeFrom ^= ADSBBitRepair::bitSyndrome(j);
            changes[j].flips = from;
            changes[j].syndrome = syndromeFrom | stretchBits[j];
            changes[j].reliability = transitions[j];
        }
        search(kParity + stretches);
    }

    uint8_t bestBits[kBits];
    for (size_t j = 0; j < kBits; ++j)
        bestBits[j] = uint8_t(hard[j] ^ ((j < 64 ? bestFlips.lo >> j : bestFlips.hi >> (j - 64)) & 1));
    for (size_t j = 0; j < kBits; ++j)
        result.frame[j / 8] = uint8_t(result.frame[j / 8] | bestBits[j] << (7 - j % 8));
    return result;
}

}  // namespace QELTQuorvel
