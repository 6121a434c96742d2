// Keeps the list of Bluetooth devices around the machine: BLE advertisers and
// classic devices found by inquiry. The delegate records every sighting; a
// timer harvests them into BluetoothDevice records and restarts the scans.
#pragma once

#include "tovrin.device.bluetooth.backend.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class QTimer;

namespace QELTQuorvel {

struct BluetoothDevice {
    std::string name;
    std::string address;
    int rssi = 0;
    std::string deviceType;
    std::string manufacturer;  // BLE: "CompanyID:0x004C"
    bool isBLE = true;
    bool connected = false;
    std::vector<std::string> services;
    int64_t lastSeen = 0;   // microseconds since the Unix epoch
    int64_t firstSeen = 0;
};

class BluetoothScanner;

// Receives the platform's callbacks (GUI thread) and keeps every device seen
// since scanning began, each with its latest sighting.
class QELTBluetoothDelegate : public BluetoothBackendListener {
public:
    explicit QELTBluetoothDelegate(BluetoothScanner* scanner);

    void startBLEScan(BluetoothBackend& manager);
    void stopBLEScan(BluetoothBackend& manager);
    void startClassicInquiry(BluetoothBackend& manager);
    void stopClassicInquiry(BluetoothBackend& manager);
    std::vector<BluetoothDevice> harvestDevices() const;  // in first-sighting order

    static std::string classifyBLEDevice(const std::vector<std::string>& serviceUuids);
    static std::string classifyClassicDevice(uint32_t classOfDevice);

    void centralManagerDidUpdateState(BluetoothPowerState state) override;
    void didDiscoverPeripheral(const BleAdvertisement& advertisement) override;
    void deviceInquiryDeviceFound(const ClassicSighting& device) override;
    void deviceInquiryComplete(int errorCode, bool aborted) override;

    // What the adapter's state means, as the log says it:
    // "PoweredOff - Bluetooth is disabled".
    static std::string stateText(BluetoothPowerState state);
    BluetoothPowerState state() const { return m_state; }

    BluetoothScanner* scanner = nullptr;  // not owned
    bool poweredOn = false;
    bool classicInquiryRunning = false;

private:
    struct Entry {
        bool ble = true;
        BleAdvertisement advertisement;
        ClassicSighting classic;
        int64_t lastSeen = 0;
        int64_t firstSeen = 0;
    };
    void store(const std::string& key, Entry entry);

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::vector<std::string> m_order;
    BluetoothPowerState m_state = BluetoothPowerState::Unknown;
    // With no adapter at all, the scan warnings are said once, not every tick.
    bool m_toldNoBleScan = false;
    bool m_toldNoInquiry = false;
};

// GUI thread only.
class BluetoothScanner : public QObject {
    Q_OBJECT
public:
    // A null backend means the platform's (Qt Bluetooth on Linux).
    explicit BluetoothScanner(QObject* parent = nullptr, std::unique_ptr<BluetoothBackend> backend = nullptr);
    ~BluetoothScanner() override;

    bool initialize();  // always true
    void startScanning(unsigned intervalMs);
    void stopScanning();
    std::vector<BluetoothDevice> lastDevices() const;  // any thread
    // GUI thread. True while the scanner works: scanning, with an adapter
    // that reported itself powered on. False without an adapter (its state
    // stays Unsupported), with the radio off, or once scanning stopped.
    bool isActive() const { return scanning.load() && delegate && delegate->poweredOn; }
    // GUI thread. Why the scanner is not active while it scans (the
    // adapter's state, "PoweredOff - Bluetooth is disabled", or "no adapter
    // state reported" before the first); empty while it is active or when it
    // does not scan.
    QString unavailableReason() const;

signals:
    // One per harvest while the adapter is powered on.
    void devicesUpdated(const std::vector<BluetoothDevice>& devices);
    // One per harvest while it is not, instead of devicesUpdated: why.
    void scanFailed(const QString& reason);

private slots:
    void onScanTimerFired();

private:
    mutable std::mutex devicesMutex;
    std::vector<BluetoothDevice> devices;
    QTimer* scanTimer = nullptr;
    std::atomic<bool> scanning{false};
    std::atomic<bool> initialized{false};
    std::unique_ptr<QELTBluetoothDelegate> delegate;
    std::unique_ptr<BluetoothBackend> centralManager;
    std::unique_ptr<BluetoothBackend> m_pendingBackend;  // handed in, used by initialize()
};

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::BluetoothDevice)
Q_DECLARE_METATYPE(std::vector<QELTQuorvel::BluetoothDevice>)
