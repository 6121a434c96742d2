// Real-time factor of the RTL-SDR demodulators (WFM, NFM, AM) at 240 000 and
// 2 048 000 samples/s on one core. The "x_realtime" counter is seconds of
// signal demodulated per second of run time; the goal is at least 20 at
// 2 048 000 samples/s.
#include "tovrin.device.rtlsdr.demod.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace QELTQuorvel;

namespace {

// A quarter second holds 250 whole tone periods and gives 60 000 I/Q pairs at 240 000 samples/s,
// 512 000 at 2 048 000.
constexpr double kSignalSeconds = 0.25;
constexpr double kToneHz = 1000.0;
constexpr double kTwoPi = 6.283185307179586;

// Maps -1..1 onto 0..255 around 127.5, so 0.0 becomes 128. The clamp keeps the cast to a byte in
// range when noise pushes a value outside.
uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::round(127.5 + 127.5 * v), 0.0, 255.0)); }

// A 1 kHz tone on FM or AM with a little noise, fixed seed.
std::vector<uint8_t> makeSignal(DemodMode mode, uint32_t rate) {
    const size_t pairs = static_cast<size_t>(kSignalSeconds * rate);
    std::vector<uint8_t> iq(pairs * 2);
    std::mt19937 rng(1234);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double deviation = mode == DemodMode::WFM ? 75000.0 : 5000.0;
    double phase = 0.0;
    for (size_t k = 0; k < pairs; ++k) {
        const double t = static_cast<double>(k) / rate;
        double i, q;
        if (mode == DemodMode::AM) {
            // Dividing by 1.5, the peak of the bracket, keeps the envelope between 0.2 and 0.6, so
            // the carrier never vanishes or clips.
            const double env = 0.6 * (1.0 + 0.5 * std::sin(kTwoPi * kToneHz * t)) / 1.5;
            i = env * std::cos(kTwoPi * 50.0 * t);
            q = env * std::sin(kTwoPi * 50.0 * t);
        } else {
            // FM sums the momentary frequency into a phase. At the tone's peak, WFM at 240 000
            // samples/s turns 2π · 75000 / 240000, about 1.96 rad per sample, still under the π
            // beyond which the direction is ambiguous.
            phase = std::fmod(phase + kTwoPi * deviation * std::sin(kTwoPi * kToneHz * t) / rate, kTwoPi);
            i = 0.9 * std::cos(phase);
            q = 0.9 * std::sin(phase);
        }
        iq[2 * k] = toByte(i + noise(rng));
        iq[2 * k + 1] = toByte(q + noise(rng));
    }
    return iq;
}

// Upward zero crossings after the filters settle.
double toneHz(const std::vector<float>& audio) {
    double first = -1, last = -1;
    int crossings = 0;
    double mean = 0;
    // The mean is removed because a constant offset could hide the crossings. With 2400 samples or
    // fewer neither loop runs and the result is 0, which fails the caller's check.
    for (size_t k = 2400; k < audio.size(); ++k) mean += audio[k];
    mean /= static_cast<double>(audio.size() - 2400);
    for (size_t k = 2401; k < audio.size(); ++k) {
        const double a = audio[k - 1] - mean, b = audio[k] - mean;
        if (a < 0 && b >= 0) {
            // Interpolates between the two samples: a = -0.1 and b = 0.3 put the crossing 0.25 of
            // a sample after k - 1.
            const double at = static_cast<double>(k - 1) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    // n crossings enclose n - 1 periods, hence the subtraction and the need for at least two.
    return crossings > 1 ? (crossings - 1) * static_cast<double>(kAudioRateHz) / (last - first) : 0.0;
}

void BM_Demodulate(benchmark::State& state) {
    const auto mode = static_cast<DemodMode>(state.range(0));
    const auto rate = static_cast<uint32_t>(state.range(1));
    const auto iq = makeSignal(mode, rate);
    std::vector<float> audio;

    {
        // Check the result before any timing counts.
        DemodState check;
        demodulate(mode, iq.data(), iq.size(), rate, check, audio);
        const double expected = kSignalSeconds * kAudioRateHz;
        const double tone = toneHz(audio);
        if (std::fabs(static_cast<double>(audio.size()) - expected) > 2.0 || std::fabs(tone - kToneHz) > 5.0) {
            state.SkipWithError("demodulated output is wrong");
            return;
        }
    }

    // Separate from the check's state, and carried from one iteration to the next as in a
    // continuous stream.
    DemodState demod;
    for (auto _ : state) {
        // Clearing keeps the capacity, so the buffer grown in the check is reused.
        audio.clear();
        demodulate(mode, iq.data(), iq.size(), rate, demod, audio);
        benchmark::DoNotOptimize(audio.data());
        benchmark::ClobberMemory();
    }
    // The rate divides by run time: 100 iterations in one second are 25 s of signal, a factor of
    // 25.
    state.counters["x_realtime"] =
        benchmark::Counter(kSignalSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(iq.size()) * state.iterations());
}

}  // namespace

BENCHMARK(BM_Demodulate)
    ->ArgNames({"mode", "rate"})
    ->Args({static_cast<int>(DemodMode::WFM), 240000})
    ->Args({static_cast<int>(DemodMode::WFM), 2048000})
    ->Args({static_cast<int>(DemodMode::NFM), 240000})
    ->Args({static_cast<int>(DemodMode::NFM), 2048000})
    ->Args({static_cast<int>(DemodMode::AM), 240000})
    ->Args({static_cast<int>(DemodMode::AM), 2048000})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
