// Renders a synthetic 1090 MHz recording of unsigned 8-bit interleaved I/Q
// (as rtl_sdr writes it) for the CPU comparison in bench/: the same bursts
// at any sample rate, so this decoder (2 MS/s) and another (2.4 MS/s) read
// the same air.
//
//   adsb-render [--rate S/s] [--sigma COUNTS] [--seconds S] [--seed N] [--noise-only | --moving N] FILE
//
// Traffic: the 15 squitters of five aircraft in cruise, sent over and over
// one every 5 ms, each at 60 counts +-6 dB (drawn per burst), its carrier
// 50 kHz off the tuned centre; --noise-only leaves them out. --moving N
// renders instead N aircraft flying straight near a site the seed draws
// (tests/support/adsb.traffic.scenario.h, each heard clearly), and prints
// that site ("site LAT LON") so that a radar can be centred on it.
#include "adsb.signal.render.h"
#include "adsb.traffic.scenario.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace QELTQuorvel;

int main(int argc, char** argv) {
    double rate = 2e6, sigma = 4, seconds = 60;
    uint64_t seed = 1;
    bool noiseOnly = false;
    int moving = 0;
    const char* path = nullptr;
    for (int k = 1; k < argc; ++k) {
        auto value = [&] { return k + 1 < argc ? argv[++k] : nullptr; };
        const char* v = nullptr;
        if (!std::strcmp(argv[k], "--rate") && (v = value())) rate = std::atof(v);
        else if (!std::strcmp(argv[k], "--sigma") && (v = value())) sigma = std::atof(v);
        else if (!std::strcmp(argv[k], "--seconds") && (v = value())) seconds = std::atof(v);
        else if (!std::strcmp(argv[k], "--seed") && (v = value())) seed = std::strtoull(v, nullptr, 0);
        else if (!std::strcmp(argv[k], "--noise-only")) noiseOnly = true;
        else if (!std::strcmp(argv[k], "--moving") && (v = value())) moving = std::atoi(v);
        else if (argv[k][0] != '-' && !path) path = argv[k];
        else {
            std::fprintf(stderr, "usage: adsb-render [--rate S/s] [--sigma COUNTS] [--seconds S] [--seed N] "
                                 "[--noise-only | --moving N] FILE\n");
            return 2;
        }
    }
    if (!path || rate < 1e6 || seconds <= 0) return 2;
    Testing::ModeSRenderer r(rate, sigma, seed);
    if (moving > 0) {
        Testing::TrafficConfig config;
        config.aircraft = moving;
        config.seconds = seconds;
        config.weakAmplitude = config.clearAmplitude = 60;
        const Testing::Traffic traffic = Testing::makeTraffic(seed, 0.0, config);
        for (const auto& b : traffic.bursts) r.add(b);
        double lat = 0, lon = 0;
        for (const auto& a : traffic.aircraft) lat += a.lat0 / moving, lon += a.lon0 / moving;
        std::printf("site %.4f %.4f\n", lat, lon);
    } else if (!noiseOnly) {
        const auto frames = Testing::airTraffic(5, seed);
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> db(-6.0, 6.0), turn(0.0, 2 * M_PI);
        constexpr double kSpacingUs = 5000, kLevel = 60, kOffsetHz = 50e3;
        for (size_t k = 0; (double(k) + 1) * kSpacingUs < seconds * 1e6; ++k)
            r.add({frames[k % frames.size()], 1000.0 + double(k) * kSpacingUs, kLevel * std::pow(10.0, db(rng) / 20.0),
                   turn(rng), kOffsetHz});
    }
    if (!r.writeFile(path, uint64_t(seconds * rate))) {
        std::fprintf(stderr, "adsb-render: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
