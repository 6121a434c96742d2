// tinySA driver: the sweep parser and model detection as pure functions, and
// the driver against an emulated analyser on a pty: bytes on the wire,
// setters and clamps, continuous sweeps, late replies, stop and unplug.
#include "program.run.h"
#include "tovrin.device.tinyrsa.h"

#include "serial.log.recorder.h"
#include "serial.pty.pair.h"
#include "serial.scripted.peer.h"
#include "serial.tinysa.emulator.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Both strings hold two lines joined by CR LF, with no line end of their own. The connect test
// compares this one unchanged with the firmware text, so the driver has to give back exactly these
// bytes. It has no "4" after "tinySA", which is what keeps the model at the basic one.
constexpr const char* kBasicVersion = "tinySA_v1.3-2\r\nHW Version:V0.3.1";
// The "4" straight after "tinySA" is what makes the driver take the bench for an Ultra and widen
// its upper limit to 5.3 GHz.
constexpr const char* kUltraVersion = "tinySA4_v1.4-143-g7a7b1b8\r\nHW Version:V0.4.5.1";

// Polls a condition that another thread makes true, so a test waits no longer than it has to. The
// predicate runs on the test thread while the driver and peer threads work, so whatever it reads
// must be atomic or locked.
template <typename P>
bool eventually(P&& pred, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = Clock::now() + timeout;
    // The condition is tried before the clock is read. It therefore runs at least once, and once
    // more after the last sleep, so a change during that sleep is not reported as a time-out.
    while (!pred()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// CPU time used by all threads of the process together, not wall time. The unplug test takes a
// difference of two readings to tell a sleeping driver thread from a spinning one. For example 1 s
// and 250000000 ns give 1250.
long long processCpuMs() {
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A driver connected to an emulated tinySA on a fresh pty.
struct Bench {
    // When no pty can be had, the peer and the emulator stay null. Each test must therefore assert
    // ready() before it touches the emulator or calls sent(), which dereference these pointers
    // unchecked.
    explicit Bench(const char* version = kBasicVersion) {
        if (!pty.isReady()) return;
        peer = std::make_unique<ScriptedSerialPeer>(pty.peerPath());
        emulator = std::make_unique<TinySAEmulator>(*peer);
        emulator->setVersion(version);
    }
    // The order of the operands matters: the peer is null when the pty failed, so it is tested
    // before isOpen() is called on it.
    bool ready() const { return pty.isReady() && peer && peer->isOpen(); }
    bool connect() { return driver.connect(pty.devicePath(), 115200); }
    // The command lines written since the last call.
    std::vector<std::string> sent() {
        // Reading also empties the record. Tests use this to throw away the connect traffic, so
        // that the next comparison sees just the commands of the step under test.
        auto lines = peer->requests();
        peer->clearReceived();
        return lines;
    }

    // Declared first so that it is destroyed last: the peer and the driver both work on its two
    // ends and have to be gone before it closes.
    PtyPair pty;
    // Destroyed after the peer, whose thread calls the emulator's handler.
    std::unique_ptr<TinySAEmulator> emulator;
    std::unique_ptr<ScriptedSerialPeer> peer;
    TinyRSADevice driver;  // destroyed first: it hangs up before the peer goes
};

// Sweeps delivered to the callback, kept for the test thread.
struct SweepSink {
    void operator()(const SweepData& s) {
        std::lock_guard<std::mutex> lock(mutex);
        sweeps.push_back(s);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return sweeps.size();
    }
    // Needs at least one sweep, as back() on an empty vector is undefined; callers wait for
    // count() first. It returns a copy, which stays valid when a later sweep makes the vector
    // grow.
    SweepData last() {
        std::lock_guard<std::mutex> lock(mutex);
        return sweeps.back();
    }
    std::mutex mutex;
    std::vector<SweepData> sweeps;
};

}  // namespace

// ---------------------------------------------------------------- parser

TEST(TinyRSASweepParser, KeepsEveryLevelAndSkipsTheRestByContent) {
    // The wanted levels are compared exactly, not within a tolerance. That works because values
    // such as -80.5 and -70.25 have an exact binary form, so "-8.050000e+01" and "-80.5" must read
    // as the same double.
    const struct {
        const char* name;
        const char* reply;
        std::vector<double> want;
    } kCases[] = {
        {"first-level-line-is-kept", "data 0\r\n-80.5\r\n-70.25\r\n-90\r\nch> ", {-80.5, -70.25, -90}},
        {"lf-endings-read-like-crlf", "data 0\n-80.5\n-70.25\n-90\nch> ", {-80.5, -70.25, -90}},
        {"scientific-notation", "data 0\r\n-8.050000e+01\r\n-7.0e1\r\nch> ", {-80.5, -70}},
        {"unit-after-a-blank-still-counts", "-80.5 dBm\r\n-70\tdBm\r\n", {-80.5, -70}},
        {"last-line-without-line-end-counts", "-80.5\r\n-70", {-80.5, -70}},
        {"blank-and-plus-sign-allowed", "  -80.5\r\n +3\r\n", {-80.5, 3}},
        {"prompt-cut-tail-of-one-read", "data 0\r\n-60\r\n-61\r\nch", {-60, -61}},
        {"prompt-cut-head-of-next-read", "> data 0\r\n-62\r\n-63\r\nch> ", {-62, -63}},
        {"garbage-lines-skipped", "data 0\r\n-80\r\nabc\r\n-8x.5\r\n--5\r\n1.2.3\r\n\x01\xff\r\n-81\r\nch> ", {-80, -81}},
        {"text-or-another-unit-after-a-level-skipped", "-80\r\n-70abc\r\n-60 abc\r\n-50 mG\r\n-81\r\n", {-80, -81}},
        {"nan-and-inf-rejected", "nan\r\n-nan\r\nNaN\r\ninf\r\n-inf\r\ninfinity\r\n1e999\r\n-75\r\n", {-75}},
        {"empty-lines-and-lone-cr-skipped", "\r\n\n\r\r\n-75\r\n", {-75}},
        {"nothing-but-echo-and-prompt", "data 0\r\nch> ", {}},
        {"empty-reply", "", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SweepData sweep;
        sweep.startFreqHz = 100e6;
        sweep.stopFreqHz = 200e6;
        // Without a fault record the parser just leaves out what it cannot take and reports
        // nothing. The caller then sees a smaller count, as in the garbage row, where two of eight
        // lines after the echo remain.
        TinyRSADevice::parseSweepReply(c.reply, sweep);
        EXPECT_EQ(sweep.powersDbm, c.want);
        // The point count comes from the levels kept, not from what was asked for. Comparing it
        // with the requested count is left to sweepFault, tested below.
        EXPECT_EQ(sweep.numPoints, c.want.size());
    }
}

// A number no analyser can report (1e308 printed as a 309-digit level in
// the overview row) was taken as a measurement; a line that is no level
// dropped the sweep with nothing said but a count. Each refuses the sweep
// with what was wrong, even when the count of levels still matches.
TEST(TinyRSASweepParser, LevelsNoAnalyserReportsRefuseTheSweepAndSayWhy) {
    const struct {
        const char* name;
        const char* reply;
        // The count the poll asked for. In the nan, inf and glued-text rows it equals the number
        // of good levels, so the count check passes and the bad line alone has to refuse the
        // sweep.
        uint32_t points;
        // Compared as a whole text. In the huge-positive row two levels remain for three points,
        // yet the expected message names the level: an out-of-range value is reported ahead of the
        // short count it causes.
        const char* fault;  // "" when the sweep is taken
    } kCases[] = {
        {"plain-sweep-is-taken", "data 0\r\n-80\r\n-70\r\n-90\r\nch> ", 3, ""},
        {"bounds-themselves-are-levels", "data 0\r\n-200\r\n100\r\nch> ", 2, ""},
        {"huge-positive", "data 0\r\n-80\r\n1e308\r\n-90\r\nch> ", 3,
         "level 1e+308 dBm is outside -200 to 100 dBm"},
        {"huge-negative", "data 0\r\n-9.9e+99\r\n-70\r\n-90\r\nch> ", 3,
         "level -9.9e+99 dBm is outside -200 to 100 dBm"},
        {"just-below-the-floor", "data 0\r\n-80\r\n-200.5\r\nch> ", 2,
         "level -200.5 dBm is outside -200 to 100 dBm"},
        {"nan-among-the-levels", "data 0\r\n-80\r\nnan\r\n-90\r\nch> ", 2, "\"nan\" is not a level"},
        {"inf-among-the-levels", "data 0\r\n-80\r\ninf\r\nch> ", 1, "\"inf\" is not a level"},
        {"glued-text", "data 0\r\n12abc\r\n-70\r\nch> ", 1, "\"12abc\" is not a level"},
        {"count-short", "data 0\r\n-80\r\n-70\r\nch> ", 3, "2 levels for 3 points"},
        {"answer-without-levels", "data 0\r\nch> ", 3, "0 levels for 3 points"},
        {"prompt-pieces-are-no-garbage", "> data 0\r\n-80\r\n-70\r\nch", 2, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Goes through the same two steps as a serial read: split at the prompt, then parse each
        // piece. "data 0 ... ch> " gives the reply itself and a second piece holding the blank
        // after the prompt.
        for (const std::string_view reply : TinyRSADevice::splitAtPrompt(c.reply)) {
            SweepData sweep;
            sweep.startFreqHz = 100e6;
            sweep.stopFreqHz = 200e6;
            TinyRSADevice::ReplyFaults faults;
            TinyRSADevice::parseSweepReply(reply, sweep, &faults);
            // The echo marks a piece as the answer to a poll. The leftover blank has no echo and
            // no levels, so judging it would wrongly yield "0 levels for 3 points".
            if (!faults.echo) continue;  // what follows the prompt
            EXPECT_EQ(TinyRSADevice::sweepFault(sweep, faults, c.points), c.fault);
            // Checked for refused replies too: a value outside the bounds must not even be stored,
            // so a caller that looks at the levels of a bad sweep still finds plausible numbers.
            for (double level : sweep.powersDbm) {
                EXPECT_GE(level, TinyRSADevice::kMinLevelDbm);
                EXPECT_LE(level, TinyRSADevice::kMaxLevelDbm);
            }
        }
    }
}

// The cut removes "ch>" but not the blank behind it, which becomes the start of the next piece or
// a piece of its own. Input that ends right at "ch>" yields no empty last piece, and a half prompt
// "ch" stays attached to its reply, where the parser has to ignore it.
TEST(TinyRSASweepParser, SplitsAReadIntoRepliesAtThePrompt) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> want;
    } kCases[] = {
        {"one-reply", "data 0\r\n1\r\n2\r\nch> ", {"data 0\r\n1\r\n2\r\n", " "}},
        {"two-replies-read-as-one", "data 0\r\n1\r\nch> data 0\r\n2\r\nch> ",
         {"data 0\r\n1\r\n", " data 0\r\n2\r\n", " "}},
        {"prompt-cut-by-a-pause", "data 0\r\n1\r\nch", {"data 0\r\n1\r\nch"}},
        {"other-command-first", "rbw 200\r\nch> data 0\r\n1\r\nch>", {"rbw 200\r\n", " data 0\r\n1\r\n"}},
        {"empty", "", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto got = TinyRSADevice::splitAtPrompt(c.bytes);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.want);
    }
}

// The identity kept the echo and the prompt, so a version rule cut at the
// echo's "v" and showed "version" as the firmware.
TEST(TinyRSAVersion, OnlyTheInstrumentsOwnLinesAreKept) {
    // A line is dropped as echo when it equals the command, also when a late prompt stands before
    // it. Containing the word is not enough, as "version 2 board" shows. Kept lines are trimmed
    // and joined by CR LF, with none at the end.
    const struct {
        const char* name;
        std::string reply;
        std::string want;
    } kCases[] = {
        {"echo-and-prompt-around-two-lines", "version\r\ntinySA_v1.3-2\r\nHW Version:V0.3.1\r\nch> ",
         "tinySA_v1.3-2\r\nHW Version:V0.3.1"},
        {"late-prompt-before-the-echo", "ch> version\r\ntinySA4_v1.4-143\r\nch> ", "tinySA4_v1.4-143"},
        {"bare-line-feeds-and-blank-lines", "version\n\n  tinySA_v1.3  \n", "tinySA_v1.3"},
        {"a-line-that-only-contains-the-word-stays", "version\r\nversion 2 board\r\nch>", "version 2 board"},
        {"nothing-but-echo-and-prompt", "version\r\nch> ", ""},
        {"empty", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TinyRSADevice::instrumentLines(c.reply, "version"), c.want);
    }
}

TEST(TinyRSASweepParser, PeakAndNoiseFloor) {
    // The peak frequency is the start plus the index times span / (n - 1): index 1 of 5 gives 100
    // + 25 = 125 MHz. The floor is the sorted level at index n / 2: -40, -30, -20, -10 gives index
    // 2, so -20, with no averaging of the two middle levels.
    const struct {
        const char* name;
        const char* reply;
        double peakDbm, peakHz, floorDbm;
    } kCases[] = {
        // 5 points over 100..200 MHz: 25 MHz apart.
        {"equal-maxima-take-the-first", "-90\r\n-40\r\n-70\r\n-40\r\n-80\r\n", -40, 125e6, -70},
        {"even-count-floor-is-upper-middle", "-10\r\n-40\r\n-20\r\n-30\r\n", -10, 100e6, -20},
        {"one-point-peaks-at-the-start", "-55\r\n", -55, 100e6, -55},
        {"last-point-is-the-stop", "-90\r\n-90\r\n-10\r\n", -10, 200e6, -90},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SweepData sweep;
        sweep.startFreqHz = 100e6;
        sweep.stopFreqHz = 200e6;
        TinyRSADevice::parseSweepReply(c.reply, sweep);
        EXPECT_EQ(sweep.peakPowerDbm, c.peakDbm);
        EXPECT_DOUBLE_EQ(sweep.peakFreqHz, c.peakHz);
        EXPECT_EQ(sweep.noiseFloorDbm, c.floorDbm);
        // Guards the one-point sweep. There n - 1 is 0, and a plain span / (n - 1) step times
        // index 0 would give NaN instead of the start frequency.
        EXPECT_TRUE(std::isfinite(sweep.peakFreqHz));
    }
    // Without levels there is no maximum and no median to take. The parser must leave both fields
    // at 0 rather than read from an empty list.
    SweepData none;
    TinyRSADevice::parseSweepReply("data 0\r\nch> ", none);
    EXPECT_EQ(none.peakPowerDbm, 0);
    EXPECT_EQ(none.noiseFloorDbm, 0);
}

TEST(TinyRSAModel, DetectedFromTheVersionReply) {
    const struct {
        const char* name;
        const char* version;
        // 1 stands for the Ultra, 0 for everything else, including an empty or foreign reply. The
        // match ignores case and finds "tinysa4" or "ultra" anywhere, so it works on a raw reply
        // that still has its echo and prompt.
        uint8_t want;
    } kCases[] = {
        {"tinysa4-lower", "version\r\ntinysa4_v1.4\r\nch> ", 1},
        {"tinysa4-mixed", "tinySA4_v1.4-143", 1},
        {"ultra-upper", "TINYSA ULTRA", 1},
        {"ultra-mixed", "tinySA UlTrA edition", 1},
        {"original", "tinySA_v1.3-2\r\nHW Version:V0.3.1", 0},
        {"other-device-text", "ZS-405 something", 0},
        {"tinysa-without-4", "tinySA 3", 0},
        {"empty", "", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TinyRSADevice::modelFromVersion(c.version), c.want);
    }
}

// ---------------------------------------------------------------- on the wire

TEST(TinyRSADevice, ConnectWritesWakeVersionAndDefaultSweep) {
    // The recorder is set up before the bench, so it hears the connect messages. As locals are
    // destroyed in reverse order, it also outlives the driver and catches what that logs while it
    // closes.
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    // The whole exchange in order: an empty line to wake the shell, the identity query, then the
    // default sweep. The sweep comes last because it is sent only once the version has been
    // answered; the silent-device test sees just the first two lines.
    EXPECT_EQ(b.sent(), (std::vector<std::string>{"\r\n", "version\r\n", "sweep 100000 960000000 290\r\n"}));
    EXPECT_TRUE(b.driver.isConnected());
    EXPECT_FALSE(b.driver.isUltra());
    const DeviceInfo info = b.driver.getDeviceInfo();
    EXPECT_EQ(info.id, "tinyrsa-" + b.pty.devicePath());
    EXPECT_EQ(info.name, "TinySA");
    EXPECT_EQ(info.model, "TinySA");
    EXPECT_EQ(info.manufacturer, "TinySA");
    EXPECT_EQ(info.connectionType, "usb");
    // The instrument's own lines only: no echo, no prompt.
    EXPECT_EQ(info.firmwareVersion, kBasicVersion);
    EXPECT_EQ(info.minFreqHz, 100000.0);
    EXPECT_EQ(info.maxFreqHz, 960000000.0);
    EXPECT_TRUE(info.available);
    EXPECT_EQ(b.driver.sweepStartHz(), 100000.0);
    EXPECT_EQ(b.driver.sweepStopHz(), 960000000.0);
    // Connecting changes the point count: a driver that has not connected yet reports 450, and the
    // default sweep sent above sets 290.
    EXPECT_EQ(b.driver.sweepPoints(), 290u);

    // Connecting again changes nothing and sends nothing.
    EXPECT_TRUE(b.connect());
    EXPECT_TRUE(b.sent().empty());
    // This warning is the newest of the three messages, so waiting for it lets the two older ones
    // be looked up without a wait of their own.
    EXPECT_TRUE(logs->waitFor(LogLevel::WARN, "tinyrsa", "Already connected -- disconnect first"));
    EXPECT_TRUE(logs->has(LogLevel::INFO, "tinyrsa", "Detected TinySA original (100 kHz - 960 MHz)"));
    EXPECT_TRUE(logs->has(LogLevel::INFO, "tinyrsa", "TinySA4 connected successfully on " + b.pty.devicePath()));

    b.driver.disconnect();
    EXPECT_FALSE(b.driver.isConnected());
    EXPECT_TRUE(logs->waitFor(LogLevel::INFO, "tinyrsa", "TinySA disconnected"));
}

// The version reply used to reach the log with its CR/LF, one line spread
// over three.
TEST(TinyRSADevice, VersionReplyIsLoggedOnOneLine) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b(kUltraVersion);
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    // The doubled backslashes stand for a visible \r and \n in the log text, not for real line
    // ends. Unlike the stored firmware text, the log keeps the echo and the prompt, which helps
    // when a foreign device answers.
    EXPECT_TRUE(logs->waitFor(LogLevel::INFO, "tinyrsa",
                              "Version response: version\\r\\ntinySA4_v1.4-143-g7a7b1b8\\r\\n"
                              "HW Version:V0.4.5.1\\r\\nch> "));
}

TEST(TinyRSADevice, UltraKeepsTheDefaultSweepButAcceptsItsWholeRange) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench ultra(kUltraVersion);
    ASSERT_TRUE(ultra.ready()) << ultra.pty.error();
    ASSERT_TRUE(ultra.connect());
    EXPECT_TRUE(ultra.driver.isUltra());
    EXPECT_EQ(ultra.driver.getDeviceInfo().name, "TinySA Ultra");
    EXPECT_EQ(ultra.driver.getDeviceInfo().maxFreqHz, 5300000000.0);
    // The wider limit does not widen the sweep: after connecting, the Ultra still stops at 960
    // MHz. A caller that wants the upper band has to set the range itself, as the next step does.
    EXPECT_EQ(ultra.driver.sweepStopHz(), 960000000.0);
    ultra.sent();
    ultra.driver.setSweepRange(100e3, 5.3e9);
    EXPECT_EQ(ultra.sent(), (std::vector<std::string>{"sweep 100000 5300000000 290\r\n"}));
    EXPECT_EQ(ultra.driver.sweepStopHz(), 5.3e9);
    EXPECT_TRUE(logs->waitFor(LogLevel::INFO, "tinyrsa", "Sweep range set: 0.1 - 5300 MHz"));

    // The same request on a basic analyser. The limit is checked before anything is written, so
    // the wire stays empty and the stored range stays as it was. Both benches log to the one
    // recorder.
    Bench basic;
    ASSERT_TRUE(basic.ready()) << basic.pty.error();
    ASSERT_TRUE(basic.connect());
    basic.sent();
    basic.driver.setSweepRange(100e3, 5.3e9);
    EXPECT_TRUE(basic.sent().empty());
    EXPECT_EQ(basic.driver.sweepStopHz(), 960e6);
    EXPECT_TRUE(logs->waitFor(LogLevel::ERROR, "tinyrsa",
                              "Sweep range (0.1 - 5300 MHz) exceeds device limits (0.1 - 960 MHz)"));
    // Reversed bounds that each lie within the limits, so the order check alone has to refuse
    // them.
    basic.driver.setSweepRange(200e6, 100e6);
    EXPECT_TRUE(basic.sent().empty());
    EXPECT_TRUE(logs->waitFor(LogLevel::ERROR, "tinyrsa", "Invalid sweep range: start must be less than stop"));
}

TEST(TinyRSADevice, SettersWriteWhatTheShellTakesWithClamps) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    b.sent();

    // The rows run in order on one driver and build on each other. The two point-count rows expect
    // 88 to 108 MHz because the range row before them set it, and the checks after the loop see
    // what the last row of each kind left behind. Moving a row changes these expectations.
    const struct {
        const char* name;
        std::function<void(TinyRSADevice&)> call;
        const char* wire;
        const char* log;
    } kCases[] = {
        {"attenuation-above-31-clamps", [](TinyRSADevice& d) { d.setAttenuation(45); }, "attenuate 31\r\n",
         "Attenuation set to 31 dB"},
        {"attenuation-below-0-clamps", [](TinyRSADevice& d) { d.setAttenuation(-3); }, "attenuate 0\r\n",
         "Attenuation set to 0 dB"},
        {"attenuation-fraction-truncates-on-the-wire", [](TinyRSADevice& d) { d.setAttenuation(12.7); },
         "attenuate 12\r\n", "Attenuation set to 12.7 dB"},
        {"rbw-goes-in-khz", [](TinyRSADevice& d) { d.setRBW(200000); }, "rbw 200\r\n", "RBW set to 200 kHz"},
        {"rbw-below-3-khz-clamps", [](TinyRSADevice& d) { d.setRBW(1000); }, "rbw 3\r\n", "RBW set to 3 kHz"},
        {"rbw-above-600-khz-clamps", [](TinyRSADevice& d) { d.setRBW(1e6); }, "rbw 600\r\n", "RBW set to 600 kHz"},
        {"rbw-zero-is-auto", [](TinyRSADevice& d) { d.setRBW(0); }, "rbw auto\r\n", "RBW set to auto"},
        {"mode-high-input", [](TinyRSADevice& d) { d.setMode(true); }, "mode high input\r\n", "Mode set to High Input"},
        {"mode-low-input", [](TinyRSADevice& d) { d.setMode(false); }, "mode low input\r\n", "Mode set to Low Input"},
        {"range-is-sent-with-the-points", [](TinyRSADevice& d) { d.setSweepRange(88e6, 108e6); },
         "sweep 88000000 108000000 290\r\n", "Sweep range set: 88 - 108 MHz"},
        {"points-zero-clamps-to-one", [](TinyRSADevice& d) { d.setSweepPoints(0); }, "sweep 88000000 108000000 1\r\n",
         "Sweep points set to 1"},
        {"points-above-450-clamp", [](TinyRSADevice& d) { d.setSweepPoints(10001); },
         "sweep 88000000 108000000 450\r\n", "Sweep points set to 450"},
        {"raw-command-gets-a-line-end", [](TinyRSADevice& d) { d.sendRawCommand("sweep"); }, "sweep\r\n",
         "Sending raw command: sweep"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        c.call(b.driver);
        // The record can be read right after the call because a setter waits for the device's
        // answer before it returns. Comparing the whole list also proves that one call writes one
        // command.
        EXPECT_EQ(b.sent(), (std::vector<std::string>{c.wire}));
        // rfind with position 0 tests for a prefix. Raw commands are logged at debug level, the
        // setters at info level.
        const bool raw = std::string(c.log).rfind("Sending raw", 0) == 0;
        EXPECT_TRUE(logs->waitFor(raw ? LogLevel::DEBUG : LogLevel::INFO, "tinyrsa", c.log));
    }
    // The attenuation is stored as given after clamping, while the wire takes whole dB: 12.7 is
    // kept and "attenuate 12" is sent.
    EXPECT_EQ(b.driver.attenuationDb(), 12.7);
    EXPECT_EQ(b.driver.rbwHz(), 0.0);
    EXPECT_FALSE(b.driver.isHighInput());
    EXPECT_EQ(b.driver.sweepPoints(), 450u);
    // Two of the rows had to be clamped, 0 and 10001. For the bandwidth below it is 1000 and 1e6
    // Hz; 0 means auto and does not count as clamped.
    EXPECT_EQ(logs->count("tinyrsa", "Point count clamped to 1-450 range"), 2u);
    EXPECT_EQ(logs->count("tinyrsa", "RBW clamped to 3-600 kHz range"), 2u);
    // The raw command's reply is the device's echo and prompt.
    EXPECT_EQ(b.driver.sendRawCommand("rbw"), "rbw\r\nch> ");
}

TEST(TinyRSADevice, NothingIsSentOrStoredWhileNotConnected) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    // No bench here: the driver has no port and no I/O thread, so each call has to return by
    // itself instead of waiting for an answer.
    TinyRSADevice d;
    d.setRBW(100000);
    d.setAttenuation(10);
    d.setMode(true);
    d.setSweepPoints(100);
    EXPECT_EQ(d.sendRawCommand("version"), "");
    EXPECT_EQ(d.sendSyncCommand("version\r\n", 100), "");
    d.startContinuousSweep();
    d.stopContinuousSweep();
    d.disconnect();
    // The values of a fresh driver. The 100 kHz, 10 dB, high input and 100 points asked for above
    // must not show, or the driver would claim settings the analyser never received.
    EXPECT_EQ(d.rbwHz(), 200000.0);
    EXPECT_EQ(d.attenuationDb(), 0.0);
    EXPECT_FALSE(d.isHighInput());
    EXPECT_EQ(d.sweepPoints(), 450u);
    EXPECT_FALSE(d.isSweeping());
    // All messages must have arrived before the counts of 0 below mean anything. Without this, a
    // message still on its way would pass as absent.
    ASSERT_TRUE(logs->sync());
    EXPECT_TRUE(logs->has(LogLevel::WARN, "tinyrsa", "Cannot set RBW -- not connected"));
    EXPECT_TRUE(logs->has(LogLevel::WARN, "tinyrsa", "Cannot set attenuation -- not connected"));
    EXPECT_TRUE(logs->has(LogLevel::WARN, "tinyrsa", "Cannot set mode -- not connected"));
    EXPECT_TRUE(logs->has(LogLevel::WARN, "tinyrsa", "Cannot send command -- not connected"));
    EXPECT_TRUE(logs->has(LogLevel::ERROR, "tinyrsa", "I/O thread not available for command: version\r\n"));
    EXPECT_TRUE(logs->has(LogLevel::ERROR, "tinyrsa", "Cannot start continuous sweep -- not connected"));
    // Stopping or disconnecting an idle driver returns before it logs, so callers may do either at
    // any time without filling the log.
    EXPECT_EQ(logs->count("tinyrsa", "Stopping continuous sweep mode"), 0u);
    EXPECT_EQ(logs->count("tinyrsa", "Disconnecting from TinySA"), 0u);
}

TEST(TinyRSADevice, ConnectFailsCleanlyOnASilentDeviceOrAMissingPort) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    // A silent device still takes bytes, it just gives no answer. The peer therefore goes on
    // recording, and the exact list below shows that the driver gave up after the version query
    // and sent no sweep.
    b.emulator->setSilent(true);
    EXPECT_FALSE(b.connect());
    EXPECT_FALSE(b.driver.isConnected());
    EXPECT_TRUE(logs->waitFor(LogLevel::ERROR, "tinyrsa",
                              "No response to version query -- device may not be a TinySA or may need a power cycle"));
    EXPECT_EQ(b.sent(), (std::vector<std::string>{"\r\n", "version\r\n"}));

    TinyRSADevice missing;
    EXPECT_FALSE(missing.connect("/nonexistent/ttyQELTnone", 115200));
    EXPECT_TRUE(logs->waitFor(LogLevel::ERROR, "tinyrsa", "Failed to open serial port on /nonexistent/ttyQELTnone"));

    // A failed connect leaves a driver that can connect later.
    b.emulator->setSilent(false);
    EXPECT_TRUE(b.connect());
}

TEST(TinyRSADevice, RangeIsKeptWhenTheDeviceDoesNotAnswer) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    // Silenced only after a good connect, so the range itself is valid and the missing answer is
    // the one reason to refuse it. The driver stores a range after the device has answered;
    // storing it earlier would label later sweeps with frequencies the analyser does not sweep.
    b.emulator->setSilent(true);
    b.driver.setSweepRange(88e6, 108e6);
    EXPECT_EQ(b.driver.sweepStartHz(), 100000.0);
    EXPECT_EQ(b.driver.sweepStopHz(), 960000000.0);
    EXPECT_TRUE(logs->waitFor(LogLevel::ERROR, "tinyrsa", "sweep left unchanged"));
    ASSERT_TRUE(logs->sync());
    EXPECT_EQ(logs->count("tinyrsa", "Sweep range set"), 0u);
}

// ---------------------------------------------------------------- sweeping

TEST(TinyRSADevice, SweepsAreLabelledWithTheRangeTheDeviceSweeps) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    b.emulator->setCarrier(433.92e6, -30.0);
    ASSERT_TRUE(b.connect());
    // The three settings are made before the start and drained from the record, so the polls are
    // the only traffic left to check. The later expectations on range, count and bandwidth all
    // come from here.
    b.driver.setSweepRange(400e6, 500e6);
    b.driver.setSweepPoints(101);
    b.driver.setRBW(30000);
    SweepSink sink;
    b.driver.setSweepCallback([&sink](const SweepData& s) { sink(s); });
    b.sent();
    b.driver.startContinuousSweep(40);
    EXPECT_TRUE(b.driver.isSweeping());
    ASSERT_TRUE(eventually([&] { return sink.count() >= 2; }));
    b.driver.stopContinuousSweep();

    const SweepData s = sink.last();
    // The bench plays the basic model, so this name is no sign of the model; isUltra() is.
    EXPECT_EQ(s.deviceName, "tinySA4");
    EXPECT_EQ(s.numPoints, 101u);
    EXPECT_EQ(s.powersDbm.size(), 101u);
    EXPECT_EQ(s.startFreqHz, 400e6);
    EXPECT_EQ(s.stopFreqHz, 500e6);
    EXPECT_EQ(s.rbwHz, 30000.0);
    EXPECT_EQ(s.peakPowerDbm, -30.0);
    // 101 points over 100 MHz lie 1 MHz apart. The carrier at 433.92 MHz falls between the points
    // at 433 and 434 MHz, so the peak is on a neighbour and not on the carrier itself.
    EXPECT_NEAR(s.peakFreqHz, 433.92e6, 1e6);  // one bin of 1 MHz
    EXPECT_GT(s.timestamp, 0);
    // Sweeping writes polls and nothing else. The labels come from the driver's stored range and
    // not from asking the analyser again.
    for (const auto& line : b.sent()) EXPECT_EQ(line, "data 0\r\n");
    EXPECT_TRUE(logs->waitFor(LogLevel::DEBUG, "tinyrsa", "Poll sweep: 101 pts, peak -30.000000 dBm"));
    EXPECT_TRUE(logs->has(LogLevel::INFO, "tinyrsa", "Starting continuous sweep mode on worker thread (interval 40 ms)"));
}

// The sweep set on the analyser's own screen, as its settings dialog reads
// it: sweeps are labelled with it (1000 points are not dropped), and a new
// point count goes out with it.
TEST(TinyRSADevice, SweepTakenFromTheAnalyserLabelsSweepsAndGoesOutWithTheNextChange) {
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    // Changes the emulator behind the driver's back, as a user at the instrument would. The driver
    // still holds 290 points until takeLiveSweep tells it otherwise.
    b.emulator->setSweep(88e6, 108e6, 1000);
    // NaN needs a check of its own: each comparison with it is false, so a test for start >= stop
    // would let it pass.
    const struct {
        const char* name;
        double startHz, stopHz;
        uint32_t points;
    } kRefused[] = {{"inverted", 108e6, 88e6, 290}, {"no-points", 88e6, 108e6, 0},
                    {"not-finite", std::nan(""), 108e6, 290}};
    for (const auto& c : kRefused) EXPECT_FALSE(b.driver.takeLiveSweep(c.startHz, c.stopHz, c.points)) << c.name;
    EXPECT_EQ(b.driver.sweepPoints(), 290u);
    // 1000 points are above the 450 that setSweepPoints clamps to. They are taken as they are,
    // because the analyser already sweeps them and a clamped count would make every reply look
    // wrong.
    ASSERT_TRUE(b.driver.takeLiveSweep(88e6, 108e6, 1000));
    SweepSink sink;
    b.driver.setSweepCallback([&sink](const SweepData& s) { sink(s); });
    b.driver.startContinuousSweep(40);
    ASSERT_TRUE(eventually([&] { return sink.count() >= 1; }));
    b.driver.stopContinuousSweep();
    const SweepData s = sink.last();
    EXPECT_EQ(s.numPoints, 1000u);
    EXPECT_EQ(s.startFreqHz, 88e6);
    EXPECT_EQ(s.stopFreqHz, 108e6);
    b.sent();
    // The command has no form for the points alone, so the driver sends the range it took over
    // along with them. With its old range it would have reset the one set at the instrument.
    EXPECT_TRUE(b.driver.setSweepPoints(300));
    std::vector<std::string> sent = b.sent();
    // A poll already on its way when the sweep stopped may still arrive.
    sent.erase(std::remove(sent.begin(), sent.end(), "data 0\r\n"), sent.end());
    EXPECT_EQ(sent, std::vector<std::string>{"sweep 88000000 108000000 300\r\n"});
}

// The settings dialog changes the poll of a running sweep; a paused sweep
// (the run controls' Stop) resumes at the interval set last, not at 500 ms.
TEST(TinyRSADevice, SweepIntervalHoldsForTheRunningAndTheNextSweep) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    EXPECT_EQ(b.driver.sweepIntervalMs(), TinyRSADevice::kDefaultSweepIntervalMs);
    SweepSink sink;
    b.driver.setSweepCallback([&sink](const SweepData& s) { sink(s); });
    b.driver.startContinuousSweep(40);
    ASSERT_TRUE(eventually([&] { return sink.count() >= 1; }));
    b.driver.setSweepInterval(60);
    EXPECT_EQ(b.driver.sweepIntervalMs(), 60u);
    EXPECT_TRUE(b.driver.isSweeping());
    // Two further sweeps are asked for, since the first could still answer a poll sent at the old
    // interval.
    const size_t before = sink.count();
    EXPECT_TRUE(eventually([&] { return sink.count() >= before + 2; })) << "the sweep goes on at the new interval";
    b.driver.stopContinuousSweep();

    b.driver.setSweepInterval(70);  // paused: taken by the next start
    // Started without an argument, so the interval must come from the stored value. The log line
    // is the only place where the test can see which one was used.
    b.driver.startContinuousSweep();
    EXPECT_TRUE(logs->waitFor(LogLevel::INFO, "tinyrsa", "Starting continuous sweep mode on worker thread (interval 70 ms)"));
    EXPECT_TRUE(b.driver.isSweeping());
    b.driver.stopContinuousSweep();
}

TEST(TinyRSADevice, PromptCutByAPauseLosesNoLevel) {
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    b.driver.setSweepPoints(20);
    // "data 0\r\n" + 20 lines of 15 bytes + "ch> ": the pause falls inside the prompt.
    b.emulator->setDataPause(8 + 20 * 15 + 2, 120);
    SweepSink sink;
    b.driver.setSweepCallback([&sink](const SweepData& s) { sink(s); });
    b.driver.startContinuousSweep(50);
    ASSERT_TRUE(eventually([&] { return sink.count() >= 3; }));
    b.driver.stopContinuousSweep();
    std::lock_guard<std::mutex> lock(sink.mutex);
    for (const auto& s : sink.sweeps) EXPECT_EQ(s.numPoints, 20u);
}

// A stalled analyser answers the polls queued meanwhile back to back; the
// silence rule then reads two replies as one, which used to become a sweep
// of twice the points under the range of one.
TEST(TinyRSADevice, StalledCommandThenQueuedPollsGiveSeparateSweeps) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    b.emulator->setCarrier(433.92e6, -30.0);
    ASSERT_TRUE(b.connect());
    ASSERT_TRUE(b.driver.setSweepRange(400e6, 500e6));
    b.driver.setSweepPoints(101);
    SweepSink sink;
    b.driver.setSweepCallback([&sink](const SweepData& s) { sink(s); });
    b.driver.startContinuousSweep(100);
    ASSERT_TRUE(eventually([&] { return sink.count() >= 1; }));

    // The delay has to be longer than the setter's read time-out, otherwise the command would
    // simply be answered and no polls would pile up.
    b.emulator->setCommandDelayMs("rbw", 3500);
    b.driver.setRBW(200000);  // gives up after its read time-out; the polls queue behind it
    // Both counts are taken after the setter has given up, so the three sweeps waited for below
    // arrive after the time-out and not before the stall. The wait gets 6 s because part of the
    // 3.5 s delay is still to come.
    const size_t afterStall = sink.count();
    const size_t pollsBefore = b.emulator->dataRequests();
    ASSERT_TRUE(eventually([&] { return sink.count() >= afterStall + 3; }, 6s));
    b.driver.stopContinuousSweep();

    EXPECT_GE(b.emulator->dataRequests(), pollsBefore + 2);
    std::lock_guard<std::mutex> lock(sink.mutex);
    // Two joined replies would show here as 202 points, with the carrier at the wrong frequency.
    // The sweeps from before the stall are checked as well.
    for (const SweepData& s : sink.sweeps) {
        EXPECT_EQ(s.numPoints, 101u);
        EXPECT_EQ(s.powersDbm.size(), 101u);
        EXPECT_NEAR(s.peakFreqHz, 433.92e6, 1e6);
    }
    // The late answer to the bandwidth command must not be judged as a failed sweep either.
    EXPECT_FALSE(logs->has(LogLevel::WARN, "tinyrsa", "Sweep dropped"));
}

// A level line the parser refused leaves the others at the wrong
// frequencies: the whole reply is dropped, and polling goes on.
TEST(TinyRSADevice, ReplyWithARejectedLineIsDroppedWithBothCounts) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    b.driver.setSweepPoints(20);
    b.emulator->setDataBody([](double, double, uint32_t points) {
        std::string body;
        for (uint32_t i = 0; i < points; ++i) body += i == 7 ? "-9#.5\r\n" : "-80.0\r\n";
        return body;
    });
    SweepSink sink;
    b.driver.setSweepCallback([&sink](const SweepData& s) { sink(s); });
    b.driver.startContinuousSweep(30);
    EXPECT_TRUE(logs->waitFor(LogLevel::WARN, "tinyrsa", "Sweep dropped: 19 levels for 20 points"));
    // Further polls show that a dropped reply does not end the sweeping; the sink must still be
    // empty then.
    ASSERT_TRUE(eventually([&] { return b.emulator->dataRequests() >= 3; }));
    EXPECT_EQ(sink.count(), 0u);
    // Brings back the emulator's normal reply, so the same running sweep has to recover without a
    // restart.
    b.emulator->setDataBody(nullptr);
    ASSERT_TRUE(eventually([&] { return sink.count() >= 1; }));
    b.driver.stopContinuousSweep();
    EXPECT_EQ(sink.last().numPoints, 20u);
}

TEST(TinyRSADevice, LateReplyIsNotTakenForTheNextCommand) {
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    // A slow sweep dump keeps the device thread reading for about 1 s.
    b.emulator->setDataDelayMs(1000);
    b.driver.startContinuousSweep(20);
    ASSERT_TRUE(eventually([&] { return b.emulator->dataRequests() >= 1; }));
    // This request gives up while it still waits behind the dump...
    EXPECT_EQ(b.driver.sendSyncCommand("rbw 100\r\n", 100), "");
    // ...and its answer, which comes later, must not be this one's.
    const std::string reply = b.driver.sendSyncCommand("attenuate 5\r\n", 1500);
    b.driver.stopContinuousSweep();
    // Compares the beginning only, as the prompt follows. The echo shows which command the reply
    // belongs to; an "rbw 100" here would mean that answers have slipped by one.
    EXPECT_EQ(reply.rfind("attenuate 5\r\n", 0), 0u) << reply;
}

TEST(TinyRSADevice, NoCallbackAfterStopReturns) {
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    b.driver.setSweepPoints(10);
    // Set right after the stop returns and read at the end of each callback. A callback still
    // running past that moment finds it true and counts as late.
    std::atomic<bool> stopped{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    b.driver.setSweepCallback([&](const SweepData&) {
        calls++;
        std::this_thread::sleep_for(15ms);  // widen the window a stop can fall into
        if (stopped) late++;
    });
    for (int round = 0; round < 5; ++round) {
        stopped = false;
        const int before = calls;
        b.driver.startContinuousSweep(5);
        ASSERT_TRUE(eventually([&] { return calls > before; }));
        // Moves the stop by 0, 3, 6, 9 and 12 ms over the rounds, so it falls into different parts
        // of the 15 ms callback.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
        b.driver.stopContinuousSweep();
        stopped = true;
        // Longer than one callback and several poll intervals, so a poll that slipped past the
        // stop has time to show itself before the flag is cleared again.
        std::this_thread::sleep_for(40ms);
        EXPECT_FALSE(b.driver.isSweeping());
    }
    EXPECT_EQ(late, 0);
}

// A callback stuck on something the stopping thread will only release later
// must not hold the stop for ever: it gives up after its bound and says so.
TEST(TinyRSADevice, StopGivesUpOnAStuckCallbackAndSaysSo) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    b.driver.setSweepPoints(10);
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
    std::atomic<int> calls{0};
    // Blocks the driver's callback until the test sets "released". It reports entry and exit
    // through "inside", so the test can wait for either one without guessing at times.
    b.driver.setSweepCallback([&](const SweepData&) {
        calls++;
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        inside = false;
        changed.notify_all();
    });
    b.driver.startContinuousSweep(5);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 3s, [&] { return inside; }));
    }

    // Called without holding the mutex, as the callback needs it to wake up later. The callback
    // cannot finish before "released" is set below, so this call returns through its time limit
    // and the test takes about 5 s.
    b.driver.stopContinuousSweep();
    EXPECT_FALSE(b.driver.isSweeping());
    EXPECT_TRUE(logs->waitFor(LogLevel::WARN, "tinyrsa", "Sweep callback still running after 5 s"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
        // The mutex and the condition are locals declared after the bench, so they are destroyed
        // before the driver is. The test has to see the callback leave first, or it would go on
        // using them after their end.
        ASSERT_TRUE(changed.wait_for(lock, 3s, [&] { return !inside; }));
    }
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(calls, 1) << "a poll after the stop reached the callback";
}

TEST(TinyRSADevice, ThrowingCallbackIsLoggedAndSweepingGoesOn) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    b.driver.setSweepPoints(10);
    std::atomic<int> calls{0};
    b.driver.setSweepCallback([&](const SweepData&) {
        calls++;
        throw std::runtime_error("display gone");
    });
    b.driver.startContinuousSweep(20);
    // The second call is the proof: an exception that escaped the worker would have ended the
    // program or the sweeping after the first.
    ASSERT_TRUE(eventually([&] { return calls >= 2; }));
    b.driver.stopContinuousSweep();
    EXPECT_TRUE(logs->waitFor(LogLevel::ERROR, "tinyrsa", "Sweep callback exception: display gone"));
}

TEST(TinyRSADevice, UnpluggedWhileSweepingReportsAndStaysQuiet) {
    auto logs = SerialLogRecorder::install({"tinyrsa", "io-worker"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    b.driver.setSweepPoints(10);
    SweepSink sink;
    b.driver.setSweepCallback([&sink](const SweepData& s) { sink(s); });
    b.driver.startContinuousSweep(20);
    ASSERT_TRUE(eventually([&] { return sink.count() >= 1; }));

    b.pty.unplug();
    // Nobody calls disconnect here. The driver has to notice the loss by itself and clear both its
    // connected and its sweeping state.
    ASSERT_TRUE(eventually([&] { return !b.driver.isConnected(); }, 2s));
    EXPECT_FALSE(b.driver.isSweeping());
    EXPECT_TRUE(logs->waitFor(LogLevel::WARN, "tinyrsa", "Serial port lost on " + b.pty.devicePath()));

    const long long cpuBefore = processCpuMs();
    std::this_thread::sleep_for(400ms);
    // A thread spinning on the dead port would use close to the full 400 ms. The limit of 120 ms
    // leaves room for the other threads of the process.
    EXPECT_LT(processCpuMs() - cpuBefore, 120);

    b.driver.setRBW(100000);  // refused at once, nothing waits on the dead line
    EXPECT_TRUE(logs->waitFor(LogLevel::WARN, "tinyrsa", "Cannot set RBW -- not connected"));
    const auto start = Clock::now();
    b.driver.disconnect();
    // Closing after a loss must not wait for answers or time-outs on a line that is gone.
    EXPECT_LT(Clock::now() - start, 1s);
}

// ---------------------------------------------------------------- health

namespace {

// The health changes the driver told, as "live", "silent" or
// "unreadable: <detail>", for the test thread.
struct TinySAHealthLog {
    // The returned function keeps a pointer to this log, so the log must outlive the sweeping. It
    // can run on the driver's thread or, when a state is already known, inside setHealthCallback
    // on the test thread.
    LinkHealthCallback callback() {
        return [this](LinkHealth h, const std::string& detail, uint64_t) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(h == LinkHealth::Live ? "live" : h == LinkHealth::Silent ? "silent" : "unreadable: " + detail);
        };
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    size_t count(const std::string& prefix) {
        size_t n = 0;
        // Goes through all(), which takes the lock and returns a copy. Locking here as well would
        // deadlock, as the mutex is not recursive.
        for (const std::string& e : all()) n += e.rfind(prefix, 0) == 0;
        return n;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// Builds a reply with the full number of lines in which one line, at index points / 2, is the bad
// one; for 290 points that is index 145. The count of lines stays right, so just the content is at
// fault.
std::string oneLevelOf(const std::string& bad, uint32_t points) {
    std::string body;
    for (uint32_t i = 0; i < points; ++i) body += (i == points / 2 ? bad : std::string("-90.0")) + "\r\n";
    return body;
}

}  // namespace

// Sweeping starts before anyone listens at start-up: an analyser unreadable
// from its first sweep used to be lost for good, as the driver never said a
// state twice.
TEST(TinyRSAHealth, AStateToldBeforeAnyoneListensReachesTheListenerWhenItComes) {
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    b.emulator->setDataBody([](double, double, uint32_t points) { return oneLevelOf("-9.9e+99", points); });
    ASSERT_TRUE(b.connect());
    b.driver.startContinuousSweep(30);
    // Lets the analyser fail while no callback is set, which is the situation under test.
    ASSERT_TRUE(eventually([&] { return b.emulator->dataRequests() >= 3; }));
    TinySAHealthLog health;
    b.driver.setHealthCallback(health.callback());
    // Checked without waiting: the known state has to be told during setHealthCallback itself. The
    // exact list also shows that it is told once, although several polls had failed by then.
    EXPECT_EQ(health.all(), std::vector<std::string>{"unreadable: level -9.9e+99 dBm is outside -200 to 100 dBm"});
    b.emulator->setDataBody(nullptr);
    ASSERT_TRUE(eventually([&] { return health.count("live") == 1; }));
    b.driver.stopContinuousSweep();
    EXPECT_EQ(health.count("unreadable"), 1u);
}

// Replies that hold only lines that are no level, and not even the poll's
// echo, used to be skipped as if they were some other command's: no sweep,
// and the analyser still shown healthy.
TEST(TinyRSAHealth, RepliesOfUnreadableLinesWithoutTheEchoAreUnreadable) {
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    TinySAHealthLog health;
    b.driver.setHealthCallback(health.callback());
    // Both hints are taken away: without the echo the driver cannot tell from the start of the
    // reply that it answers a poll, and no line reads as a level.
    b.emulator->setDataEcho(false);
    b.emulator->setDataBody([](double, double, uint32_t) { return std::string("\x7f\x02garbage\r\n#%&\r\n"); });
    b.driver.startContinuousSweep(30);
    EXPECT_TRUE(eventually([&] { return health.count("unreadable") == 1; })) << health.all().size();
    b.driver.stopContinuousSweep();
    ASSERT_FALSE(health.all().empty());
    // Control bytes are written out as \x7f and \x02, so the message can be shown and logged as
    // plain text.
    EXPECT_EQ(health.all().front(), "unreadable: \"\\x7f\\x02garbage\" is not a level");
}

// A probe the analyser answered late ("sweep" from the settings dialog): its
// answer turns up in a poll's read and was taken for a sweep, which blamed
// the analyser ("level 100000 dBm") for the program's own mix-up.
TEST(TinyRSAHealth, ALateReplyToAnotherCommandIsDroppedAsStale) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    TinySAHealthLog health;
    b.driver.setHealthCallback(health.callback());
    SweepSink sink;
    b.driver.setSweepCallback([&sink](const SweepData& s) { sink(s); });
    b.driver.startContinuousSweep(50);
    ASSERT_TRUE(eventually([&] { return sink.count() >= 1; }));
    // Longer than sendRawCommand waits, so the call below returns empty and the answer comes in
    // later among the poll replies.
    b.emulator->setCommandDelayMs("sweep", 2500);
    EXPECT_EQ(b.driver.sendRawCommand("sweep"), "");
    const size_t before = sink.count();
    ASSERT_TRUE(eventually([&] { return sink.count() >= before + 3; }, 6s));
    b.driver.stopContinuousSweep();
    // No event at all, not even "live": a link that is good from the start is not announced. A
    // late answer read as levels would have put an "unreadable" entry here.
    EXPECT_EQ(health.all(), std::vector<std::string>{});
    EXPECT_FALSE(logs->has(LogLevel::WARN, "tinyrsa", "Sweep dropped"));
}

// A line that trickles (a byte every 100 ms) never makes a whole reply: one
// episode, said once, where every poll used to log its own warning.
TEST(TinyRSAHealth, ATricklingLineIsOneEpisodeSaidOnce) {
    auto logs = SerialLogRecorder::install({"tinyrsa"});
    SerialLogRecorderGuard guard{logs};
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    ASSERT_TRUE(b.connect());
    TinySAHealthLog health;
    b.driver.setHealthCallback(health.callback());
    b.emulator->setDataTrickle(100);
    b.driver.startContinuousSweep(50);
    // Ten polls are well past the three the message speaks of, so repeated reports would have had
    // time to pile up. At one byte per 100 ms no reply gets finished, hence the longer limit.
    ASSERT_TRUE(eventually([&] { return b.emulator->dataRequests() >= 10; }, 8s));
    b.driver.stopContinuousSweep();
    EXPECT_EQ(health.all(), std::vector<std::string>{"unreadable: no whole reply to the last 3 sweep polls"});
    const LogLevel warn = LogLevel::WARN;
    // The level filter needs an address, hence the local variable. One warning is allowed for the
    // episode, not one for each poll.
    EXPECT_LE(logs->count("tinyrsa", "Sweep dropped", &warn), 1u);
}

// ---------------------------------------------------------------- black box

TEST(TinyRSAProbe, HeadlessProgramPrintsOneJsonLinePerSweep) {
    const QString probe = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/serial-driver-probe");
    ASSERT_TRUE(QFile::exists(probe)) << "build the serial-driver-probe tool first";
    Bench b;
    ASSERT_TRUE(b.ready()) << b.pty.error();
    // 11 points from 50 to 150 MHz lie 10 MHz apart, so the carrier sits exactly on index 5: 50 +
    // 5 * 10 = 100 MHz. That is why the peak can be compared exactly further down.
    b.emulator->setCarrier(100e6, -42.0);

    // The program opens the pty itself. The bench's own driver is left unconnected here, as two
    // readers on one port would take bytes from each other.
    QELTQuorvel::test::ProgramRun run;
    run.start(probe, {"--driver", "tinysa", "--port", QString::fromStdString(b.pty.devicePath()), "--sweeps", "2",
                      "--interval-ms", "50", "--range", "50000000", "150000000", "--points", "11"});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    // Trimmed first, since the line end after the last sweep would otherwise give an empty third
    // entry and break the count of 2.
    const QList<QByteArray> lines = run.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    for (const QByteArray& line : lines) {
        QJsonParseError error;
        // A failed parse gives an empty object and not a crash, so the error is checked before the
        // fields. Otherwise bad output would show up as a row of wrong zeros.
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_EQ(o.value("device").toString(), "tinySA4");
        EXPECT_EQ(o.value("points").toInt(), 11);
        EXPECT_EQ(o.value("startHz").toDouble(), 50e6);
        EXPECT_EQ(o.value("stopHz").toDouble(), 150e6);
        EXPECT_EQ(o.value("peakHz").toDouble(), 100e6);
        EXPECT_EQ(o.value("peakDbm").toDouble(), -42.0);
        EXPECT_EQ(o.value("powersDbm").toArray().size(), 11);
    }
}
