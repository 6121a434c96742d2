// 3-D surface view on fixed-function OpenGL with a QPainter overlay.
#include "tovrin.graphics.spectrum3d.h"
#include "quorvel.fixed.font.qt.h"

#include "quorvel.logging.engine.h"
#include "tovrin.ui.shown.pace.h"
#include "tovrin.ui.shown.text.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace QELTQuorvel {

namespace {

// Keeps the most recent spectrum sweeps and draws them as a lit-up height field with text on top.
// Feeders on other threads push rows under m_dataMutex and ask m_dataRepaint for a frame; paintGL
// then copies the rows, has the model functions turn them into meshes, draws those and finishes
// with the overlay. Mouse, wheel, key and menu handlers change only m_camera and the visibility
// flags, then call update(), so they belong to the GUI thread and take no lock. The mutex is not
// recursive and painting takes it more than once, so no method may paint or call a locking getter
// while holding it.
constexpr const char* kModule = "spectrum3d";

// Camera: a 45 degree vertical field of view between these planes.
constexpr double kNearPlane = 0.1;
constexpr double kFarPlane = 100.0;
constexpr double kHalfFovRad = 22.5 * M_PI / 180.0;
// Step of the Left/Right/Up/Down keys.
constexpr float kKeyOrbitDeg = 5.0f;
// Floor grid: 10 divisions each way.
constexpr int kFloorDivisions = 10;
// The footer's texts keep this far from the view's sides.
constexpr int kFooterEdgePx = 20;

QFont monoFont(int pointSize, bool bold = false) { return fixedFont(pointSize, bold ? QFont::Bold : QFont::Normal); }

}  // namespace

Spectrum3DWidget::Spectrum3DWidget(QWidget* parent) : QOpenGLWidget(parent) {
    // The format has to be set before the widget gets its OpenGL context, so it is done here and
    // not in initializeGL. Four samples smooth the wireframe and grid edges.
    QSurfaceFormat fmt = format();
    fmt.setSwapInterval(1);
    fmt.setSamples(4);
    fmt.setDepthBufferSize(24);
    setFormat(fmt);
    setMinimumSize(320, 200);
    // With tracking on, move events also arrive when no button is down, which is why
    // mouseMoveEvent tests for the left button.
    setMouseTracking(true);
    // Without a focus policy the widget would get no key events; this one accepts focus by click
    // and by Tab.
    setFocusPolicy(Qt::StrongFocus);
    // Every frame clears the whole view first: a repaint need not paint the
    // widgets behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // addSpectrumLine, clearRows and setFrequencyRange use this pointer without a null test, so it
    // must exist before the constructor returns.
    m_dataRepaint = new PacedRepaint(this);
    QUORVEL_LOG(LogLevel::INFO, kModule, "Spectrum3DWidget created with qelt-cosmic gradient");
}

Spectrum3DWidget::~Spectrum3DWidget() {
    QUORVEL_LOG(LogLevel::INFO, kModule, "Spectrum3DWidget destroyed");
}

// The frequency span is kept once for the whole view, not per row. Rows recorded over different
// spans are therefore drawn across the same width, and the overlay names the span set last.
void Spectrum3DWidget::addSpectrumLine(const std::vector<double>& bins, double startHz, double stopHz) {
    if (bins.empty()) return;
    {
        std::lock_guard lock(m_dataMutex);
        // This count is not bounded by m_maxRows and clearRows leaves it alone. Empty vectors have
        // already returned, so they are not counted.
        ++m_linesReceived;
        // The newest row is always index 0, which the mesh builders place at z 0. With 100 rows
        // held, the next push makes 101 and the loop drops the oldest from the back.
        m_rows.push_front(bins);
        while (static_cast<int>(m_rows.size()) > m_maxRows) m_rows.pop_back();
        m_lineStartHz = startHz;
        m_lineStopHz = stopHz;
    }
    // The request comes after the lock is released, so the mutex is not held while the repaint is
    // being arranged.
    m_dataRepaint->request();
}

// The frequency span stays as well, and since the received count is not reset, the overlay does
// not go back to its no-device message.
void Spectrum3DWidget::clearRows() {
    {
        std::lock_guard lock(m_dataMutex);
        m_rows.clear();
    }
    m_dataRepaint->request();
}

// The span set here lasts until the next non-empty sweep, whose own limits overwrite it.
void Spectrum3DWidget::setFrequencyRange(double startHz, double stopHz) {
    {
        std::lock_guard lock(m_dataMutex);
        m_lineStartHz = startHz;
        m_lineStopHz = stopHz;
    }
    m_dataRepaint->request();
}

// Units are tried from the largest down, so a value equal to a limit takes the larger unit: 999
// gives "999 Hz" and 1000 gives "1.0 kHz". Negative values fail every test and are printed in
// plain Hz.
QString Spectrum3DWidget::formatFrequency(double hz) {
    if (hz >= 1e9) return QString::number(hz / 1e9, 'f', 2) + QStringLiteral(" GHz");
    if (hz >= 1e6) return QString::number(hz / 1e6, 'f', 1) + QStringLiteral(" MHz");
    if (hz >= 1e3) return QString::number(hz / 1e3, 'f', 1) + QStringLiteral(" kHz");
    return QString::number(hz, 'f', 0) + QStringLiteral(" Hz");
}

// Uses the same ramp and range as the surface mesh, so a colour from here matches the drawn one.
// It needs no lock because the two range members are not written after construction.
void Spectrum3DWidget::dbmToColor(double dbm, float& r, float& g, float& b) const {
    const SurfaceRgb c = surfaceColor(dbm, m_rangeMinDbm, m_rangeMaxDbm);
    r = static_cast<float>(c.r);
    g = static_cast<float>(c.g);
    b = static_cast<float>(c.b);
}

int Spectrum3DWidget::rowCount() const {
    std::lock_guard lock(m_dataMutex);
    return static_cast<int>(m_rows.size());
}

int Spectrum3DWidget::linesReceived() const {
    std::lock_guard lock(m_dataMutex);
    return m_linesReceived;
}

// A sweep can arrive between a call to this and one to lineStopHz, so the two results may come
// from different sweeps. drawOverlay reads both under one lock for that reason.
double Spectrum3DWidget::lineStartHz() const {
    std::lock_guard lock(m_dataMutex);
    return m_lineStartHz;
}

double Spectrum3DWidget::lineStopHz() const {
    std::lock_guard lock(m_dataMutex);
    return m_lineStopHz;
}

// The copy is complete before the guard unlocks, so the caller can walk the rows at leisure while
// new sweeps are added.
SurfaceRows Spectrum3DWidget::rowsSnapshot() const {
    std::lock_guard lock(m_dataMutex);
    return m_rows;
}

void Spectrum3DWidget::setWireframeVisible(bool on) {
    m_wireframeVisible = on;
    update();
}

void Spectrum3DWidget::setSolidVisible(bool on) {
    m_solidVisible = on;
    update();
}

// The angles are cut toward zero, not rounded: a pitch of 29.9 shows as 29 and a yaw of -44.5 as
// -44.
QString Spectrum3DWidget::cameraText() const {
    return QStringLiteral("Orbit: %1, %2  Zoom: %3x")
        .arg(static_cast<int>(m_camera.pitchDeg()))
        .arg(static_cast<int>(m_camera.yawDeg()))
        .arg(static_cast<double>(m_camera.distance()), 0, 'f', 1);
}

bool Spectrum3DWidget::exportPng(const QString& path) {
    // Grabbing renders a fresh frame through paintGL, so the picture includes the overlay texts
    // and m_paintCount goes up.
    const QImage frame = grabFramebuffer();
    if (frame.isNull()) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "3D surface PNG export failed: no frame to grab");
        return false;
    }
    if (!frame.save(path)) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "3D surface PNG export failed: could not write " + path.toStdString());
        return false;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Exported 3D surface to PNG");
    return true;
}

// ---- input ------------------------------------------------------------------

void Spectrum3DWidget::mousePressEvent(QMouseEvent* event) {
    // Sets the starting point for the first drag step; otherwise the view would jump by the
    // distance from wherever the last drag ended.
    m_lastMousePos = event->position().toPoint();
    event->accept();
}

void Spectrum3DWidget::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        const QPoint d = pos - m_lastMousePos;
        m_camera.orbit(d.x(), d.y());
        // Each step is measured from the previous event, not from the press. Moving to 10 px and
        // then to 15 px orbits by 10 and then 5; without this line the second step would add 15.
        m_lastMousePos = pos;
        update();
    }
    event->accept();
}

void Spectrum3DWidget::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 units for one notch of an ordinary wheel, the unit SurfaceCamera::wheel
    // divides by.
    m_camera.wheel(event->angleDelta().y());
    update();
    event->accept();
}

void Spectrum3DWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    // The equals key counts as plus, so zooming in needs no Shift on layouts where both share a
    // key. Zooming in means a smaller distance, hence the negative step.
    case Qt::Key_Equal: m_camera.zoomBy(-SurfaceCamera::kZoomStep); break;
    case Qt::Key_Minus: m_camera.zoomBy(SurfaceCamera::kZoomStep); break;
    case Qt::Key_R: m_camera.reset(); break;
    case Qt::Key_W: m_wireframeVisible = !m_wireframeVisible; break;
    case Qt::Key_Left: m_camera.yawBy(-kKeyOrbitDeg); break;
    case Qt::Key_Right: m_camera.yawBy(kKeyOrbitDeg); break;
    case Qt::Key_Up: m_camera.pitchBy(-kKeyOrbitDeg); break;
    case Qt::Key_Down: m_camera.pitchBy(kKeyOrbitDeg); break;
    // Returns before update() and accept(), so an unknown key costs no repaint and the base class
    // decides whether the parent gets it.
    default: QOpenGLWidget::keyPressEvent(event); return;
    }
    update();
    event->accept();
}

void Spectrum3DWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu;
    // Pitch and yaw are captured by value in the inner lambda because it runs after this helper
    // has returned. A preset also puts the zoom back to its default, as setView does.
    auto preset = [this](const QString& text, QMenu& m, float pitch, float yaw) {
        connect(m.addAction(text), &QAction::triggered, this, [this, pitch, yaw] {
            m_camera.setView(pitch, yaw);
            update();
        });
    };
    preset(QStringLiteral("Reset Camera"), menu, SurfaceCamera::kDefaultPitchDeg, SurfaceCamera::kDefaultYawDeg);
    preset(QStringLiteral("Top View"), menu, 89.0f, 0.0f);
    preset(QStringLiteral("Side View (Frequency)"), menu, 0.0f, 0.0f);
    // A yaw of -90 turns the time axis across the screen and the frequency axis along the line of
    // sight.
    preset(QStringLiteral("Side View (Time)"), menu, 0.0f, -90.0f);
    menu.addSeparator();
    QAction* wire = menu.addAction(QStringLiteral("Toggle Wireframe"));
    wire->setCheckable(true);
    // The check mark is set before the signal is connected, so opening the menu does not call the
    // setter.
    wire->setChecked(m_wireframeVisible);
    connect(wire, &QAction::toggled, this, &Spectrum3DWidget::setWireframeVisible);
    QAction* solid = menu.addAction(QStringLiteral("Toggle Solid Surface"));
    solid->setCheckable(true);
    solid->setChecked(m_solidVisible);
    connect(solid, &QAction::toggled, this, &Spectrum3DWidget::setSolidVisible);
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Export as PNG")), &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export 3D Surface as PNG"),
                                                          QStringLiteral("quorveltovrin-3d.png"),
                                                          QStringLiteral("PNG Images (*.png)"));
        // An empty path means the dialog was cancelled, which is not an error and shows no
        // warning.
        if (path.isEmpty()) return;
        if (!exportPng(path))
            QMessageBox::warning(this, QStringLiteral("Export 3D Surface as PNG"),
                                 QStringLiteral("Could not write %1").arg(path));
    });
    menu.exec(event->globalPos());
    event->accept();
}

// ---- OpenGL -----------------------------------------------------------------

void Spectrum3DWidget::initializeGL() {
    // Must come first: applyGlState calls glUseProgram and glBindBuffer, which are resolved here
    // for the context Qt has just made current.
    initializeOpenGLFunctions();
    applyGlState();
    QUORVEL_LOG(LogLevel::INFO, kModule, "OpenGL initialized for 3D surface display");
}

// The overlay's QPainter uses the same context and leaves its own state
// (shader program, blending, depth test) behind, so every frame starts by
// putting the fixed-function state back.
void Spectrum3DWidget::applyGlState() {
    glUseProgram(0);
    // With no buffer bound, the pointers given in drawMesh are taken as memory addresses; with one
    // bound they would be read as offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The same colour as the lowest stop of the ramp, so parts of the surface lying on the floor
    // blend into the background.
    glClearColor(10 / 255.0f, 14 / 255.0f, 26 / 255.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    // Less-or-equal lets wireframe pixels pass where they have the same depth as the surface drawn
    // before them.
    glDepthFunc(GL_LEQUAL);
    // glClear obeys the depth mask and the scissor box, so both have to be reset before paintGL
    // clears, or parts of the old frame could remain.
    glDepthMask(GL_TRUE);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_TEXTURE_2D);
    // The strips are seen from above and below as the camera orbits, so neither side may be
    // culled.
    glDisable(GL_CULL_FACE);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Half the near plane's height: 0.1 * tan(22.5 degrees) is about 0.0414. In an 800 by 400
    // view, right becomes twice that, about 0.0828, which keeps the cube undistorted.
    const double top = kNearPlane * std::tan(kHalfFovRad);
    // A view of height 0 would divide by zero in the next step, so heights below 2 count as 1.
    const double h = m_viewHeightPx < 2 ? 1.0 : static_cast<double>(m_viewHeightPx);
    const double right = top * static_cast<double>(m_viewWidthPx) / h;
    glFrustum(-right, right, -top, top, kNearPlane, kFarPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The size is stored before applyGlState because the projection is computed from it, here and
// again at the start of each frame.
void Spectrum3DWidget::resizeGL(int w, int h) {
    m_viewWidthPx = w;
    m_viewHeightPx = h;
    glViewport(0, 0, w, h);
    applyGlState();
}

// All strips share one vertex array, and firsts[i] with counts[i] marks strip i, so separate
// strips are never joined. The arrays are read straight from the mesh, which must stay unchanged
// until the draw calls return.
void Spectrum3DWidget::drawMesh(const SurfaceMesh& mesh, int mode, bool withColours) {
    // Also protects the front() calls below, which are undefined on an empty vector.
    if (mesh.firsts.empty()) return;
    const GLsizei stride = sizeof(SurfaceVertex);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, &mesh.vertices.front().x);
    // Without the colour array every vertex takes the current glColor, so the caller sets that
    // first.
    if (withColours) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(3, GL_FLOAT, stride, &mesh.vertices.front().r);
    }
    for (size_t i = 0; i < mesh.firsts.size(); ++i)
        glDrawArrays(static_cast<GLenum>(mode), mesh.firsts[i], mesh.counts[i]);
    // Client states are switched off again so that the next colourless mesh does not read this
    // mesh's colours.
    if (withColours) glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Draws 11 lines each way, since k runs from 0 to 10 inclusive, on the plane y 0. The colour is
// translucent, so blending must be on; the depth test hides what lies behind the surface.
void Spectrum3DWidget::drawFloorGrid() {
    glColor4f(0.1f, 0.15f, 0.25f, 0.4f);
    glBegin(GL_LINES);
    for (int k = 0; k <= kFloorDivisions; ++k) {
        const float p = static_cast<float>(k) / kFloorDivisions;
        glVertex3f(p, 0.0f, 0.0f);
        glVertex3f(p, 0.0f, 1.0f);
        glVertex3f(0.0f, 0.0f, p);
        glVertex3f(1.0f, 0.0f, p);
    }
    glEnd();
}

void Spectrum3DWidget::paintGL() {
    // Leaves the modelview matrix selected, which the transforms below rely on.
    applyGlState();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glLoadIdentity();
    // OpenGL applies these to a vertex in reverse order: the cube is centred on the orbit point,
    // turned by yaw, tilted by pitch, and last pushed away from the eye. Swapping them would make
    // the view swing around the wrong point.
    glTranslatef(0.0f, 0.0f, -m_camera.distance());
    glRotatef(m_camera.pitchDeg(), 1.0f, 0.0f, 0.0f);
    glRotatef(m_camera.yawDeg(), 0.0f, 1.0f, 0.0f);
    // Orbit the cube point (0.5, 0.25, 0.5).
    glTranslatef(-0.5f, -0.25f, -0.5f);

    if (m_solidVisible || m_wireframeVisible) {
        // One copy per frame; the mutex is held only for the copy.
        const SurfaceRows rows = rowsSnapshot();
        if (m_solidVisible) {
            buildSurfaceMesh(rows, m_rangeMinDbm, m_rangeMaxDbm, m_surfaceMesh);
            // The surface is opaque: blending it would only cost a read of
            // every covered pixel, which software renderers feel.
            glDisable(GL_BLEND);
            drawMesh(m_surfaceMesh, GL_TRIANGLE_STRIP, true);
            glEnable(GL_BLEND);
        }
        if (m_wireframeVisible) {
            buildWireframeMesh(rows, m_rangeMinDbm, m_rangeMaxDbm, m_wireMesh);
            // Set after the surface is drawn, because drawing with a colour array leaves the
            // current colour undefined.
            glColor4f(0.04f, 0.06f, 0.1f, 0.6f);
            glLineWidth(1.0f);
            drawMesh(m_wireMesh, GL_LINE_STRIP, false);
        }
    }
    drawFloorGrid();
    // Must be the last drawing step, as the painter changes the state the 3-D drawing depends on.
    drawOverlay();
    ++m_paintCount;
}

void Spectrum3DWidget::drawOverlay() {
    // All four values are read under one lock so they belong together. They may be newer than the
    // mesh, because a sweep can arrive after paintGL took its copy of the rows.
    int rowsHeld = 0;
    int received = 0;
    double startHz = 0.0;
    double stopHz = 0.0;
    {
        std::lock_guard lock(m_dataMutex);
        rowsHeld = static_cast<int>(m_rows.size());
        received = m_linesReceived;
        startHz = m_lineStartHz;
        stopHz = m_lineStopHz;
    }

    const QColor label(140, 150, 170);
    const QColor dim(80, 90, 110);
    const QColor accent(0, 188, 212);
    const int W = width();
    const int H = height();

    // Painted straight into the frame being drawn, so every way of taking
    // the frame (screen, framebuffer grab, widget grab) carries the texts.
    const qreal dpr = devicePixelRatioF();
    // The device is sized in physical pixels, and the ratio set next lets the painter work in
    // widget units. An 800 by 500 view at ratio 2 gets a 1600 by 1000 device but is still laid out
    // with W 800 and H 500.
    QOpenGLPaintDevice device(size() * dpr);
    device.setDevicePixelRatio(dpr);
    QPainter p(&device);
    p.setRenderHint(QPainter::Antialiasing);
    PaintedTextLog texts(this);

    p.setFont(monoFont(9));
    p.setPen(label);
    QFontMetrics fm(p.font());
    const QString span =
        QStringLiteral("Frequency: ") + formatFrequency(startHz) + QStringLiteral(" - ") + formatFrequency(stopHz);
    const QString depth = QStringLiteral("Time depth: %1 lines").arg(rowsHeld);
    const QString amp = QStringLiteral("Amplitude: %1 to %2 dBm")
                            .arg(static_cast<int>(m_rangeMinDbm))
                            .arg(static_cast<int>(m_rangeMaxDbm));
    // A narrow view stacks what no longer fits side by side.
    const SurfaceFooter footer = surfaceFooterLayout(W, fm.horizontalAdvance(span), fm.horizontalAdvance(depth),
                                                     fm.horizontalAdvance(amp), kFooterEdgePx);
    auto footerBaseline = [&](int line) { return H - 12 - line * fm.lineSpacing(); };
    texts.draw(p, QPoint(footer.span.x, footerBaseline(footer.span.line)), span);
    texts.draw(p, QPoint(footer.depth.x, footerBaseline(footer.depth.line)), depth);
    texts.draw(p, QPoint(footer.amplitude.x, footerBaseline(footer.amplitude.line)), amp);

    p.setFont(monoFont(8));
    p.setPen(dim);
    // Metrics do not follow the painter's font, so they are taken again; right alignment would be
    // off with the old widths.
    fm = QFontMetrics(p.font());
    const QString cam = cameraText();
    texts.draw(p, QPoint(W - 12 - fm.horizontalAdvance(cam), 18), cam);
    // The mode goes a line and a pixel below the camera's (14 px at the
    // least), however tall the type the desktop gives.
    const QString mode = QString::fromLatin1(surfaceModeText(m_solidVisible, m_wireframeVisible));
    // A line spacing and height of 13 give 18 + 13 + 1 = 32, the minimum; with 16 the baseline
    // moves to 35.
    texts.draw(p, QPoint(W - 12 - fm.horizontalAdvance(mode), std::max(32, 18 + std::max(fm.lineSpacing(), fm.height()) + 1)),
               mode);

    p.setFont(monoFont(10, true));
    p.setPen(accent);
    texts.draw(p, QPoint(12, 20), QStringLiteral("3D SURFACE PLOT"));

    // Tests the sweeps received, not the rows held, so a view emptied by clearRows does not claim
    // that no device is connected.
    if (received == 0) {
        p.setFont(monoFont(9));
        p.setPen(label);
        texts.draw(p, QRect(12, 36, W - 24, H - 48), Qt::AlignCenter,
                   QStringLiteral("No supported device connected.\n\n"
                                  "Shows only real captured spectrum \u2014 no simulated signals.\n"
                                  "Connect a TinySA4, RF Explorer, or Nooelec RTL-SDR.\n"
                                  "More devices added on request as funding allows (self-funded)."));
    }

    const int footerTop = H - 12 - QFontMetrics(monoFont(9)).ascent();
    p.setFont(monoFont(8));
    p.setPen(dim);
    // The axis names stand above the footer line, lower where its capitals
    // leave room; the upper row sits a whole line and a pixel above the
    // lower one, so that their descenders and capitals do not touch: 12 px
    // apart is a pixel short of the 8 pt font's line.
    const QFontMetrics axisMetrics(p.font());
    // If the footer font's ascent is 14, footerTop is H - 26; a descent of 3 then puts this
    // baseline at H - 30 instead of H - 28.
    const int lowerAxisBaseline = std::min(H - 28, footerTop - axisMetrics.descent() - 1);
    const int axisLinePx = std::max(axisMetrics.lineSpacing(), axisMetrics.height()) + 1;
    const int upperAxisBaseline = std::min(H - 40, lowerAxisBaseline - axisLinePx);
    texts.draw(p, QPoint(12, upperAxisBaseline), QStringLiteral("X: Frequency"));
    texts.draw(p, QPoint(12, lowerAxisBaseline), QStringLiteral("Y: Amplitude (dBm)"));
    // The trailing space in the measured text is the gap between the two names when a wide font
    // pushes the second past 140.
    const int timeAxisX = std::max(140, 12 + axisMetrics.horizontalAdvance(QStringLiteral("X: Frequency ")));
    texts.draw(p, QPoint(timeAxisX, upperAxisBaseline), QStringLiteral("Z: Time"));
    p.end();
}

}  // namespace QELTQuorvel
