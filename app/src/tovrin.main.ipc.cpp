// IPC glue of the main window: payloads, sensor-alert reading, the receive
// handler and the guarded alert forwarder.
#include "tovrin.main.ipc.h"

#include "quorvel.logging.engine.h"
#include "quorvel.logging.sinks.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace QELTQuorvel {

namespace {

// The type bytes the receive handler switches on. Type 1, the spectrum alert, is declared in the
// header as kIpcSpectrumAlertType because it is only sent; one that arrives falls to the handler's
// default case.
constexpr uint8_t kHeartbeat = 0;
constexpr uint8_t kSensorAlert = 2;
constexpr uint8_t kCorrelationRequest = 3;
constexpr uint8_t kCorrelationResponse = 4;
// A correlation request looks this far back into the alert history.
constexpr int64_t kCorrelationWindowUs = 60'000'000;
constexpr char kSource[] = "quorveltovrin";
// Both keys hold their quotes and colon, so a payload with a space before the colon does not match
// and reads as MissingKey. Space after the colon is skipped.
constexpr char kSensorTypeKey[] = "\"sensor_type\":";
constexpr char kSensorValueKey[] = "\"sensor_value\":";

// The kinds of the companion's messages, as makeCompanionMessageLog lists them.
enum CompanionMessageKind : size_t {
    // The values index the vector in makeCompanionMessageLog, whose size is taken from
    // kUnhandledTypes: that one must stay last, and a new kind needs its entry there too.
    kHeartbeats,
    kCorrelationRequests,
    kSensorAlerts,
    kIgnoredSensorAlerts,
    kUnhandledTypes,
};

std::string real(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// Spelled out rather than std::isspace, which depends on the locale and is undefined for negative
// char values, as payload bytes may be.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string jsonQuoted(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    appendJsonEscaped(out, text);  // the log sinks' escaping: always valid JSON
    out += '"';
    return out;
}

std::string spectrumAlertPayload(const AlertEvent& e) {
    return "{\"alert_type\":" + jsonQuoted(e.alert_type) + ",\"severity\":" + std::to_string(e.severity) +
           ",\"frequency_hz\":" + real(e.frequency_hz) + ",\"amplitude_dbm\":" + real(e.amplitude_dbm) +
           ",\"description\":" + jsonQuoted(e.description) + ",\"correlation_id\":" + jsonQuoted(e.correlation_id) +
           ",\"timestamp_us\":" + std::to_string(e.timestamp_us) + "}";
}

std::string emfSpikePayload(double emfMg, std::optional<double> efVm, int64_t timestampUs) {
    return "{\"alert_type\":\"emf_spike\",\"emf_mg\":" + real(emfMg) +
           ",\"ef_vm\":" + (efVm ? real(*efVm) : std::string("null")) +
           ",\"source\":\"emf390\",\"timestamp_us\":" + std::to_string(timestampUs) + "}";
}

// With no alerts the result is "[]", so a request still gets a well-formed answer.
std::string correlationResponsePayload(const std::vector<AlertEvent>& alerts) {
    std::string out = "[";
    for (size_t i = 0; i < alerts.size(); ++i) {
        const AlertEvent& a = alerts[i];
        if (i) out += ',';
        out += "{\"type\":" + jsonQuoted(a.alert_type) + ",\"freq\":" + real(a.frequency_hz) +
               ",\"amp\":" + real(a.amplitude_dbm) + ",\"ts\":" + std::to_string(a.timestamp_us) + "}";
    }
    out += ']';
    return out;
}

// The type is judged before the value, so another sensor's value is never examined and cannot make
// the alert Malformed. For example {"sensor_type":0,"sensor_value":21.5} gives Temperature with
// 21.5.
SensorAlertReading readSensorAlert(const std::string& payload) {
    SensorAlertReading out;
    const size_t typeAt = payload.find(kSensorTypeKey);
    const size_t valueAt = payload.find(kSensorValueKey);
    // `out` starts as MissingKey, so it can go back untouched.
    if (typeAt == std::string::npos || valueAt == std::string::npos) return out;
    auto malformed = [&out](std::string problem) {
        out.kind = SensorAlertKind::Malformed;
        out.problem = std::move(problem);
        return out;
    };
    auto skipSpace = [&](size_t i) {
        while (i < payload.size() && isSpace(payload[i])) ++i;
        return i;
    };

    size_t i = skipSpace(typeAt + std::strlen(kSensorTypeKey));
    if (i < payload.size() && (payload[i] == '+' || payload[i] == '-')) ++i;
    const size_t digitsAt = i;
    // The digits are checked, not converted, so a type of any length cannot overflow: "00" and
    // "-0" count as 0, "10" does not.
    bool zero = true;
    for (; i < payload.size() && payload[i] >= '0' && payload[i] <= '9'; ++i) {
        if (payload[i] != '0') zero = false;
    }
    // A quoted type or null ends here, since no digit follows the colon.
    if (i == digitsAt) return malformed("sensor type without digits");
    if (!zero) {
        out.kind = SensorAlertKind::OtherSensor;
        return out;
    }

    // The longest run of number characters: a run that reaches the end of
    // the payload was cut off (a sensor alert is an object ending in '}').
    const size_t from = skipSpace(valueAt + std::strlen(kSensorValueKey));
    // strchr also finds the string's own terminator, so without the test for '\0' a zero byte in
    // the payload would count as a number character.
    size_t to = from;
    while (to < payload.size() && std::strchr("+-0123456789.eE", payload[to]) && payload[to] != '\0') ++to;
    if (to == from) return malformed("sensor value is not a number");
    if (to == payload.size()) return malformed("sensor value cut off at the end of the payload");
    // The copy ends where the run ends, so strtod cannot read on into the rest of the payload.
    const std::string number = payload.substr(from, to - from);
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // strtod stops at the first character that does not fit: "1-2" is read only up to the minus,
    // so the end pointer falls short of the run and the text is refused.
    if (end != number.c_str() + number.size()) return malformed("sensor value is not a number");
    // "1e999" is well formed and passes the check above, but strtod returns infinity for it.
    if (!std::isfinite(value)) return malformed("sensor value out of range");
    out.kind = SensorAlertKind::Temperature;
    out.celsius = value;
    return out;
}

std::optional<double> temperatureFromSensorAlert(const std::string& payload) {
    const SensorAlertReading reading = readSensorAlert(payload);
    if (reading.kind != SensorAlertKind::Temperature) return std::nullopt;
    return reading.celsius;
}

ShownSensorAlert sensorAlertForWindow(const IPCMessage& message) {
    return {payloadForDisplay(message.payload), readSensorAlert(message.payload)};
}

size_t shownSize(const ShownSensorAlert& alert) { return visibleTextSize(alert.payload); }

int64_t ipcNowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Takes the mutex that sendIfConnected holds during its send, so once this returns no send is
// using the bridge and later ones find null. Calling it from within a send on the same thread
// would deadlock.
void IpcPeerLink::detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bridge = nullptr;
}

bool IpcPeerLink::sendIfConnected(uint8_t type, const std::string& payload) {
    // Held over the check and the send together; released between them, the bridge could be
    // deleted before sendMessage runs. Sends through one link therefore go one at a time.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bridge || !m_bridge->isConnected()) return false;
    IPCMessage msg;
    msg.type = type;
    msg.source = kSource;
    msg.payload = payload;
    msg.timestamp_us = ipcNowUs();
    return m_bridge->sendMessage(msg);
}

// The callable shares ownership of the link, not of the bridge, so it stays callable after the
// window has let go of both. The send's result is dropped: an alert raised with no peer connected
// is not kept for later.
AlertCallback makeAlertForwarder(std::shared_ptr<IpcPeerLink> link) {
    return [link = std::move(link)](const AlertEvent& event) {
        link->sendIfConnected(kIpcSpectrumAlertType, spectrumAlertPayload(event));
    };
}

std::shared_ptr<PeerMessageLog> makeCompanionMessageLog(PeerMessageLog::Clock clock) {
    // The last enumerator is an index, hence the + 1. Entries are set by index, so each must be
    // filled in here.
    std::vector<PeerMessageLog::Kind> kinds(kUnhandledTypes + 1);
    kinds[kHeartbeats] = {LogLevel::DEBUG, "heartbeats"};
    kinds[kCorrelationRequests] = {LogLevel::INFO, "correlation requests"};
    kinds[kSensorAlerts] = {LogLevel::INFO, "sensor alerts"};
    kinds[kIgnoredSensorAlerts] = {LogLevel::WARN, "ignored sensor alerts"};
    kinds[kUnhandledTypes] = {LogLevel::WARN, "messages of unhandled types"};
    return std::make_shared<PeerMessageLog>("ipc", "QuorvelTovrinRavlix", std::move(kinds), std::move(clock));
}

IPCBridge::MessageCallback makeIpcMessageHandler(IPCBridge* bridge, std::function<void(ShownSensorAlert)> onSensorAlert,
                                                 std::function<std::vector<AlertEvent>(int64_t)> history,
                                                 std::shared_ptr<PeerMessageLog> log) {
    // The alert system is looked up at each request, not when the handler is made.
    if (!history) history = [](int64_t sinceUs) { return AlertSystem::instance().getHistory(sinceUs); };
    // Made once and shared by all copies of the handler, so they count against the same bounds.
    if (!log) log = makeCompanionMessageLog();
    return [bridge, onSensorAlert = std::move(onSensorAlert), history = std::move(history),
            log = std::move(log)](const IPCMessage& msg) {
        switch (msg.type) {
        case kHeartbeat:
            QUORVEL_LOG_PEER(*log, kHeartbeats, "Heartbeat from Ravlix");
            return;
        case kCorrelationRequest: {
            QUORVEL_LOG_PEER(*log, kCorrelationRequests, "CorrelationRequest from Ravlix");
            // The window is counted back from this moment: at 100,000,000 the history is asked for
            // alerts since 40,000,000. The reply is stamped afresh after its payload is built.
            const int64_t now = ipcNowUs();
            IPCMessage reply;
            reply.type = kCorrelationResponse;
            reply.source = kSource;
            reply.payload = correlationResponsePayload(history(now - kCorrelationWindowUs));
            reply.timestamp_us = ipcNowUs();
            bridge->sendMessage(reply);
            return;
        }
        case kSensorAlert: {
            // Made before anything is logged, so the log line carries the cut payload. `shown` is
            // moved into the callback at the end, so both log lines must come before that.
            ShownSensorAlert shown = sensorAlertForWindow(msg);
            QUORVEL_LOG_PEER(*log, kSensorAlerts, "SensorAlert from Ravlix: " + shown.payload);
            // Only Malformed is warned about; a missing key or another sensor is not. The alert
            // still goes to the window in each case.
            if (shown.reading.kind == SensorAlertKind::Malformed)
                QUORVEL_LOG_PEER(*log, kIgnoredSensorAlerts,
                                 "Sensor alert ignored, no temperature: " + shown.reading.problem);
            if (onSensorAlert) onSensorAlert(std::move(shown));
            return;
        }
        default:
            QUORVEL_LOG_PEER(*log, kUnhandledTypes, "Unhandled IPC message type: " + std::to_string(msg.type));
        }
    };
}

}  // namespace QELTQuorvel
