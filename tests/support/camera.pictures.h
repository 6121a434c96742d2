// Small pictures and pixel texts for the camera picture tests.
#pragma once

#include <QImage>

#include <string>

namespace QELTQuorvel::Testing {

// A width x height ARGB32 picture of one colour.
inline QImage solidPicture(int width, int height, QRgb color) {
    QImage picture(width, height, QImage::Format_ARGB32);
    picture.fill(color);
    return picture;
}

// "(r, g, b, aA)": a pixel as a failure message shows it.
inline std::string rgbText(QRgb c) {
    return "(" + std::to_string(qRed(c)) + ", " + std::to_string(qGreen(c)) + ", " + std::to_string(qBlue(c)) +
           ", a" + std::to_string(qAlpha(c)) + ")";
}

}  // namespace QELTQuorvel::Testing
