// Qt Bluetooth (BlueZ) back end of the BLE sensor manager, and the choice
// between it and the replay.
#include "ravlix.ble.backend.h"

#include "quorvel.logging.engine.h"
#include "ravlix.ble.characteristics.h"
#include "ravlix.ble.replay.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QTimer>

#include <map>

namespace QELTQuorvel {

namespace {

// Drives BLE links through Qt Bluetooth and turns Qt's signals into listener callbacks, or hands
// the job to a scripted replay when the environment names one. A sighting that passes the filter
// is stored under its address text; connecting needs that stored record and opens a link, and the
// link's controller and service objects then feed the later steps, each started by a further call.
// A call for an address without a link does nothing. UUIDs are normalised on both sides before
// they are compared, so the spelling a caller uses does not matter.
std::string uuidText(const QBluetoothUuid& uuid) { return normalizeBleUuid(uuid.toString().toStdString()); }

// A normalised text of four hex digits is an assigned number: "181A" becomes the 16-bit value
// 0x181A. Longer text goes to Qt to parse as a full UUID.
QBluetoothUuid toQtUuid(const std::string& text) {
    const std::string norm = normalizeBleUuid(text);
    if (norm.size() == 4) return QBluetoothUuid(static_cast<quint16>(std::stoul(norm, nullptr, 16)));
    return QBluetoothUuid(QString::fromStdString(norm));
}

// The agent, controllers and service objects are created with this object as their parent and die
// with it at the latest; the raw pointers below do not own them.
class QtRavlixBleBackend : public QObject, public RavlixBleBackend {
public:
    explicit QtRavlixBleBackend(QObject* parent) : QObject(parent) {
        // Without a usable adapter there is no agent: scans then do nothing and reportState() says
        // Unsupported.
        if (!m_local.isValid()) return;
        m_agent = new QBluetoothDeviceDiscoveryAgent(this);
        // Zero means no time limit, so the scan runs until stopScan() ends it.
        m_agent->setLowEnergyDiscoveryTimeout(0);
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &QtRavlixBleBackend::onSeen);
        // A device whose first sighting failed the filter gets another chance when Qt updates its
        // record.
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { onSeen(info); });
        connect(&m_local, &QBluetoothLocalDevice::hostModeStateChanged, this, [this] { reportState(); });
    }

    void setListener(RavlixBleBackendListener* listener) override {
        m_listener = listener;
        // The first state report waits for the event loop, so the listener is not called back
        // while it is still being set up. With this object as context, the report is dropped if
        // the back end is gone by then.
        if (listener) QTimer::singleShot(0, this, [this] { reportState(); });
    }

    void scanForPeripherals(const std::vector<std::string>& serviceUuids) override {
        // The filter is replaced even when a scan is already running; that scan goes on and later
        // sightings are tested against the new list.
        m_filter.clear();
        for (const auto& s : serviceUuids) m_filter.push_back(normalizeBleUuid(s));
        if (m_agent && !m_agent->isActive()) m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    }
    void stopScan() override {
        if (m_agent && m_agent->isActive()) m_agent->stop();
    }

    void connectPeripheral(const std::string& id) override {
        auto seen = m_seen.find(id);
        // Qt needs the full device record to connect, so only an address that onSeen() has stored
        // can be used.
        if (seen == m_seen.end()) return;
        Link& link = m_links[id];
        // Deleted from the event loop rather than at once, because the controller may still be in
        // the middle of one of its own signals.
        if (link.controller) link.controller->deleteLater();
        // A new attempt starts with no wanted services and no service objects from the earlier
        // link.
        link = Link{};
        link.peripheral = peripheralOf(seen->second);
        link.controller = QLowEnergyController::createCentral(seen->second, this);
        QLowEnergyController* c = link.controller;
        connect(c, &QLowEnergyController::connected, this, [this, id] {
            m_links[id].connected = true;
            if (m_listener) m_listener->didConnectPeripheral(m_links[id].peripheral);
        });
        connect(c, &QLowEnergyController::errorOccurred, this, [this, id, c](QLowEnergyController::Error) {
            Link& l = m_links[id];
            // Only errors before the link is up count as a failed connect. The end of an
            // established link is reported through the disconnected signal instead.
            if (!l.connected && m_listener) m_listener->didFailToConnectPeripheral(l.peripheral, c->errorString().toStdString());
        });
        connect(c, &QLowEnergyController::disconnected, this, [this, id] {
            Link& l = m_links[id];
            // Remembered before the flag is cleared, so a disconnect is reported only for a link
            // whose connect was reported.
            const bool was = l.connected;
            l.connected = false;
            if (was && m_listener) m_listener->didDisconnectPeripheral(l.peripheral);
        });
        connect(c, &QLowEnergyController::discoveryFinished, this, [this, id, c] {
            Link& l = m_links[id];
            std::vector<std::string> found;
            // Qt discovers every service of the device; the list is cut down here to the wanted
            // ones. If none matches, the listener still gets a call, with an empty list.
            for (const QBluetoothUuid& s : c->services()) {
                const std::string t = uuidText(s);
                for (const auto& want : l.wantedServices)
                    if (normalizeBleUuid(want) == t) found.push_back(t);
            }
            if (m_listener) m_listener->didDiscoverServices(l.peripheral, found, std::nullopt);
        });
        c->connectToDevice();
    }

    void discoverServices(const std::string& id, const std::vector<std::string>& serviceUuids) override {
        auto it = m_links.find(id);
        if (it == m_links.end() || !it->second.controller) return;
        // Stored before the discovery starts, since the discoveryFinished handler reads the list
        // when the results are in.
        it->second.wantedServices = serviceUuids;
        it->second.controller->discoverServices();
    }

    void discoverCharacteristics(const std::string& id, const std::string& serviceUuid) override {
        auto it = m_links.find(id);
        if (it == m_links.end() || !it->second.controller) return;
        QLowEnergyService* service = it->second.controller->createServiceObject(toQtUuid(serviceUuid), this);
        // Qt gives no object for a service it has not discovered on this device, so
        // discoverServices() has to finish first.
        if (!service) return;
        // find() looks only in this map: subscribing and reading work just for services that were
        // added here.
        it->second.services[normalizeBleUuid(serviceUuid)] = service;
        connect(service, &QLowEnergyService::stateChanged, this, [this, id, serviceUuid, service](QLowEnergyService::ServiceState s) {
            // Qt passes through other states on the way; the characteristics are complete only in
            // this one.
            if (s != QLowEnergyService::RemoteServiceDiscovered || !m_listener) return;
            std::vector<BleCharacteristic> chars;
            for (const QLowEnergyCharacteristic& ch : service->characteristics())
                chars.push_back({uuidText(ch.uuid()), static_cast<uint32_t>(ch.properties())});
            m_listener->didDiscoverCharacteristics(m_links[id].peripheral, normalizeBleUuid(serviceUuid), chars, std::nullopt);
        });
        // One handler serves both pushed changes and answers to readValue(), so the listener
        // cannot tell them apart.
        auto deliver = [this, id](const QLowEnergyCharacteristic& ch, const QByteArray& value) {
            if (m_listener)
                m_listener->didUpdateValue(m_links[id].peripheral, uuidText(ch.uuid()),
                                           std::vector<uint8_t>(value.begin(), value.end()), std::nullopt);
        };
        connect(service, &QLowEnergyService::characteristicChanged, this, deliver);
        connect(service, &QLowEnergyService::characteristicRead, this, deliver);
        connect(service, &QLowEnergyService::errorOccurred, this, [this, id](QLowEnergyService::ServiceError e) {
            // Other service errors are not passed on. This signal does not say which
            // characteristic failed, hence the empty UUID beside the error text.
            if (m_listener && e == QLowEnergyService::CharacteristicReadError)
                m_listener->didUpdateValue(m_links[id].peripheral, "", {}, std::string("characteristic read failed"));
        });
        // Comes after the connections above, so no state change of the discovery is missed.
        service->discoverDetails();
    }

    void setNotifyValue(const std::string& id, const std::string& charUuid, bool enabled) override {
        auto [service, ch] = find(id, charUuid);
        if (!service) return;
        const QLowEnergyDescriptor cccd = ch.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
        // The cast keeps the bits as they are: Qt numbers the Read, Notify and Indicate properties
        // just as the kBleProperty constants do.
        const std::vector<uint8_t> value = clientConfigurationValue(static_cast<uint32_t>(ch.properties()), enabled);
        // BlueZ starts notifications or indications, whichever the
        // characteristic offers, on this write; both arrive as changes.
        if (cccd.isValid() && !value.empty())
            service->writeDescriptor(cccd, QByteArray(reinterpret_cast<const char*>(value.data()),
                                                      static_cast<qsizetype>(value.size())));
    }

    void readValue(const std::string& id, const std::string& charUuid) override {
        auto [service, ch] = find(id, charUuid);
        if (service) service->readCharacteristic(ch);
    }

private:
    // State of one connection, kept in m_links after a disconnect and reset by the next
    // connectPeripheral() for the same address.
    struct Link {
        BlePeripheral peripheral;
        QLowEnergyController* controller = nullptr;
        bool connected = false;
        std::vector<std::string> wantedServices;
        std::map<std::string, QLowEnergyService*> services;
    };

    static BlePeripheral peripheralOf(const QBluetoothDeviceInfo& info) {
        BlePeripheral p;
        p.identifier = info.address().toString().toStdString();
        // An empty name stays unset, which lets the listener put its own fallback text in the log.
        if (!info.name().isEmpty()) p.name = info.name().toStdString();
        return p;
    }

    // Returns the first service, in the order of the map's UUID texts, that has the
    // characteristic. If both "1809" and "181A" had it, "1809" would win. A null service means the
    // link is unknown or nothing matched.
    std::pair<QLowEnergyService*, QLowEnergyCharacteristic> find(const std::string& id, const std::string& charUuid) {
        auto it = m_links.find(id);
        if (it == m_links.end()) return {nullptr, {}};
        const QBluetoothUuid want = toQtUuid(charUuid);
        for (auto& [name, service] : it->second.services) {
            const QLowEnergyCharacteristic ch = service->characteristic(want);
            if (ch.isValid()) return {service, ch};
        }
        return {nullptr, {}};
    }

    void reportState() {
        if (!m_listener) return;
        BlePowerState state = BlePowerState::Unsupported;
        if (m_local.isValid())
            state = m_local.hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BlePowerState::PoweredOff : BlePowerState::PoweredOn;
        m_listener->didUpdateState(state);
    }

    void onSeen(const QBluetoothDeviceInfo& info) {
        if (!m_listener || !(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) return;
        // An empty filter lets every low-energy device through; otherwise one advertised service
        // in common is enough.
        bool match = m_filter.empty();
        for (const QBluetoothUuid& s : info.serviceUuids())
            for (const auto& f : m_filter) match = match || uuidText(s) == f;
        if (!match) return;
        const BlePeripheral p = peripheralOf(info);
        // Stored before the callback, because the listener may call connectPeripheral() from
        // inside it and that looks the address up here. Later sightings refresh the record.
        m_seen[p.identifier] = info;
        m_listener->didDiscoverPeripheral(p, info.rssi());
    }

    QBluetoothLocalDevice m_local;
    QBluetoothDeviceDiscoveryAgent* m_agent = nullptr;
    RavlixBleBackendListener* m_listener = nullptr;
    std::vector<std::string> m_filter;
    std::map<std::string, QBluetoothDeviceInfo> m_seen;
    std::map<std::string, Link> m_links;
};

}  // namespace

bool offersSubscription(uint32_t properties) { return properties & (kBlePropertyNotify | kBlePropertyIndicate); }

// Two bytes, low byte first. With properties 0x30 (both bits) and enabled true the result is 01
// 00, since Notify is preferred; with 0x20 alone it is 02 00.
std::vector<uint8_t> clientConfigurationValue(uint32_t properties, bool enabled) {
    if (!offersSubscription(properties)) return {};
    if (!enabled) return {0x00, 0x00};
    return {static_cast<uint8_t>((properties & kBlePropertyNotify) ? 0x01 : 0x02), 0x00};
}

std::unique_ptr<RavlixBleBackend> createQtRavlixBleBackend(QObject* parent) {
    return std::make_unique<QtRavlixBleBackend>(parent);
}

// A replay that loads is used even when it lists errors, which are logged as warnings. One that
// cannot be loaded is logged as an error and Qt Bluetooth takes over. An empty variable counts as
// unset.
std::unique_ptr<RavlixBleBackend> createDefaultRavlixBleBackend(QObject* parent) {
    const QByteArray path = qgetenv("QELT_BLE_REPLAY");
    if (!path.isEmpty()) {
        std::string error;
        auto replay = RavlixBleReplay::fromFile(path.toStdString(), parent, &error);
        if (replay) {
            for (const auto& e : replay->errors()) QUORVEL_LOG(LogLevel::WARN, "ble-manager", "BLE replay: " + e);
            QUORVEL_LOG(LogLevel::INFO, "ble-manager", "Using BLE replay " + path.toStdString());
            return replay;
        }
        QUORVEL_LOG(LogLevel::ERROR, "ble-manager", "BLE replay unavailable: " + error);
    }
    return createQtRavlixBleBackend(parent);
}

}  // namespace QELTQuorvel
