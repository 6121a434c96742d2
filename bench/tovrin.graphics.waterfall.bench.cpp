// Waterfall throughput: rows appended per second from a producer thread
// while the GUI thread keeps painting (450 and 4,096 bins), the paint time
// of one 1400 x 900 frame holding 200 rows of 450 bins, and the CPU side of
// such a frame without OpenGL. Goals: at least 100,000 rows/s; a frame under
// 8 ms.
//
// The OpenGL cases need an X server: without DISPLAY the program runs
// itself again under `xvfb-run -a` when that exists, else it runs only the
// cases that need no OpenGL.
#include "quorvel.thread.post.qt.h"
#include "tovrin.graphics.waterfall.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QElapsedTimer>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

using namespace QELTQuorvel;

namespace {

constexpr int kFrameWidth = 1400;
constexpr int kFrameHeight = 900;
constexpr int kRows = 200;
constexpr double kStartHz = 100e6;
constexpr double kStopHz = 6e9;

// Fixed-seed levels between -120 and -20 dBm.
std::vector<double> levels(size_t bins, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> level(-120.0, -20.0);
    std::vector<double> out(bins);
    for (double& v : out) v = level(rng);
    return out;
}

// Exposes one synchronous paint pass, finished on the GPU.
class BenchWaterfall : public WaterfallWidget {
public:
    void paintNow() {
        makeCurrent();
        paintGL();
        context()->functions()->glFinish();
        doneCurrent();
    }
};

BenchWaterfall* g_view = nullptr;       // the view as shipped: 4 samples per pixel
BenchWaterfall* g_plainView = nullptr;  // the same without multisampling, for comparison
bool g_haveOpenGL = false;

// Runs `work` on the GUI thread and waits for it.
template <class F>
void onGui(F&& work) {
    callOnThreadAndWait(qApp, std::forward<F>(work));
}

void BM_AppendWhilePainting(benchmark::State& state) {
    if (!g_haveOpenGL) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    const auto bins = levels(static_cast<size_t>(state.range(0)), 7);
    onGui([] { g_view->setHistoryDepth(kRows); });
    for (int i = 0; i < kRows; ++i) g_view->addSpectrumLine(bins, kStartHz, kStopHz);
    // Output check before timing: a line lands whole as the newest row.
    g_view->addSpectrumLine(bins, kStartHz, kStopHz);
    const WaterfallSnapshot first = g_view->snapshot();
    if (first.rows.empty() || first.rows.front()->bins != bins) {
        state.SkipWithError("appended line not stored");
        return;
    }
    const long long paintsBefore = g_view->paintCount();
    const int64_t linesBefore = first.linesReceived;
    for (auto _ : state) g_view->addSpectrumLine(bins, kStartHz, kStopHz);
    const WaterfallSnapshot last = g_view->snapshot();
    if (last.linesReceived - linesBefore != static_cast<int64_t>(state.iterations()) ||
        last.rows.size() != static_cast<size_t>(kRows)) {
        state.SkipWithError("lines lost or history depth broken");
        return;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames"] = static_cast<double>(g_view->paintCount() - paintsBefore);
}
BENCHMARK(BM_AppendWhilePainting)->Arg(450)->Arg(4096)->MinTime(0.5)->UseRealTime();

void BM_PaintFrame(benchmark::State& state) {
    if (!g_haveOpenGL) {
        state.SkipWithError("no OpenGL display");
        return;
    }
    const size_t bins = static_cast<size_t>(state.range(0));
    BenchWaterfall* view = state.range(1) == 0 ? g_plainView : g_view;
    bool ok = false;
    onGui([&] {
        view->setHistoryDepth(kRows);
        for (int i = 0; i < kRows; ++i) view->addSpectrumLine(levels(bins, 100 + i), kStartHz, kStopHz);
        view->addSpectrumLine(std::vector<double>(bins, -20.0), kStartHz, kStopHz);  // newest row white
        view->paintNow();
        // Output check: the newest band is white, the plot has the size asked for.
        const QImage image = view->grabFramebuffer();
        const QColor cell = image.pixelColor(kFrameWidth / 2 + 20, kFrameHeight - 35);  // clear of grid lines
        ok = image.size() == QSize(kFrameWidth, kFrameHeight) && cell.red() > 250 && cell.green() > 250 &&
             cell.blue() > 250 && view->snapshot().rows.size() == static_cast<size_t>(kRows);
    });
    if (!ok) {
        state.SkipWithError("frame does not show the rows");
        return;
    }
    for (auto _ : state) {
        double seconds = 0.0;
        onGui([&] {
            const auto start = std::chrono::steady_clock::now();
            view->paintNow();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        state.SetIterationTime(seconds);
    }
    state.counters["rows"] = kRows;
}
// Arguments: bins per row, samples per pixel (4 as shipped, 0 for comparison).
BENCHMARK(BM_PaintFrame)
    ->ArgNames({"bins", "samples"})
    ->Args({450, 4})
    ->Args({4096, 4})
    ->Args({450, 0})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The CPU side of a frame: the cell textures of 200 rows, with every row
// coloured afresh (a new look) or only the newest one (steady streaming).
void BM_BuildBandImages(benchmark::State& state) {
    WaterfallModel model;
    const size_t bins = static_cast<size_t>(state.range(0));
    const bool recolourAll = state.range(1) == 1;
    for (int i = 0; i < kRows; ++i)
        model.addLine(levels(bins, 100 + i), kStartHz, kStopHz, std::chrono::system_clock::now());
    const WaterfallSnapshot snap = model.snapshot();
    const WaterfallGeometry geo(kFrameWidth, kFrameHeight);
    const WaterfallGradient gradient = airSpyGradient();
    WaterfallColorCache colors;
    colors.setLook(gradient, -120, -20);
    std::vector<WaterfallBandImage> images;
    buildWaterfallBandImages(snap.rows, snap.view, geo, colors, 16384, images);
    // Output check: one block of all rows, its top-left texel the oldest row's first cell.
    const WaterfallColor c = gradientColorAt(gradient, levelFraction(snap.rows.back()->bins[0], -120, -20));
    if (images.size() != 1 || images[0].heightTexels != kRows ||
        (images[0].texels[0] & 0xff) != static_cast<uint32_t>(std::lround(c.red * 255.0f))) {
        state.SkipWithError("band image does not match the rows");
        return;
    }
    double look = -20;
    for (auto _ : state) {
        if (recolourAll) colors.setLook(gradient, -120, look -= 1e-9);
        buildWaterfallBandImages(snap.rows, snap.view, geo, colors, 16384, images);
        benchmark::DoNotOptimize(images.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows * static_cast<int64_t>(bins));
}
BENCHMARK(BM_BuildBandImages)
    ->ArgNames({"bins", "recolour"})
    ->Args({450, 0})
    ->Args({450, 1})
    ->Args({4096, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM") && std::system("command -v xvfb-run >/dev/null") == 0) {
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                const_cast<char*>("-screen 0 1920x1080x24")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());  // returns only on failure: carry on without OpenGL
    }
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    g_haveOpenGL = QGuiApplication::platformName() != QLatin1String("offscreen");
    BenchWaterfall view;
    BenchWaterfall plainView;
    QSurfaceFormat plain = plainView.format();
    plain.setSamples(0);
    plainView.setFormat(plain);
    for (BenchWaterfall* v : {&view, &plainView}) {
        if (!g_haveOpenGL) break;
        v->resize(kFrameWidth, kFrameHeight);
        v->show();
        QElapsedTimer waited;
        waited.start();
        while (!(v->windowHandle() && v->windowHandle()->isExposed()) && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        g_haveOpenGL = v->windowHandle() && v->windowHandle()->isExposed();
    }
    g_view = &view;
    g_plainView = &plainView;

    // The benchmarks run on their own thread so the GUI thread stays free
    // to paint what the producer appends.
    std::thread runner([&app] {
        benchmark::RunSpecifiedBenchmarks();
        postToThread(&app, [] { QCoreApplication::quit(); });
    });
    app.exec();
    runner.join();
    benchmark::Shutdown();
    return 0;
}
