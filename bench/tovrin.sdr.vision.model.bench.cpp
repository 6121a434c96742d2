// RF vision's drawing on the streaming thread, per full block of 131 072
// samples (the largest the dongle delivers), in each of the four modes,
// including the fades. Goal: the slowest under 15 ms, so drawing keeps up
// with about 18 blocks a second at 2.4 MS/s. The phase portrait's first
// block after a brightness change also fills its colour cache (at most
// 65 536 HSV conversions, a few milliseconds once).
#include "tovrin.sdr.vision.model.h"

#include "bench.iq.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace QELTQuorvel;

namespace {

constexpr size_t kBlockBytes = 262144;

// Noise over the whole byte range, fixed seed.
std::vector<uint8_t> makeBlock() { return bench::iqNoiseBlock(kBlockBytes, 0, 255); }

void BM_VisionDraw(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const std::vector<uint8_t> block = makeBlock();
    QImage picture = makeVisionPicture();
    int row = 0;
    drawVisionBlock(picture, row, mode, block.data(), block.size(), 1.0f);
    // Every mode lights the picture's first row somewhere.
    bool lit = false;
    for (int x = 0; x < kVisionSide && !lit; ++x) lit = picture.pixelColor(x, 0) != QColor(Qt::black);
    if (!lit) {
        state.SkipWithError("nothing drawn");
        return;
    }
    for (auto _ : state) {
        drawVisionBlock(picture, row, mode, block.data(), block.size(), 1.0f);
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.SetLabel(visionModeCaption(mode).toStdString());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockBytes));
}
BENCHMARK(BM_VisionDraw)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
