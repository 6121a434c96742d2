// The Linux capture layer: QMediaDevices lists the video inputs, and each
// run opens one QCamera into a QVideoSink on a worker thread with its own
// event loop. GStreamer hands frames to the sink on its streaming thread;
// the sink keeps only the newest one and wakes the worker, which converts
// it to ARGB32 and hands it on, so a slow consumer drops frames instead of
// queueing them.
#include "tovrin.camera.capture.qt.h"

#include "tovrin.camera.capture.run.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QEventLoop>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>

namespace QELTQuorvel {

namespace {

// How often the worker's event loop looks at the stop flag.
constexpr int kStopPollMs = 20;

// Turns Qt's camera inputs into the shared device list and runs at most one of them per source. A
// start picks a device by index, and the base class runs capture() on a worker thread, where the
// camera, sink and event loop live for that one run. Frames go from the sink's signal through a
// one-slot mailbox to the worker, which converts and delivers them. Errors, deactivation,
// unplugging and a stop request all quit the same loop, after which the mailbox is closed before
// its receiver is destroyed.
CameraFormatInfo describeFormat(const QCameraFormat& format) {
    CameraFormatInfo info;
    info.width = format.resolution().width();
    info.height = format.resolution().height();
    info.pixelFormat = fourCCForPixelFormat(format.pixelFormat());
    info.minFps = format.minFrameRate();
    info.maxFps = format.maxFrameRate();
    return info;
}

// devices() and start() both build their entries here, so the list a caller sees and the list an
// index is resolved against describe a device in the same way.
CameraDeviceInfo describeDevice(const QCameraDevice& device) {
    CameraDeviceInfo info;
    info.name = device.description();
    info.id = QString::fromUtf8(device.id());
    switch (device.position()) {
    case QCameraDevice::BackFace: info.position = 1; break;
    case QCameraDevice::FrontFace: info.position = 2; break;
    default: info.position = 0; break;
    }
    info.isDefault = device.isDefault();
    for (const QCameraFormat& format : device.videoFormats()) info.formats << describeFormat(format);
    return info;
}

// The 1280 x 720 format with the highest rate; a null format when the
// device offers none (it then keeps its own).
QCameraFormat captureFormat(const QCameraDevice& device) {
    // Null at first, so the first match is taken whatever its rate; after that only a strictly
    // higher maximum replaces it. With matches at 10, 30 and 30 fps the second one wins.
    QCameraFormat best;
    for (const QCameraFormat& format : device.videoFormats()) {
        if (format.resolution() != QSize(kCameraCaptureWidth, kCameraCaptureHeight)) continue;
        if (best.isNull() || format.maxFrameRate() > best.maxFrameRate()) best = format;
    }
    return best;
}

// Newest frame from GStreamer's thread to the worker. `open` is cleared
// under the lock before the worker's receiver goes, so no wake-up is posted
// to a receiver being destroyed.
struct FrameMailbox {
    std::mutex mutex;
    QVideoFrame frame;
    // True from the moment a frame is stored until the worker takes it. While it is true a wake-up
    // is already queued, so no second one is posted.
    bool pending = false;
    bool open = true;
    QObject* receiver = nullptr;
    std::atomic<uint64_t>* dropped = nullptr;
};

class QtCameraSource : public ThreadedCameraSource {
public:
    // Stops here as well as in the base destructor: the worker uses m_dropped, which is already
    // destroyed by the time the base destructor runs.
    ~QtCameraSource() override { stop(); }

    bool start(int index, bool fallBackToDefault, FrameCallback onFrame, EndCallback onEnd) override {
        stop();
        const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
        QList<CameraDeviceInfo> infos;
        // Keeps the order of inputs, so the index resolved against infos also picks the right
        // entry of inputs.
        for (const QCameraDevice& d : inputs) infos << describeDevice(d);
        const int chosen = resolveCameraIndex(infos, index, fallBackToDefault);
        if (chosen < 0) return failStart(noCameraReason(index, fallBackToDefault));
        const QCameraDevice device = inputs[chosen];
        // The device and the auto setting are copied into the body, so a later
        // setAutoExposureAndFocus takes effect at the next start and not in this run.
        return startRun(infos[chosen].id, device.description(), std::move(onFrame), std::move(onEnd), "camera-capture",
                        [this, device, autoModes = m_autoExposureAndFocus](CameraRunState& run) {
                            capture(run, device, autoModes);
                        });
    }

    // Counts over all runs of this source; a new start does not reset it.
    uint64_t droppedFrames() const override { return m_dropped.load(); }

private:
    // Worker thread: the whole life of one run.
    void capture(CameraRunState& run, const QCameraDevice& device, bool autoModes) {
        // The loop and receiver are declared before the camera and sink, so they are destroyed
        // after them; the handlers below refer to both. The receiver belongs to the worker thread,
        // so calls queued to it run inside loop.exec().
        QEventLoop loop;
        QObject receiver;
        auto mailbox = std::make_shared<FrameMailbox>();
        mailbox->receiver = &receiver;
        mailbox->dropped = &m_dropped;

        QCamera camera(device);
        const QCameraFormat format = captureFormat(device);
        if (!format.isNull()) camera.setCameraFormat(format);
        // Each mode is checked separately, so a camera with auto exposure but no auto focus still
        // gets the first.
        if (autoModes) {
            if (camera.isExposureModeSupported(QCamera::ExposureAuto)) camera.setExposureMode(QCamera::ExposureAuto);
            if (camera.isFocusModeSupported(QCamera::FocusModeAuto)) camera.setFocusMode(QCamera::FocusModeAuto);
        }
        QMediaCaptureSession session;
        QVideoSink sink;
        session.setCamera(&camera);
        session.setVideoSink(&sink);

        // Runs on the worker, once per wake-up. The frame is taken under the lock but converted
        // outside it, so the streaming thread can store the next frame during a slow conversion.
        auto convertNewest = [&run, mailbox] {
            QVideoFrame frame;
            {
                std::lock_guard<std::mutex> lock(mailbox->mutex);
                frame = mailbox->frame;
                mailbox->frame = QVideoFrame();
                // Lets the next frame post a new wake-up. If this stayed set, later frames would
                // only be counted as dropped and never converted.
                mailbox->pending = false;
            }
            const QImage picture = cameraFrameToArgb32(frame);
            if (!picture.isNull()) run.deliver(picture);  // a frame Qt cannot map or convert is skipped
        };
        // Direct, so the handler runs on the emitting thread. A queued connection would line up
        // every frame in the worker's loop, and the newest-only rule would be lost.
        QObject::connect(
            &sink, &QVideoSink::videoFrameChanged, &sink,
            [mailbox, convertNewest](const QVideoFrame& frame) {
                std::lock_guard<std::mutex> lock(mailbox->mutex);
                if (!mailbox->open) return;
                // If frames A, B and C arrive before the worker wakes, A posts the wake-up, B and
                // C add one each to the count, and the worker converts C.
                if (mailbox->pending) {
                    mailbox->dropped->fetch_add(1);
                } else {
                    postToThread(mailbox->receiver, convertNewest);
                }
                mailbox->frame = frame;
                mailbox->pending = true;
            },
            Qt::DirectConnection);

        // The reason is reported before the loop quits, so the general "stopped" report at the end
        // of the run comes second and has no effect.
        auto end = [&](const QString& reason) {
            run.fail(reason);
            loop.quit();
        };
        QObject::connect(&camera, &QCamera::errorOccurred, &receiver,
                         [&](QCamera::Error, const QString& text) { end(device.description() + ": " + text); });
        QObject::connect(&camera, &QCamera::activeChanged, &receiver, [&](bool active) {
            if (!active && !run.stopRequested()) end(device.description() + " stopped");
        });
        QMediaDevices watcher;
        // Fires on any change of the system's list, so the list is read again and the run ends
        // only if this device is missing from it.
        QObject::connect(&watcher, &QMediaDevices::videoInputsChanged, &receiver, [&] {
            if (!QMediaDevices::videoInputs().contains(device)) end(device.description() + " was unplugged");
        });
        QTimer stopPoll;
        // A stop request does not quit this event loop by itself, so the flag is polled. It is
        // noticed within about 20 ms, or later when a conversion or frame callback is busy.
        QObject::connect(&stopPoll, &QTimer::timeout, &receiver, [&] {
            if (run.stopRequested()) loop.quit();
        });
        stopPoll.start(kStopPollMs);

        camera.start();
        if (!run.stopRequested()) loop.exec();
        {
            // Taking the lock waits for a sink handler in progress; later ones see `open` false
            // and return without posting.
            std::lock_guard<std::mutex> lock(mailbox->mutex);
            mailbox->open = false;
        }
        QObject::disconnect(&sink, nullptr, nullptr, nullptr);
        camera.stop();
        run.fail(QStringLiteral("stopped"));  // a start still waiting fails; after a stop, nothing is reported
    }

    std::atomic<uint64_t> m_dropped{0};
};

class QtCameraBackend : public CameraBackend {
public:
    // Reads the system's list afresh, as start() does again, so an index stays good only while the
    // list is unchanged.
    QList<CameraDeviceInfo> devices() override {
        QList<CameraDeviceInfo> infos;
        for (const QCameraDevice& d : QMediaDevices::videoInputs()) infos << describeDevice(d);
        return infos;
    }
    std::unique_ptr<CameraFrameSource> createSource() override { return std::make_unique<QtCameraSource>(); }
};

}  // namespace

std::shared_ptr<CameraBackend> createQtCameraBackend() { return std::make_shared<QtCameraBackend>(); }

// Not reversible: the plain and premultiplied variants of a format share one text.
QString fourCCForPixelFormat(QVideoFrameFormat::PixelFormat format) {
    switch (format) {
    case QVideoFrameFormat::Format_ARGB8888: return QStringLiteral("ARGB");
    case QVideoFrameFormat::Format_ARGB8888_Premultiplied: return QStringLiteral("ARGB");
    case QVideoFrameFormat::Format_XRGB8888: return QStringLiteral("XRGB");
    case QVideoFrameFormat::Format_BGRA8888: return QStringLiteral("BGRA");
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied: return QStringLiteral("BGRA");
    case QVideoFrameFormat::Format_BGRX8888: return QStringLiteral("BGRX");
    case QVideoFrameFormat::Format_ABGR8888: return QStringLiteral("ABGR");
    case QVideoFrameFormat::Format_XBGR8888: return QStringLiteral("XBGR");
    case QVideoFrameFormat::Format_RGBA8888: return QStringLiteral("RGBA");
    case QVideoFrameFormat::Format_RGBX8888: return QStringLiteral("RGBX");
    case QVideoFrameFormat::Format_AYUV: return QStringLiteral("AYUV");
    case QVideoFrameFormat::Format_AYUV_Premultiplied: return QStringLiteral("AYUV");
    case QVideoFrameFormat::Format_YUV420P: return QStringLiteral("I420");
    case QVideoFrameFormat::Format_YUV422P: return QStringLiteral("Y42B");
    case QVideoFrameFormat::Format_YV12: return QStringLiteral("YV12");
    case QVideoFrameFormat::Format_UYVY: return QStringLiteral("UYVY");
    case QVideoFrameFormat::Format_YUYV: return QStringLiteral("YUYV");
    case QVideoFrameFormat::Format_NV12: return QStringLiteral("NV12");
    case QVideoFrameFormat::Format_NV21: return QStringLiteral("NV21");
    case QVideoFrameFormat::Format_IMC1: return QStringLiteral("IMC1");
    case QVideoFrameFormat::Format_IMC2: return QStringLiteral("IMC2");
    case QVideoFrameFormat::Format_IMC3: return QStringLiteral("IMC3");
    case QVideoFrameFormat::Format_IMC4: return QStringLiteral("IMC4");
    case QVideoFrameFormat::Format_Y8: return QStringLiteral("Y800");
    case QVideoFrameFormat::Format_Y16: return QStringLiteral("Y16");
    case QVideoFrameFormat::Format_P010: return QStringLiteral("P010");
    case QVideoFrameFormat::Format_P016: return QStringLiteral("P016");
    case QVideoFrameFormat::Format_Jpeg: return QStringLiteral("MJPG");
    default: return QString();
    }
}

}  // namespace QELTQuorvel
