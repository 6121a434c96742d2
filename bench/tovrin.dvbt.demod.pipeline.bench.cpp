// The DVB-T video pipeline's share of the GUI thread: the CPU seconds the
// GUI thread spends per second of a 2.4 MS/s stream (draining the hand-off
// into ffmpeg, reading its output, cutting frames and copying them), side
// by side with ffmpeg alone converting the same bytes in the same run, both
// as CPU seconds per stream second (manual time); and the frame cutting
// alone. Goal: the GUI thread under a quarter of one core (0.25 s per
// stream second). The pipeline's time also holds the block copies that the
// streaming thread makes in the program (about a millisecond).
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.dvbt.demod.pipeline.h"
#include "tovrin.dvbt.ffmpeg.h"

#include "bench.qt.main.h"
#include "bench.stream.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>

#include <sys/resource.h>
#include <time.h>

#include <functional>
#include <memory>
#include <vector>

using namespace QELTQuorvel;

namespace {

using bench::childrenCpuSeconds;
using bench::kGreyFrameBytes;
using bench::streamSecond;

void BM_PipelineGuiThreadPerStreamSecond(benchmark::State& state) {
    if (findFFmpegProgram().isEmpty()) {
        state.SkipWithError("ffmpeg is not installed (apt-get install ffmpeg)");
        return;
    }
    const auto dongle = bench::connectedZeroDongle();
    RTLSDRDevice& device = *dongle;
    DVBTDemodPipeline pipeline(&device);
    bench::GreyFrameCheck check;
    QObject::connect(&pipeline, &DVBTDemodPipeline::videoFrameReady, [&](const QImage& frame) { check.onFrame(frame); });
    DVBTChannel channel;
    channel.channel = 21;
    channel.frequencyHz = 474e6;
    if (!pipeline.startViewing(channel)) {
        state.SkipWithError("the pipeline did not start");
        return;
    }
    device.stopStreaming();
    bench::measureGuiThreadPerStreamSecond(
        state, pipeline, [&](const IQSamples& block) { pipeline.onIQSamples(block); }, check);
    pipeline.stopViewing();
    if (!check.matched) state.SkipWithError("the frames are not the stream's bytes in grey");
}

// The cutting and copying alone: one stream second of ffmpeg output
// (15.6 frames) arriving in 64 KiB reads, as the pipe delivers it.
void BM_CutFramesPerStreamSecond(benchmark::State& state) {
    const auto& grey = streamSecond();
    QByteArray output;
    output.reserve(qsizetype(grey.size() * 3));
    for (uint8_t v : grey) output.append(3, char(v));
    constexpr qsizetype kRead = 65536;
    QImage last;
    uint64_t frames = 0;
    for (auto _ : state) {
        QByteArray buffer;
        for (qsizetype at = 0; at < output.size(); at += kRead) {
            buffer.append(output.constData() + at, std::min(kRead, output.size() - at));
            cutRgbFrames(buffer, kVideoFrameWidth, kVideoFrameHeight, [&](const QImage& frame) {
                last = frame;
                ++frames;
            });
        }
    }
    const uint8_t want = grey[size_t(kGreyFrameBytes) * 14];  // first pixel of the last whole frame
    if (frames != 15 * uint64_t(state.iterations()) || last.pixel(0, 0) != qRgb(want, want, want))
        state.SkipWithError("the frames cut are not the output's");
}

void BM_FFmpegAlonePerStreamSecond(benchmark::State& state) {
    const QString program = findFFmpegProgram();
    if (program.isEmpty()) {
        state.SkipWithError("ffmpeg is not installed (apt-get install ffmpeg)");
        return;
    }
    const auto& bytes = streamSecond();
    const QByteArray input(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    const qint64 wantOutput = qint64(bytes.size() / kGreyFrameBytes) * kRgbFrameBytes;
    double cpuTotal = 0;
    for (auto _ : state) {
        const double before = childrenCpuSeconds();
        QProcess ffmpeg;
        ffmpeg.start(program, ffmpegRawPictureArguments());
        if (!ffmpeg.waitForStarted(5000)) {
            state.SkipWithError("ffmpeg did not start");
            return;
        }
        ffmpeg.write(input);
        ffmpeg.closeWriteChannel();
        qint64 output = 0;
        while (ffmpeg.state() != QProcess::NotRunning || ffmpeg.bytesAvailable() > 0) {
            ffmpeg.waitForReadyRead(1000);
            output += ffmpeg.readAllStandardOutput().size();
            ffmpeg.readAllStandardError();
        }
        ffmpeg.waitForFinished(5000);
        const double cpu = childrenCpuSeconds() - before;
        if (output != wantOutput) {
            state.SkipWithError("ffmpeg wrote another amount of picture than the input holds");
            return;
        }
        state.SetIterationTime(cpu > 0 ? cpu : 1e-9);
        cpuTotal += cpu;
    }
    state.counters["ffmpeg_core_share"] = cpuTotal / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_PipelineGuiThreadPerStreamSecond)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutFramesPerStreamSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegAlonePerStreamSecond)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

QUORVEL_QT_BENCHMARK_MAIN();
