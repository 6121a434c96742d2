// The syslog sink against UDP and TCP collectors on loopback run by the test.
#include "quorvel.syslog.sink.h"
#include "quorvel.log.capture.h"
#include "sanitizer.slowdown.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

using namespace QELTQuorvel;
using Clock = std::chrono::steady_clock;

namespace {

LogEntry entry(LogLevel level, const std::string& module, const std::string& message) {
    LogEntry e;
    e.level = level;
    e.module = module;
    e.message = message;
    e.timestamp = 1776044559000042;
    return e;
}

// A socket bound to 127.0.0.1 on a free port; a stream socket listens
// unless the backlog is negative.
class Listener {
public:
    explicit Listener(int type, int backlog = 8) {
        m_fd = ::socket(AF_INET, type, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        if (type == SOCK_STREAM && backlog >= 0) ::listen(m_fd, backlog);
    }
    ~Listener() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int fd() const { return m_fd; }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

std::vector<std::string> receiveDatagrams(int fd, size_t count) {
    std::vector<std::string> out;
    char buf[65536];
    while (out.size() < count && readable(fd, 3000)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
}

// Reads from a stream until `count` LF-terminated records arrived.
std::vector<std::string> receiveRecords(int fd, size_t count) {
    std::string data;
    std::vector<std::string> out;
    char buf[4096];
    while (out.size() < count && readable(fd, 3000)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = data.find('\n')) != std::string::npos) {
            out.push_back(data.substr(0, nl));
            data.erase(0, nl + 1);
        }
    }
    return out;
}

int acceptWithin(int listenFd, int timeoutMs) {
    if (!readable(listenFd, timeoutMs)) return -1;
    return ::accept(listenFd, nullptr, nullptr);
}

}  // namespace

TEST(SyslogSink, PriorityPerLevelForLocal0) {
    ::testing::internal::CaptureStdout();
    Listener udp(SOCK_DGRAM);
    SyslogSink sink("127.0.0.1", udp.port(), "udp", SyslogFacility::Local0, "qelt-quorveltovrin");
    ::testing::internal::GetCapturedStdout();
    const struct {
        const char* name;
        LogLevel level;
        int want;
    } kCases[] = {{"debug", LogLevel::DEBUG, 135}, {"info", LogLevel::INFO, 134}, {"warn", LogLevel::WARN, 132},
                  {"error", LogLevel::ERROR, 131}, {"fatal", LogLevel::FATAL, 130}, {"unknown", static_cast<LogLevel>(7), 134}};
    for (const auto& c : kCases) EXPECT_EQ(sink.calculatePriority(c.level), c.want) << c.name;
}

TEST(SyslogSink, MessageLayoutAndStructuredData) {
    ::testing::internal::CaptureStdout();
    Listener udp(SOCK_DGRAM);
    SyslogSink sink("127.0.0.1", udp.port(), "udp", SyslogFacility::Local0, "qelt-quorveltovrin");
    ::testing::internal::GetCapturedStdout();
    const std::string host = SyslogSink::getHostname();
    EXPECT_EQ(sink.formatRFC5424(entry(LogLevel::WARN, "system-metrics", "CPU high")),
              "<132>1 2026-04-13T01:42:39.000042Z " + host + " qelt-quorveltovrin " + std::to_string(getpid()) +
                  " system-metrics [qelt@49152 module=\"system-metrics\" level=\"WARN\"] CPU high");
    // Structured-data values escape '"', '\' and ']'; the message is left alone.
    const std::string odd = sink.formatRFC5424(entry(LogLevel::INFO, "a\"b]c\\", "x]\"y"));
    EXPECT_NE(odd.find("[qelt@49152 module=\"a\\\"b\\]c\\\\\" level=\"INFO\"] x]\"y"), std::string::npos) << odd;
    EXPECT_EQ(sink.getName(), "syslog:127.0.0.1:" + std::to_string(udp.port()));
}

TEST(SyslogSink, UdpSendsOneDatagramPerLineWithoutNewline) {
    Listener udp(SOCK_DGRAM);
    ::testing::internal::CaptureStdout();
    {
        // "TCP" in capitals is not "tcp": UDP.
        SyslogSink sink("127.0.0.1", udp.port(), "TCP", SyslogFacility::Local0, "app");
        sink.write(entry(LogLevel::INFO, "m", "first"));
        sink.write(entry(LogLevel::ERROR, "m", "second\nline"));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SyslogSink] Connected to 127.0.0.1:" + std::to_string(udp.port()) + " via TCP"), std::string::npos);
    const auto got = receiveDatagrams(udp.fd(), 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].starts_with("<134>1 ")) << got[0];
    EXPECT_TRUE(got[0].ends_with("] first")) << got[0];
    EXPECT_TRUE(got[1].starts_with("<131>1 ")) << got[1];
    EXPECT_TRUE(got[1].ends_with("] second\nline")) << "a datagram keeps the message whole";
}

TEST(SyslogSink, TcpFramesWithLineFeedAndNeverSplitsARecord) {
    Listener tcp(SOCK_STREAM);
    ::testing::internal::CaptureStdout();
    SyslogSink sink("127.0.0.1", tcp.port(), "tcp", SyslogFacility::Local0, "app");
    ::testing::internal::GetCapturedStdout();
    const int peer = acceptWithin(tcp.fd(), 3000);
    ASSERT_GE(peer, 0);
    sink.write(entry(LogLevel::INFO, "m", "one"));
    sink.write(entry(LogLevel::INFO, "m", "two\n<134>1 forged record\r"));
    const auto got = receiveRecords(peer, 2);
    ::close(peer);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].ends_with("] one"));
    EXPECT_TRUE(got[1].ends_with("] two <134>1 forged record ")) << got[1];
}

TEST(SyslogSink, ReconnectsAfterTheCollectorCloses) {
    Listener tcp(SOCK_STREAM);
    ::testing::internal::CaptureStdout();
    SyslogSink sink("127.0.0.1", tcp.port(), "tcp", SyslogFacility::Local0, "app");
    int peer = acceptWithin(tcp.fd(), 3000);
    ASSERT_GE(peer, 0);
    sink.write(entry(LogLevel::INFO, "m", "before"));
    ASSERT_EQ(receiveRecords(peer, 1).size(), 1u);
    ::close(peer);  // the collector restarts
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    sink.write(entry(LogLevel::INFO, "m", "after"));
    peer = acceptWithin(tcp.fd(), 5000);
    ASSERT_GE(peer, 0) << "the sink opened a new connection";
    const auto got = receiveRecords(peer, 1);
    ::close(peer);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with("] after"));
}

TEST(SyslogSink, QueuedMessagesAreSentAtDestruction) {
    Listener tcp(SOCK_STREAM);
    ::testing::internal::CaptureStdout();
    auto sink = std::make_unique<SyslogSink>("127.0.0.1", tcp.port(), "tcp", SyslogFacility::Local0, "app");
    const int peer = acceptWithin(tcp.fd(), 3000);
    ASSERT_GE(peer, 0);
    for (int i = 0; i < 200; ++i) sink->write(entry(LogLevel::INFO, "m", "line " + std::to_string(i)));
    sink.reset();
    ::testing::internal::GetCapturedStdout();
    const auto got = receiveRecords(peer, 200);
    ::close(peer);
    ASSERT_EQ(got.size(), 200u);
    EXPECT_TRUE(got.back().ends_with("] line 199"));
}

TEST(SyslogSink, UnresolvableHostReportsAndSendsNothing) {
    ::testing::internal::CaptureStderr();
    {
        SyslogSink sink("no-such-host.invalid", 514, "udp", SyslogFacility::Local0, "app");
        sink.write(entry(LogLevel::INFO, "m", "lost"));
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[SyslogSink] DNS resolution failed for no-such-host.invalid: "), std::string::npos) << err;
}

// A collector whose accept queue is full never answers the handshake: the
// sink must neither hang the logging thread nor hold up exit.
TEST(SyslogSink, BlackHoledCollectorDoesNotDelayShutdown) {
    Listener tcp(SOCK_STREAM, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(tcp.port()));
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    ::testing::internal::CaptureStderr();
    auto sink = std::make_unique<SyslogSink>("127.0.0.1", tcp.port(), "tcp", SyslogFacility::Local0, "app");
    const auto writeStart = Clock::now();
    for (int i = 0; i < 20000; ++i) sink->write(entry(LogLevel::INFO, "m", "x"));
    EXPECT_LT(Clock::now() - writeStart, std::chrono::seconds(1) * test::kSanitizerSlowdown)
        << "write never touches the network";
    const auto stopStart = Clock::now();
    sink.reset();
    const auto stopTook = Clock::now() - stopStart;
    ::testing::internal::GetCapturedStderr();
    for (int fd : fillers) ::close(fd);
    EXPECT_LT(stopTook, std::chrono::seconds(5));
}

TEST(SyslogSink, QueueIsBoundedAndCountsDrops) {
    ::testing::internal::CaptureStderr();
    // Bound but not listening: every connection is refused.
    Listener closed(SOCK_STREAM, -1);
    const int port = closed.port();
    auto sink = std::make_unique<SyslogSink>("127.0.0.1", port, "tcp", SyslogFacility::Local0, "app");
    const size_t extra = 500;
    for (size_t i = 0; i < SyslogSink::kMaxQueuedMessages + extra; ++i) sink->write(entry(LogLevel::INFO, "m", "x"));
    EXPECT_GE(sink->droppedCount(), extra);
    sink.reset();
    ::testing::internal::GetCapturedStderr();
}

// Messages dropped from a full queue while the collector was away are told
// once, with their number, when messages go out again.
TEST(SyslogSink, DropsFromAFullQueueAreLoggedOnceWhenMessagesGoOutAgain) {
    Testing::LogCapture log;
    constexpr size_t kExtra = 300;
    Listener tcp(SOCK_STREAM, -1);  // bound, not yet listening: refused
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    auto sink = std::make_unique<SyslogSink>("127.0.0.1", tcp.port(), "tcp", SyslogFacility::Local0, "app");
    for (size_t i = 0; i < SyslogSink::kMaxQueuedMessages + kExtra; ++i)
        sink->write(entry(LogLevel::INFO, "m", "n-" + std::to_string(i)));
    EXPECT_EQ(sink->droppedCount(), kExtra);
    ::listen(tcp.fd(), 8);  // the collector comes back
    const int peer = acceptWithin(tcp.fd(), 5000 * test::kSanitizerSlowdown);
    ASSERT_GE(peer, 0);
    const auto got = receiveRecords(peer, SyslogSink::kMaxQueuedMessages);
    ASSERT_EQ(got.size(), SyslogSink::kMaxQueuedMessages);
    EXPECT_TRUE(got.front().ends_with("] n-" + std::to_string(kExtra))) << got.front();
    sink->write(entry(LogLevel::INFO, "m", "later"));
    ASSERT_EQ(receiveRecords(peer, 1).size(), 1u);
    sink.reset();
    ::close(peer);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    const auto lines = log.sync(LoggingEngine::kOwnModule);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::WARN);
    EXPECT_EQ(lines[0].message, "Syslog queue full: 300 oldest messages dropped");
}

// Long messages meet the queue's bound in bytes long before its count.
TEST(SyslogSink, QueueIsBoundedInBytes) {
    constexpr size_t kLineBytes = (1u << 20) - 1024;  // eight fit, with their headers
    Listener closed(SOCK_STREAM, -1);
    ::testing::internal::CaptureStderr();
    auto sink = std::make_unique<SyslogSink>("127.0.0.1", closed.port(), "tcp", SyslogFacility::Local0, "app");
    const std::string message(kLineBytes, 'x');
    for (int i = 0; i < 20; ++i) sink->write(entry(LogLevel::INFO, "m", message));
    EXPECT_EQ(sink->droppedCount(), 12u);
    sink.reset();
    ::testing::internal::GetCapturedStderr();
}
