// Colour ramp, heights, camera limits and wireframe thinning of the 3-D
// surface view.
#include "tovrin.graphics.spectrum3d.model.h"

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

// Turns levels in dBm into heights, colours and drawable strips, and holds the arithmetic for the
// footer and the orbit camera. surfaceLevelFraction maps a level to 0..1, and both the height and
// the colour of a point come from it, so they cannot disagree. The two mesh builders clear the
// caller's mesh and fill one shared vertex list plus a first index and a count for each strip. The
// camera methods hold pitch and distance within their limits while yaw runs free. Nothing here
// locks, so callers pass rows that no other thread is changing.
struct Stop {
    double pos;
    double r, g, b;
};

// The "qelt-cosmic" ramp, channels as 0..255 / 255.
constexpr Stop kStops[] = {
    {0.0, 10 / 255.0, 14 / 255.0, 26 / 255.0},    {0.2, 0 / 255.0, 188 / 255.0, 212 / 255.0},
    {0.4, 74 / 255.0, 144 / 255.0, 217 / 255.0},  {0.6, 255 / 255.0, 193 / 255.0, 7 / 255.0},
    {0.8, 205 / 255.0, 127 / 255.0, 50 / 255.0},  {1.0, 255 / 255.0, 255 / 255.0, 255 / 255.0},
};

// Segments whose stops lie closer than this are treated as one point.
constexpr double kMinSegmentWidth = 1e-9;
// The wireframe aims at about this many lines each way.
constexpr int kWireframeLines = 20;

}  // namespace

// With a range of -120 to -20, a level of -70 gives 0.5 and -10 is held at 1. Infinities give 0
// just like NaN, even positive ones.
double surfaceLevelFraction(double dbm, double minDbm, double maxDbm) {
    const double span = maxDbm - minDbm;
    // Written as a negated comparison so that a NaN span is caught along with a zero or reversed
    // range.
    if (!std::isfinite(dbm) || !(span > 0.0)) return 0.0;
    return std::clamp((dbm - minDbm) / span, 0.0, 1.0);
}

// Finds the ramp segment and mixes its two ends. For t 0.3 it is segment 1 with w 0.5, so red is
// halfway between 0 and 74, that is 37 / 255.
SurfaceRgb surfaceColor(double dbm, double minDbm, double maxDbm) {
    const double t = surfaceLevelFraction(dbm, minDbm, maxDbm);
    int seg = 0;
    // These limits repeat the positions in kStops, so the two must change together. A value on a
    // limit takes the lower segment with w 1, which is the same colour as the next one's start.
    if (t <= 0.2) seg = 0;
    else if (t <= 0.4) seg = 1;
    else if (t <= 0.6) seg = 2;
    else if (t <= 0.8) seg = 3;
    else seg = 4;
    const Stop& lo = kStops[seg];
    const Stop& hi = kStops[seg + 1];
    const double width = hi.pos - lo.pos;
    const double w = width > kMinSegmentWidth ? (t - lo.pos) / width : 0.0;
    return {lo.r + w * (hi.r - lo.r), lo.g + w * (hi.g - lo.g), lo.b + w * (hi.b - lo.b)};
}

// 100 items give step 5 and the indices 0, 5 up to 95, so the last item need not get a line. Below
// 40 the step is 1 and every item is taken.
std::vector<int> wireframeLineIndices(int count) {
    std::vector<int> out;
    if (count < 1) return out;
    const int step = std::max(1, count / kWireframeLines);
    out.reserve(static_cast<size_t>(count / step + 1));
    for (int i = 0; i < count; i += step) out.push_back(i);
    return out;
}

// n rows give up to n - 1 strips, one between each pair of neighbours. Fewer than two rows leave
// the mesh empty, which drawMesh accepts.
void buildSurfaceMesh(const SurfaceRows& rows, double minDbm, double maxDbm, SurfaceMesh& out) {
    out.clear();
    const size_t n = rows.size();
    if (n < 2) return;
    const float zScale = 1.0f / static_cast<float>(n - 1);

    // Each row's vertices are computed once and then used by both pairs it
    // belongs to.
    std::vector<std::vector<SurfaceVertex>> rowVerts(n);
    for (size_t r = 0; r < n; ++r) {
        const auto& row = rows[r];
        auto& verts = rowVerts[r];
        verts.resize(row.size());
        const float z = static_cast<float>(r) * zScale;
        for (size_t i = 0; i < row.size(); ++i) {
            const SurfaceRgb c = surfaceColor(row[i], minDbm, maxDbm);
            // x stays 0 for now because it depends on the length of the pair the row is drawn in.
            verts[i] = {0.0f, static_cast<float>(surfaceLevelFraction(row[i], minDbm, maxDbm)), z,
                        static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
        }
    }

    size_t total = 0;
    // An upper bound: pairs sharing a single bin are counted here but skipped below.
    for (size_t r = 0; r + 1 < n; ++r) total += 2 * std::min(rows[r].size(), rows[r + 1].size());
    out.vertices.reserve(total);
    for (size_t r = 0; r + 1 < n; ++r) {
        // Rows of unequal length are joined over the shorter one's bins, stretched to the full
        // width, so the longer row's top bins are left out of this strip.
        const size_t m = std::min(rows[r].size(), rows[r + 1].size());
        // A single shared bin has no width and would make the scale below divide by zero.
        if (m < 2) continue;
        const float xScale = 1.0f / static_cast<float>(m - 1);
        // The start index has to be taken before this strip's vertices are added.
        out.firsts.push_back(static_cast<int>(out.vertices.size()));
        out.counts.push_back(static_cast<int>(2 * m));
        // Vertices alternate between the two rows, as a triangle strip needs. Three bins give x 0,
        // 0.5 and 1, six vertices and four triangles.
        for (size_t i = 0; i < m; ++i) {
            const float x = static_cast<float>(i) * xScale;
            SurfaceVertex a = rowVerts[r][i];
            SurfaceVertex b = rowVerts[r + 1][i];
            a.x = x;
            b.x = x;
            out.vertices.push_back(a);
            out.vertices.push_back(b);
        }
    }
}

// Lines along the rows come first, then lines across them. Heights use the same mapping as the
// surface, and no colours are filled in because the caller draws with one fixed colour.
void buildWireframeMesh(const SurfaceRows& rows, double minDbm, double maxDbm, SurfaceMesh& out) {
    out.clear();
    const size_t n = rows.size();
    if (n < 2) return;
    const float zScale = 1.0f / static_cast<float>(n - 1);
    auto height = [&](double dbm) { return static_cast<float>(surfaceLevelFraction(dbm, minDbm, maxDbm)); };

    for (int r : wireframeLineIndices(static_cast<int>(n))) {
        const auto& row = rows[static_cast<size_t>(r)];
        if (row.size() < 2) continue;
        // Each row is scaled by its own length, so every row line reaches from x 0 to x 1.
        const float xScale = 1.0f / static_cast<float>(row.size() - 1);
        const float z = static_cast<float>(r) * zScale;
        out.firsts.push_back(static_cast<int>(out.vertices.size()));
        out.counts.push_back(static_cast<int>(row.size()));
        for (size_t i = 0; i < row.size(); ++i)
            out.vertices.push_back({static_cast<float>(i) * xScale, height(row[i]), z});
    }

    // Column lines follow the newest row's bins. A newest row of a single
    // bin puts its one column at x 0 rather than dividing by zero.
    const size_t newest = rows.front().size();
    const float xScale = newest > 1 ? 1.0f / static_cast<float>(newest - 1) : 0.0f;
    for (int col : wireframeLineIndices(static_cast<int>(newest))) {
        const size_t bin = static_cast<size_t>(col);
        const float x = static_cast<float>(col) * xScale;
        const int first = static_cast<int>(out.vertices.size());
        for (size_t r = 0; r < n; ++r) {
            // A row too short for this bin is passed over, and the line runs straight on to the
            // next row that has it.
            if (bin >= rows[r].size()) continue;
            out.vertices.push_back({x, height(rows[r][bin]), static_cast<float>(r) * zScale});
        }
        const int count = static_cast<int>(out.vertices.size()) - first;
        if (count > 0) {
            out.firsts.push_back(first);
            out.counts.push_back(count);
        }
    }
}

const char* surfaceModeText(bool solidVisible, bool wireframeVisible) {
    if (solidVisible && wireframeVisible) return "Solid + Wireframe";
    if (solidVisible) return "Solid";
    if (wireframeVisible) return "Wireframe";
    return "Hidden";
}

// Tries one line first, then lifts the depth text, then stacks all three, changing only line
// numbers and not x. For a view of 800, widths 250, 150 and 200 and an edge of 20, the span ends
// at 270, depth covers 325 to 475 and amplitude starts at 580, so one line serves for gaps up to
// 55.
SurfaceFooter surfaceFooterLayout(int viewWidthPx, int spanWidthPx, int depthWidthPx, int amplitudeWidthPx,
                                  int edgePx) {
    SurfaceFooter footer;
    footer.span = {edgePx, 0};
    footer.depth = {(viewWidthPx - depthWidthPx) / 2, 0};
    footer.amplitude = {viewWidthPx - amplitudeWidthPx - edgePx, 0};
    const int spanEnd = footer.span.x + spanWidthPx;
    if (spanEnd + kSurfaceFooterGapPx <= footer.depth.x &&
        footer.depth.x + depthWidthPx + kSurfaceFooterGapPx <= footer.amplitude.x)
        return footer;
    footer.depth.line = 1;
    if (spanEnd + kSurfaceFooterGapPx <= footer.amplitude.x) return footer;
    footer.amplitude.line = 1;
    footer.depth.line = 2;
    return footer;
}

// Pitch goes through pitchBy to get its limit; yaw may pass 360, which glRotatef accepts.
void SurfaceCamera::orbit(int dxPx, int dyPx) {
    m_yawDeg += kDegPerPixel * static_cast<float>(dxPx);
    pitchBy(kDegPerPixel * static_cast<float>(dyPx));
}

void SurfaceCamera::wheel(int angleDeltaY) {
    // The negative divisor makes a positive turn shorten the distance: 120 gives one step closer,
    // and 60 from a finer wheel gives half a step.
    zoomBy(static_cast<float>(angleDeltaY) / -120.0f * kZoomStep);
}

void SurfaceCamera::zoomBy(float delta) {
    m_distance = std::clamp(m_distance + delta, kMinDistance, kMaxDistance);
}

void SurfaceCamera::pitchBy(float deg) {
    m_pitchDeg = std::clamp(m_pitchDeg + deg, -kPitchLimitDeg, kPitchLimitDeg);
}

void SurfaceCamera::yawBy(float deg) { m_yawDeg += deg; }

// Sets pitch directly from the argument, so it needs its own clamp, and drops any zoom the user
// had chosen.
void SurfaceCamera::setView(float pitchDeg, float yawDeg) {
    m_pitchDeg = std::clamp(pitchDeg, -kPitchLimitDeg, kPitchLimitDeg);
    m_yawDeg = yawDeg;
    m_distance = kDefaultDistance;
}

void SurfaceCamera::reset() {
    m_pitchDeg = kDefaultPitchDeg;
    m_yawDeg = kDefaultYawDeg;
    m_distance = kDefaultDistance;
}

}  // namespace QELTQuorvel
