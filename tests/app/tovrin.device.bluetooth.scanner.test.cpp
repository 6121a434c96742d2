// Bluetooth scanner against a scripted back end: harvest mapping,
// classification, repeat sightings and the harvest cycle.
#include "tovrin.device.bluetooth.scanner.h"

#include "qt.event.wait.h"
#include "recording.sink.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

using namespace QELTQuorvel;

namespace {

// Counts the scanner's calls and reports nothing by itself. Tests send power states,
// advertisements and inquiry results through the listener, in the order they want to check.
class FakeBluetoothBackend : public BluetoothBackend {
public:
    struct Counters {
        int scans = 0, stops = 0, inquiries = 0, inquiryStops = 0;
    };
    explicit FakeBluetoothBackend(std::shared_ptr<Counters> c) : counters(std::move(c)) {}
    void setListener(BluetoothBackendListener* l) override { listener = l; }
    void scanForPeripherals() override { ++counters->scans; }
    void stopScan() override { ++counters->stops; }
    // Counts the attempt even when the result stands for a refusal, so a test can tell a failed
    // inquiry from one that was never started.
    int startInquiry(int) override {
        ++counters->inquiries;
        return inquiryResult;
    }
    void stopInquiry() override { ++counters->inquiryStops; }

    // Null until the scanner registers itself, which the tests expect to have happened once
    // initialize returns.
    BluetoothBackendListener* listener = nullptr;
    // 0 lets an inquiry start and -1 refuses it. Set it before a scan is started, as the value is
    // read at each attempt.
    int inquiryResult = 0;
    std::shared_ptr<Counters> counters;
};

// Optional names keep a name that was not sent apart from one sent empty. Signal strength and
// connection state stay at their defaults; a test that needs them sets them on the result.
BleAdvertisement ad(std::string id, std::optional<std::string> local, std::optional<std::string> peripheral,
                    std::vector<std::string> uuids = {}, std::vector<uint8_t> mfr = {}) {
    BleAdvertisement a;
    a.identifier = std::move(id);
    a.localName = std::move(local);
    a.peripheralName = std::move(peripheral);
    a.serviceUuids = std::move(uuids);
    a.manufacturerData = std::move(mfr);
    return a;
}

}  // namespace

TEST(BluetoothDelegate, HarvestMapsBleAdvertisements) {
    // The delegate works here without a scanner, so the test calls it as the back end would and
    // reads the harvest directly.
    QELTBluetoothDelegate d(nullptr);
    d.didDiscoverPeripheral(ad("id-1", std::string(""), std::string("Tag")));
    // The first two manufacturer bytes are the company number, low byte first: 4C 00 gives 0x004C,
    // and the 02 after them is payload.
    d.didDiscoverPeripheral(ad("id-2", std::nullopt, std::nullopt, {"ABCD", "1812"}, {0x4C, 0x00, 0x02}));
    // Both UUIDs have a device type, so their order decides: 1821 comes first and gives Phone,
    // where 1812 alone would give Peripheral.
    BleAdvertisement withRssi = ad("id-3", std::string("Watch"), std::string("Other"), {"1821", "1812"}, {0x4C});
    withRssi.rssi = -61;
    withRssi.connected = true;
    d.didDiscoverPeripheral(withRssi);

    // The indexes below rely on the harvest listing id-1, id-2 and id-3 in that order.
    const auto list = d.harvestDevices();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Tag") << "an empty advertised name falls back to the peripheral's";
    EXPECT_EQ(list[0].rssi, -127) << "no RSSI recorded";
    EXPECT_EQ(list[0].deviceType, "Unknown");
    EXPECT_EQ(list[1].name, "Unknown BLE Device");
    EXPECT_EQ(list[1].manufacturer, "CompanyID:0x004C");
    EXPECT_EQ(list[1].deviceType, "Peripheral") << "first matching UUID decides, after a non-matching one";
    EXPECT_EQ(list[1].services, (std::vector<std::string>{"ABCD", "1812"}));
    EXPECT_EQ(list[2].name, "Watch");
    EXPECT_EQ(list[2].manufacturer, "") << "one byte of manufacturer data names no company";
    EXPECT_EQ(list[2].deviceType, "Phone");
    EXPECT_EQ(list[2].rssi, -61);
    EXPECT_TRUE(list[2].connected);
    EXPECT_TRUE(list[2].isBLE);
}

TEST(BluetoothDelegate, ClassifiesClassicMajorClass) {
    // The major class sits in bits 8 to 12 of the class of device, so the other bits must be
    // masked off. The audio case is 0x200424: shifted right by 8 and cut to five bits it leaves 4.
    // The values 31 and 0 are valid but have no type of their own.
    const struct {
        const char* name;
        uint32_t cod;
        const char* want;
    } kCases[] = {{"computer", 1u << 8, "Computer"}, {"phone", 2u << 8, "Phone"},     {"lan", 3u << 8, "LAN/Network"},
                  {"audio-with-minor-and-service-bits", (4u << 8) | (1u << 21) | 0x24, "Audio"},
                  {"peripheral", 5u << 8, "Peripheral"}, {"imaging", 6u << 8, "Imaging"}, {"uncategorised-31", 31u << 8, "Unknown"},
                  {"misc-0", 0, "Unknown"}};
    for (const auto& c : kCases) EXPECT_EQ(QELTBluetoothDelegate::classifyClassicDevice(c.cod), c.want) << c.name;
}

TEST(BluetoothDelegate, ClassicDeviceSeenThreeTimesIsListedOnce) {
    QELTBluetoothDelegate d(nullptr);
    ClassicSighting s;
    s.name = "Speaker";
    s.address = "00:11:22:33:44:55";
    s.classOfDevice = 4u << 8;
    // Stands for two service records, and each gives one placeholder entry. Three sightings must
    // still end with two entries, not six.
    s.sdpRecordsWithAttributes = 2;
    d.deviceInquiryDeviceFound(s);
    // Harvesting must not empty the store, or the next sighting would count as a new device and
    // firstSeen would change.
    const int64_t first = d.harvestDevices().at(0).firstSeen;
    // The pauses let the clock move on, so that lastSeen can be strictly later than firstSeen.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    s.rawRssi = -70;
    d.deviceInquiryDeviceFound(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The newest reading replaces the older one: first none, then -70, then -60.
    s.rawRssi = -60;
    d.deviceInquiryDeviceFound(s);
    ClassicSighting anonymous;  // no address: not stored
    d.deviceInquiryDeviceFound(anonymous);

    const auto list = d.harvestDevices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].firstSeen, first);
    EXPECT_GT(list[0].lastSeen, first);
    EXPECT_EQ(list[0].rssi, -60);
    EXPECT_FALSE(list[0].isBLE);
    EXPECT_EQ(list[0].deviceType, "Audio");
    EXPECT_EQ(list[0].services, (std::vector<std::string>{"classic-sdp-service", "classic-sdp-service"}));
}

TEST(BluetoothDelegate, AbortedInquiryLogsAtInfo) {
    auto sink = std::make_shared<Testing::RecordingSink>("bt-aborted");
    LoggingEngine::instance().addSink(sink);
    QELTBluetoothDelegate d(nullptr);
    // Set by hand because no scanner has started an inquiry here; completion has to clear it.
    d.classicInquiryRunning = true;
    // The second argument marks an abort, and it decides the message and level whatever the code
    // is. With false, the code 5 is reported as an error.
    d.deviceInquiryComplete(0x2c0, true);
    d.deviceInquiryComplete(5, false);
    // Waits for the later of the two messages, so the aborted one logged before it should be
    // recorded as well when the entries are read.
    ASSERT_TRUE(sink->waitFor("Classic inquiry completed with error: 5"));
    LoggingEngine::instance().removeSink("bt-aborted");
    const auto entries = sink->entries();
    bool sawAborted = false;
    // The flag stays false both when the message is missing and when it came at another level, so
    // one check covers both.
    for (const auto& e : entries)
        if (e.message == "Classic inquiry completed (aborted)") sawAborted = e.level == LogLevel::INFO;
    EXPECT_TRUE(sawAborted);
    EXPECT_FALSE(d.classicInquiryRunning);
}

TEST(BluetoothScanner, TickHarvestsAndRestartsScans) {
    auto counters = std::make_shared<FakeBluetoothBackend::Counters>();
    auto backend = std::make_unique<FakeBluetoothBackend>(counters);
    FakeBluetoothBackend* fake = backend.get();
    BluetoothScanner scanner(nullptr, std::move(backend));
    ASSERT_TRUE(scanner.initialize());
    ASSERT_NE(fake->listener, nullptr);

    scanner.startScanning(20);
    EXPECT_EQ(counters->scans, 0) << "not powered on yet: the first scan request only warns";
    EXPECT_EQ(counters->inquiries, 1);
    // Power comes on only after startScanning, so a scan counted later cannot stem from that first
    // request.
    fake->listener->centralManagerDidUpdateState(BluetoothPowerState::PoweredOn);
    fake->listener->didDiscoverPeripheral(ad("id-1", std::string("Beacon"), std::nullopt));

    QSignalSpy updated(&scanner, &BluetoothScanner::devicesUpdated);
    ASSERT_TRUE(updated.wait(2000));
    // If the list were not stored as exactly this type, value would give an empty vector, and the
    // size check below would fail.
    const auto list = updated.at(0).at(0).value<std::vector<BluetoothDevice>>();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Beacon");
    EXPECT_GE(counters->scans, 1) << "BLE scan restarted on the tick";
    EXPECT_EQ(counters->inquiries, 1) << "the running inquiry is left alone";
    // Only this report marks the inquiry as finished. Until then the ticks leave it running, which
    // is why the count above is exactly 1, while the BLE scan count may already be higher.
    fake->listener->deviceInquiryComplete(0, false);
    ASSERT_TRUE(updated.wait(2000));
    EXPECT_EQ(counters->inquiries, 2) << "a finished inquiry starts again on the next tick";
    scanner.stopScanning();
    EXPECT_EQ(counters->inquiryStops, 1);
}

TEST(BluetoothScanner, NoAdapterRunsOnAndSaysWhy) {
    auto counters = std::make_shared<FakeBluetoothBackend::Counters>();
    auto backend = std::make_unique<FakeBluetoothBackend>(counters);
    backend->inquiryResult = -1;
    FakeBluetoothBackend* fake = backend.get();
    BluetoothScanner scanner(nullptr, std::move(backend));
    scanner.startScanning(20);  // before initialize: nothing
    EXPECT_EQ(counters->inquiries, 0);
    ASSERT_TRUE(scanner.initialize());
    // Reported before scanning starts, so the first tick already has a reason to give.
    fake->listener->centralManagerDidUpdateState(BluetoothPowerState::Unsupported);
    scanner.startScanning(20);
    QSignalSpy updated(&scanner, &BluetoothScanner::devicesUpdated);
    QSignalSpy failed(&scanner, &BluetoothScanner::scanFailed);
    ASSERT_TRUE(failed.wait(2000));
    EXPECT_EQ(failed.at(0).at(0).toString(), "Unsupported - no BLE hardware");
    EXPECT_EQ(scanner.unavailableReason(), "Unsupported - no BLE hardware");
    EXPECT_EQ(updated.count(), 0) << "no list is reported without an adapter";
    EXPECT_EQ(counters->scans, 0);
}

// An adapter that powers off used to leave its last harvest listed as
// current: its harvests now report why instead, and the devices come back
// with the power.
TEST(BluetoothScanner, AdapterPoweredOffReportsWhyUntilItComesBack) {
    auto counters = std::make_shared<FakeBluetoothBackend::Counters>();
    auto backend = std::make_unique<FakeBluetoothBackend>(counters);
    FakeBluetoothBackend* fake = backend.get();
    BluetoothScanner scanner(nullptr, std::move(backend));
    ASSERT_TRUE(scanner.initialize());
    fake->listener->centralManagerDidUpdateState(BluetoothPowerState::PoweredOn);
    fake->listener->didDiscoverPeripheral(ad("id-1", std::string("Beacon"), std::nullopt));
    // One minute is far longer than the test runs, so the harvests come from the test and not from
    // the timer.
    scanner.startScanning(60000);
    QSignalSpy updated(&scanner, &BluetoothScanner::devicesUpdated);
    QSignalSpy failed(&scanner, &BluetoothScanner::scanFailed);
    // Calls the timer's slot by its name as text, so renaming the slot breaks this at run time and
    // not when compiling.
    auto harvest = [&] { QMetaObject::invokeMethod(&scanner, "onScanTimerFired"); };

    harvest();
    // The wait sees only signals emitted after it begins, so the list has to arrive through the
    // event loop once the slot has returned.
    ASSERT_TRUE(updated.wait(2000));
    EXPECT_EQ(scanner.lastDevices().size(), 1u);

    fake->listener->centralManagerDidUpdateState(BluetoothPowerState::PoweredOff);
    EXPECT_FALSE(scanner.isActive());
    EXPECT_EQ(scanner.unavailableReason(), "PoweredOff - Bluetooth is disabled");
    harvest();
    ASSERT_TRUE(failed.wait(2000));
    EXPECT_EQ(failed.at(0).at(0).toString(), "PoweredOff - Bluetooth is disabled");
    EXPECT_EQ(updated.count(), 1) << "no list while the adapter is off";
    EXPECT_TRUE(scanner.lastDevices().empty());

    fake->listener->centralManagerDidUpdateState(BluetoothPowerState::PoweredOn);
    EXPECT_TRUE(scanner.unavailableReason().isEmpty());
    harvest();
    ASSERT_TRUE(updated.wait(2000));
    // The beacon is not announced again after the power returns, so the device must have been kept
    // while lastDevices was empty.
    EXPECT_EQ(updated.last().at(0).value<std::vector<BluetoothDevice>>().size(), 1u);
    EXPECT_EQ(failed.count(), 1);
    scanner.stopScanning();
}

TEST(BluetoothBackend, UuidTextMatchesClassificationForm) {
    // A UUID built on the Bluetooth base shrinks to its four hex digits in upper case, so 184e
    // becomes 184E. A vendor's own UUID keeps its full length and loses only the braces.
    EXPECT_EQ(bluetoothUuidText("{00001812-0000-1000-8000-00805f9b34fb}"), "1812");
    EXPECT_EQ(bluetoothUuidText("{0000184e-0000-1000-8000-00805f9b34fb}"), "184E");
    EXPECT_EQ(bluetoothUuidText("{6e400001-b5a3-f393-e0a9-e50e24dcca9e}"), "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
}

// The real back end on a machine without an adapter (as in CI) must neither
// hang nor stop the harvest.
TEST(BluetoothScanner, QtBackendWithoutAdapterKeepsHarvesting) {
    BluetoothScanner scanner;
    ASSERT_TRUE(scanner.initialize());
    scanner.startScanning(30);
    QSignalSpy updated(&scanner, &BluetoothScanner::devicesUpdated);
    QSignalSpy failed(&scanner, &BluetoothScanner::scanFailed);
    // Either signal counts, so the test also holds on a machine that has an adapter. Two of them
    // show that the cycle goes on after its first harvest; at 30 ms a tick, 3 s leaves room for
    // about 100.
    ASSERT_TRUE(test::waitFor([&] { return updated.count() + failed.count() >= 2; }, 3000));
    scanner.stopScanning();
}
