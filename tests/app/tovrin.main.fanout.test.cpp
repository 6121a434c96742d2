// Reading and temperature fan-outs over recording targets, and the EMF-390
// page's colour and statistics rules.
#include "tovrin.main.fanout.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace QELTQuorvel;

namespace {

// Every target writes what it got, in call order, with the calling thread.
struct FanoutRecorder {
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    void add(std::string call) {
        calls.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
    }
};

std::string num(double v) { return std::to_string(v).substr(0, std::to_string(v).find('.') + 3); }

}  // namespace

TEST(MainFanOut, ReadingReachesEveryTargetInOrderOnTheCallingThread) {
    FanoutRecorder rec;
    EmfReadingTargets t;
    t.postToWindow = [&](const EMF390Reading& r) { rec.add("window " + num(r.emf) + " gx " + num(*r.gyroX)); };
    t.fieldPod = [&](double emf, double ef) { rec.add("pod " + num(emf) + " " + num(ef)); };
    t.wordGen = [&](double emf, double ef) { rec.add("wordgen " + num(emf) + " " + num(ef)); };
    t.teslaField = [&](double ef, double emf) { rec.add("tesla " + num(ef) + " " + num(emf)); };
    t.coldSpot = [&](double emf) { rec.add("cold " + num(emf)); };
    auto fanOut = makeReadingFanOut(t);

    EMF390Reading r;
    r.emf = 3.25;
    r.ef = 40.5;
    r.gyroX = -7;
    std::thread worker([&] { fanOut(r); });  // the meter's worker thread
    const std::thread::id workerId = worker.get_id();
    worker.join();

    // The Tesla Field takes the electric field first: swapping them is the fault.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"window 3.25 gx -7.00", "pod 3.25 40.50", "wordgen 3.25 40.50",
                                                   "tesla 40.50 3.25", "cold 3.25"}));
    for (const auto& id : rec.threads) EXPECT_EQ(id, workerId);
}

TEST(MainFanOut, MissingTargetsAreSkipped) {
    FanoutRecorder rec;
    EmfReadingTargets t;
    t.coldSpot = [&](double emf) { rec.add("cold " + num(emf)); };
    EMF390Reading r;
    r.emf = 1.5;
    makeReadingFanOut(t)(r);
    makeReadingFanOut({})(r);  // no targets at all: nothing to call, no crash
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"cold 1.50"}));
}

// A reading whose electric field the meter did not give used to reach the
// instruments with a field of 0 V/m; those that take the field now skip it.
TEST(MainFanOut, AReadingWithoutItsElectricFieldReachesOnlyTheEmfTargets) {
    FanoutRecorder rec;
    EmfReadingTargets t;
    t.postToWindow = [&](const EMF390Reading& r) { rec.add(std::string("window ef ") + (r.ef ? "given" : "none")); };
    t.fieldPod = [&](double, double ef) { rec.add("pod " + num(ef)); };
    t.wordGen = [&](double, double ef) { rec.add("wordgen " + num(ef)); };
    t.teslaField = [&](double ef, double) { rec.add("tesla " + num(ef)); };
    t.coldSpot = [&](double emf) { rec.add("cold " + num(emf)); };
    EMF390Reading r;
    r.emf = 7.5;
    makeReadingFanOut(t)(r);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"window ef none", "cold 7.50"}));
}

TEST(MainFanOut, TemperatureGoesToTheFieldPodThenTheColdSpot) {
    FanoutRecorder rec;
    TemperatureTargets t;
    t.fieldPod = [&](double c) { rec.add("pod " + num(c)); };
    t.coldSpot = [&](double c) { rec.add("cold " + num(c)); };
    makeTemperatureFanOut(t)(21.5);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"pod 21.50", "cold 21.50"}));

    // Without either instrument the fan-out still exists and calls nothing.
    auto empty = makeTemperatureFanOut({});
    ASSERT_TRUE(static_cast<bool>(empty));
    empty(3.0);
}

TEST(MainFanOut, SeverityColourEdgesAreStrict) {
    const struct {
        const char* name;
        double emfMg;
        const char* want;
    } kCases[] = {
        {"five-is-still-normal", 5.0, "#4caf50"},
        {"just-above-five-is-moderate", 5.01, "#ffc107"},
        {"twenty-is-still-moderate", 20.0, "#ffc107"},
        {"hundred-is-still-high", 100.0, "#f44336"},
        {"above-hundred-is-extreme", 100.01, "#e040fb"},
        {"zero", 0.0, "#4caf50"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(emfSeverityColour(c.emfMg), c.want);
    }
}

TEST(MainFanOut, StatisticsStartFromTheFirstReading) {
    EmfStatistics s;
    s.add(3.2);
    EXPECT_DOUBLE_EQ(s.peakMg, 3.2);
    EXPECT_DOUBLE_EQ(s.minMg, 3.2);
    s.add(1.0);
    EXPECT_DOUBLE_EQ(s.peakMg, 3.2);
    EXPECT_DOUBLE_EQ(s.minMg, 1.0);
    EXPECT_NEAR(s.averageMg(), 2.1, 1e-12);

    // A minimum of 999 before any reading would show a value none had.
    EmfStatistics high;
    high.add(1500.0);
    EXPECT_DOUBLE_EQ(high.minMg, 1500.0);
    EXPECT_DOUBLE_EQ(EmfStatistics{}.averageMg(), 0.0);
}
