// Skeleton camera rules: tables, geometry, texts, bodies.
#include "tovrin.paranormal.skeleton.camera.model.h"

#include <cmath>

namespace QELTQuorvel::SkeletonCamera {

// Holds the constant tables and pure calculations behind the skeleton camera's picture: which
// composition applies, where a picture fits, what the status texts say and where each joint lands.
// A detection becomes bodies in whole-frame coordinates through bodiesFromDetection; lensRegion
// then gives the part of the frame that a lens picture covers, and bodyInRegion re-expresses the
// joints inside that part. The tables are indexed directly by mode and composition values, so row
// order is part of their contract. The functions share no mutable state.
const std::array<VisionModeRow, kVisionModeCount> kVisionModes = {{
    {"Normal", true, "NORMAL"},
    {"Night Vision (Green)", true, "NIGHT VISION"},
    {"Thermal View", true, "THERMAL"},
    {"High Contrast", true, "HIGH CONTRAST"},
    {"Edge Detect (Sobel)", true, "EDGE DETECT"},
    {"Stereo Orb Detector (dual-lens)", false, "STEREO ORB"},
    {"Parallax Specter (dual-lens)", false, "PARALLAX"},
    {"Depth Field (dual-lens)", false, "DEPTH FIELD"},
    {"Anaglyph 3D (red/cyan glasses)", false, "ANAGLYPH 3D"},
    {"Infrared Sim (warm-spot thermal)", true, "IR SIM"},
    {"UV Fluorescence (black light)", true, "UV"},
    {"Kirlian Aura", true, "KIRLIAN"},
    {"Motion Ghost Trail", true, "GHOST TRAIL"},
    {"FLIR Iron Palette", true, "FLIR IRON"},
    {"FLIR Rainbow", true, "FLIR RAINBOW"},
    {"FLIR Arctic White-Hot", true, "FLIR ARCTIC"},
    {"Near-IR Reveal (invisible sources)", true, "NEAR-IR REVEAL"},
    {"Near-IR Hotspot Detector", false, "NEAR-IR HOTSPOT"},
    {"Near-IR Monochrome (IR-only sim)", true, "NEAR-IR MONO"},
}};

// Row order must match the Composition enum, because statusLine uses the value as an index.
// Swapping two rows would caption one layout with the other's name.
const std::array<CompositionRow, kCompositionCount> kCompositions = {{
    {"Single Lens", "SINGLE"},
    {"Split Side-by-Side", "SPLIT L|R"},
    {"Split Over/Under", "SPLIT T/B"},
    {"Blend 50/50", "BLEND 50/50"},
    {"Difference Blend", "DIFF BLEND"},
    {"Panorama Stitch", "PANORAMA"},
    {"Picture-in-Picture", "PIP"},
    {"Quad View (4 pane)", "QUAD VIEW"},
}};

// A bone needs both of its ends, so a shared joint matters more than an outer one: losing Neck
// removes four bones (to Nose, both shoulders and Root), while losing a wrist removes one.
const std::array<std::pair<PoseJoint, PoseJoint>, 14> kBones = {{
    {PoseJoint::Nose, PoseJoint::Neck},
    {PoseJoint::Neck, PoseJoint::LeftShoulder},
    {PoseJoint::Neck, PoseJoint::RightShoulder},
    {PoseJoint::LeftShoulder, PoseJoint::LeftElbow},
    {PoseJoint::LeftElbow, PoseJoint::LeftWrist},
    {PoseJoint::RightShoulder, PoseJoint::RightElbow},
    {PoseJoint::RightElbow, PoseJoint::RightWrist},
    {PoseJoint::Neck, PoseJoint::Root},
    {PoseJoint::Root, PoseJoint::LeftHip},
    {PoseJoint::Root, PoseJoint::RightHip},
    {PoseJoint::LeftHip, PoseJoint::LeftKnee},
    {PoseJoint::LeftKnee, PoseJoint::LeftAnkle},
    {PoseJoint::RightHip, PoseJoint::RightKnee},
    {PoseJoint::RightKnee, PoseJoint::RightAnkle},
}};

// C++ gives a negative remainder for a negative index, so 4 is added and the remainder taken
// again: index 5 gives 1, and -1 gives -1, then 3. The subscript therefore stays in 0..3.
QColor bodyColour(int index) {
    static const QColor kColours[4] = {QColor(0, 255, 100), QColor(224, 64, 251), QColor(255, 200, 0),
                                       QColor(255, 60, 60)};
    return kColours[((index % 4) + 4) % 4];
}

// A QRect built from two points includes both corners. An 800 x 600 widget with top 88 runs from
// (5, 88) to (794, 587), which is 790 x 500 pixels.
QRect displayArea(const QSize& widget, int top) {
    return QRect(QPoint(5, top), QPoint(widget.width() - 6, widget.height() - 13));
}

QRect aspectFittedRect(const QRect& rect, const QSize& picture) {
    if (picture.isEmpty()) return {};
    const double a = double(picture.width()) / double(picture.height());
    const double r = rect.height() < 1 ? 16.0 / 9.0 : double(rect.width()) / double(rect.height());
    // A picture relatively wider than the rect is limited by width. A 200 x 100 picture in a 100 x
    // 100 rect has a = 2 and r = 1, so h is 50 and the top moves down by 25.
    if (a > r) {
        const int h = int(rect.width() / a);
        return QRect(rect.left(), rect.top() + (rect.height() - h) / 2, rect.width(), h);
    }
    // Here height is the limit: a 100 x 200 picture in the same square has a = 0.5, so w is 50
    // with 25 pixels free on either side.
    const int w = int(a * rect.height());
    return QRect(rect.left() + (rect.width() - w) / 2, rect.top(), w, rect.height());
}

bool isStereoVisionMode(int visionMode) { return visionMode >= 5 && visionMode <= 8; }

int effectiveComposition(int compositionMode, bool dualLens, int visionMode) {
    // The stereo modes already combine both lenses into one picture, so laying out two panes again
    // would make no sense; Quad View chosen with mode 8 paints as Single.
    return dualLens && !isStereoVisionMode(visionMode) ? compositionMode : Single;
}

QString statusLine(int visionMode, int composition, bool dualLens, SplitKind splitKind) {
    // The range test comes before the subscript because std::array's operator[] checks nothing;
    // the size_t cast is then safe from negative values.
    const char* vision = visionMode >= 0 && visionMode < kVisionModeCount ? kVisionModes[size_t(visionMode)].statusName : "";
    const char* compose =
        composition >= 0 && composition < kCompositionCount ? kCompositions[size_t(composition)].statusName : "";
    QString line = QString::fromLatin1(vision) + QStringLiteral("  |  ") + QString::fromLatin1(compose);
    if (dualLens) line += splitKind == SplitKind::OverUnder ? QStringLiteral("  |  DUAL-V") : QStringLiteral("  |  DUAL-H");
    return line;
}

QString bodiesText(int bodies, int64_t total) {
    return QStringLiteral("Bodies: %1 | Total: %2").arg(bodies).arg(qlonglong(total));
}

QString entitiesText(int bodies) { return QStringLiteral("ENTITIES DETECTED: %1").arg(bodies); }

// Bodies keep the order of the observations, and that position later picks each body's colour.
// They share the one timestamp passed in.
std::vector<SkeletonBody> bodiesFromDetection(const PoseDetection& detection, int64_t timestampUs) {
    std::vector<SkeletonBody> bodies;
    if (detection.failed) return bodies;
    bodies.reserve(detection.observations.size());
    for (const PoseObservation& observation : detection.observations) {
        SkeletonBody body;
        body.timestamp = timestampUs;
        body.confidence = observation.confidence;
        for (size_t j = 0; j < body.joints.size(); ++j)
            body.joints[j] = skeletonJointFromPoint(observation.points[j], kJointValidAbove);
        bodies.push_back(body);
    }
    return bodies;
}

QRectF lensRegion(ShownLens shown, SplitKind splitKind, const QSize& lensA, const QSize& lensB) {
    if (shown == ShownLens::WholeFrame || splitKind == SplitKind::None) return QRectF(0, 0, 1, 1);
    const bool second = shown == ShownLens::LensB;
    if (splitKind == SplitKind::SideBySide) {
        const double width = lensA.width() + lensB.width();
        if (width <= 0) return QRectF(0, 0, 1, 1);
        // With lens A 600 wide and lens B 200 wide, split is 0.75: A covers x from 0 to 0.75 and B
        // the remaining 0.25. The sum is held as a double so that this division keeps its
        // fraction.
        const double split = lensA.width() / width;
        return second ? QRectF(split, 0, 1 - split, 1) : QRectF(0, 0, split, 1);
    }
    const double height = lensA.height() + lensB.height();
    if (height <= 0) return QRectF(0, 0, 1, 1);
    const double split = lensA.height() / height;
    return second ? QRectF(0, split, 1, 1 - split) : QRectF(0, 0, 1, split);
}

SkeletonBody bodyInRegion(const SkeletonBody& body, const QRectF& region) {
    SkeletonBody out = body;
    for (SkeletonJoint& joint : out.joints) {
        // This test must precede the divisions below, since a region without width or height would
        // divide by zero.
        if (!joint.valid || region.width() <= 0 || region.height() <= 0) {
            joint = {};
            continue;
        }
        // For the right half (left 0.5, width 0.5), x = 0.75 becomes u = 0.5, while x = 0.25
        // becomes -0.5 and the joint is dropped. Both bounds are inclusive, so a joint exactly on
        // the seam is kept for either lens.
        const double u = (joint.x - region.left()) / region.width();
        const double v = (joint.y - region.top()) / region.height();
        if (u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0) {
            joint.x = u;
            joint.y = v;
        } else {
            joint = {};
        }
    }
    return out;
}

}  // namespace QELTQuorvel::SkeletonCamera
