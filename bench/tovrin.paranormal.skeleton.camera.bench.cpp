// One paint of the Skeleton camera tab at 1400 x 900 in Kirlian mode with two
// skeletons: a single 1280 x 720 and a 1920 x 1080 frame, and the quad view
// of a 2560 x 720 dual-lens frame. The tab holds its frame lock for the
// whole paint, so each time is how long the camera thread may wait to hand
// on its next frame; goal under 33 ms (one repaint period) each.
#include "tovrin.paranormal.skeleton.camera.model.h"
#include "tovrin.paranormal.skeleton.camera.view.h"

#include "bench.pictures.h"
#include "bench.qt.main.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QPainter>


using namespace QELTQuorvel;
using QELTQuorvel::BenchPictures::noiseScene;

namespace {

SkeletonBody standingPerson(double x) {
    SkeletonBody body;
    const double ys[kPoseJointCount] = {0.2, 0.3, 0.3, 0.3, 0.45, 0.45, 0.6, 0.6, 0.6, 0.6, 0.75, 0.75, 0.9, 0.9, 0.55};
    for (int j = 0; j < kPoseJointCount; ++j) body.joints[size_t(j)] = {x + (j % 2 ? 0.03 : -0.03), ys[j], 0.9, true};
    return body;
}

void BM_KirlianPaint(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const int composition = int(state.range(2));
    SkeletonViewFrame frame;
    frame.split = splitLensFrame(noiseScene(width, height, 7), int(LensMode::AutoDetect));
    frame.bodies = {standingPerson(0.2), standingPerson(0.35)};
    frame.totalBodies = 2;
    SkeletonViewSettings settings;
    settings.vision.visionMode = int(VisionMode::KirlianAura);
    settings.compositionMode = composition;
    const QSize widget(1400, 900);
    QImage canvas(widget, QImage::Format_ARGB32_Premultiplied);
    QImage trail;
    {
        QPainter painter(&canvas);
        const SkeletonViewOutcome outcome = paintSkeletonView(painter, widget, frame, settings, trail);
        if (outcome.idle || outcome.composition != composition || outcome.placement.target.isEmpty()) {
            state.SkipWithError("the frame was not painted in the asked composition");
            return;
        }
    }
    double heldMs = 0.0;
    for (auto _ : state) {
        QElapsedTimer held;  // from taking the frame lock to releasing it
        held.start();
        QPainter painter(&canvas);
        paintSkeletonView(painter, widget, frame, settings, trail);
        painter.end();
        heldMs += double(held.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(canvas.constBits());
    }
    state.counters["frameMutexHeldMs"] = benchmark::Counter(heldMs / double(state.iterations()));
}
BENCHMARK(BM_KirlianPaint)
    ->Args({1280, 720, SkeletonCamera::Single})
    ->Args({1920, 1080, SkeletonCamera::Single})
    ->Args({2560, 720, SkeletonCamera::QuadView})
    ->ArgNames({"width", "height", "composition"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

QUORVEL_QT_BENCHMARK_MAIN()
