// A connected peer: the receive loop that reads and decodes frames, and the
// send thread that writes out what waits.
#include "quorvel.ipc.bridge.connection.h"

#include "quorvel.ipc.bridge.envelope.h"
#include "quorvel.ipc.bridge.framing.h"
#include "quorvel.logging.engine.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string_view>
#include <system_error>

namespace QELTQuorvel::ipc {

namespace {

constexpr const char* kModule = "ipc";
// Receive buffers up to this size are kept for the next message; a larger
// one is given back at once.
constexpr size_t kKeptBufferBytes = 2 * 1024 * 1024;

// Socket send buffer asked for (the kernel doubles it, within the system's
// limit). The default of about 200 KiB holds a fifth of a 1 MiB message, so
// each bulk message took several rounds of "buffer full, wait, peer drains,
// wake" between the two threads; a buffer that holds a whole large message
// lets the writer and the reader copy at the same time. A peer that stops
// reading is still handled by the send queue.
constexpr int kSendBufferBytes = 1024 * 1024;

void shrinkIfLarge(std::string& text) {
    if (text.capacity() > kKeptBufferBytes) std::string().swap(text);
}

}  // namespace

Connection::Connection(int fd, const std::atomic<bool>& running, Hooks hooks)
    : m_fd(fd), m_running(running), m_hooks(std::move(hooks)), m_queue(fd) {
    // Best effort: the system's limit caps it, and on failure the default
    // buffer simply stays.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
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
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Receive loop started");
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
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Receive loop exited");
}

void Connection::readMessages() {
    FrameReader reader(m_fd);
    std::unique_ptr<char[]> body;
    size_t bodyCapacity = 0;
    IPCMessage msg;  // reused, so its strings keep their capacity
    while (m_running.load()) {
        unsigned char prefix[kPrefixBytes];
        if (!reader.read(prefix, sizeof prefix)) {
            if (m_running.load())
                QUORVEL_LOG(LogLevel::WARN, kModule, "Peer disconnected or read error on length prefix");
            return;
        }
        const uint32_t n = decodePrefix(prefix);
        if (n == 0 || n > IPCBridge::kMaxMessageBytes) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "Invalid message length: " + std::to_string(n));
            return;
        }
        if (n > bodyCapacity) {
            body.reset(new (std::nothrow) char[n]);
            bodyCapacity = body ? n : 0;
            if (!body) {
                QUORVEL_LOG(LogLevel::ERROR, kModule, "Out of memory for a message of " + std::to_string(n) + " bytes");
                return;
            }
        }
        if (!reader.read(body.get(), n)) {
            if (m_running.load())
                QUORVEL_LOG(LogLevel::WARN, kModule, "Peer disconnected or read error on message body");
            return;
        }
        try {
            decodeEnvelope(std::string_view(body.get(), n), msg);
            QUORVEL_LOG(LogLevel::DEBUG, kModule,
                        "Received message type=" + std::to_string(msg.type) + " from " + msg.source);
            if (m_hooks.deliver) m_hooks.deliver(msg);
        } catch (const std::bad_alloc&) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "Out of memory decoding a message; dropped");
        }
        if (bodyCapacity > kKeptBufferBytes) {
            body.reset();
            bodyCapacity = 0;
        }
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
