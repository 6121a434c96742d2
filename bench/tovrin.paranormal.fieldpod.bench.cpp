// Time of one Field Pod paint at 1280 × 720 while armed at level 5 with full
// histories (300 EMF readings, 300 temperatures): pod, lit LEDs with glows,
// sweep and both plots, as one animation frame and as the whole tab. The tab
// repaints 30 times a second while shown, so the goal for a frame is under
// 5 ms. Runs on the offscreen platform unless a display is set.
#include "tovrin.paranormal.fieldpod.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <random>

using namespace QELTQuorvel;

namespace {

// Speaks nothing: the benchmark times painting only.
class SilentSpeech : public SpeechOutput {
public:
    SpeechStart speak(const SpeechRequest&) override { return SpeechStart::Busy; }
};

// The pod armed at level 5 with full histories; null (and the state
// skipped) when the setup or the first painted image is not as expected.
std::unique_ptr<FieldPodWidget> armedPod(benchmark::State& state, QImage* target) {
    auto pod = std::make_unique<FieldPodWidget>(nullptr, std::make_shared<SilentSpeech>());
    pod->resize(1280, 720);
    pod->setLearnRate(0.0);
    pod->onStartClicked();
    std::mt19937 rng(11);
    std::normal_distribution<double> field(10.0, 4.0);
    std::normal_distribution<double> air(20.0, 1.5);
    pod->onEMFReading(10.0, 0.0);
    for (int i = 0; i < 300; ++i) {
        pod->onEMFReading(field(rng), 0.0);
        pod->onTemperature(air(rng));
    }
    pod->onEMFReading(40.0, 0.0);  // level 5: every LED lit
    if (pod->level() != 5 || pod->emfHistory().size() != 300 || pod->temperatureHistory().size() != 300) {
        state.SkipWithError("the pod is not armed at level 5 with full histories");
        return nullptr;
    }
    pod->render(target);
    // LED 5 of the 1280 × 720 layout sits left of the centre, lit magenta.
    if (target->pixelColor(fieldPodGeometry(1280, 720).leds[4] + QPoint(8, 8)).red() < 120) {
        state.SkipWithError("LED 5 is not lit in the painted image");
        return nullptr;
    }
    return pod;
}

// One animation frame: what the 33 ms timer repaints (the area below the
// controls: pod, LEDs, sweep and both plots).
void BM_PaintFieldPodFrame(benchmark::State& state) {
    QImage target(1280, 720, QImage::Format_ARGB32_Premultiplied);
    const auto pod = armedPod(state, &target);
    if (!pod) return;
    const QRegion painted(0, 220, 1280, 500);
    for (auto _ : state) {
        pod->render(&target, QPoint(), painted);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_PaintFieldPodFrame)->Unit(benchmark::kMillisecond);

// The whole tab with its controls, as when it is first shown.
void BM_PaintFieldPodWhole(benchmark::State& state) {
    QImage target(1280, 720, QImage::Format_ARGB32_Premultiplied);
    const auto pod = armedPod(state, &target);
    if (!pod) return;
    for (auto _ : state) {
        pod->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_PaintFieldPodWhole)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
