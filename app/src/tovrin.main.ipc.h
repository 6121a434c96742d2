// The main window's side of the link with the companion program: the JSON
// payloads it sends, the reading of a companion sensor alert, the receive
// handler, and the alert forwarder that must never outlive the bridge it
// sends on.
#pragma once

#include "quorvel.alert.system.h"
#include "quorvel.ipc.bridge.h"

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
std::string emfSpikePayload(double emfMg, double efVm, int64_t timestampUs);
std::string correlationResponsePayload(const std::vector<AlertEvent>& alerts);

// Pure. The temperature of a companion sensor alert: present only when the
// payload holds both "sensor_type": and "sensor_value": and the type reads
// as 0. A type without digits reads as 0; a value that is not a number as 0.0.
std::optional<double> temperatureFromSensorAlert(const std::string& payload);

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

// The bridge's message callback (runs on its receive thread). `bridge` must
// outlive the handler, which it does: the bridge owns it. `onSensorAlert`
// receives a copy of every type 2 message and must only post to the GUI
// thread. `history` gives the alerts since a time (AlertSystem's by default).
IPCBridge::MessageCallback makeIpcMessageHandler(
    IPCBridge* bridge, std::function<void(const IPCMessage&)> onSensorAlert,
    std::function<std::vector<AlertEvent>(int64_t sinceUs)> history = {});

}  // namespace QELTQuorvel
