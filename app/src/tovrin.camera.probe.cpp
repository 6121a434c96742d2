// The camera probe: device descriptions and the HTML spec sheet.
#include "tovrin.camera.probe.h"

#include "tovrin.flir.thermal.h"

#include "quorvel.logging.engine.h"

#include <algorithm>

namespace QELTQuorvel::CameraProbe {

namespace {

// Width-to-height ratios of the largest format that mean two lenses in one
// picture: side by side from 2.4 up, one above the other at 0.95 and below.
constexpr double kSideBySideRatio = 2.4;
constexpr double kStackedRatio = 0.95;

const QString kBadgeStyle = QStringLiteral("padding:2px 8px;border-radius:3px;margin-right:6px;");
const QString kTableOpen = QStringLiteral("<table cellpadding='4' cellspacing='0'>");

// The badge style is appended straight after the colours, so these must end with a semicolon. The
// text goes in as HTML, so device text has to be escaped by the caller.
QString badge(const QString& colours, const QString& text) {
    return "<span style='" + colours + kBadgeStyle + "'>" + text + "</span>";
}

QString section(const QString& title) { return "<h3 style='color:#ffcc66;'>" + title + "</h3>"; }

// A labelled row; the value is HTML already.
QString row(const QString& label, const QString& valueHtml) {
    return "<tr><td style='color:#888;padding-right:12px;'>" + label +
           "</td><td style='color:#ddd;font-family:monospace;'>" + (valueHtml.isEmpty() ? QStringLiteral("—") : valueHtml) +
           "</td></tr>";
}

// A labelled row of device text.
QString textRow(const QString& label, const QString& text) { return row(label, text.toHtmlEscaped()); }

// The result is markup and belongs in row(); textRow() would escape its tags and show them as
// text.
QString yesNo(bool yes) {
    return yes ? QStringLiteral("<span style='color:#4caf50;'>✓ yes</span>")
               : QStringLiteral("<span style='color:#888;'>✗ no</span>");
}

// One decimal, rounded: 29.97 shows as 30.0.
QString one(double v) { return QString::number(v, 'f', 1); }

CameraFormat describeFormat(const CameraFormatInfo& info) {
    CameraFormat f;
    f.width = info.width;
    f.height = info.height;
    f.minFps = info.minFps;
    f.maxFps = info.maxFps;
    f.pixelFormat = info.pixelFormat;
    const QString lowered = f.pixelFormat.toLower();
    // The format's name decides, in either case. "Y16" matches the first test; the second needs a
    // space after the 16, so a name that ends in "16" without a y before it does not match.
    f.radiometric = lowered.contains(QLatin1String("y16")) || lowered.contains(QLatin1String("16 "));
    return f;
}

}  // namespace

// Numbers outside 0..2 get a label as well, so the sheet's position row is filled for whatever
// number a device reports.
QString positionLabel(int position) {
    switch (position) {
    case 0: return QStringLiteral("external / unspecified");
    case 1: return QStringLiteral("back");
    case 2: return QStringLiteral("front");
    default: return QStringLiteral("unknown");
    }
}

QString fourCCToString(uint32_t code) {
    QString text;
    // The highest byte is the first character: 0x59555932 gives "YUY2". A zero byte ends the text,
    // so code 0 gives an empty string, and 0x59313620, padded with a space, is trimmed to "Y16".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xff);
        if (byte == 0) break;
        text += QChar::fromLatin1(static_cast<char>(byte));
    }
    return text.trimmed();
}

// Orders by pixel count, then by frame rate: 1920 × 1080 comes before 1280 × 720 even when the
// smaller one is faster. Equal formats compare false both ways, as std::stable_sort requires of
// its comparison.
bool formatGreater(const CameraFormat& a, const CameraFormat& b) {
    const int32_t pixelsA = a.width * a.height;
    const int32_t pixelsB = b.width * b.height;
    if (pixelsA != pixelsB) return pixelsA > pixelsB;
    return a.maxFps > b.maxFps;
}

// Builds the spec from what the device reports plus hints in its name and formats. The thermal and
// dual-lens flags are only ever raised here, so one hint is enough and a later test cannot take it
// back.
CameraSpec describeDevice(const CameraDeviceInfo& device) {
    CameraSpec spec;
    spec.name = device.name;
    spec.uniqueId = device.id;
    spec.deviceType = QString::fromLatin1(kExternalDeviceType);
    spec.position = positionLabel(device.position);
    // Without an active format these fields keep their initial values.
    if (device.hasActiveFormat) {
        spec.activeWidth = device.activeFormat.width;
        spec.activeHeight = device.activeFormat.height;
        spec.activePixelFormat = device.activeFormat.pixelFormat;
        // A negative rate is stored as 0.
        spec.activeMaxFps = std::max(0.0, device.activeFormat.maxFps);
    }
    for (const CameraFormatInfo& info : device.formats) {
        const CameraFormat f = describeFormat(info);
        // One radiometric format among many marks the whole device as thermal.
        if (f.radiometric) spec.isThermal = true;
        spec.formats << f;
    }
    // The sort must come before the ratio test below, which takes the first format as the largest.
    // Formats that tie keep the device's order.
    std::stable_sort(spec.formats.begin(), spec.formats.end(), formatGreater);
    const QString lowered = spec.name.toLower();
    spec.isDualLens = lowered.contains(QLatin1String("dual")) || lowered.contains(QLatin1String("stereo"));
    // The height check keeps the division from a zero divisor, and a device without formats is
    // judged by its name alone.
    if (!spec.formats.isEmpty() && spec.formats.first().height > 0) {
        const double ratio = double(spec.formats.first().width) / spec.formats.first().height;
        // 2560 × 720 gives 3.56 and 1280 × 1440 gives 0.89, so both count as dual; 1920 × 1080
        // gives 1.78 and leaves the flag as the name set it.
        if (ratio >= kSideBySideRatio || ratio <= kStackedRatio) spec.isDualLens = true;
    }
    spec.isInfrared = lowered.contains(QLatin1String("ir")) || lowered.contains(QLatin1String("infrared"));
    const FLIRDetection flir = FLIRThermal::detectFromName(spec.name);
    spec.flirDetected = flir.detected;
    spec.flirModel = flir.model;
    // The name match is enough by itself, even when no listed format is radiometric.
    if (flir.detected) spec.isThermal = true;
    // The cast cuts the rate to whole frames for the log, so 29.97 is logged as 29; the spec keeps
    // the exact value.
    QUORVEL_LOG(LogLevel::INFO, "camera-probe",
                QStringLiteral("Detected %1 (%2) — %3x%4 @%5 fps, %6 formats")
                    .arg(spec.name, spec.deviceType)
                    .arg(spec.activeWidth)
                    .arg(spec.activeHeight)
                    .arg(static_cast<long long>(spec.activeMaxFps))
                    .arg(spec.formats.size())
                    .toStdString());
    return spec;
}

// Specs come back in the order of the devices, with one log line for each.
QList<CameraSpec> describeDevices(const QList<CameraDeviceInfo>& devices) {
    QList<CameraSpec> specs;
    for (const CameraDeviceInfo& d : devices) specs << describeDevice(d);
    return specs;
}

// Asks the backend again on each call and keeps no list here. describeDevices does the rest and
// also works on a list from elsewhere.
QList<CameraSpec> enumerateVideoDevices() { return describeDevices(defaultCameraBackend()->devices()); }

// Returns a fragment without html or body tags, which formatFleetHtml joins into a page. Text that
// comes from the device is escaped on its way in, so a name holding "<" cannot break the markup.
QString formatSpecHtml(const CameraSpec& spec) {
    QString html = "<h2 style='color:#ffab40;margin-bottom:4px;'>" + spec.name.toHtmlEscaped() + "</h2>";

    // Badges are collected first so that a camera with none gets no empty paragraph.
    QString badges;
    if (spec.isDualLens) badges += badge("background:#2a1a3a;color:#e040fb;", "DUAL LENS");
    if (spec.isThermal) badges += badge("background:#3a1a1a;color:#ff6060;", "THERMAL");
    if (spec.isInfrared) badges += badge("background:#3a2a1a;color:#ff9040;", "IR");
    // badge() does not escape, so the model is escaped here.
    if (spec.flirDetected) badges += badge("background:#1a3a1a;color:#60ff60;", "FLIR: " + spec.flirModel.toHtmlEscaped());
    if (!badges.isEmpty()) html += "<p>" + badges + "</p>";

    html += section("Identity") + kTableOpen;
    html += textRow("Device type", spec.deviceType);
    html += textRow("Position", spec.position);
    // An empty text shows as a dash, through row().
    html += textRow("Manufacturer", spec.manufacturer);
    html += textRow("Model ID", spec.modelId);
    html += textRow("Unique ID", spec.uniqueId);
    html += "</table>";

    html += section("Active Format") + kTableOpen;
    // Numbers need no escaping, so this goes to row() directly.
    html += row("Resolution", QStringLiteral("%1 × %2").arg(spec.activeWidth).arg(spec.activeHeight));
    html += row("Max frame rate", one(spec.activeMaxFps) + " fps");
    html += textRow("Pixel format", spec.activePixelFormat);
    html += "</table>";

    html += section("Capabilities") + kTableOpen;
    html += row("Auto focus", yesNo(spec.supportsAutoFocus));
    html += row("Continuous auto focus", yesNo(spec.supportsContinuousAutoFocus));
    html += row("Auto exposure", yesNo(spec.supportsAutoExposure));
    html += row("Continuous auto exposure", yesNo(spec.supportsContinuousAutoExposure));
    html += row("Auto white balance", yesNo(spec.supportsAutoWhiteBalance));
    html += row("Torch / LED", yesNo(spec.hasTorch));
    html += row("Low-light boost", yesNo(spec.supportsLowLightBoost));
    // A zoom range is printed only when zoom is supported; otherwise a plain "no" takes its place.
    if (spec.supportsZoom)
        html += row("Zoom range", one(spec.minZoom) + "× – " + one(spec.maxZoom) + "×");
    else
        html += row("Zoom", yesNo(false));
    // The row is left out when neither limit is above zero, so a camera without ISO data does not
    // show "0 – 0".
    if (spec.minISO > 0 || spec.maxISO > 0)
        html += row("ISO range", QString::number(spec.minISO, 'f', 0) + " – " + QString::number(spec.maxISO, 'f', 0));
    // The shortest exposure gets six decimals because three would hide it: 0.0001 s prints as
    // 0.000100 and not as 0.000. The longest needs only three.
    if (spec.minExposureSeconds > 0 || spec.maxExposureSeconds > 0)
        html += row("Exposure range", QString::number(spec.minExposureSeconds, 'f', 6) + " – " +
                                          QString::number(spec.maxExposureSeconds, 'f', 3) + " s");
    html += "</table>";

    html += section(QStringLiteral("Supported Formats (%1)").arg(spec.formats.size()));
    html += "<table cellpadding='4' cellspacing='0' style='border-collapse:collapse;'><tr style='background:#1a1a1a;"
            "color:#ffcc66;'><th align='left'>Resolution</th><th align='left'>Pixel</th><th align='left'>Frame "
            "Rate</th><th align='left'>FOV°</th><th align='left'>Notes</th></tr>";
    // Rows follow the order of spec.formats, which is largest first when describeDevice made the
    // spec. The index also alternates the row colours.
    for (int i = 0; i < spec.formats.size(); ++i) {
        const CameraFormat& f = spec.formats[i];
        QString notes;
        if (f.radiometric) notes += "<span style='color:#ff6060;'>radiometric</span> ";
        if (f.hdr) notes += "<span style='color:#4caf50;'>HDR</span> ";
        // Tested after both notes have had their turn, so the dash appears only when neither
        // applies.
        if (notes.isEmpty()) notes = QStringLiteral("—");
        html += "<tr style='background:" + QString(i % 2 == 0 ? "#202020" : "#1a1a1a") +
                ";'><td style='color:#ddd;font-family:monospace;'>" + QString::number(f.width) + " × " +
                QString::number(f.height) + "</td><td style='color:#66ffaa;font-family:monospace;'>" +
                (f.pixelFormat.isEmpty() ? QStringLiteral("?") : f.pixelFormat.toHtmlEscaped()) +
                "</td><td style='color:#ddd;font-family:monospace;'>" + one(f.minFps) + " – " + one(f.maxFps) +
                " fps</td><td style='color:#888;'>" + (f.fieldOfView > 0 ? one(f.fieldOfView) : QStringLiteral("—")) +
                "</td><td>" + notes + "</td></tr>";
    }
    html += "</table>";
    return html;
}

// Wraps the fragments of formatSpecHtml in one page, whose style sheet serves all of them.
QString formatFleetHtml(const QList<CameraSpec>& specs) {
    QString html = QStringLiteral(
        "<html><head><style>body { font-family: -apple-system, BlinkMacSystemFont, sans-serif;        color: #e0e0e0; "
        "background-color: #0a0a0a; padding: 16px; }h1 { color: #ffab40; border-bottom: 2px solid #ffab40; "
        "padding-bottom: 4px; }h2 { color: #ffab40; margin-top: 24px; }h3 { color: #ffcc66; margin-top: 14px; "
        "margin-bottom: 6px; }table { margin: 4px 0; }hr { border: none; border-top: 1px dashed #444; margin: 24px 0; "
        "}</style></head><body>");
    html += QStringLiteral("<h1>Camera Spec Sheet — %1 device(s) detected</h1>").arg(specs.size());
    // With no devices the page is still complete: the heading counts 0 and this hint fills the
    // body.
    if (specs.isEmpty())
        html += QStringLiteral(
            "<p style='color:#888;'>No video capture devices found. Check the camera's USB connection and that this "
            "user may open /dev/video* (membership of the video group).</p>");
    for (int i = 0; i < specs.size(); ++i) {
        // The rule goes before each camera but the first, so it appears only between two of them.
        if (i > 0) html += "<hr>";
        html += formatSpecHtml(specs[i]);
    }
    html += "</body></html>";
    return html;
}

}  // namespace QELTQuorvel::CameraProbe
