// Camera capture: the run bookkeeping every source shares, device choice,
// the per-process device claims, frame conversion and the choice of the
// process's capture layer.
#include "tovrin.camera.capture.h"

#include "tovrin.camera.capture.fake.h"
#include "tovrin.camera.capture.qt.h"
#include "tovrin.camera.capture.run.h"

#include "quorvel.logging.engine.h"

#include <QVideoFrame>

#include <cstring>
#include <exception>
#include <set>

namespace QELTQuorvel {

// ------------------------------------------------------------ run state

void CameraRunState::deliver(const QImage& frame) {
    {
        // The lock covers just the check, not the callback, so the callback may itself call
        // requestStop or stopRequested without deadlocking.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop || m_failed) return;
    }
    try {
        if (m_onFrame) m_onFrame(frame);
    } catch (const std::exception& e) {
        QUORVEL_LOG(LogLevel::ERROR, "camera", std::string("Frame callback failed: ") + e.what());
    } catch (...) {
        QUORVEL_LOG(LogLevel::ERROR, "camera", "Frame callback failed");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set after the callback has returned, so waitForFirstFrame wakes once the first frame has
    // been handled. A callback that threw counts as delivered too.
    if (!m_delivered) {
        m_delivered = true;
        m_changed.notify_all();
    }
}

void CameraRunState::fail(const QString& reason) {
    bool reportEnd = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first failure wins; a later one neither replaces the reason nor reports a second
        // end.
        if (m_failed) return;
        m_failed = true;
        m_failure = reason;
        // Before the first frame the reason reaches the caller through waitForFirstFrame instead,
        // and an end that was asked for is not reported as a loss.
        reportEnd = m_delivered && !m_stop;
        m_changed.notify_all();
    }
    if (!reportEnd || !m_onEnd) return;
    try {
        m_onEnd(reason);
    } catch (...) {
        QUORVEL_LOG(LogLevel::ERROR, "camera", "Camera end callback failed");
    }
}

bool CameraRunState::waitForFirstFrame(int timeoutMs, QString* error) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate guards against spurious wake-ups and against the notify of requestStop, which
    // shares m_changed.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_delivered || m_failed; });
    // Tested before m_failed: a run that delivered a frame and then failed still counts as
    // started, and its loss goes through the end callback.
    if (m_delivered) return true;
    if (error) *error = m_failed ? m_failure : QStringLiteral("no frame within %1 ms").arg(timeoutMs);
    return false;
}

void CameraRunState::requestStop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_changed.notify_all();
}

bool CameraRunState::stopRequested() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
}

bool CameraRunState::waitForStop(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // True as soon as a stop is requested, false once the deadline passes. A deadline already past
    // returns at once, so this also serves as a poll.
    return m_changed.wait_until(lock, deadline, [this] { return m_stop; });
}

// ------------------------------------------------------------ threaded source

bool ThreadedCameraSource::startRun(const QString& deviceId, const QString& deviceName, FrameCallback onFrame,
                                    EndCallback onEnd, const char* threadName, RunBody body) {
    // Ends the earlier run and gives back its claim first, so the same source can reopen the
    // device it held.
    stop();
    m_deviceName = deviceName;
    // On refusal m_claimedId stays null, so a later stop() does not release the claim of the other
    // holder.
    if (!CameraClaims::claim(deviceId)) return failStart(deviceName + QStringLiteral(" is in use by another tab"));
    m_claimedId = deviceId;
    auto run = std::make_shared<CameraRunState>(deviceName, std::move(onFrame), std::move(onEnd));
    m_run = run;
    // The worker holds its own reference to the run state. Callbacks can arrive on this thread
    // before startRun returns.
    m_worker = std::thread([run, threadName, body = std::move(body)] {
        setCurrentThreadName(threadName);
        body(*run);
    });
    QString error;
    if (!run->waitForFirstFrame(kCameraStartTimeoutMs, &error)) {
        // Joins the worker and releases the claim before the failure is reported; `error` is a
        // local copy, so it survives the reset of m_run.
        stop();
        return failStart(error);
    }
    return true;
}

// The order matters: the claim goes back after the join, so no other source can take the device
// while the worker still uses it. Must not be called from a frame callback on the worker, which
// would join itself. Repeated calls do nothing more.
void ThreadedCameraSource::stop() {
    if (m_run) m_run->requestStop();
    if (m_worker.joinable()) m_worker.join();
    m_run.reset();
    if (!m_claimedId.isNull()) {
        CameraClaims::release(m_claimedId);
        m_claimedId = QString();
    }
}

// ------------------------------------------------------------ devices

int resolveCameraIndex(const QList<CameraDeviceInfo>& devices, int index, bool fallBackToDefault) {
    // With two devices, index 5 gives -1 without the fallback; with it, the first device marked
    // default, or 0 when none is marked.
    if (index >= 0 && index < devices.size()) return index;
    if (!fallBackToDefault || devices.isEmpty()) return -1;
    for (int i = 0; i < devices.size(); ++i)
        if (devices[i].isDefault) return i;
    return 0;
}

QString noCameraReason(int index, bool fallBackToDefault) {
    // With the fallback, resolveCameraIndex fails just for an empty list, so the index would say
    // nothing useful.
    return fallBackToDefault ? QStringLiteral("no camera found") : QStringLiteral("no camera at index %1").arg(index);
}

namespace CameraClaims {
namespace {
// Function-local statics are built on first use, thread-safely, so claims work whatever the order
// of static initialisation.
std::mutex& claimsMutex() {
    static std::mutex m;
    return m;
}
std::set<QString>& claimed() {
    static std::set<QString> s;
    return s;
}
}  // namespace

bool claim(const QString& deviceId) {
    std::lock_guard<std::mutex> lock(claimsMutex());
    // insert reports false in `second` when the id is already in the set, which means the device
    // is taken.
    return claimed().insert(deviceId).second;
}

void release(const QString& deviceId) {
    std::lock_guard<std::mutex> lock(claimsMutex());
    claimed().erase(deviceId);
}
}  // namespace CameraClaims

// ------------------------------------------------------------ conversion

namespace {

// Pixel formats whose 32-bit words are already 0xAARRGGBB (or 0xffRRGGBB)
// in memory on a little-endian machine: a row copy, no conversion.
bool isArgbWordFormat(QVideoFrameFormat::PixelFormat f) {
    return f == QVideoFrameFormat::Format_BGRA8888 || f == QVideoFrameFormat::Format_BGRX8888;
}

}  // namespace

QImage cameraFrameToArgb32(const QVideoFrame& frame) {
    if (!frame.isValid()) return {};
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    if (isArgbWordFormat(format)) {
        // Mapping needs a non-const frame; the copy is a handle that shares the pixel data.
        QVideoFrame mapped(frame);
        if (!mapped.map(QVideoFrame::ReadOnly)) return {};
        const int width = mapped.width();
        const int height = mapped.height();
        QImage out(width, height, QImage::Format_ARGB32);
        if (out.isNull()) {
            mapped.unmap();
            return {};
        }
        const bool opaque = format == QVideoFrameFormat::Format_BGRX8888;
        for (int y = 0; y < height; ++y) {
            // The mapped stride may exceed width * 4 because of padding, so rows are located by
            // bytesPerLine and copied one at a time.
            const uchar* src = mapped.bits(0) + qsizetype(y) * mapped.bytesPerLine(0);
            auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
            std::memcpy(dst, src, size_t(width) * 4);
            // The fourth byte of BGRX carries no defined alpha; without this the picture could
            // come out transparent.
            if (opaque)
                for (int x = 0; x < width; ++x) dst[x] |= 0xff000000u;
        }
        mapped.unmap();
        return out;
    }
    // Everything else (YUYV, NV12, MJPG, ...) through Qt's own converter.
    QImage image = frame.toImage();
    if (image.isNull()) return {};
    // Brings the converter's result to the same format as the direct path, so callers handle a
    // single layout.
    if (image.format() != QImage::Format_ARGB32) image = image.convertToFormat(QImage::Format_ARGB32);
    return image;
}

// ------------------------------------------------------------ the layer

std::shared_ptr<CameraBackend> defaultCameraBackend() {
    // Built once per process and shared by later callers; changing the variable after the first
    // call has no effect.
    static const std::shared_ptr<CameraBackend> backend = []() -> std::shared_ptr<CameraBackend> {
        const QByteArray table = qgetenv("QELT_CAMERA_DEVICES");
        // A variable that is set but empty counts as unset and selects the Qt cameras.
        if (!table.isEmpty()) return FakeCameraBackend::fromFile(QString::fromLocal8Bit(table));
        return createQtCameraBackend();
    }();
    return backend;
}

}  // namespace QELTQuorvel
