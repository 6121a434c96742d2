// Vision modes of the Skeleton camera. Every per-pixel mode whose colour
// depends on one small integer (the channel average, the near-IR excess, the
// warm-spot level) fills a table for that integer once per call and then maps
// each pixel with one lookup, so the float arithmetic is done at most a few
// hundred times per frame and gives the same bits as doing it per pixel.
#include "tovrin.camera.vision.h"

#include "tovrin.camera.pixels.h"
#include "tovrin.camera.vision.stereo.h"
#include "tovrin.flir.thermal.h"

#include <QPainter>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace QELTQuorvel {

using namespace CameraPixels;

namespace {

// Every pixel of `src` (ARGB32) mapped by f(pixel) into a new ARGB32 picture.
template <typename F>
QImage mapPixels(const QImage& src, F&& f) {
    QImage out(src.size(), QImage::Format_ARGB32);
    if (out.isNull()) return out;
    const int width = src.width();
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = row(src, y);
        QRgb* dst = row(out, y);
        for (int x = 0; x < width; ++x) dst[x] = f(in[x]);
    }
    return out;
}

// The colour of every channel sum R + G + B (0..765) for a mode that depends
// only on the average (sum / 3).
template <typename F>
std::array<QRgb, 766> tableBySum(F&& byAverage) {
    std::array<QRgb, 256> byAvg{};
    for (int a = 0; a < 256; ++a) byAvg[size_t(a)] = byAverage(a);
    std::array<QRgb, 766> out{};
    for (int s = 0; s < 766; ++s) out[size_t(s)] = byAvg[size_t(s / 3)];
    return out;
}

int channelSum(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p); }

QImage mapByAverage(const QImage& src, const std::array<QRgb, 766>& table) {
    return mapPixels(src, [&table](QRgb p) { return table[size_t(channelSum(p))]; });
}

// The lum of every pixel, row after row.
std::vector<uint8_t> lumPlane(const QImage& src) {
    const int width = src.width();
    std::vector<uint8_t> plane(size_t(width) * size_t(src.height()));
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = row(src, y);
        uint8_t* out = plane.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) out[x] = uint8_t(lum(in[x]));
    }
    return plane;
}

QRgb thermalRamp(float v) {
    if (v < 0.25f) return qRgb(0, 0, int(v * 4.0f * 255.0f));
    if (v < 0.5f) {
        const int g = int((v - 0.25f) * 4.0f * 255.0f);
        return qRgb(0, g, 255 - g);
    }
    if (v < 0.75f) return qRgb(int((v - 0.5f) * 4.0f * 255.0f), 255, 0);
    return qRgb(255, 255 - int((v - 0.75f) * 4.0f * 255.0f), 0);
}

// ------------------------------------------------------------ per-pixel modes

QImage nightVision(const QImage& src, float gain) {
    return mapByAverage(src, tableBySum([gain](int a) {
        const int g = truncClamp(gain * float(a), 0, 255);
        return qRgb(g / 4, g, g / 6);
    }));
}

QImage thermalView(const QImage& src, float brightness) {
    return mapByAverage(src, tableBySum([brightness](int a) {
        return thermalRamp(clampf(brightness * float(a) / 255.0f, 0.0f, 1.0f));
    }));
}

QImage highContrast(const QImage& src, float contrast, float brightness) {
    return mapByAverage(src, tableBySum([contrast, brightness](int a) {
        const float h = clampf(contrast * float(a - 128) + 128.0f, 0.0f, 255.0f);
        const int c = truncClamp(brightness * h, 0, 255);
        return qRgb(c, c, c);
    }));
}

// Largest Sobel gx² + gy² of 8-bit lum: |gx|, |gy| <= 4 * 255.
constexpr int kSobelMaxSquare = 2 * 1020 * 1020;

// e = clamp(trunc(sqrt(n) * gain), 0, 255) for every n = gx² + gy² below the
// size of the table; every n from there on gives 255. For a positive finite
// gain the table ends where the root reaches 255 (16,384 entries at gain 2),
// so a frame costs a table lookup per pixel instead of a root.
std::vector<uint8_t> sobelLevels(float gain) {
    const double g = gain;
    auto level = [g](int n) { return uint8_t(truncClamp(std::sqrt(double(n)) * g, 0, 255)); };
    int size = kSobelMaxSquare + 1;
    if (g > 0.0 && std::isfinite(g)) {
        const double saturated = std::ceil((255.0 / g) * (255.0 / g)) + 2.0;
        if (saturated < size && level(int(saturated)) == 255) size = int(saturated);
    }
    std::vector<uint8_t> table(size_t(size) + 1);
    for (int n = 0; n < size; ++n) table[size_t(n)] = level(n);
    table[size_t(size)] = level(std::min(size, kSobelMaxSquare));
    return table;
}

// Sobel magnitude of lum, times the gain, in a green tint; the one-pixel
// border keeps the picture's own colours.
QImage edgeDetect(const QImage& src, float gain) {
    const int width = src.width();
    const int height = src.height();
    if (width < 3 || height < 3) return src;
    QImage out = src.copy();
    if (out.isNull()) return out;
    const std::vector<uint8_t> l = lumPlane(src);
    const std::vector<uint8_t> levels = sobelLevels(gain);
    const int last = int(levels.size()) - 1;  // every n from here on has this level
    std::array<QRgb, 256> tint{};
    for (int e = 0; e < 256; ++e) tint[size_t(e)] = qRgb(e / 2, e, e / 3);
    for (int y = 1; y < height - 1; ++y) {
        const uint8_t* up = l.data() + size_t(y - 1) * size_t(width);
        const uint8_t* mid = up + width;
        const uint8_t* down = mid + width;
        QRgb* dst = row(out, y);
        for (int x = 1; x < width - 1; ++x) {
            const int gx = up[x + 1] + 2 * mid[x + 1] + down[x + 1] - up[x - 1] - 2 * mid[x - 1] - down[x - 1];
            const int gy = down[x - 1] + 2 * down[x] + down[x + 1] - up[x - 1] - 2 * up[x] - up[x + 1];
            dst[x] = tint[levels[size_t(std::min(gx * gx + gy * gy, last))]];
        }
    }
    return out;
}

// Warm-spot level w (0..286) to colour: black, red, orange, yellow-white.
QRgb warmSpotColor(int w) {
    const int b = w < 16 ? 0 : w < 271 ? w - 16 : 255;
    if (b < 64) return qRgb(2 * b, 0, 0);
    if (b < 160) return qRgb((b - 64) / 2 + 128, 2 * b - 128, 0);
    return qRgb(255, (b + 96) / 2 + 64, 2 * b - 320);
}

// A red-weighted heat guess plus a fixed per-position grain (0..31) that
// looks like sensor noise and is the same in every frame.
QImage infraredSim(const QImage& src, float gain) {
    std::array<float, 256> wr{}, wg{}, wb{};
    for (int c = 0; c < 256; ++c) {
        wr[size_t(c)] = 0.7f * float(c);
        wg[size_t(c)] = 0.25f * float(c);
        wb[size_t(c)] = 0.05f * float(c);
    }
    std::array<QRgb, 287> colors{};
    for (int w = 0; w < 287; ++w) colors[size_t(w)] = warmSpotColor(w);

    QImage out(src.size(), QImage::Format_ARGB32);
    if (out.isNull()) return out;
    const int width = src.width();
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = row(src, y);
        QRgb* dst = row(out, y);
        uint32_t hash = uint32_t(y) * 40503u;
        for (int x = 0; x < width; ++x, hash += 506952113u) {
            const int noise = int((hash >> 24) & 31u);
            const QRgb p = in[x];
            const float heat = wr[qRed(p)] + wg[qGreen(p)] + wb[qBlue(p)];
            dst[x] = colors[size_t(noise + truncClamp(gain * heat, 0, 255))];
        }
    }
    return out;
}

// Black light: a dim violet everywhere, and a bright violet glow on pixels
// whose luma passes 161 (of 255), rising to full at 255.
QImage uvFluorescence(const QImage& src, float brightness) {
    // Everything depends only on luma1000 / 1000, since e / 6000 = (e / 1000) / 6.
    std::array<QRgb, 256> table{};
    for (int k = 0; k < 256; ++k) {
        int r = k / 6, g = k / 8, b = k / 3;
        if (k > 160) {
            const float a = clampf(float(k - 160) / 95.0f * brightness, 0.0f, 1.0f);
            r += int(180.0f * a);
            g += int(60.0f * a);
            b += int(220.0f * a);
        }
        table[size_t(k)] = qRgb(std::min(r, 255), std::min(g, 255), std::min(b, 255));
    }
    return mapPixels(src, [&table](QRgb p) { return table[size_t(luma1000(p) / 1000)]; });
}

// trunc(2 sqrt(n)) clamped to 255 for every n = gx² + gy² of the Kirlian
// gradient (|gx|, |gy| <= 255), built once.
const std::vector<uint8_t>& kirlianMagnitudes() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(2 * 255 * 255 + 1);
        for (size_t n = 0; n < t.size(); ++n) t[n] = uint8_t(std::min(int(2.0 * std::sqrt(double(n))), 255));
        return t;
    }();
    return table;
}

// A glow from the central-difference gradient, added over the picture at an
// eighth of its brightness.
QImage kirlianAura(const QImage& src) {
    const int width = src.width();
    const int height = src.height();
    QImage out = mapPixels(src, [](QRgb p) { return qRgb(qRed(p) / 8, qGreen(p) / 8, qBlue(p) / 8); });
    if (out.isNull() || width < 3 || height < 3) return out;
    const std::vector<uint8_t> l = lumPlane(src);
    const std::vector<uint8_t>& magnitude = kirlianMagnitudes();
    for (int y = 1; y < height - 1; ++y) {
        const uint8_t* up = l.data() + size_t(y - 1) * size_t(width);
        const uint8_t* mid = up + width;
        const uint8_t* down = mid + width;
        const QRgb* in = row(src, y);
        QRgb* dst = row(out, y);
        for (int x = 1; x < width - 1; ++x) {
            const int gx = mid[x + 1] - mid[x - 1];
            const int gy = down[x] - up[x];
            const int u = magnitude[size_t(gx * gx + gy * gy)];
            const int d = std::min(2 * std::abs(gx), 255);
            const QRgb p = in[x];
            dst[x] = qRgb(std::min(qRed(p) / 8 + u, 255), std::min(qGreen(p) / 8 + d, 255),
                          std::min(qBlue(p) / 8 + 255 - d, 255));
        }
    }
    return out;
}

// One row of the trail, byte by byte: each keeps the brighter of the new
// byte and itself faded to 240/256. Plain bytes without aliasing, so the
// compiler runs it 16 bytes at a time.
void fadeTrailRow(const uchar* __restrict in, uchar* __restrict kept, int bytes) {
    for (int i = 0; i < bytes; ++i) kept[i] = std::max(in[i], uchar((kept[i] * 240) >> 8));
}

// Each channel keeps the brighter of the new pixel and the trail faded to
// 240/256, so moving light leaves a fading green streak.
QImage ghostTrailStep(const QImage& src, QImage& trail) {
    if (trail.isNull() || trail.size() != src.size()) {
        trail = QImage(src.size(), QImage::Format_ARGB32);
        trail.fill(qRgb(0, 0, 0));
    } else if (trail.format() != QImage::Format_ARGB32) {
        trail = trail.convertToFormat(QImage::Format_ARGB32);
    }
    QImage out(src.size(), QImage::Format_ARGB32);
    if (out.isNull() || trail.isNull()) return out;
    const int width = src.width();
    for (int y = 0; y < src.height(); ++y) {
        uchar* keptBytes = trail.scanLine(y);
        fadeTrailRow(src.constScanLine(y), keptBytes, width * 4);
        QRgb* kept = reinterpret_cast<QRgb*>(keptBytes);
        QRgb* dst = row(out, y);
        for (int x = 0; x < width; ++x) {
            const QRgb t = kept[x] | 0xff000000u;  // the trail is opaque whatever the alpha it met
            kept[x] = t;
            dst[x] = qRgb(qGreen(t) / 2, qGreen(t), qRed(t) / 2);
        }
    }
    return out;
}

// Highlight colour of the near-IR reveal for an excess brought to 0..255.
enum class NirColor { Magenta, Cyan, Yellow, Green, White };

NirColor nirColorFromName(const QString& name) {
    if (name == QLatin1String("cyan")) return NirColor::Cyan;
    if (name == QLatin1String("yellow")) return NirColor::Yellow;
    if (name == QLatin1String("green")) return NirColor::Green;
    if (name == QLatin1String("white")) return NirColor::White;
    return NirColor::Magenta;
}

QRgb nirHighlight(NirColor color, int t) {
    switch (color) {
    case NirColor::Cyan: return qRgb(0, t, t);
    case NirColor::Yellow: return qRgb(t, t, 0);
    case NirColor::Green: return qRgb(t / 4, t, t / 4);
    case NirColor::White: return qRgb(t, t, t);
    case NirColor::Magenta: break;
    }
    return qRgb(t, t / 4, t);
}

// Pixels redder than the threshold in a highlight colour over a dim grey.
QImage nearIrReveal(const QImage& src, const VisionParams& params) {
    const NirColor color = nirColorFromName(params.nirColor);
    std::array<QRgb, 511> highlight{};  // by excess + 255
    for (int s = -255; s <= 255; ++s)
        highlight[size_t(s + 255)] = nirHighlight(color, truncClamp(double(s) * params.nirGain, 0, 255));
    const int threshold = params.nirThreshold;
    return mapPixels(src, [&](QRgb p) {
        const int s = nearIrExcess(p);
        if (s < threshold) {
            const int k = luma1000(p) / 4000;
            return qRgb(k, k, k);
        }
        return highlight[size_t(s + 255)];
    });
}

QImage nearIrMonochrome(const QImage& src, double nirGain) {
    std::array<QRgb, 256> table{};
    for (int s = 0; s < 256; ++s) {
        const int v = truncClamp(double(s) * nirGain, 0, 255);
        table[size_t(s)] = qRgb(v, v, v);
    }
    return mapPixels(src, [&table](QRgb p) { return table[size_t(std::max(nearIrExcess(p), 0))]; });
}

// The near-IR pixels of the 24 x 32 grid, counted per cell, and (when asked)
// the dim grey picture the hotspot detector draws on, in the same pass.
std::vector<QPoint> scanHotspots(const QImage& src, int nirThreshold, QImage* grey) {
    const int width = src.width();
    const int height = src.height();
    const int bandHeight = std::max(height / kHotspotBands, 1);
    const int columnWidth = std::max(width / kHotspotColumns, 1);
    struct Cell {
        int32_t count = 0;
        int64_t xSum = 0;  // 64 bits so no picture size can overflow it
        int64_t ySum = 0;
    };
    std::array<Cell, kHotspotBands * kHotspotColumns> cells{};
    std::vector<int> columnOf(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) columnOf[size_t(x)] = std::min(x / columnWidth, kHotspotColumns - 1);
    for (int y = 0; y < height; ++y) {
        const QRgb* in = row(src, y);
        QRgb* dst = grey ? row(*grey, y) : nullptr;
        Cell* band = cells.data() + std::min(y / bandHeight, kHotspotBands - 1) * kHotspotColumns;
        for (int x = 0; x < width; ++x) {
            const QRgb p = in[x];
            if (dst) {
                const int k = luma1000(p) / 5000;
                dst[x] = qRgb(k, k, k);
            }
            if (nearIrExcess(p) >= nirThreshold) {
                Cell& cell = band[columnOf[size_t(x)]];
                ++cell.count;
                cell.xSum += x;
                cell.ySum += y;
            }
        }
    }
    std::vector<QPoint> spots;
    for (const Cell& cell : cells)
        if (cell.count > kHotspotNoisePixels) spots.emplace_back(int(cell.xSum / cell.count), int(cell.ySum / cell.count));
    return spots;
}

// A dim grey picture with a numbered reticle on every hotspot.
QImage nearIrHotspots(const QImage& src, int nirThreshold) {
    QImage out(src.size(), QImage::Format_ARGB32);
    if (out.isNull()) return out;
    const std::vector<QPoint> spots = scanHotspots(src, nirThreshold, &out);

    paintOpaque(out, [&spots, nirThreshold](QPainter& painter) {
        painter.setPen(QPen(QColor(255, 80, 255), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.setFont(QFont(QStringLiteral("Monospace"), 9, QFont::Bold));
        int number = 0;
        for (const QPoint& spot : spots) {
            const int cx = spot.x();
            const int cy = spot.y();
            painter.drawEllipse(QRect(QPoint(cx - 14, cy - 14), QPoint(cx + 13, cy + 13)));
            painter.drawLine(cx - 20, cy, cx - 6, cy);
            painter.drawLine(cx + 6, cy, cx + 20, cy);
            painter.drawLine(cx, cy - 20, cx, cy - 6);
            painter.drawLine(cx, cy + 6, cx, cy + 20);
            painter.drawText(cx + 18, cy + 4, QStringLiteral("IR#%1").arg(++number));
        }
        painter.setFont(QFont(QStringLiteral("Monospace"), 11, QFont::Bold));
        painter.drawText(12, 24, QStringLiteral("NEAR-IR HOTSPOT DETECTOR   Sources: %1   Threshold: %2")
                                     .arg(spots.size())
                                     .arg(nirThreshold));
    });
    return out;
}

bool haveLensPair(const QImage& lensA, const QImage& lensB) { return !lensA.isNull() && !lensB.isNull(); }

}  // namespace

QImage applyThermalView(const QImage& picture, float brightness) {
    if (picture.isNull()) return QImage();
    return thermalView(readableArgb(picture), brightness);
}

std::vector<QPoint> findNearIrHotspots(const QImage& picture, int nirThreshold) {
    if (picture.isNull()) return {};
    return scanHotspots(readableArgb(picture), nirThreshold, nullptr);
}

QImage applyVisionMode(const QImage& picture, const VisionParams& params, const QImage& lensA, const QImage& lensB,
                       QImage& ghostTrail) {
    if (picture.isNull()) return QImage();
    const QImage src = readableArgb(picture);
    if (src.isNull()) return QImage();  // conversion ran out of memory
    switch (static_cast<VisionMode>(params.visionMode)) {
    case VisionMode::Normal: return src;
    case VisionMode::NightVision: return nightVision(src, params.gain);
    case VisionMode::ThermalView: return thermalView(src, params.brightness);
    case VisionMode::HighContrast: return highContrast(src, params.contrast, params.brightness);
    case VisionMode::EdgeDetect: return edgeDetect(src, params.gain);
    case VisionMode::StereoOrbDetector:
        if (!haveLensPair(lensA, lensB)) return thermalView(src, params.brightness);
        return applyStereoOrbDetect(lensA, lensB, params.orbThreshold, params.orbMinDisparity, params.orbMaxDisparity);
    case VisionMode::ParallaxSpecter:
        return haveLensPair(lensA, lensB) ? applyParallaxSpecter(lensA, lensB) : thermalView(src, params.brightness);
    case VisionMode::DepthField:
        return haveLensPair(lensA, lensB) ? applyDepthField(lensA, lensB) : thermalView(src, params.brightness);
    case VisionMode::Anaglyph3D: return haveLensPair(lensA, lensB) ? applyAnaglyph3D(lensA, lensB) : src;
    case VisionMode::InfraredSim: return infraredSim(src, params.gain);
    case VisionMode::UVFluorescence: return uvFluorescence(src, params.brightness);
    case VisionMode::KirlianAura: return kirlianAura(src);
    case VisionMode::MotionGhostTrail: return ghostTrailStep(src, ghostTrail);
    case VisionMode::FlirIron: return FLIRThermal::applyIronPalette(src);
    case VisionMode::FlirRainbow: return FLIRThermal::applyRainbowPalette(src);
    case VisionMode::FlirArctic: return FLIRThermal::applyArcticPalette(src);
    case VisionMode::NearIRReveal: return nearIrReveal(src, params);
    case VisionMode::NearIRHotspot: return nearIrHotspots(src, params.nirThreshold);
    case VisionMode::NearIRMonochrome: return nearIrMonochrome(src, params.nirGain);
    }
    return src;
}

}  // namespace QELTQuorvel
