// The broadcast scanners' plain rules (plans, lock rule, texts, channel
// lookup) and the scanner on a dongle of generated bands and carriers:
// what locks (in a crowded band too), where it tunes and how it reads
// after each retune, rows, STOP, and refusals that measure and release
// nothing.
#include "tovrin.atsc.scanner.model.h"
#include "tovrin.main.status.model.h"

#include "qt.event.wait.h"
#include "sdr.dongle.h"  // PrintTo for QString
#include "tv.scanner.fixture.h"
#include "tovrin.device.types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>
#include <vector>

using namespace QELTQuorvel;
using QELTQuorvel::test::waitFor;
using QELTQuorvel::testing::bandAboveNoise;
using QELTQuorvel::testing::CarrierDongle;

namespace {

// The leading true marks the power as measured. A default TvChannelPower lacks it, and the lock
// rule then leaves the channel entry unchanged.
TvChannelPower powerOf(double signalDbm, double snrDb) { return {true, signalDbm, snrDb}; }

// What a scanner said, in order.
struct ScanRecord {
    std::vector<TvScanChannel> rows;
    std::vector<std::pair<int, int>> indexTotal;
    // The counts start at -1 so that a scan that never finished differs from one that finished
    // with nothing measured or locked. `finishes` exposes a completion reported twice.
    int finishedMeasured = -1, finishedLocked = -1, finishes = 0;
    explicit ScanRecord(TvChannelScanner& scanner) {
        // The lambdas hold this record's address, so it must stay where it was built for as long
        // as the scanner can emit; copying or moving it would leave the signals filling the old
        // one.
        QObject::connect(&scanner, &TvChannelScanner::channelMeasured, [this](TvScanChannel c, int index, int total) {
            rows.push_back(c);
            indexTotal.push_back({index, total});
        });
        QObject::connect(&scanner, &TvChannelScanner::scanFinished, [this](int measured, int locked) {
            finishedMeasured = measured;
            finishedLocked = locked;
            ++finishes;
        });
    }
};

// One whole scan of a plan with the tab's lock threshold, and what it said.
struct WholeScan {
    // The scanner has to be declared before the record: members are built in this order, and the
    // record's constructor connects to the scanner.
    TvChannelScanner scanner;
    ScanRecord record;
    WholeScan(RTLSDRDevice* device, const TvScanPlan& plan, double snrLockDb)
        : scanner(device, plan, "test"), record(scanner) {
        scanner.setThresholds(snrLockDb, -75.0);
    }
    // True once it finished by itself.
    bool run() { return scanner.start(nullptr) && waitFor([&] { return record.finishes == 1; }, 60000); }
};

}  // namespace

// The last centre follows from the first and the spacing: 473 + 37 x 6 = 695 MHz for ATSC and 474
// + 27 x 8 = 690 MHz for DVB-T2. An error of one in the size or the spacing shows at the far end.
TEST(TvScanPlans, CoverTheirBandsAtTheirSpacing) {
    const struct {
        const char* name;
        TvScanPlan plan;
        int size, first, last;
        double firstHz, lastHz;
    } kCases[] = {
        {"atsc-us-uhf-14-to-51", atscScanPlan(), 38, 14, 51, 473e6, 695e6},
        {"dvbt2-eu-uhf-21-to-48", dvbt2ScanPlan(), 28, 21, 48, 474e6, 690e6},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto channels = c.plan.channels();
        ASSERT_EQ(static_cast<int>(channels.size()), c.size);
        EXPECT_EQ(c.plan.size(), c.size);
        EXPECT_EQ(channels.front().channel, c.first);
        EXPECT_EQ(channels.back().channel, c.last);
        EXPECT_EQ(channels.front().frequencyHz, c.firstHz);
        EXPECT_EQ(channels.back().frequencyHz, c.lastHz);
        for (const auto& entry : channels) {
            // An entry not yet measured carries -120 dBm, 0 dB and no lock, which the table shows
            // until a row arrives.
            EXPECT_EQ(entry.signalDbm, -120.0);
            EXPECT_EQ(entry.snrDb, 0.0);
            EXPECT_FALSE(entry.locked);
        }
    }
}

// Both values must be above their thresholds, not equal to them. At 12.0 dB against 12.0 there is
// no lock even at -70 dBm, and -75.0 dBm does not lock even with 25 dB.
TEST(TvLockRule, IsStrictOnBothThresholds) {
    const struct {
        const char* name;
        double signal, snr, snrLock, power;
        bool locked;
    } kCases[] = {
        {"atsc-12.5-db-over-the-floor-locks", -74.0, 12.5, 12.0, -75.0, true},
        {"atsc-snr-exactly-at-threshold-does-not", -70.0, 12.0, 12.0, -75.0, false},
        {"atsc-signal-exactly-at-minimum-power-does-not", -75.0, 25.0, 12.0, -75.0, false},
        {"dvbt2-18-db-locks", -70.0, 18.0, 17.0, -75.0, true},
        {"dvbt2-snr-exactly-17-does-not", -70.0, 17.0, 17.0, -75.0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TvScanChannel entry;
        entry.channel = 20;
        const TvScanChannel out = measuredTvChannel(entry, powerOf(c.signal, c.snr), c.snrLock, c.power);
        EXPECT_EQ(out.locked, c.locked);
        EXPECT_DOUBLE_EQ(out.snrDb, c.snr);
        EXPECT_EQ(out.signalDbm, c.signal);
    }
    // Nothing measured leaves the entry as it was.
    const TvScanChannel none = measuredTvChannel(TvScanChannel{}, TvChannelPower{}, 12.0, -75.0);
    EXPECT_EQ(none.signalDbm, -120.0);
    EXPECT_EQ(none.snrDb, 0.0);
    EXPECT_FALSE(none.locked);
}

// Index 6 is channel 14 + 6 = 20, at 473 + 6 x 6 = 509 MHz. An unmeasured row shows "--" for its
// SNR and an empty last column, so it cannot be mistaken for a measured 0 dB.
TEST(TvScanTexts, RowsAndProgressAtTheSamplePoints) {
    TvScanChannel ch51 = atscScanPlan().channels().back();
    EXPECT_EQ(tvChannelRowTexts(ch51), (QStringList{"51", "695.0 MHz", "-120.0 dBm", "--", ""}));
    TvScanChannel locked = atscScanPlan().channels()[6];
    locked = measuredTvChannel(locked, powerOf(-74.0, 12.5), 12.0, -75.0);
    EXPECT_EQ(tvChannelRowTexts(locked), (QStringList{"20", "509.0 MHz", "-74.0 dBm", "12.5 dB", "SIGNAL"}));

    const struct {
        const char* name;
        TvScanPlan plan;
        int index, value;
        const char* text;
    } kCases[] = {
        {"atsc-channel-20", atscScanPlan(), 6, 18, "Scanning... 7/38  Ch 20  509.0 MHz"},
        {"atsc-first", atscScanPlan(), 0, 2, "Scanning... 1/38  Ch 14  473.0 MHz"},
        {"atsc-last", atscScanPlan(), 37, 100, "Scanning... 38/38  Ch 51  695.0 MHz"},
        {"dvbt2-channel-34", dvbt2ScanPlan(), 13, 50, "Scanning... 14/28  Ch 34  578.0 MHz"},
        {"dvbt2-last", dvbt2ScanPlan(), 27, 100, "Scanning... 28/28  Ch 48  690.0 MHz"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto channels = c.plan.channels();
        // The value is the share of channels including the current one, rounded down: index 6 of
        // 38 gives 700 / 38 = 18, and index 0 gives 2, where rounding to nearest would give 3. The
        // last index reaches exactly 100.
        EXPECT_EQ(tvScanProgressValue(c.index, c.plan.size()), c.value);
        EXPECT_EQ(tvScanProgressText(c.index, c.plan.size(), channels[static_cast<size_t>(c.index)]),
                  QString::fromUtf8(c.text));
    }
}

TEST(TvChannelLookup, TakesTheFirstEntryOfTheNumberAndNothingForJunk) {
    std::vector<TvScanChannel> channels = atscScanPlan().channels();
    channels.push_back(channels[6]);
    channels.back().signalDbm = -50.0;  // a second row of channel 20
    const TvScanChannel* twenty = findTvChannel(channels, "20");
    ASSERT_NE(twenty, nullptr);
    // The result points into the vector passed in, so it is the address that is compared. Such a
    // pointer becomes invalid when the vector is resized.
    EXPECT_EQ(twenty, &channels[6]);
    EXPECT_EQ(findTvChannel(channels, "abc"), nullptr);
    EXPECT_EQ(findTvChannel(channels, "99999999999"), nullptr) << "does not fit an int: channel 0";
    EXPECT_EQ(findTvChannel(channels, "13"), nullptr);
    EXPECT_EQ(tvLockedCount(channels), 0);
}

// A whole band on the air as a scan meets it: two neighbouring multiplexes,
// one too weak to decode, a narrow carrier off a channel's centre, and
// quiet channels everywhere else.
TEST(TvChannelScanner, LocksTheMultiplexesAndTheCarrierAndNothingElse) {
    // The weak band is 3 dB above the noise, under both lock thresholds, while the strong ones are
    // at 20 dB. Neighbouring multiplexes are used to show that the one next door does not spoil a
    // channel's noise estimate.
    const struct {
        const char* name;
        TvScanPlan plan;
        double snrLockDb;
        int strong, weak, carrierChannel;
    } kCases[] = {
        {"atsc", atscScanPlan(), 12.0, 20, 30, 40},
        {"dvbt2", dvbt2ScanPlan(), 17.0, 34, 40, 45},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Channel 20 of the ATSC plan, for example, gives 473 + 6 x (20 - 14) = 509 MHz. The
        // result is in MHz, the unit the dongle fixture takes.
        const auto centreMhz = [&](int channel) {
            return (c.plan.firstCenterHz + c.plan.spacingHz * (channel - c.plan.firstChannel)) / 1e6;
        };
        // The carrier lies 1.5 MHz below its channel's centre, at 627.5 MHz for ATSC channel 40,
        // so a scan that looked only near the centre could miss it.
        CarrierDongle dongle({{centreMhz(c.carrierChannel) - 1.5, -20.0}}, false,
                             {bandAboveNoise(centreMhz(c.strong), c.plan.occupiedHz, 20.0),
                              bandAboveNoise(centreMhz(c.strong + 1), c.plan.occupiedHz, 20.0),
                              bandAboveNoise(centreMhz(c.weak), c.plan.occupiedHz, 3.0)});
        WholeScan scan(dongle.device.get(), c.plan, c.snrLockDb);
        ASSERT_TRUE(scan.run());
        const ScanRecord& record = scan.record;
        ASSERT_EQ(static_cast<int>(record.rows.size()), c.plan.size());
        EXPECT_EQ(record.finishedMeasured, c.plan.size());
        EXPECT_EQ(record.finishedLocked, 3);
        for (size_t j = 0; j < record.rows.size(); ++j) {
            const TvScanChannel& row = record.rows[j];
            SCOPED_TRACE(row.channel);
            // The index is the place in the plan and not the channel number; rows must arrive in
            // plan order with the same total throughout.
            EXPECT_EQ(record.indexTotal[j], std::make_pair(static_cast<int>(j), c.plan.size()));
            const bool multiplex = row.channel == c.strong || row.channel == c.strong + 1;
            EXPECT_EQ(row.locked, multiplex || row.channel == c.carrierChannel);
            // Only the multiplexes have a known level to compare with, and 3 dB is the allowed
            // error on either side of 20.
            if (multiplex) EXPECT_NEAR(row.snrDb, 20.0, 3.0);
        }
        // Each channel is captured at its own centres; each measurement puts
        // the dongle's own tuning back afterwards.
        std::vector<double> tuned = dongle.tunedHz();
        const double restored = dongle.device->centerFrequencyHz();
        // Taking out the dongle's own tuning leaves only the capture centres, which can then be
        // compared in order and number with those the plan asks for.
        tuned.erase(std::remove(tuned.begin(), tuned.end(), restored), tuned.end());
        std::vector<double> want;
        for (const TvScanChannel& entry : c.plan.channels()) {
            // Rounded down, as the recorded tunings are whole hertz while the computed centres
            // need not be.
            for (double hz : tvChannelCaptureCenters(c.plan.span(entry))) want.push_back(std::floor(hz));
        }
        EXPECT_EQ(tuned, want);
        EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle) << "the mode is given back";
        EXPECT_FALSE(scan.scanner.isRunning());
    }
}

// A crowded band: stations alone, beside one stronger neighbour and
// between two, empty channels between stations, a weak band and a narrow
// carrier. Each capture is read only after what came while the tuner
// settled was dropped.
TEST(TvChannelScanner, ACrowdedBandLocksEveryStationAtItsSnrAndNoEmptyChannel) {
    const struct {
        const char* name;
        TvScanPlan plan;
        double snrLockDb;
        bool atsc;
    } kCases[] = {
        {"atsc", atscScanPlan(), 12.0, true},
        {"dvbt2", dvbt2ScanPlan(), 17.0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CarrierDongle dongle({}, false,
                             QELTQuorvel::testing::tvMarketOnAir(c.plan.firstCenterHz / 1e6, c.plan.spacingHz / 1e6,
                                                                 c.atsc, c.plan.occupiedHz));
        WholeScan scan(dongle.device.get(), c.plan, c.snrLockDb);
        ASSERT_TRUE(scan.run());
        const ScanRecord& record = scan.record;
        ASSERT_EQ(static_cast<int>(record.rows.size()), c.plan.size());
        std::vector<QELTQuorvel::testing::TvMarketReading> readings;
        for (size_t j = 0; j < record.rows.size(); ++j)
            readings.push_back({static_cast<int>(j), record.rows[j].locked, record.rows[j].snrDb});
        // Readings carry the place in the plan instead of the channel number, so one expectation
        // serves both plans although their numbering starts at 14 and 21.
        QELTQuorvel::testing::expectTvMarketRead(readings);

        const std::vector<std::string> calls = dongle.api->calls();
        size_t captures = 0;
        for (size_t k = 0; k < calls.size(); ++k) {
            // A capture is recognised by a tuning followed directly by a buffer reset. Tunings
            // without one, such as the return to the dongle's own frequency, are passed over. The
            // end of the list is tested before calls[k + 1] is read.
            if (calls[k].rfind("set_center_freq ", 0) != 0 || k + 1 == calls.size() || calls[k + 1] != "reset_buffer")
                continue;
            ++captures;
            ASSERT_LT(k + 3, calls.size());
            // The short read takes what arrived while the tuner settled, and only the long one may
            // be measured. Swapped or merged, they would let samples of the previous frequency
            // into the result.
            EXPECT_EQ(calls[k + 2], "read_sync 4096") << "after " << calls[k];
            EXPECT_EQ(calls[k + 3], "read_sync 32768") << "after " << calls[k];
        }
        // Without this count the loop above would also pass if it had recognised no capture at
        // all.
        EXPECT_EQ(captures, c.plan.channels().size() * tvChannelCaptureCenters(c.plan.span({})).size());
    }
}

// The carrier at 475.3 MHz lies in channel 14, which spans 470 to 476 MHz, so it is measured first
// and is among the rows whenever the stop comes. That makes the locked count of 1 certain.
TEST(TvChannelScanner, StopKeepsTheRowsAndTheCompletionCountsOnlyWhatWasMeasured) {
    CarrierDongle dongle({{475.3, -20.0}});  // channel 14 locks
    TvChannelScanner scanner(dongle.device.get(), atscScanPlan(), "test");
    ScanRecord record(scanner);
    ASSERT_TRUE(scanner.start(nullptr));
    ASSERT_TRUE(waitFor([&] { return record.rows.size() >= 5; }, 30000));
    scanner.stop();
    EXPECT_FALSE(scanner.isRunning());
    // stop ends the scan at once, but its completion arrives through the event loop, so it has to
    // be waited for. The measured count must equal the rows delivered, including those still
    // queued when stop was called.
    ASSERT_TRUE(waitFor([&] { return record.finishes == 1; }));
    EXPECT_LT(record.rows.size(), 38u);
    EXPECT_EQ(record.finishedMeasured, static_cast<int>(record.rows.size()));
    EXPECT_EQ(record.finishedLocked, tvLockedCount(record.rows));
    EXPECT_EQ(record.finishedLocked, 1);
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);

    // A second scan after one that ended runs the plan again.
    record.rows.clear();
    // The rows are cleared but `finishes` is not, hence the wait for 2 and the full 38 rows of the
    // second scan alone.
    ASSERT_TRUE(scanner.start(nullptr));
    ASSERT_TRUE(waitFor([&] { return record.finishes == 2; }, 60000));
    EXPECT_EQ(record.rows.size(), 38u);
}

// STOP and SCAN before the GUI took the stopped scan's rows and end (or a
// SCAN just as a scan ended by itself): what the old scan still had queued
// must not land in the new one.
TEST(TvChannelScanner, AStoppedScansQueuedRowsAndEndDoNotLandInTheNextScan) {
    CarrierDongle dongle({{475.3, -20.0}});
    TvChannelScanner scanner(dongle.device.get(), atscScanPlan(), "test");
    ScanRecord record(scanner);
    ASSERT_TRUE(scanner.start(nullptr));
    // Sleeping does not run the event loop, so the rows stay queued across the stop and the new
    // start, which is the situation wanted here. A waitFor would deliver them too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few rows queued, none delivered
    scanner.stop();
    ASSERT_TRUE(scanner.start(nullptr));
    // Waits for at least one end and then demands exactly one, so a surplus end of the stopped
    // scan is reported as a failure and not as a timeout.
    ASSERT_TRUE(waitFor([&] { return record.finishes >= 1; }, 60000));
    EXPECT_EQ(record.finishes, 1);
    EXPECT_EQ(record.finishedMeasured, 38) << "the first end came from the stopped scan";
    ASSERT_EQ(record.rows.size(), 38u);
    // A leftover row would repeat an index such as 0 or 1; an unbroken run from 0 to 37 shows that
    // every row belongs to the new scan.
    for (size_t j = 0; j < record.indexTotal.size(); ++j) ASSERT_EQ(record.indexTotal[j].first, static_cast<int>(j));
}

TEST(TvChannelScanner, ARefusedScanMeasuresAndReleasesNothing) {
    CarrierDongle dongle;
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::ADSBTracking));
    // Clears what the fixture and the mode request did, so any call found later was made by the
    // scanner.
    dongle.api->clearCalls();
    TvChannelScanner scanner(dongle.device.get(), dvbt2ScanPlan(), "test");
    ScanRecord record(scanner);
    QString refusal;
    EXPECT_FALSE(scanner.start(&refusal));
    EXPECT_EQ(refusal, "SDR busy: ADS-B Tracking");
    // Delivers anything queued, so that rows or an end emitted by mistake would be counted below.
    QCoreApplication::processEvents();
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::ADSBTracking) << "no releaseMode took the owner's mode";
    EXPECT_TRUE(dongle.api->calls().empty()) << "nothing measured, nothing restored";
    EXPECT_TRUE(record.rows.empty());
    EXPECT_EQ(record.finishes, 0);

    // The mode is released before the dongle is disconnected, so the refusal that follows can only
    // be about the missing device. A null device must give the same text.
    dongle.device->releaseMode();
    dongle.device->disconnect();
    EXPECT_FALSE(scanner.start(&refusal));
    EXPECT_EQ(refusal, "No SDR connected");
    TvChannelScanner orphan(nullptr, atscScanPlan(), "test");
    EXPECT_FALSE(orphan.start(&refusal));
    EXPECT_EQ(refusal, "No SDR connected");
}

// During an ATSC scan the RTL-SDR row read "DVB-T Scan 98.7 MHz idle": the
// wrong feature and the tuning the scan returns to between channels.
TEST(TvChannelScanner, TheDonglesRowNamesTheScanAndTheChannelItReads) {
    CarrierDongle dongle;
    dongle.device->setFrequency(98.7e6);
    TvChannelScanner scanner(dongle.device.get(), atscScanPlan(), "atsc");
    ScanRecord record(scanner);
    // Reads the device's state each time it is called, so the same lambda gives the row during the
    // scan and after it.
    auto row = [&] { return rtlSdrStatusText(dongle.device->activity(), dongle.device->deviceInfo()); };
    ASSERT_TRUE(scanner.start(nullptr));
    ASSERT_TRUE(waitFor([&] { return record.rows.size() >= 2; }, 30000));
    const QString during = row();
    scanner.stop();
    // Only the first digit is fixed, since the channel being read depends on timing; the plan's
    // first five channels lie at 473 to 497 MHz.
    EXPECT_TRUE(during.startsWith("Active | ATSC Scan 4")) << during.toStdString();
    EXPECT_TRUE(during.contains(" MHz scanning  ")) << during.toStdString();
    EXPECT_FALSE(during.contains("98.7")) << during.toStdString();
    EXPECT_EQ(row(), "Active | FM 98.7 MHz idle  24-1766 MHz") << "given back";
    // The mode alone cannot tell the standards apart, as ATSC viewing also runs under DVBTView;
    // the module name supplies the difference.
    EXPECT_EQ(tvFeatureName("dvbt2", SDRDeviceMode::DVBTView), "DVB-T2 View");
}
