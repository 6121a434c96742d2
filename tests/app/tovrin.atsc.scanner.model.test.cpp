// The broadcast scanners' plain rules (plans, lock rule, texts, channel
// lookup) and the scanner on a dongle of generated carriers: spans, rows,
// STOP, and refusals that measure and release nothing.
#include "tovrin.atsc.scanner.model.h"

#include "qt.event.wait.h"
#include "sdr.dongle.h"  // PrintTo for QString
#include "tv.scanner.fixture.h"
#include "tovrin.device.types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace QELTQuorvel;
using QELTQuorvel::test::waitFor;
using QELTQuorvel::testing::CarrierDongle;

namespace {

SweepData sweepOf(double peakDbm, double floorDbm) {
    SweepData sweep;
    sweep.powersDbm = {floorDbm, peakDbm, floorDbm};
    sweep.peakPowerDbm = peakDbm;
    sweep.noiseFloorDbm = floorDbm;
    return sweep;
}

// What a scanner said, in order.
struct ScanRecord {
    std::vector<TvScanChannel> rows;
    std::vector<std::pair<int, int>> indexTotal;
    int finishedMeasured = -1, finishedLocked = -1, finishes = 0;
    explicit ScanRecord(TvChannelScanner& scanner) {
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

}  // namespace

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
            EXPECT_EQ(entry.signalDbm, -120.0);
            EXPECT_EQ(entry.snrDb, 0.0);
            EXPECT_FALSE(entry.locked);
        }
    }
}

TEST(TvLockRule, IsStrictOnBothThresholds) {
    const struct {
        const char* name;
        double peak, floor, snrLock, power;
        bool locked;
        double snr;
    } kCases[] = {
        {"atsc-12.5-db-over-the-floor-locks", -74.0, -86.5, 12.0, -75.0, true, 12.5},
        {"atsc-snr-exactly-at-threshold-does-not", -70.0, -82.0, 12.0, -75.0, false, 12.0},
        {"atsc-peak-exactly-at-minimum-power-does-not", -75.0, -100.0, 12.0, -75.0, false, 25.0},
        {"dvbt2-18-db-locks", -70.0, -88.0, 17.0, -75.0, true, 18.0},
        {"dvbt2-snr-exactly-17-does-not", -70.0, -87.0, 17.0, -75.0, false, 17.0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TvScanChannel entry;
        entry.channel = 20;
        const TvScanChannel out = measuredTvChannel(entry, sweepOf(c.peak, c.floor), c.snrLock, c.power);
        EXPECT_EQ(out.locked, c.locked);
        EXPECT_DOUBLE_EQ(out.snrDb, c.snr);
        EXPECT_EQ(out.signalDbm, c.peak);
    }
    // A sweep that measured nothing leaves the entry as it was.
    const TvScanChannel none = measuredTvChannel(TvScanChannel{}, SweepData{}, 12.0, -75.0);
    EXPECT_EQ(none.signalDbm, -120.0);
    EXPECT_EQ(none.snrDb, 0.0);
    EXPECT_FALSE(none.locked);
}

TEST(TvScanTexts, RowsAndProgressAtTheSamplePoints) {
    TvScanChannel ch51 = atscScanPlan().channels().back();
    EXPECT_EQ(tvChannelRowTexts(ch51), (QStringList{"51", "695.0 MHz", "-120.0 dBm", "--", ""}));
    TvScanChannel locked = atscScanPlan().channels()[6];
    locked = measuredTvChannel(locked, sweepOf(-74.0, -86.5), 12.0, -75.0);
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
    EXPECT_EQ(twenty, &channels[6]);
    EXPECT_EQ(findTvChannel(channels, "abc"), nullptr);
    EXPECT_EQ(findTvChannel(channels, "99999999999"), nullptr) << "does not fit an int: channel 0";
    EXPECT_EQ(findTvChannel(channels, "13"), nullptr);
    EXPECT_EQ(tvLockedCount(channels), 0);
}

TEST(TvChannelScanner, MeasuresEachChannelOverItsOwnSpanAndLocksOnlyTheCarrier) {
    const struct {
        const char* name;
        TvScanPlan plan;
        double carrierMhz;
        int lockedChannel;
        double firstLowHz, firstHighHz, lastHighHz;
    } kCases[] = {
        // Heard at three of the seven steps of channel 20 only: the median
        // stays on the noise.
        {"atsc", atscScanPlan(), 510.3, 20, 471.5e6, 474.5e6, 696.5e6},
        {"dvbt2", dvbt2ScanPlan(), 579.6, 34, 472.0e6, 476.0e6, 692.0e6},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CarrierDongle dongle({{c.carrierMhz, -20.0}});
        TvChannelScanner scanner(dongle.device.get(), c.plan, "test");
        ScanRecord record(scanner);
        ASSERT_TRUE(scanner.start(nullptr));
        ASSERT_TRUE(waitFor([&] { return record.finishes == 1; }, 60000));
        ASSERT_EQ(static_cast<int>(record.rows.size()), c.plan.size());
        EXPECT_EQ(record.finishedMeasured, c.plan.size());
        EXPECT_EQ(record.finishedLocked, 1);
        for (size_t j = 0; j < record.rows.size(); ++j) {
            EXPECT_EQ(record.indexTotal[j], std::make_pair(static_cast<int>(j), c.plan.size()));
            EXPECT_EQ(record.rows[j].locked, record.rows[j].channel == c.lockedChannel) << record.rows[j].channel;
        }
        // Each sweep puts the dongle's own tuning back afterwards; the rest
        // are the sweeps' steps.
        std::vector<double> tuned = dongle.tunedHz();
        const double restored = dongle.device->centerFrequencyHz();
        tuned.erase(std::remove(tuned.begin(), tuned.end(), restored), tuned.end());
        std::vector<double> firstSpan;
        for (double f = c.firstLowHz; f <= c.firstHighHz; f += 500000.0) firstSpan.push_back(f);
        ASSERT_GE(tuned.size(), firstSpan.size());
        EXPECT_EQ(std::vector<double>(tuned.begin(), tuned.begin() + static_cast<long>(firstSpan.size())), firstSpan);
        EXPECT_EQ(*std::min_element(tuned.begin(), tuned.end()), c.firstLowHz);
        EXPECT_EQ(*std::max_element(tuned.begin(), tuned.end()), c.lastHighHz);
        EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle) << "the mode is given back";
        EXPECT_FALSE(scanner.isRunning());
    }
}

TEST(TvChannelScanner, StopKeepsTheRowsAndTheCompletionCountsOnlyWhatWasMeasured) {
    CarrierDongle dongle({{475.3, -20.0}});  // channel 14 locks
    TvChannelScanner scanner(dongle.device.get(), atscScanPlan(), "test");
    ScanRecord record(scanner);
    ASSERT_TRUE(scanner.start(nullptr));
    ASSERT_TRUE(waitFor([&] { return record.rows.size() >= 5; }, 30000));
    scanner.stop();
    EXPECT_FALSE(scanner.isRunning());
    ASSERT_TRUE(waitFor([&] { return record.finishes == 1; }));
    EXPECT_LT(record.rows.size(), 38u);
    EXPECT_EQ(record.finishedMeasured, static_cast<int>(record.rows.size()));
    EXPECT_EQ(record.finishedLocked, tvLockedCount(record.rows));
    EXPECT_EQ(record.finishedLocked, 1);
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::Idle);

    // A second scan after one that ended runs the plan again.
    record.rows.clear();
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few rows queued, none delivered
    scanner.stop();
    ASSERT_TRUE(scanner.start(nullptr));
    ASSERT_TRUE(waitFor([&] { return record.finishes >= 1; }, 60000));
    EXPECT_EQ(record.finishes, 1);
    EXPECT_EQ(record.finishedMeasured, 38) << "the first end came from the stopped scan";
    ASSERT_EQ(record.rows.size(), 38u);
    for (size_t j = 0; j < record.indexTotal.size(); ++j) ASSERT_EQ(record.indexTotal[j].first, static_cast<int>(j));
}

TEST(TvChannelScanner, ARefusedScanMeasuresAndReleasesNothing) {
    CarrierDongle dongle;
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::ADSBTracking));
    dongle.api->clearCalls();
    TvChannelScanner scanner(dongle.device.get(), dvbt2ScanPlan(), "test");
    ScanRecord record(scanner);
    QString refusal;
    EXPECT_FALSE(scanner.start(&refusal));
    EXPECT_EQ(refusal, "SDR busy");
    QCoreApplication::processEvents();
    EXPECT_EQ(dongle.device->ownerMode(), SDRDeviceMode::ADSBTracking) << "no releaseMode took the owner's mode";
    EXPECT_TRUE(dongle.api->calls().empty()) << "nothing measured, nothing restored";
    EXPECT_TRUE(record.rows.empty());
    EXPECT_EQ(record.finishes, 0);

    dongle.device->releaseMode();
    dongle.device->disconnect();
    EXPECT_FALSE(scanner.start(&refusal));
    EXPECT_EQ(refusal, "No SDR connected");
    TvChannelScanner orphan(nullptr, atscScanPlan(), "test");
    EXPECT_FALSE(orphan.start(&refusal));
    EXPECT_EQ(refusal, "No SDR connected");
}
