// Pixel measures shared by the camera picture computations: the three
// integer brightness measures of a 32-bit ARGB word and the one place that
// makes any picture readable as such words. Header only; any thread.
#pragma once

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace QELTQuorvel::CameraPixels {

// (R + G + B) / 3, integer division: 0..255.
inline int avg(QRgb p) { return (qRed(p) + qGreen(p) + qBlue(p)) / 3; }

// (11 R + 16 G + 5 B) >> 5: a cheap luminance, 0..255.
inline int lum(QRgb p) { return (11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p)) >> 5; }

// 299 R + 587 G + 114 B: luminance in thousandths, 0..255000.
inline int luma1000(QRgb p) { return 299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p); }

// R - max(G, B): how much more red than anything else, -255..255. Webcam
// sensors pass near-infrared mostly through their red filters.
inline int nearIrExcess(QRgb p) { return qRed(p) - std::max(qGreen(p), qBlue(p)); }

// The picture as 32-bit words 0xAARRGGBB: itself (shared, no copy) when it
// already is ARGB32, else converted to ARGB32. Reading scan lines of an 8-
// or 24-bit picture as 32-bit words would run past its rows.
inline QImage readableArgb(const QImage& picture) {
    if (picture.format() == QImage::Format_ARGB32) return picture;
    return picture.convertToFormat(QImage::Format_ARGB32);
}

// clamp(v, lo, hi) then truncation toward zero, for a factor times a pixel
// value; equal to truncating first and clamping after, and a NaN gives lo.
template <typename Real>
inline int truncClamp(Real v, int lo, int hi) {
    if (!(v > Real(lo))) return lo;
    if (v >= Real(hi)) return hi;
    return static_cast<int>(v);
}

// clamp(v, lo, hi) for a float, with a NaN giving lo.
inline float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// Scan line y of a picture that readableArgb() returned.
inline const QRgb* row(const QImage& picture, int y) { return reinterpret_cast<const QRgb*>(picture.constScanLine(y)); }
inline QRgb* row(QImage& picture, int y) { return reinterpret_cast<QRgb*>(picture.scanLine(y)); }

// Runs paint(painter) on an ARGB32 picture whose pixels are all opaque. Qt
// paints fastest on premultiplied pixels, and an opaque premultiplied pixel
// has the same bits as an ARGB32 one, so the picture is only relabelled for
// the painting, never converted.
template <typename Paint>
void paintOpaque(QImage& picture, Paint&& paint) {
    picture.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
    }
    picture.reinterpretAsFormat(QImage::Format_ARGB32);
}

}  // namespace QELTQuorvel::CameraPixels
