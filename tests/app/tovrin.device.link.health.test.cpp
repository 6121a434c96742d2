// The serial drivers' one health reporter: each change told once, a change
// made before anyone listened told to the listener when it comes, and the
// refusals of an unreadable episode counted.
#include "tovrin.device.link.health.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace QELTQuorvel;

namespace {

// What the reporter told, one text per call: "live 3" (with the refused
// count), "silent: why", "unreadable: why".
struct HealthTold {
    LinkHealthCallback callback() {
        return [this](LinkHealth h, const std::string& detail, uint64_t refused) {
            said.push_back(h == LinkHealth::Live     ? "live " + std::to_string(refused)
                           : h == LinkHealth::Silent ? "silent: " + detail
                                                     : "unreadable: " + detail);
        };
    }
    std::vector<std::string> said;
};

}  // namespace

TEST(LinkHealthReporter, TellsEachChangeOnceWithTheRefusedCount) {
    // Each step: "live", "silent", "refuse" (with detail "bad N") and what
    // the callback is told then ("" for nothing).
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> steps;
    } kCases[] = {
        {"live-at-start-is-no-news", {{"live", ""}}},
        {"one-warning-per-episode-then-the-count",
         {{"refuse", "unreadable: bad 1"}, {"refuse", ""}, {"refuse", ""}, {"live", "live 3"}, {"live", ""}}},
        {"silence-ends-an-episode-without-a-count",
         {{"refuse", "unreadable: bad 1"}, {"refuse", ""}, {"silent", "silent: quiet"}, {"silent", ""},
          {"live", "live 0"}}},
        {"a-new-episode-counts-afresh",
         {{"refuse", "unreadable: bad 1"}, {"live", "live 1"}, {"refuse", "unreadable: bad 3"}, {"refuse", ""},
          {"live", "live 2"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LinkHealthReporter reporter("test");
        HealthTold told;
        reporter.setCallback(told.callback());
        int n = 0;
        for (const auto& [step, want] : c.steps) {
            ++n;
            told.said.clear();
            if (step == "live") reporter.live();
            else if (step == "silent") reporter.silent("quiet");
            else reporter.refuse("bad " + std::to_string(n));
            EXPECT_EQ(told.said, want.empty() ? std::vector<std::string>{} : std::vector<std::string>{want}) << step;
        }
    }
}

// The drivers start sweeping before the window listens: a stream unreadable
// from its first frame was never told.
TEST(LinkHealthReporter, AChangeBeforeAnyoneListensIsToldWhenTheListenerComes) {
    LinkHealthReporter reporter("test");
    EXPECT_TRUE(reporter.refuse("level 1e+308 dBm"));
    EXPECT_FALSE(reporter.refuse("level 1e+308 dBm"));
    HealthTold told;
    reporter.setCallback(told.callback());
    EXPECT_EQ(told.said, std::vector<std::string>{"unreadable: level 1e+308 dBm"});
    EXPECT_EQ(reporter.refusedInEpisode(), 2u);
    EXPECT_EQ(reporter.live(), 2u);
    EXPECT_EQ(told.said.back(), "live 2");

    // An episode that ended before anyone listened is no news; a reset
    // (a new connection) tells nothing.
    LinkHealthReporter quiet("test");
    quiet.silent("no reply");
    quiet.live();
    HealthTold late;
    quiet.setCallback(late.callback());
    quiet.refuse("bad");
    quiet.reset();
    quiet.live();
    EXPECT_EQ(late.said, std::vector<std::string>{"unreadable: bad"});
    EXPECT_EQ(quiet.state(), LinkHealth::Live);
}

TEST(LinkHealthReporter, AThrowingListenerStopsNothing) {
    LinkHealthReporter reporter("test");
    int calls = 0;
    reporter.setCallback([&](LinkHealth, const std::string&, uint64_t) {
        ++calls;
        throw std::runtime_error("listener broke");
    });
    reporter.silent("a");
    reporter.live();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(reporter.state(), LinkHealth::Live);
}

// Late replies are apart from the health: each episode told once, its end
// once, whatever the readings meanwhile; one that began before the window
// listened (at connection) is told when it listens, and one it never heard
// of ends unsaid.
TEST(LinkHealthReporter, AnEpisodeOfLateRepliesIsToldOnceAndItsEndOnce) {
    std::vector<std::string> said;
    auto listener = [&](bool late, const std::string& detail) { said.push_back((late ? "late: " : "in time: ") + detail); };
    LinkHealthReporter reporter("test");
    reporter.repliesLate("the answer to <GETSERIAL>> came after its 300 ms wait");
    reporter.repliesLate("the answer to <GETEF>> came after its 300 ms wait");
    EXPECT_EQ(reporter.lateDetail(), "the answer to <GETSERIAL>> came after its 300 ms wait");
    reporter.setLateCallback(listener);
    EXPECT_EQ(said, (std::vector<std::string>{"late: the answer to <GETSERIAL>> came after its 300 ms wait"}));
    reporter.live();
    reporter.refuse("EMF no reply");
    reporter.live();
    reporter.repliesInTime("3 late answers dropped");
    reporter.repliesInTime("0 late answers dropped");
    EXPECT_EQ(said, (std::vector<std::string>{"late: the answer to <GETSERIAL>> came after its 300 ms wait",
                                              "in time: 3 late answers dropped"}));
    EXPECT_EQ(reporter.lateDetail(), "");

    said.clear();
    LinkHealthReporter unheard("test");
    unheard.repliesLate("x");
    unheard.repliesInTime("1 late answers dropped");
    unheard.setLateCallback(listener);
    EXPECT_TRUE(said.empty());
}
