// The laser grid's rules: the break threshold, grid point positions, sizes
// that count nothing, the run counters, the alarm label and the 16:9
// picture rectangle, darkening and the painted grid and alarm.
#include "tovrin.paranormal.lasergrid.model.h"
#include "tovrin.ui.shown.text.h"

#include "camera.pictures.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::solidPicture;

namespace {

// `frame` with the grid points (spacing 30) in `points` set to `colour`.
QImage withPoints(QImage frame, const QList<QPoint>& points, QRgb colour) {
    // The picture is taken by value and QImage detaches on the first write, so the caller's
    // reference stays unmarked and can be compared with the result.
    for (const QPoint& p : points) frame.setPixel(p, colour);
    return frame;
}

QList<QPoint> firstPoints(int n, int spacing = 30) {
    QList<QPoint> points;
    // Counting starts at 1 because column 0 holds no grid points. Six points at spacing 30 end at
    // (180, 30), which fits even the 320 x 180 pictures used below.
    for (int i = 1; i <= n; ++i) points << QPoint(i * spacing, spacing);
    return points;
}

}  // namespace

// A point breaks when the absolute differences of red, green and blue add up to more than 80. From
// grey 100, (130, 130, 120) gives 30 + 30 + 20 = 80 and stays whole, while (141, 59, 100) gives 41
// + 41 = 82; signed differences would cancel to 0 there.
TEST(LaserGridBreaks, ThresholdIsAChannelSumAboveEighty) {
    const QImage reference = solidPicture(200, 100, qRgb(100, 100, 100));
    const struct {
        const char* name;  // the fault the row catches
        QRgb moved;
        int want;
    } kCases[] = {
        {"sum-80-is-no-break", qRgb(130, 130, 120), 0},
        {"sum-81-breaks", qRgb(130, 130, 121), 1},
        {"decreases-count-as-much", qRgb(70, 70, 79), 1},
        {"mixed-signs-add-up", qRgb(141, 59, 100), 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const QImage frame = withPoints(reference, {QPoint(30, 30)}, c.moved);
        EXPECT_EQ(LaserGrid::detectGridBreaks(reference, frame, 30), c.want);
    }
}

TEST(LaserGridBreaks, GridPointsAndSizesThatCountNothing) {
    const QImage black = solidPicture(1280, 720, qRgb(0, 0, 0));
    const QImage white = solidPicture(1280, 720, qRgb(255, 255, 255));
    // Points start one spacing in and must lie inside the picture: 1260 / 30 = 42 columns, and 23
    // rows because y = 720 is already outside a height of 720.
    EXPECT_EQ(LaserGrid::detectGridBreaks(black, white, 30), 42 * 23) << "x = 30..1260, y = 30..690";
    // Row 0 and column 0 are no grid points; the last ones are.
    EXPECT_EQ(LaserGrid::detectGridBreaks(black, withPoints(black, {QPoint(0, 0), QPoint(0, 30), QPoint(30, 0)}, ~0u), 30), 0);
    EXPECT_EQ(LaserGrid::detectGridBreaks(black, withPoints(black, {QPoint(1260, 690)}, ~0u), 30), 1);
    EXPECT_EQ(LaserGrid::detectGridBreaks(black, withPoints(black, {QPoint(31, 30)}, ~0u), 30), 0) << "between points";

    // Where both pictures exist they differ everywhere, so a 0 here comes from rejecting the input
    // and not from finding equal pixels. A spacing equal to the height puts the first row at y =
    // 720, outside the picture.
    const struct {
        const char* name;
        QImage reference;
        QImage frame;
        int spacing;
    } kNothing[] = {
        {"frame-of-another-size", black, solidPicture(1920, 1080, qRgb(255, 255, 255)), 30},
        {"no-reference", QImage(), white, 30},
        {"no-frame", black, QImage(), 30},
        {"spacing-equal-to-height", black, white, 720},
        {"spacing-zero-would-never-advance", black, white, 0},
        {"negative-spacing", black, white, -5},
    };
    for (const auto& c : kNothing) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaserGrid::detectGridBreaks(c.reference, c.frame, c.spacing), 0);
    }
    // Pictures of other formats are read as colours, not as raw bytes.
    EXPECT_EQ(LaserGrid::detectGridBreaks(black.convertToFormat(QImage::Format_RGB888), white, 30), 966);
}

TEST(LaserGridTracker, FirstFrameIsTheReferenceAndARestartTakesANewOne) {
    // The first processed frame is only stored. Later ones are compared with it, breakCount is
    // replaced by each result and totalBreaks adds them up.
    LaserGrid::Tracker tracker;
    const QImage a = solidPicture(320, 180, qRgb(20, 20, 20));
    const QImage moved = withPoints(a, firstPoints(6), qRgb(255, 255, 255));
    tracker.process(a, 30);
    EXPECT_TRUE(tracker.hasReference);
    EXPECT_EQ(tracker.breakCount, 0);
    EXPECT_EQ(LaserGrid::breakLabelText(tracker.breakCount, tracker.totalBreaks), "Breaks: 0 (total: 0)");
    tracker.process(moved, 30);
    // The same picture again still gives 6 breaks, as the comparison is with the stored reference;
    // against the previous frame it would give 0.
    tracker.process(moved, 30);
    EXPECT_EQ(tracker.breakCount, 6);
    EXPECT_EQ(tracker.totalBreaks, 12);

    // Stop and start with the camera moved: the new view is the reference.
    tracker.restart();
    tracker.process(moved, 30);
    EXPECT_EQ(tracker.breakCount, 0);
    EXPECT_EQ(tracker.totalBreaks, 0);
    // The difference has no direction, so the original view now breaks the same six points, and
    // the total counts up from 0 again.
    tracker.process(a, 30);
    EXPECT_EQ(tracker.totalBreaks, 6);
    // The reference is a copy of its own, not the caller's picture.
    QImage shared = solidPicture(320, 180, qRgb(0, 0, 0));
    LaserGrid::Tracker other;
    other.process(shared, 30);
    shared.fill(qRgb(255, 255, 255));
    EXPECT_EQ(other.referenceFrame.pixel(30, 30), qRgb(0, 0, 0));
}

TEST(LaserGridLabel, AlarmFromSixBreaks) {
    const QString green = "color: #00e676; font-family: Monospace; font-weight: bold;";
    const QString red = "color: #ff4444; font-family: Monospace; font-weight: bold;";
    // The style takes a single count, 6 being the first that turns the label red; the text takes
    // the frame's count and the total.
    EXPECT_EQ(LaserGrid::breakLabelStyle(5), green);
    EXPECT_EQ(LaserGrid::breakLabelStyle(6), red);
    EXPECT_EQ(LaserGrid::breakLabelText(6, 14), "Breaks: 6 (total: 14)");
}

// The picture keeps 5 px free at the left, right and bottom and 30 px at the top, and takes the
// largest 16:9 size that fits. At 1001 x 500 the height limits it: 465 × 16 / 9 truncates to 826,
// and (1001 − 826) / 2 to 87. At 1001 x 700 the width does: 991 × 9 / 16 truncates to 557.
TEST(LaserGridPaint, PictureRectangleIsSixteenByNine) {
    const struct {
        const char* name;
        QSize widget;
        QRect want;
    } kCases[] = {
        {"wide-window-letterboxes-horizontally", QSize(1600, 395), QRect((1600 - 640) / 2, 30, 640, 360)},
        {"narrow-window-uses-width", QSize(330, 800), QRect(5, 30, 320, 180)},
        {"odd-width-centres-truncated", QSize(1001, 500), QRect(87, 30, 826, 465)},
        {"odd-narrow-height-truncated", QSize(1001, 700), QRect(5, 30, 991, 557)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaserGrid::pictureRect(c.widget), c.want);
    }
}

TEST(LaserGridPaint, DarkenedFrameGridAndAlarm) {
    const QImage darkened = LaserGrid::darken(solidPicture(4, 4, qRgba(255, 90, 3, 17)));
    // Each channel is scaled to about a third in integers, (255, 90, 3) becoming (85, 30, 1), and
    // the alpha of 17 is replaced by full opacity.
    EXPECT_EQ(darkened.pixel(1, 1), qRgba(255 * 171 / 512, 90 * 171 / 512, 3 * 171 / 512, 255));

    // A 1280 x 720 frame in a 1290 x 760 widget: picture at (5, 30), 1280 x 720,
    // so picture pixels map one to one.
    const QSize widget(1290, 760);
    LaserGrid::Tracker tracker;
    const QImage grey = solidPicture(1280, 720, qRgb(150, 150, 150));
    tracker.process(grey, 30);
    // A QImage made from a size starts with undefined pixels, so the background check below
    // depends on paint filling the area around the picture too.
    QImage canvas(widget, QImage::Format_ARGB32);
    {
        // The inner block destroys the painter, which ends the painting before the pixels are
        // read.
        QPainter painter(&canvas);
        LaserGrid::paint(painter, widget, tracker, 30);
    }
    EXPECT_EQ(canvas.pixel(2, 2), qRgb(10, 10, 10)) << "background";
    // Grey 150 darkens to 150 × 171 / 512 = 50. The offset (15, 15) lies midway between lines in
    // both directions.
    EXPECT_EQ(canvas.pixel(5 + 15, 30 + 15), qRgb(50, 50, 50)) << "darkened picture between grid lines";
    // Only the horizontal line can colour this pixel, as x = 15 is between two vertical ones.
    const QRgb line = canvas.pixel(5 + 15, 30 + 30);
    EXPECT_GT(qGreen(line), qRed(line) + 60) << "a green grid line through the row of points";
    EXPECT_NE(canvas.pixel(5 + 30, 30 + 15), qRgb(50, 50, 50)) << "a vertical grid line";
    EXPECT_EQ(canvas.pixel(5 - 2, 28), qRgb(10, 10, 10)) << "no alarm frame below six breaks";

    // Six points going from 150 to 0 differ by 450 each, which reaches the alarm count while the
    // grey frame remains the reference.
    tracker.process(withPoints(grey, firstPoints(6), qRgb(0, 0, 0)), 30);
    {
        QPainter painter(&canvas);
        LaserGrid::paint(painter, widget, tracker, 30);
    }
    // This is 2 px left of the picture, where only background was painted before the alarm.
    const QRgb frame = canvas.pixel(5 - 2, 400);
    EXPECT_GT(qRed(frame), 150) << Testing::rgbText(frame);
    EXPECT_LT(qGreen(frame), 80) << Testing::rgbText(frame);
    // The alarm's text lies on a plate: no grid line runs through it.
    QFont alarmFont(QStringLiteral("Monospace"), 14);
    // The font must match the one paint uses for the alarm, or the measured box would not lie over
    // the drawn text.
    alarmFont.setBold(true);
    const QRect alarm = paintedTextBox(QFontMetrics(alarmFont), QPoint(5 + 10, 30 + LaserGrid::kAlarmTextBaselineBelowTop),
                                       QString::fromLatin1(LaserGrid::kAlarmText));
    int gridPixels = 0;
    // QRect's bottom and right are the last pixels inside it, hence the inclusive bounds. The text
    // starts 10 px into the picture, so without the plate the vertical line at 30 would cross it.
    for (int y = alarm.top(); y <= alarm.bottom(); ++y)
        for (int x = alarm.left(); x <= alarm.right(); ++x)
            if (qGreen(canvas.pixel(x, y)) > qRed(canvas.pixel(x, y)) + 60) ++gridPixels;
    EXPECT_EQ(gridPixels, 0) << "grid lines cross \"GRID DISRUPTION DETECTED\"";

    // No frame yet: only the idle text, in green.
    LaserGrid::Tracker idle;
    QImage idleCanvas(widget, QImage::Format_ARGB32);
    {
        QPainter painter(&idleCanvas);
        LaserGrid::paint(painter, widget, idle, 30);
    }
    int textPixels = 0;
    for (int y = 0; y < widget.height(); ++y)
        for (int x = 0; x < widget.width(); ++x)
            if (qGreen(idleCanvas.pixel(x, y)) > 60 && qRed(idleCanvas.pixel(x, y)) < 40) ++textPixels;
    // The bound is loose because the number of lit pixels depends on the installed font and its
    // smoothing.
    EXPECT_GT(textPixels, 50);
}
