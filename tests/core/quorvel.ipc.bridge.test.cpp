// The IPC bridge: envelope codec, framing limits, connection handling, peer
// checks and the shared-memory ring. Every test uses its own socket path and
// segment name (process id and a counter), so tests may run in parallel.
#include "quorvel.ipc.bridge.h"
#include "ipc.raw.peer.h"
#include "log.stamp.clock.h"
#include "quorvel.logging.engine.h"
#include "quorvel.thread.priority.h"
#include "sanitizer.slowdown.h"
#include "thread.schedule.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace QELTQuorvel;
using namespace std::chrono_literals;
using QELTQuorvel::test::connectRaw;
using QELTQuorvel::test::frame;
using QELTQuorvel::test::kSanitizerSlowdown;

namespace {

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout * kSanitizerSlowdown;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Keeps the lines of module "ipc".
class IpcLogRecorder : public ILogSink {
public:
    explicit IpcLogRecorder(std::string name) : m_name(std::move(name)) {}
    // Only lines logged since the recorder was made (log.stamp.clock.h says why).
    void write(const LogEntry& entry) override {
        if (entry.module != "ipc" || entry.timestamp < m_sinceUs) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({entry.level, entry.message, entry.file, entry.timestamp});
    }
    void flush() override {}
    std::string getName() const override { return m_name; }

    struct Line {
        LogLevel level;
        std::string message;
        std::string file;
        int64_t stampUs;
    };
    int count(const std::string& text, LogLevel level) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& l : m_lines)
            if (l.level == level && l.message.find(text) != std::string::npos) ++n;
        return n;
    }
    bool waitFor(const std::string& text, LogLevel level, std::chrono::milliseconds timeout = 5s) const {
        return waitUntil([&] { return count(text, level) > 0; }, timeout);
    }
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    const int64_t m_sinceUs = test::logStampNowUs();
    std::string m_name;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Collects what a bridge delivers.
class Inbox {
public:
    IPCBridge::MessageCallback callback() {
        return [this](const IPCMessage& msg) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(msg);
            m_cv.notify_all();
        };
    }
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout * kSanitizerSlowdown, [&] { return m_messages.size() >= n; });
    }
    std::vector<IPCMessage> messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<IPCMessage> m_messages;
};

std::string lengthPrefix(uint32_t n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }

// True when the other end closes the stream within the timeout.
bool seesEndOfStream(int fd, int timeoutMs = 3000) {
    pollfd p{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * kSanitizerSlowdown;
    char buf[256];
    while (std::chrono::steady_clock::now() < deadline) {
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN)) return true;
    }
    return false;
}

class IpcBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        const int n = counter++;
        m_tag = std::to_string(::getpid()) + "-" + std::to_string(n);
        m_path = "/tmp/qelt-ipc-test-" + m_tag + ".sock";
        m_shmName = "/qelt-ipc-test-" + m_tag;
        m_log = std::make_shared<IpcLogRecorder>("ipc-test-" + m_tag);
        LoggingEngine::instance().setModuleLevel("ipc", LogLevel::DEBUG);
        LoggingEngine::instance().addSink(m_log);
    }
    void TearDown() override {
        LoggingEngine::instance().removeSink(m_log->getName());
        ::unlink(m_path.c_str());
        ::shm_unlink(m_shmName.c_str());
    }

    // A server on this test's path with `inbox` attached, and a client that
    // has connected to it.
    void connectPair(IPCBridge& server, IPCBridge& client) {
        ASSERT_TRUE(server.start(m_path));
        ASSERT_TRUE(client.start(m_path));
        ASSERT_TRUE(waitUntil([&] { return client.isConnected() && server.isConnected(); }));
    }

    // A server on this test's path delivering into `inbox`, and a plain
    // socket connected to it (-1 when that failed). The caller closes it.
    int serverWithPlainPeer(IPCBridge& server, Inbox& inbox) {
        server.setMessageCallback(inbox.callback());
        if (!server.start(m_path)) return -1;
        return connectRaw(m_path);
    }

    std::string m_tag;
    std::string m_path;
    std::string m_shmName;
    std::shared_ptr<IpcLogRecorder> m_log;
};

// ----- envelope ----------------------------------------------------------------

TEST(IpcEnvelope, SerialisesFlatObjectInFixedOrder) {
    IPCMessage msg{2, "quorveltovrinravlix", "{\"sensor\":0,\"value\":21.5}", 1700000000123456};
    EXPECT_EQ(IPCBridge::serialiseMessage(msg),
              "{\"type\":2,\"source\":\"quorveltovrinravlix\",\"payload\":\"{\\\"sensor\\\":0,\\\"value\\\":21.5}\","
              "\"timestamp_us\":1700000000123456}");
    EXPECT_EQ(IPCBridge::serialiseMessage({0, "", "", -5}),
              "{\"type\":0,\"source\":\"\",\"payload\":\"\",\"timestamp_us\":-5}");
}

TEST(IpcEnvelope, EscapesExactlySevenCharacters) {
    const struct {
        const char* name;
        std::string in;
        std::string want;
    } kCases[] = {
        {"backslash", "\\", "\\\\"},
        {"quote", "\"", "\\\""},
        {"backspace", "\b", "\\b"},
        {"tab", "\t", "\\t"},
        {"line-feed", "\n", "\\n"},
        {"form-feed", "\f", "\\f"},
        {"carriage-return", "\r", "\\r"},
        {"other-control-copied-raw", std::string("\x01\x1f", 2), std::string("\x01\x1f", 2)},
        {"non-ascii-copied-raw", "\xc3\xa9\xff", "\xc3\xa9\xff"},
        {"slash-not-escaped", "/", "/"},
    };
    for (const auto& c : kCases) {
        const std::string env = IPCBridge::serialiseMessage({1, "", c.in, 0});
        EXPECT_EQ(env, "{\"type\":1,\"source\":\"\",\"payload\":\"" + c.want + "\",\"timestamp_us\":0}") << c.name;
    }
}

TEST(IpcEnvelope, DecodesByKeyWhateverTheLayout) {
    const struct {
        const char* name;
        std::string json;
        IPCMessage want;
    } kCases[] = {
        {"spaces-after-colon-keep-numbers-lose-strings",
         "{\"type\": 3, \"source\": \"x\", \"payload\": \"y\", \"timestamp_us\":\t42}", {3, "", "", 42}},
        {"minus-without-digits-reads-zero", "{\"timestamp_us\":-}", {0, "", "", 0}},
        {"missing-type-reads-zero", "{\"source\":\"s\"}", {0, "s", "", 0}},
        {"type-255", "{\"type\":255}", {255, "", "", 0}},
        {"double-minus-reads-zero", "{\"timestamp_us\":--7}", {0, "", "", 0}},
        {"out-of-range-reads-zero", "{\"timestamp_us\":99999999999999999999}", {0, "", "", 0}},
        {"most-negative-value-survives", "{\"timestamp_us\":-9223372036854775808}", {0, "", "", INT64_MIN}},
        {"number-stops-at-inner-minus", "{\"timestamp_us\":12-3}", {0, "", "", 12}},
        {"key-at-end-of-text", "{\"type\":", {0, "", "", 0}},
        {"missing-keys-give-defaults", "not json at all", {0, "", "", 0}},
        {"other-order-and-extra-keys",
         "{\"x\":{\"y\":1},\"timestamp_us\":-77,\"payload\":\"p\",\"source\":\"s\",\"type\":9}", {9, "s", "p", -77}},
        {"unicode-escape-left-as-text", "{\"payload\":\"a\\u0041\"}", {0, "", "au0041", 0}},
        {"escaped-quote-does-not-end-string", "{\"payload\":\"say \\\"hi\\\"\"}", {0, "", "say \"hi\"", 0}},
        {"unterminated-string-runs-to-end", "{\"payload\":\"abc", {0, "", "abc", 0}},
        {"trailing-backslash-kept", "{\"payload\":\"abc\\", {0, "", "abc\\", 0}},
        // The timestamp is looked up around the payload rather than through
        // it: the first "timestamp_us": in the text must still win.
        {"key-text-escaped-inside-payload-is-not-the-key",
         "{\"payload\":\"a\\\"timestamp_us\\\":5 b\",\"timestamp_us\":7}", {0, "", "a\"timestamp_us\":5 b", 7}},
        {"timestamp-before-payload-wins-over-one-after",
         "{\"timestamp_us\":3,\"payload\":\"xx\",\"timestamp_us\":9}", {0, "", "xx", 3}},
        {"key-starting-on-the-payload-opening-quote", "{\"payload\":\"timestamp_us\":6}", {0, "", "timestamp_us", 6}},
        {"key-starting-on-an-escaped-quote-at-payload-end",
         "{\"payload\":\"ab\\\"timestamp_us\":8}", {0, "", "ab\"timestamp_us", 8}},
        {"key-text-in-an-unterminated-payload-is-not-the-key",
         "{\"payload\":\"abc \\\"timestamp_us\\\":4", {0, "", "abc \"timestamp_us\":4", 0}},
    };
    for (const auto& c : kCases) {
        const IPCMessage got = IPCBridge::deserialiseMessage(c.json);
        EXPECT_EQ(got.type, c.want.type) << c.name;
        EXPECT_EQ(got.source, c.want.source) << c.name;
        EXPECT_EQ(got.payload, c.want.payload) << c.name;
        EXPECT_EQ(got.timestamp_us, c.want.timestamp_us) << c.name;
    }
}

// A type that is not a whole number from 0 to 255 cannot be read as any
// type without guessing ("258" once became 2, a SensorAlert): refused.
TEST(IpcEnvelope, TypeMustBeAWholeNumberInRange) {
    const struct {
        const char* name;
        const char* type;
        bool wellFormed;
    } kCases[] = {
        {"past-255", "258", false},
        {"past-255-by-one", "256", false},
        {"fraction", "2.9", false},
        {"exponent", "2e0", false},
        {"negative", "-1", false},
        {"minus-alone", "-", false},
        {"a-string", "\"2\"", false},
        {"nothing", "", false},
        {"leading-plus", "+2", false},
        {"many-digits", "00000000000000000000000000258", false},
        {"zero", "0", true},
        {"two", "2", true},
        {"leading-zeros", "002", true},
        {"blank-before", " 2", true},
        {"largest", "255", true},
    };
    for (const auto& c : kCases) {
        for (const std::string& json :
             {std::string("{\"type\":") + c.type + ",\"source\":\"s\",\"payload\":\"p\",\"timestamp_us\":1}",
              std::string("{\"payload\":\"p\",\"type\":") + c.type + "}", std::string("{\"type\":") + c.type}) {
            EXPECT_EQ(IPCBridge::isWellFormed(json), c.wellFormed) << c.name << ": " << json;
        }
    }
    EXPECT_EQ(IPCBridge::deserialiseMessage("{\"type\":002,\"payload\":\"p\"}").type, 2);
}

TEST(IpcEnvelope, AnyByteStringSurvivesTheRoundTrip) {
    std::mt19937 rng(12345);
    // Weighted towards the characters the codec treats specially.
    const std::string special = "\\\"\b\t\n\f\r\x01\0u{}:,";
    for (int i = 0; i < 500; ++i) {
        IPCMessage msg;
        msg.type = static_cast<uint8_t>(rng());
        msg.timestamp_us = static_cast<int64_t>((uint64_t(rng()) << 32) | rng());
        for (std::string* s : {&msg.source, &msg.payload}) {
            const int len = static_cast<int>(rng() % 40);
            for (int k = 0; k < len; ++k)
                *s += (rng() % 2) ? special[rng() % (special.size() + 1)] : static_cast<char>(rng());
        }
        const IPCMessage back = IPCBridge::deserialiseMessage(IPCBridge::serialiseMessage(msg));
        ASSERT_EQ(back.type, msg.type);
        ASSERT_EQ(back.source, msg.source);
        ASSERT_EQ(back.payload, msg.payload);
        ASSERT_EQ(back.timestamp_us, msg.timestamp_us);
    }
}

// Long text with a few special characters far apart: the codec skips plain
// runs many bytes at a time and copies them in pieces, so a character that
// needs work at any offset (first or last byte of a block, of a run, of the
// text) must still be escaped exactly as a byte-by-byte encoder would, and
// come back unchanged.
TEST(IpcEnvelope, LongTextWithSparseEscapesMatchesByteWiseEncoding) {
    auto escapedByteWise = [](const std::string& in) {
        std::string out;
        for (const char c : in) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
            }
        }
        return out;
    };
    std::mt19937 rng(777);
    const std::string special = "\\\"\b\t\n\f\r";
    for (int i = 0; i < 60; ++i) {
        const size_t len = rng() % (70 * 1024);
        std::string payload(len, 'p');
        const int specials = static_cast<int>(rng() % 6);
        for (int k = 0; k < specials && len > 0; ++k) payload[rng() % len] = special[rng() % special.size()];
        if (len > 0 && i % 3 == 0) payload[len - 1] = special[rng() % special.size()];
        if (len > 0 && i % 3 == 1) payload[0] = special[rng() % special.size()];
        const IPCMessage msg{5, "quorveltovrin", payload, 1000 + i};
        const std::string env = IPCBridge::serialiseMessage(msg);
        ASSERT_EQ(env, "{\"type\":5,\"source\":\"quorveltovrin\",\"payload\":\"" + escapedByteWise(payload) +
                           "\",\"timestamp_us\":" + std::to_string(1000 + i) + "}")
            << "length " << len;
        const IPCMessage back = IPCBridge::deserialiseMessage(env);
        ASSERT_EQ(back.payload, payload) << "length " << len;
        ASSERT_EQ(back.timestamp_us, msg.timestamp_us);
    }
}

// ----- framing and connections ----------------------------------------------------

TEST_F(IpcBridgeTest, CreationAndListeningAreLoggedFromTheBridgeSource) {
    IPCBridge server(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    ASSERT_TRUE(server.start(m_path));
    EXPECT_TRUE(m_log->waitFor("IPCBridge created in Server mode", LogLevel::INFO));
    EXPECT_TRUE(m_log->waitFor("IPCBridge created in Client mode", LogLevel::INFO));
    EXPECT_TRUE(m_log->waitFor("Server listening on " + m_path, LogLevel::INFO));
    for (const auto& line : m_log->lines()) EXPECT_EQ(line.file, "src/quorvel.ipc.bridge") << line.message;
}

TEST_F(IpcBridgeTest, InvalidLengthDropsPeerAndServerKeepsAccepting) {
    const struct {
        const char* name;
        uint32_t length;
    } kCases[] = {{"zero-length", 0}, {"one-past-limit", IPCBridge::kMaxMessageBytes + 1}};
    IPCBridge server(IPCMode::Server);
    Inbox inbox;
    server.setMessageCallback(inbox.callback());
    ASSERT_TRUE(server.start(m_path));
    for (const auto& c : kCases) {
        const int fd = connectRaw(m_path);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_TRUE(waitUntil([&] { return server.isConnected(); })) << c.name;
        ASSERT_TRUE(IPCBridge::writeAll(fd, lengthPrefix(c.length).data(), 4));
        EXPECT_TRUE(m_log->waitFor("Invalid message length: " + std::to_string(c.length), LogLevel::ERROR))
            << c.name;
        EXPECT_TRUE(seesEndOfStream(fd)) << c.name << ": peer not dropped";
        EXPECT_TRUE(waitUntil([&] { return !server.isConnected(); })) << c.name;
        ::close(fd);
    }
    // The accept thread is still there for a well-behaved client.
    const int fd = connectRaw(m_path);
    ASSERT_GE(fd, 0);
    const std::string ok = frame(IPCBridge::serialiseMessage({7, "raw", "still here", 1}));
    ASSERT_TRUE(IPCBridge::writeAll(fd, ok.data(), ok.size()));
    ASSERT_TRUE(inbox.waitForCount(1));
    EXPECT_EQ(inbox.messages()[0].payload, "still here");
    ::close(fd);
}

// The receive thread waits in recv() only for a short while and then in
// poll(): a frame that trickles in with pauses longer than that, in its
// prefix, its head, its payload or just before its last byte, must still
// arrive whole, small or larger than the receive chunk.
TEST_F(IpcBridgeTest, FramesArrivingWithPausesInsideThemArriveWhole) {
    constexpr auto kPause = 40ms;  // well past the receive thread's wait in recv()
    constexpr size_t kBeforeLastByte = SIZE_MAX;
    IPCBridge server(IPCMode::Server);
    Inbox inbox;
    const int fd = serverWithPlainPeer(server, inbox);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitUntil([&] { return server.isConnected(); }));

    const struct {
        const char* name;
        size_t payloadBytes;
        std::vector<size_t> pauseAt;  // bytes of the frame written before each pause
    } kCases[] = {
        {"inside-the-prefix", 100, {2}},
        {"inside-the-head", 100, {4, 20}},
        {"inside-the-payload-and-before-the-last-byte", 100, {60, kBeforeLastByte}},
        {"large-inside-the-payload", 200 * 1024, {70 * 1024, 150 * 1024}},
    };
    size_t n = 0;
    for (const auto& c : kCases) {
        const IPCMessage msg{9, "raw", std::string(c.payloadBytes, 'q'), static_cast<int64_t>(n)};
        const std::string bytes = frame(IPCBridge::serialiseMessage(msg));
        size_t at = 0;
        for (size_t pause : c.pauseAt) {
            const size_t upTo = pause == kBeforeLastByte ? bytes.size() - 1 : pause;
            ASSERT_TRUE(IPCBridge::writeAll(fd, bytes.data() + at, upTo - at)) << c.name;
            at = upTo;
            std::this_thread::sleep_for(kPause);
        }
        ASSERT_TRUE(IPCBridge::writeAll(fd, bytes.data() + at, bytes.size() - at)) << c.name;
        ASSERT_TRUE(inbox.waitForCount(++n)) << c.name;
        EXPECT_TRUE(inbox.messages()[n - 1].payload == msg.payload) << c.name;
        EXPECT_EQ(inbox.messages()[n - 1].timestamp_us, msg.timestamp_us) << c.name;
    }
    EXPECT_TRUE(server.isConnected());
    ::close(fd);
}

TEST_F(IpcBridgeTest, LargestFrameIsAcceptedInBothDirections) {
    IPCBridge server(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    Inbox atServer;
    server.setMessageCallback(atServer.callback());
    connectPair(server, client);

    // An envelope of exactly the limit...
    IPCMessage msg{5, "c", "", 1};
    const size_t overhead = IPCBridge::serialiseMessage(msg).size();
    msg.payload.assign(IPCBridge::kMaxMessageBytes - overhead, 'p');
    ASSERT_EQ(IPCBridge::serialiseMessage(msg).size(), IPCBridge::kMaxMessageBytes);
    ASSERT_TRUE(client.sendMessage(msg));
    ASSERT_TRUE(atServer.waitForCount(1, 60s));
    EXPECT_EQ(atServer.messages()[0].payload.size(), msg.payload.size());

    // ...and one byte more is refused before anything is written.
    msg.payload += 'p';
    EXPECT_FALSE(client.sendMessage(msg));
    EXPECT_TRUE(m_log->waitFor("Message too large: 16777217 bytes", LogLevel::ERROR));

    // The stream is still in step.
    ASSERT_TRUE(client.sendMessage({6, "c", "after", 2}));
    ASSERT_TRUE(atServer.waitForCount(2));
    EXPECT_EQ(atServer.messages()[1].payload, "after");
    EXPECT_TRUE(client.isConnected());
}

TEST_F(IpcBridgeTest, AwkwardTextAndNegativeTimestampArriveUnchanged) {
    IPCBridge server(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    Inbox atServer, atClient;
    server.setMessageCallback(atServer.callback());
    client.setMessageCallback(atClient.callback());
    connectPair(server, client);

    const IPCMessage msg{200, "src \"q\" \\ back\tslash", std::string("line1\nline2\r\n\t\"x\\y\" \x01 \f\b end"),
                         -1234567890123};
    ASSERT_TRUE(client.sendMessage(msg));
    ASSERT_TRUE(server.sendMessage(msg));
    ASSERT_TRUE(atServer.waitForCount(1));
    ASSERT_TRUE(atClient.waitForCount(1));
    for (const IPCMessage& got : {atServer.messages()[0], atClient.messages()[0]}) {
        EXPECT_EQ(got.type, 200);
        EXPECT_EQ(got.source, msg.source);
        EXPECT_EQ(got.payload, msg.payload);
        EXPECT_EQ(got.timestamp_us, msg.timestamp_us);
    }
    EXPECT_TRUE(m_log->waitFor("Received message type=200 from " + msg.source, LogLevel::DEBUG));
    EXPECT_TRUE(m_log->waitFor("Sent message type=200 size=", LogLevel::DEBUG));
}

// The receive thread checks a payload for quotes and backslashes while it
// copies the part already buffered and reads the rest straight from the
// socket: a byte that needs work anywhere (group edges, around the read
// chunk's size, the last byte) must still be unescaped.
TEST_F(IpcBridgeTest, EscapesAnywhereInALargePayloadArriveUnchanged) {
    IPCBridge server(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    Inbox atServer;
    server.setMessageCallback(atServer.callback());
    connectPair(server, client);

    std::vector<std::string> sent;
    for (const size_t size : {size_t(70000), size_t(300000)}) {
        for (const size_t at : {size_t(0), size_t(127), size_t(128), size_t(4095), size_t(65000), size_t(65460),
                                size_t(65536), size_t(69999), size - 1}) {
            for (const char special : {'\\', '\n', '"'}) {
                std::string payload(size, 'p');
                payload[at] = special;
                sent.push_back(std::move(payload));
            }
        }
    }
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_TRUE(client.sendMessage({7, "c", sent[i], int64_t(i)}));
        // One at a time, so each arrives into a buffer the previous one left
        // in a different state.
        ASSERT_TRUE(atServer.waitForCount(i + 1, 10s));
    }
    const std::vector<IPCMessage> got = atServer.messages();
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(got[i].timestamp_us, int64_t(i));
        const auto diff = std::mismatch(got[i].payload.begin(), got[i].payload.end(), sent[i].begin(), sent[i].end());
        EXPECT_TRUE(got[i].payload == sent[i])
            << "message " << i << " of " << sent[i].size() << " bytes: got " << got[i].payload.size()
            << " bytes, first difference at " << (diff.first - got[i].payload.begin());
    }
}

TEST_F(IpcBridgeTest, GarbledEnvelopesAreDeliveredOrRefusedAndNeverEndTheReceiveThread) {
    IPCBridge server(IPCMode::Server);
    Inbox inbox;
    const int fd = serverWithPlainPeer(server, inbox);
    ASSERT_GE(fd, 0);
    const struct {
        std::string body;
        bool delivered;
    } kBodies[] = {
        {"{\"type\":1,\"timestamp_us\":99999999999999999999999}", true},
        {"{\"type\":-,\"timestamp_us\":1}", false},
        {"{\"type\":\"payload\":\"", false},
        {std::string("\0\0\0", 3), true},
        {"{\"payload\":\"\\", true},
        // The bridge's own form but for the type, and decoded by key.
        {"{\"type\":258,\"source\":\"raw\",\"payload\":\"forged\",\"timestamp_us\":9}", false},
        {"{\"type\":2.9,\"source\":\"raw\",\"payload\":\"forged\",\"timestamp_us\":9}", false},
        {"{\"payload\":\"forged\",\"type\":258}", false},
        {"{\"type\":3,\"source\":\"raw\",\"payload\":\"last\",\"timestamp_us\":9}", true},
    };
    std::string stream;
    size_t delivered = 0;
    for (const auto& b : kBodies) {
        stream += frame(b.body);
        delivered += b.delivered;
    }
    ASSERT_TRUE(IPCBridge::writeAll(fd, stream.data(), stream.size()));
    ASSERT_TRUE(inbox.waitForCount(delivered));
    ASSERT_TRUE(waitUntil([&] { return server.malformedMessageCount() == std::size(kBodies) - delivered; }))
        << server.malformedMessageCount();
    const auto messages = inbox.messages();
    ASSERT_EQ(messages.size(), delivered);
    EXPECT_EQ(messages[0].timestamp_us, 0);
    EXPECT_EQ(messages.back().payload, "last");
    for (const auto& m : messages) EXPECT_NE(m.payload, "forged");
    EXPECT_TRUE(server.isConnected());
    const std::string said = "Malformed message refused: its type is not a whole number from 0 to 255";
    ASSERT_TRUE(m_log->waitFor(said, LogLevel::WARN));
    EXPECT_EQ(m_log->count(said, LogLevel::WARN), 1) << "said once per peer, then counted";
    ::close(fd);
    EXPECT_TRUE(m_log->waitFor("5 malformed messages refused from this peer in all", LogLevel::WARN));
}

TEST_F(IpcBridgeTest, ThrowingCallbackIsLoggedAndTheNextMessageStillArrives) {
    IPCBridge server(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    std::atomic<int> calls{0};
    server.setMessageCallback([&](const IPCMessage&) {
        if (calls++ == 0) throw std::runtime_error("boom");
    });
    connectPair(server, client);
    ASSERT_TRUE(client.sendMessage({1, "c", "a", 0}));
    ASSERT_TRUE(client.sendMessage({1, "c", "b", 0}));
    EXPECT_TRUE(waitUntil([&] { return calls.load() == 2; }));
    EXPECT_TRUE(m_log->waitFor("Message callback threw: boom", LogLevel::ERROR));
}

// Counted in attempts, which load cannot change: every attempt that finds no
// server says so, and once the server listens the next attempt connects.
TEST_F(IpcBridgeTest, ClientStartedFirstRetriesAndConnectsOnTheFirstAttemptAfterTheServerListens) {
    const std::string notAvailable = "Server not available, retrying in 1 second...";
    IPCBridge client(IPCMode::Client);
    ASSERT_TRUE(client.start(m_path));
    ASSERT_TRUE(waitUntil([&] { return m_log->count(notAvailable, LogLevel::DEBUG) >= 2; }, 10s));
    EXPECT_FALSE(client.isConnected());
    // The attempts are a retry period apart at least: the client does not spin.
    std::vector<int64_t> stamps;
    for (const auto& line : m_log->lines())
        if (line.message == notAvailable) stamps.push_back(line.stampUs);
    ASSERT_GE(stamps.size(), 2u);
    EXPECT_GE(stamps[1] - stamps[0], std::chrono::microseconds(IPCBridge::kClientRetryPeriod).count() * 9 / 10);

    IPCBridge server(IPCMode::Server);
    ASSERT_TRUE(server.start(m_path));
    ASSERT_TRUE(waitUntil([&] { return client.isConnected() && server.isConnected(); }, 10s));
    ASSERT_TRUE(m_log->waitFor("Connected to server at " + m_path, LogLevel::INFO));
    // Lines reach the recorder in the order they were logged. Only an attempt
    // already under way when the server began to listen may say it failed
    // after the server said it listens; a client that let a chance go by
    // would fail again.
    int failedWhileListening = 0;
    bool listening = false;
    for (const auto& line : m_log->lines()) {
        listening = listening || line.message == "Server listening on " + m_path;
        failedWhileListening += listening && line.message == notAvailable;
    }
    ASSERT_TRUE(listening);
    EXPECT_LE(failedWhileListening, 1);
}

// The client waits far longer between attempts than any machine takes to
// stop it, so a stop that waited the pause out could not pass.
TEST_F(IpcBridgeTest, StopDuringRetriesCutsThePauseShort) {
    IPCBridge client(IPCMode::Client, std::chrono::minutes(10));
    ASSERT_TRUE(client.start(m_path));
    ASSERT_TRUE(m_log->waitFor("Server not available, retrying in 600 seconds...", LogLevel::DEBUG));
    auto stopped = std::async(std::launch::async, [&] { client.stop(); });
    EXPECT_EQ(stopped.wait_for(10s * kSanitizerSlowdown), std::future_status::ready)
        << "stop() waited for the retry pause";
    stopped.get();
    EXPECT_TRUE(m_log->waitFor("Client connect loop exited", LogLevel::DEBUG));
    EXPECT_FALSE(client.isConnected());
}

TEST_F(IpcBridgeTest, SecondClientReplacesTheFirst) {
    IPCBridge server(IPCMode::Server);
    IPCBridge first(IPCMode::Client), second(IPCMode::Client);
    Inbox atFirst, atSecond;
    first.setMessageCallback(atFirst.callback());
    second.setMessageCallback(atSecond.callback());
    connectPair(server, first);

    ASSERT_TRUE(second.start(m_path));
    ASSERT_TRUE(waitUntil([&] { return second.isConnected(); }));
    EXPECT_TRUE(m_log->waitFor("Replacing existing client connection", LogLevel::WARN));
    EXPECT_TRUE(waitUntil([&] { return !first.isConnected(); })) << "first client still believes it is connected";
    ASSERT_TRUE(waitUntil([&] { return server.isConnected(); }));

    ASSERT_TRUE(server.sendMessage({4, "quorveltovrin", "to-second", 0}));
    ASSERT_TRUE(atSecond.waitForCount(1));
    EXPECT_EQ(atSecond.messages()[0].payload, "to-second");
    EXPECT_EQ(atFirst.size(), 0u);
}

TEST_F(IpcBridgeTest, PeerLeavingAndComingBackIsSeenByTheServer) {
    IPCBridge server(IPCMode::Server);
    {
        IPCBridge client(IPCMode::Client);
        connectPair(server, client);
    }
    EXPECT_TRUE(waitUntil([&] { return !server.isConnected(); }));
    EXPECT_FALSE(server.sendMessage({1, "s", "nobody", 0}));
    EXPECT_TRUE(m_log->waitFor("sendMessage called with no connected peer", LogLevel::WARN));

    IPCBridge again(IPCMode::Client);
    ASSERT_TRUE(again.start(m_path));
    EXPECT_TRUE(waitUntil([&] { return server.isConnected() && again.isConnected(); }));
}

TEST_F(IpcBridgeTest, ServerGoneLeavesClientUnconnectedAndSendFailsWithoutSignal) {
    IPCBridge client(IPCMode::Client);
    {
        IPCBridge server(IPCMode::Server);
        connectPair(server, client);
    }
    EXPECT_TRUE(waitUntil([&] { return !client.isConnected(); }));
    EXPECT_FALSE(client.sendMessage({1, "c", "x", 0}));
}

// A peer that floods the program is read, decoded and handled in the turns
// the window's thread leaves over: every thread of a connection, its message
// handler included, runs in the batch class at a background nice value, on
// both ends, and the thread that started the bridges keeps its own. At the
// normal priority they took turns from a window on a machine loaded beyond
// its cores.
TEST_F(IpcBridgeTest, ThreadsThatReadAPeerRunInTheBackground) {
    const test::ThreadSchedule caller = test::currentThreadSchedule();
    IPCBridge server(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    std::mutex mutex;
    std::vector<test::ThreadSchedule> handlers;
    for (IPCBridge* bridge : {&server, &client})
        bridge->setMessageCallback([&](const IPCMessage&) {
            std::lock_guard<std::mutex> lock(mutex);
            handlers.push_back(test::currentThreadSchedule());
        });
    connectPair(server, client);
    ASSERT_TRUE(server.sendMessage({0, "s", "", 0}));
    ASSERT_TRUE(client.sendMessage({2, "c", "{}", 0}));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return handlers.size() == 2;
    }));
    const int wantNice = std::max(caller.nice, kBackgroundThreadNice);
    std::vector<test::ThreadSchedule> threads = handlers;
    // The client's connect thread has ended once it connected.
    for (const char* name : {"ipc-accept", "ipc-recv", "ipc-send"}) {
        std::vector<test::ThreadSchedule> named;
        // Each thread names itself as it starts.
        EXPECT_TRUE(waitUntil([&] { return !(named = test::threadsNamed(name)).empty(); })) << name;
        threads.insert(threads.end(), named.begin(), named.end());
    }
    for (const test::ThreadSchedule& t : threads) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.policy, SCHED_BATCH);
        EXPECT_EQ(t.nice, wantNice);
    }
    const test::ThreadSchedule callerAfter = test::currentThreadSchedule();
    EXPECT_EQ(callerAfter.policy, caller.policy);
    EXPECT_EQ(callerAfter.nice, caller.nice);
}

TEST_F(IpcBridgeTest, ReplyFromInsideTheCallbackDoesNotDeadlock) {
    IPCBridge server(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    Inbox atClient;
    server.setMessageCallback([&](const IPCMessage& msg) {
        if (msg.type == 3) server.sendMessage({4, "quorveltovrin", "re:" + msg.payload, msg.timestamp_us});
    });
    client.setMessageCallback(atClient.callback());
    connectPair(server, client);

    // Both directions busy at once: the client keeps sending while replies flow back.
    constexpr int kRequests = 2000;
    for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(client.sendMessage({3, "c", std::to_string(i), i}));
    ASSERT_TRUE(atClient.waitForCount(kRequests, 10s));
    const auto got = atClient.messages();
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(got[i].payload, "re:" + std::to_string(i));
}

TEST_F(IpcBridgeTest, StopEndsABlockedSendAndAllThreadsPromptly) {
    IPCBridge server(IPCMode::Server);
    ASSERT_TRUE(server.start(m_path));
    const int fd = connectRaw(m_path);  // never reads
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitUntil([&] { return server.isConnected(); }));
    std::thread sender([&] {
        const IPCMessage big{1, "s", std::string(1 << 20, 'x'), 0};
        while (server.sendMessage(big)) {
        }
    });
    std::this_thread::sleep_for(50ms);  // let the socket buffer fill
    server.stop();
    sender.join();
    // Left alone, the send thread would wait for the peer until it drops it
    // as stuck, kStuckPeerLimit later, and say so before stop() could say it
    // stopped; stop() must end that wait instead.
    ASSERT_TRUE(m_log->waitFor("IPCBridge stopped", LogLevel::INFO));
    EXPECT_EQ(m_log->count("Dropping peer", LogLevel::WARN), 0) << "stop() waited for the stuck peer to be dropped";
    struct stat st {};
    EXPECT_NE(::lstat(m_path.c_str(), &st), 0) << "socket file left behind";
    ::close(fd);
}

// A peer that stops reading (paused in a debugger, stopped, hung) must never
// hold up its sender: what the socket cannot take waits in a bounded queue,
// what does not fit is dropped and counted with one warning, and a peer that
// stays stuck is dropped so that the next one can connect.
TEST_F(IpcBridgeTest, PeerThatStopsReadingNeverHoldsUpTheSenderAndIsDroppedWhenItStaysStuck) {
    IPCBridge server(IPCMode::Server);
    ASSERT_TRUE(server.start(m_path));
    const int fd = connectRaw(m_path);  // never reads
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitUntil([&] { return server.isConnected(); }));

    const IPCMessage msg{1, "quorveltovrin", std::string(64 * 1024, 'x'), 0};
    const size_t offered = 3 * IPCBridge::kSendQueueBytes / msg.payload.size();  // far past buffer and queue
    auto slowest = std::chrono::steady_clock::duration::zero();
    uint64_t refused = 0;
    size_t sends = 0;
    const auto giveUp = std::chrono::steady_clock::now() + (IPCBridge::kStuckPeerLimit + 5s) * kSanitizerSlowdown;
    // Until the peer is dropped: a burst first, then one message every few
    // milliseconds, each timed.
    while (server.isConnected() && std::chrono::steady_clock::now() < giveUp) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!server.sendMessage(msg)) ++refused;
        slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
        if (++sends > offered) std::this_thread::sleep_for(5ms);
    }
    // A send that waited for the peer would take until the peer is dropped,
    // kStuckPeerLimit after it read its last byte; a loaded machine holds a
    // thread back for tens of milliseconds, a sanitizer build for a few
    // hundred at most. Half the limit lies far from both, so the bound is
    // the same in every build: stretched, it would pass the wait itself.
    EXPECT_LT(slowest, IPCBridge::kStuckPeerLimit / 2);
    EXPECT_FALSE(server.isConnected()) << "a peer that read nothing was kept";
    EXPECT_GT(refused, 0u);
    // The last sends may race the drop: they find no peer, or its connection
    // already broken by the drop. Either is refused, not dropped; refusals
    // on the broken connection are counted in one line when it goes.
    const auto noPeer =
        static_cast<uint64_t>(m_log->count("sendMessage called with no connected peer", LogLevel::WARN));
    EXPECT_LE(noPeer, 1u);
    auto refusedWithoutDrop = [&] {
        uint64_t n = noPeer;
        for (const auto& line : m_log->lines()) {
            if (line.level != LogLevel::ERROR && line.level != LogLevel::WARN) continue;
            if (line.message == "Failed to write message length prefix") ++n;
            if (line.message.ends_with(" messages were refused on the broken connection"))
                n += std::stoull(line.message);
        }
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return server.droppedMessageCount() + refusedWithoutDrop() == refused; }))
        << "refused " << refused << ", dropped " << server.droppedMessageCount() << ", otherwise "
        << refusedWithoutDrop();
    EXPECT_TRUE(m_log->waitFor("Dropping peer: it has read nothing for 5 s", LogLevel::WARN));
    EXPECT_EQ(m_log->count("Peer is not reading: ", LogLevel::WARN), 1) << "one warning per episode";
    EXPECT_TRUE(seesEndOfStream(fd));
    ::close(fd);

    // The next peer is served as before.
    IPCBridge client(IPCMode::Client);
    Inbox inbox;
    client.setMessageCallback(inbox.callback());
    ASSERT_TRUE(client.start(m_path));
    ASSERT_TRUE(waitUntil([&] { return server.isConnected() && client.isConnected(); }));
    ASSERT_TRUE(server.sendMessage({4, "quorveltovrin", "after", 0}));
    ASSERT_TRUE(inbox.waitForCount(1));
    EXPECT_EQ(inbox.messages()[0].payload, "after");
}

// A reader slower than its sender gets every message, whole and in order,
// from a burst far past the socket buffer (but within the queue).
TEST_F(IpcBridgeTest, SlowReaderGetsEveryMessageInOrder) {
    IPCBridge server(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    Inbox inbox;
    std::atomic<int> seen{0};
    client.setMessageCallback([&, deliver = inbox.callback()](const IPCMessage& m) {
        if (seen++ < 20) std::this_thread::sleep_for(10ms);  // falls behind at first
        deliver(m);
    });
    connectPair(server, client);
    constexpr int kMessages = 1500;  // about 6 MiB
    const std::string body(4000, 'p');
    for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(server.sendMessage({1, "quorveltovrin", std::to_string(i) + ":" + body, i})) << i;
    ASSERT_TRUE(inbox.waitForCount(kMessages, 20s));
    const auto got = inbox.messages();
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(got[i].timestamp_us, i);
        ASSERT_EQ(got[i].payload, std::to_string(i) + ":" + body);
    }
    EXPECT_EQ(server.droppedMessageCount(), 0u);
    EXPECT_EQ(m_log->count("Peer is not reading", LogLevel::WARN), 0);
}

// Several threads send at once, small frames between large ones, while the
// send thread is writing out what the socket could not take: no frame may
// be cut into another, and each thread's messages keep their order.
TEST_F(IpcBridgeTest, ConcurrentSendersOfMixedSizesNeverInterleaveFrames) {
    IPCBridge server(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    Inbox inbox;
    server.setMessageCallback(inbox.callback());
    connectPair(server, client);
    constexpr int kThreads = 3;
    constexpr int kPerThread = 60;
    // Sizes cycle from a few bytes to past the socket buffer; all of it fits
    // the send queue, so nothing may be dropped however slow the reader.
    const size_t kSizes[] = {16, 300, 70 * 1024, 1000, 300 * 1024, 5};
    auto bodyFor = [&](int thread, int i) {
        return std::string(kSizes[(thread + i) % std::size(kSizes)], static_cast<char>('a' + thread));
    };
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                if (!client.sendMessage({static_cast<uint8_t>(t), std::to_string(i), bodyFor(t, i), i})) ++refused;
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_EQ(refused.load(), 0);
    ASSERT_TRUE(inbox.waitForCount(kThreads * kPerThread, 30s * kSanitizerSlowdown));
    int next[kThreads] = {};
    for (const IPCMessage& m : inbox.messages()) {
        ASSERT_LT(m.type, kThreads);
        ASSERT_EQ(m.timestamp_us, next[m.type]) << "thread " << int(m.type) << " out of order";
        ASSERT_EQ(m.source, std::to_string(next[m.type]));
        ASSERT_EQ(m.payload, bodyFor(m.type, next[m.type]));
        ++next[m.type];
    }
    EXPECT_EQ(client.droppedMessageCount(), 0u);
}
TEST_F(IpcBridgeTest, StartTwiceIsRefusedAndRestartAfterStopWorks) {
    IPCBridge server(IPCMode::Server);
    ASSERT_TRUE(server.start(m_path));
    EXPECT_FALSE(server.start(m_path));
    EXPECT_TRUE(m_log->waitFor("IPCBridge::start called while already running", LogLevel::WARN));
    server.stop();
    ASSERT_TRUE(server.start(m_path));
    IPCBridge client(IPCMode::Client);
    ASSERT_TRUE(client.start(m_path));
    EXPECT_TRUE(waitUntil([&] { return server.isConnected(); }));
}

// ----- the socket path ----------------------------------------------------------------

TEST_F(IpcBridgeTest, SocketFileIsOwnerOnly) {
    IPCBridge server(IPCMode::Server);
    ASSERT_TRUE(server.start(m_path));
    struct stat st {};
    ASSERT_EQ(::lstat(m_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IpcBridgeTest, PathLongerThanTheSocketAddressIsRefusedNotCut) {
    const size_t limit = sizeof(sockaddr_un::sun_path) - 1;
    const std::string base = "/tmp/qelt-ipc-test-" + m_tag + "-";
    auto pathOf = [&](size_t length) { return base + std::string(length - base.size(), 'p'); };

    for (IPCMode mode : {IPCMode::Server, IPCMode::Client}) {
        IPCBridge bridge(mode);
        EXPECT_FALSE(bridge.start(pathOf(limit + 1)));
        EXPECT_FALSE(bridge.isConnected());
    }
    EXPECT_TRUE(m_log->waitFor("Socket path too long (108 bytes, at most 107)", LogLevel::ERROR));
    struct stat st {};
    EXPECT_NE(::lstat(pathOf(limit + 1).substr(0, limit).c_str(), &st), 0) << "a cut path was bound";

    const std::string longest = pathOf(limit);
    IPCBridge server(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    ASSERT_TRUE(server.start(longest));
    ASSERT_TRUE(client.start(longest));
    EXPECT_TRUE(waitUntil([&] { return client.isConnected(); }));
    client.stop();
    server.stop();
    ::unlink(longest.c_str());
}

TEST_F(IpcBridgeTest, SecondServerFailsAndLeavesTheLiveOneAlone) {
    IPCBridge live(IPCMode::Server);
    IPCBridge client(IPCMode::Client);
    Inbox atClient;
    client.setMessageCallback(atClient.callback());
    connectPair(live, client);

    IPCBridge intruder(IPCMode::Server);
    EXPECT_FALSE(intruder.start(m_path));
    EXPECT_TRUE(m_log->waitFor("Another IPC server is already listening on " + m_path, LogLevel::ERROR));
    intruder.stop();

    // The live server kept its socket file and its client.
    EXPECT_EQ(m_log->count("Replacing existing client connection", LogLevel::WARN), 0);
    ASSERT_TRUE(live.sendMessage({1, "s", "still yours", 0}));
    ASSERT_TRUE(atClient.waitForCount(1));
    IPCBridge late(IPCMode::Client);
    ASSERT_TRUE(late.start(m_path));
    EXPECT_TRUE(m_log->waitFor("Replacing existing client connection", LogLevel::WARN));
}

TEST_F(IpcBridgeTest, ForeignServerAnsweringOnThePathIsNotDisplaced) {
    // A listener that is not a bridge (no claim on the path) still counts.
    const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_path.data(), m_path.size());
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(other, 4), 0);

    IPCBridge server(IPCMode::Server);
    EXPECT_FALSE(server.start(m_path));
    EXPECT_TRUE(m_log->waitFor("Another IPC server is already listening on " + m_path, LogLevel::ERROR));
    struct stat st {};
    EXPECT_EQ(::lstat(m_path.c_str(), &st), 0);
    ::close(other);
}

TEST_F(IpcBridgeTest, StaleSocketOfThisUserIsReplaced) {
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_path.data(), m_path.size());
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(dead);  // the file stays, nobody listens

    IPCBridge server(IPCMode::Server);
    ASSERT_TRUE(server.start(m_path));
    EXPECT_TRUE(m_log->waitFor("Removed stale socket " + m_path, LogLevel::INFO));
    IPCBridge client(IPCMode::Client);
    ASSERT_TRUE(client.start(m_path));
    EXPECT_TRUE(waitUntil([&] { return server.isConnected(); }));
}

TEST_F(IpcBridgeTest, FileThatIsNotASocketIsNeverRemoved) {
    const int fd = ::open(m_path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "keep", 4), 4);
    ::close(fd);
    IPCBridge server(IPCMode::Server);
    EXPECT_FALSE(server.start(m_path));
    EXPECT_TRUE(m_log->waitFor("it is not a socket", LogLevel::ERROR));
    struct stat st {};
    ASSERT_EQ(::lstat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
}

TEST_F(IpcBridgeTest, StaleSocketOfAnotherUserIsLeftInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another user";
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_path.data(), m_path.size());
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(dead);
    ASSERT_EQ(::chown(m_path.c_str(), kNobodyUid, kNobodyGid), 0);

    IPCBridge server(IPCMode::Server);
    EXPECT_FALSE(server.start(m_path));
    EXPECT_TRUE(m_log->waitFor("Refusing to remove stale socket " + m_path + " owned by uid 65534", LogLevel::ERROR));
    struct stat st {};
    ASSERT_EQ(::lstat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobodyUid);
}

// ----- peers of another user ---------------------------------------------------------

// Runs `body` in a child process as user nobody; returns its pid.
pid_t runAsNobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobodyGid) != 0 || ::setuid(kNobodyUid) != 0) ::_exit(90);
        ::_exit(body());
    }
    return pid;
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(IpcBridgeTest, ClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    IPCBridge server(IPCMode::Server);
    IPCBridge own(IPCMode::Client);
    Inbox atServer;
    server.setMessageCallback(atServer.callback());
    connectPair(server, own);
    const std::string path = m_path;

    // The owner-only file mode keeps the other user out...
    const pid_t denied = runAsNobody([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EACCES ? 0 : 1;
    });
    EXPECT_EQ(exitCodeOf(denied), 0) << "another user could connect through a 0600 socket";

    // ...and with the mode loosened, the peer check still drops it.
    ASSERT_EQ(::chmod(m_path.c_str(), 0666), 0);
    const pid_t intruder = runAsNobody([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
        const std::string msg = frame(IPCBridge::serialiseMessage({2, "intruder", "{}", 0}));
        (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
        return seesEndOfStream(fd) ? 0 : 3;
    });
    EXPECT_EQ(exitCodeOf(intruder), 0) << "the foreign peer was not dropped";
    EXPECT_TRUE(m_log->waitFor("Refusing client with uid 65534", LogLevel::WARN));
    EXPECT_EQ(m_log->count("Replacing existing client connection", LogLevel::WARN), 0);
    EXPECT_EQ(atServer.size(), 0u);

    // The own client is untouched.
    ASSERT_TRUE(own.sendMessage({2, "own", "hello", 0}));
    ASSERT_TRUE(atServer.waitForCount(1));
    EXPECT_EQ(atServer.messages()[0].source, "own");
}

TEST_F(IpcBridgeTest, ServerOfAnotherUserIsRefusedByTheClient) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string path = m_path;
    const pid_t server = runAsNobody([&] {
        ::close(ready[0]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) return 2;
        (void)!::write(ready[1], "r", 1);
        // Holds every connection open until the test closes the pipe.
        char c;
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {ready[1], 0, 0}};
            if (::poll(p, 2, 100) < 0) return 3;
            if (p[1].revents & (POLLERR | POLLHUP)) return 0;
            if (p[0].revents & POLLIN) (void)::accept(fd, nullptr, nullptr);
            (void)c;
        }
    });
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    IPCBridge client(IPCMode::Client);
    ASSERT_TRUE(client.start(m_path));
    EXPECT_TRUE(m_log->waitFor("Refusing server with uid 65534", LogLevel::WARN));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.sendMessage({1, "c", "secret", 0}));
    client.stop();
    ::close(ready[0]);  // ends the child
    EXPECT_EQ(exitCodeOf(server), 0);
}

// ----- shared memory --------------------------------------------------------------------

// The header as another process sees it, through a mapping of its own.
IPCRingHeader readHeader(const std::string& name) {
    IPCRingHeader h{};
    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return h;
    void* p = ::mmap(nullptr, sizeof h, PROT_READ, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
        std::memcpy(&h, p, sizeof h);
        ::munmap(p, sizeof h);
    }
    ::close(fd);
    return h;
}

TEST_F(IpcBridgeTest, ServerWritesTheRingHeaderForEachSize) {
    const struct {
        const char* name;
        uint64_t size;
        bool ok;
        uint64_t capacity;
    } kCases[] = {
        {"main-program-eight-mib", 8388608, true, 1023},
        {"companion-four-mib", 4194304, true, 511},
        {"exactly-one-slot", 8224, true, 1},
        {"one-byte-short-of-a-slot", 8223, true, 0},
        {"header-only-refused", 32, false, 0},
        {"empty-refused", 0, false, 0},
    };
    for (const auto& c : kCases) {
        IPCBridge server(IPCMode::Server);
        ASSERT_EQ(server.initSharedMemory(m_shmName, c.size), c.ok) << c.name;
        if (!c.ok) {
            struct stat st {};
            const int fd = ::shm_open(m_shmName.c_str(), O_RDONLY, 0);
            EXPECT_LT(fd, 0) << c.name << ": segment left behind";
            if (fd >= 0) ::close(fd);
            (void)st;
            continue;
        }
        const IPCRingHeader h = readHeader(m_shmName);
        EXPECT_EQ(h.write_index, 0u) << c.name;
        EXPECT_EQ(h.read_index, 0u) << c.name;
        EXPECT_EQ(h.capacity, c.capacity) << c.name;
        EXPECT_EQ(h.entry_size, 8192u) << c.name;
        EXPECT_TRUE(m_log->waitFor("Shared memory initialised: " + m_shmName + " size=" + std::to_string(c.size) +
                                       " capacity=" + std::to_string(c.capacity) + " entry_size=8192",
                                   LogLevel::INFO))
            << c.name;
        const char entry[16] = "spectrum";
        EXPECT_EQ(server.writeSpectrumData(entry, sizeof entry), c.capacity > 0) << c.name;
        server.cleanupSharedMemory();
        const int fd = ::shm_open(m_shmName.c_str(), O_RDONLY, 0);
        EXPECT_LT(fd, 0) << c.name << ": server did not remove the name";
        if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(m_log->waitFor("Shared memory size too small for ring buffer header", LogLevel::ERROR));
    EXPECT_TRUE(m_log->waitFor("Shared memory ring header refused: capacity=0", LogLevel::ERROR));
}

TEST_F(IpcBridgeTest, RingOfTwoSlotsFillsAndDrains) {
    IPCBridge server(IPCMode::Server);
    ASSERT_TRUE(server.initSharedMemory(m_shmName, 32 + 2 * 8192));
    const std::string a(100, 'a'), b(8192, 'b'), c(10, 'c');
    EXPECT_TRUE(server.writeSpectrumData(a.data(), a.size()));
    EXPECT_TRUE(server.writeSpectrumData(b.data(), b.size()));
    EXPECT_FALSE(server.writeSpectrumData(c.data(), c.size()));
    EXPECT_TRUE(m_log->waitFor("Shared memory ring buffer full -- dropping frame", LogLevel::WARN));

    std::vector<char> buf(10000, 0);
    ASSERT_EQ(server.readSpectrumData(buf.data(), buf.size()), 8192u) << "a whole slot is delivered";
    EXPECT_EQ(std::string(buf.data(), 100), a);
    EXPECT_TRUE(server.writeSpectrumData(c.data(), c.size()));
    ASSERT_EQ(server.readSpectrumData(buf.data(), 50), 50u);
    EXPECT_EQ(std::string(buf.data(), 50), std::string(50, 'b'));
    ASSERT_EQ(server.readSpectrumData(buf.data(), buf.size()), 8192u);
    EXPECT_EQ(std::string(buf.data(), 10), c);
    EXPECT_EQ(server.readSpectrumData(buf.data(), buf.size()), 0u);

    const std::string tooBig(8193, 'x');
    EXPECT_FALSE(server.writeSpectrumData(tooBig.data(), tooBig.size()));
    EXPECT_TRUE(m_log->waitFor("Data size 8193 exceeds entry_size 8192", LogLevel::ERROR));
    EXPECT_EQ(server.readSpectrumData(buf.data(), 0), 0u);
}

TEST_F(IpcBridgeTest, RingCallsWithoutMappingFail) {
    IPCBridge bridge(IPCMode::Client);
    char buf[8];
    EXPECT_FALSE(bridge.writeSpectrumData(buf, sizeof buf));
    EXPECT_EQ(bridge.readSpectrumData(buf, sizeof buf), 0u);
    EXPECT_TRUE(m_log->waitFor("writeSpectrumData called without shared memory", LogLevel::WARN));
}

TEST_F(IpcBridgeTest, ClientKeepsItsSlotsInsideItsOwnMapping) {
    IPCBridge server(IPCMode::Server);
    ASSERT_TRUE(server.initSharedMemory(m_shmName, 8388608));  // header says 1023 slots
    IPCBridge client(IPCMode::Client);
    ASSERT_TRUE(client.initSharedMemory(m_shmName, 32 + 2 * 8192));  // this one maps two
    EXPECT_TRUE(m_log->waitFor("Shared memory mapped (client): " + m_shmName + " size=16416", LogLevel::INFO));

    // The client does not write the header and does not shrink the segment.
    EXPECT_EQ(readHeader(m_shmName).capacity, 1023u);
    const int fd = ::shm_open(m_shmName.c_str(), O_RDONLY, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 8388608);
    ::close(fd);

    const std::string entry(8192, 'e');
    EXPECT_TRUE(client.writeSpectrumData(entry.data(), entry.size()));
    EXPECT_TRUE(client.writeSpectrumData(entry.data(), entry.size()));
    EXPECT_FALSE(client.writeSpectrumData(entry.data(), entry.size())) << "wrote past its two mapped slots";

    // A hostile header: indices far apart and a huge capacity.
    auto* h = static_cast<IPCRingHeader*>(
        ::mmap(nullptr, 32, PROT_READ | PROT_WRITE, MAP_SHARED, ::shm_open(m_shmName.c_str(), O_RDWR, 0), 0));
    ASSERT_NE(h, MAP_FAILED);
    h->capacity = uint64_t(1) << 60;
    h->write_index = (uint64_t(1) << 62) + 1;
    h->read_index = (uint64_t(1) << 62);
    std::vector<char> buf(8192);
    EXPECT_EQ(client.readSpectrumData(buf.data(), buf.size()), 8192u);
    EXPECT_TRUE(client.writeSpectrumData(entry.data(), 10));

    // Headers that cannot be trusted at all are refused.
    const struct {
        const char* name;
        uint64_t capacity;
        uint64_t entrySize;
    } kBad[] = {{"capacity-zero", 0, 8192}, {"entry-size-larger", 2, 1 << 20}, {"entry-size-smaller", 2, 16}};
    for (const auto& c : kBad) {
        IPCBridge reader(IPCMode::Client);
        ASSERT_TRUE(reader.initSharedMemory(m_shmName, 32 + 2 * 8192)) << c.name;
        h->capacity = c.capacity;
        h->entry_size = c.entrySize;
        h->write_index = 1;
        h->read_index = 0;
        EXPECT_FALSE(reader.writeSpectrumData(entry.data(), 8)) << c.name;
        EXPECT_EQ(reader.readSpectrumData(buf.data(), buf.size()), 0u) << c.name;
        EXPECT_EQ(h->read_index, 0u) << c.name;
        reader.cleanupSharedMemory();
    }
    EXPECT_TRUE(m_log->waitFor("Shared memory ring header refused: capacity=2 entry_size=1048576", LogLevel::ERROR));
    ::munmap(h, 32);

    // The client never removes the name; the server does.
    client.cleanupSharedMemory();
    const int still = ::shm_open(m_shmName.c_str(), O_RDONLY, 0);
    EXPECT_GE(still, 0);
    if (still >= 0) ::close(still);
    server.cleanupSharedMemory();
    EXPECT_LT(::shm_open(m_shmName.c_str(), O_RDONLY, 0), 0);
}

// A companion that ran without a main program used to leave its 4 MiB
// segment in /dev/shm; it removes what it made, never a server's segment.
TEST_F(IpcBridgeTest, ClientRemovesOnlyTheSegmentItMadeThatNoServerTookUp) {
    const auto exists = [this] {
        const int fd = ::shm_open(m_shmName.c_str(), O_RDONLY, 0);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    {
        IPCBridge client(IPCMode::Client);
        ASSERT_TRUE(client.initSharedMemory(m_shmName, 65536));
        ASSERT_TRUE(exists());
        client.cleanupSharedMemory();
        EXPECT_FALSE(exists()) << "left behind without a server";
    }
    {
        IPCBridge client(IPCMode::Client);
        ASSERT_TRUE(client.initSharedMemory(m_shmName, 65536));
        IPCBridge server(IPCMode::Server);
        ASSERT_TRUE(server.initSharedMemory(m_shmName, 65536));  // a server takes it up
        client.cleanupSharedMemory();
        EXPECT_TRUE(exists()) << "removed under a running server";
        server.cleanupSharedMemory();
        EXPECT_FALSE(exists());
    }
    {
        IPCBridge client(IPCMode::Client);
        ASSERT_TRUE(client.initSharedMemory(m_shmName, 65536));
        ASSERT_EQ(::shm_unlink(m_shmName.c_str()), 0);  // someone else's segment under the name now
        const int other = ::shm_open(m_shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(other, 0);
        ::close(other);
        client.cleanupSharedMemory();
        EXPECT_TRUE(exists()) << "removed a segment another process made";
        ::shm_unlink(m_shmName.c_str());
    }
}

TEST_F(IpcBridgeTest, FailedSharedMemorySetUpLeavesNothingAndKeepsOthersSegment) {
    IPCBridge bridge(IPCMode::Server);
    EXPECT_FALSE(bridge.initSharedMemory("/bad/name", 65536));
    EXPECT_TRUE(m_log->waitFor("shm_open() failed: ", LogLevel::ERROR));

    // Mapping the same name twice releases the first mapping first.
    ASSERT_TRUE(bridge.initSharedMemory(m_shmName, 65536));
    ASSERT_TRUE(bridge.initSharedMemory(m_shmName, 65536));
    EXPECT_TRUE(m_log->waitFor("Shared memory already initialised -- cleaning up first", LogLevel::WARN));
    EXPECT_EQ(readHeader(m_shmName).capacity, 7u);
}

// ----- from outside the test binary -----------------------------------------------------

std::string peerProgram() { return std::string(QUORVEL_BINARY_DIR) + "/tests/tools/quorvel-ipc-peer"; }

TEST_F(IpcBridgeTest, PeerProgramExchangesMessagesWithTheBridge) {
    if (::access(peerProgram().c_str(), X_OK) != 0) GTEST_SKIP() << "peer program not built";
    IPCBridge server(IPCMode::Server);
    Inbox atServer;
    server.setMessageCallback(atServer.callback());
    ASSERT_TRUE(server.start(m_path));

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = peerProgram();
    std::vector<std::string> args = {program,  "client",     m_path,       "--send",          "2",
                                     "ravlix", "a\tb\n\"c\"", "-42",        "--count",         "1",
                                     "--timeout-ms", "10000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    ASSERT_TRUE(atServer.waitForCount(1, 60s));
    const IPCMessage got = atServer.messages()[0];
    EXPECT_EQ(got.type, 2);
    EXPECT_EQ(got.source, "ravlix");
    EXPECT_EQ(got.payload, "a\tb\n\"c\"");
    EXPECT_EQ(got.timestamp_us, -42);

    const IPCMessage reply{4, "quorveltovrin", "line\nbreak", 77};
    ASSERT_TRUE(server.sendMessage(reply));
    std::string output;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("RECV " + IPCBridge::serialiseMessage(reply) + "\n"), std::string::npos) << output;
}

}  // namespace
