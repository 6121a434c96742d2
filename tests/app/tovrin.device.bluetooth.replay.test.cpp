// The Bluetooth scanner over a replayed BLE world: the world's advertisers
// are listed as the air would show them, and a world that cannot be used is
// said in the log and leaves the scanner without an adapter.
#include "tovrin.device.bluetooth.replay.h"
#include "tovrin.device.bluetooth.scanner.h"

#include "qt.event.wait.h"
#include "recording.sink.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

// A tick of the scanner this short lets the replay's first advertisements
// land within a few ticks.
constexpr unsigned kTestScanIntervalMs = 50;

// The file is closed, and so flushed, when the function returns, before a caller can use the path.
// EXPECT is used because ASSERT needs a function returning void; a failed open therefore marks the
// test as failed but does not stop it.
std::string writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return dir.filePath(name).toStdString();
}

}  // namespace

TEST(BluetoothReplay, ScannerListsTheWorldsAdvertisers) {
    QTemporaryDir dir;
    // The companion's sensor world: its characteristics and values mean
    // nothing to the scanner, its peripherals are devices in the air.
    const std::string path = writeFile(dir, "world.ble",
                                       "0 state 5\n"
                                       "0 peripheral AA:00:00:00:00:01 -58 Thermo 1809\n"
                                       "0 characteristic AA:00:00:00:00:01 1809 2A1C 20\n"
                                       "0 peripheral AA:00:00:00:00:02 -71 Keyboard 0x1812,180F\n"
                                       "0 peripheral AA:00:00:00:00:03 -90 - -\n"
                                       "50 value AA:00:00:00:00:01 2A1C 00D00700FE\n");
    BluetoothScanner scanner(nullptr, createBluetoothReplayBackend(path));
    ASSERT_TRUE(scanner.initialize());
    scanner.startScanning(kTestScanIntervalMs);
    std::vector<BluetoothDevice> devices;
    // Each signal replaces the list, so the wait below judges the latest harvest and not a sum of
    // several.
    QObject::connect(&scanner, &BluetoothScanner::devicesUpdated,
                     [&](const std::vector<BluetoothDevice>& list) { devices = list; });
    // Early ticks may list fewer devices, so the test waits for a list with all three peripherals.
    // The characteristic and value lines must not add entries of their own.
    ASSERT_TRUE(test::waitFor([&] { return devices.size() == 3; }, 10000));
    EXPECT_TRUE(scanner.isActive()) << "the world's adapter is powered on";
    std::map<std::string, BluetoothDevice> byAddress;
    // Looked up by address, so the checks do not depend on the order of the list.
    for (const auto& d : devices) byAddress[d.address] = d;
    const BluetoothDevice& thermo = byAddress["AA:00:00:00:00:01"];
    EXPECT_EQ(thermo.name, "Thermo");
    EXPECT_EQ(thermo.rssi, -58);
    EXPECT_TRUE(thermo.isBLE);
    EXPECT_EQ(thermo.services, (std::vector<std::string>{"1809"}));
    const BluetoothDevice& keyboard = byAddress["AA:00:00:00:00:02"];
    EXPECT_EQ(keyboard.deviceType, "Peripheral") << "classified by its advertised services";
    // The world file writes 0x1812,180F; the prefix has to be gone here, because the list and the
    // classification use the bare form 1812.
    EXPECT_EQ(keyboard.services, (std::vector<std::string>{"1812", "180F"}));
    // This peripheral has a dash for its name, which means none, so the scanner's placeholder
    // appears.
    EXPECT_EQ(byAddress["AA:00:00:00:00:03"].name, "Unknown BLE Device");
    scanner.stopScanning();
}

TEST(BluetoothReplay, WorldThatCannotBeUsedLeavesNoAdapter) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        std::string path;
        std::string error;
    } kCases[] = {
        {"line-it-cannot-read",
         writeFile(dir, "broken.ble", "0 state 5\n0 peripheral AA:00:00:00:00:01 -58 Thermo\n0 bogus\n"),
         dir.filePath("broken.ble").toStdString() + ": line 2: expected peripheral <id> <rssi> <name|-> "
                                                     "<service,...|-> (and 1 more)"},
        {"missing-file", dir.filePath("missing.ble").toStdString(),
         "cannot open " + dir.filePath("missing.ble").toStdString()},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto sink = std::make_shared<Testing::RecordingSink>("bt-replay");
        LoggingEngine::instance().addSink(sink);
        BluetoothScanner scanner(nullptr, createBluetoothReplayBackend(c.path));
        // An unusable world does not make initialize fail; it shows up later through the log and
        // scanFailed.
        ASSERT_TRUE(scanner.initialize());
        scanner.startScanning(kTestScanIntervalMs);
        QSignalSpy updated(&scanner, &BluetoothScanner::devicesUpdated);
        QSignalSpy failed(&scanner, &BluetoothScanner::scanFailed);
        // The wait counts only a signal that arrives while it runs, so the failure has to come
        // from the event loop and not from within startScanning.
        ASSERT_TRUE(failed.wait(5000));
        EXPECT_TRUE(sink->waitFor("BLE replay unavailable: " + c.error));
        EXPECT_TRUE(sink->waitFor("BlueZ state: Unsupported - no BLE hardware"));
        EXPECT_FALSE(scanner.isActive());
        EXPECT_EQ(failed.at(0).at(0).toString(), "Unsupported - no BLE hardware");
        EXPECT_EQ(updated.count(), 0);
        // The logging engine is shared by the whole process, so the sink is taken out by name
        // before the next case adds one under the same name.
        LoggingEngine::instance().removeSink("bt-replay");
    }
}
