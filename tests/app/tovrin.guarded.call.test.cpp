// The callback boundary: a throwing callable is caught, reported from the
// caller's line, and repeated failures within the interval are only counted.
#include "tovrin.guarded.call.h"

#include "recording.sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace QELTQuorvel;
using namespace std::chrono_literals;
using QELTQuorvel::Testing::RecordingSink;

namespace {

constexpr char kModule[] = "guard-test";

class CallbackGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink = std::make_shared<RecordingSink>("recording-guard");
        LoggingEngine::instance().addSink(sink);
    }
    void TearDown() override { LoggingEngine::instance().removeSink("recording-guard"); }
    // Everything the guard logged, once the marker has been drained behind it.
    std::vector<LogEntry> drained() {
        static int n = 0;
        const std::string marker = "guard-marker-" + std::to_string(++n);
        LoggingEngine::instance().log(LogLevel::FATAL, "marker", marker, "", 0);
        EXPECT_TRUE(sink->waitFor(marker));
        std::vector<LogEntry> out;
        for (const auto& e : sink->entries())
            if (e.module == kModule) out.push_back(e);
        return out;
    }
    std::shared_ptr<RecordingSink> sink;
};

}  // namespace

TEST_F(CallbackGuardTest, ReportsAtMostOncePerIntervalWithTheCountOfWhatItHeldBack) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    CallbackGuard guard(kModule, 5s, [&] { return now; });
    enum class Outcome { Returns, ThrowsStd, ThrowsOther };
    const struct {
        const char* name;
        std::chrono::milliseconds at;  // since the first call
        Outcome outcome;
        const char* logged;  // nullptr: nothing logged
        uint64_t suppressedAfter;
    } kCases[] = {
        {"first-failure-is-reported-at-once", 0ms, Outcome::ThrowsStd, "IQ callback failed: decoder fell over", 0},
        {"failure-within-interval-is-counted", 1000ms, Outcome::ThrowsStd, nullptr, 1},
        {"non-std-throw-is-counted-too", 4999ms, Outcome::ThrowsOther, nullptr, 2},
        {"success-changes-nothing", 5000ms, Outcome::Returns, nullptr, 2},
        {"interval-over-reports-with-the-count",
         5000ms, Outcome::ThrowsStd, "IQ callback failed: decoder fell over (2 more since the last report)", 0},
        {"count-starts-again-after-a-report", 6000ms, Outcome::ThrowsStd, nullptr, 1},
        {"unknown-exception-named-as-such",
         10000ms, Outcome::ThrowsOther, "IQ callback failed: unknown exception (1 more since the last report)", 0},
    };
    const auto start = now;
    std::vector<std::string> expected;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        now = start + c.at;
        const bool returned = guard.call("IQ callback failed", [&] {
            if (c.outcome == Outcome::ThrowsStd) throw std::runtime_error("decoder fell over");
            if (c.outcome == Outcome::ThrowsOther) throw 42;
        });
        EXPECT_EQ(returned, c.outcome == Outcome::Returns);
        EXPECT_EQ(guard.suppressed(), c.suppressedAfter);
        if (c.logged) expected.push_back(c.logged);
    }
    EXPECT_EQ(guard.failures(), 6u);
    std::vector<std::string> logged;
    for (const auto& e : drained()) {
        EXPECT_EQ(e.level, LogLevel::ERROR);
        logged.push_back(e.message);
    }
    EXPECT_EQ(logged, expected);
}

TEST_F(CallbackGuardTest, LineNamesTheGuardedCallNotTheGuard) {
    CallbackGuard guard(kModule);
    // clang-format off
    guard.call("Audio callback failed", [] { throw std::runtime_error("x"); }); const int line = __LINE__;
    // clang-format on
    const auto entries = drained();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().line, line);
    EXPECT_TRUE(entries.front().file.ends_with("tovrin.guarded.call.test")) << entries.front().file;
}

TEST_F(CallbackGuardTest, ThreadsSharingOneGuardLoseNoFailure) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    CallbackGuard guard(kModule, 5s, [&] { return now; });  // the clock stands still: one report only
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < kCallsEach; ++k) guard.call("Audio callback failed", [] { throw 1; });
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(guard.failures(), uint64_t{kThreads * kCallsEach});
    EXPECT_EQ(guard.suppressed(), uint64_t{kThreads * kCallsEach - 1});
    EXPECT_EQ(drained().size(), 1u);
}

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
