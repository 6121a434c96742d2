// Slicing of Mode S bursts that start between two samples at 2 MS/s: the
// leak of each chip into its neighbour sample, a Viterbi search for the
// bits under it, the runs of bits likeliest wrong, and the projection of a
// burst's I/Q samples onto its own carrier.
#pragma once

#include "tovrin.adsb.repair.h"

#include <cstddef>
#include <cstdint>

namespace QELTQuorvel {

// Pure functions over caller-owned arrays; nothing blocks, allocates or throws.
class ADSBSlicer {
public:
    static constexpr size_t kFrameBytes = 14;
    static constexpr size_t kFrameBits = 112;
    static constexpr size_t kShortFrameBits = 56;  // a DF 11 reply
    // The preamble's samples before the data (8 us at 2 MS/s).
    static constexpr size_t kDataOffset = 16;
    // Samples of one long burst (preamble and 112 bits at two samples each)
    // and the one before it.
    static constexpr size_t kBurstWindow = kDataOffset + 2 * kFrameBits + 1;
    // Leak models: 0 the leak estimated from the preamble; 1-4 an eighth, a
    // quarter, three eighths and half of each chip in the following sample;
    // 5-8 the same in the preceding one. Eighths of a sample: a burst's
    // start is known from the 2 MS/s grid to half a sample, and a model an
    // eighth off leaves at most a sixteenth of a chip in the wrong sample.
    static constexpr int kStraddleModels = 8;

    // The first start from `from` to `last` (both included) whose preamble
    // could pass a test: its four pulse samples (0, 2, 7, 9) sum to at least
    // minPulses, or those and the samples that share the pulses of a burst
    // half a sample later (1, 3, 8, 10) sum to at least minShared. last + 1
    // when none does. m holds at least last + 11 samples. Most of a band is
    // noise, and this test runs over every sample: eight starts at a time.
    static size_t nextPreamble(const uint16_t* m, size_t from, size_t last, uint32_t minPulses, uint32_t minShared);

    // What a slicing of a DF 17 frame fitted: its data samples, the
    // expected samples by bits (first[prev][bit] for a bit's first sample,
    // second[bit][next] for its second) and the bits chosen.
    struct StraddleFit {
        const float* samples = nullptr;
        float first[2][2] = {}, second[2][2] = {};
        uint8_t bits[kFrameBits] = {};
    };

    // The expected samples of a burst under one leak model; false where the
    // model does not apply (model 0 on a burst aligned to an eighth of a
    // sample). w: the burst's samples from its first preamble pulse, w[-1]
    // the one before; floor: the mean of an empty sample (magnitudes), or 0
    // for samples projected onto the carrier, whose noise is centred on 0.
    static bool straddleLevels(const float* w, int model, float floor, float first[2][2], float second[2][2]);
    // Slices a frame under one leak model into `frame` (14 bytes), with each
    // bit's margin (how much worse the best sequence with that bit flipped
    // fits) in `margins` (112). False when the result is neither a DF 11 nor
    // a DF 17 frame. For a DF 17 frame `fit` receives what the slicing fitted.
    static bool sliceStraddling(const float* w, int model, float floor, uint8_t* frame, float* margins,
                                StraddleFit& fit);
    // The runs of bits likeliest wrong together in a fitted frame (at most
    // ADSBBitRepair::kSingleDoubtfulRuns), likeliest first; returns how many.
    static int doubtfulRuns(const StraddleFit& fit, ADSBBitRepair::Run* runs);

    // The power of a preamble between two samples over the noise of its
    // quiet samples, on the carrier (w as above).
    static float carrierPreambleSnr(const float* w);
    // Projects kBurstWindow samples of I/Q bytes onto the burst's carrier
    // (its frequency and phase found from the samples themselves), in the
    // units of the magnitude table. False, with only the preamble (and the
    // sample before it) projected, when that preamble's power over the
    // noise (carrierPreambleSnr) is below minPreambleSnr.
    static bool projectOnCarrier(const uint8_t* iq, float* out, float minPreambleSnr);
};

}  // namespace QELTQuorvel
