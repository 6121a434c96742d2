// Soft-decision decoding of a 112-bit extended squitter sliced between two
// samples: bit reliabilities from a forward-backward pass over the bits,
// then the parity code decoded on the least reliable bits (ordered
// statistics), each candidate frame judged by how well it fits the samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QELTQuorvel {

// Pure functions over caller-owned arrays; the parity columns come from
// ADSBBitRepair (a thread-safe static built on first use). Nothing blocks
// beyond that, nothing allocates, nothing throws.
class ADSBSoftDecode {
public:
    static constexpr size_t kBits = 112;
    static constexpr size_t kBytes = kBits / 8;
    // Pair p holds the samples between bits p-1 and p: the second sample of
    // bit p-1 (none for p 0) and the first of bit p (none for p 112). Its
    // cost is the squared distance of those samples from what the bits
    // predict, by (bit p-1, bit p); the chip before the data is a gap (as
    // if bit -1 were 1), and so is the chip after the frame (bit 112 is 0).
    struct Trellis {
        float cost[kBits + 1][2][2];
    };
    // The cost of pair p (0..bits) of a frame of `bits` bits sliced from
    // its 2 * bits data samples s, given bit p-1 = l and bit p = r: the
    // squared distance of the two samples from what those bits predict
    // (first[prev][bit] is the expected first sample of a bit,
    // second[bit][next] its second). The one place this cost is written:
    // the slicer's search, its choice of doubtful runs and the trellis use it.
    static float pairCost(const float* s, size_t p, size_t bits, const float first[2][2], const float second[2][2],
                          int l, int r) {
        float e = 0;
        if (p > 0) {
            const float d = s[2 * p - 1] - second[l][r];
            e += d * d;
        }
        if (p < bits) {
            const float d = s[2 * p] - first[l][r];
            e += d * d;
        }
        return e;
    }
    // s: the 224 data samples; first and second as for pairCost.
    static void build(const float* s, const float first[2][2], const float second[2][2], Trellis& t);

    // The aircraft address: bits 8-31 of an extended squitter. Bursts of
    // one aircraft share it, so their evidence on it adds up.
    static constexpr size_t kAddressFirst = 8;
    static constexpr size_t kAddressBits = 24;
    // The best cost of the bits before the address, by the value of the
    // bit before it (bit 7), and of the bits after it, by the value of its
    // last bit (bit 31), under the same pinned bits.
    struct AddressEnds {
        float before[2] = {};
        float after[2] = {};
    };

    // The best bit sequence (hard, 0/1 per bit) and each bit's reliability
    // (how much worse the best sequence with that bit the other way fits;
    // at least 0). pinned: per bit -1 free, or the value it must take.
    // Returns the best sequence's cost. ends: where the same pass leaves
    // the costs around the address, or null.
    // transitions: where given, each pair's reliability likewise (how much
    // worse the best sequence fits whose bits change across pair p where
    // the best bits do not, or the other way), for the search below.
    static float reliabilities(const Trellis& t, const int8_t* pinned, uint8_t* hard, float* reliability,
                               AddressEnds* ends = nullptr, float* transitions = nullptr);

    // The factor that scales the predictions (first, second) to fit the
    // samples s best under the bits `hard` (least squares): the preamble
    // gives a burst's level roughly, the whole frame better. 0 when the
    // samples do not bear a positive level.
    static float levelScale(const float* s, const float first[2][2], const float second[2][2], const uint8_t* hard);

    // The cost of one bit sequence.
    static float pathCost(const Trellis& t, const uint8_t* bits);

    struct Result {
        uint8_t frame[kBytes] = {};
        float cost = 0;      // the chosen frame's cost
        float runnerUp = 0;  // the next best frame's cost
    };
    // The frame with zero parity syndrome whose bits fit best among those
    // that keep the most reliable bits: the 24 least reliable independent
    // positions carry the parity, and each of the least reliable
    // `singleFlips` other positions, and each pair of the least reliable
    // `pairFlips`, is also tried the other way. Bits with a reliability of
    // kPinned or more are never changed.
    // With transitions (from reliabilities()) the same search runs again
    // over transitions moved rather than bits flipped, the errors of a
    // burst half a sample off the grid, and the best frame of both comes out.
    static Result decode(const Trellis& t, const uint8_t* hard, const float* reliability, int singleFlips,
                         int pairFlips, const float* transitions = nullptr);
    // How many frames decode() compares at most with these flips, given
    // transitions: the parity solution of the best bits, each single and
    // each pair, for bits and for transitions.
    static constexpr double candidates(int singleFlips, int pairFlips) {
        return 2.0 * (1.0 + singleFlips + 0.5 * pairFlips * (pairFlips - 1));
    }
    static constexpr float kPinned = 1e20f;

    // The cost of the best sequence whose address bits are `icao`, from the
    // ends reliabilities() gave (under the pins it was given).
    static float addressCost(const Trellis& t, const AddressEnds& ends, uint32_t icao);
    // The address whose best sequences fit two bursts best together, each
    // burst's cost divided by its own `noise`; returns that summed cost.
    static float jointAddress(const Trellis& a, const AddressEnds& endsA, float noiseA, const Trellis& b,
                              const AddressEnds& endsB, float noiseB, uint32_t& icao);
};

}  // namespace QELTQuorvel
