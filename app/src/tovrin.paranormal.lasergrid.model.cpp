// The laser grid's rules: break test, counters, label texts and painting.
#include "tovrin.paranormal.lasergrid.model.h"

#include "tovrin.camera.pixels.h"
#include "tovrin.ui.shown.text.h"

#include <QFont>
#include <QPainter>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace QELTQuorvel::LaserGrid {

namespace {
// Decides which grid points count as broken and draws the tab from the outcome. Tracker::process
// keeps the frame, its darkened copy and the counts against the reference; paint turns that state
// into a picture fitted to the widget, with the grid blended in and, from kAlarmBreaks on, the
// alarm. Points are tested in frame pixels and lines are scaled from the same steps, so the loops
// of detectGridBreaks and gridPicture must agree. Nothing here locks: a caller that shares a
// tracker between threads has to.
constexpr QRgb kBackground = qRgb(10, 10, 10);
const QColor kIdleTextColor(0, 180, 80);
const QColor kGridColor(0, 230, 118, 160);
const QColor kAlarmFrameColor(255, 40, 40, 200);
const QColor kAlarmTextColor(255, 60, 60);
// The alarm's plate: the background's colour, a little clear of the text.
const QColor kAlarmPlateColor(10, 10, 10, 230);
constexpr int kAlarmPlateMarginPx = 3;
// Darkening: channel * 171 / 512, about a third.
constexpr int kDarkenNumerator = 171;
// Multiply first, then shift: a channel of 255 gives 43605 >> 9 = 85.
constexpr int kDarkenShift = 9;
}  // namespace

int detectGridBreaks(const QImage& reference, const QImage& frame, int spacing) {
    // Both images are read at the same x and y, so a frame of another size cannot be compared and
    // counts as unbroken.
    if (reference.isNull() || frame.isNull() || reference.size() != frame.size()) return 0;
    // A spacing of 0 would keep the loops below from ever advancing.
    if (spacing < 1 || spacing >= frame.height()) return 0;
    const QImage ref = CameraPixels::readableArgb(reference);
    const QImage cur = CameraPixels::readableArgb(frame);
    int broken = 0;
    // Starts one spacing in, so the edges are not tested: 640 x 480 at spacing 40 has 15 columns
    // and 11 rows, 165 points.
    for (int y = spacing; y < cur.height(); y += spacing) {
        const QRgb* a = CameraPixels::row(ref, y);
        const QRgb* b = CameraPixels::row(cur, y);
        for (int x = spacing; x < cur.width(); x += spacing) {
            // Sum of the three channel differences, 0 to 765: from (100, 100, 100) to (130, 90,
            // 100) it is 40. Alpha plays no part.
            const int diff = std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) +
                             std::abs(qBlue(a[x]) - qBlue(b[x]));
            if (diff > kBreakThreshold) ++broken;
        }
    }
    return broken;
}

QRect pictureRect(QSize widget, int top) {
    const int w = widget.width();
    // The room below the picture stays as it is below kPictureTop.
    const int height = widget.height() - kPictureHeightReserve - (top - kPictureTop);
    // Height leads first: 360 rows of room ask for a width of 640. If that does not fit between
    // the margins, the width leads, and 480 columns give a height of 270. A tiny tab can yield a
    // zero or negative size, which paint checks for.
    const int fitWidth = height * 16 / 9;
    if (fitWidth <= w - 2 * kPictureSideMargin) return QRect((w - fitWidth) / 2, top, fitWidth, height);
    const int width = w - 2 * kPictureSideMargin;
    return QRect(kPictureSideMargin, top, width, width * 9 / 16);
}

QImage darken(const QImage& frame) {
    if (frame.isNull()) return {};
    const QImage src = CameraPixels::readableArgb(frame);
    QImage out(src.size(), QImage::Format_RGB32);
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = CameraPixels::row(src, y);
        QRgb* o = CameraPixels::row(out, y);
        for (int x = 0; x < src.width(); ++x) {
            const QRgb p = in[x];
            o[x] = qRgb((qRed(p) * kDarkenNumerator) >> kDarkenShift, (qGreen(p) * kDarkenNumerator) >> kDarkenShift,
                        (qBlue(p) * kDarkenNumerator) >> kDarkenShift);
        }
    }
    return out;
}

QString breakLabelText(int breakCount, int totalBreaks) {
    return QStringLiteral("Breaks: %1 (total: %2)").arg(breakCount).arg(totalBreaks);
}

QString breakLabelStyle(int breakCount) {
    return breakCount < kAlarmBreaks ? QStringLiteral("color: #00e676; font-family: Monospace; font-weight: bold;")
                                     : QStringLiteral("color: #ff4444; font-family: Monospace; font-weight: bold;");
}

void Tracker::restart() {
    // Dropping the flag is enough: the next process call replaces the reference image and sets
    // breakCount afresh. Until then paint still shows the earlier frame.
    hasReference = false;
    totalBreaks = 0;
}

void Tracker::process(const QImage& frame, int spacing) {
    currentFrame = frame;
    darkFrame = darken(frame);
    if (!hasReference) {
        // A deep copy, so the reference keeps its own pixels whatever happens to the frame's
        // buffer later.
        referenceFrame = frame.copy();
        hasReference = true;
    }
    // The first frame of a run is compared with itself and so gives 0.
    breakCount = detectGridBreaks(referenceFrame, frame, spacing);
    // The total adds up points per frame, not separate events: 4 points that stay broken for 10
    // frames add 40.
    if (breakCount > 0) totalBreaks += breakCount;
}

namespace {

// `colour` at `alpha` over an opaque pixel, as Qt's source-over blends it.
inline QRgb blendOver(QRgb dst, QColor colour, int alpha) {
    const int keep = 255 - alpha;
    // Adding 127 before dividing by 255 rounds to the nearest value instead of down.
    return qRgb((colour.red() * alpha + qRed(dst) * keep + 127) / 255,
                (colour.green() * alpha + qGreen(dst) * keep + 127) / 255,
                (colour.blue() * alpha + qBlue(dst) * keep + 127) / 255);
}

// The picture stretched to the rectangle with the grid blended in, one
// pixel wider and taller than the rectangle (the lines' end points lie on
// the background there). Drawing a few thousand one-pixel spans through
// QPainter costs tens of milliseconds; blending them here costs almost none.
QImage gridPicture(const QImage& dark, QSize frameSize, QRect r, int spacing) {
    QImage canvas(r.width() + 1, r.height() + 1, QImage::Format_RGB32);
    canvas.fill(kBackground);
    const QImage scaled = dark.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
    // Copied row by row because the canvas is a pixel wider; its last column and row keep the
    // background. Both images are RGB32, hence 4 bytes a pixel.
    for (int y = 0; y < scaled.height(); ++y)
        std::memcpy(canvas.scanLine(y), scaled.constScanLine(y), size_t(scaled.width()) * 4);
    if (spacing < 1) return canvas;
    const int alpha = kGridColor.alpha();
    const QColor opaque(kGridColor.red(), kGridColor.green(), kGridColor.blue());
    std::vector<int> columns;
    // Scales frame columns to the picture: x = 40 of a 640 wide frame lands on 20 in a 320 wide
    // picture. The 64-bit product cannot overflow, and the result stays below r.width().
    for (int x = spacing; x < frameSize.width(); x += spacing)
        columns.push_back(int(int64_t(x) * r.width() / frameSize.width()));
    std::vector<bool> lineRow(size_t(canvas.height()), false);
    for (int y = spacing; y < frameSize.height(); y += spacing)
        lineRow[size_t(int64_t(y) * r.height() / frameSize.height())] = true;
    for (int y = 0; y < canvas.height(); ++y) {
        QRgb* row = CameraPixels::row(canvas, y);
        if (lineRow[size_t(y)]) {
            // Crossings get both coats, as two painted lines give them.
            for (int x = 0; x < canvas.width(); ++x) row[x] = blendOver(row[x], opaque, alpha);
        }
        for (int x : columns) row[x] = blendOver(row[x], opaque, alpha);
    }
    return canvas;
}

}  // namespace

void paint(QPainter& painter, QSize widget, const Tracker& tracker, int spacing, int top, PaintedTextLog* textLog) {
    // Stands in when the caller passes no log, so the drawing below needs no null checks.
    PaintedTextLog unnoted;
    PaintedTextLog& texts = textLog ? *textLog : unnoted;
    painter.fillRect(QRect(QPoint(0, 0), widget), QColor(kBackground));
    const QRect r = pictureRect(widget, top);
    if (tracker.currentFrame.isNull()) {
        painter.setPen(kIdleTextColor);
        painter.setFont(QFont(QStringLiteral("Monospace"), 14));
        texts.draw(painter, r, Qt::AlignCenter, QString::fromLatin1(kIdleText));
        return;
    }
    // Keeps empty or negative rectangles away from gridPicture, which sizes its canvas and row
    // table from them.
    if (r.width() < 1 || r.height() < 1) return;
    // The fallback serves a tracker that was given a frame without going through process.
    const QImage dark = tracker.darkFrame.isNull() ? darken(tracker.currentFrame) : tracker.darkFrame;
    painter.drawImage(r.topLeft(), gridPicture(dark, tracker.currentFrame.size(), r, spacing));

    if (tracker.breakCount >= kAlarmBreaks) {
        painter.setPen(QPen(kAlarmFrameColor, 2));
        painter.setBrush(Qt::NoBrush);
        // A QRect made from two points includes both corners, so this outline lies two pixels
        // outside the picture on each side.
        painter.drawRect(QRect(QPoint(r.left() - 2, top - 2), QPoint(r.left() + r.width() + 1, r.height() + top + 1)));
        QFont font(QStringLiteral("Monospace"), 14);
        font.setBold(true);
        painter.setFont(font);
        const QPoint baseline(r.left() + 10, top + kAlarmTextBaselineBelowTop);
        const QString alarm = QString::fromLatin1(kAlarmText);
        // On a plate of the background's colour: the grid's lines would
        // otherwise run through the letters.
        const QRect plate =
            paintedTextBox(painter.fontMetrics(), baseline, alarm).adjusted(-kAlarmPlateMarginPx, -kAlarmPlateMarginPx,
                                                                            kAlarmPlateMarginPx, kAlarmPlateMarginPx);
        painter.fillRect(plate, kAlarmPlateColor);
        painter.setPen(kAlarmTextColor);
        texts.draw(painter, baseline, alarm);
    }
}

}  // namespace QELTQuorvel::LaserGrid
