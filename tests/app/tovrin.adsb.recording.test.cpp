// Recordings decoded as the program decodes them (block by block as one
// stream, on the recording's clock, into the tracker): moving traffic,
// heard weakly and later clearly, must give out no frame that was not sent
// and no position away from where its aircraft was at that frame's time.
#include "tovrin.adsb.recording.h"

#include "adsb.traffic.scenario.h"
#include "tovrin.adsb.tracker.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace QELTQuorvel;

namespace {

// Far fewer aircraft and seconds than the benchmark's renderings, so the
// cases stay short under the sanitizers.
Testing::TrafficConfig shortTraffic() {
    Testing::TrafficConfig c;
    c.aircraft = 12;
    c.seconds = 6.0;
    return c;
}

TEST(ADSBRecordingReplay, MovingTrafficGivesOutNoFrameOrPositionThatWasNotSent) {
    // Each row one rendering of fresh traffic, its seed fixed once (not
    // chosen by what it gives): a frame whose field, address or time was
    // never sent, or a position away from the aircraft, is a fault whatever
    // the noise; in heavy noise half a sample off the grid is where a
    // decoder's repairs and soft decisions are tempted most.
    // The last two rows are a whole eight seconds of thirty aircraft. In
    // the first a burst's best bits read several runs the other way, and a
    // search over single bits under an address known met no frame closer
    // than a wrong velocity, which led every frame it did meet. In the
    // second one of the slicings between two samples of a burst of noise
    // read a whole parity, under an address nobody sent.
    const struct {
        const char* name;
        int sigma;
        int quarter;  // of a sample off the 2 MS/s grid
        uint64_t seed;
        uint64_t noiseSeed = 0;  // 0: from the seed
        bool crowded = false;
    } kCases[] = {
        {"on-the-grid", 8, 0, 931},
        {"a-quarter-late-in-noise", 12, 1, 1931},
        {"half-a-sample-late-in-noise", 12, 2, 2931},
        {"half-a-sample-late-in-heavy-noise", 14, 2, 3931},
        {"three-quarters-late-in-heavy-noise", 14, 3, 4931},
        {"half-a-sample-late-runs-misread", 8, 2, 0xb0de55bed14fc5c3, 0xec2db6e22dccd289, true},
        {"a-quarter-late-noise-reads-a-parity", 14, 1, 0x70bf081c5e3d0e4a, 0x6af4b80ef1937710, true},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("traffic.iq").toStdString();
    for (const auto& c : kCases) {
        const Testing::Traffic traffic =
            Testing::makeTraffic(c.seed, 0.25 * c.quarter, c.crowded ? Testing::TrafficConfig{} : shortTraffic());
        ASSERT_TRUE(Testing::renderTraffic(traffic, 2e6, c.sigma, c.noiseSeed ? c.noiseSeed : c.seed * 7 + 1, path))
            << c.name;
        ADSBRecordingReplay replay(Testing::kTrafficEpochUs);
        ADSBTracker tracker(nullptr, replay.clock());
        Testing::TrafficTally tally(traffic);
        ASSERT_TRUE(replay.run(path, &tracker, [&](const ADSBMessage& m) { tally.add(m); })) << c.name;

        EXPECT_GT(tally.right(), 0) << c.name;
        EXPECT_EQ(tally.wrong(), 0) << c.name;
        EXPECT_EQ(tally.positionFaults(), 0) << c.name;
        for (const auto& line : tally.faults()) ADD_FAILURE() << c.name << ": " << line;
        // What the tracker draws: every trail point where its aircraft was then.
        for (const auto& track : tracker.getActiveTracks()) {
            const Testing::TrafficAircraft* sender = nullptr;
            for (const auto& a : traffic.aircraft)
                if (a.icao == track.icao) sender = &a;
            if (!sender) continue;  // a wrong address, counted above
            for (const auto& p : track.trail) {
                const auto [lat, lon] = sender->positionAt(double(p.timestamp - Testing::kTrafficEpochUs));
                EXPECT_LE(Testing::distanceNm(lat, lon, p.lat, p.lon), Testing::kPositionToleranceNm)
                    << c.name << " " << std::hex << track.icao << std::dec << " at " << p.timestamp;
            }
        }
    }
}

}  // namespace
