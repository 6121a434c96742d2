// The QDM camera's rules without a widget: bodies from a pose detection,
// the camera to preselect, entity colours, skeleton bones, view labels, the
// picture rectangle and the painting of the picture area with skeletons,
// orb markers and counts. Pure; GUI thread for the painting, any thread
// for the rest.
#pragma once

#include "tovrin.camera.pose.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace QELTQuorvel {

// One body found in one frame: 15 joints in PoseJoint order, x and y over
// the whole captured frame (y from the top), the body's confidence and the
// detection's wall-clock time in microseconds.
using QDMBody = SkeletonBody;

class PaintedTextLog;

namespace Qdm {

// Bodies taken from one frame's detection, and the most the tab draws.
inline constexpr int kMaxBodies = 16;
// A joint counts when its confidence is above this (0.15 itself does not).
inline constexpr double kJointThreshold = 0.15;
inline constexpr int kDefaultViewMode = 4;

// The first min(observations, 16) observations as bodies stamped with
// `timestampUs`; a failed detection gives none.
std::vector<QDMBody> bodiesFromDetection(const PoseDetection& detection, int64_t timestampUs);

// The camera to preselect: the first name containing (ignoring case)
// "emeet", "dual" or "4k", else 0.
int preferredCameraIndex(const QStringList& names);

// Colour of the body at `index` of the list (modulo 16).
QColor entityColor(int index);

// The 14 drawn bones as joint pairs; the root is not drawn.
const std::array<std::pair<PoseJoint, PoseJoint>, 14>& skeletonBones();

// The view combo's labels and the labels painted on the picture, by mode.
QString viewModeComboLabel(int mode);
QString viewModePaintedLabel(int mode);
// A stored mode brought into 0..7.
int clampViewMode(int mode);

QString entityLabelText(int bodies, int maxBodies);   // "Entities: %1 / %2"
QString countsText(int bodies, int maxBodies, int totalEntities);  // painted at the bottom
// The picture area's text before the first frame; names what this build's
// body-pose detection does.
QString idleText(bool poseDetectionAvailable);

// The picture area of a widget: 6 px from the sides, `top` from the top
// (kPictureTopPx unless the control rows reach further down), 12 from the
// bottom. Nothing is drawn into it below kMinPaintHeight.
inline constexpr int kPictureTopPx = 88;
inline constexpr int kMinPaintHeight = 101;
QRectF pictureArea(QSize widget, int top = kPictureTopPx);
// `picture` fitted into `area` keeping its aspect ratio, centred.
QRectF fitPicture(const QRectF& area, QSize picture);

// Where a joint lands in `target`, the rectangle the shown picture is drawn
// in. The shown picture covers the left `shownFraction` of the captured
// frame (the left lens of a stereo frame, else 1): x is mapped into that
// part, and a joint outside it (or invalid) lands nowhere.
std::optional<QPointF> jointPosition(const SkeletonJoint& joint, double shownFraction, const QRectF& target);

// What one paint of the picture area needs, copied under the frame mutex.
struct PaintState {
    QImage displayFrame;
    double shownFraction = 1.0;  // the part of the frame width displayFrame shows
    std::vector<QDMBody> bodies;
    int viewMode = kDefaultViewMode;
    int maxBodies = kMaxBodies;
    int totalEntities = 0;
    bool showSkeleton = true;
    bool showOrbs = true;
    bool poseDetectionAvailable = false;
    int pictureTop = kPictureTopPx;  // the picture area's top, below the controls
};

// Paints the whole widget of `widget` size below its control rows:
// background, the idle text or the fitted picture with skeletons, orb
// markers, frame, mode label and counts. `texts`, when given, keeps the
// boxes of the texts painted (not owned).
void paint(QPainter& painter, QSize widget, const PaintState& state, PaintedTextLog* texts = nullptr);

}  // namespace Qdm
}  // namespace QELTQuorvel
