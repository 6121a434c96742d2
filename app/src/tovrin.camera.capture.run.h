// What every camera source shares for one run: the start handshake (first
// frame or failure, whichever comes first), the callbacks called inside
// try/catch, the single end report and the stop flag the worker paces on.
// One object per start, shared by the starting thread and the worker.
#pragma once

#include "tovrin.camera.capture.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace QELTQuorvel {

class CameraRunState {
public:
    CameraRunState(QString deviceName, CameraFrameSource::FrameCallback onFrame,
                   CameraFrameSource::EndCallback onEnd)
        : m_deviceName(std::move(deviceName)), m_onFrame(std::move(onFrame)), m_onEnd(std::move(onEnd)) {}

    // Worker thread. Hands one frame on (not after a stop or failure) and
    // lets a waiting start return.
    void deliver(const QImage& frame);
    // Worker thread. Before the first frame the start fails with `reason`;
    // after it, the end callback gets `reason` once. Later calls do nothing.
    void fail(const QString& reason);
    // Starting thread. True once a frame was delivered; false with `error`
    // on a failure or after `timeoutMs` without a frame.
    bool waitForFirstFrame(int timeoutMs, QString* error);

    // Any thread. Wakes a worker waiting in waitForStop.
    void requestStop();
    bool stopRequested() const;
    // Worker thread. Waits until `deadline` or a stop; true when stopped.
    bool waitForStop(std::chrono::steady_clock::time_point deadline);

    const QString& deviceName() const { return m_deviceName; }

private:
    const QString m_deviceName;
    CameraFrameSource::FrameCallback m_onFrame;
    CameraFrameSource::EndCallback m_onEnd;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_delivered = false;
    bool m_failed = false;
    bool m_stop = false;
    QString m_failure;
};

// A source whose run is one worker thread: claims the device, starts the
// worker on the run body, waits for the first frame, and on stop (or
// destruction) asks the body to end, joins it and releases the device.
class ThreadedCameraSource : public CameraFrameSource {
public:
    ~ThreadedCameraSource() override { stop(); }
    void stop() override;
    bool isRunning() const override { return m_worker.joinable(); }
    QString deviceName() const override { return m_deviceName; }
    QString lastError() const override { return m_lastError; }

protected:
    using RunBody = std::function<void(CameraRunState& run)>;
    // Caller's thread: runs `body` on a new worker for `device` (id and
    // name) and blocks until its first frame or failure. False with
    // lastError() when the device is claimed already or never delivered.
    bool startRun(const QString& deviceId, const QString& deviceName, FrameCallback onFrame, EndCallback onEnd,
                  const char* threadName, RunBody body);
    bool failStart(const QString& error) {
        m_lastError = error;
        return false;
    }

private:
    std::shared_ptr<CameraRunState> m_run;
    std::thread m_worker;
    QString m_claimedId;
    QString m_deviceName;
    QString m_lastError;
};

}  // namespace QELTQuorvel
