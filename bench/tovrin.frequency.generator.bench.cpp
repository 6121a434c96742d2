// Cost of one device buffer of the frequency generator's mix (1024 stereo
// frames at 48 kHz, what the sound output pulls about 47 times a second):
// one sine tone, the nine-tone Solfeggio preset and pink noise. Goal: under
// 1 ms for the slowest.
#include "tovrin.frequency.generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace QELTQuorvel;

namespace {

std::vector<ToneConfig> toneSet(int which) {
    switch (which) {
    case 0:
        return {ToneConfig{528.0, 0.8, WaveformType::Sine}};
    case 1: {
        const auto presets = FrequencyGenerator::getAllPresets();
        const auto it = std::find_if(presets.begin(), presets.end(),
                                     [](const StimulationPreset& p) { return p.name == "Solfeggio Full Scale"; });
        return it == presets.end() ? std::vector<ToneConfig>{} : it->tones;
    }
    default:
        return {ToneConfig{0.0, 0.8, WaveformType::PinkNoise}};
    }
}

void BM_GeneratorBuffer(benchmark::State& state) {
    const std::vector<ToneConfig> tones = toneSet(static_cast<int>(state.range(0)));
    if (tones.empty()) {
        state.SkipWithError("preset missing");
        return;
    }
    FrequencyGenerator generator;
    generator.playTones(tones);
    std::vector<float> left(kGeneratorBufferFrames), right(kGeneratorBufferFrames);
    for (auto _ : state) {
        generator.render(kGeneratorBufferFrames, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["tones"] = static_cast<double>(tones.size());
    state.SetLabel(state.range(0) == 0 ? "one sine" : state.range(0) == 1 ? "Solfeggio Full Scale" : "pink noise");
}
BENCHMARK(BM_GeneratorBuffer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
