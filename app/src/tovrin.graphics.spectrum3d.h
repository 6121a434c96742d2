// 3-D surface view: the last 100 sweeps as a coloured surface in a unit cube
// (frequency along x, level up, age going back), drawn with fixed-function
// OpenGL, with a wireframe, a floor grid, a text overlay, an orbit camera on
// mouse, wheel and keys, preset views and PNG export from a context menu.
#pragma once

#include "tovrin.graphics.spectrum3d.model.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPoint>
#include <QString>

#include <mutex>
#include <vector>

namespace QELTQuorvel {

class PacedRepaint;

class Spectrum3DWidget : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 100;

    // GUI thread. The widget takes no data until addSpectrumLine is called.
    explicit Spectrum3DWidget(QWidget* parent = nullptr);
    ~Spectrum3DWidget() override;

    // Any thread; never blocks beyond a short copy under the data mutex.
    // Stores a copy of `bins` (dBm, lowest frequency first) as the newest
    // row, keeping the last 100, and asks for a repaint (at most one a
    // frame, none while the widget is not shown). An empty vector is
    // ignored. Levels that are not finite numbers are drawn on the floor in
    // the lowest colour.
    void addSpectrumLine(const std::vector<double>& bins, double startHz, double stopHz);
    // Any thread. Drops every row (the count of lines received stays) and
    // asks for a repaint.
    void clearRows();

    // Any thread. Sets the frequency span the overlay shows and asks for a
    // repaint; the rows are kept.
    void setFrequencyRange(double startHz, double stopHz);

    // "2.40 GHz", "915.0 MHz", "433.9 kHz" or "50 Hz".
    static QString formatFrequency(double hz);

    // Colour of a level on the view's ramp, channels 0..1. Any thread.
    void dbmToColor(double dbm, float& r, float& g, float& b) const;

    // Any thread: snapshots taken under the data mutex.
    int rowCount() const;
    int linesReceived() const;
    double lineStartHz() const;
    double lineStopHz() const;
    SurfaceRows rowsSnapshot() const;

    // GUI thread.
    const SurfaceCamera& camera() const { return m_camera; }
    bool isWireframeVisible() const { return m_wireframeVisible; }
    bool isSolidVisible() const { return m_solidVisible; }
    void setWireframeVisible(bool on);
    void setSolidVisible(bool on);
    // The overlay's camera line, "Orbit: 30, -45  Zoom: 3.0x".
    QString cameraText() const;
    // Completed paint passes, for tests and tools.
    long long paintCount() const { return m_paintCount; }

    // GUI thread; blocks while the frame is rendered and written. Saves the
    // rendered frame to `path` in the format its suffix names. Returns false,
    // and logs why, when the image could not be written.
    bool exportPng(const QString& path);

signals:
    void frequencyClicked(double freqHz, double dbm);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void applyGlState();
    void drawMesh(const SurfaceMesh& mesh, int mode, bool withColours);
    void drawFloorGrid();
    void drawOverlay();

    SurfaceRows m_rows;
    int m_maxRows = kMaxRows;
    double m_lineStartHz = 0.0;
    double m_lineStopHz = 6.0e9;
    double m_rangeMinDbm = kSurfaceMinDbm;
    double m_rangeMaxDbm = kSurfaceMaxDbm;
    SurfaceCamera m_camera;
    QPoint m_lastMousePos;
    bool m_wireframeVisible = true;
    bool m_solidVisible = true;
    int m_linesReceived = 0;
    mutable std::mutex m_dataMutex;
    PacedRepaint* m_dataRepaint = nullptr;  // repaints for new rows, any thread asks
    long long m_paintCount = 0;

    // GUI thread only: viewport size for the projection and meshes reused
    // between frames.
    int m_viewWidthPx = 1;
    int m_viewHeightPx = 1;
    SurfaceMesh m_surfaceMesh;
    SurfaceMesh m_wireMesh;
};

}  // namespace QELTQuorvel
