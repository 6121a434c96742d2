// The repairs of DF 17 slicings whose parity fails.
#include "tovrin.adsb.repairpaths.h"

#include "tovrin.adsb.softbursts.h"

#include <algorithm>

namespace QELTQuorvel {

namespace {

// The samples of an aligned burst's bits as floats, and what each holds
// by bits (as ADSBSlicer::StraddleFit has them): a bit's chip and the empty
// sample beside it, at the mean levels the slicer's bits give them. No
// chip leaks into its neighbour's sample on the grid.
void alignedFit(const uint16_t* bits, const uint8_t* frame, float* samples, float first[2][2], float second[2][2]) {
    // Each bit has one chip and one empty sample, so on and off each sum 112 samples: a 1 has its
    // chip in the first sample, a 0 in the second.
    constexpr size_t kBits = ADSBBitRepair::kFrameBits;
    double on = 0, off = 0;
    for (size_t j = 0; j < kBits; ++j) {
        const bool one = frame[j / 8] >> (7 - j % 8) & 1;
        on += bits[2 * j + (one ? 0 : 1)];
        off += bits[2 * j + (one ? 1 : 0)];
        samples[2 * j] = float(bits[2 * j]);
        samples[2 * j + 1] = float(bits[2 * j + 1]);
    }
    const float hi = float(on / kBits), lo = float(off / kBits);
    // The bit itself is b in both tables, the second index of first but the first index of second.
    // The neighbour a changes nothing, as no chip leaks on the grid.
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            first[a][b] = b ? hi : lo;
            second[b][a] = b ? lo : hi;
        }
}

}  // namespace

ADSBRepairPaths::Verdict ADSBRepairPaths::repairAligned(uint8_t* frame, const float* bitMargins,
                                                        const uint16_t* bitSamples, int64_t timestampUs) {
    // The format is the top five bits of byte 0: 0x8D >> 3 is 17.
    if ((frame[0] >> 3) != 17) return Verdict::AsSliced;
    const uint32_t syndrome = ADSBBitRepair::syndrome(frame);
    if (syndrome == 0) return Verdict::AsSliced;
    const ADSBBitRepair::Flips flips = ADSBBitRepair::locate(syndrome, bitMargins);
    // Added before the result is looked at, since patterns that led nowhere were tested too and
    // weigh on later repairs of the same burst.
    m_burstTries += flips.tried;
    if (flips.count == 0) return Verdict::Rejected;
    // The flips go into a copy, so a refused repair leaves the caller's frame as it was sliced.
    uint8_t repaired[kFrameBytes];
    std::copy(frame, frame + kFrameBytes, repaired);
    ADSBBitRepair::apply(repaired, flips);
    if (bitSamples) {
        // The sample arrays are filled only if judgeRepair() calls this, which it does once the
        // parity alone no longer carries a repair.
        return judgeRepair(frame, repaired, timestampUs, [&] {
            float samples[2 * ADSBBitRepair::kFrameBits], first[2][2], second[2][2];
            alignedFit(bitSamples, frame, samples, first, second);
            return ADSBSoftBursts::repairFit(samples, first, second, repaired, m_burstTries);
        });
    }
    // The bits' own costs, or without them the parity alone.
    ADSBAcceptance::SoftFit fit;
    fit.parityTries = m_burstTries;
    fit.candidates = 0;
    // excess is the summed cost of the flipped bits, lead the least distance to any rival frame.
    // Without margins both keep their defaults.
    if (bitMargins) {
        for (int k = 0; k < flips.count; ++k) fit.excess += bitMargins[flips.bit[k]];
        fit.lead = ADSBBitRepair::guaranteedLead(bitMargins, flips);
    }
    return acceptRepair(frame, repaired, timestampUs, fit);
}

// Bit flips come first, runs only if those name nothing or are refused. The syndrome is not
// checked for 0 here: with 0 both searches find nothing and the slicing is rejected, so a frame
// whose parity holds belongs in acceptReread().
ADSBRepairPaths::Verdict ADSBRepairPaths::repairStraddling(uint8_t* frame, const float* margins,
                                                           const ADSBSlicer::StraddleFit& fit, int64_t timestampUs) {
    const uint32_t syndrome = ADSBBitRepair::syndrome(frame);
    uint8_t repaired[kFrameBytes];
    // Captures by reference, so each call judges what repaired holds at that moment, against the
    // count of patterns reached by then.
    auto judged = [&] {
        return judgeRepair(frame, repaired, timestampUs, [&] {
            return ADSBSoftBursts::repairFit(fit.samples, fit.first, fit.second, repaired, m_burstTries);
        });
    };
    const ADSBBitRepair::Flips flips = ADSBBitRepair::locate(syndrome, margins);
    m_burstTries += flips.tried;
    if (flips.count > 0) {
        std::copy(frame, frame + kFrameBytes, repaired);
        ADSBBitRepair::apply(repaired, flips);
        if (const Verdict v = judged(); v != Verdict::Rejected) return v;
    }
    ADSBBitRepair::Run runs[ADSBBitRepair::kSingleDoubtfulRuns];
    const int runCount = ADSBSlicer::doubtfulRuns(fit, runs);
    int picked[ADSBBitRepair::kMaxRuns] = {};
    const int found = ADSBBitRepair::locateRuns(syndrome, runs, runCount, picked);
    // The whole number of patterns for the runs offered, even when a match came early, and added
    // before judging so that the verdict takes them into account.
    m_burstTries += ADSBBitRepair::runPatterns(runCount);
    if (found == 0) return Verdict::Rejected;
    // Starts again from the sliced frame, as repaired may still hold the refused bit flips.
    std::copy(frame, frame + kFrameBytes, repaired);
    // The picked runs are apart, so no bit is flipped twice.
    for (int k = 0; k < found; ++k) ADSBBitRepair::applyRun(repaired, runs[picked[k]]);
    return judged();
}

// The frame is its own repair: nothing is changed in it, yet a frame that is taken comes back as
// Repaired, not AsSliced.
ADSBRepairPaths::Verdict ADSBRepairPaths::acceptReread(uint8_t* frame, const ADSBSlicer::StraddleFit& fit,
                                                       int64_t timestampUs) {
    m_burstTries += 1;
    return judgeRepair(frame, frame, timestampUs, [&] {
        return ADSBSoftBursts::repairFit(fit.samples, fit.first, fit.second, frame, m_burstTries);
    });
}

// fitOf is passed as a callable, not as a finished fit, so its search costs nothing while the
// parity suffices. In that case the fit carries only the pattern count.
template <class FitOf>
ADSBRepairPaths::Verdict ADSBRepairPaths::judgeRepair(uint8_t* frame, const uint8_t* repaired, int64_t timestampUs,
                                                       FitOf&& fitOf) {
    if (ADSBAcceptance::parityAlone(m_burstTries)) {
        ADSBAcceptance::SoftFit fit;
        fit.parityTries = m_burstTries;
        return acceptRepair(frame, repaired, timestampUs, fit);
    }
    return acceptRepair(frame, repaired, timestampUs, fitOf());
}

ADSBRepairPaths::Verdict ADSBRepairPaths::acceptRepair(uint8_t* frame, const uint8_t* repaired, int64_t timestampUs,
                                                       const ADSBAcceptance::SoftFit& fit) {
    // The rule sees the repaired bytes before frame is touched, so on refusal the caller still has
    // its own slicing.
    if (!m_accept.accept(repaired, timestampUs, fit)) return Verdict::Rejected;
    // acceptReread() passes the same buffer twice, and std::copy does not allow a destination that
    // starts inside its source range.
    if (repaired != frame) std::copy(repaired, repaired + kFrameBytes, frame);
    return Verdict::Repaired;
}

}  // namespace QELTQuorvel
