// Field Pod rules: levels, thresholds, ATDD and geometry.
#include "tovrin.paranormal.fieldpod.model.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

// Turns the dial position, an EMF deviation, two temperatures or a widget size into the numbers
// the Field Pod works with. Nothing here keeps state: the dial gives thresholds, the thresholds
// turn a deviation into a level, and the previous and new level decide whether an alert counts.
// The ATDD step and the geometry stand apart from that chain.
int clampFieldPodSensitivity(int level) { return std::clamp(level, 1, kFieldPodLevels); }

FieldPodThresholds fieldPodThresholdsFor(int sensitivityLevel) {
    // Each step of the dial is about 2.2 times more sensitive than the one below.
    const double x = std::pow(2.2, 3 - clampFieldPodSensitivity(sensitivityLevel));
    // Dial 5 gives x = 2.2^-2, about 0.207, so LED 1 needs more than about 0.062 mG.
    return {0.3 * x, x, 2.5 * x, 5.0 * x, 10.0 * x};
}

int fieldPodLevelFor(double deviationMg, const FieldPodThresholds& thresholds) {
    for (int level = kFieldPodLevels; level >= 1; --level)
        if (deviationMg > thresholds[size_t(level - 1)]) return level;
    return 0;
}

bool fieldPodRiseIsAlert(int previousLevel, int newLevel) { return newLevel > previousLevel && newLevel >= 2; }

double celsiusToFahrenheit(double celsius) { return celsius * 9.0 / 5.0 + 32.0; }

AtddStep atddStepFor(double temperatureC, double referenceC, double stepF) {
    AtddStep step;
    // The two 32s cancel: 20 °C to 23 °C is 5.4 °F, which a 5 °F step reports as +1.
    step.deviationF = celsiusToFahrenheit(temperatureC) - celsiusToFahrenheit(referenceC);
    if (step.deviationF <= -stepF) step.direction = -1;
    else if (step.deviationF >= stepF) step.direction = 1;
    return step;
}

FieldPodGeometry fieldPodGeometry(int w, int h, int top) {
    FieldPodGeometry g;
    if (h < top + 11) return g;
    g.paintsAnything = true;
    g.podWidth = static_cast<int>((w - 30) * 0.55);
    g.podArea = QRect(10, top, g.podWidth, h - top - 10);
    g.graphArea = QRect(g.podWidth + 20, top, w - g.podWidth - 30, h - top - 10);
    g.side = std::min(h - top - 10, g.podWidth);
    g.paintsPod = g.side >= 120;
    g.centre = QPoint((g.podWidth + 19) / 2, (h + top - 11) / 2);
    g.radius = g.side / 2;
    g.bodyRadius = g.radius - 20;
    g.ledRingRadius = static_cast<int>(g.bodyRadius * 0.62);
    for (int i = 0; i < kFieldPodLevels; ++i) {
        // LED 0 sits at twelve o'clock; since y grows downward, the others follow clockwise.
        const double angle = (72.0 * i - 90.0) * M_PI / 180.0;
        g.leds[size_t(i)] = QPoint(g.centre.x() + static_cast<int>(std::cos(angle) * g.ledRingRadius),
                                   g.centre.y() + static_cast<int>(std::sin(angle) * g.ledRingRadius));
    }
    // At 800 × 600 with top 220 this is 163, so the plots span 246 to 409 and 421 to 584.
    g.plotHeight = (g.graphArea.height() - 32) / 2 - 6;
    g.emfPlotTop = top + 26;
    g.tempPlotTop = top + 38 + g.plotHeight;
    g.plotLeft = g.graphArea.left() + 8;
    g.plotWidth = g.graphArea.width() - 16;
    return g;
}

}  // namespace QELTQuorvel
