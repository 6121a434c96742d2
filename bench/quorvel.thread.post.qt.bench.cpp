// Cost of one hand-off to a QObject's thread: a call carrying a 450-point
// sweep (as the analysers' fan-out posts to the window), posted and then run
// from the event queue, through postToThread and through a plain queued
// QMetaObject::invokeMethod side by side. Outside a ThreadSanitizer build
// the two must take the same time: the helper adds nothing there.
#include "quorvel.thread.post.qt.h"

#include "bench.qt.main.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdint>
#include <vector>

using namespace QELTQuorvel;

namespace {

constexpr int kCallsPerBatch = 64;
constexpr size_t kSweepPoints = 450;

template <bool kThroughHelper>
void postAndRun(benchmark::State& state) {
    QObject target;
    const std::vector<float> sweep(kSweepPoints, 1.0f);
    int64_t pointsSeen = 0;
    int64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerBatch; ++i) {
            auto call = [&pointsSeen, sweep] { pointsSeen += static_cast<int64_t>(sweep.size()); };
            if constexpr (kThroughHelper) {
                postToThread(&target, std::move(call));
            } else {
                QMetaObject::invokeMethod(&target, std::move(call), Qt::QueuedConnection);
            }
        }
        QCoreApplication::sendPostedEvents(&target);
        posted += kCallsPerBatch;
    }
    if (pointsSeen != posted * static_cast<int64_t>(kSweepPoints)) state.SkipWithError("a posted call did not run");
    state.SetItemsProcessed(posted);
}

void BM_PostToThread(benchmark::State& state) { postAndRun<true>(state); }
void BM_PlainQueuedInvokeMethod(benchmark::State& state) { postAndRun<false>(state); }
BENCHMARK(BM_PostToThread);
BENCHMARK(BM_PlainQueuedInvokeMethod);

}  // namespace

QUORVEL_QT_BENCHMARK_MAIN_WITH(QCoreApplication)
