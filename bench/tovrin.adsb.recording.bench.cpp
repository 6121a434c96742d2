// What the Mode S decoder gives out on traffic no one tuned it on, side by
// side with Debian's dump1090-mutability (--fix). Each rendering is fresh
// moving traffic (tests/support/adsb.traffic.scenario.h: aircraft heard
// weakly, later clearly, levels spread +-6 dB, carrier offsets within
// +-100 kHz) drawn from a seed drawn at run time, rendered at 2 MS/s for
// this decoder (read as the program reads a recording, block by block as
// one stream on the recording's clock) and at 2.4 MS/s for the reference.
// Cells: noise sigma 8, 12 and 14 counts x frames starting 0, 1/4, 1/2 and
// 3/4 of a sample off the 2 MS/s grid. Per cell: the median right frames
// of both, every wrong frame of both (an address, field or time unlike
// what was sent; a repeat is not wrong), and every position this decoder
// gave further than 0.1 NM from the aircraft at that frame's time. The
// goal is no wrong frame and no wrong position in any cell.
//
//   QELT_BENCH_ADSB_SEED=N        repeat a run (the seed it printed)
//   QELT_BENCH_ADSB_RENDERINGS=N  renderings per cell (default 100)
//   QELT_BENCH_ADSB_THREADS=N     renderings at once (default half the cores)
//   QELT_BENCH_ADSB_ONE=S,Q,SEED  only that rendering (sigma, quarter, seed), with
//                                 every message given out
#include "bench.adsb.peer.h"
#include "bench.stream.h"
#include "tovrin.adsb.recording.h"

#include "../tests/support/adsb.traffic.scenario.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace QELTQuorvel;

namespace {

constexpr int kSigmas[] = {8, 12, 14};
constexpr int kDefaultRenderings = 100;
constexpr size_t kFaultLinesPerCell = 40;  // the rest are counted

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct Options {
    uint64_t seed = 0;
    int renderings = kDefaultRenderings;
    int threads = 1;
    bool one = false;  // only the rendering below
    int oneSigma = 0, oneQuarter = 0;
    uint64_t oneSeed = 0;
};
Options g_options;

struct Rendering {
    uint64_t seed = 0;
    int sent = 0, right = 0, wrong = 0, positions = 0, positionFaults = 0;
    int peerRight = 0, peerWrong = 0;
    bool peerRan = false;
    double cpuS = 0, peerCpuS = 0;
    std::vector<std::string> faults, peerFaults;
    std::string error;
};

std::string scratchPath(int worker, const char* rate) {
    const std::filesystem::path dir =
        std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    return (dir / ("quorvel-adsb-trust-" + std::to_string(getpid()) + "-" + std::to_string(worker) + "-" + rate + ".iq"))
        .string();
}

// `given`, when not null, receives every message this decoder gave out, in order.
Rendering render(int sigma, int quarter, uint64_t seed, int worker, const std::string& peer,
                 std::vector<ADSBMessage>* given = nullptr) {
    Rendering r;
    r.seed = seed;
    const Testing::Traffic traffic = Testing::makeTraffic(seed, 0.25 * quarter);
    const std::string path2000 = scratchPath(worker, "2000"), path2400 = scratchPath(worker, "2400");
    if (!Testing::renderTraffic(traffic, 2e6, sigma, splitmix(seed ^ 2000), path2000)) {
        r.error = "cannot write " + path2000;
        return r;
    }
    Testing::TrafficTally tally(traffic);
    const double cpu0 = bench::threadCpuSeconds();
    ADSBRecordingReplay replay(Testing::kTrafficEpochUs);
    const bool read = replay.run(path2000, nullptr, [&](const ADSBMessage& m) {
        tally.add(m);
        if (given) given->push_back(m);
    });
    r.cpuS = bench::threadCpuSeconds() - cpu0;
    std::remove(path2000.c_str());
    if (!read) r.error = replay.lastError();
    r.sent = tally.sent();
    r.right = tally.right();
    r.wrong = tally.wrong();
    r.positions = tally.positions();
    r.positionFaults = tally.positionFaults();
    r.faults = tally.faults();
    if (peer.empty()) return r;

    if (!Testing::renderTraffic(traffic, 2.4e6, sigma, splitmix(seed ^ 2400), path2400)) {
        r.error = "cannot write " + path2400;
        return r;
    }
    std::vector<std::string> printed;
    uint64_t accepted = 0, zeroError = 0, inRecording = 0;
    r.peerRan = bench::runDump1090(peer, path2400, {}, r.peerCpuS, accepted, zeroError, inRecording, r.error,
                                   {"--fix"}, &printed);
    std::remove(path2400.c_str());
    // Each frame sent counts once; the same frame printed again is a repeat.
    std::map<std::string, int> unheard;
    for (const auto& b : traffic.bursts) ++unheard[Testing::hexString(b.frame)];
    for (const auto& hex : printed) {
        const auto it = unheard.find(hex);
        if (it == unheard.end()) {
            ++r.peerWrong;
            r.peerFaults.push_back("gave " + hex + ", never sent");
        } else if (it->second > 0) {
            --it->second;
            ++r.peerRight;
        }
    }
    return r;
}

// The renderings of one cell, `threads` at once; each worker thread is
// joined before this returns.
std::vector<Rendering> renderCell(int sigma, int quarter, const std::vector<uint64_t>& seeds) {
    std::vector<Rendering> out(seeds.size());
    const std::string peer = bench::findDump1090();
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < g_options.threads; ++w)
        workers.emplace_back([&, w] {
            for (size_t k; (k = next.fetch_add(1)) < seeds.size();) out[k] = render(sigma, quarter, seeds[k], w, peer);
        });
    for (auto& t : workers) t.join();
    return out;
}

template <class F>
double median(const std::vector<Rendering>& rs, F value) {
    std::vector<double> v;
    for (const auto& r : rs) v.push_back(double(value(r)));
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

struct CellRow {
    int sigma = 0, quarter = 0, renderings = 0;
    double sent = 0, right = 0, peerRight = 0, cpuMs = 0, peerCpuMs = 0;
    int wrong = 0, wrongRenderings = 0, peerWrong = 0, positions = 0, positionFaults = 0;
    bool peer = false;
};
std::vector<CellRow> g_rows;

void BM_TrustOnMovingTraffic(benchmark::State& state, int sigma, int quarter) {
    std::vector<uint64_t> seeds;
    for (int k = 0; k < g_options.renderings; ++k)
        seeds.push_back(splitmix(g_options.seed ^ splitmix(uint64_t(sigma * 4 + quarter) << 32 | uint64_t(k))));
    std::vector<Rendering> rs;
    for (auto _ : state) {
        rs = renderCell(sigma, quarter, seeds);
        state.SetIterationTime(std::max(1e-9, median(rs, [](const Rendering& r) { return r.cpuS; })));
    }
    CellRow row{sigma, quarter, int(rs.size())};
    const double air = Testing::TrafficConfig().seconds;
    row.sent = median(rs, [](const Rendering& r) { return r.sent; });
    row.right = median(rs, [](const Rendering& r) { return r.right; });
    row.peerRight = median(rs, [](const Rendering& r) { return r.peerRight; });
    row.cpuMs = 1000 * median(rs, [](const Rendering& r) { return r.cpuS; }) / air;
    row.peerCpuMs = 1000 * median(rs, [](const Rendering& r) { return r.peerCpuS; }) / air;
    size_t shown = 0;
    std::string error;
    for (const auto& r : rs) {
        if (error.empty()) error = r.error;
        row.peer = row.peer || r.peerRan;
        row.wrong += r.wrong;
        row.wrongRenderings += (r.wrong + r.positionFaults) > 0;
        row.peerWrong += r.peerWrong;
        row.positions += r.positions;
        row.positionFaults += r.positionFaults;
        for (const auto& f : r.faults)
            if (shown++ < kFaultLinesPerCell)
                std::printf("  sigma %d quarter %d QELT_BENCH_ADSB_ONE=%d,%d,0x%016" PRIx64 ": %s\n", sigma, quarter,
                            sigma, quarter, r.seed, f.c_str());
    }
    if (shown > kFaultLinesPerCell) std::printf("  ... and %zu more\n", shown - kFaultLinesPerCell);
    if (!error.empty()) state.SkipWithError(error.c_str());
    state.counters["sent"] = row.sent;
    state.counters["right"] = row.right;
    state.counters["peerRight"] = row.peerRight;
    state.counters["wrong"] = row.wrong;
    state.counters["peerWrong"] = row.peerWrong;
    state.counters["positionFaults"] = row.positionFaults;
    g_rows.push_back(row);
}

void printTable() {
    std::printf("\nMode S trust on moving traffic: %d renderings per cell, seed 0x%016" PRIx64
                " (QELT_BENCH_ADSB_SEED=0x%016" PRIx64 " repeats it)\n",
                g_options.renderings, g_options.seed, g_options.seed);
    // Medians per rendering: sent, right, peerRight and the CPU columns;
    // totals over the cell: the rest ("faulty": renderings with a wrong
    // frame or position of this decoder).
    std::printf("sigma phase   sent  right peerRight  wrong  faulty peerWrong  positions posFaults  cpuMs/airS "
                "peerCpuMs/airS\n");
    for (const auto& r : g_rows) {
        char peerRight[16] = "-", peerWrong[16] = "-", peerCpu[16] = "-";
        if (r.peer) {
            std::snprintf(peerRight, sizeof peerRight, "%.1f", r.peerRight);
            std::snprintf(peerWrong, sizeof peerWrong, "%d", r.peerWrong);
            std::snprintf(peerCpu, sizeof peerCpu, "%.0f", r.peerCpuMs);
        }
        std::printf("%5d  %d/4  %6.1f %6.1f %9s %6d %7d %9s %10d %9d %11.0f %14s\n", r.sigma, r.quarter, r.sent,
                    r.right, peerRight, r.wrong, r.wrongRenderings, peerWrong, r.positions, r.positionFaults, r.cpuMs,
                    peerCpu);
    }
}

int runOne() {
    const std::string peer = bench::findDump1090();
    std::vector<ADSBMessage> given;
    const Rendering r = render(g_options.oneSigma, g_options.oneQuarter, g_options.oneSeed, 0, peer, &given);
    // Everything given out, in order, so a fault is seen among its neighbours.
    for (const auto& m : given) {
        std::printf("%.6f s %s", double(m.timestamp - Testing::kTrafficEpochUs) * 1e-6,
                    Testing::describeMessage(m).c_str());
        if (m.positionValid) std::printf(" at %.5f %.5f", m.lat, m.lon);
        std::printf("\n");
    }
    std::printf("sigma %d quarter %d seed 0x%016" PRIx64 ": sent %d, right %d, wrong %d, positions %d (%d wrong);"
                " reference: right %d, wrong %d%s\n",
                g_options.oneSigma, g_options.oneQuarter, r.seed, r.sent, r.right, r.wrong, r.positions,
                r.positionFaults, r.peerRight, r.peerWrong, peer.empty() ? " (not installed)" : "");
    for (const auto& f : r.faults) std::printf("  %s\n", f.c_str());
    for (const auto& f : r.peerFaults) std::printf("  reference %s\n", f.c_str());
    if (!r.error.empty()) std::fprintf(stderr, "%s\n", r.error.c_str());
    return r.error.empty() ? 0 : 1;
}

bool readOptions() {
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    g_options.threads = int(cores / 2);
    if (const char* s = std::getenv("QELT_BENCH_ADSB_SEED")) {
        g_options.seed = std::strtoull(s, nullptr, 0);
    } else {
        std::random_device device;
        g_options.seed = uint64_t(device()) << 32 | device();
    }
    if (const char* s = std::getenv("QELT_BENCH_ADSB_RENDERINGS")) g_options.renderings = std::max(1, std::atoi(s));
    if (const char* s = std::getenv("QELT_BENCH_ADSB_THREADS")) g_options.threads = std::max(1, std::atoi(s));
    if (const char* s = std::getenv("QELT_BENCH_ADSB_ONE")) {
        char* end = nullptr;
        g_options.oneSigma = int(std::strtol(s, &end, 10));
        if (*end == ',') g_options.oneQuarter = int(std::strtol(end + 1, &end, 10));
        if (*end == ',') g_options.oneSeed = std::strtoull(end + 1, &end, 0);
        if (*end != '\0' || g_options.oneQuarter < 0 || g_options.oneQuarter > 3) {
            std::fprintf(stderr, "QELT_BENCH_ADSB_ONE: want SIGMA,QUARTER,SEED, as the fault lines print it\n");
            return false;
        }
        g_options.one = true;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!readOptions()) return 2;
    if (g_options.one) return runOne();
    std::printf("Mode S trust on moving traffic: seed 0x%016" PRIx64 ", %d renderings per cell, %d at once%s\n",
                g_options.seed, g_options.renderings, g_options.threads,
                bench::findDump1090().empty() ? "; dump1090-mutability is not installed (apt-get install "
                                                "dump1090-mutability): its columns stay empty"
                                              : "");
    std::fflush(stdout);
    for (int sigma : kSigmas)
        for (int quarter = 0; quarter < 4; ++quarter)
            benchmark::RegisterBenchmark(("BM_TrustOnMovingTraffic/sigma:" + std::to_string(sigma) +
                                          "/quarterSample:" + std::to_string(quarter))
                                             .c_str(),
                                         BM_TrustOnMovingTraffic, sigma, quarter)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
