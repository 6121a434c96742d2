// Thermal camera recognition by name and the three false-colour palettes.
#include "tovrin.flir.thermal.h"

#include "quorvel.logging.engine.h"

#include <array>
#include <cmath>
#include <vector>

namespace QELTQuorvel::FLIRThermal {

namespace {

struct ThermalModelMatch {
    const char* needle;  // lower case
    const char* model;
    int32_t width;
    int32_t height;
    bool radiometric;
};

// Searched in order: a longer needle stands ahead of its prefix ("boson 640"
// before "boson", "lepton 3.5" before "lepton 3"), and the generic "flir"
// comes last so "flir one" and the FLIR-made cores win over it.
constexpr ThermalModelMatch matches[] = {
    {"boson 640", "Boson 640", 640, 512, true},
    {"boson 320", "Boson 320", 320, 256, true},
    {"boson", "Boson", 320, 256, true},
    {"lepton 3.5", "Lepton 3.5", 160, 120, true},
    {"lepton 3", "Lepton 3", 160, 120, true},
    {"lepton 2", "Lepton 2", 80, 60, true},
    {"lepton", "Lepton", 160, 120, true},
    {"purethermal", "PureThermal", 160, 120, true},
    {"tau 2", "Tau 2", 640, 512, true},
    {"flir one", "FLIR ONE", 160, 120, false},
    {"seek compact", "Seek Compact", 206, 156, false},
    {"seek thermal", "Seek Thermal", 206, 156, false},
    {"flir", "FLIR (generic)", 0, 0, false},
};

struct ColorStop {
    double position;  // 0..1 along the grey axis, ascending within a list
    int32_t red;
    int32_t green;
    int32_t blue;
};

const std::vector<ColorStop>& ironStops() {
    static const std::vector<ColorStop> iron = {
        {0.0, 0, 0, 0},       {0.15, 20, 0, 90},     {0.3, 80, 0, 140},    {0.45, 160, 0, 90},
        {0.6, 220, 60, 0},    {0.75, 255, 150, 0},   {0.9, 255, 220, 50},  {1.0, 255, 255, 255},
    };
    return iron;
}

const std::vector<ColorStop>& rainbowStops() {
    static const std::vector<ColorStop> rainbow = {
        {0.0, 0, 0, 128},   {0.17, 0, 0, 255},    {0.33, 0, 255, 255}, {0.5, 0, 255, 0},
        {0.67, 255, 255, 0}, {0.83, 255, 128, 0}, {1.0, 255, 0, 0},
    };
    return rainbow;
}

const std::vector<ColorStop>& arcticStops() {
    static const std::vector<ColorStop> arctic = {
        {0.0, 0, 0, 0}, {0.25, 0, 20, 80}, {0.5, 60, 100, 180}, {0.75, 180, 200, 230}, {1.0, 255, 255, 255},
    };
    return arctic;
}

QRgb stopColor(const ColorStop& s) { return qRgb(s.red, s.green, s.blue); }

// One channel between two stops: c0 + f (c1 - c0) as a single fused
// multiply-add, truncated toward zero.
int lerpChannel(int32_t c0, int32_t c1, double f) { return static_cast<int>(std::fma(f, double(c1 - c0), double(c0))); }

std::array<QRgb, 256> paletteTable(const std::vector<ColorStop>& stops) {
    std::array<QRgb, 256> table{};
    if (stops.empty()) {
        table.fill(qRgb(0, 0, 0));
        return table;
    }
    for (int i = 0; i < 256; ++i) {
        const double t = std::min(i / 255.0, 1.0);
        QRgb color = stopColor(stops.back());
        // At a stop's own position the segment that ends there wins; both
        // segments give the stop's colour there anyway.
        for (size_t k = 0; k + 1 < stops.size(); ++k) {
            const ColorStop& a = stops[k];
            const ColorStop& b = stops[k + 1];
            if (a.position <= t && t <= b.position) {
                const double f = (t - a.position) / (b.position - a.position);
                color = qRgb(lerpChannel(a.red, b.red, f), lerpChannel(a.green, b.green, f),
                             lerpChannel(a.blue, b.blue, f));
                break;
            }
        }
        table[size_t(i)] = color;
    }
    return table;
}

QImage applyPalette(const QImage& image, const std::vector<ColorStop>& stops) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return QImage();
    const QImage grey =
        image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
    const std::array<QRgb, 256> table = paletteTable(stops);
    QImage out(grey.size(), QImage::Format_ARGB32);
    if (out.isNull()) return QImage();  // out of memory
    const int width = grey.width();
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* in = grey.constScanLine(y);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) dst[x] = table[in[x]];
    }
    return out;
}

}  // namespace

FLIRDetection detectFromName(const QString& name) {
    const QString lowered = name.toLower();
    for (const ThermalModelMatch& row : matches) {
        if (!lowered.contains(QLatin1String(row.needle))) continue;
        FLIRDetection found;
        found.detected = true;
        found.deviceName = name;
        found.model = QString::fromLatin1(row.model);
        found.sensorWidth = row.width;
        found.sensorHeight = row.height;
        found.radiometric = row.radiometric;
        QUORVEL_LOG(LogLevel::INFO, "flir",
                    ("Detected FLIR-compatible camera: " + found.model + " (" + name + ")").toStdString());
        return found;
    }
    return FLIRDetection();
}

QImage applyIronPalette(const QImage& image) { return applyPalette(image, ironStops()); }
QImage applyRainbowPalette(const QImage& image) { return applyPalette(image, rainbowStops()); }
QImage applyArcticPalette(const QImage& image) { return applyPalette(image, arcticStops()); }

}  // namespace QELTQuorvel::FLIRThermal
