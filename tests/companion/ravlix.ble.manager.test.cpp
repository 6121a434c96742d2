// BLE sensor manager: characteristic decoding, the connection steps against a
// recording back end, the scan-cycle harvest, and a replayed world end to end.
#include "ravlix.ble.characteristics.h"
#include "ravlix.ble.manager.h"
#include "ravlix.ble.replay.h"

#include "qt.event.wait.h"
#include "recording.sink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace QELTQuorvel;

namespace {

// Takes ints because brace initialisation would reject narrowing a run-time int to uint8_t; the
// cast keeps the low eight bits, so 0xFE stays 0xFE and the order of the list is the order on the
// wire.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Records every call the manager makes of the platform.
class RecordingBackend : public RavlixBleBackend {
public:
    // Held through a shared pointer so that a test can still read and clear the calls after the
    // back end itself has been moved into the manager.
    struct Log {
        std::vector<std::string> calls;
    };
    explicit RecordingBackend(std::shared_ptr<Log> l) : log(std::move(l)) {}
    void setListener(RavlixBleBackendListener* l) override { listener = l; }
    // Expects at least two service ids: at() throws on a shorter list. Only the first two are
    // written down, which gives lines such as "scan 1809,181A".
    void scanForPeripherals(const std::vector<std::string>& s) override {
        log->calls.push_back("scan " + s.at(0) + "," + s.at(1));
    }
    void stopScan() override { log->calls.push_back("stopScan"); }
    void connectPeripheral(const std::string& id) override { log->calls.push_back("connect " + id); }
    // Notes how many services were asked for and not which, so a request for two ends in " 2".
    void discoverServices(const std::string& id, const std::vector<std::string>& s) override {
        log->calls.push_back("services " + id + " " + std::to_string(s.size()));
    }
    void discoverCharacteristics(const std::string& id, const std::string& s) override {
        log->calls.push_back("chars " + id + " " + s);
    }
    void setNotifyValue(const std::string& id, const std::string& c, bool on) override {
        log->calls.push_back("notify " + id + " " + c + (on ? " on" : " off"));
    }
    void readValue(const std::string& id, const std::string& c) override { log->calls.push_back("read " + id + " " + c); }
    std::shared_ptr<Log> log;
    // Not owned, and not called from here: nothing in this back end answers a request. The tests
    // play the platform's part themselves by calling the delegate.
    RavlixBleBackendListener* listener = nullptr;
};

// Joins a real manager to the recording back end. A test feeds platform events in through the
// delegate and reads the outcome in two places: the calls in the log, and the
// sensorReadingReceived signals in the spy.
struct Rig {
    Rig() {
        log = std::make_shared<RecordingBackend::Log>();
        auto backend = std::make_unique<RecordingBackend>(log);
        fake = backend.get();
        // The unique_ptr is empty after this move, so anything needed from the back end has to be
        // taken beforehand.
        manager = std::make_unique<RavlixBleManager>(nullptr, std::move(backend));
        manager->initialize();
        delegate = manager->delegateForTesting();
        // The spy sees only signals emitted after it is attached, so it is in place before the
        // constructor hands the rig to a test.
        readings = std::make_unique<QSignalSpy>(manager.get(), &RavlixBleManager::sensorReadingReceived);
    }
    std::shared_ptr<RecordingBackend::Log> log;
    RecordingBackend* fake = nullptr;
    std::unique_ptr<RavlixBleManager> manager;
    std::shared_ptr<QELTRavlixBLEDelegate> delegate;
    // Declared last and so destroyed first, while the manager it watches still exists.
    std::unique_ptr<QSignalSpy> readings;
};

// The identifier is what log lines and sensor ids are compared with; the name matters only where
// the scan cycle fills the sensor list.
const BlePeripheral kThermo{"AA:BB:CC:00:00:01", std::string("Thermo")};

}  // namespace

// Byte 0 holds flags, bytes 1 to 3 a signed little-endian mantissa and byte 4 a signed power of
// ten. So 7A 08 00 FE is 0x00087A = 2170 times 10^-2 = 21.70, and 38 FF FF FE is -200 times 10^-2
// = -2.0.
TEST(BleCharacteristics, TemperatureMeasurementIsAnIeee11073Float) {
    const struct {
        const char* name;
        std::vector<uint8_t> value;
        // Empty where the bytes must give no temperature: the five mantissas the format reserves
        // for NaN, NRes, the infinities and future use, and a value too short to hold flags and
        // float.
        std::optional<double> want;
    } kCases[] = {
        {"exponent-minus-2", bytes({0x00, 0x7A, 0x08, 0x00, 0xFE}), 21.70},
        {"exponent-minus-1", bytes({0x00, 0xD9, 0x00, 0x00, 0xFF}), 21.7},
        {"negative-mantissa", bytes({0x00, 0x38, 0xFF, 0xFF, 0xFE}), -2.0},
        {"exponent-zero", bytes({0x00, 0x25, 0x00, 0x00, 0x00}), 37.0},
        {"fahrenheit-flag", bytes({0x01, 0xC2, 0x1B, 0x00, 0xFE}), (71.06 - 32.0) * 5.0 / 9.0},
        {"extra-bytes-ignored", bytes({0x06, 0x7A, 0x08, 0x00, 0xFE, 1, 2, 3, 4, 5, 6, 7}), 21.70},
        {"nan", bytes({0x00, 0xFF, 0xFF, 0x7F, 0x00}), std::nullopt},
        {"nres", bytes({0x00, 0x00, 0x00, 0x80, 0x00}), std::nullopt},
        {"plus-inf", bytes({0x00, 0xFE, 0xFF, 0x7F, 0x00}), std::nullopt},
        {"minus-inf", bytes({0x00, 0x02, 0x00, 0x80, 0x00}), std::nullopt},
        {"reserved", bytes({0x00, 0x01, 0x00, 0x80, 0x00}), std::nullopt},
        {"four-bytes-short", bytes({0x00, 0x7A, 0x08, 0x00}), std::nullopt},
    };
    for (const auto& c : kCases) {
        const auto got = decodeTemperatureCelsius(c.value);
        // Stops the test on a mismatch, so that the comparison below does not dereference an empty
        // expected value.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        // A tolerance is used because scaling by a power of ten and converting from Fahrenheit
        // both round: flag bit 0 turns 0x1BC2 = 7106, or 71.06 F, into about 21.7 C.
        if (got) EXPECT_NEAR(*got, *c.want, 1e-9) << c.name;
    }
}

// Humidity is two little-endian bytes in hundredths of a percent: 88 13 is 5000, so 50.0, and 10
// 27 is 10000, the highest value accepted. Pressure is four bytes in tenths of a pascal, a
// thousandth of a hPa: A0 78 0F 00 is 1013920, so 1013.92 hPa. One byte too few gives no value.
TEST(BleCharacteristics, HumidityAndPressure) {
    EXPECT_DOUBLE_EQ(*decodeHumidityPercent(bytes({0x88, 0x13})), 50.0);
    EXPECT_DOUBLE_EQ(*decodeHumidityPercent(bytes({0x10, 0x27})), 100.0);
    EXPECT_FALSE(decodeHumidityPercent(bytes({0x11, 0x27}))) << "above 100 %";
    EXPECT_FALSE(decodeHumidityPercent(bytes({0xFF, 0xFF}))) << "0xFFFF is 'not known'";
    EXPECT_FALSE(decodeHumidityPercent(bytes({0x88})));
    EXPECT_DOUBLE_EQ(*decodePressureHpa(bytes({0xE8, 0x03, 0x00, 0x00})), 1.0);
    EXPECT_DOUBLE_EQ(*decodePressureHpa(bytes({0xA0, 0x78, 0x0F, 0x00})), 1013.92);
    EXPECT_FALSE(decodePressureHpa(bytes({0xE8, 0x03, 0x00})));
}

// The timer handler is called by hand, so the test steps through cycles without waiting for real
// time.
TEST(RavlixBleManager, NoScanWhilePoweredOffThenScansAtTheCycle) {
    Rig rig;
    rig.manager->startScanning();
    EXPECT_TRUE(rig.log->calls.empty()) << "the state has not arrived: only a warning";
    rig.delegate->didUpdateState(BlePowerState::PoweredOff);
    rig.manager->onScanTimerFired();
    // The whole log is compared, which shows that a cycle with the radio off stops the scan and
    // does not start another.
    EXPECT_EQ(rig.log->calls, (std::vector<std::string>{"stopScan"}));
    rig.delegate->didUpdateState(BlePowerState::PoweredOn);
    rig.manager->onScanTimerFired();
    // Looks at the last call only, so a stopScan logged earlier in the same cycle does not matter.
    EXPECT_EQ(rig.log->calls.back(), "scan 1809,181A");
    EXPECT_TRUE(rig.manager->isScanning());
}

// Follows one peripheral through its states: an attempt under way blocks further ones, a failure
// frees it for a second attempt, and an established connection blocks it again. The signal
// strength varies between sightings to show that a changed reading does not count as a new device.
TEST(RavlixBleManager, OneConnectionAttemptPerPeripheralAtATime) {
    Rig rig;
    rig.delegate->didDiscoverPeripheral(kThermo, -60);
    rig.delegate->didDiscoverPeripheral(kThermo, -61);
    rig.delegate->didDiscoverPeripheral(kThermo, -59);
    EXPECT_EQ(std::count(rig.log->calls.begin(), rig.log->calls.end(), "connect " + kThermo.identifier), 1);
    rig.delegate->didFailToConnectPeripheral(kThermo, std::string("timeout"));
    rig.delegate->didDiscoverPeripheral(kThermo, -60);
    EXPECT_EQ(std::count(rig.log->calls.begin(), rig.log->calls.end(), "connect " + kThermo.identifier), 2);
    rig.delegate->didConnectPeripheral(kThermo);
    rig.delegate->didDiscoverPeripheral(kThermo, -60);
    EXPECT_EQ(std::count(rig.log->calls.begin(), rig.log->calls.end(), "connect " + kThermo.identifier), 2);
    // Still the last entry although the peripheral was sighted again after connecting, so that
    // sighting asked nothing more of the platform.
    EXPECT_EQ(rig.log->calls.back(), "services " + kThermo.identifier + " 2");
}

// A standard Temperature Measurement only indicates: it is subscribed to as
// a notifying one is, with the same line.
TEST(RavlixBleManager, SubscribesToWhatNotifiesOrIndicatesAndReadsWhatIsReadable) {
    auto sink = std::make_shared<Testing::RecordingSink>("ble-subscribe");
    // Added before the event that logs the line, and removed by name at the end so that later
    // tests do not write to it.
    LoggingEngine::instance().addSink(sink);
    Rig rig;
    rig.delegate->didConnectPeripheral(kThermo);
    // Drops the service discovery that connecting sets off, so the comparison below holds only
    // what the characteristics caused.
    rig.log->calls.clear();
    rig.delegate->didDiscoverCharacteristics(kThermo, "1809",
                                             {{"2A1C", kBlePropertyIndicate}, {"2A6F", kBlePropertyRead},
                                              {"2A6D", kBlePropertyRead | kBlePropertyNotify}, {"2A1E", kBlePropertyNotify}},
                                             std::nullopt);
    const std::string id = kThermo.identifier;
    // Order counts here: 2A6D offers both, and its subscription comes before its read. 2A6F is
    // only readable and gets no subscription, while 2A1C and 2A1E get no read.
    EXPECT_EQ(rig.log->calls, (std::vector<std::string>{"notify " + id + " 2A1C on", "read " + id + " 2A6F",
                                                        "notify " + id + " 2A6D on", "read " + id + " 2A6D",
                                                        "notify " + id + " 2A1E on"}));
    EXPECT_TRUE(sink->waitFor("Subscribed to notifications for: 2A1C"));
    LoggingEngine::instance().removeSink("ble-subscribe");
}

// The client configuration value is two bytes, low byte first: bit 0 asks for notifications and
// bit 1 for indications. All zero unsubscribes, while an empty result means that there is no
// subscription to write at all.
TEST(RavlixBleBackend, ConfigurationValueSubscribesTheWayTheCharacteristicOffers) {
    const struct {
        const char* name;
        uint32_t properties;
        bool enabled;
        std::vector<uint8_t> want;
    } kCases[] = {
        {"notify-gets-notifications", kBlePropertyNotify, true, {0x01, 0x00}},
        {"indicate-only-gets-indications", kBlePropertyIndicate | kBlePropertyRead, true, {0x02, 0x00}},
        {"both-prefers-notifications", kBlePropertyNotify | kBlePropertyIndicate, true, {0x01, 0x00}},
        {"indicate-only-unsubscribes", kBlePropertyIndicate, false, {0x00, 0x00}},
        {"read-only-has-no-subscription", kBlePropertyRead, true, {}},
    };
    for (const auto& c : kCases) EXPECT_EQ(clientConfigurationValue(c.properties, c.enabled), c.want) << c.name;
}

// The replayed device behaves as a real one would: a subscription only takes
// on a characteristic that notifies or indicates, and only a readable one
// answers a read.
TEST(RavlixBleReplay, SubscriptionsAndReadsFollowTheCharacteristicsProperties) {
    // Keeps just what the test waits for: two flags for the steps that must finish before the next
    // call, and one text line per value update or error, in order of arrival.
    struct Listener : RavlixBleBackendListener {
        void didUpdateState(BlePowerState) override {}
        void didDiscoverPeripheral(const BlePeripheral&, int) override { seen = true; }
        void didConnectPeripheral(const BlePeripheral&) override { connected = true; }
        void didFailToConnectPeripheral(const BlePeripheral&, const std::optional<std::string>&) override {}
        void didDisconnectPeripheral(const BlePeripheral&) override {}
        void didDiscoverServices(const BlePeripheral&, const std::vector<std::string>&,
                                 const std::optional<std::string>&) override {}
        void didDiscoverCharacteristics(const BlePeripheral&, const std::string&, const std::vector<BleCharacteristic>&,
                                        const std::optional<std::string>&) override {}
        void didUpdateValue(const BlePeripheral&, const std::string& c, const std::vector<uint8_t>& v,
                            const std::optional<std::string>& error) override {
            updates.push_back(c + " " + (error ? "error " + *error : std::to_string(v.size()) + " bytes"));
        }
        bool seen = false, connected = false;
        std::vector<std::string> updates;
    } listener;
    // The properties are hexadecimal bits: 20 indicates, 02 reads, 10 notifies. The values at time
    // 0 can be read straight away; those at 300 come later, so the test can connect and subscribe
    // before they are pushed.
    RavlixBleReplay replay("0 peripheral T -50 Thermo 1809,181A\n"
                           "0 characteristic T 1809 2A1C 20\n"   // indicates, not readable
                           "0 characteristic T 181A 2A6F 02\n"   // readable only
                           "0 characteristic T 181A 2A6D 10\n"   // notifies
                           "0 value T 2A6F 8813\n"
                           "300 value T 2A1C 007A0800FE\n"
                           "300 value T 2A6F 9411\n"
                           "300 value T 2A6D A0780F00\n");
    replay.setListener(&listener);
    replay.scanForPeripherals({});
    ASSERT_TRUE(test::waitFor([&] { return listener.seen; }));
    replay.connectPeripheral("T");
    ASSERT_TRUE(test::waitFor([&] { return listener.connected; }));
    // 2A6F is included although it cannot notify: its second value at 300 must then bring no
    // update.
    for (const char* c : {"2A1C", "2A6F", "2A6D"}) replay.setNotifyValue("T", c, true);
    replay.readValue("T", "2A1C");
    replay.readValue("T", "2A6F");
    // 2A6D is the last event in the script, so once it is at the back the others have been played.
    // A wrongly pushed 2A6F would stand before it and fail the comparison.
    ASSERT_TRUE(test::waitFor([&] { return !listener.updates.empty() && listener.updates.back().rfind("2A6D", 0) == 0; }));
    EXPECT_EQ(listener.updates, (std::vector<std::string>{"2A1C error Read not permitted", "2A6F 2 bytes",
                                                          "2A1C 5 bytes", "2A6D 4 bytes"}));
}

// Shows the two sources of the sensor list. A reading updates the peripheral's entry at once; the
// scan cycle then rebuilds the list from the peripherals discovered, and the values shown until
// then are gone.
TEST(RavlixBleManager, ReadingsUpdateTheListUntilTheCycleReplacesIt) {
    Rig rig;
    rig.delegate->didDiscoverPeripheral(kThermo, -60);
    rig.delegate->didUpdateValue(kThermo, "2A1C", bytes({0x00, 0x7A, 0x08, 0x00, 0xFE}), std::nullopt);
    rig.delegate->didUpdateValue(kThermo, "2A6F", bytes({0x88, 0x13}), std::nullopt);
    rig.delegate->didUpdateValue(kThermo, "2A1C", {}, std::nullopt);            // empty: silent
    rig.delegate->didUpdateValue(kThermo, "2A1C", bytes({1, 2}), std::nullopt);  // short: dropped
    rig.delegate->didUpdateValue(kThermo, "2A19", bytes({0x55}), std::nullopt);  // unhandled

    // Five updates give two signals. The assertion also guards the at(0) below.
    ASSERT_EQ(rig.readings->count(), 2);
    const auto first = rig.readings->at(0).at(0).value<SensorReading>();
    EXPECT_EQ(first.sensor_id, kThermo.identifier);
    EXPECT_EQ(first.type, SensorType::Temperature);
    EXPECT_NEAR(first.value, 21.7, 1e-9);
    EXPECT_EQ(first.unit, "C");
    auto list = rig.manager->sensors();
    ASSERT_EQ(list.size(), 1u) << "two readings from one peripheral update one entry";
    // An entry made by a reading has no name yet, even though the peripheral passed in carries
    // one.
    EXPECT_EQ(list[0].name, "");
    EXPECT_TRUE(list[0].connected);
    // One entry holds one value, so the later humidity reading has replaced the temperature.
    EXPECT_EQ(list[0].sensor_type, SensorType::Humidity);
    EXPECT_DOUBLE_EQ(list[0].value, 50.0);

    rig.manager->startScanning();
    // The rebuilt entry has its name from discovery but value, unit and type back at their
    // defaults, so Temperature here does not mean that a temperature was measured. This happens
    // even though no power state has arrived.
    rig.manager->onScanTimerFired();
    list = rig.manager->sensors();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Thermo");
    EXPECT_EQ(list[0].value, 0.0);
    EXPECT_EQ(list[0].unit, "");
    EXPECT_EQ(list[0].sensor_type, SensorType::Temperature);
    EXPECT_EQ(rig.manager->getSensorCount(), 1);
}

// A platform callback may arrive late, so the delegate has to outlive its manager: it still
// decodes and logs the value but has no one to report to.
TEST(RavlixBleManager, ValuesAfterDestructionAreLoggedNotReported) {
    auto sink = std::make_shared<Testing::RecordingSink>("ble-after");
    LoggingEngine::instance().addSink(sink);
    std::shared_ptr<QELTRavlixBLEDelegate> delegate;
    {
        Rig rig;
        // This copy keeps the delegate alive when the rig, and the manager with it, goes at the
        // closing brace.
        delegate = rig.delegate;
    }
    // 34 12 is 0x1234 = 4660 hundredths, the 46.6 % in the expected log line.
    delegate->didUpdateValue(kThermo, "2A6F", bytes({0x34, 0x12}), std::nullopt);
    EXPECT_TRUE(sink->waitFor("Humidity reading: 46.600000 %"));
    LoggingEngine::instance().removeSink("ble-after");
}

// Runs the manager on scripted events in place of hand-made calls, so scan, connection,
// subscription and read requests have to follow from one another for the four readings to arrive.
TEST(RavlixBleManager, ReplayDrivesDiscoveryConnectionAndReadings) {
    const std::string script = R"(# a thermometer and an environmental sensor
0    state 5
0    peripheral AA:00:00:00:00:01 -58 Thermo 1809
0    characteristic AA:00:00:00:00:01 1809 2A1C 10
0    peripheral AA:00:00:00:00:02 -70 - 181A
0    characteristic AA:00:00:00:00:02 181A 2A6F 02
0    characteristic AA:00:00:00:00:02 181A 2A6D 12
0    value AA:00:00:00:00:02 2A6F 8813
0    value AA:00:00:00:00:02 2A6D A0780F00
0    peripheral CC:00:00:00:00:09 -40 Phone 180F
150  value AA:00:00:00:00:01 2A1C 007A0800FE
250  value AA:00:00:00:00:01 2A1C 00D90000FF
this line is not an event
)";
    auto replay = std::make_unique<RavlixBleReplay>(script);
    // Checked before the replay is moved into the manager. The comment line is accepted; only the
    // last line counts as an error.
    EXPECT_EQ(replay->errors().size(), 1u);
    RavlixBleManager manager(nullptr, std::move(replay));
    manager.initialize();
    // Attached before scanning starts, so no reading can slip past it.
    QSignalSpy readings(&manager, &RavlixBleManager::sensorReadingReceived);
    manager.startScanning();
    QElapsedTimer t;
    t.start();
    bool kicked = false;
    const auto delegate = manager.delegateForTesting();
    // Ends at the fourth reading or after ten seconds, so a broken step fails the assertion below
    // and does not hang the run.
    while (readings.count() < 4 && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Fires once, and only after the scripted power state has reached the delegate, because a
        // cycle before that would not start a scan.
        if (!kicked && delegate->poweredOn) {
            manager.onScanTimerFired();  // the cycle tick after power-on starts the scan
            kicked = true;
        }
    }
    ASSERT_GE(readings.count(), 4);
    std::map<std::string, std::vector<double>> byUnit;
    for (const auto& args : readings) {
        const auto r = args.at(0).value<SensorReading>();
        // Grouped by unit because the readings of two peripherals may interleave; within one unit
        // the order of arrival is kept.
        byUnit[r.unit].push_back(r.value);
    }
    EXPECT_EQ(byUnit["%"], (std::vector<double>{50.0}));
    EXPECT_EQ(byUnit["hPa"], (std::vector<double>{1013.92}));
    // Both scripted temperatures must be there before the second is indexed. It is 217 times
    // 10^-1, the same 21.7 as the first in another encoding.
    ASSERT_EQ(byUnit["C"].size(), 2u);
    EXPECT_NEAR(byUnit["C"][1], 21.7, 1e-9);
    // A second cycle turns the peripherals found by the scan into the sensor list, which is what
    // the count below looks at.
    manager.onScanTimerFired();
    EXPECT_EQ(manager.getSensorCount(), 2) << "the phone does not advertise a sensor service";
}
