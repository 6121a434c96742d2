// Bluetooth scanner: discovery bookkeeping, classification and the harvest timer.
#include "tovrin.device.bluetooth.scanner.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"

#include <QTimer>

#include <chrono>
#include <cstdio>

// Turns backend callbacks into a device list that is published at a fixed interval. The delegate
// files each sighting in a table under its own mutex; every timer tick copies that table into
// BluetoothDevice records, stores them under a second mutex for lastDevices, and emits a signal.
// The tick then restarts the BLE scan and starts a new inquiry if none is running. While the
// adapter is not powered on, the tick empties the list and emits a failure reason instead.
// initialize() has to come before startScanning(), since it creates the delegate, the backend and
// the timer.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {
const std::string kModule = "bluetooth";
constexpr int kInquiryLengthSeconds = 5;

// Wall-clock time counted from the Unix epoch, not a monotonic clock, so it follows changes to the
// system clock.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// ---- delegate --------------------------------------------------------------

QELTBluetoothDelegate::QELTBluetoothDelegate(BluetoothScanner* owner) : scanner(owner) {}

std::string QELTBluetoothDelegate::stateText(BluetoothPowerState state) {
    switch (state) {
    case BluetoothPowerState::PoweredOn: return "PoweredOn - BLE scanning available";
    case BluetoothPowerState::PoweredOff: return "PoweredOff - Bluetooth is disabled";
    case BluetoothPowerState::Unauthorized: return "Unauthorized - check Privacy settings";
    case BluetoothPowerState::Unsupported: return "Unsupported - no BLE hardware";
    case BluetoothPowerState::Resetting: return "Resetting";
    // Takes the Unknown state, shown as "Unknown (0)", and also any number outside the enum that a
    // replay script casts in.
    default: return "Unknown (" + std::to_string(static_cast<int>(state)) + ")";
    }
}

// Only records and logs the state. A scan is not started from here: when power comes on, the next
// timer tick starts it.
void QELTBluetoothDelegate::centralManagerDidUpdateState(BluetoothPowerState state) {
    m_state = state;
    poweredOn = state == BluetoothPowerState::PoweredOn;
    const std::string line = "BlueZ state: " + stateText(state);
    switch (state) {
    case BluetoothPowerState::PoweredOn: QUORVEL_LOG_INFO(line); break;
    case BluetoothPowerState::Unauthorized:
    case BluetoothPowerState::Unsupported: QUORVEL_LOG_ERROR(line); break;
    default: QUORVEL_LOG_WARN(line);
    }
    // Every state report re-arms the warnings, so an adapter that goes away again is mentioned
    // again.
    m_toldNoBleScan = m_toldNoInquiry = false;
}

void QELTBluetoothDelegate::startBLEScan(BluetoothBackend& manager) {
    if (poweredOn) {
        manager.scanForPeripherals();
        QUORVEL_LOG_INFO("BLE scan started (allow duplicates for RSSI tracking)");
        return;
    }
    // Only a missing adapter silences repeats; with the radio merely off, each attempt warns.
    if (m_state == BluetoothPowerState::Unsupported && m_toldNoBleScan) return;
    m_toldNoBleScan = true;
    QUORVEL_LOG_WARN("Cannot start BLE scan - Bluetooth not powered on");
}

void QELTBluetoothDelegate::stopBLEScan(BluetoothBackend& manager) {
    manager.stopScan();
    if (m_state == BluetoothPowerState::Unsupported) return;  // nothing ever ran
    QUORVEL_LOG_INFO("BLE scan stopped");
}

void QELTBluetoothDelegate::startClassicInquiry(BluetoothBackend& manager) {
    if (classicInquiryRunning) return;
    // Tried whatever the power state is: the backend's return code decides, and the Qt one gives
    // -1 without an adapter.
    const int rc = manager.startInquiry(kInquiryLengthSeconds);
    if (rc != 0) {
        if (m_state == BluetoothPowerState::Unsupported && m_toldNoInquiry) return;
        m_toldNoInquiry = true;
        QUORVEL_LOG_WARN("Classic Bluetooth inquiry failed to start (IOReturn: " + std::to_string(rc) + ")");
        return;
    }
    classicInquiryRunning = true;
    QUORVEL_LOG_INFO("Classic Bluetooth inquiry started");
}

void QELTBluetoothDelegate::stopClassicInquiry(BluetoothBackend& manager) {
    if (!classicInquiryRunning) return;
    manager.stopInquiry();
    // Cleared here because not every backend reports completion after a stop: the replay stays
    // silent.
    classicInquiryRunning = false;
    QUORVEL_LOG_INFO("Classic Bluetooth inquiry stopped");
}

// Replaces the whole sighting and keeps only the original firstSeen: seen at 1000 and again at
// 5000, an entry holds firstSeen 1000 and lastSeen 5000. The key joins m_order only on first
// insertion, which keeps the order list and the map in step and free of duplicates.
void QELTBluetoothDelegate::store(const std::string& key, Entry entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        entry.firstSeen = it->second.firstSeen;
        it->second = std::move(entry);
    } else {
        m_order.push_back(key);
        m_entries.emplace(key, std::move(entry));
    }
}

void QELTBluetoothDelegate::didDiscoverPeripheral(const BleAdvertisement& advertisement) {
    Entry e;
    e.ble = true;
    e.advertisement = advertisement;
    e.lastSeen = e.firstSeen = nowMicros();
    // The prefix keeps the two kinds apart: a device seen over both BLE and classic inquiry has
    // two entries, even under one address.
    store("ble:" + advertisement.identifier, std::move(e));
}

void QELTBluetoothDelegate::deviceInquiryDeviceFound(const ClassicSighting& device) {
    // Without an address there is no key to file the device under, so it is logged but never
    // listed.
    if (device.address) {
        Entry e;
        e.ble = false;
        e.classic = device;
        e.lastSeen = e.firstSeen = nowMicros();
        // Every report of one address lands on the same entry.
        store("classic:" + *device.address, std::move(e));
    }
    QUORVEL_LOG_INFO("Classic device found: " + device.name.value_or("Unknown") + " [" +
                         device.address.value_or("??:??:??:??:??:??") + "]");
}

void QELTBluetoothDelegate::deviceInquiryComplete(int errorCode, bool aborted) {
    classicInquiryRunning = false;
    // An aborted inquiry is logged as completed even when it carries an error code.
    if (errorCode == 0 || aborted)
        QUORVEL_LOG_INFO(std::string("Classic inquiry completed") + (aborted ? " (aborted)" : ""));
    else
        QUORVEL_LOG_WARN("Classic inquiry completed with error: " + std::to_string(errorCode));
}

// Builds fresh records under the lock and leaves the table as it is, so a device stays in each
// later harvest with its last known values. at() cannot throw, because store() adds a key to both
// containers together.
std::vector<BluetoothDevice> QELTBluetoothDelegate::harvestDevices() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<BluetoothDevice> out;
    out.reserve(m_order.size());
    for (const std::string& key : m_order) {
        const Entry& e = m_entries.at(key);
        BluetoothDevice d;
        if (e.ble) {
            const BleAdvertisement& ad = e.advertisement;
            d.isBLE = true;
            if (ad.localName && !ad.localName->empty()) d.name = *ad.localName;
            else if (ad.peripheralName && !ad.peripheralName->empty()) d.name = *ad.peripheralName;
            else d.name = "Unknown BLE Device";
            d.address = ad.identifier;
            // -127 stands in for an advertisement without a signal reading.
            d.rssi = ad.rssi.value_or(-127);
            d.services = ad.serviceUuids;
            // The company id needs two bytes, low byte first: 4C 00 gives "CompanyID:0x004C".
            // Shorter data leaves the field empty.
            if (ad.manufacturerData.size() > 1) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "CompanyID:0x%04X", ad.manufacturerData[0] | (ad.manufacturerData[1] << 8));
                d.manufacturer = buf;
            }
            d.connected = ad.connected;
            d.deviceType = classifyBLEDevice(ad.serviceUuids);
        } else {
            const ClassicSighting& c = e.classic;
            d.isBLE = false;
            d.name = c.name.value_or("Unknown Classic Device");
            d.address = c.address.value_or("??:??:??:??:??:??");
            d.rssi = c.rawRssi;
            d.connected = c.connected;
            d.deviceType = classifyClassicDevice(c.classOfDevice);
            // Only a count is known, so the list holds that many identical placeholders; max()
            // keeps a negative count from becoming a huge size.
            d.services.assign(static_cast<size_t>(std::max(0, c.sdpRecordsWithAttributes)), "classic-sdp-service");
        }
        d.firstSeen = e.firstSeen;
        d.lastSeen = e.lastSeen;
        out.push_back(std::move(d));
    }
    return out;
}

// The first recognised service in the advertised order decides: "110B" before "1812" gives
// "Audio", the reverse gives "Peripheral". The comparison is exact and relies on the four
// upper-case digits that bluetoothUuidText produces.
std::string QELTBluetoothDelegate::classifyBLEDevice(const std::vector<std::string>& serviceUuids) {
    for (const std::string& u : serviceUuids) {
        if (u == "1812") return "Peripheral";
        if (u == "110B" || u == "1108" || u == "111E" || u == "184E") return "Audio";
        if (u == "1820" || u == "1821") return "Phone";
    }
    return "Unknown";
}

std::string QELTBluetoothDelegate::classifyClassicDevice(uint32_t classOfDevice) {
    // The major class sits in bits 8 to 12. For 0x5A020C the shift gives 0x5A02 and the mask
    // leaves 2, "Phone"; the service bits above are dropped.
    switch ((classOfDevice >> 8) & 0x1F) {
    case 1: return "Computer";
    case 2: return "Phone";
    case 3: return "LAN/Network";
    case 4: return "Audio";
    case 5: return "Peripheral";
    case 6: return "Imaging";
    default: return "Unknown";
    }
}

// ---- scanner ---------------------------------------------------------------

BluetoothScanner::BluetoothScanner(QObject* parent, std::unique_ptr<BluetoothBackend> backend)
    : QObject(parent), m_pendingBackend(std::move(backend)) {
    // Qt needs these types registered by name to carry them in queued signal connections.
    qRegisterMetaType<BluetoothDevice>("BluetoothDevice");
    qRegisterMetaType<std::vector<BluetoothDevice>>("std::vector<BluetoothDevice>");
}

// The backend holds a raw pointer to the delegate, so it is detached and destroyed before the
// delegate is. Scanning stops first, while both still exist.
BluetoothScanner::~BluetoothScanner() {
    stopScanning();
    if (delegate) delegate->scanner = nullptr;
    if (centralManager) centralManager->setListener(nullptr);
    centralManager.reset();
    delegate.reset();
    std::lock_guard<std::mutex> lock(devicesMutex);
    devices.clear();
}

bool BluetoothScanner::initialize() {
    if (initialized) {
        QUORVEL_LOG_WARN("BluetoothScanner already initialized");
        return true;
    }
    QUORVEL_LOG_INFO("Initializing Bluetooth scanner (BlueZ + Qt Bluetooth)");
    delegate = std::make_unique<QELTBluetoothDelegate>(this);
    centralManager = m_pendingBackend ? std::move(m_pendingBackend) : createDefaultBluetoothBackend();
    // The first state arrives later through the event loop, so poweredOn is still false when this
    // method returns.
    centralManager->setListener(delegate.get());
    scanTimer = new QTimer(this);
    connect(scanTimer, &QTimer::timeout, this, &BluetoothScanner::onScanTimerFired);
    initialized = true;
    QUORVEL_LOG_INFO("Bluetooth scanner initialized successfully");
    return true;
}

void BluetoothScanner::startScanning(unsigned intervalMs) {
    if (!initialized) {
        QUORVEL_LOG_ERROR("Cannot start scanning - not initialized");
        return;
    }
    if (scanning) {
        QUORVEL_LOG_WARN("Bluetooth scanning already active");
        return;
    }
    QUORVEL_LOG_INFO("Starting Bluetooth scanning (interval: " + std::to_string(intervalMs) + "ms)");
    scanning = true;
    // Called straight after initialize(), this usually finds no state yet and only warns; the
    // first tick that sees the adapter powered on starts the scan.
    delegate->startBLEScan(*centralManager);
    delegate->startClassicInquiry(*centralManager);
    scanTimer->start(static_cast<int>(intervalMs));
}

void BluetoothScanner::stopScanning() {
    if (!scanning) return;
    QUORVEL_LOG_INFO("Stopping Bluetooth scanning");
    // Cleared before anything is torn down, so a late tick returns at its first check.
    scanning = false;
    if (scanTimer) scanTimer->stop();
    if (delegate && centralManager) {
        delegate->stopBLEScan(*centralManager);
        delegate->stopClassicInquiry(*centralManager);
    }
}

std::vector<BluetoothDevice> BluetoothScanner::lastDevices() const {
    // The copy is made under the lock, so the caller's list is unaffected by later ticks.
    std::lock_guard<std::mutex> lock(devicesMutex);
    return devices;
}

QString BluetoothScanner::unavailableReason() const {
    if (!scanning || !delegate || delegate->poweredOn) return {};
    // The platform's initial state: the adapter has not said anything yet.
    if (delegate->state() == BluetoothPowerState::Unknown) return QStringLiteral("no adapter state reported");
    return QString::fromStdString(QELTBluetoothDelegate::stateText(delegate->state()));
}

void BluetoothScanner::onScanTimerFired() {
    if (!scanning || !delegate) return;
    if (!delegate->poweredOn) {
        // What was seen before the adapter went away is not what is around now.
        {
            std::lock_guard<std::mutex> lock(devicesMutex);
            devices.clear();
        }
        // The reason is evaluated now, in the capture, so it describes the state this tick found.
        postToThread(this, [this, reason = unavailableReason()] { emit scanFailed(reason); });
    } else {
        std::vector<BluetoothDevice> list = delegate->harvestDevices();
        {
            std::lock_guard<std::mutex> lock(devicesMutex);
            // A copy, because the list itself is moved into the signal below. Storing it first
            // means a slot that calls lastDevices() does not get the previous cycle's list.
            devices = list;
        }
        QUORVEL_LOG_INFO("Scan cycle complete: " + std::to_string(list.size()) + " device(s) visible");
        postToThread(this, [this, list = std::move(list)] { emit devicesUpdated(list); });
    }
    // The stop has to come first: the Qt backend ignores a start while its agent is active.
    delegate->stopBLEScan(*centralManager);
    delegate->startBLEScan(*centralManager);
    // A running inquiry is left to finish. With a 2 s interval and a 5 s inquiry, the ticks at 2 s
    // and 4 s skip this and the one at 6 s starts the next.
    if (!delegate->classicInquiryRunning) delegate->startClassicInquiry(*centralManager);
}

}  // namespace QELTQuorvel
