// IPC glue of the main window: payloads, sensor-alert reading, the receive
// handler and the guarded alert forwarder.
#include "tovrin.main.ipc.h"

#include "quorvel.logging.engine.h"
#include "quorvel.logging.sinks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace QELTQuorvel {

namespace {

constexpr uint8_t kHeartbeat = 0;
constexpr uint8_t kSpectrumAlert = 1;
constexpr uint8_t kSensorAlert = 2;
constexpr uint8_t kCorrelationRequest = 3;
constexpr uint8_t kCorrelationResponse = 4;
// A correlation request looks this far back into the alert history.
constexpr int64_t kCorrelationWindowUs = 60'000'000;
constexpr char kSource[] = "quorveltovrin";
constexpr char kSensorTypeKey[] = "\"sensor_type\":";
constexpr char kSensorValueKey[] = "\"sensor_value\":";

std::string real(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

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

std::string emfSpikePayload(double emfMg, double efVm, int64_t timestampUs) {
    return "{\"alert_type\":\"emf_spike\",\"emf_mg\":" + real(emfMg) + ",\"ef_vm\":" + real(efVm) +
           ",\"source\":\"emf390\",\"timestamp_us\":" + std::to_string(timestampUs) + "}";
}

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

std::optional<double> temperatureFromSensorAlert(const std::string& payload) {
    const size_t typeAt = payload.find(kSensorTypeKey);
    const size_t valueAt = payload.find(kSensorValueKey);
    if (typeAt == std::string::npos || valueAt == std::string::npos) return std::nullopt;

    // The payload is not NUL-terminated at the number, so copy a bounded tail.
    auto tail = [&](size_t from) {
        std::string rest = payload.substr(from, 64);
        size_t i = 0;
        while (i < rest.size() && isSpace(rest[i])) ++i;
        return rest.substr(i);
    };
    const std::string typeText = tail(typeAt + std::strlen(kSensorTypeKey));
    size_t i = 0;
    bool negative = false;
    if (i < typeText.size() && (typeText[i] == '+' || typeText[i] == '-')) negative = typeText[i++] == '-';
    long long type = 0;
    while (i < typeText.size() && typeText[i] >= '0' && typeText[i] <= '9' && type < 1'000'000)
        type = type * 10 + (typeText[i++] - '0');
    if (negative) type = -type;
    if (type != 0) return std::nullopt;

    const std::string valueText = tail(valueAt + std::strlen(kSensorValueKey));
    char* end = nullptr;
    const double value = std::strtod(valueText.c_str(), &end);
    if (end == valueText.c_str()) return 0.0;
    return value;
}

int64_t ipcNowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void IpcPeerLink::detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bridge = nullptr;
}

bool IpcPeerLink::sendIfConnected(uint8_t type, const std::string& payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bridge || !m_bridge->isConnected()) return false;
    IPCMessage msg;
    msg.type = type;
    msg.source = kSource;
    msg.payload = payload;
    msg.timestamp_us = ipcNowUs();
    return m_bridge->sendMessage(msg);
}

AlertCallback makeAlertForwarder(std::shared_ptr<IpcPeerLink> link) {
    return [link = std::move(link)](const AlertEvent& event) {
        link->sendIfConnected(kSpectrumAlert, spectrumAlertPayload(event));
    };
}

IPCBridge::MessageCallback makeIpcMessageHandler(IPCBridge* bridge,
                                                 std::function<void(const IPCMessage&)> onSensorAlert,
                                                 std::function<std::vector<AlertEvent>(int64_t)> history) {
    if (!history) history = [](int64_t sinceUs) { return AlertSystem::instance().getHistory(sinceUs); };
    return [bridge, onSensorAlert = std::move(onSensorAlert), history = std::move(history)](const IPCMessage& msg) {
        switch (msg.type) {
        case kHeartbeat:
            QUORVEL_LOG(LogLevel::DEBUG, "ipc", "Heartbeat from Ravlix");
            return;
        case kCorrelationRequest: {
            QUORVEL_LOG(LogLevel::INFO, "ipc", "CorrelationRequest from Ravlix");
            const int64_t now = ipcNowUs();
            IPCMessage reply;
            reply.type = kCorrelationResponse;
            reply.source = kSource;
            reply.payload = correlationResponsePayload(history(now - kCorrelationWindowUs));
            reply.timestamp_us = ipcNowUs();
            bridge->sendMessage(reply);
            return;
        }
        case kSensorAlert:
            QUORVEL_LOG(LogLevel::INFO, "ipc", "SensorAlert from Ravlix: " + msg.payload);
            if (onSensorAlert) onSensorAlert(msg);
            return;
        default:
            QUORVEL_LOG(LogLevel::WARN, "ipc", "Unhandled IPC message type: " + std::to_string(msg.type));
        }
    };
}

}  // namespace QELTQuorvel
