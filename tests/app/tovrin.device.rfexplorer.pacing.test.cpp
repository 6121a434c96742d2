// Sweep pacing on a fake clock: sweeps arriving in set patterns (steady,
// jittered, read two at once, faster than asked), fed through the pacer as
// the stream reader feeds it, and checked against what the interval
// promises: the average rate, the count in any few intervals, no loss when
// the analyser is not faster than the interval.
#include "tovrin.device.rfexplorer.pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace QELTQuorvel;
using namespace std::chrono_literals;
using Clock = SweepPacer::Clock;

namespace {

// The reader looks for data, and for a held sweep whose slot has come, this
// often (its read wait).
constexpr auto kReaderTick = 50ms;

struct Outcome {
    std::vector<Clock::duration> taken;  // when each sweep went out, from the start
    int lost = 0;
};

// Arrival times (from the start, in ascending order) through a pacer, with
// the reader's tick between them, as the driver does it.
Outcome run(const std::vector<Clock::duration>& arrivals, std::chrono::milliseconds interval) {
    const Clock::time_point t0{};
    SweepPacer pacer;
    Outcome out;
    Clock::duration tick{};
    auto releaseUpTo = [&](Clock::duration until) {
        for (; tick <= until; tick += kReaderTick)
            if (pacer.releaseDue(t0 + tick, interval)) out.taken.push_back(tick);
    };
    for (const Clock::duration at : arrivals) {
        releaseUpTo(at);
        if (pacer.releaseDue(t0 + at, interval)) out.taken.push_back(at);
        switch (pacer.offer(t0 + at, interval)) {
            case SweepPacer::Decision::Pass:
                out.taken.push_back(at);
                break;
            case SweepPacer::Decision::HoldReplacing:
                ++out.lost;
                break;
            case SweepPacer::Decision::Hold:
                break;
        }
    }
    releaseUpTo(arrivals.back() + 2 * interval);
    return out;
}

// Every `period`, shifted by up to ±jitter (fixed seed), for `count` sweeps.
std::vector<Clock::duration> jittered(std::chrono::milliseconds period, std::chrono::milliseconds jitter, int count,
                                      uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> shift(-static_cast<int>(jitter.count()), static_cast<int>(jitter.count()));
    std::vector<Clock::duration> at;
    for (int k = 0; k < count; ++k)
        at.push_back(period * (k + 1) + std::chrono::milliseconds(jitter.count() ? shift(random) : 0));
    std::sort(at.begin(), at.end());
    return at;
}

// Pairs read at once: the reader stalled for a sweep, then found two.
std::vector<Clock::duration> readInPairs(std::chrono::milliseconds period, int count) {
    std::vector<Clock::duration> at;
    for (int k = 0; k < count; ++k) at.push_back(period * (k + 1 + k % 2));
    return at;
}

// Most sweeps taken in any window of `intervals` intervals.
size_t mostInWindow(const std::vector<Clock::duration>& taken, std::chrono::milliseconds interval, int intervals) {
    size_t most = 0;
    for (size_t i = 0; i < taken.size(); ++i) {
        size_t n = 0;
        while (i + n < taken.size() && taken[i + n] < taken[i] + interval * intervals) ++n;
        most = std::max(most, n);
    }
    return most;
}

double meanGapMs(const std::vector<Clock::duration>& taken) {
    if (taken.size() < 2) return 0.0;
    return std::chrono::duration<double, std::milli>(taken.back() - taken.front()).count() / (taken.size() - 1);
}

}  // namespace

TEST(SweepPacer, TakesWhatTheIntervalAsksForAndNoMore) {
    const struct {
        const char* name;
        std::vector<Clock::duration> arrivals;
        std::chrono::milliseconds interval;
        double wantMeanGapMs;  // the rate asked for, or the analyser's when it is slower
        bool loseNone;
    } kCases[] = {
        // 74 of 113 went out when every early sweep was dropped.
        {"analyser-at-the-interval-with-jitter-loses-none", jittered(100ms, 30ms, 200), 100ms, 100.0, true},
        {"analyser-at-the-interval-read-two-at-once-loses-none", readInPairs(100ms, 200), 100ms, 100.0, true},
        {"analyser-slower-than-the-interval-loses-none", jittered(150ms, 40ms, 200), 100ms, 150.0, true},
        // The mean gap was 550-600 ms when each wait started at the sweep taken.
        {"fast-analyser-paced-to-the-interval-asked", jittered(100ms, 20ms, 300), 500ms, 500.0, false},
        {"steady-fast-analyser-paced-to-the-interval-asked", jittered(100ms, 0ms, 300), 500ms, 500.0, false},
        {"much-faster-analyser", jittered(10ms, 3ms, 3000), 100ms, 100.0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome out = run(c.arrivals, c.interval);
        if (c.loseNone) {
            EXPECT_EQ(out.lost, 0);
            EXPECT_EQ(out.taken.size(), c.arrivals.size());
        }
        EXPECT_NEAR(meanGapMs(out.taken), c.wantMeanGapMs, c.wantMeanGapMs * 0.03);
        // One per interval, with room for one early sweep, over any few intervals.
        for (const int k : {1, 2, 4, 8})
            EXPECT_LE(mostInWindow(out.taken, c.interval, k), static_cast<size_t>(k + 1)) << k << " intervals";
        EXPECT_TRUE(std::is_sorted(out.taken.begin(), out.taken.end()));
    }
}

TEST(SweepPacer, ZeroIntervalPassesEverySweepAndResetForgetsTheSchedule) {
    SweepPacer pacer;
    const Clock::time_point t0{};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(pacer.offer(t0 + k * 1ms, 0ms), SweepPacer::Decision::Pass);

    // The last sweep passed at 4 ms: the next slot is at 1004 ms.
    EXPECT_EQ(pacer.offer(t0 + 4ms, 1000ms), SweepPacer::Decision::Pass);
    EXPECT_EQ(pacer.offer(t0 + 10ms, 1000ms), SweepPacer::Decision::Hold);
    EXPECT_EQ(pacer.offer(t0 + 20ms, 1000ms), SweepPacer::Decision::HoldReplacing);
    EXPECT_FALSE(pacer.releaseDue(t0 + 503ms, 1000ms));
    EXPECT_TRUE(pacer.releaseDue(t0 + 504ms, 1000ms)) << "half an interval early takes the slot";
    EXPECT_FALSE(pacer.releaseDue(t0 + 600ms, 1000ms)) << "released once";
    EXPECT_EQ(pacer.offer(t0 + 1500ms, 1000ms), SweepPacer::Decision::Hold) << "the next slot is at 2004 ms";
    pacer.reset();
    EXPECT_FALSE(pacer.holding());
    EXPECT_EQ(pacer.offer(t0 + 1510ms, 1000ms), SweepPacer::Decision::Pass) << "a new run starts afresh";
}
