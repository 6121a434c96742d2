// The capture run of a camera tab: one source per start, a frame handler
// the worker calls while the tab is attached, and a lost-camera handler run
// on the tab's thread. end() detaches the tab under a lock before it stops
// the source, so a frame in flight finishes before the tab may go, and no
// callback reaches a tab that is being destroyed.
//
// GUI thread (the tab's), except the handlers as stated.
#pragma once

#include "tovrin.camera.capture.h"

#include <QObject>
#include <QString>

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

    CameraTabRun() = default;
    ~CameraTabRun() { end(); }
    CameraTabRun(const CameraTabRun&) = delete;
    CameraTabRun& operator=(const CameraTabRun&) = delete;

    // Starts a new source of `backend` at `index` (see CameraFrameSource::
    // start); blocks until the first frame was handled or the start failed.
    // False leaves no run. Must not be called while active.
    bool start(CameraBackend& backend, QObject* tab, int index, bool fallBackToDefault, bool autoExposureAndFocus,
               FrameHandler onFrame, LostHandler onLost);
    // Detaches the tab, stops the source and joins its worker. Idempotent.
    void end();

    bool active() const { return m_source != nullptr; }
    // The device of the current (or last failed) start.
    QString deviceName() const { return m_source ? m_source->deviceName() : QString(); }
    // Why the last start failed; empty after a successful one.
    const QString& lastError() const { return m_lastError; }

private:
    struct Target {
        std::mutex mutex;
        bool attached = true;
    };
    std::unique_ptr<CameraFrameSource> m_source;
    std::shared_ptr<Target> m_target;
    QString m_lastError;
};

}  // namespace QELTQuorvel
