// The QDM camera's GUI-thread work. One GUI step (motion accumulator over
// the whole frame, then the view rendering) in each of the eight view modes
// on a 1280 x 720 and a 2560 x 720 stereo frame (goal under 15 ms, 20 ms in
// mode 5) and on a 1920 x 1080 frame (no more per pixel); and one paint of
// a tab-sized picture area with 16 skeletons and the orb overlay (goal
// under 10 ms). The step shares its grey conversion with helper threads,
// so it is timed by the clock on the wall, which is what the GUI waits.
#include "tovrin.camera.vision.qdm.h"
#include "tovrin.paranormal.qdm.camera.model.h"

#include "bench.qt.main.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#include <random>

using namespace QELTQuorvel;

namespace {

// Camera-like noise: a smooth gradient with grain, so the depth search and
// the edge texture see real structure rather than white noise.
QImage scene(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(rng() % 32);
            line[x] = qRgb((x * 200 / width + grain) & 0xff, (y * 200 / height + grain) & 0xff, (grain * 4) & 0xff);
        }
    }
    return picture;
}

void BM_GuiStep(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const int mode = int(state.range(2));
    const QImage frame = scene(width, height, 7);
    QImage accumulator;
    QdmVision::updateMotionAccumulator(accumulator, frame, 0.88);
    const QImage check = QdmVision::applyViewMode(frame, mode, 40, accumulator);
    const QSize want = mode == int(QdmVision::ViewMode::MotionVolume) ? frame.size()
                                                                      : QdmVision::splitLenses(frame).left.size();
    if (check.size() != want || accumulator.pixel(width / 2, height / 2) != frame.pixel(width / 2, height / 2)) {
        state.SkipWithError("the step rendered the wrong picture");
        return;
    }
    for (auto _ : state) {
        QdmVision::updateMotionAccumulator(accumulator, frame, 0.88);
        QImage rendering = QdmVision::applyViewMode(frame, mode, 40, accumulator);
        benchmark::DoNotOptimize(rendering.constBits());
    }
    state.SetLabel(Qdm::viewModePaintedLabel(mode).toStdString());
}

void guiStepArgs(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{2560, 720}, std::pair{1920, 1080}})
        for (int mode = 0; mode < QdmVision::kViewModeCount; ++mode) b->Args({w, h, mode});
}
BENCHMARK(BM_GuiStep)->Apply(guiStepArgs)->ArgNames({"width", "height", "mode"})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PaintSixteenSkeletonsAndOrbs(benchmark::State& state) {
    Qdm::PaintState paint;
    QImage picture = scene(1280, 720, 9);
    // Bright spots for the orb overlay: a 4 x 4 square in every other cell.
    for (int cy = 0; cy < 24; cy += 2)
        for (int cx = 0; cx < 32; cx += 2)
            for (int i = 0; i < 16; ++i) picture.setPixel(cx * 40 + 10 + i % 4, cy * 30 + 10 + i / 4, qRgb(255, 255, 255));
    paint.displayFrame = picture;
    PoseDetection crowd;
    for (int b = 0; b < Qdm::kMaxBodies; ++b) {
        PoseObservation o;
        o.confidence = 0.9;
        for (int j = 0; j < kPoseJointCount; ++j)
            o.points[size_t(j)] = {true, 0.05 + 0.055 * b + 0.01 * (j % 3), 0.9 - 0.05 * j, 0.9};
        crowd.observations.push_back(o);
    }
    paint.bodies = Qdm::bodiesFromDetection(crowd, 0);
    paint.viewMode = int(QdmVision::ViewMode::Color2D);
    paint.totalEntities = 16;
    if (QdmVision::findOrbMarkers(picture).size() != 12 * 16) {
        state.SkipWithError("the orb markers were not found");
        return;
    }
    // A maximised tab on a 1920 x 1080 screen.
    const QSize widget(1900, 1000);
    QImage canvas(widget, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        Qdm::paint(painter, widget, paint);
        painter.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}
BENCHMARK(BM_PaintSixteenSkeletonsAndOrbs)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVEL_QT_BENCHMARK_MAIN()
