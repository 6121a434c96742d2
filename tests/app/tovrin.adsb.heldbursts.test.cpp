// Held bursts: frames of bursts that could not be decoded alone come out
// only under the decoder's one acceptance rule, never after a reset, and
// never once they are older than an address is remembered.
#include "tovrin.adsb.decoder.h"

#include "adsb.signal.render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

using namespace QELTQuorvel;
using Testing::positionFrame;

namespace {

constexpr int64_t kHeldSecond = 1'000'000;

// Renders frames one every 5 ms from firstUs at `phase` of a sample, at
// sigma 14 counts of noise.
std::vector<uint8_t> renderSpaced(const std::vector<std::vector<uint8_t>>& frames, double firstUs, double phase,
                                  double amplitude, uint64_t seed) {
    Testing::ModeSRenderer r(2e6, 14.0, seed);
    Testing::addSpacedFrames(r, frames, firstUs, 5000, phase, amplitude, seed + 100);
    std::vector<uint8_t> iq;
    r.render(0, size_t((firstUs + double(frames.size()) * 5000 + 1000) * 2), iq);
    return iq;
}

// Whether a message carries one of `frames`, field for field.
bool carriesOneOf(const ADSBMessage& m, const std::vector<std::vector<uint8_t>>& frames) {
    for (const auto& f : frames)
        if (Testing::carriesFrame(m, f, double(m.timestamp))) return true;
    return false;
}

}  // namespace

// Weak bursts half a sample off the grid at sigma 14, then each aircraft
// clearly: every frame that comes out, of a held burst or not, is one that
// was sent. (These renderings once gave out an address three bits from the
// one sent, on a held partner's "support" alone.)
TEST(ADSBHeldBursts, NoPathGivesOutAFrameThatWasNotSent) {
    for (const uint64_t seed : {27u, 3u, 11u}) {
        const Testing::HeldThenClear air(40, seed);
        const auto weak = renderSpaced(air.weak, 1000, 0.5, 64, seed);
        const auto clear = renderSpaced(air.clear, 1000, 0.0, 100, seed + 1);
        ADSBDecoder d([] { return int64_t(0); });
        int wrong = 0, clearHeard = 0;
        for (const auto& m : Testing::decodeStream(d, weak, 0)) wrong += carriesOneOf(m, air.weak) ? 0 : 1;
        const int64_t clearStartUs = 700'000;
        for (const auto& m : Testing::decodeStream(d, clear, clearStartUs)) {
            if (m.timestamp >= clearStartUs) {
                ++clearHeard;
                continue;
            }
            wrong += carriesOneOf(m, air.weak) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0) << "seed " << seed;
        EXPECT_EQ(clearHeard, 40) << "seed " << seed;
    }
}

// A held burst is released only by a frame of the same stream within the
// time an address is remembered: never after a reset, never a minute on.
TEST(ADSBHeldBursts, HeldBurstsAgeOutAndDieWithTheStream) {
    const struct {
        const char* name;
        bool reset;
        int64_t clearAfterUs;  // the clear frames' start after the weak ones'
        bool released;         // whether held frames may come out
    } kCases[] = {
        {"same-stream-a-moment-later-releases", false, 1 * kHeldSecond, true},
        {"reset-then-a-second-later", true, 1 * kHeldSecond, false},
        {"reset-then-an-hour-later", true, 3600 * kHeldSecond, false},
        {"reset-then-a-day-later", true, 86400 * kHeldSecond, false},
        {"no-reset-but-past-the-age-limit", false, ADSBDecoder::kHeardKeepUs + 2 * kHeldSecond, false},
    };
    const Testing::HeldThenClear air(40, 5);
    const auto weak = renderSpaced(air.weak, 1000, 0.5, 80, 5);
    const auto clear = renderSpaced(air.clear, 1000, 0.0, 100, 6);
    for (const auto& c : kCases) {
        ADSBDecoder d([] { return int64_t(0); });
        const int64_t weakStartUs = 1'700'000'000 * kHeldSecond;
        Testing::decodeStream(d, weak, weakStartUs);
        if (c.reset) d.resetStream();
        const int64_t clearStartUs = weakStartUs + c.clearAfterUs;
        int early = 0, clearHeard = 0;
        for (const auto& m : Testing::decodeStream(d, clear, clearStartUs)) {
            if (m.timestamp < clearStartUs) {
                ++early;
                EXPECT_TRUE(carriesOneOf(m, air.weak)) << c.name;
            } else {
                ++clearHeard;
            }
        }
        EXPECT_EQ(clearHeard, 40) << c.name;
        if (c.released)
            EXPECT_GT(early, 0) << c.name << ": the store must still release within its time";
        else
            EXPECT_EQ(early, 0) << c.name << ": frames from before the session began";
    }
}

// A burst half a sample off the grid is sliced under several leak models,
// each another test of its parity, so noise passes one far more often
// than the one slicing of a burst on the grid: a frame sliced there whose
// address no burst has named waits for another burst that names it, and
// then comes out with its own time, just before that burst's frame. A
// reset drops the held frame and forgets the address it named: the next
// burst of the aircraft is a first one again, and waits in turn.
TEST(ADSBHeldBursts, AFrameSlicedBetweenSamplesWaitsForAnotherBurstToNameItsAddress) {
    const Testing::HeldThenClear air(1, 9);  // one aircraft: an even and an odd position
    const std::vector<std::vector<uint8_t>> one{air.weak[0]}, two{air.clear[0]};
    // Strong and clean: every slicing reads the frames whole.
    const auto first = renderSpaced(one, 1000, 0.5, 100, 21);
    const auto second = renderSpaced(two, 1000, 0.5, 100, 22);
    const struct {
        const char* name;
        bool secondBurst;
        bool reset;
        int out;  // frames that come out
    } kCases[] = {
        {"one-burst-alone-waits", false, false, 0},
        {"a-second-burst-names-it", true, false, 2},
        {"a-reset-between-drops-the-first-and-its-address", true, true, 0},
    };
    for (const auto& c : kCases) {
        ADSBDecoder d([] { return int64_t(0); });
        const int64_t firstUs = 1'700'000'000 * kHeldSecond, secondUs = firstUs + kHeldSecond / 2;
        std::vector<ADSBMessage> out = Testing::decodeStream(d, first, firstUs);
        if (c.reset) d.resetStream();
        if (c.secondBurst)
            for (auto& m : Testing::decodeStream(d, second, secondUs)) out.push_back(m);
        ASSERT_EQ(int(out.size()), c.out) << c.name;
        if (c.out == 2) {
            EXPECT_LT(out[0].timestamp, secondUs) << c.name << ": the first with its own time";
            EXPECT_TRUE(carriesOneOf(out[0], one)) << c.name;
        }
        if (c.out > 0) {
            EXPECT_GE(out.back().timestamp, secondUs) << c.name;
            EXPECT_TRUE(carriesOneOf(out.back(), two)) << c.name;
        }
    }
}
