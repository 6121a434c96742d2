// The platform side of the Bluetooth scanner: BLE advertisements and classic
// inquiry results, delivered to a listener on the GUI thread. On Linux Qt
// Bluetooth over BlueZ answers; a replayed world stands in for the air, and
// tests script a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace QELTQuorvel {

// Adapter states, numbered as the scanner's log table expects.
enum class BluetoothPowerState : int {
    Unknown = 0, Resetting = 1, Unsupported = 2, Unauthorized = 3, PoweredOff = 4, PoweredOn = 5,
};

struct BleAdvertisement {
    std::string identifier;  // stable per peripheral (the address text on Linux)
    std::optional<std::string> localName;       // advertised local name
    std::optional<std::string> peripheralName;  // name the stack knows the peripheral by
    std::optional<int> rssi;
    std::vector<std::string> serviceUuids;  // 16-bit ones as 4 upper-case hex digits ("1812")
    std::vector<uint8_t> manufacturerData;  // company id (little-endian) then its payload
    bool connected = false;
};

struct ClassicSighting {
    std::optional<std::string> name;
    std::optional<std::string> address;
    int rawRssi = 0;
    bool connected = false;
    uint32_t classOfDevice = 0;
    int sdpRecordsWithAttributes = 0;
};

// Callbacks arrive on the GUI thread.
class BluetoothBackendListener {
public:
    virtual ~BluetoothBackendListener() = default;
    virtual void centralManagerDidUpdateState(BluetoothPowerState state) = 0;
    virtual void didDiscoverPeripheral(const BleAdvertisement& advertisement) = 0;
    virtual void deviceInquiryDeviceFound(const ClassicSighting& device) = 0;
    virtual void deviceInquiryComplete(int errorCode, bool aborted) = 0;
};

// GUI thread only.
class BluetoothBackend {
public:
    virtual ~BluetoothBackend() = default;
    // The listener gets the adapter state soon after (never from inside this call).
    virtual void setListener(BluetoothBackendListener* listener) = 0;
    virtual void scanForPeripherals() = 0;  // no service filter, every advertisement reported
    virtual void stopScan() = 0;
    // 0 when the inquiry started, else an error code.
    virtual int startInquiry(int lengthSeconds) = 0;
    virtual void stopInquiry() = 0;
};

// Qt Bluetooth on BlueZ. With no adapter the state is Unsupported and
// nothing is ever reported. QELT_BLE_REPLAY names a scripted world instead
// (createBluetoothReplayBackend).
std::unique_ptr<BluetoothBackend> createDefaultBluetoothBackend();

// "1812" for a 16-bit UUID on the Bluetooth base, else the full upper-case text.
std::string bluetoothUuidText(const std::string& qtUuidText);

}  // namespace QELTQuorvel
