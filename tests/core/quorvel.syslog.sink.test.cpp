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

LogEntry syslogEntry(LogLevel level, const std::string& module, const std::string& message) {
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
    EXPECT_EQ(sink.formatRFC5424(syslogEntry(LogLevel::WARN, "system-metrics", "CPU high")),
              "<132>1 2026-04-13T01:42:39.000042Z " + host + " qelt-quorveltovrin " + std::to_string(getpid()) +
                  " system-metrics [qelt@49152 module=\"system-metrics\" level=\"WARN\"] CPU high");
    // Structured-data values escape '"', '\' and ']' of the value as the
    // text log shows it (where the backslash is already "\\"); the message
    // is shown as the text log shows it.
    const std::string odd = sink.formatRFC5424(syslogEntry(LogLevel::INFO, "a\"b]c\\", "x]\"y"));
    EXPECT_NE(odd.find("[qelt@49152 module=\"a\\\"b\\]c\\\\\\\\\" level=\"INFO\"] x]\"y"), std::string::npos) << odd;
    EXPECT_EQ(sink.getName(), "syslog:127.0.0.1:" + std::to_string(udp.port()));
}

// The message is shown by the text log's rule, breaks, bidirectional and
// format characters included: one record, in its own order, whatever the
// collector's viewer does with them.
TEST(SyslogSink, MessageShowsOutsideTextByTheTextLogsRule) {
    ::testing::internal::CaptureStdout();
    Listener udp(SOCK_DGRAM);
    SyslogSink sink("127.0.0.1", udp.port(), "udp", SyslogFacility::Local0, "qelt-quorveltovrin");
    ::testing::internal::GetCapturedStdout();
    const std::string message = "alert\u2029[SYSTEM] forged\u2028\u0085\n\r\v\x1b[31m\u202e\u2066\ufeff\u200b\\";
    const std::string shown = sink.formatRFC5424(syslogEntry(LogLevel::INFO, "ipc", message));
    const std::string want = visibleText(message);
    ASSERT_GE(shown.size(), want.size());
    EXPECT_EQ(shown.substr(shown.size() - want.size()), want) << shown;
    EXPECT_EQ(want, "alert\\u2029[SYSTEM] forged\\u2028\\u0085\\n\\r\\x0b\\x1b[31m\\u202e\\u2066\\ufeff\\u200b\\\\");
}

TEST(SyslogSink, UdpSendsOneDatagramPerLineWithoutNewline) {
    Listener udp(SOCK_DGRAM);
    ::testing::internal::CaptureStdout();
    {
        // "TCP" in capitals is not "tcp": UDP.
        SyslogSink sink("127.0.0.1", udp.port(), "TCP", SyslogFacility::Local0, "app");
        sink.write(syslogEntry(LogLevel::INFO, "m", "first"));
        sink.write(syslogEntry(LogLevel::ERROR, "m", "second\nline"));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SyslogSink] Connected to 127.0.0.1:" + std::to_string(udp.port()) + " via TCP"), std::string::npos);
    const auto got = receiveDatagrams(udp.fd(), 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].starts_with("<134>1 ")) << got[0];
    EXPECT_TRUE(got[0].ends_with("] first")) << got[0];
    EXPECT_TRUE(got[1].starts_with("<131>1 ")) << got[1];
    EXPECT_TRUE(got[1].ends_with("] second\\nline")) << "a datagram keeps the message, made visible";
}

TEST(SyslogSink, TcpFramesWithLineFeedAndNeverSplitsARecord) {
    Listener tcp(SOCK_STREAM);
    ::testing::internal::CaptureStdout();
    SyslogSink sink("127.0.0.1", tcp.port(), "tcp", SyslogFacility::Local0, "app");
    ::testing::internal::GetCapturedStdout();
    const int peer = acceptWithin(tcp.fd(), 3000);
    ASSERT_GE(peer, 0);
    sink.write(syslogEntry(LogLevel::INFO, "m", "one"));
    sink.write(syslogEntry(LogLevel::INFO, "m", "two\n<134>1 forged record\r"));
    const auto got = receiveRecords(peer, 2);
    ::close(peer);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].ends_with("] one"));
    EXPECT_TRUE(got[1].ends_with("] two\\n<134>1 forged record\\r")) << got[1];
}

namespace {

// True when every byte is printable US-ASCII or part of well-formed UTF-8
// that is not a C1 control: a collector that stores lines, and a terminal
// that shows them, meet nothing that acts.
bool onlyVisibleText(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            ++i;
            continue;
        }
        size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > text.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;  // C1
        i += len;
    }
    return true;
}

// The MSGID field: the fifth blank-separated field of the header.
std::string msgIdOf(const std::string& record) {
    size_t at = 0;
    for (int field = 0; field < 5; ++field) at = record.find(' ', at) + 1;
    return record.substr(at, record.find(' ', at) - at);
}

}  // namespace

// Bytes from the air or a peer reach the collector as the text log shows
// them: one record per line, nothing a terminal would run, and a valid
// RFC 5424 header (MSGID of printable US-ASCII only, at most 32).
TEST(SyslogSink, ControlBytesReachTheCollectorVisibleOverBothProtocols) {
    const struct {
        const char* name;
        std::string module;
        std::string message;
        std::string shownMessage;
        std::string shownMsgId;
    } kCases[] = {
        {"forged-second-line", "ipc", "RAWSRC\nFORGED 2099-01-01 [ERROR] [ipc] forged",
         "RAWSRC\\nFORGED 2099-01-01 [ERROR] [ipc] forged", "ipc"},
        {"terminal-controls", "m", "a\x1b[31mb\x07" "c\td\be\ff\rg", "a\\x1b[31mb\\x07c\\td\\x08e\\x0cf\\rg", "m"},
        {"invalid-utf8-and-c1", "m", "x\xff y\xc2\x9b" "31m z", "x\\xff y\\u009b31m z", "m"},
        {"utf8-kept", "m", "Caf\xc3\xa9 \xe2\x82\xac", "Caf\xc3\xa9 \xe2\x82\xac", "m"},
        {"module-with-controls", "ip\nc\x1b", "x", "x", "ip\\nc\\x1b"},
        {"module-with-blank-and-utf8", "a b\xc3\xa9", "x", "x", "a\\x20b\\xc3\\xa9"},
        {"module-too-long", std::string(40, 'm'), "x", "x", std::string(32, 'm')},
        {"module-empty", "", "x", "x", "-"},
    };
    Listener udp(SOCK_DGRAM);
    Listener tcp(SOCK_STREAM);
    ::testing::internal::CaptureStdout();
    SyslogSink udpSink("127.0.0.1", udp.port(), "udp", SyslogFacility::Local0, "app");
    SyslogSink tcpSink("127.0.0.1", tcp.port(), "tcp", SyslogFacility::Local0, "app");
    ::testing::internal::GetCapturedStdout();
    const int peer = acceptWithin(tcp.fd(), 3000);
    ASSERT_GE(peer, 0);
    for (const auto& c : kCases) {
        udpSink.write(syslogEntry(LogLevel::INFO, c.module, c.message));
        tcpSink.write(syslogEntry(LogLevel::INFO, c.module, c.message));
    }
    const auto datagrams = receiveDatagrams(udp.fd(), std::size(kCases));
    const auto records = receiveRecords(peer, std::size(kCases));
    ::close(peer);
    ASSERT_EQ(datagrams.size(), std::size(kCases));
    ASSERT_EQ(records.size(), std::size(kCases)) << "a record was split or lost";
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        for (const std::string& got : {datagrams[i], records[i]}) {
            EXPECT_TRUE(got.ends_with("] " + c.shownMessage)) << c.name << ": " << got;
            EXPECT_EQ(msgIdOf(got), c.shownMsgId) << c.name << ": " << got;
            EXPECT_TRUE(onlyVisibleText(got)) << c.name << ": " << got;
        }
    }
}

TEST(SyslogSink, ReconnectsAfterTheCollectorCloses) {
    Listener tcp(SOCK_STREAM);
    ::testing::internal::CaptureStdout();
    SyslogSink sink("127.0.0.1", tcp.port(), "tcp", SyslogFacility::Local0, "app");
    int peer = acceptWithin(tcp.fd(), 3000);
    ASSERT_GE(peer, 0);
    sink.write(syslogEntry(LogLevel::INFO, "m", "before"));
    ASSERT_EQ(receiveRecords(peer, 1).size(), 1u);
    ::close(peer);  // the collector restarts
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    sink.write(syslogEntry(LogLevel::INFO, "m", "after"));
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
    for (int i = 0; i < 200; ++i) sink->write(syslogEntry(LogLevel::INFO, "m", "line " + std::to_string(i)));
    sink.reset();
    ::testing::internal::GetCapturedStdout();
    const auto got = receiveRecords(peer, 200);
    ::close(peer);
    ASSERT_EQ(got.size(), 200u);
    EXPECT_TRUE(got.back().ends_with("] line 199"));
}

TEST(SyslogSink, UnresolvableHostIsSaidOnceAndSendsNothing) {
    Testing::LogCapture log;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    {
        SyslogSink sink("no-such-host.invalid", 514, "udp", SyslogFacility::Local0, "app");
        for (int i = 0; i < 3; ++i) sink.write(syslogEntry(LogLevel::INFO, "m", "lost"));
        EXPECT_EQ(sink.droppedCount(), 0u) << "waiting, not lost";
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const auto lines = log.sync("syslog");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::WARN);
    EXPECT_TRUE(lines[0].message.starts_with(
        "Syslog collector no-such-host.invalid:514 (udp) unreachable (name not resolved: "))
        << lines[0].message;
}

// A UDP collector that is down answers each datagram with a refusal, which
// the next send reports. One notice when it goes, one when it is back, no
// line per failed send on standard output, and every message either arrives
// or is counted.
TEST(SyslogSink, DownUdpCollectorIsSaidOncePerEpisodeAndItsLossesCounted) {
    constexpr int kMessages = 30;
    Testing::LogCapture log;
    int port = 0;
    {
        Listener gone(SOCK_DGRAM);  // a free port, closed again: refused
        port = gone.port();
    }
    ::testing::internal::CaptureStdout();
    SyslogSink sink("127.0.0.1", port, "udp", SyslogFacility::Local0, "app");
    for (int i = 0; i < kMessages; ++i) {
        sink.write(syslogEntry(LogLevel::INFO, "m", "n-" + std::to_string(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // each its own send
    }
    ASSERT_NE(log.find("syslog", "Syslog collector 127.0.0.1:" + std::to_string(port) + " (udp) unreachable ("), nullptr);

    // The collector comes back on its port.
    const int back = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(back, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "the port was taken meanwhile";
    std::vector<std::string> got;
    char buf[65536];
    const auto until = Clock::now() + std::chrono::seconds(20) * test::kSanitizerSlowdown;
    while (Clock::now() < until && (got.empty() || !got.back().ends_with("] n-" + std::to_string(kMessages - 1)))) {
        if (!readable(back, 200)) continue;
        const ssize_t n = ::recv(back, buf, sizeof buf, 0);
        if (n > 0) got.emplace_back(buf, static_cast<size_t>(n));
    }
    ::close(back);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(got.empty()) << "nothing arrived after the collector came back";
    EXPECT_EQ(got.size() + sink.droppedCount(), static_cast<size_t>(kMessages))
        << got.size() << " arrived, " << sink.droppedCount() << " counted as lost";
    // The one line the constructor prints, never one per send.
    size_t connectedLines = 0;
    for (size_t at = out.find("[SyslogSink] Connected"); at != std::string::npos; at = out.find("[SyslogSink] Connected", at + 1))
        ++connectedLines;
    EXPECT_EQ(connectedLines, 1u) << out;
    const auto lines = log.sync("syslog");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].message, "Syslog collector 127.0.0.1:" + std::to_string(port) + " (udp) answers again: " +
                                    std::to_string(sink.droppedCount()) + " messages lost while it was away");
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
    for (int i = 0; i < 20000; ++i) sink->write(syslogEntry(LogLevel::INFO, "m", "x"));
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
    for (size_t i = 0; i < SyslogSink::kMaxQueuedMessages + extra; ++i) sink->write(syslogEntry(LogLevel::INFO, "m", "x"));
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
        sink->write(syslogEntry(LogLevel::INFO, "m", "n-" + std::to_string(i)));
    EXPECT_EQ(sink->droppedCount(), kExtra);
    ::listen(tcp.fd(), 8);  // the collector comes back
    const int peer = acceptWithin(tcp.fd(), 5000 * test::kSanitizerSlowdown);
    ASSERT_GE(peer, 0);
    const auto got = receiveRecords(peer, SyslogSink::kMaxQueuedMessages);
    ASSERT_EQ(got.size(), SyslogSink::kMaxQueuedMessages);
    EXPECT_TRUE(got.front().ends_with("] n-" + std::to_string(kExtra))) << got.front();
    sink->write(syslogEntry(LogLevel::INFO, "m", "later"));
    ASSERT_EQ(receiveRecords(peer, 1).size(), 1u);
    sink.reset();
    ::close(peer);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    const auto lines = log.sync(LoggingEngine::kOwnModule);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::WARN);
    EXPECT_EQ(lines[0].message, "Syslog queue full: 300 oldest messages dropped");
    // The collector's absence, over several refused attempts, is one
    // episode: said when it starts and when it ends.
    const auto episode = log.sync("syslog");
    ASSERT_EQ(episode.size(), 2u);
    EXPECT_TRUE(episode[0].message.starts_with("Syslog collector 127.0.0.1:" + std::to_string(tcp.port()) +
                                               " (tcp) unreachable (Connection refused)"))
        << episode[0].message;
    EXPECT_EQ(episode[1].message, "Syslog collector 127.0.0.1:" + std::to_string(tcp.port()) + " (tcp) answers again");
}

// Long messages meet the queue's bound in bytes long before its count.
TEST(SyslogSink, QueueIsBoundedInBytes) {
    constexpr size_t kLineBytes = (1u << 20) - 1024;  // eight fit, with their headers
    Listener closed(SOCK_STREAM, -1);
    ::testing::internal::CaptureStderr();
    auto sink = std::make_unique<SyslogSink>("127.0.0.1", closed.port(), "tcp", SyslogFacility::Local0, "app");
    const std::string message(kLineBytes, 'x');
    for (int i = 0; i < 20; ++i) sink->write(syslogEntry(LogLevel::INFO, "m", message));
    EXPECT_EQ(sink->droppedCount(), 12u);
    sink.reset();
    ::testing::internal::GetCapturedStderr();
}

// A message no datagram can carry is lost alone, counted and said once; it
// neither stops the queue nor counts as the collector being away.
TEST(SyslogSink, MessageTooLargeForADatagramIsDroppedAloneAndSaidOnce) {
    Testing::LogCapture log;
    Listener udp(SOCK_DGRAM);
    ::testing::internal::CaptureStdout();
    SyslogSink sink("127.0.0.1", udp.port(), "udp", SyslogFacility::Local0, "app");
    const std::string huge(70000, 'x');  // past the 65 507 bytes of one IPv4 datagram
    sink.write(syslogEntry(LogLevel::INFO, "m", huge));
    sink.write(syslogEntry(LogLevel::INFO, "m", huge));
    sink.write(syslogEntry(LogLevel::INFO, "m", "after"));
    const auto got = receiveDatagrams(udp.fd(), 1);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with("] after"));
    EXPECT_EQ(sink.droppedCount(), 2u);
    const auto lines = log.sync("syslog");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.starts_with("Syslog message of ")) << lines[0].message;
}
