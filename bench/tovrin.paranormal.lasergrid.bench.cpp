// The laser grid's per-frame and per-paint work: the break test at the
// default spacing on a 1280 x 720 frame (goal under 50 µs), the whole frame
// hand-off with its darkened copy (both on the camera worker for every
// frame), and the darkened picture with grid and alarm painted into a
// tab-sized canvas from a 1280 x 720 and a 1920 x 1080 frame (goals under
// 5 ms and under 11 ms, on the GUI thread every 33 ms).
#include "tovrin.paranormal.lasergrid.model.h"

#include "bench.pictures.h"
#include "bench.qt.main.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>

#include <cstdlib>

using namespace QELTQuorvel;
using QELTQuorvel::BenchPictures::noiseScene;

namespace {

void BM_BreakTest(benchmark::State& state) {
    const QImage reference = noiseScene(1280, 720, 1);
    const QImage frame = noiseScene(1280, 720, 2);
    const int want = LaserGrid::detectGridBreaks(reference, frame, LaserGrid::kDefaultSpacing);
    if (want <= 0 || want > 966 || LaserGrid::detectGridBreaks(reference, reference, 30) != 0) {
        state.SkipWithError("the break test does not count the changed points");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(LaserGrid::detectGridBreaks(reference, frame, 30));
}
BENCHMARK(BM_BreakTest)->Unit(benchmark::kMicrosecond);

void BM_FrameHandOff(benchmark::State& state) {
    const int width = int(state.range(0));
    const QImage frame = noiseScene(width, width * 9 / 16, 4);
    LaserGrid::Tracker tracker;
    tracker.process(frame, LaserGrid::kDefaultSpacing);
    if (tracker.darkFrame.size() != frame.size() || tracker.breakCount != 0) {
        state.SkipWithError("the hand-off kept no darkened frame");
        return;
    }
    for (auto _ : state) {
        tracker.process(frame, LaserGrid::kDefaultSpacing);
        benchmark::DoNotOptimize(tracker.darkFrame.constBits());
    }
}
BENCHMARK(BM_FrameHandOff)->Arg(1280)->Arg(1920)->ArgName("width")->Unit(benchmark::kMillisecond);

void BM_DarkenedPaint(benchmark::State& state) {
    const int width = int(state.range(0));
    LaserGrid::Tracker tracker;
    tracker.process(noiseScene(width, width * 9 / 16, 3), LaserGrid::kDefaultSpacing);
    tracker.breakCount = LaserGrid::kAlarmBreaks;  // the alarm frame too
    // A maximised tab on a 1920 x 1080 screen.
    const QSize widget(1900, 1000);
    QImage canvas(widget, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&canvas);
        LaserGrid::paint(painter, widget, tracker, LaserGrid::kDefaultSpacing);
    }
    const QRect r = LaserGrid::pictureRect(widget);
    if (canvas.pixel(r.center()) == qRgb(10, 10, 10)) {
        state.SkipWithError("no picture was painted");
        return;
    }
    for (auto _ : state) {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        LaserGrid::paint(painter, widget, tracker, LaserGrid::kDefaultSpacing);
        painter.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}
BENCHMARK(BM_DarkenedPaint)->Arg(1280)->Arg(1920)->ArgName("width")->Unit(benchmark::kMillisecond);

}  // namespace

QUORVEL_QT_BENCHMARK_MAIN()
