// The DVB-T2 tab's watch on the GUI thread: the CPU seconds the GUI thread
// spends per second of a 2.4 MS/s stream (the hand-off into ffmpeg, reading
// its output, cutting the pictures and handing them to the tab's picture),
// measured as the DVB-T pipeline's benchmark measures it. Goal: under a
// quarter of one core (0.25 s per stream second).
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.dvbt2.scanner.h"

#include "bench.qt.main.h"
#include "bench.stream.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

using namespace QELTQuorvel;

namespace {

void BM_Dvbt2WatchGuiThreadPerStreamSecond(benchmark::State& state) {
    if (locateTvFFmpeg(ProgramSearch::fromEnvironment()).isEmpty() || findFFmpegProgram().isEmpty()) {
        state.SkipWithError("ffmpeg is not installed (apt-get install ffmpeg)");
        return;
    }
    const auto dongle = bench::connectedZeroDongle();
    RTLSDRDevice& device = *dongle;
    DVBT2ScannerWidget tab(&device);
    TvDecodeSession& session = *tab.session();
    bench::GreyFrameCheck check;
    QObject::connect(&session, &TvDecodeSession::frameReady, [&](const QImage& frame) { check.onFrame(frame); });
    tab.watchChannel(dvbt2ScanPlan().channels().front());
    if (!tab.isDecoding()) {
        state.SkipWithError("the watch did not start");
        return;
    }
    device.stopStreaming();
    bench::measureGuiThreadPerStreamSecond(
        state, session, [&](const IQSamples& block) { session.onIQBlock(block); }, check);
    session.stop();
    if (!check.matched) state.SkipWithError("the frames are not the stream's bytes in grey");
}

}  // namespace

BENCHMARK(BM_Dvbt2WatchGuiThreadPerStreamSecond)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

QUORVEL_QT_BENCHMARK_MAIN_WITH(QApplication);
