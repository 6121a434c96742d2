// The laser grid's rules without a widget: the break test of a frame
// against its reference, the per-run counters, the label texts and the
// painting of the darkened picture with its grid and alarm frame.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

namespace QELTQuorvel {
class PaintedTextLog;
}

namespace QELTQuorvel::LaserGrid {

// A grid point is broken when |dR| + |dG| + |dB| exceeds this: well above a
// webcam's frame-to-frame noise, well below a hand or a beam crossing it.
inline constexpr int kBreakThreshold = 80;
// Breaks in one frame from which the alarm shows (more than five).
inline constexpr int kAlarmBreaks = 6;
inline constexpr int kDefaultSpacing = 30;
// The spacing the settings offer; the applier keeps stored values inside
// it (a spacing below 1 would never advance through the grid).
inline constexpr int kMinSpacing = 5;
inline constexpr int kMaxSpacing = 200;
// The toolbar slider's range.
inline constexpr int kSliderMinSpacing = 15;
inline constexpr int kSliderMaxSpacing = 80;
// Picture rectangle: 30 px below the top, 35 px of the height for the
// control row and margins, 5 px side margins when the width limits it.
inline constexpr int kPictureTop = 30;
inline constexpr int kPictureHeightReserve = 35;
inline constexpr int kPictureSideMargin = 5;
inline constexpr int kAlarmTextBaselineBelowTop = 25;

inline const char kIdleText[] = "LASER GRID\n\nClick START GRID to activate\ncamera with grid overlay";
inline const char kAlarmText[] = "GRID DISRUPTION DETECTED";

// Broken grid points of `frame` against `reference`: points at x = s, 2s, ...
// below the width and y = s, 2s, ... below the height. 0 when either is null,
// their sizes differ, s < 1 or s is not smaller than the height. Pure.
int detectGridBreaks(const QImage& reference, const QImage& frame, int spacing);

// The 16:9 picture rectangle of a widget of `widget` size, `top` from its
// top (kPictureTop unless the controls reach further down).
QRect pictureRect(QSize widget, int top = kPictureTop);
// Each colour channel times 171 / 512 (about a third), alpha 255. Pure.
QImage darken(const QImage& frame);

QString breakLabelText(int breakCount, int totalBreaks);
// Green below kAlarmBreaks, red from it.
QString breakLabelStyle(int breakCount);

// The frames and counters of one run. Not locked: the widget guards it
// with its frame mutex.
struct Tracker {
    QImage currentFrame;
    QImage darkFrame;  // currentFrame darkened, made with it on the camera's worker
    QImage referenceFrame;
    bool hasReference = false;
    int breakCount = 0;
    int totalBreaks = 0;

    // A new run: the next frame becomes the reference, the total restarts.
    void restart();
    // The frame becomes current (and the reference when there is none);
    // its darkened copy is made, its breaks are counted and added to the total.
    void process(const QImage& frame, int spacing);
};

// Paints the whole picture area of a widget of `widget` size: background,
// the idle text without a frame, else the darkened frame, the grid through
// the sample points and, with kAlarmBreaks or more, the alarm frame.
// `texts`, when given, keeps the boxes of the texts painted (not owned).
void paint(QPainter& painter, QSize widget, const Tracker& tracker, int spacing, int top = kPictureTop,
           PaintedTextLog* texts = nullptr);

}  // namespace QELTQuorvel::LaserGrid
