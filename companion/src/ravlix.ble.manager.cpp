// BLE sensor manager: discovery, connection, subscription and decoding.
#include "ravlix.ble.manager.h"

#include "quorvel.logging.engine.h"
#include "ravlix.ble.characteristics.h"

#include <QTimer>

#include <chrono>

// Finds environmental sensors, connects to them, subscribes to their values and emits each decoded
// reading as a signal. The delegate is the back end's listener and works as a chain: every
// callback asks for the next step, from sighting to connect, services, characteristics and values,
// and a decoded value goes to the manager. The manager owns the back end and runs a repeating
// timer that copies the delegate's discoveries into its own list and restarts the scan.
// initialize() must come before startScanning(). Each of the two classes guards its sensor list
// with its own mutex.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {
const std::string kModule = "ble-manager";

// Wall-clock time in microseconds since the epoch; it can jump when the system clock is set, so
// differences between stamps are not exact durations.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// These texts must stay in the form normalizeBleUuid() returns, because didUpdateValue() compares
// them with its result by plain equality.
const std::string QELTRavlixBLEDelegate::kHealthThermometerServiceUUID = "1809";
const std::string QELTRavlixBLEDelegate::kEnvironmentalSensingServiceUUID = "181A";
const std::string QELTRavlixBLEDelegate::kTemperatureMeasurementCharUUID = "2A1C";
const std::string QELTRavlixBLEDelegate::kHumidityCharUUID = "2A6F";
const std::string QELTRavlixBLEDelegate::kPressureCharUUID = "2A6D";

// ---- delegate --------------------------------------------------------------

QELTRavlixBLEDelegate::QELTRavlixBLEDelegate(RavlixBleManager* owner, RavlixBleBackend* centralManager)
    : manager(owner), central(centralManager) {}

// Records whether scanning is possible and logs the state. It starts no scan itself: if a scan was
// requested while Bluetooth was off, the manager's next timer cycle starts it.
void QELTRavlixBLEDelegate::didUpdateState(BlePowerState state) {
    poweredOn = state == BlePowerState::PoweredOn;
    switch (state) {
    case BlePowerState::PoweredOn: QUORVEL_LOG_INFO("BlueZ powered on - ready to scan for sensors"); break;
    case BlePowerState::PoweredOff: QUORVEL_LOG_WARN("BlueZ powered off - Bluetooth is disabled"); break;
    case BlePowerState::Unauthorized: QUORVEL_LOG_ERROR("BlueZ unauthorized - check Privacy settings"); break;
    case BlePowerState::Unsupported: QUORVEL_LOG_ERROR("BlueZ unsupported - no BLE hardware"); break;
    case BlePowerState::Resetting: QUORVEL_LOG_WARN("BlueZ resetting"); break;
    default: QUORVEL_LOG_WARN("BlueZ state unknown (" + std::to_string(static_cast<int>(state)) + ")");
    }
}

void QELTRavlixBLEDelegate::startScan() {
    if (!central) return;
    if (!poweredOn) {
        QUORVEL_LOG_WARN("Cannot start scan - Bluetooth not powered on");
        return;
    }
    // The back end gets both services as a filter; a device that advertises either one is
    // reported.
    central->scanForPeripherals({kHealthThermometerServiceUUID, kEnvironmentalSensingServiceUUID});
    QUORVEL_LOG_INFO("BLE sensor scan started (Health Thermometer + Environmental Sensing)");
}

void QELTRavlixBLEDelegate::stopScan() {
    if (!central) return;
    central->stopScan();
    QUORVEL_LOG_INFO("BLE sensor scan stopped");
}

// Lists the sensors in the order they were first seen, including those that are not connected.
// Type, value and unit are not filled in here; reportReading() supplies them.
std::vector<BleSensor> QELTRavlixBLEDelegate::harvestSensors() const {
    std::lock_guard<std::mutex> lock(m_discoveredMutex);
    std::vector<BleSensor> out;
    const int64_t now = nowMicros();
    for (const std::string& id : m_discoveryOrder) {
        // at() cannot fail: didDiscoverPeripheral() adds an address to the order and to the map
        // under the same lock.
        const BlePeripheral& p = m_discovered.at(id);
        BleSensor s;
        s.name = p.name.value_or("Unknown BLE Sensor");
        s.identifier = id;
        s.connected = connectedPeripheralIDs.count(id) > 0;
        s.discovered_us = now;
        out.push_back(std::move(s));
    }
    return out;
}

void QELTRavlixBLEDelegate::didDiscoverPeripheral(const BlePeripheral& p, int rssi) {
    {
        std::lock_guard<std::mutex> lock(m_discoveredMutex);
        // Sightings repeat while a device advertises, so only the first one is logged and gets a
        // place in the order. The record itself is replaced each time, which picks up a name that
        // arrives late.
        if (!m_discovered.count(p.identifier)) {
            QUORVEL_LOG_INFO("Discovered BLE sensor: " + p.name.value_or("Unknown Sensor") +
                             " RSSI=" + std::to_string(rssi) + " dBm");
            m_discoveryOrder.push_back(p.identifier);
        }
        m_discovered[p.identifier] = p;
    }
    // The lock is released by now, so a back end that answers the connect call at once can
    // re-enter this class without blocking on the mutex. A device that is connected or being
    // connected is left alone.
    if (!central || connectedPeripheralIDs.count(p.identifier) || pendingPeripheralIDs.count(p.identifier)) return;
    // Marked before the call, so that a callback arriving during it finds the mark and can clear
    // it.
    pendingPeripheralIDs.insert(p.identifier);
    central->connectPeripheral(p.identifier);
    QUORVEL_LOG_INFO("Connecting to sensor peripheral: " + p.identifier);
}

void QELTRavlixBLEDelegate::didConnectPeripheral(const BlePeripheral& p) {
    pendingPeripheralIDs.erase(p.identifier);
    connectedPeripheralIDs.insert(p.identifier);
    QUORVEL_LOG_INFO("Connected to sensor: " + p.name.value_or("Unknown Sensor"));
    if (central) central->discoverServices(p.identifier, {kHealthThermometerServiceUUID, kEnvironmentalSensingServiceUUID});
}

void QELTRavlixBLEDelegate::didFailToConnectPeripheral(const BlePeripheral& p, const std::optional<std::string>& error) {
    // With the mark gone, the next sighting of the device tries again.
    pendingPeripheralIDs.erase(p.identifier);
    QUORVEL_LOG_WARN("Failed to connect to sensor: " + p.name.value_or("Unknown") + " - " +
                     error.value_or("unknown error"));
}

void QELTRavlixBLEDelegate::didDisconnectPeripheral(const BlePeripheral& p) {
    pendingPeripheralIDs.erase(p.identifier);
    // Cleared from both sets, so the device is connected again as soon as a scan reports it; there
    // is no separate reconnect logic.
    connectedPeripheralIDs.erase(p.identifier);
    QUORVEL_LOG_INFO("Sensor disconnected: " + p.name.value_or("Unknown"));
}

void QELTRavlixBLEDelegate::didDiscoverServices(const BlePeripheral& p, const std::vector<std::string>& services,
                                                const std::optional<std::string>& error) {
    if (error) {
        QUORVEL_LOG_WARN("Service discovery error: " + *error);
        return;
    }
    // One request per service; the answers come separately, each through
    // didDiscoverCharacteristics().
    for (const std::string& s : services) {
        QUORVEL_LOG_INFO("Discovered service: " + s);
        if (central) central->discoverCharacteristics(p.identifier, s);
    }
}

void QELTRavlixBLEDelegate::didDiscoverCharacteristics(const BlePeripheral& p, const std::string&,
                                                       const std::vector<BleCharacteristic>& characteristics,
                                                       const std::optional<std::string>& error) {
    if (error) {
        QUORVEL_LOG_WARN("Characteristic discovery error: " + *error);
        return;
    }
    for (const BleCharacteristic& c : characteristics) {
        QUORVEL_LOG_INFO("Discovered characteristic: " + c.uuid);
        if (!central) continue;
        // Indications (a Temperature Measurement that follows the standard
        // only indicates) are subscribed to the same way and decoded as
        // notifications.
        if (offersSubscription(c.properties)) {
            central->setNotifyValue(p.identifier, c.uuid, true);
            QUORVEL_LOG_INFO("Subscribed to notifications for: " + c.uuid);
        }
        // Independent of the subscription: a characteristic that offers both is also read now, so
        // a first value need not wait for the next change.
        if (c.properties & kBlePropertyRead) central->readValue(p.identifier, c.uuid);
    }
}

// Picks the decoder by UUID and passes a usable value on. Bytes F4 15 for 2A6F decode to 56.2, are
// logged as "Humidity reading: 56.200000 %" and reach the manager as a humidity reading in "%".
void QELTRavlixBLEDelegate::didUpdateValue(const BlePeripheral& p, const std::string& uuid,
                                           const std::vector<uint8_t>& value, const std::optional<std::string>& error) {
    // Tested before the UUID is looked at, since the Qt back end reports a failed read with an
    // empty one.
    if (error) {
        QUORVEL_LOG_WARN("Characteristic read error: " + *error);
        return;
    }
    if (value.empty()) return;
    const std::string u = normalizeBleUuid(uuid);
    // Left unset on purpose of the branches below: each one that goes on to the decoder result
    // sets it, and the last one returns.
    SensorType type;
    std::optional<double> v;
    std::string unit, label;
    if (u == kTemperatureMeasurementCharUUID) {
        type = SensorType::Temperature, unit = "C", label = "Temperature reading: ";
        v = decodeTemperatureCelsius(value);
    } else if (u == kHumidityCharUUID) {
        type = SensorType::Humidity, unit = "%", label = "Humidity reading: ";
        v = decodeHumidityPercent(value);
    } else if (u == kPressureCharUUID) {
        type = SensorType::BarometricPressure, unit = "hPa", label = "Pressure reading: ";
        v = decodePressureHpa(value);
    } else {
        QUORVEL_LOG_DEBUG("Unhandled characteristic update: " + u + " (" + std::to_string(value.size()) + " bytes)");
        return;
    }
    if (!v) return;  // too short, or the sensor says it has no measurement
    QUORVEL_LOG_INFO(label + std::to_string(*v) + " " + unit);
    // The manager pointer is null once the manager has been destroyed; a late value is then only
    // logged.
    if (manager) manager->reportReading(type, *v, unit, p.identifier);
}

// ---- manager ---------------------------------------------------------------

RavlixBleManager::RavlixBleManager(QObject* parent, std::unique_ptr<RavlixBleBackend> backend)
    : QObject(parent), m_central(std::move(backend)) {
    // Registered by name so that these types can travel through queued signal connections, which
    // copy their arguments.
    qRegisterMetaType<BleSensor>("QELTQuorvel::BleSensor");
    qRegisterMetaType<SensorReading>("QELTQuorvel::SensorReading");
    qRegisterMetaType<std::string>("std::string");
}

RavlixBleManager::~RavlixBleManager() {
    // First, while the back end and the timer still exist to be stopped.
    stopScanning();
    if (m_delegate) {
        // The delegate is held by shared pointer and may outlive the manager, so its raw pointers
        // are cut; its methods test them before use.
        m_delegate->manager = nullptr;
        m_delegate->central = nullptr;
    }
    if (m_central) m_central->setListener(nullptr);
    // The default back end was created with this object as QObject parent. Deleting it here takes
    // it off the child list; otherwise the base destructor would run into the same object.
    m_central.reset();
    std::lock_guard<std::mutex> lock(m_sensorsMutex);
    m_sensors.clear();
}

bool RavlixBleManager::initialize() {
    if (initialized) {
        QUORVEL_LOG_WARN("RavlixBleManager already initialized");
        return true;
    }
    QUORVEL_LOG_INFO("Initializing BLE environmental sensor manager (BlueZ + Qt Bluetooth)");
    // A back end passed to the constructor is kept; the default choice is made only when there was
    // none.
    if (!m_central) m_central = createDefaultRavlixBleBackend(this);
    // The back end must exist before this line, since the delegate takes its raw pointer, and the
    // delegate before it can be set as listener.
    m_delegate = std::make_shared<QELTRavlixBLEDelegate>(this, m_central.get());
    m_central->setListener(m_delegate.get());
    // Created idle; startScanning() starts it.
    m_scanTimer = new QTimer(this);
    connect(m_scanTimer, &QTimer::timeout, this, &RavlixBleManager::onScanTimerFired);
    initialized = true;
    QUORVEL_LOG_INFO("BLE environmental sensor manager initialized successfully");
    return true;
}

void RavlixBleManager::startScanning() {
    if (!initialized) {
        QUORVEL_LOG_ERROR("Cannot start scanning - not initialized");
        return;
    }
    if (scanning) {
        QUORVEL_LOG_WARN("BLE sensor scanning already active");
        return;
    }
    QUORVEL_LOG_INFO("Starting BLE environmental sensor scanning");
    // Set even if the delegate then refuses because Bluetooth is off. The timer runs all the same,
    // and each cycle tries the scan again.
    scanning = true;
    m_delegate->startScan();
    m_scanTimer->start(kScanCycleMs);
}

void RavlixBleManager::stopScanning() {
    // Makes the call harmless in any state, including from the destructor when initialize() never
    // ran.
    if (!scanning) return;
    QUORVEL_LOG_INFO("Stopping BLE environmental sensor scanning");
    scanning = false;
    if (m_scanTimer) m_scanTimer->stop();
    if (m_delegate && m_central) m_delegate->stopScan();
}

// Counts the manager's own list, which is filled by the first timer cycle or the first reading;
// devices seen before that are not included.
int RavlixBleManager::getSensorCount() const {
    std::lock_guard<std::mutex> lock(m_sensorsMutex);
    return static_cast<int>(m_sensors.size());
}

std::vector<BleSensor> RavlixBleManager::sensors() const {
    std::lock_guard<std::mutex> lock(m_sensorsMutex);
    return m_sensors;
}

void RavlixBleManager::onScanTimerFired() {
    if (!scanning || !m_delegate) return;
    std::vector<BleSensor> harvested = m_delegate->harvestSensors();
    // Taken before the move below, which leaves nothing to count in the vector.
    const size_t count = harvested.size();
    {
        // Held only for the swap, so callers of sensors() do not wait for the harvest or the scan
        // restart.
        std::lock_guard<std::mutex> lock(m_sensorsMutex);
        m_sensors = std::move(harvested);
    }
    QUORVEL_LOG_INFO("Scan cycle complete: " + std::to_string(count) + " sensor(s) discovered");
    // The restart concerns the scan only; the delegate's connected and pending sets are kept.
    m_delegate->stopScan();
    m_delegate->startScan();
}

// Stamps the reading, brings the sensor's list entry up to date and emits the signal. An entry
// holds one value, so a sensor that sends a temperature and then a humidity shows the humidity.
void RavlixBleManager::reportReading(SensorType type, double value, const std::string& unit, const std::string& sensorId) {
    SensorReading reading;
    reading.sensor_id = sensorId;
    reading.type = type;
    reading.timestamp_us = nowMicros();
    reading.value = value;
    reading.unit = unit;
    {
        std::lock_guard<std::mutex> lock(m_sensorsMutex);
        auto it = std::find_if(m_sensors.begin(), m_sensors.end(), [&](const BleSensor& s) { return s.identifier == sensorId; });
        if (it != m_sensors.end()) {
            it->sensor_type = type;
            it->value = value;
            it->unit = unit;
            it->last_update_us = reading.timestamp_us;
        } else {
            // A reading can arrive before the first timer cycle has listed its sensor. The entry
            // is marked connected because a value only comes over a link, and it gets no name
            // here.
            BleSensor s;
            s.identifier = sensorId;
            s.connected = true;
            s.sensor_type = type;
            s.value = value;
            s.unit = unit;
            s.last_update_us = s.discovered_us = reading.timestamp_us;
            m_sensors.push_back(std::move(s));
        }
    }
    // Emitted after the lock is released: a directly connected slot may call sensors() or
    // getSensorCount(), which take the same mutex and would otherwise block for good.
    emit sensorReadingReceived(reading);
}

}  // namespace QELTQuorvel
