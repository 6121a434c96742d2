// One capture run of a camera tab: the frame source and the gate its
// callbacks pass, so that ending the run (on STOP or in the tab's
// destructor) waits for a frame in flight and lets nothing reach the tab
// afterwards.
//
// GUI thread for every call. onFrame runs on the source's worker thread
// with the gate held; onLost is queued to `context`'s thread and dropped
// when the run ended or `context` is gone by then.
#pragma once

#include "tovrin.camera.capture.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace QELTQuorvel {

class CameraTabRun {
public:
    using FrameHandler = std::function<void(const QImage& frame)>;
    using LostHandler = std::function<void(const QString& reason)>;

    CameraTabRun() = default;
    ~CameraTabRun() { end(); }
    CameraTabRun(const CameraTabRun&) = delete;
    CameraTabRun& operator=(const CameraTabRun&) = delete;

    // Opens the device as CameraFrameSource::start does (blocking until its
    // first frame, which onFrame gets during the call). False, with
    // lastError(), keeps nothing running. Must not be called while active.
    bool start(CameraBackend& backend, int index, bool fallBackToDefault, QObject* context, FrameHandler onFrame,
               LostHandler onLost);
    // Closes the gate (waiting for a frame in flight), stops and drops the
    // source. Idempotent.
    void end();

    bool isActive() const { return m_source != nullptr; }
    // Device name of the running source; empty when none runs.
    QString deviceName() const { return m_source ? m_source->deviceName() : QString(); }
    const QString& lastError() const { return m_lastError; }

private:
    struct Gate {
        std::mutex mutex;
        bool open = true;
    };

    std::shared_ptr<Gate> m_gate;
    std::unique_ptr<CameraFrameSource> m_source;
    QString m_lastError;
};

}  // namespace QELTQuorvel
