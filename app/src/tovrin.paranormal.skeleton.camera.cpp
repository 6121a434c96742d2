// The "Skeleton Camera" tab: controls, capture run, detection hand-off,
// painting under the frame lock, spec sheet and applier.
#include "tovrin.paranormal.skeleton.camera.h"

#include "quorvel.thread.post.qt.h"
#include "quorvel.window.placement.qt.h"
#include "tovrin.camera.pose.h"
#include "tovrin.camera.probe.h"
#include "tovrin.help.button.h"
#include "tovrin.paranormal.skeleton.camera.model.h"
#include "tovrin.settings.store.h"

#include "quorvel.logging.engine.h"
#include "tovrin.paranormal.controls.h"
#include "tovrin.ui.elided.combo.h"
#include "tovrin.ui.shown.pace.h"
#include "tovrin.ui.shown.text.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <chrono>

namespace QELTQuorvel {

namespace {

using namespace SkeletonCamera;

// Between the lowest control and the picture's frame, where the rows reach
// below the picture's usual top.
constexpr int kPictureGapPx = 6;
// The camera spec sheet's size where the screen has room.
constexpr int kSpecSheetWidthPx = 900;
constexpr int kSpecSheetHeightPx = 700;
// Item data role of a vision-combo item's skeleton-capable flag.
constexpr int kSkeletonCapableRole = Qt::UserRole + 1;
// onStartClicked and onCameraStall both hand this style on together with the text "SCANNING...",
// so the status line of a run looks the same from either place.
const char kScanningStyle[] = "color: #e040fb; font-family: Monospace; font-weight: bold;";
const char kIdleStyle[] = "color: #808090; font-family: Monospace;";
const char kCaptionStyle[] = "color: #888;";

// Shown by the help button in the first control row. The aspect limits, the number of colours and
// the [SK] mark are written out as plain words here, so a change to any of them in the code has to
// be repeated by hand in this text.
const char* const kGuideHtml =
    "<h2>Skeleton Camera</h2>"
    "<h3>How It Works</h3><p>Every camera frame goes to a body-pose detector; each person it finds is drawn as a "
    "stick figure of 15 joints over the picture, in one of four colours. Debian ships no pose model, so this "
    "build finds no bodies unless a detector script is given (<code>QELT_POSE_SCRIPT</code>); the vision modes "
    "work either way.</p>"
    "<h3>Dual-lens cameras</h3><p>A frame more than 2.4 times as wide as high, or at most 0.95 times, holds two "
    "lenses. Choose how they are composed: one lens, side by side, over/under, blended, as a difference, "
    "stitched, picture-in-picture or all four analyses at once. The stereo vision modes compare the lenses.</p>"
    "<h3>Best Practices</h3><ul><li>Light the scene evenly; the detector needs to see limbs.</li>"
    "<li>Modes marked [SK] keep the picture and carry the skeleton overlay.</li>"
    "<li>Use the Info button for every camera's formats and frame rates.</li></ul>";

// Wall-clock time, which steps when the system clock is set. onCameraFrame stamps the bodies of a
// frame with one such value, so bodies found together carry the same time.
int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QLabel* caption(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setStyleSheet(QString::fromLatin1(kCaptionStyle));
    return label;
}

// Positions are hundredths of a factor, since QSlider holds whole numbers: 50 to 500 stands for
// 0.5 to 5.0. The value handlers in setupUI divide by 100 and showAppliedSettings multiplies by
// 100, so the scale has to change in all of these together.
QSlider* factorSlider(int low, int high, int value, QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(low, high);
    // Set after the range: a new QSlider runs from 0 to 99, so a start value of 200 would be cut
    // to 99 if it were set first.
    slider->setValue(value);
    slider->setMinimumWidth(90);
    slider->setMaximumWidth(110);
    return slider;
}

}  // namespace

SkeletonCameraWidget::SkeletonCameraWidget(QWidget* parent)
    : SkeletonCameraWidget(defaultCameraBackend(), makeBodyPoseDetector(), parent) {}

// The backend must not be null, because setupUI asks it for its devices straight away. The
// detector may be null: the tooltips then say that there is none, and onCameraFrame works with an
// empty detection.
SkeletonCameraWidget::SkeletonCameraWidget(std::shared_ptr<CameraBackend> backend,
                                           std::unique_ptr<BodyPoseDetector> detector, QWidget* parent)
    : QWidget(parent), m_backend(std::move(backend)), m_detector(std::move(detector)) {
    setupUI();
    pictureRepaint = new PacedRepaint(this);
    QUORVEL_LOG(LogLevel::INFO, "skeleton-camera", "Skeleton Camera with night vision initialized");
}

SkeletonCameraWidget::~SkeletonCameraWidget() {
    // The frame callback uses m_detector, frameMutex and m_frame, which are declared after
    // captureSession and so are destroyed before it. Leaving the end of the run to the session's
    // own destructor would let a late frame reach members that are already gone.
    captureSession.end();
}

void SkeletonCameraWidget::setupUI() {
    setMinimumSize(600, 400);
    setStyleSheet(QStringLiteral("background-color: #0a0a0a;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    auto* row1 = new QHBoxLayout();
    row1->setSpacing(8);
    auto* row2 = new QHBoxLayout();
    row2->setSpacing(8);
    auto* row3 = new QHBoxLayout();
    row3->setSpacing(8);
    layout->addLayout(row1);
    layout->addLayout(row2);
    layout->addLayout(row3);

    // A laptop's tab is narrower than the title, the buttons, both lists,
    // both sliders and the read-outs side by side: the controls take three
    // rows and the status line a fourth, so that every text shows whole.
    auto* title = new QLabel(QStringLiteral("SKELETON CAMERA"), this);
    title->setStyleSheet(QStringLiteral("color: #e040fb; font-weight: bold; font-size: 13px;"));
    row1->addWidget(title);
    row1->addWidget(caption("Camera:", this));
    // A webcam's product name may run to 40 characters: the choice shows what
    // its row has room for, elided, and the whole name in its tooltip and
    // list, rather than pushing the row's buttons over it.
    cameraCombo = new ElidedComboBox(this);
    cameraCombo->setMinimumContentsLength(18);
    const QList<CameraDeviceInfo> devices = m_backend->devices();
    // Items go in by device order, so a row number is also the index into the device list;
    // onStartClicked hands currentIndex() straight to startCamera. Sorting or filtering the rows
    // would open a different camera from the one named.
    for (const CameraDeviceInfo& device : devices) cameraCombo->addItem(device.name);
    // This placeholder is an ordinary item, so with no devices the current index is 0 rather than
    // -1, and Start stays enabled and reports its failure through startError().
    if (devices.isEmpty()) cameraCombo->addItem(QStringLiteral("No cameras found"));
    row1->addWidget(cameraCombo, 1);

    // The toolkit's information icon, not a clipboard emoji: the fonts a
    // Linux desktop installs by default have no glyph for that one.
    auto* info = new QPushButton(style()->standardIcon(QStyle::SP_MessageBoxInformation), QStringLiteral("Info"), this);
    info->setIconSize(QSize(16, 16));
    info->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #263238; color: #80cbc4; border: 1px solid #455a64; border-radius: 4px; "
        "padding: 6px 12px; font-weight: bold; }QPushButton:hover { background-color: #37474f; }"));
    info->setToolTip(QStringLiteral(
        "Open the camera spec sheet with full hardware capabilities\nfor every connected video capture device."));
    connect(info, &QPushButton::clicked, this, &SkeletonCameraWidget::onInfoClicked);
    row1->addWidget(info, 0);

    startButton = new QPushButton(QStringLiteral("START SKELETON"), this);
    startButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #7b1fa2; color: white; font-weight: bold; font-size: 12px; border-radius: "
        "4px; padding: 6px 14px; }QPushButton:hover { background-color: #9c27b0; }"));
    connect(startButton, &QPushButton::clicked, this, &SkeletonCameraWidget::onStartClicked);
    row1->addWidget(startButton);
    stopButton = new QPushButton(QStringLiteral("STOP"), this);
    stopButton->setEnabled(false);
    stopButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #c62828; color: white; font-weight: bold; border-radius: 4px; padding: 6px "
        "14px; }QPushButton:disabled { background-color: #424242; }"));
    connect(stopButton, &QPushButton::clicked, this, &SkeletonCameraWidget::onStopClicked);
    row1->addWidget(stopButton);
    row1->addWidget(new HelpButton(QStringLiteral("Skeleton Camera"), QString::fromUtf8(kGuideHtml), this));

    row2->addWidget(caption("Vision:", this));
    visionCombo = new QComboBox(this);
    visionCombo->setMinimumContentsLength(24);
    // Says what this build does: the overlay needs a body-pose detector.
    const QString capableTip = m_detector && m_detector->isAvailable()
                                   ? QStringLiteral("Body-pose skeleton overlay supported")
                                   : QStringLiteral("Body-pose skeleton overlay supported where a pose detector is "
                                                    "available; this build has none");
    // Modes are added from 0 upwards to an empty list, so row and mode number agree. The
    // setItemData calls below rely on this when they pass the mode as the row.
    for (int mode = 0; mode < kVisionModeCount; ++mode) {
        const VisionModeRow& row = kVisionModes[size_t(mode)];
        QString text = QString::fromUtf8(row.comboLabel);
        if (row.skeletonCapable) text += QStringLiteral("   [SK]");
        visionCombo->addItem(text, mode);
        visionCombo->setItemData(mode, row.skeletonCapable ? capableTip : QStringLiteral("Mode replaces the view — skeleton overlay disabled"),
                                 Qt::ToolTipRole);
        // The mode number already occupies Qt::UserRole, where addItem puts its user data, so the
        // flag needs a role of its own. viewSettings reads it back for the current item to decide
        // whether the skeleton may be drawn.
        visionCombo->setItemData(mode, row.skeletonCapable, kSkeletonCapableRole);
    }
    // Chosen before the handler is connected. Adding the first item moves the index from -1 to 0,
    // and a handler connected by then could write mode 0 over the member's default of 1.
    visionCombo->setCurrentIndex(visionCombo->findData(int(visionMode)));
    connect(visionCombo, &QComboBox::currentIndexChanged, this, &SkeletonCameraWidget::onVisionModeChanged);
    letComboKeepCurrentWhole(visionCombo);
    row2->addWidget(visionCombo, 2);

    row2->addWidget(caption("Compose:", this));
    compositionCombo = new QComboBox(this);
    for (int mode = 0; mode < kCompositionCount; ++mode)
        compositionCombo->addItem(QString::fromUtf8(kCompositions[size_t(mode)].comboLabel), mode);
    // findData compares with the int stored for the item, hence the cast from uint8_t. As with the
    // vision list, the handler is connected afterwards so that filling the list leaves
    // compositionMode alone.
    compositionCombo->setCurrentIndex(compositionCombo->findData(int(compositionMode)));
    compositionCombo->setToolTip(QStringLiteral(
        "Dual-lens composition mode.\nSingle = one lens only.\nSplit = both lenses side-by-side or over/under.\nBlend = "
        "alpha-blend or difference between lenses.\nPanorama = horizontal stitch for wider FOV.\nPIP = main lens + "
        "small secondary in corner.\nQuad = 4-pane A | B | Difference | Anaglyph."));
    connect(compositionCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means no current item; its data would convert to 0 and silently select
        // the first composition.
        if (index < 0) return;
        compositionMode = uint8_t(compositionCombo->itemData(index).toInt());
        update();
    });
    letComboKeepCurrentWhole(compositionCombo);
    row2->addWidget(compositionCombo, 2);

    row3->addWidget(caption("Bright:", this));
    // The start position repeats the member's default, 100 for a brightness of 1.0. The slider is
    // not read at start-up, so a changed default in the header needs the same change here.
    brightnessSlider = factorSlider(50, 500, 100, this);
    connect(brightnessSlider, &QSlider::valueChanged, this, [this](int v) {
        brightness = float(v) / 100.0f;
        update();
    });
    row3->addWidget(brightnessSlider);
    row3->addWidget(caption("Gain:", this));
    // Here 200 matches the default gain of 2.0, and the range of 50 to 800 gives factors from 0.5
    // to 8.0.
    gainSlider = factorSlider(50, 800, 200, this);
    connect(gainSlider, &QSlider::valueChanged, this, [this](int v) {
        gain = float(v) / 100.0f;
        update();
    });
    row3->addWidget(gainSlider);
    row3->addStretch(1);
    bodiesLabel = new QLabel(QStringLiteral("Bodies: 0"), this);
    bodiesLabel->setStyleSheet(QStringLiteral("color: #e040fb; font-family: Monospace; font-weight: bold;"));
    row3->addWidget(bodiesLabel);

    statusLabel = makeInstrumentStatusLine(QStringLiteral("Idle"), QString::fromLatin1(kIdleStyle), this);
    layout->addWidget(statusLabel);
    // The stretch takes the spare height, which keeps the control rows together at the top and
    // leaves the space below them free for paintEvent, which draws on the widget itself.
    layout->addStretch(1);
}

// ------------------------------------------------------------ run

bool SkeletonCameraWidget::startCamera(int deviceIndex) {
    // The first frame arrives while start still runs, so the total restarts
    // before it; a start that fails puts the old total back.
    int64_t previousTotal = 0;
    {
        // The lock is let go before start is called. Start waits for the first frame, and
        // onCameraFrame needs frameMutex on the worker to handle it, so holding the lock across
        // the call would leave the two waiting for each other.
        std::lock_guard<std::mutex> lock(frameMutex);
        previousTotal = m_frame.totalBodies;
        m_frame.totalBodies = 0;
    }
    if (!captureSession.start(*m_backend, this, deviceIndex, true, true,
                              [this](const QImage& frame) { onCameraFrame(frame); },
                              [this](const QString& reason) { onCameraLost(reason); },
                              [this](const CameraTabRun::Stall& stall) { onCameraStall(stall); })) {
        std::lock_guard<std::mutex> lock(frameMutex);
        // With 12 bodies counted so far, a failed start goes from 12 to 0 and back to 12, so the
        // read-out does not lose the earlier run's total.
        m_frame.totalBodies = previousTotal;
        return false;
    }
    QUORVEL_LOG(LogLevel::INFO, "skeleton-camera", "Camera started: " + captureSession.deviceName().toStdString());
    return true;
}

// Blocks the GUI thread while startCamera waits for the first frame or a failure. A click during a
// run is ignored, so a second session is not started over the first.
void SkeletonCameraWidget::onStartClicked() {
    if (running.load()) return;
    if (!startCamera(cameraCombo->currentIndex())) {
        QUORVEL_LOG(LogLevel::WARN, "skeleton-camera", ("Camera start failed: " + startError()).toStdString());
        showInstrumentFailure(startButton, stopButton, statusLabel, QStringLiteral("Cannot start"), m_console,
                              QStringLiteral("Skeleton Camera could not start"), startError());
        return;
    }
    // Set after the start has succeeded; until then onCameraLost and onCameraStall return at their
    // first line, and a failed start is reported by the branch above alone.
    running.store(true);
    showInstrumentRunState(true, startButton, stopButton, statusLabel, QStringLiteral("SCANNING..."),
                           QString::fromLatin1(kScanningStyle));
}

// Also the way onCameraLost ends a run. The flag drops first, so a loss or stall notice handled
// from here on is ignored. m_frame is not cleared: the last picture and total stay available to
// the repaint, and the total restarts with the next startCamera.
void SkeletonCameraWidget::onStopClicked() {
    running.store(false);
    captureSession.end();
    update();
    showInstrumentRunState(false, startButton, stopButton, statusLabel, QStringLiteral("Idle"),
                           QString::fromLatin1(kIdleStyle));
}

void SkeletonCameraWidget::onCameraLost(const QString& reason) {
    // A notice may be handled after the user has pressed Stop; without this check it would replace
    // "Idle" with a failure for a run that had ended normally.
    if (!running.load() || !captureSession.active()) return;
    const QString device = captureSession.deviceName();
    QUORVEL_LOG(LogLevel::WARN, "skeleton-camera",
                ("Camera lost: " + device + " (" + reason + "); skeleton detection stopped").toStdString());
    // Stopping comes before the failure is shown, because onStopClicked writes "Idle" to the
    // status line and would otherwise wipe out "Camera lost".
    onStopClicked();
    showInstrumentFailure(startButton, stopButton, statusLabel, QStringLiteral("Camera lost"), m_console,
                          QStringLiteral("Skeleton Camera stopped, camera lost"), reason);
}

void SkeletonCameraWidget::onCameraStall(const CameraTabRun::Stall& stall) {
    if (!running.load() || !captureSession.active()) return;
    showCameraStall(statusLabel, m_console, QStringLiteral("Skeleton Camera"), captureSession.deviceName(), stall,
                    QStringLiteral("SCANNING..."), QString::fromLatin1(kScanningStyle));
}

// Detection runs first and without the lock, so a slow detector does not hold up painting. Then
// the picture and the bodies are stored, a repaint is requested and the signal is queued. Three
// bodies raise a total of 12 to 15 and announce 3; a frame without bodies empties the list, leaves
// the total alone and sends no signal.
void SkeletonCameraWidget::onCameraFrame(const QImage& frame) {
    // The frame number starts at 0 and runs on across stops and starts, as nothing resets it; it
    // does not advance when there is no detector.
    const PoseDetection detection = m_detector ? m_detector->detect(frame, m_framesDetected++) : PoseDetection{};
    std::vector<SkeletonBody> bodies = bodiesFromDetection(detection, nowUs());
    // Taken before the vector is moved into m_frame, since the total and the signal still need the
    // number afterwards.
    const int count = int(bodies.size());
    // processFrame locks frameMutex itself, and std::mutex cannot be locked twice by one thread,
    // so this call has to stay outside the locked block below.
    processFrame(frame);
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        m_frame.bodies = std::move(bodies);
        m_frame.totalBodies += count;
    }
    pictureRepaint->request();
    // The count is captured by value because this function will usually have returned on the
    // worker before the GUI thread emits the signal.
    if (count > 0) postToThread(this, [this, count] { emit bodyDetected(count); });
}

void SkeletonCameraWidget::processFrame(const QImage& frame) {
    std::lock_guard<std::mutex> lock(frameMutex);
    // Reading lensMode under the same lock gives the whole split one mode even while the GUI
    // thread changes it. Just the split is replaced here; bodies and total are left to
    // onCameraFrame.
    m_frame.split = splitLensFrame(frame, lensMode);
}

// The stored pictures are not split again, so a new mode shows from the next processed frame on; a
// repaint alone still draws the old split.
void SkeletonCameraWidget::setLensMode(uint8_t mode) {
    std::lock_guard<std::mutex> lock(frameMutex);
    lensMode = mode;
}

uint8_t SkeletonCameraWidget::lensModeValue() const {
    std::lock_guard<std::mutex> lock(frameMutex);
    return lensMode;
}

// Returns by value so that the caller can go on reading after the lock is released, while the
// worker stores the next frame.
SkeletonViewFrame SkeletonCameraWidget::snapshot() const {
    std::lock_guard<std::mutex> lock(frameMutex);
    return m_frame;
}

// ------------------------------------------------------------ controls

void SkeletonCameraWidget::onVisionModeChanged(int index) {
    if (index < 0) return;
    const QVariant data = visionCombo->itemData(index);
    // An item without data would convert to 0 and switch to the first mode, so it is ignored and
    // the present mode stays.
    if (!data.isValid()) return;
    visionMode = uint8_t(data.toInt());
    // The trail image is handed to paintSkeletonView at every paint and so outlives a single one.
    // Choosing this mode empties it, so the trail starts from the current picture rather than from
    // what was left by an earlier use.
    if (visionMode == uint8_t(VisionMode::MotionGhostTrail)) ghostTrail = QImage();
    update();
}

// The blockers last until the function returns. Without them, moving a control would run its
// handler, which writes the members again and, for the vision list, may also empty the ghost
// trail.
void SkeletonCameraWidget::showAppliedSettings() {
    const QSignalBlocker quietVision(visionCombo);
    visionCombo->setCurrentIndex(visionCombo->findData(int(visionMode)));
    const QSignalBlocker quietComposition(compositionCombo);
    compositionCombo->setCurrentIndex(compositionCombo->findData(int(compositionMode)));
    const QSignalBlocker quietBrightness(brightnessSlider);
    // Rounded, not cut: a stored 105 becomes 1.05f, which lies slightly below 1.05, and times 100
    // it can come out just under 105. Truncation would then put the slider at 104.
    brightnessSlider->setValue(int(std::lround(brightness * 100.0f)));
}

// The window is not modal, so capture and painting go on behind it, and a further click opens
// another one. It frees itself on closing, so no pointer to it is kept.
void SkeletonCameraWidget::onInfoClicked() {
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(QStringLiteral("Camera Spec Sheet"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    fitDialogToWorkArea(dialog, QSize(kSpecSheetWidthPx, kSpecSheetHeightPx));
    auto* layout = new QVBoxLayout(dialog);
    auto* browser = new QTextBrowser(dialog);
    browser->setOpenExternalLinks(false);
    browser->setStyleSheet(QStringLiteral("background-color:#0a0a0a;"));
    // The backend is asked for its devices at every click, independently of the camera list, which
    // setupUI filled when the tab was built.
    browser->setHtml(CameraProbe::formatFleetHtml(CameraProbe::describeDevices(m_backend->devices())));
    layout->addWidget(browser, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::close);
    // A Close button has the reject role, so this is the connection that it triggers.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->show();
}

// ------------------------------------------------------------ painting

SkeletonViewSettings SkeletonCameraWidget::viewSettings() const {
    SkeletonViewSettings s;
    s.vision.visionMode = visionMode;
    s.vision.brightness = brightness;
    s.vision.contrast = contrast;
    s.vision.gain = gain;
    s.vision.orbThreshold = orbThreshold;
    s.vision.orbMinDisparity = orbMinDisparity;
    s.vision.orbMaxDisparity = orbMaxDisparity;
    s.vision.nirThreshold = nirThreshold;
    s.vision.nirGain = nirGain;
    s.vision.nirColor = nirColor;
    s.compositionMode = compositionMode;
    s.showSkeleton = showSkeleton;
    // No current item, or one without the flag, counts as capable.
    const QVariant capable = visionCombo->currentData(kSkeletonCapableRole);
    s.skeletonCapable = !capable.isValid() || capable.toBool();
    s.displayTop = pictureTop();
    return s;
}

// Worked out anew at every call, and viewSettings calls it for every paint, so the picture follows
// when the control rows change height.
int SkeletonCameraWidget::pictureTop() const { return pictureTopBelowControls(this, kDisplayTopPx, kPictureGapPx); }

void SkeletonCameraWidget::paintEvent(QPaintEvent*) {
    // Collected before frameMutex is taken, as reading the combo and measuring the controls needs
    // no frame data and would lengthen the worker's wait.
    const SkeletonViewSettings settings = viewSettings();
    QPainter painter(this);
    PaintedTextLog texts(this);
    QElapsedTimer held;
    // Held for the whole drawing because m_frame is passed without a copy; a worker that wants to
    // store a frame waits until the paint is done.
    std::lock_guard<std::mutex> lock(frameMutex);
    // Started once the lock is owned, so the time spent waiting for the worker is not counted as
    // holding.
    held.start();
    const SkeletonViewOutcome outcome = paintSkeletonView(painter, size(), m_frame, settings, ghostTrail, &texts);
    // An idle outcome leaves the label's text as it was.
    if (!outcome.idle) bodiesLabel->setText(bodiesText(int(m_frame.bodies.size()), m_frame.totalBodies));
    // Whole microseconds, rounded down: 2,500,900 ns is stored as 2500. The value is atomic so
    // that lastPaintHoldUs can read it without the lock.
    m_lastPaintHoldUs.store(held.nsecsElapsed() / 1000);
}

// ------------------------------------------------------------ applier

void applySkeletonCameraSettings(SkeletonCameraWidget* widget, FeatureSettings& settings) {
    // A value that does not convert to a number reads as 0, which the limits below turn into their
    // lowest value, for example 50 for orbThreshold.
    auto integer = [&](const char* key) { return settings.value(QString::fromLatin1(key)).toInt(); };
    widget->cameraIndex = integer("cameraIndex");
    widget->setLensMode(uint8_t(integer("lensMode")));
    // update() merely schedules a repaint, and Qt merges requests made before the event loop runs
    // again, so the repeated calls here lead to one paint with the final values.
    widget->update();
    widget->compositionMode = uint8_t(integer("compositionMode"));
    widget->update();
    widget->visionMode = uint8_t(integer("visionMode"));
    widget->update();
    // Brightness and contrast are stored as hundredths: 150 becomes 1.5.
    widget->brightness = float(integer("brightness")) / 100.0f;
    widget->update();
    widget->contrast = float(integer("contrast")) / 100.0f;
    widget->update();
    widget->detectionThreshold = settings.value(QStringLiteral("detectionThreshold")).toFloat();
    widget->showSkeleton = settings.value(QStringLiteral("showSkeleton")).toBool();
    widget->update();
    widget->orbThreshold = std::clamp(integer("orbThreshold"), 50, 255);
    widget->orbMinDisparity = std::max(integer("orbMinDisparity"), 1);
    // Must follow the minimum, which it builds on, so the range is never empty: a stored pair of
    // 90 and 80 becomes 90 and 91, and a pair of zeros becomes 1 and 2.
    widget->orbMaxDisparity = std::max(integer("orbMaxDisparity"), widget->orbMinDisparity + 1);
    widget->nirThreshold = std::clamp(integer("nirThreshold"), 5, 200);
    widget->nirGain = std::clamp(settings.value(QStringLiteral("nirGain")).toDouble(), 0.5, 16.0);
    widget->nirColor = settings.value(QStringLiteral("nirColor")).toString();
    // Comes after the members are written because it copies them into the controls; called
    // earlier, it would show the previous settings.
    widget->showAppliedSettings();
}

}  // namespace QELTQuorvel
