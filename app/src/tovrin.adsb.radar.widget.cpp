// The ADS-B radar widget: timers, painting of the layers and pointer,
// wheel, key and pinch handling.
#include "tovrin.adsb.radar.widget.h"

#include "quorvel.logging.engine.h"
#include "tovrin.adsb.tracker.h"
#include "tovrin.ui.shown.pace.h"
#include "tovrin.ui.shown.text.h"

#include <QFontMetricsF>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPinchGesture>
#include <QRegion>
#include <QRadialGradient>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace QELTQuorvel {

namespace {

// Draws aircraft around a chosen centre and turns pointer, wheel, key and pinch input into a new
// centre, range or selection. Setters and input handlers change the view fields and call update();
// paintEvent then builds one projection from those fields and paints from back to front. The still
// layers go first, from a cached image where the device permits it, and leave behind lists of the
// boxes their texts and symbols take. The moving layers read those lists to keep their own labels
// clear, so the still layers must have been painted at least once before them. Painting also
// stores the side list's rows, which the next mouse press is tested against. Everything shares the
// widget's members without locking.
constexpr double kDegToRad = M_PI / 180.0;
// Coastline segments are drawn while one end lies within this many radii,
// so a line crossing the view from far outside still shows.
constexpr double kCoastReachRadii = 3.0;
// Height of the strip along the bottom edge. Both the still layers' label area and the one for
// moving labels end where it starts, so a change here moves them together.
constexpr int kStatusBarPx = 25;
// The centre cross reaches this far from the centre each way.
constexpr int kCentreCrossHalfPx = 8;
// High-resolution scrolling reports pixels, ordinary wheels report angle units, 120 to a notch.
// Both are divided down to the same step count: 100 pixels give 2 steps, one notch gives 1.
constexpr double kWheelPixelsPerStep = 50.0;
constexpr double kWheelAnglePerStep = 120.0;
// The two key factors are reciprocals (0.8 x 1.25 = 1), so one press in and one press out return
// to the same range unless a limit cut one of them short: 100 NM goes to 80 and back to 100.
constexpr double kKeyZoomIn = 0.8;
constexpr double kKeyZoomOut = 1.25;

QPen solidPen(const QColor& color, double width) { return QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin); }
QPen dottedPen(const QColor& color, double width) { return QPen(color, width, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin); }

// Used for log lines, including those for refused coordinates, so the input can be huge or not
// finite. snprintf cuts the text at 63 characters instead of running past the buffer.
std::string sixDecimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

}  // namespace

// Fonts and their ascents are filled in here once, because drawLabel needs both on each paint. Two
// timers drive repainting: one at the refresh interval, one per sweep step.
ADSBRadarWidget::ADSBRadarWidget(ADSBTracker* tracker, QWidget* parent) : QWidget(parent), m_tracker(tracker) {
    // 400 px wide; low enough to fit its tab whole on a 1366 x 768 or
    // 1280 x 720 screen beside the docks, where 400 px made the tab scroll
    // with the radar's centre at its visible bottom edge.
    constexpr int kLeastWidthPx = 400, kLeastHeightPx = 240;
    setMinimumSize(kLeastWidthPx, kLeastHeightPx);
    setStyleSheet(QStringLiteral("background-color: #0a0a1a;"));
    setFocusPolicy(Qt::WheelFocus);
    // Without tracking, Qt delivers move events only while a button is held. mouseMoveEvent drops
    // the others itself, so panning still needs the left button.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);

    const QString family = QStringLiteral("Monospace");
    m_fonts[kFont7] = QFont(family, 7);
    m_fonts[kFont8] = QFont(family, 8);
    m_fonts[kFont8Bold] = QFont(family, 8, QFont::Bold);
    m_fonts[kFont9] = QFont(family, 9);
    m_fonts[kFont10Bold] = QFont(family, 10, QFont::Bold);
    // The ascent turns a text's baseline into the top edge that drawStaticText wants. It is
    // measured against this widget, so it follows the widget's resolution.
    for (int f = 0; f < kFontCount; ++f) m_fontAscent[f] = QFontMetricsF(m_fonts[f], this).ascent();

    m_refreshTimer = new ShownTimer(this, kDefaultRefreshMs, [this] { update(); });
    // Starts out wanted or not according to m_showSweepBeam; setShowSweepBeam passes later changes
    // on, so flag and timer stay in step.
    m_sweepTimer = new ShownTimer(this, kSweepStepMs, [this] { onSweepStep(); }, m_showSweepBeam);

    loadZipCodeDB();
    QUORVEL_LOG(LogLevel::INFO, "adsb",
                "ADS-B radar widget created | Center: " + sixDecimals(m_centerLat) + ", " + sixDecimals(m_centerLon));
}

ADSBRadarWidget::~ADSBRadarWidget() = default;

void ADSBRadarWidget::loadZipCodeDB() {
    m_zipCodes = buildRadarZipTable();
    QUORVEL_LOG(LogLevel::INFO, "adsb",
                "Loaded " + std::to_string(m_zipCodes.size()) + " zip code locations for map centering");
}

std::span<const ADSBRadarWidget::AirportMarker> ADSBRadarWidget::getAirports() { return radarAirports(); }

// The one place in these methods that writes the centre. A refused pair leaves the old centre
// untouched and returns false. An accepted latitude is still clamped to the widget's own limit, so
// the centre in force can differ from the one asked for even when the result is true.
bool ADSBRadarWidget::setCenter(double lat, double lon) {
    const RadarCenterCheck check = checkRadarCenter(lat, lon);
    if (check != RadarCenterCheck::Accepted) {
        QUORVEL_LOG(LogLevel::WARN, "adsb",
                    "Map center refused (" +
                        std::string(check == RadarCenterCheck::NotFinite ? "not a finite number"
                                                                          : "beyond 90 degrees latitude or 180 degrees longitude") +
                        "): " + sixDecimals(lat) + ", " + sixDecimals(lon) + " | keeping " + sixDecimals(m_centerLat) +
                        ", " + sixDecimals(m_centerLon));
        return false;
    }
    m_centerLat = std::clamp(lat, -kRadarMaxCenterLatDeg, kRadarMaxCenterLatDeg);
    m_centerLon = lon;
    update();
    return true;
}

// The text must match a table key exactly; nothing is trimmed or completed first. An unknown code
// is logged, leaves the view as it was and returns false.
bool ADSBRadarWidget::setCenterFromZipCode(const QString& zip) {
    const std::string key = zip.toStdString();
    const auto it = m_zipCodes.find(key);
    if (it == m_zipCodes.end()) {
        QUORVEL_LOG(LogLevel::WARN, "adsb",
                    "ZIP code not found: " + key + " (try a major city ZIP like 98225, 10001, 90001)");
        return false;
    }
    setCenter(it->second.lat, it->second.lon);
    QUORVEL_LOG(LogLevel::INFO, "adsb", "Centered on ZIP " + key + ": " + it->second.city + ", " + it->second.state);
    return true;
}

// Selects without emitting aircraftSelected, unlike selectFromPointer, so a caller that sets the
// selection does not get its own change back as a signal. Zero stands for no selection.
void ADSBRadarWidget::selectAircraft(uint32_t icao) {
    m_selectedIcao = icao;
    update();
}

void ADSBRadarWidget::setRangeNm(double rangeNm) {
    m_rangeNm = clampRadarRangeNm(rangeNm);
    update();
}

void ADSBRadarWidget::setShowCoastlines(bool on) { m_showCoastlines = on, update(); }
void ADSBRadarWidget::setShowAirports(bool on) { m_showAirports = on, update(); }
void ADSBRadarWidget::setShowRangeRings(bool on) { m_showRangeRings = on, update(); }
void ADSBRadarWidget::setShowCompass(bool on) { m_showCompass = on, update(); }
// Besides the flag, the timer must be told, or it would go on stepping and repainting for a beam
// that is not drawn.
void ADSBRadarWidget::setShowSweepBeam(bool on) {
    m_showSweepBeam = on;
    m_sweepTimer->setWanted(on);
    update();
}

// A negative count becomes 0 before it reaches the trail builder.
void ADSBRadarWidget::setTrailPoints(int points) {
    m_trailPoints = std::max(points, 0);
    update();
}

// Zero and negative intervals become 1 ms, so the timer is not given a value below that.
void ADSBRadarWidget::setRefreshIntervalMs(int ms) {
    m_refreshTimer->setInterval(std::max(ms, 1));
    update();
}

int ADSBRadarWidget::refreshIntervalMs() const { return m_refreshTimer->interval(); }

void ADSBRadarWidget::onSweepStep() {
    m_sweepAngle = radarNextSweepAngle(m_sweepAngle);
    update();
}

// Sorting by address gives the same order from paint to paint, whatever order the tracker returns.
// Labels are placed and symbols stacked in the order derived from this list, and the pointer
// handlers search the same order. Without a tracker the list is empty.
std::vector<AircraftTrack> ADSBRadarWidget::sortedTracks() const {
    if (!m_tracker) return {};
    std::vector<AircraftTrack> tracks = m_tracker->getActiveTracks();
    std::sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) { return a.icao < b.icao; });
    return tracks;
}

// Built afresh from the current centre, range and size on each call. Do not keep one across a
// change to any of these: it would go on mapping to the old view.
RadarProjection ADSBRadarWidget::projection() const {
    return RadarProjection(m_centerLat, m_centerLon, m_rangeNm, geometry());
}

// ---------------------------------------------------------------- painting

void ADSBRadarWidget::drawLabel(QPainter& p, FontKey font, QPointF baseline, const QString& text) {
    // Most texts repeat from paint to paint (callsigns, grid values, airport
    // names): each is laid out once per font and drawn from the layout.
    constexpr qsizetype kMaxCachedLabels = 4096;
    // The font is part of the key because a static text holds a layout made for one font; sharing
    // it between two would force a new layout at each switch.
    const auto key = std::make_pair(int(font), text);
    auto it = m_labelCache.find(key);
    if (it == m_labelCache.end()) {
        // The limit bounds memory, since changing texts such as aircraft labels keep adding
        // entries. At 4096 the whole cache is dropped and refills from the texts still in use.
        if (m_labelCache.size() >= kMaxCachedLabels) m_labelCache.clear();
        QStaticText layout(text);
        // Qt would otherwise guess the format and could read a text with angle brackets as rich
        // text.
        layout.setTextFormat(Qt::PlainText);
        it = m_labelCache.insert(key, std::move(layout));
    }
    // m_painterFont remembers which font the current painter holds, to skip needless setFont
    // calls. It must be set to -1 whenever a different painter takes over, and updated when
    // setFont is called directly, or texts come out in the wrong font.
    if (m_painterFont != font) p.setFont(m_fonts[font]);
    m_painterFont = font;
    // drawStaticText positions by the top edge, callers give the baseline. With a baseline at y
    // 100 and an ascent of 8 the layout is drawn at y 92.
    p.drawStaticText(QPointF(baseline.x(), baseline.y() - m_fontAscent[font]), it.value());
}

const QImage& ADSBRadarWidget::symbolSprite(RadarSymbolStyle style, double headingDeg, const QColor& line,
                                            const QColor& fill, double width) {
    // One antialiased symbol per style and whole degree of heading, drawn
    // once and blitted from then on.
    const int degrees = int(std::lround(std::fmod(std::fmod(headingDeg, 360.0) + 360.0, 360.0))) % 360;
    // Degrees run from 0 to 359, so keys of different styles cannot collide. A heading of -90
    // becomes 270; 359.6 rounds to 360 and wraps to 0. Colours and width are not in the key: they
    // count only when the sprite is first made, so a caller must derive them from the style alone,
    // as paintEvent does.
    const int key = int(style) * 360 + degrees;
    auto it = m_symbolSprites.find(key);
    if (it != m_symbolSprites.end()) return it.value();
    // The nose is at (0, -12), so heading 0 points up the screen; Qt rotates clockwise here, so 90
    // points right. The point (0, 3) notches the tail. The shape must fit the sprite at any
    // rotation, or its tips are cut off.
    static const QPointF kSymbol[] = {{0, -12}, {8, 8}, {0, 3}, {-8, 8}};
    QImage sprite(2 * kSymbolSpriteHalfPx, 2 * kSymbolSpriteHalfPx, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::transparent);
    QPainter painter(&sprite);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving the origin to the middle before rotating makes the symbol turn about its own centre,
    // which paintEvent then lays on the aircraft's position.
    painter.translate(kSymbolSpriteHalfPx, kSymbolSpriteHalfPx);
    painter.rotate(degrees);
    painter.setPen(solidPen(line, width));
    painter.setBrush(fill);
    painter.drawPolygon(kSymbol, 4);
    // The painter has to let go of the image before it is moved into the cache. The reference
    // returned points into that cache, so use it before the next call.
    painter.end();
    return m_symbolSprites.insert(key, std::move(sprite)).value();
}

// Works in two passes. Places for the labels are settled first, each accepted box joining `taken`
// so that later ones avoid it; then lines are drawn with those boxes clipped out, and the texts
// and symbols on top. At the end the boxes are stored in members, which paintEvent needs for its
// moving labels even when it copies the cached image and this method does not run.
void ADSBRadarWidget::paintStaticLayers(QPainter& p, const RadarGeometry& g, const RadarProjection& proj) {
    const double R = g.radius;
    const QPointF center(g.cx, g.cy);
    auto within = [&](QPointF p, double limit) { return proj.fromCenterPx(p) < limit; };
    // Every label keeps off those placed before it: the compass letters
    // first (drawn last, over the rest), then the grid's values, the range
    // rings' labels and the airports'; a label with no free place is left out.
    // The status strip at the bottom is taken from the start; the southern
    // letters stand just above it where it would cover them.
    const QRect statusStrip(0, g.height - kStatusBarPx, g.width, kStatusBarPx);
    const QRect labelArea(0, 0, g.width, statusStrip.top());
    // The status strip must stay the first element: the end of this method skips exactly one entry
    // to leave it out of the stored text boxes.
    std::vector<QRect> taken{statusStrip};
    // The symbols no label may cover: the airports' and the centre cross.
    std::vector<QRect> symbols;
    // Holds just the airports in view. The label list made later is matched to it by index, so
    // neither may be reordered or filtered on its own.
    std::vector<RadarAirportText> airports;
    if (m_showAirports) {
        for (const AirportMarker& a : getAirports()) {
            const QPointF at = proj.project(a.lat, a.lon);
            // Written as a negated comparison so that a distance that is not a number is rejected
            // too. An airport exactly on the rim is kept.
            if (!(proj.fromCenterPx(at) <= R)) continue;
            airports.push_back({QPoint(int(at.x()), int(at.y())), QString::fromLatin1(a.code), QString::fromLatin1(a.name)});
            symbols.push_back(radarAirportSymbolBox(airports.back().marker));
        }
    }
    // The extra pixel covers the centre column and row: with 8 px each way the box is 17 x 17.
    if (m_showCompass) symbols.emplace_back(g.cx - kCentreCrossHalfPx, g.cy - kCentreCrossHalfPx, 2 * kCentreCrossHalfPx + 1,
                                            2 * kCentreCrossHalfPx + 1);
    // Builds a new list at each call because `taken` grows between calls; a copy made once would
    // miss the labels placed since.
    const auto takenOrSymbols = [&] {
        std::vector<QRect> all = taken;
        all.insert(all.end(), symbols.begin(), symbols.end());
        return all;
    };
    const auto isFree = [&](const QRect& box) { return labelArea.contains(box) && radarTextPlaceFree(box, takenOrSymbols()); };
    const double compassReach = g.half - 20;
    std::vector<std::pair<QPointF, QString>> compass;
    if (m_showCompass) {
        const QFontMetrics compassMetrics(m_fonts[kFont10Bold], this);
        // Lowest baseline at which the letters' descenders still end above the strip. With the
        // strip at y 475 and a descent of 3 it is 471.
        const int lowestBaseline = statusStrip.top() - 1 - compassMetrics.descent();
        for (const RadarCompassPoint& c : radarCompassPoints()) {
            const double t = c.degrees * kDegToRad;
            // Angles run clockwise from north, so sine gives the offset to the right and cosine
            // the offset upwards. For a reach of 180, north lands at cy - 175 and south at cy +
            // 185, the latter pulled up to lowestBaseline if it is lower on the screen. The -10
            // and +5 shift the text from its baseline start towards being centred.
            const QPointF at(g.cx + int(std::sin(t) * compassReach) - 10,
                             std::min(g.cy - int(std::cos(t) * compassReach) + 5, lowestBaseline));
            compass.emplace_back(at, QString::fromLatin1(c.label));
            taken.push_back(paintedTextBox(compassMetrics, at.toPoint(), compass.back().second));
        }
    }

    // 1. Background: the gradient is made once per size and copied from then on.
    if (m_background.size() != size()) {
        m_background = QImage(size(), QImage::Format_RGB32);
        QPainter bg(&m_background);
        // Half the shorter side as radius: past it the gradient continues in its last colour,
        // which fills the corners.
        QRadialGradient gradient(center, std::min(g.width, g.height) / 2.0);
        gradient.setColorAt(0, QColor(0x0f, 0x0f, 0x1e));
        gradient.setColorAt(1, QColor(0x05, 0x05, 0x0f));
        bg.fillRect(m_background.rect(), gradient);
    }
    p.drawImage(QPoint(0, 0), m_background);

    // 2. to 4. Coastlines and borders, the grid (always) and the range
    // rings. The labels are placed first: the grid's values at their lines'
    // ends, then each ring's where it is free, then the airports' (see 5).
    // The lines are then drawn around the compass letters and all these
    // labels, with a gap, so that none runs through them.
    std::vector<QLineF> gridLines;
    std::vector<std::pair<QPoint, QString>> gridLabels;
    const std::vector<RadarGridLine> lines = radarGridLines(m_centerLat, m_centerLon, m_rangeNm, proj);
    gridLines.reserve(lines.size());
    // Each grid line is kept here before its label is tried, so a line whose label finds no place
    // is still drawn.
    for (const auto& line : lines) gridLines.emplace_back(line.from, line.to);
    {
        const QFontMetrics gridMetrics(m_fonts[kFont7], this);
        for (const auto& line : lines) {
            const int x = int(line.to.x()), y = int(line.to.y());
            // Latitude values stand to the right of their line's end, longitude values below it.
            // The box is worked out from this same point, so both must use it.
            const QPoint at = line.isLatitude ? QPoint(x + 2, y + 3) : QPoint(x - 15, y + 12);
            const QString label = radarGridLabel(line.valueDeg);
            const QRect box = paintedTextBox(gridMetrics, at, label);
            if (!isFree(box)) continue;
            gridLabels.emplace_back(at, label);
            taken.push_back(box);
        }
    }
    std::vector<double> radii;
    QStringList ringLabels;
    std::vector<RadarRingLabel> ringPlaces;
    if (m_showRangeRings) {
        for (const int ring : radarRingsNm(m_rangeNm)) {
            // Scales nautical miles to pixels, with the current range falling on the rim: at 100
            // NM and a radius of 200 px, the 50 NM ring gets 100 px.
            radii.push_back(ring * R / m_rangeNm);
            ringLabels << QStringLiteral("%1 NM").arg(ring);
        }
        std::vector<QRect> avoided = takenOrSymbols();
        ringPlaces = placeRadarRingLabels(g, radii, ringLabels, QFontMetrics(m_fonts[kFont8], this), avoided);
        for (const RadarRingLabel& place : ringPlaces)
            if (place.shown) taken.push_back(place.box);
    }
    // The airports' labels, off every symbol and every label placed above.
    std::vector<RadarAirportLabel> airportLabels;
    std::vector<QRect> airportTexts;
    if (m_showAirports) {
        const QFontMetrics codeMetrics(m_fonts[kFont8Bold], this), nameMetrics(m_fonts[kFont7], this);
        airportLabels = placeRadarAirportLabels(airports, codeMetrics, nameMetrics, takenOrSymbols(), labelArea);
        for (size_t i = 0; i < airports.size(); ++i) {
            if (airportLabels[i].showCode)
                airportTexts.push_back(paintedTextBox(codeMetrics, airportLabels[i].code, airports[i].code));
            if (airportLabels[i].showName)
                airportTexts.push_back(paintedTextBox(nameMetrics, airportLabels[i].name, airports[i].name));
        }
        taken.insert(taken.end(), airportTexts.begin(), airportTexts.end());
    }
    // Collects the boxes of the texts that will really be drawn. They are cut out of the lines'
    // clip below and stored for the painted-text record.
    std::vector<QRect> plates = airportTexts;
    {
        const QFontMetrics compassMetrics(m_fonts[kFont10Bold], this);
        const QFontMetrics gridMetrics(m_fonts[kFont7], this);
        for (const auto& [at, letters] : compass) plates.push_back(paintedTextBox(compassMetrics, at.toPoint(), letters));
        for (const auto& [at, label] : gridLabels) plates.push_back(paintedTextBox(gridMetrics, at, label));
        for (const RadarRingLabel& place : ringPlaces)
            if (place.shown) plates.push_back(place.box);
        // Starts as the whole widget and loses each plate, grown by the text gap. The growing is
        // done in place, so the plates stored at the end include the gap.
        QRegion open(rect());
        for (QRect& plate : plates) {
            plate.adjust(-kRadarTextGapPx, -kRadarTextGapPx, kRadarTextGapPx, kRadarTextGapPx);
            open -= plate;
        }
        p.save();
        p.setClipRegion(open);
        // 2. Coastlines and borders.
        if (m_showCoastlines) {
            const QColor border(60, 60, 40, 140), coast(40, 80, 65, 160);
            std::vector<QPointF> pts;
            std::vector<QLineF> segments;
            for (const RadarPolyline& line : radarPolylines()) {
                pts.clear();
                segments.clear();
                for (const RadarGeoPoint& gp : line.points) pts.push_back(proj.project(gp.lat, gp.lon));
                // Starts at 1, so a line with no points or just one yields no segment. With a
                // radius of 200 px, a segment is kept when either end is less than 600 px from the
                // centre.
                for (size_t k = 1; k < pts.size(); ++k)
                    if (within(pts[k - 1], kCoastReachRadii * R) || within(pts[k], kCoastReachRadii * R))
                        segments.emplace_back(pts[k - 1], pts[k]);
                if (segments.empty()) continue;
                // One call per line: each call may hand its spans to other threads.
                p.setPen(solidPen(line.kind == RadarLineKind::Border ? border : coast, line.penWidth));
                p.drawLines(segments.data(), int(segments.size()));
            }
        }
        p.setPen(dottedPen(QColor(20, 50, 40, 80), 1));
        p.drawLines(gridLines.data(), int(gridLines.size()));
        if (m_showRangeRings) {
            p.setPen(dottedPen(QColor(30, 50, 40, 120), 1));
            p.setBrush(Qt::NoBrush);
            for (const double r : radii) p.drawEllipse(center, r, r);
        }
        // Lifts the clip before the texts are drawn. Under it they would be cut away, as their own
        // boxes are the holes.
        p.restore();
    }
    p.setPen(solidPen(QColor(50, 80, 65, 150), 1));
    for (const auto& [at, label] : gridLabels) drawLabel(p, kFont7, at, label);
    p.setPen(solidPen(QColor(60, 90, 70, 180), 1));
    for (size_t k = 0; k < ringPlaces.size(); ++k)
        if (ringPlaces[k].shown) drawLabel(p, kFont8, ringPlaces[k].baseline, ringLabels[qsizetype(k)]);

    // 5. Airports.
    if (m_showAirports) {
        const QPen cross = solidPen(QColor(180, 140, 60, 200), 2), ring = solidPen(QColor(180, 140, 60, 120), 1);
        const QPen code = solidPen(QColor(200, 170, 80, 255), 1), name = solidPen(QColor(140, 120, 60, 180), 1);
        p.setBrush(Qt::NoBrush);
        const std::vector<RadarAirportText>& shown = airports;
        const std::vector<RadarAirportLabel>& labels = airportLabels;
        for (size_t i = 0; i < shown.size(); ++i) {
            const int x = shown[i].marker.x(), y = shown[i].marker.y();
            p.setPen(cross);
            p.drawLine(x - 6, y, x + 6, y);
            p.drawLine(x, y - 4, x, y + 4);
            p.setPen(ring);
            // A QRect made from two corner points includes both, so -8 to +7 gives a circle box 16
            // px across.
            p.drawEllipse(QRect(QPoint(x - 8, y - 8), QPoint(x + 7, y + 7)));
            if (labels[i].showCode) {
                p.setPen(code);
                drawLabel(p, kFont8Bold, labels[i].code, shown[i].code);
            }
            if (labels[i].showName) {
                p.setPen(name);
                drawLabel(p, kFont7, labels[i].name, shown[i].name);
            }
        }
    }

    // 6. Compass rose.
    if (m_showCompass) {
        p.setPen(solidPen(QColor(100, 150, 120, 255), 1));
        for (const auto& [at, letters] : compass) drawLabel(p, kFont10Bold, at, letters);
        QLineF spokes[12];
        for (int k = 0; k < 12; ++k) {
            const double t = 30 * k * kDegToRad, s = std::sin(t), c = std::cos(t);
            // Twelve spokes 30 degrees apart, from 10 px off the centre out to the rim. For k = 3
            // the angle is 90 degrees and the spoke points right.
            spokes[k] = QLineF(QPointF(g.cx + 10 * s, g.cy - 10 * c), QPointF(g.cx + R * s, g.cy - R * c));
        }
        p.setPen(solidPen(QColor(25, 40, 35, 80), 1));
        p.drawLines(spokes, 12);
        p.setPen(solidPen(QColor(80, 120, 100, 255), 1));
        p.drawLine(g.cx - kCentreCrossHalfPx, g.cy, g.cx + kCentreCrossHalfPx, g.cy);
        p.drawLine(g.cx, g.cy - kCentreCrossHalfPx, g.cx, g.cy + kCentreCrossHalfPx);
    }
    // The strip is left out because paintEvent keeps moving labels off it by shortening their
    // area.
    m_staticTextBoxes = QList<QRect>(taken.begin() + 1, taken.end());  // all but the status strip
    m_staticSymbolBoxes = QList<QRect>(symbols.begin(), symbols.end());
    m_staticPlates = QList<QRect>(plates.begin(), plates.end());
    m_staticGridLines.clear();
    for (const QLineF& line : gridLines) m_staticGridLines << QPolygonF{line.p1(), line.p2()};
}

// A layer of the right size is reused as it is, so it must already be transparent: whoever draws
// into it clears the touched part with clearLayer before the next paint. A resize replaces it.
void ADSBRadarWidget::ensureLayer(QImage& layer) const {
    if (layer.size() == size()) return;
    layer = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
}

// Writes straight into the pixels, four bytes each, without checking bounds, so `dirty` must lie
// within the layer. It must also cover all that was drawn, or leftovers show up in the next paint.
void ADSBRadarWidget::clearLayer(QImage& layer, const QRect& dirty) {
    // Back to transparent for the next paint, only where something went.
    for (int y = dirty.top(); y <= dirty.bottom(); ++y)
        std::fill_n(reinterpret_cast<uint32_t*>(layer.scanLine(y)) + dirty.left(), dirty.width(), 0u);
}

// Dropping the image in both directions frees it when the cache goes off and forces a fresh one
// when it goes on.
void ADSBRadarWidget::setStaticLayerCache(bool on) {
    m_useStaticLayerCache = on;
    m_staticLayers = QImage();
    update();
}

// Returns false, with nothing drawn on `p`, when the cache cannot stand in; the caller then paints
// the layers directly.
bool ADSBRadarWidget::drawStaticLayersFromCache(QPainter& p, const RadarGeometry& g, const RadarProjection& proj) {
    if (!m_useStaticLayerCache) return false;
    // The cache is copied pixel for pixel, so it stands in for painting only
    // where that gives the same pixels: an image device of a format the
    // cache can take, no scaling, a whole-pixel offset and full opacity.
    QPaintEngine* engine = p.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return false;
    const QImage::Format format = static_cast<QImage*>(device)->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) return false;
    const QTransform t = p.deviceTransform();
    // Anything beyond a plain translation is refused, as is an offset such as 10.5 px, which would
    // resample the image.
    if (t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy()) ||
        p.opacity() != 1.0 || p.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    // Holds what the still layers' look depends on. A new input to paintStaticLayers, such as
    // another layer switch, must be added here, or the old image goes on being shown after it
    // changes.
    const StaticLayerKey key{size(),         format,          m_centerLat,      m_centerLon,   m_rangeNm,
                             m_showCoastlines, m_showAirports, m_showRangeRings, m_showCompass};
    if (m_staticLayers.isNull() || !(key == m_staticKey)) {
        m_staticLayers = QImage(size(), format);
        QPainter layers(&m_staticLayers);
        layers.setRenderHint(QPainter::Antialiasing);
        m_painterFont = -1;
        // Also refreshes the stored text and symbol boxes. They stay valid as long as the image
        // does, since both come from the same key.
        paintStaticLayers(layers, g, proj);
        m_staticKey = key;
    }
    p.drawImage(QPoint(0, 0), m_staticLayers);
    return true;
}

void ADSBRadarWidget::paintEvent(QPaintEvent*) {
    ++m_paintCount;
    const RadarGeometry g = geometry();
    const RadarProjection proj = projection();

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // 1 to 6 change only with the view: painted once into an image while
    // it stays, then copied.
    if (!drawStaticLayersFromCache(p, g, proj)) {
        m_painterFont = -1;
        paintStaticLayers(p, g, proj);
    }
    // After a cached copy this painter has had no font set, though m_painterFont may name the last
    // one the cache's painter used. Forgetting it makes the next drawLabel set its font.
    m_painterFont = -1;
    p.setBrush(Qt::NoBrush);

    // 7. Sweep beam. Its lines go into a transparent layer, blended pixel
    // by pixel, and onto the widget in one blit: each long antialiased
    // line drawn by the painter costs a round trip through the raster
    // engine's thread pool.
    if (m_showSweepBeam) {
        const std::vector<RadarBeamLine> lines = radarSweepLines(g, m_sweepAngle);
        ensureLayer(m_sweepLayer);
        if (const QRect dirty = blendRadarLines(m_sweepLayer, lines, qRgb(0, 255, 80)); !dirty.isEmpty()) {
            p.drawImage(dirty.topLeft(), m_sweepLayer, dirty);
            clearLayer(m_sweepLayer, dirty);
        }
        // The beam's last line supplies the tip for the dot, so radarSweepLines has to return at
        // least one line.
        const QPointF tip = lines.back().to;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 255, 80, 200));
        const int tx = int(tip.x()), ty = int(tip.y());
        p.drawEllipse(QRect(QPoint(tx - 3, ty - 3), QPoint(tx + 2, ty + 2)));
    }

    // 8. Aircraft, trails, labels and the side list.
    const std::vector<AircraftTrack> tracks = sortedTracks();
    // The trail cache is a member handed in by pointer so that it lasts from one paint to the
    // next.
    const RadarAircraftLayer layer = buildRadarAircraftLayer(tracks, proj, m_selectedIcao, m_trailPoints, &m_trailCache);
    // Every trail goes into one transparent layer, blended pixel by pixel
    // (tens of thousands of small discs), then onto the widget in one blit.
    ensureLayer(m_trailLayer);
    if (const QRect dirty = blendRadarTrailDots(m_trailLayer, layer.drawn); !dirty.isEmpty()) {
        p.drawImage(dirty.topLeft(), m_trailLayer, dirty);
        clearLayer(m_trailLayer, dirty);
    }
    // The side list first, then the aircraft's labels: each keeps off the
    // still layers' texts, symbols and strip, the labels off the list too.
    const QFontMetrics labelMetrics(m_fonts[kFont8], this);
    RadarPaintedBefore before;
    before.area = QRect(0, 0, g.width, g.height - kStatusBarPx);
    before.taken.assign(m_staticTextBoxes.begin(), m_staticTextBoxes.end());
    before.taken.insert(before.taken.end(), m_staticSymbolBoxes.begin(), m_staticSymbolBoxes.end());
    // Kept in a member because mousePressEvent looks up rows in it, and m_lastSideListBox is
    // derived from it below.
    m_lastSideList = layoutRadarSideList(g, labelMetrics, layer.sideList, before);
    QList<QRect> movingTexts;
    for (const RadarSideListRow& row : m_lastSideList.rows) {
        before.taken.push_back(row.box);
        movingTexts << row.box;
    }
    // Has one entry per drawn aircraft, in the same order; the colours below are matched to the
    // labels by that index.
    const std::vector<RadarAircraftLabel> labels = placeRadarAircraftLabels(layer.drawn, labelMetrics, before);
    std::vector<QColor> labelColours(layer.drawn.size());
    for (size_t i = 0; i < layer.drawn.size(); ++i) {
        const RadarAircraftItem& a = layer.drawn[i];
        QColor line, fill;
        double width = 2;
        switch (a.style) {
        case RadarSymbolStyle::Selected:
            line = QColor(255, 220, 100, 255), fill = QColor(255, 220, 100, 80), labelColours[i] = QColor(255, 220, 100);
            break;
        case RadarSymbolStyle::Emergency:
            line = QColor(255, 40, 40), fill = QColor(255, 40, 40, 80), labelColours[i] = QColor(255, 160, 0);
            break;
        case RadarSymbolStyle::Anomaly:
            line = QColor(255, 160, 0), fill = QColor(255, 160, 0, 80), labelColours[i] = QColor(255, 160, 0);
            break;
        case RadarSymbolStyle::Normal:
            line = QColor(0, 220, 130, 255), fill = QColor(0, 180, 100, 60), labelColours[i] = QColor(0, 200, 120);
            width = 1.5;
            break;
        }
        // Rounds the position to whole pixels, so the sprite is copied without resampling, and
        // shifts it by half its size to centre it.
        p.drawImage(a.pos.toPoint() - QPoint(kSymbolSpriteHalfPx, kSymbolSpriteHalfPx),
                    symbolSprite(a.style, a.headingDeg, line, fill, width));
        // The ring's strength is computed from the sweep angle, so it changes as onSweepStep
        // advances that angle.
        if (a.style == RadarSymbolStyle::Emergency) {
            p.setPen(solidPen(QColor(255, 40, 40, radarEmergencyRingAlpha(m_sweepAngle)), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(a.pos, 16, 16);
        }
    }
    // Plates a pixel wider than the labels and the list hide the grid,
    // rings, trails and coastlines under them, so no line runs through a
    // text; one for the list, whose rows' boxes meet. They keep off the
    // other symbols with the labels, so all go in one call after the symbols.
    QList<QRect> plates;
    for (const RadarAircraftLabel& label : labels)
        if (label.shown) plates << label.box.adjusted(-1, -1, 1, 1);
    // Starts empty and grows to enclose the rows; with no rows it stays empty and no plate is
    // added for the list.
    m_lastSideListBox = QRect();
    for (const RadarSideListRow& row : m_lastSideList.rows) m_lastSideListBox |= row.box;
    if (!m_lastSideListBox.isEmpty()) plates << m_lastSideListBox.adjusted(-1, -1, 1, 1);
    if (!plates.isEmpty()) {
        p.save();
        // The plates are whole-pixel boxes, and smoothing would only blur their edges. The restore
        // below brings antialiasing back for what follows.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(10, 10, 26, 210));
        p.drawRects(plates.constData(), int(plates.size()));
        p.restore();
    }
    for (size_t i = 0; i < labels.size(); ++i) {
        if (!labels[i].shown) continue;
        p.setPen(solidPen(labelColours[i], 1));
        drawLabel(p, kFont8, labels[i].baseline, labels[i].text);
        movingTexts << labels[i].box;
    }
    p.setPen(solidPen(QColor(100, 140, 120, 255), 1));
    for (const RadarSideListRow& row : m_lastSideList.rows) drawLabel(p, kFont8, row.baseline, row.text);

    // 9. Status bar.
    p.fillRect(QRect(0, g.height - kStatusBarPx, g.width, kStatusBarPx), QColor(10, 10, 20, 200));
    // Sets the font directly, because the status line uses drawText, and notes it in
    // m_painterFont. This has to come before p.fontMetrics() is read below, or the boxes would be
    // measured in another font.
    p.setFont(m_fonts[kFont9]);
    m_painterFont = kFont9;
    const QString status = radarStatusText(layer.counted, m_rangeNm, m_centerLat, m_centerLon);
    const QString anomalies =
        layer.withAnomalies > 0 ? QStringLiteral("ANOMALIES: %1").arg(layer.withAnomalies) : QString();
    m_lastStatusBoxes = radarStatusBoxes(p.fontMetrics(), g.width, g.height, status, anomalies);
    p.setPen(solidPen(QColor(120, 160, 140, 255), 1));
    p.drawText(m_lastStatusBoxes.status.x(), g.height - 7, status);
    if (!anomalies.isEmpty()) {
        p.setPen(solidPen(QColor(255, 160, 0), 1));
        p.drawText(m_lastStatusBoxes.anomalies.x(), g.height - 7, anomalies);
    }
    // The lists are put together only when painted texts are being recorded, which spares ordinary
    // paints the work.
    if (paintedTextsRecorded()) {
        QList<QRect> texts = m_staticTextBoxes + movingTexts;
        texts << m_lastStatusBoxes.status;
        if (!anomalies.isEmpty()) texts << m_lastStatusBoxes.anomalies;
        notePaintedTexts(this, texts);
        notePaintedMarks(this, m_staticSymbolBoxes);
        notePaintedLines(this, m_staticGridLines);
        notePaintedPlates(this, m_staticPlates + plates);
    }

    m_lastDrawn = int(layer.drawn.size());
    m_lastCounted = layer.counted;
    m_lastSideListCount = int(layer.sideList.size());
}

// ---------------------------------------------------------------- input

void ADSBRadarWidget::selectFromPointer(uint32_t icao) {
    m_selectedIcao = icao;
    emit aircraftSelected(icao);
    update();
}

// Remembers the press point and the centre at that moment, from which mouseMoveEvent works out the
// pan. Aircraft near the pointer are tried before the side list's rows; a result of 0 means
// nothing was hit.
void ADSBRadarWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_dragging = false;
    m_pressPos = event->position().toPoint();
    m_pressCenterLat = m_centerLat;
    m_pressCenterLon = m_centerLon;
    setCursor(Qt::OpenHandCursor);

    const std::vector<AircraftTrack> tracks = sortedTracks();
    const RadarProjection proj = projection();
    if (const uint32_t near = radarNearestTrack(tracks, proj, event->position(), kRadarPressSelectPx)) {
        selectFromPointer(near);
        return;
    }
    // The rows as the last paint drew them: a press picks what it points at.
    if (const uint32_t row = radarSideListHit(m_lastSideList, proj.geometry(), m_pressPos)) selectFromPointer(row);
}

void ADSBRadarWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint delta = event->position().toPoint() - m_pressPos;
    if (!m_dragging) {
        // The drag starts once either axis reaches the threshold, so a slightly shaky click does
        // not shift the map. After that even smaller offsets count, including moving back to the
        // start.
        if (std::abs(delta.x()) < kRadarPanStartPx && std::abs(delta.y()) < kRadarPanStartPx) return;
        m_dragging = true;
        setCursor(Qt::ClosedHandCursor);
    }
    // Uses the whole offset since the press, applied to the centre at the press, so rounding does
    // not add up over many small moves. Without a result the centre stays where it is.
    const auto moved = radarPanCenter(m_pressCenterLat, m_pressCenterLon, m_centerLat, delta.x(), delta.y(), width(),
                                      height(), m_rangeNm);
    if (moved) setCenter(moved->first, moved->second);
}

void ADSBRadarWidget::mouseReleaseEvent(QMouseEvent* event) {
    setCursor(Qt::ArrowCursor);
    // The end of a drag, or another button's release, leaves the selection alone.
    if (event->button() != Qt::LeftButton || m_dragging) {
        m_dragging = false;
        return;
    }
    // A click with no aircraft in reach gives 0 and clears the selection; no signal is sent in
    // that case.
    m_selectedIcao = radarNearestTrack(sortedTracks(), projection(), event->position(), kRadarClickSelectPx);
    if (m_selectedIcao) emit aircraftSelected(m_selectedIcao);
    update();
    m_dragging = false;
}

void ADSBRadarWidget::wheelEvent(QWheelEvent* event) {
    // Pixel deltas are preferred where the device reports them, as they are finer. Only the
    // vertical part counts, so a purely sideways scroll gives 0 steps.
    const double steps = !event->pixelDelta().isNull() ? event->pixelDelta().y() / kWheelPixelsPerStep
                                                       : event->angleDelta().y() / kWheelAnglePerStep;
    m_rangeNm = radarRangeAfterWheel(m_rangeNm, steps);
    update();
    event->accept();
}

void ADSBRadarWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    // The equals key is accepted because plus shares it on many keyboards and would otherwise need
    // Shift.
    case Qt::Key_Equal:
        m_rangeNm = clampRadarRangeNm(m_rangeNm * kKeyZoomIn);
        break;
    case Qt::Key_Minus:
        m_rangeNm = clampRadarRangeNm(m_rangeNm * kKeyZoomOut);
        break;
    default:
        // Passing other keys to the base class leaves them unaccepted, so they can travel on to
        // the parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    update();
    event->accept();
}

void ADSBRadarWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

bool ADSBRadarWidget::event(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // A pinch also reports changes of angle or centre; reacting to those would apply a
            // scale factor again that has not changed.
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
                m_rangeNm = radarRangeAfterPinch(m_rangeNm, pinch->scaleFactor());
                update();
            }
        }
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

}  // namespace QELTQuorvel
