// The "Skeleton Camera" tab: a live camera picture in which the body-pose
// detector finds people every frame, drawn as stick figures over one of 19
// vision modes; dual-lens webcams are split into their two lenses and
// composed in one of eight ways. Rules live in ….skeleton.camera.model.h,
// painting in ….skeleton.camera.view.h.
//
// GUI thread, except onCameraFrame and processFrame, which the camera's
// worker calls (one frame at a time).
#pragma once

#include "tovrin.camera.capture.h"
#include "tovrin.camera.capture.tab.h"
#include "tovrin.paranormal.skeleton.camera.view.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace QELTQuorvel {

class BodyPoseDetector;
class PacedRepaint;
class FeatureSettings;

class SkeletonCameraWidget : public QWidget {
    Q_OBJECT
public:
    // Captures from the process's capture layer with the build's detector.
    explicit SkeletonCameraWidget(QWidget* parent = nullptr);
    // Captures from `backend` and detects with `detector` (tests).
    SkeletonCameraWidget(std::shared_ptr<CameraBackend> backend, std::unique_ptr<BodyPoseDetector> detector,
                         QWidget* parent);
    // Ends a run and waits for a frame in flight before any member goes.
    ~SkeletonCameraWidget() override;

    // Opens the camera at `deviceIndex` of the device list, or the default
    // one when the index is outside it; blocks until its first frame was
    // handled or it failed (at most kCameraStartTimeoutMs). False leaves the
    // tab as it was; startError() says why.
    bool startCamera(int deviceIndex);
    // Why the last start failed; empty after a successful one.
    QString startError() const { return captureSession.lastError(); }
    // Where a start that fails and a camera that is lost are told besides
    // the status line (the main window's console). GUI thread.
    void setConsoleCallback(std::function<void(const QString& line)> console) { m_console = std::move(console); }
    // Worker thread (tests: any thread, one at a time). Detects bodies,
    // splits the frame and stores both under frameMutex, then queues
    // bodyDetected when bodies were found.
    void onCameraFrame(const QImage& frame);
    // Splits `frame` by lensMode and keeps its pictures, under frameMutex.
    void processFrame(const QImage& frame);
    // GUI thread. Sets the vision and composition combos and the brightness
    // slider to the applied values without their change handlers (the
    // applier's last step, so the controls never name another view than
    // the one drawn).
    void showAppliedSettings();

    // Settings the applier writes (GUI thread). lensMode is read by the
    // capture thread, so it is written under frameMutex (setLensMode).
    int cameraIndex = 0;
    uint8_t compositionMode = 0;
    uint8_t visionMode = 1;
    float brightness = 1.0f;
    float contrast = 1.5f;
    float gain = 2.0f;
    float detectionThreshold = 0.3f;  // stored; joints use the fixed validity threshold
    bool showSkeleton = true;
    int orbThreshold = 180;
    int orbMinDisparity = 3;
    int orbMaxDisparity = 80;
    int nirThreshold = 40;
    double nirGain = 4.0;
    QString nirColor = QStringLiteral("magenta");
    void setLensMode(uint8_t mode);
    uint8_t lensModeValue() const;

    bool isRunning() const { return running.load(); }
    // A copy of the last frame's pictures, bodies and total, under frameMutex.
    SkeletonViewFrame snapshot() const;
    // How long the last paint held frameMutex, microseconds.
    int64_t lastPaintHoldUs() const { return m_lastPaintHoldUs.load(); }

    QComboBox* cameraComboWidget() const { return cameraCombo; }
    QComboBox* visionComboWidget() const { return visionCombo; }
    QComboBox* compositionComboWidget() const { return compositionCombo; }
    QPushButton* startButtonWidget() const { return startButton; }
    QPushButton* stopButtonWidget() const { return stopButton; }
    QLabel* bodiesLabelWidget() const { return bodiesLabel; }
    QLabel* statusLabelWidget() const { return statusLabel; }
    // The top of the picture area: below the status line. GUI thread.
    int pictureTop() const;
    QSlider* brightnessSliderWidget() const { return brightnessSlider; }
    QSlider* gainSliderWidget() const { return gainSlider; }

signals:
    // Once per frame with bodies, on the GUI thread, with the frame's count.
    void bodyDetected(int count);

public slots:
    void onStartClicked();
    void onStopClicked();
    void onVisionModeChanged(int index);
    void onConfigClicked() {}
    // Opens a "Camera Spec Sheet" window over every video device.
    void onInfoClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    void onCameraLost(const QString& reason);
    // The running camera stalled, or its frames came again (GUI thread).
    void onCameraStall(const CameraTabRun::Stall& stall);
    SkeletonViewSettings viewSettings() const;

    std::shared_ptr<CameraBackend> m_backend;
    CameraTabRun captureSession;
    std::function<void(const QString&)> m_console;
    // Used by the capture worker only (one run at a time).
    std::unique_ptr<BodyPoseDetector> m_detector;
    uint64_t m_framesDetected = 0;

    mutable std::mutex frameMutex;
    SkeletonViewFrame m_frame;  // guarded by frameMutex
    uint8_t lensMode = 5;       // guarded by frameMutex
    QImage ghostTrail;          // GUI thread only
    std::atomic<bool> running{false};
    std::atomic<int64_t> m_lastPaintHoldUs{0};

    QComboBox* cameraCombo = nullptr;
    QComboBox* visionCombo = nullptr;
    QComboBox* compositionCombo = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLabel* bodiesLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QSlider* brightnessSlider = nullptr;
    QSlider* gainSlider = nullptr;
    PacedRepaint* pictureRepaint = nullptr;  // one paint a screen frame at most, per camera frame
};

// The settings applier of the "SkeletonCamera" tab: writes the members
// without moving any control; clamps the orb and near-IR values. GUI thread.
void applySkeletonCameraSettings(SkeletonCameraWidget* widget, FeatureSettings& settings);

}  // namespace QELTQuorvel
