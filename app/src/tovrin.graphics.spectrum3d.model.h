// Plain geometry of the 3-D surface view: the six-stop colour ramp, vertex
// heights, the orbiting camera with its limits, wireframe thinning and the
// overlay's mode text. No Qt widgets, no OpenGL: tests and benchmarks call
// these directly, and the widget only draws what they return.
#pragma once

#include <deque>
#include <vector>

namespace QELTQuorvel {

// One colour of the surface, channels 0..1.
struct SurfaceRgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

// Level range the surface maps to height 0..1 and to its colour ramp.
inline constexpr double kSurfaceMinDbm = -120.0;
inline constexpr double kSurfaceMaxDbm = -20.0;

// Position of `dbm` in [minDbm, maxDbm] as 0..1, clamped. A level that is
// not a finite number (a glitched bin) sits at 0, the floor, never NaN; so
// does every level when the range is empty or reversed. Any thread.
double surfaceLevelFraction(double dbm, double minDbm, double maxDbm);

// Colour of `dbm` on the ramp (10,14,26) - (0,188,212) - (74,144,217) -
// (255,193,7) - (205,127,50) - (255,255,255) at 0, 0.2, .. 1 of the range.
// A segment's upper stop owns its boundary: 0.2 gives the second stop.
// Non-finite levels take the lowest colour. Any thread.
SurfaceRgb surfaceColor(double dbm, double minDbm, double maxDbm);

// Rows or bins the wireframe draws a line through: 0, s, 2s, .. below
// `count` with s = count / 20 (at least 1), so about 20 lines whatever the
// data size. Empty for count < 1. Any thread.
std::vector<int> wireframeLineIndices(int count);

// One vertex of the surface or the wireframe in cube coordinates (x
// frequency, y level, z age; newest row at z 0) with its colour.
struct SurfaceVertex {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

// Vertices to draw as strips: strip i is `counts[i]` vertices from `firsts[i]`.
struct SurfaceMesh {
    std::vector<SurfaceVertex> vertices;
    std::vector<int> firsts;
    std::vector<int> counts;
    void clear() {
        vertices.clear();
        firsts.clear();
        counts.clear();
    }
};

// Rows of levels in dBm, newest first, as the views keep them.
using SurfaceRows = std::deque<std::vector<double>>;

// The solid surface: one triangle strip per pair of adjacent rows, over the
// shorter row of the pair, vertices alternating between the two rows, each
// coloured by its own level. Nothing for fewer than two rows; a pair whose
// shorter row has fewer than two bins gives no strip. `out` is cleared
// first and keeps its capacity between frames. Any thread.
void buildSurfaceMesh(const SurfaceRows& rows, double minDbm, double maxDbm, SurfaceMesh& out);

// The wireframe as line strips (colours left 0): thinned row lines through
// all bins of a row, then thinned column lines through every row that has
// that bin, spaced by the newest row's length. Nothing for fewer than two
// rows; rows of fewer than two bins give no row line. Any thread.
void buildWireframeMesh(const SurfaceRows& rows, double minDbm, double maxDbm, SurfaceMesh& out);

// "Solid + Wireframe", "Solid", "Wireframe" or "Hidden".
const char* surfaceModeText(bool solidVisible, bool wireframeVisible);

// The overlay's footer: the span at the left edge, the time depth centred
// and the amplitude range at the right edge, each given by its left x in
// pixels and its line, counted up from the bottom line (0). All three share
// the bottom line when they keep kSurfaceFooterGapPx apart there; otherwise
// the depth moves up a line, and when even the span and the amplitude meet,
// the amplitude takes the line above and the depth the one above that.
// Widths in pixels; `edgePx` is kept from either side. Any thread.
inline constexpr int kSurfaceFooterGapPx = 16;
struct SurfaceFooterPlace {
    int x = 0;
    int line = 0;
};
struct SurfaceFooter {
    SurfaceFooterPlace span, depth, amplitude;
};
SurfaceFooter surfaceFooterLayout(int viewWidthPx, int spanWidthPx, int depthWidthPx, int amplitudeWidthPx,
                                  int edgePx);

// The orbit camera: pitch (about x) kept within +-89 degrees so the view
// never flips over the pole, yaw unbounded, distance from the cube within
// 0.5..15. Not thread-safe; the widget uses it on the GUI thread only.
class SurfaceCamera {
public:
    static constexpr float kPitchLimitDeg = 89.0f;
    static constexpr float kMinDistance = 0.5f;
    static constexpr float kMaxDistance = 15.0f;
    static constexpr float kDefaultPitchDeg = 30.0f;
    static constexpr float kDefaultYawDeg = -45.0f;
    static constexpr float kDefaultDistance = 3.0f;
    // Half a degree per pixel of drag.
    static constexpr float kDegPerPixel = 0.5f;
    // One wheel notch (120 eighths of a degree) or one key press moves 0.3.
    static constexpr float kZoomStep = 0.3f;

    float pitchDeg() const { return m_pitchDeg; }
    float yawDeg() const { return m_yawDeg; }
    float distance() const { return m_distance; }

    // Drag by (dx, dy) pixels: yaw follows x, pitch follows y (clamped).
    void orbit(int dxPx, int dyPx);
    // Wheel: positive angle delta (away from the user) moves closer;
    // fractional deltas of high-resolution wheels move proportionally.
    void wheel(int angleDeltaY);
    // Distance plus `delta`, clamped.
    void zoomBy(float delta);
    void pitchBy(float deg);
    void yawBy(float deg);
    // Preset view at the default distance; pitch clamped.
    void setView(float pitchDeg, float yawDeg);
    // Pitch 30, yaw -45, distance 3.
    void reset();

private:
    float m_pitchDeg = kDefaultPitchDeg;
    float m_yawDeg = kDefaultYawDeg;
    float m_distance = kDefaultDistance;
};

}  // namespace QELTQuorvel
