// The companion's judgement of one sensor reading: a moving baseline per
// sensor kind and one fixed rule per kind (cold spot, EMF spike, pressure
// drop, humidity spike), plus the records an anomaly turns into: the alert,
// the sensor-alert payload for the main program and the event for the
// correlation engine. Plain logic, no widgets.
#pragma once

#include "quorvel.alert.system.h"
#include "quorvel.time.series.h"
#include "ravlix.correlation.engine.h"

#include <array>
#include <cstdint>
#include <string>

namespace QELTQuorvel {

// What one reading does to its kind's panel and whether it is an anomaly.
struct RuleOutcome {
    bool handled = false;  // false for a type above humidity: nothing changes
    int kind = 0;          // the SensorType as an index 0..3
    double value = 0.0;
    double baseline = 0.0;  // after this reading
    double delta = 0.0;     // value - baseline
    std::string valueText;  // for the value label
    std::string statusText = "NORMAL";
    std::string statusObjectName = "normalStatus";
    std::string trendText = "--";
    std::string trendObjectName = "trendStable";
    bool anomaly = false;
    std::string alertType;  // "<kind>_anomaly"
    std::string detail;     // description of the anomaly
    uint8_t severity = 0;
};

// Not thread-safe: the companion calls it from the GUI thread only.
class AnomalyRules {
public:
    // Thresholds of the rules. The baseline moves by 2 % of each reading, so
    // from a settled baseline the smallest step that fires is threshold / 0.98.
    static constexpr double kColdSpotDeltaC = -3.0;
    static constexpr double kEmfSpikeMilliGauss = 100.0;  // tested on the value itself
    static constexpr double kPressureDropDeltaHpa = -3.0;
    static constexpr double kHumiditySpikeDeltaPercent = 15.0;
    static constexpr double kBaselineKeep = 0.98;
    static constexpr double kBaselineTake = 0.02;
    static constexpr double kEventConfidence = 0.8;
    static constexpr char kSourceApp[] = "quorveltovrinravlix";

    // The baselines of the whole program: every sensor of a kind feeds one.
    static AnomalyRules& instance();

    // Moves the kind's baseline and applies its rule.
    RuleOutcome evaluate(const SensorReading& reading);
    // Forgets every baseline (tests).
    void reset();

    bool hasBaseline(int kind) const { return kind >= 0 && kind < 4 && m_haveBase[kind]; }
    double baseline(int kind) const { return kind >= 0 && kind < 4 ? m_baseline[kind] : 0.0; }

    // "temperature", "emf", "barometric", "humidity"; empty above 3.
    static const char* kindName(int kind);
    // Decimals of the value label: 1, 2, 1, 1.
    static int valuePrecision(int kind);

    // The alert fired for an anomaly (id 0, taken at timestampUs).
    static AlertEvent makeAlert(const RuleOutcome& outcome, int64_t timestampUs);
    // The correlation engine's record of the anomaly.
    static ParanormalEvent makeParanormalEvent(const RuleOutcome& outcome, int64_t timestampUs);
    // {"alert_type":..,"severity":N,"sensor_type":N,"sensor_value":X,"description":..}
    // with no blanks, in this member order; the value in the default stream
    // form (six significant digits). The two texts are the rules' own and
    // hold no quote or backslash, so they go in as they are.
    static std::string sensorAlertPayload(const RuleOutcome& outcome);

private:
    std::array<double, 4> m_baseline{};
    std::array<bool, 4> m_haveBase{};
};

}  // namespace QELTQuorvel
