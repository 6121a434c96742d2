// DVB-T channel plans, the lock rule and its log line, and the scan engine on
// a replay dongle: stop mid-scan, refused mode, back-to-back scans, a
// generated carrier found at its channel, a generated band's multiplexes
// locked, and every station of a crowded band locked at its SNR.
#include "tovrin.dvbt.scanner.h"

#include "module.log.capture.h"
#include "sdr.dongle.h"
#include "tv.scanner.fixture.h"
#include "tovrin.device.rtlsdr.carriers.h"
#include "tovrin.device.types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

// Every emission of one engine, in order of delivery.
struct Recorder {
    // The tests read these fields without a lock. That holds because the engine's emissions reach
    // the lambdas on the test's own thread, either inside startScan() or while events are pumped.
    std::vector<int> progress;  // current, per scanProgress
    int progressTotal = 0;
    std::vector<DVBTChannel> channels;
    // One entry per finished or stopped scan, each with that scan's full list. `channels` by
    // contrast keeps growing across scans.
    std::vector<std::vector<DVBTChannel>> completes;
    std::vector<QString> errors;

    explicit Recorder(DVBTScanEngine& engine) {
        QObject::connect(&engine, &DVBTScanEngine::scanProgress, [this](int current, int total, double) {
            progress.push_back(current);
            progressTotal = total;
        });
        QObject::connect(&engine, &DVBTScanEngine::channelScanned,
                         [this](const DVBTChannel& c) { channels.push_back(c); });
        QObject::connect(&engine, &DVBTScanEngine::scanComplete,
                         [this](const std::vector<DVBTChannel>& all) { completes.push_back(all); });
        QObject::connect(&engine, &DVBTScanEngine::scanError, [this](const QString& e) { errors.push_back(e); });
    }
};

// The leading `true` marks the power as measured. A default TvChannelPower has no measurement and
// becomes -120 dBm with 0 dB SNR.
TvChannelPower powerOf(double signalDbm, double snrDb) { return {true, signalDbm, snrDb}; }

}  // namespace

TEST(DvbtFrequencyTable, RegionTextsPickTheirPlans) {
    // The last frequency follows from the first, the spacing and the count: Europe UHF ends at 474
    // + 48 * 8 = 858 MHz on channel 21 + 49 - 1 = 69, and Europe VHF III at 177.5 + 7 * 7 = 226.5
    // MHz on channel 12.
    const struct {
        const char* name;
        std::string region;
        size_t entries;
        int32_t firstChannel;
        double firstHz, lastHz;
        uint8_t bandwidth;
    } kCases[] = {
        {"europe-uhf", "Europe UHF (8 MHz)", 49, 21, 474000000, 858000000, 8},
        {"europe-vhf-iii", "Europe VHF III (7 MHz)", 8, 5, 177500000, 226500000, 7},
        {"australia", "Australia UHF (7 MHz)", 42, 28, 529500000, 816500000, 7},
        {"north-america", "North America (6 MHz)", 38, 14, 473000000, 695000000, 6},
        {"japan-base-is-whole-hertz", "Japan UHF (6 MHz)", 50, 13, 473142857, 767142857, 6},
        {"unmatched-text-falls-back-to-europe-uhf", "Atlantis (9 MHz)", 49, 21, 474000000, 858000000, 8},
        {"matching-is-case-sensitive", "japan uhf", 49, 21, 474000000, 858000000, 8},
        {"empty-text-falls-back", "", 49, 21, 474000000, 858000000, 8},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto plan = DVBTFrequencyTable::getChannelsForRegion(c.region);
        // This has to stop the test on a mismatch, since front() and back() of an empty plan would
        // be undefined.
        ASSERT_EQ(plan.size(), c.entries);
        EXPECT_EQ(plan.front().channel, c.firstChannel);
        EXPECT_EQ(plan.back().channel, c.firstChannel + static_cast<int32_t>(c.entries) - 1);
        // Exact comparison is fine here: these are whole hertz values, which a double holds
        // without rounding.
        EXPECT_EQ(plan.front().frequencyHz, c.firstHz);
        EXPECT_EQ(plan.back().frequencyHz, c.lastHz);
        // Numbers must rise by exactly one and frequencies must rise too, so an entry's place in
        // the plan also gives its channel number. The scan tests index results that way.
        for (size_t k = 1; k < plan.size(); ++k) {
            EXPECT_EQ(plan[k].channel, plan[k - 1].channel + 1);
            EXPECT_GT(plan[k].frequencyHz, plan[k - 1].frequencyHz);
            EXPECT_EQ(plan[k].bandwidthMHz, c.bandwidth);
        }
    }
}

// The tab's "SNR lock threshold" was stored and never used: the rule stayed
// at 5 dB whatever the user set, so a 10 dB station locked at 15 dB too.
TEST(DvbtScanRules, LockNeedsBothStrictEdgesAtTheThresholdInForceAndTheLogLineReadsFixed) {
    const DVBTFrequencyEntry entry{21, 474000000, 8};
    // A lock needs signal above -60 dBm and SNR above the threshold, and equality fails on both
    // sides. A 10 dB station therefore locks at threshold 5 but not at 15, and a very strong
    // signal with 2 dB SNR does not lock at all.
    const struct {
        const char* name;
        TvChannelPower power;
        double snrLockDb;
        double signal, snr;
        bool locked;
    } kCases[] = {
        {"just-above-both-edges-locks", powerOf(-59.9, 5.1), 5.0, -59.9, 5.1, true},
        {"signal-exactly-minus-60-does-not-lock", powerOf(-60.0, 20.0), 5.0, -60.0, 20.0, false},
        {"snr-exactly-at-the-threshold-does-not-lock", powerOf(-50.0, 5.0), 5.0, -50.0, 5.0, false},
        {"strong-but-flat-does-not-lock", powerOf(-30.0, 2.0), 5.0, -30.0, 2.0, false},
        {"nothing-measured", TvChannelPower{}, 5.0, -120.0, 0.0, false},
        {"10-db-station-at-threshold-5-locks", powerOf(-45.0, 10.0), 5.0, -45.0, 10.0, true},
        {"10-db-station-at-threshold-15-does-not", powerOf(-45.0, 10.0), 15.0, -45.0, 10.0, false},
        {"10-db-station-at-the-default-does-not", powerOf(-45.0, 10.0), kDVBTDefaultLockSnrDb, -45.0, 10.0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const DVBTChannel channel = dvbtChannelFromPower(entry, c.power, 1234, c.snrLockDb);
        EXPECT_EQ(channel.channel, 21);
        EXPECT_EQ(channel.frequencyHz, 474000000.0);
        EXPECT_EQ(channel.bandwidthMHz, 8);
        EXPECT_EQ(channel.timestamp, 1234);
        EXPECT_DOUBLE_EQ(channel.signalDbm, c.signal);
        EXPECT_NEAR(channel.snrDb, c.snr, 1e-9);
        EXPECT_EQ(channel.locked, c.locked);
    }

    // -55.25 and 9.5 are exact in binary, so the six printed decimals hold no rounding noise.
    DVBTChannel measured = dvbtChannelFromPower(entry, powerOf(-55.25, 9.5), 0, 5.0);
    EXPECT_EQ(dvbtChannelLogLine(measured), "Ch 21 (474.000000 MHz): -55.250000 dBm, SNR 9.500000 dB LOCKED");
    // The LOCKED suffix follows the stored flag alone. The line does not work the rule out again
    // from the two values.
    measured.locked = false;
    EXPECT_EQ(dvbtChannelLogLine(measured), "Ch 21 (474.000000 MHz): -55.250000 dBm, SNR 9.500000 dB");
}

TEST(DvbtScanEngine, StartRefusalsAreEmittedBeforeStartReturns) {
    DVBTScanEngine noDevice(nullptr);
    Recorder none(noDevice);
    // No events are pumped before the check, so the refusal must be emitted inside startScan()
    // itself.
    noDevice.startScan("Europe UHF (8 MHz)");
    EXPECT_EQ(none.errors, std::vector<QString>{"RTL-SDR device not connected"});
    EXPECT_FALSE(noDevice.isRunning());

    SdrDongle dongle;
    // The device object exists but is no longer connected. The engine must ask for the connection
    // as well as test the pointer, and both cases give the same text.
    dongle.device->disconnect();
    DVBTScanEngine unplugged(dongle.device.get());
    Recorder gone(unplugged);
    unplugged.startScan("Europe UHF (8 MHz)");
    EXPECT_EQ(gone.errors, std::vector<QString>{"RTL-SDR device not connected"});
}

TEST(DvbtScanEngine, RefusedModeGivesOneErrorAndNothingElse) {
    SdrDongle dongle;
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::AMFMRadio));
    // Drops the calls made while the dongle was being set up, so the check at the end sees the
    // scan's calls only.
    dongle.api->clearCalls();
    DVBTScanEngine engine(dongle.device.get());
    Recorder rec(engine);
    engine.startScan("Europe VHF III (7 MHz)");
    // Unlike a missing device, a held mode is found out by the worker, so this error arrives
    // through the event loop and needs pumping.
    ASSERT_TRUE(pumpEventsUntil([&] { return !rec.errors.empty(); }));
    engine.stopScan();  // joins the finished worker: nothing more can be posted
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.errors, std::vector<QString>{"Failed to acquire SDR for DVB-T scanning: AM/FM Radio holds it"});
    EXPECT_TRUE(rec.progress.empty());
    EXPECT_TRUE(rec.channels.empty());
    EXPECT_TRUE(rec.completes.empty());
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::AMFMRadio) << "the radio keeps the dongle";
    EXPECT_TRUE(dongle.api->callsWithout("read_sync").empty()) << "no tuning while another feature owns it";
}

TEST(DvbtScanEngine, StopDuringTheThirdChannelDeliversThreeAndAPartialComplete) {
    // The generator runs on the worker's thread, hence the atomics. The dongle is built before the
    // engine, so the engine's address is handed over later through this pointer.
    std::atomic<DVBTScanEngine*> engineSeen{nullptr};
    std::atomic<bool> inThird{false};
    // Europe VHF III: of all captures only two of the third channel's (7,
    // 191.5 MHz) lie within 190.5-192.5 MHz. The first of them waits until
    // the stop has cleared the running flag, so the stop falls inside that
    // channel on any machine.
    SdrDongle dongle(RtlSdrTunerKind::R820T, [&](uint32_t centerHz, uint32_t, uint64_t, uint8_t* buffer, size_t len) {
        // The exchange comes last in the condition, so reads outside the range leave the flag
        // alone and only the first read inside it waits. The deadline keeps a scan that is never
        // stopped from hanging the test.
        if (centerHz >= 190500000 && centerHz <= 192500000 && !inThird.exchange(true)) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (engineSeen.load() && engineSeen.load()->isRunning() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (size_t k = 0; k < len; ++k) buffer[k] = k % 2 ? 128 : 130;
    });
    DVBTScanEngine engine(dongle.device.get());
    // This must be set before the scan starts: with a null pointer the generator's wait ends at
    // once and the stop could miss the third channel.
    engineSeen.store(&engine);
    Recorder rec(engine);
    auto log = Testing::ModuleLogCapture::attach("dvbt");
    engine.startScan("Europe VHF III (7 MHz)");
    EXPECT_TRUE(engine.isRunning());
    ASSERT_TRUE(pumpEventsUntil([&] { return inThird.load(); }));
    // Clearing the running flag lets the held read go on, and the call then joins the worker. The
    // third channel is still measured to its end and delivered instead of being thrown away.
    engine.stopScan();
    EXPECT_FALSE(engine.isRunning());
    // The partial completion was posted by the worker, so it arrives only when events are pumped
    // after the stop.
    ASSERT_TRUE(pumpEventsUntil([&] { return !rec.completes.empty(); }));

    EXPECT_EQ(rec.progress, (std::vector<int>{1, 2, 3}));
    // The total stays the size of the whole plan even though the scan ended after three channels.
    EXPECT_EQ(rec.progressTotal, 8);
    ASSERT_EQ(rec.channels.size(), 3u);
    EXPECT_EQ(rec.channels[2].channel, 7);
    EXPECT_EQ(rec.channels[2].frequencyHz, 191500000.0);
    EXPECT_EQ(rec.channels[2].bandwidthMHz, 7);
    ASSERT_EQ(rec.completes.size(), 1u);
    ASSERT_EQ(rec.completes[0].size(), 3u);
    EXPECT_EQ(rec.completes[0][2].channel, 7);
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle) << "the mode is released";
    EXPECT_TRUE(log->has("INFO Scan worker completed: 3 channels scanned"));
    const auto lines = log->linesAfter("INFO Scan worker completed: 3 channels scanned");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Starting DVB-T scan: Europe VHF III (7 MHz) (8 channels)"),
              lines.end());
    log->detach();
}

TEST(DvbtScanEngine, ASecondScanAfterAFinishedOneStartsAndARunningOneRefuses) {
    SdrDongle dongle;
    DVBTScanEngine engine(dongle.device.get());
    Recorder rec(engine);
    engine.startScan("Europe VHF III (7 MHz)");
    // Started again with no events pumped in between. The refusal comes at once, and the first
    // scan runs on to all eight channels.
    engine.startScan("Europe VHF III (7 MHz)");
    EXPECT_EQ(rec.errors, std::vector<QString>{"Scan already in progress"});
    ASSERT_TRUE(pumpEventsUntil([&] { return !rec.completes.empty(); }, 15000));
    EXPECT_EQ(rec.completes[0].size(), 8u);
    EXPECT_FALSE(engine.isRunning());

    rec.errors.clear();
    // The first worker has finished by itself and no stopScan() was called, so startScan() has to
    // clear up after that worker before it launches another.
    engine.startScan("Europe VHF III (7 MHz)");
    EXPECT_TRUE(rec.errors.empty());
    ASSERT_TRUE(pumpEventsUntil([&] { return rec.completes.size() == 2; }, 15000));
    EXPECT_EQ(rec.completes[1].size(), 8u);
    // The recorder keeps both scans: 8 + 8 channels.
    EXPECT_EQ(rec.channels.size(), 16u);
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
}

// STOP and SCAN again before the GUI took the stopped scan's emissions: the
// new scan's listeners hear the new scan only.
TEST(DvbtScanEngine, AStoppedScansQueuedEmissionsDoNotLandInTheNextScan) {
    SdrDongle dongle;
    DVBTScanEngine engine(dongle.device.get());
    Recorder rec(engine);
    engine.startScan("Europe VHF III (7 MHz)");
    // Sleeping without pumping is the point: whatever the worker emits stays in the event queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a channel or two queued, none delivered
    engine.stopScan();
    // The first scan's progress, channels and partial completion are still queued here, and the
    // new start must make them void. If they got through, the first completion would be short and
    // the progress list would begin with the old scan's numbers.
    engine.startScan("Europe VHF III (7 MHz)");
    ASSERT_TRUE(pumpEventsUntil([&] { return !rec.completes.empty(); }, 15000));
    ASSERT_EQ(rec.completes.size(), 1u);
    EXPECT_EQ(rec.completes[0].size(), 8u) << "the first complete came from the stopped scan";
    EXPECT_EQ(rec.progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(rec.channels.size(), 8u);
    EXPECT_TRUE(rec.errors.empty());
}

TEST(DvbtScanEngine, AGeneratedCarrierShowsAtItsChannelOnly) {
    GeneratedCarrier carrier;
    carrier.frequencyHz = 490e6;  // channel 23's centre
    carrier.levelDbfs = -10.0;
    SdrDongle dongle(RtlSdrTunerKind::R820T, makeCarrierGenerator({carrier}));
    DVBTScanEngine engine(dongle.device.get());
    Recorder rec(engine);
    // Ends the scan once the upper neighbour is reported, which saves measuring the rest of the 49
    // channels. The worker may be a channel or more ahead by then, so the count below is a lower
    // bound.
    QObject::connect(&engine, &DVBTScanEngine::channelScanned, [&](const DVBTChannel& c) {
        if (c.channel == 24) engine.stopScan();
    });
    engine.startScan("Europe UHF (8 MHz)");
    ASSERT_TRUE(pumpEventsUntil([&] { return !rec.completes.empty(); }));
    ASSERT_GE(rec.channels.size(), 4u);
    // Index 0 is channel 21, so 22, 23 and 24 sit at 1, 2 and 3.
    const DVBTChannel& ch22 = rec.channels[1];
    const DVBTChannel& ch23 = rec.channels[2];
    const DVBTChannel& ch24 = rec.channels[3];
    ASSERT_EQ(ch23.channel, 23);
    // The scan reads power as dBFS of I and Q together less 20 dB.
    EXPECT_NEAR(ch23.signalDbm, carrier.levelDbfs - 20.0, 1.5);
    for (const DVBTChannel* quiet : {&ch22, &ch24}) {
        SCOPED_TRACE(quiet->channel);
        // The carrier must not leak into its neighbours: they stay at least 25 dB below it, at the
        // noise level of channel 21, which lies two channels away.
        EXPECT_LT(quiet->signalDbm, ch23.signalDbm - 25.0);
        EXPECT_NEAR(quiet->signalDbm, rec.channels[0].signalDbm, 3.0) << "the same noise as channel 21";
        EXPECT_FALSE(quiet->locked);
    }
}

// A band on the air as the scan meets it: two neighbouring multiplexes, one
// too weak to decode, a narrow carrier 1.5 MHz below a channel's centre, and
// quiet channels everywhere else.
TEST(DvbtScanEngine, LocksTheMultiplexesAndTheCarrierAndNothingElse) {
    // A multiplex fills less than its channel's spacing, so the generated bands take their width
    // from this function instead of the full 8 MHz.
    const double occupiedHz = dvbtOccupiedHz(8);
    SdrDongle dongle(RtlSdrTunerKind::R820T,
                     makeCarrierGenerator({bandAboveNoise(490.0, occupiedHz, 20.0),  // channel 23
                                           bandAboveNoise(498.0, occupiedHz, 20.0),  // 24
                                           bandAboveNoise(546.0, occupiedHz, 3.0),   // 30
                                           plainCarrier(624.5, -20.0)}));            // 40
    DVBTScanEngine engine(dongle.device.get());
    Recorder rec(engine);
    auto log = Testing::ModuleLogCapture::attach("dvbt");
    engine.startScan("Europe UHF (8 MHz)");
    // A full pass over 49 channels needs a far longer limit than the 8-channel plan.
    ASSERT_TRUE(pumpEventsUntil([&] { return !rec.completes.empty(); }, 60000));
    ASSERT_EQ(rec.channels.size(), 49u);
    for (const DVBTChannel& channel : rec.channels) {
        SCOPED_TRACE(channel.channel);
        const bool multiplex = channel.channel == 23 || channel.channel == 24;
        // Channel 30 carries a band only 3 dB above the noise, well under the lock threshold, so
        // it has to read unlocked like the empty ones. Channel 40 is 474 + 19 * 8 = 626 MHz, with
        // its carrier at 624.5.
        EXPECT_EQ(channel.locked, multiplex || channel.channel == 40);
        // The SNR is checked for the multiplexes only. They were generated at a known 20 dB above
        // the noise, while the narrow carrier was given as a plain level.
        if (multiplex) EXPECT_NEAR(channel.snrDb, 20.0, 3.0);
        EXPECT_TRUE(log->has("INFO " + dvbtChannelLogLine(channel)));
    }
    log->detach();
}

// Stations side by side, as in a large market: each reads locked at its
// true SNR whether or not its neighbours are on the air, the empty
// channels between them stay unlocked, and every channel's log line says so.
TEST(DvbtScanEngine, ACrowdedBandLocksEveryStationAtItsSnrAndNoEmptyChannel) {
    // The two regions differ in channel width and plan length. Each gets its own dongle and
    // engine, so nothing carries over between the passes.
    for (const char* region : {"Europe UHF (8 MHz)", "North America (6 MHz)"}) {
        SCOPED_TRACE(region);
        const std::vector<DVBTFrequencyEntry> plan = DVBTFrequencyTable::getChannelsForRegion(region);
        // Channel spacing equals the bandwidth in these plans, so one number places all the
        // stations.
        const double spacingMhz = plan.at(0).bandwidthMHz;
        SdrDongle dongle(RtlSdrTunerKind::R820T,
                         makeCarrierGenerator(tvMarketOnAir(plan[0].frequencyHz / 1e6, spacingMhz, false,
                                                            dvbtOccupiedHz(plan[0].bandwidthMHz))));
        DVBTScanEngine engine(dongle.device.get());
        Recorder rec(engine);
        auto log = Testing::ModuleLogCapture::attach("dvbt");
        engine.startScan(region);
        ASSERT_TRUE(pumpEventsUntil([&] { return !rec.completes.empty(); }, 60000));
        // Has to hold before the loop, because a reading is matched to its station by its position
        // in the plan.
        ASSERT_EQ(rec.channels.size(), plan.size());
        std::vector<TvMarketReading> readings;
        for (size_t j = 0; j < rec.channels.size(); ++j) {
            readings.push_back({static_cast<int>(j), rec.channels[j].locked, rec.channels[j].snrDb});
            EXPECT_TRUE(log->has("INFO " + dvbtChannelLogLine(rec.channels[j])));
        }
        expectTvMarketRead(readings);
        log->detach();
    }
}

TEST(DvbtScanEngine, AChannelWhoseStepsAllFailIsReportedUnmeasured) {
    SdrDongle dongle;
    // Makes the reads fail from the first one on, so no step of any channel yields samples.
    dongle.api->failReadsAfter(0, -5);
    DVBTScanEngine engine(dongle.device.get());
    Recorder rec(engine);
    // Connected after the recorder, and Qt calls slots in the order they were connected, so the
    // channel is already recorded when the stop is asked for.
    QObject::connect(&engine, &DVBTScanEngine::channelScanned, [&](const DVBTChannel&) { engine.stopScan(); });
    engine.startScan("Europe VHF III (7 MHz)");
    ASSERT_TRUE(pumpEventsUntil([&] { return !rec.completes.empty(); }));
    // The worker may measure a few more before the stop from the first
    // report reaches it; each of them failed the same way.
    ASSERT_GE(rec.channels.size(), 1u);
    EXPECT_EQ(rec.channels[0].channel, 5);
    EXPECT_EQ(rec.channels[0].signalDbm, -120.0);
    EXPECT_EQ(rec.channels[0].snrDb, 0.0);
    EXPECT_FALSE(rec.channels[0].locked);
    // A failed channel still carries the time of the attempt. Only its power and SNR fall back to
    // the unmeasured values.
    EXPECT_GT(rec.channels[0].timestamp, 0);
}

TEST(DvbtScanEngine, DestroyingAScanningEngineJoinsItsWorkerAndReleasesTheDongle) {
    SdrDongle dongle;
    {
        DVBTScanEngine engine(dongle.device.get());
        engine.startScan("Europe UHF (8 MHz)");
        // Waits until the worker really holds the dongle. Destroyed earlier, the engine might
        // never have taken it and the release would go untested.
        ASSERT_TRUE(pumpEventsUntil([&] { return dongle.device->ownerMode() == SDRDeviceMode::DVBTScan; }));
    }
    // Checked before any event is pumped: the destructor itself must wait for the worker and see
    // the mode released.
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);
    QCoreApplication::processEvents();  // emissions posted to the gone engine are dropped
}
