// Mode S decoding throughput on a synthetic 1090 MHz recording with
// realistic noise and traffic (about 100 aircraft squittering DF 17 and
// answering all-calls with DF 11), side by side with Debian's
// dump1090-mutability decoding the same bursts rendered at 2.4 MS/s (its
// file input rate). Both report the messages they accepted and their CPU
// time; "xRealTime" is seconds of air decoded per CPU second. The goal: at
// least the reference's "messagesInRecording" (its messages from addresses
// in the recording), at no more CPU and at least 20 x real time.
#include "bench.adsb.peer.h"
#include "tovrin.adsb.decoder.h"

#include "../tests/support/adsb.signal.render.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace QELTQuorvel;
using QELTQuorvel::bench::findDump1090;
using QELTQuorvel::bench::runDump1090;

namespace {

constexpr double kSeconds = 8.0;           // length of the recording
constexpr int kAircraft = 100;
constexpr double kNoiseSigmaCounts = 4.0;  // a quiet dongle at high gain
constexpr size_t kBlockBytes = 262144;     // the dongle's streaming block

std::vector<uint8_t> header17(uint32_t icao, uint8_t me0) {
    std::vector<uint8_t> f(14, 0);
    f[0] = 0x8D;
    f[1] = uint8_t(icao >> 16);
    f[2] = uint8_t(icao >> 8);
    f[3] = uint8_t(icao);
    f[4] = me0;
    return f;
}

struct Recording {
    std::vector<Testing::ModeSBurst> bursts;
    std::set<std::pair<uint32_t, unsigned>> sentAddresses;  // (address, format)
    std::vector<uint8_t> iq2000;
    std::string path2400;
    bool ok = false;

    Recording() {
        std::mt19937_64 rng(1090);
        std::uniform_real_distribution<double> uni(0.0, 1.0);
        auto at = [&](double meanGapUs) { return -std::log(1.0 - uni(rng)) * meanGapUs; };
        for (int a = 0; a < kAircraft; ++a) {
            const uint32_t icao = 0x400000 + uint32_t(a) * 0x1357;
            // Range spreads the levels: 8 to 110 counts, log-uniform.
            const double amp = 8.0 * std::pow(110.0 / 8.0, uni(rng));
            const double offsetHz = (uni(rng) - 0.5) * 200e3;
            const double lat0 = 51.0 + uni(rng) * 2, lon0 = -1.0 + uni(rng) * 3;
            const double alt = 1000 + uni(rng) * 38000;
            auto add = [&](std::vector<uint8_t> frame, double tUs) {
                frame = Testing::withParity(std::move(frame));
                const double level = amp * std::pow(10.0, (uni(rng) - 0.5) / 20.0);  // +-0.5 dB
                sentAddresses.insert({uint32_t(frame[1]) << 16 | frame[2] << 8 | frame[3], unsigned(frame[0] >> 3)});
                bursts.push_back({std::move(frame), tUs, level, uni(rng) * 2 * M_PI, offsetHz});
            };
            bool odd = false;
            for (double t = at(250'000); t < kSeconds * 1e6 - 200; t += 400'000 + at(200'000)) {
                const double lat = lat0 + t * 1e-9, lon = lon0 + t * 2e-9;
                const auto [yl, xl] = Testing::cprEncode(lat, lon, odd);
                auto f = Testing::positionFrame(icao, int(alt), odd, yl, xl);
                add(f, t);
                odd = !odd;
            }
            for (double t = at(250'000); t < kSeconds * 1e6 - 200; t += 400'000 + at(200'000)) {
                auto f = header17(icao, 19 << 3 | 1);
                f[5] = 0x00;
                f[6] = uint8_t(1 + a % 200);
                f[7] = uint8_t(0x80 | 0x01);
                f[8] = 0x40;
                f[9] = 0x20;
                add(f, t);
            }
            for (double t = at(5'000'000); t < kSeconds * 1e6 - 200; t += 5'000'000) {
                const std::array<int, 8> idx = {2, 1, 23, 48 + a / 100 % 10, 48 + a / 10 % 10, 48 + a % 10, 32, 32};
                auto f = Testing::identificationFrame(icao, idx);
                add(f, t);
            }
            for (double t = at(1'000'000); t < kSeconds * 1e6 - 200; t += 500'000 + at(1'000'000)) {
                std::vector<uint8_t> f = {0x5D, uint8_t(icao >> 16), uint8_t(icao >> 8), uint8_t(icao), 0, 0, 0};
                add(f, t);
            }
        }
        Testing::ModeSRenderer r2000(2e6, kNoiseSigmaCounts, 11);
        Testing::ModeSRenderer r2400(2.4e6, kNoiseSigmaCounts, 12);
        for (const auto& b : bursts) {
            r2000.add(b);
            r2400.add(b);
        }
        r2000.render(0, size_t(kSeconds * 2e6), iq2000);
        path2400 = (std::filesystem::temp_directory_path() /
                    ("quorvel-adsb-bench-" + std::to_string(getpid()) + ".iq"))
                       .string();
        ok = r2400.writeFile(path2400, uint64_t(kSeconds * 2.4e6));
    }
    ~Recording() {
        if (!path2400.empty()) std::remove(path2400.c_str());
    }
};

Recording& recording() {
    static Recording r;
    return r;
}

struct DecodeResult {
    uint64_t messages = 0;
    uint64_t falseMessages = 0;  // accepted from an address that never sent that format
};

// The program's path: bytes to magnitudes by table, then the scan, block
// by block as one stream.
DecodeResult decodeAll(const std::vector<uint8_t>& iq, const uint16_t* table, std::vector<uint16_t>& mags,
                       const std::set<std::pair<uint32_t, unsigned>>* sent, bool phaseRecovery = true) {
    ADSBDecoder decoder([] { return int64_t(0); });
    decoder.setPhaseRecovery(phaseRecovery);
    DecodeResult res;
    for (size_t at = 0; at + 4 <= iq.size(); at += kBlockBytes) {
        const size_t bytes = std::min(kBlockBytes, iq.size() - at);
        ADSBDecoder::toMagnitudes(iq.data() + at, bytes, table, mags);
        const auto sink = [&](ADSBMessage&& m) {
            ++res.messages;
            if (!sent) return;
            // Every accepted message must come from an aircraft that sent that format.
            if (!sent->count({m.icao, unsigned(m.df)})) ++res.falseMessages;
        };
        decoder.scanStream(mags.data(), mags.size(), int64_t(at / 4), sink, iq.data() + at);
    }
    return res;
}

void BM_ModeSDecoder_2Msps(benchmark::State& state) {
    Recording& rec = recording();
    std::vector<uint16_t> table(65536), mags;
    ADSBDecoder::fillMagnitudeTable(table.data());
    const DecodeResult check = decodeAll(rec.iq2000, table.data(), mags, &rec.sentAddresses);
    // A third of the bursts are too weak for any decoder at this noise level.
    if (check.messages < rec.bursts.size() * 35 / 100 || check.falseMessages) {
        state.SkipWithError("decoder output check failed");
        return;
    }
    uint64_t messages = 0;
    for (auto _ : state) {
        messages = decodeAll(rec.iq2000, table.data(), mags, nullptr).messages;
        benchmark::DoNotOptimize(messages);
    }
    const double samples = double(rec.iq2000.size() / 2);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples));
    state.counters["sent"] = double(rec.bursts.size());
    state.counters["messages"] = double(messages);
    state.counters["xRealTime"] =
        benchmark::Counter(double(state.iterations()) * samples / 2e6, benchmark::Counter::kIsRate);
}

void BM_Dump1090Mutability_2_4Msps(benchmark::State& state) {
    const std::string binary = findDump1090();
    if (binary.empty()) {
        state.SkipWithError("dump1090-mutability is not installed (apt-get install dump1090-mutability)");
        return;
    }
    Recording& rec = recording();
    if (!rec.ok) {
        state.SkipWithError("could not write the 2.4 MS/s recording");
        return;
    }
    double cpu = 0, cpuTotal = 0;
    uint64_t accepted = 0, zeroError = 0, inRecording = 0;
    std::string error;
    for (auto _ : state) {
        if (!runDump1090(binary, rec.path2400, rec.sentAddresses, cpu, accepted, zeroError, inRecording, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(cpu);
        cpuTotal += cpu;
    }
    state.counters["sent"] = double(rec.bursts.size());
    state.counters["messages"] = double(accepted);
    state.counters["messagesNoRepair"] = double(zeroError);
    state.counters["messagesInRecording"] = double(inRecording);
    state.counters["cpu_s"] = cpuTotal / double(state.iterations());
    state.counters["xRealTime"] = double(state.iterations()) * kSeconds / cpuTotal;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSeconds * 2.4e6));
}

// Runs `decodeOnce` per iteration, timing each by the process's CPU time
// (user and system) rather than the wall clock; returns the total CPU seconds.
template <class F>
double timeByProcessCpu(benchmark::State& state, F decodeOnce) {
    const auto seconds = [](const rusage& r) {
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + 1e-6 * double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    };
    double cpuTotal = 0;
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        decodeOnce();
        getrusage(RUSAGE_SELF, &after);
        const double cpu = seconds(after) - seconds(before);
        state.SetIterationTime(cpu > 0 ? cpu : 1e-6);
        cpuTotal += cpu;
    }
    return cpuTotal;
}

void BM_ModeSDecoder_2Msps_CpuSeconds(benchmark::State& state) {
    // The same decode as above, timed in process CPU seconds like the
    // reference, so the two "cpu_s" counters compare directly. Argument 0
    // turns off the second slicing of frames that start between samples.
    Recording& rec = recording();
    std::vector<uint16_t> table(65536), mags;
    ADSBDecoder::fillMagnitudeTable(table.data());
    uint64_t messages = 0;
    const double cpuTotal = timeByProcessCpu(
        state, [&] { messages = decodeAll(rec.iq2000, table.data(), mags, nullptr, state.range(0) != 0).messages; });
    state.counters["sent"] = double(rec.bursts.size());
    state.counters["messages"] = double(messages);
    state.counters["cpu_s"] = cpuTotal / double(state.iterations());
    state.counters["xRealTime"] = cpuTotal > 0 ? double(state.iterations()) * kSeconds / cpuTotal : 0;
}

// The recording's bursts under more noise: sigma 2 is a clean band, 6 a
// noisy one, 12 a band where most distant aircraft are lost in the noise.
const std::vector<uint8_t>& noisyRecording(int sigmaCounts) {
    static std::map<int, std::vector<uint8_t>> cache;
    auto& iq = cache[sigmaCounts];
    if (iq.empty()) {
        Testing::ModeSRenderer r(2e6, double(sigmaCounts), 500 + uint64_t(sigmaCounts));
        for (const auto& b : recording().bursts) r.add(b);
        r.render(0, size_t(kSeconds * 2e6), iq);
    }
    return iq;
}

void BM_ModeSDecoder_Noise_CpuPerAirSecond(benchmark::State& state) {
    // Frames and CPU per second of air as the noise rises: the decoder's
    // cost must stay flat (at sigma 12 no more than at sigma 6 plus a small
    // margin) while it still decodes what stands above the noise.
    Recording& rec = recording();
    const int sigma = int(state.range(0));
    const std::vector<uint8_t>& iq = noisyRecording(sigma);
    std::vector<uint16_t> table(65536), mags;
    ADSBDecoder::fillMagnitudeTable(table.data());
    const DecodeResult check = decodeAll(iq, table.data(), mags, &rec.sentAddresses);
    if (check.falseMessages || check.messages == 0) {
        state.SkipWithError("decoder output check failed: false messages, or none at all");
        return;
    }
    uint64_t messages = 0;
    const double cpuTotal = timeByProcessCpu(state, [&] { messages = decodeAll(iq, table.data(), mags, nullptr).messages; });
    state.counters["sent"] = double(rec.bursts.size());
    state.counters["framesPerAirSecond"] = double(messages) / kSeconds;
    state.counters["cpuMsPerAirSecond"] = 1000.0 * cpuTotal / double(state.iterations()) / kSeconds;
}

// Weak aircraft at every sampling phase. The same frames of traffic
// (kPhaseAircraft aircraft, three squitters each) are rendered at 2 MS/s
// for this decoder and at 2.4 MS/s for dump1090-mutability (with --fix),
// pulses at about half of full scale, with the frames' starts offset from
// each sample grid by a quarter of a sample times `quarter`. Counters:
// "right" frames decoded as sent (at their time), "false" anything else,
// "peerRight" / "peerFalse" the same of the reference, and the CPU of both
// per second of air. Under noise the decoder must make no false decode.
constexpr int kPhaseAircraft = 52;
constexpr double kPhaseFrameSpacingUs = 5000;  // frames never overlap
constexpr double kPhaseFirstUs = 1000;
constexpr double kPhaseAmplitudeCounts = 64;

struct PhaseCase {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> iq2000;
    std::string path2400;
    double airSeconds = 0;
    bool ok = false;

    PhaseCase(int sigma, int quarter) {
        frames = Testing::airTraffic(kPhaseAircraft, 1090);
        Testing::ModeSRenderer r2000(2e6, double(sigma), 700 + uint64_t(sigma * 4 + quarter));
        Testing::ModeSRenderer r2400(2.4e6, double(sigma), 900 + uint64_t(sigma * 4 + quarter));
        const uint64_t airSeed = uint64_t(85 + sigma * 4 + quarter);
        Testing::addSpacedFrames(r2000, frames, kPhaseFirstUs, kPhaseFrameSpacingUs, 0.25 * quarter, kPhaseAmplitudeCounts, airSeed);
        Testing::addSpacedFrames(r2400, frames, kPhaseFirstUs, kPhaseFrameSpacingUs, 0.25 * quarter, kPhaseAmplitudeCounts, airSeed);
        airSeconds = (2 * kPhaseFirstUs + double(frames.size()) * kPhaseFrameSpacingUs) * 1e-6;
        r2000.render(0, size_t(airSeconds * 2e6), iq2000);
        path2400 = (std::filesystem::temp_directory_path() /
                    ("quorvel-adsb-phase-" + std::to_string(getpid()) + ".iq"))
                       .string();
        ok = r2400.writeFile(path2400, uint64_t(airSeconds * 2.4e6));
    }
    ~PhaseCase() {
        if (!path2400.empty()) std::remove(path2400.c_str());
    }
};

void BM_ModeSDecoder_PhaseAndNoise(benchmark::State& state) {
    const int sigma = int(state.range(0)), quarter = int(state.range(1));
    PhaseCase c(sigma, quarter);
    std::vector<uint16_t> table(65536), mags;
    ADSBDecoder::fillMagnitudeTable(table.data());

    // Which frames came out right, and what else came out.
    Testing::SpacedFrameTally tally(c.frames, kPhaseFirstUs, kPhaseFrameSpacingUs, 0.25 * quarter);
    {
        ADSBDecoder decoder([] { return int64_t(0); });
        for (size_t at = 0; at + 4 <= c.iq2000.size(); at += kBlockBytes) {
            const size_t bytes = std::min(kBlockBytes, c.iq2000.size() - at);
            ADSBDecoder::toMagnitudes(c.iq2000.data() + at, bytes, table.data(), mags);
            decoder.scanStream(mags.data(), mags.size(), int64_t(at / 4), [&](ADSBMessage&& m) { tally.add(m); },
                               c.iq2000.data() + at);
        }
    }
    const double right = tally.right();
    const uint64_t falseFrames = uint64_t(tally.wrong());
    const double cpuTotal = timeByProcessCpu(state, [&] { benchmark::DoNotOptimize(decodeAll(c.iq2000, table.data(), mags, nullptr)); });
    state.counters["sent"] = double(c.frames.size());
    state.counters["right"] = right;
    state.counters["false"] = double(falseFrames);
    state.counters["cpuMsPerAirSecond"] = 1000.0 * cpuTotal / double(state.iterations()) / c.airSeconds;
    if (falseFrames) state.SkipWithError("false decode under noise");

    const std::string binary = findDump1090();
    if (binary.empty() || !c.ok) return;  // the reference's columns stay empty
    std::set<std::pair<uint32_t, unsigned>> sent;
    std::set<std::string> sentHex;
    for (const auto& f : c.frames) {
        sent.insert({uint32_t(f[1]) << 16 | f[2] << 8 | f[3], unsigned(f[0] >> 3)});
        std::string hex;
        char buf[3];
        for (uint8_t b : f) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            hex += buf;
        }
        sentHex.insert(hex);
    }
    double cpu = 0;
    uint64_t accepted = 0, zeroError = 0, inRecording = 0;
    std::string error;
    std::vector<std::string> printed;
    if (!runDump1090(binary, c.path2400, sent, cpu, accepted, zeroError, inRecording, error, {"--fix"}, &printed)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::set<std::string> peerRight;
    uint64_t peerFalse = 0;
    for (const auto& hex : printed) {
        if (sentHex.count(hex))
            peerRight.insert(hex);
        else
            ++peerFalse;
    }
    state.counters["peerRight"] = double(peerRight.size());
    state.counters["peerFalse"] = double(peerFalse);
    state.counters["peerCpuMsPerAirSecond"] = 1000.0 * cpu / c.airSeconds;
}

}  // namespace

BENCHMARK(BM_ModeSDecoder_PhaseAndNoise)
    ->ArgNames({"sigma", "quarterSample"})
    ->ArgsProduct({{8, 12, 14}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModeSDecoder_Noise_CpuPerAirSecond)
    ->ArgName("sigma")
    ->Arg(2)
    ->Arg(6)
    ->Arg(12)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModeSDecoder_2Msps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModeSDecoder_2Msps_CpuSeconds)
    ->ArgName("phaseRecovery")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dump1090Mutability_2_4Msps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
