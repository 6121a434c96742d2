// Radar rules without a widget: geometry, projection, grid spacing and its
// bounds, rings, centre checks, pan and zoom clamps, hit-tests and the
// aircraft layer (drawn, counted, side list, tags, trails).
#include "tovrin.adsb.radar.model.h"
#include "tovrin.ui.shown.text.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace QELTQuorvel;

namespace {

// The single trail point sits at the aircraft's own position. Altitude, speed and flags keep their
// defaults, so a test that needs them, or a longer trail, sets them on the returned track.
// hasPosition is set by hand because the layer goes by that flag and lists a track without it
// beside the picture.
AircraftTrack positioned(uint32_t icao, double lat, double lon, const std::string& callsign = "") {
    AircraftTrack t;
    t.icao = icao;
    t.callsign = callsign;
    t.lat = lat;
    t.lon = lon;
    t.hasPosition = true;
    t.trail.push_back({lat, lon, 30000, 0});
    return t;
}

}  // namespace

// Both sizes fit half the shorter side less 40 px: 400 / 2 - 40 = 160 and 900 / 2 - 40 = 410. The
// second case is needed because a plain factor of 0.8 would also give 160 for the first, but 360
// for this one.
TEST(RadarModel, GeometryOfA400SquareWidgetHasRadius160) {
    const auto g = RadarGeometry::forSize(400, 400);
    EXPECT_EQ(g.cx, 200);
    EXPECT_EQ(g.cy, 200);
    EXPECT_EQ(g.radius, 160);
    const auto wide = RadarGeometry::forSize(1201, 900);
    // The odd width pins the integer division: 1201 / 2 is 600, not 600.5.
    EXPECT_EQ(wide.cx, 600);
    EXPECT_EQ(wide.half, 450);
    EXPECT_EQ(wide.radius, 410);
}

TEST(RadarModel, ProjectionPutsTheRangeAtTheRadiusNorthUp) {
    const auto g = RadarGeometry::forSize(400, 400);
    const RadarProjection proj(47.0, -122.0, 60.0, g);  // 60 NM = 1 degree of latitude
    const QPointF center = proj.project(47.0, -122.0);
    EXPECT_NEAR(center.x(), 200, 1e-9);
    EXPECT_NEAR(center.y(), 200, 1e-9);
    const QPointF north = proj.project(48.0, -122.0);
    // A tested point one degree north lands at 160 x 60.108 / 60 = 160.29 px, slightly outside the
    // circle, so the expected value uses the arc length and not the rounded 60 NM.
    EXPECT_NEAR(north.x(), 200, 1e-6);
    // One degree of arc is 3443.92 x pi / 180 = 60.108 NM.
    EXPECT_NEAR(200 - north.y(), 160 * (3443.92 * M_PI / 180.0) / 60.0, 1e-6);
    const QPointF east = proj.project(47.0, -121.5);
    EXPECT_GT(east.x(), 200);
    // Half a degree of longitude at 47 north is about 20.5 NM, or 55 px here. Over that distance
    // the parallel bends by roughly 0.2 px, which the 0.5 px tolerance lets through.
    EXPECT_NEAR(east.y(), 200, 0.5) << "east stays level (an equidistant view bends it only slightly)";
    // Widget y grows downwards, so south of the centre means a larger y.
    const QPointF southWest = proj.project(46.5, -122.5);
    EXPECT_LT(southWest.x(), 200);
    EXPECT_GT(southWest.y(), 200);
}

TEST(RadarModel, GridSpacingFollowsTheRange) {
    const struct {
        const char* name;
        double rangeNm, spacing;
    } kCases[] = {
        {"100-is-still-half-degree", 100, 0.5}, {"just-above-100-is-one-degree", 100.1, 1.0},
        {"just-above-200-is-two-degrees", 200.1, 2.0}, {"50-is-quarter-degree", 50, 0.25},
        {"just-above-50-is-half-degree", 50.1, 0.5},  {"minimum-range", 5, 0.25},
    };
    // The upper limits belong to the finer grid: 50 still gives 0.25 and 100 still gives 0.5, and
    // the next spacing starts just above them. The label names the failing row, as the loop has
    // one source line for all rows.
    for (const auto& c : kCases) EXPECT_DOUBLE_EQ(radarGridSpacingDeg(c.rangeNm), c.spacing) << c.name;
}

TEST(RadarModel, RingsUpToTheRange) {
    EXPECT_EQ(radarRingsNm(80), (std::vector<int>{10, 25, 50}));
    // A ring exactly at the range is kept: 100 appears for a range of 100 but not for 80.
    EXPECT_EQ(radarRingsNm(100), (std::vector<int>{10, 25, 50, 100}));
    // The smallest ring is 10 NM, so the minimum range of 5 shows none and callers must accept an
    // empty list.
    EXPECT_EQ(radarRingsNm(5), std::vector<int>{});
    EXPECT_EQ(radarRingsNm(2000).size(), 8u);
}

TEST(RadarModel, GridLinesTouchTheCircleAndStayBoundedAtThePoles) {
    const auto g = RadarGeometry::forSize(800, 800);
    {
        const RadarProjection proj(47.81, -122.49, 100, g);
        const auto lines = radarGridLines(47.81, -122.49, 100, proj);
        ASSERT_FALSE(lines.empty());
        bool sawLat = false, sawLon = false;
        for (const auto& l : lines) {
            (l.isLatitude ? sawLat : sawLon) = true;
            // At a range of 100 NM the spacing is half a degree. Multiples of 0.5 are exact in
            // binary, so the remainder can be compared with zero; a grid that started at the
            // centre's own 47.81 would fail here.
            EXPECT_DOUBLE_EQ(std::fmod(std::fabs(l.valueDeg), 0.5), 0.0) << l.valueDeg;
        }
        EXPECT_TRUE(sawLat && sawLon);
        // Every half degree across the 100 NM circle: about 3.3 of latitude, 5 of longitude.
        EXPECT_GE(lines.size(), 14u);
        // A line whose ends both lie beyond R but which crosses the circle is drawn.
        const auto through = std::find_if(lines.begin(), lines.end(), [&](const RadarGridLine& l) {
            // The 48th parallel passes 0.19 degrees, about 11 NM, north of the centre, so it
            // surely crosses the 100 NM circle. The small tolerance avoids relying on how the
            // value was summed up.
            return l.isLatitude && std::fabs(l.valueDeg - 48.0) < 1e-9;
        });
        ASSERT_NE(through, lines.end());
        // Both ends at or past the radius show that the line spans the whole circle, so clipping
        // it to the circle leaves no gap at the rim.
        EXPECT_GE(proj.fromCenterPx(through->from), g.radius);
        EXPECT_GE(proj.fromCenterPx(through->to), g.radius);
    }
    // Near a pole the longitude extent would divide by cos 90: it is capped
    // at 360 degrees and the walk stops at the line bound.
    for (const double lat : {85.0, 89.999999, 90.0, -90.0}) {
        const auto start = std::chrono::steady_clock::now();
        const RadarProjection proj(lat, 0, 2000, g);
        const auto lines = radarGridLines(lat, 0, 2000, proj);
        // The constant bounds one axis, and parallels and meridians are walked separately, hence
        // the factor of two.
        EXPECT_LE(lines.size(), size_t(2 * kRadarMaxGridLinesPerAxis)) << lat;
        for (const auto& l : lines) {
            EXPECT_TRUE(std::isfinite(l.from.x()) && std::isfinite(l.to.y())) << lat;
            // Parallels must never pass a pole. A meridian may overshoot 180 by one step, and at a
            // range of 2000 NM a step is 2 degrees.
            if (l.isLatitude) EXPECT_LE(std::fabs(l.valueDeg), 90.0);
            else EXPECT_LE(std::fabs(l.valueDeg), 180.0 + 2.0);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "a hang, not a speed goal";
    }
    // A centre nothing checked: no walk at all.
    const RadarProjection bad(1e300, 0, 100, g);
    // 1e300 is finite, so a check for NaN or infinity alone does not stop it. Adding a grid step
    // leaves such a double unchanged, and a loop waiting for it to pass an end value would not
    // finish without a bound.
    EXPECT_LE(radarGridLines(1e300, 0, 100, bad).size(), size_t(2 * kRadarMaxGridLinesPerAxis));
    // NaN compares false with everything, so a loop condition cannot be trusted to handle it; the
    // expected result is an empty grid.
    EXPECT_TRUE(radarGridLines(std::nan(""), 0, 100, bad).empty());
    EXPECT_EQ(radarGridLabel(47.5), QStringLiteral("47.5\u00B0"));
    // Labels round to one decimal and do not cut: -122.26 becomes -122.3, where truncation would
    // give -122.2.
    EXPECT_EQ(radarGridLabel(-122.26), QStringLiteral("-122.3\u00B0"));
}

TEST(RadarModel, CentreChecksRefuseWhatCannotBeDrawn) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        double lat, lon;
        RadarCenterCheck want;
    } kCases[] = {
        {"home", 47.81, -122.49, RadarCenterCheck::Accepted},
        {"pole-is-accepted-then-clamped", 90, 0, RadarCenterCheck::Accepted},
        {"antimeridian", 0, -180, RadarCenterCheck::Accepted},
        {"huge-latitude", 1e300, 0, RadarCenterCheck::OutOfRange},
        {"longitude-200", 0, 200, RadarCenterCheck::OutOfRange},
        {"latitude-past-south-pole", -90.5, 0, RadarCenterCheck::OutOfRange},
        {"nan-latitude", std::nan(""), 0, RadarCenterCheck::NotFinite},
        {"infinite-longitude", 0, -inf, RadarCenterCheck::NotFinite},
    };
    // The limits themselves, 90 and -180, are accepted. Infinity must come back as NotFinite
    // although it is also beyond the range, so the finite check takes precedence over the range
    // check.
    for (const auto& c : kCases) EXPECT_EQ(checkRadarCenter(c.lat, c.lon), c.want) << c.name;
}

TEST(RadarModel, PanAndZoomClamps) {
    // 400 x 400: 100 NM over 160 px. Dragging down 96 px moves the centre
    // 60 NM north (one degree).
    auto moved = radarPanCenter(47.0, -122.0, 47.0, 0, 96, 400, 400, 100);
    // The result is optional, and the lines below dereference it, so an empty one has to end the
    // test here.
    ASSERT_TRUE(moved);
    // 96 px x 100 NM / 160 px = 60 NM, and the pan counts exactly 60 NM to a degree. The
    // projection uses 60.108, which would miss this tolerance.
    EXPECT_NEAR(moved->first, 48.0, 1e-9);
    EXPECT_NEAR(moved->second, -122.0, 1e-9);
    moved = radarPanCenter(80.0, 0.0, 80.0, 0, 100000, 400, 400, 2000);
    EXPECT_DOUBLE_EQ(moved->first, 85.0) << "no drag passes 85 degrees";
    moved = radarPanCenter(-80.0, 0.0, -80.0, 0, -100000, 400, 400, 2000);
    EXPECT_DOUBLE_EQ(moved->first, -85.0);
    // Dragging left moves the centre east. It stops at 180 and does not wrap round to negative
    // longitudes.
    moved = radarPanCenter(0.0, 170.0, 0.0, -100000, 0, 400, 400, 2000);
    EXPECT_DOUBLE_EQ(moved->second, 180.0);
    // The shorter side decides: 81 / 2 - 40 leaves a radius of 0, and pixels could not be turned
    // into miles. With 82 the radius is 1 px, the smallest that can be panned.
    EXPECT_FALSE(radarPanCenter(0, 0, 0, 10, 10, 81, 400, 100)) << "too small to pan";
    EXPECT_TRUE(radarPanCenter(0, 0, 0, 10, 10, 82, 400, 100));

    const struct {
        const char* name;
        double got, want;
    } kZoom[] = {
        {"wheel-in-stops-at-5", radarRangeAfterWheel(6, 100), 5},
        {"wheel-out-stops-at-2000", radarRangeAfterWheel(1900, -100), 2000},
        {"one-wheel-notch", radarRangeAfterWheel(100, 1), 95},
        {"pinch-out-stops-at-5", radarRangeAfterPinch(10, 100), 5},
        {"pinch-in-stops-at-2000", radarRangeAfterPinch(1000, 0.1), 2000},
        {"pinch-zero-scale-keeps", radarRangeAfterPinch(100, 0), 100},
        {"setter-nan-goes-to-minimum", clampRadarRangeNm(std::nan("")), 5},
    };
    // A positive wheel step or a pinch scale above 1 zooms in, that is, shrinks the range. Zero
    // scale keeps the range because there is no usable ratio, and NaN needs its own rule because
    // it compares false with both limits.
    for (const auto& c : kZoom) EXPECT_NEAR(c.got, c.want, 1e-9) << c.name;
}

TEST(RadarModel, AircraftLayerDrawsInsideCountsAllAndListsThePositionless) {
    const auto g = RadarGeometry::forSize(400, 400);
    const RadarProjection proj(47.0, -122.0, 100, g);
    std::vector<AircraftTrack> tracks;
    tracks.push_back(positioned(0xA1, 47.1, -122.0, "SAS123"));
    tracks.push_back(positioned(0xA2, 30.0, -100.0));  // far outside the widget
    AircraftTrack noPos;
    noPos.icao = 0x00ABCD;
    // This track has no position and also carries a flag, so it must appear in the side list and
    // in the anomaly count while staying out of the drawn list.
    noPos.anomalyFlags = AircraftTrack::kNoPosition;
    tracks.push_back(noPos);
    AircraftTrack emergency = positioned(0xA3, 46.9, -122.1, "N123");
    emergency.anomalyFlags = AircraftTrack::kNoIdentification | AircraftTrack::kEmergencySquawk |
                             AircraftTrack::kDark | AircraftTrack::kLowAltitude;
    tracks.push_back(emergency);
    AircraftTrack selected = positioned(0xA4, 47.0, -121.9, "SEL1");
    // The selected aircraft gets an anomaly flag on purpose: it still counts as an anomaly, but
    // its selected style and label must win over the tag.
    selected.anomalyFlags = AircraftTrack::kLowAltitude;
    selected.altitude = 35000;
    selected.hasAltitude = true;
    selected.speed = 451.9;
    selected.hasVelocity = true;
    tracks.push_back(selected);

    // All five tracks are counted. The three with flags are the positionless one, 0xA3 and 0xA4.
    // Drawn are 0xA1, 0xA3 and 0xA4, in input order, which the indexes below rely on.
    const auto layer = buildRadarAircraftLayer(tracks, proj, 0xA4, 30);
    EXPECT_EQ(layer.counted, 5) << "a track outside is not drawn but counted";
    EXPECT_EQ(layer.withAnomalies, 3);
    ASSERT_EQ(layer.drawn.size(), 3u);
    EXPECT_EQ(layer.drawn[0].label, QStringLiteral("SAS123"));
    EXPECT_EQ(layer.drawn[0].style, RadarSymbolStyle::Normal);
    EXPECT_EQ(layer.drawn[1].label, QStringLiteral("N123 [NO ID] [EMERGENCY] [DARK] [LOW ALT]"));
    // Of the four flags set, the emergency one decides the style; the others show only as tags.
    EXPECT_EQ(layer.drawn[1].style, RadarSymbolStyle::Emergency);
    // Altitude is shown in hundreds of feet, 35000 as FL350, and speed is cut to whole knots,
    // 451.9 as 451.
    EXPECT_EQ(layer.drawn[2].label, QStringLiteral("SEL1 FL350 451kt")) << "selected: no tags";
    EXPECT_EQ(layer.drawn[2].style, RadarSymbolStyle::Selected);
    // A position equal to its own floor is already on whole pixels, so the symbol and its label do
    // not shimmer between pixels.
    EXPECT_EQ(layer.drawn[0].pos, QPointF(std::floor(layer.drawn[0].pos.x()), std::floor(layer.drawn[0].pos.y())));
    ASSERT_EQ(layer.sideList.size(), 1u);
    // The address is padded to six upper-case hex digits, so leading zeros stay visible.
    EXPECT_EQ(layer.sideList[0].text, QStringLiteral("00ABCD (no pos)"));
    // The range is cut, not rounded: 99.9 shows as 99.
    EXPECT_EQ(radarStatusText(layer.counted, 99.9, 47.0, -122.0),
              QStringLiteral("Aircraft: 5 | Range: 99 NM | Center: 47.00, -122.00"));
    // The flags are or-ed here in the reverse order, yet the tags keep their fixed order. The
    // leading space lets the text be appended straight to a callsign.
    EXPECT_EQ(radarAnomalyTags(AircraftTrack::kLowAltitude | AircraftTrack::kNoIdentification),
              QStringLiteral(" [NO ID] [LOW ALT]"));
    // Selected before it sent an altitude or a velocity: missing, not zero.
    selected.hasAltitude = false;
    // The altitude and speed fields still hold 35000 and 451.9, so the dashes can only come from
    // the two flags.
    selected.hasVelocity = false;
    EXPECT_EQ(buildRadarAircraftLayer({selected}, proj, 0xA4, 30).drawn[0].label, QStringLiteral("SEL1 FL-- --kt"));
    AircraftTrack anomaly = positioned(0xB1, 47.0, -122.0);
    anomaly.anomalyFlags = AircraftTrack::kDark;
    // An id of 0 means that nothing is selected, the same value the hit-test returns for a miss.
    EXPECT_EQ(buildRadarAircraftLayer({anomaly}, proj, 0, 30).drawn[0].style, RadarSymbolStyle::Anomaly);
}

TEST(RadarModel, TrailPointsLimitsTheDrawnTrailToTheNewest) {
    const auto g = RadarGeometry::forSize(400, 400);
    const RadarProjection proj(47.0, -122.0, 100, g);
    AircraftTrack t = positioned(0xC1, 47.0, -122.0);
    t.trail.clear();
    // The points run north from 47.000 to 47.199, about 12 NM, so the whole trail lies inside the
    // 100 NM view and no dot is lost to clipping.
    for (int k = 0; k < 200; ++k) t.trail.push_back({47.0 + k * 0.001, -122.0, 30000, k});
    const struct {
        const char* name;
        int trailPoints;
        size_t dots;
        int firstAlpha, lastAlpha;
    } kCases[] = {
        {"zero-draws-no-trail", 0, 0, 0, 0},
        {"five-newest-oldest-skipped", 5, 4, 40, 160},
        {"all-200", 200, 199, 1, 199},
        {"more-than-stored", 500, 199, 1, 199},
    };
    // With n points used, the oldest is skipped and point i gets alpha 200 x i / n. For n = 5 that
    // is 40, 80, 120, 160; for n = 200 it runs from 1 to 199. A limit of 500 falls back to the 200
    // stored.
    for (const auto& c : kCases) {
        const auto layer = buildRadarAircraftLayer({t}, proj, 0, c.trailPoints);
        ASSERT_EQ(layer.drawn.size(), 1u) << c.name;
        const auto& trail = layer.drawn[0].trail;
        ASSERT_EQ(trail.size(), c.dots) << c.name;
        // front() and back() are undefined on an empty trail, which is the right result for a
        // limit of 0.
        if (trail.empty()) continue;
        EXPECT_EQ(trail.front().alpha, c.firstAlpha) << c.name;
        EXPECT_EQ(trail.back().alpha, c.lastAlpha) << c.name;
        const QPointF newest = proj.project(t.trail.back().lat, t.trail.back().lon);
        EXPECT_EQ(trail.back().pos, newest) << c.name << ": the newest point ends the trail";
    }
}

TEST(RadarModel, HitTestsPickTheNearestWithinTheirRadius) {
    const auto g = RadarGeometry::forSize(400, 400);
    const RadarProjection proj(47.0, -122.0, 100, g);
    const std::vector<AircraftTrack> tracks = {positioned(0xD1, 47.0, -122.0), positioned(0xD2, 47.2, -122.0)};
    const QPointF at = proj.project(47.0, -122.0);
    // The second aircraft is 0.2 degrees, about 19 px, further north, so it is some 31.5 px from
    // this point. Both are within the press radius, and the nearer one at 25 px must win.
    EXPECT_EQ(radarNearestTrack(tracks, proj, at + QPointF(25, 0), kRadarPressSelectPx), 0xD1u);
    // The same 25 px is a miss for a click, whose radius is smaller than that of a press.
    EXPECT_EQ(radarNearestTrack(tracks, proj, at + QPointF(25, 0), kRadarClickSelectPx), 0u);
    EXPECT_EQ(radarNearestTrack(tracks, proj, at + QPointF(35, 0), kRadarPressSelectPx), 0u) << "closer than, not at";
    EXPECT_EQ(radarNearestTrack({}, proj, at, kRadarPressSelectPx), 0u);
}

TEST(RadarModel, SweepStepsAndTheEmergencyRingPulses) {
    EXPECT_DOUBLE_EQ(radarNextSweepAngle(0), 3);
    EXPECT_DOUBLE_EQ(radarNextSweepAngle(357), 0);
    // The remainder past 360 is kept: 358.5 + 3 = 361.5 becomes 1.5, so the sweep does not lose
    // angle at north.
    EXPECT_DOUBLE_EQ(radarNextSweepAngle(358.5), 1.5);
    EXPECT_EQ(radarEmergencyRingAlpha(0), 255);
    // The values fit 255 - 4 x the whole part of the argument: 30.7 counts as 30 and gives 135. At
    // 59 the formula would give 19, and the floor of 40 keeps the ring visible; at 60 the pulse
    // starts over.
    EXPECT_EQ(radarEmergencyRingAlpha(30.7), 135);
    EXPECT_EQ(radarEmergencyRingAlpha(59), 40);
    EXPECT_EQ(radarEmergencyRingAlpha(60), 255);
}

TEST(RadarModel, TrailCacheGivesTheSameDotsAndFollowsTheView) {
    const auto g = RadarGeometry::forSize(400, 400);
    AircraftTrack t = positioned(0xF1, 47.0, -122.0);
    t.trail.clear();
    for (int k = 0; k < 50; ++k) t.trail.push_back({47.0 + k * 0.002, -122.0 + k * 0.001, 30000, 1000 * k});
    RadarTrailCache cache;
    const RadarProjection proj(47.0, -122.0, 100, g);
    const auto plain = buildRadarAircraftLayer({t}, proj, 0, 200);
    // This call starts with an empty cache and fills it; the calls below reuse the same object, so
    // they test stale entries as well.
    const auto first = buildRadarAircraftLayer({t}, proj, 0, 200, &cache);
    // The trail moves on: the oldest point drops, a new one arrives.
    t.trail.pop_front();
    // One point out and one in keeps the length at 50. A cache that compared lengths alone would
    // return the old dots, each one place off.
    t.trail.push_back({47.2, -121.9, 30000, 50'000});
    const auto moved = buildRadarAircraftLayer({t}, proj, 0, 200, &cache);
    const auto movedPlain = buildRadarAircraftLayer({t}, proj, 0, 200);
    ASSERT_EQ(first.drawn[0].trail.size(), plain.drawn[0].trail.size());
    for (size_t k = 0; k < plain.drawn[0].trail.size(); ++k) EXPECT_EQ(first.drawn[0].trail[k].pos, plain.drawn[0].trail[k].pos);
    ASSERT_EQ(moved.drawn[0].trail.size(), movedPlain.drawn[0].trail.size());
    for (size_t k = 0; k < moved.drawn[0].trail.size(); ++k) EXPECT_EQ(moved.drawn[0].trail[k].pos, movedPlain.drawn[0].trail[k].pos);
    // A new view projects everything again.
    const RadarProjection zoomed(47.1, -122.0, 20, g);
    // The aircraft is 0.1 degrees south of the new centre, about 6 NM, so it is still drawn at a
    // range of 20 NM. Both centre and range differ, so reusing a pixel position from the earlier
    // view would show.
    const auto cached = buildRadarAircraftLayer({t}, zoomed, 0, 200, &cache);
    const auto fresh = buildRadarAircraftLayer({t}, zoomed, 0, 200);
    ASSERT_EQ(cached.drawn.size(), fresh.drawn.size());
    for (size_t k = 0; k < fresh.drawn[0].trail.size(); ++k) EXPECT_EQ(cached.drawn[0].trail[k].pos, fresh.drawn[0].trail[k].pos);
}

TEST(RadarModel, TrailDotsBlendAsFadingGreenDiscs) {
    QImage layer(40, 30, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before anything is blended onto
    // it.
    layer.fill(Qt::transparent);
    RadarAircraftItem a;
    a.trail = {{QPointF(10, 10), 100}, {QPointF(10.2, 10.1), 200}, {QPointF(30, 20), 255}, {QPointF(-50, 5), 255}};
    const QRect dirty = blendRadarTrailDots(layer, {a});
    // QRect built from two points includes both corners. The box reaches from 3 px before the
    // first dot to 2 px past the third, and the dot at x = -50 must not stretch it.
    EXPECT_EQ(dirty, QRect(QPoint(7, 7), QPoint(32, 22)));
    // Two dots on one pixel compose: 200 over 100 gives 200 + 100 x 55 / 255.
    const QColor inner = layer.pixelColor(10, 10);
    EXPECT_NEAR(inner.alpha(), 200 + 100 * 55 / 255, 2);
    EXPECT_EQ(inner.red(), 0);
    // pixelColor divides the alpha back out of the premultiplied pixel, so the dot's plain green
    // and blue are expected whatever the alpha; the tolerance covers the rounding both ways.
    EXPECT_NEAR(inner.green(), 180, 3);
    EXPECT_NEAR(inner.blue(), 100, 3);
    EXPECT_EQ(layer.pixelColor(30, 20).alpha(), 255) << "a full dot covers its centre";
    EXPECT_EQ(layer.pixelColor(20, 15).alpha(), 0) << "nothing between the dots";
    EXPECT_EQ(layer.pixelColor(0, 5).alpha(), 0) << "the dot left of the layer is skipped";
    QImage wrongFormat(10, 10, QImage::Format_RGB32);
    // An unsupported format is refused, and the empty rectangle tells the caller that there is
    // nothing to copy.
    EXPECT_TRUE(blendRadarTrailDots(wrongFormat, {a}).isEmpty());
}

namespace {

// The sweep beam as the painter draws it: each line with its own pen,
// antialiased, square capped, straight onto the picture.
QImage beamByPainter(const QImage& background, const std::vector<RadarBeamLine>& lines) {
    QImage out = background.copy();
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    for (const RadarBeamLine& line : lines) {
        p.setPen(QPen(QColor(0, 255, 80, line.alpha), line.widthPx, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.drawLine(line.from, line.to);
    }
    return out;
}

QImage beamByLayer(const QImage& background, const std::vector<RadarBeamLine>& lines) {
    QImage out = background.copy();
    QImage layer(background.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    // The lines are blended over each other on a clear layer, and the result goes over the
    // background once. Source-over blending is associative, so this equals painting line by line
    // except for rounding.
    const QRect dirty = blendRadarLines(layer, lines, qRgb(0, 255, 80));
    QPainter p(&out);
    // The dirty rectangle is both source and target corner, so each pixel keeps its place and the
    // rest of the layer is not copied.
    p.drawImage(dirty.topLeft(), layer, dirty);
    return out;
}

}  // namespace

TEST(RadarModel, SweepBeamLinesFollowTheSweepAndFadeBehindIt) {
    const auto g = RadarGeometry::forSize(400, 400);
    const std::vector<RadarBeamLine> lines = radarSweepLines(g, 90);
    // Lines come oldest first, with the beam itself last, so it is painted on top of its own
    // trail.
    ASSERT_EQ(lines.size(), size_t(kRadarSweepTrailLines + 1));
    EXPECT_EQ(lines.front().alpha, 0);
    EXPECT_EQ(lines[15].alpha, 20);
    EXPECT_EQ(lines[29].alpha, 38);
    EXPECT_EQ(lines.back().alpha, 160);
    EXPECT_EQ(lines.back().widthPx, 2.0);
    EXPECT_EQ(lines.back().from, QPointF(200, 200));
    EXPECT_NEAR(lines.back().to.x(), 360, 1e-9) << "90 degrees points east, R away";
    EXPECT_NEAR(lines.back().to.y(), 200, 1e-9);
    EXPECT_NEAR(lines[29].to.y(), 200 - 160 * std::cos(89 * M_PI / 180), 1e-9) << "one degree behind";
}

// The layer stands in for the painter's lines: at every kind of slope the
// same light in all, each pixel lit by one within a pixel of it lit by the
// other (the two may place a thin line's antialiasing half a pixel apart),
// and no 3 x 3 patch much brighter or darker.
TEST(RadarModel, SweepBeamLayerMatchesThePaintersLines) {
    const auto g = RadarGeometry::forSize(500, 440);
    const QRgb dark = qRgb(0x0f, 0x0f, 0x1e);
    QImage background(500, 440, QImage::Format_ARGB32_Premultiplied);
    background.fill(dark);
    // The beam adds green to a nearly black background, so the excess over the background's green
    // measures its light. Outside the image it returns 0, which lets the 3 x 3 helpers run over
    // the borders.
    auto greenAbove = [&](const QImage& image, int x, int y) {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return 0;
        return qGreen(image.pixel(x, y)) - qGreen(dark);
    };
    // Summing nine pixels hides a shift of a fraction of a pixel, which moves light between
    // neighbours without changing the total much.
    auto patch = [&](const QImage& image, int x, int y) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) sum += greenAbove(image, x + dx, y + dy);
        return sum;
    };
    auto litNear = [&](const QImage& image, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (greenAbove(image, x + dx, y + dy) > 0) return true;
        return false;
    };
    // The angles cover both axes, the diagonals and slopes close to an axis, where antialiased
    // steps are longest.
    for (const double sweep : {0.0, 3.0, 45.0, 90.0, 93.0, 180.0, 237.0, 315.0}) {
        SCOPED_TRACE(sweep);
        const std::vector<RadarBeamLine> lines = radarSweepLines(g, sweep);
        const QImage want = beamByPainter(background, lines);
        const QImage got = beamByLayer(background, lines);
        constexpr double kCentrePx = 20;
        int64_t lightWant = 0, lightGot = 0, centreWant = 0, centreGot = 0;
        int worstPatch = 0, unmatched = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) {
                lightWant += greenAbove(want, x, y);
                lightGot += greenAbove(got, x, y);
                // Only pixels more than 2 above the background need a partner, but any light
                // counts as one, so faint edge pixels do not fail the match.
                if (greenAbove(want, x, y) > 2 && !litNear(got, x, y)) ++unmatched;
                if (greenAbove(got, x, y) > 2 && !litNear(want, x, y)) ++unmatched;
                // Where all 31 lines meet, the per-line roundings add up
                // differently: the centre is compared as a whole below.
                const bool nearCentre = std::hypot(x - g.cx, y - g.cy) < kCentrePx;
                if (nearCentre) {
                    centreWant += greenAbove(want, x, y);
                    centreGot += greenAbove(got, x, y);
                } else if (greenAbove(want, x, y) > 0 || greenAbove(got, x, y) > 0) {
                    worstPatch = std::max(worstPatch, std::abs(patch(want, x, y) - patch(got, x, y)));
                }
            }
        EXPECT_NEAR(double(lightGot) / double(lightWant), 1.0, 0.05);
        EXPECT_NEAR(double(centreGot) / double(centreWant), 1.0, 0.2);
        EXPECT_EQ(unmatched, 0);
        // A full beam pixel is 240 x 160 / 255, about 150 above the background. A 2 px beam fills
        // some six pixels of a patch, about 900 in all, of which 170 is just under a fifth.
        EXPECT_LE(worstPatch, 170) << "a 3 x 3 patch differs by under a fifth of the beam's own light there";
        // The beam itself, 2 px wide at alpha 160, lands where the painter puts it.
        const QPointF mid = (lines.back().from + lines.back().to) / 2;
        // Halfway out is 90 px from the centre, well clear of the crowded middle. Full cover would
        // give about 150, so 100 leaves room for a pixel that is partly covered.
        EXPECT_GT(greenAbove(got, int(mid.x()), int(mid.y())), 100);
        EXPECT_GT(greenAbove(want, int(mid.x()), int(mid.y())), 100);
    }
    QImage wrongFormat(10, 10, QImage::Format_RGB32);
    EXPECT_TRUE(blendRadarLines(wrongFormat, radarSweepLines(g, 0), qRgb(0, 255, 80)).isEmpty());
}

TEST(RadarModel, StatusTextsSitApartWhateverTheWidth) {
    const QFont font(QStringLiteral("Monospace"), 9);
    // Font metrics need a QGuiApplication, so the test program must have created one. The real
    // font may differ between machines, which is why the widths below are built from the measured
    // text.
    const QFontMetrics metrics(font);
    const QString status = radarStatusText(12, 100, 47.81, -122.49);
    const QString anomalies = QStringLiteral("ANOMALIES: 10");
    const int statusWidth = metrics.horizontalAdvance(status);
    const struct {
        const char* name;
        int width;
        bool atItsPlace;  // the count at w - 180
    } kCases[] = {
        {"wide-widget-keeps-the-count-at-its-place", statusWidth + 400, true},
        {"narrow-widget-moves-the-count-after-the-status", statusWidth + 100, false},
        {"narrower-than-the-status", statusWidth / 2, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // With 400 px extra the count starts at statusWidth + 220, clear of the status that ends
        // near statusWidth + 10. With 100 px extra it would start at statusWidth - 80, inside the
        // status, so it has to move.
        const RadarStatusBoxes boxes = radarStatusBoxes(metrics, c.width, 400, status, anomalies);
        EXPECT_EQ(boxes.status.topLeft(), QPoint(10, 393 - metrics.ascent()));
        EXPECT_EQ(boxes.status.width(), statusWidth);
        EXPECT_FALSE(boxes.status.intersects(boxes.anomalies));
        EXPECT_EQ(boxes.anomalies.x() == c.width - 180, c.atItsPlace);
        // Equal bottoms keep both texts on one line even when the count has moved.
        EXPECT_EQ(boxes.anomalies.bottom(), boxes.status.bottom());
    }
    // No anomaly text gives an empty box, even where there is plenty of room.
    EXPECT_TRUE(radarStatusBoxes(metrics, 800, 400, status, QString()).anomalies.isEmpty());
}
