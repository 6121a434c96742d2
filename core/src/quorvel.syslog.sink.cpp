// RFC 5424 syslog output over UDP or TCP, with its own sender thread.
#include "quorvel.syslog.sink.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <iostream>
#include <utility>

namespace QELTQuorvel {

using Clock = std::chrono::steady_clock;

namespace {

// RFC 5424 section 6.3.3: inside a parameter value '"', '\' and ']' must be escaped.
void appendSdValue(std::string& out, const std::string& value) {
    for (char c : value) {
        if (c == '"' || c == '\\' || c == ']') out += '\\';
        out += c;
    }
}

}  // namespace

SyslogSink::SyslogSink(const std::string& host, int port, const std::string& protocol, SyslogFacility facility,
                       const std::string& appName)
    : m_host(host), m_port(port), m_protocol(protocol), m_tcp(protocol == "tcp"), m_facility(facility),
      m_appName(appName), m_hostname(getHostname()) {
    if (!connectSocket()) m_nextConnectAttempt = Clock::now() + m_backoff;
    m_running = true;
    m_sender = std::thread([this] {
        setCurrentThreadName("quorvel-syslog");
        senderLoop();
    });
}

SyslogSink::~SyslogSink() {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stopDeadline = (Clock::now() + kShutdownGrace).time_since_epoch().count();
        m_stopping = true;
        m_running = false;
    }
    m_queueCv.notify_all();
    if (m_sender.joinable()) m_sender.join();
    closeSocket();
}

std::string SyslogSink::getName() const { return "syslog:" + m_host + ":" + std::to_string(m_port); }

std::string SyslogSink::getHostname() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "unknown";
    return buf;
}

int SyslogSink::logLevelToSyslogSeverity(LogLevel level) const {
    switch (level) {
    case LogLevel::DEBUG: return 7;
    case LogLevel::INFO: return 6;
    case LogLevel::WARN: return 4;
    case LogLevel::ERROR: return 3;
    case LogLevel::FATAL: return 2;
    }
    return 6;
}

int SyslogSink::calculatePriority(LogLevel level) const {
    return static_cast<int>(m_facility) * 8 + logLevelToSyslogSeverity(level);
}

std::string SyslogSink::formatRFC5424(const LogEntry& entry) const {
    std::string out;
    out.reserve(128 + entry.message.size());
    out += '<';
    out += std::to_string(calculatePriority(entry.level));
    out += ">1 ";
    out += LoggingEngine::formatTimestamp(entry.timestamp);
    out += ' ';
    out += m_hostname;
    out += ' ';
    out += m_appName;
    out += ' ';
    out += std::to_string(getpid());
    out += ' ';
    out += entry.module;
    out += " [qelt@49152 module=\"";
    appendSdValue(out, entry.module);
    out += "\" level=\"";
    appendSdValue(out, logLevelName(entry.level));
    out += "\"] ";
    out += entry.message;
    return out;
}

void SyslogSink::write(const LogEntry& entry) {
    std::string text = formatRFC5424(entry);
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queuedBytes += text.size();
        m_queue.push_back(std::move(text));
        trimQueue();
    }
    m_queueCv.notify_one();
}

void SyslogSink::trimQueue() {
    while (!m_queue.empty() && (m_queue.size() > kMaxQueuedMessages || m_queuedBytes > kMaxQueuedBytes)) {
        m_queuedBytes -= m_queue.front().size();
        m_queue.pop_front();
        ++m_dropped;
        ++m_fullDropsUnreported;
    }
}

std::string SyslogSink::droppedMessagesMessage(uint64_t count) {
    return "Syslog queue full: " + std::to_string(count) + " oldest messages dropped";
}

void SyslogSink::flush() { m_queueCv.notify_one(); }

void SyslogSink::closeSocket() {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
    m_connected = false;
}

bool SyslogSink::connectSocket() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = m_tcp ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(m_port);
    const int rc = getaddrinfo(m_host.c_str(), service.c_str(), &hints, &result);
    if (rc != 0 || !result) {
        std::cerr << "[SyslogSink] DNS resolution failed for " << m_host << ": " << gai_strerror(rc) << std::endl;
        return false;
    }
    const int fd = ::socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(result);
        std::cerr << "[SyslogSink] Socket creation failed" << std::endl;
        return false;
    }
    // Connect without blocking, so an address that never answers costs at
    // most kConnectTimeout (less when the sink is being destroyed).
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int err = ::connect(fd, result->ai_addr, result->ai_addrlen) == 0 ? 0 : errno;
    freeaddrinfo(result);
    if (err == EINPROGRESS) {
        auto limit = kConnectTimeout;
        if (m_stopping) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stopDeadline() - Clock::now());
            limit = std::clamp(left, std::chrono::milliseconds(0), kConnectTimeout);
        }
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(limit.count()));
        if (ready <= 0) {
            err = ETIMEDOUT;
        } else {
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
    }
    if (err != 0) {
        ::close(fd);
        if (m_tcp) std::cerr << "[SyslogSink] TCP connection failed to " << m_host << ":" << m_port << std::endl;
        return false;
    }
    fcntl(fd, F_SETFL, flags);
    timeval tv{};
    tv.tv_sec = kSendTimeout.count() / 1000;
    tv.tv_usec = (kSendTimeout.count() % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_socket = fd;
    }
    m_connected = true;
    std::cout << "[SyslogSink] Connected to " << m_host << ":" << m_port << " via " << m_protocol << std::endl;
    return true;
}

Clock::time_point SyslogSink::stopDeadline() const {
    return Clock::time_point(Clock::duration(m_stopDeadline.load()));
}

// A TCP collector that closed its end is noticed before a message is
// spent on the dead connection.
bool SyslogSink::peerHasClosed() {
    if (!m_tcp) return false;
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socket < 0) return true;
    char byte;
    const ssize_t n = ::recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool SyslogSink::reconnect() {
    closeSocket();
    return connectSocket();
}

bool SyslogSink::sendAll(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socket < 0) return false;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // includes EAGAIN after kSendTimeout
        }
        sent += static_cast<size_t>(n);
        if (!m_tcp) break;  // one datagram
    }
    return true;
}

bool SyslogSink::sendMessage(const std::string& text) {
    if (!m_tcp) return sendAll(text);
    // Non-transparent framing ends a record at LF: a CR or LF inside the
    // message would start a second, forged record, so they become blanks.
    std::string framed = text;
    for (char& c : framed)
        if (c == '\n' || c == '\r') c = ' ';
    framed += '\n';
    return sendAll(framed);
}

void SyslogSink::senderLoop() {
    std::deque<std::string> batch;
    std::unique_lock<std::mutex> lock(m_queueMutex);
    for (;;) {
        const bool stopping = !m_running;
        if (stopping && (m_queue.empty() || Clock::now() >= stopDeadline())) {
            m_dropped += m_queue.size();
            m_queue.clear();
            m_queuedBytes = 0;
            return;
        }
        if (m_queue.empty()) {
            m_queueCv.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        if (!m_connected) {
            const auto now = Clock::now();
            if (now < m_nextConnectAttempt) {
                // Messages wait (bounded) until the back-off ends.
                const auto until = stopping ? std::min(m_nextConnectAttempt, stopDeadline()) : m_nextConnectAttempt;
                m_queueCv.wait_until(lock, until);
                if (stopping && Clock::now() >= stopDeadline()) continue;
                if (Clock::now() < m_nextConnectAttempt) continue;
            }
            lock.unlock();
            const bool ok = reconnect();
            lock.lock();
            if (!ok) {
                m_nextConnectAttempt = Clock::now() + m_backoff;
                m_backoff = std::min(m_backoff * 2, kMaxBackoff);
                continue;
            }
            m_backoff = kInitialBackoff;
        }
        batch.swap(m_queue);
        size_t batchBytes = m_queuedBytes;
        m_queuedBytes = 0;
        lock.unlock();
        if (peerHasClosed()) m_connected = false;
        bool sentAny = false;
        while (m_connected && !batch.empty()) {
            const bool sent = sendMessage(batch.front());
            batchBytes -= batch.front().size();
            batch.pop_front();
            if (!sent) {
                // The collector went away: this message is lost, the rest
                // wait for the next connection.
                m_connected = false;
                ++m_dropped;
                break;
            }
            sentAny = true;
        }
        lock.lock();
        if (!batch.empty()) {
            m_queue.insert(m_queue.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            m_queuedBytes += batchBytes;
            batch.clear();
            trimQueue();
        }
        // Messages go out again: the log says once how many a full queue
        // cost meanwhile, as it does for its own queue.
        if (sentAny && m_fullDropsUnreported > 0) {
            const uint64_t count = std::exchange(m_fullDropsUnreported, 0);
            lock.unlock();
            LoggingEngine::instance().log(LogLevel::WARN, LoggingEngine::kOwnModule, droppedMessagesMessage(count),
                                          std::string(logSourcePath(__FILE__)), __LINE__);
            lock.lock();
        }
    }
}

}  // namespace QELTQuorvel
