// RTL-SDR driver on the replay dongle: tuner table, librtlsdr call order,
// owner modes, power scan, streaming, read errors and audio output.
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.clock.h"
#include "tovrin.device.rtlsdr.replay.h"

#include "quorvel.logging.engine.h"
#include "rtlsdr.iq.synthetic.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;
using Calls = std::vector<std::string>;

namespace {

// Keeps every "rtlsdr" line the engine writes.
class CaptureSink final : public ILogSink {
public:
    void write(const LogEntry& entry) override {
        // The streaming thread logs while the test thread searches, so both sides take this mutex.
        // Lines are stored as level, space, message, which is why the expected texts below start
        // with INFO, WARN or ERROR.
        std::lock_guard lock(m_mutex);
        if (entry.module == "rtlsdr") m_lines.push_back(std::string(logLevelName(entry.level)) + " " + entry.message);
    }
    void flush() override {}
    // TearDown removes the sink by this name; the two strings must stay the same or the sink would
    // outlive its test inside the shared engine.
    std::string getName() const override { return "rtlsdr-capture"; }

    // Waits (bounded) for a line containing text.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // The lock is taken inside has() and is free again during the sleep, so a writer on
            // another thread can add the line being waited for.
            if (has(text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool has(const std::string& text) {
        std::lock_guard lock(m_mutex);
        // A substring is enough for a match, and lines stay in the list for the whole test, those
        // of earlier table rows included.
        for (const auto& line : m_lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Repeats the predicate every 2 ms until it holds or the time is up. It is tried once more after
// the deadline, so a condition that came true during the last sleep still counts. The predicate
// runs on the calling thread and must do its own locking for data that a callback writes.
template <typename Pred>
bool pollUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Gives each test its own log sink and fake audio output. GoogleTest builds a new fixture object
// per test, so nothing recorded by one is seen by the next, although the logging engine itself is
// a single shared instance.
class RtlSdrDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = std::make_shared<CaptureSink>();
        LoggingEngine::instance().addSink(m_log);
    }
    void TearDown() override { LoggingEngine::instance().removeSink("rtlsdr-capture"); }

    // A dongle that serves a constant carrier (or what the generator gives).
    std::shared_ptr<RtlSdrReplayApi> makeDongle(RtlSdrReplayOptions options = {}, RtlSdrIqGenerator gen = {}) {
        if (!gen)
            gen = [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) {
                for (size_t k = 0; k < len; ++k) buffer[k] = k % 2 ? 128 : 200;
            };
        return RtlSdrReplayApi::fromGenerator(std::move(gen), std::move(options));
    }

    std::shared_ptr<CaptureSink> m_log;
    std::shared_ptr<FakeAudioOutput> m_audio = std::make_shared<FakeAudioOutput>();
};

}  // namespace

TEST(RtlSdrTuners, TableAndE4000GapEdges) {
    const struct {
        const char* name;
        // The number librtlsdr reports and the code the device info keeps are different
        // numberings: 5 becomes 4 for the R820T. FC2580, no tuner and unlisted numbers all become
        // 255 with the range 24 to 1766 MHz.
        int librtlsdr;
        uint8_t code;
        const char* tuner;
        double minHz, maxHz;
        bool gap;
    } kTuners[] = {
        {"e4000", 1, 0, "Elonics E4000", 52e6, 2200e6, true},
        {"fc0012", 2, 1, "Fitipower FC0012", 22e6, 948.6e6, false},
        {"fc0013", 3, 2, "Fitipower FC0013", 22e6, 1100e6, false},
        {"fc2580-is-unknown", 4, 255, "Unknown", 24e6, 1766e6, false},
        {"r820t", 5, 4, "Rafael Micro R820T", 24e6, 1766e6, false},
        {"r828d", 6, 5, "Rafael Micro R828D", 24e6, 1766e6, false},
        {"none-is-unknown", 0, 255, "Unknown", 24e6, 1766e6, false},
        {"future-code-is-unknown", 9, 255, "Unknown", 24e6, 1766e6, false},
    };
    for (const auto& t : kTuners) {
        SCOPED_TRACE(t.name);
        RTLSDRDeviceInfo info;
        applyTunerLimits(t.librtlsdr, info);
        EXPECT_EQ(info.tunerType, t.code);
        EXPECT_EQ(info.tunerName, t.tuner);
        EXPECT_EQ(info.minFreqHz, t.minHz);
        EXPECT_EQ(info.maxFreqHz, t.maxHz);
        EXPECT_EQ(info.hasGap, t.gap);
        // Both ends of the range belong to it; one hertz outside either end is refused. This is
        // the reverse of the gap below, whose two ends are refused together with its inside.
        EXPECT_TRUE(tunerAccepts(info, t.minHz));
        EXPECT_TRUE(tunerAccepts(info, t.maxHz));
        EXPECT_FALSE(tunerAccepts(info, t.minHz - 1));
        EXPECT_FALSE(tunerAccepts(info, t.maxHz + 1));
    }

    // The E4000 is the one tuner in the table with a gap, 1097 to 1254 MHz. The ADS-B frequency of
    // 1090 MHz lies 7 MHz below it and has to stay reachable.
    RTLSDRDeviceInfo e4000;
    applyTunerLimits(1, e4000);
    const struct {
        const char* name;
        double hz;
        bool accepted;
    } kEdges[] = {
        {"gap-start-itself-refused", 1097e6, false}, {"gap-end-itself-refused", 1254e6, false},
        {"inside-gap-refused", 1200e6, false},       {"1hz-below-gap-accepted", 1097e6 - 1, true},
        {"1hz-above-gap-accepted", 1254e6 + 1, true}, {"adsb-below-gap-accepted", 1090e6, true},
    };
    for (const auto& e : kEdges) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(tunerAccepts(e4000, e.hz), e.accepted);
    }
}

TEST_F(RtlSdrDeviceTest, EnumerationListsEachDongleAndNothingWithoutOne) {
    RtlSdrReplayOptions none;
    none.deviceCount = 0;
    // The replay dongle is a temporary that lives until the end of this statement. That is long
    // enough, because the returned list is examined within it.
    EXPECT_TRUE(RTLSDRDevice::enumerateDevices(*makeDongle(none)).empty());

    RtlSdrReplayOptions two;
    two.deviceCount = 2;
    two.manufacturer = "Realtek";
    two.product = "RTL2838UHIDIR";
    two.serial = "00000042";
    const auto list = RTLSDRDevice::enumerateDevices(*makeDongle(two));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].index, 1u);
    EXPECT_EQ(list[0].product, "RTL2838UHIDIR");
    // Listing leaves the gain steps empty; they are filled in by connect(), as the next test shows
    // with 29 of them.
    EXPECT_TRUE(list[0].gains.empty());
    EXPECT_TRUE(m_log->waitFor("INFO Found device 1: Realtek RTL2838UHIDIR SN:00000042"));
}

TEST_F(RtlSdrDeviceTest, ConnectOpensIdentifiesAndTunesInOrder) {
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    // The gains are asked for twice: the first call, without a buffer, gets the count, and the
    // second fills a buffer of that size. The buffer reset comes last, after rate, frequency and
    // gain mode are set, so reading starts with samples taken under those settings.
    EXPECT_EQ(dongle->calls(), (Calls{"open 0", "get_tuner_type", "get_tuner_gains", "get_tuner_gains buffer",
                                      "set_sample_rate 2048000", "set_center_freq 100000000",
                                      "set_tuner_gain_mode 0", "reset_buffer"}));
    const auto info = device.deviceInfo();
    EXPECT_EQ(info.tunerName, "Rafael Micro R820T");
    ASSERT_EQ(info.gains.size(), 29u);
    // The library counts gain in tenths of a dB and the device info in dB, so the top step of 496
    // appears as 49.6.
    EXPECT_DOUBLE_EQ(info.gains.back(), 49.6);
    EXPECT_EQ(info.maxSampleRate, 3200000u);
    EXPECT_TRUE(m_log->waitFor("INFO RTL-SDR connected: QELT IQ replay | Tuner: Rafael Micro R820T | Range: "
                               "24.000000-1766.000000 MHz | Gains: 29 levels"));

    dongle->clearCalls();
    // Connecting again counts as success but sends nothing to the dongle, so the tuning in use is
    // not reset to the defaults.
    EXPECT_TRUE(device.connect(0));
    EXPECT_TRUE(dongle->calls().empty());
    EXPECT_TRUE(m_log->waitFor("WARN Already connected"));

    device.disconnect();
    EXPECT_FALSE(device.isConnected());
    EXPECT_EQ(device.handle(), nullptr);
    EXPECT_EQ(dongle->calls().back(), "close");
}

TEST_F(RtlSdrDeviceTest, OpenFailureIsReportedAndLeavesNothingOpen) {
    auto dongle = makeDongle();
    dongle->setOpenResult(-3);
    RTLSDRDevice device(dongle, m_audio);
    EXPECT_FALSE(device.connect(0));
    EXPECT_FALSE(device.isConnected());
    EXPECT_EQ(device.handle(), nullptr);
    // Without an open handle the later calls fail through their ordinary results: false from the
    // mode request and the stream start, and a sweep with zero points from the scan.
    EXPECT_FALSE(device.requestMode(SDRDeviceMode::DVBTScan));
    EXPECT_FALSE(device.startStreaming());
    EXPECT_EQ(device.performPowerScan(90e6, 91e6, 0).numPoints, 0u);
    EXPECT_TRUE(m_log->waitFor("ERROR Failed to open device: error -3"));
}

TEST_F(RtlSdrDeviceTest, SetFrequencyReportsSuccessAndRefusals) {
    RtlSdrReplayOptions e4000;
    e4000.tuner = RtlSdrTunerKind::E4000;
    // These gain steps replace the default list, which belongs to the R820T.
    e4000.gainsTenthsDb = {-10, 15, 40};
    auto dongle = makeDongle(e4000);
    RTLSDRDevice device(dongle, m_audio);
    EXPECT_FALSE(device.setFrequency(98.7e6));  // nothing open yet
    ASSERT_TRUE(device.connect(0));
    dongle->clearCalls();

    EXPECT_TRUE(device.setFrequency(98.7e6));
    EXPECT_EQ(device.centerFrequencyHz(), 98.7e6);
    // Two different refusals: 1100 MHz is inside the E4000's gap of 1097 to 1254 MHz, and 30 MHz
    // is below its lower limit of 52 MHz. Each has its own warning.
    EXPECT_FALSE(device.setFrequency(1100e6));
    EXPECT_FALSE(device.setFrequency(30e6));
    EXPECT_EQ(device.centerFrequencyHz(), 98.7e6);
    // A single tuning call was recorded, so both refusals were decided from the tuner limits
    // before the library was asked.
    EXPECT_EQ(dongle->calls(), (Calls{"set_center_freq 98700000"}));
    EXPECT_TRUE(m_log->waitFor("INFO Tuned to 98.700000 MHz"));
    EXPECT_TRUE(m_log->waitFor("WARN Cannot tune to 1100.000000 MHz: inside the tuner's gap"));
    EXPECT_TRUE(m_log->waitFor("WARN Cannot tune to 30.000000 MHz: outside the tuner's range"));

    // This time the frequency is within the limits and the library itself refuses it. The stored
    // frequency must stay at 98.7 MHz, since it is what the driver reports as tuned.
    dongle->setCenterFreqResult(-1);
    EXPECT_FALSE(device.setFrequency(105e6));
    EXPECT_EQ(device.centerFrequencyHz(), 98.7e6);
    EXPECT_TRUE(m_log->waitFor("WARN Failed to set frequency to 105.000000 MHz"));
}

TEST_F(RtlSdrDeviceTest, OwnerModesSetTheDongleUpAndReleaseRestoresIt) {
    const struct {
        const char* name;
        SDRDeviceMode mode;
        // The exact calls a request makes, in order. ADS-B sets rate, frequency and the highest
        // gain step, 49.6 dB; the television modes leave the tuning to their user, and the scan
        // also fixes a gain of 29.7 dB. The tuner mode sends nothing and so keeps the 240000 S/s
        // set before it.
        Calls request;
        uint32_t rate;
    } kModes[] = {
        {"adsb", SDRDeviceMode::ADSBTracking,
         {"set_sample_rate 2000000", "set_center_freq 1090000000", "set_tuner_gain_mode 1", "set_tuner_gain 496"},
         2000000},
        {"dvbt-view", SDRDeviceMode::DVBTView, {"set_sample_rate 2048000"}, 2048000},
        {"dvbt-scan-holds-one-manual-gain", SDRDeviceMode::DVBTScan,
         {"set_sample_rate 2048000", "set_tuner_gain_mode 1", "set_tuner_gain 297"}, 2048000},
        {"sdr-tuner-changes-nothing", SDRDeviceMode::SDRTuner, {}, 240000},
    };
    for (const auto& m : kModes) {
        SCOPED_TRACE(m.name);
        auto dongle = makeDongle();
        RTLSDRDevice device(dongle, m_audio);
        ASSERT_TRUE(device.connect(0));
        // Rate, frequency and demodulation are moved away from the values connect() leaves, so a
        // release that went back to defaults instead of the saved state would be noticed.
        device.setSampleRate(240000);
        device.setFrequency(96.3e6);
        device.setDemodMode(DemodMode::WFM);
        dongle->clearCalls();

        ASSERT_TRUE(device.requestMode(m.mode));
        EXPECT_EQ(dongle->calls(), m.request);
        EXPECT_EQ(device.ownerMode(), m.mode);
        EXPECT_EQ(device.sampleRate(), m.rate);
        // The three modes that bring their own decoder switch demodulation to raw, while the tuner
        // mode keeps what the user chose.
        EXPECT_EQ(device.demodMode(), m.mode == SDRDeviceMode::SDRTuner ? DemodMode::WFM : DemodMode::Raw);

        dongle->clearCalls();
        device.releaseMode();
        // Release writes back rate, frequency and gain mode whatever the mode had changed, even
        // for the tuner mode, which changed nothing. The gain mode returns to 0, automatic,
        // because no manual gain was set before the request.
        EXPECT_EQ(dongle->calls(), (Calls{"set_sample_rate 240000", "set_center_freq 96300000", "set_tuner_gain_mode 0"}));
        EXPECT_EQ(device.ownerMode(), SDRDeviceMode::Idle);
        EXPECT_EQ(device.sampleRate(), 240000u);
        EXPECT_EQ(device.centerFrequencyHz(), 96.3e6);
        EXPECT_EQ(device.demodMode(), DemodMode::WFM);
        EXPECT_EQ(device.gainDb(), 0.0);

        dongle->clearCalls();
        device.releaseMode();  // idle: nothing at all
        EXPECT_TRUE(dongle->calls().empty());
    }
    EXPECT_TRUE(m_log->waitFor("INFO Device mode: Idle -> ADS-B Tracking"));
    EXPECT_TRUE(m_log->waitFor("INFO Device mode released: DVB-T Scan -> Idle (restored 96.300000 MHz)"));
}

// One owner at a time: a second request would overwrite the saved tuning,
// and the first owner's release would then restore the second's settings.
TEST_F(RtlSdrDeviceTest, SecondRequestIsRefusedAndTheOwnersReleaseRestores) {
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    device.setFrequency(96.3e6);
    // A manual gain and a running stream are both part of what the request must save: the release
    // below has to bring back 19.7 dB and start streaming again.
    device.setGain(19.7);
    ASSERT_TRUE(device.startStreaming());

    ASSERT_TRUE(device.requestMode(SDRDeviceMode::DVBTScan));
    EXPECT_FALSE(device.isStreaming());
    // The owner may retune while it holds the dongle. This value differs from the saved 96.3 MHz,
    // so the checks below can tell an untouched tuning from one restored too early.
    device.setFrequency(474e6);
    dongle->clearCalls();
    const struct {
        const char* name;
        SDRDeviceMode mode;
    } kRefused[] = {
        {"another-owner", SDRDeviceMode::ADSBTracking},
        {"same-mode-again", SDRDeviceMode::DVBTScan},
        {"viewer-while-scan-runs", SDRDeviceMode::DVBTView},
    };
    for (const auto& r : kRefused) {
        SCOPED_TRACE(r.name);
        // Holding the dongle does not nest: the same mode asked for a second time is refused as
        // well. If it were accepted, 474 MHz would be saved over 96.3 MHz and the release would
        // return to the wrong place.
        EXPECT_FALSE(device.requestMode(r.mode));
        EXPECT_EQ(device.ownerMode(), SDRDeviceMode::DVBTScan);
        EXPECT_EQ(device.centerFrequencyHz(), 474e6);
        EXPECT_EQ(device.sampleRate(), 2048000u);
    }
    EXPECT_TRUE(dongle->calls().empty()) << "a refusal touches nothing";
    EXPECT_TRUE(m_log->waitFor("WARN SDR busy: DVB-T Scan holds the dongle; ADS-B Tracking refused"));
    EXPECT_TRUE(m_log->waitFor("WARN SDR busy: DVB-T Scan holds the dongle; DVB-T Scan refused"));

    device.releaseMode();
    EXPECT_EQ(device.ownerMode(), SDRDeviceMode::Idle);
    EXPECT_EQ(device.centerFrequencyHz(), 96.3e6);
    EXPECT_EQ(device.gainDb(), 19.7);
    EXPECT_TRUE(device.isStreaming());  // it streamed before the request
    // The restarted stream adds read calls in a number that depends on timing, so they are
    // filtered out; what remains is the restore itself. Gain mode goes before gain, and 19.7 dB is
    // sent as 197.
    EXPECT_EQ(dongle->callsWithout("read_sync"),
              (Calls{"set_sample_rate 2048000", "set_center_freq 96300000", "set_tuner_gain_mode 1", "set_tuner_gain 197"}));

    dongle->clearCalls();
    device.releaseMode();  // idle again: nothing
    device.stopStreaming();
    // The single cancel comes from stopStreaming(); the second release, made while idle, added
    // nothing before it.
    EXPECT_EQ(dongle->callsWithout("read_sync"), (Calls{"cancel_async"}));
    EXPECT_TRUE(device.requestMode(SDRDeviceMode::ADSBTracking)) << "free again after the release";
}

TEST_F(RtlSdrDeviceTest, ModeTheTunerCannotReachIsRefusedAndUndone) {
    RtlSdrReplayOptions fc0012;
    fc0012.tuner = RtlSdrTunerKind::FC0012;
    fc0012.gainsTenthsDb = {-99, -40, 71, 179, 192};
    auto dongle = makeDongle(fc0012);
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    device.setFrequency(96.3e6);
    device.setDemodMode(DemodMode::WFM);

    // ADS-B needs 1090 MHz, and this tuner ends at 948.6 MHz. The request must fail as a whole: no
    // owner recorded, and the 2000000 S/s that goes with the mode not left behind.
    EXPECT_FALSE(device.requestMode(SDRDeviceMode::ADSBTracking));
    EXPECT_EQ(device.ownerMode(), SDRDeviceMode::Idle);
    EXPECT_EQ(device.sampleRate(), 2048000u);
    EXPECT_EQ(device.centerFrequencyHz(), 96.3e6);
    EXPECT_EQ(device.demodMode(), DemodMode::WFM);
    // Asks the replay dongle itself, not the driver's record of it, so that the two cannot drift
    // apart after the undo.
    EXPECT_EQ(dongle->sampleRateSps(), 2048000u);
    EXPECT_TRUE(m_log->waitFor("WARN Device mode ADS-B Tracking refused"));
}

TEST_F(RtlSdrDeviceTest, PowerScanFindsTheToneAtItsStepAndRestoresTheDongle) {
    const uint32_t toneCenter = 474000000;
    auto dongle = makeDongle({}, [&](uint32_t centerHz, uint32_t, uint64_t offset, uint8_t* buffer, size_t len) {
        const auto iq = makeNoiseIq(len / 2, static_cast<uint32_t>(offset + centerHz), 0.02,
                                    centerHz == toneCenter ? 0.5 : 0.0, 100000.0);
        std::copy(iq.begin(), iq.end(), buffer);
    });
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    device.setSampleRate(1024000);  // streaming reads differ in size from scan reads
    device.setFrequency(96.3e6);
    ASSERT_TRUE(device.startStreaming());
    dongle->clearCalls();

    // The range spans 2 MHz in steps of 500 kHz with both ends included, hence five points: 473.0,
    // 473.5, 474.0, 474.5 and 475.0 MHz.
    const SweepData sweep = device.performPowerScan(toneCenter - 1e6, toneCenter + 1e6, 123.0);
    EXPECT_EQ(sweep.deviceName, "rtlsdr");
    ASSERT_EQ(sweep.numPoints, 5u);
    ASSERT_EQ(sweep.powersDbm.size(), 5u);
    // The peak is given as the centre of its step. The tone lies 100 kHz off that centre, and the
    // sweep does not resolve it any finer.
    EXPECT_EQ(sweep.peakFreqHz, toneCenter);
    EXPECT_EQ(sweep.peakPowerDbm, sweep.powersDbm[2]);
    EXPECT_GT(sweep.peakPowerDbm, sweep.noiseFloorDbm + 20.0);
    auto sorted = sweep.powersDbm;
    std::sort(sorted.begin(), sorted.end());
    // The noise floor is the median of the step powers. With five points it is the third in order,
    // so the one strong step cannot pull it up as it would pull a mean.
    EXPECT_EQ(sweep.noiseFloorDbm, sorted[2]);
    EXPECT_EQ(sweep.rbwHz, 0.0);

    const Calls calls = dongle->calls();
    Calls tuned;
    for (const auto& c : calls)
        if (c.rfind("set_center_freq", 0) == 0) tuned.push_back(c);
    // The sixth tuning puts the dongle back on 96.3 MHz; the scan has to leave it where the stream
    // had it.
    EXPECT_EQ(tuned, (Calls{"set_center_freq 473000000", "set_center_freq 473500000", "set_center_freq 474000000",
                            "set_center_freq 474500000", "set_center_freq 475000000", "set_center_freq 96300000"}));
    // Every step retunes, flushes, and drops what came while the tuner
    // settled before the read it measures (the stream's reads, before and
    // after the scan, are of another size).
    Calls steps;
    // Matching on the prefix 47 keeps the five scan steps and drops the final return to 96.3 MHz.
    // The stream's reads at 1024000 S/s are 131072 bytes long, so they match neither of the two
    // scan sizes.
    for (const auto& c : calls)
        if (c.rfind("set_center_freq 47", 0) == 0 || c == "reset_buffer" || c == "read_sync 4096" ||
            c == "read_sync 32768")
            steps.push_back(c);
    Calls want;
    for (const char* hz : {"473000000", "473500000", "474000000", "474500000", "475000000"})
        want.insert(want.end(), {std::string("set_center_freq ") + hz, "reset_buffer", "read_sync 4096",
                                 "read_sync 32768"});
    EXPECT_EQ(steps, want);
    EXPECT_EQ(dongle->sampleRateSps(), 1024000u);
    EXPECT_EQ(device.sampleRate(), 1024000u);
    EXPECT_TRUE(device.isStreaming());

    dongle->clearCalls();
    // With the end below the start there are no steps at all. Peak and floor must then be plain
    // zeros, not values taken from an empty list.
    const SweepData empty = device.performPowerScan(100e6, 99e6, 0);
    EXPECT_EQ(empty.numPoints, 0u);
    EXPECT_EQ(empty.peakFreqHz, 0.0);
    EXPECT_EQ(empty.noiseFloorDbm, 0.0);
    const Calls after = dongle->callsWithout("read_sync");
    ASSERT_GE(after.size(), 3u);
    // Even a scan without steps restores the dongle, frequency first and sample rate last. The
    // length check above keeps the index from running below zero.
    EXPECT_EQ(after[after.size() - 2], "set_center_freq 96300000");
    EXPECT_EQ(after.back(), "set_sample_rate 1024000");
    device.stopStreaming();
}

TEST_F(RtlSdrDeviceTest, StreamingDeliversBlocksAndNoneAfterStop) {
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    EXPECT_FALSE(device.startStreaming());  // not connected
    ASSERT_TRUE(device.connect(0));
    device.setFrequency(433.92e6);

    // The callback writes these on the streaming thread while the test reads them, so they are
    // atomic.
    std::atomic<int> blocks{0};
    std::atomic<size_t> lastSize{0};
    std::atomic<uint32_t> lastRate{0};
    std::atomic<double> lastCenter{0};
    device.setIQCallback([&](const IQSamples& s) {
        lastSize = s.data.size();
        lastRate = s.sampleRate;
        lastCenter = s.centerFreqHz;
        // The replay is not paced here and would deliver blocks as fast as it can; the pause keeps
        // the count moderate.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++blocks;
    });
    // Three rounds show that a stopped stream can be started again on the same connection with the
    // same callback.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(device.startStreaming());
        EXPECT_TRUE(device.startStreaming());  // already on
        ASSERT_TRUE(pollUntil([&] { return blocks.load() >= 3; }));
        device.stopStreaming();
        const int atStop = blocks.load();
        // Gives a block still on its way time to show up, so the comparison does not pass merely
        // because it was made early.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(blocks.load(), atStop) << "a block arrived after stopStreaming returned";
        EXPECT_FALSE(device.isStreaming());
        blocks = 0;
    }
    // At 2048000 S/s one second is 4096000 bytes, so a block of 262144 bytes lasts 64 ms. That is
    // also the largest block the driver reads.
    EXPECT_EQ(lastSize.load(), RTLSDRDevice::streamBlockBytes(2048000));
    EXPECT_EQ(lastSize.load(), kMaxStreamBlockBytes);
    EXPECT_EQ(lastRate.load(), 2048000u);
    EXPECT_EQ(lastCenter.load(), 433.92e6);
    EXPECT_TRUE(m_log->waitFor("INFO IQ streaming started at 433.920000 MHz, 2048000 S/s"));
    EXPECT_TRUE(m_log->waitFor("INFO IQ streaming stopped"));
    EXPECT_TRUE(m_log->waitFor("INFO Streaming thread stopped"));
}

// A block carries its first sample's time twice: on the monotonic clock,
// which a step of the wall clock never moves and by which whatever the
// samples carry is ordered, paired and aged; and as the wall clock read it,
// for the times shown to people.
TEST_F(RtlSdrDeviceTest, BlocksCarryTheirSampleClockAndTheirWallTime) {
    auto wallNowUs = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    RtlSdrReplayOptions paced;
    // Pacing makes the replay deliver at the speed of a real dongle. Without it, blocks would
    // arrive faster than the time their samples stand for, and the bounds below would mean
    // nothing.
    paced.paced = true;
    RTLSDRDevice device(makeDongle(paced), m_audio);
    ASSERT_TRUE(device.connect(0));
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> stamps;  // sample clock, wall time
    device.setIQCallback([&](const IQSamples& s) {
        std::lock_guard lock(mutex);
        stamps.emplace_back(s.sampleClockUs, s.timestamp);
    });
    // Both clocks are read before the start and again after the stop, which brackets the stamps on
    // each clock separately; the two clocks are not compared with each other.
    const int64_t monotonicBefore = sampleClockNowUs(), wallBefore = wallNowUs();
    ASSERT_TRUE(device.startStreaming());
    ASSERT_TRUE(pollUntil([&] {
        std::lock_guard lock(mutex);
        return stamps.size() >= 3;
    }));
    device.stopStreaming();
    const int64_t monotonicAfter = sampleClockNowUs(), wallAfter = wallNowUs();
    // A block's first sample came at most one block (under 100 ms) before the read returned.
    constexpr int64_t kBlockUs = 100'000;
    // No lock is needed any more: once stopStreaming() has returned, no callback can add a stamp.
    // The lower bounds reach back one block because a stamp is the time of the first sample, not
    // of the read's return.
    for (const auto& [sampleClockUs, wallUs] : stamps) {
        EXPECT_GE(sampleClockUs, monotonicBefore - kBlockUs);
        EXPECT_LE(sampleClockUs, monotonicAfter);
        EXPECT_GE(wallUs, wallBefore - kBlockUs);
        EXPECT_LE(wallUs, wallAfter);
    }
}

TEST(RtlSdrBlocks, ReadsLastFiftyToHundredMilliseconds) {
    for (uint32_t rate : {240000u, 300000u, 900000u, 1024000u, 1800000u, 2000000u, 2048000u, 2400000u}) {
        SCOPED_TRACE(rate);
        const size_t bytes = RTLSDRDevice::streamBlockBytes(rate);
        // A sample is two bytes. At 240000 S/s a block of 32768 bytes holds 16384 samples and
        // lasts about 68 ms.
        const double ms = 1000.0 * static_cast<double>(bytes) / 2.0 / rate;
        EXPECT_GE(ms, 50.0);
        EXPECT_LE(ms, 100.0);
        // Clearing the lowest set bit leaves zero only for a power of two. Between 50 and 100 ms
        // there is such a size for each rate listed here.
        EXPECT_EQ(bytes & (bytes - 1), 0u);
    }
    // At the top rate the limit wins over the duration: 262144 bytes last only about 41 ms, which
    // is why this rate is missing from the list above.
    EXPECT_EQ(RTLSDRDevice::streamBlockBytes(3200000), kMaxStreamBlockBytes);
}

// The flag used to stay set after a failed read, so every feature believed
// the dongle was still streaming.
TEST_F(RtlSdrDeviceTest, ReadErrorStopsStreamingAndIsReported) {
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    // Two reads are served and the third returns -5. The thread then ends by itself, and the
    // streaming flag must drop without anyone calling stopStreaming().
    dongle->failReadsAfter(2, -5);
    ASSERT_TRUE(device.startStreaming());
    ASSERT_TRUE(pollUntil([&] { return !device.isStreaming(); }));
    EXPECT_EQ(device.lastError(), "Read error: -5 (USB error)");
    EXPECT_TRUE(m_log->waitFor("ERROR Read error: -5 (USB error)"));

    // A result of 0 makes the reads succeed again. The stream must restart without a new
    // connect(), although its former thread ended on an error.
    dongle->failReadsAfter(0, 0);
    std::atomic<int> blocks{0};
    device.setIQCallback([&](const IQSamples&) { ++blocks; });
    ASSERT_TRUE(device.startStreaming());
    EXPECT_TRUE(pollUntil([&] { return blocks.load() > 0; }));
    device.stopStreaming();
}

// A stream whose reads failed used to end with a log line only: whoever
// used the dongle went on as if it streamed. Now the IQ slot's user and the
// activity callback are told once, at once or after a long run alike; a
// stream that is stopped, or a slot whose user left, tells nothing.
TEST_F(RtlSdrDeviceTest, AStreamThatEndsByItselfIsToldOnceToItsUserAndTheActivity) {
    const struct {
        const char* name;
        int okReads;        // reads served before they fail
        int rc;             // what the failing read returns
        const char* reason;
    } kCases[] = {
        {"first-read-fails", 0, -4, "Read error: -4 (no device: the dongle was unplugged)"},
        {"fails-after-a-long-run", 600, -1, "Read error: -1 (USB input/output error)"},
        {"usb-timeout", 3, -7, "Read error: -7 (USB timeout: the dongle sent nothing)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto dongle = makeDongle();
        RTLSDRDevice device(dongle, m_audio);
        ASSERT_TRUE(device.connect(0));
        std::mutex mutex;
        std::vector<std::string> ended, activityEnded;
        std::atomic<int> blocks{0};
        device.setActivityCallback([&](const RTLSDRActivity& activity) {
            std::lock_guard lock(mutex);
            // The activity callback also reports changes that are not the end of a stream; those
            // carry an empty reason and are left out of the count.
            if (!activity.streamEnded.empty()) activityEnded.push_back(activity.streamEnded);
        });
        device.setIQCallback([&](const IQSamples&) { ++blocks; }, this, [&](const std::string& reason) {
            std::lock_guard lock(mutex);
            ended.push_back(reason);
        });
        dongle->failReadsAfter(c.okReads, c.rc);
        ASSERT_TRUE(device.startStreaming());
        // Waits for the report and not for the streaming flag, because a cleared flag alone would
        // not show that the callbacks had run. The longer limit leaves room for the row that
        // serves 600 reads first.
        ASSERT_TRUE(pollUntil([&] {
            std::lock_guard lock(mutex);
            return !activityEnded.empty();
        }, std::chrono::seconds(30)));
        EXPECT_FALSE(device.isStreaming());
        // The failing read hands no block to the callback, so the count equals the reads served:
        // 0, 600 and 3.
        EXPECT_EQ(blocks.load(), c.okReads);
        EXPECT_EQ(device.lastError(), c.reason);
        device.stopStreaming();  // joins the ended thread; tells nothing more
        // Taken only after the stop has joined the thread. Holding it across the join could leave
        // the thread waiting for this mutex inside a callback while the test waits for the thread.
        std::lock_guard lock(mutex);
        EXPECT_EQ(ended, std::vector<std::string>{c.reason});
        EXPECT_EQ(activityEnded, std::vector<std::string>{c.reason});
    }

    // Stopped, not ended: nobody is told. A slot emptied by its user is not
    // told either, though its stream fails afterwards.
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    std::atomic<int> told{0};
    std::atomic<int> blocks{0};
    device.setIQCallback([&](const IQSamples&) { ++blocks; }, this, [&](const std::string&) { ++told; });
    ASSERT_TRUE(device.startStreaming());
    ASSERT_TRUE(pollUntil([&] { return blocks.load() > 2; }));
    device.stopStreaming();
    // The tag passed when the slot was filled has to be given again to empty it; this also removes
    // the callback that reports the end of the stream.
    EXPECT_TRUE(device.clearIQCallback(this));
    dongle->failReadsAfter(0, -4);
    ASSERT_TRUE(device.startStreaming());
    ASSERT_TRUE(pollUntil([&] { return !device.isStreaming(); }));
    device.stopStreaming();
    EXPECT_EQ(told.load(), 0);
}

TEST_F(RtlSdrDeviceTest, ThrowingCallbackIsLoggedAndStreamingGoesOn) {
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    std::atomic<int> calls{0};
    device.setIQCallback([&](const IQSamples&) {
        // Counted before the throw, so the count still rises. Reaching three proves that an
        // exception ends neither the thread nor the delivery of later blocks.
        ++calls;
        throw std::runtime_error("decoder fell over");
    });
    ASSERT_TRUE(device.startStreaming());
    ASSERT_TRUE(pollUntil([&] { return calls.load() >= 3; }));
    EXPECT_TRUE(device.isStreaming());
    EXPECT_TRUE(m_log->waitFor("ERROR IQ callback failed: decoder fell over"));
    device.stopStreaming();
}

TEST_F(RtlSdrDeviceTest, StopFromInsideTheCallbackDoesNotDeadlock) {
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    std::atomic<int> calls{0};
    device.setIQCallback([&](const IQSamples&) {
        ++calls;
        // This runs on the streaming thread, which cannot join itself. The call can therefore only
        // ask for the end, and the stopStreaming() below, made from the test's thread, finishes
        // the job.
        device.stopStreaming();
    });
    ASSERT_TRUE(device.startStreaming());
    ASSERT_TRUE(pollUntil([&] { return !device.isStreaming(); }));
    device.stopStreaming();
    // The reading loop must see the request before it delivers again, so the block that asked for
    // the stop is also the last one.
    EXPECT_EQ(calls.load(), 1);
}

// A callback that makes a control call while stopStreaming holds the device
// lock and waits for the streaming thread would wait for itself. Every
// control call made there is refused with a warning that names it, and does
// nothing, and the stop completes.
TEST_F(RtlSdrDeviceTest, ControlCallsFromInsideTheCallbackAreRefusedAndTheStopCompletes) {
    // Each entry makes one control call and reports an effect from its return value, from the
    // state it would have changed, or from both. Checking the state catches a call that returns
    // false but has acted all the same.
    const struct {
        const char* name;
        std::function<bool(RTLSDRDevice&)> call;  // true when the call took effect
    } kCases[] = {
        {"setFrequency", [](RTLSDRDevice& d) { return d.setFrequency(100e6) || d.centerFrequencyHz() == 100e6; }},
        {"setSampleRate", [](RTLSDRDevice& d) { return d.setSampleRate(1024000) || d.sampleRate() == 1024000; }},
        {"setGain", [](RTLSDRDevice& d) { return d.setGain(20.7) || d.gainDb() == 20.7; }},
        {"setTunerGainMode", [](RTLSDRDevice& d) { return d.setTunerGainMode(1); }},
        {"requestMode", [](RTLSDRDevice& d) {
             return d.requestMode(SDRDeviceMode::SDRTuner) || d.ownerMode() != SDRDeviceMode::Idle;
         }},
        {"useUnowned", [](RTLSDRDevice& d) {
             // The function passed in must not run either; a refusal reported after it had run
             // would come too late.
             bool ran = false;
             return d.useUnowned([&] { ran = true; }) || ran;
         }},
        {"performPowerScan", [](RTLSDRDevice& d) { return !d.performPowerScan(99e6, 101e6, 0).powersDbm.empty(); }},
        {"startStreaming", [](RTLSDRDevice& d) { return d.startStreaming(); }},
        {"connect", [](RTLSDRDevice& d) { return d.connect(0); }},
        {"disconnect", [](RTLSDRDevice& d) {
             // disconnect() returns nothing, so its effect is read from the connection state.
             d.disconnect();
             return !d.isConnected();
         }},
        {"startAudioOutput", [](RTLSDRDevice& d) { return d.startAudioOutput(); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto dongle = makeDongle();
        RTLSDRDevice device(dongle, m_audio);
        ASSERT_TRUE(device.connect(0));
        ASSERT_TRUE(device.setFrequency(433.92e6));
        // These flags put the two threads in order: the callback sets entered, the test sets
        // stopping and calls stopStreaming(), and the callback then makes its control call while
        // the stop is waiting for it.
        std::atomic<bool> entered{false}, stopping{false}, tookEffect{false}, returned{false};
        device.setIQCallback([&](const IQSamples&) {
            // The first block alone takes part; exchange() returns the old value, so any later
            // block leaves at once.
            if (entered.exchange(true)) return;
            while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the stop now holds the device lock
            tookEffect = c.call(device);
            returned = true;
        });
        ASSERT_TRUE(device.startStreaming());
        ASSERT_TRUE(pollUntil([&] { return entered.load(); }));
        stopping = true;
        device.stopStreaming();
        // No polling is needed, because stopStreaming() returns only after the callback has
        // finished, its refused call included.
        EXPECT_TRUE(returned);
        EXPECT_FALSE(tookEffect);
        EXPECT_FALSE(device.isStreaming());
        EXPECT_TRUE(device.isConnected());
        EXPECT_EQ(device.centerFrequencyHz(), 433.92e6);
        EXPECT_TRUE(m_log->waitFor(std::string("WARN ") + c.name + " refused: called on the streaming thread"));
        // Outside the callback the same call is served again.
        EXPECT_TRUE(device.setFrequency(100e6));
    }
}

// Demodulated audio of a recorded FM station reaches the output at its pitch.
TEST_F(RtlSdrDeviceTest, FmFileReplayPlaysTheToneThroughTheAudioOutput) {
    const uint32_t rate = 240000;
    // 0.5 s holds whole periods of tone and carrier offset, so looping is seamless.
    const auto iq = makeFmToneIq(rate, 0.5, 1000.0, 60000.0, 10000.0);
    const std::string path = scratchPath("wfm-1khz-240k.cu8");
    ASSERT_TRUE(writeFile(path, iq));
    auto dongle = RtlSdrReplayApi::fromFile(path);
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    // The rate has to match that of the recorded bytes. The file carries none, and another rate
    // would shift the pitch of the tone.
    device.setSampleRate(rate);
    device.setDemodMode(DemodMode::WFM);
    device.setVolume(1.0f);
    ASSERT_TRUE(device.startAudioOutput());
    EXPECT_EQ(m_audio->rateHz(), 48000u);
    ASSERT_TRUE(device.startStreaming());
    // Unpaced, the replay outruns playback: the ring keeps only the newest 200 ms.
    ASSERT_TRUE(pollUntil([&] { return device.audioRing().droppedSamples() > 0; }));
    device.stopStreaming();
    // The ring is full to its limit: 200 ms at 48000 samples per second are 9600 samples. The
    // stream is stopped first, so the fill cannot change between the checks.
    EXPECT_EQ(device.audioRing().fill(), device.audioRing().maxFill());
    EXPECT_EQ(device.audioRing().maxFill(), 9600u);

    const auto audio = m_audio->pull(9600);
    // Takes out exactly what the ring holds, so no silence added after the last sample disturbs
    // the measurement. An error in rate conversion would move the result away from 1000 Hz.
    const double tone = measureToneHz(audio, 48000.0);
    EXPECT_NEAR(tone, 1000.0, 5.0);
    device.stopAudioOutput();
    EXPECT_FALSE(m_audio->isRunning());
    EXPECT_TRUE(m_log->waitFor("INFO Audio output started - 48 kHz mono"));
    EXPECT_TRUE(m_log->waitFor("INFO Audio output stopped"));
}

TEST_F(RtlSdrDeviceTest, AudioPathHonoursModeSquelchAndVolume) {
    const auto iq = makeFmToneIq(240000, 0.5, 1000.0, 60000.0, 10000.0);
    const struct {
        const char* name;
        DemodMode mode;
        float squelchDb;
        float volume;
        bool expectSound;
        // Tells silence from no output at all. Raw and USB put nothing into the ring, whereas a
        // closed squelch or zero volume puts in zeros, so playback keeps pace with the signal.
        bool expectWrites;
    } kCases[] = {
        {"raw-makes-no-audio", DemodMode::Raw, -999.0f, 1.0f, false, false},
        {"usb-makes-no-audio", DemodMode::USB, -999.0f, 1.0f, false, false},
        {"squelch-0db-silences-but-keeps-timing", DemodMode::WFM, 0.0f, 1.0f, false, true},
        {"volume-zero-plays-silence", DemodMode::WFM, -999.0f, 0.0f, false, true},
        {"wfm-plays", DemodMode::WFM, -999.0f, 0.5f, true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto dongle = RtlSdrReplayApi::fromGenerator([&](uint32_t, uint32_t, uint64_t offset, uint8_t* buf, size_t len) {
            // The offset carries on from read to read and wraps at the end of the recording, so
            // block borders make no jump in the phase. The vector lives outside the loop because
            // the generator refers to it.
            for (size_t k = 0; k < len; ++k) buf[k] = iq[(offset + k) % iq.size()];
        });
        // Each row gets an output of its own, so sound left over from one row cannot be heard in
        // the next.
        auto audio = std::make_shared<FakeAudioOutput>();
        RTLSDRDevice device(dongle, audio);
        ASSERT_TRUE(device.connect(0));
        device.setSampleRate(240000);
        device.setDemodMode(c.mode);
        device.setSquelch(c.squelchDb);
        device.setVolume(c.volume);
        ASSERT_TRUE(device.startAudioOutput());
        std::atomic<int> blocks{0};
        device.setIQCallback([&](const IQSamples&) { ++blocks; });
        ASSERT_TRUE(device.startStreaming());
        ASSERT_TRUE(pollUntil([&] { return blocks.load() >= 5; }));
        device.stopStreaming();
        EXPECT_EQ(device.audioRing().fill() > 0, c.expectWrites);
        // 4800 samples are 0.1 s of sound. Five blocks of about 68 ms bring in more than that, so
        // the rows that write have enough to give.
        const auto out = audio->pull(4800);
        float peak = 0;
        for (float v : out) peak = std::max(peak, std::fabs(v));
        EXPECT_EQ(peak > 0.05f, c.expectSound) << "peak " << peak;
        // Volume scales a signal already held within -1 to 1, so at volume 0.5 no sample may
        // exceed 0.5; the small addition allows for float rounding.
        if (c.expectSound) EXPECT_LE(peak, 0.5f + 1e-6f);
    }
}

TEST_F(RtlSdrDeviceTest, OutputDeviceChoiceRestartsLiveOutputOnly) {
    RTLSDRDevice device(makeDongle(), m_audio);
    device.setAudioOutputDevice(3);  // stopped: only stored
    EXPECT_EQ(m_audio->startCount(), 0);
    ASSERT_TRUE(device.startAudioOutput());
    // The choice made while stopped takes effect at the start. No dongle was connected here:
    // opening the audio output does not depend on one.
    EXPECT_EQ(m_audio->deviceHandle(), 3u);
    device.setAudioOutputDevice(2);
    // A change during playback opens the output again on the new device, so the start count goes
    // from 1 to 2. The first choice, made while stopped, did not raise it.
    EXPECT_EQ(m_audio->startCount(), 2);
    EXPECT_EQ(m_audio->deviceHandle(), 2u);
    EXPECT_TRUE(device.isAudioOutputOpen());
    EXPECT_TRUE(m_log->waitFor("INFO Audio output device set to ID 2"));
    device.stopAudioOutput();
    device.stopAudioOutput();  // nothing open: nothing happens
}

TEST_F(RtlSdrDeviceTest, MissingAudioDeviceIsAClearErrorNotACrash) {
    m_audio->setStartFailure(AudioOutputError::NoDevice, "No audio output device available");
    RTLSDRDevice device(makeDongle(), m_audio);
    EXPECT_FALSE(device.startAudioOutput());
    EXPECT_FALSE(device.isAudioOutputOpen());
    // The caller gets the text of the audio back end through lastError(), while the log has the
    // driver's own wording; the two differ, and both are checked.
    EXPECT_EQ(device.lastError(), "No audio output device available");
    EXPECT_TRUE(m_log->waitFor("ERROR No audio output component found"));
}

TEST_F(RtlSdrDeviceTest, RealOutputWithoutSoundHardwareFailsCleanly) {
    // This result needs a machine without sound hardware, so the test is skipped elsewhere. The
    // other tests avoid the question by using the fake output.
    if (!QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "this machine has an audio output";
    RTLSDRDevice device(makeDongle());  // Qt Multimedia back end
    EXPECT_FALSE(device.startAudioOutput());
    EXPECT_FALSE(device.isAudioOutputOpen());
    EXPECT_EQ(device.lastError(), "No audio output device available");
    device.stopAudioOutput();
}

// The RTL2832 refuses these rates; before, the old rate silently stayed.
TEST_F(RtlSdrDeviceTest, RefusedSampleRatesSnapToTheNearestAcceptedOne) {
    const struct {
        const char* name;
        // Two bands are accepted, 225001 to 300000 and 900001 to 3200000 S/s, and a rate outside
        // them goes to the nearer edge. 400000 is 100000 from the lower band and 500001 from the
        // upper, so it becomes 300000; 700000 is 400000 from one and 200001 from the other, so it
        // becomes 900001.
        uint32_t asked, got;
    } kRates[] = {
        {"low-edge-refused", 225000, 225001},   {"tiny", 1000, 225001},
        {"low-band-top-kept", 300000, 300000},  {"just-above-low-band", 400000, 300000},
        {"closer-to-high-band", 700000, 900001}, {"high-band-bottom-refused", 900000, 900001},
        {"ordinary", 240000, 240000},            {"dvbt", 2048000, 2048000},
        {"above-top", 3300000, 3200000},
    };
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    for (const auto& r : kRates) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(RTLSDRDevice::nearestAcceptedSampleRate(r.asked), r.got);
        dongle->clearCalls();
        // Success does not mean that the rate asked for is in use: a replaced rate also returns
        // true, so a caller that depends on the rate must read sampleRate() afterwards.
        EXPECT_TRUE(device.setSampleRate(r.asked));
        EXPECT_EQ(device.sampleRate(), r.got);
        // The replacement is worked out before the library is called, so the dongle sees one
        // request and no failed attempt.
        EXPECT_EQ(dongle->calls(), (Calls{"set_sample_rate " + std::to_string(r.got)}));
    }
    EXPECT_TRUE(m_log->waitFor("WARN Sample rate 400000 S/s is not one the RTL2832 accepts; using 300000 S/s"));

    // The replay dongle refuses what librtlsdr refuses.
    RtlSdrHandle* handle = device.handle();
    // Goes past the driver straight to the replay dongle. If that accepted the refused rates, a
    // driver that forgot to correct them would still pass the other tests.
    for (uint32_t refused : {0u, 225000u, 300001u, 900000u, 3200001u})
        EXPECT_LT(dongle->setSampleRate(handle, refused), 0) << refused;
    for (uint32_t accepted : {225001u, 300000u, 900001u, 3200000u})
        EXPECT_EQ(dongle->setSampleRate(handle, accepted), 0) << accepted;
}

// The tuner and radio use the dongle without an owner mode: while an owner
// holds it, their calls must not run at all.
TEST_F(RtlSdrDeviceTest, UnownedUseRunsOnlyWhileNoOwnerHoldsTheDongle) {
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    int ran = 0;
    EXPECT_TRUE(device.useUnowned([&] {
        // The function runs on this thread before useUnowned() returns, so a plain int is enough
        // for the count.
        ++ran;
        device.setFrequency(96.3e6);  // control calls nest under the device lock
    }));
    EXPECT_EQ(ran, 1);
    ASSERT_TRUE(device.requestMode(SDRDeviceMode::DVBTView));
    dongle->clearCalls();
    EXPECT_FALSE(device.useUnowned([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(dongle->calls().empty());
    device.releaseMode();
    EXPECT_TRUE(device.useUnowned([&] { ++ran; }));
    EXPECT_EQ(ran, 2);
}

// A consumer that goes away right after replacing or clearing the slot must
// not be called any more: the replacement waits for a call under way.
TEST_F(RtlSdrDeviceTest, ReplacingTheIqCallbackWaitsForTheCallUnderWay) {
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    std::atomic<bool> inside{false}, release{false}, replaced{false};
    std::atomic<int> oldCallsAfterReplace{0};
    // The address alone serves as the tag; the value is never read. The variable must outlive its
    // use as a tag, or another object could come to have the same address.
    const int owner = 0;
    device.setIQCallback(
        [&](const IQSamples&) {
            // Counts old calls that begin after clearIQCallback() has returned. By then the owner
            // might already be gone, so the count has to stay zero.
            if (replaced.load()) ++oldCallsAfterReplace;
            inside.store(true);
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        &owner);
    ASSERT_TRUE(device.startStreaming());
    ASSERT_TRUE(pollUntil([&] { return inside.load(); }));

    // Clearing has to run on a second thread: it blocks until the callback leaves, and the
    // callback leaves only when this test sets release. A wrong tag is turned down at once,
    // without that wait.
    std::thread replacer([&] {
        EXPECT_FALSE(device.clearIQCallback(&release)) << "another tag leaves the slot alone";
        EXPECT_TRUE(device.clearIQCallback(&owner));
        replaced.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(replaced.load()) << "returned while the old callable still ran";
    release.store(true);
    replacer.join();
    EXPECT_TRUE(replaced.load());
    EXPECT_FALSE(device.hasIQCallback());
    // The stream is still running with an empty slot, so this pause gives a wrongly kept callable
    // the chance to be called.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(oldCallsAfterReplace.load(), 0);

    // From inside the callable itself the replacement returns at once.
    std::atomic<int> selfCleared{0};
    device.setIQCallback([&](const IQSamples&) {
        device.setIQCallback({});
        // Reads its capture after its own slot has been emptied, so the driver must keep the
        // running callable alive until it returns; otherwise this line would use a destroyed
        // object.
        ++selfCleared;
    });
    ASSERT_TRUE(pollUntil([&] { return selfCleared.load() > 0; }));
    device.stopStreaming();
    // The stream went on until the stop, yet the callable ran once, since it removed itself during
    // its first call.
    EXPECT_EQ(selfCleared.load(), 1);
}

namespace {

// A replay dongle whose tune or read fails, for the first `times` attempts,
// at one centre frequency.
class FlakyStepApi final : public IRtlSdrApi {
public:
    // The chosen kind of fault and its count are fixed here; calls that do not match go through to
    // the inner replay dongle, which also records them. A refused tuning or an emptied read is
    // answered here and does not reach it.
    FlakyStepApi(std::shared_ptr<RtlSdrReplayApi> inner, uint32_t failHz, int times, bool refuseTune)
        : m_inner(std::move(inner)), m_failHz(failHz), m_left(times), m_refuseTune(refuseTune) {}
    uint32_t getDeviceCount() override { return m_inner->getDeviceCount(); }
    int getDeviceUsbStrings(uint32_t i, char* m, char* p, char* s) override {
        return m_inner->getDeviceUsbStrings(i, m, p, s);
    }
    int open(RtlSdrHandle** h, uint32_t i) override { return m_inner->open(h, i); }
    int close(RtlSdrHandle* h) override { return m_inner->close(h); }
    int getTunerType(RtlSdrHandle* h) override { return m_inner->getTunerType(h); }
    int getTunerGains(RtlSdrHandle* h, int* g) override { return m_inner->getTunerGains(h, g); }
    int setSampleRate(RtlSdrHandle* h, uint32_t r) override { return m_inner->setSampleRate(h, r); }
    int setCenterFreq(RtlSdrHandle* h, uint32_t hz) override {
        // Remembered before a possible refusal, because readSync() has no frequency argument and
        // must know which step it belongs to.
        m_tunedHz = hz;
        if (m_refuseTune && hz == m_failHz && m_left > 0) {
            --m_left;
            return -1;
        }
        return m_inner->setCenterFreq(h, hz);
    }
    int setTunerGainMode(RtlSdrHandle* h, int m) override { return m_inner->setTunerGainMode(h, m); }
    int setTunerGain(RtlSdrHandle* h, int g) override { return m_inner->setTunerGain(h, g); }
    int resetBuffer(RtlSdrHandle* h) override { return m_inner->resetBuffer(h); }
    int readSync(RtlSdrHandle* h, void* b, int len, int* n) override {
        // Reports success with zero bytes, so the driver has to look at the length as well as the
        // result. One failure is used up per call; as the settling read is the first of a step,
        // one failure spoils one attempt.
        if (!m_refuseTune && m_tunedHz == m_failHz && m_left > 0) {
            --m_left;
            *n = 0;
            return 0;
        }
        return m_inner->readSync(h, b, len, n);
    }
    int cancelAsync(RtlSdrHandle* h) override { return m_inner->cancelAsync(h); }

private:
    std::shared_ptr<RtlSdrReplayApi> m_inner;
    uint32_t m_failHz;
    int m_left;
    bool m_refuseTune;
    uint32_t m_tunedHz = 0;
};

// Power the scan reads from constant bytes b in I and Q.
double constantPowerDbm(uint8_t b) {
    const double x = (b - 127.5) / 127.5;
    return 10.0 * std::log10(2 * x * x + 1e-20) - 20.0;
}

}  // namespace

TEST_F(RtlSdrDeviceTest, PowerScanKeepsOnePointPerStepAndLeavesFailedStepsEmpty) {
    // Steps 473.0 .. 475.0 MHz; the second (473.5) is the strongest, so a
    // scan that dropped or mislabelled it would move the peak.
    const std::map<uint32_t, uint8_t> kLevel = {
        {473000000, 130}, {473500000, 250}, {474000000, 170}, {474500000, 150}, {475000000, 140}};
    const auto gen = [&](uint32_t centerHz, uint32_t, uint64_t, uint8_t* buffer, size_t len) {
        const auto it = kLevel.find(centerHz);
        // Frequencies outside the scan, such as the one set at connect, give 128, the byte just
        // above zero level.
        std::fill(buffer, buffer + len, it == kLevel.end() ? 128 : it->second);
    };
    const struct {
        const char* name;
        bool refuseTune;
        // A step is tried twice. One failure is therefore made good by the second attempt, while
        // two leave the step unmeasured.
        int failures;  // attempts that fail at 473.5 MHz
        size_t points;
        bool secondEmpty;
        const char* warning;  // null: none
    } kCases[] = {
        {"empty-read-twice-leaves-step-2-nan", false, 2, 5, true, "1 of 5 steps failed"},
        {"refused-tune-twice-leaves-step-2-nan", true, 2, 5, true, "1 of 5 steps failed"},
        {"empty-read-once-is-retried", false, 1, 5, false, nullptr},
        {"refused-tune-once-is-retried", true, 1, 5, false, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, because the wrapper counts its failures down and would have
        // none left for the next.
        auto api = std::make_shared<FlakyStepApi>(makeDongle({}, gen), 473500000, c.failures, c.refuseTune);
        RTLSDRDevice device(api, m_audio);
        ASSERT_TRUE(device.connect(0));
        const SweepData sweep = device.performPowerScan(473e6, 475e6, 0);
        // Stops the test if the list is short, since elements 1 and 4 are read below. A failed
        // step keeps its place as NaN, so the index still gives the frequency: element 4 is 475
        // MHz.
        ASSERT_EQ(sweep.powersDbm.size(), c.points);
        EXPECT_EQ(sweep.numPoints, c.points);
        EXPECT_EQ(std::isnan(sweep.powersDbm[1]), c.secondEmpty);
        EXPECT_NEAR(sweep.powersDbm[4], constantPowerDbm(140), 1e-9) << "last step keeps its own frequency";
        if (c.secondEmpty) {
            EXPECT_EQ(sweep.peakFreqHz, 474e6) << "peak among the measured points";
            EXPECT_NEAR(sweep.peakPowerDbm, constantPowerDbm(170), 1e-9);
            // The levels left are 130, 140, 150 and 170. With an even number of points the upper
            // of the two middle ones is taken, 150, and not their mean; the NaN must be left out
            // before sorting, as it has no order.
            EXPECT_NEAR(sweep.noiseFloorDbm, constantPowerDbm(150), 1e-9) << "median of the four measured";
        } else {
            EXPECT_EQ(sweep.peakFreqHz, 473.5e6);
            EXPECT_NEAR(sweep.peakPowerDbm, constantPowerDbm(250), 1e-9);
        }
        if (c.warning) EXPECT_TRUE(m_log->waitFor(c.warning));
    }
}

TEST_F(RtlSdrDeviceTest, PowerScanWithNothingMeasuredGivesAnEmptyList) {
    auto dongle = makeDongle();
    RTLSDRDevice device(dongle, m_audio);
    ASSERT_TRUE(device.connect(0));
    dongle->failReadsAfter(0, -5);
    const SweepData sweep = device.performPowerScan(473e6, 475e6, 0);
    // When no step could be measured the list is empty, rather than five NaN, so a caller can tell
    // a failed scan by its size.
    EXPECT_TRUE(sweep.powersDbm.empty());
    EXPECT_EQ(sweep.numPoints, 0u);
    const Calls calls = dongle->calls();
    // Five steps with two attempts each make ten settling reads. As the settling read fails, the
    // attempt ends there, and the larger measuring read is not made.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "read_sync 4096"), 10) << "each step twice";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "read_sync 32768"), 0) << "nothing came while it settled";
    EXPECT_TRUE(m_log->waitFor("5 of 5 steps failed"));
}
