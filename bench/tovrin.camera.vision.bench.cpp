// Vision modes and thermal palettes on camera-sized pictures: every
// single-picture mode and palette at 1280 x 720 and 1920 x 1080, the four
// stereo renderings on the lenses of a 2560 x 720 pair, and the lens split.
// Goals at 1280 x 720: per-pixel modes and palettes under 4 ms; Sobel,
// Kirlian and the hotspot detector under 8 ms; each stereo rendering under
// 8 ms; at 1920 x 1080 no more time per pixel. The Skeleton tab renders up
// to three pictures per 33 ms paint while its capture waits on the lock.
#include "tovrin.camera.lens.split.h"
#include "tovrin.camera.vision.h"
#include "tovrin.camera.vision.stereo.h"
#include "tovrin.flir.thermal.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>
#include <random>

using namespace QELTQuorvel;

namespace {

// A fixed-seed night scene: dim gradients with sensor noise, a few bright
// orbs and red LED spots, so every mode has work to do.
QImage scene(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int base = 40 + 60 * x / width + 40 * y / height;
            line[x] = qRgb(std::clamp(base + noise(rng), 0, 255), std::clamp(base + noise(rng), 0, 255),
                           std::clamp(base + 20 + noise(rng), 0, 255));
        }
    }
    std::uniform_int_distribution<int> px(0, width - 20), py(0, height - 20);
    for (int i = 0; i < 12; ++i) {
        const int cx = px(rng), cy = py(rng);
        const QRgb color = i % 3 == 0 ? qRgb(250, 30, 20) : qRgb(245, 245, 235);
        for (int dy = 0; dy < 8; ++dy)
            for (int dx = 0; dx < 8; ++dx) picture.setPixel(cx + dx, cy + dy, color);
    }
    return picture;
}

// A dual-lens frame: lens B sees the scene 12 pixels further left.
QImage stereoFrame() {
    const QImage view = scene(1280 + 12, 720, 99);
    QImage frame(2560, 720, QImage::Format_ARGB32);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) {
            frame.setPixel(x, y, view.pixel(x, y));
            frame.setPixel(1280 + x, y, view.pixel(x + 12, y));
        }
    return frame;
}

// Modes whose pixel depends on that pixel alone: a 1 x 1 rendering of one
// pixel must equal the big rendering there.
bool perPixel(int mode) {
    return mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 10 || mode == 13 || mode == 14 ||
           mode == 15 || mode == 16 || mode == 18;
}

bool checked(benchmark::State& state, const QImage& in, const QImage& out, int mode) {
    if (out.isNull() || out.size() != in.size()) {
        state.SkipWithError("wrong result size");
        return false;
    }
    if (perPixel(mode)) {
        VisionParams p;
        p.visionMode = mode;
        QImage trail;
        for (const QPoint at : {QPoint(0, 0), QPoint(in.width() / 2, in.height() / 3), QPoint(in.width() - 1, in.height() - 1)}) {
            const QImage one = applyVisionMode(in.copy(QRect(at, QSize(1, 1))), p, {}, {}, trail);
            if (one.pixel(0, 0) != out.pixel(at)) {
                state.SkipWithError("rendering differs from the one-pixel rendering");
                return false;
            }
        }
    }
    return true;
}

void BM_VisionMode(benchmark::State& state) {
    const int mode = int(state.range(0));
    const int width = int(state.range(1));
    const int height = width * 9 / 16;
    const QImage picture = scene(width, height, 7);
    VisionParams p;
    p.visionMode = mode;
    QImage trail;
    if (!checked(state, picture, applyVisionMode(picture, p, {}, {}, trail), mode)) return;
    for (auto _ : state) {
        QImage out = applyVisionMode(picture, p, {}, {}, trail);
        benchmark::DoNotOptimize(out.constBits());
    }
    // Pixels per second, to compare the two sizes.
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}

void singlePictureModes(benchmark::internal::Benchmark* b) {
    for (int width : {1280, 1920})
        for (int mode : {0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}) b->Args({mode, width});
}
BENCHMARK(BM_VisionMode)->Apply(singlePictureModes)->ArgNames({"mode", "width"})->Unit(benchmark::kMillisecond);

void BM_Palette(benchmark::State& state) {
    using Palette = QImage (*)(const QImage&);
    const Palette palettes[] = {&FLIRThermal::applyIronPalette, &FLIRThermal::applyRainbowPalette,
                                &FLIRThermal::applyArcticPalette};
    const Palette apply = palettes[state.range(0)];
    const int width = int(state.range(1));
    const QImage picture = scene(width, width * 9 / 16, 8);
    if (!checked(state, picture, apply(picture), 13 + int(state.range(0)))) return;
    for (auto _ : state) {
        QImage out = apply(picture);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_Palette)
    ->ArgsProduct({{0, 1, 2}, {1280, 1920}})
    ->ArgNames({"palette", "width"})
    ->Unit(benchmark::kMillisecond);

void BM_StereoMode(benchmark::State& state) {
    const int mode = int(state.range(0));
    const LensSplit split = splitLensFrame(stereoFrame(), int(LensMode::AutoDetect));
    VisionParams p;
    p.visionMode = mode;
    p.orbThreshold = 200;
    p.orbMinDisparity = 3;
    p.orbMaxDisparity = 80;
    QImage trail;
    const QImage first = applyVisionMode(split.currentFrame, p, split.lensA, split.lensB, trail);
    if (!split.dualLens || first.size() != split.lensA.size()) {
        state.SkipWithError("the pair did not split or the rendering has the wrong size");
        return;
    }
    if (mode == 5 && matchOrbCandidates(findOrbCandidates(split.lensA, p.orbThreshold),
                                        findOrbCandidates(split.lensB, p.orbThreshold), p.orbMinDisparity,
                                        p.orbMaxDisparity, orbVerticalTolerance(720))
                         .empty()) {
        state.SkipWithError("the scene's orbs were not found");
        return;
    }
    for (auto _ : state) {
        QImage out = applyVisionMode(split.currentFrame, p, split.lensA, split.lensB, trail);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_StereoMode)->DenseRange(5, 8)->ArgName("mode")->Unit(benchmark::kMillisecond);

void BM_LensSplit(benchmark::State& state) {
    const QImage frame = stereoFrame();
    if (splitLensFrame(frame, 5).lensB.size() != QSize(1280, 720)) {
        state.SkipWithError("the pair did not split");
        return;
    }
    for (auto _ : state) {
        LensSplit split = splitLensFrame(frame, 5);
        benchmark::DoNotOptimize(split.lensB.constBits());
    }
}
BENCHMARK(BM_LensSplit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
