// The IPC bridge: socket set-up and peer checks, the accept/connect/receive
// threads, framing, the envelope codec and the shared-memory ring.
#include "quorvel.ipc.bridge.h"

#include "quorvel.logging.engine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace QELTQuorvel {

namespace {

constexpr const char* kModule = "ipc";

// The client retries once a second, checking for stop() every 100 ms.
constexpr int kRetrySteps = 10;
constexpr auto kRetryStep = std::chrono::milliseconds(100);
// A persistently failing accept() (descriptor limit reached) must not spin.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);
// Bytes the receive thread asks the kernel for at once; frames smaller than
// this are taken from one read instead of two.
constexpr size_t kReadChunkBytes = 64 * 1024;
// Longest path a socket address holds, with its terminating zero.
constexpr size_t kMaxSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;

std::string errorText(int err) { return std::strerror(err); }

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());  // checked to fit by start()
    return addr;
}

// Linux keeps a name in the abstract socket namespace only while a socket is
// bound to it, so a crashed server never leaves it behind. Binding it tells
// servers of this path apart without connecting to them (which would make a
// live server drop its client).
std::string servedMarkerName(const std::string& path) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[64];
    const int n = std::snprintf(name, sizeof name, "%cqelt-quorvel-ipc-%016llx", '\0',
                                static_cast<unsigned long long>(hash));
    return std::string(name, static_cast<size_t>(n));
}

// ----- envelope -----------------------------------------------------------

// Sixteen bytes at a time: envelopes are mostly plain text, so whole blocks
// are checked for the few characters that need work and copied as they are.
// GCC's vector extension becomes SSE2 on x86-64 and NEON on Arm.
constexpr ptrdiff_t kBlock = 16;
using Block = uint8_t __attribute__((vector_size(kBlock)));
using Lanes = int8_t __attribute__((vector_size(kBlock)));  // what comparing two Blocks gives

inline bool anyLane(Lanes lanes) {
    uint64_t half[2];
    std::memcpy(half, &lanes, sizeof half);
    return (half[0] | half[1]) != 0;
}
inline Block loadBlock(const char* p) {
    Block v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Backslash, quote or a control character up to carriage return.
inline bool blockMayNeedEscape(const char* p) {
    const Block v = loadBlock(p);
    return anyLane((v == '"') | (v == '\\') | (v <= '\r'));
}
inline bool blockHasQuoteOrBackslash(const char* p) {
    const Block v = loadBlock(p);
    return anyLane((v == '"') | (v == '\\'));
}

inline const char* escapeFor(char c) {
    switch (c) {
    case '\\': return "\\\\";
    case '"': return "\\\"";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return nullptr;
    }
}

// Replaces exactly backslash, quote, backspace, tab, line feed, form feed
// and carriage return; every other byte is copied unchanged.
void jsonEscape(std::string& out, std::string_view in) {
    const char* p = in.data();
    const char* const end = p + in.size();
    const char* run = p;
    while (p != end) {
        if (end - p >= kBlock && !blockMayNeedEscape(p)) {
            p += kBlock;
            continue;
        }
        const char* const stop = std::min(end, p + kBlock);
        for (; p != stop; ++p) {
            if (const char* repl = escapeFor(*p)) {
                out.append(run, p);
                out.append(repl, 2);
                run = p + 1;
            }
        }
    }
    out.append(run, end);
}

void appendEnvelope(std::string& out, const IPCMessage& msg) {
    char number[24];
    out += "{\"type\":";
    out.append(number, std::to_chars(number, number + sizeof number, unsigned(msg.type)).ptr);
    out += ",\"source\":\"";
    jsonEscape(out, msg.source);
    out += "\",\"payload\":\"";
    jsonEscape(out, msg.payload);
    out += "\",\"timestamp_us\":";
    out.append(number, std::to_chars(number, number + sizeof number, msg.timestamp_us).ptr);
    out += '}';
}

// Position just past `"key":` (and a quote when wanted), or npos.
size_t findKey(std::string_view json, std::string_view key, bool withQuote) {
    char needle[32];
    needle[0] = '"';
    std::memcpy(needle + 1, key.data(), key.size());
    std::memcpy(needle + 1 + key.size(), "\":\"", 3);
    const size_t len = key.size() + (withQuote ? 4 : 3);
    const size_t at = json.find(std::string_view(needle, len));
    return at == std::string_view::npos ? at : at + len;
}

// Numbers that are not valid signed 64-bit integers ("-", "--1", too many
// digits) read as 0.
int64_t jsonGetInt(std::string_view json, std::string_view key) {
    size_t pos = findKey(json, key, false);
    if (pos == std::string_view::npos || pos >= json.size()) return 0;
    while (pos < json.size() && (json[pos] == ' ' || json[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < json.size() && ((json[end] >= '0' && json[end] <= '9') || json[end] == '-')) ++end;
    if (end == pos) return 0;
    int64_t value = 0;
    const auto result = std::from_chars(json.data() + pos, json.data() + end, value, 10);
    return result.ec == std::errc() ? value : 0;
}

std::string jsonGetString(std::string_view json, std::string_view key) {
    const size_t start = findKey(json, key, true);
    std::string out;
    if (start == std::string_view::npos) return out;
    const char* p = json.data() + start;
    const char* const end = json.data() + json.size();
    const char* run = p;
    while (p != end) {
        if (end - p >= kBlock && !blockHasQuoteOrBackslash(p)) {
            p += kBlock;
            continue;
        }
        if (*p == '"') break;
        if (*p != '\\') {
            ++p;
            continue;
        }
        if (out.empty()) out.reserve(static_cast<size_t>(end - run));
        out.append(run, p);
        if (p + 1 == end) {  // a trailing backslash stays as it is
            run = p;
            p = end;
            break;
        }
        char c = p[1];
        switch (c) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: break;  // quote, backslash and anything else stand for themselves
        }
        out += c;
        p += 2;
        run = p;
    }
    out.append(run, p);
    return out;
}

IPCMessage decodeEnvelope(std::string_view json) {
    IPCMessage msg;
    msg.type = static_cast<uint8_t>(jsonGetInt(json, "type"));
    msg.source = jsonGetString(json, "source");
    msg.payload = jsonGetString(json, "payload");
    msg.timestamp_us = jsonGetInt(json, "timestamp_us");
    return msg;
}

// ----- framing --------------------------------------------------------------

// Reads a stream in large chunks and hands out exact byte counts; bodies at
// least as large as the chunk go straight into the caller's buffer.
class FrameReader {
public:
    explicit FrameReader(int fd) : m_fd(fd), m_buffer(kReadChunkBytes) {}

    bool read(void* dst, size_t n) {
        auto* out = static_cast<char*>(dst);
        const size_t have = std::min(n, m_end - m_begin);
        std::memcpy(out, m_buffer.data() + m_begin, have);
        m_begin += have;
        out += have;
        n -= have;
        if (n == 0) return true;
        if (n >= m_buffer.size()) return IPCBridge::readAll(m_fd, out, n);
        m_begin = m_end = 0;
        while (m_end < n) {
            const ssize_t r = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
            if (r > 0) {
                m_end += static_cast<size_t>(r);
            } else if (r < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        std::memcpy(out, m_buffer.data(), n);
        m_begin = n;
        return true;
    }

private:
    int m_fd;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
};

// Receive buffers up to this size are kept for the next message; a larger
// one is given back at once.
constexpr size_t kKeptBufferBytes = 2 * 1024 * 1024;

// Writes what the socket takes now, without waiting for room. Returns the
// bytes written; `failed` tells a broken connection from a full buffer.
size_t sendWithoutWaiting(int fd, const char* data, size_t n, bool& failed) {
    size_t done = 0;
    failed = false;
    while (done < n) {
        const ssize_t w = ::send(fd, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            failed = !(w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
    }
    return done;
}

// How long the send thread waits for room before it looks at the clock and
// at stop requests again.
constexpr int kSendPollMs = 100;
// Small frames wait together in runs of up to this size; a larger frame
// waits on its own.
constexpr size_t kQueueRunBytes = 64 * 1024;

}  // namespace

// ----- life cycle -------------------------------------------------------------

IPCBridge::IPCBridge(IPCMode mode) : m_mode(mode) {
    QUORVEL_LOG(LogLevel::INFO, kModule,
                std::string("IPCBridge created in ") + (mode == IPCMode::Server ? "Server" : "Client") + " mode");
}

IPCBridge::~IPCBridge() {
    stop();
    joinThreads();
    cleanupSharedMemory();
}

std::atomic<int>& IPCBridge::connectionFd() { return m_mode == IPCMode::Server ? m_peerFd : m_socketFd; }

bool IPCBridge::isConnected() const {
    if (m_mode == IPCMode::Server) return m_peerFd.load() >= 0;
    return m_socketFd.load() >= 0 && m_running.load();
}

void IPCBridge::setMessageCallback(MessageCallback callback) {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = std::move(callback);
}

bool IPCBridge::start(const std::string& socketPath) {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (m_running.load()) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "IPCBridge::start called while already running");
        return false;
    }
    joinThreads();
    if (socketPath.empty() || socketPath.find('\0') != std::string::npos) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Invalid socket path: '" + socketPath + "'");
        return false;
    }
    if (socketPath.size() > kMaxSocketPathBytes) {
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Socket path too long (" + std::to_string(socketPath.size()) + " bytes, at most " +
                        std::to_string(kMaxSocketPathBytes) + "): " + socketPath);
        return false;
    }
    m_socketPath = socketPath;
    m_running.store(true);

    try {
        if (m_mode == IPCMode::Client) {
            m_connectThread = std::thread(&IPCBridge::connectLoop, this, socketPath);
            return true;
        }
        if (!startServer(socketPath)) {
            m_running.store(false);
            return false;
        }
        QUORVEL_LOG(LogLevel::INFO, kModule, "Server listening on " + socketPath);
        m_acceptThread = std::thread(&IPCBridge::acceptLoop, this, socketPath);
        return true;
    } catch (const std::system_error& e) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, std::string("Cannot start IPC thread: ") + e.what());
        m_running.store(false);
        if (m_mode == IPCMode::Server) releaseServerSocket();
        return false;
    }
}

bool IPCBridge::startServer(const std::string& path) {
    if (!claimPath(path)) return false;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "socket() failed: " + errorText(errno));
        releaseServerSocket();
        return false;
    }
    // Linux gives the socket file the mode of the socket itself, so this makes
    // the file owner-only from the moment it exists; the chmod below covers
    // kernels that ignore it. Nobody can connect before listen() anyway.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    const sockaddr_un addr = socketAddress(path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "bind() failed: " + errorText(errno));
        ::close(fd);
        releaseServerSocket();
        return false;
    }
    struct stat st {};
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::stat(path.c_str(), &st) != 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "chmod() failed: " + errorText(errno));
        ::close(fd);
        ::unlink(path.c_str());
        releaseServerSocket();
        return false;
    }
    m_boundDevice = st.st_dev;
    m_boundInode = st.st_ino;
    m_ownsSocketFile = true;
    if (::listen(fd, 1) != 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "listen() failed: " + errorText(errno));
        ::close(fd);
        releaseServerSocket();
        return false;
    }
    m_socketFd.store(fd);
    return true;
}

bool IPCBridge::claimPath(const std::string& path) {
    const int marker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (marker < 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "socket() failed: " + errorText(errno));
        return false;
    }
    const std::string name = servedMarkerName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    const auto addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (::bind(marker, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
        const int err = errno;
        ::close(marker);
        if (err == EADDRINUSE) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "Another IPC server is already listening on " + path);
        } else {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "bind() failed: " + errorText(err));
        }
        return false;
    }
    m_markerFd = marker;

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Cannot inspect " + path + ": " + errorText(errno));
        releaseServerSocket();
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Refusing to replace " + path + ": it is not a socket");
        releaseServerSocket();
        return false;
    }
    // A server of another kind may hold the path without the marker: ask it.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe >= 0) {
        const sockaddr_un target = socketAddress(path);
        const int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        const int err = errno;
        ::close(probe);
        if (rc == 0 || err == EAGAIN || err == EINPROGRESS) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "Another IPC server is already listening on " + path);
            releaseServerSocket();
            return false;
        }
    }
    if (st.st_uid != ::geteuid()) {
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Refusing to remove stale socket " + path + " owned by uid " + std::to_string(st.st_uid));
        releaseServerSocket();
        return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Cannot remove stale socket " + path + ": " + errorText(errno));
        releaseServerSocket();
        return false;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Removed stale socket " + path);
    return true;
}

// Closes the listening socket and the marker and removes the socket file when
// it is still the one this bridge bound. Only with no accept thread running.
void IPCBridge::releaseServerSocket() {
    const int fd = m_socketFd.exchange(-1);
    closeQuietly(fd);
    if (m_ownsSocketFile) {
        struct stat st {};
        if (::lstat(m_socketPath.c_str(), &st) == 0 && st.st_dev == m_boundDevice && st.st_ino == m_boundInode)
            ::unlink(m_socketPath.c_str());
        m_ownsSocketFile = false;
    }
    closeQuietly(m_markerFd);
    m_markerFd = -1;
}

void IPCBridge::stop() {
    std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
    if (!m_running.exchange(false)) {
        joinThreads();
        return;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "IPCBridge stopping...");
    {
        std::lock_guard<std::mutex> lock(m_connMutex);
        const int conn = connectionFd().exchange(-1);
        if (conn >= 0) ::shutdown(conn, SHUT_RDWR);  // its receive thread closes it
        // A listening socket is only shut down here (that ends a blocked
        // accept); it is closed once the accept thread is gone.
        if (m_mode == IPCMode::Server) {
            const int listenFd = m_socketFd.load();
            if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
        }
    }
    joinThreads();
    if (m_mode == IPCMode::Server) releaseServerSocket();
    cleanupSharedMemory();
    QUORVEL_LOG(LogLevel::INFO, kModule, "IPCBridge stopped");
}

void IPCBridge::joinThreads() {
    const auto self = std::this_thread::get_id();
    for (std::thread* t : {&m_acceptThread, &m_connectThread, &m_recvThread}) {
        if (!t->joinable()) continue;
        if (t->get_id() == self) {
            // stop() from the message callback: the thread cannot wait for itself.
            QUORVEL_LOG(LogLevel::ERROR, kModule, "IPCBridge stopped from its own thread; not waiting for it");
            t->detach();
            continue;
        }
        t->join();
    }
}

// Shuts the connection down when it is still the current one, so that
// isConnected() turns false and blocked reads and writes on it end. Its
// receive thread closes the descriptor.
void IPCBridge::retireConnection(int fd) {
    std::lock_guard<std::mutex> lock(m_connMutex);
    auto& current = connectionFd();
    if (fd >= 0 && current.load() == fd) {
        current.store(-1);
        ::shutdown(fd, SHUT_RDWR);
    }
}

bool IPCBridge::peerIsTrusted(int fd, bool quiet) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "Dropping peer: SO_PEERCRED failed: " + errorText(errno));
        return false;
    }
    const uid_t self = ::geteuid();
    if (cred.uid == self) return true;
    const std::string text = (m_mode == IPCMode::Server ? "Refusing client with uid " : "Refusing server with uid ") +
                             std::to_string(cred.uid) + " (pid " + std::to_string(cred.pid) +
                             "): only uid " + std::to_string(self) + " is trusted";
    if (quiet) {
        QUORVEL_LOG(LogLevel::DEBUG, kModule, text);
    } else {
        QUORVEL_LOG(LogLevel::WARN, kModule, text);
    }
    return false;
}

// ----- threads -----------------------------------------------------------------

void IPCBridge::acceptLoop(std::string path) {
    (void)path;
    setCurrentThreadName("ipc-accept");
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Server accept loop started");
    const int listenFd = m_socketFd.load();
    while (m_running.load()) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (!m_running.load()) break;
            if (err == EINTR || err == ECONNABORTED) continue;
            QUORVEL_LOG(LogLevel::ERROR, kModule, "accept() failed: " + errorText(err));
            std::this_thread::sleep_for(kAcceptErrorPause);
            continue;
        }
        if (!peerIsTrusted(fd, false)) {
            ::close(fd);
            continue;
        }
        const int old = m_peerFd.load();
        if (old >= 0) {
            QUORVEL_LOG(LogLevel::WARN, kModule, "Replacing existing client connection");
            retireConnection(old);
        }
        if (m_recvThread.joinable()) m_recvThread.join();

        std::lock_guard<std::mutex> lock(m_connMutex);
        if (!m_running.load()) {  // stop() has begun: it would never see this one
            ::close(fd);
            break;
        }
        m_peerFd.store(fd);
        QUORVEL_LOG(LogLevel::INFO, kModule, "Client connected");
        try {
            m_recvThread = std::thread(&IPCBridge::recvLoop, this, fd);
        } catch (const std::system_error& e) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, std::string("Cannot start receive thread: ") + e.what());
            m_peerFd.store(-1);
            ::close(fd);
        }
    }
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Server accept loop exited");
}

void IPCBridge::connectLoop(std::string path) {
    setCurrentThreadName("ipc-connect");
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Client connect loop started");
    const sockaddr_un addr = socketAddress(path);
    bool refusedBefore = false;
    while (m_running.load()) {
        // Non-blocking, so a server whose queue is full cannot hold this
        // thread beyond stop(): that counts as not available.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "socket() failed: " + errorText(errno));
            m_running.store(false);
            return;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            if (peerIsTrusted(fd, refusedBefore)) {
                std::lock_guard<std::mutex> lock(m_connMutex);
                if (!m_running.load()) {
                    ::close(fd);
                    break;
                }
                m_socketFd.store(fd);
                QUORVEL_LOG(LogLevel::INFO, kModule, "Connected to server at " + path);
                try {
                    m_recvThread = std::thread(&IPCBridge::recvLoop, this, fd);
                } catch (const std::system_error& e) {
                    QUORVEL_LOG(LogLevel::ERROR, kModule, std::string("Cannot start receive thread: ") + e.what());
                    m_socketFd.store(-1);
                    ::close(fd);
                }
                return;
            }
            refusedBefore = true;
            ::close(fd);
        } else {
            ::close(fd);
            QUORVEL_LOG(LogLevel::DEBUG, kModule, "Server not available, retrying in 1 second...");
        }
        for (int i = 0; i < kRetrySteps && m_running.load(); ++i) std::this_thread::sleep_for(kRetryStep);
    }
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Client connect loop exited");
}

void IPCBridge::recvLoop(int fd) {
    setCurrentThreadName("ipc-recv");
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Receive loop started");
    // This connection's send thread writes out what the socket could not take
    // at once; it ends before the descriptor is closed.
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendClosing = false;
    }
    std::thread sender;
    try {
        sender = std::thread(&IPCBridge::sendLoop, this, fd);
    } catch (const std::system_error& e) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, std::string("Cannot start send thread: ") + e.what());
        retireConnection(fd);
        std::lock_guard<std::mutex> lock(m_sendMutex);
        clearPending();
        ::close(fd);
        return;
    }
    FrameReader reader(fd);
    std::unique_ptr<char[]> body;
    size_t bodyCapacity = 0;
    while (m_running.load()) {
        unsigned char prefix[4];
        if (!reader.read(prefix, sizeof prefix)) {
            if (m_running.load())
                QUORVEL_LOG(LogLevel::WARN, kModule, "Peer disconnected or read error on length prefix");
            break;
        }
        const uint32_t n = (uint32_t(prefix[0]) << 24) | (uint32_t(prefix[1]) << 16) | (uint32_t(prefix[2]) << 8) |
                           uint32_t(prefix[3]);
        if (n == 0 || n > kMaxMessageBytes) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "Invalid message length: " + std::to_string(n));
            break;
        }
        if (n > bodyCapacity) {
            body.reset(new (std::nothrow) char[n]);
            bodyCapacity = body ? n : 0;
            if (!body) {
                QUORVEL_LOG(LogLevel::ERROR, kModule, "Out of memory for a message of " + std::to_string(n) + " bytes");
                break;
            }
        }
        if (!reader.read(body.get(), n)) {
            if (m_running.load())
                QUORVEL_LOG(LogLevel::WARN, kModule, "Peer disconnected or read error on message body");
            break;
        }
        try {
            const IPCMessage msg = decodeEnvelope(std::string_view(body.get(), n));
            QUORVEL_LOG(LogLevel::DEBUG, kModule,
                        "Received message type=" + std::to_string(msg.type) + " from " + msg.source);
            dispatch(msg);
        } catch (const std::bad_alloc&) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "Out of memory decoding a message; dropped");
        }
        if (bodyCapacity > kKeptBufferBytes) {
            body.reset();
            bodyCapacity = 0;
        }
    }
    retireConnection(fd);
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendClosing = true;
    }
    m_sendWake.notify_all();
    sender.join();
    {
        // A sender holding the send lock may still be writing to it: the
        // shutdown above makes that write fail at once. What still waits
        // was meant for this peer and goes with it.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        clearPending();
        m_episodeDrops = 0;
        ::close(fd);
    }
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Receive loop exited");
}

void IPCBridge::dispatch(const IPCMessage& msg) {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    if (!m_callback) return;
    try {
        m_callback(msg);
    } catch (const std::exception& e) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, std::string("Message callback threw: ") + e.what());
    } catch (...) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Message callback threw an unknown exception");
    }
}

// ----- sending -----------------------------------------------------------------

bool IPCBridge::sendMessage(const IPCMessage& msg) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    const int fd = connectionFd().load();
    if (fd < 0) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "sendMessage called with no connected peer");
        return false;
    }
    // The frame is built in one buffer, kept between calls, and goes out in
    // one system call when the socket takes it.
    std::string& frame = m_sendBuffer;
    frame.assign(4, '\0');
    appendEnvelope(frame, msg);
    const size_t bodyBytes = frame.size() - 4;
    bool ok = false;
    if (bodyBytes > kMaxMessageBytes) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Message too large: " + std::to_string(bodyBytes) + " bytes");
    } else {
        const auto n = static_cast<uint32_t>(bodyBytes);
        frame[0] = static_cast<char>(n >> 24);
        frame[1] = static_cast<char>(n >> 16);
        frame[2] = static_cast<char>(n >> 8);
        frame[3] = static_cast<char>(n);
        const size_t waiting = m_pendingBytes;
        if (waiting == 0) {
            // Nothing queued: straight into the socket; the rest, if the
            // socket is full, waits for the send thread.
            bool failed = false;
            const size_t written = sendWithoutWaiting(fd, frame.data(), frame.size(), failed);
            if (failed && written < 4) {
                QUORVEL_LOG(LogLevel::ERROR, kModule, "Failed to write message length prefix");
            } else if (failed) {
                QUORVEL_LOG(LogLevel::ERROR, kModule, "Failed to write message body");
            } else {
                ok = true;
                if (written < frame.size()) {
                    queueFrame(frame, written);
                    m_sendWake.notify_all();
                }
            }
        } else if (waiting + frame.size() <= kSendQueueBytes) {
            queueFrame(frame, 0);  // behind what waits, so frames keep their order
            ok = true;
        } else {
            m_droppedMessages.fetch_add(1, std::memory_order_relaxed);
            if (m_episodeDrops++ == 0)
                QUORVEL_LOG(LogLevel::WARN, kModule,
                            "Peer is not reading: " + std::to_string(waiting) +
                                " bytes wait to be sent; messages are dropped until it reads again");
        }
        if (ok)
            QUORVEL_LOG(LogLevel::DEBUG, kModule,
                        "Sent message type=" + std::to_string(msg.type) + " size=" + std::to_string(bodyBytes));
    }
    if (frame.capacity() > kKeptBufferBytes) std::string().swap(frame);
    return ok;
}

void IPCBridge::queueFrame(std::string& frame, size_t alreadyWritten) {
    m_pendingBytes += frame.size() - alreadyWritten;
    if (m_pending.empty()) m_pendingFront = alreadyWritten;
    if (frame.size() >= kQueueRunBytes) {
        m_pending.push_back(std::move(frame));  // the send buffer grows again next time
        frame.clear();
    } else if (!m_pending.empty() && m_pending.back().size() + frame.size() <= kQueueRunBytes) {
        m_pending.back() += frame;
    } else {
        std::string run;
        run.reserve(kQueueRunBytes);
        run += frame;
        m_pending.push_back(std::move(run));
    }
}

void IPCBridge::clearPending() {
    m_pending.clear();
    m_pendingFront = 0;
    m_pendingBytes = 0;
}

void IPCBridge::sendLoop(int fd) {
    setCurrentThreadName("ipc-send");
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_sendMutex);
    auto lastProgress = Clock::now();
    for (;;) {
        if (m_pendingBytes == 0) {
            m_sendWake.wait(lock, [&] { return m_sendClosing || m_pendingBytes != 0; });
            lastProgress = Clock::now();
        }
        if (m_sendClosing) return;

        bool failed = false;
        while (!m_pending.empty() && !failed) {
            const std::string& front = m_pending.front();
            const size_t written =
                sendWithoutWaiting(fd, front.data() + m_pendingFront, front.size() - m_pendingFront, failed);
            if (written > 0) lastProgress = Clock::now();
            m_pendingFront += written;
            m_pendingBytes -= written;
            if (m_pendingFront < front.size()) break;  // the socket is full
            m_pending.pop_front();
            m_pendingFront = 0;
        }
        if (failed) {
            if (m_running.load() && !m_sendClosing)
                QUORVEL_LOG(LogLevel::ERROR, kModule, "Failed to write message body");
            break;
        }
        if (m_pendingBytes == 0) {
            if (m_episodeDrops > 0) {
                QUORVEL_LOG(LogLevel::INFO, kModule,
                            "Peer is reading again; " + std::to_string(m_episodeDrops) + " messages were dropped");
                m_episodeDrops = 0;
            }
            continue;
        }
        if (Clock::now() - lastProgress >= kStuckPeerLimit) {
            QUORVEL_LOG(LogLevel::WARN, kModule,
                        "Dropping peer: it has read nothing for " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStuckPeerLimit).count()) +
                            " s (" + std::to_string(m_pendingBytes) + " bytes waiting, " +
                            std::to_string(m_episodeDrops) + " messages dropped)");
            break;
        }
        // Waits for room without the lock, so senders are never held up by
        // the peer. The descriptor stays open until this thread has ended.
        lock.unlock();
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, kSendPollMs);
        lock.lock();
    }
    // A broken or stuck peer: shutting the connection down ends its receive
    // thread, which closes it.
    lock.unlock();
    retireConnection(fd);
}

bool IPCBridge::writeAll(int fd, const void* data, uint64_t n) {
    const auto* p = static_cast<const char*>(data);
    bool isSocket = true;
    while (n > 0) {
        const ssize_t w = isSocket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<uint64_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == ENOTSOCK && isSocket) {
            isSocket = false;  // a pipe or file: plain write()
        } else {
            return false;
        }
    }
    return true;
}

bool IPCBridge::readAll(int fd, void* buffer, uint64_t n) {
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r > 0) {
            p += r;
            n -= static_cast<uint64_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// ----- envelope -----------------------------------------------------------------

std::string IPCBridge::serialiseMessage(const IPCMessage& msg) {
    std::string out;
    out.reserve(80 + msg.source.size() + msg.payload.size());
    appendEnvelope(out, msg);
    return out;
}

IPCMessage IPCBridge::deserialiseMessage(const std::string& json) { return decodeEnvelope(json); }

// ----- shared memory --------------------------------------------------------------

bool IPCBridge::initSharedMemory(const std::string& name, uint64_t sizeBytes) {
    if (m_shmAddress) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "Shared memory already initialised -- cleaning up first");
        cleanupSharedMemory();
    }
    if (sizeBytes <= kRingHeaderBytes) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Shared memory size too small for ring buffer header");
        return false;
    }
    // Only a segment this call created is removed again when a later step
    // fails: an existing one belongs to the other program too.
    bool created = true;
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0 && errno == ENOENT) {  // removed in between: make it after all
            created = true;
            fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        }
    }
    if (fd < 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "shm_open() failed: " + errorText(errno));
        return false;
    }
    auto undo = [&] {
        ::close(fd);
        if (created) ::shm_unlink(name.c_str());
    };
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || static_cast<uint64_t>(st.st_size) < sizeBytes) {
        // Never shrink: the other program may map more than this one.
        if (sizeBytes > static_cast<uint64_t>(INT64_MAX) || ::ftruncate(fd, static_cast<off_t>(sizeBytes)) != 0) {
            QUORVEL_LOG(LogLevel::ERROR, kModule, "ftruncate() failed: " + errorText(errno ? errno : EFBIG));
            undo();
            return false;
        }
    }
    void* addr = ::mmap(nullptr, sizeBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "mmap() failed: " + errorText(errno));
        undo();
        return false;
    }
    m_shmAddress = addr;
    m_shmSizeBytes = sizeBytes;
    m_shmFd = fd;
    m_shmName = name;
    m_shmCreated = created;
    m_ringHeaderReported = false;
    if (m_mode == IPCMode::Server) {
        auto* header = static_cast<IPCRingHeader*>(addr);
        const uint64_t capacity = (sizeBytes - kRingHeaderBytes) / kRingEntryBytes;
        std::atomic_ref<uint64_t>(header->capacity).store(capacity, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(header->entry_size).store(kRingEntryBytes, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(header->read_index).store(0, std::memory_order_relaxed);
        std::atomic_ref<uint64_t>(header->write_index).store(0, std::memory_order_release);
        QUORVEL_LOG(LogLevel::INFO, kModule,
                    "Shared memory initialised: " + name + " size=" + std::to_string(sizeBytes) +
                        " capacity=" + std::to_string(capacity) + " entry_size=" + std::to_string(kRingEntryBytes));
    } else {
        QUORVEL_LOG(LogLevel::INFO, kModule,
                    "Shared memory mapped (client): " + name + " size=" + std::to_string(sizeBytes));
    }
    return true;
}

bool IPCBridge::ownSegmentUnclaimed() {
    if (!m_shmCreated || !m_shmAddress || m_shmFd < 0) return false;
    // A server that maps the segment writes the ring's capacity into it.
    auto* header = static_cast<IPCRingHeader*>(m_shmAddress);
    if (std::atomic_ref<uint64_t>(header->capacity).load(std::memory_order_acquire) != 0) return false;
    const int named = ::shm_open(m_shmName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (named < 0) return false;
    struct stat mine {};
    struct stat current {};
    const bool same = ::fstat(m_shmFd, &mine) == 0 && ::fstat(named, &current) == 0 &&
                      mine.st_dev == current.st_dev && mine.st_ino == current.st_ino;
    ::close(named);
    return same;
}

void IPCBridge::cleanupSharedMemory() {
    // Decided while the segment is still mapped: the server removes the name;
    // a client only a segment it made itself that no server took up.
    const bool removeName =
        !m_shmName.empty() && (m_mode == IPCMode::Server || (m_mode == IPCMode::Client && ownSegmentUnclaimed()));
    if (m_shmAddress) ::munmap(m_shmAddress, m_shmSizeBytes);
    m_shmAddress = nullptr;
    closeQuietly(m_shmFd);
    m_shmFd = -1;
    if (removeName) {
        ::shm_unlink(m_shmName.c_str());
        QUORVEL_LOG(LogLevel::DEBUG, kModule, "Shared memory unlinked: " + m_shmName);
    }
    m_shmSizeBytes = 0;
    m_shmName.clear();
    m_shmCreated = false;
}

// Slot count and size this process may use: the header comes from shared
// memory, so it is checked and bounded by the size of our own mapping.
bool IPCBridge::ringGeometry(uint64_t& slots) {
    auto* header = static_cast<IPCRingHeader*>(m_shmAddress);
    const uint64_t capacity = std::atomic_ref<uint64_t>(header->capacity).load(std::memory_order_relaxed);
    const uint64_t entry = std::atomic_ref<uint64_t>(header->entry_size).load(std::memory_order_relaxed);
    const uint64_t mappedSlots = (m_shmSizeBytes - kRingHeaderBytes) / kRingEntryBytes;
    slots = std::min(capacity, mappedSlots);
    if (capacity != 0 && entry == kRingEntryBytes && slots != 0) return true;
    if (!m_ringHeaderReported) {  // once per mapping: readers poll
        m_ringHeaderReported = true;
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Shared memory ring header refused: capacity=" + std::to_string(capacity) +
                        " entry_size=" + std::to_string(entry) + " usable slots=" + std::to_string(slots));
    }
    return false;
}

bool IPCBridge::writeSpectrumData(const void* data, uint64_t sizeBytes) {
    if (!m_shmAddress) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "writeSpectrumData called without shared memory");
        return false;
    }
    uint64_t slots = 0;
    if (!ringGeometry(slots)) return false;
    if (sizeBytes > kRingEntryBytes) {
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "Data size " + std::to_string(sizeBytes) + " exceeds entry_size " +
                        std::to_string(kRingEntryBytes));
        return false;
    }
    if (sizeBytes > 0 && !data) return false;
    auto* header = static_cast<IPCRingHeader*>(m_shmAddress);
    const uint64_t w = std::atomic_ref<uint64_t>(header->write_index).load(std::memory_order_acquire);
    const uint64_t r = std::atomic_ref<uint64_t>(header->read_index).load(std::memory_order_acquire);
    if (w - r >= slots) {  // also when a corrupt read_index is ahead of write_index
        QUORVEL_LOG(LogLevel::WARN, kModule, "Shared memory ring buffer full -- dropping frame");
        return false;
    }
    char* slot = static_cast<char*>(m_shmAddress) + kRingHeaderBytes + (w % slots) * kRingEntryBytes;
    if (sizeBytes > 0) std::memcpy(slot, data, sizeBytes);
    std::atomic_ref<uint64_t>(header->write_index).store(w + 1, std::memory_order_release);
    return true;
}

uint64_t IPCBridge::readSpectrumData(void* buffer, uint64_t bufferBytes) {
    // A zero-sized buffer would consume an entry without delivering it.
    if (!m_shmAddress || !buffer || bufferBytes == 0) return 0;
    uint64_t slots = 0;
    if (!ringGeometry(slots)) return 0;
    auto* header = static_cast<IPCRingHeader*>(m_shmAddress);
    const uint64_t w = std::atomic_ref<uint64_t>(header->write_index).load(std::memory_order_acquire);
    const uint64_t r = std::atomic_ref<uint64_t>(header->read_index).load(std::memory_order_acquire);
    if (r >= w) return 0;
    const uint64_t n = std::min(kRingEntryBytes, bufferBytes);
    std::memcpy(buffer, static_cast<const char*>(m_shmAddress) + kRingHeaderBytes + (r % slots) * kRingEntryBytes, n);
    std::atomic_ref<uint64_t>(header->read_index).store(r + 1, std::memory_order_release);
    return n;
}

}  // namespace QELTQuorvel
