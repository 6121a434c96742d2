// Time of the GUI-thread half of a tinySA sweep: 450 points into the six
// displays (two waterfalls, two 2-D plots, the 3-D surface and the live
// trace), then the peak, overview and sweep-range labels. One iteration is a
// one-second burst of a fast analyser, 30 sweeps back to back, each with its
// carrier a little further on; queued work is let through between bursts,
// outside the time. The goal is under 3 ms per sweep on average.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "tovrin.main.window.h"

#include "bench.qt.main.h"
#include "fake.window.services.h"
#include "tovrin.device.types.h"
#include "tovrin.graphics.live.trace.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>

#include <memory>
#include <random>

using namespace QELTQuorvel;

namespace {

constexpr int kSweepsPerBurst = 30;
constexpr size_t kPoints = 450;
constexpr double kStartHz = 400e6;
constexpr double kStopHz = 480e6;

// Fixed-seed noise with one carrier at point `peakAt`.
SweepData makeSweep(std::mt19937& rng, size_t peakAt) {
    std::normal_distribution<double> noise(-95.0, 2.0);
    SweepData sweep;
    sweep.deviceName = "tinySA4";
    sweep.startFreqHz = kStartHz;
    sweep.stopFreqHz = kStopHz;
    sweep.numPoints = kPoints;
    sweep.powersDbm.resize(kPoints);
    for (double& p : sweep.powersDbm) p = noise(rng);
    sweep.powersDbm[peakAt] = -45.27;
    sweep.peakFreqHz = kStartHz + (kStopHz - kStartHz) * static_cast<double>(peakAt) / (kPoints - 1);
    sweep.peakPowerDbm = -45.27;
    return sweep;
}

bool labelShows(const TovrinMainWindow& window, const QString& text) {
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

void BM_TinySASweepBurstIntoDisplaysAndLabels(benchmark::State& state) {
    auto window = std::make_unique<TovrinMainWindow>(test::isolatedWindowEnvironment(), BootMessageCallback{});
    window->clearLogCallback();
    std::mt19937 rng(20261215);
    std::vector<SweepData> burst;
    for (int i = 0; i < kSweepsPerBurst; ++i) burst.push_back(makeSweep(rng, 100 + static_cast<size_t>(i) * 5));
    const SweepData& last = burst.back();
    const QString wantOverview =
        QStringLiteral("Active | %1 MHz  -45.3 dBm").arg(last.peakFreqHz / 1e6, 0, 'f', 1);

    auto* trace = window->findChild<LiveTraceWidget*>();
    const int traceBefore = trace ? trace->sampleCount() : 0;
    for (const SweepData& sweep : burst) window->onTinySASweep(sweep);
    QCoreApplication::processEvents();
    if (!trace || trace->sampleCount() != traceBefore + kSweepsPerBurst || !labelShows(*window, wantOverview) ||
        !labelShows(*window, QStringLiteral("400 MHz - 480 MHz (450 pts)"))) {
        state.SkipWithError("a burst did not reach the live trace and the labels");
        return;
    }

    for (auto _ : state) {
        for (const SweepData& sweep : burst) window->onTinySASweep(sweep);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSweepsPerBurst);
    state.counters["s_per_sweep"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kSweepsPerBurst),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TinySASweepBurstIntoDisplaysAndLabels)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVEL_QT_BENCHMARK_MAIN_WITH(QApplication)
