// One connection's outgoing frames: a frame goes into the socket at once when
// it has room, and what does not fit waits in a bounded queue that the
// connection's send thread writes out in order (helped by the senders, who
// write what waits first when the socket has room), so that no sender ever
// waits for the peer to read.
#pragma once

#include "quorvel.ipc.bridge.h"
#include "quorvel.ipc.peer.log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace QELTQuorvel::ipc {

class SendQueue {
public:
    enum class Outcome { Sent, Dropped, Refused };
    enum class End { Closed, Failed, Stuck };

    // Does not own `fd`; it must stay open until run() has returned and no
    // send() is running. The lines of a write to a peer that has gone and of
    // each message sent go through `lines` (the bridge's, see
    // quorvel.ipc.bridge.peer.lines.h), which must outlive the queue.
    SendQueue(int fd, PeerMessageLog& lines) : m_fd(fd), m_lines(lines) {}
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Any thread. Builds the frame outside the lock in a buffer that is
    // reused (a payload with nothing to escape is not copied into it), writes
    // what waits as far as the socket takes it (unless the send thread is
    // writing), then writes the frame (non-blocking) or queues it behind
    // what still waits. Blocks only for the queue lock, held for
    // non-blocking writes, moves and the copy of what must wait. Sent:
    // written or queued. Dropped: the queue has no room (the peer stopped
    // reading; one WARN per such episode). Refused: too large, or a write
    // failed, this sender's own (of what waited or of this frame) or an
    // earlier one: the connection is broken, nothing more is queued for it,
    // and run() ends. The failed write of this frame logs its ERROR line;
    // refusals on a connection already broken are counted (see
    // refusedWhileBroken).
    Outcome send(const IPCMessage& msg);

    // The connection's send thread. Writes out what waits, waiting for room
    // without the lock, until close() (Closed), a write fails, its own (with
    // an ERROR line unless `running` is false) or a sender's (Failed), or the
    // peer takes nothing for IPCBridge::kStuckPeerLimit (Stuck, with a WARN
    // line).
    End run(const std::atomic<bool>& running);

    // Any thread. Ends run() soon; what waits stays until clear().
    void close();
    // Drops what waits (it was meant for a peer that is gone) and logs how
    // many messages were refused because the connection had broken.
    void clear();
    // Any thread. Messages refused because an earlier write had found the
    // connection broken; the first of them logs one ERROR line, the rest are
    // only counted. Reset by clear().
    uint64_t refusedWhileBroken() const;

private:
    // Bytes of a frame or of a run of small frames, and how many are written.
    struct Chunk {
        std::string bytes;
        size_t written = 0;
    };

    std::string takeBuffer();
    void recycle(std::string&& buffer);  // with the lock held
    void enqueue(std::string&& frame, size_t alreadyWritten);  // with the lock held
    // Queues what is left of a frame whose first `written` bytes went out:
    // the head with the prefix, then the payload and tail still in the
    // caller's memory. With the lock held.
    void enqueueRest(std::string&& head, const std::string_view* pieces, size_t written);
    void refuseOnBrokenConnection();                           // with the lock held
    bool flushWithoutWaiting();                                // with the lock held
    void noteWritten(size_t bytes);                            // with the lock held
    void chunkDone(std::string&& bytes);                       // with the lock held

    const int m_fd;
    PeerMessageLog& m_lines;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // All below guarded by m_mutex. Large frames wait on their own, small
    // ones in runs, so queueing never copies the queue.
    std::deque<Chunk> m_pending;
    size_t m_pendingBytes = 0;  // still to write, also of a chunk run() has taken out
    bool m_closing = false;
    bool m_broken = false;   // a write failed: the peer is gone
    bool m_writing = false;  // the send thread writes a chunk it took out
    // When the peer last took a byte of what waits, whoever wrote it.
    std::chrono::steady_clock::time_point m_lastProgress;
    uint64_t m_episodeDrops = 0;  // dropped since the queue was last empty
    uint64_t m_refusedWhileBroken = 0;
    // Emptied buffers kept for the next frames, so a steady stream of large
    // frames neither allocates nor faults in fresh pages for each one.
    std::vector<std::string> m_spare;
};

}  // namespace QELTQuorvel::ipc
