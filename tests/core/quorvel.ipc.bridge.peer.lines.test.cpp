// The lines a peer makes the bridge write once per connection or per
// message: a peer that connects and leaves in a loop, breaks a frame on each
// connection or floods messages adds a few lines of each kind a second to
// the log, and the rest are counted in summaries, also once the bridge stops.
#include "quorvel.ipc.bridge.h"

#include "ipc.raw.peer.h"
#include "log.capture.h"
#include "quorvel.ipc.peer.log.h"
#include "quorvel.logging.engine.h"
#include "quorvel.text.cut.h"
#include "sanitizer.slowdown.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace QELTQuorvel;
using namespace std::chrono_literals;

namespace {

bool waitUntilPeerLines(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s * test::kSanitizerSlowdown;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A server bridge on a path of its own (which calls its peer "the peer"),
// with the module's DEBUG lines on for the test's length.
struct PeerLinesServer {
    PeerLinesServer() {
        static int serial = 0;
        path = "/tmp/qelt-ipc-lines-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".sock";
        LoggingEngine::instance().setModuleLevel("ipc", LogLevel::DEBUG);
    }
    ~PeerLinesServer() {
        server.stop();
        LoggingEngine::instance().setModuleLevel("ipc", LogLevel::INFO);
        ::unlink(path.c_str());
    }
    std::string path;
    IPCBridge server{IPCMode::Server};
};

// What the log says of one kind of line: how many were written one by one,
// the longest of them, and how many its summaries counted.
struct PeerLinesSeen {
    size_t oneByOne = 0;
    size_t longest = 0;
    uint64_t counted = 0;
};

PeerLinesSeen peerLinesSeen(const std::vector<LogEntry>& log, const std::string& start, const std::string& summedUpAs) {
    const std::regex summary("([0-9]+) " + summedUpAs + " not logged one by one");
    PeerLinesSeen out;
    std::smatch match;
    for (const LogEntry& e : log) {
        if (e.module != "ipc") continue;
        if (std::regex_match(e.message, match, summary)) out.counted += std::stoull(match[1]);
        if (e.message.rfind(start, 0) != 0) continue;
        ++out.oneByOne;
        out.longest = std::max(out.longest, e.message.size());
    }
    return out;
}

// At most the bound in each second a run of `seconds` ran into.
size_t peerLinesBound(double seconds) { return PeerMessageLog::kLinesPerSecond * (static_cast<size_t>(seconds) + 2); }

}  // namespace

// Each row is what a peer does on each of its connections, again and again;
// every line that makes is logged or counted, and only a few a second one by
// one, whatever the loop's pace.
TEST(IpcBridgePeerLines, AConnectionLoopIsLoggedAFewLinesASecondAndCounted) {
    const std::string kMalformed = "{\"type\":258,\"source\":\"raw\",\"payload\":\"\",\"timestamp_us\":1}";
    const struct {
        const char* name;
        std::string sent;  // on each connection, before the peer leaves
        std::vector<std::pair<std::string, std::string>> lines;  // start of a line, its summary's kind and peer
    } kCases[] = {
        {"connects-and-leaves",
         "",
         {{"Client connected", "connections from the peer"},
          {"Peer disconnected or read error on length prefix", "disconnections from the peer"},
          {"Receive loop started", "receive loop starts and ends from the peer"}}},
        {"leaves-inside-a-frame",
         std::string{0, 0, 0, 100} + "partial",
         {{"Client connected", "connections from the peer"},
          {"Peer disconnected or read error on message body", "disconnections from the peer"}}},
        {"sends-a-length-out-of-bounds", std::string(4, '\xff'),
         {{"Invalid message length: 4294967295", "refused frames from the peer"}}},
        {"sends-a-malformed-message", test::frame(kMalformed),
         {{"Malformed message refused: ", "warnings of malformed messages from the peer"}}},
    };
    constexpr size_t kConnections = 300;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::LogCapture capture;
        double seconds = 0;
        {
            PeerLinesServer loop;
            ASSERT_TRUE(loop.server.start(loop.path));
            const auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < kConnections; ++i) {
                const int fd = test::connectRaw(loop.path);
                ASSERT_GE(fd, 0);
                ASSERT_TRUE(waitUntilPeerLines([&] { return loop.server.isConnected(); }));
                if (!c.sent.empty()) ASSERT_TRUE(IPCBridge::writeAll(fd, c.sent.data(), c.sent.size()));
                ::close(fd);
                // One connection after the other, so that each ends on its own.
                ASSERT_TRUE(waitUntilPeerLines([&] { return !loop.server.isConnected(); }));
            }
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }  // stopped: what was held back is summed up
        capture.drain();
        const std::vector<LogEntry> log = capture.entries();
        for (const auto& [start, summedUpAs] : c.lines) {
            SCOPED_TRACE(start);
            const PeerLinesSeen kind = peerLinesSeen(log, start, summedUpAs);
            EXPECT_GT(kind.oneByOne, 0u);
            EXPECT_LE(kind.oneByOne, peerLinesBound(seconds));
            // The receive loop says when it starts and when it ends.
            const size_t each = start == "Receive loop started" ? 2 : 1;
            const size_t also = each == 2 ? peerLinesSeen(log, "Receive loop exited", summedUpAs).oneByOne : 0;
            EXPECT_EQ(kind.oneByOne + also + kind.counted, each * kConnections) << "every line logged or counted";
        }
    }
}

// A flood of messages at DEBUG: the line for each message received names its
// source cut as a window shows text, and the lines of each message, its
// reply and a callback that fails on it are a few a second, the rest counted.
TEST(IpcBridgePeerLines, AFloodOfMessagesAtDebugIsCutAndLoggedAFewLinesASecond) {
    constexpr size_t kMessages = 2000;
    test::LogCapture capture;
    double seconds = 0;
    {
        PeerLinesServer loop;
        std::atomic<size_t> delivered{0};
        IPCBridge* server = &loop.server;
        loop.server.setMessageCallback([&delivered, server](const IPCMessage& msg) {
            ++delivered;
            server->sendMessage({4, "server", "[]", msg.timestamp_us});
            throw std::runtime_error("no use for it");
        });
        ASSERT_TRUE(loop.server.start(loop.path));
        const int fd = test::connectRaw(loop.path);
        ASSERT_GE(fd, 0);
        const std::string message = test::frame(IPCBridge::serialiseMessage({3, std::string(16 * 1024, 's'), "{}", 1}));
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < kMessages; ++i) ASSERT_TRUE(IPCBridge::writeAll(fd, message.data(), message.size()));
        ASSERT_TRUE(waitUntilPeerLines([&] { return delivered.load() == kMessages; }));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::close(fd);
    }
    capture.drain();
    const std::vector<LogEntry> log = capture.entries();
    const struct {
        const char* start;
        const char* summedUpAs;
    } kLines[] = {
        {"Received message type=3 from ", "received messages from the peer"},
        {"Sent message type=4 ", "sent messages to the peer"},
        {"Message callback threw: no use for it", "failures of the message callback from the peer"},
    };
    for (const auto& line : kLines) {
        SCOPED_TRACE(line.start);
        const PeerLinesSeen kind = peerLinesSeen(log, line.start, line.summedUpAs);
        EXPECT_GT(kind.oneByOne, 0u);
        EXPECT_LE(kind.oneByOne, peerLinesBound(seconds));
        EXPECT_LE(kind.longest, 2 * kShownPayloadBytes) << "the source is cut";
        EXPECT_EQ(kind.oneByOne + kind.counted, kMessages) << "every line logged or counted";
    }
}
