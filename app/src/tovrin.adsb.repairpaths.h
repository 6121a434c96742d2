// The repairs of a DF 17 slicing whose parity fails: an aligned burst's
// bits, or a slicing between two samples by bits or by runs of bits. A
// repair stands only when ADSBAcceptance takes it with its fit.
#pragma once

#include "tovrin.adsb.acceptance.h"
#include "tovrin.adsb.repair.h"
#include "tovrin.adsb.slicer.h"

#include <cstddef>
#include <cstdint>

namespace QELTQuorvel {

// Owned by the decoder and used on its thread only; not thread-safe.
// Nothing blocks or throws; it holds no frame, only the count of the
// burst under search.
class ADSBRepairPaths {
public:
    static constexpr size_t kFrameBytes = ADSBBitRepair::kFrameBits / 8;

    // What became of a slicing. AsSliced: not a repair's business (not DF
    // 17, or its parity holds as sliced); decode it as it is. Repaired: the
    // frame was corrected in place and ADSBAcceptance took it (and counted
    // it); decode it as a damaged frame. Rejected: nothing comes out.
    enum class Verdict { AsSliced, Repaired, Rejected };

    // accept: the decoder's one acceptance rule; not owned, outlives this.
    explicit ADSBRepairPaths(ADSBAcceptance& accept) : m_accept(accept) {}

    // A new burst: the error patterns its repairs test are counted from 0.
    // They count over all its slicings and the starts within a preamble
    // of its first, which read the same pulses.
    void startBurst() { m_burstTries = 0; }

    // An aligned burst's slicing (14 bytes): bitMargins rank the bits, and
    // the repair is judged on bitSamples (its 224 data samples,
    // ADSBSoftBursts::repairFit); or with bitSamples null, on bitMargins
    // as the bits' costs, or with both null on the parity alone.
    Verdict repairAligned(uint8_t* frame, const float* bitMargins, const uint16_t* bitSamples, int64_t timestampUs);
    // A DF 17 slicing between two samples whose parity fails, repaired by
    // bits (margins rank them) or else by runs of bits, each repair judged
    // on the slicing's own fit.
    Verdict repairStraddling(uint8_t* frame, const float* margins, const ADSBSlicer::StraddleFit& fit,
                             int64_t timestampUs);
    // A DF 17 slicing whose parity holds, of a burst another slicing read
    // with errors: one more pattern tested, judged as a repair on its fit.
    Verdict acceptReread(uint8_t* frame, const ADSBSlicer::StraddleFit& fit, int64_t timestampUs);

private:
    // `repaired` through the acceptance rule (acceptRepair), copied over
    // `frame` when taken. It is judged on the parity alone while that
    // carries a repair (ADSBAcceptance::parityAlone); only past it is
    // fitOf() run, a soft search (ADSBSoftBursts::repairFit) over the
    // burst's samples, which the rule would not look at before.
    template <class FitOf>
    Verdict judgeRepair(uint8_t* frame, const uint8_t* repaired, int64_t timestampUs, FitOf&& fitOf);
    Verdict acceptRepair(uint8_t* frame, const uint8_t* repaired, int64_t timestampUs,
                         const ADSBAcceptance::SoftFit& fit);

    ADSBAcceptance& m_accept;
    double m_burstTries = 0;
};

}  // namespace QELTQuorvel
