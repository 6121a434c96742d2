// QDM depth camera picture computations: lens split, depth map, views,
// motion accumulator and orb markers.
#include "tovrin.camera.vision.qdm.h"

#include "tovrin.camera.lens.split.h"
#include "tovrin.camera.picture.bands.h"
#include "tovrin.camera.picture.pool.h"
#include "tovrin.camera.pixels.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QELTQuorvel::QdmVision {

using CameraPixels::readableArgb;
using CameraPixels::row;

namespace {

// A picture of `size` to write every pixel of, in recycled memory: the
// renderings are made anew every frame.
QImage blankArgb(QSize size) { return CameraPixels::recycledPicture(size, QImage::Format_ARGB32); }

// Columns x0 .. x0 + width - 1 of an ARGB32 frame, read in place: valid only
// while `frame` lives and stays unchanged, and never handed out.
QImage columnsView(const QImage& frame, int x0, int width) {
    return QImage(frame.constBits() + qsizetype(x0) * 4, width, frame.height(), frame.bytesPerLine(),
                  QImage::Format_ARGB32);
}

// An owned copy of a picture (for a view that is handed out).
QImage ownedCopy(const QImage& picture) {
    QImage out = blankArgb(picture.size());
    const size_t rowBytes = size_t(picture.width()) * sizeof(QRgb);
    for (int y = 0; y < picture.height(); ++y) std::memcpy(row(out, y), row(picture, y), rowBytes);
    return out;
}

// Runs pixel(in) -> out over every pixel of `source` into a new picture.
template <typename PixelFn>
QImage mapPixels(const QImage& source, PixelFn&& pixel) {
    QImage out = blankArgb(source.size());
    const int w = source.width();
    for (int y = 0; y < source.height(); ++y) {
        const QRgb* in = row(source, y);
        QRgb* dst = row(out, y);
        for (int x = 0; x < w; ++x) dst[x] = pixel(in[x]);
    }
    return out;
}

// Like mapPixels with the depth value of each pixel from an 8-bit picture
// of the same size.
template <typename PixelFn>
QImage mapPixelsWithDepth(const QImage& source, const QImage& depth, PixelFn&& pixel) {
    QImage out = blankArgb(source.size());
    const int w = source.width();
    for (int y = 0; y < source.height(); ++y) {
        const QRgb* in = row(source, y);
        const uchar* d = depth.constScanLine(y);
        QRgb* dst = row(out, y);
        for (int x = 0; x < w; ++x) dst[x] = pixel(in[x], int(d[x]));
    }
    return out;
}

// A picture in the toolkit's 8-bit grey.
QImage grey8(const QImage& picture) { return picture.convertToFormat(QImage::Format_Grayscale8); }

// The toolkit's grey of an ARGB32 picture, handed to band(y0, grey) a few
// rows at a time: the grey is a per-pixel conversion, so bands give the
// same values while the work stays in cache and no frame-sized grey
// picture is made each frame. The conversion is colour-managed and costs
// more than a frame interval on one core at high resolutions, so the
// bands are shared with the picture helper threads: `band` runs on
// several threads at once and must write only its own rows.
template <typename BandFn>
void forGreyBands(const QImage& picture, BandFn&& band) {
    constexpr int kBandRows = 32;
    const uchar* const bits = picture.constBits();
    const qsizetype stride = picture.bytesPerLine();
    const QSize size = picture.size();
    const QImage::Format format = picture.format();
    const QColorSpace space = picture.colorSpace();
    CameraPixels::forEachBand(size.height(), kBandRows, [&](int y0, int rows) {
        QImage view(bits + stride * y0, size.width(), rows, stride, format);
        if (space.isValid()) view.setColorSpace(space);
        band(y0, grey8(view));
    });
}

// An opaque grey pixel of level d (0..255).
inline QRgb greyArgb(int d) { return 0xff000000u | 0x010101u * uint32_t(d); }

// Row y of a picture the caller owns alone, for writing from band threads:
// QImage::scanLine() counts every call in the picture's shared data, which
// threads must not do at once.
struct RowWriter {
    explicit RowWriter(QImage& picture) : bits(picture.bits()), stride(picture.bytesPerLine()) {}
    QRgb* operator()(int y) const { return reinterpret_cast<QRgb*>(bits + stride * y); }
    uchar* bits;
    qsizetype stride;
};

// Like mapPixelsWithDepth over the toolkit's grey of the picture itself.
template <typename PixelFn>
QImage mapPixelsWithOwnGrey(const QImage& source, PixelFn&& pixel) {
    QImage out = blankArgb(source.size());
    const RowWriter outRow(out);
    const int w = source.width();
    forGreyBands(source, [&](int y0, const QImage& grey) {
        for (int y = 0; y < grey.height(); ++y) {
            const QRgb* in = row(source, y0 + y);
            const uchar* d = grey.constScanLine(y);
            QRgb* dst = outRow(y0 + y);
            for (int x = 0; x < w; ++x) dst[x] = pixel(in[x], int(d[x]));
        }
    });
    return out;
}

// An 8-bit picture of the grey values of `picture`, whose pixels all have
// equal channels (the toolkit's smooth scaling may hand 8-bit grey back as
// 32-bit); reading one channel keeps the values exact.
QImage asGrey8(const QImage& picture) {
    if (picture.format() == QImage::Format_Grayscale8) return picture;
    const QImage argb = readableArgb(picture);
    QImage out(argb.size(), QImage::Format_Grayscale8);
    const int w = argb.width();
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* in = row(argb, y);
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < w; ++x) dst[x] = uchar(qBlue(in[x]));
    }
    return out;
}

// The lens in grey on the depth grid. Picking the nearest pixel commutes
// with a per-pixel grey conversion, so the (small) grid is converted rather
// than the whole lens.
QImage depthGridGrey(const QImage& lens) {
    return grey8(lens.scaled(kDepthColumns, kDepthRows, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

// Mode 2's pixel: a dim quarter-luminance grey, or green by near-IR
// excess. Both are computed and one is picked, so the loop has no branch
// and vectorises: luma1000 / 4000 is (luma1000 / 32) * 8389 >> 20, exact
// over 0..255000, and min(3 e, 255) / 3 is min(e, 85).
QRgb irNight2D(QRgb p, int irThreshold) {
    const int e = CameraPixels::nearIrExcess(p);
    const int dim = ((CameraPixels::luma1000(p) >> 5) * 8389) >> 20;
    const bool nearIr = e >= irThreshold;
    const int outer = nearIr ? std::min(e, 85) : dim;
    const int middle = nearIr ? std::min(3 * e, 255) : dim;
    return 0xff000000u | uint32_t(outer & 0xff) << 16 | uint32_t(middle & 0xff) << 8 | uint32_t(outer & 0xff);
}

// Mode 3's pixel over depth (or grey) value d (0..255), without a branch.
QRgb irNight3D(QRgb p, int d, int irThreshold) {
    const int e = std::max(0, CameraPixels::nearIrExcess(p));
    const bool nearIr = e >= irThreshold;
    const int green = nearIr ? std::min(255, 3 * e + (d >> 1)) : (d * 171) >> 9;
    const int blue = nearIr ? d >> 1 : (d * 171) >> 10;
    return 0xff000000u | uint32_t(green) << 8 | uint32_t(blue);
}

// Mode 7's pixel for a channel sum s.
QRgb orbFieldForSum(int s) {
    const bool bright = s >= kOrbFieldBrightSum;
    const int level = bright ? s / 3 : s / 15;
    return qRgb(level, level, bright ? s / 3 : s / 9);
}

// Mode 7's pixel depends on the channel sum alone: looked up.
QRgb orbField(QRgb p) {
    static const std::array<QRgb, 3 * 255 + 1> kBySum = [] {
        std::array<QRgb, 3 * 255 + 1> table{};
        for (int s = 0; s <= 3 * 255; ++s) table[size_t(s)] = orbFieldForSum(s);
        return table;
    }();
    return kBySum[size_t(qRed(p) + qGreen(p) + qBlue(p))];
}

// Mode 0: near tinted red, far blue. The tint per depth value is the
// single-precision t = D / 255 formula, tabulated once.
struct DepthTint {
    std::array<int, 256> red{};
    std::array<int, 256> blue{};
    DepthTint() {
        for (int d = 0; d < 256; ++d) {
            const float t = float(d) / 255.0f;
            red[d] = int(t * float(kDepthTint));
            blue[d] = int((1.0f - t) * float(kDepthTint));
        }
    }
};

QImage colorDepth(const QImage& left, const QImage& depth) {
    static const DepthTint tint;
    return mapPixelsWithDepth(left, depth, [](QRgb p, int d) {
        return qRgb(std::min(255, tint.red[d] + qRed(p)), qGreen(p), std::min(255, qBlue(p) + tint.blue[d]));
    });
}

bool isStereoFrame(const QImage& frame) {
    return frame.height() > 0 && double(frame.width()) / double(frame.height()) >= kStereoAspect;
}

QImage greyToArgb(const QImage& grey) {
    QImage out = blankArgb(grey.size());
    const int w = grey.width();
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* in = grey.constScanLine(y);
        QRgb* dst = row(out, y);
        for (int x = 0; x < w; ++x) dst[x] = greyArgb(in[x]);
    }
    return out;
}

}  // namespace

LensPair splitLenses(const QImage& frame) {
    LensPair pair;
    if (frame.isNull()) return pair;
    if (!isStereoFrame(frame)) {
        pair.left = frame;
        pair.right = frame;
        return pair;
    }
    const LensSplit split = splitLensFrame(frame, int(LensMode::ForceHorizontal));
    pair.left = split.lensA;
    pair.right = split.lensB;
    pair.stereo = true;
    return pair;
}

QImage computeDepthMap(const QImage& left, const QImage& right) {
    if (left.isNull() || right.isNull()) return {};
    const QImage l = depthGridGrey(left);
    const QImage r = depthGridGrey(right);
    QImage grid(kDepthColumns, kDepthRows, QImage::Format_Grayscale8);
    auto at = [](int i) { return std::clamp(i, 0, kDepthColumns - 1); };
    for (int y = 0; y < kDepthRows; ++y) {
        const uchar* L = l.constScanLine(y);
        const uchar* R = r.constScanLine(y);
        uchar* out = grid.scanLine(y);
        for (int x = 0; x < kDepthColumns; ++x) {
            const int l0 = L[at(x - 1)], l1 = L[x], l2 = L[at(x + 1)];
            int best = 0;
            int bestCost = INT_MAX;
            const int maxD = std::min(x, kMaxDisparity);
            for (int d = 0; d <= maxD; ++d) {
                const int cost = std::abs(l0 - R[at(x - 1 - d)]) + std::abs(l1 - R[at(x - d)]) +
                                 std::abs(l2 - R[at(x + 1 - d)]);
                if (cost < bestCost) {  // strictly less: ties keep the smaller disparity
                    bestCost = cost;
                    best = d;
                }
            }
            out[x] = uchar(std::min(255, best * 255 / kDepthDivisor));
        }
    }
    return asGrey8(grid.scaled(left.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QImage applyEdgeTexture(const QImage& picture) {
    const QImage src = readableArgb(picture);
    const int w = src.width();
    const int h = src.height();
    if (w < 3 || h < 3) return src.copy();
    QImage out = blankArgb(src.size());
    const size_t rowBytes = size_t(w) * sizeof(QRgb);
    std::memcpy(row(out, 0), row(src, 0), rowBytes);
    std::memcpy(row(out, h - 1), row(src, h - 1), rowBytes);
    // Grey values of three source rows at a time, rolling down the picture.
    std::vector<int> greyRows(size_t(w) * 3);
    auto greyRow = [&](int y) { return greyRows.data() + size_t(y % 3) * size_t(w); };
    auto fillGrey = [&](int y) {
        const QRgb* in = row(src, y);
        int* g = greyRow(y);
        for (int x = 0; x < w; ++x) g[x] = CameraPixels::lum(in[x]);
    };
    fillGrey(0);
    fillGrey(1);
    for (int y = 1; y < h - 1; ++y) {
        fillGrey(y + 1);
        const int* above = greyRow(y - 1);
        const int* here = greyRow(y);
        const int* below = greyRow(y + 1);
        const QRgb* in = row(src, y);
        QRgb* dst = row(out, y);
        dst[0] = in[0];
        dst[w - 1] = in[w - 1];
        int x = 1;
#if defined(__SSE2__)
        // Four pixels a step, with the same integer and single-precision
        // steps: gx and gy fit 16 bits, so one multiply-add squares and sums
        // them, and the square root rounds as the scalar one does.
        auto load = [](const int* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const __m128i lowWord = _mm_set1_epi32(0xffff), byte = _mm_set1_epi32(0xff);
        const __m128i limit = _mm_set1_epi32(255), dim = _mm_set1_epi32(171), opaque = _mm_set1_epi32(int(0xff000000u));
        for (; x + 4 <= w - 1; x += 4) {
            const __m128i am = load(above + x - 1), a0 = load(above + x), ap = load(above + x + 1);
            const __m128i hm = load(here + x - 1), hp = load(here + x + 1);
            const __m128i bm = load(below + x - 1), b0 = load(below + x), bp = load(below + x + 1);
            const __m128i gx = _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(ap, _mm_slli_epi32(hp, 1)), bp),
                                             _mm_add_epi32(_mm_add_epi32(am, _mm_slli_epi32(hm, 1)), bm));
            const __m128i gy = _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(bm, _mm_slli_epi32(b0, 1)), bp),
                                             _mm_add_epi32(_mm_add_epi32(am, _mm_slli_epi32(a0, 1)), ap));
            const __m128i pair = _mm_or_si128(_mm_and_si128(gx, lowWord), _mm_slli_epi32(gy, 16));
            const __m128i squared = _mm_madd_epi16(pair, pair);
            const __m128i e = _mm_min_epi16(_mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(squared))), limit);
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            auto darkened = [&](int shift) {
                const __m128i c = _mm_and_si128(_mm_srli_epi32(p, shift), byte);
                return _mm_srli_epi32(_mm_mullo_epi16(c, dim), 10);
            };
            const __m128i r = _mm_add_epi32(_mm_srli_epi32(e, 1), darkened(16));
            const __m128i g = _mm_min_epi16(_mm_add_epi32(e, darkened(8)), limit);
            const __m128i b = _mm_min_epi16(_mm_add_epi32(e, darkened(0)), limit);
            const __m128i out = _mm_or_si128(_mm_or_si128(opaque, _mm_slli_epi32(r, 16)),
                                             _mm_or_si128(_mm_slli_epi32(g, 8), b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), out);
        }
#endif
        for (; x < w - 1; ++x) {
            const int gx = (above[x + 1] + 2 * here[x + 1] + below[x + 1]) - (above[x - 1] + 2 * here[x - 1] + below[x - 1]);
            const int gy = (below[x - 1] + 2 * below[x] + below[x + 1]) - (above[x - 1] + 2 * above[x] + above[x + 1]);
            const int squared = gx * gx + gy * gy;
            const int e = squared >= 255 * 255 ? 255 : int(std::sqrt(float(squared)));
            const QRgb p = in[x];
            dst[x] = qRgb(e / 2 + qRed(p) * 171 / 1024, std::min(255, e + qGreen(p) * 171 / 1024),
                          std::min(255, e + qBlue(p) * 171 / 1024));
        }
    }
    return out;
}

QImage applyViewMode(const QImage& frame, int viewMode, int irThreshold, const QImage& motionAccumulator) {
    if (frame.isNull()) return {};
    const QImage whole = readableArgb(frame);
    // The lenses are read in place (the split's copies cost more than most
    // views); a lens handed out unchanged is copied then.
    const bool stereo = isStereoFrame(whole);
    const int half = whole.width() / 2;
    const QImage left = stereo ? columnsView(whole, 0, half) : whole;
    const QImage right = stereo ? columnsView(whole, half, whole.width() - half) : whole;
    auto shownLeft = [&] { return stereo ? ownedCopy(left) : whole; };
    switch (static_cast<ViewMode>(viewMode)) {
    case ViewMode::Color3D:
        if (!stereo) return whole;
        return colorDepth(left, computeDepthMap(left, right));
    case ViewMode::Mono3D:
        if (!stereo) return mapPixelsWithOwnGrey(whole, [](QRgb, int d) { return greyArgb(d); });
        return greyToArgb(computeDepthMap(left, right));
    case ViewMode::IrNight2D:
        return mapPixels(left, [irThreshold](QRgb p) { return irNight2D(p, irThreshold); });
    case ViewMode::IrNight3D: {
        auto pixel = [irThreshold](QRgb p, int d) { return irNight3D(p, d, irThreshold); };
        if (!stereo) return mapPixelsWithOwnGrey(whole, pixel);
        return mapPixelsWithDepth(left, computeDepthMap(left, right), pixel);
    }
    case ViewMode::Color2D:
        return shownLeft();
    case ViewMode::Textured3D:
        return applyEdgeTexture(left);
    case ViewMode::MotionVolume:
        return motionAccumulator.isNull() ? shownLeft() : motionAccumulator;
    case ViewMode::OrbField:
        return mapPixels(left, orbField);
    }
    return shownLeft();
}

int motionDecayFactor(double motionDecay) { return CameraPixels::truncClamp(motionDecay * 256.0, 0, 256); }

void updateMotionAccumulator(QImage& accumulator, const QImage& frame, double motionDecay) {
    if (frame.isNull()) return;
    const QImage src = readableArgb(frame);
    if (accumulator.isNull() || accumulator.size() != src.size() || accumulator.format() != QImage::Format_ARGB32) {
        accumulator = blankArgb(src.size());
        accumulator.fill(qRgb(0, 0, 0));
    }
    const int k = motionDecayFactor(motionDecay);
    // Channel by channel over the row's bytes, alpha included and then set
    // to 255. acc * k is at most 255 * 256, so it fits 16 bits unsigned.
    const int w = src.width();
    const int bytes = w * 4;
    for (int y = 0; y < src.height(); ++y) {
        const uchar* __restrict in = src.constScanLine(y);
        uchar* __restrict acc = accumulator.scanLine(y);
        int i = 0;
#if defined(__SSE2__)
        const __m128i factor = _mm_set1_epi16(short(k));
        const __m128i zero = _mm_setzero_si128();
        const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
        for (; i + 16 <= bytes; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i));
            const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), factor), 8);
            const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), factor), 8);
            const __m128i decayed = _mm_packus_epi16(lo, hi);
            const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), _mm_or_si128(_mm_max_epu8(decayed, fresh), opaque));
        }
#endif
        const int tail = i / 4;  // whole pixels: the vector steps take four at a time
        for (; i < bytes; ++i) acc[i] = uchar(std::max((int(acc[i]) * k) >> 8, int(in[i])));
        QRgb* words = reinterpret_cast<QRgb*>(acc);
        for (int x = tail; x < w; ++x) words[x] |= 0xff000000u;
    }
}

std::vector<QPointF> findOrbMarkers(const QImage& picture) {
    std::vector<QPointF> markers;
    if (picture.isNull()) return markers;
    const QImage src = readableArgb(picture);
    const int cellW = std::max(1, src.width() / kOrbColumns);
    const int cellH = std::max(1, src.height() / kOrbRows);
    const int width = std::min(src.width(), kOrbColumns * cellW);
    const int height = std::min(src.height(), kOrbRows * cellH);
    struct Cell {
        int count = 0;
        int64_t sumX = 0;
        int64_t sumY = 0;
    };
    std::array<Cell, kOrbColumns * kOrbRows> cells{};
    for (int y = 0; y < height; ++y) {
        const QRgb* in = row(src, y);
        Cell* band = cells.data() + (y / cellH) * kOrbColumns;
        for (int x = 0; x < width; ++x) {
            if (CameraPixels::lum(in[x]) <= kOrbGrey) continue;
            Cell& cell = band[x / cellW];
            ++cell.count;
            cell.sumX += x;
            cell.sumY += y;
        }
    }
    for (const Cell& cell : cells)
        if (cell.count >= kOrbMinPixels)
            markers.emplace_back(double(cell.sumX) / cell.count, double(cell.sumY) / cell.count);
    return markers;
}

namespace {

const QColor kOrbMarkerColor(255, 160, 64, 220);
constexpr double kOrbMarkerPenPx = 2.0;
// Markers are copied from pictures of the ring drawn once at each quarter
// pixel of offset: the raster engine sends the spans of every painted
// ring through its thread pool, which costs far more than the ring.
constexpr int kOrbPhases = 4;
constexpr int kOrbSpriteHalfPx = 8;  // the ring and its pen reach 7 px from the centre, plus the offset

struct OrbSprites {
    QImage phase[kOrbPhases][kOrbPhases];
    OrbSprites() {
        for (int py = 0; py < kOrbPhases; ++py)
            for (int px = 0; px < kOrbPhases; ++px) {
                QImage sprite(2 * kOrbSpriteHalfPx, 2 * kOrbSpriteHalfPx, QImage::Format_ARGB32_Premultiplied);
                sprite.fill(Qt::transparent);
                QPainter p(&sprite);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(QPen(kOrbMarkerColor, kOrbMarkerPenPx));
                p.setBrush(Qt::NoBrush);
                const double radius = kOrbMarkerDiameter / 2.0;
                p.drawEllipse(QRectF(kOrbSpriteHalfPx + double(px) / kOrbPhases - radius,
                                     kOrbSpriteHalfPx + double(py) / kOrbPhases - radius, kOrbMarkerDiameter,
                                     kOrbMarkerDiameter));
                p.end();
                phase[py][px] = sprite;
            }
    }
};

// A device coordinate split into its pixel and the nearest quarter.
std::pair<int, int> pixelAndPhase(double v) {
    int pixel = int(std::floor(v));
    int phase = int(std::lround((v - pixel) * kOrbPhases));
    if (phase == kOrbPhases) ++pixel, phase = 0;
    return {pixel, phase};
}

}  // namespace

void drawOrbOverlay(QPainter& painter, const QImage& picture, double width, double height) {
    const std::vector<QPointF> markers = findOrbMarkers(picture);
    if (markers.empty()) return;
    auto centreOf = [&](const QPointF& m) {
        return QPointF(m.x() / picture.width() * width, m.y() / picture.height() * height);
    };
    const QTransform device = painter.deviceTransform();
    if (device.type() <= QTransform::TxTranslate && painter.testRenderHint(QPainter::Antialiasing)) {
        static const OrbSprites sprites;
        for (const QPointF& m : markers) {
            const QPointF at = device.map(centreOf(m));
            const auto [x, px] = pixelAndPhase(at.x());
            const auto [y, py] = pixelAndPhase(at.y());
            // The engine rounds an unscaled picture's place to whole pixels.
            painter.drawImage(QPointF(x - kOrbSpriteHalfPx - device.dx(), y - kOrbSpriteHalfPx - device.dy()),
                              sprites.phase[py][px]);
        }
        return;
    }
    // Scaled, rotated or without antialiasing: the rings are painted.
    painter.save();
    painter.setPen(QPen(kOrbMarkerColor, kOrbMarkerPenPx));
    painter.setBrush(Qt::NoBrush);
    const double radius = kOrbMarkerDiameter / 2.0;
    for (const QPointF& m : markers) {
        const QPointF centre = centreOf(m);
        painter.drawEllipse(QRectF(centre.x() - radius, centre.y() - radius, kOrbMarkerDiameter, kOrbMarkerDiameter));
    }
    painter.restore();
}

}  // namespace QELTQuorvel::QdmVision
