// The bound on what a peer's messages write to the log: a few lines of each
// kind a second one by one, the rest counted and summed up once a second.
#include "quorvel.ipc.peer.log.h"

#include "log.capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace QELTQuorvel;
using namespace std::chrono_literals;

namespace {

// A module of its own, so no other test's lines are counted.
constexpr char kPeerLogTestModule[] = "peer-log-test";

enum : size_t { kAlerts, kOdd, kChatter };

struct SteppedPeerLog {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    PeerMessageLog log{kPeerLogTestModule,
                       "Peer",
                       {{LogLevel::INFO, "sensor alerts"}, {LogLevel::WARN, "odd messages"}, {LogLevel::DEBUG, "pings"}},
                       [this] { return now; }};

    // `count` messages of `kind` now; how many were let out.
    size_t send(size_t kind, size_t count) {
        size_t out = 0;
        for (size_t i = 0; i < count; ++i) {
            if (log.admit(kind)) {
                QUORVEL_LOG(log.level(kind), kPeerLogTestModule, "message");
                ++out;
            }
        }
        return out;
    }
};

std::vector<std::string> messages(const test::LogCapture& capture) {
    capture.drain();
    std::vector<std::string> out;
    for (const LogEntry& e : capture.entries())
        if (e.module == kPeerLogTestModule) out.push_back(std::string(logLevelName(e.level)) + " " + e.message);
    return out;
}

}  // namespace

TEST(PeerMessageLog, AFloodIsLoggedAFewLinesASecondAndSummedUpOnceASecond) {
    test::LogCapture capture;
    SteppedPeerLog peer;
    const auto start = peer.now;
    EXPECT_EQ(peer.send(kAlerts, 5000), PeerMessageLog::kLinesPerSecond);
    peer.now = start + 999ms;
    EXPECT_EQ(peer.send(kAlerts, 5000), 0u) << "the second runs from its first line";
    // The next second's first line carries the summary of the last.
    peer.now = start + 1s;
    EXPECT_EQ(peer.send(kAlerts, 3), 3u);
    const uint64_t held = 10000 - PeerMessageLog::kLinesPerSecond;
    std::vector<std::string> want(PeerMessageLog::kLinesPerSecond, "INFO message");
    want.push_back("INFO " + std::to_string(held) + " sensor alerts from Peer not logged one by one");
    want.insert(want.end(), 3, "INFO message");
    EXPECT_EQ(messages(capture), want);
    // Each kind has its own bound and its summary its level.
    EXPECT_EQ(peer.send(kOdd, 50), PeerMessageLog::kLinesPerSecond);
    EXPECT_EQ(peer.send(kAlerts, 50), PeerMessageLog::kLinesPerSecond - 3);
    peer.log.sumUpAll();
    const std::vector<std::string> got = messages(capture);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], "INFO 43 sensor alerts from Peer not logged one by one");
    EXPECT_EQ(got.back(), "WARN 40 odd messages from Peer not logged one by one");
}

// A flood that stops is summed up by the window's once-a-second tick,
// although no message follows to carry the count: once its second is over,
// and only once.
TEST(PeerMessageLog, AFloodThatStoppedIsSummedUpByTheTickOnceItsSecondIsOver) {
    test::LogCapture capture;
    SteppedPeerLog peer;
    const auto start = peer.now;
    peer.send(kAlerts, 25);
    peer.now = start + 500ms;
    peer.log.sumUp();
    EXPECT_EQ(messages(capture).size(), PeerMessageLog::kLinesPerSecond) << "its second still runs";
    peer.now = start + 1200ms;
    peer.log.sumUp();
    peer.log.sumUp();
    peer.now = start + 1300ms;
    EXPECT_EQ(peer.send(kAlerts, 1), 1u);
    const std::vector<std::string> got = messages(capture);
    ASSERT_EQ(got.size(), PeerMessageLog::kLinesPerSecond + 2);
    EXPECT_EQ(got[PeerMessageLog::kLinesPerSecond], "INFO 15 sensor alerts from Peer not logged one by one");
    EXPECT_EQ(got.back(), "INFO message") << "what the tick summed up is not summed up again";
}

// Lines the log would not take at their level are neither written nor
// counted: no summary speaks of lines nobody asked for.
TEST(PeerMessageLog, LinesBelowTheLogLevelAreNotCounted) {
    test::LogCapture capture;
    SteppedPeerLog peer;
    LoggingEngine::instance().setModuleLevel(kPeerLogTestModule, LogLevel::INFO);
    EXPECT_EQ(peer.send(kChatter, 500), 0u);
    LoggingEngine::instance().setModuleLevel(kPeerLogTestModule, LogLevel::DEBUG);
    EXPECT_EQ(peer.send(kChatter, 12), PeerMessageLog::kLinesPerSecond) << "the bound holds at any level";
    peer.log.sumUpAll();
    LoggingEngine::instance().setModuleLevel(kPeerLogTestModule, LogLevel::INFO);
    const std::vector<std::string> got = messages(capture);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "DEBUG 2 pings from Peer not logged one by one");
}

// A summary says how what it counts stands to the peer: its messages, the
// replies they made this program send, or lines about others than the peer.
TEST(PeerMessageLog, ASummaryNamesThePeerAsWhatItCountsStandsToIt) {
    const PeerMessageLog log{kPeerLogTestModule,
                             "Peer",
                             {{LogLevel::INFO, "sensor alerts"},
                              {LogLevel::DEBUG, "sent messages", "to"},
                              {LogLevel::WARN, "refused connections", ""}}};
    EXPECT_EQ(log.summary(0, 3), "3 sensor alerts from Peer not logged one by one");
    EXPECT_EQ(log.summary(1, 4), "4 sent messages to Peer not logged one by one");
    EXPECT_EQ(log.summary(2, 5), "5 refused connections not logged one by one");
}
