// Skeleton camera painting into pictures: skeletons on the picture of their
// lens in the single and split compositions, the split panes and divider,
// colours, the head, modes that replace the view, and the idle text.
#include "tovrin.paranormal.skeleton.camera.view.h"

#include "camera.pictures.h"
#include "tovrin.paranormal.skeleton.camera.model.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::rgbText;
using QELTQuorvel::Testing::solidPicture;

namespace {

const QSize kViewSize(1000, 600);
const QRgb kScene = qRgb(40, 40, 40);  // what the camera sees: dark grey
const QColor kFirstBody(0, 255, 100);

SkeletonJoint joint(double x, double y) { return {x, y, 0.9, true}; }

SkeletonBody bodyWith(std::initializer_list<std::pair<PoseJoint, SkeletonJoint>> joints) {
    SkeletonBody body;
    for (const auto& [which, j] : joints) body.joints[size_t(which)] = j;
    return body;
}

SkeletonViewFrame frameOf(int width, int height, int lensMode, std::vector<SkeletonBody> bodies) {
    SkeletonViewFrame frame;
    frame.split = splitLensFrame(solidPicture(width, height, kScene), lensMode);
    frame.bodies = std::move(bodies);
    frame.totalBodies = int64_t(frame.bodies.size());
    return frame;
}

SkeletonViewSettings normalView(int composition = 0) {
    SkeletonViewSettings s;
    s.vision.visionMode = int(VisionMode::Normal);
    s.compositionMode = composition;
    return s;
}

struct Painted {
    QImage shot;
    SkeletonViewOutcome outcome;
};

Painted paint(const SkeletonViewFrame& frame, const SkeletonViewSettings& settings) {
    Painted p{QImage(kViewSize, QImage::Format_ARGB32_Premultiplied), {}};
    QImage trail;
    QPainter painter(&p.shot);
    p.outcome = paintSkeletonView(painter, kViewSize, frame, settings, trail);
    return p;
}

// The joint dot (10 x 10 around the point) covers the point and the four
// pixels 2 away diagonally in full; antialiasing only touches its rim.
bool dotAt(const QImage& shot, QPoint at, const QColor& colour) {
    for (const QPoint d : {QPoint(0, 0), QPoint(-2, -2), QPoint(2, 2), QPoint(-2, 2), QPoint(2, -2)}) {
        const QPoint p = at + d;
        if (!shot.rect().contains(p) || QColor(shot.pixel(p)) != colour) return false;
    }
    return true;
}

// A dot centred within a pixel or two of `corner`, seen from inside the
// picture (the display frame may cover its outer half): 2 px inwards is
// inside it, 7 px inwards is past its edge.
bool cornerDotAt(const QImage& shot, QPoint corner, QPoint inwards, const QColor& colour) {
    return QColor(shot.pixel(corner + inwards * 2)) == colour && QColor(shot.pixel(corner + inwards * 7)) != colour;
}

// Whether any pixel of the row from `from` over `count` pixels has `colour`.
bool anyInRow(const QImage& shot, QPoint from, int count, const QColor& colour) {
    for (int i = 0; i < count; ++i)
        if (QColor(shot.pixel(from + QPoint(i, 0))) == colour) return true;
    return false;
}

}  // namespace

TEST(SkeletonCameraView, CornerJointsLandOnThePictureCorners) {
    // Detector corners (0, 1) and (1, 0), i.e. the picture's top-left and
    // bottom-right once flipped: where the picture is drawn, not where the
    // letterboxed display area ends (51 px off on each side).
    const SkeletonBody corners = bodyWith({{PoseJoint::LeftWrist, joint(0.0, 0.0)}, {PoseJoint::RightWrist, joint(1.0, 1.0)}});

    const struct {
        const char* name;  // the fault the row catches
        QSize frame;
        int composition;
        double lensRight;  // whole-frame x of the shown lens's right edge
        QPoint topLeft, bottomRight;
    } kCases[] = {
        {"whole-frame-single", {1280, 720}, 0, 1.0, {56, 88}, {944, 588}},
        {"split-frame-single-shows-lens-a", {2560, 720}, 0, 0.5, {56, 88}, {944, 588}},
        {"split-frame-side-by-side-first-pane", {2560, 720}, 1, 0.5, {5, 200}, {497, 476}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SkeletonBody body = corners;
        body.joints[size_t(PoseJoint::RightWrist)].x = c.lensRight;
        const Painted p = paint(frameOf(c.frame.width(), c.frame.height(), 5, {body}), normalView(c.composition));
        EXPECT_EQ(p.outcome.composition, c.composition);
        EXPECT_TRUE(cornerDotAt(p.shot, c.topLeft, QPoint(1, 1), kFirstBody)) << rgbText(p.shot.pixel(c.topLeft + QPoint(2, 2)));
        EXPECT_TRUE(cornerDotAt(p.shot, c.bottomRight, QPoint(-1, -1), kFirstBody))
            << rgbText(p.shot.pixel(c.bottomRight - QPoint(2, 2)));
    }
}

TEST(SkeletonCameraView, SplitPanesDividerAndTheOtherLens) {
    // A joint in lens B (x 0.75 of the whole frame) has no place on lens A.
    const SkeletonBody body = bodyWith({{PoseJoint::Neck, joint(0.75, 0.5)}, {PoseJoint::Root, joint(0.25, 0.5)}});
    const Painted p = paint(frameOf(2560, 720, 5, {body}), normalView(1));
    EXPECT_EQ(p.outcome.placement.target, QRect(5, 200, 492, 276));
    // The second pane starts at x 503: its picture fills 503..994.
    EXPECT_EQ(QColor(p.shot.pixel(503, 338)), QColor(kScene));
    EXPECT_EQ(QColor(p.shot.pixel(502, 338)), QColor(10, 10, 10)) << "the gap beside the divider";
    EXPECT_EQ(QColor(p.shot.pixel(500, 338)), QColor(120, 60, 160)) << "the divider";
    EXPECT_TRUE(dotAt(p.shot, QPoint(5 + 246, 200 + 138), kFirstBody)) << "lens A's joint at its pane's centre";
    for (int x = 503; x < 995; x += 7)
        ASSERT_NE(QColor(p.shot.pixel(x, 338)), kFirstBody) << "nothing of the lens-B joint at x " << x;
}

TEST(SkeletonCameraView, ColoursWrapAndTheHeadNeedsTheNose) {
    std::vector<SkeletonBody> bodies;
    for (int i = 0; i < 5; ++i) bodies.push_back(bodyWith({{PoseJoint::Neck, joint(0.1 + 0.15 * i, 0.5)}}));
    // The fifth body has a nose: its head circle passes 15 px right of it.
    bodies[4].joints[size_t(PoseJoint::Nose)] = joint(0.7, 0.2);
    bodies[0].joints[size_t(PoseJoint::Root)] = joint(0.1, 0.9);
    const Painted p = paint(frameOf(1280, 720, 5, bodies), normalView());
    const QRect picture(56, 88, 888, 500);
    auto at = [&](double x, double y) { return QPoint(picture.left() + int(x * 888), picture.top() + int(y * 500)); };
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(dotAt(p.shot, at(0.1 + 0.15 * i, 0.5), SkeletonCamera::bodyColour(i))) << "body " << i;
    EXPECT_TRUE(dotAt(p.shot, at(0.7, 0.5), kFirstBody)) << "the fifth body takes the first colour";
    EXPECT_TRUE(anyInRow(p.shot, at(0.7, 0.2) + QPoint(12, 0), 6, kFirstBody)) << "head circle";
    EXPECT_EQ(QColor(p.shot.pixel(at(0.1, 0.7))), kFirstBody) << "body 0 keeps its neck-root bone without a nose";
    EXPECT_FALSE(anyInRow(p.shot, at(0.1, 0.5) + QPoint(12, 0), 6, kFirstBody)) << "no head without a nose";
}

TEST(SkeletonCameraView, ModesThatReplaceTheViewAndTheOverlaySwitch) {
    const SkeletonBody body = bodyWith({{PoseJoint::Neck, joint(0.5, 0.5)}});
    const QPoint centre(56 + 444, 88 + 250);
    SkeletonViewSettings hotspot = normalView();
    hotspot.vision.visionMode = int(VisionMode::NearIRHotspot);
    hotspot.skeletonCapable = false;
    EXPECT_FALSE(dotAt(paint(frameOf(1280, 720, 5, {body}), hotspot).shot, centre, kFirstBody));
    SkeletonViewSettings off = normalView();
    off.showSkeleton = false;
    EXPECT_FALSE(dotAt(paint(frameOf(1280, 720, 5, {body}), off).shot, centre, kFirstBody));
    EXPECT_TRUE(dotAt(paint(frameOf(1280, 720, 5, {body}), normalView()).shot, centre, kFirstBody));

    // A stereo mode on a split frame paints the single composition.
    SkeletonViewSettings orb = normalView(7);
    orb.vision.visionMode = int(VisionMode::StereoOrbDetector);
    EXPECT_EQ(paint(frameOf(2560, 720, 5, {}), orb).outcome.composition, 0);
}

TEST(SkeletonCameraView, EveryCompositionPaintsAndPlacesLensA) {
    const QRect area = SkeletonCamera::displayArea(kViewSize);
    for (int composition = 0; composition <= 8; ++composition) {
        SCOPED_TRACE(composition);
        const Painted p = paint(frameOf(2560, 720, 5, {}), normalView(composition));
        const QRect target = p.outcome.placement.target;
        if (composition == 8) {
            EXPECT_TRUE(target.isEmpty()) << "an unknown composition draws no picture";
            EXPECT_EQ(QColor(p.shot.pixel(area.center())), QColor(10, 10, 10));
            continue;
        }
        EXPECT_TRUE(area.contains(target)) << target.x() << "," << target.y() << " " << target.width() << "x" << target.height();
        EXPECT_NEAR(double(target.width()) / target.height(), 1280.0 / 720.0, 0.02) << "lens A keeps its aspect";
    }
}

TEST(SkeletonCameraView, NoFrameShowsTheIdleText) {
    SkeletonViewFrame empty;
    const Painted p = paint(empty, normalView());
    EXPECT_TRUE(p.outcome.idle);
    bool text = false;
    for (int y = 88; y < 588 && !text; ++y)
        for (int x = 5; x < 995 && !text; ++x) text = QColor(p.shot.pixel(x, y)) != QColor(10, 10, 10);
    EXPECT_TRUE(text) << "the idle text is drawn in the display area";
}
