// Work of the SDR tuner's and the AM/FM radio's IQ callbacks on the
// streaming thread, per 262 144-byte block (the largest the dongle
// delivers): the tuner's level, trace and update flag, and the radio's meter
// level. Goal: each under 0.2 ms.
#include "tovrin.sdr.radio.model.h"
#include "tovrin.sdr.tuner.model.h"

#include "bench.iq.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace QELTQuorvel;

namespace {

constexpr size_t kBlockBytes = 262144;

// Noise around mid-scale, fixed seed.
std::vector<uint8_t> makeBlock() { return bench::iqNoiseBlock(kBlockBytes, 96, 160); }

void BM_TunerIqCallback(benchmark::State& state) {
    const std::vector<uint8_t> block = makeBlock();
    TunerIqMonitor monitor;
    monitor.consume(block.data(), block.size());
    if (monitor.historySize() != kTunerHistoryPerBlock || !(monitor.levelDb() < 0.0 && monitor.levelDb() > -40.0)) {
        state.SkipWithError("tuner level or trace wrong");
        return;
    }
    for (auto _ : state) {
        monitor.updateDone();  // as the queued GUI update does
        benchmark::DoNotOptimize(monitor.consume(block.data(), block.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockBytes));
}
BENCHMARK(BM_TunerIqCallback)->Unit(benchmark::kMicrosecond);

void BM_RadioIqCallback(benchmark::State& state) {
    const std::vector<uint8_t> block = makeBlock();
    const RadioLevel check = radioBlockLevel(block.data(), block.size());
    if (!(check.db < 0.0f && check.db > -40.0f)) {
        state.SkipWithError("radio level wrong");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(radioBlockLevel(block.data(), block.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockBytes));
}
BENCHMARK(BM_RadioIqCallback)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
