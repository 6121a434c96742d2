// 2-D spectrum plot: scene rebuild passes, mouse, wheel, context menu, export.
#include "tovrin.graphics.spectrum2d.h"
#include "quorvel.fixed.font.qt.h"
#include "tovrin.ui.shown.pace.h"
#include "tovrin.ui.shown.text.h"

#include "quorvel.logging.engine.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSaveFile>
#include <QScrollBar>
#include <QSvgGenerator>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

constexpr const char* kModule = "spectrum2d";

// Scene geometry: a fixed logical canvas that resizeEvent stretches to the widget.
constexpr double kSceneWidth = 1200.0;
constexpr double kSceneHeight = 600.0;
constexpr double kPlotLeft = 70.0;
constexpr double kPlotTop = 20.0;
constexpr double kPlotWidth = 1110.0;
constexpr double kPlotHeight = 540.0;
constexpr double kPlotRight = kPlotLeft + kPlotWidth;   // 1180
constexpr double kPlotBottom = kPlotTop + kPlotHeight;  // 560
// Between a level label's right end and the plot, in pixels.
constexpr double kAxisLabelGapPx = 3.0;
// The smallest type the level labels take in a narrow view.
constexpr int kSmallestAxisPoints = 6;
// Between a level label's left end and the view's edge, in pixels.
constexpr double kLevelLabelEdgePx = 2.0;
// From the plot's bottom line to the frequency labels' top, in pixels (the
// line's own pixel and two clear), and at least this in scene units; and
// below the labels to the view's bottom edge.
constexpr double kFrequencyRowBelowPx = 3.0;
constexpr double kFrequencyRowBelowScene = 4.0;
constexpr double kFrequencyRowEdgePx = 1.0;
// Between two level labels shown one above the other, in pixels.
constexpr double kLevelLabelSpacingPx = 1.0;
// The item data under which a level label keeps the height of its line.
constexpr int kLevelLabelLineYKey = 0;
// A level label's top lies this far above its line, in scene units, unless
// the view's bottom edge or the frequency labels' row lifts it.
constexpr double kLevelLabelAboveLine = 8.0;
// The zoom indicator shows once the view is narrower than this share of the data.
constexpr double kZoomIndicatorShare = 0.999;
// Minor frequency lines show once the view is narrower than this share of the data.
constexpr double kMinorGridShare = 0.1;
// The plate under a text that lies over the traces (the noise floor's, the
// read-out, a peak label with no free place beside the traces): the
// background, nearly opaque, so a trace beneath shows only as a shade.
constexpr int kTextPlateAlpha = 200;
// How far a plate reaches past its text, in pixels: a trace under it stops
// short of the glyphs.
constexpr double kPlateMarginPx = 1.0;
// Peaks offered a label, per label shown at most: the rest of the strongest
// are tried where the first find no free place.
constexpr size_t kPeakCandidatesPerLabel = 4;
// The noise floor's text: in from the plot's ends, and below its line when
// it goes there, in pixels.
constexpr double kNoiseFloorInsetPx = 4.0;
constexpr double kNoiseFloorBelowPx = 3.0;

constexpr double kWheelZoomIn = 0.8;
constexpr double kWheelZoomOut = 1.25;

const char* const kMenuStyle =
    "QMenu { background-color: #1a1e2e; color: #c0c8d8; border: 1px solid #00bcd4; }"
    "QMenu::item:selected { background-color: #00bcd4; color: #0a0e1a; }"
    "QMenu::separator { background-color: #2a3050; height: 1px; margin: 4px 8px; }";

QPen plotPen(const QColor& colour, double width, Qt::PenStyle style, bool cosmetic) {
    QPen pen(QBrush(colour), width, style, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(cosmetic);
    return pen;
}

QFont plotFont(int pointSize, bool bold) {
    return fixedFont(pointSize, bold ? QFont::Bold : QFont::Normal);
}

const QFont& fontAxis() { static const QFont f = plotFont(8, false); return f; }
const QFont& fontSmall() { static const QFont f = plotFont(7, false); return f; }
const QFont& fontCursor() { static const QFont f = plotFont(9, true); return f; }
const QFont& fontZoom() { static const QFont f = plotFont(8, true); return f; }

// The scene is stretched to the widget without keeping its aspect ratio;
// text keeps its own shape (and stays readable in a short plot) by ignoring
// that stretch, while its position still follows the scene.
QGraphicsSimpleTextItem* addText(QGraphicsScene* scene, const QString& text, const QFont& font, const QColor& colour) {
    auto* item = scene->addSimpleText(text, font);
    item->setBrush(colour);
    item->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    return item;
}

QString dbmText(double dbm) { return QString::number(dbm, 'f', 1) + QStringLiteral(" dBm"); }

}  // namespace

Spectrum2DWidget::Spectrum2DWidget(QWidget* parent) : QGraphicsView(parent) {
    m_scene = new QGraphicsScene(this);
    m_scene->setSceneRect(0, 0, kSceneWidth, kSceneHeight);
    m_scene->setBackgroundBrush(COLOR_BACKGROUND);
    // Every item is thrown away at the next rebuild; a spatial index would
    // cost more to build than it ever saves.
    m_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(m_scene);
    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(0);
    setStyleSheet(QStringLiteral("background-color: #0a0e1a;"));
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // The scene's background covers the whole viewport, margins included:
    // a repaint of the plot need not paint the widgets behind it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    m_trailingTimer.setSingleShot(true);
    m_trailingTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_trailingTimer, &QTimer::timeout, this, &Spectrum2DWidget::onTrailingRebuild);
    m_shownWatch = new ShownWatch(this, this, [this](bool shown) {
        if (shown && m_rebuildHeld) rebuildScene();
    });

    rebuildScene();
    QUORVEL_LOG_INFO("2D Spectrum widget initialized with interactive controls");
}

Spectrum2DWidget::~Spectrum2DWidget() {
    QUORVEL_LOG_INFO("2D Spectrum widget destroyed");
}

// ---------------------------------------------------------------- data and setters

void Spectrum2DWidget::updateSpectrum(const std::vector<double>& bins, double startHz, double stopHz) {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_spans.applySweep(startHz, stopHz);
        m_traces.ingest(bins, m_maxHoldEnabled, m_averageEnabled);
    }
    applyThrottle(m_throttle.onData());
}

void Spectrum2DWidget::clearTraces() {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_traces = SpectrumTraces();
        m_spans.sweepSeen = false;
    }
    rebuildScene();
}

void Spectrum2DWidget::applyThrottle(RebuildThrottle::Decision decision) {
    switch (decision.action) {
    case RebuildThrottle::Action::Rebuild:
        m_trailingTimer.stop();
        if (m_shownWatch->shown()) rebuildScene();
        else m_rebuildHeld = true;
        break;
    case RebuildThrottle::Action::Schedule:
        m_trailingTimer.start(decision.delay);
        break;
    case RebuildThrottle::Action::Nothing:
        break;
    }
}

void Spectrum2DWidget::onTrailingRebuild() { applyThrottle(m_throttle.onTimer()); }

void Spectrum2DWidget::setRebuildClock(RebuildThrottle::Clock clock) { m_throttle.setClock(std::move(clock)); }

void Spectrum2DWidget::setFrequencyRange(double startHz, double stopHz) {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_spans.data = {startHz, stopHz};
        m_spans.view = {startHz, stopHz};
    }
    rebuildScene();
}

void Spectrum2DWidget::setDbRange(double minDbm, double maxDbm) {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_rangeMinDbm = minDbm;
        m_rangeMaxDbm = maxDbm;
    }
    rebuildScene();
}

void Spectrum2DWidget::setMaxHoldEnabled(bool on) {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_maxHoldEnabled = on;
}

void Spectrum2DWidget::setNoiseFloorVisible(bool on) {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_noiseFloorVisible = on;
    }
    rebuildScene();
}

void Spectrum2DWidget::setViewLocked(const SpectrumSpan& view) {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_spans.view = view;
}

void Spectrum2DWidget::zoomToFrequencyRange(double startHz, double stopHz) {
    if (!(stopHz - startHz >= kMinViewSpanHz)) return;
    SpectrumSpan view;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        view = {std::max(startHz, m_spans.data.startHz), std::min(stopHz, m_spans.data.stopHz)};
        m_spans.view = view;
    }
    rebuildScene();
    QUORVEL_LOG_INFO((QStringLiteral("Zoom to range: ") + formatFrequency(view.startHz) + QStringLiteral(" - ") +
                          formatFrequency(view.stopHz)).toStdString());
}

void Spectrum2DWidget::zoomIn() {
    SpectrumSpan view;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        const double span = std::max(m_spans.view.widthHz() / 2.0, kMinViewSpanHz);
        view = zoomViewAboutCentre(m_spans.view, m_spans.data, span);
        m_spans.view = view;
    }
    rebuildScene();
    QUORVEL_LOG_DEBUG((QStringLiteral("Zoom in: ") + formatFrequency(view.startHz) + QStringLiteral(" - ") +
                           formatFrequency(view.stopHz)).toStdString());
}

void Spectrum2DWidget::zoomOut() {
    SpectrumSpan view;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        view = zoomViewAboutCentre(m_spans.view, m_spans.data, 2.0 * m_spans.view.widthHz());
        m_spans.view = view;
    }
    rebuildScene();
    QUORVEL_LOG_DEBUG((QStringLiteral("Zoom out: ") + formatFrequency(view.startHz) + QStringLiteral(" - ") +
                           formatFrequency(view.stopHz)).toStdString());
}

void Spectrum2DWidget::resetZoom() {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_spans.view = m_spans.data;
    }
    rebuildScene();
    QUORVEL_LOG_INFO("Zoom reset to full spectrum");
}

void Spectrum2DWidget::addMarkerAtCursor() {
    double freqHz;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        if (!m_cursorVisible) return;
        freqHz = m_cursorFreqHz;
        m_markers.push_back({freqHz, formatFrequency(freqHz) + QStringLiteral(" / ") + dbmText(m_cursorDbm)});
    }
    rebuildScene();
    QUORVEL_LOG_INFO((QStringLiteral("Marker placed at ") + formatFrequency(freqHz)).toStdString());
}

void Spectrum2DWidget::clearMarkers() {
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_markers.clear();
    }
    rebuildScene();
}

bool Spectrum2DWidget::findNearestPeak(double freqHz, double& peakFreqHz, double& peakDbm) const {
    return QELTQuorvel::findNearestPeak(m_traces.live(), m_spans.data, freqHz, peakFreqHz, peakDbm);
}

QString Spectrum2DWidget::identifySignal(double freqHz) const { return QELTQuorvel::identifySignal(freqHz); }

// ---------------------------------------------------------------- mapping

double Spectrum2DWidget::xOf(double freqHz) const {
    return kPlotLeft + kPlotWidth * (freqHz - m_spans.view.startHz) / m_spans.view.widthHz();
}

double Spectrum2DWidget::yOf(double dbm) const {
    return kPlotTop + kPlotHeight * (1.0 - (dbm - m_rangeMinDbm) / (m_rangeMaxDbm - m_rangeMinDbm));
}

double Spectrum2DWidget::clampLevel(double dbm) const { return std::clamp(dbm, m_rangeMinDbm, m_rangeMaxDbm); }

double Spectrum2DWidget::frequencyAtScene(double sx) const {
    return m_spans.view.startHz + std::clamp((sx - kPlotLeft) / kPlotWidth, 0.0, 1.0) * m_spans.view.widthHz();
}

double Spectrum2DWidget::levelAtScene(double sy) const {
    return m_rangeMaxDbm - std::clamp((sy - kPlotTop) / kPlotHeight, 0.0, 1.0) * (m_rangeMaxDbm - m_rangeMinDbm);
}

// ---------------------------------------------------------------- scene

void Spectrum2DWidget::rebuildScene() {
    m_rebuildHeld = false;
    m_noiseFloorText = nullptr;
    m_noiseFloorPlate = nullptr;
    m_cursorText = nullptr;
    m_cursorPlate = nullptr;
    m_levelLabels.clear();
    m_frequencyLabels.clear();
    m_peaks.clear();
    m_traceLines.clear();
    m_fixedTexts.clear();
    m_scene->clear();
    drawGrid();
    fitPlotInView();
    drawTraces();
    drawMarkers();
    drawPeakLabels();
    drawNoiseFloor();
    drawCursorOverlay();
    drawZoomIndicator();
    placeAxisLabels();
    placePlotTexts();
    notePaintedSceneTexts();
    ++m_rebuildCount;
}

void Spectrum2DWidget::drawGrid() {
    m_scene->addRect(QRectF(kPlotLeft, kPlotTop, kPlotWidth, kPlotHeight),
                     plotPen(COLOR_PLOT_BORDER, 1.0, Qt::SolidLine, false), Qt::NoBrush);
    const double range = m_rangeMaxDbm - m_rangeMinDbm;
    if (!(range > 0.0) || !std::isfinite(range)) return;

    // Grid lines are cosmetic: a dotted pen in scene units under the view's
    // stretch is stroked dot by dot into polygons, which took most of every
    // repaint; a cosmetic one is drawn pixel by pixel along the line.
    const QPen gridPen = plotPen(COLOR_GRID_LINE, 0.5, Qt::DotLine, true);
    const double stepDb = amplitudeGridStepDb(range);
    for (double level = m_rangeMinDbm; level <= m_rangeMaxDbm; level += stepDb) {
        const double y = yOf(level);
        m_scene->addLine(QLineF(kPlotLeft, y, kPlotRight, y), gridPen);
        auto* text = addText(m_scene, QString::number(static_cast<long long>(std::trunc(level))) + QStringLiteral(" dBm"),
                             fontAxis(), COLOR_GRID_TEXT);
        text->setPos(2.0, y - kLevelLabelAboveLine);
        text->setData(kLevelLabelLineYKey, y);
        m_levelLabels.push_back(text);
    }

    const double viewSpan = m_spans.view.widthHz();
    if (!(viewSpan > 0.0)) return;
    const double stepHz = frequencyGridStepHz(viewSpan);
    for (double f : gridMultiples(m_spans.view.startHz, m_spans.view.stopHz, stepHz)) {
        const double x = xOf(f);
        m_scene->addLine(QLineF(x, kPlotTop, x, kPlotBottom), gridPen);
        auto* text = addText(m_scene, formatFrequency(f), fontAxis(), COLOR_GRID_TEXT);
        text->setPos(x - 20.0, kPlotBottom + 4.0);
        m_frequencyLabels.emplace_back(text, x);
    }

    const double dataSpan = m_spans.data.widthHz();
    if (dataSpan > 0.0 && viewSpan < dataSpan * kMinorGridShare) {
        const QPen minorPen = plotPen(COLOR_GRID_LINE.lighter(50), 0.3, Qt::DotLine, true);
        for (double f : gridMultiples(m_spans.view.startHz, m_spans.view.stopHz, stepHz / 5.0)) {
            const double x = xOf(f);
            m_scene->addLine(QLineF(x, kPlotTop, x, kPlotBottom), minorPen);
        }
    }
}

void Spectrum2DWidget::drawTraces() {
    const auto& live = m_traces.live();
    if (live.empty() || !(m_spans.view.widthHz() > 0.0) || !(m_rangeMaxDbm - m_rangeMinDbm > 0.0) ||
        !(m_spans.data.widthHz() > 0.0))
        return;

    const auto tracePath = [this](const std::vector<double>& trace) {
        QPainterPath path;
        QPolygonF& line = m_traceLines.emplaceBack();
        path.reserve(static_cast<int>(std::min<size_t>(trace.size(), 1u << 20)));
        const size_t n = trace.size();
        bool first = true;
        for (size_t i = 0; i < n; ++i) {
            const double level = trace[i];
            if (std::isnan(level)) continue;  // a gap in the sweep, not a point
            const double f = binFrequencyHz(m_spans.data, i, n);
            if (f < m_spans.view.startHz || f > m_spans.view.stopHz) continue;
            const QPointF p(xOf(f), yOf(clampLevel(level)));
            line << p;
            if (first) {
                path.moveTo(p);
                first = false;
            } else {
                path.lineTo(p);
            }
        }
        return path;
    };

    if (m_averageEnabled && !m_traces.average().empty())
        m_scene->addPath(tracePath(m_traces.average()), plotPen(COLOR_AVERAGE_TRACE, 1.5, Qt::SolidLine, true),
                         Qt::NoBrush);
    if (m_maxHoldEnabled && !m_traces.maxHold().empty())
        m_scene->addPath(tracePath(m_traces.maxHold()), plotPen(COLOR_MAXHOLD_TRACE, 1.0, Qt::DashLine, true),
                         Qt::NoBrush);

    const QPainterPath path = tracePath(live);
    if (path.isEmpty()) return;
    QPainterPath area = path;
    area.lineTo(path.currentPosition().x(), kPlotBottom);
    area.lineTo(path.elementAt(0).x, kPlotBottom);
    area.closeSubpath();
    m_scene->addPath(area, Qt::NoPen, COLOR_LIVE_FILL);
    m_scene->addPath(path, plotPen(COLOR_LIVE_TRACE, 2.0, Qt::SolidLine, true), Qt::NoBrush);
}

void Spectrum2DWidget::drawMarkers() {
    if (m_markers.empty() || !(m_spans.view.widthHz() > 0.0)) return;
    const QPen pen = plotPen(COLOR_MARKER_LINE, 1.0, Qt::DashDotLine, false);
    for (const Marker& marker : m_markers) {
        if (marker.frequencyHz < m_spans.view.startHz || marker.frequencyHz > m_spans.view.stopHz) continue;
        const double x = xOf(marker.frequencyHz);
        m_scene->addLine(QLineF(x, kPlotTop, x, kPlotBottom), pen);
        m_fixedTexts.push_back(addText(m_scene, marker.label, fontAxis(), COLOR_MARKER_TEXT));
        m_fixedTexts.back()->setPos(x + 2.0, 18.0);
        m_fixedTexts.push_back(addText(m_scene, formatFrequency(marker.frequencyHz), fontAxis(), COLOR_MARKER_LINE));
        m_fixedTexts.back()->setPos(x + 2.0, 30.0);
    }
}

void Spectrum2DWidget::drawPeakLabels() {
    const auto& live = m_traces.live();
    if (!m_peakLabelsVisible || live.empty() || !(m_spans.view.widthHz() > 0.0) || !(m_spans.data.widthHz() > 0.0) ||
        !(m_rangeMaxDbm - m_rangeMinDbm > 0.0))
        return;
    const auto median = medianLevelDbm(live);
    if (!median) return;

    // The strongest peaks are offered a label, up to kMaxPeakLabels shown;
    // a peak whose label finds no free place gives its turn to the next.
    const QPen pen = plotPen(COLOR_PEAK_LABEL, 1.0, Qt::SolidLine, true);
    QColor plate = COLOR_BACKGROUND;
    plate.setAlpha(kTextPlateAlpha);
    const std::vector<PeakInfo> peaks =
        findPeakCandidates(live, m_spans.data, m_spans.view, *median + kPeakAboveMedianDb);
    for (size_t k = 0; k < peaks.size() && k < kMaxPeakLabels * kPeakCandidatesPerLabel; ++k) {
        const PeakInfo& peak = peaks[k];
        const double x = xOf(peak.freqHz);
        const double y = yOf(clampLevel(peak.dbm));
        QPainterPath diamond;
        diamond.moveTo(x, y - 3.0);
        diamond.lineTo(x + 3.0, y);
        diamond.lineTo(x, y + 3.0);
        diamond.lineTo(x - 3.0, y);
        diamond.lineTo(x, y - 3.0);
        PeakItems items;
        items.tip = QPointF(x, y);
        items.diamond = m_scene->addPath(diamond, pen, Qt::NoBrush);
        items.plate = m_scene->addRect(QRectF(), Qt::NoPen, plate);
        items.plate->setFlag(QGraphicsItem::ItemIgnoresTransformations);
        items.text = addText(m_scene, formatFrequency(peak.freqHz) + QLatin1Char('\n') + dbmText(peak.dbm), fontSmall(),
                             COLOR_PEAK_LABEL);
        items.text->setPos(x + 4.0, y - 24.0);
        m_peaks.push_back(items);
    }
}

void Spectrum2DWidget::drawNoiseFloor() {
    if (!m_noiseFloorVisible || m_traces.live().empty() || !(m_rangeMaxDbm - m_rangeMinDbm > 0.0)) return;
    const auto median = medianLevelDbm(m_traces.live());
    if (!median) return;
    const double y = yOf(clampLevel(*median));
    m_scene->addLine(QLineF(kPlotLeft, y, kPlotRight, y), plotPen(COLOR_NOISE_FLOOR, 1.0, Qt::DashLine, true));
    // The text in the line's hue, opaque and on a plate of the background:
    // at the line's transparency it sank into the green of the trace.
    QColor plate = COLOR_BACKGROUND;
    plate.setAlpha(kTextPlateAlpha);
    m_noiseFloorPlate = m_scene->addRect(QRectF(), Qt::NoPen, plate);
    m_noiseFloorPlate->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    QColor ink = COLOR_NOISE_FLOOR;
    ink.setAlpha(255);
    m_noiseFloorText = addText(m_scene, QStringLiteral("Noise Floor: ") + dbmText(*median), fontSmall(), ink);
    m_noiseFloorY = y;
}

QRectF Spectrum2DWidget::pixelBox(const QGraphicsItem* item) const {
    return {viewportTransform().map(item->scenePos()), item->boundingRect().size()};
}

namespace {

// A plate item behind `text`, reaching kPlateMarginPx past it all round.
void putPlateUnder(QGraphicsRectItem* plate, const QGraphicsSimpleTextItem* text) {
    plate->setRect(text->boundingRect().adjusted(-kPlateMarginPx, -kPlateMarginPx, kPlateMarginPx, kPlateMarginPx));
    plate->setPos(text->pos());
    plate->setVisible(text->isVisible());
}

}  // namespace

// The texts inside the plot keep their pixel size while the scene is
// stretched, so their places are worked out in view pixels at the view's
// current scale, after the axis labels: first the read-out (what the user
// points at), then the noise floor's text, then the peak labels, each
// keeping clear of the texts placed before it and of the zoom indicator and
// the markers' texts.
void Spectrum2DWidget::placePlotTexts() {
    std::vector<QRectF> taken;
    for (const QGraphicsSimpleTextItem* label : m_levelLabels)
        if (label->isVisible()) taken.push_back(pixelBox(label));
    for (const auto& [label, lineX] : m_frequencyLabels) taken.push_back(pixelBox(label));
    for (const QGraphicsSimpleTextItem* text : m_fixedTexts) taken.push_back(pixelBox(text));
    placeCursorReadout(taken);
    placeNoiseFloorLabel(taken);
    placePeakLabels(taken);
}

// The read-out goes right of and above the cross, on its left where it would
// pass the plot's right edge, below it where it would pass the plot's top;
// where that place is taken or covers a peak's tip, to the first free one of
// the other three, then to those places moved sideways into the view. It
// stands on a plate, so a trace passing under it does not cross its text.
void Spectrum2DWidget::placeCursorReadout(std::vector<QRectF>& taken) {
    if (!m_cursorText) return;
    const double sx = transform().m11() > 0.0 ? transform().m11() : 1.0;
    const double sy = transform().m22() > 0.0 ? transform().m22() : 1.0;
    const QRectF text = m_cursorText->boundingRect();
    const SceneTextPlace usual =
        cursorReadoutPlace(m_cursorX, m_cursorY, text.width(), kPlotRight, kPlotTop, sx, sy);
    const double left = m_cursorX - (text.width() + kReadoutBesidePx) / sx, right = m_cursorX + kReadoutBesidePx / sx;
    const double above = m_cursorY - kReadoutAbovePx / sy, below = m_cursorY + kReadoutBelowPx / sy;
    std::vector<QPointF> scenePlaces;
    for (const double y : {usual.y, usual.y == above ? below : above})
        for (const double x : {usual.x, usual.x == right ? left : right}) scenePlaces.emplace_back(x, y);
    const QRectF within = QRectF(viewport()->rect());
    std::vector<QRectF> places;
    for (const QPointF& at : scenePlaces) places.emplace_back(viewportTransform().map(at), text.size());
    // The same places moved sideways just far enough to lie inside the view.
    const QTransform toScene = viewportTransform().inverted();
    for (size_t k = 0, n = places.size(); k < n; ++k) {
        QRectF moved = places[k];
        moved.moveLeft(std::clamp(moved.left(), within.left(), std::max(within.left(), within.right() - moved.width())));
        places.push_back(moved);
        scenePlaces.push_back(toScene.map(moved.topLeft()));
    }
    std::vector<QRectF> avoided = taken;
    for (const PeakItems& peak : m_peaks) avoided.push_back(viewportTransform().mapRect(peak.diamond->boundingRect()));
    std::optional<QRectF> free = firstFreePlace(places, within, avoided);
    if (!free) free = firstFreePlace(places, within, taken);
    const size_t chosen = free ? size_t(std::find(places.begin(), places.end(), *free) - places.begin()) : 0;
    m_cursorText->setPos(scenePlaces[chosen]);
    putPlateUnder(m_cursorPlate, m_cursorText);
    taken.push_back(places[chosen]);
}

// The noise floor's text goes right-aligned just above its line; where that
// is taken, left-aligned above it, then below the line at either end; with
// no free place it is left out while the read-out holds its place.
void Spectrum2DWidget::placeNoiseFloorLabel(std::vector<QRectF>& taken) {
    if (!m_noiseFloorText) return;
    const double sx = transform().m11() > 0.0 ? transform().m11() : 1.0;
    const double sy = transform().m22() > 0.0 ? transform().m22() : 1.0;
    const QRectF text = m_noiseFloorText->boundingRect();
    const double right = rightAlignedTextX(kPlotRight, text.width(), kNoiseFloorInsetPx, sx);
    const double left = kPlotLeft + kNoiseFloorInsetPx / sx;
    const double above = m_noiseFloorY - 14.0, below = m_noiseFloorY + kNoiseFloorBelowPx / sy;
    const std::vector<QPointF> scenePlaces{{right, above}, {left, above}, {right, below}, {left, below}};
    std::vector<QRectF> places;
    for (const QPointF& at : scenePlaces) places.emplace_back(viewportTransform().map(at), text.size());
    const std::optional<QRectF> free = firstFreePlace(places, QRectF(viewport()->rect()), taken);
    m_noiseFloorText->setVisible(free.has_value());
    const size_t chosen = free ? size_t(std::find(places.begin(), places.end(), *free) - places.begin()) : 0;
    m_noiseFloorText->setPos(scenePlaces[chosen]);
    putPlateUnder(m_noiseFloorPlate, m_noiseFloorText);
    if (free) taken.push_back(*free);
}

// Each peak's label is placed where it meets no other text and no peak's tip
// (placePeakLabels); a label placed over a trace gets a plate. A peak whose
// label finds no place shows neither label nor diamond.
void Spectrum2DWidget::placePeakLabels(std::vector<QRectF>& taken) {
    if (m_peaks.empty()) return;
    const QRectF plot = viewportTransform().mapRect(QRectF(kPlotLeft, kPlotTop, kPlotWidth, kPlotHeight));
    TraceSkyline traces(int(std::floor(plot.left())), int(std::ceil(plot.width())) + 2);
    for (const QPolygonF& line : m_traceLines) traces.add(viewportTransform().map(line));
    std::vector<QRectF> tips;
    std::vector<QSizeF> sizes;
    for (const PeakItems& peak : m_peaks) {
        tips.push_back(viewportTransform().mapRect(peak.diamond->boundingRect()));
        sizes.push_back(peak.text->boundingRect().size());
    }
    const std::vector<PeakLabelPlace> placed = QELTQuorvel::placePeakLabels(tips, sizes, plot, traces, taken,
                                                                            kMaxPeakLabels);
    const QTransform toScene = viewportTransform().inverted();
    for (size_t k = 0; k < m_peaks.size(); ++k) {
        const PeakItems& peak = m_peaks[k];
        peak.diamond->setVisible(placed[k].shown);
        peak.text->setVisible(placed[k].shown);
        if (placed[k].shown) peak.text->setPos(toScene.map(placed[k].box.topLeft()));
        putPlateUnder(peak.plate, peak.text);
        peak.plate->setVisible(placed[k].shown && placed[k].plated);
    }
}

QRect Spectrum2DWidget::noiseFloorTextRect() const {
    if (!m_noiseFloorText) return {};
    const QPoint topLeft = mapFromScene(m_noiseFloorText->pos());
    return {topLeft, m_noiseFloorText->boundingRect().size().toSize()};
}

void Spectrum2DWidget::drawCursorOverlay() {
    if (!m_cursorVisible || !(m_spans.view.widthHz() > 0.0) || !(m_rangeMaxDbm - m_rangeMinDbm > 0.0)) return;
    const double cx = xOf(m_cursorFreqHz);
    const double cy = yOf(m_cursorDbm);

    const QPen hair = plotPen(COLOR_CURSOR_LINE, 0.5, Qt::DashLine, true);
    m_scene->addLine(QLineF(cx, kPlotTop, cx, kPlotBottom), hair);
    m_scene->addLine(QLineF(kPlotLeft, cy, kPlotRight, cy), hair);

    QString readout = formatFrequency(m_cursorFreqHz) + QStringLiteral("  |  ") + dbmText(m_cursorDbm);
    const QString name = identifySignal(m_cursorFreqHz);
    if (!name.isEmpty()) readout += QStringLiteral("  |  ") + name;
    QColor plate = COLOR_BACKGROUND;
    plate.setAlpha(kTextPlateAlpha);
    m_cursorPlate = m_scene->addRect(QRectF(), Qt::NoPen, plate);
    m_cursorPlate->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    m_cursorText = addText(m_scene, readout, fontCursor(), COLOR_CURSOR_TEXT);
    m_cursorX = cx;
    m_cursorY = cy;

    const QPen cross = plotPen(QColor(255, 255, 255, 200), 1.5, Qt::SolidLine, true);
    m_scene->addLine(QLineF(cx - 5.0, cy, cx + 5.0, cy), cross);
    m_scene->addLine(QLineF(cx, cy - 5.0, cx, cy + 5.0), cross);
}

void Spectrum2DWidget::drawZoomIndicator() {
    const double dataSpan = m_spans.data.widthHz();
    const double viewSpan = m_spans.view.widthHz();
    if (!(dataSpan > 0.0) || !(viewSpan < dataSpan * kZoomIndicatorShare)) return;
    const QString label = QStringLiteral("Zoom: ") + formatFrequency(m_spans.view.startHz) + QStringLiteral(" - ") +
                          formatFrequency(m_spans.view.stopHz) + QStringLiteral(" (") +
                          QString::number(dataSpan / viewSpan, 'f', 1) + QStringLiteral("x)");
    auto* text = addText(m_scene, label, fontZoom(), COLOR_ZOOM_INDICATOR);
    text->setPos(kPlotRight - text->boundingRect().width() - 4.0, 22.0);
    m_fixedTexts.push_back(text);
}

// ---------------------------------------------------------------- mouse and wheel

void Spectrum2DWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPointF sp = mapToScene(event->position().toPoint());
        const double freqHz = frequencyAtScene(sp.x());
        const double dbm = levelAtScene(sp.y());
        {
            std::lock_guard<std::mutex> lock(m_dataMutex);
            m_dragging = true;
            m_dragStartHz = freqHz;
        }
        emit frequencyClicked(freqHz, dbm);
    }
    QGraphicsView::mousePressEvent(event);
}

void Spectrum2DWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        const QPointF sp = mapToScene(event->position().toPoint());
        double fromHz;
        {
            std::lock_guard<std::mutex> lock(m_dataMutex);
            m_dragging = false;
            fromHz = m_dragStartHz;
        }
        if (const auto range = dragSelection(fromHz, frequencyAtScene(sp.x()))) {
            emit frequencyRangeSelected(range->startHz, range->stopHz);
            zoomToFrequencyRange(range->startHz, range->stopHz);
        }
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void Spectrum2DWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPointF sp = mapToScene(event->position().toPoint());
    const bool inside = sp.x() >= kPlotLeft && sp.x() <= kPlotRight && sp.y() >= kPlotTop && sp.y() <= kPlotBottom;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_cursorVisible = inside;
        if (inside) {
            m_cursorFreqHz = frequencyAtScene(sp.x());
            m_cursorDbm = levelAtScene(sp.y());
        }
    }
    rebuildScene();
    QGraphicsView::mouseMoveEvent(event);
}

void Spectrum2DWidget::wheelEvent(QWheelEvent* event) {
    const double factor = event->angleDelta().y() > 0 ? kWheelZoomIn : kWheelZoomOut;
    const QPointF sp = mapToScene(event->position().toPoint());
    if (event->modifiers() & Qt::ControlModifier) {
        const double level = levelAtScene(sp.y());
        std::lock_guard<std::mutex> lock(m_dataMutex);
        std::tie(m_rangeMinDbm, m_rangeMaxDbm) = zoomLevelsAround(m_rangeMinDbm, m_rangeMaxDbm, level, factor);
    } else {
        const double centreHz = frequencyAtScene(sp.x());
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_spans.view = zoomViewAround(m_spans.view, m_spans.data, centreHz, factor);
    }
    rebuildScene();
    event->accept();
}

void Spectrum2DWidget::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    fitPlotInView();
    placeAxisLabels();
    placePlotTexts();
    notePaintedSceneTexts();
}

// The scene stretched over the view, with room added on the left where the
// level labels at the axis type would not fit beside the plot, and below
// it where the frequency labels would not fit under it: a narrow or short
// view gives up a little of the plot rather than shrinking them or letting
// them run into it (over its frame line and its traces).
void Spectrum2DWidget::fitPlotInView() {
    const QFontMetricsF fm(fontAxis());
    double widest = 0.0;
    for (const QGraphicsSimpleTextItem* label : m_levelLabels) widest = std::max(widest, fm.horizontalAdvance(label->text()));
    const double room = widest > 0.0 ? widest + kAxisLabelGapPx + kLevelLabelEdgePx : 0.0;
    const double extra = levelLabelRoomScene(kSceneWidth, kPlotLeft, viewport()->width(), room);
    // The same sum upright: the margin under the plot against the row's height.
    const double rowRoom = m_frequencyLabels.empty() ? 0.0 : kFrequencyRowBelowPx + fm.height() + 1.0 + kFrequencyRowEdgePx;
    const double below = levelLabelRoomScene(kSceneHeight, kSceneHeight - kPlotBottom, viewport()->height(), rowRoom);
    const QRectF shown(-extra, 0.0, kSceneWidth + extra, kSceneHeight + below);
    if (sceneRect() != shown) setSceneRect(shown);
    fitInView(shown, Qt::IgnoreAspectRatio);
}

// The labels keep their pixel size while the scene is stretched: the level
// labels end a few pixels left of the plot, however narrow the view, and the
// frequency labels keep under the plot, inside the view at its bottom edge.
void Spectrum2DWidget::placeAxisLabels() {
    const double sx = transform().m11() > 0.0 ? transform().m11() : 1.0;
    const double sy = transform().m22() > 0.0 ? transform().m22() : 1.0;
    // A view too narrow for the axis type gets smaller type, down to a floor.
    QFont levelFont = fontAxis();
    const double room = kPlotLeft * sx - kAxisLabelGapPx;
    auto widest = [&] {
        const QFontMetricsF fm(levelFont);
        double most = 0.0;
        for (const QGraphicsSimpleTextItem* label : m_levelLabels) most = std::max(most, fm.horizontalAdvance(label->text()));
        return most;
    };
    while (levelFont.pointSize() > kSmallestAxisPoints && widest() > room) levelFont.setPointSize(levelFont.pointSize() - 1);
    // The frequency labels under the plot, lifted inside the view's bottom
    // edge in a short view.
    double frequencyRowY = std::numeric_limits<double>::infinity();
    const double sceneBottom = sceneRect().bottom();
    for (const auto& [label, lineX] : m_frequencyLabels) {
        const QRectF box = label->boundingRect();
        const double x = std::min(lineX - 20.0, rightAlignedTextX(kSceneWidth, box.width(), 1.0, sx));
        const double y = std::min(kPlotBottom + std::max(kFrequencyRowBelowScene, kFrequencyRowBelowPx / sy),
                                  sceneBottom - (box.height() + kFrequencyRowEdgePx) / sy);
        label->setPos(std::max(x, kPlotLeft), y);
        frequencyRowY = std::min(frequencyRowY, y);
    }
    // The level labels keep above that row: the label of the plot's bottom
    // line beside the frequency at its left edge would read as one text
    // ("-120 dBm 0 Hz"). A label shows only where its line still passes
    // through it: one lifted further would name the line above. A short
    // view labels every second (third, ...) line, evenly: the lines whose
    // level is a multiple of that many steps ("-120", "-100", "-80"), the
    // fewest skipped that keeps each label clear of the one below it;
    // none is shown that would be cut at the view's top.
    const double rowTopPx = std::isfinite(frequencyRowY) ? mapFromScene(QPointF(0.0, frequencyRowY)).y()
                                                         : std::numeric_limits<double>::infinity();
    const double stepDb = amplitudeGridStepDb(m_rangeMaxDbm - m_rangeMinDbm);
    struct Place {
        double topPx = 0.0, height = 0.0;
        bool usable = false;
        long long stepIndex = 0;  // the level in grid steps, counted from 0 dBm where it lies on one
    };
    std::vector<Place> places(m_levelLabels.size());
    for (size_t i = 0; i < m_levelLabels.size(); ++i) {
        QGraphicsSimpleTextItem* label = m_levelLabels[i];
        if (label->font() != levelFont) label->setFont(levelFont);
        const double height = label->boundingRect().height();
        const double x = rightAlignedTextX(kPlotLeft, label->boundingRect().width(), kAxisLabelGapPx, sx);
        // Positions are shown on whole pixels: a pixel more than the spacing
        // keeps the rounding from taking the gap away.
        const double lowestY = std::min(sceneBottom - (height + 1.0) / sy,
                                        frequencyRowY - (height + kLevelLabelSpacingPx + 1.0) / sy);
        const double lineY = label->data(kLevelLabelLineYKey).toDouble();
        label->setPos(std::max(x, sceneRect().left()), std::min(lineY - kLevelLabelAboveLine, lowestY));
        const double topPx = mapFromScene(label->pos()).y();
        const double linePx = mapFromScene(QPointF(0.0, lineY)).y();
        const double steps = (m_rangeMinDbm + double(i) * stepDb) / stepDb;
        const bool onAStep = std::abs(steps - std::round(steps)) < 1e-6;
        places[i] = {topPx, height, linePx >= topPx && linePx <= topPx + height && topPx >= 0.0,
                     onAStep ? std::llround(steps) : static_cast<long long>(i)};
    }
    const auto shownEvery = [&](long long every) {
        std::vector<bool> shown(places.size(), false);
        double belowTopPx = rowTopPx;
        for (size_t i = 0; i < places.size(); ++i) {
            if (((places[i].stepIndex % every) + every) % every != 0 || !places[i].usable) continue;
            if (places[i].topPx + places[i].height + kLevelLabelSpacingPx > belowTopPx) return std::vector<bool>{};
            shown[i] = true;
            belowTopPx = places[i].topPx;
        }
        return shown;
    };
    std::vector<bool> shown;
    for (long long every = 1; every <= static_cast<long long>(places.size()) && shown.empty(); ++every) shown = shownEvery(every);
    for (size_t i = 0; i < m_levelLabels.size(); ++i) m_levelLabels[i]->setVisible(i < shown.size() && shown[i]);
}

// The scene's texts as the view shows them, noted on the viewport that draws them.
void Spectrum2DWidget::notePaintedSceneTexts() {
    if (!paintedTextsRecorded()) return;
    const auto box = [this](const QGraphicsSimpleTextItem* text) {
        return QRect(mapFromScene(text->scenePos()), text->boundingRect().size().toSize());
    };
    QList<QRect> boxes;
    for (const QGraphicsItem* item : m_scene->items())
        if (const auto* text = qgraphicsitem_cast<const QGraphicsSimpleTextItem*>(item); text && text->isVisible())
            boxes << box(text);
    notePaintedTexts(viewport(), boxes);
    // What the texts inside the plot keep clear of: the peaks' diamonds and
    // the traces; and which of them stand on a plate.
    QList<QRect> marks, plates;
    const auto plateBox = [&box](const QGraphicsSimpleTextItem* text) {
        const int m = int(kPlateMarginPx);
        return box(text).adjusted(-m, -m, m, m);
    };
    for (const PeakItems& peak : m_peaks) {
        if (peak.diamond->isVisible()) marks << viewportTransform().mapRect(peak.diamond->boundingRect()).toAlignedRect();
        if (peak.plate->isVisible()) plates << plateBox(peak.text);
    }
    if (m_cursorText) plates << plateBox(m_cursorText);
    if (m_noiseFloorText && m_noiseFloorText->isVisible()) plates << plateBox(m_noiseFloorText);
    QList<QPolygonF> lines;
    for (const QPolygonF& line : m_traceLines) lines << viewportTransform().map(line);
    notePaintedMarks(viewport(), marks);
    notePaintedPlates(viewport(), plates);
    notePaintedLines(viewport(), lines);
}

// ---------------------------------------------------------------- context menu

void Spectrum2DWidget::contextMenuEvent(QContextMenuEvent* event) {
    auto menu = buildContextMenu();
    runMenuAction(menu->exec(event->globalPos()));
}

std::unique_ptr<QMenu> Spectrum2DWidget::buildContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    const auto add = [&menu](const QString& text, MenuEntry entry) {
        QAction* action = menu->addAction(text);
        action->setData(static_cast<int>(entry));
        return action;
    };
    const auto addToggle = [&add](const QString& text, MenuEntry entry, bool checked) {
        QAction* action = add(text, entry);
        action->setCheckable(true);
        action->setChecked(checked);
        return action;
    };

    std::lock_guard<std::mutex> lock(m_dataMutex);
    add(QStringLiteral("Zoom In (2x)"), MenuEntry::ZoomIn);
    add(QStringLiteral("Zoom Out (2x)"), MenuEntry::ZoomOut);
    add(QStringLiteral("Reset Zoom (Full Spectrum)"), MenuEntry::ResetZoom);
    menu->addSeparator();
    addToggle(QStringLiteral("Toggle Max Hold"), MenuEntry::ToggleMaxHold, m_maxHoldEnabled);
    addToggle(QStringLiteral("Toggle Average Trace"), MenuEntry::ToggleAverage, m_averageEnabled);
    addToggle(QStringLiteral("Toggle Peak Labels"), MenuEntry::TogglePeakLabels, m_peakLabelsVisible);
    addToggle(QStringLiteral("Toggle Noise Floor"), MenuEntry::ToggleNoiseFloor, m_noiseFloorVisible);
    menu->addSeparator();
    add(QStringLiteral("Place Marker Here"), MenuEntry::PlaceMarker)->setEnabled(m_cursorVisible);
    add(QStringLiteral("Clear All Markers"), MenuEntry::ClearMarkers)->setEnabled(!m_markers.empty());
    menu->addSeparator();
    add(QStringLiteral("Analyze Peak at Cursor"), MenuEntry::AnalyzePeak)
        ->setEnabled(m_cursorVisible && !m_traces.live().empty());
    add(QStringLiteral("Copy Frequency"), MenuEntry::CopyFrequency)->setEnabled(m_cursorVisible);
    add(QStringLiteral("Identify Signal"), MenuEntry::IdentifySignal)->setEnabled(m_cursorVisible);
    menu->addSeparator();
    add(QStringLiteral("Export as PNG"), MenuEntry::ExportPng);
    add(QStringLiteral("Export as SVG"), MenuEntry::ExportSvg);
    return menu;
}

void Spectrum2DWidget::runMenuAction(QAction* chosen) {
    if (!chosen || !chosen->data().isValid()) return;
    const bool checked = chosen->isChecked();
    switch (static_cast<MenuEntry>(chosen->data().toInt())) {
    case MenuEntry::ZoomIn:
        zoomIn();
        break;
    case MenuEntry::ZoomOut:
        zoomOut();
        break;
    case MenuEntry::ResetZoom:
        resetZoom();
        break;
    case MenuEntry::ToggleMaxHold: {
        {
            std::lock_guard<std::mutex> lock(m_dataMutex);
            m_maxHoldEnabled = checked;
            if (!checked) m_traces.clearMaxHold();
        }
        rebuildScene();
        break;
    }
    case MenuEntry::ToggleAverage: {
        {
            std::lock_guard<std::mutex> lock(m_dataMutex);
            m_averageEnabled = checked;
            if (!checked) m_traces.clearAverage();
        }
        rebuildScene();
        break;
    }
    case MenuEntry::TogglePeakLabels: {
        {
            std::lock_guard<std::mutex> lock(m_dataMutex);
            m_peakLabelsVisible = checked;
        }
        rebuildScene();
        break;
    }
    case MenuEntry::ToggleNoiseFloor:
        setNoiseFloorVisible(checked);
        break;
    case MenuEntry::PlaceMarker:
        addMarkerAtCursor();
        break;
    case MenuEntry::ClearMarkers:
        clearMarkers();
        break;
    case MenuEntry::AnalyzePeak: {
        double peakHz = 0.0, peakDbm = 0.0;
        if (!findNearestPeak(m_cursorFreqHz, peakHz, peakDbm)) break;
        const QString name = identifySignal(peakHz);
        QString line = QStringLiteral("Peak analysis: ") + formatFrequency(peakHz) + QStringLiteral(" at ") +
                       QString::fromStdString(std::to_string(peakDbm)) + QStringLiteral(" dBm");
        if (!name.isEmpty()) line += QStringLiteral(" - ") + name;
        QUORVEL_LOG_INFO(line.toStdString());
        emit peakSelected(peakHz, peakDbm);
        break;
    }
    case MenuEntry::CopyFrequency: {
        const QString text = formatFrequency(m_cursorFreqHz);
        QGuiApplication::clipboard()->setText(text);
        QUORVEL_LOG_INFO((QStringLiteral("Copied frequency to clipboard: ") + text).toStdString());
        break;
    }
    case MenuEntry::IdentifySignal: {
        QString name = identifySignal(m_cursorFreqHz);
        if (name.isEmpty()) name = QStringLiteral("Unknown");
        QUORVEL_LOG_INFO((QStringLiteral("Signal identification at ") + formatFrequency(m_cursorFreqHz) +
                              QStringLiteral(": ") + name).toStdString());
        break;
    }
    case MenuEntry::ExportPng: {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Spectrum as PNG"),
                                                          QStringLiteral("spectrum_capture.png"),
                                                          QStringLiteral("PNG Images (*.png)"));
        if (!path.isEmpty()) exportPng(path);
        break;
    }
    case MenuEntry::ExportSvg: {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Spectrum as SVG"),
                                                          QStringLiteral("spectrum_capture.svg"),
                                                          QStringLiteral("SVG Files (*.svg)"));
        if (!path.isEmpty()) exportSvg(path);
        break;
    }
    }
}

// ---------------------------------------------------------------- export

bool Spectrum2DWidget::exportPng(const QString& path) {
    QPixmap pixmap(static_cast<int>(kSceneWidth), static_cast<int>(kSceneHeight));
    pixmap.fill(COLOR_BACKGROUND);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        m_scene->render(&painter, QRectF(pixmap.rect()), m_scene->sceneRect(), Qt::KeepAspectRatio);
    }
    if (!pixmap.save(path)) {
        QUORVEL_LOG_ERROR((QStringLiteral("Failed to export PNG to: ") + path).toStdString());
        return false;
    }
    QUORVEL_LOG_INFO((QStringLiteral("Exported PNG to: ") + path).toStdString());
    return true;
}

bool Spectrum2DWidget::exportSvg(const QString& path) {
    // Written through a save file: a failed write leaves any earlier file
    // untouched and is reported, instead of a truncated SVG.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        QSvgGenerator generator;
        generator.setOutputDevice(&file);
        generator.setSize(QSize(static_cast<int>(kSceneWidth), static_cast<int>(kSceneHeight)));
        generator.setViewBox(QRectF(0, 0, kSceneWidth, kSceneHeight));
        generator.setTitle(QStringLiteral("QELT-QuorvelTovrin Spectrum Capture"));
        generator.setDescription(QStringLiteral("Spectrum analysis exported from QELT-QuorvelTovrin Tactical Trovner"));
        QPainter painter;
        ok = painter.begin(&generator);
        if (ok) {
            m_scene->render(&painter);
            ok = painter.end();
        }
        ok = ok && file.commit();
    }
    if (!ok) {
        QUORVEL_LOG_ERROR((QStringLiteral("Failed to export SVG to: ") + path + QStringLiteral(" (") +
                               file.errorString() + QLatin1Char(')')).toStdString());
        return false;
    }
    QUORVEL_LOG_INFO((QStringLiteral("Exported SVG to: ") + path).toStdString());
    return true;
}

// ---------------------------------------------------------------- read-outs

SpectrumSpan Spectrum2DWidget::dataSpan() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_spans.data; }
SpectrumSpan Spectrum2DWidget::viewSpan() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_spans.view; }
std::pair<double, double> Spectrum2DWidget::dbRange() const {
    std::lock_guard<std::mutex> l(m_dataMutex);
    return {m_rangeMinDbm, m_rangeMaxDbm};
}
std::vector<double> Spectrum2DWidget::liveTrace() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_traces.live(); }
std::vector<double> Spectrum2DWidget::maxHoldTrace() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_traces.maxHold(); }
std::vector<double> Spectrum2DWidget::averageTrace() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_traces.average(); }
int Spectrum2DWidget::averageCount() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_traces.averageCount(); }
std::vector<Spectrum2DWidget::Marker> Spectrum2DWidget::markers() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_markers; }
bool Spectrum2DWidget::maxHoldEnabled() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_maxHoldEnabled; }
bool Spectrum2DWidget::averageEnabled() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_averageEnabled; }
bool Spectrum2DWidget::peakLabelsVisible() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_peakLabelsVisible; }
bool Spectrum2DWidget::noiseFloorVisible() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_noiseFloorVisible; }
bool Spectrum2DWidget::cursorVisible() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_cursorVisible; }
double Spectrum2DWidget::cursorFrequencyHz() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_cursorFreqHz; }
double Spectrum2DWidget::cursorLevelDbm() const { std::lock_guard<std::mutex> l(m_dataMutex); return m_cursorDbm; }

}  // namespace QELTQuorvel
