// The ADS-B radar's rules without a widget: screen geometry, the
// azimuthal-equidistant projection, grid, rings, centre checks, pan and
// zoom clamps, hit-testing and the aircraft layer (symbols, trails, tags,
// side list, status texts) built from the tracker's tracks. Where the texts
// go is in tovrin.adsb.radar.model.labels.h.
#pragma once

#include "tovrin.adsb.tracker.h"

#include <QFontMetrics>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace QELTQuorvel {

// Everything below is pure and callable from any thread.

constexpr double kRadarEarthRadiusNm = 3443.92;
constexpr double kRadarMinRangeNm = 5.0;
constexpr double kRadarMaxRangeNm = 2000.0;
// Drags stop short of the poles, where a degree of longitude has no width.
constexpr double kRadarMaxCenterLatDeg = 85.0;
constexpr int kRadarMarginPx = 40;           // between the radar circle and the widget's shorter edge
constexpr double kRadarPressSelectPx = 35.0;  // a press selects the nearest aircraft within this
constexpr double kRadarClickSelectPx = 20.0;  // a click (press and release) re-selects within this
constexpr int kRadarPanStartPx = 6;           // a held button pans only once it moved this far
constexpr std::array<int, 8> kRadarRingsNm = {10, 25, 50, 100, 150, 200, 300, 500};
// Grid bounds: an extent never wraps the globe more than once, and a paint
// draws at most this many lines per axis whatever the centre and range.
constexpr double kRadarMaxLonExtentDeg = 360.0;
constexpr int kRadarMaxGridLinesPerAxis = 400;

// Screen geometry of a widget of w x h pixels: cx, cy the centre (integer
// halves), half the shorter half, R = half - 40 the radar radius.
struct RadarGeometry {
    int width = 0, height = 0;
    int cx = 0, cy = 0, half = 0, radius = 0;
    static RadarGeometry forSize(int widthPx, int heightPx);
};

// Projection of latitude/longitude (degrees) onto the screen around a
// centre: distance by the haversine formula on a sphere of 3443.92 NM,
// bearing clockwise from north, scaled so that rangeNm lands at R.
class RadarProjection {
public:
    RadarProjection(double centerLat, double centerLon, double rangeNm, const RadarGeometry& geometry);
    QPointF project(double lat, double lon) const;
    // Distance of a screen point from the radar centre, pixels.
    double fromCenterPx(QPointF p) const;
    const RadarGeometry& geometry() const { return m_geometry; }
    double centerLat() const { return m_centerLat; }
    double centerLon() const { return m_centerLon; }
    double rangeNm() const { return m_rangeNm; }

private:
    RadarGeometry m_geometry;
    double m_centerLat, m_centerLon, m_rangeNm;
    double m_lat1Rad, m_lon1Rad, m_sinLat1, m_cosLat1, m_pxPerNm;
};

// 2 deg above 200 NM, 1 deg above 100, 0.5 deg above 50, else 0.25 deg.
double radarGridSpacingDeg(double rangeNm);

struct RadarGridLine {
    bool isLatitude = true;
    double valueDeg = 0;
    QPointF from, to;  // latitudes west to east, longitudes north to south
};
// The grid lines of a view that pass inside the radar circle, at most
// kRadarMaxGridLinesPerAxis per axis; the longitude extent is capped at 360
// deg and latitudes beyond the poles are skipped.
std::vector<RadarGridLine> radarGridLines(double centerLat, double centerLon, double rangeNm,
                                          const RadarProjection& projection);
// "47.5°": the value with one decimal and a degree sign.
QString radarGridLabel(double valueDeg);

// The ring distances (NM) that do not exceed the range.
std::vector<int> radarRingsNm(double rangeNm);

double clampRadarRangeNm(double rangeNm);
// Wheel, keys and pinch: the new range, clamped to 5..2000 NM.
double radarRangeAfterWheel(double rangeNm, double steps);  // x 0.95^steps
double radarRangeAfterPinch(double rangeNm, double scaleFactor);

enum class RadarCenterCheck { Accepted, NotFinite, OutOfRange };
// Why a centre is refused: not finite, or beyond +-90 deg / +-180 deg.
RadarCenterCheck checkRadarCenter(double lat, double lon);

// The centre after a drag of (dx, dy) pixels from a press at pressLat/Lon,
// or nothing when the widget is too small to pan (shorter side under 82 px).
// Latitude clamped to +-85 deg, longitude to +-180 deg; the longitude scale
// uses the latitude in force before this move.
std::optional<std::pair<double, double>> radarPanCenter(double pressLat, double pressLon, double latBeforeMove,
                                                        int dxPx, int dyPx, int widthPx, int heightPx,
                                                        double rangeNm);

// "SAS123" or, without a callsign, the address as six upper-case hex digits.
QString radarDisplayName(const AircraftTrack& track);
// " [NO ID] [EMERGENCY] [DARK] [LOW ALT]" for the flags present, in that order.
QString radarAnomalyTags(uint16_t anomalyFlags);

enum class RadarSymbolStyle { Normal, Selected, Anomaly, Emergency };

struct RadarTrailDot {
    QPointF pos;
    int alpha = 0;
};

struct RadarAircraftItem {
    uint32_t icao = 0;
    QPointF pos;  // integer position of the symbol
    double headingDeg = 0;
    RadarSymbolStyle style = RadarSymbolStyle::Normal;
    QString label;
    QString name;  // the label's first word, shown alone where the whole label finds no room
    std::vector<RadarTrailDot> trail;
};

struct RadarSideEntry {
    uint32_t icao = 0;
    QString text;  // "name (no pos)"
};

// The aircraft layer of one paint, and the numbers the status bar shows.
struct RadarAircraftLayer {
    std::vector<RadarAircraftItem> drawn;   // positioned tracks inside the widget
    std::vector<RadarSideEntry> sideList;   // tracks without a position, in track order
    int counted = 0;                        // every track handed in
    int withAnomalies = 0;
};

// Projected trail points kept from one paint to the next: trails grow by
// one point now and then while the view repaints 20 times a second, so a
// point already projected for the same view is not projected again. Owned
// by one caller; not thread-safe.
struct RadarTrailCache {
    struct Point {
        int64_t timestamp;
        double lat, lon;
        QPointF pos;
    };
    double centerLat = 0, centerLon = 0, rangeNm = 0;
    int widthPx = -1, heightPx = -1;
    std::unordered_map<uint32_t, std::vector<Point>> byIcao;
};

// Builds the aircraft layer. trailPoints limits the drawn trail to that
// many of the newest points (0 draws none); the oldest drawn point is
// skipped and the rest fade in towards the newest.
// A cache (may be null) saves the projection of trail points seen before.
RadarAircraftLayer buildRadarAircraftLayer(const std::vector<AircraftTrack>& tracks, const RadarProjection& projection,
                                           uint32_t selectedIcao, int trailPoints, RadarTrailCache* cache = nullptr);

// Blends the trail dots of the drawn aircraft into an ARGB32 premultiplied
// layer: each a 4 x 4 antialiased disc in rgb(0, 180, 100) at its alpha,
// drawn over what is there ("source over"), oldest first; consecutive dots
// of one trail on the same pixel are composed before they are blended.
// Dots off the layer are skipped. Returns the rectangle that holds every
// blended dot (empty when none was).
QRect blendRadarTrailDots(QImage& layer, const std::vector<RadarAircraftItem>& aircraft);

// One line of the sweep beam: from the radar centre to its tip, square
// capped, in the beam's colour at `alpha`.
struct RadarBeamLine {
    QPointF from, to;
    double widthPx = 1;
    int alpha = 0;
};
inline constexpr int kRadarSweepTrailLines = 30;  // fading lines behind the beam, one degree apart
// The beam of one paint, in drawing order: the 30 trail lines at sweep - 30
// + k degrees with alpha 40 k / 30 and width 1, then the beam at the sweep
// angle with alpha 160 and width 2, each from the centre to radius R.
std::vector<RadarBeamLine> radarSweepLines(const RadarGeometry& geometry, double sweepAngleDeg);
// Blends antialiased lines of one colour (rgb, alpha from each line) into
// an ARGB32 premultiplied layer, "source over" in order: the coverage of
// each pixel is the overlap of the line (a 1 px line spans one pixel
// across its major axis, as the toolkit's thin lines do; wider ones their
// width across the line) with the pixel, times the part of the pixel's
// row or column between the capped ends. Lines off the layer are clipped.
// Returns the rectangle that holds every blended pixel (empty when none).
QRect blendRadarLines(QImage& layer, const std::vector<RadarBeamLine>& lines, QRgb rgb);

// "Aircraft: 3 | Range: 100 NM | Center: 47.81, -122.49"
QString radarStatusText(int aircraft, double rangeNm, double centerLat, double centerLon);

// Where the status strip's texts are drawn, as the boxes their glyphs fill
// with the strip's font: the status from x = 10, the anomaly count (when
// given) at w − 180, or a gap after the status when the status reaches
// further. Both sit on the baseline h − 7. Any thread; pure.
struct RadarStatusBoxes {
    QRect status, anomalies;  // anomalies is empty without a count text
};
RadarStatusBoxes radarStatusBoxes(const QFontMetrics& metrics, int width, int height, const QString& status,
                                  const QString& anomalies);

// The nearest positioned track closer than maxPx to a point, or 0.
uint32_t radarNearestTrack(const std::vector<AircraftTrack>& tracks, const RadarProjection& projection, QPointF at,
                           double maxPx);

// Alpha of the emergency ring, pulsing with the sweep: max(40, 255 - (sweep mod 60) x 4).
int radarEmergencyRingAlpha(double sweepAngleDeg);
// The sweep beam's next angle: +3 deg, wrapped below 360.
double radarNextSweepAngle(double sweepAngleDeg);

}  // namespace QELTQuorvel
