// A camera tab's capture run: start, hand-off and end.
#include "tovrin.camera.capture.tab.h"

#include "quorvel.thread.post.qt.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>

namespace QELTQuorvel {

namespace {

// Connects a camera source to a tab through a shared Target whose lock and attached flag decide
// whether a callback may still reach the tab. Frames are handled directly on the worker, while a
// lost camera is posted to the tab's thread and a timer there checks for stalls. The clock is
// steady, so changes of the wall time do not look like silence.
int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool CameraTabRun::start(CameraBackend& backend, QObject* tab, int index, bool fallBackToDefault,
                                bool autoExposureAndFocus, FrameHandler onFrame, LostHandler onLost,
                                StallHandler onStall) {
    auto target = std::make_shared<Target>();
    auto source = backend.createSource();
    if (autoExposureAndFocus) source->setAutoExposureAndFocus(true);
    // The lock is held while onFrame runs, which is how end() waits for a frame in flight. The
    // handler must therefore not call end(): it would block on this lock.
    auto frame = [target, onFrame = std::move(onFrame)](const QImage& picture) {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (!target->attached) return;
        target->watch.frame(monotonicMs());
        onFrame(picture);
    };
    auto end = [target, tab, onLost = std::move(onLost)](const QString& reason) {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (!target->attached) return;
        postToThread(tab, [target, onLost, reason] {
            // Queued: the run may have ended since the report.
            if (target->attached) onLost(reason);
        });
    };
    if (!source->start(index, fallBackToDefault, frame, end)) {
        m_lastError = source->lastError();
        return false;
    }
    m_lastError.clear();
    // The run's frames are timed from its first one, which start waited for.
    target->watch.start(monotonicMs());
    m_target = std::move(target);
    m_source = std::move(source);
    if (onStall && tab) {
        auto* timer = new QTimer(tab);
        timer->setInterval(kStallCheckMs);
        QObject::connect(timer, &QTimer::timeout, timer, [this, onStall] { checkStall(onStall); });
        timer->start();
        m_stallTimer = timer;
    }
    return true;
}

void CameraTabRun::checkStall(const StallHandler& onStall) {
    if (!m_target) return;
    CameraStallWatch& watch = m_target->watch;
    const int64_t now = monotonicMs();
    const CameraStallWatch::Change change = watch.check(now);
    if (change == CameraStallWatch::Change::None) return;
    Stall stall;
    stall.stalled = change == CameraStallWatch::Change::Stalled;
    const int64_t lastFrame = watch.lastFrameMs();
    stall.silentMs = stall.stalled ? now - lastFrame : watch.lastStallMs();
    // Stalled: the last frame's time; frames again: when the stall began.
    const int64_t agoMs = (now - lastFrame) + (stall.stalled ? 0 : stall.silentMs);
    stall.since = QDateTime::currentDateTime().addMSecs(-agoMs).time();
    onStall(stall);
}

void CameraTabRun::end() {
    delete m_stallTimer.data();
    if (m_target) {
        std::lock_guard<std::mutex> lock(m_target->mutex);
        m_target->attached = false;
    }
    // Called after the lock is released: the worker may be waiting for it in a callback, and
    // joining it while holding the lock would deadlock.
    if (m_source) m_source->stop();
    m_source.reset();
    m_target.reset();
}

}  // namespace QELTQuorvel
