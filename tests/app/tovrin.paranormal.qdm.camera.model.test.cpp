// The QDM camera's rules without a widget: bodies from a detection, the
// camera preselection, joint placement over one lens, and the painting of
// skeletons and labels.
#include "tovrin.paranormal.qdm.camera.model.h"

#include "camera.pictures.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <limits>

using namespace QELTQuorvel;
using namespace QELTQuorvel::Qdm;
using QELTQuorvel::Testing::rgbText;
using QELTQuorvel::Testing::solidPicture;

namespace {

// A detected body with a vertical nose-to-neck bone at x (detector's y
// from the bottom: nose 0.7, neck 0.4) and every other joint missing.
PoseObservation standingAt(double x) {
    // Both points have confidence 0.9, above the 0.15 limit, so the joints become valid. After the
    // flip to a y measured from the top, the nose lies at 0.3 and the neck at 0.6, which puts the
    // middle of the bone at 0.45, the height the paint tests sample.
    PoseObservation o;
    o.confidence = 0.8;
    o.points[size_t(PoseJoint::Nose)] = {true, x, 0.7, 0.9};
    o.points[size_t(PoseJoint::Neck)] = {true, x, 0.4, 0.9};
    return o;
}

// Each channel may be off by up to 39, because an antialiased or blended stroke need not hit the
// exact entity colour.
bool near(QRgb a, const QColor& b) {
    return std::abs(qRed(a) - b.red()) < 40 && std::abs(qGreen(a) - b.green()) < 40 && std::abs(qBlue(a) - b.blue()) < 40;
}

// A widget of 1292 x 820 has a picture area of exactly 1280 x 720 at (6, 88).
constexpr QSize kWidget(1292, 820);

// QImage leaves the pixels of a new canvas undefined, so a check means something only where
// paint() has drawn. The tests sample points inside the picture area, which the 1280 x 720 display
// frame fills.
QImage painted(const PaintState& state) {
    QImage canvas(kWidget, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, kWidget, state);
    return canvas;
}

}  // namespace

TEST(QdmBodies, JointsAreValidOnlyAboveTheThresholdAndFlipped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;  // the fault the row catches
        PosePoint point;
        bool valid;
    } kCases[] = {
        {"confidence-exactly-0.15-is-invalid", {true, 0.5, 0.5, 0.15}, false},
        {"just-above-0.15-is-valid", {true, 0.5, 0.5, 0.1500001}, true},
        {"not-found-is-invalid", {false, 0.5, 0.5, 0.9}, false},
        {"non-finite-position-is-invalid", {true, nan, 0.5, 0.9}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PoseDetection detection;
        detection.observations.emplace_back();
        // A joint keeps its index from the observation to the body, so point 0 is read back below
        // as joint 0.
        detection.observations[0].points[0] = c.point;
        const std::vector<QDMBody> bodies = Qdm::bodiesFromDetection(detection, 42);
        // A bad joint does not cost the body: one observation still gives one body. The ASSERT
        // also guards the indexing that follows.
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0].joints[0].valid, c.valid);
        // An invalid joint must not carry its old confidence along: the 0.9 of a point that was
        // not found becomes 0.
        if (!c.valid) EXPECT_EQ(bodies[0].joints[0].confidence, 0.0);
        EXPECT_EQ(bodies[0].timestamp, 42);
    }
    PoseDetection one;
    one.observations.push_back(standingAt(0.3));
    const QDMBody body = Qdm::bodiesFromDetection(one, 0)[0];
    EXPECT_DOUBLE_EQ(body.joints[size_t(PoseJoint::Nose)].y, 1.0 - 0.7) << "y measured from the top";
    EXPECT_DOUBLE_EQ(body.confidence, 0.8);
}

TEST(QdmBodies, TwentyPeopleGiveSixteenBodiesAndAFailedDetectionNone) {
    PoseDetection crowd;
    // The last person stands at x = 0.04 * 19 = 0.76, so all twenty are inside the frame and only
    // the limit of 16 can drop any.
    for (int i = 0; i < 20; ++i) crowd.observations.push_back(standingAt(0.04 * i));
    EXPECT_EQ(Qdm::bodiesFromDetection(crowd, 0).size(), 16u);
    // The twenty observations are still there, so an empty result shows that the failed flag
    // outranks them.
    crowd.failed = true;
    EXPECT_TRUE(Qdm::bodiesFromDetection(crowd, 0).empty());
}

TEST(QdmCameraChoice, StereoNamesArePreselectedWhereverTheyAre) {
    const struct {
        const char* name;  // the fault the row catches
        QStringList names;
        int want;
    } kCases[] = {
        {"dual-later-in-the-list-beats-the-built-in", {"Integrated Camera", "USB Dual Lens Cam"}, 1},
        {"emeet-in-any-case", {"HD Webcam", "eMeet SmartCam C660E"}, 1},
        {"4k-counts", {"Integrated Camera", "Studio 4K"}, 1},
        {"first-match-wins", {"Front", "DUAL A", "Dual B"}, 1},
        {"no-stereo-name-keeps-the-first", {"Integrated Camera", "USB Webcam"}, 0},
        {"no-cameras", {}, 0},
    };
    // An empty list also gives 0, not -1, so a caller cannot tell from the index alone that there
    // is a camera.
    for (const auto& c : kCases) EXPECT_EQ(preferredCameraIndex(c.names), c.want) << c.name;
}

TEST(QdmPlacement, JointsMapIntoTheShownLens) {
    const QRectF target(10, 20, 1280, 720);
    const struct {
        const char* name;  // the fault the row catches
        double x, fraction;
        bool drawn;
        double wantX;
    } kCases[] = {
        {"whole-frame-shown-maps-straight", 0.25, 1.0, true, 10 + 320},
        {"left-lens-shown-stretches-x", 0.25, 0.5, true, 10 + 640},
        {"left-lens-right-edge", 0.5, 0.5, true, 10 + 1280},
        {"joint-in-the-right-lens-is-not-drawn", 0.75, 0.5, false, 0},
        {"odd-width-left-lens", 0.2, 1200.0 / 2401.0, true, 10 + 0.2 * 2401.0 / 1200.0 * 1280},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The fraction is the part of the frame's width on show, so x is divided by it before
        // scaling: 0.25 / 0.5 = 0.5, times 1280 is 640, plus the target's left edge 10. In a frame
        // 2401 wide the left lens has 1200 columns, so 1200/2401 is used rather than 0.5.
        const auto p = jointPosition(SkeletonJoint{c.x, 0.5, 0.9, true}, c.fraction, target);
        ASSERT_EQ(p.has_value(), c.drawn);
        if (p) {
            EXPECT_NEAR(p->x(), c.wantX, 1e-9);
            // Only x depends on the fraction: y is 0.5 * 720 = 360 below the target's top at 20.
            EXPECT_DOUBLE_EQ(p->y(), 20 + 360);
        }
    }
    EXPECT_FALSE(jointPosition(SkeletonJoint{}, 1.0, target).has_value()) << "an invalid joint";
}

TEST(QdmPlacement, PictureAreaAndFit) {
    // The margins are 6 left and right, 88 above and 12 below: 1000 - 12 = 988 and 600 - 88 - 12 =
    // 500.
    EXPECT_EQ(pictureArea(QSize(1000, 600)), QRectF(6, 88, 988, 500));
    // Narrower than the area: full height, centred across.
    const double w = 500 * 1280.0 / 720.0;
    EXPECT_EQ(fitPicture(QRectF(6, 88, 988, 500), QSize(1280, 720)), QRectF(6 + (988 - w) / 2, 88, w, 500));
    // Wider than the area: full width, centred down.
    EXPECT_EQ(fitPicture(QRectF(0, 0, 1000, 500), QSize(400, 100)), QRectF(0, 125, 1000, 250));
}

TEST(QdmPaint, MaxBodiesLimitsTheSkeletonsNotTheCounts) {
    PoseDetection crowd;
    // Bodies stand 0.05 * 1280 = 64 pixels apart, so a neighbour's bone does not reach the pixel
    // sampled for a body.
    for (int i = 0; i < 20; ++i) crowd.observations.push_back(standingAt(0.05 + 0.05 * i));
    PaintState state;
    state.displayFrame = solidPicture(1280, 720, qRgb(0, 0, 0));
    state.bodies = Qdm::bodiesFromDetection(crowd, 0);
    state.maxBodies = 3;
    // Without orbs the background stays pure black, which the exact comparison for undrawn bodies
    // needs.
    state.showOrbs = false;
    const QImage canvas = painted(state);
    // Runs over the 16 bodies kept from the crowd of 20, not over maxBodies, so the undrawn ones
    // are checked too. Body 0 is sampled at x = 6 + 64 = 70, y = 88 + 324 = 412.
    for (int i = 0; i < 16; ++i) {
        // Halfway down the nose-neck bone of body i.
        const QRgb p = canvas.pixel(6 + int((0.05 + 0.05 * i) * 1280), 88 + int(0.45 * 720));
        if (i < 3) EXPECT_TRUE(near(p, entityColor(i))) << "body " << i << " " << rgbText(p);
        else EXPECT_EQ(p, qRgb(0, 0, 0)) << "body " << i << " is past maxBodies " << rgbText(p);
    }
    EXPECT_EQ(countsText(int(state.bodies.size()), state.maxBodies, 16), "ENTITIES 16 / 3   TOTAL 16");
    EXPECT_EQ(entityLabelText(16, 3), "Entities: 16 / 3");
}

TEST(QdmPaint, NoSkeletonsInMotionAndOrbModesAndNoHeadWithoutANose) {
    PoseDetection one;
    one.observations.push_back(standingAt(0.5));
    PaintState state;
    state.displayFrame = solidPicture(1280, 720, qRgb(0, 0, 0));
    state.bodies = Qdm::bodiesFromDetection(one, 0);
    state.showOrbs = false;
    const QPoint bone(6 + 640, 88 + int(0.45 * 720));
    // The nose is at (646, 304); the sample lies 10 pixels to its right, off the vertical bone, so
    // only the head can colour it.
    const QPoint headRing(6 + 640 + 10, 88 + int(0.3 * 720));
    for (const int mode : {6, 7}) {
        state.viewMode = mode;
        EXPECT_EQ(painted(state).pixel(bone), qRgb(0, 0, 0)) << "mode " << mode;
    }
    // Mode 4 has to show the head first; otherwise the black pixels expected below would prove
    // nothing.
    state.viewMode = 4;
    EXPECT_TRUE(near(painted(state).pixel(headRing), entityColor(0)));
    // A default joint is invalid, so this removes the nose and leaves the neck in place.
    state.bodies[0].joints[size_t(PoseJoint::Nose)] = SkeletonJoint{};
    const QImage noNose = painted(state);
    EXPECT_EQ(noNose.pixel(headRing), qRgb(0, 0, 0)) << "no head without a nose";
    EXPECT_EQ(noNose.pixel(bone), qRgb(0, 0, 0)) << "the nose-neck bone needs both joints";
}

TEST(QdmPaint, IdleTextSaysWhatThisBuildDetects) {
    EXPECT_TRUE(idleText(false).contains("unavailable in this build"));
    EXPECT_FALSE(idleText(false).contains("Apple"));
    EXPECT_TRUE(idleText(true).endsWith("Body-pose tracking up to 16 entities"));
    EXPECT_TRUE(idleText(true).startsWith("QDM  3D MAPPING CAMERA\n\nSelect camera and click START QDM"));
}
