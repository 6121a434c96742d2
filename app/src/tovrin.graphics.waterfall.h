// Waterfall display: the newest spectrum line at the bottom, older ones
// stacked above, drawn with fixed-function OpenGL and overlaid with grids,
// colour bar, cursor read-out, markers and zoom box; zoom, pan, markers and
// PNG/SVG export on the pointer and the context menu.
#pragma once

#include "tovrin.graphics.waterfall.frame.h"
#include "tovrin.graphics.waterfall.model.h"

#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPoint>

#include <vector>

class QMenu;

namespace QELTQuorvel {

class PacedRepaint;

// Everything but addSpectrumLine runs on the GUI thread. Nothing here blocks
// beyond a short lock of the history; failures are logged and returned.
class WaterfallWidget : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    using ColorStop = WaterfallColorStop;
    using SpectrumRow = WaterfallRow;
    struct FrequencyMarker {
        double freqHz = 0.0;
        double dbm = 0.0;
    };

    explicit WaterfallWidget(QWidget* parent = nullptr);
    ~WaterfallWidget() override;

    // Any thread. Stores one line (an empty one is ignored) and asks for a
    // repaint: at most one a frame, none while the widget is not shown.
    void addSpectrumLine(const std::vector<double>& bins, double startHz, double stopHz);
    // Any thread. Drops every stored line and queues one repaint.
    void clearHistory();
    void setFrequencyRange(double startHz, double stopHz);
    void setDbRange(double minDbm, double maxDbm);
    void setHistoryDepth(int rows);
    void setGradient(const WaterfallGradient& stops);
    void buildAirSpyGradient();
    // 1: low frequencies on the left (default); 0: the axis is mirrored.
    void setStreamDirection(int direction);
    void setCursorVisible(bool visible);

    void zoomIn();
    void zoomOut();
    void resetZoom();
    void zoomToRange(double startHz, double stopHz);

    double zoomFactor() const { return m_model.zoomFactor(); }
    int historyDepth() const { return m_model.historyDepth(); }
    double rangeMinDbm() const { return m_rangeMinDbm; }
    double rangeMaxDbm() const { return m_rangeMaxDbm; }
    const WaterfallGradient& gradient() const { return m_gradientStops; }
    int streamDirection() const { return m_streamDirection; }
    bool cursorVisible() const { return m_cursorVisible; }
    const std::vector<FrequencyMarker>& markers() const { return m_markers; }
    bool hoverValid() const { return m_hoverValid; }
    double hoverFreqHz() const { return m_hoverFreqHz; }
    bool isSelecting() const { return m_selecting; }
    bool isDragging() const { return m_dragging; }
    WaterfallSnapshot snapshot() const { return m_model.snapshot(); }
    WaterfallGeometry geometryNow() const { return WaterfallGeometry(width(), height(), m_streamDirection == 0); }
    // Completed paint passes, for tests and tools.
    long long paintCount() const { return m_paintCount; }

    static QString formatFrequency(double hz) { return formatWaterfallFrequency(hz); }
    static QString describeFrequencyBand(double hz) { return describeWaterfallBand(hz); }

    // Write the picture; false (and a log line) when the file cannot be
    // written. The SVG holds the rendered widget as an embedded picture.
    bool exportPng(const QString& path);
    bool exportSvg(const QString& path);

    // The context menu for pointer frequency `freqHz` and level `levelDbm`,
    // parented to this widget; the caller executes and deletes it.
    QMenu* createContextMenu(double freqHz, double levelDbm);

signals:
    void frequencyClicked(double frequencyHz, double amplitudeDbm);
    void frequencyRangeSelected(double startHz, double stopHz);
    void zoomChanged(double startHz, double stopHz);
    void markerPlaced(double freqHz, double dbm);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void finishZoom(const WaterfallZoomChange& change);
    void placeMarker(double freqHz, double dbm);
    void exportWithDialog(bool svg);
    void paintBands(const WaterfallSnapshot& snap, const WaterfallGeometry& geo);
    void paintOverlay(const WaterfallSnapshot& snap, const WaterfallGeometry& geo);
    const QImage& colorBarImage(int heightPx);
    double currentLevel() const { return m_model.levelAt(m_hoverFreqHz, m_rangeMinDbm); }

    WaterfallModel m_model;  // rows, depth, spans, zoom factor: the locked part
    WaterfallGradient m_gradientStops;
    double m_rangeMinDbm = -120.0;
    double m_rangeMaxDbm = -20.0;
    int m_streamDirection = 1;
    bool m_cursorVisible = true;
    bool m_dragging = false;
    QPoint m_dragStartPos;
    double m_dragStartViewHz = 0.0;
    double m_hoverFreqHz = 0.0;
    bool m_hoverValid = false;
    bool m_selecting = false;
    QPoint m_selectionStart;
    QPoint m_selectionEnd;
    std::vector<FrequencyMarker> m_markers;

    PacedRepaint* m_dataRepaint = nullptr;  // repaints for new lines, any thread asks
    long long m_paintCount = 0;
    WaterfallColorCache m_colorCache;                 // cell colours of the rows on screen
    std::vector<WaterfallBandImage> m_bandImages;     // reused every frame
    WaterfallQuads m_quads;                           // rows too wide for a texture
    GLuint m_bandTexture = 0;
    size_t m_maxTextureTexels = 0;
    QImage m_barImage;        // colour bar, rebuilt when its look changes
    bool m_barDirty = true;
};

}  // namespace QELTQuorvel
