// The companion's BLE back end over a scripted world (QELT_BLE_REPLAY; the
// format and its reader are in quorvel.ble.replay.h): advertisements,
// connections, services, characteristics with their properties, values to
// subscribers and readers, errors and dropped links, as a central sees them.
#pragma once

#include "quorvel.ble.replay.h"
#include "ravlix.ble.backend.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <map>
#include <set>
#include <string>

namespace QELTQuorvel {

class RavlixBleReplay : public QObject, public RavlixBleBackend {
public:
    // Parses the script; lines it cannot read are listed in errors().
    RavlixBleReplay(const std::string& script, QObject* parent = nullptr);
    RavlixBleReplay(BleReplayScript script, QObject* parent = nullptr);
    static std::unique_ptr<RavlixBleReplay> fromFile(const std::string& path, QObject* parent, std::string* error);

    const std::vector<std::string>& errors() const { return m_errors; }

    void setListener(RavlixBleBackendListener* listener) override;
    void scanForPeripherals(const std::vector<std::string>& serviceUuids) override;
    void stopScan() override;
    void connectPeripheral(const std::string& identifier) override;
    void discoverServices(const std::string& identifier, const std::vector<std::string>& serviceUuids) override;
    void discoverCharacteristics(const std::string& identifier, const std::string& serviceUuid) override;
    void setNotifyValue(const std::string& identifier, const std::string& characteristicUuid, bool enabled) override;
    void readValue(const std::string& identifier, const std::string& characteristicUuid) override;

private:
    struct Device {
        BlePeripheral peripheral;
        int rssi = -60;
        bool advertising = false;
        bool connected = false;
        std::vector<std::string> services;
        std::map<std::string, std::vector<BleCharacteristic>> characteristics;  // by service
        std::map<std::string, std::vector<uint8_t>> values;                      // by characteristic
        std::set<std::string> notifying;
        std::map<std::string, std::string> pendingErrors;  // by characteristic
        std::optional<std::string> connectFailure;
    };
    void onTick();
    void apply(const BleReplayEvent& e);
    // The properties the script gave the characteristic; 0 when it gave none.
    static uint32_t propertiesOf(const Device& d, const std::string& characteristicUuid);
    void advertise();
    void later(std::function<void()> fn);

    BleReplayTimeline m_timeline;
    std::vector<std::string> m_errors;
    std::map<std::string, Device> m_devices;
    std::vector<std::string> m_scanFilter;
    bool m_scanning = false;
    RavlixBleBackendListener* m_listener = nullptr;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

}  // namespace QELTQuorvel
