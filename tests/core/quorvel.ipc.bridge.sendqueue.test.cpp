// One connection's send queue on a socket pair, driven by the test alone (no
// send thread runs unless the test calls run()): a write that fails, whoever
// makes it, refuses the frame, queues nothing more for the broken peer and
// ends the send thread at once; what waits is the frame as it was sent,
// whatever the caller does with its message afterwards.
#include "quorvel.ipc.bridge.sendqueue.h"
#include "quorvel.ipc.bridge.peer.lines.h"

#include "quorvel.log.capture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

using namespace QELTQuorvel;
using ipc::makePeerLineLog;
using ipc::SendQueue;

namespace {

// A connected pair; the queue writes to `ours`, the test plays the peer.
struct SendQueueSocketPair {
    int ours = -1;
    int peer = -1;
    SendQueueSocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
        }
    }
    ~SendQueueSocketPair() {
        closePeer();
        if (ours >= 0) ::close(ours);
    }
    void closePeer() {
        if (peer >= 0) ::close(peer);
        peer = -1;
    }
};

IPCMessage sendQueueMessage(size_t payloadBytes) {
    IPCMessage msg;
    msg.type = 1;
    msg.source = "quorveltovrin";
    msg.payload.assign(payloadBytes, 'x');
    return msg;
}

// Larger than any socket buffer the system grants, so part of it waits.
constexpr size_t kBeyondTheSocketBytes = 8u * 1024u * 1024u;

}  // namespace

TEST(IpcSendQueue, AFailedWriteRefusesTheFrameAndQueuesNothingForTheBrokenPeer) {
    const struct {
        const char* name;
        bool partOfAFrameWaits;  // the peer read nothing of an earlier large frame
        bool sendThreadMetTheFailureFirst;
    } kCases[] = {
        {"sender-own-write-of-its-frame-fails", false, false},
        {"sender-write-of-what-waits-fails", true, false},
        {"send-thread-failed-before-the-sender-came", true, true},
    };
    const std::string kBroken = "Connection to the peer is broken; messages are refused until a peer connects again";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Testing::LogCapture log;
        SendQueueSocketPair pair;
        ASSERT_GE(pair.ours, 0);
        const auto lines = makePeerLineLog("the peer");
        SendQueue queue(pair.ours, *lines);
        const std::atomic<bool> running{true};
        if (c.partOfAFrameWaits)
            ASSERT_EQ(queue.send(sendQueueMessage(kBeyondTheSocketBytes)), SendQueue::Outcome::Sent)
                << "written in part and queued";
        pair.closePeer();
        if (c.sendThreadMetTheFailureFirst) ASSERT_EQ(queue.run(running), SendQueue::End::Failed);
        log.clear();

        EXPECT_EQ(queue.send(sendQueueMessage(16)), SendQueue::Outcome::Refused);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(queue.send(sendQueueMessage(16)), SendQueue::Outcome::Refused) << "still broken";
        // Only a write of the frame itself that fails says so; the refusals
        // after the break are said once and counted.
        const bool ownWriteFailed = !c.partOfAFrameWaits;
        EXPECT_EQ(log.count("ipc", "Failed to write message length prefix"), ownWriteFailed ? 1u : 0u);
        EXPECT_EQ(log.count("ipc", kBroken), 1u);
        EXPECT_EQ(queue.refusedWhileBroken(), ownWriteFailed ? 3u : 4u);
        EXPECT_EQ(log.find("ipc", "Sent message"), nullptr);
        // The send thread ends at once instead of holding the frames until
        // the stuck-peer limit.
        EXPECT_EQ(queue.run(running), SendQueue::End::Failed);
        queue.clear();
        EXPECT_EQ(log.count("ipc", std::to_string(ownWriteFailed ? 3 : 4) +
                                       " messages were refused on the broken connection"),
                  1u);
        EXPECT_EQ(queue.refusedWhileBroken(), 0u);
    }
}

// Frames of every kind, some far larger than the socket takes at once, so
// that parts of them wait: the peer must read exactly the envelopes the
// codec writes, in order, although the caller rewrites each message right
// after sending it (a payload sent from the caller's memory is copied
// before it may change).
TEST(IpcSendQueue, WhatWaitsIsTheFrameAsSentWhateverTheCallerDoesNext) {
    const struct {
        const char* name;
        size_t payloadBytes;
        char fill;  // a quote makes the payload one that must be escaped
    } kMessages[] = {
        {"plain-beyond-the-socket", kBeyondTheSocketBytes, 'a'},
        {"small-behind-it", 40, 'b'},
        {"largest-copied-into-the-frame", 4 * 1024, 'f'},
        {"smallest-sent-from-the-caller", 4 * 1024 + 1, 'g'},
        {"escaped-beyond-the-socket", kBeyondTheSocketBytes / 4, '"'},
        {"empty-payload", 0, 'c'},
        {"plain-just-over-a-run", 64 * 1024 + 1, 'd'},
        {"another-plain-large-one", 1024 * 1024 + 7, 'e'},
    };
    SendQueueSocketPair pair;
    ASSERT_GE(pair.ours, 0);
    const auto lines = makePeerLineLog("the peer");
    SendQueue queue(pair.ours, *lines);
    std::atomic<bool> running{true};
    std::string want;
    for (const auto& m : kMessages) {
        IPCMessage msg = sendQueueMessage(m.payloadBytes);
        std::fill(msg.payload.begin(), msg.payload.end(), m.fill);
        if (!msg.payload.empty()) msg.payload.back() = 'z';  // the last byte of the part that waits
        msg.timestamp_us = -static_cast<int64_t>(m.payloadBytes);
        const std::string body = IPCBridge::serialiseMessage(msg);
        const uint32_t n = static_cast<uint32_t>(body.size());
        want += std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + body;
        ASSERT_EQ(queue.send(msg), SendQueue::Outcome::Sent) << m.name;
        std::fill(msg.payload.begin(), msg.payload.end(), '#');
        msg.payload.clear();
        msg.payload.shrink_to_fit();
    }
    std::thread sendThread([&] { queue.run(running); });
    std::string got(want.size(), '\0');
    const bool whole = IPCBridge::readAll(pair.peer, got.data(), got.size());
    queue.close();
    sendThread.join();
    ASSERT_TRUE(whole);
    ASSERT_EQ(got.size(), want.size());
    const auto differs = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(differs.first == got.end()) << "first difference at byte " << (differs.first - got.begin());
}
