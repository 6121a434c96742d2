// The dongle stream's sample clock: first-sample stamps that continue
// exactly from block to block, and a fresh start after a break.
#include "tovrin.device.rtlsdr.clock.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

TEST(IQBlockClock, StampsFirstSamplesAndContinuesThroughReadJitter) {
    constexpr uint32_t kRate = 2'000'000;
    constexpr size_t kBlock = 131072;  // 65,536 us at 2 MS/s
    constexpr int64_t kT0 = 1'700'000'000'000'000;
    const struct {
        const char* name;
        int64_t deliveredUs;  // when the read returned
        uint32_t rate;
        int64_t want;
    } kSteps[] = {
        {"first-block-one-duration-before-delivery", kT0 + 65'536, kRate, kT0},
        {"late-read-still-continues", kT0 + 2 * 65'536 + 3'000, kRate, kT0 + 65'536},
        {"early-read-still-continues", kT0 + 3 * 65'536 - 2'500, kRate, kT0 + 2 * 65'536},
        {"samples-lost-restart-from-measurement", kT0 + 5 * 65'536 + 40'000, kRate, kT0 + 4 * 65'536 + 40'000},
        {"continues-from-the-new-start", kT0 + 6 * 65'536 + 40'000, kRate, kT0 + 5 * 65'536 + 40'000},
        {"rate-change-restarts", kT0 + 7 * 65'536 + 40'000, 2'048'000, kT0 + 7 * 65'536 + 40'000 - 64'000},
    };
    IQBlockClock clock;
    for (const auto& s : kSteps) EXPECT_EQ(clock.stamp(s.deliveredUs, kBlock, s.rate), s.want) << s.name;
    clock.reset();
    EXPECT_EQ(clock.stamp(kT0 + 100'000, kBlock, kRate), kT0 + 100'000 - 65'536) << "reset starts afresh";
    EXPECT_EQ(clock.stamp(kT0, kBlock, 0), kT0) << "an unknown rate stamps the delivery time";
}
