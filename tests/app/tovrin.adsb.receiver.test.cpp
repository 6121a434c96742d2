// ADS-B receiver: the pending-message cap and drain while the GUI thread is
// blocked, start/stop on a replayed dongle with its owner mode, what a new
// stream forgets, and frames timed by the sample clock while the wall
// clock steps.
#include "tovrin.adsb.receiver.h"

#include "adsb.signal.render.h"
#include "adsb.traffic.scenario.h"
#include "fresh.process.h"
#include "module.log.capture.h"
#include "tovrin.adsb.tracker.h"
#include "tovrin.audio.output.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <glob.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

using namespace QELTQuorvel;
using Testing::hexBytes;
using Testing::withParity;

namespace {

// Magnitudes of `count` all-call replies from consecutive addresses, 70 us apart.
std::vector<uint16_t> repliesBlock(int count) {
    Testing::ModeSRenderer r(2e6, 2.0, 3);
    for (int k = 0; k < count; ++k) {
        const uint32_t icao = 0x100000 + uint32_t(k);
        r.add({withParity({0x5D, uint8_t(icao >> 16), uint8_t(icao >> 8), uint8_t(icao), 0, 0, 0}), 10.0 + 70.0 * k, 60});
    }
    std::vector<uint8_t> iq;
    r.render(0, size_t(2 * (70 * count + 200)), iq);
    std::vector<uint16_t> table(65536), mags;
    ADSBDecoder::fillMagnitudeTable(table.data());
    ADSBDecoder::toMagnitudes(iq.data(), iq.size(), table.data(), mags);
    return mags;
}

// Every "adsb" line so far, once a marker logged now has come through.
std::vector<std::string> linesSoFar(Testing::ModuleLogCapture& capture) {
    LoggingEngine::instance().log(LogLevel::INFO, "adsb", "test-marker", "", 0);
    auto lines = capture.linesAfter("INFO test-marker");
    lines.erase(std::remove(lines.begin(), lines.end(), "INFO test-marker"), lines.end());
    return lines;
}

template <class Pred>
bool pumpUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

TEST(ADSBReceiver, PendingCapDropsAndCountsWhileTheGuiIsBlocked) {
    ADSBReceiver rx(nullptr);
    QSignalSpy spy(&rx, &ADSBReceiver::messageDecoded);
    const auto block = repliesBlock(1026);
    // The streaming thread decodes while this (the GUI) thread only waits.
    std::thread stream([&] { rx.detectMessages(block, 1'000'000); });
    stream.join();
    EXPECT_EQ(rx.validMessages(), 1026u) << "dropped messages still count as valid";
    EXPECT_EQ(rx.pendingCount(), 1024u);
    EXPECT_EQ(rx.droppedMessages(), 2u) << "the 1,025th and 1,026th";
    EXPECT_EQ(spy.count(), 0) << "nothing is emitted off the GUI thread";

    QCoreApplication::processEvents();
    ASSERT_EQ(spy.count(), 1024) << "one queued drain delivers the whole batch";
    EXPECT_EQ(rx.pendingCount(), 0u);
    for (int k = 0; k < 1024; ++k) {
        const auto msg = spy.at(k).at(0).value<ADSBMessage>();
        ASSERT_EQ(msg.icao, 0x100000u + uint32_t(k)) << "decoding order is kept";
        EXPECT_EQ(msg.timestamp, 1'000'000 + 10 + 70 * k) << "block time plus sample offset";
    }

    // After the drain, new messages schedule a new drain.
    rx.detectMessages(repliesBlock(1), 5);
    EXPECT_EQ(rx.pendingCount(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1025);
    EXPECT_EQ(rx.droppedMessages(), 2u);
    EXPECT_GT(rx.totalPreambles(), 1026u);
}

TEST(ADSBReceiver, BlocksAreIgnoredUntilStarted) {
    ADSBReceiver rx(nullptr);
    EXPECT_FALSE(rx.start()) << "no dongle";
    Testing::ModeSRenderer r(2e6, 2.0, 3);
    r.add({hexBytes("8D4840D6202CC371C32CE0576098"), 50.0, 60});
    IQSamples block;
    r.render(0, 2000, block.data);
    block.sampleRate = 2'000'000;
    rx.processIQBlock(block);
    EXPECT_EQ(rx.validMessages(), 0u);
    EXPECT_EQ(rx.pendingCount(), 0u);
}

class ADSBReceiverOnDongle : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::ModeSRenderer r(2e6, 3.0, 8);
        // A burst every 5 ms, so every block of the looping file holds some.
        for (int k = 0; k < 40; ++k)
            r.add({hexBytes(k % 2 ? "8D4840D6202CC371C32CE0576098" : "8D485020994409940838175B284F"),
                   100.0 + 5000.0 * k, 50});
        m_path = m_dir.filePath("adsb.iq").toStdString();
        ASSERT_TRUE(r.writeFile(m_path, 2 * 200'000));
    }

    QTemporaryDir m_dir;
    std::string m_path;
    std::shared_ptr<FakeAudioOutput> m_audio = std::make_shared<FakeAudioOutput>();
};

TEST_F(ADSBReceiverOnDongle, StartHoldsTheAdsbModeAndStopGivesItBack) {
    auto capture = Testing::ModuleLogCapture::attach("adsb");
    auto dongle = RtlSdrReplayApi::fromFile(m_path);
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    const double centerBefore = device.centerFrequencyHz();

    ADSBReceiver rx(&device);
    EXPECT_TRUE(capture->has("INFO ADS-B 1090 MHz receiver initialized"));
    QSignalSpy spy(&rx, &ADSBReceiver::messageDecoded);
    ASSERT_TRUE(rx.start());
    EXPECT_TRUE(capture->has("INFO ADS-B receiver started at 1090 MHz"));
    EXPECT_EQ(device.ownerMode(), SDRDeviceMode::ADSBTracking);
    EXPECT_EQ(device.sampleRate(), 2'000'000u);
    EXPECT_EQ(device.centerFrequencyHz(), 1090e6);
    EXPECT_NEAR(device.gainDb(), 49.6, 1e-9);
    EXPECT_TRUE(device.isStreaming());

    const size_t callsBefore = dongle->callsWithout("read_sync").size();
    EXPECT_TRUE(rx.start()) << "a second start succeeds";
    EXPECT_EQ(dongle->callsWithout("read_sync").size(), callsBefore) << "without touching the dongle";
    EXPECT_EQ(device.ownerMode(), SDRDeviceMode::ADSBTracking);

    bool sawIdent = false, sawVelocity = false;
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& args : spy) {
            const auto m = args.at(0).value<ADSBMessage>();
            sawIdent |= m.callsign == "KLM1023";
            sawVelocity |= m.kind == 2 && m.velocityValid;
        }
        return sawIdent && sawVelocity;
    }));

    rx.stop();
    EXPECT_FALSE(rx.isRunning());
    EXPECT_FALSE(device.isStreaming());
    EXPECT_EQ(device.ownerMode(), SDRDeviceMode::Idle);
    EXPECT_EQ(device.centerFrequencyHz(), centerBefore);
    EXPECT_EQ(rx.pendingCount(), 0u);
    const std::string stopped = "INFO ADS-B receiver stopped | Total: " + std::to_string(rx.totalPreambles()) +
                                " Valid: " + std::to_string(rx.validMessages());
    EXPECT_TRUE(capture->has(stopped));

    linesSoFar(*capture);
    capture->clear();
    rx.stop();
    const size_t spyAfterStop = size_t(spy.count());
    QCoreApplication::processEvents();
    EXPECT_EQ(size_t(spy.count()), spyAfterStop) << "stop discarded what was pending";
    EXPECT_TRUE(linesSoFar(*capture).empty()) << "a second stop logs nothing";

    // Counters survive a stop/start cycle.
    const uint64_t valid = rx.validMessages();
    ASSERT_TRUE(rx.start());
    ASSERT_TRUE(pumpUntil([&] { return rx.validMessages() > valid; }));
    rx.stop();
    capture->detach();
}

TEST_F(ADSBReceiverOnDongle, RefusedModeOrMissingDongleFails) {
    auto capture = Testing::ModuleLogCapture::attach("adsb");
    {  // A tuner that cannot reach 1090 MHz refuses the mode.
        RtlSdrReplayOptions options;
        options.tuner = RtlSdrTunerKind::FC0012;
        auto dongle = RtlSdrReplayApi::fromFile(m_path, options);
        RTLSDRDevice device(dongle, m_audio);
        ASSERT_TRUE(device.connect(0));
        ADSBReceiver rx(&device);
        EXPECT_FALSE(rx.start());
        EXPECT_TRUE(capture->has("ERROR Failed to acquire SDR for ADS-B tracking"));
        EXPECT_FALSE(device.isStreaming());
        EXPECT_EQ(device.ownerMode(), SDRDeviceMode::Idle);
    }
    {  // Not connected: false, nothing logged.
        auto dongle = RtlSdrReplayApi::fromFile(m_path);
        RTLSDRDevice device(dongle, m_audio);
        ADSBReceiver rx(&device);
        linesSoFar(*capture);  // the constructor's lines are through
        capture->clear();
        EXPECT_FALSE(rx.start());
        const auto lines = linesSoFar(*capture);
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
    capture->detach();
}

// Bursts the decoder held in one session never come out in the next: a
// stop and a start drop them, as a new stream must.
TEST_F(ADSBReceiverOnDongle, AStopAndStartDropWhatTheDecoderHeld) {
    const Testing::HeldThenClear air(40, 5);
    auto render = [](const std::vector<std::vector<uint8_t>>& frames, double phase, double amplitude, uint64_t seed) {
        Testing::ModeSRenderer r(2e6, 14.0, seed);
        Testing::addSpacedFrames(r, frames, 1000, 5000, phase, amplitude, seed + 100);
        std::vector<uint8_t> iq;
        r.render(0, size_t((1000 + double(frames.size()) * 5000 + 1000) * 2), iq);
        return iq;
    };
    const auto weak = render(air.weak, 0.5, 80, 5), clear = render(air.clear, 0.0, 100, 6);
    std::vector<uint16_t> table(65536), weakMags, clearMags;
    ADSBDecoder::fillMagnitudeTable(table.data());
    ADSBDecoder::toMagnitudes(weak.data(), weak.size(), table.data(), weakMags);
    ADSBDecoder::toMagnitudes(clear.data(), clear.size(), table.data(), clearMags);
    // Far from the dongle's own stamps (the monotonic clock, from boot), so its frames are told apart.
    constexpr int64_t kWeakUs = 1'000'000'000'000'000, kClearUs = kWeakUs + 1'000'000;
    for (const bool restart : {false, true}) {
        auto dongle = RtlSdrReplayApi::fromFile(m_path);
        RTLSDRDevice device(dongle, m_audio);
        ASSERT_TRUE(device.connect(0));
        ADSBReceiver rx(&device);
        QSignalSpy spy(&rx, &ADSBReceiver::messageDecoded);
        rx.detectMessages(weakMags, kWeakUs, weak.data());
        QCoreApplication::processEvents();
        if (restart) {
            ASSERT_TRUE(rx.start());
            rx.stop();
        }
        const int before = spy.count();
        rx.detectMessages(clearMags, kClearUs, clear.data());
        QCoreApplication::processEvents();
        int early = 0, clearHeard = 0;
        for (int k = before; k < spy.count(); ++k) {
            const auto m = spy.at(k).at(0).value<ADSBMessage>();
            if (m.timestamp >= kClearUs)
                ++clearHeard;
            else if (m.timestamp >= kWeakUs)
                ++early;
        }
        EXPECT_EQ(clearHeard, 40) << (restart ? "restarted" : "one session");
        if (restart)
            EXPECT_EQ(early, 0) << "frames of the last session came out in the new one";
        else
            EXPECT_GT(early, 0) << "within one session the held bursts still come out";
    }
}

namespace {

constexpr int64_t kSecondUs = 1'000'000;

// One 2 MS/s block at 1090 MHz holding `frame` (clean), stamped `sampleClockUs`.
IQSamples frameBlock(const char* hex, int64_t sampleClockUs, double centerHz = 1090e6) {
    Testing::ModeSRenderer r(2e6, 2.0, 11);
    r.add({hexBytes(hex), 50.0, 60});
    IQSamples block;
    r.render(0, 2000, block.data);
    block.sampleRate = 2'000'000;
    block.centerFreqHz = centerHz;
    block.sampleClockUs = sampleClockUs;
    block.timestamp = sampleClockUs - 3600 * kSecondUs;  // a wall clock an hour behind: never a frame's time
    return block;
}

}  // namespace

// The position halves (and the addresses) of one stream paired (and
// vouched) in the next: a retune and a restart reset only the bursts held.
TEST_F(ADSBReceiverOnDongle, ARetuneOrARestartForgetsThePositionHalvesHeard) {
    // A dongle that delivers nothing: the blocks come from this test alone.
    const std::string quietPath = m_dir.filePath("quiet.iq").toStdString();
    ASSERT_TRUE(QFile(QString::fromStdString(quietPath)).open(QIODevice::WriteOnly));
    RtlSdrReplayOptions quiet;
    quiet.loop = false;
    constexpr const char* kOdd = "8D40621D58C386435CC412692AD6";
    constexpr const char* kEven = "8D40621D58C382D690C8AC2863A7";
    constexpr int64_t kT0 = 1'000'000'000'000'000;  // far from the dongle's own stamps
    const struct {
        const char* name;
        bool restart;
        double secondCenterHz;
        bool pairs;
    } kCases[] = {
        {"one-stream-pairs", false, 1090e6, true},
        {"retune-forgets", false, 1090.5e6, false},
        {"restart-forgets", true, 1090e6, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RTLSDRDevice device(RtlSdrReplayApi::fromFile(quietPath, quiet), m_audio);
        ASSERT_TRUE(device.connect(0));
        ADSBReceiver rx(&device);
        QSignalSpy spy(&rx, &ADSBReceiver::messageDecoded);
        ASSERT_TRUE(rx.start());
        rx.processIQBlock(frameBlock(kOdd, kT0));
        if (c.restart) {
            rx.stop();
            ASSERT_TRUE(rx.start());
        }
        rx.processIQBlock(frameBlock(kEven, kT0 + kSecondUs, c.secondCenterHz));
        ASSERT_TRUE(pumpUntil([&] { return rx.pendingCount() == 0 && spy.count() >= (c.restart ? 1 : 2); }));
        const auto last = spy.last().at(0).value<ADSBMessage>();
        ASSERT_EQ(last.timestamp, kT0 + kSecondUs + 50) << "the even frame, by its sample clock";
        EXPECT_EQ(last.positionValid, c.pairs);
        rx.stop();
    }
}

namespace {

constexpr size_t kSlowAircraft = 4;

// libfaketime's library for threaded programs; empty when it is not installed.
QString libfaketimePath() {
    glob_t found{};
    QString path;
    if (glob("/usr/lib/*/faketime/libfaketimeMT.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = QString::fromLocal8Bit(found.gl_pathv[0]);
    globfree(&found);
    return path;
}

// Steps this process's wall clock to `offset` from the true time (seconds,
// libfaketime's "-3600", "+82800"), as NTP or a manual change steps it; the
// monotonic clock runs on. The process runs under libfaketime, reading
// FAKETIME_TIMESTAMP_FILE at every look at the clock.
bool stepWallClock(const char* offset) {
    const char* file = std::getenv("FAKETIME_TIMESTAMP_FILE");
    if (!file) return false;
    const std::string next = std::string(file) + ".next";
    std::FILE* f = std::fopen(next.c_str(), "w");
    if (!f) return false;
    const bool written = std::fprintf(f, "%s\n", offset) > 0;
    // Renamed into place whole: the clock never reads half a setting.
    return std::fclose(f) == 0 && written && std::rename(next.c_str(), file) == 0;
}

int64_t wallAheadOfMonotonicUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() -
           duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Aircraft flying straight at about 120 kt (so that a looping recording
// never moves one further than it could fly), each squittering even and
// odd positions in turn ten times a second.
bool writeSlowTraffic(const std::string& path, double seconds) {
    Testing::ModeSRenderer r(2e6, 3.0, 21);
    for (double us = 1000; us + 1000 < seconds * 1e6; us += 25'000) {
        const auto slot = size_t(us / 25'000);
        const size_t a = slot % kSlowAircraft;
        Testing::TrafficAircraft ac;
        ac.icao = 0x3C0000 + uint32_t(a);
        ac.lat0 = 47.0 + 0.05 * double(a);
        ac.lon0 = 8.0 + 0.05 * double(a);
        ac.northKt = 85;
        ac.eastKt = -85;
        const bool odd = (slot / kSlowAircraft) % 2;
        const auto [lat, lon] = ac.positionAt(us);
        const auto [yl, xl] = Testing::cprEncode(lat, lon, odd);
        r.add({Testing::positionFrame(ac.icao, 12000, odd, yl, xl), us, 60});
    }
    return r.writeFile(path, uint64_t(seconds * 2e6));
}

}  // namespace

// The wall clock stamped the frames: after it stepped back an hour no
// frame paired (the position halves held were "newer"), and the aircraft
// stayed where they were, never aging out. Here the program's own clocks
// run under a wall clock that steps back an hour, forward a day and back.
TEST(ADSBReceiverOnASteppedWallClock, PositionsKeepComingTracksMoveAndSilentOnesAgeOut) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "libfaketime cannot be preloaded ahead of the sanitizer's runtime";
#endif
    if (!test::inFreshProcess()) {
        const QString faketime = libfaketimePath();
        if (faketime.isEmpty()) GTEST_SKIP() << "libfaketime is not installed (Debian package libfaketime)";
        QTemporaryDir dir;
        const QString setting = dir.filePath(QStringLiteral("faketime.rc"));
        QFile file(setting);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("+0\n") == 3);
        file.close();
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("LD_PRELOAD"), faketime);
        extra.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), setting);
        extra.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        // Only the wall clock steps, as NTP steps it.
        extra.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        return test::expectPassesInFreshProcess(240000, extra);
    }

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("slow.iq")).toStdString();
    ASSERT_TRUE(writeSlowTraffic(path, 8.0));
    RtlSdrReplayOptions paced;
    paced.paced = true;  // delivered at the sample rate, as a dongle delivers
    RTLSDRDevice device(RtlSdrReplayApi::fromFile(path, paced), std::make_shared<FakeAudioOutput>());
    ASSERT_TRUE(device.connect(0));
    ADSBTracker tracker;  // the program's own clocks, as the ADS-B Radar tab makes them
    ADSBReceiver rx(&device);
    int positions = 0;
    QObject::connect(&rx, &ADSBReceiver::messageDecoded, &tracker, [&](const ADSBMessage& m) {
        positions += m.kind == 1 && m.positionValid;
        tracker.processMessage(m);
    });
    ASSERT_TRUE(rx.start());
    constexpr auto kAtMost = std::chrono::seconds(60);  // bounds a failure only
    ASSERT_TRUE(pumpUntil([&] { return tracker.trackCount() == kSlowAircraft && positions >= int(2 * kSlowAircraft); },
                          kAtMost));

    const struct {
        const char* name;
        const char* offset;  // from the true time
        int64_t stepSeconds;
    } kSteps[] = {
        {"an-hour-back", "-3600", -3600},
        {"a-day-forward", "+82800", 86400},
        {"back-to-the-true-time", "+0", -82800},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.name);
        std::map<uint32_t, AircraftTrack::TrailPoint> before;
        for (const AircraftTrack& t : tracker.getActiveTracks()) before[t.icao] = t.trail.back();
        const int64_t aheadBefore = wallAheadOfMonotonicUs();
        ASSERT_TRUE(stepWallClock(step.offset));
        ASSERT_NEAR(double(wallAheadOfMonotonicUs() - aheadBefore), double(step.stepSeconds) * 1e6, 60e6)
            << "the wall clock did not step: is libfaketime preloaded?";
        const int atStep = positions;
        const bool movedOn = pumpUntil(
            [&] {
                if (positions < atStep + int(4 * kSlowAircraft)) return false;
                for (const AircraftTrack& t : tracker.getActiveTracks()) {
                    const AircraftTrack::TrailPoint& now = t.trail.back();
                    const AircraftTrack::TrailPoint& then = before[t.icao];
                    if (now.timestamp <= then.timestamp || (now.lat == then.lat && now.lon == then.lon)) return false;
                }
                return true;
            },
            kAtMost);
        EXPECT_TRUE(movedOn) << positions - atStep << " positions since the step; every aircraft should have moved on";
        EXPECT_EQ(tracker.trackCount(), kSlowAircraft) << "no track dropped, none doubled";
    }

    rx.stop();
    tracker.setStaleTimeoutSec(1);
    EXPECT_TRUE(pumpUntil(
        [&] {
            tracker.pruneStale();
            return tracker.trackCount() == 0;
        },
        kAtMost))
        << "aircraft no longer heard age out";
}

// A stream whose reads failed used to leave the receiver "running" over
// nothing, and a START whose stream died at once returned success with no
// word. Now the receiver stops, gives the dongle back and says why once,
// whether the reads fail at once or after a long run, and a later START on
// the dongle that is gone says it again.
TEST_F(ADSBReceiverOnDongle, AStreamThatEndsByItselfStopsTrackingAndSaysWhy) {
    const struct {
        const char* name;
        int okReads;
        int rc;
        const char* reason;
    } kCases[] = {
        {"pulled-before-start", 0, -4, "Read error: -4 (no device: the dongle was unplugged)"},
        {"pulled-within-the-first-second", 5, -4, "Read error: -4 (no device: the dongle was unplugged)"},
        {"usb-fails-after-a-long-run", 500, -1, "Read error: -1 (USB input/output error)"},
    };
    // A bound, not a measure: under a sanitizer the blocks are decoded
    // several times slower than the dongle's rate.
    constexpr auto kStreamEndBound = std::chrono::seconds(120);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto capture = Testing::ModuleLogCapture::attach("adsb");
        auto dongle = RtlSdrReplayApi::fromFile(m_path);
        RTLSDRDevice device(dongle, m_audio);
        ASSERT_TRUE(device.connect(0));
        const double centerBefore = device.centerFrequencyHz();
        ADSBReceiver rx(&device);
        QSignalSpy ended(&rx, &ADSBReceiver::streamEnded);
        dongle->failReadsAfter(c.okReads, c.rc);
        ASSERT_TRUE(rx.start());
        ASSERT_TRUE(pumpUntil([&] { return ended.count() > 0; }, kStreamEndBound));
        EXPECT_EQ(ended.takeFirst().at(0).toString().toStdString(), c.reason);
        EXPECT_FALSE(rx.isRunning());
        EXPECT_EQ(device.ownerMode(), SDRDeviceMode::Idle) << "the dongle is given back";
        EXPECT_EQ(device.centerFrequencyHz(), centerBefore);
        EXPECT_TRUE(capture->has(std::string("WARN ADS-B tracking stopped: the SDR stream ended (") + c.reason + ")"));

        // The dongle stays gone: the next START says so too, once.
        dongle->failReadsAfter(0, c.rc);
        ASSERT_TRUE(rx.start());
        ASSERT_TRUE(pumpUntil([&] { return ended.count() > 0; }, kStreamEndBound));
        EXPECT_EQ(ended.takeFirst().at(0).toString().toStdString(), c.reason);
        EXPECT_FALSE(rx.isRunning());
        QCoreApplication::processEvents();
        EXPECT_EQ(ended.count(), 0);
        capture->detach();
    }
}
