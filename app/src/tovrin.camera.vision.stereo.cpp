// Stereo renderings of a dual-lens camera: orb detector, parallax specter,
// depth field and anaglyph.
#include "tovrin.camera.vision.stereo.h"

#include "tovrin.camera.pixels.h"

#include <QPainter>

#include <array>
#include <cmath>
#include <cstdlib>

namespace QELTQuorvel {

using namespace CameraPixels;

namespace {

// Lens A and B′ as ARGB32, or two null pictures when either lens is null.
struct LensPair {
    QImage a;
    QImage b;
    bool valid() const { return !a.isNull() && !b.isNull(); }
};

// The second check catches a conversion or scaling that came back null. Past it both pictures have
// lens A's size, which mapPair relies on when it uses one x and y for both.
LensPair readablePair(const QImage& lensA, const QImage& lensB) {
    if (lensA.isNull() || lensB.isNull()) return {};
    LensPair pair{readableArgb(lensA), stereoPartner(lensA, lensB)};
    if (!pair.valid()) return {};
    return pair;
}

// f(pixel of A, pixel of B′) for every pixel, into a new picture of A's size.
template <typename F>
QImage mapPair(const LensPair& pair, F&& f) {
    // A new QImage holds uninitialised pixels, so the loop must write each of them. A failed
    // allocation leaves the picture null, and the callers pass that null on.
    QImage out(pair.a.size(), QImage::Format_ARGB32);
    if (out.isNull()) return out;
    const int width = pair.a.width();
    for (int y = 0; y < pair.a.height(); ++y) {
        const QRgb* a = row(pair.a, y);
        const QRgb* b = row(pair.b, y);
        QRgb* dst = row(out, y);
        for (int x = 0; x < width; ++x) dst[x] = f(a[x], b[x]);
    }
    return out;
}

// The sum can reach 765 and is capped at 255. Pixels (200, 100, 50) and (150, 120, 50) give 50 +
// 20 + 0 = 70.
int channelDistance(QRgb p, QRgb q) {
    return std::min(std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)), 255);
}

QPen orbPen(const QColor& color, int width) { return QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin); }

// Radius of an orb's circle from its pixel count: never smaller than a
// small dot's ring, never larger than a cell would allow.
int orbRadius(int count) {
    // The root makes the radius follow the blob's width rather than its area: 100 pixels give r =
    // 10 and a circle of 14. The branches join without a jump, since r = 4 gives 8 and r = 35
    // gives 39, just below the cap of 40.
    const int r = int(std::sqrt(double(count)));
    if (r < 4) return 8;
    if (r < 36) return r + 4;
    return 40;
}

// Disparity k (0..19) to colour: blue far, green middle, red near.
QRgb depthColor(int k) {
    // k = 0 gives pure blue, k = 10 gives q = 0.5 and pure green, and k = 19 gives q = 0.95 and
    // (229, 25, 0). q stays below 1, so pure red is not reached.
    const float q = float(k) / float(kDepthMaxShifts);
    if (q < 0.5f) return qRgb(0, int(q * 2.0f * 255.0f), int((0.5f - q) * 2.0f * 255.0f));
    return qRgb(int((q - 0.5f) * 2.0f * 255.0f), int((1.0f - q) * 2.0f * 255.0f), 0);
}

// The picture in Qt's 8-bit grey at 160 x 90, nearest pixel. Fast scaling
// only picks pixels, so picking first and converting the 14,400 picked ones
// gives the same grid as converting the whole lens first, at a fraction of
// the cost (the stereo test checks the two agree).
QImage depthGrid(const QImage& picture) {
    return picture.scaled(kDepthGridWidth, kDepthGridHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .convertToFormat(QImage::Format_Grayscale8);
}

}  // namespace

QImage stereoPartner(const QImage& lensA, const QImage& lensB) {
    if (lensA.isNull() || lensB.isNull()) return QImage();
    if (lensB.size() == lensA.size()) return readableArgb(lensB);
    return readableArgb(lensB.scaled(lensA.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

std::vector<OrbCandidate> findOrbCandidates(const QImage& picture, int threshold) {
    std::vector<OrbCandidate> out;
    if (picture.isNull() || picture.width() < kOrbColumns || picture.height() < kOrbRows) return out;
    const QImage src = readableArgb(picture);
    if (src.isNull()) return out;
    // The size check above keeps both quotients at 1 or more. They truncate, and the remainder is
    // not searched: a width of 1290 gives cells 32 wide covering 1280 columns, so the last 10 are
    // ignored, and likewise at the bottom.
    const int cellWidth = src.width() / kOrbColumns;
    const int cellHeight = src.height() / kOrbRows;
    struct Cell {
        int32_t count = 0;
        int64_t xSum = 0;  // 64 bits so no picture size can overflow it
        int64_t ySum = 0;
    };
    for (int cellRow = 0; cellRow < kOrbRows; ++cellRow) {
        std::array<Cell, kOrbColumns> cells{};
        for (int y = cellRow * cellHeight; y < (cellRow + 1) * cellHeight; ++y) {
            const QRgb* in = row(src, y);
            for (int column = 0; column < kOrbColumns; ++column) {
                Cell& cell = cells[size_t(column)];
                const int x0 = column * cellWidth;
                for (int x = x0; x < x0 + cellWidth; ++x) {
                    if (lum(in[x]) <= threshold) continue;
                    ++cell.count;
                    cell.xSum += x;
                    cell.ySum += y;
                }
            }
        }
        // A blob lying across a cell border is counted separately in each cell and can yield
        // several candidates. Passing the noise test means at least 4 pixels, so the divisions
        // cannot hit zero; the means truncate to whole pixels.
        for (const Cell& cell : cells)
            if (cell.count > kOrbNoisePixels)
                out.push_back({int32_t(cell.xSum / cell.count), int32_t(cell.ySum / cell.count), cell.count});
    }
    return out;
}

// A height of 1080 allows 18 pixels and 480 allows 8; heights below 420 give the floor of 6.
int orbVerticalTolerance(int lensHeight) { return std::max(lensHeight / 60, 6); }

// Both lists must come from pictures of the same size, or their coordinates do not compare. Each
// candidate of A gets an entry, unmatched when nothing in B fits, and the caller counts those as
// artefacts. A match does not use up the candidate of B, so several of A may share one.
std::vector<OrbMatch> matchOrbCandidates(const std::vector<OrbCandidate>& a, const std::vector<OrbCandidate>& b,
                                         int minDisparity, int maxDisparity, int verticalTolerance) {
    std::vector<OrbMatch> out;
    out.reserve(a.size());
    for (const OrbCandidate& left : a) {
        OrbMatch match{left, false, {}};
        int bestScore = 0;
        for (const OrbCandidate& right : b) {
            const int dy = std::abs(left.y - right.y);
            const int disparity = left.x - right.x;
            if (dy > verticalTolerance || disparity < minDisparity || disparity > maxDisparity) continue;
            // Counts of 40 and 31 with dy = 3 score 9 / 2 + 2 * 3 = 4 + 6 = 10, the lower the
            // better. The strict comparison below keeps the earlier candidate on a tie.
            const int score = std::abs(left.count - right.count) / 2 + 2 * dy;
            if (!match.matched || score < bestScore) {
                match.matched = true;
                match.b = right;
                bestScore = score;
            }
        }
        out.push_back(match);
    }
    return out;
}

QImage applyStereoOrbDetect(const QImage& lensA, const QImage& lensB, int orbThreshold, int orbMinDisparity,
                            int orbMaxDisparity) {
    const LensPair pair = readablePair(lensA, lensB);
    if (!pair.valid()) return QImage();
    // Only the output is dimmed. The candidates are searched in pair.a and pair.b at full
    // brightness, so the threshold applies to the undimmed lenses.
    QImage out = mapPair(pair, [](QRgb a, QRgb) { return qRgb(qRed(a) / 3, qGreen(a) / 3, qBlue(a) / 3); });
    if (out.isNull()) return out;
    const std::vector<OrbMatch> matches =
        matchOrbCandidates(findOrbCandidates(pair.a, orbThreshold), findOrbCandidates(pair.b, orbThreshold),
                           orbMinDisparity, orbMaxDisparity, orbVerticalTolerance(pair.a.height()));

    paintOpaque(out, [&](QPainter& painter) {
        const QColor real(0, 255, 100);
        const QColor artifact(255, 80, 80);
        painter.setBrush(Qt::NoBrush);
        painter.setFont(QFont(QStringLiteral("Monospace"), 8, QFont::Bold));
        int realCount = 0;
        int artifactCount = 0;
        for (const OrbMatch& m : matches) {
            const int x = m.a.x;
            const int y = m.a.y;
            if (m.matched) {
                ++realCount;
                const int r = orbRadius(m.a.count);
                painter.setPen(orbPen(real, 2));
                painter.drawEllipse(QRect(x - r, y - r, 2 * r, 2 * r));
                painter.drawLine(x - r - 4, y, x - r + 2, y);
                painter.drawLine(x + r - 2, y, x + r + 4, y);
                painter.drawLine(x, y - r - 4, x, y - r + 2);
                painter.drawLine(x, y + r - 2, x, y + r + 4);
                painter.drawText(x + r + 6, y + 4, QStringLiteral("ORB Δ%1px").arg(m.a.x - m.b.x));
            } else {
                ++artifactCount;
                painter.setPen(orbPen(artifact, 1));
                painter.drawLine(x - 5, y - 5, x + 5, y + 5);
                painter.drawLine(x - 5, y + 5, x + 5, y - 5);
            }
        }
        painter.setPen(real);
        painter.setFont(QFont(QStringLiteral("Monospace"), 11, QFont::Bold));
        painter.drawText(12, 24, QStringLiteral("STEREO ORB DETECTOR   REAL: %1   ARTIFACTS: %2")
                                     .arg(realCount)
                                     .arg(artifactCount));
        painter.setPen(QColor(120, 120, 120));
        painter.setFont(QFont(QStringLiteral("Monospace"), 8, QFont::Normal));
        painter.drawText(12, 40, QStringLiteral("Parallax range %1-%2 px  |  Threshold %3/255")
                                     .arg(orbMinDisparity)
                                     .arg(orbMaxDisparity)
                                     .arg(orbThreshold));
    });
    return out;
}

QImage applyParallaxSpecter(const QImage& lensA, const QImage& lensB) {
    const LensPair pair = readablePair(lensA, lensB);
    if (!pair.valid()) return QImage();
    return mapPair(pair, [](QRgb a, QRgb b) {
        // With lum 120 and a distance of 50, base is 20, red and blue are 20 + 12 = 32 and green
        // is 20 + 100 = 120. Only green needs the cap: for lum up to 255, base is at most 42 and d
        // / 4 at most 63, so the others stay at 105 or less.
        const int base = lum(a) / 6;
        const int d = channelDistance(a, b);
        return qRgb(base + d / 4, std::min(base + 2 * d, 255), base + d / 4);
    });
}

QImage applyDepthField(const QImage& lensA, const QImage& lensB) {
    const LensPair pair = readablePair(lensA, lensB);
    if (!pair.valid()) return QImage();
    const QImage ga = depthGrid(pair.a);
    const QImage gb = depthGrid(pair.b);
    if (ga.isNull() || gb.isNull()) return QImage();
    std::array<QRgb, kDepthMaxShifts> colors{};
    for (int k = 0; k < kDepthMaxShifts; ++k) colors[size_t(k)] = depthColor(k);

    // Grid indices beyond either edge read the edge pixel.
    auto at = [](const uchar* line, int x) { return int(line[std::clamp(x, 0, kDepthGridWidth - 1)]); };
    QImage grid(kDepthGridWidth, kDepthGridHeight, QImage::Format_ARGB32);
    if (grid.isNull()) return QImage();
    for (int y = 0; y < kDepthGridHeight; ++y) {
        const uchar* l = ga.constScanLine(y);
        const uchar* r = gb.constScanLine(y);
        QRgb* dst = row(grid, y);
        for (int x = 0; x < kDepthGridWidth; ++x) {
            // Shifts stop at x so that x - k stays on the grid: column 5 tries k = 0..5. The left
            // neighbour can still ask for column -1, which at() turns into column 0.
            const int shifts = std::min(x + 1, kDepthMaxShifts);
            int best = 0;
            int bestCost = 0;
            for (int k = 0; k < shifts; ++k) {
                // A point at column x of A is looked for k columns further left in B, the same
                // direction as a.x - b.x in the orb matching. For a lens 1920 wide one grid step
                // is 12 picture pixels, so k = 3 is a shift of about 36.
                const int cost = std::abs(at(l, x - 1) - at(r, x - 1 - k)) + std::abs(at(l, x) - at(r, x - k)) +
                                 std::abs(at(l, x + 1) - at(r, x + 1 - k));
                // Strictly less keeps the smallest shift among equal costs, so an evenly grey area
                // comes out as k = 0 and is painted blue.
                if (k == 0 || cost < bestCost) {
                    best = k;
                    bestCost = cost;
                }
            }
            dst[x] = colors[size_t(best)];
        }
    }
    return readableArgb(grid.scaled(pair.a.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QImage applyAnaglyph3D(const QImage& lensA, const QImage& lensB) {
    const LensPair pair = readablePair(lensA, lensB);
    if (!pair.valid()) return QImage();
    return mapPair(pair, [](QRgb a, QRgb b) {
        // Green and blue share B's brightness, so the scene's own colours are lost and a pixel
        // equally bright in both lenses turns neutral grey.
        const int right = lum(b);
        return qRgb(lum(a), right, right);
    });
}

}  // namespace QELTQuorvel
