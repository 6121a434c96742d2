// The main window's side of the link with the companion program: the JSON
// payloads it sends, the reading of a companion sensor alert, the receive
// handler, and the alert forwarder that must never outlive the bridge it
// sends on.
#pragma once

#include "quorvel.alert.system.h"
#include "quorvel.ipc.bridge.h"
#include "quorvel.ipc.peer.log.h"
#include "quorvel.text.cut.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace QELTQuorvel {

// Pure; any thread. Fixed key order, no white space, reals with six decimals.
std::string jsonQuoted(const std::string& text);
std::string spectrumAlertPayload(const AlertEvent& event);
// An electric field the meter did not give in that reading is null.
std::string emfSpikePayload(double emfMg, std::optional<double> efVm, int64_t timestampUs);
std::string correlationResponsePayload(const std::vector<AlertEvent>& alerts);

// Pure. What a companion sensor alert says about temperature. The payload
// is read by plain byte search for "sensor_type": and "sensor_value":.
enum class SensorAlertKind : uint8_t {
    Temperature,  // type 0 with a finite value: `celsius` holds it
    OtherSensor,  // a type with digits other than 0: nothing to fan out
    MissingKey,   // either key absent: nothing to fan out
    Malformed,    // a type without digits, or a type 0 whose value is not a
                  // finite number (text, null, nan, out of range, cut off)
};
struct SensorAlertReading {
    SensorAlertKind kind = SensorAlertKind::MissingKey;
    double celsius = 0.0;
    std::string problem;  // for Malformed: what was wrong, for the log
};
SensorAlertReading readSensorAlert(const std::string& payload);
// The temperature of a sensor alert, only for SensorAlertKind::Temperature.
std::optional<double> temperatureFromSensorAlert(const std::string& payload);

// What the window gets of a companion sensor alert: its payload cut so that
// the views show at most kShownPayloadBytes of it (payloadForDisplay; the
// views show it through visibleText) and what the whole payload says about
// temperature. Made
// on the receive thread, so the window never holds nor reads a large payload.
struct ShownSensorAlert {
    std::string payload;
    SensorAlertReading reading;
};
// Pure; any thread.
ShownSensorAlert sensorAlertForWindow(const IPCMessage& message);
// The bytes the views lay out for the alert's payload (its visibleText): what
// the window's feed counts against its bound. Pure; any thread.
size_t shownSize(const ShownSensorAlert& alert);

// The message type of a spectrum alert and of an EMF spike.
inline constexpr uint8_t kIpcSpectrumAlertType = 1;

// System clock in microseconds since the Unix epoch.
int64_t ipcNowUs();

// The bridge as the alert forwarder sees it. The window detaches it before
// deleting the bridge; a forwarder called after that (the alert system keeps
// its callables until shut down) sends nothing.
class IpcPeerLink {
public:
    explicit IpcPeerLink(IPCBridge* bridge) : m_bridge(bridge) {}
    // Any thread. Waits for a send under way.
    void detach();
    // Any thread. False when detached, not connected or the send failed.
    bool sendIfConnected(uint8_t type, const std::string& payload);

private:
    std::mutex m_mutex;
    IPCBridge* m_bridge;
};

// The callable for AlertSystem::addCallback: each alert goes to the peer as a
// type 1 message while a peer is connected and the link is attached.
AlertCallback makeAlertForwarder(std::shared_ptr<IpcPeerLink> link);

// What the log keeps of the companion's messages (module "ipc"): each kind
// of message it can send bounded on its own, summed up as "N sensor alerts
// from QuorvelTovrinRavlix not logged one by one". clock: as PeerMessageLog's.
std::shared_ptr<PeerMessageLog> makeCompanionMessageLog(PeerMessageLog::Clock clock = {});

// The bridge's message callback (runs on its receive thread). `bridge` must
// outlive the handler, which it does: the bridge owns it. `onSensorAlert`
// receives every type 2 message as the window shows it (sensorAlertForWindow)
// and must only post to the GUI thread. `history` gives the alerts since a
// time (AlertSystem's by default). Every line the handler logs goes through
// `log` (makeCompanionMessageLog() when null): a sensor alert's payload cut
// as the window shows it.
IPCBridge::MessageCallback makeIpcMessageHandler(
    IPCBridge* bridge, std::function<void(ShownSensorAlert)> onSensorAlert,
    std::function<std::vector<AlertEvent>(int64_t sinceUs)> history = {},
    std::shared_ptr<PeerMessageLog> log = {});

}  // namespace QELTQuorvel
