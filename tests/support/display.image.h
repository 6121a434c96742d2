// Helpers of the tests that look at what a view painted: whether Qt paints
// offscreen (no OpenGL there), and how far two grabs of a view differ.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QRect>

#include <cstdlib>

namespace QELTQuorvel::test {

// GUI thread. True on Qt's offscreen platform, where OpenGL views cannot draw.
inline bool paintsOffscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

// Pixels of `area` (the whole image when null) whose channels differ by more
// than a few levels; -1 when the images differ in size.
inline int differingPixels(const QImage& a, const QImage& b, QRect area = {}) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size()) return -1;
    if (area.isNull()) area = x.rect();
    int n = 0;
    for (int row = area.top(); row <= area.bottom(); ++row)
        for (int col = area.left(); col <= area.right(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            if (std::abs(qRed(p) - qRed(q)) > 6 || std::abs(qGreen(p) - qGreen(q)) > 6 ||
                std::abs(qBlue(p) - qBlue(q)) > 6)
                ++n;
        }
    return n;
}

}  // namespace QELTQuorvel::test
