// Audio ring: bounded latency, drop-oldest overrun, wait-to-refill underrun.
#include "tovrin.audio.ring.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace QELTQuorvel;

namespace {

std::vector<float> ramp(size_t n, float from) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

}  // namespace

// Without a bound a producer running faster than the sound card laps the
// reader after a few minutes and the delay grows until then.
TEST(AudioSampleRing, OverrunDropsTheOldestAndBoundsTheLatency) {
    AudioSampleRing ring(100, 40);
    const auto a = ramp(80, 0);
    ring.write(a.data(), a.size());
    const auto b = ramp(50, 80);
    ring.write(b.data(), b.size());
    EXPECT_EQ(ring.fill(), 100u);
    EXPECT_EQ(ring.droppedSamples(), 30u);
    std::vector<float> out(100);
    EXPECT_EQ(ring.read(out.data(), out.size(), 1.0f), 100u);
    EXPECT_EQ(out.front(), 30.0f);  // the newest 100 samples, in order
    EXPECT_EQ(out.back(), 129.0f);

    const auto huge = ramp(1000, 0);
    ring.write(huge.data(), huge.size());
    EXPECT_EQ(ring.fill(), 100u);
    EXPECT_EQ(ring.droppedSamples(), 930u);
    EXPECT_EQ(ring.read(out.data(), 1, 1.0f), 1u);
    EXPECT_EQ(out[0], 900.0f);
}

TEST(AudioSampleRing, UnderrunPlaysSilenceAndWaitsForARefill) {
    AudioSampleRing ring(100, 40);
    std::vector<float> out(10, 7.0f);
    const auto some = ramp(30, 1);
    ring.write(some.data(), some.size());
    EXPECT_EQ(ring.read(out.data(), out.size(), 1.0f), 0u) << "plays before the refill threshold";
    EXPECT_EQ(out, std::vector<float>(10, 0.0f));
    EXPECT_EQ(ring.underrunSamples(), 0u);

    ring.write(some.data(), 10);  // 40 waiting: plays
    std::vector<float> big(50, 7.0f);
    EXPECT_EQ(ring.read(big.data(), big.size(), 2.0f), 40u);
    EXPECT_EQ(big[0], 2.0f);  // gain applied
    EXPECT_EQ(big[39], 20.0f);
    EXPECT_EQ(big[40], 0.0f);  // then silence
    EXPECT_EQ(ring.underrunSamples(), 10u);

    ring.write(some.data(), 5);  // after running dry it waits again
    EXPECT_EQ(ring.read(out.data(), 5, 1.0f), 0u);
    EXPECT_EQ(ring.fill(), 5u);

    ring.reset();
    EXPECT_EQ(ring.fill(), 0u);
    EXPECT_EQ(ring.read(out.data(), 5, 1.0f), 0u);
    EXPECT_EQ(ring.underrunSamples(), 10u) << "waiting for a refill is not an underrun";
}
