// Television channel measurement on generated captures, for the occupied
// widths of the three scans: a multiplex-wide band reads its true SNR while
// the quiet channels beside it read none, a band barely above the noise
// stays below every lock threshold, a narrow carrier off the centre still
// stands out, two neighbours on the air do not hide each other, and a
// station with rolled-off edges reads its SNR with or without stations on
// either side, while an empty channel between two stations reads none; and a
// scan's floor is only ever set against captures taken at its own gain, so a
// dongle on automatic gain lends no weak station a lock.
#include "tovrin.dvbt.channel.power.h"

#include "tovrin.atsc.scanner.model.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.dvbt.scanner.h"
#include "tovrin.device.rtlsdr.carriers.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tv.scanner.fixture.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testing;

namespace {

// The manual gain the scans hold (the R820T's step nearest kScanGainDb).
constexpr int kScanGainTenths = 297;

// The captures a dongle on these carriers gives for the channel, at the
// scan's manual gain.
std::vector<IQCapture> capturesOf(const RtlSdrIqGenerator& generate, const TvChannelSpan& span,
                                  std::optional<int> gainTenths = kScanGainTenths) {
    std::vector<IQCapture> captures;
    for (double hz : tvChannelCaptureCenters(span)) {
        IQCapture capture;
        capture.centerHz = hz;
        capture.sampleRate = kTvScanRateSps;
        capture.manualGainTenthsDb = gainTenths;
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

// A floor 20 dB below a tuning's own noise can only have come from another
// gain: read against it, a 20 dB station read 40 dB. Now a floor is only
// set against captures at its own gain, and captures under automatic gain
// (no gain of their own) neither give nor borrow one. An empty channel
// never reads a signal against a floor, and a capture of dead samples never
// becomes one.
TEST(TvChannelPower, AFloorIsBorrowedOnlyAtItsOwnGainAndDeadSamplesAreNoFloor) {
    const RtlSdrIqGenerator quiet = makeCarrierGenerator({});
    for (const Scan& scan : kScans) {
        SCOPED_TRACE(scan.name);
        TvScanFloor noise;
        const TvChannelPower first = tvChannelPower(scan.span, capturesOf(quiet, scan.span), noise);
        ASSERT_GT(noise.binPower, 0.0);
        EXPECT_EQ(noise.gainTenthsDb, kScanGainTenths);
        EXPECT_LT(first.snrDb, 1.0);

        const TvChannelSpan next = shifted(scan.span, scan.spacingHz);
        const RtlSdrIqGenerator station = makeCarrierGenerator({stationAt(scan, 1, 20.0)});
        TvScanFloor otherGain{noise.binPower / 100.0, kScanGainTenths - 100};  // 20 dB below, 10 dB less gain
        EXPECT_NEAR(tvChannelPower(next, capturesOf(station, next), otherGain).snrDb, 20.0, 3.0)
            << "a floor from another gain lends nothing";
        EXPECT_EQ(otherGain.gainTenthsDb, kScanGainTenths) << "it starts afresh at this gain";
        EXPECT_NEAR(otherGain.binPower, noise.binPower, noise.binPower / 2.0);

        TvScanFloor lower{noise.binPower / 100.0, kScanGainTenths};
        EXPECT_LT(tvChannelPower(scan.span, capturesOf(quiet, scan.span), lower).snrDb, 1.0)
            << "an empty channel reads nothing against a lower floor";
        EXPECT_NEAR(tvChannelPower(next, capturesOf(station, next, std::nullopt), lower).snrDb, 20.0, 3.0)
            << "captures under automatic gain borrow no floor";
        EXPECT_EQ(lower.binPower, noise.binPower / 100.0) << "nor give one";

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

// With the generated dongle on automatic gain, a strong station in view
// turns the gain down and an empty one turns it up, so a floor met beside a
// strong station lay far below a weak station's own noise. The scans hold
// one manual gain (requestMode), so a weak station reads its own SNR and
// never locks, whatever came before it, while its strong neighbours read
// theirs. The weak station is 5 dB over its noise, or 4 dB for DVB-T, whose
// fixed lock threshold is 5 dB itself.
TEST(TvChannelPower, UnderAutomaticGainAScanStillComparesLikeWithLike) {
    const GeneratedAgc agc{-30.0, 10.0};
    for (const Scan& scan : kScans) {
        SCOPED_TRACE(scan.name);
        const double weakDb = scan.lockSnrDb > 5.0 ? 5.0 : 4.0;
        const std::vector<GeneratedCarrier> onAir = {stationAt(scan, -2, 35.0), stationAt(scan, -1, 35.0),
                                                     stationAt(scan, 0, weakDb), stationAt(scan, 2, 30.0)};
        const RtlSdrTunedIqGenerator generate = makeTunedCarrierGenerator(onAir, agc);

        // What the fault looked like: captures under automatic gain, each
        // read as if taken at one gain.
        const RtlSdrIqGenerator underAgc = [&](uint32_t centerHz, uint32_t rateSps, uint64_t offset, uint8_t* buffer,
                                               size_t len) { generate({centerHz, rateSps, false, 0}, offset, buffer, len); };
        TvScanFloor borrowed;
        std::vector<double> autoSnr;
        for (int away = kFirstAway; away <= kLastAway; ++away) {
            const TvChannelSpan span = shifted(scan.span, away * scan.spacingHz);
            autoSnr.push_back(tvChannelPower(span, capturesOf(underAgc, span), borrowed).snrDb);
        }
        EXPECT_GT(autoSnr[static_cast<size_t>(-kFirstAway)], scan.lockSnrDb) << "the model shows the fault";

        // The scan itself, on a dongle the user left on automatic gain.
        auto api = RtlSdrReplayApi::fromTunedGenerator(generate);
        RTLSDRDevice device(api, std::make_shared<FakeAudioOutput>());
        ASSERT_TRUE(device.connect(0));
        ASSERT_TRUE(device.requestMode(SDRDeviceMode::DVBTScan));
        TvScanFloor floor;
        std::vector<TvChannelPower> readings;
        for (int away = kFirstAway; away <= kLastAway; ++away)
            readings.push_back(measureTvChannel(device, shifted(scan.span, away * scan.spacingHz), floor));
        device.releaseMode();
        EXPECT_FALSE(api->manualGain()) << "the user's automatic gain is back";

        const TvChannelPower& weak = reading(readings, 0);
        EXPECT_NEAR(weak.snrDb, weakDb, 1.0);
        if (scan.lockSnrDb > 5.0)
            EXPECT_FALSE(measuredTvChannel({0, scan.span.centerHz}, weak, scan.lockSnrDb, -75.0).locked);
        else
            EXPECT_FALSE(dvbtChannelFromPower({0, scan.span.centerHz, 8}, weak, 0, scan.lockSnrDb).locked);
        for (int away : {-2, -1}) EXPECT_NEAR(reading(readings, away).snrDb, 35.0, 3.0) << away;
        EXPECT_NEAR(reading(readings, 2).snrDb, 30.0, 3.0);
        for (int away : {-3, 1, 3}) EXPECT_LT(reading(readings, away).snrDb, 1.0) << away << " channels away";
    }
}
