// Television channel measurement on generated captures, for the occupied
// widths of the three scans: a multiplex-wide band reads its true SNR while
// the quiet channels beside it read none, a band barely above the noise
// stays below every lock threshold, a narrow carrier off the centre still
// stands out, two neighbours on the air do not hide each other, and a
// station with rolled-off edges reads its SNR with or without stations on
// either side, while an empty channel between two stations reads none.
#include "tovrin.dvbt.channel.power.h"

#include "tovrin.atsc.scanner.model.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.dvbt.scanner.h"
#include "tv.scanner.fixture.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

// The captures a dongle on these carriers gives for the channel.
std::vector<IQCapture> capturesOf(const RtlSdrIqGenerator& generate, const TvChannelSpan& span) {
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
    return captures;
}

// The channel measured on its own, as the first channel of a scan.
TvChannelPower measured(const std::vector<GeneratedCarrier>& onAir, const TvChannelSpan& span) {
    TvScanFloor floor;
    return tvChannelPower(span, capturesOf(makeCarrierGenerator(onAir), span), floor);
}

TvChannelSpan shifted(TvChannelSpan span, double hz) {
    span.centerHz += hz;
    return span;
}

struct Scan {
    const char* name;
    TvChannelSpan span;  // the channel under test
    double spacingHz;    // to its neighbours
    bool atsc;           // its stations are ATSC's (else DVB-T's or DVB-T2's)
    double lockSnrDb;    // its scan's lock threshold
};

const Scan kScans[] = {
    {"dvbt-8-mhz", dvbtChannelSpan({23, 490e6, 8}), 8e6, false, 5.0},
    {"dvbt-7-mhz", dvbtChannelSpan({7, 191.5e6, 7}), 7e6, false, 5.0},
    {"dvbt-6-mhz", dvbtChannelSpan({20, 509e6, 6}), 6e6, false, 5.0},
    {"atsc", atscScanPlan().span(atscScanPlan().channels()[6]), 6e6, true, 12.0},
    {"dvbt2", dvbt2ScanPlan().span(dvbt2ScanPlan().channels()[13]), 8e6, false, 17.0},
};

// The lowest lock threshold of the three scans (DVB-T's).
constexpr double kLowestLockSnrDb = 5.0;

// The scan's own kind of station, `away` channels from the one under test.
GeneratedCarrier stationAt(const Scan& scan, int away, double snrDb) {
    const double mhz = (scan.span.centerHz + away * scan.spacingHz) / 1e6;
    return scan.atsc ? atscStation(mhz, snrDb) : ofdmStation(mhz, scan.span.occupiedHz, snrDb);
}

// The channels from kFirstAway to kLastAway around the one under test,
// measured in that order as a scan measures them, with one floor.
constexpr int kFirstAway = -3, kLastAway = 3;
std::vector<TvChannelPower> scanned(const Scan& scan, const std::vector<GeneratedCarrier>& onAir) {
    const RtlSdrIqGenerator generate = makeCarrierGenerator(onAir);
    TvScanFloor floor;
    std::vector<TvChannelPower> out;
    for (int away = kFirstAway; away <= kLastAway; ++away) {
        const TvChannelSpan span = shifted(scan.span, away * scan.spacingHz);
        out.push_back(tvChannelPower(span, capturesOf(generate, span), floor));
    }
    return out;
}
const TvChannelPower& reading(const std::vector<TvChannelPower>& scan, int away) {
    return scan.at(static_cast<size_t>(away - kFirstAway));
}

}  // namespace

// Where stations sit side by side, the spectrum beside a station's band is
// its neighbours' roll-off, not the noise: read against that, a station
// between two others lost most of its SNR and its lock.
TEST(TvChannelPower, AStationReadsItsSnrWhetherOrNotItsNeighboursAreOnTheAir) {
    constexpr double kOff = -1.0;  // no neighbour on that side
    const struct {
        const char* name;
        double snrDb, lowerDb, upperDb;  // true SNRs: the station and its neighbours
    } kCases[] = {
        {"alone", 20.0, kOff, kOff},
        {"lower-neighbour-10-db-stronger", 20.0, 30.0, kOff},
        {"upper-neighbour-10-db-stronger", 20.0, kOff, 30.0},
        {"both-neighbours-as-strong", 20.0, 20.0, 20.0},
        {"both-neighbours-10-db-stronger", 20.0, 30.0, 30.0},
        {"both-neighbours-10-db-stronger-25-db", 25.0, 35.0, 35.0},
    };
    for (const Scan& scan : kScans) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(scan.name) + " " + c.name);
            std::vector<GeneratedCarrier> onAir = {stationAt(scan, 0, c.snrDb)};
            if (c.lowerDb != kOff) onAir.push_back(stationAt(scan, -1, c.lowerDb));
            if (c.upperDb != kOff) onAir.push_back(stationAt(scan, 1, c.upperDb));
            const std::vector<TvChannelPower> readings = scanned(scan, onAir);
            const TvChannelPower& own = reading(readings, 0);
            EXPECT_NEAR(own.snrDb, c.snrDb, 3.0);
            EXPECT_GT(own.snrDb, scan.lockSnrDb) << "it locks";
            if (c.lowerDb != kOff) EXPECT_NEAR(reading(readings, -1).snrDb, c.lowerDb, 3.0) << "lower neighbour";
            if (c.upperDb != kOff) EXPECT_NEAR(reading(readings, 1).snrDb, c.upperDb, 3.0) << "upper neighbour";
            for (int away : {-3, 3}) EXPECT_LT(reading(readings, away).snrDb, 1.0) << away << " channels away";
        }
    }
}

TEST(TvChannelPower, AnEmptyChannelBetweenTwoStationsReadsNothing) {
    for (const Scan& scan : kScans) {
        for (double neighboursDb : {20.0, 35.0}) {
            SCOPED_TRACE(std::string(scan.name) + " " + std::to_string(neighboursDb));
            const std::vector<TvChannelPower> readings =
                scanned(scan, {stationAt(scan, -1, neighboursDb), stationAt(scan, 1, neighboursDb)});
            const TvChannelPower& empty = reading(readings, 0);
            EXPECT_LT(empty.snrDb, 1.0);
            EXPECT_NEAR(empty.signalDbm, reading(readings, -3).signalDbm, 1.0) << "its neighbours lend it nothing";
            EXPECT_GT(reading(readings, -1).snrDb, scan.lockSnrDb);
            EXPECT_GT(reading(readings, 1).snrDb, scan.lockSnrDb);
        }
    }
}

// A weak band or noise never reads higher for a quiet floor met earlier.
TEST(TvChannelPower, ABandThreeDbAboveTheNoiseStaysUnlockedBetweenStrongNeighbours) {
    for (const Scan& scan : kScans) {
        SCOPED_TRACE(scan.name);
        const std::vector<TvChannelPower> readings =
            scanned(scan, {stationAt(scan, -1, 30.0), stationAt(scan, 0, 3.0), stationAt(scan, 1, 30.0)});
        EXPECT_LT(reading(readings, 0).snrDb, kLowestLockSnrDb);
    }
}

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

// The scan's floor may come from another tuning, where the dongle's gain
// was lower: an empty channel never reads a signal against it, and a
// capture of dead samples never becomes the floor.
TEST(TvChannelPower, AFloorMetElsewhereLendsNothingToAnEmptyChannelAndDeadSamplesAreNoFloor) {
    const RtlSdrIqGenerator quiet = makeCarrierGenerator({});
    for (const Scan& scan : kScans) {
        SCOPED_TRACE(scan.name);
        TvScanFloor noise;
        const TvChannelPower first = tvChannelPower(scan.span, capturesOf(quiet, scan.span), noise);
        ASSERT_GT(noise.binPower, 0.0);
        EXPECT_LT(first.snrDb, 1.0);

        TvScanFloor lower{noise.binPower / 100.0};  // 20 dB below this tuning's noise
        EXPECT_LT(tvChannelPower(scan.span, capturesOf(quiet, scan.span), lower).snrDb, 1.0);
        const TvChannelSpan next = shifted(scan.span, scan.spacingHz);
        const TvChannelPower station =
            tvChannelPower(next, capturesOf(makeCarrierGenerator({stationAt(scan, 1, 20.0)}), next), lower);
        EXPECT_NEAR(station.snrDb, 40.0, 3.0) << "an occupied channel is read against it";

        std::vector<IQCapture> dead = capturesOf(quiet, scan.span);
        for (IQCapture& capture : dead) std::fill(capture.iq.begin(), capture.iq.end(), uint8_t{127});
        TvScanFloor kept = noise;
        tvChannelPower(scan.span, dead, kept);
        EXPECT_EQ(kept.binPower, noise.binPower);
    }
}

TEST(TvChannelPower, CapturesThatBroughtNothingLeaveTheChannelUnmeasured) {
    const TvChannelSpan span = kScans[0].span;
    std::vector<IQCapture> failed(tvChannelCaptureCenters(span).size());
    TvScanFloor floor;
    const TvChannelPower none = tvChannelPower(span, failed, floor);
    EXPECT_FALSE(none.measured);
    EXPECT_EQ(none.signalDbm, -120.0);
    EXPECT_EQ(none.snrDb, 0.0);
    EXPECT_EQ(floor.binPower, 0.0) << "no floor was seen";
}
