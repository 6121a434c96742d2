// The Audio Monitor's two costs per captured block: one GUI update (the
// 2048-point analysis, the 64 bands, the infrasound measurement and the
// detections; goal under 300 µs) and one paint of a full picture at
// 1280 x 800 (goal under 4 ms). The input is a fake microphone fed with a
// 1 kHz tone over a 19 Hz one, so every part of the update and the picture
// runs. Offscreen.
#include "tovrin.audio.monitor.h"

#include "tovrin.audio.recorder.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

using namespace QELTQuorvel;
using namespace QELTQuorvel::audiomonitor;

namespace {

struct Fixture {
    Fixture() {
        QDir::setCurrent(dir.path());  // the recorder's "recordings" folder
        widget = std::make_unique<AudioMonitorWidget>(nullptr, [this] {
            auto in = std::make_unique<FakeAudioInput>();
            input = in.get();
            return std::make_unique<AudioRecorder>(std::move(in));
        });
        widget->resize(1280, 800);
        widget->startMonitoring();
        std::vector<float> block(4800);
        for (int b = 0; b < 12; ++b) {  // 1.2 s, so the infrasound measurement runs
            for (size_t k = 0; k < block.size(); ++k) {
                const double t = double(size_t(b) * block.size() + k) / 48000.0;
                block[k] = float(0.4 * std::sin(2 * std::numbers::pi * 1000.0 * t) +
                                 0.3 * std::sin(2 * std::numbers::pi * 19.0 * t));
            }
            input->push(block);
            QCoreApplication::processEvents();
        }
    }
    QTemporaryDir dir;
    FakeAudioInput* input = nullptr;
    std::unique_ptr<AudioMonitorWidget> widget;
};

void BM_GuiUpdate(benchmark::State& state) {
    Fixture f;
    f.widget->runUpdate();
    const AudioMonitorWidget::Snapshot s = f.widget->snapshot();
    const int loudest = loudestBand(s.bands);
    if (!(bandLowHz(loudest) <= 1000.0 && 1000.0 < bandLowHz(loudest + 1)) || !s.infrasoundActive) {
        state.SkipWithError("the update did not find the 1 kHz tone and the 19 Hz infrasound");
        return;
    }
    for (auto _ : state) f.widget->runUpdate();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuiUpdate)->Unit(benchmark::kMicrosecond);

void BM_Paint1280x800(benchmark::State& state) {
    Fixture f;
    f.widget->runUpdate();
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    f.widget->render(&image);
    if (image.pixelColor(640, 500) == QColor(10, 14, 26) && image.pixelColor(1240, 700) == QColor(10, 14, 26)) {
        state.SkipWithError("nothing was painted");
        return;
    }
    for (auto _ : state) f.widget->render(&image);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Paint1280x800)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
