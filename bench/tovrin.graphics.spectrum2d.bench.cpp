// Time of one full scene rebuild of the 2-D spectrum plot (grid, traces with
// max hold and average, peak labels, noise floor, zoom indicator) at 290,
// 450, 4 096 and 65 536 bins. The goal is under 5 ms at 450 bins, the
// tinySA Ultra's sweep. Runs on the offscreen platform unless a display is set.
#include "tovrin.graphics.spectrum2d.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMenu>

#include <cstdlib>
#include <random>

using namespace QELTQuorvel;

namespace {

// A noise floor near -100 dBm with a dozen carriers, fixed seed.
std::vector<double> makeSweep(size_t bins, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(-100.0, 2.0);
    std::vector<double> sweep(bins);
    for (double& v : sweep) v = noise(rng);
    for (size_t k = 1; k <= 12; ++k) sweep[k * bins / 13] = -40.0 - 3.0 * static_cast<double>(k);
    return sweep;
}

// The scene must hold what a rebuild is meant to draw before its time counts.
bool sceneLooksRight(QGraphicsScene* scene) {
    bool floor = false;
    int paths = 0;
    for (QGraphicsItem* item : scene->items()) {
        if (auto* text = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item))
            floor |= text->text().startsWith(QStringLiteral("Noise Floor: -10"));
        if (qgraphicsitem_cast<QGraphicsPathItem*>(item)) ++paths;
    }
    // Average, max hold, live fill and live outline, plus a diamond for each
    // of the nine carriers inside the 0.1..700 MHz view.
    return floor && paths >= 4 + 9;
}

void BM_RebuildScene(benchmark::State& state) {
    const size_t bins = static_cast<size_t>(state.range(0));
    Spectrum2DWidget plot;
    plot.resize(1200, 600);
    plot.setFrequencyRange(0, 6e9);
    plot.setDbRange(-120, -20);
    plot.setMaxHoldEnabled(true);
    auto menu = plot.buildContextMenu();
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Toggle Average Trace")) {
            action->trigger();
            plot.runMenuAction(action);
        }
    for (unsigned s = 0; s < 4; ++s) plot.updateSpectrum(makeSweep(bins, 7 + s), 100e3, 960e6);
    plot.zoomToFrequencyRange(100e3, 700e6);
    if (!sceneLooksRight(plot.plotScene())) {
        state.SkipWithError("scene does not hold the expected items");
        return;
    }
    for (auto _ : state) {
        // A setter rebuilds at once, outside the data throttle.
        plot.setDbRange(-120, -20);
        benchmark::DoNotOptimize(plot.plotScene()->items().size());
    }
    state.counters["items"] = static_cast<double>(plot.plotScene()->items().size());
}
BENCHMARK(BM_RebuildScene)->Arg(290)->Arg(450)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
