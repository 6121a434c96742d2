// The preamble pre-test of the Mode S search: it may pass over only the
// starts whose pulse sums fall short of both gates, whatever the samples.
#include "tovrin.adsb.slicer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace QELTQuorvel;

namespace {

// The rule nextPreamble must keep, one start at a time in wide sums.
size_t firstPassingStart(const std::vector<uint16_t>& m, size_t from, size_t last, uint32_t minPulses,
                         uint32_t minShared) {
    for (size_t i = from; i <= last; ++i) {
        const uint16_t* w = m.data() + i;
        const uint64_t pulses = uint64_t(w[0]) + w[2] + w[7] + w[9];
        if (pulses >= minPulses || pulses + w[1] + w[3] + w[8] + w[10] >= minShared) return i;
    }
    return last + 1;
}

}  // namespace

// Samples of a quiet band, of any 16-bit value (sums past 16 bits must not
// wrap into a miss), and quiet ones with a few at the ceiling; gates from
// none to out of reach, starts anywhere up to the end (the steps of several
// starts at once leave a tail).
TEST(ADSBSlicerPreamble, NoStartThatReachesAGateIsPassedOver) {
    std::mt19937 rng(20261217);
    auto below = [&rng](uint32_t n) { return uint32_t(rng() % n); };
    struct Band {
        const char* name;
        uint32_t sampleCeiling, gateCeiling;
        bool spikes;
    };
    const Band bands[] = {{"quiet", 300, 1'200, false}, {"any-value", 65'536, 600'000, false},
                          {"quiet-with-ceiling-spikes", 200, 2'400, true}};
    for (const Band& band : bands) {
        for (int trial = 0; trial < 3000; ++trial) {
            std::vector<uint16_t> m(12 + below(200));
            for (auto& v : m)
                v = uint16_t(band.spikes && below(8) == 0 ? 65'535 - below(5'000) : below(band.sampleCeiling));
            const size_t last = m.size() - 11;
            const uint32_t minPulses = below(band.gateCeiling);
            const uint32_t minShared = below(4) == 0 ? UINT32_MAX : below(2 * band.gateCeiling);
            const size_t from = below(uint32_t(last + 2));
            ASSERT_EQ(ADSBSlicer::nextPreamble(m.data(), from, last, minPulses, minShared),
                      firstPassingStart(m, from, last, minPulses, minShared))
                << band.name << " trial " << trial;
        }
    }
}
