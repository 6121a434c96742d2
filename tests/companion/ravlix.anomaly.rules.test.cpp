// Anomaly rules: baseline seeding and movement, the boundary of every rule,
// the panel states, and the records an anomaly becomes (alert, payload for
// the main program, correlation event).
#include "ravlix.anomaly.rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace QELTQuorvel;

namespace {

// Only the kind and the value vary between readings. Sensor id and timestamp are fixed, so any
// difference between two outcomes comes from these two arguments or from the baseline held in the
// rules object.
SensorReading reading(SensorType type, double value) {
    SensorReading r;
    r.sensor_id = "AA:BB:CC:00:00:01";
    r.type = type;
    r.timestamp_us = 1'800'000'000'000'000;
    r.value = value;
    return r;
}

}  // namespace

// With no earlier reading to compare against, the value itself becomes the baseline. The delta is
// therefore zero, and a rule based on change cannot fire on a first reading.
TEST(AnomalyRules, FirstReadingSeedsTheBaselineAndIsNormal) {
    AnomalyRules rules;
    const RuleOutcome out = rules.evaluate(reading(SensorType::Temperature, 20.0));
    EXPECT_TRUE(out.handled);
    EXPECT_FALSE(out.anomaly);
    EXPECT_EQ(out.valueText, "20.0");
    EXPECT_DOUBLE_EQ(out.baseline, 20.0);
    EXPECT_DOUBLE_EQ(out.delta, 0.0);
    EXPECT_EQ(out.statusText, "NORMAL");
    EXPECT_EQ(out.statusObjectName, "normalStatus");
    EXPECT_EQ(out.trendText, "--");
    EXPECT_EQ(out.trendObjectName, "trendStable");
}

TEST(AnomalyRules, BoundaryOfEachRule) {
    // Each row: a settled baseline (seed), then one reading.
    const struct {
        const char* name;
        SensorType type;
        // For EMF the seed only shows that the baseline has no say: 100.0 fires although it lies
        // well below a seed of 150.0.
        double seed;
        double value;
        bool anomaly;
    } kCases[] = {
        {"cold-spot-fall-of-2.94-is-normal", SensorType::Temperature, 20.0, 17.0, false},
        {"cold-spot-fall-of-3.04-fires", SensorType::Temperature, 20.0, 16.9, true},
        {"cold-spot-rise-never-fires", SensorType::Temperature, 20.0, 40.0, false},
        {"cold-spot-at-threshold-over-0.98-fires", SensorType::Temperature, 20.0, 20.0 - 3.0 / 0.98 - 1e-9, true},
        {"cold-spot-just-short-of-threshold", SensorType::Temperature, 20.0, 20.0 - 3.0 / 0.98 + 1e-6, false},
        {"emf-exactly-100-fires", SensorType::EMF, 150.0, 100.0, true},
        {"emf-99.9-is-normal-whatever-the-baseline", SensorType::EMF, 0.0, 99.9, false},
        {"pressure-drop-fires-at-3-over-0.98", SensorType::BarometricPressure, 1013.0, 1013.0 - 3.0 / 0.98 - 1e-9, true},
        {"pressure-drop-short-of-it-is-normal", SensorType::BarometricPressure, 1013.0, 1010.0, false},
        {"humidity-rise-of-16-fires", SensorType::Humidity, 40.0, 56.0, true},
        {"humidity-rise-just-short-of-15-over-0.98", SensorType::Humidity, 40.0, 40.0 + 15.0 / 0.98 - 1e-6, false},
        {"humidity-fall-never-fires", SensorType::Humidity, 60.0, 20.0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new object per row, so that the first evaluate seeds the baseline and the second is
        // the reading under test. A shared object would carry one row's baseline into the next.
        AnomalyRules rules;
        rules.evaluate(reading(c.type, c.seed));
        EXPECT_EQ(rules.evaluate(reading(c.type, c.value)).anomaly, c.anomaly);
    }
}

TEST(AnomalyRules, EmfRuleTestsTheValueSoTheFirstReadingFires) {
    AnomalyRules rules;
    const RuleOutcome out = rules.evaluate(reading(SensorType::EMF, 123.456));
    EXPECT_TRUE(out.anomaly);
    EXPECT_EQ(out.valueText, "123.46");  // two decimals for EMF
    // The detail text rounds to one decimal, while the panel value above keeps two.
    EXPECT_EQ(out.detail, "EMF spike: 123.5 mG");
    EXPECT_EQ(out.alertType, "emf_anomaly");
    EXPECT_EQ(out.severity, 2);
    EXPECT_EQ(out.statusText, "ANOMALY - EMF SPIKE");
    EXPECT_EQ(out.statusObjectName, "criticalStatus");
    EXPECT_EQ(out.trendText, "^^");
    EXPECT_EQ(out.trendObjectName, "trendUp");
}

TEST(AnomalyRules, PanelStateAndTextsOfEachAnomaly) {
    const struct {
        const char* name;
        SensorType type;
        // The deltas in the detail texts follow from these two numbers: 17.8 - 21.0 = -3.2, times
        // 0.98 is -3.136, shown as -3.1; 56.0 - 40.0 = 16, times 0.98 is 15.68, shown as 15.7.
        double seed, value;
        const char* status;
        const char* statusObject;
        const char* trend;
        const char* trendObject;
        const char* detail;
        const char* alertType;
        int severity;
    } kCases[] = {
        {"cold-spot", SensorType::Temperature, 21.0, 17.8, "ANOMALY - COLD SPOT", "criticalStatus", "vv", "trendDown",
         "Sudden temperature drop: 17.8 °C (delta -3.1)", "temperature_anomaly", 2},
        {"pressure-drop", SensorType::BarometricPressure, 1013.2, 1008.0, "PRESSURE DROP", "warningStatus", "vv",
         "trendDown", "Barometric drop: 1008.0 hPa (delta -5.1)", "barometric_anomaly", 1},
        {"humidity-spike", SensorType::Humidity, 40.0, 56.0, "HUMIDITY SPIKE", "warningStatus", "^^", "trendUp",
         "Humidity spike: 56.0 % (delta 15.7)", "humidity_anomaly", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        AnomalyRules rules;
        rules.evaluate(reading(c.type, c.seed));
        const RuleOutcome out = rules.evaluate(reading(c.type, c.value));
        // A failed ASSERT leaves the whole test, so the rows after it are not run.
        ASSERT_TRUE(out.anomaly);
        EXPECT_EQ(out.statusText, c.status);
        EXPECT_EQ(out.statusObjectName, c.statusObject);
        EXPECT_EQ(out.trendText, c.trend);
        EXPECT_EQ(out.trendObjectName, c.trendObject);
        EXPECT_EQ(out.detail, c.detail);
        EXPECT_EQ(out.alertType, c.alertType);
        EXPECT_EQ(out.severity, c.severity);
    }
}

TEST(AnomalyRules, BaselineMovesByTwoPercentPerReadingPerKind) {
    AnomalyRules rules;
    rules.evaluate(reading(SensorType::Temperature, 21.0));
    const RuleOutcome out = rules.evaluate(reading(SensorType::Temperature, 17.8));
    // 21.0 * 0.98 + 17.8 * 0.02 = 20.936. The fma call rounds once, and the comparison tolerates a
    // few units in the last place, so the rules may compute the sum in another order.
    EXPECT_DOUBLE_EQ(out.baseline, std::fma(21.0, 0.98, 17.8 * 0.02));
    // The delta is measured from the baseline after it moved: 17.8 - 20.936 = -3.136, not -3.2.
    EXPECT_DOUBLE_EQ(out.delta, 17.8 - out.baseline);
    // Kinds keep separate baselines.
    EXPECT_FALSE(rules.hasBaseline(static_cast<int>(SensorType::Humidity)));
    // The first humidity reading seeds its own baseline at 50.0 instead of being blended with the
    // temperature one.
    rules.evaluate(reading(SensorType::Humidity, 50.0));
    EXPECT_DOUBLE_EQ(rules.baseline(static_cast<int>(SensorType::Humidity)), 50.0);
    EXPECT_DOUBLE_EQ(rules.baseline(static_cast<int>(SensorType::Temperature)), out.baseline);
}

TEST(AnomalyRules, UnknownTypesAndNonNumbersChangeNothing) {
    AnomalyRules rules;
    // The four kinds are numbered 0 to 3, so 4 matches no rule and comes back unhandled, even with
    // a value that would fire as EMF.
    EXPECT_FALSE(rules.evaluate(reading(static_cast<SensorType>(4), 500.0)).handled);
    rules.evaluate(reading(SensorType::Temperature, 20.0));
    const RuleOutcome nan = rules.evaluate(reading(SensorType::Temperature, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(nan.handled);
    EXPECT_FALSE(nan.anomaly);
    EXPECT_EQ(nan.statusText, "NORMAL");
    // A non-number does not poison the baseline: the next cold spot still fires.
    EXPECT_DOUBLE_EQ(rules.baseline(0), 20.0);
    // From the kept baseline of 20.0 this gives 19.93 and a delta of -3.43. Had NaN been blended
    // in, the baseline would stay NaN and every later comparison would be false.
    EXPECT_TRUE(rules.evaluate(reading(SensorType::Temperature, 16.5)).anomaly);
    // Infinity would pass a plain test for 100 or more, so the value must be checked for being
    // finite before the EMF rule.
    EXPECT_FALSE(rules.evaluate(reading(SensorType::EMF, std::numeric_limits<double>::infinity())).anomaly);
}

TEST(AnomalyRules, SensorAlertPayloadByteForByte) {
    const struct {
        const char* name;
        SensorType type;
        double seed, value;
        // The raw strings need the j delimiter because the descriptions contain a closing
        // parenthesis followed by a quote, which would end a plain raw string early. The value is
        // written with up to six significant digits, independently of the one-decimal description:
        // 1005.456789 gives 1005.46 in one and 1005.5 in the other. 58.25 is an exact tie and is
        // expected as 58.3; rounding half to even would give 58.2.
        const char* payload;
    } kCases[] = {
        {"cold-spot-value-in-shortest-form", SensorType::Temperature, 21.0, 17.8,
         R"j({"alert_type":"temperature_anomaly","severity":2,"sensor_type":0,"sensor_value":17.8,"description":"Sudden temperature drop: 17.8 °C (delta -3.1)"})j"},
        {"whole-value-has-no-decimals", SensorType::EMF, 0.0, 100.0,
         R"j({"alert_type":"emf_anomaly","severity":2,"sensor_type":1,"sensor_value":100,"description":"EMF spike: 100.0 mG"})j"},
        {"pressure-rounded-to-six-significant-digits", SensorType::BarometricPressure, 1013.25, 1005.456789,
         R"j({"alert_type":"barometric_anomaly","severity":1,"sensor_type":2,"sensor_value":1005.46,"description":"Barometric drop: 1005.5 hPa (delta -7.6)"})j"},
        {"percent-sign-in-the-description", SensorType::Humidity, 40.0, 58.25,
         R"j({"alert_type":"humidity_anomaly","severity":1,"sensor_type":3,"sensor_value":58.25,"description":"Humidity spike: 58.3 % (delta 17.9)"})j"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        AnomalyRules rules;
        // EMF fires on its first reading, so its seed is unused. The other kinds need the seed, or
        // their delta would be zero.
        if (c.type != SensorType::EMF) rules.evaluate(reading(c.type, c.seed));
        const RuleOutcome out = rules.evaluate(reading(c.type, c.value));
        ASSERT_TRUE(out.anomaly);
        EXPECT_EQ(AnomalyRules::sensorAlertPayload(out), c.payload);
    }
}

TEST(AnomalyRules, AlertAndCorrelationRecordsOfAnAnomaly) {
    AnomalyRules rules;
    rules.evaluate(reading(SensorType::Temperature, 21.0));
    const RuleOutcome out = rules.evaluate(reading(SensorType::Temperature, 17.8));
    // The second argument becomes the record's timestamp; the reading's own time is not used.
    const AlertEvent alert = AnomalyRules::makeAlert(out, 42);
    EXPECT_EQ(alert.id, 0);
    EXPECT_EQ(alert.alert_type, "temperature_anomaly");
    EXPECT_EQ(alert.severity, 2);
    EXPECT_EQ(alert.source_app, "quorveltovrinravlix");
    EXPECT_EQ(alert.sensor_type, 0);
    EXPECT_DOUBLE_EQ(alert.sensor_value, 17.8);
    EXPECT_EQ(alert.description, out.detail);
    EXPECT_FALSE(alert.acknowledged);
    EXPECT_TRUE(alert.correlation_id.empty());
    EXPECT_EQ(alert.timestamp_us, 42);

    // The correlation event also carries the baseline and delta, which must match the outcome that
    // fired.
    const ParanormalEvent event = AnomalyRules::makeParanormalEvent(out, 42);
    EXPECT_EQ(event.type, "temperature_anomaly");
    EXPECT_EQ(event.severity, 2);
    EXPECT_DOUBLE_EQ(event.baseline, out.baseline);
    EXPECT_DOUBLE_EQ(event.delta, out.delta);
    EXPECT_DOUBLE_EQ(event.confidence, 0.8);
    EXPECT_EQ(event.timestamp_us, 42);
}
