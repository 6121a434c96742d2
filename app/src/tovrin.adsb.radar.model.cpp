// The ADS-B radar's rules: projection, grid, rings, clamps, hit-tests and
// the aircraft layer.
#include "tovrin.adsb.radar.model.h"

#include "quorvel.text.visible.qt.h"

#include <QPoint>

#include <algorithm>
#include <array>
#include <cmath>

namespace QELTQuorvel {

namespace {

constexpr double kDegToRad = M_PI / 180.0;
constexpr double kNmPerDegLat = 60.0;
constexpr double kWheelStepFactor = 0.95;
constexpr int kTrailMaxAlpha = 200;

}  // namespace

// Halves are integers, so an odd edge loses its last pixel: 801 x 600 gives cx 400, cy 300, half
// 300 and radius 260. The radius goes negative when the shorter side is under 80 px;
// radarPanCenter repeats this arithmetic and turns such sizes away.
RadarGeometry RadarGeometry::forSize(int widthPx, int heightPx) {
    RadarGeometry g;
    g.width = widthPx;
    g.height = heightPx;
    g.cx = widthPx / 2;
    g.cy = heightPx / 2;
    g.half = std::min(g.cx, g.cy);
    g.radius = g.half - kRadarMarginPx;
    return g;
}

// The centre's sine and cosine are worked out once here, so project() only does trigonometry for
// the point itself. Members initialise in declaration order, so m_lat1Rad must stay declared ahead
// of m_sinLat1 and m_cosLat1. A range of zero or less gives a scale of 0, which puts every finite
// point on the centre instead of dividing by zero.
RadarProjection::RadarProjection(double centerLat, double centerLon, double rangeNm, const RadarGeometry& geometry)
    : m_geometry(geometry),
      m_centerLat(centerLat),
      m_centerLon(centerLon),
      m_rangeNm(rangeNm),
      m_lat1Rad(centerLat * kDegToRad),
      m_lon1Rad(centerLon * kDegToRad),
      m_sinLat1(std::sin(m_lat1Rad)),
      m_cosLat1(std::cos(m_lat1Rad)),
      m_pxPerNm(rangeNm > 0 ? double(geometry.radius) / rangeNm : 0.0) {}

QPointF RadarProjection::project(double lat, double lon) const {
    const double lat2 = lat * kDegToRad;
    const double dLon = lon * kDegToRad - m_lon1Rad;
    const double sinLat2 = std::sin(lat2), cosLat2 = std::cos(lat2);
    const double sinDLon = std::sin(dLon), cosDLon = std::cos(dLon);
    // The bearing's arguments east and north span the point's offset from
    // the centre's direction: their length is the sine of the central angle
    // and the dot product of the two directions its cosine. atan2 of the two
    // is the haversine distance (2 atan2(sqrt a, sqrt(1 - a))) without the
    // half-angle sines, and is as well conditioned at any distance.
    const double east = sinDLon * cosLat2;
    const double north = m_cosLat1 * sinLat2 - m_sinLat1 * cosLat2 * cosDLon;
    const double norm = std::sqrt(east * east + north * north);
    const double cosAngle = m_sinLat1 * sinLat2 + m_cosLat1 * cosLat2 * cosDLon;
    // norm is never negative, so the angle runs from 0 to pi and the distance tops out at half the
    // globe, about 10819 NM.
    const double distanceNm = std::atan2(norm, cosAngle) * kRadarEarthRadiusNm;
    // With norm exactly 0 there is no bearing to take; north stands in for it and avoids 0 / 0. At
    // the centre itself r is 0 too, so the choice does not show.
    const double sinT = norm > 0 ? east / norm : 0.0;
    const double cosT = norm > 0 ? north / norm : 1.0;
    const double r = distanceNm * m_pxPerNm;
    // Screen y grows downwards, so north is subtracted.
    return {m_geometry.cx + r * sinT, m_geometry.cy - r * cosT};
}

double RadarProjection::fromCenterPx(QPointF p) const {
    const double dx = p.x() - m_geometry.cx, dy = p.y() - m_geometry.cy;
    return std::sqrt(dx * dx + dy * dy);
}

// The comparisons are strict, so a range of exactly 200 NM still gets the 1 degree grid. There the
// view spans about 3.3 degrees either side of the centre, or six to seven parallels.
double radarGridSpacingDeg(double rangeNm) {
    if (rangeNm > 200) return 2.0;
    if (rangeNm > 100) return 1.0;
    if (rangeNm > 50) return 0.5;
    return 0.25;
}

std::vector<RadarGridLine> radarGridLines(double centerLat, double centerLon, double rangeNm,
                                          const RadarProjection& projection) {
    std::vector<RadarGridLine> lines;
    // These checks must come before the casts to long long below, which are undefined for NaN and
    // infinity.
    if (!std::isfinite(centerLat) || !std::isfinite(centerLon) || !std::isfinite(rangeNm) || rangeNm <= 0) return lines;
    const double s = radarGridSpacingDeg(rangeNm);
    const double latExtent = rangeNm / kNmPerDegLat;
    const double cosLat = std::cos(centerLat * kDegToRad);
    const double halfLonCap = kRadarMaxLonExtentDeg / 2;
    // Meridians close up with the cosine of the latitude: a 60 NM range reaches 1 degree north but
    // 2 degrees east at latitude 60. Near a pole the quotient grows without bound, hence the cap
    // of half a turn to each side.
    const double lonExtent = cosLat > 0 ? std::min(rangeNm / (kNmPerDegLat * cosLat), halfLonCap) : halfLonCap;
    const double south = centerLat - latExtent, north = centerLat + latExtent;
    const double west = centerLon - lonExtent, east = centerLon + lonExtent;
    const double radius = projection.geometry().radius;
    const QPointF center(projection.geometry().cx, projection.geometry().cy);
    // A line is drawn when it passes inside the radar circle. Its ends lie
    // at the extent, one range away, which projects just beyond R (a degree
    // of arc is 60.1 NM, not 60): asking for an end inside R would hide
    // nearly every line.
    auto touches = [&](QPointF a, QPointF b) {
        // Finds the point of the segment nearest the centre: t is the centre's projection onto it,
        // clamped to the two ends. A segment of no length has t = 0 and is judged by its one
        // point.
        const QPointF ab = b - a, ac = center - a;
        const double len2 = QPointF::dotProduct(ab, ab);
        const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(ac, ab) / len2, 0.0, 1.0) : 0.0;
        return projection.fromCenterPx(a + t * ab) < radius;
    };

    int count = 0;
    // Starts at the multiple of s at or below the south edge; if that line lies outside the
    // circle, touches() drops it. Each value comes from k * s and not from a running sum, so
    // rounding errors do not pile up.
    for (auto k = static_cast<long long>(std::floor(south / s)); double(k) * s <= north && count < kRadarMaxGridLinesPerAxis;
         ++k, ++count) {
        const double v = double(k) * s;
        // Such a latitude does not exist, but the step still counts towards the per-axis limit, so
        // the loop stays bounded.
        if (std::fabs(v) > 90.0) continue;
        // Just the two ends are projected; what is stored is the straight chord between them, not
        // the curved parallel.
        const QPointF from = projection.project(v, west), to = projection.project(v, east);
        if (touches(from, to)) lines.push_back({true, v, from, to});
    }
    // A meridian carried past a pole would come down on the opposite side of the globe, so its
    // ends stop at 90 degrees.
    const double northEnd = std::min(north, 90.0), southEnd = std::max(south, -90.0);
    count = 0;
    // Here the line limit can take effect: close to a pole the extent reaches 360 degrees, which
    // at 0.25 degree spacing would be 1440 meridians, and the loop ends after 400.
    for (auto k = static_cast<long long>(std::floor(west / s)); double(k) * s <= east && count < kRadarMaxGridLinesPerAxis;
         ++k, ++count) {
        const double v = double(k) * s;
        const QPointF from = projection.project(northEnd, v), to = projection.project(southEnd, v);
        if (touches(from, to)) lines.push_back({false, v, from, to});
    }
    return lines;
}

QString radarGridLabel(double valueDeg) { return QString::number(valueDeg, 'f', 1) + QChar(0x00B0); }

std::vector<int> radarRingsNm(double rangeNm) {
    std::vector<int> rings;
    // A ring equal to the range is kept: 100 NM yields 10, 25, 50 and 100, while 5 NM yields an
    // empty list.
    for (const int ring : kRadarRingsNm)
        if (ring <= rangeNm) rings.push_back(ring);
    return rings;
}

double clampRadarRangeNm(double rangeNm) {
    // std::clamp would hand NaN straight back, since both of its comparisons are false. Infinities
    // need no such case and clamp to the nearer limit.
    if (std::isnan(rangeNm)) return kRadarMinRangeNm;
    return std::clamp(rangeNm, kRadarMinRangeNm, kRadarMaxRangeNm);
}

double radarRangeAfterWheel(double rangeNm, double steps) {
    // Positive steps zoom in and negative ones out, and fractions work too: from 100 NM, one step
    // gives 95 and minus one about 105.3.
    return clampRadarRangeNm(rangeNm * std::pow(kWheelStepFactor, steps));
}

double radarRangeAfterPinch(double rangeNm, double scaleFactor) {
    // A factor that cannot be divided by leaves the range as it was, apart from the clamp. A valid
    // factor above 1 zooms in: 100 NM at factor 2 becomes 50.
    if (!std::isfinite(scaleFactor) || scaleFactor <= 0) return clampRadarRangeNm(rangeNm);
    return clampRadarRangeNm(rangeNm / scaleFactor);
}

RadarCenterCheck checkRadarCenter(double lat, double lon) {
    // Must precede the range test, where NaN compares false and would come out as Accepted. The
    // limits themselves, 90 and 180, are accepted.
    if (!std::isfinite(lat) || !std::isfinite(lon)) return RadarCenterCheck::NotFinite;
    if (std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) return RadarCenterCheck::OutOfRange;
    return RadarCenterCheck::Accepted;
}

std::optional<std::pair<double, double>> radarPanCenter(double pressLat, double pressLon, double latBeforeMove,
                                                        int dxPx, int dyPx, int widthPx, int heightPx,
                                                        double rangeNm) {
    const int side = std::min(widthPx, heightPx);
    // The same radius as RadarGeometry::forSize, so a dragged point keeps pace with the drawn
    // scale. A shorter side of 81 px gives 0 and no pan, 82 px gives 1.
    const int radiusPx = side / 2 - kRadarMarginPx;
    if (radiusPx < 1) return std::nullopt;
    const double nmPerPx = rangeNm / radiusPx;
    // Dragging down moves the centre north. With a radius of 300 px and a range of 300 NM a pixel
    // is 1 NM, so 60 px down adds 1 degree. dyPx is measured from the press, along with pressLat,
    // so repeated moves do not add up rounding errors.
    const double lat = std::clamp(pressLat + nmPerPx * dyPx / kNmPerDegLat, -kRadarMaxCenterLatDeg, kRadarMaxCenterLatDeg);
    // The cosine never falls below its value at 85 degrees, about 0.087, which keeps the division
    // in the next step finite even if latBeforeMove lies at a pole.
    const double cosLat = std::max(std::cos(latBeforeMove * kDegToRad), std::cos(kRadarMaxCenterLatDeg * kDegToRad));
    // Dragging right moves the centre west. The longitude stops at the 180 degree meridian and
    // does not wrap to the other side.
    const double lon = std::clamp(pressLon - nmPerPx * dxPx / (cosLat * kNmPerDegLat), -180.0, 180.0);
    return std::make_pair(lat, lon);
}

QString radarDisplayName(const AircraftTrack& track) {
    if (!track.callsign.empty()) return visibleText(QString::fromStdString(track.callsign));
    // Pads on the left with zeros: 0xabc becomes 000ABC.
    return QStringLiteral("%1").arg(track.icao, 6, 16, QLatin1Char('0')).toUpper();
}

QString radarAnomalyTags(uint16_t flags) {
    // Each tag brings its own leading space, so the result can be appended directly to a name and
    // is empty when none of the four flags is set.
    QString tags;
    if (flags & AircraftTrack::kNoIdentification) tags += QStringLiteral(" [NO ID]");
    if (flags & AircraftTrack::kEmergencySquawk) tags += QStringLiteral(" [EMERGENCY]");
    if (flags & AircraftTrack::kDark) tags += QStringLiteral(" [DARK]");
    if (flags & AircraftTrack::kLowAltitude) tags += QStringLiteral(" [LOW ALT]");
    return tags;
}

// Each track ends up in the side list, in the drawn list or, when off the widget, in neither;
// counted and withAnomalies include all three cases. Trail positions come from the cache where the
// same point was projected for the same view, otherwise from project().
RadarAircraftLayer buildRadarAircraftLayer(const std::vector<AircraftTrack>& tracks, const RadarProjection& projection,
                                           uint32_t selectedIcao, int trailPoints, RadarTrailCache* cache) {
    RadarAircraftLayer layer;
    layer.counted = int(tracks.size());
    const RadarGeometry& g = projection.geometry();
    // The next cache is gathered here and swapped in after the loop. The old one is not modified
    // meanwhile, so pointers into it hold, and trail points that are no longer drawn drop out
    // because nobody copies them over.
    std::unordered_map<uint32_t, std::vector<RadarTrailCache::Point>> kept;
    if (cache) {
        // Cached positions are pixels, so they hold for exactly one centre, range and size; a
        // change in any of them discards the lot. A new cache starts with a size of -1 and so
        // matches no real widget.
        if (cache->centerLat != projection.centerLat() || cache->centerLon != projection.centerLon() ||
            cache->rangeNm != projection.rangeNm() || cache->widthPx != g.width || cache->heightPx != g.height) {
            cache->byIcao.clear();
            cache->centerLat = projection.centerLat();
            cache->centerLon = projection.centerLon();
            cache->rangeNm = projection.rangeNm();
            cache->widthPx = g.width;
            cache->heightPx = g.height;
        }
    }
    for (const AircraftTrack& t : tracks) {
        if (t.anomalyFlags) ++layer.withAnomalies;
        const QString name = radarDisplayName(t);
        if (!t.hasPosition) {
            layer.sideList.push_back({t.icao, name + QStringLiteral(" (no pos)")});
            continue;
        }
        const QPointF p = projection.project(t.lat, t.lon);
        // Also rejects the NaN of a corrupt position.
        if (!(p.x() >= 0 && p.x() <= g.width && p.y() >= 0 && p.y() <= g.height)) continue;

        RadarAircraftItem item;
        item.icao = t.icao;
        // Truncates to whole pixels, 120.9 to 120; the check above has ruled out negative values.
        // Trail positions keep their fractions.
        item.pos = QPointF(double(int(p.x())), double(int(p.y())));
        item.headingDeg = t.heading;
        item.name = name;
        // Selection outranks anomalies: a selected aircraft shows level and speed and no tags,
        // even in an emergency. An altitude of 35000 reads FL350. arg() runs on the literal before
        // the name is joined on, so a percent sign in a callsign is not taken for a placeholder.
        if (t.icao == selectedIcao) {
            item.style = RadarSymbolStyle::Selected;
            // What the aircraft has not sent reads "--", never 0.
            item.label = name + QStringLiteral(" FL%1 %2kt")
                                    .arg(t.hasAltitude ? QString::number(t.altitude / 100) : QStringLiteral("--"),
                                         t.hasVelocity ? QString::number(int(t.speed)) : QStringLiteral("--"));
        } else if (t.anomalyFlags) {
            // The emergency flag decides the style whatever other flags are set; the label still
            // lists every tag that applies.
            item.style = (t.anomalyFlags & AircraftTrack::kEmergencySquawk) ? RadarSymbolStyle::Emergency
                                                                             : RadarSymbolStyle::Anomaly;
            item.label = name + radarAnomalyTags(t.anomalyFlags);
        } else {
            item.label = name;
        }
        // A negative trailPoints is raised to 0 before the conversion to size_t, where it would
        // turn into a huge count. With 50 points and a limit of 20, first is 30 and the loop below
        // draws indices 31 to 49, 19 dots.
        const size_t length = std::min(t.trail.size(), size_t(std::max(trailPoints, 0)));
        const size_t first = t.trail.size() - length;
        // The test guards the subtraction: length is unsigned, and 0 - 1 would ask for an enormous
        // reservation.
        if (length > 1) item.trail.reserve(length - 1);
        const std::vector<RadarTrailCache::Point>* before = nullptr;
        std::vector<RadarTrailCache::Point>* now = nullptr;
        if (cache) {
            if (auto it = cache->byIcao.find(t.icao); it != cache->byIcao.end()) before = &it->second;
            // References into an unordered_map survive later insertions, so this pointer stays
            // good while the trail is filled.
            now = &kept[t.icao];
            now->reserve(length);
        }
        size_t j = 0;  // walks the cached points, oldest first like the trail
        for (size_t i = 1; i < length; ++i) {
            const auto& point = t.trail[first + i];
            QPointF pos;
            while (before && j < before->size() && (*before)[j].timestamp < point.timestamp) ++j;
            // The timestamp finds the candidate, but the position is reused only if the
            // coordinates match as well. Points out of time order therefore cost an extra
            // projection and never yield a wrong place.
            if (before && j < before->size() && (*before)[j].timestamp == point.timestamp &&
                (*before)[j].lat == point.lat && (*before)[j].lon == point.lon) {
                pos = (*before)[j++].pos;
            } else {
                pos = projection.project(point.lat, point.lon);
            }
            if (now) now->push_back({point.timestamp, point.lat, point.lon, pos});
            // Alpha rises in even steps but stays below the maximum: with length 20 the first dot
            // gets 10 and the newest 190.
            item.trail.push_back({pos, int(kTrailMaxAlpha * i / length)});
        }
        layer.drawn.push_back(std::move(item));
    }
    // Tracks gone or off the screen leave the cache.
    if (cache) cache->byIcao.swap(kept);
    return layer;
}

namespace {

// The cells a 4 x 4 disc centred on the middle of a 6 x 6 grid covers, with
// their coverage (1..255) by 8 x 8 supersampling of each cell.
struct DotCell {
    int dx, dy;
    uint32_t cover;
};
constexpr int kDotCells = 6;
// Cells the disc does not touch are left out. The outer ring of the grid is among them, as its
// nearest samples lie 2.0625 from the middle and the radius is 2, so only the inner 4 x 4 cells
// remain.
std::vector<DotCell> dotCells() {
    std::vector<DotCell> cells;
    for (int cy = 0; cy < kDotCells; ++cy)
        for (int cx = 0; cx < kDotCells; ++cx) {
            int inside = 0;
            for (int sy = 0; sy < 8; ++sy)
                for (int sx = 0; sx < 8; ++sx) {
                    // Takes the middle of each of the 64 sub-squares, relative to the centre of
                    // the grid.
                    const double x = cx + (sx + 0.5) / 8 - 3.0, y = cy + (sy + 0.5) / 8 - 3.0;
                    if (x * x + y * y <= 4.0) ++inside;
                }
            // Scales the hits to 255 with rounding: 64 hits give 255, 32 give 128 and a single one
            // 4.
            if (inside) cells.push_back({cx, cy, uint32_t((inside * 255 + 32) / 64)});
        }
    return cells;
}

// x * f / 255 for 8-bit x and f, rounded.
inline uint32_t mul255(uint32_t x, uint32_t f) {
    // Shifts replace the division by 255. For 255 * 255, t is 65153, t >> 8 is 254, and 65407 >> 8
    // gives back 255, so full coverage loses nothing.
    const uint32_t t = x * f + 128;
    return (t + (t >> 8)) >> 8;
}

// Colours an alpha plane of the layer's size with rgb inside `rect`,
// premultiplied, over what the layer holds there, and clears the plane
// there for its next use.
void colourAlphaPlane(QImage& layer, std::vector<uint8_t>& plane, const QRect& rect, QRgb rgb) {
    // One premultiplied pixel for each possible alpha, so the loop below looks colours up. A green
    // of 180 at alpha 128 is stored as 90.
    std::array<uint32_t, 256> colour{};
    for (uint32_t v = 0; v < 256; ++v)
        colour[v] = v << 24 | mul255(uint32_t(qRed(rgb)), v) << 16 | mul255(uint32_t(qGreen(rgb)), v) << 8 |
                    mul255(uint32_t(qBlue(rgb)), v);
    const int w = layer.width();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(layer.scanLine(y));
        // The plane is packed at w bytes a row, while the image's rows are reached through
        // scanLine because they may be padded.
        uint8_t* src = plane.data() + size_t(y) * size_t(w);
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const uint32_t v = src[x];
            if (!v) continue;
            // Zeroing while reading is what keeps zeroPlane's promise, so rect has to cover every
            // byte that was written; one left out would reappear in a later call.
            src[x] = 0;
            const uint32_t d = row[x], inv = 255 - v;
            const uint32_t c = colour[v];
            if (d == 0) {
                row[x] = c;
                continue;
            }
            // Source over, channel by channel. In premultiplied pixels no channel of c exceeds v
            // and the scaled old channel is at most 255 - v, so a sum never passes 255 or carries
            // into its neighbour.
            row[x] = (((c >> 24) + mul255(d >> 24, inv)) << 24) | (((c >> 16 & 0xFF) + mul255((d >> 16) & 0xFF, inv)) << 16) |
                     ((((c >> 8) & 0xFF) + mul255((d >> 8) & 0xFF, inv)) << 8) | ((c & 0xFF) + mul255(d & 0xFF, inv));
        }
    }
}

// A plane of w x h zero bytes, kept per thread from call to call (callers
// leave it zero again).
std::vector<uint8_t>& zeroPlane(int w, int h) {
    // Being per thread, the plane needs no lock. The dot and line blenders share it, so each has
    // to finish and clear it before the other starts. Only a change in the number of bytes refills
    // it; 100 x 200 and 200 x 100 can share one, since all bytes are zero between calls.
    thread_local std::vector<uint8_t> plane;
    const size_t size = size_t(w) * size_t(h);
    if (plane.size() != size) plane.assign(size, 0);
    return plane;
}

}  // namespace

QRect blendRadarTrailDots(QImage& layer, const std::vector<RadarAircraftItem>& aircraft) {
    if (layer.format() != QImage::Format_ARGB32_Premultiplied || layer.isNull()) return {};
    static const std::vector<DotCell> cells = dotCells();
    const int w = layer.width(), h = layer.height();
    // Every dot has the one colour, so "source over" of dot on dot changes
    // only the coverage: compose an alpha plane, then colour it once.
    std::vector<uint8_t>& plane = zeroPlane(w, h);
    // The bounds start inside out, so maxX stays below minX until a dot is blended, which the test
    // after the loop relies on.
    int minX = w, minY = h, maxX = -1, maxY = -1;
    // Coverage x alpha for every cell and alpha, worked out once.
    static const std::vector<uint8_t> cellAlpha = [] {
        // Laid out as one run of cells per alpha, so a dot picks its run once and then indexes it
        // by cell.
        std::vector<uint8_t> table(256 * cells.size());
        for (uint32_t alpha = 0; alpha < 256; ++alpha)
            for (size_t c = 0; c < cells.size(); ++c) table[alpha * cells.size() + c] = uint8_t(mul255(cells[c].cover, alpha));
        return table;
    }();
    // Rounds to the nearest pixel for anything left of or above the layer
    // by less than a dot (the caller has skipped the rest).
    auto cornerOf = [](double v) { return int(v + (kDotCells + 0.5)) - kDotCells; };
    for (const RadarAircraftItem& a : aircraft) {
        const size_t n = a.trail.size();
        for (size_t k = 0; k < n; ++k) {
            const RadarTrailDot& dot = a.trail[k];
            const double fx = dot.pos.x() - kDotCells / 2.0, fy = dot.pos.y() - kDotCells / 2.0;
            // Written as a negated "all true" so that NaN is skipped too, and done before cornerOf
            // converts the values to int.
            if (!(fx > -kDotCells && fy > -kDotCells && fx < w && fy < h)) continue;
            // Conversion to int cuts towards zero, so cornerOf shifts the value above zero first:
            // -2.7 becomes int(3.8) - 6 = -3, where a plain int(v + 0.5) would give -2.
            const int x0 = cornerOf(fx), y0 = cornerOf(fy);
            uint32_t alpha = uint32_t(std::clamp(dot.alpha, 0, 255));
            // Newer dots on the same pixel (a slow aircraft, a wide range)
            // are composed first and blended once.
            while (k + 1 < n) {
                const QPointF next = a.trail[k + 1].pos - QPointF(kDotCells / 2.0, kDotCells / 2.0);
                // No upper bound is needed here: a dot that shares the current corner lies on the
                // layer as well.
                if (!(next.x() > -kDotCells && next.y() > -kDotCells) || cornerOf(next.x()) != x0 ||
                    cornerOf(next.y()) != y0)
                    break;
                const uint32_t nextAlpha = uint32_t(std::clamp(a.trail[++k].alpha, 0, 255));
                // The newer dot goes over the older one: alpha 100 followed by 150 gives 150 + 41
                // = 191.
                alpha = nextAlpha + mul255(alpha, 255 - nextAlpha);
            }
            const uint8_t* sa = cellAlpha.data() + alpha * cells.size();
            // A dot wholly on the layer skips the bounds check for each cell; one across an edge
            // drops the cells outside.
            const bool inside = x0 >= 0 && y0 >= 0 && x0 + kDotCells <= w && y0 + kDotCells <= h;
            uint8_t* origin = plane.data() + qsizetype(y0) * w + x0;
            for (size_t c = 0; c < cells.size(); ++c) {
                const DotCell& cell = cells[c];
                if (!inside) {
                    const int x = x0 + cell.dx, y = y0 + cell.dy;
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                }
                uint8_t& d = origin[qsizetype(cell.dy) * w + cell.dx];
                d = uint8_t(sa[c] + mul255(d, 255u - sa[c]));
            }
            // The bounds take in the whole 6 x 6 box, cut to the layer, so they contain every cell
            // written and colourAlphaPlane clears them all.
            minX = std::min(minX, std::max(x0, 0));
            minY = std::min(minY, std::max(y0, 0));
            maxX = std::max(maxX, std::min(x0 + kDotCells - 1, w - 1));
            maxY = std::max(maxY, std::min(y0 + kDotCells - 1, h - 1));
        }
    }
    if (maxX < minX) return {};
    const QRect dirty(QPoint(minX, minY), QPoint(maxX, maxY));
    colourAlphaPlane(layer, plane, dirty, qRgb(0, 180, 100));
    return dirty;
}

std::vector<RadarBeamLine> radarSweepLines(const RadarGeometry& g, double sweepAngleDeg) {
    // This kTrailMaxAlpha hides the file's constant of the same name, which is for aircraft
    // trails.
    constexpr int kTrailMaxAlpha = 40, kBeamAlpha = 160;
    const QPointF center(g.cx, g.cy);
    // Angles run clockwise from north, as in project(): 0 points up and 90 to the right.
    auto tipAt = [&](double deg) {
        const double t = deg * kDegToRad;
        return QPointF(g.cx + g.radius * std::sin(t), g.cy - g.radius * std::cos(t));
    };
    std::vector<RadarBeamLine> lines;
    lines.reserve(kRadarSweepTrailLines + 1);
    for (int k = 0; k < kRadarSweepTrailLines; ++k)
        lines.push_back({center, tipAt(sweepAngleDeg - kRadarSweepTrailLines + k), 1.0,
                         kTrailMaxAlpha * k / kRadarSweepTrailLines});
    // Comes last so that it is blended over its trail. The trail's alphas run from 0, which the
    // blender skips, to 38 one degree behind the beam.
    lines.push_back({center, tipAt(sweepAngleDeg), 2.0, kBeamAlpha});
    return lines;
}

namespace {

// Blends one line's coverage into the plane; grows the dirty bounds.
void blendLineCoverage(std::vector<uint8_t>& plane, int w, int h, const RadarBeamLine& line, QRect& dirty) {
    const int alpha = std::clamp(line.alpha, 0, 255);
    const double dx = line.to.x() - line.from.x(), dy = line.to.y() - line.from.y();
    const double length = std::hypot(dx, dy);
    // The negated test also stops a NaN length. Past this point the major axis has a non-zero
    // extent, so the divisions by du are sound.
    if (alpha == 0 || !(length > 0) || !std::isfinite(length)) return;
    // Walk the major axis: u along it, v across it, in pixel units.
    const bool steep = std::fabs(dy) > std::fabs(dx);
    const double du = steep ? dy : dx, dv = steep ? dx : dy;
    const double u0 = steep ? line.from.y() : line.from.x(), v0 = steep ? line.from.x() : line.from.y();
    const double cap = line.widthPx / 2 * std::fabs(du) / length;  // the square cap, along u
    const double uStart = std::min(u0, u0 + du) - cap, uEnd = std::max(u0, u0 + du) + cap;
    // Half the line across one row (or column): a thin line covers one
    // pixel's worth, a wider one its width over the slope.
    const bool thin = line.widthPx <= 1;
    // Measured along the row, a slanted line is wider than across itself: 2 px at 45 degrees gives
    // a half of about 1.41.
    const double half = thin ? 0.5 : line.widthPx / 2 * length / std::fabs(du);
    const double slope = dv / du;
    const int uLimit = steep ? h : w, vLimit = steep ? w : h;
    const int first = std::max(0, int(std::floor(uStart))), last = std::min(uLimit - 1, int(std::floor(uEnd)));
    for (int u = first; u <= last; ++u) {
        // The share of this row or column that lies between the capped ends: 1 in the middle of
        // the line, less at its tips.
        const double along = std::min(uEnd, u + 1.0) - std::max(uStart, double(u));
        if (along <= 0) continue;
        // Thin lines take their place across the row at the row's far
        // edge in the line's direction, as the toolkit's thin antialiased
        // lines do; wider ones at its middle.
        const double v = v0 + (u + (thin ? (du > 0 ? 1.0 : 0.0) : 0.5) - u0) * slope;
        const double lo = v - half, hi = v + half;
        const int vFirst = std::max(0, int(std::floor(lo))), vLast = std::min(vLimit - 1, int(std::floor(hi)));
        for (int c = vFirst; c <= vLast; ++c) {
            const double across = std::min(hi, c + 1.0) - std::max(lo, double(c));
            if (across <= 0) continue;
            // Half a pixel across, a full row along and an alpha of 160 give 80.
            const uint32_t a = uint32_t(std::lround(std::min(1.0, across) * along * alpha));
            if (a == 0) continue;
            const int x = steep ? c : u, y = steep ? u : c;
            uint8_t& d = plane[size_t(y) * size_t(w) + size_t(x)];
            d = uint8_t(a + mul255(d, 255u - a));
            // Grows for each pixel written, so the rectangle also covers all that colourAlphaPlane
            // has to clear.
            dirty |= QRect(x, y, 1, 1);
        }
    }
}

}  // namespace

QRect blendRadarLines(QImage& layer, const std::vector<RadarBeamLine>& lines, QRgb rgb) {
    if (layer.format() != QImage::Format_ARGB32_Premultiplied || layer.isNull()) return {};
    const int w = layer.width(), h = layer.height();
    std::vector<uint8_t>& plane = zeroPlane(w, h);
    QRect dirty;
    // All lines have one colour, so overlaps are settled in the plane and the layer is blended
    // only once.
    for (const RadarBeamLine& line : lines) blendLineCoverage(plane, w, h, line, dirty);
    if (dirty.isEmpty()) return {};
    colourAlphaPlane(layer, plane, dirty, rgb);
    return dirty;
}

// The range is cut to whole miles, so 95.9 NM shows as 95.
QString radarStatusText(int aircraft, double rangeNm, double centerLat, double centerLon) {
    return QStringLiteral("Aircraft: %1 | Range: %2 NM | Center: %3, %4")
        .arg(aircraft)
        .arg(int(rangeNm))
        .arg(centerLat, 0, 'f', 2)
        .arg(centerLon, 0, 'f', 2);
}

RadarStatusBoxes radarStatusBoxes(const QFontMetrics& metrics, int width, int height, const QString& status,
                                  const QString& anomalies) {
    constexpr int kStatusLeftPx = 10;
    constexpr int kAnomaliesFromRightPx = 180;
    // At least a word space between the two, as if they were one line.
    constexpr int kGapPx = 12;
    constexpr int kBaselineFromBottomPx = 7;
    const int baseline = height - kBaselineFromBottomPx;
    const auto box = [&](int x, const QString& text) {
        return QRect(x, baseline - metrics.ascent(), metrics.horizontalAdvance(text), metrics.height());
    };
    RadarStatusBoxes out;
    out.status = box(kStatusLeftPx, status);
    // right() is the last pixel inside the box, hence the + 1. At width 800 the count starts at
    // 620, but a status 640 px wide pushes it to 650 + 12 = 662.
    if (!anomalies.isEmpty())
        out.anomalies = box(std::max(width - kAnomaliesFromRightPx, out.status.right() + 1 + kGapPx), anomalies);
    return out;
}

uint32_t radarNearestTrack(const std::vector<AircraftTrack>& tracks, const RadarProjection& projection, QPointF at,
                           double maxPx) {
    uint32_t best = 0;
    double bestPx = maxPx;
    for (const AircraftTrack& t : tracks) {
        if (!t.hasPosition) continue;
        const QPointF p = projection.project(t.lat, t.lon);
        const double d = std::hypot(p.x() - at.x(), p.y() - at.y());
        // Strictly closer, so a track exactly maxPx away is not picked, the earlier of two equals
        // wins, and a NaN distance never matches.
        if (d < bestPx) {
            bestPx = d;
            best = t.icao;
        }
    }
    return best;
}

int radarEmergencyRingAlpha(double sweepAngleDeg) {
    // The alpha falls by 4 a degree, 255 at 0 and 135 at 30, rests at 40 from 54 on and jumps back
    // at 60. The remainder takes the sign of the angle, hence the abs below.
    const int phase = int(std::floor(sweepAngleDeg)) % 60;
    return std::max(40, 255 - std::abs(phase) * 4);
}

double radarNextSweepAngle(double sweepAngleDeg) {
    double next = sweepAngleDeg + 3.0;
    // One subtraction is enough for an angle that starts below 360: 358 becomes 1.
    if (next >= 360.0) next -= 360.0;
    return next;
}

}  // namespace QELTQuorvel
