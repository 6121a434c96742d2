// The GUI thread's share of a television viewing, measured the same way for
// every viewer that pipes the dongle's stream into ffmpeg (the DVB-T
// pipeline, the DVB-T2 and ATSC tabs' session): one second of a 2.4 MS/s
// stream fed block by block at the stream's own pace, the GUI thread idle
// in between, as CPU seconds of the GUI thread per stream second (manual
// time); afterwards frames of known bytes must come out as grey pixels.
#pragma once

#include "tovrin.audio.output.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.dvbt.ffmpeg.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace QELTQuorvel::bench {

constexpr size_t kStreamSecondBytes = 2 * 2400000;  // 2.4 MS/s of I and Q bytes
constexpr size_t kBlockBytes = 262144;              // one streaming-thread read
constexpr int64_t kGreyFrameBytes = int64_t{kVideoFrameWidth} * kVideoFrameHeight;

// One second of stream with a fixed pattern no converter can shortcut.
inline const std::vector<uint8_t>& streamSecond() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kStreamSecondBytes);
        uint32_t x = 12345;
        for (auto& v : b) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
        return b;
    }();
    return bytes;
}

// A connected dongle whose reads bring zeros (the benchmarks feed the
// blocks themselves).
inline std::unique_ptr<RTLSDRDevice> connectedZeroDongle() {
    auto api = RtlSdrReplayApi::fromGenerator(
        [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) { std::fill(buffer, buffer + len, 0); });
    auto device = std::make_unique<RTLSDRDevice>(api, std::make_shared<FakeAudioOutput>());
    device->connect(0);
    return device;
}

inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

inline double childrenCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + 1e-6 * double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

// Runs the event loop, sleeping in it as the GUI thread does (a busy wait
// would count as the viewer's time), until done() or timeoutMs.
inline void runEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Whether frames shown after `checking` is set carry the stream's bytes from
// checkOffset on, as grey pixels. Connect the viewer's frames to onFrame.
struct GreyFrameCheck {
    bool checking = false;
    bool matched = false;
    size_t checkOffset = 0;
    void onFrame(const QImage& frame) {
        if (!checking || matched) return;
        const auto& bytes = streamSecond();
        bool same = true;
        for (int y = 0; same && y < kVideoFrameHeight; y += 97)
            for (int x = 0; same && x < kVideoFrameWidth; ++x) {
                const uint8_t want = bytes[(checkOffset + size_t(y) * kVideoFrameWidth + size_t(x)) % bytes.size()];
                same = frame.pixel(x, y) == qRgb(want, want, want);
            }
        matched = same;
    }
};

// The timed loop and the check after it, for a viewing already started
// whose stream the caller has stopped (the loop feeds the blocks itself, as
// the streaming thread would, so every iteration is exactly one stream
// second). Viewer has framesEmitted, framesDropped, pendingIQBytes,
// bytesWaitingToWrite, writtenIQBytes, droppedIQBytes and droppedWriteBytes.
template <typename Viewer>
void measureGuiThreadPerStreamSecond(benchmark::State& state, Viewer& viewer,
                                     const std::function<void(const IQSamples&)>& feed, GreyFrameCheck& check) {
    auto settle = [&](uint64_t wantFrames) {
        runEventsUntil(
            [&] {
                return viewer.framesEmitted() + viewer.framesDropped() >= wantFrames && viewer.pendingIQBytes() == 0 &&
                       viewer.bytesWaitingToWrite() == 0;
            },
            5000);
    };
    settle(0);
    const auto& bytes = streamSecond();
    const uint64_t droppedBefore = viewer.droppedIQBytes() + viewer.droppedWriteBytes();
    double cpuTotal = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        for (size_t offset = 0; offset < bytes.size(); offset += kBlockBytes) {
            IQSamples block;
            block.data.assign(bytes.begin() + offset, bytes.begin() + std::min(bytes.size(), offset + kBlockBytes));
            feed(block);
            const auto dueMs = qint64((offset + kBlockBytes) * 1000 / kStreamSecondBytes);
            runEventsUntil([&] { return wall.elapsed() >= dueMs; }, 2000);
        }
        // ffmpeg may hold the last frame or two back; they count next time.
        const uint64_t whole = viewer.writtenIQBytes() / kGreyFrameBytes;
        settle(whole > 2 ? whole - 2 : 0);
        const double cpu = threadCpuSeconds() - start;
        state.SetIterationTime(cpu > 0 ? cpu : 1e-9);
        cpuTotal += cpu;
    }
    // Padding up to a frame boundary, then frames of known bytes; frames
    // ffmpeg still held from the timed part come out first.
    settle(0);
    const uint64_t fedBytes = viewer.writtenIQBytes();
    const uint64_t frameStart = (fedBytes + kGreyFrameBytes - 1) / kGreyFrameBytes * kGreyFrameBytes;
    check.checkOffset = size_t(frameStart % bytes.size());
    IQSamples block;
    block.data.assign(frameStart - fedBytes, 0);
    if (!block.data.empty()) feed(block);
    QCoreApplication::processEvents();
    const uint64_t framesNow = viewer.framesEmitted() + viewer.framesDropped();
    check.checking = true;
    for (size_t offset = 0; offset < 8 * size_t(kGreyFrameBytes); offset += kBlockBytes) {
        block.data.clear();
        for (size_t k = 0; k < kBlockBytes; ++k)
            block.data.push_back(bytes[(check.checkOffset + offset + k) % bytes.size()]);
        feed(block);
        QCoreApplication::processEvents();
    }
    settle(framesNow + 5);
    state.counters["gui_core_share"] = cpuTotal / double(state.iterations());
    state.counters["frames"] = double(viewer.framesEmitted());
    state.counters["droppedBytes"] = double(viewer.droppedIQBytes() + viewer.droppedWriteBytes() - droppedBefore);
}

}  // namespace QELTQuorvel::bench
