// The platform side of the companion's BLE sensor manager, one call or
// callback per step of a central's life: power state, a scan filtered on
// services, connect, discover services and characteristics, subscribe, read,
// values and errors. Back ends: Qt Bluetooth over BlueZ, and a replay of a
// scripted file for tests and for running without sensors (QELT_BLE_REPLAY).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace QELTQuorvel {

// Adapter states, numbered as the manager's log table expects.
enum class BlePowerState : int { Unknown = 0, Resetting = 1, Unsupported = 2, Unauthorized = 3, PoweredOff = 4, PoweredOn = 5 };

// Characteristic property bits.
constexpr uint32_t kBlePropertyRead = 0x02;
constexpr uint32_t kBlePropertyNotify = 0x10;
constexpr uint32_t kBlePropertyIndicate = 0x20;

// Whether a characteristic with these properties can be subscribed to: it
// notifies, or it indicates (the standard Temperature Measurement only
// indicates). Values arrive the same way either way.
bool offersSubscription(uint32_t properties);
// The Client Characteristic Configuration value that subscribes to such a
// characteristic (notifications when it offers Notify, else indications:
// 01 00 or 02 00) or ends the subscription (00 00); empty when it offers
// neither. Pure.
std::vector<uint8_t> clientConfigurationValue(uint32_t properties, bool enabled);

struct BlePeripheral {
    std::string identifier;           // the device address text on Linux
    std::optional<std::string> name;  // none when it has none
};

struct BleCharacteristic {
    std::string uuid;  // "2A1C" for assigned numbers, else the full upper-case text
    uint32_t properties = 0;
};

// Callbacks arrive on the GUI thread. An error text, when present, ends that step.
class RavlixBleBackendListener {
public:
    virtual ~RavlixBleBackendListener() = default;
    virtual void didUpdateState(BlePowerState state) = 0;
    virtual void didDiscoverPeripheral(const BlePeripheral& peripheral, int rssi) = 0;
    virtual void didConnectPeripheral(const BlePeripheral& peripheral) = 0;
    virtual void didFailToConnectPeripheral(const BlePeripheral& peripheral, const std::optional<std::string>& error) = 0;
    virtual void didDisconnectPeripheral(const BlePeripheral& peripheral) = 0;
    virtual void didDiscoverServices(const BlePeripheral& peripheral, const std::vector<std::string>& serviceUuids,
                                     const std::optional<std::string>& error) = 0;
    virtual void didDiscoverCharacteristics(const BlePeripheral& peripheral, const std::string& serviceUuid,
                                            const std::vector<BleCharacteristic>& characteristics,
                                            const std::optional<std::string>& error) = 0;
    virtual void didUpdateValue(const BlePeripheral& peripheral, const std::string& characteristicUuid,
                                const std::vector<uint8_t>& value, const std::optional<std::string>& error) = 0;
};

// GUI thread only. The listener may be set to null; then nothing is reported.
class RavlixBleBackend {
public:
    virtual ~RavlixBleBackend() = default;
    virtual void setListener(RavlixBleBackendListener* listener) = 0;
    virtual void scanForPeripherals(const std::vector<std::string>& serviceUuids) = 0;
    virtual void stopScan() = 0;
    virtual void connectPeripheral(const std::string& identifier) = 0;
    virtual void discoverServices(const std::string& identifier, const std::vector<std::string>& serviceUuids) = 0;
    virtual void discoverCharacteristics(const std::string& identifier, const std::string& serviceUuid) = 0;
    virtual void setNotifyValue(const std::string& identifier, const std::string& characteristicUuid, bool enabled) = 0;
    virtual void readValue(const std::string& identifier, const std::string& characteristicUuid) = 0;
};

// QELT_BLE_REPLAY names a replay file: the replay back end; otherwise Qt Bluetooth.
std::unique_ptr<RavlixBleBackend> createDefaultRavlixBleBackend(QObject* parent);
std::unique_ptr<RavlixBleBackend> createQtRavlixBleBackend(QObject* parent);

}  // namespace QELTQuorvel
