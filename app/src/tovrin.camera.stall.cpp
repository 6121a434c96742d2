// The stall rule of a running camera and its texts.
#include "tovrin.camera.stall.h"

#include <algorithm>

namespace QELTQuorvel {

namespace {

// Fixed notation with one decimal, so 12340 ms reads "12.3" and 2000 ms reads "2.0".
QString seconds(int64_t ms) { return QString::number(double(ms) / 1000.0, 'f', 1); }

}  // namespace

void CameraStallWatch::start(int64_t nowMs) {
    std::lock_guard lock(m_mutex);
    // Silence is counted from here until a frame arrives.
    m_lastFrameMs = nowMs;
    m_gapMs = 0;
    m_stalled = false;
    m_stallFromMs = 0;
    m_lastStallMs = 0;
}

void CameraStallWatch::frame(int64_t nowMs) {
    std::lock_guard lock(m_mutex);
    const int64_t gap = nowMs - m_lastFrameMs;
    // A gap that was a stall is no frame interval: it would stretch the
    // next threshold by as long as the camera was gone.
    if (gap >= 0 && gap < thresholdLocked()) m_gapMs = gap;
    // Updated even when the gap was rejected, since check() recognises a resume by this value
    // having moved.
    m_lastFrameMs = nowMs;
}

CameraStallWatch::Change CameraStallWatch::check(int64_t nowMs) {
    std::lock_guard lock(m_mutex);
    if (m_stalled) {
        // No newer frame yet, so a stall already told is not told again.
        if (m_lastFrameMs == m_stallFromMs) return Change::None;
        m_stalled = false;
        // With the last frame before the stall at 1000 and the newest at 5000, this gives 4000.
        m_lastStallMs = m_lastFrameMs - m_stallFromMs;
        return Change::Resumed;
    }
    // Silence equal to the threshold already counts as a stall.
    if (nowMs - m_lastFrameMs < thresholdLocked()) return Change::None;
    m_stalled = true;
    m_stallFromMs = m_lastFrameMs;
    return Change::Stalled;
}

bool CameraStallWatch::stalled() const {
    std::lock_guard lock(m_mutex);
    return m_stalled;
}

int64_t CameraStallWatch::thresholdMs() const {
    std::lock_guard lock(m_mutex);
    return thresholdLocked();
}

// The caller holds m_mutex, which is not recursive, so locked code must use this and not
// thresholdMs(). A gap of 40 ms gives 120, raised to 2000; a gap of 1000 ms gives 3000.
int64_t CameraStallWatch::thresholdLocked() const { return std::max(m_gapMs * kMissedFramesForStall, kMinStallMs); }

int64_t CameraStallWatch::lastFrameMs() const {
    std::lock_guard lock(m_mutex);
    return m_lastFrameMs;
}

// Stays 0 after start() until check() returns Resumed.
int64_t CameraStallWatch::lastStallMs() const {
    std::lock_guard lock(m_mutex);
    return m_lastStallMs;
}

QString cameraStallStatusText(const QTime& since) {
    return QStringLiteral("Camera not responding since %1 - last picture held")
        .arg(since.toString(QStringLiteral("HH:mm:ss")));
}

// The texts go in through one arg() call, so a "%1" inside a camera name is not replaced.
QString cameraStallConsoleLine(const QString& tab, const QString& camera, const QTime& since, int64_t silentMs) {
    return QStringLiteral("[WARN] %1: %2 not responding since %3 (no frame for %4 s), last picture held")
        .arg(tab, camera, since.toString(QStringLiteral("HH:mm:ss")), seconds(silentMs));
}

QString cameraResumedConsoleLine(const QString& tab, const QString& camera, int64_t stalledMs) {
    return QStringLiteral("[INFO] %1: %2 is delivering frames again (none for %3 s)")
        .arg(tab, camera, seconds(stalledMs));
}

}  // namespace QELTQuorvel
