// The capture run of a camera tab: one source per start, a frame handler
// the worker calls while the tab is attached, and a lost-camera handler run
// on the tab's thread. end() detaches the tab under a lock before it stops
// the source, so a frame in flight finishes before the tab may go, and no
// callback reaches a tab that is being destroyed.
//
// GUI thread (the tab's), except the handlers as stated.
#pragma once

#include "tovrin.camera.capture.h"
#include "tovrin.camera.stall.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTime>

#include <functional>
#include <memory>
#include <mutex>

namespace QELTQuorvel {

class CameraTabRun {
public:
    // Worker thread, one frame at a time, only while attached.
    using FrameHandler = std::function<void(const QImage& frame)>;
    // The tab's thread, queued; dropped when `tab` is gone or the run has
    // ended since the camera was lost.
    using LostHandler = std::function<void(const QString& reason)>;
    // A change of a running camera that is not lost but has stopped
    // delivering (CameraStallWatch), told on the tab's thread.
    struct Stall {
        bool stalled = false;  // true: stalled now; false: frames came again
        QTime since;           // wall time of the last frame before the stall
        int64_t silentMs = 0;  // stalled: the silence so far; else how long the stall lasted
    };
    using StallHandler = std::function<void(const Stall& stall)>;
    // How often the tab's thread looks at the watch: a stall and a return
    // are told within this of the rule.
    static constexpr int kStallCheckMs = 250;

    CameraTabRun() = default;
    ~CameraTabRun() { end(); }
    CameraTabRun(const CameraTabRun&) = delete;
    CameraTabRun& operator=(const CameraTabRun&) = delete;

    // Starts a new source of `backend` at `index` (see CameraFrameSource::
    // start); blocks until the first frame was handled or the start failed.
    // False leaves no run. Must not be called while active. With onStall,
    // a timer of `tab` watches the frames while the run lasts.
    bool start(CameraBackend& backend, QObject* tab, int index, bool fallBackToDefault, bool autoExposureAndFocus,
               FrameHandler onFrame, LostHandler onLost, StallHandler onStall = {});
    // Detaches the tab, stops the source and joins its worker. Idempotent.
    void end();

    bool active() const { return m_source != nullptr; }
    // The device of the current (or last failed) start.
    QString deviceName() const { return m_source ? m_source->deviceName() : QString(); }
    // Why the last start failed; empty after a successful one.
    const QString& lastError() const { return m_lastError; }
    // Whether the running camera is stalled now (as last told).
    bool stalled() const { return m_target && m_target->watch.stalled(); }

private:
    struct Target {
        std::mutex mutex;
        bool attached = true;
        CameraStallWatch watch;
    };
    void checkStall(const StallHandler& onStall);

    std::unique_ptr<CameraFrameSource> m_source;
    std::shared_ptr<Target> m_target;
    QPointer<QObject> m_stallTimer;  // a child of the tab while a watched run lasts
    QString m_lastError;
};

}  // namespace QELTQuorvel
