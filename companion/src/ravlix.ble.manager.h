// The companion's BLE front end: scans for Health Thermometer (0x1809) and
// Environmental Sensing (0x181A) sensors, connects each once, subscribes to
// and reads their characteristics, decodes temperature, humidity and
// pressure, and emits every value as a SensorReading. GUI thread only.
#pragma once

#include "quorvel.time.series.h"
#include "ravlix.ble.backend.h"

#include <QMetaType>
#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QTimer;

namespace QELTQuorvel {

struct BleSensor {
    std::string name;
    std::string identifier;
    int32_t rssi = -127;
    bool connected = false;
    SensorType sensor_type = SensorType::Temperature;
    double value = 0;
    std::string unit;
    int64_t last_update_us = 0;
    int64_t discovered_us = 0;
};

class RavlixBleManager;

// Receives the platform's steps (GUI thread). Keeps every peripheral seen;
// decoded values go to the manager while it exists, and are only logged after.
class QELTRavlixBLEDelegate : public RavlixBleBackendListener {
public:
    static const std::string kHealthThermometerServiceUUID;      // "1809"
    static const std::string kEnvironmentalSensingServiceUUID;   // "181A"
    static const std::string kTemperatureMeasurementCharUUID;    // "2A1C"
    static const std::string kHumidityCharUUID;                  // "2A6F"
    static const std::string kPressureCharUUID;                  // "2A6D"

    QELTRavlixBLEDelegate(RavlixBleManager* manager, RavlixBleBackend* central);

    void startScan();
    void stopScan();
    std::vector<BleSensor> harvestSensors() const;  // in first-discovery order

    void didUpdateState(BlePowerState state) override;
    void didDiscoverPeripheral(const BlePeripheral& peripheral, int rssi) override;
    void didConnectPeripheral(const BlePeripheral& peripheral) override;
    void didFailToConnectPeripheral(const BlePeripheral& peripheral, const std::optional<std::string>& error) override;
    void didDisconnectPeripheral(const BlePeripheral& peripheral) override;
    void didDiscoverServices(const BlePeripheral& peripheral, const std::vector<std::string>& serviceUuids,
                             const std::optional<std::string>& error) override;
    void didDiscoverCharacteristics(const BlePeripheral& peripheral, const std::string& serviceUuid,
                                    const std::vector<BleCharacteristic>& characteristics,
                                    const std::optional<std::string>& error) override;
    void didUpdateValue(const BlePeripheral& peripheral, const std::string& characteristicUuid,
                        const std::vector<uint8_t>& value, const std::optional<std::string>& error) override;

    RavlixBleManager* manager = nullptr;  // not owned; null once the manager is gone
    RavlixBleBackend* central = nullptr;  // not owned; null once the manager is gone
    bool poweredOn = false;
    std::set<std::string> connectedPeripheralIDs;
    // Connections asked for and not yet answered: one attempt per peripheral
    // at a time, whatever the number of advertisements meanwhile.
    std::set<std::string> pendingPeripheralIDs;

private:
    mutable std::mutex m_discoveredMutex;
    std::unordered_map<std::string, BlePeripheral> m_discovered;
    std::vector<std::string> m_discoveryOrder;
};

class RavlixBleManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kScanCycleMs = 5000;

    // A null back end means the default one (replay when QELT_BLE_REPLAY is set).
    explicit RavlixBleManager(QObject* parent = nullptr, std::unique_ptr<RavlixBleBackend> backend = nullptr);
    ~RavlixBleManager() override;

    bool initialize();  // always true
    void startScanning();
    void stopScanning();
    bool isScanning() const { return scanning; }
    int getSensorCount() const;
    std::vector<BleSensor> sensors() const;
    void reportReading(SensorType type, double value, const std::string& unit, const std::string& sensorId);

    // For tests: the delegate outlives the manager when a test keeps it.
    std::shared_ptr<QELTRavlixBLEDelegate> delegateForTesting() const { return m_delegate; }

signals:
    void sensorDiscovered(const QELTQuorvel::BleSensor& sensor);
    void sensorReadingReceived(const QELTQuorvel::SensorReading& reading);
    void sensorConnectionChanged(const std::string& identifier, bool connected);

public slots:
    void onScanTimerFired();

private:
    mutable std::mutex m_sensorsMutex;
    std::vector<BleSensor> m_sensors;
    QTimer* m_scanTimer = nullptr;
    std::atomic<bool> scanning{false};
    std::atomic<bool> initialized{false};
    std::shared_ptr<QELTRavlixBLEDelegate> m_delegate;
    std::unique_ptr<RavlixBleBackend> m_central;
};

}  // namespace QELTQuorvel

Q_DECLARE_METATYPE(QELTQuorvel::BleSensor)
Q_DECLARE_METATYPE(QELTQuorvel::SensorReading)
