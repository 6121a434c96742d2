// IPC bridge throughput and round-trip latency, each next to a raw AF_UNIX
// stream in the same run, and the envelope codec alone, for the payloads
// the programs send: the companion's sensor alert, the main program's
// spectrum alert and its correlation response (one alert, a hundred, and
// as many as the alert history keeps), a JSON-like text of 64 KiB and
// 1 MiB (about a fifth of its bytes quotes, each sent as two bytes), and
// beside them plain letters of 256 B, 64 KiB and 1 MiB, which the envelope
// carries as they are.
//
// Goals: the codec escapes and unescapes the JSON-like payloads at no less
// than 1 GB/s each way (BM_EnvelopeEncode and BM_EnvelopeDecode, measured
// pinned to two cores: `taskset -c 2,3`); with plain letters a round trip
// takes at most 1.2 times the raw one. The envelope needs one pass over the
// payload at each end, which holds the bridge to about 0.85 of the raw rate
// for 1 MiB of plain letters. The raw cases send frames encoded before
// their timed loop, so with escapes the gap between the two is the codec's
// own cost: one encoding and one decoding per message, two of each per
// round trip.
//
// The raw cases are the best plain socket code doing the same job: the same
// frames (length prefix and the envelope the bridge writes), the socket
// buffer the bridge asks for, one write per frame, a reader that takes the
// stream in 64 KiB chunks (a large body straight into its buffer), and the
// same threads: one writer and one reader for throughput; for a round trip
// the caller writes, an echo thread answers and a reader thread on the
// caller's side hands the reply to the waiting caller, as the bridge's
// receive thread does. A last raw round trip, where the caller reads the
// reply itself, shows what that hand-over costs.
//
// Each case counts, per message and over its timed loop, the allocations
// of the whole process (both ends), its minor page faults, context switches
// and CPU time. A payload with nothing to escape is sent from the caller's
// string and read straight into the delivered message, so the bridge's own
// work per message is one read-only scan before sending and, on receiving,
// a check made while the buffered bytes are copied and right after each
// read of the rest.
#include "quorvel.ipc.bridge.h"

#ifdef QUORVEL_BENCH_WITH_PROGRAMS
#include "ravlix.anomaly.rules.h"
#include "tovrin.main.ipc.h"
#endif

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace QELTQuorvel;

// Every allocation through operator new in the process, counted.
namespace {
std::atomic<uint64_t> g_allocations{0};

void* countedAlloc(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = countedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = countedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The socket buffer the bridge asks for on its connections; the raw cases
// ask for the same.
constexpr int kSendBufferBytes = 4 * 1024 * 1024;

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

// A payload the benches send, with its name in the benchmark's.
struct Payload {
    std::string name;
    std::string text;
};

IPCMessage messageWith(const Payload& payload) {
    IPCMessage msg;
    msg.type = 1;
    msg.source = "quorveltovrin";
    msg.payload = payload.text;
    msg.timestamp_us = 1700000000000000;
    return msg;
}

// Letters with nothing to escape.
std::string plainText(size_t bytes) {
    std::string text(bytes, 'x');
    for (size_t i = 0; i < text.size(); i += 64) text[i] = static_cast<char>('a' + (i / 64) % 26);
    return text;
}

// An array of small objects with string members of random lengths (fixed
// seed): about a fifth of the bytes are quotes, spaced irregularly, cut at
// `bytes`.
std::string jsonLikeText(size_t bytes) {
    std::mt19937 rng(85);
    auto word = [&] {
        std::string w(2 + rng() % 10, ' ');
        for (char& c : w) c = static_cast<char>(rng() % 8 ? 'a' + rng() % 26 : '0' + rng() % 10);
        return w;
    };
    std::string text = "[";
    while (text.size() < bytes) {
        text += '{';
        for (int member = 0; member < 3; ++member)
            text += (member ? ",\"" : "\"") + word() + "\":\"" + word() + '"';
        text += "},";
    }
    text.resize(bytes);
    return text;
}

#ifdef QUORVEL_BENCH_WITH_PROGRAMS
AlertEvent spectrumAlert(int i) {
    AlertEvent e;
    e.alert_type = i % 3 ? "emf_spike" : "rf_peak";
    e.severity = 2;
    e.source_app = "quorveltovrin";
    e.frequency_hz = 433920000.0 + 12500.0 * i;
    e.amplitude_dbm = -47.25 + 0.5 * (i % 40);
    e.description = "EMF spike: 142.5 mG";
    e.correlation_id = "03fa-91c2-e00b";
    e.timestamp_us = 1700000000000000 + 6000LL * i;
    return e;
}

std::string correlationResponse(int alerts) {
    std::vector<AlertEvent> history;
    for (int i = 0; i < alerts; ++i) history.push_back(spectrumAlert(i));
    return correlationResponsePayload(history);
}

std::string sensorAlert() {
    RuleOutcome outcome;
    outcome.kind = 0;
    outcome.value = 18.4;
    outcome.alertType = "temperature_anomaly";
    outcome.detail = "Sudden temperature drop: 18.4 C (delta -3.6)";
    outcome.severity = 2;
    return AnomalyRules::sensorAlertPayload(outcome);
}
#endif

std::string sizeName(size_t bytes) {
    if (bytes >= 1024 * 1024) return std::to_string(bytes / (1024 * 1024)) + "MiB";
    if (bytes >= 1024) return std::to_string(bytes / 1024) + "KiB";
    return std::to_string(bytes) + "B";
}

// Every payload the benches run with, built once.
const std::vector<Payload>& payloads() {
    static const std::vector<Payload> all = [] {
        std::vector<Payload> list;
#ifdef QUORVEL_BENCH_WITH_PROGRAMS
        list.push_back({"sensor-alert", sensorAlert()});
        list.push_back({"spectrum-alert", spectrumAlertPayload(spectrumAlert(0))});
        for (const int alerts : {1, 100, int(AlertSystem::kMaxHistory)})
            list.push_back({"correlation-response-" + std::to_string(alerts), correlationResponse(alerts)});
#endif
        for (const size_t bytes : {size_t(64 * 1024), size_t(1024 * 1024)})
            list.push_back({"json-like-" + sizeName(bytes), jsonLikeText(bytes)});
        for (const size_t bytes : {size_t(256), size_t(64 * 1024), size_t(1024 * 1024)})
            list.push_back({"plain-" + sizeName(bytes), plainText(bytes)});
        return list;
    }();
    return all;
}

// The share of the payload's bytes the envelope escapes, as a counter.
void reportEscapedShare(benchmark::State& state, const std::string& text) {
    size_t escaped = 0;
    for (const char c : text) escaped += c == '"' || c == '\\' || (c >= '\b' && c <= '\r' && c != '\v');
    state.counters["escaped_share"] = text.empty() ? 0.0 : double(escaped) / double(text.size());
}

std::string frameOf(const IPCMessage& msg) {
    const std::string body = IPCBridge::serialiseMessage(msg);
    const uint32_t n = static_cast<uint32_t>(body.size());
    std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return out + body;
}

// Allocations, minor page faults, context switches and CPU time (all
// threads, user and system) per message over the timed loop. The CPU time
// shows the work each end does whatever else the machine runs.
class CostPerMessage {
public:
    CostPerMessage() : m_allocations(g_allocations.load()), m_usage(usage()) {}
    void report(benchmark::State& state, int64_t messages) const {
        if (messages <= 0) return;
        const double n = static_cast<double>(messages);
        const rusage now = usage();
        state.counters["allocs_per_msg"] = static_cast<double>(g_allocations.load() - m_allocations) / n;
        state.counters["faults_per_msg"] = static_cast<double>(now.ru_minflt - m_usage.ru_minflt) / n;
        state.counters["switches_per_msg"] =
            static_cast<double>(now.ru_nvcsw + now.ru_nivcsw - m_usage.ru_nvcsw - m_usage.ru_nivcsw) / n;
        state.counters["cpu_us_per_msg"] = (micros(now) - micros(m_usage)) / n;
    }

private:
    static rusage usage() {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return u;
    }
    static double micros(const rusage& u) {
        return 1e6 * static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    }
    uint64_t m_allocations;
    rusage m_usage;
};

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

// Runs `send` (which sends `batch` messages) once untimed, so that the
// connection's start-up and the first touch of every buffer are not timed,
// then once per iteration, each time waiting until all have arrived. Returns
// the messages timed; skips the case with `lostText` when some never came.
template <class Send>
int64_t runBatches(benchmark::State& state, Counter& counter, int64_t batch, Send&& send, const char* lostText) {
    int64_t total = batch;
    counter.expectTotal(total);
    send();
    if (!counter.waitForTotal(total)) {
        state.SkipWithError(lostText);
        return 0;
    }
    const CostPerMessage cost;
    for (auto _ : state) {
        total += batch;
        counter.expectTotal(total);
        send();
        if (!counter.waitForTotal(total)) {
            state.SkipWithError(lostText);
            break;
        }
    }
    cost.report(state, total - batch);
    return total - batch;
}

bool connectPair(IPCBridge& server, IPCBridge& client, const std::string& path) {
    if (!server.start(path) || !client.start(path)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(server.isConnected() && client.isConnected())) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A connected pair of stream sockets with the bridge's socket buffer.
bool rawPair(int fds[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    for (int i = 0; i < 2; ++i) ::setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    return true;
}

// Reads frames as a good plain receiver would: the stream in 64 KiB chunks,
// a body at least that large straight into the caller's buffer. The frame
// lands whole (prefix and body) in `frame`, whose capacity is reused.
class RawReader {
public:
    static constexpr size_t kChunkBytes = 64 * 1024;
    explicit RawReader(int fd) : m_fd(fd), m_buffer(kChunkBytes) {}

    bool readFrame(std::string& frame) {
        unsigned char p[4];
        if (!take(reinterpret_cast<char*>(p), 4)) return false;
        const uint32_t n = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        frame.resize(4 + size_t(n));  // no work when the size repeats
        std::memcpy(frame.data(), p, 4);
        return take(frame.data() + 4, n);
    }

private:
    bool take(char* out, size_t n) {
        const size_t have = std::min(n, m_end - m_begin);
        std::memcpy(out, m_buffer.data() + m_begin, have);
        m_begin += have;
        out += have;
        n -= have;
        if (n >= kChunkBytes) return IPCBridge::readAll(m_fd, out, n);
        if (n == 0) return true;
        m_begin = m_end = 0;
        while (m_end < n) {
            const ssize_t r = ::read(m_fd, m_buffer.data() + m_end, kChunkBytes - m_end);
            if (r <= 0) return false;
            m_end += static_cast<size_t>(r);
        }
        std::memcpy(out, m_buffer.data(), n);
        m_begin = n;
        return true;
    }

    int m_fd;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
};

// The receiving end of a raw case: counts each frame, and those that differ
// from `frame`, until the stream ends.
std::thread rawReceiver(int fd, const std::string& frame, Counter& counter, std::atomic<int64_t>& bad) {
    return std::thread([fd, &frame, &counter, &bad] {
        RawReader in(fd);
        std::string got;
        while (in.readFrame(got)) {
            if (got.size() != frame.size() || got.compare(0, 64, frame, 0, 64) != 0) bad.fetch_add(1);
            counter.deliverRaw();
        }
    });
}

void closePair(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

void BM_BridgeThroughput(benchmark::State& state, const Payload* payload) {
    const int64_t payloadBytes = static_cast<int64_t>(payload->text.size());
    const int64_t batch = batchFor(payloadBytes);
    const IPCMessage msg = messageWith(*payload);
    Counter counter(msg);
    IPCBridge server(IPCMode::Server), client(IPCMode::Client);
    server.setMessageCallback([&](const IPCMessage& m) { counter.deliver(m); });
    const std::string path = uniquePath();
    if (!connectPair(server, client, path)) {
        state.SkipWithError("bridge did not connect");
        return;
    }
    const int64_t total = runBatches(
        state, counter, batch, [&] { for (int64_t i = 0; i < batch; ++i) client.sendMessage(msg); }, "messages lost");
    if (counter.bad() != 0) state.SkipWithError("a message arrived altered");
    state.SetItemsProcessed(total);
    state.SetBytesProcessed(total * payloadBytes);
}

void BM_RawSocketThroughput(benchmark::State& state, const Payload* payload) {
    const int64_t payloadBytes = static_cast<int64_t>(payload->text.size());
    const int64_t batch = batchFor(payloadBytes);
    const IPCMessage msg = messageWith(*payload);
    const std::string frame = frameOf(msg);
    int fds[2];
    if (!rawPair(fds)) {
        state.SkipWithError("socketpair failed");
        return;
    }
    Counter counter(msg);
    std::atomic<int64_t> bad{0};
    std::thread reader = rawReceiver(fds[1], frame, counter, bad);
    const int64_t total = runBatches(
        state, counter, batch,
        [&] { for (int64_t i = 0; i < batch; ++i) IPCBridge::writeAll(fds[0], frame.data(), frame.size()); },
        "frames lost");
    ::shutdown(fds[0], SHUT_RDWR);
    reader.join();
    closePair(fds);
    if (bad.load() != 0) state.SkipWithError("a frame arrived altered");
    state.SetItemsProcessed(total);
    state.SetBytesProcessed(total * payloadBytes);
}

void BM_BridgeRoundTrip(benchmark::State& state, const Payload* payload) {
    const int64_t payloadBytes = static_cast<int64_t>(payload->text.size());
    const IPCMessage msg = messageWith(*payload);
    Counter counter(msg);
    IPCBridge server(IPCMode::Server), client(IPCMode::Client);
    server.setMessageCallback([&](const IPCMessage& m) { server.sendMessage(m); });  // echo
    client.setMessageCallback([&](const IPCMessage& m) { counter.deliver(m); });
    const std::string path = uniquePath();
    if (!connectPair(server, client, path)) {
        state.SkipWithError("bridge did not connect");
        return;
    }
    const int64_t total = runBatches(state, counter, 1, [&] { client.sendMessage(msg); }, "reply lost");
    if (counter.bad() != 0) state.SkipWithError("a reply arrived altered");
    state.SetItemsProcessed(total);
}

// The echo end of a raw round trip: each frame read is written back whole.
std::thread rawEcho(int fd) {
    return std::thread([fd] {
        RawReader in(fd);
        std::string frame;
        while (in.readFrame(frame))
            if (!IPCBridge::writeAll(fd, frame.data(), frame.size())) break;
    });
}

// The caller writes, the echo thread answers, and a reader thread of the
// caller's side takes the reply and hands it over, as the bridge does.
void BM_RawSocketRoundTrip(benchmark::State& state, const Payload* payload) {
    const int64_t payloadBytes = static_cast<int64_t>(payload->text.size());
    const IPCMessage msg = messageWith(*payload);
    const std::string frame = frameOf(msg);
    int fds[2];
    if (!rawPair(fds)) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo = rawEcho(fds[1]);
    Counter counter(msg);
    std::atomic<int64_t> bad{0};
    std::thread reader = rawReceiver(fds[0], frame, counter, bad);
    const int64_t total =
        runBatches(state, counter, 1, [&] { IPCBridge::writeAll(fds[0], frame.data(), frame.size()); }, "reply lost");
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    reader.join();
    closePair(fds);
    if (bad.load() != 0) state.SkipWithError("echo altered");
    state.SetItemsProcessed(total);
}

// For reference, not a goal: the caller reads the reply itself, with no
// hand-over from a receive thread.
void BM_RawSocketRoundTripCallerReads(benchmark::State& state, const Payload* payload) {
    const int64_t payloadBytes = static_cast<int64_t>(payload->text.size());
    const std::string frame = frameOf(messageWith(*payload));
    int fds[2];
    if (!rawPair(fds)) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo = rawEcho(fds[1]);
    RawReader in(fds[0]);
    std::string reply;
    // One untimed round trip first, as in the other cases.
    bool ok = IPCBridge::writeAll(fds[0], frame.data(), frame.size()) && in.readFrame(reply);
    int64_t total = 0;
    const CostPerMessage cost;
    for (auto _ : state) {
        if (!ok) break;
        ++total;
        IPCBridge::writeAll(fds[0], frame.data(), frame.size());
        // Waits the way the other cases' waiter does: a short spin, then sleep.
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        pollfd p{fds[0], POLLIN, 0};
        while (std::chrono::steady_clock::now() < spinUntil && ::poll(&p, 1, 0) == 0) {
        }
        if (!in.readFrame(reply) || reply.size() != frame.size()) {
            ok = false;
            break;
        }
    }
    cost.report(state, total);
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    closePair(fds);
    if (!ok) state.SkipWithError("echo lost or altered");
    state.SetItemsProcessed(total);
}

// The envelope codec alone, to tell its cost from the transport's.
void BM_EnvelopeEncode(benchmark::State& state, const Payload* payload) {
    const IPCMessage msg = messageWith(*payload);
    const size_t want = IPCBridge::serialiseMessage(msg).size();
    for (auto _ : state) {
        std::string env = IPCBridge::serialiseMessage(msg);
        if (env.size() != want) state.SkipWithError("envelope changed size");
        benchmark::DoNotOptimize(env.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload->text.size()));
    reportEscapedShare(state, payload->text);
}

void BM_EnvelopeDecode(benchmark::State& state, const Payload* payload) {
    const IPCMessage msg = messageWith(*payload);
    const std::string env = IPCBridge::serialiseMessage(msg);
    if (IPCBridge::deserialiseMessage(env).payload != msg.payload) state.SkipWithError("decode differs");
    for (auto _ : state) {
        IPCMessage back = IPCBridge::deserialiseMessage(env);
        benchmark::DoNotOptimize(back.payload.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload->text.size()));
    reportEscapedShare(state, payload->text);
}

// Each case once per payload: "BM_BridgeThroughput/json-like-1MiB".
void registerAll() {
    using Case = void (*)(benchmark::State&, const Payload*);
    const struct {
        const char* name;
        Case run;
        double minTimeS;
        bool realTime;
    } kCases[] = {
        {"BM_BridgeThroughput", BM_BridgeThroughput, 0.2, true},
        {"BM_RawSocketThroughput", BM_RawSocketThroughput, 0.2, true},
        {"BM_BridgeRoundTrip", BM_BridgeRoundTrip, 0.2, true},
        {"BM_RawSocketRoundTrip", BM_RawSocketRoundTrip, 0.2, true},
        {"BM_RawSocketRoundTripCallerReads", BM_RawSocketRoundTripCallerReads, 0.2, true},
        {"BM_EnvelopeEncode", BM_EnvelopeEncode, 0.1, false},
        {"BM_EnvelopeDecode", BM_EnvelopeDecode, 0.1, false},
    };
    for (const auto& c : kCases) {
        for (const Payload& payload : payloads()) {
            auto* b = benchmark::RegisterBenchmark((std::string(c.name) + "/" + payload.name).c_str(), c.run, &payload);
            b->MinTime(c.minTimeS);
            if (c.realTime) b->UseRealTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
