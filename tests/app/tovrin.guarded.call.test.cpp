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

// Feeds throwing callables to a guard and reads back what it logged through the process-wide
// LoggingEngine. The fixture registers a recording sink before a test and takes it out afterwards;
// drained() logs a marker, waits for it to arrive and returns the entries logged under kModule.
// Two tests give the guard a clock that reads a local variable, so the 5 s interval passes only
// when the test assigns a new time.
constexpr char kModule[] = "guard-test";

class CallbackGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink = std::make_shared<RecordingSink>("recording-guard");
        LoggingEngine::instance().addSink(sink);
    }
    // The name must match the one given to the sink in SetUp, or the sink stays registered with
    // the singleton into later tests.
    void TearDown() override { LoggingEngine::instance().removeSink("recording-guard"); }
    // Everything the guard logged, once the marker has been drained behind it.
    std::vector<LogEntry> drained() {
        // Static, so no two calls in a run share a marker text; a repeated one could be satisfied
        // by an older entry and end the wait early.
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
    // One hour past the clock's epoch, so that a zero time point in the guard would count as long
    // ago.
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
    // A copy, because the guard's clock reads now by reference and the loop moves it; offsets
    // count from here, not from the preceding row.
    const auto start = now;
    std::vector<std::string> expected;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        now = start + c.at;
        const bool returned = guard.call("IQ callback failed", [&] {
            if (c.outcome == Outcome::ThrowsStd) throw std::runtime_error("decoder fell over");
            // An int is not a std::exception, so only a catch-all handler stops it.
            if (c.outcome == Outcome::ThrowsOther) throw 42;
        });
        EXPECT_EQ(returned, c.outcome == Outcome::Returns);
        // The report at 0 ms opens the interval, the failures at 1000 and 4999 ms make 2, and the
        // one at exactly 5000 ms is reported and resets the count to 0.
        EXPECT_EQ(guard.suppressed(), c.suppressedAfter);
        if (c.logged) expected.push_back(c.logged);
    }
    // Six of the seven rows throw: three are reported, three held back.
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
    // Stops here on an empty list, since front() below would be undefined.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().line, line);
    EXPECT_TRUE(entries.front().file.ends_with("tovrin.guarded.call.test")) << entries.front().file;
}

TEST_F(CallbackGuardTest, ThreadsSharingOneGuardLoseNoFailure) {
    // Never assigned once the threads run, so their unsynchronised reads of it are no data race.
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
    // 4 x 500 = 2000 failures, of which one is reported and 1999 are held back.
    EXPECT_EQ(guard.suppressed(), uint64_t{kThreads * kCallsEach - 1});
    EXPECT_EQ(drained().size(), 1u);
}

