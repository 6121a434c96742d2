// RF Explorer driver against an emulated instrument on a pty: configuration
// in each accepted form, ports that never identify (silence, noise at
// another rate), the sweep stream with stop and restart, frames of the wrong
// length, pacing, commands while streaming, the range command, and letting
// the analyser go for the program's end or for a reconnect.
#include "tovrin.device.rfexplorer.h"

#include "serial.log.recorder.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kModule = "rfexplorer";

// Sweeps handed to the callback, with a wait.
struct SweepLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<SweepData> sweeps;

    RFExplorerDevice::SweepCallback callback() {
        return [this](const SweepData& s) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                sweeps.push_back(s);
            }
            cv.notify_all();
        };
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return sweeps.size();
    }
    bool waitFor(size_t n, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return sweeps.size() >= n; });
    }
};

struct Rig {
    PtyPair pty;
    std::unique_ptr<RFExplorerEmulator> rfe;
    std::shared_ptr<SerialLogRecorder> log = SerialLogRecorder::install({kModule});
    SerialLogRecorderGuard guard{log};
    Rig() {
        if (pty.isReady()) rfe = std::make_unique<RFExplorerEmulator>(pty.peerPath());
    }
    bool ready() const { return pty.isReady() && rfe && rfe->isOpen(); }
    // An instrument answering with the legacy configuration line and
    // streaming a three-sample sweep every periodMs, and a driver connected
    // to it at `baudRate`.
    bool connectStreaming(RFExplorerDevice& device, int periodMs, uint32_t baudRate = 500000) {
        rfe->setConfigForm(RFExplorerEmulator::ConfigForm::Legacy);
        rfe->setPoints(3);
        rfe->setSweepFrame(RFExplorerEmulator::countFrame({1, 2, 3}), periodMs);
        return device.connect(pty.devicePath(), baudRate);
    }
    // After the driver let the line go: a marker command written on the
    // driver's end travels behind every byte the driver wrote, so once the
    // analyser has it, a command the driver sent late has arrived as well.
    bool analyserHeardAll() {
        const int fd = ::open(pty.devicePath().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        const std::string marker = std::string("#\x04") + "QM";
        const bool written = ::write(fd, marker.data(), marker.size()) == static_cast<ssize_t>(marker.size());
        const bool heard = written && rfe->waitForCommand("QM", 10s);
        ::close(fd);
        return heard;
    }
};

}  // namespace

TEST(RFExplorerDevice, ConfigurationInEachAcceptedForm) {
    const std::string garbage = RFExplorerEmulator::countFrame({10, 20, 0x0D, 30}) + "#QA:0\r\n\x01\x02zz";
    const struct {
        const char* name;
        RFExplorerEmulator::ConfigForm form;
        std::string prefix;
        double topDbm;
        std::string firmware;
    } kCases[] = {
        {"instrument-model-and-config-lines", RFExplorerEmulator::ConfigForm::Instrument, "", -10, "01.12B13"},
        {"instrument-lines-among-sweeps-and-unknown-lines", RFExplorerEmulator::ConfigForm::Instrument, garbage, -10,
         "01.12B13"},
        {"legacy-c0-line-with-model-code", RFExplorerEmulator::ConfigForm::Legacy, "", 0, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.ready()) << rig.pty.error();
        rig.rfe->setConfigForm(c.form);
        rig.rfe->setConfigPrefix(c.prefix);
        RFExplorerDevice device;
        ASSERT_TRUE(device.connect(rig.pty.devicePath(), 115200));
        EXPECT_TRUE(device.isConnected());
        EXPECT_EQ(device.lastConnectError(), "");
        EXPECT_EQ(rig.rfe->commands().front(), "C0");

        const auto s = device.sweepSettings();
        EXPECT_DOUBLE_EQ(s.startHz, 2400e6);
        EXPECT_DOUBLE_EQ(s.stepHz, 535714.0);
        EXPECT_DOUBLE_EQ(s.stopHz, 2400e6 + 111 * 535714.0);
        EXPECT_EQ(s.points, 112u);
        EXPECT_DOUBLE_EQ(s.topDbm, c.topDbm);
        EXPECT_DOUBLE_EQ(s.bottomDbm, -120.0);
        EXPECT_DOUBLE_EQ(s.minHz, 15e6);
        EXPECT_DOUBLE_EQ(s.maxHz, 2700e6);
        EXPECT_DOUBLE_EQ(s.maxSpanHz, 600e6);
        EXPECT_EQ(device.model(), RFExplorerModel::WSUB3G);

        const DeviceInfo info = device.getDeviceInfo();
        EXPECT_EQ(info.id, "rfexplorer-" + rig.pty.devicePath());
        EXPECT_EQ(info.name, "RF Explorer WSUB3G");
        EXPECT_EQ(info.model, "WSUB3G");
        EXPECT_EQ(info.manufacturer, "RF Explorer");
        EXPECT_EQ(info.connectionType, "usb");
        EXPECT_EQ(info.firmwareVersion, c.firmware);
        EXPECT_TRUE(info.available);

        ASSERT_TRUE(rig.log->sync());
        EXPECT_TRUE(rig.log->has(LogLevel::INFO, kModule, "Configuration frame received"));
        EXPECT_TRUE(rig.log->has(LogLevel::INFO, kModule,
                                 "RF Explorer connected: WSUB3G (15 - 2700 MHz) on " + rig.pty.devicePath()));
        EXPECT_TRUE(rig.log->has(LogLevel::WARN, kModule, "Already connected") == false);
        EXPECT_TRUE(device.connect(rig.pty.devicePath(), 500000)) << "a second connect keeps the connection";
        EXPECT_TRUE(rig.log->waitFor(LogLevel::WARN, kModule, "Already connected -- disconnect first"));
    }
}

// Nothing that fails to send an RF Explorer's configuration is taken for
// one: not a silent port, not the analyser heard at another baud rate (its
// sweeps arrive as random bytes, which once were drawn as sweeps of 440 and
// 71 points).
TEST(RFExplorerDevice, PortThatNeverIdentifiesFailsTheConnect) {
    const struct {
        const char* name;
        bool noise;  // an analyser left sweeping at 9600 baud
        uint32_t baudRate;
    } kCases[] = {
        {"silent-port", false, 500000},
        {"random-bytes-at-500000-baud", true, 500000},
        {"random-bytes-at-115200-baud", true, 115200},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.ready()) << rig.pty.error();
        if (c.noise) {
            ASSERT_TRUE(rig.rfe->setLineRate(9600, rig.pty.devicePath()));
            rig.rfe->setSweepFrame(RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), 5);
            rig.rfe->setStreaming(true);
        } else {
            rig.rfe->setConfigForm(RFExplorerEmulator::ConfigForm::Silent);
        }
        RFExplorerDevice device;
        SweepLog sweeps;
        device.setSweepCallback(sweeps.callback());
        const auto start = Clock::now();
        EXPECT_FALSE(device.connect(rig.pty.devicePath(), c.baudRate));
        EXPECT_GE(Clock::now() - start, 3s) << "the configuration wait lasts 3 s";
        EXPECT_FALSE(device.isConnected());
        const std::string why = "no configuration from the analyser within 3 s at " + std::to_string(c.baudRate) +
                                " baud";
        EXPECT_EQ(device.lastConnectError(), why);
        EXPECT_EQ(device.lastOpenFailure().kind, SerialOpenError::None) << "the port itself opened";
        if (!c.noise) EXPECT_GE(rig.rfe->commands().size(), 2u) << "the request is repeated while nothing answers";
        device.startContinuousSweep();
        EXPECT_FALSE(device.isSweeping());
        EXPECT_EQ(sweeps.count(), 0u);

        ASSERT_TRUE(rig.log->sync());
        EXPECT_TRUE(rig.log->has(LogLevel::ERROR, kModule,
                                 "RF Explorer on " + rig.pty.devicePath() + " did not identify itself: " + why));
        EXPECT_EQ(rig.log->count(kModule, "RF Explorer connected"), 0u);
        EXPECT_EQ(device.getDeviceInfo().name, "") << "no identity is made up";
    }
}

TEST(RFExplorerDevice, PortThatDoesNotOpenFailsTheConnect) {
    auto log = SerialLogRecorder::install({kModule});
    SerialLogRecorderGuard guard{log};
    RFExplorerDevice device;
    EXPECT_FALSE(device.connect("/nonexistent/ttyRFE0", 500000));
    EXPECT_FALSE(device.isConnected());
    EXPECT_TRUE(log->waitFor(LogLevel::ERROR, kModule, "Failed to open serial port on /nonexistent/ttyRFE0"));
    device.startContinuousSweep();
    EXPECT_FALSE(device.isSweeping());
    EXPECT_TRUE(log->waitFor(LogLevel::ERROR, kModule, "Cannot start continuous sweep -- not connected"));
}

TEST(RFExplorerDevice, StreamStopsAndRestartsWithNoCallbackAfterStop) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.pty.error();
    rig.rfe->setConfigForm(RFExplorerEmulator::ConfigForm::Legacy);
    rig.rfe->setPoints(4);
    rig.rfe->setSweepFrame(RFExplorerEmulator::countFrame({0, 40, 0x0D, 240}), 10);
    RFExplorerDevice device;
    ASSERT_TRUE(device.connect(rig.pty.devicePath(), 500000));
    SweepLog sweeps;
    device.setSweepCallback(sweeps.callback());

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "first run" : "after a restart");
        device.startContinuousSweep();
        EXPECT_TRUE(device.isSweeping());
        const size_t before = sweeps.count();
        ASSERT_TRUE(sweeps.waitFor(before + 5)) << "sweeps flow";
        device.stopContinuousSweep();
        EXPECT_FALSE(device.isSweeping());
        const size_t atStop = sweeps.count();
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(sweeps.count(), atStop) << "a sweep arrived after stop returned";
        EXPECT_TRUE(rig.rfe->waitForCommand("CH", 2s)) << "the hold command reached the instrument";
    }

    std::lock_guard<std::mutex> lock(sweeps.mutex);
    const SweepData& s = sweeps.sweeps.front();
    EXPECT_EQ(s.numPoints, 4u) << "a sample 0x0D does not end the frame";
    EXPECT_EQ(s.powersDbm, (std::vector<double>{0.0, -20.0, -6.5, -120.0}));
    EXPECT_DOUBLE_EQ(s.startFreqHz, 2400e6);
    EXPECT_DOUBLE_EQ(s.stopFreqHz, 2400e6 + 3 * 535714.0);
    EXPECT_DOUBLE_EQ(s.peakPowerDbm, 0.0);
    int cd = 0, ch = 0;
    for (const auto& c : rig.rfe->commands()) {
        cd += c == "CD";
        ch += c == "CH";
    }
    EXPECT_EQ(cd, 2);
    EXPECT_EQ(ch, 2);
}

TEST(RFExplorerDevice, CommandsWhileStreamingReachTheInstrument) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.pty.error();
    rig.rfe->setConfigForm(RFExplorerEmulator::ConfigForm::Instrument);
    rig.rfe->setPoints(2);
    rig.rfe->setSweepFrame(RFExplorerEmulator::countFrame({20, 30}), 10);
    // The instrument confirms a new range with its configuration line.
    rig.rfe->setRangeAnswer("#C2-F:2400000,0892857,-010,-120,0002,0,000,0015000,2700000,0600000,00600,0000,000\r\n");
    RFExplorerDevice device;
    ASSERT_TRUE(device.connect(rig.pty.devicePath(), 500000));
    SweepLog sweeps;
    device.setSweepCallback(sweeps.callback());
    device.startContinuousSweep();
    ASSERT_TRUE(sweeps.waitFor(3));

    EXPECT_TRUE(device.setSweepRange(2400e6, 2500e6));
    const std::string range = "C2-F:2400000,2500000,-010,-120";
    EXPECT_TRUE(rig.rfe->waitForCommand(range, 2s)) << "the range command went out while streaming";
    EXPECT_TRUE(rig.rfe->peer().waitForReceived(std::string("#\x20") + range, 1s));
    ASSERT_TRUE(rig.log->sync());
    EXPECT_TRUE(rig.log->has(LogLevel::INFO, kModule, "Config command sent: 2400 - 2500 MHz"));

    // The confirmation in the stream relabels the following sweeps.
    const auto deadline = Clock::now() + 3s;
    while (device.sweepSettings().stepHz != 892857.0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_DOUBLE_EQ(device.sweepSettings().stepHz, 892857.0);

    device.sendCommand("CH");
    EXPECT_TRUE(rig.rfe->waitForCommand("CH", 2s));
    device.stopContinuousSweep();
    device.disconnect();
    EXPECT_TRUE(rig.rfe->waitForCommand("CS", 2s));
    ASSERT_TRUE(rig.log->sync());
    EXPECT_EQ(rig.log->count(kModule, "was not written"), 0u);
    EXPECT_TRUE(rig.log->has(LogLevel::INFO, kModule, "RF Explorer disconnected"));
}

// The stream reader takes the line from the worker after the stream starts;
// a command sent at once must not fall in that hand-over, whichever side
// carries it.
TEST(RFExplorerDevice, ACommandRightAfterTheStreamStartsReachesTheInstrument) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.pty.error();
    RFExplorerDevice device;
    ASSERT_TRUE(rig.connectStreaming(device, 10));
    // The command follows the start after a pause that lands it before,
    // inside or after the hand-over.
    const int kPauseUs[] = {0, 20, 50, 100, 150, 200, 300, 500, 1000, 2000};
    for (int round = 0; round < static_cast<int>(std::size(kPauseUs)); ++round) {
        SCOPED_TRACE(kPauseUs[round]);
        const double startHz = 100e6 + round * 10e6;
        device.startContinuousSweep();
        std::this_thread::sleep_for(std::chrono::microseconds(kPauseUs[round]));
        EXPECT_TRUE(device.setSweepRange(startHz, startHz + 5e6));
        char range[32];
        std::snprintf(range, sizeof range, "C2-F:%07d,", static_cast<int>(startHz / 1000));
        const auto deadline = Clock::now() + 5s;
        auto heard = [&] {
            for (const std::string& c : rig.rfe->commands())
                if (c.rfind(range, 0) == 0) return true;
            return false;
        };
        while (!heard() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(heard()) << range;
        device.stopContinuousSweep();
    }
    device.disconnect();
    ASSERT_TRUE(rig.log->sync());
    EXPECT_EQ(rig.log->count(kModule, "was not written"), 0u) << rig.log->transcript();
    EXPECT_EQ(rig.log->count(kModule, "did not take the serial line"), 0u);
}

TEST(RFExplorerDevice, RangeCommandBytesAndRefusals) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.pty.error();
    rig.rfe->setConfigForm(RFExplorerEmulator::ConfigForm::Legacy);
    RFExplorerDevice device;
    ASSERT_TRUE(device.connect(rig.pty.devicePath(), 500000));
    rig.rfe->peer().clearReceived();

    const struct {
        const char* name;
        double startHz, stopHz;
        const char* error;
    } kRefused[] = {
        {"start-equals-stop", 2400e6, 2400e6, "Invalid sweep range: start must be less than stop"},
        {"start-above-stop", 2500e6, 2400e6, "Invalid sweep range: start must be less than stop"},
        {"stop-above-maximum", 2600e6, 2800e6, "Sweep range (2600 - 2800 MHz) exceeds device limits (15 - 2700 MHz)"},
        {"start-below-minimum", 10e6, 100e6, "Sweep range (10 - 100 MHz) exceeds device limits (15 - 2700 MHz)"},
        {"span-above-maximum", 1000e6, 1700e6, "Sweep span (700 MHz) exceeds max span (600 MHz)"},
        {"not-a-number", std::nan(""), 2500e6, "Invalid sweep range: frequencies must be finite"},
    };
    const auto before = device.sweepSettings();
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(device.setSweepRange(c.startHz, c.stopHz));
        EXPECT_TRUE(rig.log->waitFor(LogLevel::ERROR, kModule, c.error));
        EXPECT_DOUBLE_EQ(device.sweepSettings().startHz, before.startHz);
        EXPECT_DOUBLE_EQ(device.sweepSettings().stopHz, before.stopHz);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.rfe->peer().receivedBytes(), "") << "a refused range sends nothing";

    EXPECT_TRUE(device.setSweepRange(2400e6, 2500e6));
    const std::string want = std::string("#\x20") + "C2-F:2400000,2500000,0000,-120";
    EXPECT_TRUE(rig.rfe->peer().waitForReceived(want, 2s));
    EXPECT_EQ(rig.rfe->peer().receivedBytes(), want);
    EXPECT_TRUE(rig.log->waitFor(LogLevel::INFO, kModule, "Config command sent: 2400 - 2500 MHz"));
    // This analyser sends no report on a range: the one it reported at
    // connect stays in force.
    const auto s = device.sweepSettings();
    EXPECT_DOUBLE_EQ(s.startHz, before.startHz);
    EXPECT_DOUBLE_EQ(s.stopHz, before.stopHz);
    EXPECT_DOUBLE_EQ(s.stepHz, before.stepHz);
}

// The range in force was the range asked, stored before any report: after
// "not confirmed" to a frozen analyser that then answered again, every sweep
// was drawn at frequencies it was not measured at. Sweeps are labelled with
// the range the analyser last reported, whenever its report comes, and
// whatever range it reports.
TEST(RFExplorerDevice, SweepsCarryTheRangeTheAnalyserLastReported) {
    constexpr double kOldStartHz = 2400e6;
    constexpr double kAskedStartHz = 2450e6, kAskedStopHz = 2460e6;
    const struct {
        const char* name;
        bool frozen;          // hears the command, answers nothing, then thaws
        uint32_t clampHighKhz;  // takes the range cut at this stop (0: as asked)
        int answerDelayMs;    // its report this late
        RfeRangeConfirmation::Outcome waited;  // what a 300 ms wait says
        bool toldLate;
        double startHz, stopHz;  // of the sweeps once the analyser settled
    } kCases[] = {
        {"report-in-time", false, 0, 0, RfeRangeConfirmation::Outcome::Shown, false, kAskedStartHz, kAskedStopHz},
        {"frozen-then-answering-again", true, 0, 0, RfeRangeConfirmation::Outcome::None, false, kOldStartHz,
         kOldStartHz + 111 * 535714.0},
        {"clamped-range", false, 2455000, 0, RfeRangeConfirmation::Outcome::Other, false, kAskedStartHz, 2455e6},
        {"report-after-the-wait", false, 0, 2000, RfeRangeConfirmation::Outcome::None, true, kAskedStartHz,
         kAskedStopHz},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.ready()) << rig.pty.error();
        rig.rfe->setSweepFrame(RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 100)), 20);
        rig.rfe->setRangeClamp(c.clampHighKhz ? 15000 : 0, c.clampHighKhz);
        rig.rfe->setRangeAnswerDelayMs(c.answerDelayMs);
        RFExplorerDevice device;
        ASSERT_TRUE(device.connect(rig.pty.devicePath(), 500000));
        std::atomic<int> late{0};
        device.setLateRangeCallback([&](const RfeRangeConfirmation::Result& r) {
            EXPECT_EQ(r.outcome, RfeRangeConfirmation::Outcome::Shown);
            ++late;
        });
        SweepLog sweeps;
        device.setSweepCallback(sweeps.callback());
        device.startContinuousSweep();
        ASSERT_TRUE(sweeps.waitFor(2));

        rig.rfe->setFrozen(c.frozen);
        ASSERT_TRUE(device.setSweepRange(kAskedStartHz, kAskedStopHz));
        ASSERT_TRUE(rig.rfe->waitForCommand("C2-F:2450000,2460000,-010,-120", 2s));
        EXPECT_EQ(device.awaitRangeReport(300ms).outcome, c.waited);
        if (c.waited == RfeRangeConfirmation::Outcome::None) {
            // Nothing reported yet: the sweeps keep the range in force.
            const size_t seen = sweeps.count();
            ASSERT_TRUE(sweeps.waitFor(seen + 1) || c.frozen);
            EXPECT_DOUBLE_EQ(device.sweepSettings().startHz, kOldStartHz);
        }
        rig.rfe->setFrozen(false);
        if (c.toldLate) {
            const auto deadline = Clock::now() + 5s;
            while (late.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        }
        // The sweeps after the analyser settled.
        const size_t settled = sweeps.count();
        ASSERT_TRUE(sweeps.waitFor(settled + 3, 5s));
        SweepData last;
        {
            std::lock_guard<std::mutex> lock(sweeps.mutex);
            last = sweeps.sweeps.back();
        }
        EXPECT_NEAR(last.startFreqHz, c.startHz, 1.0);
        EXPECT_NEAR(last.stopFreqHz, c.stopHz, 1000.0);
        EXPECT_NEAR(device.sweepSettings().startHz, c.startHz, 1.0);
        EXPECT_NEAR(device.sweepSettings().stopHz, c.stopHz, 1000.0);
        EXPECT_EQ(late.load(), c.toldLate ? 1 : 0);
        device.stopContinuousSweep();
        device.disconnect();
    }
}

TEST(RFExplorerDevice, ThrowingCallbackIsCaughtAndTheStreamGoesOn) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.pty.error();
    rig.rfe->setConfigForm(RFExplorerEmulator::ConfigForm::Legacy);
    rig.rfe->setPoints(3);
    rig.rfe->setSweepFrame(RFExplorerEmulator::countFrame({1, 2, 3}), 10);
    RFExplorerDevice device;
    ASSERT_TRUE(device.connect(rig.pty.devicePath(), 500000));
    std::atomic<int> calls{0};
    device.setSweepCallback([&](const SweepData&) {
        if (calls.fetch_add(1) % 2 == 0) throw std::runtime_error("display gone");
    });
    device.startContinuousSweep();
    const auto deadline = Clock::now() + 3s;
    while (calls.load() < 10 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    device.stopContinuousSweep();
    EXPECT_GE(calls.load(), 10) << "the reader survived the exceptions";
    EXPECT_GE(device.callbackFailures(), 5u);
    EXPECT_GE(device.sweepsDelivered(), 5u);
    EXPECT_TRUE(rig.log->waitFor(LogLevel::ERROR, kModule, "Sweep callback threw: display gone"));
    ASSERT_TRUE(rig.log->sync());
    EXPECT_LE(rig.log->count(kModule, "Sweep callback threw"), 2u) << "repeated failures are rate-limited";
}

TEST(RFExplorerDevice, StopFromInsideTheCallbackDoesNotHang) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.pty.error();
    rig.rfe->setConfigForm(RFExplorerEmulator::ConfigForm::Legacy);
    rig.rfe->setPoints(3);
    rig.rfe->setSweepFrame(RFExplorerEmulator::countFrame({1, 2, 3}), 10);
    RFExplorerDevice device;
    ASSERT_TRUE(device.connect(rig.pty.devicePath(), 500000));
    std::atomic<int> calls{0};
    device.setSweepCallback([&](const SweepData&) {
        ++calls;
        device.stopContinuousSweep();
    });
    device.startContinuousSweep();
    const auto deadline = Clock::now() + 3s;
    while (device.isSweeping() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(device.isSweeping());
    EXPECT_TRUE(rig.rfe->waitForCommand("CH", 2s)) << "the hold command went out through the reader";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 1);
    device.startContinuousSweep();  // joins the old reader and starts anew
    const auto cdDeadline = Clock::now() + 2s;
    auto cdCount = [&] {
        int n = 0;
        for (const auto& c : rig.rfe->commands()) n += c == "CD";
        return n;
    };
    while (cdCount() < 2 && Clock::now() < cdDeadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(cdCount(), 2);
}

// The analyser streams every 100 ms. At the default interval (100 ms) the
// program takes every sweep, early ones included; asked for 500 ms it takes
// one per 500 ms on average, and never more than one per interval beyond the
// one early sweep the pacing allows.
TEST(RFExplorerDevice, SweepIntervalPacesWhatIsPassedOn) {
    const struct {
        const char* name;
        uint32_t intervalMs;
        size_t sweeps;
    } kCases[] = {
        {"default-interval-takes-every-sweep", 100, 25},
        {"500-ms-asked-of-a-100-ms-analyser", 500, 9},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.ready()) << rig.pty.error();
        RFExplorerDevice device;
        ASSERT_TRUE(rig.connectStreaming(device, 100));
        rig.rfe->setNumberedFrames(true);
        device.setSweepIntervalMs(c.intervalMs);
        SweepLog log;
        device.setSweepCallback(log.callback());
        device.startContinuousSweep();
        ASSERT_TRUE(log.waitFor(c.sweeps, 10s));
        device.stopContinuousSweep();
        std::lock_guard<std::mutex> lock(log.mutex);
        const auto& got = log.sweeps;
        const int64_t intervalUs = c.intervalMs * 1000;
        if (c.intervalMs == 100) {
            // A reader held up by a busy machine reads what piled up at once,
            // and the pacing rightly drops most of such a bunch (the fake
            // clock's tests prove that rule). Such a drop always follows a
            // sweep taken more than half an interval after the analyser sent
            // it; without one, none may be dropped.
            const std::vector<int64_t> sentUs = rig.rfe->framesSentUs();
            bool heldUp = false;
            for (const SweepData& s : got) {
                const auto number = static_cast<size_t>(std::lround(-2.0 * s.powersDbm.at(0)));
                ASSERT_LT(number, sentUs.size()) << "a sweep the analyser never sent";
                heldUp |= s.timestamp - sentUs[number] > intervalUs / 2;
            }
            if (!heldUp)
                EXPECT_EQ(device.sweepsSkipped(), 0u) << "a sweep the analyser sent at the pace asked for was dropped";
        } else {
            EXPECT_GT(device.sweepsSkipped(), 0u);
            // Taken at their arrival; the first may come half an interval
            // early. A busy machine only delays the reader, which spreads the
            // sweeps taken: what is bounded here is how close they come, and
            // that they are passed on as the analyser sent them, each once.
            // (The average the pacing keeps is proven on a fake clock.)
            const double meanUs =
                static_cast<double>(got.back().timestamp - got.front().timestamp) / static_cast<double>(got.size() - 1);
            EXPECT_GT(meanUs, 0.85 * intervalUs);
            for (size_t i = 1; i < got.size(); ++i)
                EXPECT_GT(std::lround(-2.0 * got[i].powersDbm.at(0)), std::lround(-2.0 * got[i - 1].powersDbm.at(0)))
                    << "sweep " << i << " passed on out of the analyser's order";
            for (size_t i = 0; i + 4 < got.size(); ++i)
                EXPECT_GE(got[i + 4].timestamp - got[i].timestamp, 3 * intervalUs) << "five sweeps within "
                                                                                      "four intervals";
        }
    }
}

// A frame whose length is not the configuration's point count is refused and
// counted, never passed on; one warning per run of such frames.
TEST(RFExplorerDevice, FrameOfTheWrongLengthIsRefused) {
    Rig rig;
    ASSERT_TRUE(rig.ready()) << rig.pty.error();
    RFExplorerDevice device;
    ASSERT_TRUE(rig.connectStreaming(device, 10));  // configured for 3 points
    device.setSweepIntervalMs(0);
    SweepLog log;
    device.setSweepCallback(log.callback());
    const char* kWarning = "Sweep frame of 4 points refused: the analyser is configured for 3 points";

    rig.rfe->setSweepFrame(RFExplorerEmulator::countFrame({1, 2, 3, 4}), 10);
    device.startContinuousSweep();
    EXPECT_TRUE(rig.log->waitFor(LogLevel::WARN, kModule, kWarning));
    const auto deadline = Clock::now() + 3s;
    while (device.sweepsRefused() < 5 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_GE(device.sweepsRefused(), 5u);
    EXPECT_EQ(log.count(), 0u) << "a refused frame was drawn";

    rig.rfe->setSweepFrame(RFExplorerEmulator::countFrame({1, 2, 3}), 10);
    ASSERT_TRUE(log.waitFor(3));
    rig.rfe->setSweepFrame(RFExplorerEmulator::countFrame({1, 2, 3, 4}), 10);
    const uint64_t refused = device.sweepsRefused();
    const auto again = Clock::now() + 3s;
    while (device.sweepsRefused() < refused + 5 && Clock::now() < again) std::this_thread::sleep_for(5ms);
    device.stopContinuousSweep();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        for (const SweepData& s : log.sweeps) EXPECT_EQ(s.numPoints, 3u);
    }
    ASSERT_TRUE(rig.log->sync());
    EXPECT_EQ(rig.log->count(kModule, kWarning), 2u) << "one warning for each run of wrong frames";
}

// A reconnect (another baud rate, from the settings dialog) never powers the
// analyser off; it holds it or not as asked, and connects only when the
// analyser identifies itself at the new rate.
TEST(RFExplorerDevice, ReconnectNeverPowersTheAnalyserOff) {
    const struct {
        const char* name;
        bool hold;
        bool analyserAtNewRate;
    } kCases[] = {
        {"hold-analyser-still-at-500000", true, false},
        {"no-hold-analyser-still-at-500000", false, false},
        {"hold-analyser-set-to-115200", true, true},
        {"no-hold-analyser-set-to-115200", false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.ready()) << rig.pty.error();
        ASSERT_TRUE(rig.rfe->setLineRate(500000, rig.pty.devicePath()));
        SweepLog log;  // outlives the device, whose reader may still deliver
        RFExplorerDevice device;
        ASSERT_TRUE(rig.connectStreaming(device, 20));
        device.setSweepCallback(log.callback());
        device.startContinuousSweep();
        ASSERT_TRUE(log.waitFor(1));

        device.setHoldOnDisconnect(c.hold);
        device.disconnectForReconnect();
        if (c.analyserAtNewRate) rig.rfe->setLineRate(115200, rig.pty.devicePath());
        EXPECT_EQ(device.connect(rig.pty.devicePath(), 115200), c.analyserAtNewRate);
        EXPECT_EQ(device.isConnected(), c.analyserAtNewRate);
        const std::string wire = rig.rfe->peer().receivedBytes();
        EXPECT_EQ(wire.find(rfeCommandFrame("CS")), std::string::npos) << "the analyser was powered off";
        EXPECT_EQ(wire.find(rfeCommandFrame("CH")) != std::string::npos, c.hold);
        if (c.analyserAtNewRate) {
            const size_t before = log.count();
            device.startContinuousSweep();
            EXPECT_TRUE(log.waitFor(before + 3, 10s)) << "sweeps flow at the new rate";
        } else {
            EXPECT_EQ(device.lastConnectError(), "no configuration from the analyser within 3 s at 115200 baud");
        }
    }
}

// Held on disconnect (the default) the analyser gets "CH" and "CS"; held off
// it gets neither and streams on, and the line runs at the rate asked for.
TEST(RFExplorerDevice, HoldOnDisconnectDecidesHowTheAnalyserIsLetGo) {
    for (const bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "hold" : "no-hold");
        Rig rig;
        ASSERT_TRUE(rig.ready()) << rig.pty.error();
        RFExplorerDevice device;
        ASSERT_TRUE(rig.connectStreaming(device, 10, 115200));
        EXPECT_EQ(device.baudRate(), 115200u);
        EXPECT_TRUE(rig.log->waitFor(LogLevel::INFO, kModule, "at 115200 baud"));
        SweepLog log;
        device.setSweepCallback(log.callback());
        device.setHoldOnDisconnect(hold);
        device.startContinuousSweep();
        ASSERT_TRUE(log.waitFor(1));
        device.disconnect();
        ASSERT_TRUE(rig.analyserHeardAll());
        bool held = false;
        bool saidGoodbye = false;
        for (const auto& c : rig.rfe->commands()) {
            held = held || c == "CH";
            saidGoodbye = saidGoodbye || c == "CS";
        }
        EXPECT_EQ(held, hold);
        EXPECT_EQ(saidGoodbye, hold);
        EXPECT_EQ(rig.rfe->streaming(), !hold);
    }
}

// The range confirmation the dialogs wait for: only a configuration report
// that came after the range command, and shows that range, confirms it.
namespace {

using RangeOutcome = RfeRangeConfirmation::Outcome;

// What a report of the analyser gives: its start, last point and step.
struct RangeReportOf {
    double startHz, stopHz, stepHz;
};

// 430 to 450 MHz over 112 points, as the analyser places them.
constexpr double kRangeReportStepHz = 180180.0;
constexpr RangeReportOf kRangeAsked{430e6, 430e6 + 111 * kRangeReportStepHz, kRangeReportStepHz};

}  // namespace

TEST(RfeRangeConfirmation, OnlyAReportAfterTheCommandShowingItsRangeConfirmsIt) {
    const struct {
        const char* name;
        std::vector<RangeReportOf> before;  // reports before the command
        std::vector<RangeReportOf> after;   // reports after it
        RangeOutcome want;
        double wantStartHz;  // Other: the range the last report shows
    } kCases[] = {
        {"report-showing-the-range", {}, {kRangeAsked}, RangeOutcome::Shown, 430e6},
        {"last-point-within-one-step-of-the-stop", {}, {{430e6, 450e6 - kRangeReportStepHz / 2, kRangeReportStepHz}}, RangeOutcome::Shown, 430e6},
        {"no-report", {}, {}, RangeOutcome::None, 0},
        {"report-before-the-command-confirms-nothing", {kRangeAsked}, {}, RangeOutcome::None, 0},
        {"report-of-the-range-in-force-before", {}, {{2400e6, 2500e6, 900900.0}}, RangeOutcome::Other, 2400e6},
        {"start-off-by-more-than-the-reports-resolution", {}, {{430.002e6, 450.002e6, kRangeReportStepHz}}, RangeOutcome::Other,
         430.002e6},
        {"stop-off-by-more-than-a-step", {}, {{430e6, 445e6, kRangeReportStepHz}}, RangeOutcome::Other, 430e6},
        {"a-later-report-of-another-range-leaves-it-confirmed", {}, {kRangeAsked, {2400e6, 2500e6, 900900.0}},
         RangeOutcome::Shown, 430e6},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RfeRangeConfirmation confirmation;
        for (const RangeReportOf& r : c.before) confirmation.reported(r.startHz, r.stopHz, r.stepHz);
        confirmation.asked(430e6, 450e6);
        for (const RangeReportOf& r : c.after) confirmation.reported(r.startHz, r.stopHz, r.stepHz);
        const RfeRangeConfirmation::Result got = confirmation.await(std::chrono::milliseconds(0));
        EXPECT_EQ(got.outcome, c.want);
        if (c.want == RangeOutcome::Other) EXPECT_DOUBLE_EQ(got.startHz, c.wantStartHz);
    }
}

TEST(RfeRangeConfirmation, NothingAskedIsNeverConfirmed) {
    RfeRangeConfirmation confirmation;
    confirmation.reported(kRangeAsked.startHz, kRangeAsked.stopHz, kRangeAsked.stepHz);
    EXPECT_EQ(confirmation.await(std::chrono::milliseconds(0)).outcome, RangeOutcome::None);
}

// The wait ends with the report, from whichever thread it comes.
TEST(RfeRangeConfirmation, AReportFromAnotherThreadEndsTheWait) {
    RfeRangeConfirmation confirmation;
    confirmation.asked(430e6, 450e6);
    std::thread reader([&] { confirmation.reported(kRangeAsked.startHz, kRangeAsked.stopHz, kRangeAsked.stepHz); });
    EXPECT_EQ(confirmation.await(std::chrono::hours(1)).outcome, RangeOutcome::Shown);
    reader.join();
}
