// Throughput of the RF Explorer stream scanner: 1 MB of sweep frames (112
// random samples each, 0x0D included), configuration lines and garbage,
// fed in 4 KiB reads as the reader thread does. The "x_line_rate" counter
// is bytes scanned per second over what a 500000-baud line carries
// (50 000 bytes/s at 10 bits a byte); the goal is at least 100.
#include "tovrin.device.rfexplorer.frames.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace QELTQuorvel;

namespace {

constexpr size_t kStreamBytes = 1 << 20;
constexpr size_t kReadBytes = 4096;
constexpr double kLineBytesPerSecond = 500000.0 / 10.0;

struct Stream {
    std::string bytes;
    uint64_t sweeps = 0;
    uint64_t lines = 0;
};

// Fixed seed. Garbage never holds '$' or '#', so every planted item, and
// nothing else, must come out.
Stream makeStream() {
    Stream s;
    std::mt19937 rng(500000);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> garbageLength(0, 48);
    while (s.bytes.size() < kStreamBytes) {
        const int k = kind(rng);
        if (k < 7) {
            s.bytes += "$S";
            s.bytes.push_back(static_cast<char>(112));
            for (int i = 0; i < 112; ++i) s.bytes.push_back(static_cast<char>(byte(rng)));
            s.bytes += "\r\n";
            ++s.sweeps;
        } else if (k == 7) {
            s.bytes += "#C2-F:2400000,0535714,-010,-120,0112,0,000,0015000,2700000,0600000,00600,0000,000\r\n";
            ++s.lines;
        } else {
            for (int n = garbageLength(rng); n > 0; --n) {
                char c;
                do c = static_cast<char>(byte(rng));
                while (c == '$' || c == '#');
                s.bytes.push_back(c);
            }
        }
    }
    return s;
}

struct CountingSink : RfeStreamSink {
    uint64_t sweeps = 0, lines = 0, samples = 0;
    void onSweepSamples(const uint8_t*, size_t count) override {
        ++sweeps;
        samples += count;
    }
    void onTextLine(std::string_view) override { ++lines; }
};

CountingSink scanAll(const std::string& bytes) {
    RfeStreamAssembler assembler;
    CountingSink sink;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = 0; at < bytes.size(); at += kReadBytes)
        assembler.feed(data + at, std::min(kReadBytes, bytes.size() - at), sink);
    return sink;
}

void BM_RfeStreamScan(benchmark::State& state) {
    static const Stream stream = makeStream();
    const CountingSink check = scanAll(stream.bytes);
    if (check.sweeps != stream.sweeps || check.lines != stream.lines || check.samples != stream.sweeps * 112) {
        state.SkipWithError("scanner output does not match the planted frames");
        return;
    }
    for (auto _ : state) {
        CountingSink sink = scanAll(stream.bytes);
        benchmark::DoNotOptimize(sink.sweeps);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.bytes.size()));
    state.counters["x_line_rate"] = benchmark::Counter(
        static_cast<double>(stream.bytes.size()) / kLineBytesPerSecond,
        benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RfeStreamScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
