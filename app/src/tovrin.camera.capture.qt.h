// The Linux capture layer: Qt Multimedia's video inputs (GStreamer over
// V4L2), each run on a worker thread of its own with its own event loop.
#pragma once

#include "tovrin.camera.capture.h"

#include <QVideoFrameFormat>

namespace QELTQuorvel {

// Any thread. Lives as long as its last holder.
std::shared_ptr<CameraBackend> createQtCameraBackend();

// The four-character text of a Qt pixel format ("YUYV", "NV12", "MJPG",
// "Y16" ...); empty for a format without one. Pure.
QString fourCCForPixelFormat(QVideoFrameFormat::PixelFormat format);

}  // namespace QELTQuorvel
