// Runs an IPC bridge as server or client so it can be checked from outside a
// test binary: prints every received message as one line ("RECV " and its
// envelope) and can send one message once connected.
//
//   quorvel-ipc-peer server|client SOCKET_PATH
//       [--send TYPE SOURCE PAYLOAD [TIMESTAMP_US]]   send once connected
//       [--shm NAME SIZE_BYTES]                        also map a segment
//       [--flood TYPE BYTES PER_SECOND SECONDS]        once connected, send
//                          TYPE messages of about BYTES payload bytes, padded
//                          (a spectrum alert for type 1, a sensor alert for
//                          type 2, a correlation response for type 4, an
//                          object for any other type, or for those no payload
//                          at all when BYTES is 0: a heartbeat, a correlation
//                          request, a shutdown notice), PER_SECOND a second
//                          (0: as fast as the socket takes them) for SECONDS
//       [--flood-after-ms MS]  start the flood MS after connecting (default 0)
//       [--count N]        exit 0 after N received messages
//       [--timeout-ms MS]  exit 1 when still waiting after MS
//       [--log]            bridge log lines on standard error
//       [--stamp]          "RECV" lines carry the time of receipt: "RECV US {...}"
//                          (microseconds since the Unix epoch)
//       [--recv-type TYPE] "RECV" lines only for messages of TYPE (all are
//                          counted): a flood's replies need not be printed
//
// Standard output carries only "READY", "CONNECTED", "SENT", "RECV {...}",
// "FLOODING", "FLOODED sent=N refused=N seconds=S" (refused: the bridge's
// send queue was full) and "DISCONNECTED" lines, each flushed at once. SIGINT or SIGTERM
// exit with 0.
#include "quorvel.ipc.bridge.h"
#include "quorvel.logging.engine.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace QELTQuorvel;

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop.store(true); }

class StderrSink : public ILogSink {
public:
    void write(const LogEntry& e) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fprintf(stderr, "[%s] [%s] %s\n", logLevelName(e.level), e.module.c_str(), e.message.c_str());
    }
    void flush() override { std::fflush(stderr); }
    std::string getName() const override { return "stderr"; }

private:
    std::mutex m_mutex;
};

void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Flood {
    uint8_t type = 2;
    long long bytes = 0;
    long long perSecond = 0;
    long long seconds = 0;
    long long afterMs = 0;
};

// A payload of about `bytes` bytes that the receiving program reads as what
// a message of `type` carries: a spectrum alert (1), a sensor alert (2: a
// humidity reading, no temperature), a correlation response (4); any other
// type gets an object, or no payload when `bytes` is 0.
std::string floodPayload(uint8_t type, size_t bytes) {
    std::string head = R"({"pad":")";
    std::string tail = "\"}";
    if (type == 1) {
        head = R"({"alert_type":"emf_spike","frequency_hz":433920000,"amplitude_dbm":-30,"pad":")";
    } else if (type == 2) {
        head = R"({"sensor_type":3,"sensor_value":55.0,"pad":")";
    } else if (type == 4) {
        head = R"([{"type":"emf_spike","freq":433920000.000000,"amp":-30.000000,"ts":0,"pad":")";
        tail = "\"}]";
    } else if (bytes == 0) {
        return {};
    }
    const size_t fixed = head.size() + tail.size();
    head.append(bytes > fixed ? bytes - fixed : 0, 'f');
    return head + tail;
}

// Sends the flood; at a chosen rate a message the full queue refuses is
// counted and not sent again, at "as fast as it takes" it is tried again.
void runFlood(IPCBridge& bridge, const Flood& flood) {
    using Clock = std::chrono::steady_clock;
    IPCMessage msg;
    msg.type = flood.type;
    msg.source = "quorvel-ipc-peer";
    msg.payload = floodPayload(flood.type, static_cast<size_t>(flood.bytes));
    long long sent = 0, refused = 0;
    for (const auto wait = Clock::now() + std::chrono::milliseconds(flood.afterMs); Clock::now() < wait;) {
        if (g_stop.load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    say("FLOODING");
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(flood.seconds);
    constexpr auto kBatch = std::chrono::milliseconds(10);
    for (auto batchAt = start; Clock::now() < end && !g_stop.load() && bridge.isConnected(); batchAt += kBatch) {
        if (flood.perSecond > 0) {
            std::this_thread::sleep_until(batchAt);
            const long long due = flood.perSecond * std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        batchAt + kBatch - start).count() / 1000;
            while (sent + refused < due) {
                msg.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch()).count();
                if (bridge.sendMessage(msg)) ++sent; else ++refused;
            }
        } else {
            while (Clock::now() < batchAt + kBatch && bridge.isConnected()) {
                msg.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch()).count();
                if (bridge.sendMessage(msg)) ++sent; else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    say("FLOODED sent=" + std::to_string(sent) + " refused=" + std::to_string(refused) +
        " seconds=" + std::to_string(seconds));
}

int usage() {
    std::fprintf(stderr,
                 "usage: quorvel-ipc-peer server|client SOCKET_PATH [--send TYPE SOURCE PAYLOAD [TIMESTAMP_US]]\n"
                 "                        [--shm NAME SIZE_BYTES] [--flood TYPE BYTES PER_SECOND SECONDS]\n"
                 "                        [--flood-after-ms MS]\n"
                 "                        [--count N] [--timeout-ms MS] [--log] [--stamp] [--recv-type TYPE]\n");
    return 2;
}

bool parseInt(const char* text, long long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string role = argv[1];
    if (role != "server" && role != "client") return usage();
    const std::string path = argv[2];

    std::optional<IPCMessage> toSend;
    std::string shmName;
    long long shmSize = 0, count = -1, timeoutMs = -1;
    bool log = false;
    bool stamp = false;
    int printedType = -1;  // every type
    std::optional<Flood> flood;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        long long v = 0;
        if (arg == "--send" && i + 3 < argc) {
            IPCMessage msg;
            if (!parseInt(argv[i + 1], v) || v < 0 || v > 255) return usage();
            msg.type = static_cast<uint8_t>(v);
            msg.source = argv[i + 2];
            msg.payload = argv[i + 3];
            i += 3;
            if (i + 1 < argc && parseInt(argv[i + 1], v)) {
                msg.timestamp_us = v;
                ++i;
            } else {
                msg.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
            }
            toSend = msg;
        } else if (arg == "--shm" && i + 2 < argc && parseInt(argv[i + 2], shmSize)) {
            shmName = argv[i + 1];
            i += 2;
        } else if (arg == "--flood" && i + 4 < argc) {
            Flood f;
            long long type = 0;
            if (!parseInt(argv[i + 1], type) || type < 0 || type > 255 || !parseInt(argv[i + 2], f.bytes) ||
                f.bytes < 0 || !parseInt(argv[i + 3], f.perSecond) || f.perSecond < 0 ||
                !parseInt(argv[i + 4], f.seconds) || f.seconds < 0)
                return usage();
            f.type = static_cast<uint8_t>(type);
            flood = f;
            i += 4;
        } else if (arg == "--flood-after-ms" && flood && i + 1 < argc && parseInt(argv[i + 1], v) && v >= 0) {
            flood->afterMs = v;
            ++i;
        } else if (arg == "--count" && i + 1 < argc && parseInt(argv[++i], count)) {
        } else if (arg == "--timeout-ms" && i + 1 < argc && parseInt(argv[++i], timeoutMs)) {
        } else if (arg == "--log") {
            log = true;
        } else if (arg == "--stamp") {
            stamp = true;
        } else if (arg == "--recv-type" && i + 1 < argc && parseInt(argv[i + 1], v) && v >= 0 && v <= 255) {
            printedType = static_cast<int>(v);
            ++i;
        } else {
            return usage();
        }
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    if (log) {
        LoggingEngine::instance().setModuleLevel("ipc", LogLevel::DEBUG);
        LoggingEngine::instance().addSink(std::make_shared<StderrSink>());
    }

    std::mutex mutex;
    std::condition_variable cv;
    long long received = 0;
    IPCBridge bridge(role == "server" ? IPCMode::Server : IPCMode::Client);
    bridge.setMessageCallback([&](const IPCMessage& msg) {
        if (printedType >= 0 && msg.type != printedType) {
            std::lock_guard<std::mutex> lock(mutex);
            ++received;
            cv.notify_all();
            return;
        }
        const std::string at = stamp ? std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                                          std::chrono::system_clock::now().time_since_epoch())
                                                          .count()) + " "
                                     : std::string();
        say("RECV " + at + IPCBridge::serialiseMessage(msg));
        std::lock_guard<std::mutex> lock(mutex);
        ++received;
        cv.notify_all();
    });
    if (!bridge.start(path)) {
        LoggingEngine::instance().shutdown();
        std::fprintf(stderr, "quorvel-ipc-peer: cannot start on %s\n", path.c_str());
        return 1;
    }
    if (!shmName.empty() && !bridge.initSharedMemory(shmName, static_cast<uint64_t>(shmSize))) {
        std::fprintf(stderr, "quorvel-ipc-peer: cannot map %s\n", shmName.c_str());
    }
    say("READY");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool wasConnected = false;
    int rc = 0;
    for (;;) {
        if (g_stop.load()) break;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "quorvel-ipc-peer: timed out\n");
            rc = 1;
            break;
        }
        const bool connected = bridge.isConnected();
        if (connected != wasConnected) {
            say(connected ? "CONNECTED" : "DISCONNECTED");
            wasConnected = connected;
        }
        if (connected && toSend) {
            if (bridge.sendMessage(*toSend)) say("SENT");
            toSend.reset();
        }
        if (connected && flood) {
            runFlood(bridge, *flood);
            flood.reset();
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (count >= 0 && received >= count) break;
        cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    bridge.stop();
    LoggingEngine::instance().shutdown();
    return rc;
}
