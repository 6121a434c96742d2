// Painting of the "Skeleton Camera" tab: the picture in one of eight lens
// compositions, the skeletons over the picture of their lens, the display
// frame and the texts. A plain function of what the widget holds, so tests
// and the benchmark paint into pictures without a widget.
//
// GUI thread (or any thread painting on a QImage, one paint at a time per
// ghost trail). Nothing blocks beyond the pixel work; nothing is kept.
#pragma once

#include "tovrin.camera.lens.split.h"
#include "tovrin.camera.pose.h"
#include "tovrin.camera.vision.h"
#include "tovrin.paranormal.skeleton.camera.model.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <vector>

class QPainter;

namespace QELTQuorvel {
class PaintedTextLog;
}

namespace QELTQuorvel {

// What the capture thread left for the paint (the widget's frameMutex
// guards it there).
struct SkeletonViewFrame {
    LensSplit split;                  // the last frame's pictures
    std::vector<SkeletonBody> bodies;  // the last frame's bodies, whole-frame coordinates
    int64_t totalBodies = 0;
};

// The GUI thread's settings for one paint.
struct SkeletonViewSettings {
    VisionParams vision;  // vision.visionMode is the mode painted
    int compositionMode = 0;
    bool showSkeleton = true;
    bool skeletonCapable = true;  // the flag of the vision combo's current item
    int displayTop = SkeletonCamera::kDisplayTopPx;  // the picture area's top, below the controls
};

// Where the skeletons of a paint went: the picture of their lens and the
// part of the whole frame it shows. `target` is empty when no picture
// takes skeletons.
struct SkeletonPlacement {
    QRect target;
    QRectF region{0, 0, 1, 1};
};

struct SkeletonViewOutcome {
    bool idle = true;  // no frame yet: the idle text was painted, bodiesLabel stays
    int composition = 0;
    SkeletonPlacement placement;
};

// Paints the whole tab of `widgetSize`. `ghostTrail` is vision mode 12's
// trail, advanced by every rendering in that mode. `texts`, when given,
// keeps the boxes of the texts painted (not owned).
SkeletonViewOutcome paintSkeletonView(QPainter& painter, const QSize& widgetSize, const SkeletonViewFrame& frame,
                                      const SkeletonViewSettings& settings, QImage& ghostTrail,
                                      PaintedTextLog* texts = nullptr);

// Draws `picture` whole into `rect` with its aspect kept, centred over a
// letterbox fill; nothing at all for a null picture. Returns where the
// picture went (empty when nothing was drawn).
QRect drawAspectFitted(QPainter& painter, const QRect& rect, const QImage& picture);

// A stick figure in `colour`: joint (x, y) at (x * width, y * height) of
// the painter's coordinates; bones between valid joints, a dot on each
// valid joint, a head circle on a valid nose.
void drawSkeleton(QPainter& painter, const SkeletonBody& body, int width, int height, const QColor& colour);

}  // namespace QELTQuorvel
