// Time of the GUI-thread display step of a 16 MiB companion sensor alert:
// the console and alerts-dock lines (cut to a few kilobytes) and the
// temperature reading over the whole payload. The goal is under 50 ms, so
// the window never freezes on a huge alert.
// Runs on the offscreen platform unless a display is set.
#include "tovrin.main.window.h"

#include "fake.window.services.h"
#include "quorvel.ipc.bridge.h"
#include "tovrin.main.ipc.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <cstdlib>
#include <memory>

using namespace QELTQuorvel;

namespace {

void BM_ShowHugeSensorAlert(benchmark::State& state) {
    auto window = std::make_unique<TovrinMainWindow>(test::isolatedWindowEnvironment(), BootMessageCallback{});
    window->clearLogCallback();
    IPCMessage alert;
    alert.type = 2;
    alert.payload = "{\"sensor_type\":0,\"note\":\"" + std::string(16u << 20, 'a') + "\",\"sensor_value\":17.8}";
    for (auto _ : state) window->showSensorAlert(alert);
    // Checked after the timing: the dock holds the cut line, never the whole.
    const QString last = window->alertsView()->document()->lastBlock().text();
    if (!last.endsWith(QString::fromUtf8("a\u2026")) || last.size() > 8 * 1024)
        state.SkipWithError("the alerts dock does not hold the cut payload");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShowHugeSensorAlert)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QELT_AUDIO_INPUT", "none", 0);  // the window's Audio Monitor opens no microphone
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
