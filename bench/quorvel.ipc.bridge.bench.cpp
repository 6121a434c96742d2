// IPC bridge throughput and round-trip latency for 256 B, 64 KiB and 1 MiB
// payloads, each next to a raw AF_UNIX stream carrying the same
// length-prefixed frames (one write per frame, prefix and body read apart)
// in the same run. Goals: at every size the bridge moves messages at no less
// than 0.9 times the raw rate, and its round trip takes at most 1.2 times
// the raw one. A payload with nothing to escape is sent from the caller's
// string and read straight into the delivered message, so the bridge's own
// work per message is one read-only scan on each side.
#include "quorvel.ipc.bridge.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

using namespace QELTQuorvel;

namespace {

std::string uniquePath() {
    static std::atomic<int> n{0};
    return "/tmp/qelt-ipc-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".sock";
}

// Messages per batch: enough to keep the pipe full, few enough to stay quick.
int64_t batchFor(int64_t payloadBytes) {
    if (payloadBytes <= 1024) return 1000;
    if (payloadBytes <= 128 * 1024) return 64;
    return 8;
}

IPCMessage sampleMessage(int64_t payloadBytes) {
    IPCMessage msg;
    msg.type = 1;
    msg.source = "quorveltovrin";
    msg.payload.assign(static_cast<size_t>(payloadBytes), 'x');
    for (size_t i = 0; i < msg.payload.size(); i += 64) msg.payload[i] = static_cast<char>('a' + (i / 64) % 26);
    msg.timestamp_us = 1700000000000000;
    return msg;
}

std::string frameOf(const IPCMessage& msg) {
    const std::string body = IPCBridge::serialiseMessage(msg);
    const uint32_t n = static_cast<uint32_t>(body.size());
    std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return out + body;
}

// Counts deliveries and wakes the producer when a target is reached; checks
// that what arrived is what was sent.
class Counter {
public:
    explicit Counter(const IPCMessage& expected) : m_expected(expected) {}
    void deliver(const IPCMessage& msg) {
        if (msg.payload.size() != m_expected.payload.size() || msg.type != m_expected.type ||
            msg.payload.compare(0, 64, m_expected.payload, 0, 64) != 0)
            m_bad.fetch_add(1, std::memory_order_relaxed);
        deliverRaw();
    }
    void deliverRaw() {
        if (m_count.fetch_add(1, std::memory_order_acq_rel) + 1 >= m_target.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cv.notify_all();
        }
    }
    void expectTotal(int64_t total) { m_target.store(total, std::memory_order_release); }
    // Spins briefly before sleeping, so a quick reply is not timed as the
    // harness's own wake-up.
    bool waitForTotal(int64_t total) {
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (std::chrono::steady_clock::now() < spinUntil)
            if (m_count.load(std::memory_order_acquire) >= total) return true;
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_count.load() >= total; });
    }
    int64_t bad() const { return m_bad.load(); }

private:
    IPCMessage m_expected;
    std::atomic<int64_t> m_count{0};
    std::atomic<int64_t> m_target{INT64_MAX};
    std::atomic<int64_t> m_bad{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

bool connectPair(IPCBridge& server, IPCBridge& client, const std::string& path) {
    if (!server.start(path) || !client.start(path)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(server.isConnected() && client.isConnected())) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Reads frames the way a plain receiver would: prefix, then body.
bool readFrame(int fd, std::string& body) {
    unsigned char prefix[4];
    if (!IPCBridge::readAll(fd, prefix, 4)) return false;
    const uint32_t n = (uint32_t(prefix[0]) << 24) | (uint32_t(prefix[1]) << 16) | (uint32_t(prefix[2]) << 8) | prefix[3];
    body.resize(n);
    return IPCBridge::readAll(fd, body.data(), n);
}

void BM_BridgeThroughput(benchmark::State& state) {
    const int64_t payloadBytes = state.range(0);
    const int64_t batch = batchFor(payloadBytes);
    const IPCMessage msg = sampleMessage(payloadBytes);
    Counter counter(msg);
    IPCBridge server(IPCMode::Server), client(IPCMode::Client);
    server.setMessageCallback([&](const IPCMessage& m) { counter.deliver(m); });
    const std::string path = uniquePath();
    if (!connectPair(server, client, path)) {
        state.SkipWithError("bridge did not connect");
        return;
    }
    int64_t total = 0;
    for (auto _ : state) {
        total += batch;
        counter.expectTotal(total);
        for (int64_t i = 0; i < batch; ++i) client.sendMessage(msg);
        if (!counter.waitForTotal(total)) {
            state.SkipWithError("messages lost");
            break;
        }
    }
    if (counter.bad() != 0) state.SkipWithError("a message arrived altered");
    state.SetItemsProcessed(total);
    state.SetBytesProcessed(total * payloadBytes);
}

void BM_RawSocketThroughput(benchmark::State& state) {
    const int64_t payloadBytes = state.range(0);
    const int64_t batch = batchFor(payloadBytes);
    const IPCMessage msg = sampleMessage(payloadBytes);
    const std::string frame = frameOf(msg);
    const size_t bodyBytes = frame.size() - 4;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    Counter counter(msg);
    std::atomic<int64_t> bad{0};
    std::thread reader([&] {
        std::string body;
        while (readFrame(fds[1], body)) {
            if (body.size() != bodyBytes) bad.fetch_add(1);
            counter.deliverRaw();
        }
    });
    int64_t total = 0;
    for (auto _ : state) {
        total += batch;
        counter.expectTotal(total);
        for (int64_t i = 0; i < batch; ++i) IPCBridge::writeAll(fds[0], frame.data(), frame.size());
        if (!counter.waitForTotal(total)) {
            state.SkipWithError("frames lost");
            break;
        }
    }
    ::shutdown(fds[0], SHUT_RDWR);
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
    if (bad.load() != 0) state.SkipWithError("a frame arrived altered");
    state.SetItemsProcessed(total);
    state.SetBytesProcessed(total * payloadBytes);
}

void BM_BridgeRoundTrip(benchmark::State& state) {
    const int64_t payloadBytes = state.range(0);
    const IPCMessage msg = sampleMessage(payloadBytes);
    Counter counter(msg);
    IPCBridge server(IPCMode::Server), client(IPCMode::Client);
    server.setMessageCallback([&](const IPCMessage& m) { server.sendMessage(m); });  // echo
    client.setMessageCallback([&](const IPCMessage& m) { counter.deliver(m); });
    const std::string path = uniquePath();
    if (!connectPair(server, client, path)) {
        state.SkipWithError("bridge did not connect");
        return;
    }
    int64_t total = 0;
    for (auto _ : state) {
        counter.expectTotal(++total);
        client.sendMessage(msg);
        if (!counter.waitForTotal(total)) {
            state.SkipWithError("reply lost");
            break;
        }
    }
    if (counter.bad() != 0) state.SkipWithError("a reply arrived altered");
    state.SetItemsProcessed(total);
}

void BM_RawSocketRoundTrip(benchmark::State& state) {
    const int64_t payloadBytes = state.range(0);
    const std::string frame = frameOf(sampleMessage(payloadBytes));
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([&] {
        std::string body, out;
        while (readFrame(fds[1], body)) {
            out.assign(frame, 0, 4);
            out += body;
            if (!IPCBridge::writeAll(fds[1], out.data(), out.size())) break;
        }
    });
    std::string reply;
    bool ok = true;
    for (auto _ : state) {
        IPCBridge::writeAll(fds[0], frame.data(), frame.size());
        // Waits the way the bridge's waiter does: a short spin, then sleep.
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        pollfd p{fds[0], POLLIN, 0};
        while (std::chrono::steady_clock::now() < spinUntil && ::poll(&p, 1, 0) == 0) {
        }
        if (!readFrame(fds[0], reply) || reply.size() + 4 != frame.size()) {
            ok = false;
            break;
        }
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    if (!ok) state.SkipWithError("echo lost or altered");
    state.SetItemsProcessed(state.iterations());
}

// The envelope codec alone, to tell its cost from the transport's.
void BM_EnvelopeEncode(benchmark::State& state) {
    const IPCMessage msg = sampleMessage(state.range(0));
    const size_t want = IPCBridge::serialiseMessage(msg).size();
    for (auto _ : state) {
        std::string env = IPCBridge::serialiseMessage(msg);
        if (env.size() != want) state.SkipWithError("envelope changed size");
        benchmark::DoNotOptimize(env.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EnvelopeDecode(benchmark::State& state) {
    const IPCMessage msg = sampleMessage(state.range(0));
    const std::string env = IPCBridge::serialiseMessage(msg);
    if (IPCBridge::deserialiseMessage(env).payload != msg.payload) state.SkipWithError("decode differs");
    for (auto _ : state) {
        IPCMessage back = IPCBridge::deserialiseMessage(env);
        benchmark::DoNotOptimize(back.payload.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr int64_t k256B = 256, k64KiB = 64 * 1024, k1MiB = 1024 * 1024;

BENCHMARK(BM_BridgeThroughput)->Arg(k256B)->Arg(k64KiB)->Arg(k1MiB)->UseRealTime()->MinTime(0.2);
BENCHMARK(BM_RawSocketThroughput)->Arg(k256B)->Arg(k64KiB)->Arg(k1MiB)->UseRealTime()->MinTime(0.2);
BENCHMARK(BM_BridgeRoundTrip)->Arg(k256B)->Arg(k64KiB)->Arg(k1MiB)->UseRealTime()->MinTime(0.2);
BENCHMARK(BM_RawSocketRoundTrip)->Arg(k256B)->Arg(k64KiB)->Arg(k1MiB)->UseRealTime()->MinTime(0.2);
BENCHMARK(BM_EnvelopeEncode)->Arg(k256B)->Arg(k64KiB)->Arg(k1MiB)->MinTime(0.1);
BENCHMARK(BM_EnvelopeDecode)->Arg(k256B)->Arg(k64KiB)->Arg(k1MiB)->MinTime(0.1);

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
