// Amplitude-over-frequency plot of the latest sweep: live trace, max hold
// and running mean, peak labels, noise floor, user markers, a hover cursor
// that names known signal bands, mouse and wheel zoom, a context menu and
// PNG / SVG export. A graphics view over a fixed 1200 x 600 scene that is
// rebuilt from scratch on every change.
//
// GUI thread only, every call included: the scene may only be touched there.
// Data-driven rebuilds are throttled to one per 101 ms per view, with one
// trailing rebuild so the newest sweep always appears, and wait while the
// view is not shown (a tab behind another, a minimised window) for one
// rebuild when it is shown again; everything else rebuilds at once.
#pragma once

#include "tovrin.graphics.spectrum2d.model.h"

#include <QColor>
#include <QGraphicsView>
#include <QPolygonF>
#include <QString>
#include <QTimer>

#include <memory>
#include <mutex>
#include <vector>

class QGraphicsScene;
class QGraphicsPathItem;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QMenu;
class QAction;

namespace QELTQuorvel {

class ShownWatch;

inline const QColor COLOR_BACKGROUND{10, 14, 26, 255};
inline const QColor COLOR_PLOT_BORDER{0, 188, 212, 80};
inline const QColor COLOR_GRID_LINE{24, 32, 56, 160};
inline const QColor COLOR_GRID_TEXT{140, 150, 170, 255};
inline const QColor COLOR_AVERAGE_TRACE{205, 127, 50, 255};
inline const QColor COLOR_MAXHOLD_TRACE{255, 193, 7, 255};
inline const QColor COLOR_LIVE_FILL{80, 200, 120, 70};
inline const QColor COLOR_LIVE_TRACE{130, 245, 70, 255};
inline const QColor COLOR_MARKER_LINE{244, 67, 54, 200};
inline const QColor COLOR_MARKER_TEXT{255, 255, 255, 255};
inline const QColor COLOR_CURSOR_LINE{255, 255, 255, 120};
inline const QColor COLOR_CURSOR_TEXT{255, 255, 255, 220};
inline const QColor COLOR_PEAK_LABEL{0, 255, 128, 200};
inline const QColor COLOR_NOISE_FLOOR{255, 100, 100, 120};
inline const QColor COLOR_ZOOM_INDICATOR{0, 188, 212, 180};

class Spectrum2DWidget : public QGraphicsView {
    Q_OBJECT
public:
    struct Marker {
        double frequencyHz = 0.0;
        QString label;
    };
    // Entries of the context menu, carried in each QAction's data().
    enum class MenuEntry {
        ZoomIn, ZoomOut, ResetZoom, ToggleMaxHold, ToggleAverage, TogglePeakLabels, ToggleNoiseFloor,
        PlaceMarker, ClearMarkers, AnalyzePeak, CopyFrequency, IdentifySignal, ExportPng, ExportSvg,
    };

    explicit Spectrum2DWidget(QWidget* parent = nullptr);
    ~Spectrum2DWidget() override;

    // A new sweep in dBm across [startHz, stopHz]. Stored at once; the scene
    // is rebuilt now or at the end of the current 101 ms window.
    void updateSpectrum(const std::vector<double>& bins, double startHz, double stopHz);
    // Forgets the live trace, max hold and mean; the view follows the next
    // sweep's span as it did the first one's. Rebuilds.
    void clearTraces();
    void setFrequencyRange(double startHz, double stopHz);  // data span and view; rebuilds
    void setDbRange(double minDbm, double maxDbm);          // rebuilds
    void setMaxHoldEnabled(bool on);                        // the next sweep shows it
    void setNoiseFloorVisible(bool on);                     // rebuilds
    // Ignored for spans under 1 kHz (reversed ones too); clipped to the data span.
    void zoomToFrequencyRange(double startHz, double stopHz);
    void addMarkerAtCursor();  // nothing while the cursor is outside the plot
    void clearMarkers();
    // Strongest bin of the live trace near freqHz; false when there is none.
    bool findNearestPeak(double freqHz, double& peakFreqHz, double& peakDbm) const;
    QString identifySignal(double freqHz) const;

    // The context menu's commands.
    void zoomIn();     // half the view span, at least 1 kHz, about its centre
    void zoomOut();    // twice the view span, clipped to the data span
    void resetZoom();  // view = data span
    // Write the whole scene to a file; false (logged) when writing failed.
    bool exportPng(const QString& path);
    bool exportSvg(const QString& path);

    // The context menu as shown for the current state (owned by the caller),
    // and what choosing one of its actions does. A null action does nothing.
    std::unique_ptr<QMenu> buildContextMenu();
    void runMenuAction(QAction* chosen);

    // State read-outs, for the display test bed and tests.
    SpectrumSpan dataSpan() const;
    SpectrumSpan viewSpan() const;
    std::pair<double, double> dbRange() const;
    std::vector<double> liveTrace() const;
    std::vector<double> maxHoldTrace() const;
    std::vector<double> averageTrace() const;
    int averageCount() const;
    std::vector<Marker> markers() const;
    bool maxHoldEnabled() const;
    bool averageEnabled() const;
    bool peakLabelsVisible() const;
    bool noiseFloorVisible() const;
    bool cursorVisible() const;
    double cursorFrequencyHz() const;
    double cursorLevelDbm() const;
    QGraphicsScene* plotScene() const { return m_scene; }
    // Where the noise floor's text is drawn, in widget pixels (empty when not shown).
    QRect noiseFloorTextRect() const;
    quint64 rebuildCount() const { return m_rebuildCount; }
    bool trailingRebuildPending() const { return m_throttle.trailingPending(); }
    // Replaces the throttle's monotonic clock (tests).
    void setRebuildClock(RebuildThrottle::Clock clock);

signals:
    void frequencyClicked(double freqHz, double dbm);
    void frequencyRangeSelected(double startHz, double stopHz);
    void peakSelected(double freqHz, double dbm);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void rebuildScene();
    void drawGrid();
    void drawTraces();
    void drawMarkers();
    void drawPeakLabels();
    void drawNoiseFloor();
    // Places the read-out, the noise floor's text and the peak labels in
    // view pixels, each clear of the texts placed before it (see the .cpp).
    void placePlotTexts();
    void placeCursorReadout(std::vector<QRectF>& taken);
    void placeNoiseFloorLabel(std::vector<QRectF>& taken);
    void placePeakLabels(std::vector<QRectF>& taken);
    // A scene item's box in view pixels, for items that keep their pixel size.
    QRectF pixelBox(const QGraphicsItem* item) const;
    void fitPlotInView();
    void placeAxisLabels();
    void notePaintedSceneTexts();
    void drawCursorOverlay();
    void drawZoomIndicator();
    void onTrailingRebuild();
    void applyThrottle(RebuildThrottle::Decision decision);
    void setViewLocked(const SpectrumSpan& view);

    double xOf(double freqHz) const;
    double yOf(double dbm) const;
    double clampLevel(double dbm) const;
    double frequencyAtScene(double sx) const;
    double levelAtScene(double sy) const;

    QGraphicsScene* m_scene = nullptr;
    // The noise floor's text and the plate behind it, while the scene holds them.
    QGraphicsSimpleTextItem* m_noiseFloorText = nullptr;
    QGraphicsRectItem* m_noiseFloorPlate = nullptr;
    double m_noiseFloorY = 0.0;
    // The axis labels while the scene holds them; the frequency labels with their line's x.
    std::vector<QGraphicsSimpleTextItem*> m_levelLabels;
    std::vector<std::pair<QGraphicsSimpleTextItem*, double>> m_frequencyLabels;
    SpectrumTraces m_traces;
    bool m_maxHoldEnabled = false;
    bool m_averageEnabled = false;
    SpectrumSpans m_spans;
    double m_rangeMinDbm = -120.0;
    double m_rangeMaxDbm = -20.0;
    double m_cursorFreqHz = 0.0;
    double m_cursorDbm = 0.0;
    bool m_cursorVisible = false;
    QGraphicsSimpleTextItem* m_cursorText = nullptr;  // the scene's, cleared with it
    QGraphicsRectItem* m_cursorPlate = nullptr;
    // The peaks that may get a label, strongest first, with their items
    // (the scene's, cleared with it); each shows once its label is placed.
    struct PeakItems {
        QPointF tip;  // scene units
        QGraphicsPathItem* diamond = nullptr;
        QGraphicsSimpleTextItem* text = nullptr;
        QGraphicsRectItem* plate = nullptr;
    };
    std::vector<PeakItems> m_peaks;
    // The traces as drawn, in scene units, for the labels to keep off.
    QList<QPolygonF> m_traceLines;
    // The zoom indicator and the markers' texts, which the labels give way to.
    std::vector<QGraphicsSimpleTextItem*> m_fixedTexts;
    double m_cursorX = 0.0;                           // the cross, in scene units
    double m_cursorY = 0.0;
    bool m_peakLabelsVisible = true;
    bool m_noiseFloorVisible = true;
    bool m_dragging = false;
    double m_dragStartHz = 0.0;
    std::vector<Marker> m_markers;
    // Guards traces, spans, flags and markers while they change; never held
    // across a rebuild.
    mutable std::mutex m_dataMutex;

    RebuildThrottle m_throttle;
    QTimer m_trailingTimer;
    ShownWatch* m_shownWatch = nullptr;
    bool m_rebuildHeld = false;  // data came while the view was not shown
    quint64 m_rebuildCount = 0;
};

}  // namespace QELTQuorvel
