// A connected peer: the receive loop that reads and decodes frames, and the
// send thread that writes out what waits.
#include "quorvel.ipc.bridge.connection.h"

#include "quorvel.ipc.bridge.envelope.h"
#include "quorvel.ipc.bridge.framing.h"
#include "quorvel.ipc.bridge.peer.lines.h"
#include "quorvel.logging.engine.h"
#include "quorvel.text.cut.h"
#include "quorvel.thread.priority.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>

namespace QELTQuorvel::ipc {

namespace {

constexpr const char* kModule = "ipc";
constexpr const char* kMalformedMessage = "Malformed message refused: its type is not a whole number from 0 to 255";
// Receive buffers up to this size are kept for the next message; a larger
// one is given back at once.
constexpr size_t kKeptBufferBytes = 2 * 1024 * 1024;

// Socket send buffer asked for (the kernel doubles it, within the system's
// limit). The default of about 200 KiB holds a fifth of a 1 MiB message, so
// each bulk message took several rounds of "buffer full, wait, peer drains,
// wake" between the two threads; a buffer that holds a whole large message
// lets the writer and the reader copy at the same time. A peer that stops
// reading is still handled by the send queue.
constexpr int kSendBufferBytes = 4 * 1024 * 1024;

// How long the receive thread waits in recv() before it waits in poll()
// instead (see FrameReader::readSome): longer than the gaps within a busy
// exchange, short enough that a side which only sends stops being woken by
// its own traffic soon.
constexpr int kBusyReceiveWaitMs = 10;

// Enough for the start of any envelope this bridge writes up to its
// payload, with a source far longer than the programs' own.
constexpr size_t kEnvelopeHeadBytes = 1024;

void shrinkIfLarge(std::string& text) {
    if (text.capacity() > kKeptBufferBytes) std::string().swap(text);
}

// Reused from one message to the next.
struct BodyBuffers {
    std::unique_ptr<char[]> body;  // a whole body not in the bridge's form
    size_t bodyCapacity = 0;
    std::string head;  // the start of a body in the bridge's form

    void shrinkIfLarge() {
        if (bodyCapacity > kKeptBufferBytes) {
            body.reset();
            bodyCapacity = 0;
        }
    }
};

enum class Body {
    Decoded,
    Ended,       // end of stream or a read error
    NoMemory,    // no room for the body: the stream cannot go on
    NotDecoded,  // read, but no room to decode it: dropped
    Malformed,   // read, but its type is not a whole number from 0 to 255: refused
};

// The rest of a body whose first `payloadAt` bytes decodeEnvelopeHead took:
// read into the payload's own storage and decoded there. A rest not in the
// bridge's form is decoded with the head by key. Throws std::bad_alloc
// when there is no room for the payload.
Body readInPlace(FrameReader& reader, size_t bodyBytes, size_t payloadAt, IPCMessage& msg, std::string& head) {
    head.resize(payloadAt);
    if (!reader.read(head.data(), payloadAt)) return Body::Ended;
    const size_t restBytes = bodyBytes - payloadAt;
    // Growing would copy the previous payload first; it is not needed.
    if (restBytes > msg.payload.capacity()) msg.payload.clear();
    msg.payload.resize(restBytes);
    size_t plainBytes = 0;
    if (!reader.readText(msg.payload.data(), restBytes, plainBytes)) return Body::Ended;
    if (decodeEnvelopeRest(msg.payload, msg.timestamp_us, plainBytes)) return Body::Decoded;
    try {
        head += msg.payload;
        return decodeEnvelope(head, msg) ? Body::Decoded : Body::Malformed;
    } catch (const std::bad_alloc&) {
        return Body::NotDecoded;
    }
}

// Reads a body of n bytes and decodes it into `msg`. An envelope in the form
// this bridge writes goes in two steps: type and source from its first
// bytes, then the payload read from the socket straight into its place, so
// a large message is copied once (by the kernel), not twice. Any other text
// is read whole and decoded by key.
Body readBody(FrameReader& reader, size_t n, IPCMessage& msg, BodyBuffers& buffers) {
    const std::string_view head = reader.peek(std::min(n, kEnvelopeHeadBytes));
    if (head.empty()) return Body::Ended;
    try {
        if (const size_t payloadAt = decodeEnvelopeHead(head, msg); payloadAt != std::string_view::npos)
            return readInPlace(reader, n, payloadAt, msg, buffers.head);
    } catch (const std::bad_alloc&) {
        return Body::NoMemory;  // part of the body may be taken already
    }
    if (n > buffers.bodyCapacity) {
        buffers.body.reset(new (std::nothrow) char[n]);
        buffers.bodyCapacity = buffers.body ? n : 0;
        if (!buffers.body) return Body::NoMemory;
    }
    if (!reader.read(buffers.body.get(), n)) return Body::Ended;
    try {
        return decodeEnvelope(std::string_view(buffers.body.get(), n), msg) ? Body::Decoded : Body::Malformed;
    } catch (const std::bad_alloc&) {
        return Body::NotDecoded;
    }
}

}  // namespace

Connection::Connection(int fd, const std::atomic<bool>& running, Hooks hooks, PeerMessageLog& lines)
    : m_fd(fd), m_running(running), m_hooks(std::move(hooks)), m_lines(lines), m_queue(fd, lines) {
    // Best effort: the system's limit caps the buffer, and on failure the
    // default buffer simply stays; without the timeout the receive thread
    // only ever waits in recv().
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    const timeval busyWait{0, kBusyReceiveWaitMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &busyWait, sizeof busyWait);
}

Connection::~Connection() {
    shutdown();
    if (m_receiveThread.joinable()) {
        if (onReceiveThread())
            m_receiveThread.detach();  // the receive thread let go of the last reference itself
        else
            m_receiveThread.join();
    }
    ::close(m_fd);
}

bool Connection::start() {
    try {
        m_receiveThread = std::thread([self = shared_from_this()] { self->receiveLoop(); });
        return true;
    } catch (const std::system_error& e) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, std::string("Cannot start receive thread: ") + e.what());
        return false;
    }
}

void Connection::shutdown() {
    if (!m_shutDown.exchange(true)) ::shutdown(m_fd, SHUT_RDWR);
}

void Connection::join() {
    if (m_receiveThread.joinable() && !onReceiveThread()) m_receiveThread.join();
}

// Tells the bridge once, then shuts the socket down so the other thread ends too.
void Connection::end() {
    if (!m_ended.exchange(true) && m_hooks.ended) m_hooks.ended(*this);
    shutdown();
}

void Connection::receiveLoop() {
    setCurrentThreadName("ipc-recv");
    // Set here too, whoever started the connection; the send thread
    // inherits it.
    setCurrentThreadBackground();
    QUORVEL_LOG_PEER(m_lines, kReceiveLoops, "Receive loop started");
    std::thread sender;
    try {
        sender = std::thread(&Connection::sendLoop, this);
    } catch (const std::system_error& e) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, std::string("Cannot start send thread: ") + e.what());
        end();
        return;
    }
    readMessages();
    end();
    m_queue.close();
    sender.join();
    // What still waits was meant for this peer and goes with it.
    m_queue.clear();
    QUORVEL_LOG_PEER(m_lines, kReceiveLoops, "Receive loop exited");
}

void Connection::readMessages() {
    FrameReader reader(m_fd);
    BodyBuffers buffers;
    IPCMessage msg;  // reused, so its strings keep their capacity
    uint64_t malformed = 0;
    // Said once the peer is gone, however its stream ended.
    struct SayRefused {
        const uint64_t& count;
        PeerMessageLog& lines;
        ~SayRefused() {
            if (count > 1)
                QUORVEL_LOG_PEER(lines, kMalformedWarnings,
                                 std::to_string(count) + " malformed messages refused from this peer in all");
        }
    } sayRefused{malformed, m_lines};
    while (m_running.load()) {
        unsigned char prefix[kPrefixBytes];
        if (!reader.read(prefix, sizeof prefix)) {
            if (m_running.load())
                QUORVEL_LOG_PEER(m_lines, kDisconnections, "Peer disconnected or read error on length prefix");
            return;
        }
        const uint32_t n = decodePrefix(prefix);
        if (n == 0 || n > IPCBridge::kMaxMessageBytes) {
            QUORVEL_LOG_PEER(m_lines, kRefusedFrames, "Invalid message length: " + std::to_string(n));
            return;
        }
        switch (readBody(reader, n, msg, buffers)) {
        case Body::Ended:
            if (m_running.load())
                QUORVEL_LOG_PEER(m_lines, kDisconnections, "Peer disconnected or read error on message body");
            return;
        case Body::NoMemory:
            QUORVEL_LOG_PEER(m_lines, kRefusedFrames, "Out of memory for a message of " + std::to_string(n) + " bytes");
            return;
        case Body::NotDecoded:
            QUORVEL_LOG_PEER(m_lines, kUndecodedMessages, "Out of memory decoding a message; dropped");
            break;
        case Body::Malformed:
            // Counted each; said once per peer, so a peer that sends nothing
            // else cannot flood the log.
            if (m_hooks.malformed) m_hooks.malformed();
            if (++malformed == 1)
                QUORVEL_LOG_PEER(m_lines, kMalformedWarnings,
                                 std::string(kMalformedMessage) + "; further ones are counted only");
            break;
        case Body::Decoded:
            try {
                QUORVEL_LOG_PEER(m_lines, kReceivedMessages,
                                 "Received message type=" + std::to_string(msg.type) + " from " +
                                     payloadForDisplay(msg.source));
                if (m_hooks.deliver) m_hooks.deliver(msg);
            } catch (const std::bad_alloc&) {
                QUORVEL_LOG_PEER(m_lines, kUndecodedMessages, "Out of memory decoding a message; dropped");
            }
            break;
        }
        buffers.shrinkIfLarge();
        shrinkIfLarge(msg.source);
        shrinkIfLarge(msg.payload);
    }
}

void Connection::sendLoop() {
    setCurrentThreadName("ipc-send");
    // A broken or stuck peer: ending the connection ends its receive thread.
    if (m_queue.run(m_running) != SendQueue::End::Closed) end();
}

}  // namespace QELTQuorvel::ipc
