// The stall rule of a running camera on a clock the test moves: a silence
// just past the floor or past three of a slow camera's frame intervals is
// a stall, one just short of it is not; a long stall is told once; frames
// coming back end it, and the gap that was the stall is no frame interval.
#include "tovrin.camera.stall.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

namespace {

using Change = CameraStallWatch::Change;

// Starts a watch at 0 and feeds `frames` frames `intervalMs` apart; the
// last one comes at the returned time.
int64_t runFrames(CameraStallWatch& watch, int frames, int64_t intervalMs) {
    watch.start(0);
    int64_t now = 0;
    for (int k = 1; k < frames; ++k) {
        now += intervalMs;
        watch.frame(now);
        EXPECT_EQ(watch.check(now), Change::None);
    }
    return now;
}

}  // namespace

TEST(CameraStallWatch, ASilencePastThresholdIsAStallAndOneShortOfItIsNot) {
    const struct {
        const char* name;
        int64_t intervalMs;  // the camera's frame interval
        int64_t silenceMs;   // after its last frame
        Change want;
    } kCases[] = {
        {"fast-camera-just-past-the-floor", 33, CameraStallWatch::kMinStallMs, Change::Stalled},
        {"fast-camera-just-short-of-the-floor", 33, CameraStallWatch::kMinStallMs - 1, Change::None},
        {"slow-camera-just-past-three-intervals", 1000, 3000, Change::Stalled},
        {"slow-camera-three-intervals-less-1ms", 1000, 2999, Change::None},
        {"slow-camera-past-the-floor-only", 1000, 2500, Change::None},
        {"long-stall", 33, 10 * 60 * 1000, Change::Stalled},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CameraStallWatch watch;
        const int64_t last = runFrames(watch, 10, c.intervalMs);
        EXPECT_EQ(watch.check(last + c.silenceMs), c.want);
        EXPECT_EQ(watch.stalled(), c.want == Change::Stalled);
    }
}

TEST(CameraStallWatch, ARunWithOnlyItsFirstFrameStallsAfterTheFloor) {
    CameraStallWatch watch;
    watch.start(5000);
    EXPECT_EQ(watch.check(5000 + CameraStallWatch::kMinStallMs - 1), Change::None);
    EXPECT_EQ(watch.check(5000 + CameraStallWatch::kMinStallMs), Change::Stalled);
}

TEST(CameraStallWatch, ALongStallIsToldOnceAndFramesComingBackEndIt) {
    CameraStallWatch watch;
    const int64_t last = runFrames(watch, 30, 33);
    EXPECT_EQ(watch.check(last + 2100), Change::Stalled);
    for (int64_t later : {3000, 10000, 600000}) EXPECT_EQ(watch.check(last + later), Change::None) << later;
    EXPECT_TRUE(watch.stalled());

    const int64_t back = last + 600000;
    watch.frame(back);
    EXPECT_EQ(watch.check(back), Change::Resumed);
    EXPECT_EQ(watch.lastStallMs(), 600000);
    EXPECT_FALSE(watch.stalled());
    EXPECT_EQ(watch.check(back + 10), Change::None);

    // The ten-minute gap did not become the frame interval: the camera is
    // held to the floor again, not to thirty minutes.
    EXPECT_EQ(watch.thresholdMs(), CameraStallWatch::kMinStallMs);
    EXPECT_EQ(watch.check(back + CameraStallWatch::kMinStallMs), Change::Stalled);
}

TEST(CameraStallWatch, ANewRunForgetsTheOldOnesStall) {
    CameraStallWatch watch;
    const int64_t last = runFrames(watch, 5, 1000);
    EXPECT_EQ(watch.check(last + 5000), Change::Stalled);
    watch.start(last + 6000);
    EXPECT_FALSE(watch.stalled());
    EXPECT_EQ(watch.thresholdMs(), CameraStallWatch::kMinStallMs);
    EXPECT_EQ(watch.check(last + 6001), Change::None);
}

TEST(CameraStallTexts, SayWhenTheFramesStoppedAndHowLongTheyWereGone) {
    const QTime since(11, 2, 3);
    EXPECT_EQ(cameraStallStatusText(since), "Camera not responding since 11:02:03 - last picture held");
    EXPECT_EQ(cameraStallConsoleLine("QDM Camera", "Desk Cam", since, 2049),
              "[WARN] QDM Camera: Desk Cam not responding since 11:02:03 (no frame for 2.0 s), last picture held");
    EXPECT_EQ(cameraResumedConsoleLine("Skeleton Camera", "Desk Cam", 12345),
              "[INFO] Skeleton Camera: Desk Cam is delivering frames again (none for 12.3 s)");
}
