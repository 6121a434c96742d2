// Geophone rules: the low-pass level, the baseline, alerts, history and rates.
#include "tovrin.paranormal.geophone.model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace QELTQuorvel;

// A block of one sample has an RMS equal to the filter output, so the first checks read the
// low-pass directly. Each sample x moves the output y by 0.02 × (x − y): from 0 to 0.02, then to
// 0.0396. The second value is reached only if y is kept between blocks.
TEST(GeophoneModel, LevelIsTheRmsOfTheLowPassCarriedAcrossBlocks) {
    GeophoneModel model;
    const float one[] = {1.0f};
    model.onBlock(one, 1);
    EXPECT_NEAR(model.level(), 0.02, 1e-7);
    model.onBlock(one, 1);  // y = 0.02 + 0.02 × 0.98
    EXPECT_NEAR(model.level(), 0.0396, 1e-7);
    model.onBlock(one, 0);
    EXPECT_NEAR(model.level(), 0.0396, 1e-7) << "an empty block changes nothing";
    const std::vector<float> two = {1.0f, 1.0f};
    // The reset has to clear the filter output as well as the level, or the next block would start
    // from 0.0396 and miss the expected value.
    model.resetForStart();
    EXPECT_EQ(model.level(), 0.0);
    model.onBlock(two.data(), 2);
    // The RMS of 0.02 and 0.0396 is about 0.0314; reporting the last output instead would give
    // 0.0396.
    EXPECT_NEAR(model.level(), std::sqrt((0.02 * 0.02 + 0.0396 * 0.0396) / 2), 1e-7);
}

TEST(GeophoneModel, BaselineSeedingAndTheAlertThreshold) {
    const struct {
        const char* name;
        std::vector<double> levels;
        std::vector<bool> alerts;
        double baseline;
    } kCases[] = {
        {"first-level-seeds-and-never-alerts", {0.5}, {false}, 0.5},
        {"zero-level-leaves-it-unseeded", {0.0, 0.3}, {false, false}, 0.3},
        {"jump-of-exactly-0.05-stays-quiet", {0.1, 0.15}, {false, false}, 0.99 * 0.1 + 0.01 * 0.15},
        {"jump-of-0.06-alerts", {0.1, 0.16}, {false, true}, 0.99 * 0.1 + 0.01 * 0.16},
        {"drop-alerts-too", {0.2, 0.1}, {false, true}, 0.99 * 0.2 + 0.01 * 0.1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        GeophoneModel model;
        // All samples carry timestamp 0, so the alerts in these rows depend on the levels alone.
        for (size_t k = 0; k < c.levels.size(); ++k)
            EXPECT_EQ(model.addSample(c.levels[k], 0).alert, c.alerts[k]) << k;
        // The baseline moves a hundredth of the way to the new level even on a sample that alerts:
        // 0.1 followed by 0.16 gives 0.1006.
        EXPECT_DOUBLE_EQ(model.baseline(), c.baseline);
        EXPECT_EQ(model.alertCount(), static_cast<int>(std::count(c.alerts.begin(), c.alerts.end(), true)));
    }
}

TEST(GeophoneModel, HistoryKeepsTheLast500AndSurvivesARestart) {
    GeophoneModel model;
    // Timestamps run from 0 to 500, one sample more than the history holds.
    for (int k = 0; k < 501; ++k) model.addSample(0.001 * (k + 1), k);
    auto history = model.history();
    ASSERT_EQ(history.size(), 500u);
    EXPECT_EQ(history.front().timestampUs, 1) << "the 501st sample dropped the first";
    EXPECT_EQ(history.back().timestampUs, 500);
    // A restart forgets the baseline but keeps the samples; 0 means unseeded, so the next non-zero
    // level seeds it again.
    model.resetForStart();
    EXPECT_EQ(model.history().size(), 500u);
    EXPECT_EQ(model.baseline(), 0.0);
}

TEST(GeophoneModel, RateSettingToTimerInterval) {
    const struct {
        const char* name;
        int rateHz;
        int wantMs;
    } kCases[] = {
        {"zero-is-one-hertz", 0, 1000}, {"negative-is-one-hertz", -5, 1000}, {"default", 20, 50},
        {"integer-division", 60, 16},   {"above-sixty-clamps", 100, 16},
    };
    // The rate is held to 1..60 before 1000 is divided by it, which also keeps 0 from being a
    // divisor; 100 becomes 60, and 1000 / 60 truncates to 16.
    for (const auto& c : kCases) EXPECT_EQ(GeophoneModel::intervalMsForRate(c.rateHz), c.wantMs) << c.name;
}

TEST(GeophoneModel, PlotStartsBelowTheControlsAndHoldsEveryLevel) {
    constexpr int kAscent = 11;
    const struct {
        const char* name;
        int height, headerBottom;
        int wantTop, wantSpan;
    } kCases[] = {
        {"short-header-keeps-180", 600, 120, 180, 380},
        {"two-line-title-pushes-the-plot-down", 600, 200, 220, 340},
        {"header-just-fits", 600, 160, 180, 380},
        {"no-room-below", 200, 120, 180, 0},
    };
    for (const auto& c : kCases) {
        // With this ascent the top is the larger of 180 and headerBottom + 20, and the span is
        // what remains above a 40 px bottom margin, never below 0: 600 − 220 − 40 = 340, while 200
        // − 180 − 40 is held at 0.
        const GeophonePlot plot = GeophoneModel::plotFor(800, c.height, c.headerBottom, kAscent);
        EXPECT_EQ(plot.top, c.wantTop) << c.name;
        EXPECT_EQ(plot.span, c.wantSpan) << c.name;
        EXPECT_EQ(plot.left, 20) << c.name;
        EXPECT_EQ(plot.right, 780) << c.name;
        EXPECT_EQ(plot.captionBaseline, c.wantTop - 5) << c.name;
        EXPECT_GE(plot.captionBaseline - kAscent, c.headerBottom) << c.name << ": captions clear of the controls";
        EXPECT_EQ(plot.mid, c.wantTop + c.wantSpan / 2) << c.name;
    }

    // The plot runs from 180 to 560 with its middle at 370, and a level of 0.1 fills the upper
    // half of 190 px. Unclamped, 0.9 would land at 370 − 1710 = −1340.
    const GeophonePlot plot = GeophoneModel::plotFor(800, 600, 120, kAscent);
    const struct {
        const char* name;
        double level, wantY;
    } kLevels[] = {
        {"zero-on-the-midline", 0.0, 370.0},
        {"a-tenth-at-the-top", 0.1, 180.0},
        {"loud-held-at-the-top", 0.9, 180.0},
        {"negative-held-at-the-bottom", -0.5, 560.0},
        {"not-a-number-on-the-midline", std::nan(""), 370.0},
    };
    for (const auto& c : kLevels) EXPECT_DOUBLE_EQ(plot.levelY(c.level), c.wantY) << c.name;
}
