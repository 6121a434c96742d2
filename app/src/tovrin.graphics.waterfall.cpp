// Waterfall display widget: OpenGL bands, painter overlay, pointer, wheel,
// context menu and exports. The logic it draws from lives in the model.
#include "tovrin.graphics.waterfall.h"
#include "tovrin.ui.shown.pace.h"
#include "tovrin.ui.shown.text.h"

#include "quorvel.fixed.font.qt.h"
#include "quorvel.logging.engine.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QSurfaceFormat>
#include <QSvgGenerator>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

#define QUORVEL_LOG_MODULE kLogModule

namespace QELTQuorvel {

namespace {

constexpr char kLogModule[] = "waterfall";

// Colours of the overlay.
const QColor kLabelColor(140, 150, 170, 255);
const QColor kAccentColor(0, 188, 212, 255);
const QColor kGridColor(30, 40, 60, 120);
const QColor kReadoutBackground(10, 14, 26, 200);
const QColor kSelectionFill(0, 188, 212, 40);
const QColor kMarkerColor(255, 193, 7, 255);

constexpr int kMinimumWidthPx = 320;
constexpr int kMinimumHeightPx = 200;
constexpr int kSamplesPerPixel = 4;
constexpr int kColorBarMinHeightPx = 81;      // below this the bar is left out
constexpr int kSelectionMinWidthPx = 11;      // narrower drags are taken as slips

const char kNoDeviceTitle[] = "Waterfall — no supported device connected";
const char kNoDeviceBody[] =
    "Shows only real captured spectrum — no simulated signals.\n"
    "\n"
    "Connect a supported device:\n"
    "    • TinySA4 (USB)        • RF Explorer (USB)\n"
    "    • Nooelec RTL-SDR      • GQ EMF-390 v2 (USB)\n"
    "\n"
    "More devices added on request as funding allows (self-funded).";

std::string fixed6(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// The plot's margins are laid out for 9- and 11-point type at 72 dots per
// inch, where a point is one pixel; sizing in pixels keeps the labels inside
// their margins on screens of any dot density.
constexpr int kPlotFontPx = 9;
constexpr int kTitleFontPx = 11;

// Axis labels and read-outs keep their digits in place: the fixed face.
QFont plotFont() {
    QFont font = fixedFont();
    font.setPixelSize(kPlotFontPx);
    return font;
}

// The notice before the first line is prose: the application's own face.
QFont noticeFont(int pixelSize) {
    QFont font;
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

WaterfallWidget::WaterfallWidget(QWidget* parent) : QOpenGLWidget(parent) {
    buildAirSpyGradient();
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(1);
    format.setSamples(kSamplesPerPixel);
    setFormat(format);
    setMinimumSize(kMinimumWidthPx, kMinimumHeightPx);
    setMouseTracking(true);
    // Every frame clears the whole view first: a repaint need not paint the
    // widgets behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_dataRepaint = new PacedRepaint(this);
}

WaterfallWidget::~WaterfallWidget() {
    if (m_bandTexture != 0 && context()) {
        makeCurrent();
        glDeleteTextures(1, &m_bandTexture);
        doneCurrent();
    }
    QUORVEL_LOG_INFO("WaterfallWidget destroyed");
}

// ---------------------------------------------------------------- data and setters

void WaterfallWidget::addSpectrumLine(const std::vector<double>& bins, double startHz, double stopHz) {
    if (!m_model.addLine(bins, startHz, stopHz, std::chrono::system_clock::now())) return;
    m_dataRepaint->request();
}

void WaterfallWidget::clearHistory() {
    m_model.clearRows();
    m_dataRepaint->request();
}

void WaterfallWidget::setFrequencyRange(double startHz, double stopHz) {
    m_model.setFrequencyRange(startHz, stopHz);
    update();
}

void WaterfallWidget::setDbRange(double minDbm, double maxDbm) {
    m_rangeMinDbm = minDbm;
    m_rangeMaxDbm = maxDbm;
    update();
}

void WaterfallWidget::setHistoryDepth(int rows) {
    m_model.setHistoryDepth(rows);
    update();
}

void WaterfallWidget::setGradient(const WaterfallGradient& stops) {
    m_gradientStops = stops;
    m_barDirty = true;
    update();
}

void WaterfallWidget::buildAirSpyGradient() {
    m_gradientStops = airSpyGradient();
    m_barDirty = true;
}

void WaterfallWidget::setStreamDirection(int direction) {
    m_streamDirection = direction == 0 ? 0 : 1;
    update();
}

void WaterfallWidget::setCursorVisible(bool visible) {
    m_cursorVisible = visible;
    update();
}

// ---------------------------------------------------------------- zoom

void WaterfallWidget::finishZoom(const WaterfallZoomChange& change) {
    emit zoomChanged(change.view.startHz, change.view.stopHz);
    update();
}

void WaterfallWidget::zoomIn() {
    const WaterfallZoomChange change = m_model.zoomIn();
    if (!change.changed) return;
    finishZoom(change);
    QUORVEL_LOG_INFO("Zoom in: " + fixed6(change.zoomFactor) + "x");
}

void WaterfallWidget::zoomOut() {
    const WaterfallZoomChange change = m_model.zoomOut();
    finishZoom(change);
    QUORVEL_LOG_INFO("Zoom out: " + fixed6(change.zoomFactor) + "x");
}

void WaterfallWidget::resetZoom() {
    finishZoom(m_model.resetZoom());
    QUORVEL_LOG_INFO("Zoom reset to full range");
}

void WaterfallWidget::zoomToRange(double startHz, double stopHz) {
    const WaterfallZoomChange change = m_model.zoomToRange(startHz, stopHz);
    if (!change.changed) return;
    finishZoom(change);
    QUORVEL_LOG_INFO("Zoom to range: " + fixed6(change.view.startHz) + " - " + fixed6(change.view.stopHz) + " Hz");
}

// ---------------------------------------------------------------- pointer

void WaterfallWidget::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const WaterfallGeometry geo = geometryNow();
    if (event->button() == Qt::LeftButton && geo.insidePlotX(pos.x())) {
        if (event->modifiers() & Qt::ShiftModifier) {
            m_selecting = true;
            m_selectionStart = pos;
            m_selectionEnd = pos;
            QUORVEL_LOG_INFO("Selection started for zoom-to-region");
        } else if (m_model.zoomed()) {
            m_dragging = true;
            m_dragStartPos = pos;
            m_dragStartViewHz = m_model.view().startHz;
            setCursor(Qt::ClosedHandCursor);
        }
    }
    QOpenGLWidget::mousePressEvent(event);
}

void WaterfallWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const WaterfallGeometry geo = geometryNow();
    const WaterfallSpan view = m_model.view();
    if (geo.insidePlotX(pos.x())) {
        m_hoverFreqHz = geo.frequencyAt(pos.x(), view);
        m_hoverValid = true;
    } else {
        m_hoverValid = false;
    }
    if (m_selecting) {
        m_selectionEnd = pos;
    } else if (m_dragging && geo.plotWidth() >= 1) {
        // Dragging moves the picture with the pointer, whichever way the axis runs.
        const double perPixel = view.width() / geo.plotWidth() * (geo.mirrored() ? -1.0 : 1.0);
        finishZoom(m_model.panTo(m_dragStartViewHz + perPixel * (m_dragStartPos.x() - pos.x())));
    }
    update();
    QOpenGLWidget::mouseMoveEvent(event);
}

void WaterfallWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        const WaterfallGeometry geo = geometryNow();
        if (m_selecting) {
            m_selecting = false;
            const QRect r = QRect(m_selectionStart, m_selectionEnd).normalized();
            const WaterfallSpan view = m_model.view();
            double f1 = geo.frequencyAt(r.left(), view);
            double f2 = geo.frequencyAt(r.right(), view);
            if (f1 > f2) std::swap(f1, f2);
            if (r.width() >= kSelectionMinWidthPx) {
                emit frequencyRangeSelected(f1, f2);
                zoomToRange(f1, f2);
            }
            update();
        } else if (m_dragging) {
            m_dragging = false;
            setCursor(Qt::ArrowCursor);
        } else {
            emit frequencyClicked(geo.frequencyAt(pos.x(), m_model.view()), currentLevel());
        }
    }
    QOpenGLWidget::mouseReleaseEvent(event);
}

void WaterfallWidget::wheelEvent(QWheelEvent* event) {
    const int x = static_cast<int>(std::trunc(event->position().x()));
    const WaterfallGeometry geo = geometryNow();
    if (!geo.insidePlotX(x)) {
        QOpenGLWidget::wheelEvent(event);
        return;
    }
    const double pointerHz = geo.frequencyAt(x, m_model.view());
    finishZoom(m_model.wheelZoom(pointerHz, event->angleDelta().y() > 0));
    event->accept();
}

// ---------------------------------------------------------------- context menu

void WaterfallWidget::placeMarker(double freqHz, double dbm) {
    m_markers.push_back({freqHz, dbm});
    emit markerPlaced(freqHz, dbm);
    update();
}

QMenu* WaterfallWidget::createContextMenu(double c, double level) {
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("Zoom In (2x)")), &QAction::triggered, this, [this, c] {
        const WaterfallSpan view = m_model.view();
        const WaterfallSpan data = m_model.data();
        const double s = std::max(view.width() / 2.0, WaterfallModel::kMinimumSpanHz);
        double start = c - s / 2.0;
        double stop = c + s / 2.0;
        if (start < data.startHz) {
            start = data.startHz;
            stop = data.startHz + s;
        }
        if (stop > data.stopHz) {
            start = data.stopHz - s;
            stop = data.stopHz;
        }
        zoomToRange(start, stop);
    });
    connect(menu->addAction(QStringLiteral("Zoom Out (2x)")), &QAction::triggered, this, &WaterfallWidget::zoomOut);
    menu->addAction(QStringLiteral("Zoom to Selection"))->setEnabled(false);
    QAction* reset = menu->addAction(QStringLiteral("Reset Zoom (Full Range)"));
    reset->setEnabled(m_model.zoomed());
    connect(reset, &QAction::triggered, this, &WaterfallWidget::resetZoom);
    menu->addSeparator();

    connect(menu->addAction(QStringLiteral("Place Marker Here")), &QAction::triggered, this, [this, c, level] {
        placeMarker(c, level);
        QUORVEL_LOG_INFO("Marker placed at " + fixed6(c) + " Hz (" + fixed6(level) + " dBm)");
    });
    QAction* clear = menu->addAction(QStringLiteral("Clear All Markers"));
    clear->setEnabled(!m_markers.empty());
    connect(clear, &QAction::triggered, this, [this] {
        m_markers.clear();
        update();
        QUORVEL_LOG_INFO("All markers cleared");
    });
    menu->addSeparator();

    connect(menu->addAction(QStringLiteral("Analyze Frequency")), &QAction::triggered, this, [this, c, level] {
        const QString text = QStringLiteral("Frequency Analysis\n==================\nFrequency: %1\nEstimated Power: %2 dBm\n"
                                            "Zoom Level: %3x\n\n%4")
                                 .arg(formatFrequency(c), QString::number(level, 'f', 1),
                                      QString::number(m_model.zoomFactor(), 'f', 1), describeFrequencyBand(c));
        QMessageBox::information(this, QStringLiteral("Frequency Analysis - QuorvelTovrin"), text);
        QUORVEL_LOG_INFO("Frequency analysis at " + fixed6(c) + " Hz");
    });
    connect(menu->addAction(QStringLiteral("Copy Frequency to Clipboard")), &QAction::triggered, this, [c] {
        const QString text = QString::number(c, 'f', 0) + QStringLiteral(" Hz");
        QGuiApplication::clipboard()->setText(text);
        QUORVEL_LOG_INFO("Frequency copied to clipboard: " + text.toStdString());
    });
    menu->addSeparator();

    QAction* leftToRight = menu->addAction(QStringLiteral("Stream Left to Right (EU)"));
    leftToRight->setCheckable(true);
    leftToRight->setChecked(m_streamDirection == 0);
    connect(leftToRight, &QAction::triggered, this, [this] {
        setStreamDirection(0);
        QUORVEL_LOG_INFO("Stream direction set to Left-to-Right (EU)");
    });
    QAction* rightToLeft = menu->addAction(QStringLiteral("Stream Right to Left (US)"));
    rightToLeft->setCheckable(true);
    rightToLeft->setChecked(m_streamDirection == 1);
    connect(rightToLeft, &QAction::triggered, this, [this] {
        setStreamDirection(1);
        QUORVEL_LOG_INFO("Stream direction set to Right-to-Left (US)");
    });
    menu->addSeparator();

    connect(menu->addAction(QStringLiteral("Set as Watch Frequency")), &QAction::triggered, this, [this, c, level] {
        QUORVEL_LOG_INFO("Watch frequency set: " + fixed6(c) + " Hz");
        placeMarker(c, level);
    });
    connect(menu->addAction(QStringLiteral("Export Waterfall as PNG")), &QAction::triggered, this,
            [this] { exportWithDialog(false); });
    connect(menu->addAction(QStringLiteral("Export Waterfall as SVG")), &QAction::triggered, this,
            [this] { exportWithDialog(true); });
    return menu;
}

void WaterfallWidget::contextMenuEvent(QContextMenuEvent* event) {
    const double c = geometryNow().frequencyAt(event->pos().x(), m_model.view());
    QMenu* menu = createContextMenu(c, currentLevel());
    menu->exec(event->globalPos());
    delete menu;
}

// ---------------------------------------------------------------- exports

void WaterfallWidget::exportWithDialog(bool svg) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString path =
        svg ? QFileDialog::getSaveFileName(this, QStringLiteral("Export Waterfall as SVG"),
                                           QStringLiteral("waterfall_%1.svg").arg(stamp),
                                           QStringLiteral("SVG Images (*.svg)"))
            : QFileDialog::getSaveFileName(this, QStringLiteral("Export Waterfall as PNG"),
                                           QStringLiteral("waterfall_%1.png").arg(stamp),
                                           QStringLiteral("PNG Images (*.png)"));
    if (path.isEmpty()) return;
    const bool ok = svg ? exportSvg(path) : exportPng(path);
    if (!ok)
        QMessageBox::warning(this, QStringLiteral("Export failed"),
                             QStringLiteral("The waterfall could not be written to\n%1").arg(path));
}

bool WaterfallWidget::exportPng(const QString& path) {
    const QImage picture = grabFramebuffer();
    if (picture.isNull() || !picture.save(path)) {
        QUORVEL_LOG_INFO("Failed to export PNG: " + path.toStdString());
        return false;
    }
    QUORVEL_LOG_INFO("Waterfall exported as PNG: " + path.toStdString());
    return true;
}

bool WaterfallWidget::exportSvg(const QString& path) {
    QSvgGenerator generator;
    generator.setFileName(path);
    generator.setSize(size());
    generator.setViewBox(QRect(0, 0, width(), height()));
    generator.setTitle(QStringLiteral("QuorvelTovrin Waterfall Export"));
    generator.setDescription(QStringLiteral("Exported from QELT-QuorvelTovrin Tactical Trovner"));
    QPainter painter;
    if (!painter.begin(&generator)) {
        QUORVEL_LOG_INFO("Failed to export SVG: " + path.toStdString());
        return false;
    }
    render(&painter, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    if (!painter.end()) {
        QUORVEL_LOG_INFO("Failed to export SVG: " + path.toStdString());
        return false;
    }
    QUORVEL_LOG_INFO("Waterfall exported as SVG: " + path.toStdString());
    return true;
}

// ---------------------------------------------------------------- OpenGL

void WaterfallWidget::initializeGL() {
    initializeOpenGLFunctions();
    glClearColor(10 / 255.0f, 14 / 255.0f, 26 / 255.0f, 1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // Rows of cells travel as one texture per block of like rows, each texel
    // one cell, sampled without smoothing.
    GLint maxTexels = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexels);
    m_maxTextureTexels = static_cast<size_t>(std::max(0, maxTexels));
    glGenTextures(1, &m_bandTexture);
    glBindTexture(GL_TEXTURE_2D, m_bandTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    QUORVEL_LOG_INFO("OpenGL initialized for waterfall display");
}

void WaterfallWidget::resizeGL(int w, int h) {
    const qreal ratio = devicePixelRatioF();
    glViewport(0, 0, static_cast<GLsizei>(w * ratio), static_cast<GLsizei>(h * ratio));
    ::glMatrixMode(GL_PROJECTION);
    ::glLoadIdentity();
    ::glOrtho(0.0, w, h, 0.0, -1.0, 1.0);
    ::glMatrixMode(GL_MODELVIEW);
    ::glLoadIdentity();
}

void WaterfallWidget::paintGL() {
    glClear(GL_COLOR_BUFFER_BIT);
    const WaterfallGeometry geo = geometryNow();
    if (geo.drawable()) {
        const WaterfallSnapshot snap = m_model.snapshot();
        paintBands(snap, geo);
        paintOverlay(snap, geo);
    } else {
        notePaintedTexts(this, {});
    }
    ++m_paintCount;
}

void WaterfallWidget::paintBands(const WaterfallSnapshot& snap, const WaterfallGeometry& geo) {
    m_colorCache.setLook(m_gradientStops, m_rangeMinDbm, m_rangeMaxDbm);
    m_colorCache.retainOnly(snap.rows);
    buildWaterfallBandImages(snap.rows, snap.view, geo, m_colorCache, m_maxTextureTexels, m_bandImages);
    buildWaterfallQuads(snap.rows, snap.view, geo, m_gradientStops, m_rangeMinDbm, m_rangeMaxDbm, m_quads,
                        m_maxTextureTexels);
    if (m_bandImages.empty() && m_quads.quadCount() == 0) return;

    // The previous frame's painter leaves its own program, buffers and
    // attribute arrays behind; the fixed-function path needs them cleared.
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (GLuint attribute = 0; attribute < 3; ++attribute) glDisableVertexAttribArray(attribute);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);  // cells are opaque; a NaN cell is cut out by the alpha test
    resizeGL(geo.width(), geo.height());

    if (!m_bandImages.empty()) {
        glActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, m_bandTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        ::glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        ::glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        ::glEnable(GL_ALPHA_TEST);
        ::glAlphaFunc(GL_GREATER, 0.5f);
        for (const WaterfallBandImage& image : m_bandImages) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.widthTexels, image.heightTexels, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, image.texels.data());
            ::glBegin(GL_QUADS);
            ::glTexCoord2f(image.uLeft, 0.0f);
            ::glVertex2f(image.left, image.top);
            ::glTexCoord2f(image.uRight, 0.0f);
            ::glVertex2f(image.right, image.top);
            ::glTexCoord2f(image.uRight, 1.0f);
            ::glVertex2f(image.right, image.bottom);
            ::glTexCoord2f(image.uLeft, 1.0f);
            ::glVertex2f(image.left, image.bottom);
            ::glEnd();
        }
        ::glDisable(GL_ALPHA_TEST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }

    if (m_quads.quadCount() > 0) {
        ::glEnableClientState(GL_VERTEX_ARRAY);
        ::glEnableClientState(GL_COLOR_ARRAY);
        ::glVertexPointer(2, GL_FLOAT, 0, m_quads.vertices.data());
        ::glColorPointer(3, GL_UNSIGNED_BYTE, 0, m_quads.colors.data());
        glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(m_quads.quadCount() * 4));
        ::glDisableClientState(GL_COLOR_ARRAY);
        ::glDisableClientState(GL_VERTEX_ARRAY);
    }
    glEnable(GL_BLEND);
}

const QImage& WaterfallWidget::colorBarImage(int heightPx) {
    constexpr int kBarWidthPx = 16;
    if (m_barDirty || m_barImage.height() != heightPx) {
        m_barImage = QImage(kBarWidthPx, heightPx, QImage::Format_RGB32);
        for (int j = 0; j < heightPx; ++j) {
            const QRgb rgb = gradientBarColorAt(m_gradientStops, 1.0 - static_cast<double>(j) / heightPx).rgb();
            auto* line = reinterpret_cast<QRgb*>(m_barImage.scanLine(j));
            std::fill(line, line + kBarWidthPx, rgb);
        }
        m_barDirty = false;
    }
    return m_barImage;
}

void WaterfallWidget::paintOverlay(const WaterfallSnapshot& snap, const WaterfallGeometry& geo) {
    const int w = geo.width();
    const int h = geo.height();
    // Paint into the bound framebuffer itself: a painter opened on the widget
    // would follow a grab() or render() redirection and end up under the
    // framebuffer picture that Qt draws last.
    QOpenGLPaintDevice device(QSize(w, h) * devicePixelRatioF());
    device.setDevicePixelRatio(devicePixelRatioF());
    QPainter p(&device);
    p.setRenderHint(QPainter::Antialiasing, true);
    PaintedTextLog texts(this);
    const QFont font = plotFont();
    p.setFont(font);
    const QFontMetrics fm(font);

    // Frame and frequency grid.
    p.setPen(QPen(kGridColor, 1, Qt::SolidLine));
    p.drawRect(geo.plotRect());
    for (const WaterfallFrequencyTick& tick : waterfallFrequencyTicks(snap.view, geo, fm)) {
        p.setPen(kGridColor);
        p.drawLine(tick.x, geo.plotTop(), tick.x, geo.plotBottom());
        p.setPen(kLabelColor);
        texts.draw(p, QPoint(tick.labelLeft, h - 30 + fm.ascent()), tick.label);
    }

    // Time grid: each line labelled with the age of the row it borders.
    for (const WaterfallTimeTick& tick : waterfallTimeTicks(snap.rows, geo)) {
        p.setPen(kGridColor);
        p.drawLine(geo.plotLeft(), tick.y, geo.plotRight(), tick.y);
        p.setPen(kLabelColor);
        texts.draw(p, QPoint(66 - fm.horizontalAdvance(tick.label), tick.y + fm.ascent() / 2), tick.label);
    }

    // Colour bar with its level labels.
    if (h >= kColorBarMinHeightPx) {
        const int barHeight = h - 60;
        p.drawImage(w - 60, 18, colorBarImage(barHeight));
        p.setPen(kGridColor);
        p.drawRect(QRect(QPoint(w - 60, 18), QPoint(w - 45, h - 43)));
        p.setPen(kLabelColor);
        for (int k = 0; k <= 5; ++k) {
            const double level = m_rangeMaxDbm - k / 5.0 * (m_rangeMaxDbm - m_rangeMinDbm);
            const QString label = QString::number(static_cast<long long>(std::trunc(level))) + QStringLiteral(" dBm");
            // Kept whole inside the widget where the type is wider than the margin.
            const int x = std::min(w - 40, w - 1 - fm.horizontalAdvance(label));
            texts.draw(p, QPoint(x, 18 + (k * barHeight) / 5 + fm.ascent() / 2), label);
        }
    }

    // Notice until the first line arrives.
    if (snap.linesReceived == 0) {
        QFont title = noticeFont(kTitleFontPx);
        title.setWeight(QFont::Bold);
        p.setFont(title);
        p.setPen(kAccentColor);
        texts.draw(p, QRect(QPoint(geo.plotLeft(), 8), QPoint(w - 73, 31)), Qt::AlignCenter, QString::fromUtf8(kNoDeviceTitle));
        p.setFont(noticeFont(kPlotFontPx));
        p.setPen(kLabelColor);
        texts.draw(p, QRect(QPoint(geo.plotLeft(), 36), QPoint(w - 73, h - 33)), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromUtf8(kNoDeviceBody));
        p.setFont(font);
    }

    // Cursor line and read-out.
    if (m_hoverValid && m_cursorVisible) {
        const int cx = geo.pixelOf(m_hoverFreqHz, snap.view);
        if (geo.insidePlotX(cx)) {
            p.setPen(QPen(kAccentColor, 1, Qt::DashLine));
            p.drawLine(cx, geo.plotTop(), cx, geo.plotBottom());
            const QString text = formatFrequency(m_hoverFreqHz) +
                                 QStringLiteral(" | %1 dBm").arg(currentLevel(), 0, 'f', 1);
            const int tw = fm.horizontalAdvance(text);
            const int tx = cx + 8 + tw > geo.plotRight() ? cx - tw - 8 : cx + 8;
            p.fillRect(QRect(tx - 2, 10, tw + 4, fm.height() + 2), kReadoutBackground);
            p.setPen(kAccentColor);
            texts.draw(p, QPoint(tx, 12 + fm.ascent()), text);
        }
    }

    // Shift selection.
    if (m_selecting) {
        const QRect r = QRect(m_selectionStart, m_selectionEnd).normalized().intersected(geo.plotRect());
        p.fillRect(r, kSelectionFill);
        p.setPen(QPen(kAccentColor, 1, Qt::DashLine));
        p.drawRect(r);
        double f1 = geo.frequencyAt(r.left(), snap.view);
        double f2 = geo.frequencyAt(r.right(), snap.view);
        if (f1 > f2) std::swap(f1, f2);
        texts.draw(p, QPoint(r.left() + 4, r.top() - 4), formatFrequency(f1) + QStringLiteral(" - ") + formatFrequency(f2));
    }

    // Markers.
    for (const FrequencyMarker& marker : m_markers) {
        const int mx = geo.pixelOf(marker.freqHz, snap.view);
        if (!geo.insidePlotX(mx)) continue;
        p.setPen(QPen(kMarkerColor, 1.5, Qt::SolidLine));
        p.drawLine(mx, geo.plotTop(), mx, geo.plotBottom());
        p.setBrush(kMarkerColor);
        p.drawPolygon(QPolygon({QPoint(mx, 8), QPoint(mx - 4, 2), QPoint(mx + 4, 2)}));
        p.setBrush(Qt::NoBrush);
        texts.draw(p, QPoint(mx, 22 + fm.ascent()), formatFrequency(marker.freqHz));
    }

    // Zoom box.
    if (snap.zoomFactor > WaterfallModel::kZoomedAbove) {
        const QString text = QStringLiteral("Zoom: %1x | %2 - %3")
                                 .arg(QString::number(snap.zoomFactor, 'f', 1), formatFrequency(snap.view.startHz),
                                      formatFrequency(snap.view.stopHz));
        const int tw = fm.horizontalAdvance(text);
        const QRect box(geo.plotRight() - tw - 12, 12, tw + 8, fm.height() + 4);
        p.fillRect(box, kReadoutBackground);
        p.setPen(kAccentColor);
        p.drawRect(box);
        texts.draw(p, QPoint(geo.plotRight() - tw - 8, 14 + fm.ascent()), text);
    }
    p.end();
}

}  // namespace QELTQuorvel
