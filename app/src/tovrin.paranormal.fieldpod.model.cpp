// Field Pod rules: levels, thresholds, ATDD, geometry and settings rows.
#include "tovrin.paranormal.fieldpod.model.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

int clampFieldPodSensitivity(int level) { return std::clamp(level, 1, kFieldPodLevels); }

FieldPodThresholds fieldPodThresholdsFor(int sensitivityLevel) {
    // Each step of the dial is about 2.2 times more sensitive than the one below.
    const double x = std::pow(2.2, 3 - clampFieldPodSensitivity(sensitivityLevel));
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
    step.deviationF = celsiusToFahrenheit(temperatureC) - celsiusToFahrenheit(referenceC);
    if (step.deviationF <= -stepF) step.direction = -1;
    else if (step.deviationF >= stepF) step.direction = 1;
    return step;
}

FieldPodGeometry fieldPodGeometry(int w, int h) {
    FieldPodGeometry g;
    if (h < 231) return g;
    g.paintsAnything = true;
    g.podWidth = static_cast<int>((w - 30) * 0.55);
    g.podArea = QRect(10, 220, g.podWidth, h - 230);
    g.graphArea = QRect(g.podWidth + 20, 220, w - g.podWidth - 30, h - 230);
    g.side = std::min(h - 230, g.podWidth);
    g.paintsPod = g.side >= 120;
    g.centre = QPoint((g.podWidth + 19) / 2, (h + 209) / 2);
    g.radius = g.side / 2;
    g.bodyRadius = g.radius - 20;
    g.ledRingRadius = static_cast<int>(g.bodyRadius * 0.62);
    for (int i = 0; i < kFieldPodLevels; ++i) {
        const double angle = (72.0 * i - 90.0) * M_PI / 180.0;
        g.leds[size_t(i)] = QPoint(g.centre.x() + static_cast<int>(std::cos(angle) * g.ledRingRadius),
                                   g.centre.y() + static_cast<int>(std::sin(angle) * g.ledRingRadius));
    }
    g.plotHeight = (g.graphArea.height() - 32) / 2 - 6;
    g.emfPlotTop = 246;
    g.tempPlotTop = 258 + g.plotHeight;
    g.plotLeft = g.graphArea.left() + 8;
    g.plotWidth = g.graphArea.width() - 16;
    return g;
}

namespace {

SettingSpec section(const char* key, const QString& label) {
    SettingSpec row;
    row.key = QString::fromLatin1(key);
    row.label = label;
    row.type = SettingSpec::Section;
    return row;
}

SettingSpec real(const char* key, const QString& label, double def, double min, double max, double step, int decimals,
                 const QString& suffix, const QString& tooltip) {
    SettingSpec row;
    row.key = QString::fromLatin1(key);
    row.label = label;
    row.type = SettingSpec::Double;
    row.defaultValue = def;
    row.minValue = min;
    row.maxValue = max;
    row.step = step;
    row.decimals = decimals;
    row.suffix = suffix;
    row.tooltip = tooltip;
    return row;
}

SettingSpec check(const char* key, const QString& label, const QString& tooltip = {}) {
    SettingSpec row;
    row.key = QString::fromLatin1(key);
    row.label = label;
    row.type = SettingSpec::Bool;
    row.defaultValue = true;
    row.tooltip = tooltip;
    return row;
}

SettingSpec choice(const char* key, const QString& label, int def, const QStringList& labels, const QString& tooltip,
                   int firstValue) {
    SettingSpec row;
    row.key = QString::fromLatin1(key);
    row.label = label;
    row.type = SettingSpec::Choice;
    row.defaultValue = def;
    row.tooltip = tooltip;
    row.choiceLabels = labels;
    for (int i = 0; i < labels.size(); ++i) row.choiceValues << QVariant(firstValue + i);
    return row;
}

}  // namespace

QList<SettingSpec> fieldPodSettingSpecs() {
    const QString mG = QStringLiteral("mG");
    return {
        section("section_sensitivity", QStringLiteral("Sensitivity")),
        choice("sensitivityLevel", QStringLiteral("Hardware sensitivity level"), 3,
               {QStringLiteral("Level 1 (Very Low)"), QStringLiteral("Level 2 (Low)"), QStringLiteral("Level 3 (Medium)"),
                QStringLiteral("Level 4 (High)"), QStringLiteral("Level 5 (Very High)")},
               QStringLiteral("5-level sensitivity dial.\nEach step scales thresholds by ~2.2×. Level 1 only triggers on "
                              "strong\nEMF; Level 5 reacts to tiny ambient drift."),
               1),
        section("section_levels", QStringLiteral("LED Threshold Overrides (mG, level 3 defaults)")),
        real("level1", QStringLiteral("Level 1 beacon (green)"), 0.3, 0.01, 100.0, 0.05, 2, mG,
             QStringLiteral("mG deviation that lights the green LED #1.")),
        real("level2", QStringLiteral("Level 2 beacon (lime)"), 1.0, 0.01, 100.0, 0.1, 2, mG,
             QStringLiteral("mG deviation that lights the lime LED #2.")),
        real("level3", QStringLiteral("Level 3 beacon (yellow)"), 2.5, 0.01, 100.0, 0.1, 2, mG,
             QStringLiteral("mG deviation that lights the yellow LED #3.")),
        real("level4", QStringLiteral("Level 4 beacon (orange)"), 5.0, 0.01, 200.0, 0.5, 2, mG,
             QStringLiteral("mG deviation that lights the orange LED #4 + fires audio alert.")),
        real("level5", QStringLiteral("Level 5 beacon (red)"), 10.0, 0.01, 500.0, 0.5, 2, mG,
             QStringLiteral("mG deviation that flashes the red LED #5 — strongest proximity.")),
        section("section_baseline", QStringLiteral("Baseline Tracking")),
        real("baselineLearn", QStringLiteral("Baseline learn rate"), 0.005, 0.0, 1.0, 0.001, 3, QString(),
             QStringLiteral("How fast the EMA baseline adapts (0=frozen, 1=instant).\nSlow adaptation lets real EMF "
                            "spikes fire while ignoring drift.")),
        check("alertSound", QStringLiteral("Play audible alert on level 4+")),
        section("section_atdd", QStringLiteral("ATDD — Automatic Temperature Deviation Detection")),
        check("atddEnabled", QStringLiteral("Enable ATDD temperature monitoring"),
              QStringLiteral("When enabled, fires blue (cold) or red (warm) alerts every time\nthe temperature drifts past "
                             "the configured delta.\nTemperature deviation alarm.")),
        real("atddDeltaF", QStringLiteral("Alert delta"), 5.0, 0.5, 20.0, 0.5, 1, QStringLiteral("°F"),
             QStringLiteral("Degrees Fahrenheit of temperature change that triggers an ATDD alert.\nThe default fires "
                            "every 5°F; lower values = more sensitive.")),
        choice("tempUnits", QStringLiteral("Temperature display units"), 1,
               {QStringLiteral("Celsius (°C)"), QStringLiteral("Fahrenheit (°F)")},
               QStringLiteral("Unit for on-screen temperature readouts. Internal math uses °C."), 0),
    };
}

}  // namespace QELTQuorvel
