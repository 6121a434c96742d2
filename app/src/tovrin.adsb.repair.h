// Repair of Mode S extended squitters damaged in one or two bits: the
// parity syndrome of every single and double bit error of a 112-bit frame,
// and the rules on which bits may be flipped back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QELTQuorvel {

// Pure functions over one frame; the syndrome table is built once, on first
// use, by whichever thread comes first (thread-safe static). Nothing blocks
// beyond that first use (about 6,000 parity runs); nothing throws.
class ADSBBitRepair {
public:
    static constexpr size_t kFrameBits = 112;
    // The downlink format decides how a frame is read (and DF 11 carries its
    // address in the parity): a repair never touches bits 0-4.
    static constexpr unsigned kFirstRepairableBit = 5;
    // A slicer's margins rank the bits from least to most sure. Noise that
    // happens to match a repairable syndrome names random bits; a true
    // error sits where the slicer was unsure. A single flip must lie among
    // the kSingleDoubtfulBits least sure bits, a pair among the
    // kPairDoubtfulBits least sure: that keeps the chance that a damaged
    // frame is "repaired" into a wrong one near one in a hundred thousand
    // per slicing of a frame with four or more errors (the parity's minimum
    // distance is 6, so fewer errors are never mistaken).
    static constexpr int kSingleDoubtfulBits = 32;
    static constexpr int kPairDoubtfulBits = 12;

    // Any two frames that both satisfy the parity differ in at least this many bits.
    static constexpr int kMinDistance = 6;
    // The error patterns locate() weighs: each bit outside the downlink
    // format alone when the slicer cannot rank the bits, else each single
    // and each pair the rules above admit.
    static constexpr int kUnrankedPatterns = int(kFrameBits) - int(kFirstRepairableBit);
    static constexpr int kRankedPatterns = kSingleDoubtfulBits + kPairDoubtfulBits * (kPairDoubtfulBits - 1) / 2;

    struct Flips {
        int count = 0;       // 0: no repair; 1 or 2 bits
        uint8_t bit[2] = {};  // bit indexes, MSB of byte 0 is bit 0
        int tried = 0;        // the patterns weighed against the syndrome
    };

    // The parity remainder of a 14-byte frame: the CRC-24 of its first 11
    // bytes XOR its last three. 0 for an undamaged frame.
    static uint32_t syndrome(const uint8_t* frame);
    // The syndrome of a frame with only `bit` (0-111) set: a frame's
    // syndrome is the XOR of those of its set bits.
    static uint32_t bitSyndrome(size_t bit);

    // The bits whose flip explains `syndrome` under the rules above.
    // bitMargins: 112 values, how sure the slicer was of each bit (larger is
    // surer), or null when it cannot say; then only a single bit outside the
    // downlink format is named. Returns count 0 when nothing qualifies.
    static Flips locate(uint32_t syndrome, const float* bitMargins);

    // Flips the named bits of a 14-byte frame in place.
    static void apply(uint8_t* frame, const Flips& flips);
    // How much better, at the least, the frame repaired by `flips` fits
    // than any other frame with the parity (and the downlink format kept),
    // when bitCosts (112) give each bit's own cost of being the other way
    // and those costs add (each bit read from samples of its own). Any
    // other such frame differs from the repaired one in kMinDistance bits,
    // so in at least kMinDistance - flips.count bits the slicer chose
    // outside the flipped ones: it costs at least the sum of that many of
    // the cheapest of those.
    static float guaranteedLead(const float* bitCosts, const Flips& flips);

    // A run of neighbouring bits, first..last, wrong together. A frame that
    // starts half a sample off the grid carries its bits only in the
    // samples between two bits, and there noise flips a whole run of equal
    // bits as easily as one bit.
    struct Run {
        uint8_t first = 0, last = 0;
    };
    // Runs offered by a slicer, from the likeliest wrong: one run must lie
    // among the first kSingleDoubtfulRuns, two (apart) among the first
    // kPairDoubtfulRuns, three (apart) among the first kTripleDoubtfulRuns.
    // At most 125 parity checks in all (the bit rules above make 98), so
    // noise is "repaired" hardly more often.
    static constexpr int kSingleDoubtfulRuns = 24;
    static constexpr int kPairDoubtfulRuns = 10;
    static constexpr int kTripleDoubtfulRuns = 8;
    static constexpr int kMaxRuns = 3;
    // Which of `runs` (count of them) explain `syndrome` under these rules:
    // returns 0 to kMaxRuns and writes their indexes into `picked`. A run never
    // touches bits 0-4.
    static int locateRuns(uint32_t syndrome, const Run* runs, int count, int picked[kMaxRuns]);
    // The patterns locateRuns() weighs among `count` runs offered.
    static int runPatterns(int count);
    // Flips the bits of a run in place.
    static void applyRun(uint8_t* frame, const Run& run);
};

}  // namespace QELTQuorvel
