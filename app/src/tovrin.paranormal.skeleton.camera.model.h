// Rules of the "Skeleton Camera" tab that need no widget: the vision-mode
// and composition tables, the display area and aspect fitting, the status
// line, body colours and bones, turning a detection into bodies, and
// placing a body's joints on the picture that shows its lens.
//
// Pure functions and constant tables: any thread, nothing blocks, results
// are owned by the caller.
#pragma once

#include "tovrin.camera.lens.split.h"
#include "tovrin.camera.pose.h"

#include <QColor>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace QELTQuorvel::SkeletonCamera {

struct VisionModeRow {
    const char* comboLabel;
    bool skeletonCapable;  // keeps the camera picture, so skeletons may be drawn over it
    const char* statusName;
};
inline constexpr int kVisionModeCount = 19;
// By vision mode value 0..18.
extern const std::array<VisionModeRow, kVisionModeCount> kVisionModes;

struct CompositionRow {
    const char* comboLabel;
    const char* statusName;
};
inline constexpr int kCompositionCount = 8;
enum Composition : int {
    Single = 0, SplitSideBySide, SplitOverUnder, Blend, DifferenceBlend, Panorama, PictureInPicture, QuadView,
};
// By composition value 0..7.
extern const std::array<CompositionRow, kCompositionCount> kCompositions;

// A joint counts when the detector's confidence in it is above this; the
// detectors' own weakest guesses lie at or below it.
inline constexpr double kJointValidAbove = 0.1;

// The 14 bones, in drawing order.
extern const std::array<std::pair<PoseJoint, PoseJoint>, 14> kBones;

// Colour of the body at `index` in a frame's list (four, repeating).
QColor bodyColour(int index);

// The top of the picture area while the controls end above it.
inline constexpr int kDisplayTopPx = 88;

// Where pictures are shown: (5, top) to (width - 6, height - 13), both
// inclusive, below the control rows; `top` is kDisplayTopPx unless the
// rows reach further down.
QRect displayArea(const QSize& widget, int top = kDisplayTopPx);

// The rectangle inside `rect` in which `picture` (a size) is drawn whole
// with its aspect kept and centred; empty for an empty picture. A rect
// lower than one pixel is taken as 16:9.
QRect aspectFittedRect(const QRect& rect, const QSize& picture);

// Vision modes 5 to 8 compare the two lenses.
bool isStereoVisionMode(int visionMode);
// The composition painted: the chosen one for a dual-lens frame outside the
// stereo modes, else the single picture.
int effectiveComposition(int compositionMode, bool dualLens, int visionMode);
// "NIGHT VISION  |  SPLIT L|R  |  DUAL-H": the vision mode's and the
// composition's status names (empty when out of range), then the split.
QString statusLine(int visionMode, int composition, bool dualLens, SplitKind splitKind);
// "Bodies: %1 | Total: %2" and "ENTITIES DETECTED: %1".
QString bodiesText(int bodies, int64_t total);
QString entitiesText(int bodies);

// The frame's bodies from one detection (none when it failed), joints
// valid above kJointValidAbove and flipped to measure y from the top.
std::vector<SkeletonBody> bodiesFromDetection(const PoseDetection& detection, int64_t timestampUs);

// The part of the whole frame (0..1 on both axes, y from the top) that a
// lens picture shows; the whole frame when `shown` is WholeFrame or the
// frame was not split.
QRectF lensRegion(ShownLens shown, SplitKind splitKind, const QSize& lensA, const QSize& lensB);

// `body` with every joint moved from whole-frame coordinates into
// `region`'s own 0..1 coordinates; joints outside the region (or invalid)
// become invalid, so bones that need them are not drawn.
SkeletonBody bodyInRegion(const SkeletonBody& body, const QRectF& region);

}  // namespace QELTQuorvel::SkeletonCamera
