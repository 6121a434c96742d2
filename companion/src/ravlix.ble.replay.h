// A BLE world played from a text file, standing in for real sensors. One
// event per line, "<milliseconds since start> <event> <arguments>", blank
// lines and lines starting with '#' ignored:
//   0    state 5                                   adapter state (5 = powered on)
//   100  peripheral <id> <rssi> <name|-> <service,...>  starts advertising
//   100  characteristic <id> <service> <char> <properties-hex>
//   500  value <id> <char> <hex bytes>             a new value (notified when
//                                                  subscribed, returned by reads)
//   600  error <id> <char> <text...>               the next update fails
//   700  disconnect <id>                           the link drops
//   700  connect-fail <id> <text...>               the next connect attempt fails
// Advertisements repeat every 500 ms while a scan that matches runs.
#pragma once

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
    struct Event {
        int64_t atMs = 0;
        std::vector<std::string> words;
    };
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
    void apply(const Event& e);
    void advertise();
    void later(std::function<void()> fn);

    std::vector<Event> m_events;
    size_t m_next = 0;
    std::vector<std::string> m_errors;
    std::map<std::string, Device> m_devices;
    std::vector<std::string> m_scanFilter;
    bool m_scanning = false;
    RavlixBleBackendListener* m_listener = nullptr;
    QTimer m_timer;
    QElapsedTimer m_clock;
    int64_t m_lastAdvertMs = -1000;
};

}  // namespace QELTQuorvel
