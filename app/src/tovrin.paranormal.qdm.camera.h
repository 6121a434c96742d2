// The "QDM Camera" tab: a live camera view for side-by-side dual-lens
// webcams that tracks up to 16 bodies per frame and shows the picture in
// one of eight view modes (stereo depth, near-IR, edge texture, motion
// trail, orb field ...) with skeletons, "ENT#" labels, orb markers and
// entity counts. Picture computations live in tovrin.camera.vision.qdm.h,
// the tab's rules and painting in ….qdm.camera.model.h.
//
// GUI thread, except processFrame, which the camera's worker calls.
#pragma once

#include "tovrin.camera.capture.h"
#include "tovrin.camera.pose.h"
#include "tovrin.camera.capture.tab.h"
#include "tovrin.paranormal.qdm.camera.model.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace QELTQuorvel {

class FeatureSettings;

class QDMCameraWidget : public QWidget {
    Q_OBJECT
public:
    // Captures from the process's capture layer with this build's detector.
    explicit QDMCameraWidget(QWidget* parent = nullptr);
    // Captures from `backend` and detects with `detector` (tests).
    QDMCameraWidget(std::shared_ptr<CameraBackend> backend, std::unique_ptr<BodyPoseDetector> detector,
                    QWidget* parent);
    // Ends a run and waits for a frame in flight before any member goes.
    ~QDMCameraWidget() override;

    // Opens the device at `deviceIndex` of the capture layer's list; blocks
    // until its first frame or a failure (at most kCameraStartTimeoutMs).
    // False, with a WARN line, leaves everything as it was; startError()
    // says why.
    bool startCamera(int deviceIndex);
    // Why the last start failed; empty after a successful one.
    const QString& startError() const { return m_startError; }
    // Where a start that fails and a camera that is lost are told besides
    // the status line (the main window's console). GUI thread.
    void setConsoleCallback(std::function<void(const QString& line)> console) { m_console = std::move(console); }
    // Camera worker thread: detects the frame's bodies, stores frame and
    // bodies under frameMutex and queues the GUI step unless one is pending
    // already (that step then takes this newer frame).
    void processFrame(const QImage& frame);

    // Settings the applier writes. GUI thread. cameraIndex,
    // detectionThreshold, showMist and wireframeDensity are kept only:
    // START uses the camera combo, joints count above 0.15 and no view
    // draws mist or a mesh of its own.
    int viewMode = Qdm::kDefaultViewMode;
    int maxBodies = Qdm::kMaxBodies;
    int cameraIndex = 0;
    float detectionThreshold = 0.3f;
    bool showSkeleton = true;
    bool showOrbs = true;
    bool showMist = true;
    int wireframeDensity = 24;
    double motionDecay = 0.88;
    int irThreshold = 40;

    // GUI thread. Sets the view combo and the entities slider to viewMode
    // and maxBodies without their change handlers (the applier's last step,
    // so the controls never name another view than the one drawn).
    void showAppliedSettings();

    bool isRunning() const { return running.load(); }
    QComboBox* cameraComboWidget() const { return cameraCombo; }
    QComboBox* viewComboWidget() const { return viewCombo; }
    QPushButton* startButtonWidget() const { return startButton; }
    QPushButton* stopButtonWidget() const { return stopButton; }
    QSlider* maxEntitiesSliderWidget() const { return maxEntitiesSlider; }
    QLabel* entityLabelWidget() const { return entityLabel; }
    QLabel* statusLabelWidget() const { return statusLabel; }

    // What the next paint draws, copied under frameMutex.
    Qdm::PaintState paintState() const;
    int totalEntities() const;
    // GUI steps run so far, and the most ever queued at once (never above 1).
    uint64_t guiStepsRun() const { return m_guiStepsRun; }
    int maxQueuedGuiSteps() const { return m_maxQueuedSteps.load(); }
    // Tests: runs at the start of every GUI step (a slow GUI).
    void setGuiStepHook(std::function<void()> hook) { m_guiStepHook = std::move(hook); }

signals:
    // Declared for listeners of entities; the tab reports through its labels.
    void entityDetected(int count);

public slots:
    void onStartClicked();
    void onStopClicked();
    void onViewModeChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    void runGuiStep();
    void onCameraLost(const QString& reason);
    // The running camera stalled, or its frames came again (GUI thread).
    void onCameraStall(const CameraTabRun::Stall& stall);

    std::shared_ptr<CameraBackend> m_backend;
    std::unique_ptr<BodyPoseDetector> m_detector;  // capture worker only, one run at a time
    uint64_t m_detectedFrames = 0;                 // capture worker only
    CameraTabRun captureSession;
    QString m_startError;
    std::function<void(const QString&)> m_console;
    std::atomic<bool> running{false};

    // Latest frame and bodies from the worker, and what the GUI step made.
    mutable std::mutex frameMutex;
    QImage currentFrame;           // guarded by frameMutex
    std::vector<QDMBody> bodies;   // guarded by frameMutex
    int m_totalEntities = 0;       // guarded by frameMutex; never reset
    QImage displayFrame;           // guarded by frameMutex
    double m_shownFraction = 1.0;  // guarded by frameMutex: frame width part displayFrame shows

    // GUI step coalescing: at most one queued at a time.
    std::atomic<bool> m_stepPending{false};
    std::atomic<int> m_queuedSteps{0};
    std::atomic<int> m_maxQueuedSteps{0};
    uint64_t m_guiStepsRun = 0;
    std::function<void()> m_guiStepHook;

    QImage motionAccumulator;  // GUI thread
    bool m_poseAvailable = false;

    QComboBox* cameraCombo = nullptr;
    QComboBox* viewCombo = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QSlider* maxEntitiesSlider = nullptr;
    QLabel* entityLabel = nullptr;
    QLabel* statusLabel = nullptr;
};

// The settings applier of the "QdmCamera" tab: view mode into 0..7, maximum
// bodies into 1..16, the decay into 0.5..0.99, the near-IR threshold into
// 5..200 and the mesh density into 4..64 (neither combo nor slider is
// moved), the rest as stored; then a repaint. GUI thread.
void applyQdmCameraSettings(QDMCameraWidget* widget, FeatureSettings& settings);

}  // namespace QELTQuorvel
