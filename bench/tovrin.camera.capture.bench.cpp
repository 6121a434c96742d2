// Conversion of camera frames to the ARGB32 copies every camera tab gets:
// a YUYV and an NV12 frame (Qt's converter) and a BGRX frame (row copy) at
// 1280 x 720 and 1920 x 1080. Goals: under 3 ms and under 7 ms; the camera
// worker converts every frame at up to 30 frames a second.
#include "tovrin.camera.capture.h"

#include "bench.qt.main.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstdlib>
#include <cstring>
#include <random>

using namespace QELTQuorvel;

namespace {

// A frame of noise with a fixed seed, so no converter can take a shortcut.
QVideoFrame noiseFrame(QVideoFrameFormat::PixelFormat format, int width, int height) {
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), format));
    if (!frame.map(QVideoFrame::WriteOnly)) return {};
    std::mt19937 rng(7);
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        const qsizetype bytes = frame.mappedBytes(plane);
        uchar* bits = frame.bits(plane);
        for (qsizetype i = 0; i < bytes; ++i) bits[i] = uchar(rng());
    }
    frame.unmap();
    return frame;
}

void BM_FrameToArgb32(benchmark::State& state) {
    const auto format = static_cast<QVideoFrameFormat::PixelFormat>(state.range(0));
    const int width = int(state.range(1));
    const int height = width * 9 / 16;
    const QVideoFrame frame = noiseFrame(format, width, height);
    const QImage check = cameraFrameToArgb32(frame);
    if (check.size() != QSize(width, height) || check.format() != QImage::Format_ARGB32) {
        state.SkipWithError("the conversion gave no ARGB32 picture of the frame's size");
        return;
    }
    for (auto _ : state) {
        QImage picture = cameraFrameToArgb32(frame);
        benchmark::DoNotOptimize(picture.constBits());
    }
}

void frameCases(benchmark::internal::Benchmark* b) {
    for (auto format : {QVideoFrameFormat::Format_YUYV, QVideoFrameFormat::Format_NV12, QVideoFrameFormat::Format_BGRX8888})
        for (int width : {1280, 1920}) b->Args({int64_t(format), width});
}
BENCHMARK(BM_FrameToArgb32)->Apply(frameCases)->ArgNames({"format", "width"})->Unit(benchmark::kMillisecond);

}  // namespace

QUORVEL_QT_BENCHMARK_MAIN()
