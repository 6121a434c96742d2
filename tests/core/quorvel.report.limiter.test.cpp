// The one rate limit of repeated reports: a few let out per interval, the
// rest counted and handed to the next report or to the caller's own summary.
#include "quorvel.report.limiter.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace QELTQuorvel;
using namespace std::chrono_literals;

// The limit the drivers share for their own report lines (refused control
// calls, a sweep callback that keeps throwing).
TEST(ReportLimiter, LetsOneReportOutPerIntervalAndRearmsForANewRun) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    ReportLimiter limiter(1s, [&] { return now; });
    enum class Step { Event, Rearm };
    const struct {
        const char* name;
        std::chrono::milliseconds at;
        Step step;
        bool admitted;
        uint64_t heldBackReported;  // when admitted
    } kCases[] = {
        {"first-event-is-reported", 0ms, Step::Event, true, 0},
        {"event-inside-interval-is-held-back", 10ms, Step::Event, false, 0},
        {"another-one-held-back", 999ms, Step::Event, false, 0},
        {"interval-over-reports-what-was-held-back", 1000ms, Step::Event, true, 2},
        {"held-back-again", 1500ms, Step::Event, false, 0},
        {"new-run-rearms", 1600ms, Step::Rearm, false, 0},
        {"rearmed-reports-at-once-and-counts-only-its-own-run", 1601ms, Step::Event, true, 0},
        {"and-limits-again-afterwards", 1602ms, Step::Event, false, 0},
    };
    const auto start = now;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        now = start + c.at;
        if (c.step == Step::Rearm) {
            limiter.rearm();
            continue;
        }
        uint64_t heldBack = 99;
        EXPECT_EQ(limiter.admit(heldBack), c.admitted);
        if (c.admitted) EXPECT_EQ(heldBack, c.heldBackReported);
    }
    EXPECT_EQ(limiter.total(), 7u);
    EXPECT_EQ(limiter.heldBack(), 1u);
    EXPECT_EQ(limiter.totalHeldBack(), 4u);
    EXPECT_EQ(ReportLimiter::heldBackNote(0), "");
    EXPECT_EQ(ReportLimiter::heldBackNote(3), " (3 more since the last report)");
    EXPECT_EQ(ReportLimiter::heldBackNote(1, "more refused"), " (1 more refused since the last report)");
}

// A child's error output lets a few lines out per interval; what it holds
// back is summed up by the next line let out, or taken by the reader when
// the child ends.
TEST(ReportLimiter, AFewReportsPerIntervalThenTheNextSumsUpWhatWasHeldBack) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    ReportLimiter limiter(1s, [&] { return now; }, 3);
    const auto start = now;
    uint64_t heldBack = 99;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.admit(heldBack)) << "report " << i;
    EXPECT_EQ(heldBack, 0u);
    EXPECT_FALSE(limiter.admit(heldBack));
    now = start + 999ms;
    EXPECT_FALSE(limiter.admit(heldBack)) << "the interval runs from its first report";
    now = start + 1000ms;
    EXPECT_TRUE(limiter.admit(heldBack));
    EXPECT_EQ(heldBack, 2u);
    EXPECT_TRUE(limiter.admitAt(start + 1001ms, heldBack)) << "a caller's own time counts the same";
    EXPECT_TRUE(limiter.admitAt(start + 1002ms, heldBack));
    EXPECT_FALSE(limiter.admitAt(start + 1003ms, heldBack));
    EXPECT_EQ(limiter.takeHeldBack(), 1u);
    EXPECT_EQ(limiter.heldBack(), 0u) << "taken, so not summed up again";
    EXPECT_EQ(limiter.totalHeldBack(), 3u);
    EXPECT_EQ(limiter.total(), 9u);
}

// A source that sums up on its own clock (once a second, say) takes what was
// held back only once the interval is over, so that it never writes a
// second summary in an interval whose next report would carry one too.
TEST(ReportLimiter, HeldBackIsTakenOnItsOwnClockOnlyOnceTheIntervalIsOver) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    ReportLimiter limiter(1s, [&] { return now; }, 2);
    const auto start = now;
    EXPECT_EQ(limiter.takeHeldBackAfterInterval(start), 0u) << "nothing counted yet";
    uint64_t heldBack = 99;
    for (int i = 0; i < 5; ++i) limiter.admit(heldBack);
    EXPECT_EQ(limiter.takeHeldBackAfterInterval(start + 999ms), 0u) << "the interval still runs";
    EXPECT_EQ(limiter.heldBack(), 3u) << "and they stay for the next report";
    EXPECT_EQ(limiter.takeHeldBackAfterInterval(start + 1000ms), 3u);
    EXPECT_EQ(limiter.takeHeldBackAfterInterval(start + 1500ms), 0u) << "taken once";
    now = start + 1600ms;
    EXPECT_TRUE(limiter.admit(heldBack));
    EXPECT_EQ(heldBack, 0u) << "what the summary took is not reported again";
    EXPECT_EQ(limiter.totalHeldBack(), 3u);
}
