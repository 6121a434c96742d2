// EMF-390 driver against an emulated meter on a pty: identification, probes,
// the poll cycle, reply parsing, the gyroscope record and callback swaps.
#include "tovrin.device.emf390.h"

#include "emf390.emulator.h"
#include "tovrin.device.io.worker.h"
#include "sanitizer.slowdown.h"
#include "serial.log.recorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;
using namespace std::chrono_literals;

namespace {

// Collects readings delivered on the device thread.
struct ReadingBox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<EMF390Reading> readings;
    void add(const EMF390Reading& r) {
        std::lock_guard<std::mutex> l(mutex);
        readings.push_back(r);
        cv.notify_all();
    }
    bool waitFor(size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> l(mutex);
        return cv.wait_for(l, timeout, [&] { return readings.size() >= n; });
    }
};

}  // namespace

TEST(EMF390Device, IdentificationTable) {
    const struct {
        const char* name;
        const char* reply;
        bool accepted;
        const char* model;
        const char* firmware;
    } kCases[] = {
        {"model-and-firmware", "GQ-EMF390 Re2.31\r\n", true, "GQ-EMF390", "Re2.31"},
        {"no-blank-unknown-firmware", "GQ-EMF390", true, "GQ-EMF390", "unknown"},
        {"lowercase-emf", "gq emf390v2", true, "gq", "emf390v2"},
        {"v2-name", "EMF390V2", true, "EMF390V2", "unknown"},
        {"mixed-case-refused", "Emf390", false, "", ""},
        {"other-device-refused", "tinySA4 v1.4", false, "", ""},
    };
    for (const auto& c : kCases) {
        Emf390Emulator meter;
        ASSERT_TRUE(meter.ready());
        meter.standardMeter();
        meter.set("GETVER", c.reply);
        auto log = SerialLogRecorder::install({"emf390"});
        EMF390Device dev;
        EXPECT_EQ(dev.connect(meter.pty.devicePath(), 115200), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(dev.deviceInfo().model, c.model) << c.name;
            EXPECT_EQ(dev.deviceInfo().firmware, c.firmware) << c.name;
            EXPECT_EQ(dev.deviceInfo().serial, "EMF390-1234") << c.name;
        } else {
            EXPECT_FALSE(dev.isConnected());
            EXPECT_TRUE(log->waitFor(LogLevel::ERROR, "emf390", "Device does not identify as EMF-390: ")) << c.name;
        }
        log->uninstall();
    }
}

TEST(EMF390Device, SilentMeterAndProbes) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    {
        auto log = SerialLogRecorder::install({"emf390"});
        EMF390Device dev;
        EXPECT_FALSE(dev.connect(meter.pty.devicePath(), 115200));
        EXPECT_TRUE(log->waitFor(LogLevel::ERROR, "emf390", "No response to GETVER"));
        log->uninstall();
    }
    meter.standardMeter();
    meter.set("GETEMF", "0.0");  // no "EMF"/"mG", but a '.'
    meter.remove("GETEF");
    meter.remove("GETGYRO");
    EMF390Device dev;
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    EXPECT_TRUE(dev.deviceInfo().hasEMF);
    EXPECT_FALSE(dev.deviceInfo().hasEF);
    EXPECT_FALSE(dev.deviceInfo().hasGyro);
    // The gyroscope's probe was left unanswered twice: the line owes its
    // answer until it has stayed quiet long enough.
    EMF390Reading r;
    const auto start = std::chrono::steady_clock::now();
    while (r.mode.empty() && std::chrono::steady_clock::now() - start < 20s * kSanitizerSlowdown) r = dev.readSensors();
    meter.peer->clearReceived();
    r = dev.readSensors();
    EXPECT_EQ(r.mode, " EMF/EF/RF");
    EXPECT_EQ(meter.peer->requests(), (std::vector<std::string>{"<GETEMF>>", "<GETMODE>>"})) << "no EF request without EF";
    EXPECT_TRUE(dev.connect(meter.pty.devicePath(), 115200)) << "already connected";
}

// A probe the meter leaves unanswered once (a reply late on a busy machine)
// is asked again: the meter is connected and the sensor read for the
// session, not dropped. One that never answers still counts as absent.
TEST(EMF390Device, ProbeUnansweredOnceIsAskedAgain) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    meter.leaveUnanswered("GETVER", 1);
    meter.leaveUnanswered("GETEMF", 1);
    meter.leaveUnanswered("GETEF", 1);
    meter.leaveUnanswered("GETGYRO", 2);
    auto log = SerialLogRecorder::install({"emf390"});
    EMF390Device dev;
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    EXPECT_TRUE(dev.deviceInfo().hasEMF);
    EXPECT_TRUE(dev.deviceInfo().hasEF);
    EXPECT_FALSE(dev.deviceInfo().hasGyro);
    EXPECT_EQ(dev.deviceInfo().model, "GQ-EMF390");
    EXPECT_EQ(meter.requests("GETVER"), 2u);
    EXPECT_EQ(meter.requests("GETEMF"), 2u);
    EXPECT_EQ(meter.requests("GETGYRO"), 2u) << "asked twice, then taken for absent";
    EXPECT_TRUE(log->waitFor(LogLevel::WARN, "emf390", "No reply to <GETVER>> while connecting -- asking once more"));
    EXPECT_TRUE(log->waitFor(LogLevel::WARN, "emf390", "No reply to <GETEMF>> while connecting -- asking once more"));
    log->uninstall();
}

TEST(EMF390Device, PollCycleDeliversEveryFieldInItsPlace) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    EMF390Device dev;
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    ReadingBox box;
    dev.setReadingCallback([&](const EMF390Reading& r) { box.add(r); });
    meter.peer->clearReceived();
    dev.startPolling(200);
    ASSERT_TRUE(box.waitFor(1));
    dev.stopPolling();
    const EMF390Reading r = box.readings.front();
    EXPECT_DOUBLE_EQ(r.emf, 12.5);
    EXPECT_EQ(r.emfX, 1.1);
    EXPECT_EQ(r.emfY, 2.2);
    EXPECT_EQ(r.emfZ, 3.3);
    EXPECT_EQ(r.ef, 3.25);
    EXPECT_EQ(r.efX, 4.4);
    EXPECT_EQ(r.efY, 5.5);
    EXPECT_EQ(r.efZ, 6.6);
    EXPECT_EQ(r.gyroX, -2);
    EXPECT_EQ(r.gyroY, 16);
    EXPECT_EQ(r.gyroZ, -32768);
    EXPECT_EQ(r.mode, "EMF/EF/RF");
    EXPECT_GT(r.timestamp, 0);
    const auto reqs = meter.peer->requests();
    const std::vector<std::string> cycle = {"<GETEMF>>",   "<GETEMF_X>>", "<GETEMF_Y>>", "<GETEMF_Z>>", "<GETEF>>",
                                            "<GETEF_X>>", "<GETEF_Y>>",  "<GETEF_Z>>",  "<GETGYRO>>",  "<GETMODE>>"};
    ASSERT_GE(reqs.size(), cycle.size());
    EXPECT_EQ(std::vector<std::string>(reqs.begin(), reqs.begin() + 10), cycle);
}

// A meter that stopped answering mid-cycle left the fields without a reply
// at 0.0 and the reading went out as measured ("X: 0.00" where the meter
// said 4.40). A value not given, or one that is no measurement, is now not
// measured at all. A value that is no number leaves the rest of the cycle
// as it was; one not given leaves the line owing its answer, so the rest of
// the cycle is not asked and not measured either.
TEST(EMF390Device, AValueTheMeterDidNotGiveIsNotMeasured) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    EMF390Device dev;
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    const struct {
        const char* name;
        const char* command;
        const char* reply;  // nullptr: the meter does not answer it
        std::optional<double> EMF390Reading::*field;
        int measured;  // of the seven field values
        bool mode;     // the mode is read
    } kCases[] = {
        {"unanswered-axis", "GETEF_X", nullptr, &EMF390Reading::efX, 4, false},
        {"unanswered-total-field", "GETEF", nullptr, &EMF390Reading::ef, 3, false},
        {"axis-above-what-the-meter-reads", "GETEMF_Z", "EMF = 99999 mG", &EMF390Reading::emfZ, 6, true},
        {"negative-magnitude", "GETEF_Y", "EF = -5.5 V/m", &EMF390Reading::efY, 6, true},
        {"no-number", "GETEMF_X", "EMF = ?? mG", &EMF390Reading::emfX, 6, true},
        {"unanswered-gyroscope", "GETGYRO", nullptr, &EMF390Reading::gyroY, 7, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        meter.standardMeter();
        if (c.reply)
            meter.set(c.command, c.reply);
        else
            meter.remove(c.command);
        ReadingBox box;
        dev.setReadingCallback([&](const EMF390Reading& r) { box.add(r); });
        dev.startPolling(100);
        // The second cycle began after the change; an answer left owing holds
        // the line up to the limit.
        ASSERT_TRUE(box.waitFor(2, 30s * kSanitizerSlowdown));
        dev.stopPolling();
        dev.setReadingCallback(nullptr);
        const EMF390Reading r = box.readings[1];
        EXPECT_FALSE(r.*c.field) << "shown as a measurement: " << (r.*c.field).value_or(0);
        EXPECT_DOUBLE_EQ(r.emf, 12.5);
        // Every other value asked is there as the meter gave it.
        int measured = 0;
        for (auto field : {&EMF390Reading::emfX, &EMF390Reading::emfY, &EMF390Reading::emfZ, &EMF390Reading::ef,
                           &EMF390Reading::efX, &EMF390Reading::efY, &EMF390Reading::efZ})
            measured += (r.*field).has_value();
        EXPECT_EQ(measured, c.measured);
        EXPECT_EQ(r.mode, c.mode ? "EMF/EF/RF" : "");
    }
}

// The total EMF is the reading: without it the cycle goes nowhere and the
// meter is said unreadable; a poll that goes unanswered is silence. Either
// ends with the first reading delivered, told before it.
TEST(EMF390Device, HealthFollowsThePollAndTheTotal) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    EMF390Device dev;
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> events;  // "reading", "live", "silent: ...", "unreadable: ..."
    auto push = [&](std::string e) {
        std::lock_guard<std::mutex> l(mutex);
        events.push_back(std::move(e));
        cv.notify_all();
    };
    dev.setReadingCallback([&](const EMF390Reading& r) { push(r.emf > 1000 ? "impossible" : "reading"); });
    dev.setHealthCallback([&](LinkHealth h, const std::string& detail, uint64_t) {
        push(h == LinkHealth::Live ? "live" : (h == LinkHealth::Silent ? "silent: " : "unreadable: ") + detail);
    });
    auto waitEvent = [&](const std::string& e) {
        std::unique_lock<std::mutex> l(mutex);
        return cv.wait_for(l, 20s * kSanitizerSlowdown,
                           [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
    };
    // `then` after `first`: a reading polled before the fault does not count.
    auto waitEventAfter = [&](const std::string& first, const std::string& then) {
        std::unique_lock<std::mutex> l(mutex);
        return cv.wait_for(l, 20s * kSanitizerSlowdown, [&] {
            const auto at = std::find(events.begin(), events.end(), first);
            return at != events.end() && std::find(at, events.end(), then) != events.end();
        });
    };
    auto take = [&] {
        std::lock_guard<std::mutex> l(mutex);
        return std::exchange(events, {});
    };
    dev.startPolling(100);
    ASSERT_TRUE(waitEvent("reading"));
    take();

    meter.set("GETEMF", "EMF = 5000 mG");
    ASSERT_TRUE(waitEvent("unreadable: EMF 5000 is outside 0 to 2000"));
    const std::string unreadable = "unreadable: EMF 5000 is outside 0 to 2000";
    meter.set("GETEMF", "EMF = 12.5 mG");
    ASSERT_TRUE(waitEventAfter(unreadable, "reading"));
    std::vector<std::string> seen = take();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), unreadable), 1) << "one report while it lasts";
    auto bad = std::find(seen.begin(), seen.end(), unreadable);
    auto live = std::find(bad, seen.end(), "live");
    ASSERT_NE(live, seen.end());
    EXPECT_EQ(std::count(bad, live, "reading"), 0) << "no reading while unreadable";
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "impossible"), 0);

    meter.remove("GETEMF");
    const std::string silent = "silent: no reply to the last " + std::to_string(kMissedPollsForSilence) + " polls";
    ASSERT_TRUE(waitEvent(silent));
    meter.set("GETEMF", "EMF = 12.5 mG");
    ASSERT_TRUE(waitEventAfter(silent, "reading"));
    dev.stopPolling();
    seen = take();
    const auto quiet = std::find(seen.begin(), seen.end(), silent);
    live = std::find(quiet, seen.end(), "live");
    ASSERT_NE(live, seen.end());
    EXPECT_EQ(std::find(quiet, seen.end(), "reading"), live + 1)
        << "the first reading after the silence follows the live report";

    // Polls answered a little after their wait are no replies either; the
    // report says they came late.
    dev.startPolling(100);
    meter.delay("GETEMF", int(EMF390Device::kReadTimeoutMs) + 100);
    const std::string late = "silent: replies to the last " + std::to_string(kMissedPollsForSilence) + " polls came late";
    ASSERT_TRUE(waitEvent(late));
    meter.delay("GETEMF", 0);
    ASSERT_TRUE(waitEventAfter(late, "reading"));
    dev.stopPolling();
}

TEST(EMF390Device, ValuesOutsideWhatTheMeterReadsAreNoMeasurement) {
    using Status = EMF390Device::ValueStatus;
    const struct {
        const char* name;
        const char* reply;
        Status want;
        const char* fault;
    } kCases[] = {
        {"labelled", "EMF = 12.5 mG", Status::Measured, ""},
        {"zero-is-a-measurement", "0.0", Status::Measured, ""},
        {"full-scale-itself", "EMF = 2000", Status::Measured, ""},
        {"empty", "", Status::Missing, "no reply"},
        {"no-number", "EMF = ?? mG\r\n", Status::Unreadable, "\"EMF = ?? mG\" is no number"},
        {"nan", "nan", Status::Unreadable, "\"nan\" is no number"},
        {"above", "EMF = 1e308 mG", Status::OutOfRange, "1e+308 is outside 0 to 2000"},
        {"negative", "EMF = -0.5", Status::OutOfRange, "-0.5 is outside 0 to 2000"},
        {"text-glued-to-the-number", "12abc", Status::Unreadable, "\"12abc\" is no number"},
        {"labelled-glued", "EMF = 12abc mG", Status::Unreadable, "\"EMF = 12abc mG\" is no number"},
        {"another-fields-unit", "EMF = 12 V/m", Status::Unreadable, "\"EMF = 12 V/m\" is no number"},
        {"two-numbers", "EMF = 1.2.3", Status::Unreadable, "\"EMF = 1.2.3\" is no number"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        double value = -1;
        const Status got =
            EMF390Device::readValue(c.reply, EMF390Device::kEmfUnit, EMF390Device::kMaxEmfMg, &value);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(EMF390Device::valueFault(got, c.reply, value, EMF390Device::kMaxEmfMg), c.fault);
    }
}

TEST(EMF390Device, PollingGuards) {
    auto log = SerialLogRecorder::install({"emf390"});
    EMF390Device idle;
    idle.startPolling(1000);
    EXPECT_TRUE(log->waitFor(LogLevel::ERROR, "emf390", "Cannot start polling -- not connected"));
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    EMF390Device dev;
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    dev.startPolling(5000);
    dev.startPolling(5000);
    EXPECT_TRUE(log->waitFor(LogLevel::WARN, "emf390", "Polling already active"));
    log->uninstall();
}

TEST(EMF390Device, ParseReadingTable) {
    const struct {
        const char* name;
        const char* reply;
        double want;
    } kCases[] = {
        {"labelled", "EMF = 12.5 mG", 12.5},   {"bare", "0.85", 0.85},          {"leading-space", "  7.25", 7.25},
        {"not-a-number-after-eq", "EF=abc1", 0.0}, {"nothing-after-eq", "EF=   ", 0.0}, {"negative", "X = -3.5", -3.5},
        {"exponent", "EMF = 1.5e2 mG", 150.0}, {"garbage", "zz", 0.0},         {"nan-rejected", "nan", 0.0},
        {"inf-rejected", "inf", 0.0},          {"labelled-inf", "EMF = inf", 0.0}, {"overflow", "EMF = 1e999", 0.0},
        {"glued-text", "12abc", 0.0},          {"labelled-glued", "EF = 12abc", 0.0}, {"ef-unit", "EF = 3.25 V/m", 3.25},
    };
    for (const auto& c : kCases) EXPECT_DOUBLE_EQ(EMF390Device::parseReading(c.reply), c.want) << c.name;
}

TEST(EMF390Device, GyroscopeRecord) {
    double x = 7, y = 7, z = 7;
    EXPECT_TRUE(EMF390Device::parseGyro(QByteArray("\xFF\xFE\x00\x10\x80\x00\xAA", 7), &x, &y, &z));
    EXPECT_EQ(x, -2);
    EXPECT_EQ(y, 16);
    EXPECT_EQ(z, -32768);
    x = y = z = 7;
    EXPECT_FALSE(EMF390Device::parseGyro(QByteArray("\xFF\xFE\x00\x10\x80\x00", 6), &x, &y, &z)) << "six bytes";
    EXPECT_FALSE(EMF390Device::parseGyro(QByteArray("\x00\xFF\xFE\x00\x10\x80\x00", 7), &x, &y, &z)) << "no marker";
    EXPECT_EQ(x, 7);
}

// A request queued behind a long poll cycle times out; its answer, when it
// finally comes, must not be taken as the answer to the next request.
TEST(EMF390Device, LateReplyIsNotTakenForTheNextAnswer) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    EMF390Device dev;
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    for (const char* name : {"GETEMF_X", "GETEMF_Y", "GETEMF_Z", "GETEF", "GETEF_X", "GETEF_Y", "GETEF_Z", "GETMODE"})
        meter.set(name, "EMF = 1.0 mG", 200);
    dev.startPolling(100);
    ASSERT_TRUE(meter.peer->waitForReceived("<GETEMF_X>>", std::chrono::seconds(5)));
    const std::string emfPeak = dev.sendCommand("GETEMFPEAK");  // queued behind the cycle
    EXPECT_TRUE(emfPeak.empty() || emfPeak == " 88.8 mG \r\n") << emfPeak;
    dev.stopPolling();
    std::string ef;
    for (int i = 0; i < 6 && ef.empty(); ++i) ef = dev.sendCommand("GETEFPEAK");
    EXPECT_EQ(ef, "120.5 V/m\r\n") << "the late EMF peak must not fill the EF cell";
}

// The meter's replies are bare numbers that do not say what they answer. A
// GETEMF_Z reply a little after its wait was read as GETEF's answer, and
// every later value of the cycle moved one field along ("EF=3.3" where the
// meter read 33.9, EF X 33.9). Whichever commands the meter is late with,
// each field of each cycle is its own value or not measured, never another
// field's; a field the meter answers in time is measured.
TEST(EMF390Device, ALateReplyIsNeverAnotherFieldsValue) {
    const struct {
        const char* command;
        const char* reply;
        double value;
        std::optional<double> EMF390Reading::*field;
    } kFields[] = {
        {"GETEMF_X", "1.1", 1.1, &EMF390Reading::emfX}, {"GETEMF_Y", "2.2", 2.2, &EMF390Reading::emfY},
        {"GETEMF_Z", "3.3", 3.3, &EMF390Reading::emfZ}, {"GETEF", "33.9", 33.9, &EMF390Reading::ef},
        {"GETEF_X", "4.4", 4.4, &EMF390Reading::efX},   {"GETEF_Y", "5.5", 5.5, &EMF390Reading::efY},
        {"GETEF_Z", "6.6", 6.6, &EMF390Reading::efZ},
    };
    // A little more than the wait: after the read gave up.
    constexpr int kLateMs = int(EMF390Device::kReadTimeoutMs) + 100;
    const struct {
        const char* name;
        std::map<std::string, int> delaysMs;
    } kCases[] = {
        {"emf-z-650-late-ef-150-slow", {{"GETEMF_Z", 650}, {"GETEF", 150}}},
        {"emf-x-720-late-glued-onto-ef", {{"GETEMF_X", 720}}},
        {"ef-one-and-a-half-seconds-late", {{"GETEF", 1500}}},
        {"ef-y-three-seconds-late", {{"GETEF_Y", 3000}}},
        {"just-past-the-wait", {{"GETEMF_Y", int(EMF390Device::kReadTimeoutMs) + 10}}},
        {"a-second-late", {{"GETEMF_Y", 1000}}},
        {"two-seconds-late", {{"GETEMF_Y", 2000}}},
        {"four-seconds-late", {{"GETEMF_Y", 4000}}},
        {"every-axis-late",
         {{"GETEMF_X", kLateMs}, {"GETEMF_Y", kLateMs}, {"GETEMF_Z", kLateMs}, {"GETEF", kLateMs},
          {"GETEF_X", kLateMs}, {"GETEF_Y", kLateMs}, {"GETEF_Z", kLateMs}}},
        {"gyroscope-and-mode-late", {{"GETGYRO", kLateMs}, {"GETMODE", kLateMs}}},
    };
    // The order of the cycle after its GETEMF.
    const std::vector<std::string> kCycle = {"GETEMF_X", "GETEMF_Y", "GETEMF_Z", "GETEF",  "GETEF_X",
                                             "GETEF_Y",  "GETEF_Z",  "GETGYRO",  "GETMODE"};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Emf390Emulator meter;
        ASSERT_TRUE(meter.ready());
        meter.standardMeter();
        meter.set("GETEMF", "12.5");
        for (const auto& f : kFields) meter.set(f.command, f.reply);
        EMF390Device dev;
        ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
        int latest = 0;
        for (const auto& [command, delayMs] : c.delaysMs) {
            meter.delay(command, delayMs);
            latest = std::max(latest, delayMs);
        }
        // Polls further apart than the latest reply, as the meter's
        // seconds-long default interval is.
        const uint32_t intervalMs = uint32_t(std::max(200, latest + 700));
        ReadingBox box;
        dev.setReadingCallback([&](const EMF390Reading& r) { box.add(r); });
        dev.startPolling(intervalMs);
        ASSERT_TRUE(box.waitFor(3, (60s + 3 * std::chrono::milliseconds(intervalMs)) * kSanitizerSlowdown));
        dev.stopPolling();
        dev.setReadingCallback(nullptr);
        // A command is asked only while every one before it in the cycle
        // was answered: the first late one gives up the rest.
        std::optional<size_t> firstLate;
        for (size_t i = 0; i < kCycle.size() && !firstLate; ++i) {
            const auto delay = c.delaysMs.find(kCycle[i]);
            if (delay != c.delaysMs.end() && delay->second >= int(EMF390Device::kReadTimeoutMs)) firstLate = i;
        }
        std::lock_guard<std::mutex> lock(box.mutex);
        for (const auto& f : kFields) {
            SCOPED_TRACE(f.command);
            bool measured = false;
            for (const EMF390Reading& r : box.readings) {
                EXPECT_DOUBLE_EQ(r.emf, 12.5);
                if (!(r.*f.field)) continue;
                measured = true;
                EXPECT_DOUBLE_EQ(*(r.*f.field), f.value) << "another field's value";
            }
            const size_t at = size_t(std::find(kCycle.begin(), kCycle.end(), f.command) - kCycle.begin());
            if (!firstLate || at < *firstLate) EXPECT_TRUE(measured) << "answered in time, never measured";
        }
        for (const EMF390Reading& r : box.readings) {
            if (r.gyroX) EXPECT_EQ(r.gyroX, -2) << "another reply taken for the gyroscope's";
            if (!r.mode.empty()) EXPECT_EQ(r.mode, "EMF/EF/RF");
        }
    }
}

// At connection every command 600 ms late made the GETEMF probe read
// GETSERIAL's bytes ("EMF: NO, EF: YES", an empty serial), and a GETSERIAL
// answered 1.5 s late was read by the EF probe. A meter that never answers
// its identification in time is not connected, and says why; one late only
// with its serial number keeps every probe's own answer, and the episode
// of late replies is told, naming the command, and ends once replies come
// in time, although GETSERIAL is never asked again.
TEST(EMF390Device, ALateAnswerAtConnectionIsNoProbesAnswer) {
    {
        Emf390Emulator meter;
        ASSERT_TRUE(meter.ready());
        meter.standardMeter();
        for (const char* name : {"GETVER", "GETSERIAL", "GETEMF", "GETEF", "GETGYRO"}) meter.delay(name, 600);
        EMF390Device dev;
        EXPECT_FALSE(dev.connect(meter.pty.devicePath(), 115200));
        EXPECT_NE(dev.lastConnectError().find("replies come late: the answer to <GETVER>>"), std::string::npos)
            << dev.lastConnectError();
    }
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    meter.delay("GETSERIAL", 1500);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<bool, std::string>> told;
    EMF390Device dev;
    dev.setLateRepliesCallback([&](bool late, const std::string& detail) {
        std::lock_guard<std::mutex> lock(mutex);
        told.emplace_back(late, detail);
        cv.notify_all();
    });
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    const EMF390DeviceInfo info = dev.deviceInfo();
    EXPECT_EQ(info.serial, "") << "another command's answer taken for the serial number";
    EXPECT_TRUE(info.hasEMF);
    EXPECT_TRUE(info.hasEF) << "the late serial number was read as the EF probe's answer";
    EXPECT_TRUE(info.hasGyro);
    ReadingBox box;
    dev.setReadingCallback([&](const EMF390Reading& r) { box.add(r); });
    dev.startPolling(200);
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, 60s * kSanitizerSlowdown, [&] { return told.size() >= 2; }));
        ASSERT_GE(told.size(), 1u);
        EXPECT_TRUE(told[0].first);
        EXPECT_NE(told[0].second.find("the answer to <GETSERIAL>> came after its 300 ms wait"), std::string::npos)
            << told[0].second;
        if (told.size() >= 2) EXPECT_FALSE(told[1].first) << "the episode never ended";
    }
    dev.stopPolling();
    dev.setReadingCallback(nullptr);
}

// A peak query whose first answer came late left its second to read the
// late bytes: the EMF peak in the EF cell. The rest of a query that lost an
// answer is not asked; a later query gets each answer in its own cell.
TEST(EMF390Device, APeakQueryThatLosesAnAnswerGivesUpTheRest) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    EMF390Device dev;
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    meter.delay("GETEMFPEAK", 720);  // lands in the next read after the old 300 ms owed wait
    auto ask = [&] {
        auto done = std::make_shared<std::promise<std::vector<std::string>>>();
        auto got = done->get_future();
        EXPECT_TRUE(dev.askInTurn({"GETEMFPEAK", "GETEFPEAK"},
                                  [done](const std::vector<std::string>& replies) { done->set_value(replies); }));
        return got.get();
    };
    const std::vector<std::string> first = ask();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "");
    EXPECT_EQ(first[1], "") << "asked after a lost answer";
    meter.delay("GETEMFPEAK", 0);
    std::vector<std::string> later;
    const auto start = std::chrono::steady_clock::now();
    while ((later.empty() || later[1].empty()) && std::chrono::steady_clock::now() - start < 20s * kSanitizerSlowdown) {
        later = ask();
        ASSERT_EQ(later.size(), 2u);
        if (!later[0].empty()) EXPECT_EQ(later[0], " 88.8 mG \r\n");
        if (!later[1].empty()) EXPECT_EQ(later[1], "120.5 V/m\r\n") << "another peak in the EF cell";
    }
    EXPECT_EQ(later[1], "120.5 V/m\r\n");
}

TEST(EMF390Device, CallbackSwapsWhilePollingAndThrowingCallbacks) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    auto log = SerialLogRecorder::install({"emf390"});
    EMF390Device dev;
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    std::atomic<int> first{0}, second{0}, third{0};
    dev.setReadingCallback([&](const EMF390Reading&) { ++first; });
    dev.setReadingCallback([&](const EMF390Reading&) { ++second; });
    ReadingBox box;
    dev.setReadingCallback([&](const EMF390Reading& r) {
        ++third;
        box.add(r);
        throw std::runtime_error("listener failed");
    });
    dev.startPolling(50);
    // Swap the callable repeatedly while the device thread calls it.
    for (int i = 0; i < 200; ++i)
        dev.setReadingCallback([&](const EMF390Reading& r) {
            ++third;
            box.add(r);
            throw std::runtime_error("listener failed");
        });
    ASSERT_TRUE(box.waitFor(2));
    dev.stopPolling();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_GE(third, 2) << "polling goes on after a throwing callback";
    EXPECT_TRUE(log->waitFor(LogLevel::ERROR, "emf390", "Reading callback exception: listener failed"));
    log->uninstall();
}

TEST(EMF390Device, SendCommandFramesTheName) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    EMF390Device dev;
    EXPECT_EQ(dev.sendCommand("GETEMFPEAK"), "") << "not connected";
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    EXPECT_EQ(dev.sendCommand("GETEMFPEAK"), " 88.8 mG \r\n");
    EXPECT_EQ(meter.peer->requests().back(), "<GETEMFPEAK>>");
    dev.disconnect();
    EXPECT_FALSE(dev.isConnected());
    EXPECT_TRUE(dev.connect(meter.pty.devicePath(), 115200)) << "reconnects after disconnect";
}

// A meter that sends its serial number as raw bytes: shown as hex, and no
// control byte reaches the log.
TEST(EMF390Device, BinarySerialNumberIsShownAsHexAndTheLogStaysText) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    meter.set("GETSERIAL", std::string("\x00\x12\xAB\x01\x07", 5));
    meter.set("GETVER", "GQ-EMF390 Re2.31\r\n\x01");
    auto log = SerialLogRecorder::install({"emf390"});
    EMF390Device dev;
    ASSERT_TRUE(dev.connect(meter.pty.devicePath(), 115200));
    EXPECT_EQ(dev.deviceInfo().serial, "0012AB0107");
    EXPECT_TRUE(log->waitFor(LogLevel::INFO, "emf390", "Serial number: 0012AB0107"));
    EXPECT_TRUE(log->waitFor(LogLevel::INFO, "emf390", "GETVER response: GQ-EMF390 Re2.31\\r\\n\\x01"));
    EXPECT_TRUE(log->waitFor(LogLevel::INFO, "emf390", "connected successfully"));
    for (const LogEntry& entry : log->entries())
        EXPECT_TRUE(std::none_of(entry.message.begin(), entry.message.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            << entry.message;
    log->uninstall();
}

// A reading callback that does not return keeps the device thread busy past
// the 5 s a stop waits, so the destroyed driver leaves that thread running.
// The request queued behind the callback must not reach the freed driver
// when the callback finally returns (AddressSanitizer reports any access).
TEST(EMF390Device, RequestQueuedBehindAStuckCallbackNeverReachesTheFreedDriver) {
    Emf390Emulator meter;
    ASSERT_TRUE(meter.ready());
    meter.standardMeter();
    auto log = SerialLogRecorder::install({"emf390", "io-worker", "io-thread"});
    auto dev = std::make_unique<EMF390Device>();
    ASSERT_TRUE(dev->connect(meter.pty.devicePath(), 115200));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inCallback{false};
    dev->setReadingCallback([&inCallback, released](const EMF390Reading&) {
        inCallback = true;
        released.wait();
    });
    dev->startPolling(50);
    const auto deadline = std::chrono::steady_clock::now() + 5s * kSanitizerSlowdown;
    while (!inCallback && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(inCallback);

    EXPECT_EQ(dev->sendCommand("GETEMFPEAK"), "") << "answered past a stuck device thread";
    dev.reset();
    EXPECT_TRUE(log->waitFor(LogLevel::WARN, "io-thread", "Worker thread did not stop within 5s for emf390-"));

    release.set_value();
    EXPECT_TRUE(log->waitFor(LogLevel::INFO, "io-worker", "Worker destroyed for device: emf390-"));
    // The thread that was left is freed by this thread's event loop once it ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    log->uninstall();
}
