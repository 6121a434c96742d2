// Single and double bit repair of 112-bit Mode S frames by parity syndrome.
#include "tovrin.adsb.repair.h"

#include "tovrin.adsb.decoder.h"

#include <algorithm>
#include <array>
#include <vector>

namespace QELTQuorvel {

namespace {

// One error pattern: its syndrome, and its bits (second = first for one bit).
struct SyndromeEntry {
    // Sort key of the table: locate() finds an entry by binary search on it.
    uint32_t syndrome;
    uint8_t first, second;
};

// Bit 0 is the top bit of byte 0, so bit 13 lands in byte 1 with the mask 0x80 >> 5 = 0x04.
uint32_t singleBitSyndrome(size_t bit) {
    uint8_t frame[ADSBDecoder::kLongFrameBytes] = {};
    frame[bit / 8] = uint8_t(0x80 >> (bit % 8));
    return ADSBBitRepair::syndrome(frame);
}

// The syndrome of each single bit error.
const std::array<uint32_t, ADSBBitRepair::kFrameBits>& bitSyndromes() {
    static const std::array<uint32_t, ADSBBitRepair::kFrameBits> table = [] {
        std::array<uint32_t, ADSBBitRepair::kFrameBits> t{};
        for (size_t k = 0; k < t.size(); ++k) t[k] = singleBitSyndrome(k);
        return t;
    }();
    return table;
}

// Errors combine by XOR, so a run's syndrome comes from the single bit table without building a
// frame. A run whose first lies above its last gives 0.
uint32_t runSyndrome(const ADSBBitRepair::Run& r) {
    uint32_t s = 0;
    for (unsigned k = r.first; k <= r.last && k < ADSBBitRepair::kFrameBits; ++k) s ^= bitSyndromes()[k];
    return s;
}

// Every single and double error of the 112 bits, sorted by syndrome. The
// parity's minimum distance over 112 bits is 6, so no two patterns of at
// most two bits share a syndrome: a look-up names at most one.
const std::vector<SyndromeEntry>& syndromeTable() {
    static const std::vector<SyndromeEntry> table = [] {
        constexpr size_t n = ADSBBitRepair::kFrameBits;
        uint32_t single[n];
        for (size_t k = 0; k < n; ++k) single[k] = singleBitSyndrome(k);
        std::vector<SyndromeEntry> t;
        // 112 singles and 112 * 111 / 2 = 6216 pairs make 6328 entries.
        t.reserve(n + n * (n - 1) / 2);
        for (size_t a = 0; a < n; ++a) {
            t.push_back({single[a], uint8_t(a), uint8_t(a)});
            // b starts above a, so first is the lower bit of a pair. locate() relies on that when
            // it checks first alone against the downlink format.
            for (size_t b = a + 1; b < n; ++b) t.push_back({single[a] ^ single[b], uint8_t(a), uint8_t(b)});
        }
        std::sort(t.begin(), t.end(), [](const auto& x, const auto& y) { return x.syndrome < y.syndrome; });
        return t;
    }();
    return table;
}

// True when `bit` is among the `count` least sure bits (ties go to the lower index).
bool amongLeastSure(const float* margins, unsigned bit, int count) {
    // Counts the bits that rank ahead of this one: with count 12, a bit with 11 ahead passes and
    // one with 12 ahead fails. Bits 0-4 compete too and can use up places, though they are not
    // repairable.
    const float m = margins[bit];
    int below = 0;
    for (unsigned k = 0; k < ADSBBitRepair::kFrameBits; ++k)
        if (margins[k] < m || (margins[k] == m && k < bit)) ++below;
    return below < count;
}

}  // namespace

uint32_t ADSBBitRepair::syndrome(const uint8_t* frame) {
    const uint32_t parity = uint32_t(frame[11]) << 16 | uint32_t(frame[12]) << 8 | frame[13];
    return ADSBDecoder::crc24(frame, 11) ^ parity;
}

uint32_t ADSBBitRepair::bitSyndrome(size_t bit) { return bit < kFrameBits ? bitSyndromes()[bit] : 0; }

ADSBBitRepair::Flips ADSBBitRepair::locate(uint32_t syndrome, const float* bitMargins) {
    Flips none;
    if (syndrome == 0) return none;
    // Set before the look-up, so a search that names nothing still reports its patterns: 32 + 66 =
    // 98 with margins, 107 without.
    none.tried = bitMargins ? kRankedPatterns : kUnrankedPatterns;
    const auto& table = syndromeTable();
    const auto it = std::lower_bound(table.begin(), table.end(), syndrome,
                                     [](const SyndromeEntry& e, uint32_t s) { return e.syndrome < s; });
    // lower_bound gives the first syndrome not below the one sought, so an unequal entry means
    // that no one or two bit error explains it.
    if (it == table.end() || it->syndrome != syndrome) return none;
    if (it->first < kFirstRepairableBit) return none;
    if (it->first == it->second) {
        if (bitMargins && !amongLeastSure(bitMargins, it->first, kSingleDoubtfulBits)) return none;
        return {1, {it->first, it->first}, none.tried};
    }
    // Both bits must pass the stricter pair limit. Without margins nothing vouches for a pair, so
    // it is refused.
    if (!bitMargins || !amongLeastSure(bitMargins, it->first, kPairDoubtfulBits) ||
        !amongLeastSure(bitMargins, it->second, kPairDoubtfulBits))
        return none;
    return {2, {it->first, it->second}, none.tried};
}

// Tries single runs, then pairs, then triples, and stops at the first match, so fewer runs win
// over more and earlier offers over later ones. Only the entries of picked below the returned
// count are written.
int ADSBBitRepair::locateRuns(uint32_t syndrome, const Run* runs, int count, int picked[kMaxRuns]) {
    if (syndrome == 0 || !runs) return 0;
    uint32_t s[kSingleDoubtfulRuns];
    const int n = std::min(count, kSingleDoubtfulRuns);
    for (int a = 0; a < n; ++a) {
        const bool usable = runs[a].first >= kFirstRepairableBit && runs[a].first <= runs[a].last &&
                            runs[a].last < kFrameBits;
        // 0 marks an unusable run. The syndrome sought is not 0 here, so such a run cannot match
        // alone, and the loops below skip it.
        s[a] = usable ? runSyndrome(runs[a]) : 0;
        if (s[a] == syndrome) {
            picked[0] = a;
            return 1;
        }
    }
    // Two runs that touch or overlap are one run, or not two errors.
    const auto apart = [runs](int a, int b) {
        // At least one untouched bit must lie between the runs: 10-12 and 14-15 are apart (13 <
        // 14), 10-12 and 13-15 are not.
        return runs[a].last + 1 < runs[b].first || runs[b].last + 1 < runs[a].first;
    };
    const int m = std::min(n, kPairDoubtfulRuns);
    for (int a = 0; a < m; ++a)
        for (int b = a + 1; b < m; ++b) {
            if (!s[a] || !s[b] || !apart(a, b)) continue;
            if ((s[a] ^ s[b]) == syndrome) {
                picked[0] = a;
                picked[1] = b;
                return 2;
            }
        }
    const int t = std::min(n, kTripleDoubtfulRuns);
    for (int a = 0; a < t; ++a)
        for (int b = a + 1; b < t; ++b) {
            if (!s[a] || !s[b] || !apart(a, b)) continue;
            for (int c = b + 1; c < t; ++c) {
                if (!s[c] || !apart(a, c) || !apart(b, c)) continue;
                if ((s[a] ^ s[b] ^ s[c]) == syndrome) {
                    picked[0] = a;
                    picked[1] = b;
                    picked[2] = c;
                    return 3;
                }
            }
        }
    return 0;
}

// Singles, pairs and triples within their own limits: 24 + 45 + 56 = 125 for a full list, 3 + 3 +
// 1 = 7 for three runs. Combinations that locateRuns() skips or never reaches count as well.
int ADSBBitRepair::runPatterns(int count) {
    const int n = std::clamp(count, 0, kSingleDoubtfulRuns);
    const int m = std::min(n, kPairDoubtfulRuns), t = std::min(n, kTripleDoubtfulRuns);
    return n + m * (m - 1) / 2 + t * (t - 1) * (t - 2) / 6;
}

float ADSBBitRepair::guaranteedLead(const float* bitCosts, const Flips& flips) {
    float cost = 0;
    bool flipped[kFrameBits] = {};
    for (int k = 0; k < flips.count; ++k) {
        cost += bitCosts[flips.bit[k]];
        flipped[flips.bit[k]] = true;
    }
    float others[kFrameBits];
    size_t n = 0;
    for (size_t b = kFirstRepairableBit; b < kFrameBits; ++b)
        if (!flipped[b]) others[n++] = std::max(bitCosts[b], 0.f);
    // One flip leaves 5 further bits to differ, two leave 4. With flips costing 1 and 2 and the
    // cheapest others 3, 4, 5 and 6, the lead is 18 - 3 = 15.
    const size_t need = size_t(std::max(kMinDistance - flips.count, 0));
    std::partial_sort(others, others + need, others + n);
    float cheapest = 0;
    for (size_t k = 0; k < need; ++k) cheapest += others[k];
    return cheapest - cost;
}

void ADSBBitRepair::applyRun(uint8_t* frame, const Run& run) {
    for (unsigned k = run.first; k <= run.last && k < kFrameBits; ++k) frame[k / 8] ^= uint8_t(0x80 >> (k % 8));
}

void ADSBBitRepair::apply(uint8_t* frame, const Flips& flips) {
    // Bound by count, not by the array size: locate() puts a single bit in both slots, and
    // flipping it twice would restore the error.
    for (int k = 0; k < flips.count; ++k) frame[flips.bit[k] / 8] ^= uint8_t(0x80 >> (flips.bit[k] % 8));
}

}  // namespace QELTQuorvel
