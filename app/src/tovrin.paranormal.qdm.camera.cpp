// The "QDM Camera" tab: controls, capture run, frame hand-off, GUI step
// and painting.
#include "tovrin.paranormal.qdm.camera.h"

#include "quorvel.thread.post.qt.h"
#include "tovrin.camera.vision.qdm.h"
#include "tovrin.help.button.h"
#include "tovrin.paranormal.controls.h"
#include "tovrin.settings.store.h"

#include "quorvel.logging.engine.h"
#include "tovrin.ui.elided.combo.h"
#include "tovrin.ui.shown.text.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

// Shows a live camera picture with body skeletons, passing each frame through three stages. The
// camera's worker calls processFrame, which detects bodies, stores them with the frame under
// frameMutex and posts one step to the GUI thread. That step, runGuiStep, renders the newest frame
// in the chosen view mode and stores the result, and paintEvent draws a copy of it taken by
// paintState. START opens the device before running is set; STOP clears running, ends the session
// and only then empties the stored frames. The settings fields belong to the GUI thread, and the
// worker reads none of them.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

constexpr char kModule[] = "qdm-camera";
const char kMappingStyle[] = "color: #40c4ff; font-family: Monospace; font-weight: bold;";
const char kIdleStyle[] = "color: #808090; font-family: Monospace;";
const char kHintStyle[] = "color: #888;";
constexpr int kSliderMinWidth = 100;
constexpr int kSliderMaxWidth = 140;
constexpr int kMinWidth = 720;
constexpr int kMinHeight = 480;
// Between the lowest control and the picture's frame, where the rows reach
// below the picture's usual top.
constexpr int kPictureGapPx = 6;
// The stored decay's range: 1.0 would never fade, below 0.5 the trail is gone at once.
constexpr double kMinDecay = 0.5;
constexpr double kMaxDecay = 0.99;

const char kViewTooltip[] =
    "QDM 3D Mapping view modes:\n"
    "\u2022 3D Color / Monochrome \u2014 depth-mapped view from stereo disparity\n"
    "\u2022 IR Night Vision 2D/3D \u2014 near-IR reveal, optionally on depth map\n"
    "\u2022 2D Color \u2014 standard color with skeleton overlay (skeleton-style)\n"
    "\u2022 Textured 3D \u2014 wireframe mesh over depth texture\n"
    "\u2022 Motion Volume \u2014 decaying frame-difference accumulator\n"
    "\u2022 Orb Field \u2014 stereo-parallax bright-blob detector";

const char kGuideHtml[] =
    "<h2>QDM 3D Mapping Camera</h2>"
    "<h3>Stereo baseline</h3><p>A side-by-side dual-lens webcam (such as the EMEET SmartCam C660E 4K Dual) "
    "delivers both lenses in one frame at least 2.4 times as wide as high. QDM splits it, shows the left lens "
    "and compares the two on a 160 &times; 90 grid: the further a detail shifts between the lenses, the nearer "
    "it is. A single-lens camera works too; the 3D views then show the picture itself or its grey levels.</p>"
    "<h3>Entity tracking</h3><p>Each frame is handed to the body-pose detector, which may report up to 16 "
    "bodies; each gets its own colour, skeleton and ENT# label, drawn over the lens shown. Body-pose detection "
    "needs a pose model, and this build installs none by default: the tab then finds no entities and every view "
    "still works. The counts show the bodies of the latest frame and the total since the tab was created.</p>"
    "<h3>View modes</h3><ul>"
    "<li><b>3D Color</b>: the left lens tinted red where near and blue where far.</li>"
    "<li><b>3D Monochrome</b>: the depth map in grey, brighter is nearer.</li>"
    "<li><b>2D IR Night Vision</b>: pixels with strong near-infrared (red above green and blue) glow green, the "
    "rest is dim grey.</li>"
    "<li><b>3D IR Night Vision</b>: the same glow over the depth map.</li>"
    "<li><b>2D Color</b>: the picture as it is, with the skeletons.</li>"
    "<li><b>Textured 3D</b>: the picture darkened with its edges glowing cyan.</li>"
    "<li><b>Motion Volume</b>: a fading trail of the brightest value each pixel has shown.</li>"
    "<li><b>Orb Field</b>: dark picture with the bright spots kept.</li></ul>"
    "<h3>Settings</h3><p>The gear opens the tab's settings: the default view, the most entities drawn, the "
    "skeleton overlay switch, the orb markers over the other views, the motion decay and the near-IR "
    "threshold.</p>";

}  // namespace

QDMCameraWidget::QDMCameraWidget(QWidget* parent)
    : QDMCameraWidget(defaultCameraBackend(), makeBodyPoseDetector(), parent) {}

QDMCameraWidget::QDMCameraWidget(std::shared_ptr<CameraBackend> backend, std::unique_ptr<BodyPoseDetector> detector,
                                 QWidget* parent)
    : QWidget(parent), m_backend(std::move(backend)), m_detector(std::move(detector)) {
    // A null detector is replaced here, so processFrame can call detect without a check.
    if (!m_detector) m_detector = makeUnavailableBodyPoseDetector();
    // Asked once, before a run can start: from then on the detector belongs to the worker, and
    // painting uses this copy of the answer.
    m_poseAvailable = m_detector->isAvailable();
    setupUI();
    QUORVEL_LOG_INFO("QDM 3D mapping camera initialized");
}

// The session is ended in the body because members declared after captureSession, such as
// frameMutex and bodies, are destroyed before it; a frame still in processFrame would otherwise
// use them after they are gone.
QDMCameraWidget::~QDMCameraWidget() { captureSession.end(); }

void QDMCameraWidget::setupUI() {
    setMinimumSize(kMinWidth, kMinHeight);
    setStyleSheet(QStringLiteral("background-color: #0a0a0a;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto* row1 = new QHBoxLayout();
    row1->setSpacing(8);
    // As on the Skeleton Camera: the read-outs join the view row and the
    // status line takes a row of its own, so that a laptop's tab shows
    // every text whole.
    auto* title = new QLabel(QStringLiteral("QDM CAMERA  \u2014  3D MAPPING"), this);
    title->setStyleSheet(QStringLiteral("color: #40c4ff; font-weight: bold; font-size: 13px;"));
    row1->addWidget(title);
    auto* cameraHint = new QLabel(QStringLiteral("Camera:"), this);
    cameraHint->setStyleSheet(QString::fromLatin1(kHintStyle));
    row1->addWidget(cameraHint);
    // A webcam's product name may run to 40 characters: the choice shows what
    // its row has room for, elided, and the whole name in its tooltip and
    // list, rather than pushing the row's buttons over it.
    cameraCombo = new ElidedComboBox(this);
    cameraCombo->setMinimumContentsLength(20);
    QStringList names;
    // The names keep the order of devices(), because START passes the combo's row on as the device
    // index.
    for (const CameraDeviceInfo& device : m_backend->devices()) names << device.name;
    // The placeholder takes row 0 and is no device: with an empty list, startCamera(0) fails its
    // range check and START reports the error.
    if (names.isEmpty()) {
        cameraCombo->addItem(QStringLiteral("No cameras found"));
    } else {
        cameraCombo->addItems(names);
        cameraCombo->setCurrentIndex(Qdm::preferredCameraIndex(names));
    }
    row1->addWidget(cameraCombo, 1);
    startButton = new QPushButton(QStringLiteral("\u25B6 START QDM"), this);
    startButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #0277bd; color: white; font-weight: bold; font-size: 12px; "
        "border-radius: 4px; padding: 6px 14px; }QPushButton:hover { background-color: #0288d1; }"));
    connect(startButton, &QPushButton::clicked, this, &QDMCameraWidget::onStartClicked);
    row1->addWidget(startButton);
    stopButton = new QPushButton(QStringLiteral("\u25A0 STOP"), this);
    stopButton->setEnabled(false);
    stopButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #c62828; color: white; font-weight: bold; border-radius: 4px; "
        "padding: 6px 14px; }QPushButton:disabled { background-color: #424242; }"));
    connect(stopButton, &QPushButton::clicked, this, &QDMCameraWidget::onStopClicked);
    row1->addWidget(stopButton);
    layout->addLayout(row1);

    auto* row2 = new QHBoxLayout();
    row2->setSpacing(8);
    auto* viewHint = new QLabel(QStringLiteral("View:"), this);
    viewHint->setStyleSheet(QString::fromLatin1(kHintStyle));
    row2->addWidget(viewHint);
    viewCombo = new QComboBox(this);
    // Each row carries its mode as item data, which is what the change handler reads. Rows are
    // added in mode order from 0, so the default mode can also be used as the row below.
    for (int mode = 0; mode < QdmVision::kViewModeCount; ++mode) viewCombo->addItem(Qdm::viewModeComboLabel(mode), mode);
    viewCombo->setCurrentIndex(Qdm::kDefaultViewMode);
    viewCombo->setToolTip(QString::fromUtf8(kViewTooltip));
    // Connected after the default row is set, so building the tab does not run the handler;
    // viewMode already starts with the same default.
    connect(viewCombo, &QComboBox::currentIndexChanged, this, &QDMCameraWidget::onViewModeChanged);
    letComboKeepCurrentWhole(viewCombo);
    row2->addWidget(viewCombo, 2);
    auto* maxHint = new QLabel(QStringLiteral("Max entities:"), this);
    maxHint->setStyleSheet(QString::fromLatin1(kHintStyle));
    row2->addWidget(maxHint);
    maxEntitiesSlider = new QSlider(Qt::Horizontal, this);
    maxEntitiesSlider->setRange(1, Qdm::kMaxBodies);
    maxEntitiesSlider->setValue(maxBodies);
    maxEntitiesSlider->setMinimumWidth(kSliderMinWidth);
    maxEntitiesSlider->setMaximumWidth(kSliderMaxWidth);
    // Only the field changes here: the label takes the new limit at the next GUI step, the picture
    // at its next paint.
    connect(maxEntitiesSlider, &QSlider::valueChanged, this, [this](int value) { maxBodies = value; });
    row2->addWidget(maxEntitiesSlider);
    row2->addWidget(new HelpButton(QStringLiteral("QDM Camera"), QString::fromUtf8(kGuideHtml), this));
    row2->addStretch(1);
    entityLabel = new QLabel(Qdm::entityLabelText(0, maxBodies), this);
    entityLabel->setStyleSheet(QString::fromLatin1(kMappingStyle));
    // Room for the widest count, so that the row does not reflow, nor the
    // count lose digits, as entities come and go.
    entityLabel->setText(Qdm::entityLabelText(Qdm::kMaxBodies, Qdm::kMaxBodies));
    // Applies the style sheet's bold monospace font now; without it the size hint below could be
    // measured with the default font and come out too narrow.
    entityLabel->ensurePolished();
    entityLabel->setMinimumWidth(entityLabel->sizeHint().width());
    entityLabel->setText(Qdm::entityLabelText(0, maxBodies));
    row2->addWidget(entityLabel);
    layout->addLayout(row2);
    statusLabel = makeInstrumentStatusLine(QStringLiteral("Idle"), QString::fromLatin1(kIdleStyle), this);
    layout->addWidget(statusLabel);
    layout->addStretch(1);
}

// The list is read afresh, so the index is checked against the devices present now and not those
// found when the combo was filled. Both failure paths set m_startError, which onStartClicked
// shows.
bool QDMCameraWidget::startCamera(int deviceIndex) {
    const QList<CameraDeviceInfo> devices = m_backend->devices();
    if (deviceIndex < 0 || deviceIndex >= devices.size()) {
        QUORVEL_LOG_WARN("No camera device at index " + std::to_string(deviceIndex));
        m_startError = QStringLiteral("no camera device at index %1").arg(deviceIndex);
        return false;
    }
    // The frame callback runs on the camera's worker, the lost and stall callbacks on the GUI
    // thread. All three hold a bare this, which is why the destructor must end the session first.
    if (!captureSession.start(
            *m_backend, this, deviceIndex, false, false, [this](const QImage& frame) { processFrame(frame); },
            [this](const QString& reason) { onCameraLost(reason); },
            [this](const CameraTabRun::Stall& stall) { onCameraStall(stall); })) {
        QUORVEL_LOG_WARN(("Failed to create device input (" + captureSession.lastError() + ")").toStdString());
        m_startError = captureSession.lastError();
        return false;
    }
    // Cleared only on success, so after a failure the reason stays readable until the next start.
    m_startError.clear();
    QUORVEL_LOG_INFO("Capture session started on device index " + std::to_string(deviceIndex));
    return true;
}

void QDMCameraWidget::onStartClicked() {
    if (running.load()) return;
    // An empty combo selection gives -1, which becomes 0 here, so the first device is tried.
    if (!startCamera(std::max(0, cameraCombo->currentIndex()))) {
        showInstrumentFailure(startButton, stopButton, statusLabel, QStringLiteral("Cannot start"), m_console,
                              QStringLiteral("QDM Camera could not start"), m_startError);
        return;
    }
    // Set only once the device has opened. The first frame may already have been through
    // processFrame by then, which does not look at this flag.
    running.store(true);
    showInstrumentRunState(true, startButton, stopButton, statusLabel, QStringLiteral("MAPPING..."),
                           QString::fromLatin1(kMappingStyle));
}

void QDMCameraWidget::onStopClicked() {
    // Cleared first, so that a lost or stall report still on its way finds no run and is dropped
    // by its handler.
    running.store(false);
    // The session must end before the frames are emptied below: a worker still inside processFrame
    // would otherwise store its frame again and bring the old picture back. m_totalEntities is
    // left alone, so the total carries over to the next run.
    captureSession.end();
    // Idle shows neither the last picture nor the entities it held: they
    // are not in front of the camera now. A step still queued finds no
    // frame and leaves the face so.
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        currentFrame = QImage();
        displayFrame = QImage();
        bodies.clear();
    }
    // Touched by the GUI thread alone, hence outside the lock. Emptied so that the next run's
    // trail does not begin with the pictures of this one.
    motionAccumulator = QImage();
    entityLabel->setText(Qdm::entityLabelText(0, maxBodies));
    update();
    showInstrumentRunState(false, startButton, stopButton, statusLabel, QStringLiteral("Idle"),
                           QString::fromLatin1(kIdleStyle));
}

void QDMCameraWidget::onCameraLost(const QString& reason) {
    // A report that arrives after STOP belongs to a finished run and must not put a failure over
    // the idle display.
    if (!running.load() || !captureSession.active()) return;
    QUORVEL_LOG_WARN(
        ("Camera lost: " + captureSession.deviceName() + " (" + reason + "); mapping stopped").toStdString());
    // Stopping comes before the failure is shown, because onStopClicked ends by writing "Idle" to
    // the status line and would wipe the message out.
    onStopClicked();
    showInstrumentFailure(startButton, stopButton, statusLabel, QStringLiteral("Camera lost"), m_console,
                          QStringLiteral("QDM Camera stopped, camera lost"), reason);
}

// A stall does not end the run: running and the session stay as they are. The normal status text
// and style go along because the same call also covers frames coming again.
void QDMCameraWidget::onCameraStall(const CameraTabRun::Stall& stall) {
    if (!running.load() || !captureSession.active()) return;
    showCameraStall(statusLabel, m_console, QStringLiteral("QDM Camera"), captureSession.deviceName(), stall,
                    QStringLiteral("MAPPING..."), QString::fromLatin1(kMappingStyle));
}

void QDMCameraWidget::onViewModeChanged(int index) {
    // Qt reports -1 when the combo has no current row.
    if (index < 0) return;
    const QVariant data = viewCombo->itemData(index);
    if (!data.isValid()) return;
    viewMode = data.toInt();
    // The repaint uses the new mode for its label and overlays at once; the picture itself is
    // rendered in the new mode from the next GUI step on.
    update();
}

void QDMCameraWidget::showAppliedSettings() {
    const QSignalBlocker quietCombo(viewCombo);
    // Looked up by mode, not by row. A mode outside the list would give -1 and clear the
    // selection, so viewMode has to be clamped before this is called.
    viewCombo->setCurrentIndex(viewCombo->findData(viewMode));
    const QSignalBlocker quietSlider(maxEntitiesSlider);
    maxEntitiesSlider->setValue(maxBodies);
}

void QDMCameraWidget::processFrame(const QImage& frame) {
    // Runs before the lock is taken, so a slow detector holds up only the worker and not the GUI
    // thread waiting for frameMutex. The frame number goes on counting across runs.
    const PoseDetection detection = m_detector->detect(frame, m_detectedFrames++);
    // Milliseconds times 1000 give the microseconds a body's timestamp holds; the 64-bit factor
    // keeps the product from overflowing.
    std::vector<QDMBody> found =
        Qdm::bodiesFromDetection(detection, QDateTime::currentMSecsSinceEpoch() * int64_t(1000));
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        currentFrame = frame;
        // Adds detections, not distinct people: one body seen in 30 frames adds 30. The size has
        // to be read before the move below empties the vector.
        m_totalEntities += int(found.size());
        bodies = std::move(found);
    }
    // One step pending at most: a slow GUI thread then takes the newest
    // frame instead of working through a growing queue of old ones.
    if (m_stepPending.exchange(true)) return;
    const int queued = m_queuedSteps.fetch_add(1) + 1;
    int seen = m_maxQueuedSteps.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once the
    // stored maximum is at least queued.
    while (queued > seen && !m_maxQueuedSteps.compare_exchange_weak(seen, queued)) {
    }
    postToThread(this, [this] { runGuiStep(); });
}

void QDMCameraWidget::runGuiStep() {
    // Must come before the flag is cleared: the other way round, the worker could queue the next
    // step before this one is subtracted, and the maximum would read 2.
    m_queuedSteps.fetch_sub(1);
    // Cleared before the frame is read: a frame stored after this queues
    // the next step, one stored before it is the one taken here.
    m_stepPending.store(false);
    // Runs with the flag cleared but the frame not yet read, so a frame stored during the hook is
    // taken by this step and also queues another.
    if (m_guiStepHook) m_guiStepHook();
    QImage frame;
    int bodyCount = 0;
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        // QImage shares its pixels on copy, so the lock is held only briefly and the slow
        // rendering below runs without it.
        frame = currentFrame;
        bodyCount = int(bodies.size());
    }
    // After STOP the stored frame is null; a step that was still queued ends here, before it can
    // touch the label, the trail or the step count.
    if (frame.isNull()) return;
    // Updated in every view mode, so the trail already exists when the user switches to Motion
    // Volume. It advances once per GUI step; frames passed over while a step was pending do not
    // enter it.
    QdmVision::updateMotionAccumulator(motionAccumulator, frame, motionDecay);
    const QImage rendering = QdmVision::applyViewMode(frame, viewMode, irThreshold, motionAccumulator);
    // Stereo renderings other than the motion trail show only the left lens;
    // the bodies' positions are over the whole frame.
    const double shownFraction = rendering.isNull() ? 1.0 : double(rendering.width()) / double(frame.width());
    {
        // Picture and fraction change together, because painting uses the fraction to place the
        // joints on exactly this picture.
        std::lock_guard<std::mutex> lock(frameMutex);
        displayFrame = rendering.isNull() ? frame : rendering;
        m_shownFraction = shownFraction;
    }
    // The count is of bodies found, not drawn: five bodies with a limit of three read "5 / 3".
    entityLabel->setText(Qdm::entityLabelText(bodyCount, maxBodies));
    ++m_guiStepsRun;
    update();
}

Qdm::PaintState QDMCameraWidget::paintState() const {
    Qdm::PaintState state;
    {
        // Everything the worker writes is copied in one go, so painting needs no lock. The bodies
        // are the latest detected and may be from a newer frame than displayFrame.
        std::lock_guard<std::mutex> lock(frameMutex);
        state.displayFrame = displayFrame;
        state.shownFraction = m_shownFraction;
        state.bodies = bodies;
        state.totalEntities = m_totalEntities;
    }
    // These fields are written on the GUI thread only and need no lock, provided this method is
    // called there too.
    state.viewMode = viewMode;
    state.maxBodies = maxBodies;
    state.showSkeleton = showSkeleton;
    state.showOrbs = showOrbs;
    state.poseDetectionAvailable = m_poseAvailable;
    state.pictureTop = pictureTopBelowControls(this, Qdm::kPictureTopPx, kPictureGapPx);
    return state;
}

int QDMCameraWidget::totalEntities() const {
    std::lock_guard<std::mutex> lock(frameMutex);
    return m_totalEntities;
}

void QDMCameraWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The frame is scaled to the fitted rectangle while drawn; this hint smooths that scaling.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    PaintedTextLog texts(this);
    Qdm::paint(painter, size(), paintState(), &texts);
}

// Runs without a lock because the worker reads none of these fields. The controls are synchronised
// last, since showAppliedSettings reads the clamped values.
void applyQdmCameraSettings(QDMCameraWidget* widget, FeatureSettings& settings) {
    auto value = [&](const char* key) { return settings.value(QString::fromLatin1(key)); };
    widget->cameraIndex = value("cameraIndex").toInt();
    // A stored value that cannot be read as a number converts to 0, and the clamps turn it into
    // something usable: view mode 0, one body, decay 0.5, threshold 5.
    widget->viewMode = Qdm::clampViewMode(value("viewMode").toInt());
    widget->maxBodies = std::clamp(value("maxBodies").toInt(), 1, Qdm::kMaxBodies);
    widget->detectionThreshold = value("detectionThreshold").toFloat();
    widget->showSkeleton = value("showSkeleton").toBool();
    widget->showOrbs = value("showOrbs").toBool();
    widget->showMist = value("showMist").toBool();
    widget->wireframeDensity = std::clamp(value("wireframeDensity").toInt(), 4, 64);
    widget->motionDecay = std::clamp(value("motionDecay").toDouble(), kMinDecay, kMaxDecay);
    widget->irThreshold = std::clamp(value("irThreshold").toInt(), 5, 200);
    widget->showAppliedSettings();
    // The handlers are blocked while the controls are set, so the repaint they would have asked
    // for is requested here.
    widget->update();
}

}  // namespace QELTQuorvel
