// Time of the display step of companion sensor alerts: a 16 MiB alert cut
// and read (on the receive thread in the program) and shown on the console
// and alerts dock; and the GUI thread's share of a flood, a full batch of
// the window's feed (64 KiB alerts, each cut for a line, as many as the
// feed's bounds let wait) into views full of them. The goal for each is under 50 ms, so
// the window never freezes on a huge alert nor falls behind a flooding peer
// (a reading waits for at most one batch).
// Runs on the offscreen platform unless a display is set.
#include "tovrin.main.window.h"

#include "fake.window.services.h"
#include "quorvel.ipc.bridge.h"
#include "tovrin.main.ipc.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace QELTQuorvel;

namespace {

void BM_ShowHugeSensorAlert(benchmark::State& state) {
    auto window = std::make_unique<TovrinMainWindow>(test::isolatedWindowEnvironment(), BootMessageCallback{});
    window->clearLogCallback();
    IPCMessage alert;
    alert.type = 2;
    alert.payload = "{\"sensor_type\":0,\"note\":\"" + std::string(16u << 20, 'a') + "\",\"sensor_value\":17.8}";
    for (auto _ : state) window->showSensorAlerts({sensorAlertForWindow(alert)}, 0);
    // Checked after the timing: the dock holds the cut line, never the whole.
    const QString last = window->alertsView()->document()->lastBlock().text();
    if (!last.endsWith(QString::fromUtf8("a\u2026")) || last.size() > 8 * 1024)
        state.SkipWithError("the alerts dock does not hold the cut payload");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShowHugeSensorAlert)->Unit(benchmark::kMillisecond);

void BM_ShowFullBatchOfSensorAlerts(benchmark::State& state) {
    auto window = std::make_unique<TovrinMainWindow>(test::isolatedWindowEnvironment(), BootMessageCallback{});
    window->clearLogCallback();
    window->show();  // a view that is not shown is not laid out
    IPCMessage alert;
    alert.type = 2;
    alert.payload = "{\"sensor_type\":1,\"note\":\"" + std::string(64u << 10, 'b') + "\",\"sensor_value\":3}";
    const ShownSensorAlert shown = sensorAlertForWindow(alert);
    const size_t fit = std::max<size_t>(1, TovrinMainWindow::kMaxPendingSensorAlertBytes / shown.payload.size());
    const std::vector<ShownSensorAlert> batch(std::min(TovrinMainWindow::kMaxPendingSensorAlerts, fit), shown);
    // As a long flood leaves them: both views full of such lines, so every
    // few batches drop the oldest.
    while (window->alertsView()->document()->blockCount() < TovrinMainWindow::kMaxViewLines)
        window->showSensorAlerts(batch, 0);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        window->showSensorAlerts(batch, 1);
        QCoreApplication::processEvents();  // the layout and paint the batch causes
    }
    const QString last = window->alertsView()->document()->lastBlock().text();
    if (!last.endsWith(QString::fromUtf8("b\u2026")) || last.size() > 8 * 1024)
        state.SkipWithError("the alerts dock does not hold the cut payload");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
}
BENCHMARK(BM_ShowFullBatchOfSensorAlerts)->Unit(benchmark::kMillisecond);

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
