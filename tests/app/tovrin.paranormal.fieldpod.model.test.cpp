// Field Pod rules: the sensitivity dial, the level table at each threshold,
// alert counting, ATDD steps in °F and the painted geometry.
#include "tovrin.paranormal.fieldpod.model.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QELTQuorvel;

namespace {

TEST(FieldPodSensitivity, ThresholdsScaleByPowersOf2Point2) {
    // Level 3 is the middle of the dial, where the factor is 1 and the base values come out
    // unchanged.
    const FieldPodThresholds medium = fieldPodThresholdsFor(3);
    EXPECT_EQ(medium, (FieldPodThresholds{0.3, 1.0, 2.5, 5.0, 10.0}));
    const double x5 = 1.0 / (2.2 * 2.2);
    const FieldPodThresholds veryHigh = fieldPodThresholdsFor(5);
    // Built as base value times pow(2.2, -2), because the loop compares with EXPECT_EQ: the
    // product must match to the last bit, with no rounding for display. The x5 check reaches the
    // factor by division and so needs a tolerance.
    const FieldPodThresholds want5{0.3 * std::pow(2.2, -2), std::pow(2.2, -2), 2.5 * std::pow(2.2, -2),
                                   5.0 * std::pow(2.2, -2), 10.0 * std::pow(2.2, -2)};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(veryHigh[i], want5[i]) << "unrounded product, LED " << i + 1;
        EXPECT_NEAR(veryHigh[i], medium[i] * x5, 1e-12);
    }
    // Each step down the dial multiplies by 2.2, which makes the pod less sensitive: LED 2 at
    // level 1 is 1.0 x 2.2 x 2.2 = 4.84, and LED 5 at level 2 is 10.0 x 2.2 = 22.
    EXPECT_NEAR(fieldPodThresholdsFor(1)[1], 4.84, 1e-12);
    EXPECT_NEAR(fieldPodThresholdsFor(2)[4], 22.0, 1e-12);
    EXPECT_EQ(fieldPodThresholdsFor(7), veryHigh) << "level 7 clamps to 5";
    EXPECT_EQ(fieldPodThresholdsFor(0), fieldPodThresholdsFor(1)) << "level 0 clamps to 1";
    EXPECT_EQ(clampFieldPodSensitivity(-3), 1);
}

TEST(FieldPodLevels, JustAboveAndBelowEachThreshold) {
    const FieldPodThresholds t = fieldPodThresholdsFor(3);
    for (int led = 1; led <= 5; ++led) {
        const double edge = t[size_t(led - 1)];
        // nextafter gives the closest double on either side of the edge, so the three checks pin a
        // strict "greater than": a deviation equal to the threshold stays one level lower.
        EXPECT_EQ(fieldPodLevelFor(std::nextafter(edge, 1e9), t), led) << "just above LED " << led;
        EXPECT_EQ(fieldPodLevelFor(edge, t), led - 1) << "exactly LED " << led << " does not reach it";
        EXPECT_EQ(fieldPodLevelFor(std::nextafter(edge, -1e9), t), led - 1) << "just below LED " << led;
    }
    EXPECT_EQ(fieldPodLevelFor(0.0, t), 0);
    EXPECT_EQ(fieldPodLevelFor(1e9, t), 5);
    // Comparisons with NaN are false, so a broken reading passes no threshold and lights nothing.
    EXPECT_EQ(fieldPodLevelFor(std::nan(""), t), 0);
}

TEST(FieldPodLevels, OverridesOutOfOrderAreTestedFromFiveDown) {
    // LED 5 below LED 1: a deviation over LED 5's threshold is level 5 even
    // though it misses LED 1's.
    const FieldPodThresholds t{9.0, 8.0, 7.0, 6.0, 1.0};
    // 2.0 is over LED 5's 1.0 but under the other four. A search from LED 1 upwards that stopped
    // at the first miss would give 0.
    EXPECT_EQ(fieldPodLevelFor(2.0, t), 5);
    EXPECT_EQ(fieldPodLevelFor(0.5, t), 0);
}

TEST(FieldPodAlerts, OnlyRisesToTwoOrMoreCount) {
    const struct {
        const char* name;
        int from, to;
        bool alert;
    } kCases[] = {
        {"rise-to-level-1-is-not-an-alert", 0, 1, false},
        {"rise-1-to-3-is-one-alert", 1, 3, true},
        {"fall-3-to-2-counts-nothing", 3, 2, false},
        {"rise-2-back-to-3-counts-again", 2, 3, true},
        {"staying-at-4-counts-nothing", 4, 4, false},
        {"rise-0-to-2", 0, 2, true},
    };
    // An alert needs both a higher level than before and a new level of at least 2. The table
    // therefore refuses 0 to 1, 3 to 2 and 4 to 4.
    for (const auto& c : kCases) EXPECT_EQ(fieldPodRiseIsAlert(c.from, c.to), c.alert) << c.name;
}

TEST(FieldPodAtdd, StepsInFahrenheitEqualityFires) {
    const struct {
        const char* name;
        double t, ref, step;
        int direction;
    } kCases[] = {
        {"22.7C-is-4.86F-no-alert", 22.7, 20.0, 5.0, 0},
        {"22.8C-is-5.04F-warm", 22.8, 20.0, 5.0, 1},
        {"back-to-20C-is-minus-5.04F-cold", 20.0, 22.8, 5.0, -1},
        {"exactly-4.5F-fires-warm", 12.5, 10.0, 4.5, 1},
        {"exactly-minus-4.5F-fires-cold", 10.0, 12.5, 4.5, -1},
    };
    // Direction is 1 for warm, -1 for cold and 0 for no alert. Inputs are in °C but the step is in
    // °F: 2.7 °C x 1.8 = 4.86 stays under 5, 2.8 °C x 1.8 = 5.04 passes it, and 2.5 °C is exactly
    // 4.5, which already fires.
    for (const auto& c : kCases) EXPECT_EQ(atddStepFor(c.t, c.ref, c.step).direction, c.direction) << c.name;
    EXPECT_NEAR(atddStepFor(22.7, 20.0, 5.0).deviationF, 4.86, 1e-9);
    EXPECT_DOUBLE_EQ(celsiusToFahrenheit(100.0), 212.0);
}

TEST(FieldPodGeometry, MinimumSizeLayout) {
    const FieldPodGeometry g = fieldPodGeometry(720, 520);
    ASSERT_TRUE(g.paintsAnything);
    ASSERT_TRUE(g.paintsPod);
    EXPECT_EQ(g.podWidth, 379);
    EXPECT_EQ(g.side, 290);
    EXPECT_EQ(g.centre, QPoint(199, 364));
    EXPECT_EQ(g.bodyRadius, 125);
    EXPECT_EQ(g.ledRingRadius, 77);
    // Five LEDs sit 72 degrees apart, clockwise from the top: the first is straight above the
    // centre, at 364 - 77 = 287.
    const std::array<QPoint, 5> leds{QPoint(199, 287), QPoint(272, 341), QPoint(244, 426), QPoint(154, 426),
                                     QPoint(126, 341)};
    EXPECT_EQ(g.leds, leds);
    // The graph keeps 10 px free on the right and below: 399 + 311 = 710 and 220 + 290 = 510. Its
    // two plots are 123 px high with 12 px between them: 246 + 123 = 369, and the next starts at
    // 381.
    EXPECT_EQ(g.graphArea, QRect(399, 220, 311, 290));
    EXPECT_EQ(g.plotHeight, 123);
    EXPECT_EQ(g.emfPlotTop, 246);
    EXPECT_EQ(g.tempPlotTop, 381);
}

TEST(FieldPodGeometry, SmallWidgetsPaintLess) {
    EXPECT_FALSE(fieldPodGeometry(720, 230).paintsAnything) << "shorter than 231 px: background only";
    const FieldPodGeometry shallow = fieldPodGeometry(720, 340);  // pod area 110 px high
    EXPECT_TRUE(shallow.paintsAnything);
    EXPECT_FALSE(shallow.paintsPod) << "smaller side under 120 px: graph without pod";
    // Ten pixels more than the shallow case brings the pod area to 120 px, the smallest size that
    // still gets a pod.
    EXPECT_TRUE(fieldPodGeometry(720, 350).paintsPod);
}

}  // namespace
