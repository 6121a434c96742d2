// RF vision drawing: constellation, heatmap, phase portrait, amplitude grid.
#include "tovrin.sdr.vision.model.h"

#include <QColor>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace QELTQuorvel {

namespace {

// Turns blocks of unsigned I, Q byte pairs into pixels of a 512 x 512 RGB888 image.
// drawVisionBlock checks the image and the mode, then hands the raw pixel pointer to one of four
// drawing functions, which write through setPixel without bounds checks. Per-sample maths comes
// from tables indexed by the byte pair. Between blocks the picture itself holds the trails, the
// caller holds the heatmap row, and a per-thread cache holds the phase colours. The remaining
// functions turn modes, sizes and user input into plain values.
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;
// The amplitude grid spreads phase over 6.28 rather than 2 pi: the colour
// cycle closes just short of a full turn.
constexpr float kGridPhaseSpan = 6.28f;
// Rows are taken as 1536 bytes without padding; 1536 is a multiple of QImage's 4-byte row
// alignment, and drawVisionBlock compares it with bytesPerLine.
constexpr int kRowBytes = kVisionSide * 3;
constexpr int kGridPixels = kVisionSide * kVisionSide / 2;  // rows 0..255: what a full block covers

// Everything that depends only on one sample's two bytes, computed once for
// all 65536 pairs, exactly as the per-sample rules compute it.
struct SampleTables {
    std::vector<float> magnitude;       // |IQ|
    std::vector<float> hue;             // (atan2(Q, I) + pi) / 2 pi
    std::vector<std::array<float, 3>> gridShade;  // 0.5 + 0.5 sin t, 0.5 + 0.5 cos t, 0.5 + 0.5 sin(t + 2)
    std::array<uint8_t, 256> constellationFade{};
    std::array<uint8_t, 256> phaseFade{};

    SampleTables() : magnitude(65536), hue(65536), gridShade(65536) {
        for (int ib = 0; ib < 256; ++ib) {
            for (int qb = 0; qb < 256; ++qb) {
                // Centring on 127.5 puts byte 0 at -1 and byte 255 at +1. No byte maps to exactly
                // 0, so atan2 never sees the origin.
                const float i = (static_cast<float>(ib) - 127.5f) / 127.5f;
                const float q = (static_cast<float>(qb) - 127.5f) / 127.5f;
                const size_t k = static_cast<size_t>(ib) << 8 | static_cast<size_t>(qb);
                magnitude[k] = std::sqrt(i * i + q * q);
                hue[k] = (std::atan2(q, i) + kPi) / kTwoPi;
                const float t = hue[k] * kGridPhaseSpan;
                gridShade[k] = {0.5f + 0.5f * std::sin(t), 0.5f + 0.5f * std::cos(t), 0.5f + 0.5f * std::sin(t + 2.0f)};
            }
        }
        for (int b = 0; b < 256; ++b) {
            // The cast truncates, so a non-zero byte drops by at least one per fade and trails
            // reach black: 255 becomes 242, and 1 becomes 0.
            constellationFade[static_cast<size_t>(b)] = static_cast<uint8_t>(static_cast<float>(b) * kConstellationFade);
            phaseFade[static_cast<size_t>(b)] = static_cast<uint8_t>(static_cast<float>(b) * kPhasePortraitFade);
        }
    }
};

const SampleTables& tables() {
    static const SampleTables t;
    return t;
}

inline size_t pairIndex(const uint8_t* iq, size_t k) { return static_cast<size_t>(iq[2 * k]) << 8 | iq[2 * k + 1]; }

template <typename T>
inline uint8_t channelByte(T value) {
    // Clamping comes first because casting an out-of-range floating value to uint8_t is undefined;
    // 300.0 gives 255 and -50.0 gives 0.
    return static_cast<uint8_t>(std::clamp(value, T(0), T(255)));
}

inline void setPixel(uchar* bits, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uchar* p = bits + static_cast<size_t>(y) * kRowBytes + static_cast<size_t>(x) * 3;
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

void fade(uchar* bits, const std::array<uint8_t, 256>& table) {
    for (size_t k = 0; k < static_cast<size_t>(kRowBytes) * kVisionSide; ++k) bits[k] = table[bits[k]];
}

void drawConstellation(uchar* bits, const uint8_t* iq, size_t n) {
    fade(bits, tables().constellationFade);
    for (size_t k = 0; k < n; ++k) setPixel(bits, 2 * iq[2 * k], 2 * iq[2 * k + 1], 0, 255, 120);
}

void drawHeatmap(uchar* bits, int& heatmapRow, const uint8_t* iq, size_t n, float brightness) {
    if (n < 1) return;
    const auto& mag = tables().magnitude;
    const int row = ((heatmapRow % kVisionSide) + kVisionSide) % kVisionSide;
    // Samples averaged per column. With 1300 samples it is 2, so 1024 are used and the last 276
    // are left out; with 300 it is 1, and columns 300..511 get a sum of 0, drawn as (0, 0, 100).
    const size_t per = std::max<size_t>(1, n / kVisionSide);
    for (int c = 0; c < kVisionSide; ++c) {
        double sum = 0.0;
        const size_t first = static_cast<size_t>(c) * per;
        for (size_t k = first; k < first + per && k < n; ++k) sum += mag[pairIndex(iq, k)];
        const double v = sum / static_cast<double>(per) * brightness;
        setPixel(bits, c, row, channelByte(300.0 * v), channelByte(200.0 * v - 50.0), channelByte(100.0 - 100.0 * v));
    }
    // The green line marks the row the next block will paint over; after row 511 it wraps to row
    // 0.
    const int cursor = (row + 1) % kVisionSide;
    for (int c = 0; c < kVisionSide; ++c) setPixel(bits, c, cursor, 0, 255, 0);
    ++heatmapRow;
}

// The phase portrait's colour of each byte pair at one brightness, filled
// as pairs turn up: QColor's HSV conversion costs far more than the rest of
// the drawing. One per drawing thread, so no lock is needed.
struct PhaseColourCache {
    static constexpr uint32_t kUnset = 0xFFFFFFFFu;  // a real entry is 0x00RRGGBB
    float brightness = -1.0f;
    std::vector<uint32_t> rgb = std::vector<uint32_t>(65536, kUnset);

    uint32_t colour(size_t pair, float gain) {
        // Entries hold for a single gain, so a new gain clears the table before the lookup.
        if (gain != brightness) {
            std::fill(rgb.begin(), rgb.end(), kUnset);
            brightness = gain;
        }
        uint32_t& entry = rgb[pair];
        if (entry == kUnset) {
            // Saturation grows twice as fast as value: m = 0.3 gives 0.6 and 0.3, and from m = 0.5
            // on saturation stays at 1.
            const float m = gain * tables().magnitude[pair];
            const QColor c = QColor::fromHsvF(tables().hue[pair], std::clamp(2.0f * m, 0.0f, 1.0f),
                                              std::clamp(m, 0.0f, 1.0f), 1.0f);
            entry = static_cast<uint32_t>(c.red()) << 16 | static_cast<uint32_t>(c.green()) << 8 |
                    static_cast<uint32_t>(c.blue());
        }
        return entry;
    }
};

void drawPhasePortrait(uchar* bits, const uint8_t* iq, size_t n, float brightness) {
    fade(bits, tables().phaseFade);
    thread_local PhaseColourCache cache;
    // Sample 0 is not drawn, so a short block just fades pixel (0, 0). Rows wrap: sample 1000
    // lands at (488, 1), sample 262144 back at the top left.
    for (size_t k = 1; k < n; ++k) {
        const uint32_t c = cache.colour(pairIndex(iq, k), brightness);
        setPixel(bits, static_cast<int>(k % kVisionSide), static_cast<int>((k / kVisionSide) % kVisionSide),
                 static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
    }
}

void drawAmplitudeGrid(uchar* bits, const uint8_t* iq, size_t n, float brightness) {
    const auto& mag = tables().magnitude;
    const auto& shade = tables().gridShade;
    // The cap keeps the row at 255 or less. Nothing is cleared here, so pixels beyond a short
    // block keep what they showed before.
    const size_t count = std::min(n, static_cast<size_t>(kGridPixels));
    for (size_t k = 0; k < count; ++k) {
        const size_t pair = pairIndex(iq, k);
        const float m = brightness * mag[pair];
        const auto& s = shade[pair];
        setPixel(bits, static_cast<int>(k % kVisionSide), static_cast<int>(k / kVisionSide),
                 channelByte(255.0f * m * s[0]), channelByte(200.0f * m * s[1]), channelByte(180.0f * m * s[2]));
    }
}

}  // namespace

int visionModeForComboIndex(int index) {
    // Inverse of kIndices below: index 0 gives mode 3, and mode 3 gives index 0. Change the two
    // tables together.
    static constexpr int kModes[] = {3, 0, 1, 2};
    return index >= 0 && index <= 3 ? kModes[index] : -1;
}

int visionComboIndexForMode(int mode) {
    static constexpr int kIndices[] = {1, 2, 3, 0};
    return mode >= 0 && mode <= 3 ? kIndices[mode] : -1;
}

QString visionModeCaption(int mode) {
    switch (mode) {
    case 0: return QStringLiteral("IQ CONSTELLATION");
    case 1: return QStringLiteral("SPECTRAL HEATMAP");
    case 2: return QStringLiteral("PHASE PORTRAIT");
    case 3: return QStringLiteral("AMPLITUDE GRID (Ghost Imager)");
    default: return {};
    }
}

VisionPictureLayout visionPictureLayout(int width, int height, int controlsBottom, int captionAscent) {
    constexpr int kPictureTopPx = 70;
    constexpr int kCaptionAbovePicturePx = 5;
    constexpr int kBelowPicturePx = 10;
    constexpr int kCaptionBelowControlsPx = 2;
    constexpr int kShortWidgetPx = 180;  // below this height the picture spans the width
    // With controls ending at 60 and an ascent of 12, top is 79: the baseline sits at 74 and the
    // caption starts at 62, 2 px below the controls.
    const int top = std::max(kPictureTopPx, controlsBottom + kCaptionBelowControlsPx + captionAscent + kCaptionAbovePicturePx);
    const int pictureHeight = height - top - kBelowPicturePx;
    const int side = height < kShortWidgetPx ? width - 20 : pictureHeight;
    const int x = std::max(10, (width - pictureHeight) / 2);
    VisionPictureLayout out;
    out.captionBaseline = top - kCaptionAbovePicturePx;
    out.captionAt = QPoint(x, out.captionBaseline);
    out.picture = QRect(x, top, side, pictureHeight);
    out.frame = QRect(x - 1, top - 1, side + 2, pictureHeight + 2);
    return out;
}

double visionStartMhz(const QString& text) {
    bool ok = false;
    const double mhz = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(mhz) && mhz >= 1.0 ? mhz : kDefaultVisionMhz;
}

float visionBrightnessFromPercent(int percent) {
    return std::clamp(static_cast<float>(percent) / 100.0f, kMinVisionBrightness, kMaxVisionBrightness);
}

QImage makeVisionPicture() {
    QImage picture(kVisionSide, kVisionSide, QImage::Format_RGB888);
    // A new QImage has uninitialised pixels, and the fading modes read them.
    picture.fill(Qt::black);
    return picture;
}

void drawVisionBlock(QImage& picture, int& heatmapRow, int mode, const uint8_t* iq, size_t bytes, float brightness) {
    // The offsets in setPixel and fade rely on this exact geometry, so a picture of another shape
    // is left untouched.
    if (mode < 0 || mode > 3 || picture.width() != kVisionSide || picture.height() != kVisionSide ||
        picture.format() != QImage::Format_RGB888 || picture.bytesPerLine() != kRowBytes)
        return;
    uchar* bits = picture.bits();
    // A trailing odd byte is dropped. A null iq counts as an empty block: the two trail modes
    // still fade, and the heatmap row stays put.
    const size_t n = iq ? bytes / 2 : 0;
    switch (static_cast<RFVisionMode>(mode)) {
    case RFVisionMode::Constellation: drawConstellation(bits, iq, n); break;
    case RFVisionMode::Heatmap: drawHeatmap(bits, heatmapRow, iq, n, brightness); break;
    case RFVisionMode::PhasePortrait: drawPhasePortrait(bits, iq, n, brightness); break;
    case RFVisionMode::AmplitudeGrid: drawAmplitudeGrid(bits, iq, n, brightness); break;
    }
}

}  // namespace QELTQuorvel
