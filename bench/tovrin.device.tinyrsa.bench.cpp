// Parsing one tinySA "data 0" reply into a SweepData: 290 points (the
// default sweep) and 450 (the largest). Goal: well under 1 ms per reply.
#include "tovrin.device.tinyrsa.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

using namespace QELTQuorvel;

namespace {

// Echo, one level per line as the analyser prints them, prompt.
std::string makeReply(int points) {
    std::mt19937 rng(24);
    std::normal_distribution<double> noise(-95.0, 2.0);
    std::string reply = "data 0\r\n";
    for (int i = 0; i < points; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "%.6e\r\n", i == points / 3 ? -31.5 : noise(rng));
        reply += line;
    }
    return reply + "ch> ";
}

void BM_ParseSweepReply(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    const std::string reply = makeReply(points);
    {
        SweepData check;
        check.startFreqHz = 100e3;
        check.stopFreqHz = 960e6;
        TinyRSADevice::parseSweepReply(reply, check);
        if (check.numPoints != static_cast<uint32_t>(points) || check.peakPowerDbm != -31.5) {
            state.SkipWithError("parser result is wrong; timing would mean nothing");
            return;
        }
    }
    for (auto _ : state) {
        SweepData sweep;
        sweep.startFreqHz = 100e3;
        sweep.stopFreqHz = 960e6;
        TinyRSADevice::parseSweepReply(reply, sweep);
        benchmark::DoNotOptimize(sweep.noiseFloorDbm);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}

}  // namespace

BENCHMARK(BM_ParseSweepReply)->Arg(290)->Arg(450)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
