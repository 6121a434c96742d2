// The IPC bridge: start and stop, the accept and connect threads, the current
// connection, and the calls that forward to the codec and the ring. Framing,
// the envelope, the listening socket, the send queue, a connection and the
// shared-memory ring each live in a quorvel.ipc.bridge.<concern> file.
#include "quorvel.ipc.bridge.h"

#include "quorvel.ipc.bridge.connection.h"
#include "quorvel.ipc.bridge.envelope.h"
#include "quorvel.ipc.bridge.peer.lines.h"
#include "quorvel.ipc.bridge.ring.h"
#include "quorvel.ipc.bridge.socket.h"
#include "quorvel.logging.engine.h"
#include "quorvel.thread.priority.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

namespace QELTQuorvel {

namespace {

// Keeps one peer connection at a time over a Unix socket. start() launches one thread, which
// accepts in server mode and connects in client mode; that thread passes a checked descriptor to
// adoptConnection(), and the resulting Connection hands its messages through hooks to dispatch()
// and the user's callback. m_running keeps the loops going, m_connected says whether m_connection
// is usable, and m_connMutex guards changes to both connection fields. stop() lowers m_running
// first, then wakes whatever blocks, then joins, so no connection can be installed behind its
// back.
constexpr const char* kModule = "ipc";

// A persistently failing accept() (descriptor limit reached) must not spin.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);

std::string errorText(int err) { return std::strerror(err); }

// Whole seconds are named as such and anything else stays in milliseconds: 1000 ms gives "1
// second", 5000 ms "5 seconds", 1500 ms "1500 ms".
std::string retryText(std::chrono::milliseconds period) {
    if (period == std::chrono::seconds(1)) return "1 second";
    if (period.count() % 1000 == 0) return std::to_string(period.count() / 1000) + " seconds";
    return std::to_string(period.count()) + " ms";
}

}  // namespace

namespace ipc {

std::unique_ptr<PeerMessageLog> makePeerLineLog(const std::string& peer) {
    // The table is indexed by the kind constants, so the order of the assignments does not matter,
    // but kSentMessages has to stay the highest constant: a kind above it would be written past
    // the end.
    std::vector<PeerMessageLog::Kind> kinds(kSentMessages + 1);
    kinds[kConnections] = {LogLevel::INFO, "connections"};
    kinds[kReplacedConnections] = {LogLevel::WARN, "replaced connections"};
    kinds[kRefusedConnections] = {LogLevel::WARN, "refused connections", ""};
    kinds[kDisconnections] = {LogLevel::WARN, "disconnections"};
    kinds[kRefusedFrames] = {LogLevel::ERROR, "refused frames"};
    kinds[kUndecodedMessages] = {LogLevel::ERROR, "messages dropped for want of memory"};
    kinds[kMalformedWarnings] = {LogLevel::WARN, "warnings of malformed messages"};
    kinds[kCallbackFailures] = {LogLevel::ERROR, "failures of the message callback"};
    kinds[kBrokenWrites] = {LogLevel::ERROR, "failed writes", "to"};
    kinds[kReceiveLoops] = {LogLevel::DEBUG, "receive loop starts and ends"};
    kinds[kReceivedMessages] = {LogLevel::DEBUG, "received messages"};
    kinds[kSentMessages] = {LogLevel::DEBUG, "sent messages", "to"};
    return std::make_unique<PeerMessageLog>(kModule, peer, std::move(kinds));
}

}  // namespace ipc

// ----- life cycle -------------------------------------------------------------

IPCBridge::IPCBridge(IPCMode mode, std::chrono::milliseconds retryPeriod) : IPCBridge(mode, "the peer", retryPeriod) {}

IPCBridge::IPCBridge(IPCMode mode, const std::string& peerName, std::chrono::milliseconds retryPeriod)
    : m_mode(mode),
      m_retryPeriod(retryPeriod),
      m_peerLines(ipc::makePeerLineLog(peerName)),
      m_ring(std::make_unique<ipc::SharedMemoryRing>(mode)) {
    QUORVEL_LOG(LogLevel::INFO, kModule,
                std::string("IPCBridge created in ") + (mode == IPCMode::Server ? "Server" : "Client") + " mode");
}

IPCBridge::~IPCBridge() {
    // stop() returns early when the bridge is not running and then leaves the ring alone, so the
    // ring is cleaned up here as well, for a bridge that used shared memory without being started.
    stop();
    joinThreads();
    cleanupSharedMemory();
}

bool IPCBridge::isConnected() const {
    if (m_mode == IPCMode::Server) return m_connected.load();
    return m_connected.load() && m_running.load();
}

void IPCBridge::setMessageCallback(MessageCallback callback) {
    // dispatch() holds the same mutex while the callback runs. Once this returns, the previous
    // callback is no longer running and will not be called again; for the same reason a callback
    // must not call this method itself.
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = std::move(callback);
}

bool IPCBridge::start(const std::string& socketPath) {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (m_running.load()) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "IPCBridge::start called while already running");
        return false;
    }
    // A client whose connect loop gave up by itself has lowered m_running but left its thread
    // joinable. Assigning a new std::thread over a joinable one would terminate the process, so
    // leftovers are joined first.
    joinThreads();
    // A socket address holds the path as a C string, so an embedded NUL would cut it short or, as
    // the first byte on Linux, select the abstract namespace.
    if (socketPath.empty() || socketPath.find('\0') != std::string::npos) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Invalid socket path: '" + socketPath + "'");
        return false;
    }
    if (socketPath.size() > ipc::kMaxSocketPathBytes) {
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Socket path too long (" + std::to_string(socketPath.size()) + " bytes, at most " +
                        std::to_string(ipc::kMaxSocketPathBytes) + "): " + socketPath);
        return false;
    }
    // Raised before a thread exists, because both loops test it on entry and would otherwise exit
    // at once. Every failure below lowers it again so that a later start() can try afresh.
    m_running.store(true);

    try {
        if (m_mode == IPCMode::Client) {
            m_connectThread = std::thread(&IPCBridge::connectLoop, this, socketPath);
            // For a client, true means only that the connect thread runs; the server may not be
            // there yet, and isConnected() tells when it is.
            return true;
        }
        m_listener = std::make_unique<ipc::ListeningSocket>();
        if (!m_listener->open(socketPath)) {
            m_listener.reset();
            m_running.store(false);
            return false;
        }
        QUORVEL_LOG(LogLevel::INFO, kModule, "Server listening on " + socketPath);
        m_acceptThread = std::thread(&IPCBridge::acceptLoop, this);
        return true;
    } catch (const std::system_error& e) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, std::string("Cannot start IPC thread: ") + e.what());
        m_running.store(false);
        m_listener.reset();
        return false;
    }
}

void IPCBridge::stop() {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    // The flag can already be down although a thread still needs joining, as when connectLoop()
    // failed to create a socket.
    if (!m_running.exchange(false)) {
        joinThreads();
        return;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "IPCBridge stopping...");
    {
        // Taken after m_running fell, so a client about to wait sees it.
        std::lock_guard<std::mutex> lock(m_retryMutex);
    }
    m_retryWake.notify_all();
    {
        // adoptConnection() tests m_running under this mutex. It has therefore either installed
        // its connection, which is shut down here, or will see the lowered flag and close its
        // descriptor.
        std::lock_guard<std::mutex> lock(m_connMutex);
        m_connected.store(false);
        if (m_connection) m_connection->shutdown();
        // A listening socket is only shut down here (that ends a blocked
        // accept); it is closed once the accept thread is gone.
        if (m_listener) m_listener->shutdown();
    }
    joinThreads();
    m_listener.reset();
    cleanupSharedMemory();
    // Comes after the joins so that the summary includes what the threads logged on their way out.
    m_peerLines->sumUpAll();
    QUORVEL_LOG(LogLevel::INFO, kModule, "IPCBridge stopped");
}

void IPCBridge::sumUpLog() { m_peerLines->sumUp(); }

void IPCBridge::joinThreads() {
    // These threads go first because they can still install a connection; only after they have
    // ended is m_connection final.
    for (std::thread* t : {&m_acceptThread, &m_connectThread}) {
        if (t->joinable()) t->join();
    }
    std::shared_ptr<ipc::Connection> connection;
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        if (m_running.load()) return;  // a connection of a running bridge stays
        // Moved out under the lock but joined outside it: the connection's threads call
        // connectionEnded(), which takes m_connMutex, so joining with the mutex held would
        // deadlock.
        connection = std::move(m_connection);
    }
    if (!connection) return;
    if (connection->onReceiveThread()) {
        // stop() from the message callback: the thread cannot wait for itself.
        QUORVEL_LOG(LogLevel::ERROR, kModule, "IPCBridge stopped from its own thread; not waiting for it");
        return;
    }
    connection->join();
}

// The connection is no longer the current one: isConnected() turns false.
// It stays with the bridge until joined.
void IPCBridge::connectionEnded(ipc::Connection& connection) {
    std::lock_guard<std::mutex> lock(m_connMutex);
    // The comparison keeps a connection that has already been taken out of m_connection from
    // marking its successor as disconnected.
    if (m_connection.get() == &connection) m_connected.store(false);
}

std::shared_ptr<ipc::Connection> IPCBridge::makeConnection(int fd) {
    ipc::Connection::Hooks hooks;
    // The hooks capture this, and the connection holds references to m_running and the peer log,
    // so the bridge has to outlive the connection's threads.
    hooks.deliver = [this](const IPCMessage& msg) { dispatch(msg); };
    hooks.ended = [this](ipc::Connection& connection) { connectionEnded(connection); };
    hooks.malformed = [this] { m_malformedMessages.fetch_add(1, std::memory_order_relaxed); };
    return std::make_shared<ipc::Connection>(fd, m_running, std::move(hooks), *m_peerLines);
}

// Makes `fd` the current connection and starts it, unless stop() has begun
// (it would never see this one). Takes ownership of `fd` either way.
bool IPCBridge::adoptConnection(int fd, const std::string& connectedLine) {
    std::lock_guard<std::mutex> lock(m_connMutex);
    if (!m_running.load()) {
        ::close(fd);
        return false;
    }
    std::shared_ptr<ipc::Connection> connection;
    try {
        connection = makeConnection(fd);
    } catch (const std::bad_alloc&) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Out of memory for a connection");
        ::close(fd);
        return false;
    }
    m_connection = connection;
    m_hadConnection.store(true);
    // Set before start() and under the lock. If the peer leaves at once, connectionEnded() waits
    // for m_connMutex and clears the flag afterwards, so a dead connection cannot end up marked as
    // connected.
    m_connected.store(true);
    QUORVEL_LOG_PEER(*m_peerLines, ipc::kConnections, connectedLine);
    if (!connection->start()) {
        m_connected.store(false);
        m_connection.reset();  // closes fd
        return false;
    }
    return true;
}

// ----- threads -----------------------------------------------------------------

void IPCBridge::acceptLoop() {
    setCurrentThreadName("ipc-accept");
    setCurrentThreadBackground();  // its connections' threads inherit it
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Server accept loop started");
    // The descriptor can be kept for the whole loop because stop() destroys m_listener only after
    // joining this thread.
    const int listenFd = m_listener->fd();
    while (m_running.load()) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            // stop() ends a blocked accept() by shutting the listener down, so an error seen after
            // m_running fell is the expected way out and is not logged.
            if (!m_running.load()) break;
            // A signal or a client that left before being accepted says nothing about the
            // listener, so the loop retries without the pause.
            if (err == EINTR || err == ECONNABORTED) continue;
            QUORVEL_LOG(LogLevel::ERROR, kModule, "accept() failed: " + errorText(err));
            std::this_thread::sleep_for(kAcceptErrorPause);
            continue;
        }
        // Checked before the current connection is touched, so a refused caller does not displace
        // the connected client.
        if (!ipc::peerIsTrusted(fd, m_mode, false, *m_peerLines)) {
            ::close(fd);
            continue;
        }
        std::shared_ptr<ipc::Connection> old;
        {
            std::lock_guard<std::mutex> lock(m_connMutex);
            old = std::move(m_connection);
            // The replacement is logged only if the old connection was still live; one that had
            // already ended is merely waiting here to be joined.
            if (old && m_connected.exchange(false)) {
                QUORVEL_LOG_PEER(*m_peerLines, ipc::kReplacedConnections, "Replacing existing client connection");
            }
            if (old) old->shutdown();
        }
        // Waits without m_connMutex, which the old connection's threads need in order to end. The
        // new client starts only afterwards, so messages of the two never reach the callback side
        // by side.
        if (old) old->join();
        old.reset();
        if (!adoptConnection(fd, "Client connected")) {
            if (!m_running.load()) break;
        }
    }
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Server accept loop exited");
}

void IPCBridge::connectLoop(std::string path) {
    setCurrentThreadName("ipc-connect");
    setCurrentThreadBackground();  // its connection's threads inherit it
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Client connect loop started");
    const sockaddr_un addr = ipc::socketAddress(path);
    bool refusedBefore = false;
    while (m_running.load()) {
        // Non-blocking, so a server whose queue is full cannot hold this
        // thread beyond stop(): that counts as not available.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "socket() failed: " + errorText(errno));
            // Lowered so that a later start() is not rejected as already running; that call also
            // joins this thread.
            m_running.store(false);
            return;
        }
        // A Unix stream connect either completes or fails at once, even on a non-blocking socket,
        // so there is no pending state to poll for. The flag is then removed to give the
        // connection a blocking socket.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            if (ipc::peerIsTrusted(fd, m_mode, refusedBefore, *m_peerLines)) {
                // The loop ends with the first adopted peer, so a connection lost later is not
                // retried here. m_running stays up, which means stop() has to precede another
                // start().
                adoptConnection(fd, "Connected to server at " + path);
                return;
            }
            refusedBefore = true;
            ::close(fd);
        } else {
            ::close(fd);
            QUORVEL_LOG(LogLevel::DEBUG, kModule,
                        "Server not available, retrying in " + retryText(m_retryPeriod) + "...");
        }
        std::unique_lock<std::mutex> lock(m_retryMutex);
        // The predicate covers spurious wakes and a stop() that came before the wait, so stopping
        // does not have to sit out the retry period.
        m_retryWake.wait_for(lock, m_retryPeriod, [this] { return !m_running.load(); });
    }
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Client connect loop exited");
}

void IPCBridge::dispatch(const IPCMessage& msg) {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    // Messages that arrive while no callback is set are discarded, not kept for a later one.
    if (!m_callback) return;
    // An exception from the callback would otherwise unwind into the connection's receive thread;
    // here it costs only the one message.
    try {
        m_callback(msg);
    } catch (const std::exception& e) {
        QUORVEL_LOG_PEER(*m_peerLines, ipc::kCallbackFailures, std::string("Message callback threw: ") + e.what());
    } catch (...) {
        QUORVEL_LOG_PEER(*m_peerLines, ipc::kCallbackFailures, "Message callback threw an unknown exception");
    }
}

// ----- sending -----------------------------------------------------------------

bool IPCBridge::sendMessage(const IPCMessage& msg) {
    std::shared_ptr<ipc::Connection> connection;
    {
        // Held just long enough to copy the pointer. Sending under it would make stop() and
        // connectionEnded() wait for a slow write.
        std::lock_guard<std::mutex> lock(m_connMutex);
        if (m_connected.load()) connection = m_connection;
    }
    if (!connection) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "sendMessage called with no connected peer");
        return false;
    }
    // The reference keeps the descriptor open while this call writes to it,
    // even when the connection ends meanwhile: the write then fails at once.
    switch (connection->send(msg)) {
    case ipc::SendQueue::Outcome::Sent: return true;
    case ipc::SendQueue::Outcome::Dropped: m_droppedMessages.fetch_add(1, std::memory_order_relaxed); return false;
    case ipc::SendQueue::Outcome::Refused: return false;
    }
    return false;
}

// ----- envelope and ring ------------------------------------------------------------

std::string IPCBridge::serialiseMessage(const IPCMessage& msg) {
    std::string out;
    // The fixed text takes 50 bytes, the type at most 3 and the timestamp at most 20, so 80 covers
    // all 73. Only escaped characters, which take two bytes each, can make the string outgrow
    // this.
    out.reserve(80 + msg.source.size() + msg.payload.size());
    ipc::appendEnvelope(out, msg);
    return out;
}

IPCMessage IPCBridge::deserialiseMessage(const std::string& json) {
    IPCMessage msg;
    // A refused text gives a default message, which the caller cannot tell from a decoded one with
    // the same values; isWellFormed() makes that distinction.
    if (!ipc::decodeEnvelope(json, msg)) msg = IPCMessage{};
    return msg;
}

bool IPCBridge::isWellFormed(const std::string& json) {
    IPCMessage msg;
    // Only a bad type fails: "type":258 is refused, while "{}" passes with type 0, empty strings
    // and timestamp 0.
    return ipc::decodeEnvelope(json, msg);
}

// The ring calls take none of the bridge's locks and need no connected peer. Stopping a running
// bridge also calls cleanup() on the ring.
bool IPCBridge::initSharedMemory(const std::string& name, uint64_t sizeBytes) { return m_ring->init(name, sizeBytes); }
void IPCBridge::cleanupSharedMemory() { m_ring->cleanup(); }
bool IPCBridge::writeSpectrumData(const void* data, uint64_t sizeBytes) { return m_ring->write(data, sizeBytes); }
uint64_t IPCBridge::readSpectrumData(void* buffer, uint64_t bufferBytes) { return m_ring->read(buffer, bufferBytes); }

}  // namespace QELTQuorvel
