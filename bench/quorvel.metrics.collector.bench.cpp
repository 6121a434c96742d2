// Cost of instrumenting code with the metrics collector (counter and
// histogram updates from 1 and 4 threads), of building the Prometheus text,
// and of the status bar's read of the latest system sample.
#include "quorvel.metrics.collector.h"
#include "quorvel.system.metrics.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace QELTQuorvel;

namespace {

// Times metric updates on one collector that the update benchmarks and their threads share, and
// text building and system sampling on objects local to each run. The shared pair is built on
// first use, which C++ makes safe when several threads arrive together. The system object is
// declared first because the collector is built from it, so it is also destroyed last.
MetricsCollector& collector() {
    static SystemMetrics system(nullptr);
    static MetricsCollector metrics(system);
    return metrics;
}

void BM_CounterIncrement(benchmark::State& state) {
    auto* counter = collector().registerCounter("bench_increments_total", "Increments");
    const double before = counter->get();
    for (auto _ : state) counter->increment();
    // Earlier runs may have left a total, so the check is relative to the starting value. One
    // thread checks against its own iterations, a lower bound because other threads only add.
    if (state.thread_index() == 0 && counter->get() < before + static_cast<double>(state.iterations()))
        state.SkipWithError("increments were lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CounterIncrement)->Threads(1)->Threads(4);

void BM_HistogramObserve(benchmark::State& state) {
    auto* histogram =
        collector().registerHistogram("bench_latency_seconds", "Latency", {0.001, 0.01, 0.1, 1, 10});
    const uint64_t before = histogram->count();
    double value = 0.0005;
    for (auto _ : state) {
        histogram->observe(value);
        // Climbs from 0.0005 by 1.7 a step to about 20.3, then restarts: 21 values that reach
        // every bucket, the last two above the top bound of 10.
        value = value < 20 ? value * 1.7 : 0.0005;
    }
    if (state.thread_index() == 0 && histogram->count() < before + state.iterations())
        state.SkipWithError("observations were lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistogramObserve)->Threads(1)->Threads(4);

// A registry the size a busy program might have: 20 counters, 20 gauges and
// 5 histograms of 10 buckets.
void BM_Serialize(benchmark::State& state) {
    // A local registry keeps the text free of metrics the other benchmarks registered.
    SystemMetrics system(nullptr);
    MetricsCollector metrics(system);
    std::vector<double> bounds;
    // Bounds double from 0.001 to 0.512, so of the observations 0.00 to 0.99 below, the 48 from
    // 0.52 up exceed the last bound.
    for (int b = 0; b < 10; ++b) bounds.push_back(0.001 * (1 << b));
    for (int i = 0; i < 20; ++i) {
        metrics.registerCounter("bench_c" + std::to_string(i) + "_total", "Counter")->incrementBy(i * 1000.5);
        metrics.registerGauge("bench_g" + std::to_string(i) + "_bytes", "Gauge")->set(i * 17179869184.0);
    }
    for (int i = 0; i < 5; ++i) {
        auto* h = metrics.registerHistogram("bench_h" + std::to_string(i) + "_seconds", "Histogram", bounds);
        for (int v = 0; v < 100; ++v) h->observe(v * 0.01);
    }
    const std::string text = metrics.serialize();
    // The last gauge is 19 * 17179869184 = 326417514496, which must appear in full digits, not in
    // exponent form.
    if (text.find("bench_h4_seconds_count 100\n") == std::string::npos ||
        text.find("bench_g19_bytes 326417514496\n") == std::string::npos) {
        state.SkipWithError("unexpected text");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(metrics.serialize());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Serialize);

void BM_GetLatest(benchmark::State& state) {
    SystemMetrics system(nullptr);
    // One sample is taken first so that the timed reads have a stored one to return.
    const SystemMetricsSnapshot stored = system.sampleNow();
    if (system.getLatest().timestamp_us != stored.timestamp_us) {
        state.SkipWithError("latest sample not stored");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(system.getLatest());
}
BENCHMARK(BM_GetLatest);

// One real sample from /proc: four small file reads and a folder listing.
void BM_SampleNow(benchmark::State& state) {
    SystemMetrics system(nullptr);
    if (system.sampleNow().memory_total_bytes == 0) {
        state.SkipWithError("no memory figure from /proc");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(system.sampleNow());
}
BENCHMARK(BM_SampleNow);

}  // namespace

BENCHMARK_MAIN();
