// Camera capture shared by the camera tabs: the list of video devices and a
// frame source that delivers each camera frame as an independent 32-bit
// ARGB picture on a worker thread of its own. The Linux back end is Qt
// Multimedia (GStreamer, V4L2); QELT_CAMERA_DEVICES=<file.json> replaces it
// with files and generated pictures (tovrin.camera.capture.fake.h).
//
// Threads: a backend and a source may be called from any thread, one call
// at a time per source. Frame and end callbacks run on the source's worker
// thread (one per start, joined by stop), never two at once, and must not
// wait for the GUI thread: hand results on with a queued call.
#pragma once

#include <QImage>
#include <QList>
#include <QString>

class QVideoFrame;

#include <cstdint>
#include <functional>
#include <memory>

class QVideoFrame;

namespace QELTQuorvel {

// One capture format a device offers.
struct CameraFormatInfo {
    int32_t width = 0;
    int32_t height = 0;
    QString pixelFormat;  // four-character text: "YUYV", "MJPG", "NV12", "Y16" ...
    double minFps = 0.0;  // 0 when the device gives no rate
    double maxFps = 0.0;
};

// One video input as the system lists it.
struct CameraDeviceInfo {
    QString name;        // the name to show; may be empty
    QString id;          // the system's identifier (e.g. "/dev/video0")
    int position = 0;    // 0 unspecified or external, 1 back, 2 front
    bool isDefault = false;
    QList<CameraFormatInfo> formats;  // in the order the system gives them
    bool hasActiveFormat = false;     // only when the back end reads the current format
    CameraFormatInfo activeFormat;
};

// The capture size every camera tab asks for where the device offers it.
inline constexpr int32_t kCameraCaptureWidth = 1280;
inline constexpr int32_t kCameraCaptureHeight = 720;
// How long start waits for the first frame before it gives up.
inline constexpr int kCameraStartTimeoutMs = 5000;

// A camera's frames, one run per start.
class CameraFrameSource {
public:
    // Worker thread. The picture is Format_ARGB32 with its own pixels; the
    // callee may keep it (implicitly shared, no copy).
    using FrameCallback = std::function<void(const QImage& frame)>;
    // Worker thread, at most once per run: the camera stopped delivering
    // (unplugged, taken away, failed). No frame follows; stop() still joins.
    using EndCallback = std::function<void(const QString& reason)>;

    virtual ~CameraFrameSource() = default;

    // Before start: set continuous auto exposure and auto focus where the
    // device supports them (the Skeleton camera); otherwise the device keeps
    // its own settings. Any thread; never blocks.
    virtual void setAutoExposureAndFocus(bool on) { m_autoExposureAndFocus = on; }

    // Opens the device at `index` of the backend's list (index < 0 or past
    // the end: the default device, when `fallBackToDefault`; else fails),
    // configures 1280 x 720 where offered and starts the worker. Blocks until
    // the first frame was handed to onFrame (which it is, during start) or
    // the device failed, at most kCameraStartTimeoutMs. Returns false with
    // lastError() when there is no such device, it is busy (another source
    // of this process runs on it), refused, vanished or never delivered;
    // nothing keeps running then. Must not be called while running.
    virtual bool start(int index, bool fallBackToDefault, FrameCallback onFrame, EndCallback onEnd) = 0;
    // Ends the run and joins the worker: no callback runs once it returns,
    // and a callback in flight has finished. Idempotent. Must not be called
    // from a callback. Blocks at most as long as one frame's callback.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Name of the device of the last start (empty before one).
    virtual QString deviceName() const = 0;
    virtual QString lastError() const = 0;
    // Frames the worker converted but dropped because the previous one was
    // still being handed on (latest frame wins).
    virtual uint64_t droppedFrames() const = 0;

protected:
    bool m_autoExposureAndFocus = false;
};

// Devices and sources of one capture layer. Any thread.
class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // The video inputs, in the system's order. Blocks while the system answers.
    virtual QList<CameraDeviceInfo> devices() = 0;
    // A new, stopped source. Owned by the caller; stop it (or destroy it)
    // before the objects its callbacks reach go away.
    virtual std::unique_ptr<CameraFrameSource> createSource() = 0;
};

// The process's capture layer: the fake of QELT_CAMERA_DEVICES when set,
// else Qt Multimedia. Made on first use; lives until exit.
std::shared_ptr<CameraBackend> defaultCameraBackend();

// The device a start at `index` means: the item at `index`, or with
// `fallBackToDefault` the default one (the first marked default, else the
// first) when the index is out of range. -1 when none.
int resolveCameraIndex(const QList<CameraDeviceInfo>& devices, int index, bool fallBackToDefault);
// Why resolveCameraIndex found none, as a start failure says it to the
// user: with the fallback only an empty list does that ("no camera found").
QString noCameraReason(int index, bool fallBackToDefault);

// A video frame as an ARGB32 picture with its own pixels; null when Qt
// cannot map or convert the frame (such frames are skipped). Any thread.
QImage cameraFrameToArgb32(const QVideoFrame& frame);

// Devices in use by a running source of this process, so a second tab's
// START on a camera fails instead of stealing or sharing it. Any thread.
namespace CameraClaims {
bool claim(const QString& deviceId);  // false when already claimed
void release(const QString& deviceId);
}  // namespace CameraClaims

}  // namespace QELTQuorvel
