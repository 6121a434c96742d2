// Colour ramp, heights, camera limits, wireframe thinning and meshes of the
// 3-D surface view, without OpenGL.
#include "tovrin.graphics.spectrum3d.model.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <limits>

using namespace QELTQuorvel;

namespace {

// Cases take levels from these default limits through at(), so they follow the range if it moves.
// The fixed numbers do not: -70 is expected at fraction 0.5, which holds only while the two limits
// sum to -140.
constexpr double kMin = kSurfaceMinDbm;
constexpr double kMax = kSurfaceMaxDbm;
// NaN compares false with both limits, so clamping by comparison alone may let it through into a
// colour or a vertex. The infinities would clamp to an end, yet both are expected at the low one.
constexpr double kNaNLevel = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Level at fraction t of the default range.
double at(double t) { return kMin + t * (kMax - kMin); }

// Colours come back as 0 to 1 and are scaled to 0 to 255 here, so the expected values read as
// ordinary byte colours. The 0.01 slack absorbs rounding but is far below one colour step.
void expectRgb(const SurfaceRgb& c, double r, double g, double b, const char* name) {
    EXPECT_NEAR(c.r * 255.0, r, 0.01) << name;
    EXPECT_NEAR(c.g * 255.0, g, 0.01) << name;
    EXPECT_NEAR(c.b * 255.0, b, 0.01) << name;
}

}  // namespace

// The ramp is linear between stops 0.2 apart. Fraction 0.1 lies midway between (10, 14, 26) and
// (0, 188, 212), which gives (5, 101, 119). A finite level above the range turns white, while plus
// infinity counts as a glitch and gets the floor colour.
TEST(SurfaceColor, StopsAndPointsBetweenThem) {
    const struct {
        const char* name;
        double dbm;
        double r, g, b;
    } kCases[] = {
        {"floor-stop", at(0.0), 10, 14, 26},
        {"boundary-0.2-belongs-to-first-segment", at(0.2), 0, 188, 212},
        {"stop-0.4", at(0.4), 74, 144, 217},
        {"stop-0.6", at(0.6), 255, 193, 7},
        {"stop-0.8", at(0.8), 205, 127, 50},
        {"top-stop", at(1.0), 255, 255, 255},
        {"halfway-between-0.4-and-0.6", at(0.5), (74 + 255) / 2.0, (144 + 193) / 2.0, (217 + 7) / 2.0},
        {"tenth-between-floor-and-0.2", at(0.1), 5, 101, 119},
        {"above-range-clamps-to-white", -5.0, 255, 255, 255},
        {"below-range-clamps-to-floor", -150.0, 10, 14, 26},
        {"nan-drawn-at-lowest-colour", kNaNLevel, 10, 14, 26},
        {"plus-infinity-drawn-at-lowest-colour", kInf, 10, 14, 26},
        {"minus-infinity-drawn-at-lowest-colour", -kInf, 10, 14, 26},
    };
    for (const auto& c : kCases) expectRgb(surfaceColor(c.dbm, kMin, kMax), c.r, c.g, c.b, c.name);
}

// With equal limits the fraction would be (-50 - -50) / (-50 - -50), that is 0/0, so the range has
// to be tested before dividing. The floor colour is the expected answer even though the level
// equals the upper limit.
TEST(SurfaceColor, EmptyRangeGivesFloorNotNaN) {
    const SurfaceRgb c = surfaceColor(-50.0, -50.0, -50.0);
    EXPECT_FALSE(std::isnan(c.r));
    expectRgb(c, 10, 14, 26, "empty-range");
}

// Heights need the same rule as colours, or a glitch would be drawn low in one and high in the
// other. Note the last case: plus infinity gives 0, not the 1 that a simple clamp would return.
TEST(SurfaceLevelFraction, ClampsAndKeepsGlitchesOnTheFloor) {
    EXPECT_DOUBLE_EQ(surfaceLevelFraction(-20.0, kMin, kMax), 1.0);
    EXPECT_DOUBLE_EQ(surfaceLevelFraction(-10.0, kMin, kMax), 1.0);
    EXPECT_DOUBLE_EQ(surfaceLevelFraction(-130.0, kMin, kMax), 0.0);
    EXPECT_DOUBLE_EQ(surfaceLevelFraction(-70.0, kMin, kMax), 0.5);
    EXPECT_DOUBLE_EQ(surfaceLevelFraction(kNaNLevel, kMin, kMax), 0.0);
    EXPECT_DOUBLE_EQ(surfaceLevelFraction(kInf, kMin, kMax), 0.0);
}

// Orbiting turns the camera half a degree per pixel. Pitch stops at 89 either way, short of
// looking straight down or up, where the view direction would line up with the vertical axis.
TEST(SurfaceCamera, PitchStaysWithinLimitsAndYawIsFree) {
    SurfaceCamera cam;
    cam.orbit(0, 200);  // 200 px down from 30 degrees would be 130
    EXPECT_FLOAT_EQ(cam.pitchDeg(), 89.0f);
    cam.orbit(0, -1000);
    EXPECT_FLOAT_EQ(cam.pitchDeg(), -89.0f);
    // Steps taken at the limit must not build up behind it, or later steps the other way would
    // seem to do nothing at first.
    for (int i = 0; i < 10; ++i) cam.pitchBy(-5.0f);
    EXPECT_FLOAT_EQ(cam.pitchDeg(), -89.0f);
    // Yaw is not wrapped to a single turn: 1000 px adds 500 degrees to -45 and the stored value is
    // 455.
    cam.orbit(1000, 0);
    EXPECT_FLOAT_EQ(cam.yawDeg(), -45.0f + 500.0f);
    // Setting a view directly passes through the same pitch limit as dragging does, so a preset
    // cannot get round it.
    cam.setView(120.0f, 0.0f);
    EXPECT_FLOAT_EQ(cam.pitchDeg(), 89.0f);
}

// One wheel notch is 120 units and moves the camera 0.3, nearer for positive values. Ten notches
// from 3.0 would reach 0 but stop at 0.5, and thirty back give 0.5 + 9.0 = 9.5. Repeated float
// additions of 0.3 drift a little, hence the tolerance.
TEST(SurfaceCamera, DistanceStaysWithinLimits) {
    SurfaceCamera cam;
    for (int i = 0; i < 10; ++i) cam.wheel(120);
    EXPECT_FLOAT_EQ(cam.distance(), 0.5f);
    for (int i = 0; i < 30; ++i) cam.wheel(-120);
    EXPECT_NEAR(cam.distance(), 9.5f, 1e-4);
    for (int i = 0; i < 100; ++i) cam.zoomBy(SurfaceCamera::kZoomStep);
    EXPECT_FLOAT_EQ(cam.distance(), 15.0f);
    cam.reset();
    // The wheel delta must be scaled, not counted as whole notches: 60 units move 0.15, so 3.0
    // becomes 2.85.
    cam.wheel(60);  // half a notch of a high-resolution wheel
    EXPECT_NEAR(cam.distance(), 2.85f, 1e-5);
}

// These moves lead to pitch -8.5, yaw 126.5 and distance 4.5. Each differs from its default and
// none sits at a limit, so a value that reset() forgot would show up.
TEST(SurfaceCamera, ResetRestoresDefaultsAfterAnyOrbit) {
    SurfaceCamera cam;
    cam.orbit(333, -77);
    cam.wheel(-600);
    cam.yawBy(5.0f);
    cam.reset();
    EXPECT_FLOAT_EQ(cam.pitchDeg(), 30.0f);
    EXPECT_FLOAT_EQ(cam.yawDeg(), -45.0f);
    EXPECT_FLOAT_EQ(cam.distance(), 3.0f);
}

// The expected steps match count / 20 in whole numbers, with a minimum of 1. For 450 bins that is
// 22, and indices 0, 22, .. 440 make 21 lines, so the total can go slightly over twenty.
TEST(WireframeThinning, AboutTwentyLinesWhateverTheSize) {
    const struct {
        const char* name;
        int count;
        int lines;
        int step;
    } kCases[] = {
        {"none-for-empty", 0, 0, 1},        {"single", 1, 1, 1},
        {"nineteen-all-drawn", 19, 19, 1},  {"forty-every-second", 40, 20, 2},
        {"full-history-every-fifth", 100, 20, 5}, {"450-bins-every-22nd", 450, 21, 22},
    };
    for (const auto& c : kCases) {
        const auto idx = wireframeLineIndices(c.count);
        ASSERT_EQ(static_cast<int>(idx.size()), c.lines) << c.name;
        for (size_t i = 0; i < idx.size(); ++i) EXPECT_EQ(idx[i], static_cast<int>(i) * c.step) << c.name;
    }
    // The last row is not added specially: with a step of 5 the indices end at 95, not at 99.
    EXPECT_EQ(wireframeLineIndices(100).back(), 95);
}

// Each pair of neighbouring rows makes one strip with two vertices per bin, so three rows give two
// strips. Bins past the end of the shorter row have no partner and are left out: 290 against 450
// gives 580 vertices.
TEST(SurfaceMesh, StripsJoinAdjacentRowsOverTheShorterRow) {
    SurfaceRows rows;
    rows.push_back(std::vector<double>(290, -70.0));  // newest
    rows.push_back(std::vector<double>(450, -70.0));
    rows.push_back(std::vector<double>(450, -70.0));
    SurfaceMesh mesh;
    buildSurfaceMesh(rows, kMin, kMax, mesh);
    ASSERT_EQ(mesh.counts.size(), 2u);
    EXPECT_EQ(mesh.counts[0], 2 * 290);
    EXPECT_EQ(mesh.counts[1], 2 * 450);
    // First strip: alternating newest row (z 0) and next (z 0.5), x 0..1.
    const SurfaceVertex* v = &mesh.vertices[static_cast<size_t>(mesh.firsts[0])];
    EXPECT_FLOAT_EQ(v[0].z, 0.0f);
    EXPECT_FLOAT_EQ(v[1].z, 0.5f);
    // Even vertices belong to the newer row, so index 2 * 289 is its last bin, and 289 / 289 puts
    // it at the right edge.
    EXPECT_FLOAT_EQ(v[2 * 289].x, 1.0f);
    EXPECT_FLOAT_EQ(v[0].y, 0.5f);
}

// A strip or a line from front to back needs two rows, so a single sweep leaves both meshes empty.
TEST(SurfaceMesh, NothingBelowTwoRowsAndGlitchesOnTheFloor) {
    SurfaceRows rows{{-50.0, -60.0, -70.0}};
    SurfaceMesh mesh;
    buildSurfaceMesh(rows, kMin, kMax, mesh);
    EXPECT_TRUE(mesh.vertices.empty());
    buildWireframeMesh(rows, kMin, kMax, mesh);
    EXPECT_TRUE(mesh.vertices.empty());

    // The glitched row goes in front as the newest. With three bins a row the strip has six
    // vertices, and those at 0, 2 and 4 come from it.
    rows.push_front({kNaNLevel, -kInf, kInf});
    buildSurfaceMesh(rows, kMin, kMax, mesh);
    for (const auto& v : mesh.vertices) {
        EXPECT_FALSE(std::isnan(v.y) || std::isnan(v.r) || std::isnan(v.g) || std::isnan(v.b));
    }
    for (int i = 0; i < 3; ++i) {
        const SurfaceVertex& v = mesh.vertices[static_cast<size_t>(2 * i)];  // the glitched newest row
        EXPECT_FLOAT_EQ(v.y, 0.0f);
        EXPECT_NEAR(v.r * 255.0f, 10.0f, 0.01f);
    }
}

// Row lines come first in the mesh, then column lines, so entries 0 to 19 are rows and 20 to 40
// are columns. Entry 10 is therefore row 10 * 5 = 50, the shortened one.
TEST(SurfaceMesh, WireframeRowAndColumnLines) {
    SurfaceRows rows;
    for (int r = 0; r < 100; ++r) rows.push_back(std::vector<double>(450, -60.0));
    rows[50].resize(100);  // an older sweep of another device with fewer points
    SurfaceMesh mesh;
    buildWireframeMesh(rows, kMin, kMax, mesh);
    // 20 row lines (0, 5, .. 95) and 21 column lines (0, 22, .. 440).
    ASSERT_EQ(mesh.counts.size(), 41u);
    EXPECT_EQ(mesh.counts[0], 450);
    EXPECT_EQ(mesh.counts[10], 100);  // row 50
    EXPECT_FLOAT_EQ(mesh.vertices[static_cast<size_t>(mesh.firsts[19])].z, 95.0f / 99.0f);
    EXPECT_EQ(mesh.counts[20], 100);  // column 0 goes through every row
    // Bin 440 does not exist in row 50, so the line passes from row 49 to row 51. It stays one
    // line of 99 vertices; splitting it at the gap would raise the total above 41.
    EXPECT_EQ(mesh.counts[40], 99);   // column 440 skips the short row
    EXPECT_FLOAT_EQ(mesh.vertices[static_cast<size_t>(mesh.firsts[40])].x, 440.0f / 449.0f);
}

// Spreading bins over 0 to 1 divides by the bin count minus one, which is zero for a one-bin row.
// Without a guard, x would be 0/0.
TEST(SurfaceMesh, SingleBinNewestRowStaysFinite) {
    SurfaceRows rows{{-60.0}, {-60.0, -50.0}};
    SurfaceMesh mesh;
    buildWireframeMesh(rows, kMin, kMax, mesh);
    for (const auto& v : mesh.vertices) EXPECT_TRUE(std::isfinite(v.x));
}

TEST(SurfaceModeText, AllFourModes) {
    EXPECT_STREQ(surfaceModeText(true, true), "Solid + Wireframe");
    EXPECT_STREQ(surfaceModeText(true, false), "Solid");
    EXPECT_STREQ(surfaceModeText(false, true), "Wireframe");
    EXPECT_STREQ(surfaceModeText(false, false), "Hidden");
}

// The footer's three texts never run together: a view too narrow for them
// side by side stacks them, the span staying at the bottom left.
TEST(SurfaceFooterLayout, TextsStayApartOrStack) {
    constexpr int kEdge = 20;
    constexpr int kSpan = 300, kDepth = 150, kAmp = 210;
    const struct {
        const char* name;
        int viewWidth;
        int depthLine, ampLine;
    } kCases[] = {
        {"wide-view-one-line", 1400, 0, 0},
        {"depth-would-touch-the-span", 820, 1, 0},
        {"span-and-amplitude-still-apart", 600, 1, 0},
        {"span-and-amplitude-meet", 500, 2, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const SurfaceFooter f = surfaceFooterLayout(c.viewWidth, kSpan, kDepth, kAmp, kEdge);
        EXPECT_EQ(f.span.x, kEdge);
        EXPECT_EQ(f.span.line, 0);
        EXPECT_EQ(f.depth.line, c.depthLine);
        EXPECT_EQ(f.amplitude.line, c.ampLine);
        // The amplitude text keeps its right edge against the margin at each width, even when it
        // moves up a line.
        EXPECT_EQ(f.amplitude.x + kAmp, c.viewWidth - kEdge);
        const struct { int left, right, line; } boxes[] = {
            {f.span.x, f.span.x + kSpan, f.span.line},
            {f.depth.x, f.depth.x + kDepth, f.depth.line},
            {f.amplitude.x, f.amplitude.x + kAmp, f.amplitude.line},
        };
        // Pairs on different lines may overlap sideways, so just those sharing a line are
        // compared. Either text may be the left one, and the gap must fit between them.
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j)
                if (boxes[i].line == boxes[j].line)
                    EXPECT_TRUE(boxes[i].right + kSurfaceFooterGapPx <= boxes[j].left ||
                                boxes[j].right + kSurfaceFooterGapPx <= boxes[i].left)
                        << "texts " << i << " and " << j << " touch";
    }
}
