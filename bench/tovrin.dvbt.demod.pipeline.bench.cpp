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

constexpr size_t kStreamSecondBytes = 2 * 2400000;  // 2.4 MS/s of I and Q bytes
constexpr size_t kBlockBytes = 262144;              // one streaming-thread read
constexpr int64_t kGreyFrameBytes = int64_t{kVideoFrameWidth} * kVideoFrameHeight;

// One second of stream with a fixed pattern no converter can shortcut.
const std::vector<uint8_t>& streamSecond() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kStreamSecondBytes);
        uint32_t x = 12345;
        for (auto& v : b) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
        return b;
    }();
    return bytes;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double childrenCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + 1e-6 * double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

void BM_PipelineGuiThreadPerStreamSecond(benchmark::State& state) {
    if (findFFmpegProgram().isEmpty()) {
        state.SkipWithError("ffmpeg is not installed (apt-get install ffmpeg)");
        return;
    }
    auto api = RtlSdrReplayApi::fromGenerator(
        [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) { std::fill(buffer, buffer + len, 0); });
    RTLSDRDevice device(api, std::make_shared<FakeAudioOutput>());
    device.connect(0);
    DVBTDemodPipeline pipeline(&device);
    // After the timing, a frame of known bytes must come out as grey pixels.
    bool checking = false, matched = false;
    size_t checkOffset = 0;
    QObject::connect(&pipeline, &DVBTDemodPipeline::videoFrameReady, [&](const QImage& frame) {
        if (!checking || matched) return;
        const auto& bytes = streamSecond();
        bool same = true;
        for (int y = 0; same && y < kVideoFrameHeight; y += 97)
            for (int x = 0; same && x < kVideoFrameWidth; ++x) {
                const uint8_t want = bytes[(checkOffset + size_t(y) * kVideoFrameWidth + size_t(x)) % bytes.size()];
                same = frame.pixel(x, y) == qRgb(want, want, want);
            }
        matched = same;
    });
    DVBTChannel channel;
    channel.channel = 21;
    channel.frequencyHz = 474e6;
    if (!pipeline.startViewing(channel)) {
        state.SkipWithError("the pipeline did not start");
        return;
    }
    // The test feeds the blocks itself, as the streaming thread would, so
    // every iteration is exactly one stream second.
    device.stopStreaming();
    // Runs the event loop, sleeping in it as the GUI thread does (a busy
    // wait would count as the pipeline's time), until done() or timeoutMs.
    auto runEventsUntil = [](const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs) {
            QEventLoop loop;
            QTimer::singleShot(2, &loop, &QEventLoop::quit);
            loop.exec();
        }
    };
    auto settle = [&](uint64_t wantFrames) {
        runEventsUntil(
            [&] {
                return pipeline.framesEmitted() + pipeline.framesDropped() >= wantFrames &&
                       pipeline.pendingIQBytes() == 0 && pipeline.bytesWaitingToWrite() == 0;
            },
            5000);
    };
    settle(0);
    const auto& bytes = streamSecond();
    const uint64_t droppedBefore = pipeline.droppedIQBytes() + pipeline.droppedWriteBytes();
    double cpuTotal = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        // Blocks at the stream's own pace, the GUI thread idle in between.
        QElapsedTimer wall;
        wall.start();
        for (size_t offset = 0; offset < bytes.size(); offset += kBlockBytes) {
            IQSamples block;
            block.data.assign(bytes.begin() + offset, bytes.begin() + std::min(bytes.size(), offset + kBlockBytes));
            pipeline.onIQSamples(block);
            const auto dueMs = qint64((offset + kBlockBytes) * 1000 / kStreamSecondBytes);
            runEventsUntil([&] { return wall.elapsed() >= dueMs; }, 2000);
        }
        // ffmpeg may hold the last frame or two back; they count next time.
        const uint64_t whole = pipeline.writtenIQBytes() / kGreyFrameBytes;
        settle(whole > 2 ? whole - 2 : 0);
        const double cpu = threadCpuSeconds() - start;
        state.SetIterationTime(cpu > 0 ? cpu : 1e-9);
        cpuTotal += cpu;
    }
    // Padding up to a frame boundary, then frames of known bytes; frames
    // ffmpeg still held from the timed part come out first.
    settle(0);
    const uint64_t fedBytes = pipeline.writtenIQBytes();
    const uint64_t frameStart = (fedBytes + kGreyFrameBytes - 1) / kGreyFrameBytes * kGreyFrameBytes;
    checkOffset = size_t(frameStart % bytes.size());
    std::vector<uint8_t> pad(frameStart - fedBytes, 0);
    IQSamples block;
    block.data = pad;
    if (!pad.empty()) pipeline.onIQSamples(block);
    QCoreApplication::processEvents();
    const uint64_t framesNow = pipeline.framesEmitted() + pipeline.framesDropped();
    checking = true;
    for (size_t offset = 0; offset < 8 * size_t(kGreyFrameBytes); offset += kBlockBytes) {
        block.data.clear();
        for (size_t k = 0; k < kBlockBytes; ++k) block.data.push_back(bytes[(checkOffset + offset + k) % bytes.size()]);
        pipeline.onIQSamples(block);
        QCoreApplication::processEvents();
    }
    settle(framesNow + 5);
    pipeline.stopViewing();
    if (!matched) {
        state.SkipWithError("the frames are not the stream's bytes in grey");
        return;
    }
    state.counters["gui_core_share"] = cpuTotal / double(state.iterations());
    state.counters["frames"] = double(pipeline.framesEmitted());
    state.counters["droppedBytes"] = double(pipeline.droppedIQBytes() + pipeline.droppedWriteBytes() - droppedBefore);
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
