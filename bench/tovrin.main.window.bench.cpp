// Time of one appendLog into a debug console that already holds its 5 000
// newest lines, so the oldest are being dropped (in batches): once with the
// console built but not on screen, once with its dock shown (floating), so
// the text layout is part of the time. The goal is under 1 ms per line on
// average.
// Runs on the offscreen platform unless a display is set.
#include "tovrin.main.window.h"

#include "fake.window.services.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDockWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <cstdlib>
#include <memory>

using namespace QELTQuorvel;

namespace {

// A console line of the usual length, as the RF Explorer writes per sweep.
QString sweepLine(int64_t n) {
    return QStringLiteral("[RF Explorer] Sweep: 112 pts, peak -61.5 dBm (#%1)").arg(n);
}

void appendIntoFullConsole(benchmark::State& state, bool shown) {
    auto window = std::make_unique<TovrinMainWindow>(test::isolatedWindowEnvironment(), BootMessageCallback{});
    window->clearLogCallback();
    if (shown) {
        window->consoleDock()->setFloating(true);
        window->consoleDock()->show();
        QCoreApplication::processEvents();
    }
    QTextDocument* document = window->consoleView()->document();
    // Full, and bounded: the newest kMaxViewLines at least, a trim batch more at most.
    auto full = [document](int64_t written) {
        return document->blockCount() >= TovrinMainWindow::kMaxViewLines &&
               document->blockCount() <= TovrinMainWindow::kMaxViewLines + TovrinMainWindow::kViewTrimBatchLines &&
               document->lastBlock().text().endsWith(sweepLine(written - 1)) &&
               document->findBlockByNumber(document->blockCount() - TovrinMainWindow::kMaxViewLines)
                   .text()
                   .endsWith(sweepLine(written - TovrinMainWindow::kMaxViewLines));
    };
    int64_t n = 0;
    for (; n < TovrinMainWindow::kMaxViewLines; ++n) window->appendLog(sweepLine(n));
    if (!full(n)) {
        state.SkipWithError("the console does not hold the newest 5000 lines");
        return;
    }
    for (auto _ : state) window->appendLog(sweepLine(n++));
    if (!full(n)) {
        state.SkipWithError("the console lost its limit or its newest lines");
        return;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_AppendLogIntoFullConsole(benchmark::State& state) { appendIntoFullConsole(state, false); }
void BM_AppendLogIntoFullShownConsole(benchmark::State& state) { appendIntoFullConsole(state, true); }
BENCHMARK(BM_AppendLogIntoFullConsole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendLogIntoFullShownConsole)->Unit(benchmark::kMicrosecond);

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
