// Aircraft tracker: merge rules, trail cap, anomaly flags at their counts,
// pruning at the stale timeout, re-entrant listeners, and each field kept
// at its newest frame when a held frame comes out late.
#include "tovrin.adsb.tracker.h"

#include "module.log.capture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

using namespace QELTQuorvel;

namespace {

// Drives ADSBTracker with hand-built decoded frames and checks the merged track that getTrack
// returns, the signals sent and what pruning removes. Each builder fills in just the fields its
// kind of frame needs, and processMessage merges them into the track for that icao. Two times are
// at work: merging goes by the timestamp in each frame, while pruneStale measures age against the
// clock in ClockedTracker, which a test moves by hand instead of waiting. Frames given out of time
// order stand for ones the decoder released late.
constexpr int64_t kSecondUs = 1'000'000;
// Times are int64_t microseconds. The product, 1.7e15, is computed in 64 bits because kSecondUs is
// int64_t; two plain ints would overflow.
constexpr int64_t kT0 = 1'700'000'000 * kSecondUs;

// Carries no position, altitude, velocity, callsign or squawk, so merging it moves just the
// message count and the times. Tests also use it as the base for a squawk frame.
ADSBMessage allCall(uint32_t icao, int64_t ts) {
    ADSBMessage m;
    m.icao = icao;
    m.df = 11;
    m.timestamp = ts;
    return m;
}

// Altitude is set even when valid is false, which models an unpaired frame: its height is known
// but its coordinates are not. In that case lat and lon keep the message defaults.
ADSBMessage position(uint32_t icao, int64_t ts, bool valid, int32_t altitude, double lat = 51.5, double lon = -0.1) {
    ADSBMessage m;
    m.icao = icao;
    m.df = 17;
    m.typeCode = 11;
    m.kind = 1;
    m.timestamp = ts;
    m.positionValid = valid;
    m.altitude = altitude;
    if (valid) {
        m.lat = lat;
        m.lon = lon;
    }
    return m;
}

// The valid argument covers speed and heading alone. The vertical rate is marked valid either way,
// so velocity(..., false) still delivers -640.
ADSBMessage velocity(uint32_t icao, int64_t ts, bool valid) {
    ADSBMessage m;
    m.icao = icao;
    m.df = 17;
    m.typeCode = 19;
    m.kind = 2;
    m.timestamp = ts;
    m.velocityValid = valid;
    m.speed = 250;
    m.heading = 90;
    m.verticalRate = -640;
    m.verticalRateValid = true;
    return m;
}

ADSBMessage identification(uint32_t icao, int64_t ts, const std::string& callsign) {
    ADSBMessage m;
    m.icao = icao;
    m.df = 17;
    m.typeCode = 4;
    m.kind = 0;
    m.timestamp = ts;
    m.callsign = callsign;
    return m;
}

struct ClockedTracker {
    // Declared before the tracker because members are initialised in order, so the clock callback
    // can't read it unset. The callback reads it on every call, so assigning nowUs moves the
    // tracker's time at once.
    int64_t nowUs = kT0;
    ADSBTracker tracker{nullptr, [this] { return nowUs; }};
};

}  // namespace

TEST(ADSBTracker, SilentAircraftCollectsFlagsAtTheirCounts) {
    ClockedTracker c;
    // Flags build up as the count passes 3, 5 and 60: 32 joins at message 4, 1 at message 6 and 64
    // at message 61. The replies are 1 us apart, so all 61 span just 60 us and the count, not
    // elapsed time, must raise the flags.
    const struct {
        const char* name;
        uint32_t count;
        uint16_t flags;
    } kCases[] = {
        {"first-reply-has-no-position", 1, 2},
        {"three-replies-not-yet-dark", 3, 2},
        {"fourth-reply-dark", 4, 2 | 32},
        {"fifth-reply-still-has-id-grace", 5, 2 | 32},
        {"sixth-reply-no-identification", 6, 1 | 2 | 32},
        {"sixtieth-reply-not-yet-long", 60, 1 | 2 | 32},
        {"sixty-first-reply-long-without-position", 61, 1 | 2 | 32 | 64},
    };
    // Runs on across the cases, which share one track, so the table must stay sorted by rising
    // count. The pre-increment in the loop stamps the first reply kT0 + 1 and the last kT0 + 61.
    uint32_t sent = 0;
    for (const auto& k : kCases) {
        while (sent < k.count) c.tracker.processMessage(allCall(0xABC123, kT0 + ++sent));
        auto t = c.tracker.getTrack(0xABC123);
        ASSERT_TRUE(t) << k.name;
        EXPECT_EQ(t->messageCount, k.count) << k.name;
        EXPECT_EQ(t->anomalyFlags, k.flags) << k.name;
    }
    // A frame the decoder held back a while (its own, older time) counts,
    // but does not make the aircraft look silent for longer than it was.
    c.tracker.processMessage(allCall(0xABC123, kT0 + 30));
    auto t = *c.tracker.getTrack(0xABC123);
    EXPECT_EQ(t.messageCount, 62u);
    // The held frame's time, kT0 + 30, lies between the first and last reply, so it raises the
    // count from 61 to 62 and moves neither end of the span.
    EXPECT_EQ(t.firstSeen, kT0 + 1);
    EXPECT_EQ(t.lastSeen, kT0 + 61);
    EXPECT_FALSE(t.hasPosition || t.hasAltitude || t.hasVelocity || t.hasSquawk);
    EXPECT_TRUE(t.callsign.empty());
}

// Frames for aircraft 1 arrive in rising time order, kT0 to kT0 + 6, so no rule for late frames
// plays a part. Each step builds on the track left by the one before.
TEST(ADSBTracker, MergeRulesForPositionAltitudeIdentityAndVelocity) {
    ClockedTracker c;
    auto& tr = c.tracker;
    tr.processMessage(position(0x77, kT0, true, 0, 52.0, 4.0));
    EXPECT_FALSE(tr.getTrack(0x77)->hasAltitude) << "a position without altitude is not sea level";
    tr.processMessage(position(1, kT0, false, 35000));
    auto t = *tr.getTrack(1);
    EXPECT_EQ(t.altitude, 35000) << "an unpaired frame still carries altitude";
    EXPECT_TRUE(t.hasAltitude);
    EXPECT_FALSE(t.hasPosition);
    EXPECT_TRUE(t.trail.empty());
    EXPECT_EQ(t.lat, 0.0);

    tr.processMessage(position(1, kT0 + 1, true, 0, 52.0, 4.0));
    t = *tr.getTrack(1);
    EXPECT_EQ(t.altitude, 35000) << "altitude 0 means none and keeps the previous value";
    EXPECT_TRUE(t.hasPosition);
    EXPECT_EQ(t.lat, 52.0);
    ASSERT_EQ(t.trail.size(), 1u);
    // A trail point records what its own frame said, here no altitude, even though the track still
    // holds 35000 from the earlier frame.
    EXPECT_EQ(t.trail.back().altitude, 0);
    EXPECT_EQ(t.trail.back().timestamp, kT0 + 1);

    tr.processMessage(identification(1, kT0 + 2, "BAW123"));
    tr.processMessage(identification(1, kT0 + 3, ""));
    EXPECT_EQ(tr.getTrack(1)->callsign, "BAW123") << "an empty identification never clears";

    // This frame turns hasVelocity on for nothing, but its rate is marked valid and may be merged
    // already; the next frame brings the speed and heading.
    tr.processMessage(velocity(1, kT0 + 4, false));
    EXPECT_FALSE(tr.getTrack(1)->hasVelocity);
    tr.processMessage(velocity(1, kT0 + 5, true));
    t = *tr.getTrack(1);
    EXPECT_TRUE(t.hasVelocity);
    EXPECT_EQ(t.speed, 250);
    EXPECT_EQ(t.heading, 90);
    EXPECT_EQ(t.verticalRate, -640);
    EXPECT_TRUE(t.hasVerticalRate);

    ADSBMessage squawk = allCall(1, kT0 + 6);
    squawk.squawk = 7700;
    squawk.squawkValid = true;
    tr.processMessage(squawk);
    t = *tr.getTrack(1);
    EXPECT_TRUE(t.hasSquawk);
    EXPECT_EQ(t.squawk, 7700);
    // Compared for equality, so no other flag may be set. Seven messages would raise the
    // no-identification flag, but BAW123 is known, and position and velocity have both been
    // received.
    EXPECT_EQ(t.anomalyFlags, AircraftTrack::kEmergencySquawk);
    EXPECT_EQ(t.messageCount, 7u);
    // Asking for an aircraft never heard gives an empty result.
    EXPECT_FALSE(tr.getTrack(2));
}

// The vertical rate was copied only with a valid ground velocity, so a
// frame whose speed component was not available lost its rate, and a rate
// the frame marked "not available" was kept as 0 ft/min.
TEST(ADSBTracker, VerticalRateHasAValidityOfItsOwn) {
    // A missing rate is sent as 0, the same number as level flight, so verticalRateValid alone
    // tells the two apart.
    auto frame = [](int64_t ts, bool velocityValid, bool rateValid, int32_t rate) {
        ADSBMessage m = velocity(0xABC, ts, velocityValid);
        m.verticalRateValid = rateValid;
        m.verticalRate = rateValid ? rate : 0;
        return m;
    };
    // A track may combine frames: in the fourth case hasVelocity comes from the second frame while
    // the rate of 1600 stays from the first.
    const struct {
        const char* name;
        std::vector<ADSBMessage> frames;
        bool hasVelocity;
        bool hasVerticalRate;
        int32_t verticalRate;
    } kCases[] = {
        {"rate-without-ground-velocity", {frame(kT0, false, true, -832)}, false, true, -832},
        {"rate-not-available-is-not-zero", {frame(kT0, true, false, 0)}, true, false, 0},
        {"level-flight-is-a-real-zero", {frame(kT0, true, true, 0)}, true, true, 0},
        {"a-frame-without-rate-keeps-the-last", {frame(kT0, false, true, 1600), frame(kT0 + 1, true, false, 0)},
         true, true, 1600},
        {"every-frame-with-a-rate-replaces-it", {frame(kT0, true, true, 1600), frame(kT0 + 1, false, true, -64)},
         true, true, -64},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ClockedTracker clocked;
        for (const ADSBMessage& m : c.frames) clocked.tracker.processMessage(m);
        const AircraftTrack t = *clocked.tracker.getTrack(0xABC);
        EXPECT_EQ(t.hasVelocity, c.hasVelocity);
        EXPECT_EQ(t.hasVerticalRate, c.hasVerticalRate);
        EXPECT_EQ(t.verticalRate, c.verticalRate);
    }
}

TEST(ADSBTracker, LowAltitudeAndPositionWithoutVelocityFlags) {
    // Low means 1 to 499 ft. The limit of 500 is outside the range, and 0 stands for no altitude,
    // so it must not raise the flag.
    const struct {
        const char* name;
        int32_t altitude;
        bool low;
    } kCases[] = {
        {"low-at-300-ft", 300, true},
        {"low-at-1-ft", 1, true},
        {"low-at-499-ft", 499, true},
        {"not-low-at-500-ft", 500, false},
        {"zero-is-no-altitude", 0, false},
    };
    for (const auto& k : kCases) {
        ClockedTracker c;
        c.tracker.processMessage(position(7, kT0, true, k.altitude));
        EXPECT_EQ((c.tracker.getTrack(7)->anomalyFlags & AircraftTrack::kLowAltitude) != 0, k.low) << k.name;
    }
    // Counts up one message at a time to pin the exact step: n = 20 leaves the
    // position-without-velocity flag off and n = 21 sets it. At 12000 ft the low-altitude flag
    // stays out of the way.
    ClockedTracker c;
    for (int n = 1; n <= 21; ++n) {
        c.tracker.processMessage(position(8, kT0 + n, true, 12000));
        const uint16_t flags = c.tracker.getTrack(8)->anomalyFlags;
        // Positions without any identification: no-ID from the 6th message too.
        EXPECT_EQ((flags & AircraftTrack::kPositionWithoutVelocity) != 0, n > 20) << n;
        EXPECT_EQ((flags & AircraftTrack::kNoIdentification) != 0, n >= 6) << n;
        EXPECT_EQ(flags & (AircraftTrack::kNoPosition | AircraftTrack::kDark), 0) << n;
    }
}

TEST(ADSBTracker, TrailKeepsTheLatestTwoHundredPoints) {
    ClockedTracker c;
    // Sends n = 0 to 200, one point more than the cap. Only n = 0 drops out, so the front is kT0 +
    // 1 and the back kT0 + 200. The latitude step makes each point a different place.
    for (int n = 0; n < 201; ++n) c.tracker.processMessage(position(9, kT0 + n, true, 10000, 50.0 + n * 0.001, 1.0));
    auto t = *c.tracker.getTrack(9);
    ASSERT_EQ(t.trail.size(), 200u);
    EXPECT_EQ(t.trail.front().timestamp, kT0 + 1) << "the oldest point went";
    EXPECT_EQ(t.trail.back().timestamp, kT0 + 200);
}

TEST(ADSBTracker, PrunesExactlyPastTheStaleTimeout) {
    ClockedTracker c;
    auto& tr = c.tracker;
    QSignalSpy removed(&tr, &ADSBTracker::trackRemoved);
    QSignalSpy counts(&tr, &ADSBTracker::activeCountChanged);
    tr.processMessage(allCall(0x10, kT0));
    tr.processMessage(allCall(0x20, kT0 + 1));
    // Adding the two aircraft announced counts as well; clearing them leaves only what pruning
    // sends.
    counts.clear();

    // Aircraft 0x10 is now exactly 30 s old and 0x20 is 1 us younger. Removal needs an age greater
    // than the timeout, so both stay.
    c.nowUs = kT0 + 30 * kSecondUs;
    tr.pruneStale();
    EXPECT_EQ(tr.trackCount(), 2u) << "heard exactly 30 s ago survives";
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(counts.count(), 0) << "nothing erased, nothing announced";

    // One microsecond later 0x10 is past the limit, while 0x20, heard at kT0 + 1, is now exactly
    // 30 s old and survives.
    c.nowUs = kT0 + 30 * kSecondUs + 1;
    tr.pruneStale();
    EXPECT_EQ(tr.trackCount(), 1u);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toUInt(), 0x10u);
    ASSERT_EQ(counts.count(), 1);
    EXPECT_EQ(counts.at(0).at(0).toInt(), 1);
    EXPECT_FALSE(tr.getTrack(0x10));

    tr.setStaleTimeoutSec(5);
    // The clock is set back on purpose. At 6 s the remaining aircraft is 1 us short of 6 s old:
    // past the new 5 s limit but far inside the old 30 s, so its removal proves the new value is
    // used.
    c.nowUs = kT0 + 6 * kSecondUs;
    tr.pruneStale();
    EXPECT_EQ(tr.trackCount(), 0u) << "the applier's timeout takes effect";
}

TEST(ADSBTracker, SignalsComeAfterTheLockSoListenersCanReadBack) {
    ClockedTracker c;
    auto& tr = c.tracker;
    QSignalSpy added(&tr, &ADSBTracker::trackAdded);
    QSignalSpy counts(&tr, &ADSBTracker::activeCountChanged);
    QSignalSpy updated(&tr, &ADSBTracker::trackUpdated);
    std::vector<uint32_t> seenCounts;
    // Connected without a receiver object, the lambda runs directly inside processMessage, so its
    // calls back into the tracker happen before that call returns.
    QObject::connect(&tr, &ADSBTracker::trackUpdated, [&](uint32_t icao) {
        auto t = tr.getTrack(icao);  // would deadlock if the table were still locked
        seenCounts.push_back(t ? t->messageCount : 0);
        tr.getActiveTracks();
    });
    tr.processMessage(allCall(0x42, kT0));
    tr.processMessage(allCall(0x42, kT0 + 1));
    tr.processMessage(allCall(0x43, kT0 + 2));
    ASSERT_EQ(added.count(), 2);
    ASSERT_EQ(counts.count(), 2);
    EXPECT_EQ(counts.at(1).at(0).toInt(), 2);
    // Three messages give one update: the first from 0x42 and the first from 0x43 are announced as
    // additions instead.
    EXPECT_EQ(updated.count(), 1);
    // The braces make a vector with the single element 2, not two elements.
    EXPECT_EQ(seenCounts, std::vector<uint32_t>{2}) << "the listener sees the merged message";
    EXPECT_EQ(tr.getActiveTracks().size(), 2u);
}

TEST(ADSBTracker, StartsItsPruneTimerAndLogs) {
    // Attached before the tracker is built, because the constructor writes the log line being
    // checked.
    auto capture = Testing::ModuleLogCapture::attach("adsb");
    ADSBTracker tr;
    EXPECT_TRUE(capture->has("INFO ADS-B aircraft tracker initialized"));
    EXPECT_EQ(capture->files().back(), "src/tovrin.adsb.tracker");
    capture->detach();
    const auto timers = tr.findChildren<QTimer*>();
    ASSERT_EQ(timers.size(), 1);
    EXPECT_TRUE(timers[0]->isActive());
    // In milliseconds. With the 30 s timeout, a silent aircraft can stay listed for about 5 s past
    // its limit until the next tick.
    EXPECT_EQ(timers[0]->interval(), 5000);
    EXPECT_EQ(tr.staleTimeoutSec(), 30);
}

// A frame the decoder held back comes out later than frames sent after it:
// drawn as the newest point, it would move the aircraft back along its path.
TEST(ADSBTracker, AnOlderFrameNeverMovesATrackBackInTime) {
    const struct {
        const char* name;
        int64_t olderUs;   // the late frame's own time, before the newer one at kT0 + 10 s
        bool olderValid;   // whether it carries a position
        int32_t olderAltitude;
    } kCases[] = {
        {"held-position-a-second-older", kT0 + 9 * kSecondUs, true, 34000},
        {"held-position-half-a-minute-older", kT0 - 20 * kSecondUs, true, 28600},
        {"held-unpaired-frame-with-an-altitude", kT0 + 9 * kSecondUs, false, 28600},
    };
    for (const auto& c : kCases) {
        ClockedTracker t;
        t.tracker.processMessage(position(1, kT0 + 10 * kSecondUs, true, 35000, 52.0, 4.0));
        // Coordinates differ from the first frame's in both axes, so any overwrite by the late
        // frame shows up in lat or lon.
        t.tracker.processMessage(position(1, c.olderUs, c.olderValid, c.olderAltitude, 51.0, 3.0));
        const auto track = *t.tracker.getTrack(1);
        EXPECT_EQ(track.lat, 52.0) << c.name;
        EXPECT_EQ(track.lon, 4.0) << c.name;
        EXPECT_EQ(track.altitude, 35000) << c.name;
        // A late position is left out of the trail altogether, not slotted in at its earlier time.
        ASSERT_EQ(track.trail.size(), 1u) << c.name;
        EXPECT_EQ(track.trail.back().timestamp, kT0 + 10 * kSecondUs) << c.name;
        EXPECT_EQ(track.messageCount, 2u) << c.name << ": the frame itself still counts";
        EXPECT_EQ(track.lastSeen, kT0 + 10 * kSecondUs) << c.name;
    }
}

// The decoder releases a held frame up to a minute late, after newer frames
// of its aircraft: a newer 450 kt then an older 120 kt left the track at
// 120 kt. Each field keeps the value of its newest frame; a late frame
// fills only a field no newer frame has set.
TEST(ADSBTracker, EachFieldKeepsTheValueOfItsNewestFrame) {
    auto moving = [](int64_t ts, double speed, double heading, int32_t rate) {
        ADSBMessage m = velocity(1, ts, true);
        m.speed = speed;
        m.heading = heading;
        m.verticalRate = rate;
        return m;
    };
    auto squawking = [](int64_t ts, uint16_t code) {
        ADSBMessage m = allCall(1, ts);
        m.squawk = code;
        m.squawkValid = true;
        return m;
    };
    // The two times are 60 s apart, matching the longest delay described above.
    const int64_t newer = kT0 + 10 * kSecondUs, older = kT0 - 50 * kSecondUs;
    // Zero or an empty string means the field was never set. The checks derive the has flags from
    // that, so a case here can't expect a real zero, such as level flight.
    struct Want {
        double speed;
        double heading;
        int32_t verticalRate;
        std::string callsign;
        int32_t altitude;
        uint16_t squawk;
    };
    // The last case shows that age is judged per field. The all-call moves lastSeen to newer, yet
    // the altitude sent 1 s before it replaces 28600, because it is newer than the frame that set
    // the altitude. Comparing with lastSeen would wrongly drop 29000.
    const struct {
        const char* name;
        std::vector<ADSBMessage> frames;  // in the order they come out
        Want want;
    } kCases[] = {
        {"late-slower-velocity-leaves-the-newer", {moving(newer, 450, 270, 1280), moving(older, 120, 90, -640)},
         {450, 270, 1280, "", 0, 0}},
        {"newer-velocity-replaces-the-older", {moving(older, 120, 90, -640), moving(newer, 450, 270, 1280)},
         {450, 270, 1280, "", 0, 0}},
        {"late-rate-without-ground-speed-leaves-the-newer-rate",
         {moving(newer, 450, 270, 1280), [&] {
              // Clearing velocityValid leaves a frame whose rate alone counts, so the rate's own
              // time must protect 1280 from it.
              ADSBMessage m = moving(older, 0, 0, -640);
              m.velocityValid = false;
              return m;
          }()},
         {450, 270, 1280, "", 0, 0}},
        {"late-call-sign-leaves-the-newer", {identification(1, newer, "NEW123"), identification(1, older, "OLD456")},
         {0, 0, 0, "NEW123", 0, 0}},
        {"late-squawk-leaves-the-newer", {squawking(newer, 7700), squawking(older, 1200)}, {0, 0, 0, "", 0, 7700}},
        {"late-altitude-leaves-the-newer", {position(1, newer, false, 35000), position(1, older, false, 28600)},
         {0, 0, 0, "", 35000, 0}},
        {"late-frame-fills-a-field-no-frame-set", {allCall(1, newer), moving(older, 120, 90, -640)},
         {120, 90, -640, "", 0, 0}},
        {"late-altitude-newer-than-the-one-held-replaces-it",
         {position(1, older, false, 28600), allCall(1, newer), position(1, newer - kSecondUs, false, 29000)},
         {0, 0, 0, "", 29000, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ClockedTracker clocked;
        for (const ADSBMessage& m : c.frames) clocked.tracker.processMessage(m);
        const AircraftTrack t = *clocked.tracker.getTrack(1);
        EXPECT_EQ(t.hasVelocity, c.want.speed != 0);
        EXPECT_EQ(t.speed, c.want.speed);
        EXPECT_EQ(t.heading, c.want.heading);
        EXPECT_EQ(t.hasVerticalRate, c.want.verticalRate != 0);
        EXPECT_EQ(t.verticalRate, c.want.verticalRate);
        EXPECT_EQ(t.callsign, c.want.callsign);
        EXPECT_EQ(t.hasAltitude, c.want.altitude != 0);
        EXPECT_EQ(t.altitude, c.want.altitude);
        EXPECT_EQ(t.hasSquawk, c.want.squawk != 0);
        EXPECT_EQ(t.squawk, c.want.squawk);
        // One expectation fits the whole table because each case includes a frame stamped newer,
        // whether it arrives first, in the middle or last.
        EXPECT_EQ(t.lastSeen, newer) << "the newest frame's time";
        EXPECT_EQ(t.messageCount, uint32_t(c.frames.size())) << "a late frame still counts";
    }
}
