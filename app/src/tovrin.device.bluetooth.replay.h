// The Bluetooth scanner's back end over a scripted BLE world: the file
// QELT_BLE_REPLAY names, in the companion's format (quorvel.ble.replay.h),
// so one world serves both programs. The scanner sees the adapter state and
// every advertising peripheral; the world's connections, characteristics
// and values are the companion's. There are no classic devices: an inquiry
// runs its length and finds nothing.
#pragma once

#include "quorvel.ble.replay.h"
#include "tovrin.device.bluetooth.backend.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace QELTQuorvel {

// GUI thread only, like every Bluetooth back end.
class BluetoothReplayBackend : public QObject, public BluetoothBackend {
public:
    // The world's time in milliseconds since it started; called on the GUI thread.
    using WorldClock = std::function<int64_t()>;

    // Without a clock the world's time runs from setListener on; a test
    // passes a clock it advances itself, so each step of the world comes
    // when the test has looked at the one before.
    explicit BluetoothReplayBackend(BleReplayScript script, WorldClock clock = {});

    // The clock starts here; the state comes at the first tick, never from
    // inside this call.
    void setListener(BluetoothBackendListener* listener) override;
    void scanForPeripherals() override;
    void stopScan() override;
    int startInquiry(int lengthSeconds) override;  // always 0
    void stopInquiry() override;

private:
    void onTick();
    void advertise();

    BleReplayTimeline m_timeline;
    std::map<std::string, BleAdvertisement> m_advertisers;  // by identifier
    BluetoothBackendListener* m_listener = nullptr;
    bool m_scanning = false;
    QTimer m_timer;
    QTimer m_inquiry;
    QElapsedTimer m_clock;
    WorldClock m_worldClock;  // empty: m_clock
};

// The back end for QELT_BLE_REPLAY=path. A file that cannot be read or that
// has a line it cannot read is logged as an ERROR naming the file and the
// line, and gives an adapter that reports itself unsupported and sees
// nothing (the scanner then shows "Unavailable"): a broken world is never
// half played, nor replaced by the real radio.
std::unique_ptr<BluetoothBackend> createBluetoothReplayBackend(const std::string& path);

}  // namespace QELTQuorvel
