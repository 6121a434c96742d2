// RF vision tab: controls, the dongle hand-over and the scaled picture.
#include "tovrin.sdr.vision.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.help.button.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.elided.combo.h"
#include "tovrin.ui.shown.text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string>

// Runs the dongle for the tab and turns its IQ blocks into a picture painted below the controls.
// START claims the dongle, sets it up, installs the IQ callback and starts the stream. Blocks then
// arrive on the streaming thread, are drawn into the shared image under imageMutex and queue a
// repaint, for which the GUI thread copies the image and scales it. The running flag is set only
// once the stream has started and is cleared first on stopping, so blocks outside that span are
// dropped. The stop button, the destructor and a stream that ends by itself share one stop path,
// which gives back only what a successful start took.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

// The define above can name this constant before its declaration because a macro is expanded only
// where it is used.
constexpr const char* kModule = "rf-vision";
constexpr uint32_t kVisionSampleRate = 2400000;
// The frequency entry keeps its usual maximum as its least: room for "1766.0"
// in its type at an 11 pt font, however short of room the row is.
constexpr int kFreqEditWidthPx = 80;

// setStatus reads these styles as Latin-1, so they must stay within that character set. The amber
// one serves refusals and also a stream that ended by itself.
const char kIdleStyle[] = "color: #808090; font-family: Monospace;";
const char kScanningStyle[] = "color: #6a1b9a; font-family: Monospace; font-weight: bold;";
const char kRefusedStyle[] = "color: #ffb300; font-family: Monospace; font-weight: bold;";

// For labels only: the dongle is tuned with the full value, so 162.55 is not rounded before it is
// sent.
QString oneDecimal(double mhz) { return QString::number(mhz, 'f', 1); }

}  // namespace

QString RFVisionWidget::helpGuide() {
    static const char* const kLines[] = {
        "",
        "<h2 style='color:#9c27b0;'>RF Vision — Electromagnetic Visual Imager</h2>",
        "",
        "<h3 style='color:#ce93d8;'>How It Works</h3>",
        "<p>RF Vision converts raw radio frequency IQ data into visual imagery —",
        "a \"radio camera\" that renders electromagnetic energy as visible patterns.",
        "Similar to professional equipment used on Skinwalker Ranch.</p>",
        "",
        "<h3 style='color:#ce93d8;'>Vision Modes</h3>",
        "<ul>",
        "<li><b>Amplitude Grid (Ghost Imager):</b> Maps IQ magnitude to pixel brightness",
        "with phase as hue color. Each IQ sample becomes one pixel in a grid.",
        "<code>brightness = √(I² + Q²) × gain</code></li>",
        "<li><b>IQ Constellation:</b> Plots I vs Q as scatter diagram, revealing",
        "modulation patterns. FM shows a circle, AM shows amplitude variation.</li>",
        "<li><b>Spectral Heatmap:</b> Time × frequency waterfall mapped to heat colors.</li>",
        "<li><b>Phase Portrait:</b> Maps phase angle to color wheel position.",
        "<code>hue = atan2(Q, I) / 2π × 360°</code></li>",
        "</ul>",
        "",
        "<h3 style='color:#ce93d8;'>Key Frequencies for Investigation</h3>",
        "<ul>",
        "<li><b>1600 MHz:</b> Skinwalker Ranch primary anomaly frequency</li>",
        "<li><b>1575 MHz:</b> GPS L1 (nearby, possible interference)</li>",
        "<li><b>433/868/915 MHz:</b> ISM bands (IoT devices, potential rogue signals)</li>",
        "<li><b>2.4/5.8 GHz:</b> WiFi/Bluetooth/spy camera frequencies</li>",
        "</ul>",
    };
    QString guide;
    // The guide holds characters outside Latin-1, such as the root sign and the long dash, so each
    // line is decoded as UTF-8. The newline keeps words at the end of one entry apart from those
    // of the next.
    for (const char* line : kLines) guide += QString::fromUtf8(line) + QLatin1Char('\n');
    return guide;
}

// The picture exists before setupUI runs, and the dongle is not touched here: opening the tab
// takes it from no other feature.
RFVisionWidget::RFVisionWidget(RTLSDRDevice* device, QWidget* parent)
    : QWidget(parent), device(device), image(makeVisionPicture()) {
    setupUI();
    QUORVEL_LOG_INFO("RF Visual Imager initialized — 4 visualization modes ready");
}

// The callback captures this and draws into members, so it has to be out of the device's slot
// before those members are destroyed.
RFVisionWidget::~RFVisionWidget() {
    if (isRunning()) onStopClicked();
}

void RFVisionWidget::setupUI() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* row1 = new QHBoxLayout();
    auto* modeLabel = new QLabel(QStringLiteral("Vision Mode:"), this);
    modeLabel->setStyleSheet(QStringLiteral("color: #b0b0c0; font-weight: bold;"));
    row1->addWidget(modeLabel);
    // Gives way to the frequency and the buttons when the row is short of room.
    modeCombo = new ElidedComboBox(this);
    // In combo order: the amplitude grid first (visionModeForComboIndex).
    static const char* const kEntries[] = {"Amplitude Grid (Ghost Imager)", "IQ Constellation", "Spectral Heatmap",
                                           "Phase Portrait"};
    // The mode number kept beside each text comes from the lookup that onModeChanged also uses.
    // Reordering the texts means changing visionModeForComboIndex and visionComboIndexForMode with
    // them.
    for (int index = 0; index < 4; ++index)
        modeCombo->addItem(QString::fromLatin1(kEntries[index]), visionModeForComboIndex(index));
    modeCombo->setCurrentIndex(0);
    // Connected after the combo is filled, because adding the first entry already changes the
    // current index and would run onModeChanged during construction.
    connect(modeCombo, &QComboBox::currentIndexChanged, this, &RFVisionWidget::onModeChanged);
    row1->addWidget(modeCombo);
    row1->addSpacing(10);
    auto* freqLabel = new QLabel(QStringLiteral("Freq MHz:"), this);
    freqLabel->setStyleSheet(QStringLiteral("color: #b0b0c0;"));
    row1->addWidget(freqLabel);
    freqEdit = new QLineEdit(QStringLiteral("100.0"), this);
    // Squeezed no narrower than a frequency it shows whole.
    freqEdit->setFixedWidth(kFreqEditWidthPx);
    freqEdit->setStyleSheet(QStringLiteral(
        "QLineEdit { background-color: #1a1a2e; color: #00ff88; border: 1px solid #3a3a5a; border-radius: 3px; "
        "padding: 4px; font-family: Monospace; }"));
    // Typing alone retunes nothing. Return applies the entry while imaging runs; otherwise START
    // reads it.
    connect(freqEdit, &QLineEdit::returnPressed, this, &RFVisionWidget::onFrequencyEntered);
    row1->addWidget(freqEdit);
    row1->addSpacing(10);
    startButton = new QPushButton(QStringLiteral("START VISION"), this);
    startButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #6a1b9a; color: white; font-weight: bold; border-radius: 4px; "
        "padding: 6px 16px; }QPushButton:hover { background-color: #7b1fa2; }"));
    connect(startButton, &QPushButton::clicked, this, &RFVisionWidget::onStartClicked);
    row1->addWidget(startButton);
    stopButton = new QPushButton(QStringLiteral("STOP"), this);
    // The two buttons are kept opposite: a successful start and onStopClicked each switch both.
    stopButton->setEnabled(false);
    stopButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #c62828; color: white; font-weight: bold; border-radius: 4px; "
        "padding: 6px 16px; }QPushButton:disabled { background-color: #424242; color: #808080; }"));
    connect(stopButton, &QPushButton::clicked, this, &RFVisionWidget::onStopClicked);
    row1->addWidget(stopButton);
    row1->addStretch();
    layout->addLayout(row1);

    auto* row2 = new QHBoxLayout();
    auto* brightnessLabel = new QLabel(QStringLiteral("Brightness:"), this);
    brightnessLabel->setStyleSheet(QStringLiteral("color: #808090;"));
    row2->addWidget(brightnessLabel);
    brightnessSlider = new QSlider(Qt::Horizontal, this);
    brightnessSlider->setRange(10, 500);
    brightnessSlider->setValue(100);
    brightnessSlider->setMaximumWidth(200);
    // Percent becomes a factor, so 250 gives 2.5. onIQBlock reads the gain once per block, so a
    // move of the slider takes effect with the next block drawn.
    connect(brightnessSlider, &QSlider::valueChanged, this,
            [this](int value) { brightness.store(static_cast<float>(value) / 100.0f); });
    row2->addWidget(brightnessSlider);
    tunedLabel = new QLabel(QStringLiteral("Tuned: -- MHz"), this);
    tunedLabel->setStyleSheet(QStringLiteral("color: #00ff88; font-family: Monospace; font-weight: bold;"));
    row2->addWidget(tunedLabel);
    row2->addStretch();
    helpButton = new HelpButton(QStringLiteral("RF Vision"), helpGuide(), this);
    row2->addWidget(helpButton);
    statusLabel = new QLabel(QStringLiteral("Idle"), this);
    statusLabel->setStyleSheet(QLatin1String(kIdleStyle));
    // The status wraps in what the row leaves rather than widening the page.
    statusLabel->setWordWrap(true);
    statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row2->addWidget(statusLabel, 1);
    layout->addLayout(row2);
    // Holds both rows at the top; the space below belongs to no child widget and is where
    // paintEvent puts the picture.
    layout->addStretch();

    // The same colour that paintEvent fills with, QColor(10, 10, 26); change both together.
    setStyleSheet(QStringLiteral("background-color: #0a0a1a;"));
}

void RFVisionWidget::setStatus(const QString& text, const char* style) {
    statusLabel->setText(text);
    statusLabel->setStyleSheet(QLatin1String(style));
}

// Stores the gain as given: the applier limits it beforehand, and the slider follows only through
// showAppliedSettings.
void RFVisionWidget::setBrightnessGain(float gain) {
    brightness.store(gain);
    update();
}

QImage RFVisionWidget::picture() const {
    std::lock_guard lock(imageMutex);
    // copy() duplicates the pixels at once, under the lock. A plain QImage assignment would share
    // them and leave the duplication to the next write, which happens on the streaming thread.
    return image.copy();
}

int RFVisionWidget::nextHeatmapRow() const {
    std::lock_guard lock(imageMutex);
    return heatmapRow;
}

// Does no tuning itself: callers pass the result of setFrequency. With the dongle at 100 MHz and
// 3000 refused, the label reads "Tuned: 100.0 MHz (3000.0 MHz refused)".
void RFVisionWidget::showTuning(double requestedMhz, bool accepted) {
    if (accepted) {
        tunedLabel->setText(QStringLiteral("Tuned: %1 MHz").arg(oneDecimal(requestedMhz)));
        return;
    }
    // Read back from the dongle after the refused request; without a device the label shows 0.0.
    const double actualMhz = device ? device->centerFrequencyHz() / 1e6 : 0.0;
    tunedLabel->setText(
        QStringLiteral("Tuned: %1 MHz (%2 MHz refused)").arg(oneDecimal(actualMhz), oneDecimal(requestedMhz)));
    QUORVEL_LOG_WARN("The dongle refused " + std::to_string(requestedMhz) + " MHz; imaging stays at " +
                         std::to_string(actualMhz) + " MHz");
}

// Each step depends on the one before: connection, owner mode, radio settings, callback, stream. A
// failure gives back what was taken up to then and leaves running false and the buttons as they
// were.
void RFVisionWidget::onStartClicked() {
    if (isRunning()) return;
    if (!device || !device->isConnected()) {
        statusLabel->setText(QStringLiteral("No SDR connected"));
        return;
    }
    const double mhz = visionStartMhz(freqEdit->text());
    // Another feature (a DVB-T scan, the radio) may hold the dongle: then
    // nothing here touches it.
    if (!device->requestMode(SDRDeviceMode::SDRTuner, "RF Vision")) {
        // The connection is asked for again because the dongle may have gone since the first
        // check; this tells a missing dongle from one that another feature holds.
        setStatus(device->isConnected() ? QString::fromStdString(sdrBusyText(*device))
                                        : QStringLiteral("No SDR connected"),
                  kRefusedStyle);
        return;
    }
    // The radio is set up before the stream starts, so that imaging begins with this rate,
    // frequency and Raw mode.
    device->setSampleRate(kVisionSampleRate);
    // A refused frequency does not stop the start: imaging runs at whatever the dongle is tuned
    // to, and showTuning reports both values.
    const bool tuned = device->setFrequency(mhz * 1e6);
    device->setDemodMode(DemodMode::Raw);
    device->setTunerGainMode(0);
    // The number is copied into the end handler, which lets onStreamEnded tell this run from a
    // later one.
    const uint64_t run = ++runs;
    // Passing this marks the slot's owner, the same key clearIQCallback is given later. The end
    // handler only posts to the GUI thread, since stopping changes widgets, and it converts the
    // reason into its own string because the reference need not outlive the call.
    device->setIQCallback([this](const IQSamples& block) { onIQBlock(block); }, this,
                          [this, run](const std::string& reason) {
                              postToThread(this, [this, run, reason = QString::fromStdString(reason)] {
                                  onStreamEnded(run, reason);
                              });
                          });
    // Undone by hand here: running is still false, so onStopClicked would skip the release.
    if (!device->startStreaming()) {
        device->clearIQCallback(this);
        device->releaseMode();
        setStatus(QStringLiteral("No SDR connected"), kRefusedStyle);
        return;
    }
    running.store(true, std::memory_order_release);

    startButton->setEnabled(false);
    stopButton->setEnabled(true);
    showTuning(mhz, tuned);
    setStatus(QStringLiteral("SCANNING..."), kScanningStyle);
    QUORVEL_LOG_INFO("Started RF vision at " + std::to_string(mhz) + " MHz");
}

// May be called with nothing running; then just the buttons and the status are reset. The exchange
// reads and clears the flag in one step, so a repeated call cannot release the dongle twice.
void RFVisionWidget::onStopClicked() {
    // Only an imager that was granted the dongle gives it back: releasing
    // while another feature holds it would end that feature's ownership.
    const bool wasRunning = running.exchange(false, std::memory_order_acq_rel);
    if (device && wasRunning) {
        // Running is already false here, so blocks that still arrive are ignored. The stream stops
        // before the slot is emptied, and the mode goes last, so no other feature is granted the
        // dongle while this one still streams.
        device->stopStreaming();
        device->clearIQCallback(this);
        device->releaseMode();
    }
    startButton->setEnabled(true);
    stopButton->setEnabled(false);
    setStatus(QStringLiteral("Idle"), kIdleStyle);
}

void RFVisionWidget::onStreamEnded(uint64_t run, const QString& reason) {
    // If run 1 ends, the user restarts and the late report then arrives, runs is 2 and the report
    // is dropped. A report that comes after STOP is dropped by the second test.
    if (run != runs || !isRunning()) return;
    // Comes before the status line below because it writes "Idle", which would overwrite the
    // reason.
    onStopClicked();
    setStatus(QString::fromStdString(sdrStreamEndedText(reason.toStdString())), kRefusedStyle);
    QUORVEL_LOG_WARN("RF vision stopped: the stream ended (" + reason.toStdString() + ")");
}

void RFVisionWidget::onModeChanged(int index) {
    const int mode = visionModeForComboIndex(index);
    // A negative result, meaning the index has no mode, leaves the mode in force.
    if (mode >= 0) renderMode.store(static_cast<uint8_t>(mode));
    std::lock_guard lock(imageMutex);
    // Pixels of the old mode would otherwise stay mixed with the new one's; the heatmap starts
    // again at the top row for the same reason. Both change under one lock, so no block is drawn
    // between them.
    image.fill(Qt::black);
    heatmapRow = 0;
}

// Ignored unless imaging runs, because the dongle may then belong to another feature.
void RFVisionWidget::onFrequencyEntered() {
    if (!isRunning() || !device) return;
    bool ok = false;
    const double mhz = freqEdit->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(mhz) || mhz <= 0.0) return;
    // setFrequency runs before the body of showTuning, so a refusal is reported with the frequency
    // the dongle has after the attempt.
    showTuning(mhz, device->setFrequency(mhz * 1e6));
}

void RFVisionWidget::onIQBlock(const IQSamples& block) {
    if (!isRunning()) return;
    const int mode = renderMode.load();
    // setMode narrows to 8 bits without a check, so -1 would arrive as 255; such a value draws
    // nothing and is not counted.
    if (mode >= 0 && mode <= 3) {
        std::lock_guard lock(imageMutex);
        drawVisionBlock(image, heatmapRow, mode, block.data.data(), block.data.size(), brightness.load());
        drawnBlocks.fetch_add(1);
    }
    // Widgets may be touched only on the GUI thread, so the repaint request is posted. Qt merges
    // several update() calls into one paint, so fast blocks do not cause a paint each.
    postToThread(this, [this] { update(); });
}

// Paints from back to front: background, picture, frame, caption. The font is set before the
// layout is computed, because the caption's place depends on that font's ascent.
void RFVisionWidget::paintEvent(QPaintEvent*) {
    const int w = width(), h = height();
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), QColor(10, 10, 26));
    p.setFont(QFont(QStringLiteral("Monospace"), 9));
    const VisionPictureLayout place = visionPictureLayout(w, h, controlsBottom(), p.fontMetrics().ascent());
    // In a tab too small for a picture, this skips the lock and the copy; the frame and the
    // caption are still drawn.
    if (place.picture.height() > 0 && place.picture.width() > 0) {
        // Copied under the lock, scaled outside it: the streaming thread
        // never waits for a paint.
        QImage copy;
        {
            std::lock_guard lock(imageMutex);
            copy = image.copy();
        }
        p.drawImage(place.picture, copy);
    }
    p.setPen(QPen(QColor(60, 30, 80), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(place.frame);
    p.setPen(QColor(160, 100, 200));
    const QString caption = visionModeCaption(renderMode.load());
    p.drawText(place.captionAt, caption);
    notePaintedTexts(this, {paintedTextBox(p.fontMetrics(), place.captionAt, caption)});
}

// Looks at direct children only, because a nested widget's geometry is relative to its own parent.
// bottom() is the last row inside the control: y 8 with height 30 gives 37.
int RFVisionWidget::controlsBottom() const {
    int bottom = 0;
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) bottom = std::max(bottom, child->geometry().bottom());
    return bottom;
}

void applyRfVisionSettings(RFVisionWidget* vision, FeatureSettings& settings) {
    const int mode = settings.value(QStringLiteral("defaultMode")).toInt();
    const int index = visionComboIndexForMode(mode);
    if (index >= 0) {
        // Set directly because the combo sends no signal when its index is already the right one.
        vision->setMode(mode);
        // A changed index clears the picture through onModeChanged.
        vision->modeSelector()->setCurrentIndex(index);
    } else {
        QUORVEL_LOG_WARN("Ignoring stored vision mode " + std::to_string(mode) + " (expected 0 to 3)");
    }

    const double mhz = settings.value(QStringLiteral("defaultFreqMhz")).toDouble();
    // The entry always takes the stored value, but the dongle is retuned only while this tab runs
    // it. A non-finite value changes neither.
    if (std::isfinite(mhz)) {
        vision->frequencyEntry()->setText(QString::number(mhz, 'f', 3));
        if (vision->sdrDevice() && vision->isRunning())
            vision->showTuning(mhz, vision->sdrDevice()->setFrequency(mhz * 1e6));
    }

    vision->setBrightnessGain(visionBrightnessFromPercent(settings.value(QStringLiteral("brightness")).toInt()));
    vision->setPhosphor(settings.value(QStringLiteral("phosphor")).toBool());
    vision->setDecay(settings.value(QStringLiteral("decay")).toDouble());
    // Must follow setBrightnessGain, since the slider is set from the gain then in force.
    vision->showAppliedSettings();
}

void RFVisionWidget::showAppliedSettings() {
    // Held: the slider's own handler would set the gain again, unclamped.
    const QSignalBlocker quietSlider(brightnessSlider);
    // Turns the factor back into percent, 1.0 into 100. It rounds because a float may hold
    // slightly less than the intended factor, and a plain cast would then show one percent too
    // few.
    brightnessSlider->setValue(static_cast<int>(std::lround(brightness.load() * 100.0f)));
}

}  // namespace QELTQuorvel
