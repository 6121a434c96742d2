// The "Laser Grid" tab: controls, capture run, hand-off and painting.
#include "tovrin.paranormal.lasergrid.h"

#include "quorvel.thread.post.qt.h"
#include "tovrin.settings.store.h"

#include "quorvel.logging.engine.h"
#include "tovrin.paranormal.controls.h"
#include "tovrin.ui.shown.pace.h"
#include "tovrin.ui.shown.text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace QELTQuorvel {

namespace {
// Runs the grid tab: the buttons open and close a camera run, the camera's worker pushes frames
// through the tracker, and the GUI thread paints the result. A start resets the tracker and blocks
// until the run delivers or fails; processFrame then updates the tracker, requests a repaint and
// posts the label's counts. Both threads share the tracker under frameMutex, while the spacing and
// the running flag are atomics. Stop, a lost camera and the destructor all end the same capture
// session.
constexpr int kSliderMaxWidth = 120;
// The slider keeps travel for its 66 steps however long the row's texts.
constexpr int kSliderMinWidth = 80;
// Between the status line and the picture's frame.
constexpr int kPictureGapPx = 6;
const char kActiveStyle[] = "color: #00e676; font-family: Monospace; font-weight: bold;";
const char kIdleStyle[] = "color: #808090; font-family: Monospace;";
}  // namespace

LaserGridWidget::LaserGridWidget(QWidget* parent) : LaserGridWidget(defaultCameraBackend(), parent) {}

LaserGridWidget::LaserGridWidget(std::shared_ptr<CameraBackend> backend, QWidget* parent)
    : QWidget(parent), m_backend(std::move(backend)) {
    setupUI();
    // Has to exist before a start can be clicked, because processFrame uses it without a null
    // check.
    pictureRepaint = new PacedRepaint(this);
    QUORVEL_LOG(LogLevel::INFO, "lasergrid", "Laser grid overlay initialized");
}

LaserGridWidget::~LaserGridWidget() {
    // The frame callback reaches the tracker, the mutex and the repaint through `this`, so the run
    // must be over while they still exist.
    captureSession.end();
}

void LaserGridWidget::setupUI() {
    setStyleSheet(QStringLiteral("background-color: #0a0a0a;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* controls = new QHBoxLayout();
    layout->addLayout(controls);
    layout->addStretch(1);

    auto* title = new QLabel(QStringLiteral("LASER GRID"), this);
    title->setStyleSheet(QStringLiteral("color: #00e676; font-weight: bold; font-size: 13px;"));
    controls->addWidget(title);
    controls->addStretch(1);
    auto* gridLabel = new QLabel(QStringLiteral("Grid:"), this);
    gridLabel->setStyleSheet(QStringLiteral("color: #b0b0c0;"));
    controls->addWidget(gridLabel);

    spacingSlider = new QSlider(Qt::Horizontal, this);
    spacingSlider->setRange(LaserGrid::kSliderMinSpacing, LaserGrid::kSliderMaxSpacing);
    // Set before the connect below, so building the tab does not run the handler.
    spacingSlider->setValue(LaserGrid::kDefaultSpacing);
    spacingSlider->setMinimumWidth(kSliderMinWidth);
    spacingSlider->setMaximumWidth(kSliderMaxWidth);
    // The worker picks the new spacing up with its next frame; the update redraws the grid lines
    // at once, even when no camera runs.
    connect(spacingSlider, &QSlider::valueChanged, this, [this](int value) {
        gridSpacing.store(value);
        update();
    });
    controls->addWidget(spacingSlider);

    startButton = new QPushButton(QStringLiteral("START GRID"), this);
    startButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #00c853; color: white; font-weight: bold; border-radius: 4px; padding: 6px "
        "16px; }"));
    connect(startButton, &QPushButton::clicked, this, &LaserGridWidget::onStartClicked);
    controls->addWidget(startButton);

    stopButton = new QPushButton(QStringLiteral("STOP"), this);
    stopButton->setEnabled(false);
    stopButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #c62828; color: white; font-weight: bold; border-radius: 4px; padding: 6px "
        "16px; }QPushButton:disabled { background-color: #424242; }"));
    connect(stopButton, &QPushButton::clicked, this, &LaserGridWidget::onStopClicked);
    controls->addWidget(stopButton);

    breakLabel = new QLabel(QStringLiteral("Breaks: 0"), this);
    breakLabel->setStyleSheet(QString::fromLatin1(kActiveStyle));
    // Room for long counts, so that the row does not reflow, nor the count
    // lose digits, with every frame.
    breakLabel->setText(LaserGrid::breakLabelText(999, 999999));
    // Applies the style sheet's bold Monospace now; otherwise the size hint below could be
    // measured with another font.
    breakLabel->ensurePolished();
    breakLabel->setMinimumWidth(breakLabel->sizeHint().width());
    breakLabel->setText(QStringLiteral("Breaks: 0"));
    controls->addWidget(breakLabel);
    // A failure's reason is longer than the row has room for: the status
    // line takes a row of its own under the controls, and the picture
    // starts below it.
    statusLabel = makeInstrumentStatusLine(QStringLiteral("Idle"), QString::fromLatin1(kIdleStyle), this);
    // Index 1 lies between the controls row at 0 and the stretch, which moves to 2.
    layout->insertWidget(1, statusLabel);
}

bool LaserGridWidget::startCamera() {
    // The first frame arrives while start still runs, so the run's counters
    // restart before it.
    {
        // The lock must be released before the start below: that call waits for the first frame,
        // and processFrame needs the same mutex to take it in.
        std::lock_guard<std::mutex> lock(frameMutex);
        m_tracker.restart();
    }
    // The default camera; the stored "cameraIndex" does not choose it.
    return captureSession.start(*m_backend, this, -1, true, false, [this](const QImage& frame) { processFrame(frame); },
                                [this](const QString& reason) { onCameraLost(reason); });
}

void LaserGridWidget::onStartClicked() {
    // A second start during a run would drop its reference and total, since startCamera restarts
    // the tracker first.
    if (running.load()) return;
    if (!startCamera()) {
        QUORVEL_LOG(LogLevel::WARN, "lasergrid", ("Camera start failed: " + startError()).toStdString());
        showInstrumentFailure(startButton, stopButton, statusLabel, QStringLiteral("Cannot start"), m_console,
                              QStringLiteral("Laser Grid could not start"), startError());
        return;
    }
    // Until this is set onCameraLost ignores reports; a start that fails is told by the branch
    // above instead.
    running.store(true);
    showInstrumentRunState(true, startButton, stopButton, statusLabel, QStringLiteral("ACTIVE"),
                           QString::fromLatin1(kActiveStyle));
}

void LaserGridWidget::onStopClicked() {
    // Cleared before the session ends, so that onCameraLost drops a report arriving from here on.
    running.store(false);
    captureSession.end();
    // The tracker is not cleared, so the last frame stays on show with its grid.
    update();
    showInstrumentRunState(false, startButton, stopButton, statusLabel, QStringLiteral("Idle"),
                           QString::fromLatin1(kIdleStyle));
}

void LaserGridWidget::onCameraLost(const QString& reason) {
    // A report can come in after a stop or before a start has finished; acting on it would
    // overwrite the status with a failure.
    if (!running.load() || !captureSession.active()) return;
    // Logged first, while the session that names the device is still active.
    QUORVEL_LOG(LogLevel::WARN, "lasergrid",
                ("Camera lost: " + captureSession.deviceName() + " (" + reason + "); grid stopped").toStdString());
    // The stop goes before the failure message, because it sets the status to Idle and would
    // otherwise wipe out the reason.
    onStopClicked();
    showInstrumentFailure(startButton, stopButton, statusLabel, QStringLiteral("Camera lost"), m_console,
                          QStringLiteral("Laser Grid stopped, camera lost"), reason);
}

void LaserGridWidget::processFrame(const QImage& frame) {
    int breaks = 0;
    int total = 0;
    {
        // Darkening and comparing happen under this lock, so a paint waits for them. The counts
        // are copied out to let the label update do without it.
        std::lock_guard<std::mutex> lock(frameMutex);
        m_tracker.process(frame, gridSpacing.load());
        breaks = m_tracker.breakCount;
        total = m_tracker.totalBreaks;
    }
    pictureRepaint->request();
    // Labels may be touched on the GUI thread only. The counts travel by value, so the label gets
    // this frame's numbers even if the next frame is processed before the call runs.
    postToThread(this, [this, breaks, total] { showBreaks(breaks, total); });
}

int LaserGridWidget::detectGridBreaks(const QImage& frame) const {
    // Takes no lock itself: std::mutex is not recursive, so a caller already holding frameMutex
    // would hang.
    return LaserGrid::detectGridBreaks(m_tracker.referenceFrame, frame, gridSpacing.load());
}

void LaserGridWidget::showBreaks(int breakCount, int totalBreaks) {
    breakLabel->setText(LaserGrid::breakLabelText(breakCount, totalBreaks));
    breakLabel->setStyleSheet(LaserGrid::breakLabelStyle(breakCount));
}

LaserGrid::Tracker LaserGridWidget::snapshot() const {
    // The frames are QImages, which share their pixels until one side writes, so the lock is held
    // only briefly.
    std::lock_guard<std::mutex> lock(frameMutex);
    return m_tracker;
}

int LaserGridWidget::pictureTop() const { return pictureTopBelowControls(this, LaserGrid::kPictureTop, kPictureGapPx); }

void LaserGridWidget::paintEvent(QPaintEvent*) {
    const int top = pictureTop();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Held through the whole painting, so the picture and the break count belong to the same
    // frame; the worker's next frame waits meanwhile.
    std::lock_guard<std::mutex> lock(frameMutex);
    PaintedTextLog texts(this);
    LaserGrid::paint(painter, size(), m_tracker, gridSpacing.load(), top, &texts);
}

void applyLaserGridSettings(LaserGridWidget* widget, FeatureSettings& settings) {
    // A stored 500 becomes 200, and text that is no number reads as 0 and becomes 5. An unclamped
    // 0 would switch off both the break test and the grid lines.
    widget->gridSpacing.store(
        std::clamp(settings.value(QStringLiteral("gridSpacing")).toInt(), LaserGrid::kMinSpacing, LaserGrid::kMaxSpacing));
    widget->sensitivity = settings.value(QStringLiteral("sensitivity")).toDouble();
    widget->gridColor = settings.value(QStringLiteral("gridColor")).toString();
    widget->cameraIndex = settings.value(QStringLiteral("cameraIndex")).toInt();
    widget->update();
}

}  // namespace QELTQuorvel
