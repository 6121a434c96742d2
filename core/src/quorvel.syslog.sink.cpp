// RFC 5424 syslog output over UDP or TCP, with its own sender thread.
#include "quorvel.syslog.sink.h"

#include "quorvel.logging.sinks.h"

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

constexpr const char* kModule = "syslog";
// RFC 5424 section 6: MSGID is 1 to 32 printable US-ASCII characters.
constexpr size_t kMaxMsgIdBytes = 32;
// A collector that refuses a datagram says so (ICMP port unreachable) within
// a round trip: on a local network milliseconds. The first datagram sent
// after the collector was away waits this long for a refusal before the
// collector counts as back.
constexpr auto kUdpProbeWait = std::chrono::milliseconds(100);

constexpr char kHexDigits[] = "0123456789abcdef";

// RFC 5424 section 6.3.3: inside a parameter value '"', '\' and ']' must be
// escaped. The value is first made visible as the text log shows it.
void appendSdValue(std::string& out, const std::string& value) {
    std::string visible;
    appendVisibleText(visible, value);
    for (char c : visible) {
        if (c == '"' || c == '\\' || c == ']') out += '\\';
        out += c;
    }
}

// The module as MSGID: made visible as the text log shows it, then every
// byte outside printable US-ASCII (a blank, a character of another
// language) as \xHH, cut to 32 characters; "-" (no value) when empty.
void appendMsgId(std::string& out, const std::string& module) {
    std::string visible;
    appendVisibleText(visible, module);
    std::string id;
    for (const char ch : visible) {
        const auto c = static_cast<unsigned char>(ch);
        if (c > 32 && c < 127) {
            id += ch;
        } else {
            id += "\\x";
            id += kHexDigits[c >> 4];
            id += kHexDigits[c & 0xf];
        }
        if (id.size() >= kMaxMsgIdBytes) break;
    }
    id.resize(std::min(id.size(), kMaxMsgIdBytes));
    out += id.empty() ? std::string("-") : id;
}

void say(LogLevel level, const std::string& message) {
    LoggingEngine::instance().log(level, kModule, message, std::string(logSourcePath(__FILE__)), __LINE__);
}

}  // namespace

SyslogSink::SyslogSink(const std::string& host, int port, const std::string& protocol, SyslogFacility facility,
                       const std::string& appName)
    : m_host(host), m_port(port), m_protocol(protocol), m_tcp(protocol == "tcp"), m_facility(facility),
      m_appName(appName), m_hostname(getHostname()) {
    std::string why;
    if (connectSocket(why)) {
        std::cout << "[SyslogSink] Connected to " << m_host << ":" << m_port << " via " << m_protocol << std::endl;
    } else {
        beginEpisode(why);
        m_nextConnectAttempt = Clock::now() + m_backoff;
    }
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
    appendMsgId(out, entry.module);
    out += " [qelt@49152 module=\"";
    appendSdValue(out, entry.module);
    out += "\" level=\"";
    appendSdValue(out, logLevelName(entry.level));
    out += "\"] ";
    // The text log's rule: no control byte, no broken UTF-8, so a message
    // is one record whatever the framing and cannot act on a terminal.
    appendVisibleText(out, entry.message);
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

bool SyslogSink::connectSocket(std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = m_tcp ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(m_port);
    const int rc = getaddrinfo(m_host.c_str(), service.c_str(), &hints, &result);
    if (rc != 0 || !result) {
        why = std::string("name not resolved: ") + gai_strerror(rc);
        return false;
    }
    const int fd = ::socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
    if (fd < 0) {
        why = std::string("no socket: ") + std::strerror(errno);
        freeaddrinfo(result);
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
        why = std::strerror(err);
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
    return true;
}

std::string SyslogSink::collectorName() const {
    return "Syslog collector " + m_host + ":" + std::to_string(m_port) + " (" + m_protocol + ")";
}

void SyslogSink::beginEpisode(const std::string& why) {
    if (m_away) return;
    m_away = true;
    // While the sink is destroyed the logging engine may be going too (the
    // sink dies with it at exit): what is lost then is only counted.
    if (m_stopping) return;
    say(LogLevel::WARN, collectorName() + " unreachable (" + why + "): messages wait, up to " +
                            std::to_string(kMaxQueuedMessages) + ", and go out when it answers again");
}

void SyslogSink::endEpisode() {
    if (!m_away) return;
    m_away = false;
    const uint64_t lost = std::exchange(m_lostWhileAway, 0);
    if (m_stopping) return;  // as in beginEpisode
    if (lost == 0) {
        say(LogLevel::INFO, collectorName() + " answers again");
    } else {
        say(LogLevel::WARN, collectorName() + " answers again: " + std::to_string(lost) +
                                " messages lost while it was away");
    }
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

bool SyslogSink::reconnect(std::string& why) {
    closeSocket();
    return connectSocket(why);
}

int SyslogSink::sendAll(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socket < 0) return ENOTCONN;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;  // includes EAGAIN after kSendTimeout
        }
        sent += static_cast<size_t>(n);
        if (!m_tcp) break;  // one datagram
    }
    return 0;
}

int SyslogSink::udpRefusal() {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_socket < 0) return ENOTCONN;
    pollfd pfd{m_socket, 0, 0};  // POLLERR is reported whatever is asked
    if (::poll(&pfd, 1, static_cast<int>(kUdpProbeWait.count())) <= 0 || !(pfd.revents & POLLERR)) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return err;
}

int SyslogSink::sendMessage(const std::string& text) {
    if (!m_tcp) return sendAll(text);
    // Non-transparent framing ends a record at LF; formatRFC5424 leaves
    // none inside a message.
    std::string framed;
    framed.reserve(text.size() + 1);
    framed += text;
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
            std::string why;
            const bool ok = reconnect(why);
            if (!ok) beginEpisode(why);
            lock.lock();
            if (!ok) {
                m_nextConnectAttempt = Clock::now() + m_backoff;
                m_backoff = std::min(m_backoff * 2, kMaxBackoff);
                continue;
            }
        }
        batch.swap(m_queue);
        size_t batchBytes = m_queuedBytes;
        m_queuedBytes = 0;
        lock.unlock();
        if (peerHasClosed()) m_connected = false;
        bool sentAny = false;
        while (m_connected && !batch.empty()) {
            // After the collector was away, a datagram is only known to
            // have arrived once no refusal came back for it.
            const bool probing = m_away && !m_tcp;
            int error = sendMessage(batch.front());
            if (error == 0 && probing) error = udpRefusal();
            if (error == EMSGSIZE) {
                // This message can never go (a datagram past the limit):
                // lost, and the collector is not to blame. Said for the first.
                if (!std::exchange(m_saidTooLarge, true) && !m_stopping)
                    say(LogLevel::WARN, "Syslog message of " + std::to_string(batch.front().size()) +
                                            " bytes too large for one datagram: dropped (later ones are only counted)");
                batchBytes -= batch.front().size();
                batch.pop_front();
                ++m_dropped;
                continue;
            }
            if (error != 0) {
                // The collector went away. This message was not taken and
                // waits, with the rest, for the next connection. A datagram
                // refused now answers one sent before, which is lost.
                if (!m_tcp && error == ECONNREFUSED && !probing) {
                    ++m_dropped;
                    ++m_lostWhileAway;
                }
                m_connected = false;
                // A first failure tries again at once (a collector that
                // restarted takes the new connection); a failed probe waits.
                if (probing) {
                    m_nextConnectAttempt = Clock::now() + m_backoff;
                    m_backoff = std::min(m_backoff * 2, kMaxBackoff);
                }
                beginEpisode(std::strerror(error));
                break;
            }
            batchBytes -= batch.front().size();
            batch.pop_front();
            endEpisode();
            m_backoff = kInitialBackoff;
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
