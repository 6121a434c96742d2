// Bursts half a sample off the grid decoded on soft decisions, driven
// directly: a burst of an address not known is held, comes out when a
// frame of its aircraft releases it (with its own time), decodes at once
// once the address is known, and is gone after a reset.
#include "tovrin.adsb.slicer.h"
#include "tovrin.adsb.softbursts.h"

#include "adsb.signal.render.h"

#include <gtest/gtest.h>

#include <vector>

using namespace QELTQuorvel;

namespace {

constexpr uint32_t kSoftBurstsIcao = 0x4840D6;
const char* const kSoftBurstsFrame = "8D4840D6202CC371C32CE0576098";

// One burst of kSoftBurstsFrame starting half a sample after sample 200
// (100.25 us), projected onto its carrier as the decoder does: w[-1] ..
// w[239] in the returned window from its second element.
std::vector<float> softBurstWindow(uint64_t seed) {
    Testing::ModeSRenderer r(2e6, 6.0, seed);
    r.add({Testing::hexBytes(kSoftBurstsFrame), 100.25, 40, 0.7, 20'000});
    std::vector<uint8_t> iq;
    r.render(0, 600, iq);
    std::vector<float> window(ADSBSlicer::kBurstWindow);
    EXPECT_TRUE(ADSBSlicer::projectOnCarrier(iq.data() + 2 * 199, window.data(), 0.f));
    return window;
}

std::vector<uint8_t> softBurstBytes(const uint8_t* frame) { return {frame, frame + ADSBSoftBursts::kFrameBytes}; }

}  // namespace

TEST(ADSBSoftBursts, AnUnknownAddressIsHeldUntilItsAircraftIsHeardAndAResetDropsIt) {
    const auto want = Testing::hexBytes(kSoftBurstsFrame);
    const int64_t t0 = 1'700'000'000'000'000;
    for (const bool reset : {false, true}) {
        ADSBAcceptance accept;
        ADSBSoftBursts soft(accept);
        uint8_t frame[ADSBSoftBursts::kFrameBytes];
        const auto w = softBurstWindow(11);
        EXPECT_FALSE(soft.decode(w.data() + 1, t0, frame)) << "an address never heard gives nothing at once";
        EXPECT_EQ(soft.heldCount(), 1u);
        if (reset) soft.clear();
        // Its aircraft heard clearly half a second later.
        const int64_t t1 = t0 + 500'000;
        accept.noteHeard(kSoftBurstsIcao, t1);
        soft.release(kSoftBurstsIcao, t1);
        std::vector<ADSBSoftBursts::Frame> released;
        soft.takeReleased(released);
        if (reset) {
            EXPECT_TRUE(released.empty()) << "a burst of the stream before the reset";
            continue;
        }
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(softBurstBytes(released[0].bytes), want);
        EXPECT_EQ(released[0].timestampUs, t0) << "a released frame keeps its own time";
        EXPECT_EQ(soft.heldCount(), 0u);
        // The address now known, the next burst comes out at once.
        const auto next = softBurstWindow(12);
        ASSERT_TRUE(soft.decode(next.data() + 1, t1 + 400'000, frame));
        EXPECT_EQ(softBurstBytes(frame), want);
        EXPECT_FALSE(soft.hasReleased());
    }
}
