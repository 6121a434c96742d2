// Moving baselines and the four anomaly rules.
#include "ravlix.anomaly.rules.h"

#include <QString>

#include <cmath>
#include <locale>
#include <sstream>

namespace QELTQuorvel {

namespace {

// Turns one sensor reading into a verdict and keeps a slowly moving baseline per sensor kind.
// evaluate updates the kind's baseline first, then measures the reading against it and fills a
// RuleOutcome with display text, severity and, if a rule fires, the alert type and detail. The
// three builders at the end only repackage that outcome as an alert, an event or JSON text, so
// evaluate has to run before them. The baselines are the only state carried between readings.
constexpr const char* kKindNames[4] = {"temperature", "emf", "barometric", "humidity"};
// Both tables are indexed by the numeric SensorType value, so their order must follow it.
constexpr int kPrecision[4] = {1, 2, 1, 1};

QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

// An anomaly's status and trend: the status style follows the severity
// (2 critical, 1 warning), the arrow the direction of the change.
void markAnomaly(RuleOutcome& out, const char* status, uint8_t severity, bool rising) {
    // Leaves out.anomaly alone; evaluate sets that once a detail text exists.
    out.statusText = status;
    out.severity = severity;
    out.statusObjectName = severity >= 2 ? "criticalStatus" : "warningStatus";
    out.trendText = rising ? "^^" : "vv";
    out.trendObjectName = rising ? "trendUp" : "trendDown";
}

}  // namespace

// Built on the first call and shared by every caller, so a reset through one reference clears the
// baselines for all.
AnomalyRules& AnomalyRules::instance() {
    static AnomalyRules rules;
    return rules;
}

void AnomalyRules::reset() {
    // Clearing m_haveBase is what restarts a kind: its next finite reading becomes the baseline
    // outright instead of being averaged with 0.
    m_baseline.fill(0.0);
    m_haveBase.fill(false);
}

const char* AnomalyRules::kindName(int kind) { return kind >= 0 && kind < 4 ? kKindNames[kind] : ""; }

int AnomalyRules::valuePrecision(int kind) { return kind >= 0 && kind < 4 ? kPrecision[kind] : 1; }

RuleOutcome AnomalyRules::evaluate(const SensorReading& reading) {
    RuleOutcome out;
    const int k = static_cast<int>(reading.type);
    // The kind indexes fixed arrays below, so an unknown one leaves here with handled not set.
    if (k < 0 || k > 3) return out;
    out.handled = true;
    out.kind = k;
    out.value = reading.value;

    // A value that is not a finite number would stay in the baseline for
    // ever and silence the kind's rule; it is shown but leaves it alone.
    if (std::isfinite(reading.value)) {
        if (!m_haveBase[k]) {
            // A first reading of 21.5 gives baseline 21.5 and delta 0.
            m_baseline[k] = reading.value;
            m_haveBase[k] = true;
        } else {
            m_baseline[k] = std::fma(m_baseline[k], kBaselineKeep, reading.value * kBaselineTake);
        }
    }
    out.baseline = m_baseline[k];
    out.valueText = QString::number(reading.value, 'f', kPrecision[k]).toStdString();
    // The baseline already includes this reading's share, so the thresholds apply to the change
    // that remains after the update.
    out.delta = reading.value - out.baseline;
    if (!std::isfinite(reading.value) || !m_haveBase[k]) return out;

    const double v = out.value;
    const double d = out.delta;
    QString detail;
    switch (reading.type) {
    case SensorType::Temperature:
        if (d <= kColdSpotDeltaC) {
            markAnomaly(out, "ANOMALY - COLD SPOT", 2, false);
            detail = QStringLiteral("Sudden temperature drop: %1 °C (delta %2)").arg(oneDecimal(v), oneDecimal(d));
        }
        break;
    case SensorType::EMF:
        // Tests the value itself, not the delta, so even the first EMF reading can fire.
        if (v >= kEmfSpikeMilliGauss) {
            markAnomaly(out, "ANOMALY - EMF SPIKE", 2, true);
            detail = QStringLiteral("EMF spike: %1 mG").arg(oneDecimal(v));
        }
        break;
    case SensorType::BarometricPressure:
        if (d <= kPressureDropDeltaHpa) {
            markAnomaly(out, "PRESSURE DROP", 1, false);
            detail = QStringLiteral("Barometric drop: %1 hPa (delta %2)").arg(oneDecimal(v), oneDecimal(d));
        }
        break;
    case SensorType::Humidity:
        if (d >= kHumiditySpikeDeltaPercent) {
            markAnomaly(out, "HUMIDITY SPIKE", 1, true);
            detail = QStringLiteral("Humidity spike: %1 % (delta %2)").arg(oneDecimal(v), oneDecimal(d));
        }
        break;
    }
    // An empty detail means no rule fired, so a new rule must set one to be reported.
    if (detail.isEmpty()) return out;
    out.anomaly = true;
    out.detail = detail.toStdString();
    // For kind 0 this gives "temperature_anomaly".
    out.alertType = std::string(kKindNames[k]) + "_anomaly";
    return out;
}

AlertEvent AnomalyRules::makeAlert(const RuleOutcome& outcome, int64_t timestampUs) {
    AlertEvent alert;
    alert.id = 0;
    alert.alert_type = outcome.alertType;
    alert.severity = outcome.severity;
    alert.source_app = kSourceApp;
    alert.frequency_hz = 0.0;
    alert.amplitude_dbm = 0.0;
    alert.sensor_type = static_cast<uint8_t>(outcome.kind);
    alert.sensor_value = outcome.value;
    alert.description = outcome.detail;
    alert.acknowledged = false;
    alert.correlation_id.clear();
    alert.timestamp_us = timestampUs;
    return alert;
}

ParanormalEvent AnomalyRules::makeParanormalEvent(const RuleOutcome& outcome, int64_t timestampUs) {
    ParanormalEvent event;
    event.type = outcome.alertType;
    event.severity = outcome.severity;
    event.sensor_type = static_cast<SensorType>(outcome.kind);
    event.value = outcome.value;
    event.baseline = outcome.baseline;
    // Baseline and delta travel with the event; the alert has neither.
    event.delta = outcome.delta;
    event.description = outcome.detail;
    event.timestamp_us = timestampUs;
    event.confidence = kEventConfidence;
    return event;
}

std::string AnomalyRules::sensorAlertPayload(const RuleOutcome& outcome) {
    std::ostringstream value;
    // The classic locale keeps a point as decimal sign, as JSON needs. Default stream precision
    // gives six significant digits: 1013.256 becomes 1013.26.
    value.imbue(std::locale::classic());
    value << outcome.value;
    std::string payload;
    payload.reserve(128 + outcome.detail.size());
    payload += "{\"alert_type\":\"";
    payload += outcome.alertType;
    payload += "\",\"severity\":";
    payload += std::to_string(outcome.severity);
    payload += ",\"sensor_type\":";
    payload += std::to_string(outcome.kind);
    payload += ",\"sensor_value\":";
    payload += value.str();
    payload += ",\"description\":\"";
    // Inserted without escaping, so rule texts must stay free of quotes, backslashes and control
    // characters.
    payload += outcome.detail;
    payload += "\"}";
    return payload;
}

}  // namespace QELTQuorvel
