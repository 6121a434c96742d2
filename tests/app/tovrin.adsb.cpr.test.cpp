// Airborne positions from even and odd CPR frames: a pair is formed by the
// frames' own times, within the 10 s the global decoding allows, and a
// frame older than the one its parity already holds never displaces it.
#include "tovrin.adsb.decoder.h"

#include "adsb.signal.render.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QELTQuorvel;
using Testing::cprEncode;
using Testing::positionFrame;

namespace {

constexpr int64_t kPairSecond = 1'000'000;
constexpr int64_t kPairT0 = 1'700'000'000 * kPairSecond;
constexpr uint32_t kPairIcao = 0x3B9A57;

// An aircraft flying north at 250 m/s from 52 N 4 E: where it is at a time.
struct PairNorthBound {
    static constexpr double kLat0 = 52.0, kLon = 4.0;
    static constexpr double kDegPerSecond = 250.0 / 111'120.0;
    static double latAt(int64_t us) { return kLat0 + kDegPerSecond * double(us - kPairT0) / double(kPairSecond); }
    static std::vector<uint8_t> frame(int64_t us, bool odd) {
        const auto [yl, xl] = cprEncode(latAt(us), kLon, odd);
        return positionFrame(kPairIcao, 35000, odd, yl, xl);
    }
};

// Distance in nautical miles on a sphere (short distances).
double pairDistanceNm(double lat1, double lon1, double lat2, double lon2) {
    const double dLat = (lat2 - lat1) * M_PI / 180.0;
    const double dLon = (lon2 - lon1) * M_PI / 180.0 * std::cos((lat1 + lat2) / 2 * M_PI / 180.0);
    return std::sqrt(dLat * dLat + dLon * dLon) * 3440.065;
}

// One frame: its own time, the decoder's clock when it is decoded, and its parity.
struct PairStep {
    int64_t frameUs;
    int64_t clockUs;
    bool odd;
};

}  // namespace

TEST(ADSBPositionDecoding, PairsByTheFramesOwnTimesAndNeverMovesBack) {
    const struct {
        const char* name;
        std::vector<PairStep> steps;
        bool lastValid;  // whether the last frame gets a position
    } kCases[] = {
        // Released 30 s after it was sent, just before the fresh frame
        // that released it: a pair 30 s apart straddles zones.
        {"held-even-then-fresh-odd-half-a-minute-apart", {{kPairT0, kPairT0 + 30 * kPairSecond, false}, {kPairT0 + 30 * kPairSecond, kPairT0 + 30 * kPairSecond, true}}, false},
        {"fresh-odd-then-held-even-half-a-minute-older", {{kPairT0 + 30 * kPairSecond, kPairT0 + 30 * kPairSecond, true}, {kPairT0, kPairT0 + 30 * kPairSecond, false}}, false},
        {"held-ten-minutes", {{kPairT0, kPairT0 + 600 * kPairSecond, false}, {kPairT0 + 600 * kPairSecond, kPairT0 + 600 * kPairSecond, true}}, false},
        // Decoded far apart but sent 5 s apart: a good pair.
        {"sent-five-seconds-apart-decoded-later", {{kPairT0, kPairT0, false}, {kPairT0 + 5 * kPairSecond, kPairT0 + 40 * kPairSecond, true}}, true},
        // A held even frame must not displace the newer even one: the
        // next odd frame pairs with the newer.
        {"held-frame-never-displaces-a-newer-one",
         {{kPairT0 + 20 * kPairSecond, kPairT0 + 20 * kPairSecond, false}, {kPairT0 + 21 * kPairSecond, kPairT0 + 21 * kPairSecond, true},
          {kPairT0, kPairT0 + 21 * kPairSecond, false}, {kPairT0 + 22 * kPairSecond, kPairT0 + 22 * kPairSecond, true}},
         true},
        {"held-frame-older-than-its-partner-by-more-than-ten-seconds-gets-nothing",
         {{kPairT0 + 20 * kPairSecond, kPairT0 + 20 * kPairSecond, false}, {kPairT0 + 21 * kPairSecond, kPairT0 + 21 * kPairSecond, true},
          {kPairT0 + 5 * kPairSecond, kPairT0 + 21 * kPairSecond, false}},
         false},
    };
    for (const auto& c : kCases) {
        int64_t clockUs = kPairT0;
        ADSBDecoder d([&clockUs] { return clockUs; });
        std::optional<ADSBMessage> last;
        for (const PairStep& s : c.steps) {
            clockUs = s.clockUs;
            const auto f = PairNorthBound::frame(s.frameUs, s.odd);
            last = d.decode(f.data(), s.frameUs);
            ASSERT_TRUE(last) << c.name;
            // Whatever it gets, a position lies where the aircraft was at the frame's time.
            if (last->positionValid)
                EXPECT_LT(pairDistanceNm(last->lat, last->lon, PairNorthBound::latAt(s.frameUs), PairNorthBound::kLon), 0.1)
                    << c.name << " frame at " << (s.frameUs - kPairT0) / kPairSecond << " s";
        }
        EXPECT_EQ(last->positionValid, c.lastValid) << c.name;
    }
}

namespace {

// One frame given to the position decoder: its time (from kPairT0), its
// parity, how far north of the aircraft's true place it says it is, and
// whether it gets a position.
struct GuardStep {
    int64_t atUs;
    bool odd;
    double offLat;
    bool valid;
};

}  // namespace

// Once an aircraft has a position, a pair that names a place it could not
// have reached at any aircraft's speed gives nothing, and the frame of the
// pair that disagrees goes: the next good frame pairs with a good one. An
// aircraft's first pair decodes as it always did.
TEST(ADSBPositionDecoding, APairOutOfReachOfTheLastPositionGivesNothingAndItsWrongFrameGoes) {
    // 1.5 degrees of latitude (90 NM), as a wrong bit high in a frame's
    // CPR latitude puts it: two seconds at 1,200 kt cover 0.67 NM. Paired
    // with a good frame such a frame names a place zones away.
    constexpr double kJump = 1.5;
    constexpr int64_t kS = kPairSecond;
    const struct {
        const char* name;
        std::vector<GuardStep> steps;
    } kCases[] = {
        {"flying-on-at-250-m-per-second-every-pair-decodes",
         {{0, false, 0, false}, {kS / 2, true, 0, true}, {kS, false, 0, true}, {3 * kS / 2, true, 0, true}}},
        {"a-wrong-odd-frame-gives-nothing-and-the-next-even-pairs-with-the-good-odd",
         {{0, false, 0, false}, {kS / 2, true, 0, true}, {kS, false, 0, true}, {3 * kS / 2, true, kJump, false},
          {2 * kS, false, 0, true}}},
        // Its partner too old to pair, a wrong even frame waits in the
        // cache; the next odd frame finds it out of reach and drops it.
        {"a-wrong-frame-waiting-in-the-cache-is-dropped-by-the-next-good-one",
         {{0, false, 0, false}, {kS / 2, true, 0, true}, {12 * kS, false, kJump, false},
          {25 * kS / 2, true, 0, false}, {13 * kS, false, 0, true}}},
        {"an-aircraft-s-first-pair-decodes-wherever-it-is",
         {{0, false, kJump, false}, {kS / 2, true, kJump, true}}},
        // 6 NM further north after most of a minute: within reach at 1,200 kt.
        {"most-of-a-minute-on-it-may-be-well-ahead",
         {{0, false, 0, false}, {kS / 2, true, 0, true}, {50 * kS, false, 0.1, false}, {101 * kS / 2, true, 0.1, true}}},
        // Both frames of a pair out of reach of the last position: that
        // position is the one in doubt; forgotten, the next pair decodes.
        {"a-wrong-last-position-gives-way-to-two-frames-that-agree",
         {{0, false, kJump, false}, {kS / 2, true, kJump, true}, {12 * kS, false, 0, false}, {25 * kS / 2, true, 0, false},
          {13 * kS, false, 0, true}}},
    };
    for (const auto& c : kCases) {
        ADSBPositionDecoder d;
        for (const GuardStep& s : c.steps) {
            const int64_t atUs = kPairT0 + s.atUs;
            const double lat = PairNorthBound::latAt(atUs) + s.offLat;
            const auto [yl, xl] = cprEncode(lat, PairNorthBound::kLon, s.odd);
            const auto p = d.add(kPairIcao, s.odd, yl, xl, atUs, atUs);
            EXPECT_EQ(p.has_value(), s.valid) << c.name << " at " << s.atUs << " us";
            if (p)
                EXPECT_LT(pairDistanceNm(p->lat, p->lon, lat, PairNorthBound::kLon), 0.01)
                    << c.name << " at " << s.atUs << " us";
        }
    }
}
