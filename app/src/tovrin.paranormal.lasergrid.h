// The "Laser Grid" tab: watches the default camera, takes the first frame
// of each run as its reference and counts grid points whose colour changed
// strongly in every later frame; shows the darkened picture with the grid,
// a break counter and an alarm frame. Rules live in ….lasergrid.model.h.
//
// GUI thread, except processFrame, which the camera's worker calls.
#pragma once

#include "tovrin.camera.capture.h"
#include "tovrin.camera.capture.tab.h"
#include "tovrin.paranormal.lasergrid.model.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QLabel;
class QPushButton;
class QSlider;

namespace QELTQuorvel {

class FeatureSettings;
class PacedRepaint;

class LaserGridWidget : public QWidget {
    Q_OBJECT
public:
    // Captures from the process's capture layer.
    explicit LaserGridWidget(QWidget* parent = nullptr);
    // Captures from `backend` (tests).
    LaserGridWidget(std::shared_ptr<CameraBackend> backend, QWidget* parent);
    // Ends a run and waits for a frame in flight before any member goes.
    ~LaserGridWidget() override;

    // Opens the default camera; blocks until it delivered its first frame
    // or failed (at most kCameraStartTimeoutMs). False leaves everything as
    // it was; startError() says why.
    bool startCamera();
    // Why the last start failed; empty after a successful one.
    QString startError() const { return captureSession.lastError(); }
    // Where a start that fails and a camera that is lost are told besides
    // the status line (the main window's console). GUI thread.
    void setConsoleCallback(std::function<void(const QString& line)> console) { m_console = std::move(console); }
    // Camera worker thread (tests may call it from any thread). Takes the
    // frame under frameMutex and queues one label update to the GUI thread.
    void processFrame(const QImage& frame);
    // Broken grid points of `frame` against the reference at the current
    // spacing. Caller holds frameMutex.
    int detectGridBreaks(const QImage& frame) const;

    // Settings the applier writes; only gridSpacing changes what the tab does.
    std::atomic<int> gridSpacing{LaserGrid::kDefaultSpacing};
    double sensitivity = 30.0;
    QString gridColor = QStringLiteral("green");
    int cameraIndex = 0;

    bool isRunning() const { return running.load(); }
    QLabel* breakLabelWidget() const { return breakLabel; }
    QLabel* statusLabelWidget() const { return statusLabel; }
    QPushButton* startButtonWidget() const { return startButton; }
    QPushButton* stopButtonWidget() const { return stopButton; }
    // The top of the picture: below the status line. GUI thread.
    int pictureTop() const;
    QSlider* spacingSliderWidget() const { return spacingSlider; }
    // A copy of the run's frames and counters, taken under frameMutex.
    LaserGrid::Tracker snapshot() const;

signals:
    // Declared for listeners of grid breaks; the tab reports through its label.
    void gridBreakDetected(int breakCount, double magnitude);

public slots:
    void onStartClicked();
    void onStopClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    void showBreaks(int breakCount, int totalBreaks);
    void onCameraLost(const QString& reason);

    std::shared_ptr<CameraBackend> m_backend;
    CameraTabRun captureSession;
    std::function<void(const QString&)> m_console;

    mutable std::mutex frameMutex;
    LaserGrid::Tracker m_tracker;  // guarded by frameMutex
    std::atomic<bool> running{false};

    QSlider* spacingSlider = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLabel* breakLabel = nullptr;
    QLabel* statusLabel = nullptr;
    PacedRepaint* pictureRepaint = nullptr;  // one paint a screen frame at most, per camera frame
};

// The settings applier of the "LaserGrid" tab. A stored spacing outside the
// settings' 5..200 is brought inside it. GUI thread.
void applyLaserGridSettings(LaserGridWidget* widget, FeatureSettings& settings);

}  // namespace QELTQuorvel
