// Rules of the Field Pod instrument without a widget: proximity levels from
// the deviation over a learned baseline, the sensitivity dial's thresholds,
// alert counting, temperature-deviation (ATDD) steps in °F and the painted
// pod's geometry. Pure functions; any thread. The tab's settings rows are
// fieldPodSettingSpecs() (tovrin.feature.rows.h).
#pragma once

#include <QPoint>
#include <QRect>

#include <array>

namespace QELTQuorvel {

inline constexpr int kFieldPodLevels = 5;
using FieldPodThresholds = std::array<double, kFieldPodLevels>;

// 1..5; anything below 1 is 1, anything above 5 is 5.
int clampFieldPodSensitivity(int level);
// x = 2.2^(3 − level) for the clamped level; thresholds 0.3x, x, 2.5x, 5x,
// 10x mG (level 3: 0.3, 1, 2.5, 5, 10).
FieldPodThresholds fieldPodThresholdsFor(int sensitivityLevel);
// 0..5: the highest LED whose threshold the deviation strictly exceeds,
// tested from LED 5 down, so overrides out of order still read that way.
int fieldPodLevelFor(double deviationMg, const FieldPodThresholds& thresholds);
// A rise counts as an alert when it reaches level 2 or more.
bool fieldPodRiseIsAlert(int previousLevel, int newLevel);

double celsiusToFahrenheit(double celsius);

// One ATDD comparison: deviation F(t) − F(reference) in °F and its direction:
// −1 at or below −step, +1 at or above +step, else 0.
struct AtddStep {
    double deviationF = 0.0;
    int direction = 0;
};
AtddStep atddStepFor(double temperatureC, double referenceC, double stepF);

// Where the pod and the history graph are drawn in a widget of w × h pixels,
// below the controls that end above `topPx` (220 px where they fit there).
struct FieldPodGeometry {
    bool paintsAnything = false;  // false below top + 11 px: background only
    bool paintsPod = false;       // the pod area's smaller side is at least 120 px
    QRect podArea, graphArea;
    int podWidth = 0;
    int side = 0;  // S = min(h − top − 10, podWidth)
    QPoint centre;
    int radius = 0, bodyRadius = 0, ledRingRadius = 0;
    std::array<QPoint, kFieldPodLevels> leds{};
    int plotHeight = 0, emfPlotTop = 0, tempPlotTop = 0, plotLeft = 0, plotWidth = 0;
};
inline constexpr int kFieldPodPaintedTopPx = 220;
FieldPodGeometry fieldPodGeometry(int widthPx, int heightPx, int topPx = kFieldPodPaintedTopPx);

}  // namespace QELTQuorvel
