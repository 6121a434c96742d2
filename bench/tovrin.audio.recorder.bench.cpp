// Cost of the recorder per captured sample: measuring the block (peak and
// RMS), converting it to 16- or 24-bit PCM and writing it through stdio, with
// monitoring on so the level callback's copy counts too. The file is
// /dev/null behind the recording's name, so the disk does not count. Goal:
// under 50 ns per sample ("per_sample").
#include "tovrin.audio.recorder.h"
#include "tovrin.audio.wav.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <random>

using namespace QELTQuorvel;

namespace {

constexpr size_t kBlockFrames = 480;  // 10 ms at 48 kHz

std::vector<float> makeBlock() {
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    std::vector<float> block(kBlockFrames);
    for (size_t k = 0; k < kBlockFrames; ++k)
        block[k] = 0.5f * std::sin(6.2831853f * 440.0f * static_cast<float>(k) / 48000.0f) + noise(rng);
    return block;
}

void BM_RecorderPerSample(benchmark::State& state) {
    QTemporaryDir dir;
    auto in = std::make_unique<FakeAudioInput>();
    FakeAudioInput* input = in.get();
    AudioRecorder recorder(std::move(in));
    RecordingConfig config;
    config.output_directory = dir.path().toStdString();
    config.timestamp_filenames = false;
    config.bits_per_sample = static_cast<uint16_t>(state.range(0));
    if (!recorder.initialize(config)) {
        state.SkipWithError("initialize failed");
        return;
    }
    std::filesystem::create_symlink("/dev/null", config.output_directory + "/quorveltovrin.wav");
    double levelSum = 0.0;
    recorder.setLevelCallback([&](const std::vector<float>& samples, double, double rms) {
        levelSum += rms + static_cast<double>(samples.size());
    });
    recorder.enableMonitoring(true);
    if (recorder.startRecording().empty()) {
        state.SkipWithError("startRecording failed");
        return;
    }
    const std::vector<float> block = makeBlock();
    input->push(block);
    const RecordingStatus first = recorder.getStatus();
    if (first.bytesWritten != kBlockFrames * config.bits_per_sample / 8 || !(first.peak > 0.4 && first.peak < 0.7)) {
        state.SkipWithError("first block measured or written wrongly");
        return;
    }
    for (auto _ : state) {
        input->push(block);
        benchmark::DoNotOptimize(levelSum);
    }
    recorder.stopRecording();
    const double samples = static_cast<double>(state.iterations()) * kBlockFrames;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    // Seconds of CPU per sample, shown in ns.
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecorderPerSample)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);

// The conversion alone, for comparison.
void BM_ConvertToPcm(benchmark::State& state) {
    const std::vector<float> block = makeBlock();
    std::vector<uint8_t> out(kBlockFrames * 3);
    const auto bits = static_cast<uint16_t>(state.range(0));
    if (convertToPcm(block.data(), kBlockFrames, 1, bits, out.data()) != kBlockFrames * bits / 8) {
        state.SkipWithError("conversion wrote the wrong size");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(convertToPcm(block.data(), kBlockFrames, 1, bits, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlockFrames));
}
BENCHMARK(BM_ConvertToPcm)->Arg(16)->Arg(24);

}  // namespace

BENCHMARK_MAIN();
