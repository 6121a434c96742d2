// SDR tuner tab: controls, presets, scan, IQ level and trace.
#include "tovrin.sdr.tuner.h"
#include "quorvel.fixed.font.qt.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.sdr.claim.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.shown.text.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScopeGuard>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// The macro's body is looked up where it is expanded, not here, so kModule may be declared further
// down as long as it precedes the first log call.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

constexpr const char* kModule = "sdr-tuner";
// One tick retunes and the next reads the level, so this is also how long samples gather at a step
// before they are judged: about three steps a second.
constexpr int kScanStepMs = 300;
// Without a dongle the gain slider spans 14 positions; with one, its table.
constexpr int kDefaultGainSteps = 14;
// A position in the gain table, not a value in dB; setupUI() lowers it to the last step when the
// table is shorter.
constexpr int kInitialGainIndex = 6;
// The squelch label's first text in setupUI() is written out by hand, so it has to change together
// with this value.
constexpr int kInitialSquelchDb = -40;
// The trace is painted only when the widget is at least this tall.
constexpr int kMinTraceHeight = 320;
constexpr int kMarginPx = 8;
// The IQ panel's 100 px, 20 px below it and 8 px above it.
constexpr int kSignalPanelReservePx = 128;

const char kPowerOffStyle[] =
    "QPushButton { background: #8b0000; color: white; font-weight: bold; font-size: 14px; border-radius: 4px; "
    QUORVEL_FIXED_FONT_CSS "} QPushButton:hover { background: #a00000; }";
const char kPowerOnStyle[] =
    "QPushButton { background: #2e7d32; color: white; font-weight: bold; font-size: 14px; border-radius: 4px; "
    QUORVEL_FIXED_FONT_CSS "} QPushButton:hover { background: #388e3c; }";
// The name this tab uses the dongle under.
const char kHolderName[] = "SDR Tuner";
// The least size the tab is drawn for; the rows' own least size wins when
// it is larger (a tab held at 400 px squeezed its scan buttons' texts).
constexpr QSize kLeastSize(400, 300);

// Meant for MHz and dB values: snprintf cuts a text longer than 63 characters rather than running
// past the buffer.
std::string sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// The same three decimals freqSpin keeps, so a status line quotes a frequency as the entry shows
// it: 98.7 becomes "98.700".
QString threeDecimals(double mhz) { return QString::number(mhz, 'f', 3); }

// Lays each preset group's buttons out in as many of its columns as the
// presets' area has room for, again at each width the area takes: on a
// narrow tuner or with larger type a group takes more rows rather than the
// area scrolling sideways. A child of the area's viewport.
class PresetColumns : public QObject {
public:
    // The pointers are borrowed: the grid and buttons belong to their group box. The order of the
    // buttons is the order of the presets and decides each one's cell.
    struct Group {
        QGridLayout* grid = nullptr;
        std::vector<QPushButton*> buttons;
        // Has to be at least 1, because arrange() divides by a column count derived from it;
        // setupUI() sees to that.
        int columns = 1;  // at most
        // What the grid holds at the moment. It must start as the count the buttons were first
        // laid out with, or arrange() would wrongly skip or repeat a layout.
        int shown = 0;    // now
    };

    // Being a child of the viewport, the object is deleted with it, so the creator need not keep a
    // pointer.
    PresetColumns(QWidget* viewport, std::vector<Group> groups) : QObject(viewport), m_groups(std::move(groups)) {
        viewport->installEventFilter(this);
    }

protected:
    // The filter is installed on the viewport alone, which makes the cast valid. Returning false
    // lets the viewport go on to handle its own resize.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) arrange(static_cast<QWidget*>(watched)->width());
        return false;
    }

private:
    // Fits columns of the widest button's width. With a width of 400, side margins of 6 and 6, the
    // frame's 4, spacing 4 and a widest button of 90, room is 384 and (384 + 4) / (90 + 4) gives 4
    // columns; a group allowed 5 then shows 4, one allowed 3 keeps 3.
    void arrange(int widthPx) {
        for (Group& group : m_groups) {
            int widest = 0;
            for (const QPushButton* button : group.buttons) widest = std::max(widest, button->sizeHint().width());
            const QMargins margins = group.grid->contentsMargins();
            // A layout may report a negative spacing when none is set; that must not enter the
            // division below.
            const int spacing = std::max(0, group.grid->horizontalSpacing());
            // The group box's frame on either side of its grid.
            constexpr int kBoxFramePx = 4;
            const int room = widthPx - margins.left() - margins.right() - kBoxFramePx;
            // One spacing is added to the room because n buttons have only n - 1 gaps between
            // them. At least one column remains even if a single button is wider than the room,
            // which also keeps the division by columns below valid.
            const int fit = std::max(1, (room + spacing) / std::max(1, widest + spacing));
            const int columns = std::min(group.columns, fit);
            // Most width changes leave the count as it is; the buttons are moved only when it
            // differs.
            if (columns == group.shown) continue;
            group.shown = columns;
            // Every button leaves the grid before the first returns, so no new cell is still
            // occupied by another button. removeWidget() only takes it out of the layout; the
            // button stays a child of its box.
            for (QPushButton* button : group.buttons) group.grid->removeWidget(button);
            // Row by row in preset order: with 4 columns, button 5 lands in row 1, column 1.
            for (size_t i = 0; i < group.buttons.size(); ++i)
                group.grid->addWidget(group.buttons[i], int(i) / columns, int(i) % columns);
        }
    }

    std::vector<Group> m_groups;
};

}  // namespace

// The rows are built first, since reserveSignalPanel() changes the margins of the layout setupUI()
// creates. The callback is installed here only if useUnowned() lets this tuner at the dongle;
// onPowerToggle() installs it again at each power-on. A null device is allowed: the controls then
// work without a dongle.
SDRTunerWidget::SDRTunerWidget(RTLSDRDevice* device, QWidget* parent) : QWidget(parent), device(device) {
    setupUI();
    reserveSignalPanel();
    if (device) device->useUnowned([this] { installIQCallback(); }, this);
    QUORVEL_LOG_INFO("SDR Tuner widget created");
}

// The larger value is taken for each axis by itself: rows that need 520 x 250 give 520 x 300.
QSize SDRTunerWidget::minimumSizeHint() const { return QWidget::minimumSizeHint().expandedTo(kLeastSize); }

// The callbacks hold a bare pointer to this widget, so they have to be withdrawn before it goes.
// The device is called here and must therefore outlive the tuner.
SDRTunerWidget::~SDRTunerWidget() {
    // Waits for a call under way: none reaches this tuner afterwards.
    if (device) {
        device->releaseUnowned(this);
        device->clearIQCallback(this);
    }
    QUORVEL_LOG_INFO("SDR Tuner widget destroyed");
}

// Registers two callbacks under this tuner's name: one for IQ blocks, one for the end of the
// stream. The second copies the current claim number, so onStreamEnded() can tell which power-on a
// late report belongs to. Install it after claims has been raised, or the new stream's end would
// be taken for an old one.
void SDRTunerWidget::installIQCallback() {
    device->setIQCallback([this](const IQSamples& block) { onIQBlock(block.data.data(), block.data.size()); }, this,
                          [this, claim = claims](const std::string& reason) {
                              // The reason is copied into a QString before posting, because the
                              // referenced string need not live until the posted call runs.
                              postToThread(this, [this, claim, reason = QString::fromStdString(reason)] {
                                  onStreamEnded(claim, reason);
                              });
                          });
}

// Called from the stream, possibly on another thread, so it touches no widget: it feeds the
// monitor and, when consume() asks for it, posts the display work to applySignalUpdate().
void SDRTunerWidget::onIQBlock(const uint8_t* iq, size_t bytes) {
    if (monitor.consume(iq, bytes))
        postToThread(this, [this] { applySignalUpdate(); });
}

// Second half of onIQBlock(), run on the widget's thread. updateDone() comes before the power
// check so that the monitor hears of every posted update, also one that arrives after power-off.
void SDRTunerWidget::applySignalUpdate() {
    monitor.updateDone();
    // A block that came in before the tuner went off says nothing of now.
    if (!powered) return;
    // Padded to the widest reading ("-199.9"): in the fixed face the unit
    // then stays put as the number changes.
    signalLabel->setText(QStringLiteral("Signal: %1 dB").arg(monitor.levelDb(), 6, 'f', 1));
    update();
}

// Shared by every way the tuner goes off. The label returns to its text from setupUI(), and the
// repaint makes paintEvent() read the history again after the reset.
void SDRTunerWidget::clearMeasurements() {
    monitor.reset();
    signalLabel->setText(QStringLiteral("Signal: --"));
    update();
}

// Builds the rows from top to bottom. Each control that has a change handler gets its items, range
// and first value before the handler is connected, so building the tab sends nothing to the
// dongle.
void SDRTunerWidget::setupUI() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMarginPx, kMarginPx, kMarginPx, kMarginPx);
    layout->setSpacing(6);

    powerButton = new QPushButton(QStringLiteral("SDR: OFF"), this);
    powerButton->setFixedHeight(36);
    powerButton->setStyleSheet(QLatin1String(kPowerOffStyle));
    connect(powerButton, &QPushButton::clicked, this, &SDRTunerWidget::onPowerToggle);
    layout->addWidget(powerButton);

    // The large read-out follows tuning, while freqSpin holds what is asked for; the two can
    // differ. This first text has to agree with the spin box's first value below.
    freqDisplay = new QLabel(QStringLiteral("100.100 MHz"), this);
    freqDisplay->setAlignment(Qt::AlignCenter);
    freqDisplay->setFixedHeight(56);
    freqDisplay->setStyleSheet(QStringLiteral(
        "color: #00bcd4; " QUORVEL_FIXED_FONT_CSS "font-size: 32px; font-weight: bold; "
        "background: #0a0e1a; border: 2px solid #182038; border-radius: 6px; padding: 8px;"));
    layout->addWidget(freqDisplay);

    auto* tuning = new QGroupBox(QStringLiteral("Tuning"), this);
    auto* grid = new QGridLayout(tuning);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->setContentsMargins(8, 16, 8, 6);
    grid->addWidget(new QLabel(QStringLiteral("Freq:"), tuning), 0, 0);
    freqSpin = new QDoubleSpinBox(tuning);
    // The spin box forces any value set from code into this range too, which covers presets, scan
    // steps and saved settings.
    freqSpin->setRange(0.1, 2200.0);
    // Values are rounded to 1 kHz when set. Rounding does not build up over a scan, because
    // onScanStep() starts from the device's frequency and not from this entry.
    freqSpin->setDecimals(3);
    freqSpin->setValue(100.1);
    freqSpin->setSuffix(QStringLiteral(" MHz"));
    freqSpin->setSingleStep(0.1);
    grid->addWidget(freqSpin, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Mode:"), tuning), 0, 2);
    modeCombo = new QComboBox(tuning);
    // The order matters: applySdrTunerSettings() uses the saved mode as a position in this list,
    // so reordering it would change what a saved setting selects. The DemodMode itself travels as
    // item data, and the handlers read that instead of the position.
    const std::pair<const char*, DemodMode> modes[] = {{"WFM", DemodMode::WFM}, {"NFM", DemodMode::NFM},
                                                      {"AM", DemodMode::AM},   {"USB", DemodMode::USB},
                                                      {"LSB", DemodMode::LSB}, {"Raw", DemodMode::Raw}};
    for (const auto& [text, mode] : modes) modeCombo->addItem(QString::fromLatin1(text), static_cast<int>(mode));
    // Connected after the items are in, since adding the first one already changes the current
    // index.
    connect(modeCombo, &QComboBox::currentIndexChanged, this, &SDRTunerWidget::onModeChanged);
    grid->addWidget(modeCombo, 0, 3);
    tuneButton = new QPushButton(QStringLiteral("TUNE"), tuning);
    tuneButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #4caf50; color: #0a0e1a; font-weight: bold; font-size: 13px; padding: 6px 16px; "
        "border-radius: 4px; } QPushButton:hover { background: #66bb6a; }"));
    connect(tuneButton, &QPushButton::clicked, this, &SDRTunerWidget::onTuneClicked);
    grid->addWidget(tuneButton, 0, 4);

    grid->addWidget(new QLabel(QStringLiteral("Gain:"), tuning), 1, 0);
    gainSlider = new QSlider(Qt::Horizontal, tuning);
    // The slider spans the dongle's own gain table (29 steps on an R820T).
    const size_t steps = device ? device->deviceInfo().gains.size() : 0;
    // A table of 29 gains gives positions 0 to 28 and a start at 6; a table of 5 gives 0 to 4 and
    // a start at 4. An empty table falls back to the default count, so the subtraction never
    // starts from zero.
    const int lastStep = steps > 0 ? static_cast<int>(steps) - 1 : kDefaultGainSteps - 1;
    gainSlider->setRange(0, lastStep);
    gainSlider->setValue(std::min(kInitialGainIndex, lastStep));
    connect(gainSlider, &QSlider::valueChanged, this, &SDRTunerWidget::onGainChanged);
    grid->addWidget(gainSlider, 1, 1, 1, 2);
    gainLabel = new QLabel(QStringLiteral("16.5 dB"), tuning);
    gainLabel->setStyleSheet(QStringLiteral(QUORVEL_FIXED_FONT_CSS));
    grid->addWidget(gainLabel, 1, 3);
    layout->addWidget(tuning);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    scanDownButton = new QPushButton(QStringLiteral("<< Scan"), this);
    scanDownButton->setFixedHeight(28);
    connect(scanDownButton, &QPushButton::clicked, this, [this] { startScan(false); });
    scanUpButton = new QPushButton(QStringLiteral("Scan >>"), this);
    scanUpButton->setFixedHeight(28);
    connect(scanUpButton, &QPushButton::clicked, this, [this] { startScan(true); });
    row->addWidget(scanDownButton);
    row->addWidget(scanUpButton);
    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("Squelch:"), this));
    squelchSlider = new QSlider(Qt::Horizontal, this);
    squelchSlider->setRange(-80, 0);
    squelchSlider->setValue(kInitialSquelchDb);
    connect(squelchSlider, &QSlider::valueChanged, this, &SDRTunerWidget::onSquelchChanged);
    row->addWidget(squelchSlider);
    squelchLabel = new QLabel(QStringLiteral("-40 dB"), this);
    squelchLabel->setFixedWidth(55);
    row->addWidget(squelchLabel);
    layout->addLayout(row);

    // The status and the level on a line of their own under the controls: a
    // long status ("SDR Active (taken from AM/FM Radio)") wraps in the room
    // the level leaves rather than widening the page; the level keeps room
    // for its widest reading, so it neither jitters nor is cut.
    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(12);
    statusLabel = new QLabel(QStringLiteral("Ready"), this);
    statusLabel->setStyleSheet(QStringLiteral("color: #4caf50; font-weight: bold;"));
    statusLabel->setWordWrap(true);
    statusRow->addWidget(statusLabel, 1);
    signalLabel = new QLabel(QStringLiteral("Signal: --"), this);
    signalLabel->setStyleSheet(QStringLiteral(QUORVEL_FIXED_FONT_CSS "color: #8c96aa;"));
    // Applies the style sheet now; otherwise the width on the next line would be measured in the
    // font the label had before it.
    signalLabel->ensurePolished();
    signalLabel->setMinimumWidth(signalLabel->fontMetrics().horizontalAdvance(QStringLiteral("Signal: -199.9 dB")));
    statusRow->addWidget(signalLabel);
    layout->addLayout(statusRow);

    auto* scroll = new QScrollArea(this);
    // The page follows the viewport's width, so the buttons have to be rearranged as that width
    // changes, which PresetColumns does.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    auto* presetsPage = new QWidget(scroll);
    auto* presetsLayout = new QVBoxLayout(presetsPage);
    presetsLayout->setContentsMargins(0, 4, 0, 4);
    presetsLayout->setSpacing(6);
    std::vector<PresetColumns::Group> laidOut;
    for (const TunerPresetGroup& group : tunerPresetGroups()) {
        auto* box = new QGroupBox(QString::fromUtf8(group.title), presetsPage);
        auto* boxGrid = new QGridLayout(box);
        boxGrid->setSpacing(4);
        boxGrid->setContentsMargins(6, 16, 6, 6);
        // This reference holds only until the next emplace_back(), which may move the vector's
        // elements; it is not used beyond this pass of the loop.
        PresetColumns::Group& placed = laidOut.emplace_back();
        placed.grid = boxGrid;
        placed.columns = std::max(1, group.columns);
        // The loop below fills the grid with the full number of columns, so this records what is
        // really laid out until the first resize.
        placed.shown = placed.columns;
        for (size_t i = 0; i < group.presets.size(); ++i) {
            // Copied, because the click handler below keeps it long after this loop has ended.
            const TunerPreset preset = group.presets[i];
            auto* button = new QPushButton(QString::fromUtf8(preset.label), box);
            button->setMinimumHeight(32);
            // The entry is set first because onTuneClicked() reads the frequency from it. Changing
            // the mode box runs onModeChanged(), so the mode is sent before the tuning. A mode
            // missing from the list leaves the current one selected.
            connect(button, &QPushButton::clicked, this, [this, preset] {
                freqSpin->setValue(preset.mhz);
                const int index = modeCombo->findData(static_cast<int>(preset.mode));
                if (index >= 0) modeCombo->setCurrentIndex(index);
                onTuneClicked();
            });
            const int at = static_cast<int>(i);
            boxGrid->addWidget(button, at / placed.columns, at % placed.columns);
            placed.buttons.push_back(button);
        }
        presetsLayout->addWidget(box);
    }
    presetsLayout->addStretch();
    scroll->setWidget(presetsPage);
    // Built after all groups are filled, since it takes the list over; the viewport owns it from
    // here.
    new PresetColumns(scroll->viewport(), std::move(laidOut));
    // At least the first group shows whole: a tuner squeezed by a small
    // screen scrolls in its tab rather than leaving the presets a strip
    // that shows only the buttons' top edges.
    if (auto* first = presetsPage->findChild<QGroupBox*>())
        scroll->setMinimumHeight(first->minimumSizeHint().height() + presetsLayout->contentsMargins().top() +
                                 presetsLayout->contentsMargins().bottom());
    layout->addWidget(scroll, 1);

    // A repeating timer that startScan() starts and that runs until stopScanWith() or onScanStep()
    // stops it.
    scanTimer = new QTimer(this);
    connect(scanTimer, &QTimer::timeout, this, &SDRTunerWidget::onScanStep);
}

// Needs a device. The callers get here only after a call on the device was refused, which implies
// there is one.
void SDRTunerWidget::showBusy() { statusLabel->setText(QString::fromStdString(sdrBusyText(*device))); }

// Switching on claims the dongle, sets it up from the controls and only then shows the tuner as
// on, so a refusal leaves the tab off. Switching off stops the stream only if this tuner may use
// the dongle, then gives up its hold and clears the readings. Without a device both directions
// just change the display.
void SDRTunerWidget::onPowerToggle() {
    if (!powered) {
        // The radio may be using the dongle: it is told that this tuner took it.
        const std::string before = device ? device->holderName() : std::string();
        // The dongle plays what the entry and mode show, whoever had it before.
        const double mhz = freqSpin->value();
        // Stays true when there is no device, so that case reports plain "SDR Active" and no
        // tuning failure.
        bool tuned = true;
        // ++claims is evaluated before the call begins, so installIQCallback() inside the lambda
        // already copies the new number. A refused claim uses up a number as well, which does no
        // harm: numbers are only compared for equality.
        if (device && !claimDongleForPlayback(*device, this, kHolderName, ++claims, [&] {
                installIQCallback();
                device->setDemodMode(static_cast<DemodMode>(modeCombo->currentData().toInt()));
                tuned = device->setFrequency(mhz * 1e6);
            })) {
            showBusy();
            QUORVEL_LOG_WARN("SDR busy: power-on refused while " + device->holderName() + " holds the dongle");
            return;
        }
        powered = true;
        powerButton->setText(QStringLiteral("SDR: ON"));
        powerButton->setStyleSheet(QLatin1String(kPowerOnStyle));
        // before was read ahead of the claim, while it still named the previous holder. An empty
        // name means nobody had the dongle, and this tab's own name is no takeover.
        const bool took = !before.empty() && before != kHolderName;
        // Read back from the device and not from the entry, because after a failed tuning the two
        // differ.
        if (device) showDeviceFrequency();
        statusLabel->setText(!tuned ? QStringLiteral("Cannot tune to %1 MHz").arg(threeDecimals(mhz))
                             : took ? QStringLiteral("SDR Active (taken from %1)").arg(QString::fromStdString(before))
                                    : QStringLiteral("SDR Active"));
        QUORVEL_LOG_INFO("SDR powered ON");
        return;
    }
    // Cleared before the stream is stopped, so a stream-end report caused by that stop finds the
    // tuner off and is ignored.
    powered = false;
    powerButton->setText(QStringLiteral("SDR: OFF"));
    powerButton->setStyleSheet(QLatin1String(kPowerOffStyle));
    // While another feature holds the dongle, its stream is not ours to stop.
    const bool ran = !device || device->useUnowned(
                                    [this] {
                                        device->stopStreaming();
                                        device->stopAudioOutput();
                                    },
                                    this);
    if (device) device->releaseUnowned(this);
    // ran is also true without a device, so the busy text, which needs one, is reached only when
    // the dongle refused.
    if (ran) statusLabel->setText(QStringLiteral("SDR Off"));
    else showBusy();
    clearMeasurements();
    QUORVEL_LOG_INFO("SDR powered OFF");
}

// The display side of an unasked power-off, shared by onDongleTaken() and onStreamEnded(). It
// leaves the device alone; each caller does its own part of that afterwards.
void SDRTunerWidget::showPoweredOff(const QString& status) {
    powered = false;
    powerButton->setText(QStringLiteral("SDR: OFF"));
    powerButton->setStyleSheet(QLatin1String(kPowerOffStyle));
    // Has to come before the status is set, because stopScanWith() overwrites the status with the
    // empty text given here.
    if (scanning.load()) stopScanWith(QString());
    statusLabel->setText(status);
    clearMeasurements();
}

// claim is the number of the power-on the notice is about. If power-on 3 lost the dongle and the
// user has since switched on again as 4, a late notice for 3 is dropped instead of switching off
// the new session.
void SDRTunerWidget::onDongleTaken(int claim, const QString& takenBy) {
    if (!powered || claim != claims) return;
    showPoweredOff(QStringLiteral("SDR taken by %1").arg(takenBy));
    if (device) stopSoundAfterDongleTaken(*device);
    QUORVEL_LOG_INFO("SDR powered OFF: " + takenBy.toStdString() + " took the dongle");
}

// Applies the same claim check as onDongleTaken(), here against the number installIQCallback()
// copied, so the end of an earlier stream cannot switch off a later one.
void SDRTunerWidget::onStreamEnded(int claim, const QString& reason) {
    if (!powered || claim != claims) return;
    showPoweredOff(QString::fromStdString(sdrStreamEndedText(reason.toStdString())));
    if (device) endPlaybackAfterStreamEnded(*device, this);
    QUORVEL_LOG_WARN("SDR powered OFF: the stream ended (" + reason.toStdString() + ")");
}

// A combo box reports -1 when nothing is selected. If the dongle is held elsewhere, the new choice
// stays in the box and is sent at the next power-on, which reads the mode from there.
void SDRTunerWidget::onModeChanged(int index) {
    if (!device || index < 0) return;
    const auto mode = static_cast<DemodMode>(modeCombo->itemData(index).toInt());
    if (!device->useUnowned([&] { device->setDemodMode(mode); }, this)) {
        showBusy();
        return;
    }
    QUORVEL_LOG_INFO("Demod mode: " + modeCombo->itemText(index).toStdString());
}

// Needs a device; callers check for one first.
void SDRTunerWidget::showDeviceFrequency() {
    freqDisplay->setText(tunerFrequencyText(device->centerFrequencyHz() / 1e6));
}

// Stops a running stream, tunes and starts it again, all within one useUnowned() call. The outcome
// has two parts: ran says whether the dongle could be used at all, and tuned means something only
// if it could.
void SDRTunerWidget::onTuneClicked() {
    if (!device) return;
    const double mhz = freqSpin->value();
    bool tuned = false;
    const bool ran = device->useUnowned([&] {
        const bool wasStreaming = device->isStreaming();
        if (wasStreaming) device->stopStreaming();
        tuned = device->setFrequency(mhz * 1e6);
        // The stream is restarted even if the tuning failed, so a refused frequency does not end
        // reception.
        if (wasStreaming) device->startStreaming();
    }, this);
    if (!ran) {
        showBusy();
        return;
    }
    if (!tuned) {
        // The dongle keeps its frequency; the readout says which.
        showDeviceFrequency();
        statusLabel->setText(QStringLiteral("Cannot tune to %1 MHz").arg(threeDecimals(mhz)));
        return;
    }
    freqDisplay->setText(tunerFrequencyText(mhz));
    statusLabel->setText(QStringLiteral("Tuned to %1 MHz").arg(threeDecimals(mhz)));
    QUORVEL_LOG_INFO("Tuned to " + sixDecimals(mhz) + " MHz");
}

// index is a position in the dongle's gain table. Without a table each index is out of range, so
// the call returns and the label keeps its text.
void SDRTunerWidget::onGainChanged(int index) {
    if (!device) return;
    const std::vector<double> gains = device->deviceInfo().gains;
    if (index < 0 || static_cast<size_t>(index) >= gains.size()) return;
    const double gainDb = gains[static_cast<size_t>(index)];
    if (!device->useUnowned([&] { device->setGain(gainDb); }, this)) {
        showBusy();
        return;
    }
    gainLabel->setText(QStringLiteral("%1 dB").arg(gainDb, 4, 'f', 1));  // "49.6" the widest
}

void SDRTunerWidget::onSquelchChanged(int valueDb) {
    // Squelch only acts on this program's audio: allowed whoever holds the dongle.
    if (device) device->setSquelch(static_cast<float>(valueDb));
    squelchLabel->setText(QStringLiteral("%1 dB").arg(valueDb));
}

// The one place that ends a scan in the display. Both buttons get their texts back, since either
// may be showing "STOP". The dongle stays on the frequency last tuned.
void SDRTunerWidget::stopScanWith(const QString& status) {
    scanning.store(false);
    scanTimer->stop();
    scanUpButton->setText(QStringLiteral("Scan >>"));
    scanDownButton->setText(QStringLiteral("<< Scan"));
    statusLabel->setText(status);
}

// While a scan runs, either button stops it, also the one for the other direction; reversing takes
// a second press.
void SDRTunerWidget::startScan(bool up) {
    if (scanning.load()) {
        stopScanWith(QStringLiteral("Scan stopped"));
        return;
    }
    scanning.store(true);
    scanUp = up;
    (up ? scanUpButton : scanDownButton)->setText(QStringLiteral("STOP"));
    statusLabel->setText(QStringLiteral("Scanning..."));
    // The first step comes one interval from now, not at once.
    scanTimer->start(kScanStepMs);
}

// Each tick moves the dongle one step, shows the new frequency and then decides whether to stop. A
// refused dongle, a failed tuning or a level above the squelch ends the scan; otherwise the timer
// brings the next step.
void SDRTunerWidget::onScanStep() {
    if (!device || !scanning.load()) {
        scanTimer->stop();
        scanning.store(false);
        return;
    }
    // The device's own frequency is the base, so a scan follows the dongle.
    const double f = nextScanFrequencyHz(device->centerFrequencyHz(), scanUp, device->demodMode());
    bool tuned = false;
    if (!device->useUnowned([&] { tuned = device->setFrequency(f); }, this)) {
        // Goes through stopScanWith() rather than showBusy(), because the timer and buttons have
        // to be reset along with the status.
        stopScanWith(QString::fromStdString(sdrBusyText(*device)));
        return;
    }
    if (!tuned) {
        showDeviceFrequency();
        stopScanWith(QStringLiteral("Scan stopped: cannot tune to %1 MHz").arg(threeDecimals(f / 1e6)));
        return;
    }
    // Only updates the entry: this class tunes from the button and presets, not from a change of
    // the spin box.
    freqSpin->setValue(f / 1e6);
    freqDisplay->setText(tunerFrequencyText(f / 1e6));
    statusLabel->setText(QStringLiteral("Scanning: %1 MHz").arg(threeDecimals(f / 1e6)));

    // The newest samples were taken at an earlier step's frequency: the scan
    // stops just past the station that raised the level.
    const float squelchDb = device->squelchDb();
    const std::optional<float> level = monitor.scanLevelDb();
    // No level to judge yet, so the scan moves on instead of stopping on a guess.
    if (!level) return;
    // With the squelch at its off value there is no threshold and the scan never stops on a
    // signal. The comparison is strict: at a squelch of -40 dB, a level of -40 goes on and -39.5
    // stops.
    if (squelchDb > kSquelchOffDb && *level > squelchDb) {
        stopScanWith(QStringLiteral("Station found: %1 MHz").arg(threeDecimals(f / 1e6)));
        QUORVEL_LOG_INFO("Scan stopped - signal found at " + sixDecimals(f / 1e6) + " MHz (" + sixDecimals(*level) +
                             " dB)");
    }
}

void SDRTunerWidget::setSignalDisplayVisible(bool visible) {
    signalDisplayVisible = visible;
    reserveSignalPanel();
    update();
}

// The panel's top lies 120 px above the widget's bottom edge and the rows end 128 px above it,
// which leaves the 8 px gap. With the display hidden, the rows get that space back.
void SDRTunerWidget::reserveSignalPanel() {
    // The panel is painted on the widget itself: the presets' scroll area
    // ends above it rather than covering it.
    if (QLayout* rows = layout())
        rows->setContentsMargins(kMarginPx, kMarginPx, kMarginPx,
                                 signalDisplayVisible ? kSignalPanelReservePx : kMarginPx);
}

void SDRTunerWidget::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    // Noted as the paint ends, so a paint that draws nothing clears them.
    PaintedTextLog texts(this);
    // Declared before the guard on the next line, so the list still exists when the guard reads it
    // on leaving the method, at whichever return.
    QList<PaintedTrace> traces;
    const auto noteTraces = qScopeGuard([&] { notePaintedTraces(this, traces); });
    if (h < kMinTraceHeight || !signalDisplayVisible) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect panel(12, h - 120, w - 24, 100);
    painter.fillRect(panel, QColor(0x0a, 0x0e, 0x1a));
    painter.setPen(QColor(0x18, 0x20, 0x38));
    painter.drawRect(panel);

    // A copy, so the drawing works on a fixed set of samples while the stream keeps feeding the
    // monitor.
    const std::deque<float> samples = monitor.historyCopy();
    if (samples.empty()) {
        painter.setPen(QColor(0x8c, 0x96, 0xaa));
        texts.draw(painter, panel, Qt::AlignCenter, QStringLiteral("Waiting for signal data..."));
        return;
    }
    painter.setPen(QPen(QColor(0x00, 0xbc, 0xd4), 1));
    const int plotWidth = w - 24;
    // At most one point per pixel of width, and at least one so that the division for step is
    // valid. With w = 424 the plot is 400 px wide: 200 samples lie 2 px apart, and 1000 samples
    // are limited to 400 points 1 px apart.
    const size_t n = std::min(samples.size(), static_cast<size_t>(std::max(plotWidth, 1)));
    const double step = static_cast<double>(plotWidth) / static_cast<double>(n);
    auto point = [&](size_t i) {
        // Index 1 is asked for even when there is a single sample; it then reads as zero.
        const float sample = i < samples.size() ? samples[i] : 0.0f;
        // A sample of 0 lies at h - 70, the middle of the panel; +1 and -1 reach h - 116 and h -
        // 24, 4 px inside its edges.
        return QPointF(12 + static_cast<double>(i) * step, (h - 70) - 46.0 * sample);
    };
    QPainterPath path(point(0));
    // Runs to at least a second point, since a path with only a starting point would draw no line.
    for (size_t i = 1; i < std::max<size_t>(n, 2); ++i) path.lineTo(point(i));
    painter.drawPath(path);
    if (paintedTextsRecorded()) traces.append({QRectF(panel), path.boundingRect()});
    painter.setFont(fixedFont(9));
    painter.setPen(QColor(0x8c, 0x96, 0xaa));
    texts.draw(painter, QPoint(16, h - 108), QStringLiteral("IQ Signal"));
}

// Most settings go through the tab's own controls, whose change signals carry a changed value to
// the device just as if the user had moved them. The sample rate and the gain mode have no control
// here and go to the device directly. Without a device the controls are still set.
void applySdrTunerSettings(SDRTunerWidget* tuner, RTLSDRDevice* device, FeatureSettings& settings) {
    if (!tuner) return;
    const double freqMhz = settings.value(QStringLiteral("defaultFreqMhz")).toDouble();
    const int modeIndex = settings.value(QStringLiteral("defaultMode")).toInt();
    const double gainTenths = settings.value(QStringLiteral("defaultGainTenths")).toDouble();
    const int squelchDb = settings.value(QStringLiteral("defaultSquelch")).toInt();
    const int rateKhz = settings.value(QStringLiteral("sampleRateKhz")).toInt();
    const bool agc = settings.value(QStringLiteral("agcEnabled")).toBool();

    // Collects refusals from the two direct device calls, so the status is written once near the
    // end. It can become true only with a device, which the dereference there relies on.
    bool busy = false;
    if (device && rateKhz > 0)
        busy |= !device->useUnowned([&] { device->setSampleRate(static_cast<uint32_t>(rateKhz) * 1000u); }, tuner);
    if (std::isfinite(freqMhz)) {
        // The large read-out says what the entry says (the dongle is not
        // retuned here); both show the value the entry kept in its range.
        tuner->frequencySpin()->setValue(freqMhz);
        tuner->frequencyLabel()->setText(tunerFrequencyText(tuner->frequencySpin()->value()));
    }
    // A saved index outside the list is ignored and the current mode stays.
    if (modeIndex >= 0 && modeIndex < tuner->modeSelector()->count()) tuner->modeSelector()->setCurrentIndex(modeIndex);
    if (device) {
        const int gainIndex = tunerGainIndexForTenths(device->deviceInfo().gains, gainTenths);
        // A negative index means there is no gain to choose, for which the slider is left alone.
        if (gainIndex >= 0) tuner->gainSelector()->setValue(gainIndex);
    }
    tuner->squelchSelector()->setValue(squelchDb);
    if (device && device->handle())
        busy |= !device->useUnowned([&] { device->setTunerGainMode(agc ? 0 : 1); }, tuner);
    if (busy) tuner->status()->setText(QString::fromStdString(sdrBusyText(*device)));
    tuner->setSignalDisplayVisible(settings.value(QStringLiteral("showSignalDisplay")).toBool());
}

}  // namespace QELTQuorvel
