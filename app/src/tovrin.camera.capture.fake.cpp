// Cameras without hardware: the device table of QELT_CAMERA_DEVICES and
// sources that play pictures or patterns at a fixed rate on a worker thread.
#include "tovrin.camera.capture.fake.h"

#include "tovrin.camera.capture.run.h"

#include "quorvel.logging.engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>


namespace QELTQuorvel {

namespace {

// The pattern size when the table gives none: the capture size.
constexpr int32_t kPatternWidth = kCameraCaptureWidth;
constexpr int32_t kPatternHeight = kCameraCaptureHeight;
// The moving square's side and step per frame, in pixels.
constexpr int kSquareSide = 80;
constexpr int kSquareStep = 8;
// Frame rates a table may ask for; outside them a run would spin or stall.
constexpr double kMinFps = 0.1;
constexpr double kMaxFps = 240.0;

// QDir matches these filters without regard to case, so "A.PNG" is found as well.
const QStringList& pictureNameFilters() {
    static const QStringList filters = {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.ppm", "*.pgm", "*.gif"};
    return filters;
}

// On failure `out` may be partly filled, so the caller has to discard it. A missing, fractional or
// textual width or height reads as 0 and is refused.
bool readFormat(const QJsonValue& value, CameraFormatInfo* out, QString* error) {
    if (!value.isObject()) {
        *error = QStringLiteral("a format is not an object");
        return false;
    }
    const QJsonObject o = value.toObject();
    out->width = o.value("width").toInt(0);
    out->height = o.value("height").toInt(0);
    if (out->width <= 0 || out->height <= 0) {
        *error = QStringLiteral("a format needs a positive width and height");
        return false;
    }
    out->pixelFormat = o.value("pixelFormat").toString();
    out->minFps = o.value("minFps").toDouble(0.0);
    out->maxFps = o.value("maxFps").toDouble(0.0);
    return true;
}

// When several keys are present, a folder wins over a picture and a picture over a pattern. Like
// readFormat, it can leave `out` partly filled on failure.
bool readFrames(const QJsonObject& o, const QString& baseDir, FakeCameraFrames* out, QString* error) {
    // Relative paths resolve against baseDir; absolute ones stay as they are.
    auto path = [&](const QString& p) { return QDir(baseDir).absoluteFilePath(p); };
    if (o.contains("folder")) {
        const QDir dir(path(o.value("folder").toString()));
        if (!dir.exists()) {
            *error = QStringLiteral("folder %1 does not exist").arg(dir.path());
            return false;
        }
        out->kind = FakeCameraFrames::Kind::Pictures;
        // Sorting by name fixes the playing order, and it compares text: "10.png" comes before
        // "2.png". A folder without pictures passes here and is refused when the source starts.
        for (const QString& name : dir.entryList(pictureNameFilters(), QDir::Files, QDir::Name))
            out->files << dir.absoluteFilePath(name);
    } else if (o.contains("picture")) {
        out->kind = FakeCameraFrames::Kind::Pictures;
        out->files << path(o.value("picture").toString());
    } else if (o.contains("pattern")) {
        const QString pattern = o.value("pattern").toString();
        if (pattern == QLatin1String("solid")) {
            out->kind = FakeCameraFrames::Kind::Solid;
            // A missing colour means black; a text that QColor cannot read is an error.
            out->color = QColor(o.value("color").toString("#000000"));
            if (!out->color.isValid()) {
                *error = QStringLiteral("colour %1 is not a colour").arg(o.value("color").toString());
                return false;
            }
        } else if (pattern == QLatin1String("square")) {
            out->kind = FakeCameraFrames::Kind::Square;
        } else {
            *error = QStringLiteral("unknown pattern \"%1\"").arg(pattern);
            return false;
        }
    } else {
        *error = QStringLiteral("frames need a folder, a picture or a pattern");
        return false;
    }
    out->width = o.value("width").toInt(0);
    out->height = o.value("height").toInt(0);
    // Either both are 0, meaning the picture's own size or the default pattern size, or both are
    // positive. 640 with no height is refused.
    if (out->width < 0 || out->height < 0 || (out->width == 0) != (out->height == 0)) {
        *error = QStringLiteral("frame width and height must both be positive");
        return false;
    }
    out->fps = o.value("fps").toDouble(30.0);
    // play divides by fps to get the frame period, so 0 must not get past this point.
    if (!(out->fps >= kMinFps && out->fps <= kMaxFps)) {
        *error = QStringLiteral("fps must lie in %1..%2").arg(kMinFps).arg(kMaxFps);
        return false;
    }
    out->loop = o.value("loop").toBool(true);
    // Negative means never. 0 fails the run before its first frame, so the start itself reports
    // the reason.
    out->failAfterFrames = o.value("failAfterFrames").toInt(-1);
    out->stallAfterFrames = o.value("stallAfterFrames").toInt(-1);
    out->stallMs = o.value("stallMs").toInt(0);
    if (out->stallAfterFrames >= 0 && out->stallMs <= 0) {
        *error = QStringLiteral("stallAfterFrames needs stallMs, a positive number of milliseconds");
        return false;
    }
    return true;
}

// ------------------------------------------------------------ the source

class FakeCameraSource : public ThreadedCameraSource {
public:
    FakeCameraSource(QList<FakeCameraDevice> devices, std::shared_ptr<std::atomic<uint64_t>> delivered)
        : m_devices(std::move(devices)), m_delivered(std::move(delivered)) {}
    // Stops here, while the members still exist: the worker runs play on this object and touches
    // m_delivered.
    ~FakeCameraSource() override { stop(); }

    bool start(int index, bool fallBackToDefault, FrameCallback onFrame, EndCallback onEnd) override {
        // Comes before the checks, so even a start that is then refused has ended the earlier run.
        stop();
        QList<CameraDeviceInfo> infos;
        for (const FakeCameraDevice& d : m_devices) infos << d.info;
        const int chosen = resolveCameraIndex(infos, index, fallBackToDefault);
        if (chosen < 0) return failStart(noCameraReason(index, fallBackToDefault));
        const FakeCameraDevice& device = m_devices[chosen];
        // Such a device shows up in the device list but cannot be started, which lets a table
        // describe a camera that refuses to open.
        if (device.frames.kind == FakeCameraFrames::Kind::None)
            return failStart(QStringLiteral("%1 cannot be opened").arg(device.info.name));
        QList<QImage> pictures;
        if (device.frames.kind == FakeCameraFrames::Kind::Pictures) {
            // Loaded on the caller's thread before the run begins, so slow decoding does not use
            // up the first-frame timeout.
            pictures = loadPictures(device.frames);
            if (pictures.isEmpty())
                return failStart(QStringLiteral("%1 has no loadable pictures").arg(device.info.name));
        }
        // The worker gets its own copies of the frame settings and pictures; `this` is needed to
        // reach the shared counter.
        return startRun(device.info.id, device.info.name, std::move(onFrame), std::move(onEnd), "camera-fake",
                        [this, frames = device.frames, pictures](CameraRunState& run) { play(run, frames, pictures); });
    }

    uint64_t droppedFrames() const override { return 0; }

private:
    static QList<QImage> loadPictures(const FakeCameraFrames& frames) {
        QList<QImage> pictures;
        for (const QString& file : frames.files) {
            QImage picture(file);
            // One bad file costs its own picture; the start fails just when none is left.
            if (picture.isNull()) {
                QUORVEL_LOG(LogLevel::WARN, "camera", ("Camera picture skipped, cannot be loaded: " + file).toStdString());
                continue;
            }
            // scaled ignores the aspect ratio by default, so the result has exactly the size the
            // table gives.
            if (frames.width > 0) picture = picture.scaled(frames.width, frames.height);
            pictures << picture.convertToFormat(QImage::Format_ARGB32);
        }
        return pictures;
    }

    // The picture depends on the settings and n alone, so a run can be repeated frame for frame.
    static QImage patternFrame(const FakeCameraFrames& frames, uint64_t n) {
        const int w = frames.width > 0 ? frames.width : kPatternWidth;
        const int h = frames.height > 0 ? frames.height : kPatternHeight;
        QImage frame(w, h, QImage::Format_ARGB32);
        if (frames.kind == FakeCameraFrames::Kind::Solid) {
            frame.fill(frames.color.rgba());
            return frame;
        }
        frame.fill(qRgb(0, 0, 0));
        // Keeps the modulus below at 1 or more when the frame is no larger than the square,
        // avoiding a division by zero.
        const int travelX = std::max(1, w - kSquareSide);
        const int travelY = std::max(1, h - kSquareSide);
        // The square moves 8 pixels right and 4 down per frame and wraps each axis separately. At
        // 640 x 480 the travel is 560 and 400: frame 10 sits at (80, 40), frame 70 at (0, 280).
        const int x = int((n * kSquareStep) % uint64_t(travelX));
        const int y = int((n * kSquareStep / 2) % uint64_t(travelY));
        QPainter painter(&frame);
        painter.fillRect(x, y, kSquareSide, kSquareSide, Qt::white);
        return frame;
    }

    // Runs on the worker until a stop, or until the failure the table asks for. 30 fps gives a
    // period of about 33.3 ms.
    void play(CameraRunState& run, const FakeCameraFrames& frames, const QList<QImage>& pictures) {
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / frames.fps));
        auto next = std::chrono::steady_clock::now();
        for (uint64_t n = 0;; ++n) {
            // Checked before delivery: with failAfterFrames 3, frames 0, 1 and 2 go out and n = 3
            // fails.
            if (frames.failAfterFrames >= 0 && n >= uint64_t(frames.failAfterFrames)) {
                run.fail(QStringLiteral("%1 stopped delivering after %2 frames").arg(run.deviceName()).arg(n));
                return;
            }
            // Patterns have no picture list and so never play out. This wait also outlasts a
            // failAfterFrames larger than the number of pictures.
            const bool playedOut = !pictures.isEmpty() && !frames.loop && n >= uint64_t(pictures.size());
            if (playedOut) {
                // Silent: the device stays open but sends nothing more.
                while (!run.waitForStop(std::chrono::steady_clock::now() + std::chrono::hours(1))) {
                }
                return;
            }
            // Each frame is a picture of its own, as a camera's would be.
            QImage frame = pictures.isEmpty() ? patternFrame(frames, n) : pictures[int(n % pictures.size())].copy();
            run.deliver(frame);
            // Counted after deliver returns, so a frame that shows in the count has already been
            // through its callback.
            m_delivered->fetch_add(1);
            // Advances from the planned time, not from now, so callback time does not add up to
            // drift; after a slow callback the next frames follow without a pause until the
            // schedule is met. A stall moves the schedule itself, so no burst follows it.
            next += period;
            // A stalled camera: open, not lost, and silent for a while.
            if (frames.stallAfterFrames >= 0 && n + 1 == uint64_t(frames.stallAfterFrames))
                next += std::chrono::milliseconds(frames.stallMs);
            // Sleeps until the next frame is due, yet wakes at once on a stop, which keeps the
            // join in stop() short even during a stall.
            if (run.waitForStop(next)) return;
        }
    }

    const QList<FakeCameraDevice> m_devices;
    const std::shared_ptr<std::atomic<uint64_t>> m_delivered;
};

}  // namespace

// All or nothing: entries collect in `parsed`, and `devices` is written after the last one has
// passed. On failure it stays untouched and `error` names the cause.
bool parseFakeCameraTable(const QByteArray& json, const QString& baseDir, QList<FakeCameraDevice>* devices,
                          QString* error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (!doc.isArray()) {
        *error = QStringLiteral("not a JSON array of devices");
        return false;
    }
    QList<FakeCameraDevice> parsed;
    const QJsonArray entries = doc.array();
    for (int i = 0; i < entries.size(); ++i) {
        // Returns false so that a check can set the message and leave in one statement; the entry
        // number counts from 0.
        auto fail = [&](const QString& what) {
            *error = QStringLiteral("entry %1: %2").arg(i).arg(what);
            return false;
        };
        if (!entries[i].isObject()) return fail(QStringLiteral("not an object"));
        const QJsonObject o = entries[i].toObject();
        FakeCameraDevice device;
        if (!o.value("name").isString()) return fail(QStringLiteral("\"name\" must be text"));
        device.info.name = o.value("name").toString();
        // An entry without an id is named after its position, so the first becomes "fake:0".
        device.info.id = o.value("id").toString(QStringLiteral("fake:%1").arg(i));
        device.info.position = o.value("position").toInt(0);
        device.info.isDefault = o.value("default").toBool(false);
        if (o.contains("formats")) {
            if (!o.value("formats").isArray()) return fail(QStringLiteral("\"formats\" must be an array"));
            for (const QJsonValue& f : o.value("formats").toArray()) {
                CameraFormatInfo format;
                QString what;
                if (!readFormat(f, &format, &what)) return fail(what);
                device.info.formats << format;
            }
        }
        if (o.contains("activeFormat")) {
            QString what;
            if (!readFormat(o.value("activeFormat"), &device.info.activeFormat, &what)) return fail(what);
            device.info.hasActiveFormat = true;
        }
        // A null "frames" counts as absent and leaves device.frames at its defaults.
        if (o.contains("frames") && !o.value("frames").isNull()) {
            if (!o.value("frames").isObject()) return fail(QStringLiteral("\"frames\" must be an object"));
            QString what;
            if (!readFrames(o.value("frames").toObject(), baseDir, &device.frames, &what)) return fail(what);
        }
        // Ids must be unique because CameraClaims goes by id: two devices sharing one would block
        // each other.
        for (const FakeCameraDevice& earlier : parsed)
            if (earlier.info.id == device.info.id) return fail(QStringLiteral("id \"%1\" repeats").arg(device.info.id));
        parsed << device;
    }
    *devices = parsed;
    return true;
}

FakeCameraBackend::FakeCameraBackend(QList<FakeCameraDevice> devices) : m_devices(std::move(devices)) {}

// Never returns null: a table that cannot be read or parsed is logged and yields a back end with
// no cameras.
std::shared_ptr<FakeCameraBackend> FakeCameraBackend::fromFile(const QString& path) {
    QFile file(path);
    QList<FakeCameraDevice> devices;
    if (!file.open(QIODevice::ReadOnly)) {
        QUORVEL_LOG(LogLevel::ERROR, "camera",
                    ("Camera table " + path + " cannot be read: " + file.errorString() + "; no cameras").toStdString());
        return std::make_shared<FakeCameraBackend>(devices);
    }
    QString error;
    // The table's own folder is the base for relative picture paths, so they do not depend on the
    // working directory.
    if (!parseFakeCameraTable(file.readAll(), QFileInfo(path).absolutePath(), &devices, &error)) {
        QUORVEL_LOG(LogLevel::ERROR, "camera", ("Camera table " + path + ", " + error + "; no cameras").toStdString());
        devices.clear();
    }
    return std::make_shared<FakeCameraBackend>(devices);
}

QList<CameraDeviceInfo> FakeCameraBackend::devices() {
    QList<CameraDeviceInfo> infos;
    for (const FakeCameraDevice& d : m_devices) infos << d.info;
    return infos;
}

std::unique_ptr<CameraFrameSource> FakeCameraBackend::createSource() {
    // Each source gets the device list and the same counter, so the count adds up over the sources
    // of this back end.
    return std::make_unique<FakeCameraSource>(m_devices, m_framesDelivered);
}

}  // namespace QELTQuorvel
