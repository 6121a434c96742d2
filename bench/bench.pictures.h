// Fixed-seed pictures for the benchmarks that paint or analyse camera frames.
#pragma once

#include <QImage>

#include <random>

namespace QELTQuorvel::BenchPictures {

// width x height ARGB32 pixels of random colour, the same for the same seed.
inline QImage noiseScene(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) line[x] = qRgb(rng() & 0xff, rng() & 0xff, rng() & 0xff);
    }
    return picture;
}

}  // namespace QELTQuorvel::BenchPictures
