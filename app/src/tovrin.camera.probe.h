// The camera probe: every video input described as a CameraSpec (formats
// sorted, dual-lens, thermal and infrared flags) and the whole list as one
// HTML spec sheet. Free functions without shared state; any thread.
#pragma once

#include "tovrin.camera.capture.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace QELTQuorvel {

struct CameraFormat {
    int32_t width = 0;
    int32_t height = 0;
    double minFps = 0.0;  // smallest minimum rate; 0 without rates
    double maxFps = 0.0;  // largest maximum rate; 0 without rates
    QString pixelFormat;  // four-character text
    bool radiometric = false;  // 16-bit raw thermal data ("y16" or "16 " in the text)
    bool hdr = false;
    double fieldOfView = 0.0;  // degrees; 0 when unknown
};

struct CameraSpec {
    QString name;
    QString uniqueId;
    QString manufacturer = QStringLiteral("Unknown");
    QString modelId;
    QString deviceType;
    QString position;
    bool supportsAutoFocus = false;
    bool supportsContinuousAutoFocus = false;
    bool supportsAutoExposure = false;
    bool supportsContinuousAutoExposure = false;
    bool supportsAutoWhiteBalance = false;
    bool hasTorch = false;
    bool supportsZoom = false;
    bool supportsLowLightBoost = false;
    double minZoom = 1.0;
    double maxZoom = 1.0;
    double minISO = 0.0;
    double maxISO = 0.0;
    double minExposureSeconds = 0.0;
    double maxExposureSeconds = 0.0;
    int32_t activeWidth = 0;
    int32_t activeHeight = 0;
    double activeMaxFps = 0.0;
    QString activePixelFormat;
    QList<CameraFormat> formats;  // largest first, then fastest
    bool flirDetected = false;
    QString flirModel;
    bool isDualLens = false;
    bool isThermal = false;
    bool isInfrared = false;
};

namespace CameraProbe {

// The device-type label of every camera Linux lists.
inline constexpr char kExternalDeviceType[] = "External (USB)";

// The default capture layer's devices, described. Blocks while the system
// answers. Logs one INFO line per device (module "camera-probe").
QList<CameraSpec> enumerateVideoDevices();
// The same over a given device list.
QList<CameraSpec> describeDevices(const QList<CameraDeviceInfo>& devices);
CameraSpec describeDevice(const CameraDeviceInfo& device);

// "external / unspecified", "back", "front" or "unknown".
QString positionLabel(int position);
// The four bytes from the most significant, as Latin-1, cut at the first
// zero byte and trimmed.
QString fourCCToString(uint32_t code);
// Sort order: more pixels first, then the higher maximum rate.
bool formatGreater(const CameraFormat& a, const CameraFormat& b);

// One device's section; every device text is HTML-escaped.
QString formatSpecHtml(const CameraSpec& spec);
// The complete page.
QString formatFleetHtml(const QList<CameraSpec>& specs);

}  // namespace CameraProbe
}  // namespace QELTQuorvel
