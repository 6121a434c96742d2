// Band work: every row is handed out exactly once whatever the height and
// band size, the bands really share threads on a multi-core machine, the
// caller sees every band's writes, and callers on several threads at once
// each finish their own bands.
#include "tovrin.camera.picture.bands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace QELTQuorvel;
using CameraPixels::forEachBand;

TEST(CameraPictureBands, EveryRowIsHandedOutOnceInWholeBands) {
    struct Case {
        int height;
        int bandRows;
        int minParallelRows;
    };
    for (const Case c : {Case{0, 32, 64}, Case{-5, 32, 64}, Case{1, 32, 64}, Case{63, 32, 64}, Case{64, 32, 64},
                         Case{65, 32, 64}, Case{720, 32, 64}, Case{1080, 7, 64}, Case{100, 0, 1}, Case{3, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << "height " << c.height << ", bands of " << c.bandRows);
        std::vector<std::atomic<int>> hits(size_t(std::max(0, c.height)));
        std::atomic<int> oversized{0};
        forEachBand(
            c.height, c.bandRows,
            [&](int y0, int rows) {
                if (rows > std::max(1, c.bandRows) || rows < 1 || y0 % std::max(1, c.bandRows) != 0) ++oversized;
                for (int y = y0; y < y0 + rows; ++y) hits[size_t(y)].fetch_add(1);
            },
            c.minParallelRows);
        EXPECT_EQ(oversized.load(), 0);
        for (int y = 0; y < c.height; ++y) ASSERT_EQ(hits[size_t(y)].load(), 1) << "row " << y;
    }
}

TEST(CameraPictureBands, BandsRunOnSeveralThreadsAndTheirWritesAreSeenAfterwards) {
    if (CameraPixels::pictureBandHelpers() == 0) GTEST_SKIP() << "a single-core machine has no helpers";
    constexpr int kHeight = 1024;
    std::vector<int> rows(kHeight, 0);  // plain memory: the call's return is what makes it visible
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // Slow bands, so the helpers wake before the caller has taken them all.
    for (int attempt = 0; attempt < 20 && threads.size() < 2; ++attempt) {
        forEachBand(kHeight, 8, [&](int y0, int n) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int y = y0; y < y0 + n; ++y) rows[size_t(y)] += y;
        });
    }
    EXPECT_GE(threads.size(), 2u);
    // Every attempt added each row once.
    const int attempts = rows[1];
    for (int y = 0; y < kHeight; ++y) ASSERT_EQ(rows[size_t(y)], y * attempts) << "row " << y;
}

TEST(CameraPictureBands, CallersOnSeveralThreadsEachFinishTheirOwnBands) {
    constexpr int kCallers = 4;
    constexpr int kRounds = 50;
    std::vector<std::vector<int>> pictures(kCallers, std::vector<int>(256, 0));
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < kRounds; ++round)
                forEachBand(256, 16, [&](int y0, int n) {
                    for (int y = y0; y < y0 + n; ++y) ++pictures[size_t(c)][size_t(y)];
                });
        });
    for (std::thread& t : callers) t.join();
    for (int c = 0; c < kCallers; ++c)
        for (int y = 0; y < 256; ++y) ASSERT_EQ(pictures[size_t(c)][size_t(y)], kRounds) << "caller " << c << " row " << y;
}
