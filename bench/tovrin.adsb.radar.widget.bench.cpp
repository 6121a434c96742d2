// One paint of the ADS-B radar at 1200 x 900 with 300 aircraft, each with a
// full 200-point trail and "trailPoints" 200: every layer on, every trail
// point projected and drawn. Goal: under 15 ms a paint. Runs on the
// offscreen platform unless a display is set.
#include "tovrin.adsb.radar.widget.h"
#include "tovrin.adsb.tracker.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <random>

using namespace QELTQuorvel;

namespace {

constexpr int kAircraft = 300;
constexpr int kTrail = 200;
constexpr int64_t kNowUs = 1'700'000'000'000'000;

// 300 aircraft within 85 NM of the default centre, flying straight with a
// position every 2 s, fed to the tracker as decoded messages would be.
void fillTracker(ADSBTracker& tracker) {
    std::mt19937_64 rng(1090);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    for (int a = 0; a < kAircraft; ++a) {
        const uint32_t icao = 0xA00000 + uint32_t(a);
        const double bearing = uni(rng) * 2 * M_PI, reachDeg = 1.0 * std::sqrt(uni(rng));
        const double lat0 = ADSBRadarWidget::kDefaultCenterLat + reachDeg * std::cos(bearing);
        const double lon0 = ADSBRadarWidget::kDefaultCenterLon + reachDeg * std::sin(bearing) / 0.67;
        const double heading = uni(rng) * 360, stepDeg = 0.002;
        for (int k = 0; k < kTrail; ++k) {
            ADSBMessage m;
            m.icao = icao;
            m.df = 17;
            m.kind = 1;
            m.positionValid = true;
            m.altitude = 30000;
            m.lat = lat0 + k * stepDeg * std::cos(heading * M_PI / 180);
            m.lon = lon0 + k * stepDeg * std::sin(heading * M_PI / 180) / 0.67;
            m.timestamp = kNowUs - int64_t(kTrail - k) * 2'000'000;
            tracker.processMessage(m);
        }
        ADSBMessage v;
        v.icao = icao;
        v.df = 17;
        v.kind = 2;
        v.velocityValid = true;
        v.speed = 420;
        v.heading = heading;
        v.timestamp = kNowUs;
        tracker.processMessage(v);
        ADSBMessage id;
        id.icao = icao;
        id.df = 17;
        id.kind = 0;
        id.callsign = "TST" + std::to_string(a);
        id.timestamp = kNowUs;
        tracker.processMessage(id);
    }
}

void BM_RadarPaint_1200x900_300Tracks_200PointTrails(benchmark::State& state) {
    ADSBTracker tracker(nullptr, [] { return kNowUs; });
    fillTracker(tracker);
    ADSBRadarWidget radar(&tracker);
    radar.resize(1200, 900);
    radar.setTrailPoints(200);
    QImage image(radar.size(), QImage::Format_ARGB32_Premultiplied);
    radar.render(&image);
    // Checked before timing: every aircraft drawn, with its whole trail.
    if (radar.lastDrawnCount() != kAircraft || radar.lastCountedCount() != kAircraft) {
        state.SkipWithError("not every aircraft was drawn");
        return;
    }
    for (auto _ : state) {
        radar.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["aircraft"] = radar.lastDrawnCount();
    state.counters["trailDots"] = double(kAircraft * (kTrail - 1));
}

}  // namespace

BENCHMARK(BM_RadarPaint_1200x900_300Tracks_200PointTrails)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
