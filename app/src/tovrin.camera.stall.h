// When a running camera has stopped delivering frames without being lost
// (a stalled driver, a folder of pictures played once): the rule, and what
// the camera tabs say of it. Plain value and pure texts, no widget.
#pragma once

#include <QString>
#include <QTime>

#include <cstdint>
#include <mutex>

namespace QELTQuorvel {

// A camera that brings no frame for kMissedFramesForStall of its own frame
// intervals (the last gap seen between two frames, a gap that ended a
// stall excepted), and for at least kMinStallMs, has stalled: the same rule
// as a serial instrument's stream that stops. The floor covers a camera
// slowing its rate for a long exposure in the dark, a frame held up by the
// tab's own detection and the first frame of a run, which has no gap yet.
// Times are milliseconds on one monotonic clock, chosen by the caller.
// frame() may be called from the capture worker and check() from the tab's
// thread: each call takes the watch's lock.
class CameraStallWatch {
public:
    static constexpr int kMissedFramesForStall = 3;
    static constexpr int64_t kMinStallMs = 2000;

    enum class Change { None, Stalled, Resumed };

    // A run begins with its first frame at nowMs; nothing is stalled.
    void start(int64_t nowMs);
    // A frame came at nowMs.
    void frame(int64_t nowMs);
    // What changed by nowMs, each change told once: Stalled once no frame
    // came for thresholdMs(), Resumed with the first frame after that.
    Change check(int64_t nowMs);

    bool stalled() const;
    // The silence that counts as a stall now.
    int64_t thresholdMs() const;
    int64_t lastFrameMs() const;
    // How long the stall that the last Resumed ended lasted.
    int64_t lastStallMs() const;

private:
    int64_t thresholdLocked() const;

    mutable std::mutex m_mutex;
    int64_t m_lastFrameMs = 0;
    int64_t m_gapMs = 0;         // the camera's frame interval; 0 before a second frame
    bool m_stalled = false;      // as last told by check()
    int64_t m_stallFromMs = 0;   // the last frame before the told stall
    int64_t m_lastStallMs = 0;
};

// The status line while stalled: "Camera not responding since 11:02:03 -
// last picture held". Pure.
QString cameraStallStatusText(const QTime& since);
// "[WARN] QDM Camera: Desk Cam not responding since 11:02:03 (no frame for
// 2.0 s), last picture held". `tab` names the tab. Pure.
QString cameraStallConsoleLine(const QString& tab, const QString& camera, const QTime& since, int64_t silentMs);
// "[INFO] QDM Camera: Desk Cam is delivering frames again (none for 12.3 s)". Pure.
QString cameraResumedConsoleLine(const QString& tab, const QString& camera, int64_t stalledMs);

}  // namespace QELTQuorvel
