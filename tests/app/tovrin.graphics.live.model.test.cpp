// Grid steps, divisions, time labels and zoom of the live trace view.
#include "tovrin.graphics.live.model.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace QELTQuorvel;

// The step changes exactly at its bounds: 39 dB still gets 5 dB lines while 40 dB gets 10, and 80
// dB still gets 10 while 100 dB gets 20. The steps are whole numbers, so exact comparison holds.
TEST(TraceGrid, StepTable) {
    const struct {
        const char* name;
        double rangeDb;
        double step;
    } kCases[] = {
        {"narrow-5db", 10.0, 5.0},      {"just-below-40-still-5db", 39.0, 5.0}, {"40-is-10db", 40.0, 10.0},
        {"80-is-still-10db", 80.0, 10.0}, {"default-100-is-20db", 100.0, 20.0}, {"widest-20db", 200.0, 20.0},
    };
    for (const auto& c : kCases) EXPECT_EQ(traceGridStepDb(c.rangeDb), c.step) << c.name;
}

// Levels are multiples of the step, not offsets from the bottom. The range -112.5 to -27.5 is 85
// dB wide, so the step is 20 and the first multiple inside is -100. The range -60 to -21 is 39 dB
// wide, so the step is 5 and the last line is -25. An empty or reversed range gives no lines.
TEST(TraceGrid, LevelsStartAtFirstMultipleAndIncludeTheTop) {
    EXPECT_EQ(traceGridLevels(-120, -20), (std::vector<double>{-120, -100, -80, -60, -40, -20}));
    EXPECT_EQ(traceGridLevels(-112.5, -27.5), (std::vector<double>{-100, -80, -60, -40}));
    EXPECT_EQ(traceGridLevels(-60, -21), (std::vector<double>{-60, -55, -50, -45, -40, -35, -30, -25}));
    EXPECT_TRUE(traceGridLevels(-50, -50).empty());
    EXPECT_TRUE(traceGridLevels(-40, -50).empty());
}

// One division takes 80 px and six is the cap: 300 px gives 3, 1000 px would give 12 but stops at
// 6, and 79 px or a negative width gives 0.
TEST(TraceGrid, VerticalDivisions) {
    EXPECT_EQ(traceDivisions(300), 3);
    EXPECT_EQ(traceDivisions(1000), 6);
    EXPECT_EQ(traceDivisions(79), 0);
    EXPECT_EQ(traceDivisions(-5), 0);
}

TEST(TraceTimeText, SecondsThenMinutes) {
    const struct {
        const char* name;
        int64_t secs;
        const char* text;
    } kCases[] = {
        {"zero-is-now", 0, "now"},       {"twelve-seconds", 12, "-12s"}, {"59-still-seconds", 59, "-59s"},
        {"60-turns-minutes", 60, "-1:00"}, {"65-pads-seconds", 65, "-1:05"}, {"long-history", 2995, "-49:55"},
    };
    for (const auto& c : kCases) EXPECT_EQ(traceTimeText(c.secs), c.text) << c.name;
}

namespace {
// Timestamps newest first, `gapS` seconds apart.
std::vector<int64_t> stamps(int count, int gapS) {
    std::vector<int64_t> out;
    const int64_t newest = 1'800'000'000'000'000;
    // The cast widens before the multiplication: sample 599 at 5 s is 2,995,000,000 us back, which
    // does not fit a 32-bit int.
    for (int i = 0; i < count; ++i) out.push_back(newest - int64_t(i) * gapS * 1'000'000);
    return out;
}
}  // namespace

TEST(TraceTimeLabels, FullHistoryOverSixHundredPixels) {
    const auto labels = traceTimeLabels(stamps(600, 5), 72, 600, true);
    ASSERT_EQ(labels.size(), 7u);  // 600 / 80 = 7, capped at 6 divisions
    EXPECT_EQ(labels.front().text, "now");
    EXPECT_EQ(labels.front().anchorXPx, 672);
    EXPECT_EQ(labels.back().text, "-49:55");
    EXPECT_EQ(labels.back().anchorXPx, 72);
    // Halfway through 600 samples is 3 * 599 / 6 = 299.5, cut down to 299, and 299 * 5 s is 1495
    // s, or 24:55.
    EXPECT_EQ(labels[3].text, "-24:55");  // sample 299
}

TEST(TraceTimeLabels, DirectionMirrorsPositions) {
    const auto rtl = traceTimeLabels(stamps(50, 1), 72, 300, true);
    const auto ltr = traceTimeLabels(stamps(50, 1), 72, 300, false);
    ASSERT_EQ(rtl.size(), 4u);
    ASSERT_EQ(ltr.size(), 4u);
    for (size_t j = 0; j < rtl.size(); ++j) {
        EXPECT_EQ(rtl[j].text, ltr[j].text);
        // With the plot's left offset of 72 removed, a label at 100 px in one direction must sit
        // at 200 px in the other, so the two always add up to the 300 px width.
        EXPECT_EQ(rtl[j].anchorXPx - 72, 300 - (ltr[j].anchorXPx - 72));
    }
    // Fewer samples than pixels: the labels span the samples held.
    EXPECT_EQ(rtl.back().text, "-49s");
}

TEST(TraceTimeLabels, EdgeCases) {
    EXPECT_TRUE(traceTimeLabels(stamps(1, 5), 72, 600, true).empty());
    EXPECT_TRUE(traceTimeLabels({}, 72, 600, true).empty());
    // At 60 px there is not even one division, yet the newest sample keeps its label. Left to
    // right puts it on the plot's left edge, at 72.
    const auto narrow = traceTimeLabels(stamps(10, 5), 72, 60, false);
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_EQ(narrow[0].text, "now");
    EXPECT_EQ(narrow[0].anchorXPx, 72);
}

TEST(TraceZoom, ScalesAboutTheCentreWithinBounds) {
    const struct {
        const char* name;
        TraceRange in;
        double factor;
        double min, max;
    } kCases[] = {
        {"wheel-up-from-100", {-120, -20}, 0.85, -112.5, -27.5},
        {"menu-in-stops-at-10db", {-76, -64}, 0.75, -75, -65},
        {"wheel-down-stops-at-200db", {-165, 25}, 1.15, -170, 30},
        {"menu-out", {-120, -20}, 1.33, -136.5, -3.5},
    };
    for (const auto& c : kCases) {
        const TraceRange r = traceZoom(c.in, c.factor);
        EXPECT_NEAR(r.minDbm, c.min, 1e-9) << c.name;
        EXPECT_NEAR(r.maxDbm, c.max, 1e-9) << c.name;
    }
    // From 100 dB, fifteen steps of 0.85 already reach the 10 dB floor. The remaining steps show
    // that clamping neither shrinks the range further nor moves its centre.
    TraceRange r;
    for (int i = 0; i < 50; ++i) r = traceZoom(r, 0.85);
    EXPECT_NEAR(r.maxDbm - r.minDbm, 10.0, 1e-9);
    EXPECT_NEAR((r.maxDbm + r.minDbm) / 2, -70.0, 1e-9);
}

// GHz values carry two decimals, MHz and kHz one, and plain Hz none, so 433.92 kHz reads as 433.9.
TEST(TraceFrequencyText, UnitSteps) {
    EXPECT_EQ(traceFrequencyText(2.4e9), "2.40 GHz");
    EXPECT_EQ(traceFrequencyText(915e6), "915.0 MHz");
    EXPECT_EQ(traceFrequencyText(433.92e3), "433.9 kHz");
    EXPECT_EQ(traceFrequencyText(50), "50 Hz");
}
