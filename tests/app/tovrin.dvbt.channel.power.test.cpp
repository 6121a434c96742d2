// Television channel measurement on generated captures, for the occupied
// widths of the three scans: a multiplex-wide band reads its true SNR while
// the quiet channels beside it read none, a band barely above the noise
// stays below every lock threshold, a narrow carrier off the centre still
// stands out, and two neighbours on the air do not hide each other.
#include "tovrin.dvbt.channel.power.h"

#include "tovrin.atsc.scanner.model.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.dvbt.scanner.h"
#include "tv.scanner.fixture.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

// What a dongle on these carriers gives for the channel's captures.
TvChannelPower measured(const std::vector<GeneratedCarrier>& onAir, const TvChannelSpan& span) {
    const RtlSdrIqGenerator generate = makeCarrierGenerator(onAir);
    std::vector<IQCapture> captures;
    for (double hz : tvChannelCaptureCenters(span)) {
        IQCapture capture;
        capture.centerHz = hz;
        capture.sampleRate = kTvScanRateSps;
        capture.iq.resize(32768);
        generate(static_cast<uint32_t>(hz), kTvScanRateSps, 0, capture.iq.data(), capture.iq.size());
        double sum = 0.0;
        for (uint8_t byte : capture.iq) sum += std::pow((byte - 127.5) / 127.5, 2);
        capture.powerDbm = 10.0 * std::log10(sum / (capture.iq.size() / 2.0)) - 20.0;
        captures.push_back(std::move(capture));
    }
    return tvChannelPower(span, captures);
}

TvChannelSpan shifted(TvChannelSpan span, double hz) {
    span.centerHz += hz;
    return span;
}

struct Scan {
    const char* name;
    TvChannelSpan span;  // the channel under test
    double spacingHz;    // to its neighbours
};

const Scan kScans[] = {
    {"dvbt-8-mhz", dvbtChannelSpan({23, 490e6, 8}), 8e6},
    {"dvbt-7-mhz", dvbtChannelSpan({7, 191.5e6, 7}), 7e6},
    {"dvbt-6-mhz", dvbtChannelSpan({20, 509e6, 6}), 6e6},
    {"atsc", atscScanPlan().span(atscScanPlan().channels()[6]), 6e6},
    {"dvbt2", dvbt2ScanPlan().span(dvbt2ScanPlan().channels()[13]), 8e6},
};

// The lowest lock threshold of the three scans (DVB-T's).
constexpr double kLowestLockSnrDb = 5.0;

}  // namespace

TEST(TvChannelPower, AMultiplexReadsItsSnrAndTheEmptyChannelsBesideItReadNone) {
    for (const Scan& scan : kScans) {
        SCOPED_TRACE(scan.name);
        const double mhz = scan.span.centerHz / 1e6;
        const std::vector<GeneratedCarrier> onAir = {bandAboveNoise(mhz, scan.span.occupiedHz, 20.0)};
        const TvChannelPower own = measured(onAir, scan.span);
        ASSERT_TRUE(own.measured);
        EXPECT_NEAR(own.snrDb, 20.0, 3.0);
        EXPECT_GT(own.signalDbm, -60.0);
        const TvChannelPower quiet = measured({}, scan.span);
        EXPECT_LT(quiet.snrDb, 1.0);
        EXPECT_LT(quiet.signalDbm, own.signalDbm - 15.0);
        for (double side : {-1.0, 1.0}) {
            SCOPED_TRACE(side);
            const TvChannelPower beside = measured(onAir, shifted(scan.span, side * scan.spacingHz));
            EXPECT_LT(beside.snrDb, kLowestLockSnrDb);
            EXPECT_NEAR(beside.signalDbm, quiet.signalDbm, 1.0) << "the multiplex next door lends it no strength";
        }
    }
}

TEST(TvChannelPower, ABandThreeDbAboveTheNoiseStaysBelowEveryLockThreshold) {
    for (const Scan& scan : kScans) {
        SCOPED_TRACE(scan.name);
        const TvChannelPower weak =
            measured({bandAboveNoise(scan.span.centerHz / 1e6, scan.span.occupiedHz, 3.0)}, scan.span);
        EXPECT_NEAR(weak.snrDb, 3.0, 1.5);
        EXPECT_LT(weak.snrDb, kLowestLockSnrDb);
    }
}

TEST(TvChannelPower, ANarrowCarrierOffTheCentreStillStandsOut) {
    for (const Scan& scan : kScans) {
        for (double offsetMhz : {-1.5, 1.5, 0.0}) {
            SCOPED_TRACE(std::string(scan.name) + " " + std::to_string(offsetMhz));
            const TvChannelPower power =
                measured({plainCarrier(scan.span.centerHz / 1e6 + offsetMhz, -20.0)}, scan.span);
            EXPECT_GT(power.snrDb, 17.0) << "above the highest lock threshold (DVB-T2's)";
            EXPECT_NEAR(power.signalDbm, -40.0, 1.5) << "the carrier's power as a power-scan step reads it";
        }
    }
}

TEST(TvChannelPower, TwoNeighboursOnTheAirBothReadTheirOwnSnr) {
    for (const Scan& scan : kScans) {
        SCOPED_TRACE(scan.name);
        const TvChannelSpan upper = shifted(scan.span, scan.spacingHz);
        const std::vector<GeneratedCarrier> onAir = {
            bandAboveNoise(scan.span.centerHz / 1e6, scan.span.occupiedHz, 20.0),
            bandAboveNoise(upper.centerHz / 1e6, upper.occupiedHz, 25.0),
        };
        EXPECT_NEAR(measured(onAir, scan.span).snrDb, 20.0, 3.0);
        EXPECT_NEAR(measured(onAir, upper).snrDb, 25.0, 3.0);
    }
}

TEST(TvChannelPower, CapturesThatBroughtNothingLeaveTheChannelUnmeasured) {
    const TvChannelSpan span = kScans[0].span;
    std::vector<IQCapture> failed(tvChannelCaptureCenters(span).size());
    const TvChannelPower none = tvChannelPower(span, failed);
    EXPECT_FALSE(none.measured);
    EXPECT_EQ(none.signalDbm, -120.0);
    EXPECT_EQ(none.snrDb, 0.0);
}
