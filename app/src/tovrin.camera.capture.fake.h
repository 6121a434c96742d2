// Cameras without hardware: a device table (QELT_CAMERA_DEVICES=<file.json>)
// whose devices deliver pictures from files or generated patterns. The
// table is a JSON array, one object per device:
//
//   {"name": "Desk Cam", "id": "cam0", "position": 0, "default": true,
//    "formats": [{"width": 1280, "height": 720, "pixelFormat": "YUYV",
//                 "minFps": 5, "maxFps": 30}],
//    "activeFormat": {"width": 1280, "height": 720, "pixelFormat": "YUYV", "maxFps": 30},
//    "frames": {"folder": "shots", "loop": false, "width": 1280, "height": 720,
//               "fps": 30, "failAfterFrames": 100}}
//
// Frames come from "folder" (its pictures in name order), "picture" (one
// file) or "pattern" ("solid" with "color", or "square": a bright square
// moving over black). Paths are relative to the table's folder. "loop"
// (default true) repeats them; false plays them once and then stays silent.
// "width"/"height" scale every picture (patterns default to 1280 x 720);
// "fps" defaults to 30; "failAfterFrames" ends the run after that many
// frames as an unplugged camera would; "stallAfterFrames" with "stallMs"
// sends nothing for stallMs after that many frames, then goes on, as a
// stalled camera would. A device without "frames" is listed but cannot be
// opened.
#pragma once

#include "tovrin.camera.capture.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace QELTQuorvel {

struct FakeCameraFrames {
    enum class Kind { None, Pictures, Solid, Square };
    Kind kind = Kind::None;
    QStringList files;  // Pictures: absolute paths in play order
    QColor color = Qt::black;
    int32_t width = 0;   // 0: the picture's own size (patterns: 1280)
    int32_t height = 0;  // 0: the picture's own size (patterns: 720)
    double fps = 30.0;
    bool loop = true;
    int failAfterFrames = -1;  // < 0: never
    int stallAfterFrames = -1;  // < 0: never; else silent for stallMs after that many frames, then on
    int stallMs = 0;
};

struct FakeCameraDevice {
    CameraDeviceInfo info;
    FakeCameraFrames frames;
};

// Reads a device table. Returns false with `error` naming the entry
// ("entry 2: ...") when it is malformed; `devices` is then untouched.
// Folder listings happen here; pictures load at start. Any thread.
bool parseFakeCameraTable(const QByteArray& json, const QString& baseDir, QList<FakeCameraDevice>* devices,
                          QString* error);

class FakeCameraBackend : public CameraBackend {
public:
    explicit FakeCameraBackend(QList<FakeCameraDevice> devices);
    // The table in `path`; a missing or malformed one logs an ERROR naming
    // the file (and the entry) and gives a backend without cameras.
    static std::shared_ptr<FakeCameraBackend> fromFile(const QString& path);

    QList<CameraDeviceInfo> devices() override;
    std::unique_ptr<CameraFrameSource> createSource() override;

    // Frames delivered by every source of this backend so far (tests wait on it).
    uint64_t framesDelivered() const { return m_framesDelivered->load(); }

private:
    QList<FakeCameraDevice> m_devices;
    std::shared_ptr<std::atomic<uint64_t>> m_framesDelivered = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace QELTQuorvel
