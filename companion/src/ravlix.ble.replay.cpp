// Replay back end of the BLE sensor manager.
#include "ravlix.ble.replay.h"

#include "ravlix.ble.characteristics.h"

namespace QELTQuorvel {

namespace {
// The script's clock is looked at once per tick, so scripted events and advertisements can land
// about one tick late.
constexpr int kTickMs = 20;
}  // namespace

RavlixBleReplay::RavlixBleReplay(const std::string& script, QObject* parent)
    : RavlixBleReplay(parseBleReplayScript(script), parent) {}

// Takes the script apart into its timeline and its list of errors. The timer is set up here but
// not started: script time begins with the first listener.
RavlixBleReplay::RavlixBleReplay(BleReplayScript script, QObject* parent)
    : QObject(parent), m_timeline(std::move(script.events)), m_errors(std::move(script.errors)) {
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { onTick(); });
}

std::unique_ptr<RavlixBleReplay> RavlixBleReplay::fromFile(const std::string& path, QObject* parent, std::string* error) {
    BleReplayScript script;
    if (!readBleReplayFile(path, &script, error)) return nullptr;
    return std::make_unique<RavlixBleReplay>(std::move(script), parent);
}

// The first non-null listener starts both clock and timer, so that moment is time zero of the
// script. Setting another listener later, or null, does not restart it: events go on changing the
// devices, and with no listener their notifications are dropped.
void RavlixBleReplay::setListener(RavlixBleBackendListener* listener) {
    m_listener = listener;
    if (listener && !m_clock.isValid()) {
        m_clock.start();
        m_timer.start();
    }
}

// Queues the answer on the event loop, so a request has returned before its answer arrives. With
// this object as context, Qt drops the call if the object is destroyed first. Each queued function
// must look its device up again, as the state may have changed meanwhile.
void RavlixBleReplay::later(std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); }

void RavlixBleReplay::onTick() {
    const int64_t now = m_clock.elapsed();
    // Events go before advertising, so a peripheral that appears in this tick can already be
    // advertised in it.
    for (const BleReplayEvent& e : m_timeline.takeDue(now)) apply(e);
    if (m_scanning && m_timeline.advertisementDue(now)) advertise();
}

// Searches all services of the device, and the first characteristic with this UUID wins. The 0 for
// an unknown one makes it neither readable nor open to subscription.
uint32_t RavlixBleReplay::propertiesOf(const Device& d, const std::string& characteristicUuid) {
    for (const auto& [service, list] : d.characteristics)
        for (const BleCharacteristic& c : list)
            if (c.uuid == characteristicUuid) return c.properties;
    return 0;
}

void RavlixBleReplay::apply(const BleReplayEvent& e) {
    // Handled before the lookup below, which would otherwise create a device for an event that
    // concerns the radio alone.
    if (e.kind == BleReplayEventKind::State) {
        if (m_listener) m_listener->didUpdateState(static_cast<BlePowerState>(e.state));
        return;
    }
    // Creates the device on first mention, so values or characteristics may come before its
    // Peripheral event. Until that event it is not advertised.
    Device& d = m_devices[e.device];
    d.peripheral.identifier = e.device;
    switch (e.kind) {
    case BleReplayEventKind::Peripheral:
        d.rssi = e.rssi;
        // A repeated Peripheral event without a name keeps the earlier one; RSSI and services are
        // replaced in any case.
        if (e.name) d.peripheral.name = e.name;
        d.services = e.services;
        d.advertising = true;
        break;
    case BleReplayEventKind::Characteristic:
        d.characteristics[e.service].push_back({e.characteristic, e.properties});
        break;
    case BleReplayEventKind::Value:
        // Stored even when nobody is subscribed, so that a later readValue finds the latest value.
        d.values[e.characteristic] = e.value;
        if (m_listener && d.connected && d.notifying.count(e.characteristic))
            m_listener->didUpdateValue(d.peripheral, e.characteristic, e.value, std::nullopt);
        break;
    case BleReplayEventKind::Error:
        // On a live link the error is reported at once, subscribed or not. Otherwise it waits for
        // the next read of that characteristic, and a newer error replaces a waiting one.
        if (m_listener && d.connected) m_listener->didUpdateValue(d.peripheral, e.characteristic, {}, e.text);
        else d.pendingErrors[e.characteristic] = e.text;
        break;
    case BleReplayEventKind::Disconnect:
        if (!d.connected) return;
        d.connected = false;
        // Subscriptions end with the link, so the central has to subscribe again after
        // reconnecting. Values and characteristics stay.
        d.notifying.clear();
        if (m_listener) m_listener->didDisconnectPeripheral(d.peripheral);
        break;
    // Waits for the next connection request, which uses it up; an existing link is not touched.
    case BleReplayEventKind::ConnectFail: d.connectFailure = e.text; break;
    case BleReplayEventKind::State: break;
    }
}

void RavlixBleReplay::advertise() {
    if (!m_listener) return;
    // Connected devices are advertised too, so the listener must cope with repeats. It may ask for
    // a connection from inside this loop, because connectPeripheral only queues its work.
    for (auto& [id, d] : m_devices) {
        if (!d.advertising) continue;
        // An empty filter lets every advertising device through; otherwise one shared service is
        // enough.
        bool match = m_scanFilter.empty();
        for (const auto& s : d.services)
            for (const auto& f : m_scanFilter) match = match || s == f;
        if (match) m_listener->didDiscoverPeripheral(d.peripheral, d.rssi);
    }
}

void RavlixBleReplay::scanForPeripherals(const std::vector<std::string>& serviceUuids) {
    m_scanFilter.clear();
    for (const auto& s : serviceUuids) m_scanFilter.push_back(normalizeBleUuid(s));
    m_scanning = true;
}

void RavlixBleReplay::stopScan() { m_scanning = false; }

void RavlixBleReplay::connectPeripheral(const std::string& identifier) {
    later([this, identifier] {
        auto it = m_devices.find(identifier);
        if (!m_listener || it == m_devices.end()) return;
        Device& d = it->second;
        if (d.connectFailure) {
            const std::optional<std::string> why = d.connectFailure;
            // Cleared before reporting, so the failure happens once and a retry can succeed.
            d.connectFailure.reset();
            m_listener->didFailToConnectPeripheral(d.peripheral, why);
            return;
        }
        if (d.connected) return;
        d.connected = true;
        m_listener->didConnectPeripheral(d.peripheral);
    });
}

void RavlixBleReplay::discoverServices(const std::string& identifier, const std::vector<std::string>& serviceUuids) {
    later([this, identifier, serviceUuids] {
        auto it = m_devices.find(identifier);
        // A link that dropped since the request gets no answer at all, not an error.
        if (!m_listener || it == m_devices.end() || !it->second.connected) return;
        std::vector<std::string> found;
        // Keeps the device's own order of services. Finding none is still answered, with an empty
        // list and no error; unlike in a scan, an empty request matches nothing.
        for (const auto& s : it->second.services)
            for (const auto& want : serviceUuids)
                if (normalizeBleUuid(want) == s) found.push_back(s);
        m_listener->didDiscoverServices(it->second.peripheral, found, std::nullopt);
    });
}

void RavlixBleReplay::discoverCharacteristics(const std::string& identifier, const std::string& serviceUuid) {
    later([this, identifier, serviceUuid] {
        auto it = m_devices.find(identifier);
        if (!m_listener || it == m_devices.end() || !it->second.connected) return;
        // The service UUID goes back as the caller wrote it, and only the lookup uses the
        // normalized form. An unknown service yields an empty list.
        m_listener->didDiscoverCharacteristics(it->second.peripheral, serviceUuid,
                                               it->second.characteristics[normalizeBleUuid(serviceUuid)], std::nullopt);
    });
}

// Takes effect at once and sends no answer. A value already stored is not delivered on
// subscribing: the central gets it through readValue, or waits for the next Value event.
void RavlixBleReplay::setNotifyValue(const std::string& identifier, const std::string& characteristicUuid, bool enabled) {
    auto it = m_devices.find(identifier);
    if (it == m_devices.end()) return;
    const std::string c = normalizeBleUuid(characteristicUuid);
    // A characteristic that neither notifies nor indicates has no
    // configuration descriptor: the subscription never takes.
    if (enabled && offersSubscription(propertiesOf(it->second, c))) it->second.notifying.insert(c);
    else it->second.notifying.erase(c);
}

void RavlixBleReplay::readValue(const std::string& identifier, const std::string& characteristicUuid) {
    later([this, identifier, c = normalizeBleUuid(characteristicUuid)] {
        auto it = m_devices.find(identifier);
        if (!m_listener || it == m_devices.end() || !it->second.connected) return;
        Device& d = it->second;
        // A waiting error comes before the permission check and the stored value, and is used up
        // by this read: the next read proceeds normally.
        if (auto e = d.pendingErrors.find(c); e != d.pendingErrors.end()) {
            // Copied first, because the erase destroys the string it came from.
            const std::string why = e->second;
            d.pendingErrors.erase(e);
            m_listener->didUpdateValue(d.peripheral, c, {}, why);
            return;
        }
        if (!(propertiesOf(d, c) & kBlePropertyRead)) {
            m_listener->didUpdateValue(d.peripheral, c, {}, std::string("Read not permitted"));
            return;
        }
        // With no value scripted so far, the read stays unanswered.
        if (auto v = d.values.find(c); v != d.values.end()) m_listener->didUpdateValue(d.peripheral, c, v->second, std::nullopt);
    });
}

}  // namespace QELTQuorvel
