// Frame time of the 3-D surface view with a full history: 100 rows of 450
// bins, the solid surface, the wireframe, the floor grid and the overlay,
// rendered by Mesa's software rasteriser under Xvfb. The goal is a frame in
// under 33 ms (30 frames/s). The mesh build alone is timed apart.
//
// The view needs an X server: without DISPLAY the program runs itself again
// under xvfb-run.
#include "tovrin.graphics.spectrum3d.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace QELTQuorvel;

namespace {

constexpr int kBins = 450;
constexpr int kRows = 100;

// Fixed-seed noise floor with two carriers drifting across the rows.
SurfaceRows makeRows() {
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(-105.0, 3.0);
    SurfaceRows rows;
    for (int r = 0; r < kRows; ++r) {
        std::vector<double> row(kBins);
        for (int i = 0; i < kBins; ++i) {
            const double a = (i - 120 - r) / 6.0;
            const double b = (i - 330 + r / 2) / 10.0;
            row[static_cast<size_t>(i)] = noise(rng) + 70.0 * std::exp(-a * a) + 45.0 * std::exp(-b * b);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void BM_SurfaceMeshBuild(benchmark::State& state) {
    const SurfaceRows rows = makeRows();
    SurfaceMesh surface, wire;
    buildSurfaceMesh(rows, kSurfaceMinDbm, kSurfaceMaxDbm, surface);
    if (surface.counts.size() != kRows - 1 || surface.vertices.size() != size_t(2 * kBins * (kRows - 1))) {
        state.SkipWithError("surface mesh has the wrong shape");
        return;
    }
    for (auto _ : state) {
        buildSurfaceMesh(rows, kSurfaceMinDbm, kSurfaceMaxDbm, surface);
        buildWireframeMesh(rows, kSurfaceMinDbm, kSurfaceMaxDbm, wire);
        benchmark::DoNotOptimize(surface.vertices.data());
        benchmark::DoNotOptimize(wire.vertices.data());
    }
}
BENCHMARK(BM_SurfaceMeshBuild)->Unit(benchmark::kMillisecond);

void BM_SurfaceFrame(benchmark::State& state) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        state.SkipWithError("no X server for OpenGL");
        return;
    }
    Spectrum3DWidget view;
    view.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    view.show();
    const SurfaceRows rows = makeRows();
    // Oldest first, so the first generated row ends up newest.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) view.addSpectrumLine(*it, 2.4e9, 2.5e9);
    QApplication::processEvents();

    // The frame must hold the surface: a good share of pixels well away
    // from the background colour.
    const QImage first = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    int lit = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x) {
            const QRgb p = first.pixel(x, y);
            if (qGreen(p) > 60 || qRed(p) > 60) ++lit;
        }
    if (view.rowCount() != kRows || lit < first.width() * first.height() / 20) {
        state.SkipWithError("the surface was not drawn");
        return;
    }
    for (auto _ : state) {
        const QImage frame = view.grabFramebuffer();
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SurfaceFrame)->Args({800, 600})->Args({1400, 900})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Run again under a private X server when there is none.
    if (!std::getenv("DISPLAY") && !std::getenv("QUORVEL_BENCH_XVFB")) {
        setenv("QUORVEL_BENCH_XVFB", "1", 1);
        std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"};
        for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
        std::vector<char*> cargs;
        for (auto& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        execvp("xvfb-run", cargs.data());
        // No xvfb-run: carry on; the frame benchmark reports that it cannot run.
    }
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
