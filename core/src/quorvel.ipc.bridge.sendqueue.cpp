// The send queue: frames written at once when the socket has room, the rest
// written out by the send thread, which waits for room without the lock, and
// by senders while the send thread is not writing.
#include "quorvel.ipc.bridge.sendqueue.h"

#include "quorvel.ipc.bridge.envelope.h"
#include "quorvel.ipc.bridge.framing.h"
#include "quorvel.ipc.bridge.peer.lines.h"
#include "quorvel.logging.engine.h"

#include <poll.h>

#include <chrono>
#include <utility>

namespace QELTQuorvel::ipc {

namespace {

constexpr const char* kModule = "ipc";
// How long the send thread waits for room before it looks at the clock and
// at close requests again. A socket that has room wakes it at once.
constexpr int kSendPollMs = 100;
// Small frames wait together in runs of up to this size; a larger frame
// waits on its own.
constexpr size_t kQueueRunBytes = 64 * 1024;
// Spare buffers kept: enough for the frames of a burst in flight between
// the senders and the send thread. A buffer larger than kKeptBufferBytes is
// given back at once.
constexpr size_t kSpareBuffers = 8;
constexpr size_t kKeptBufferBytes = 2 * 1024 * 1024;
// Payloads up to this size are copied into the frame rather than sent from
// the caller's string: copying a few KiB is cheaper than the kernel's walk
// over a vector of pieces.
constexpr size_t kCopiedPayloadBytes = 4 * 1024;

}  // namespace

std::string SendQueue::takeBuffer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spare.empty()) return {};
    std::string buffer = std::move(m_spare.back());
    m_spare.pop_back();
    return buffer;
}

void SendQueue::recycle(std::string&& buffer) {
    if (m_spare.size() >= kSpareBuffers || buffer.capacity() > kKeptBufferBytes) return;
    buffer.clear();
    m_spare.push_back(std::move(buffer));
}

void SendQueue::enqueue(std::string&& frame, size_t alreadyWritten) {
    m_pendingBytes += frame.size() - alreadyWritten;
    if (frame.size() >= kQueueRunBytes || alreadyWritten > 0) {
        m_pending.push_back(Chunk{std::move(frame), alreadyWritten});
        return;
    }
    if (!m_pending.empty() && m_pending.back().bytes.size() + frame.size() <= kQueueRunBytes) {
        m_pending.back().bytes += frame;
    } else {
        std::string run;
        if (!m_spare.empty()) {
            run = std::move(m_spare.back());
            m_spare.pop_back();
        }
        run.reserve(kQueueRunBytes);
        run += frame;
        m_pending.push_back(Chunk{std::move(run), 0});
    }
    recycle(std::move(frame));
}

// Writes waiting chunks from the front while the socket takes them, with
// the lock held and only while the send thread is not writing one itself.
// The send thread is woken on the sender's CPU and may wait there until the
// sender has encoded its next frames; meanwhile the sender keeps the socket
// fed, so the peer has something to read. Never waits for room. False when
// a write failed: the connection is broken (the chunk stays in place, and
// the send thread meets the same failure on its next write and ends the
// connection).
bool SendQueue::flushWithoutWaiting() {
    while (!m_writing && !m_pending.empty()) {
        Chunk& chunk = m_pending.front();
        bool failed = false;
        const size_t written =
            sendWithoutWaiting(m_fd, chunk.bytes.data() + chunk.written, chunk.bytes.size() - chunk.written, failed);
        noteWritten(written);
        chunk.written += written;
        if (failed) {
            m_broken = true;
            m_wake.notify_all();
            return false;
        }
        if (chunk.written < chunk.bytes.size()) return true;  // the socket is full
        std::string bytes = std::move(chunk.bytes);
        m_pending.pop_front();
        chunkDone(std::move(bytes));
    }
    return true;
}

void SendQueue::noteWritten(size_t bytes) {
    m_pendingBytes -= bytes;
    if (bytes > 0) m_lastProgress = std::chrono::steady_clock::now();
}

void SendQueue::chunkDone(std::string&& bytes) {
    recycle(std::move(bytes));
    if (m_pendingBytes == 0 && m_episodeDrops > 0) {
        QUORVEL_LOG(LogLevel::INFO, kModule,
                    "Peer is reading again; " + std::to_string(m_episodeDrops) + " messages were dropped");
        m_episodeDrops = 0;
    }
}

SendQueue::Outcome SendQueue::send(const IPCMessage& msg) {
    // Built outside the lock, so a large frame being encoded never holds up
    // the send thread or another sender. A payload over kCopiedPayloadBytes
    // with nothing to escape is not copied: it goes out from the caller's
    // string between the frame's head and tail, and is copied only when part
    // of it must wait. A smaller one is copied behind the head, so that the
    // frame goes out in one piece (see sendWithoutWaiting).
    std::string head = takeBuffer();
    char tail[kMaxEnvelopeTailBytes];
    std::string_view pieces[3];
    head.assign(kPrefixBytes, '\0');
    appendEnvelopeHead(head, msg);
    const size_t tailBytes = writeEnvelopeTail(tail, msg.timestamp_us);
    if (msg.payload.size() > kCopiedPayloadBytes && carriedAsIs(msg.payload)) {
        pieces[1] = msg.payload;
        pieces[2] = std::string_view(tail, tailBytes);
    } else {
        jsonEscape(head, msg.payload);  // sized once, with room for the tail
        head.append(tail, tailBytes);
    }
    const size_t frameBytes = head.size() + pieces[1].size() + pieces[2].size();
    const size_t bodyBytes = frameBytes - kPrefixBytes;
    if (bodyBytes > IPCBridge::kMaxMessageBytes) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Message too large: " + std::to_string(bodyBytes) + " bytes");
        std::lock_guard<std::mutex> lock(m_mutex);
        recycle(std::move(head));
        return Outcome::Refused;
    }
    encodePrefix(static_cast<uint32_t>(bodyBytes), head.data());
    pieces[0] = head;

    Outcome outcome = Outcome::Sent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // What waits goes first. A connection that broke under an earlier
        // write takes nothing more: this frame is refused, not queued for
        // a peer that is gone.
        if (m_broken || (m_pendingBytes > 0 && !flushWithoutWaiting())) {
            refuseOnBrokenConnection();
            recycle(std::move(head));
            return Outcome::Refused;
        }
        const size_t waiting = m_pendingBytes;
        if (waiting == 0) {
            // Nothing queued or being written: straight into the socket; the
            // rest, if the socket is full, waits for the send thread.
            bool failed = false;
            const size_t written = sendWithoutWaiting(m_fd, pieces, 3, failed);
            if (failed) {
                m_broken = true;
                m_wake.notify_all();
                QUORVEL_LOG_PEER(m_lines, kBrokenWrites,
                                 written < kPrefixBytes ? "Failed to write message length prefix"
                                                        : "Failed to write message body");
                outcome = Outcome::Refused;
                recycle(std::move(head));
            } else if (written < frameBytes) {
                enqueueRest(std::move(head), pieces, written);
                m_wake.notify_all();
            } else {
                recycle(std::move(head));
            }
        } else if (waiting + frameBytes <= IPCBridge::kSendQueueBytes) {
            enqueueRest(std::move(head), pieces, 0);  // behind what waits, so frames keep their order
        } else {
            outcome = Outcome::Dropped;
            if (m_episodeDrops++ == 0)
                QUORVEL_LOG(LogLevel::WARN, kModule,
                            "Peer is not reading: " + std::to_string(waiting) +
                                " bytes wait to be sent; messages are dropped until it reads again");
            recycle(std::move(head));
        }
    }
    if (outcome == Outcome::Sent)
        QUORVEL_LOG_PEER(m_lines, kSentMessages,
                         "Sent message type=" + std::to_string(msg.type) + " size=" + std::to_string(bodyBytes));
    return outcome;
}

void SendQueue::enqueueRest(std::string&& head, const std::string_view* pieces, size_t written) {
    if (written < head.size()) {
        head.append(pieces[1]).append(pieces[2]);
        enqueue(std::move(head), written);
        return;
    }
    // The head is out: only what is left of the payload and tail waits.
    std::string rest;
    if (!m_spare.empty()) {
        rest = std::move(m_spare.back());
        m_spare.pop_back();
    }
    written -= head.size();
    const std::string_view payload = pieces[1].substr(std::min(written, pieces[1].size()));
    written -= pieces[1].size() - payload.size();
    rest.assign(payload).append(pieces[2].substr(written));
    recycle(std::move(head));
    enqueue(std::move(rest), 0);
}

void SendQueue::refuseOnBrokenConnection() {
    if (m_refusedWhileBroken++ == 0)
        QUORVEL_LOG_PEER(m_lines, kBrokenWrites,
                         "Connection to the peer is broken; messages are refused until a peer connects again");
}

uint64_t SendQueue::refusedWhileBroken() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusedWhileBroken;
}

SendQueue::End SendQueue::run(const std::atomic<bool>& running) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_lastProgress = Clock::now();
    for (;;) {
        if (m_pending.empty()) {
            m_wake.wait(lock, [&] { return m_closing || m_broken || !m_pending.empty(); });
            m_lastProgress = Clock::now();
        }
        if (m_closing) return End::Closed;
        if (m_broken) return End::Failed;  // a sender's write failed and said so

        // The front chunk is written without the lock, so senders only ever
        // wait for each other. Its bytes still count as waiting, so a sender
        // queues behind it rather than writing past it, and m_writing keeps
        // senders from writing what waits behind it meanwhile.
        Chunk chunk = std::move(m_pending.front());
        m_pending.pop_front();
        m_writing = true;
        lock.unlock();
        bool failed = false;
        const size_t written =
            sendWithoutWaiting(m_fd, chunk.bytes.data() + chunk.written, chunk.bytes.size() - chunk.written, failed);
        lock.lock();
        m_writing = false;
        chunk.written += written;
        noteWritten(written);
        if (failed) {
            m_broken = true;
            m_pending.push_front(std::move(chunk));
            if (running.load() && !m_closing)
                QUORVEL_LOG_PEER(m_lines, kBrokenWrites, "Failed to write message body");
            return End::Failed;
        }
        if (chunk.written == chunk.bytes.size()) {
            chunkDone(std::move(chunk.bytes));
            continue;
        }
        m_pending.push_front(std::move(chunk));  // the socket is full
        if (Clock::now() - m_lastProgress >= IPCBridge::kStuckPeerLimit) {
            QUORVEL_LOG(LogLevel::WARN, kModule,
                        "Dropping peer: it has read nothing for " +
                            std::to_string(
                                std::chrono::duration_cast<std::chrono::seconds>(IPCBridge::kStuckPeerLimit).count()) +
                            " s (" + std::to_string(m_pendingBytes) + " bytes waiting, " +
                            std::to_string(m_episodeDrops) + " messages dropped)");
            return End::Stuck;
        }
        // Waits for room without the lock, so senders are never held up by
        // the peer.
        lock.unlock();
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, kSendPollMs);
        lock.lock();
    }
}

void SendQueue::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
}

void SendQueue::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refusedWhileBroken > 0)
        QUORVEL_LOG(LogLevel::WARN, kModule,
                    std::to_string(m_refusedWhileBroken) + " messages were refused on the broken connection");
    m_refusedWhileBroken = 0;
    m_pending.clear();
    m_pendingBytes = 0;
    m_episodeDrops = 0;
}

}  // namespace QELTQuorvel::ipc
