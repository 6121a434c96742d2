// One connection's send queue on a socket pair, driven by the test alone (no
// send thread runs unless the test calls run()): a write that fails, whoever
// makes it, refuses the frame, queues nothing more for the broken peer and
// ends the send thread at once.
#include "quorvel.ipc.bridge.sendqueue.h"

#include "quorvel.log.capture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

using namespace QELTQuorvel;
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
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Testing::LogCapture log;
        SendQueueSocketPair pair;
        ASSERT_GE(pair.ours, 0);
        SendQueue queue(pair.ours);
        const std::atomic<bool> running{true};
        if (c.partOfAFrameWaits)
            ASSERT_EQ(queue.send(sendQueueMessage(kBeyondTheSocketBytes)), SendQueue::Outcome::Sent)
                << "written in part and queued";
        pair.closePeer();
        if (c.sendThreadMetTheFailureFirst) ASSERT_EQ(queue.run(running), SendQueue::End::Failed);
        log.clear();

        EXPECT_EQ(queue.send(sendQueueMessage(16)), SendQueue::Outcome::Refused);
        EXPECT_EQ(queue.send(sendQueueMessage(16)), SendQueue::Outcome::Refused) << "still broken";
        EXPECT_EQ(log.count("ipc", "Failed to write message length prefix"), 2u);
        EXPECT_EQ(log.find("ipc", "Sent message"), nullptr);
        // The send thread ends at once instead of holding the frames until
        // the stuck-peer limit.
        EXPECT_EQ(queue.run(running), SendQueue::End::Failed);
    }
}
