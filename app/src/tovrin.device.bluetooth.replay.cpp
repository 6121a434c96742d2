// Replay back end of the Bluetooth scanner.
#include "tovrin.device.bluetooth.replay.h"

#include "quorvel.logging.engine.h"

namespace QELTQuorvel {

namespace {
// Plays a scripted BLE world to the listener on a short repeating timer. Each tick applies the
// script events that have come due, updating a table of advertisers, and then reports the whole
// table if a scan is on and an advertisement is due. Time and events advance whether or not a scan
// is running, from the first listener onwards. A script that fails to load becomes a one-event
// world without an adapter, so failure travels the same path as normal play.
constexpr int kTickMs = 20;
// The adapter state number that reads as "no BLE hardware".
constexpr int kUnsupportedState = static_cast<int>(BluetoothPowerState::Unsupported);
}  // namespace

BluetoothReplayBackend::BluetoothReplayBackend(BleReplayScript script, WorldClock clock)
    : m_timeline(std::move(script.events)), m_worldClock(std::move(clock)) {
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { onTick(); });
    m_inquiry.setSingleShot(true);
    connect(&m_inquiry, &QTimer::timeout, this, [this] {
        if (m_listener) m_listener->deviceInquiryComplete(0, false);
    });
}

void BluetoothReplayBackend::setListener(BluetoothBackendListener* listener) {
    m_listener = listener;
    // Only the first listener starts the clock; a later one joins the world where it stands.
    // Clearing the listener leaves the timer running, and state events due meanwhile are consumed
    // undelivered.
    if (listener && !m_clock.isValid()) {
        m_clock.start();
        m_timer.start();
    }
}

void BluetoothReplayBackend::onTick() {
    const int64_t now = m_worldClock ? m_worldClock() : m_clock.elapsed();
    for (const BleReplayEvent& e : m_timeline.takeDue(now)) {
        if (e.kind == BleReplayEventKind::State) {
            if (m_listener) m_listener->centralManagerDidUpdateState(static_cast<BluetoothPowerState>(e.state));
        } else if (e.kind == BleReplayEventKind::Peripheral) {
            // Creates the advertiser on its first event and overwrites its fields on later ones.
            BleAdvertisement& ad = m_advertisers[e.device];
            ad.identifier = e.device;
            ad.localName = e.name;
            ad.rssi = e.rssi;
            ad.serviceUuids = e.services;
        }
    }
    // Runs after the events, so an advertisement carries the values this tick has just applied.
    if (m_scanning && m_timeline.advertisementDue(now)) advertise();
}

void BluetoothReplayBackend::advertise() {
    if (!m_listener) return;
    for (const auto& [id, ad] : m_advertisers) m_listener->didDiscoverPeripheral(ad);
}

void BluetoothReplayBackend::scanForPeripherals() { m_scanning = true; }

void BluetoothReplayBackend::stopScan() { m_scanning = false; }

int BluetoothReplayBackend::startInquiry(int lengthSeconds) {
    m_inquiry.start(lengthSeconds * 1000);
    return 0;
}

// No completion is reported for a stopped inquiry; the caller clears its own running flag.
void BluetoothReplayBackend::stopInquiry() { m_inquiry.stop(); }

std::unique_ptr<BluetoothBackend> createBluetoothReplayBackend(const std::string& path) {
    BleReplayScript script;
    std::string error;  // names the file
    if (readBleReplayFile(path, &script, &error)) {
        if (script.errors.empty()) {
            QUORVEL_LOG(LogLevel::INFO, "bluetooth", "Using BLE replay " + path);
            return std::make_unique<BluetoothReplayBackend>(std::move(script));
        }
        // A readable file can still hold bad lines. Three errors give the first one's text and
        // "(and 2 more)".
        error = path + ": " + script.errors.front();
        if (script.errors.size() > 1) error += " (and " + std::to_string(script.errors.size() - 1) + " more)";
    }
    QUORVEL_LOG(LogLevel::ERROR, "bluetooth", "BLE replay unavailable: " + error);
    BleReplayEvent noAdapter;
    noAdapter.kind = BleReplayEventKind::State;
    noAdapter.state = kUnsupportedState;
    return std::make_unique<BluetoothReplayBackend>(BleReplayScript{{noAdapter}, {}});
}

}  // namespace QELTQuorvel
