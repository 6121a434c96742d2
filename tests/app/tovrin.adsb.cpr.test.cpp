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
