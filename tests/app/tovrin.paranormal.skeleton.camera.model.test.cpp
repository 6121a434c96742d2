// Skeleton camera rules without a widget: display area and aspect fitting,
// compositions and the status line, bodies from a detection, colours, and
// moving joints into the lens a picture shows.
#include "tovrin.paranormal.skeleton.camera.model.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QELTQuorvel;
using namespace QELTQuorvel::SkeletonCamera;

// Checks the skeleton camera's rules through plain function calls on hand-made values. The
// geometry tests go from the window size to the display area, and from there to the largest
// rectangle with the picture's aspect. Detector output becomes bodies with y flipped to run down
// from the top, and those whole-frame joints are then rescaled to the lens that a pane shows. The
// tests share no state, so each can run alone.
TEST(SkeletonCameraModel, DisplayAreaAndAspectFitting) {
    const QRect area = displayArea(QSize(1000, 600));
    EXPECT_EQ(area, QRect(5, 88, 990, 500));
    // QRect's bottom-right is the last pixel inside, not one past it: 5 + 990 - 1 = 994 and 88 +
    // 500 - 1 = 587.
    EXPECT_EQ(area.bottomRight(), QPoint(994, 587));

    // Fitted sizes are cut to whole pixels and the spare room is halved. In 990 x 500 the height
    // is the bound: 500 * 16 / 9 gives 888 wide, and 5 + (990 - 888) / 2 gives x 56. In the
    // 492-wide pane the width is the bound: 276 high, at y 88 + (500 - 276) / 2 = 200.
    const struct {
        const char* name;  // the fault the row catches
        QRect rect;
        QSize picture;
        QRect want;
    } kCases[] = {
        {"wide-area-letterboxes-left-and-right", area, {1280, 720}, {56, 88, 888, 500}},
        {"narrow-pane-letterboxes-top-and-bottom", {5, 88, 492, 500}, {1280, 720}, {5, 200, 492, 276}},
        {"same-aspect-fills", {0, 0, 160, 90}, {1280, 720}, {0, 0, 160, 90}},
        {"flat-rect-taken-as-16-9", {10, 10, 100, 0}, {100, 100}, {60, 10, 0, 0}},
        {"empty-picture-gives-nothing", area, {0, 720}, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(aspectFittedRect(c.rect, c.picture), c.want);
    }
}

TEST(SkeletonCameraModel, CompositionAndStatusLine) {
    const struct {
        const char* name;  // the fault the row catches
        int vision, composition;
        bool dual;
        SplitKind split;
        const char* want;
    } kCases[] = {
        {"single-lens-ignores-quad", 1, 7, false, SplitKind::None, "NIGHT VISION  |  SINGLE"},
        {"stereo-mode-forces-single", 5, 7, true, SplitKind::SideBySide, "STEREO ORB  |  SINGLE  |  DUAL-H"},
        {"anaglyph-is-stereo-too", 8, 1, true, SplitKind::OverUnder, "ANAGLYPH 3D  |  SINGLE  |  DUAL-V"},
        {"split-named-with-its-bar", 0, 1, true, SplitKind::SideBySide, "NORMAL  |  SPLIT L|R  |  DUAL-H"},
        {"over-under-says-dual-v", 11, 7, true, SplitKind::OverUnder, "KIRLIAN  |  QUAD VIEW  |  DUAL-V"},
        {"unknown-vision-mode-left-blank", 200, 0, false, SplitKind::None, "  |  SINGLE"},
        {"unknown-composition-left-blank", 0, 9, true, SplitKind::SideBySide, "NORMAL  |    |  DUAL-H"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The requested composition is first reduced to one that can be shown, then named. A
        // single lens or a stereo mode turns 7 into SINGLE, while an unknown 9 passes through and
        // gets an empty name between its separators.
        const int composition = effectiveComposition(c.composition, c.dual, c.vision);
        EXPECT_EQ(statusLine(c.vision, composition, c.dual, c.split).toStdString(), c.want);
    }
    EXPECT_EQ(bodiesText(2, 6), "Bodies: 2 | Total: 6");
    EXPECT_EQ(entitiesText(3), "ENTITIES DETECTED: 3");
}

TEST(SkeletonCameraModel, TablesAndColours) {
    EXPECT_EQ(bodyColour(4), bodyColour(0)) << "a fifth body takes the first colour again";
    EXPECT_EQ(bodyColour(1), QColor(224, 64, 251));
    EXPECT_EQ(bodyColour(3), QColor(255, 60, 60));
    int capable = 0;
    // A true flag adds 1, so 19 modes less the four stereo ones and the hotspot detector leave 14.
    for (const VisionModeRow& row : kVisionModes) capable += row.skeletonCapable;
    EXPECT_EQ(capable, 14) << "stereo modes 5-8 and the hotspot detector replace the view";
    EXPECT_FALSE(kVisionModes[17].skeletonCapable);
    EXPECT_STREQ(kCompositions[1].statusName, "SPLIT L|R");
}

TEST(SkeletonCameraModel, BodiesFromADetection) {
    PoseDetection detection;
    PoseObservation person;
    person.confidence = 0.8;
    // Detection points start with the valid flag and end with the confidence, while body joints
    // end with the flag. All three points claim to be valid: Nose should stay so, Neck sits
    // exactly on the confidence limit, and Root has a good confidence but a NaN x.
    person.points[size_t(PoseJoint::Nose)] = {true, 0.0, 0.0, 0.9};
    person.points[size_t(PoseJoint::Neck)] = {true, 0.5, 0.5, 0.1};
    person.points[size_t(PoseJoint::Root)] = {true, std::nan(""), 0.5, 0.9};
    detection.observations = {person, person};
    const std::vector<SkeletonBody> bodies = SkeletonCamera::bodiesFromDetection(detection, 1234);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].timestamp, 1234);
    EXPECT_DOUBLE_EQ(bodies[0].confidence, 0.8);
    EXPECT_TRUE(bodies[0].joints[size_t(PoseJoint::Nose)].valid);
    EXPECT_DOUBLE_EQ(bodies[0].joints[size_t(PoseJoint::Nose)].y, 1.0) << "bottom-left stored at y 1";
    EXPECT_FALSE(bodies[0].joints[size_t(PoseJoint::Neck)].valid) << "confidence 0.1 itself is invalid";
    EXPECT_FALSE(bodies[0].joints[size_t(PoseJoint::Root)].valid);
    EXPECT_FALSE(bodies[0].joints[size_t(PoseJoint::LeftAnkle)].valid);

    // The two observations are still in place, so the empty result comes from the flag alone.
    detection.failed = true;
    EXPECT_TRUE(SkeletonCamera::bodiesFromDetection(detection, 0).empty()) << "a failed detection has no bodies";
}

TEST(SkeletonCameraModel, JointsMoveIntoTheLensShown) {
    const QSize half(1280, 720);
    EXPECT_EQ(lensRegion(ShownLens::WholeFrame, SplitKind::SideBySide, half, half), QRectF(0, 0, 1, 1));
    EXPECT_EQ(lensRegion(ShownLens::LensA, SplitKind::SideBySide, half, half), QRectF(0, 0, 0.5, 1));
    EXPECT_EQ(lensRegion(ShownLens::LensB, SplitKind::OverUnder, half, half), QRectF(0, 0.5, 1, 0.5));
    // Without a split, lens A is the whole frame, and the empty lens sizes must not end up in a
    // division.
    EXPECT_EQ(lensRegion(ShownLens::LensA, SplitKind::None, {}, {}), QRectF(0, 0, 1, 1));
    // The lens sizes set the border, not a fixed half: 640 + 641 makes 1281 columns, of which lens
    // A has 640.
    const QRectF oddA = lensRegion(ShownLens::LensA, SplitKind::SideBySide, QSize(640, 500), QSize(641, 500));
    EXPECT_DOUBLE_EQ(oddA.width(), 640.0 / 1281.0);

    SkeletonBody body;
    body.joints[0] = {0.5, 1.0, 0.9, true};    // lens A's bottom-right corner
    body.joints[1] = {0.25, 0.5, 0.9, true};   // lens A's centre
    body.joints[2] = {0.75, 0.5, 0.9, true};   // in lens B
    body.joints[3] = {0.0, 0.0, 0.0, false};   // invalid stays invalid
    // A joint is moved by the region's origin and divided by its size: x 0.5 becomes 0.5 / 0.5 =
    // 1.0 and x 0.25 becomes 0.5. x 0.75 would give 1.5, outside the region, so that joint turns
    // invalid.
    const SkeletonBody inA = bodyInRegion(body, QRectF(0, 0, 0.5, 1));
    EXPECT_TRUE(inA.joints[0].valid);
    EXPECT_DOUBLE_EQ(inA.joints[0].x, 1.0);
    EXPECT_DOUBLE_EQ(inA.joints[0].y, 1.0);
    EXPECT_DOUBLE_EQ(inA.joints[1].x, 0.5);
    EXPECT_FALSE(inA.joints[2].valid) << "a joint of the other lens is not drawn";
    EXPECT_FALSE(inA.joints[3].valid);
    // Here the origin is subtracted first: (0.75 - 0.5) / 0.5 = 0.5 for lens B's joint, and the
    // edge joint at 0.5 lands on 0.
    const SkeletonBody inB = bodyInRegion(body, QRectF(0.5, 0, 0.5, 1));
    EXPECT_DOUBLE_EQ(inB.joints[2].x, 0.5);
    EXPECT_TRUE(inB.joints[0].valid) << "the shared edge belongs to both lenses";
    EXPECT_DOUBLE_EQ(inB.joints[0].x, 0.0);
}
