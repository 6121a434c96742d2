// The ADS-B radar: a painted plan-position display of the tracked aircraft
// around a map centre with coastlines, grid, range rings, airports, compass
// and a rotating sweep beam, a list of aircraft without position and a
// status bar. Pans by dragging, zooms by wheel, keys or pinch, selects by click.
#pragma once

#include "tovrin.adsb.radar.mapdata.h"
#include "tovrin.adsb.radar.model.h"
#include "tovrin.adsb.radar.model.labels.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QPolygonF>
#include <QPoint>
#include <QStaticText>
#include <QWidget>

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;

namespace QELTQuorvel {

class ADSBTracker;
class ShownTimer;

// GUI thread only. Nothing blocks: a paint copies the tracker's table once
// (under the tracker's lock) and draws from the copy.
class ADSBRadarWidget : public QWidget {
    Q_OBJECT
public:
    using ZipLocation = RadarZipLocation;
    using AirportMarker = RadarAirportMarker;

    static constexpr double kDefaultCenterLat = 47.81;
    static constexpr double kDefaultCenterLon = -122.49;
    static constexpr double kDefaultRangeNm = 100.0;
    static constexpr int kDefaultRefreshMs = 1000;
    static constexpr int kSweepStepMs = 50;
    static constexpr int kDefaultTrailPoints = 30;

    // tracker: not owned, may be null (the radar then shows no aircraft);
    // it must outlive the widget. Starts both timers and loads the zip table.
    explicit ADSBRadarWidget(ADSBTracker* tracker, QWidget* parent = nullptr);
    ~ADSBRadarWidget() override;

    // Every centre passes here. A centre that is not finite or lies beyond
    // +-90 deg latitude / +-180 deg longitude is refused with a WARN and the
    // old one kept; the latitude is clamped to +-85 deg as dragging does.
    // Returns whether the centre was taken.
    bool setCenter(double lat, double lon);
    // Looks the zip up as given (callers trim it). Found: centres on it and
    // logs; not found: WARN and the centre stays. Returns whether found.
    bool setCenterFromZipCode(const QString& zip);
    void selectAircraft(uint32_t icao);

    // The settings the tab's applier pushes; each repaints.
    void setRangeNm(double rangeNm);  // clamped to 5..2000 NM
    void setShowCoastlines(bool on);
    void setShowAirports(bool on);
    void setShowRangeRings(bool on);
    void setShowCompass(bool on);
    void setShowSweepBeam(bool on);
    void setTrailPoints(int points);  // newest points drawn per trail; 0 draws none
    void setRefreshIntervalMs(int ms);
    // On by default: the layers that change only with the view (background,
    // coastlines, grid, rings, airports, compass) are painted into an image
    // kept until the size, centre, range or a layer switch changes, and
    // copied on the other paints. Off paints them every time (the tests
    // compare the two).
    void setStaticLayerCache(bool on);

    double centerLat() const { return m_centerLat; }
    double centerLon() const { return m_centerLon; }
    double rangeNm() const { return m_rangeNm; }
    uint32_t selectedIcao() const { return m_selectedIcao; }
    double sweepAngle() const { return m_sweepAngle; }
    bool isDragging() const { return m_dragging; }
    int trailPoints() const { return m_trailPoints; }
    int refreshIntervalMs() const;
    RadarGeometry geometry() const { return RadarGeometry::forSize(width(), height()); }
    const std::unordered_map<std::string, ZipLocation>& zipCodes() const { return m_zipCodes; }

    // What the last paint drew: aircraft symbols on screen, tracks counted
    // in the status bar, aircraft without a position (listed or counted in
    // the list's "+N more"), and the number of paints so far.
    int lastDrawnCount() const { return m_lastDrawn; }
    int lastCountedCount() const { return m_lastCounted; }
    int lastSideListCount() const { return m_lastSideListCount; }
    // The box the last paint's side-list rows took; empty without rows.
    QRect lastSideListBox() const { return m_lastSideListBox; }
    // The side list as last painted: its rows and the count its last row gives.
    const RadarSideList& lastSideList() const { return m_lastSideList; }
    // Where the last paint drew the status strip's texts.
    RadarStatusBoxes lastStatusBoxes() const { return m_lastStatusBoxes; }
    uint64_t paintCount() const { return m_paintCount; }

    // The shared airport table (99 rows), constant for the process.
    static std::span<const AirportMarker> getAirports();

signals:
    void aircraftSelected(uint32_t icao);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void loadZipCodeDB();
    void onSweepStep();
    // The tracker's tracks by address, so the side list keeps its order
    // from one paint (and one click) to the next.
    std::vector<AircraftTrack> sortedTracks() const;
    RadarProjection projection() const;
    void selectFromPointer(uint32_t icao);
    // The aircraft symbol of a style at a heading, centred in its image.
    const QImage& symbolSprite(RadarSymbolStyle style, double headingDeg, const QColor& line, const QColor& fill,
                               double width);
    static constexpr int kSymbolSpriteHalfPx = 16;  // the symbol reaches 13 px from its centre
    enum FontKey { kFont7, kFont8, kFont8Bold, kFont9, kFont10Bold, kFontCount };
    // Layers 1 to 6, in order, onto a painter with antialiasing on.
    void paintStaticLayers(QPainter& p, const RadarGeometry& g, const RadarProjection& proj);
    // Copies layers 1 to 6 from the cache (painting it first when the view
    // changed); false where a copy would not give the painted pixels.
    bool drawStaticLayersFromCache(QPainter& p, const RadarGeometry& g, const RadarProjection& proj);
    // Draws a text with its baseline at `baseline`, from a cached layout.
    void drawLabel(QPainter& p, FontKey font, QPointF baseline, const QString& text);

    ADSBTracker* m_tracker;
    double m_centerLat = kDefaultCenterLat;
    double m_centerLon = kDefaultCenterLon;
    double m_rangeNm = kDefaultRangeNm;
    uint32_t m_selectedIcao = 0;
    ShownTimer* m_refreshTimer = nullptr;  // while shown
    double m_sweepAngle = 0;
    ShownTimer* m_sweepTimer = nullptr;  // turns the beam while it is shown

    // Pointer state.
    bool m_dragging = false;
    QPoint m_pressPos;
    double m_pressCenterLat = 0, m_pressCenterLon = 0;

    std::unordered_map<std::string, ZipLocation> m_zipCodes;

    // Layer switches and trail length, from the tab's settings.
    bool m_showCoastlines = true;
    bool m_showAirports = true;
    bool m_showRangeRings = true;
    bool m_showCompass = true;
    bool m_showSweepBeam = true;
    int m_trailPoints = kDefaultTrailPoints;

    // Fonts made once: the family and the sizes the layers use.
    QFont m_fonts[kFontCount];
    double m_fontAscent[kFontCount] = {};

    QImage m_background;  // the radial gradient at the current size
    QImage m_trailLayer;  // transparent between paints
    QImage m_sweepLayer;  // transparent between paints
    // A transparent premultiplied layer at the widget's size.
    void ensureLayer(QImage& layer) const;
    static void clearLayer(QImage& layer, const QRect& dirty);
    // What the static layers were painted for.
    struct StaticLayerKey {
        QSize size;
        QImage::Format format = QImage::Format_Invalid;
        double centerLat = 0, centerLon = 0, rangeNm = 0;
        bool coastlines = false, airports = false, rings = false, compass = false;
        bool operator==(const StaticLayerKey&) const = default;
    };
    bool m_useStaticLayerCache = true;
    QImage m_staticLayers;
    StaticLayerKey m_staticKey;
    QHash<int, QImage> m_symbolSprites;  // by style x 360 + heading in whole degrees
    QHash<std::pair<int, QString>, QStaticText> m_labelCache;  // by font and text
    int m_painterFont = -1;  // the font last set on this paint's painter
    RadarTrailCache m_trailCache;

    int m_lastDrawn = 0, m_lastCounted = 0, m_lastSideListCount = 0;
    RadarSideList m_lastSideList;  // as last painted, for the press that picks a row
    RadarStatusBoxes m_lastStatusBoxes;
    QRect m_lastSideListBox;
    // The texts of the static layers as last painted (grid, rings, airports,
    // compass), for the record of the painted texts.
    QList<QRect> m_staticTextBoxes;
    // The still layers' symbols (airports, centre cross) and grid lines, as painted.
    QList<QRect> m_staticSymbolBoxes;
    QList<QPolygonF> m_staticGridLines;
    // Where the grid and the rings are left out around the compass letters
    // and the rings' labels.
    QList<QRect> m_staticPlates;
    uint64_t m_paintCount = 0;
};

}  // namespace QELTQuorvel
