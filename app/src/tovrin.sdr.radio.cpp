// AM/FM radio tab: painted face, knobs, dial, wheel, entry and meter.
#include "tovrin.sdr.radio.h"
#include "quorvel.fixed.font.qt.h"

#include "quorvel.logging.engine.h"
#include "tovrin.sdr.claim.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.shown.pace.h"
#include "tovrin.ui.shown.text.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOption>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

// Paints an old-style AM/FM receiver and turns clicks, drags, wheel steps and typed entries into
// tuning of an SDR dongle it shares with other features. The frequency, band and knob angles are
// the state: input handlers change them, ask the device to follow if nobody owns it, and request a
// repaint that draws everything from them. Signal levels come the other way, stored by the block
// callback and smoothed by a timer tick into the meter. Power-on claims the dongle under a new
// claim number, which lets late notices about an earlier claim be told apart and dropped. One
// shared geometry function serves painting, hit tests and control placement.
#define QUORVEL_LOG_MODULE kModule

namespace QELTQuorvel {

namespace {

constexpr const char* kModule = "sdr-radio";
constexpr int kPowerButtonWidthPx = 120;
constexpr int kReadoutGapPx = 8;
constexpr int kControlGapPx = 4;
// Knob captions: 16 px high, 2 px from the knob row or the controls above
// it; under the knobs they clear the volume knob's "MIN" and "MAX".
constexpr int kCaptionHeightPx = 16;
constexpr int kCaptionGapPx = 2;
constexpr int kCaptionUnderMarksPx = 15;
constexpr int kMeterTickMs = 50;
// The dial's texts: the band names' left end, past the bezel and a gap, and
// the least room between a text and a scale's tick.
constexpr int kBandNameLeftPx = 14;
constexpr int kDialTextGapPx = 2;
// Pixels left free between two of the dial's texts, or a text and its tick.
constexpr int kDialTextApartPx = 1;
// Where the AM scale's numbered ticks start, below the panel's top.
constexpr int kAmTickTop = 61;
constexpr uint32_t kBandSwitchRateSps = 240000;
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
// Volume knob travel: 225 degrees (minimum, up-left) to 315 (maximum, up-right).
constexpr double kVolumeMinAngle = 225.0;
// Kept together with the minimum angle: the angle's share of this span is the volume, so 225 gives
// 0, 270 gives 0.5 and 315 gives 1.
constexpr double kVolumeSpanDeg = 90.0;
// Dragging a knob turns it half a degree per pixel.
constexpr double kDragDegPerPixel = 0.5;

const char kPowerOffStyle[] =
    "QPushButton { background: #8b0000; color: white; font-weight: bold; font-size: 13px; border-radius: 4px; "
    "padding: 6px 16px; " QUORVEL_FIXED_FONT_CSS "} QPushButton:hover { background: #a00000; }";
const char kPowerOnStyle[] =
    "QPushButton { background: #2e7d32; color: white; font-weight: bold; font-size: 13px; border-radius: 4px; "
    "padding: 6px 16px; " QUORVEL_FIXED_FONT_CSS "} QPushButton:hover { background: #388e3c; }";

const QColor kCream(200, 180, 140);
const QColor kDarkBrown(60, 50, 30);
// The dial glass behind the scales and the needle.
const QColor kGlass(76, 66, 63);
const QColor kKnobRim(120, 100, 70);

// The size is in points, so its height in pixels varies with the screen and the installed fonts.
// That is why the drawing code measures its texts instead of trusting fixed offsets.
QFont helvetica(int points, bool bold = true) {
    QFont font(QStringLiteral("Helvetica"), points);
    font.setBold(bold);
    return font;
}

// Fills a circle whose gradient centre sits `highlight` pixels up and to the left of the middle,
// which makes the knob look lit from the upper left. It leaves its own brush and pen set on the
// painter, so callers choose theirs again before drawing on.
void drawKnob(QPainter& p, int cx, int cy, int radius, int highlight, double gradientRadius,
              const QList<QPair<double, QColor>>& stops, double rimWidth) {
    QRadialGradient gradient(QPointF(cx - highlight, cy - highlight), gradientRadius);
    for (const auto& [at, colour] : stops) gradient.setColorAt(at, colour);
    p.setBrush(gradient);
    p.setPen(QPen(kKnobRim, rimWidth));
    p.drawEllipse(QPoint(cx, cy), radius, radius);
}

// Draws `text` in `room` and notes the box it took.
void drawNoted(QPainter& p, QList<QRect>& texts, const QRect& room, int flags, const QString& text) {
    // Drawing and measuring use the same room, flags and current font, so the noted box matches
    // the painted text. Later layout steps read the box back through texts.last(), which makes the
    // order of these calls part of the layout.
    p.drawText(room, flags, text);
    texts << p.fontMetrics().boundingRect(room, flags, text);
}

// Draws `text` from its base line start and notes the box it took.
void drawNoted(QPainter& p, QList<QRect>& texts, QPoint baselineStart, const QString& text) {
    p.drawText(baselineStart, text);
    texts << paintedTextBox(p.fontMetrics(), baselineStart, text);
}

// `room` moved down as far as it takes for `text` drawn in it with `flags`
// to start no higher than `top`: the Part's place where the font allows,
// clear of what lies above where a taller font would reach it.
QRect roomNoHigherThan(const QFontMetrics& metrics, QRect room, int flags, const QString& text, int top) {
    // Example: with `top` at 60 and the text starting at 57, the room moves down 3 pixels. A text
    // that starts at 60 or lower gives zero or a negative rise and stays where it was.
    const int rise = top - metrics.boundingRect(room, flags, text).top();
    if (rise > 0) room.translate(0, rise);
    return room;
}

// The width at which `edit` shows all of `text`: the text, the style's frame
// and padding, and the 2 px QLineEdit keeps on either side.
int lineEditWidthFor(const QLineEdit* edit, const QString& text) {
    // Any width well above the frame and padding would do: the style is asked how much of it is
    // left for contents, and the difference is what the frame and padding cost.
    constexpr int kProbeWidthPx = 1000;
    edit->ensurePolished();  // its style sheet sets the font
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = QRect(0, 0, kProbeWidthPx, 30);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const int chrome = kProbeWidthPx - edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width();
    const QMargins margins = edit->textMargins();
    // The 4 is the two 2 px side margins, and one more pixel is spare. A text 190 px wide with 20
    // px of frame and padding and no text margins needs 190 + 20 + 4 + 1 = 215.
    return edit->fontMetrics().horizontalAdvance(text) + chrome + margins.left() + margins.right() + 4 + 1;
}

}  // namespace

// Works without a device too: the face, knobs and controls are still set up, and the handlers
// check the pointer before using it.
SDRRadioWidget::SDRRadioWidget(RTLSDRDevice* device, QWidget* parent) : QWidget(parent), device(device) {
    setMinimumSize(600, 400);
    // Makes move events arrive with no button held, which the cursor change over the dial in
    // mouseMoveEvent relies on.
    setMouseTracking(true);
    meterTimer = new ShownTimer(this, kMeterTickMs, [this] { onMeterTick(); });
    // The callback goes in only while nobody owns the dongle. A refused useUnowned returns false
    // and becomes the busy note; power-on installs the callback again in any case.
    if (device && !device->useUnowned([this] { installIQCallback(); }, this)) noteBusy();

    powerButton = new QPushButton(QStringLiteral("POWER: OFF"), this);
    powerButton->setStyleSheet(QLatin1String(kPowerOffStyle));
    connect(powerButton, &QPushButton::clicked, this, &SDRRadioWidget::onPowerToggle);
    freqEdit = new QLineEdit(this);
    freqEdit->setPlaceholderText(QStringLiteral("Enter freq (e.g. 98.7)"));
    freqEdit->setStyleSheet(QStringLiteral(
        "QLineEdit { background: #1a1510; color: #00e676; border: 2px solid #5c4a38; border-radius: 4px; "
        QUORVEL_FIXED_FONT_CSS "font-size: 16px; font-weight: bold; padding: 4px 8px; }"));
    connect(freqEdit, &QLineEdit::returnPressed, this, &SDRRadioWidget::onManualTune);
    goButton = new QPushButton(QStringLiteral("GO"), this);
    goButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #4caf50; color: #0a0e1a; font-weight: bold; font-size: 13px; border-radius: 4px; "
        "padding: 4px 12px; } QPushButton:hover { background: #66bb6a; }"));
    connect(goButton, &QPushButton::clicked, this, &SDRRadioWidget::onManualTune);
    // Has to follow the creation of the button, the entry and the GO button, since it measures and
    // places all three through their pointers.
    repositionControls();
    QUORVEL_LOG_INFO("Vintage radio widget created");
}

SDRRadioWidget::~SDRRadioWidget() {
    // Waits for a call under way: none reaches this radio afterwards.
    if (device) {
        device->releaseUnowned(this);
        device->clearIQCallback(this);
    }
    QUORVEL_LOG_INFO("Vintage radio widget destroyed");
}

// Gives the device two callbacks: one for sample blocks and one for the end of the stream. The
// caller runs it inside useUnowned or a claim, so it does not replace the callback of an owner.
void SDRRadioWidget::installIQCallback() {
    device->setIQCallback(
        [this](const IQSamples& block) {
            // The block callback touches no widget state beyond these two stored levels;
            // onMeterTick picks them up on the GUI side, so blocks arriving between two ticks
            // simply overwrite one another.
            const RadioLevel level = radioBlockLevel(block.data.data(), block.data.size());
            signalLevel.store(level.level);
            signalLevelDb.store(level.db);
        },
        this,
        [this, claim = claims](const std::string& reason) {
            // The claim number was copied when the callback was installed and the reason is copied
            // into the posted call, so neither depends on what changes before the GUI thread gets
            // to it. onStreamEnded compares the number with the current one.
            postToThread(this,
                         [this, claim, reason = QString::fromStdString(reason)] { onStreamEnded(claim, reason); });
        });
}

void SDRRadioWidget::onMeterTick() {
    // Smoothing starts from the value shown last, so the needle glides towards the newest level
    // rather than jumping with each block.
    needleLevel = smoothNeedle(needleLevel, signalLevel.load());
    shownLevelDb = smoothShownDb(shownLevelDb, signalLevelDb.load());
    // "SDR busy" stays up while an owner holds the dongle and goes with it;
    // "SDR taken by" stays until the radio is used again.
    const bool busy = device && device->ownerMode() != SDRDeviceMode::Idle;
    // Runs again on each tick while the dongle is owned, so the name in the note follows a change
    // of owner. It also replaces an out-of-range or stream-ended note, which does not come back
    // when the owner leaves.
    if (busy && deviceNote != DeviceNote::Taken) noteBusy();
    else if (!busy && deviceNote == DeviceNote::Busy) deviceNote = DeviceNote::None;
    update();
}

// Sets the note without asking for a repaint; callers do that themselves or leave it to the next
// meter tick. The holder's name may be empty, in which case the text is plain "SDR busy".
void SDRRadioWidget::noteBusy() {
    deviceNote = DeviceNote::Busy;
    noteHolder = device ? QString::fromStdString(device->holderName()) : QString();
}

QString SDRRadioWidget::deviceNoteText() const {
    switch (deviceNote) {
    case DeviceNote::Busy:
        return noteHolder.isEmpty() ? QStringLiteral("SDR busy") : QStringLiteral("SDR busy: ") + noteHolder;
    case DeviceNote::Taken: return QStringLiteral("SDR taken by ") + noteHolder;
    case DeviceNote::OutOfRange: return QStringLiteral("out of tuner range");
    // For this note noteHolder carries the reason the stream ended, not the name of a feature.
    case DeviceNote::StreamEnded: return QString::fromStdString(sdrStreamEndedText(noteHolder.toStdString()));
    case DeviceNote::None: break;
    }
    return {};
}

QString SDRRadioWidget::readoutText() const {
    QString text = radioReadoutText(band, frequencyHz);
    if (deviceNote != DeviceNote::None) text += QStringLiteral(" - ") + deviceNoteText();
    return text;
}

// The face's half of an unplanned power-off: it changes the button, note and meter but does not
// touch the device. onDongleTaken and onStreamEnded deal with the device after calling it.
void SDRRadioWidget::showPoweredOff(DeviceNote note, const QString& holder) {
    powered = false;
    powerButton->setText(QStringLiteral("POWER: OFF"));
    powerButton->setStyleSheet(QLatin1String(kPowerOffStyle));
    deviceNote = note;
    noteHolder = holder;
    needleLevel = 0.0f;
    // The stored levels are cleared along with the smoothed ones; otherwise the next tick would
    // pull the needle back up towards the last block received. -60 is the lowest level the face
    // prints.
    signalLevel.store(0.0f);
    shownLevelDb = -60.0f;
    signalLevelDb.store(-60.0f);
    update();
}

void SDRRadioWidget::onDongleTaken(int claim, const QString& takenBy) {
    // The notice was posted and may arrive late. If the radio was switched off, or switched off
    // and on again so that claim 5 has become 6, the old notice must not power off the new
    // session.
    if (!powered || claim != claims) return;
    showPoweredOff(DeviceNote::Taken, takenBy);
    if (device) stopSoundAfterDongleTaken(*device);
    QUORVEL_LOG_INFO("Radio powered OFF: " + takenBy.toStdString() + " took the dongle");
}

// Same late-notice check as onDongleTaken, but here the radio may still hold the claim, so stream,
// sound and claim are all given back.
void SDRRadioWidget::onStreamEnded(int claim, const QString& reason) {
    if (!powered || claim != claims) return;
    showPoweredOff(DeviceNote::StreamEnded, reason);
    if (device) endPlaybackAfterStreamEnded(*device, this);
    QUORVEL_LOG_WARN("Radio powered OFF: the stream ended (" + reason.toStdString() + ")");
}

// Power-on claims the dongle, sets it up and starts playing; power-off stops and releases it. The
// powered flag and button change to ON once the claim has succeeded, so a refusal leaves the radio
// off with a busy note.
void SDRRadioWidget::onPowerToggle() {
    if (!powered) {
        // The dongle plays what the dial shows, whoever had it before.
        bool tuned = true;
        // The argument ++claims is evaluated before the call runs the set-up, so the callback
        // installed inside it captures the new number, the same one the taken notice carries. A
        // refused attempt uses up a number too, which does no more than leave a gap, as the
        // numbers are compared for equality.
        if (device && !claimDongleForPlayback(*device, this, "AM/FM Radio", ++claims, [&] {
                installIQCallback();
                device->setDemodMode(band == kRadioFm ? DemodMode::WFM : DemodMode::AM);
                tuned = device->setFrequency(frequencyHz);
            })) {
            noteBusy();
            QUORVEL_LOG_WARN("SDR busy: power-on refused while " + device->holderName() + " holds the dongle");
            update();
            return;
        }
        // A frequency the tuner rejects does not stop the power-on: the claim stands, the stream
        // runs, and the note says the station is out of range. Without a device `tuned` keeps its
        // initial true and no note appears.
        deviceNote = tuned ? DeviceNote::None : DeviceNote::OutOfRange;
        powered = true;
        powerButton->setText(QStringLiteral("POWER: ON"));
        powerButton->setStyleSheet(QLatin1String(kPowerOnStyle));
        QUORVEL_LOG_INFO("Radio powered ON");
        update();
        return;
    }
    // Cleared before the device is stopped, so a stream-ended or taken notice that reaches the GUI
    // thread afterwards finds the radio off and returns at once.
    powered = false;
    powerButton->setText(QStringLiteral("POWER: OFF"));
    powerButton->setStyleSheet(QLatin1String(kPowerOffStyle));
    // While another feature holds the dongle, its stream is not ours to stop.
    if (device && !device->useUnowned(
                      [this] {
                          device->stopStreaming();
                          device->stopAudioOutput();
                      },
                      this))
        noteBusy();
    // The claim is given up after the stream and the sound have stopped, the same order
    // endPlaybackAfterStreamEnded keeps.
    if (device) device->releaseUnowned(this);
    needleLevel = 0.0f;
    signalLevel.store(0.0f);
    shownLevelDb = -60.0f;
    signalLevelDb.store(-60.0f);
    QUORVEL_LOG_INFO("Radio powered OFF");
    update();
}

// Sends frequencyHz to the dongle if no owner holds it, pausing a running stream around the
// change. The stream restarts only if it was running, so turning the dial with the radio off
// starts no sound. It restarts even when the frequency was refused.
void SDRRadioWidget::retune() {
    if (!device) return;
    bool tuned = false;
    const bool ran = device->useUnowned([&] {
        const bool wasStreaming = device->isStreaming();
        if (wasStreaming) device->stopStreaming();
        tuned = device->setFrequency(frequencyHz);
        if (wasStreaming) device->startStreaming();
    }, this);
    // `tuned` means something only when the action ran, so both results are passed on together.
    noteTuning(ran, tuned);
}

// Replaces whatever note was showing, including "SDR taken by", so using the dial again is what
// clears that one. A tuning that did not run counts as busy before its result is looked at.
void SDRRadioWidget::noteTuning(bool ran, bool tuned) {
    if (!ran) noteBusy();
    else deviceNote = tuned ? DeviceNote::None : DeviceNote::OutOfRange;
}

// Takes a place on the current band's scale, from 0 at the left end to 1 at the right, and makes
// it the frequency. It does not set dialAngle, so handlers that want the knob to follow set it
// beside this call.
void SDRRadioWidget::tuneToPosition(double position) {
    frequencyHz = radioFrequencyAt(band, position);
    retune();
    update();
}

void SDRRadioWidget::onManualTune() {
    const std::optional<double> hz = parseRadioEntry(freqEdit->text(), band);
    // An entry that cannot be parsed for the current band changes nothing, and the typed text
    // stays for correction.
    if (!hz) return;
    frequencyHz = *hz;
    const double position = radioPosition(band, frequencyHz);
    dialAngle = 360.0 * position;
    tuneToPosition(position);
    // Written back after tuning, because the frequency has been through a scale position and back;
    // the entry then shows what the radio uses.
    freqEdit->setText(radioEntryText(band, frequencyHz));
    char mhz[64];
    std::snprintf(mhz, sizeof mhz, "%.6f", frequencyHz / 1e6);
    QUORVEL_LOG_INFO(std::string("Manual tune to ") + mhz + " MHz");
}

void SDRRadioWidget::wheelEvent(QWheelEvent* event) {
    frequencyHz = radioWheelFrequency(band, frequencyHz, event->angleDelta().y());
    dialAngle = 360.0 * radioPosition(band, frequencyHz);
    // The wheel tunes at once on each event, unlike knob and dial drags, which wait for the
    // release.
    retune();
    update();
    // An accepted event is not passed on, so a scrolling parent does not move while the wheel
    // tunes.
    event->accept();
}

// Toggles the band, then hands the dongle the matching demodulator and sample rate if nobody owns
// it. The face switches even when the dongle is busy.
void SDRRadioWidget::switchBand() {
    band = band == kRadioFm ? kRadioAm : kRadioFm;
    const DemodMode mode = band == kRadioFm ? DemodMode::WFM : DemodMode::AM;
    if (device && !device->useUnowned(
                      [&] {
                          device->setDemodMode(mode);
                          device->setSampleRate(kBandSwitchRateSps);
                      },
                      this))
        noteBusy();
    // frequencyHz still comes from the other band here. It is turned into a place on the new
    // band's scale, and tuneToPosition then takes the new band's frequency at that place.
    tuneToPosition(radioPosition(band, frequencyHz));
    update();
    QUORVEL_LOG_INFO(band == kRadioAm ? "Switched to AM" : "Switched to FM");
}

void SDRRadioWidget::setVolumeAngle(double angleDeg) {
    // The volume is computed from the clamped angle, so knob and sound agree at the stops: 200
    // degrees becomes 225 and volume 0, while 270 gives (270 - 225) / 90 = 0.5.
    volumeAngle = std::clamp(angleDeg, kVolumeMinAngle, kVolumeMinAngle + kVolumeSpanDeg);
    volume = static_cast<float>((volumeAngle - kVolumeMinAngle) / kVolumeSpanDeg);
    // Volume only scales this program's audio: allowed whoever holds the dongle.
    if (device) device->setVolume(volume);
}

// Finds what was pressed, testing the knobs before the dial glass. It sets dragMode for the moves
// that follow: 1 for the tuning knob, 2 for the volume knob, 3 for the dial. The band knob acts on
// the press and starts no drag.
void SDRRadioWidget::mousePressEvent(QMouseEvent* event) {
    const RadioFaceGeometry g = radioFaceGeometry(width(), height());
    const QPoint pos = event->position().toPoint();
    const int x = pos.x(), y = pos.y();
    const int q = std::min(width(), height()) / 8;
    // Compares squared distances, which avoids a square root. The rim itself is outside: at radius
    // 10, a point 10 pixels away gives 100 < 100, false.
    auto inside = [&](int cx, int cy, int r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; };
    if (inside(g.XT, g.V + q, q)) {
        dragMode = 1;
        dragStartPos = pos;
        dragStartAngle = dialAngle;
    } else if (inside(g.XV, g.YV, g.U)) {
        dragMode = 2;
        dragStartPos = pos;
        dragStartAngle = volumeAngle;
    } else if (inside(g.XB, g.YB, g.RB)) {
        switchBand();
    } else if (x >= g.L + 10 && x <= g.L + g.PW - 10 && y >= g.T + 10 && y <= g.T + g.PH - 10) {
        // The scale leaves 30 pixels free at each side of the panel. With L = 20 and PW = 660, x =
        // 350 gives 300 / 600 = 0.5; presses in the side margins clamp to an end of the band. The
        // cast to double comes before the division, which would otherwise drop the fraction.
        const double p = std::clamp(static_cast<double>(x - g.L - 30) / (g.PW - 60), 0.0, 1.0);
        dialAngle = 360.0 * p;
        tuneToPosition(p);
        dragMode = 3;
        dragStartPos = pos;
    } else {
        // Presses elsewhere go to the base class, which lets them pass on to the parent.
        QWidget::mousePressEvent(event);
    }
}

void SDRRadioWidget::mouseMoveEvent(QMouseEvent* event) {
    const RadioFaceGeometry g = radioFaceGeometry(width(), height());
    const QPoint pos = event->position().toPoint();
    switch (dragMode) {
    case 1:
        // Counted from the angle and point at the press, so the knob does not jump when grabbed.
        // From 90 degrees, 40 pixels to the right give 110; the full turn takes 720 pixels. Until
        // the release the frequency changes on the face alone.
        dialAngle = std::clamp(dragStartAngle + kDragDegPerPixel * (pos.x() - dragStartPos.x()), 0.0, 360.0);
        frequencyHz = radioFrequencyAt(band, dialAngle / 360.0);
        update();
        break;
    case 2:
        // Volume needs no retuning, so it reaches the device during the drag.
        setVolumeAngle(dragStartAngle + kDragDegPerPixel * (pos.x() - dragStartPos.x()));
        update();
        break;
    case 3: {
        const double p = std::clamp(static_cast<double>(pos.x() - g.L - 30) / (g.PW - 60), 0.0, 1.0);
        dialAngle = 360.0 * p;
        frequencyHz = radioFrequencyAt(band, p);
        update();
        break;
    }
    default: {
        // Reached when no drag is on. The rectangle is the same one mousePressEvent accepts for
        // the dial, so the hand cursor shows where a click tunes.
        const bool overDial = pos.x() >= g.L + 10 && pos.x() <= g.L + g.PW - 10 && pos.y() >= g.T + 10 &&
                              pos.y() <= g.T + g.PH - 10;
        setCursor(overDial ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    }
}

// A volume drag has nothing left to do here, since each move already applied it.
void SDRRadioWidget::mouseReleaseEvent(QMouseEvent*) {
    // Knob and dial drags retune once, on release.
    if (dragMode == 1 || dragMode == 3) tuneToPosition(radioPosition(band, frequencyHz));
    dragMode = 0;
}

void SDRRadioWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawRadioFace(painter, width(), height());
}

void SDRRadioWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    repositionControls();
}

void SDRRadioWidget::repositionControls() {
    const int W = width();
    const RadioFaceGeometry g = radioFaceGeometry(W, height());
    // The sizes below are the least each control gets; where this system's
    // fonts draw the texts wider, the control grows to its text.
    powerButton->setGeometry(g.L, g.B + 4, std::max(kPowerButtonWidthPx, powerButton->sizeHint().width()), 30);
    // right() is the last pixel inside the button, hence the + 1. At W = 600 the proportional
    // place is L + 210 - 70 - 25 = L + 115, but a 120 px button ends at L + 119, so the entry
    // starts at L + 124.
    const int editX = std::max(g.L + (70 * W) / 200 - (70 * W) / 600 - 25, powerButton->geometry().right() + 1 + kControlGapPx);
    const int editWidth = std::max((70 * W) / 300, lineEditWidthFor(freqEdit, freqEdit->placeholderText()));
    freqEdit->setGeometry(editX, g.B + 4, editWidth, 30);
    goButton->setGeometry(editX + editWidth + kControlGapPx, g.B + 4, 50, 30);
}

// Paints from back to front: cabinet, panel, glass, meter, scales, needle, knobs and captions,
// then the readout and any dongle note. Many places depend on the box of the text drawn just
// before, kept in named values before the next text replaces texts.last(). Moving a block
// therefore means checking what it reads from `texts` and from those values.
void SDRRadioWidget::drawRadioFace(QPainter& p, int W, int H) {
    const RadioFaceGeometry g = radioFaceGeometry(W, H);
    const int L = g.L, T = g.T, PW = g.PW, PH = g.PH, S0 = g.S0, SL = g.SL, M = g.M;

    QLinearGradient cabinet(0, 0, W, H);
    cabinet.setColorAt(0, QColor(120, 70, 35));
    cabinet.setColorAt(0.3, QColor(140, 85, 45));
    cabinet.setColorAt(0.7, QColor(130, 75, 40));
    cabinet.setColorAt(1, QColor(110, 65, 30));
    p.fillRect(0, 0, W, H, cabinet);

    p.setPen(QPen(QColor(100, 60, 25, 30), 1));
    for (int y = 0; y < H; y += 3) {
        // Shifts each grain line sideways by up to 5 pixels, so the lines' ends waver instead of
        // standing in a column.
        const int d = static_cast<int>(5 * std::sin(0.05 * y));
        p.drawLine(d, y, W + d, y);
    }

    QLinearGradient panel(L, T, L, g.B);
    panel.setColorAt(0, kCream);
    panel.setColorAt(0.3, QColor(220, 195, 150));
    panel.setColorAt(0.5, QColor(210, 190, 145));
    panel.setColorAt(1, QColor(185, 165, 120));
    p.setBrush(panel);
    p.setPen(QPen(QColor(160, 140, 100), 2));
    p.drawRoundedRect(L, T, PW, PH, 4, 4);

    p.fillRect(L + 10, T + 10, PW - 20, PH - 20, kGlass);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(90, 70, 45), 2));
    p.drawRect(L + 10, T + 10, PW - 20, PH - 20);

    p.fillRect(L + 16, T + 12, PW - 32, 68, QColor(25, 20, 15));
    p.setPen(QPen(QColor(80, 65, 40), 1));
    p.drawRect(L + 16, T + 12, PW - 32, 68);

    QList<QRect> texts;
    QList<QPolygonF> ticks;  // the scales' numbered ticks, which no text may cross
    p.setFont(helvetica(8));
    p.setPen(Qt::white);
    // The meter's texts keep inside the meter window (from T + 12) and off
    // its segments (T + 16 to T + 29) whatever the font's height.
    drawNoted(p, texts, QPoint(L + 20, std::max(T + 22, T + 12 + p.fontMetrics().ascent())), QStringLiteral("SIGNAL"));

    const int SW = g.SW;
    for (int j = 0; j < 10; ++j) {
        // Segments 0 to 3 are green, 4 to 6 yellow and 7 to 9 red.
        const QColor colour = j <= 3 ? QColor(60, 180, 60) : j <= 6 ? QColor(200, 200, 50) : QColor(220, 60, 30);
        const QRect segment(L + 75 + j * (SW + 2), T + 16, SW, 14);
        // Segment j lights when ten times the level exceeds j. A level of 0.35 gives 3.5 and
        // lights segments 0 to 3; level 0 lights none.
        if (10.0f * needleLevel > j) {
            p.fillRect(segment, colour);
        } else {
            p.fillRect(segment, QColor(30, 25, 18));
            p.setBrush(Qt::NoBrush);
            // darker(300) divides the brightness by three, so an unlit segment keeps a dim outline
            // in its own colour.
            p.setPen(QPen(colour.darker(300), 1));
            p.drawRect(segment);
        }
    }
    p.setFont(helvetica(7));
    p.setPen(kCream);
    // T + 31 is just below the segments, which end at T + 29. Adding the font's ascent keeps the
    // digits' tops under that line when the font is too tall for the usual baseline at T + 40.
    const int digitsBaseline = std::max(T + 40, T + 31 + p.fontMetrics().ascent());
    for (int i = 0; i <= 10; ++i) drawNoted(p, texts, QPoint(L + 71 + i * (SW + 2), digitsBaseline), QString::number(i));
    // Read now, before the level text becomes the last entry; the meter's word is placed below it.
    const int digitsBottom = texts.last().bottom();

    // Limits the printed number, not the smoothed level: -75 is shown as -60.0 dB and +3 as 0.0
    // dB.
    const double shownDb = std::clamp(static_cast<double>(shownLevelDb), -60.0, 0.0);
    p.setFont(helvetica(14));
    p.setPen(needleLevel > 0.6f ? QColor(60, 220, 60) : needleLevel > 0.3f ? QColor(220, 220, 60) : QColor(180, 80, 80));
    const QString levelText = QStringLiteral("%1 dB").arg(shownDb, 0, 'f', 1);
    const int levelFlags = Qt::AlignRight | Qt::AlignVCenter;
    drawNoted(p, texts, roomNoHigherThan(p.fontMetrics(), QRect(L + PW - 110, T + 14, 90, 16), levelFlags, levelText, T + 12),
              levelFlags, levelText);

    const MeterWord word = radioMeterWord(needleLevel);
    p.setFont(helvetica(9));
    p.setPen(word.color);
    const QString wordText = QString::fromLatin1(word.text);
    drawNoted(p, texts, roomNoHigherThan(p.fontMetrics(), QRect(L + 20, T + 42, PW - 40, 14), Qt::AlignCenter, wordText, digitsBottom + 1 + kDialTextApartPx),
              Qt::AlignCenter, wordText);
    const int wordBottom = texts.last().bottom();
    // Where a taller font brings the meter's word down into the AM scale's
    // row, the ticks under it start below it.
    const QRect wordBox = texts.last();
    // Returns the usual tick top, or a lower one for ticks within 2 pixels of the word's sides. If
    // the word's box ends at T + 63, a tick under it starts at T + 63 + 1 + 2 = T + 66 instead of
    // T + 61.
    const auto amTickTopAt = [&](int x, int top) {
        const bool underWord = x >= wordBox.left() - kDialTextGapPx && x <= wordBox.right() + kDialTextGapPx;
        return underWord ? std::max(top, wordBox.bottom() + 1 + kDialTextGapPx) : top;
    };

    // The band's name stands clear of the bezel and ends above the scale's
    // first tick, which it would otherwise cross.
    p.setFont(helvetica(9));
    p.setPen(Qt::white);
    drawNoted(p, texts, QPoint(L + kBandNameLeftPx, T + kAmTickTop - kDialTextGapPx - 1 - p.fontMetrics().descent()),
              QStringLiteral("AM"));
    for (int khz : {530, 600, 700, 800, 1000, 1200, 1400, 1700}) {
        // Places a frequency by its share of the 1170 kHz between 530 and 1700. With SL = 600,
        // 1000 kHz lies at 470 / 1170 * 600, truncated to 241 pixels from S0.
        const int x = S0 + static_cast<int>((khz - 530) / 1170.0 * SL);
        p.setFont(helvetica(7));
        drawNoted(p, texts, QRect(x - 15, T + 70, 30, 12), Qt::AlignCenter, QString::number(khz));
        // The tick ends short of its number, which a taller font raises.
        const int tickEnd = std::min(T + 69, texts.last().top() - 1 - kDialTextApartPx);
        const int tickTop = amTickTopAt(x, T + kAmTickTop);
        // When the word above and the number below leave no room, the tick is dropped, from the
        // painting and from the noted lines alike. Its number is still drawn.
        if (tickTop > tickEnd) continue;
        p.setPen(Qt::white);
        p.drawLine(x, tickTop, x, tickEnd);
        ticks << QPolygonF{QPointF(x, tickTop), QPointF(x, tickEnd)};
    }
    // The last text is the 1700 number whether or not its tick was drawn; the kHz unit goes below
    // it.
    const int amNumbersBottom = texts.last().bottom();
    p.setPen(QColor(255, 255, 255, 150));
    // Small ticks lie 50 kHz apart, counted from 530, so the last one stands at 530 + 23 * 50 =
    // 1680. One step more would pass the end of the scale.
    for (int k = 0; k <= 23; ++k) {
        const int x = S0 + static_cast<int>(50.0 * k / 1170.0 * SL);
        // Small ticks give way to the meter's word as well, and disappear where it reaches below T
        // + 66.
        if (const int top = amTickTopAt(x, T + 63); top <= T + 66) p.drawLine(x, top, x, T + 66);
    }
    p.setPen(QColor(255, 255, 255, 100));
    for (int i = 0; i < SL; i += 4) p.drawPoint(S0 + i, M - 2);

    p.setFont(helvetica(9));
    p.setPen(Qt::white);
    drawNoted(p, texts, QPoint(L + kBandNameLeftPx, T + PH - 22), QStringLiteral("FM"));
    for (int mhz : {88, 90, 92, 94, 96, 100, 104, 108}) {
        const int x = S0 + static_cast<int>((mhz - 88) / 20.0 * SL);
        p.setFont(helvetica(8));
        drawNoted(p, texts, QRect(x - 12, M + 12, 24, 12), Qt::AlignCenter, QString::number(mhz));
        const int tickEnd = std::min(M + 11, texts.last().top() - 1 - kDialTextApartPx);
        p.setPen(Qt::white);
        p.drawLine(x, M + 3, x, tickEnd);
        ticks << QPolygonF{QPointF(x, M + 3), QPointF(x, tickEnd)};
    }
    const int fmNumbersBottom = texts.last().bottom();
    p.setPen(QColor(255, 255, 255, 150));
    // Counts in whole tenths of a MHz, giving 41 ticks half a MHz apart. Integer steps gather no
    // rounding error, so the tick at 108.0 is reached.
    for (int tenth = 880; tenth <= 1080; tenth += 5) {
        const int x = S0 + static_cast<int>((tenth / 10.0 - 88) / 20.0 * SL);
        p.drawLine(x, M + 5, x, M + 8);
    }
    // Each unit goes under its scale's last number: beside it, it ran into
    // the number or over the glass's edge.
    p.setFont(helvetica(7));
    p.setPen(QColor(255, 255, 255, 200));
    const int scaleEnd = S0 + SL;
    const QFontMetrics unitMetrics = p.fontMetrics();
    drawNoted(p, texts, roomNoHigherThan(unitMetrics, QRect(scaleEnd - 15, T + 82, 30, 12), Qt::AlignCenter, QStringLiteral("kHz"), amNumbersBottom + 1 + kDialTextApartPx),
              Qt::AlignCenter, QStringLiteral("kHz"));
    drawNoted(p, texts, roomNoHigherThan(unitMetrics, QRect(scaleEnd - 15, M + 25, 30, 12), Qt::AlignCenter, QStringLiteral("MHz"), fmNumbersBottom + 1 + kDialTextApartPx),
              Qt::AlignCenter, QStringLiteral("MHz"));

    // The needle hangs from T + 56, or from under the meter's word where a
    // taller font puts the word lower, so that it never strikes through it.
    const int px = S0 + static_cast<int>(radioPosition(band, frequencyHz) * SL);
    // One needle serves both scales: its x comes from the current band's position, stretched over
    // the same S0 and SL as the ticks.
    const int needleTop = std::max(T + 56, wordBottom + 1);
    p.setPen(QPen(QColor(220, 50, 30), 2));
    p.drawLine(px, needleTop, px, T + PH - 14);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 50, 30));
    const QPoint triangle[3] = {QPoint(px - 4, needleTop), QPoint(px + 4, needleTop), QPoint(px, needleTop + 6)};
    p.drawPolygon(triangle, 3);

    const int U = g.U, V = g.V;
    drawKnob(p, g.XV, g.YV, U, std::min(W, H) / 48, 1.5 * U,
             {{0, QColor(220, 200, 160)}, {0.5, QColor(190, 170, 130)}, {1, QColor(150, 130, 90)}}, 2);
    // Screen y grows downwards, so angles run clockwise from the right. 225 degrees points up and
    // left, 270 straight up and 315 up and right.
    const double a = volumeAngle * kDegToRad;
    p.setPen(QPen(kDarkBrown, 2));
    p.drawLine(g.XV, g.YV, g.XV + static_cast<int>(std::cos(a) * U * 0.65), g.YV + static_cast<int>(std::sin(a) * U * 0.65));
    p.setFont(helvetica(6, false));
    p.setPen(kCream);
    drawNoted(p, texts, QPoint(g.XV - U - 15, V + 2 * U + 12), QStringLiteral("MIN"));
    drawNoted(p, texts, QPoint(g.XV + U - 5, V + 2 * U + 12), QStringLiteral("MAX"));
    // Taken from the "MAX" box. A volume caption placed below the knob must start under it.
    const int marksBottom = texts.last().bottom();
    // The knobs' captions sit just above the knob row, or under the knobs
    // where the power button and entry leave no room above.
    const int controlsBottom = std::max({powerButton->geometry().bottom(), freqEdit->geometry().bottom(),
                                         goButton->geometry().bottom()});
    p.setFont(helvetica(10));
    const QString volumeText = QStringLiteral("VOLUME");
    const QRect aboveRoom(g.XV - 40, V - kCaptionHeightPx - kCaptionGapPx, 80, kCaptionHeightPx);
    // Decided by where the text itself would start, not by the top of its room, because a tall
    // font can reach above the room and touch the controls. The answer moves the volume, band and
    // tuning captions together.
    const bool captionsAbove =
        p.fontMetrics().boundingRect(aboveRoom, Qt::AlignCenter, volumeText).top() > controlsBottom + kCaptionGapPx;
    const QRect captionRoom =
        captionsAbove ? aboveRoom
                      : roomNoHigherThan(p.fontMetrics(), QRect(g.XV - 40, V + 2 * U + kCaptionUnderMarksPx, 80, kCaptionHeightPx),
                                         Qt::AlignCenter, volumeText, marksBottom + kCaptionGapPx);
    // Shared with the band caption, and with "TUNE" when the captions go above, so that they stand
    // in one row.
    const int captionTop = captionRoom.top();
    drawNoted(p, texts, captionRoom, Qt::AlignCenter, volumeText);

    drawKnob(p, g.XB, g.YB, g.RB, (3 * U) / 16, 1.5 * g.RB,
             {{0, QColor(210, 195, 155)}, {0.5, QColor(185, 165, 125)}, {1, QColor(145, 125, 85)}}, 1.5);
    p.setFont(helvetica(8));
    p.setPen(kCream);
    drawNoted(p, texts, QPoint(g.XB - g.RB - 20, g.YB + 4), QStringLiteral("FM"));
    drawNoted(p, texts, QPoint(g.XB + g.RB + 5, g.YB + 4), QStringLiteral("AM"));
    p.setPen(QPen(kDarkBrown, 2));
    const int bandPointer = static_cast<int>(0.6 * g.RB);
    p.drawLine(g.XB, g.YB, g.XB, band == kRadioFm ? g.YB - bandPointer : g.YB + bandPointer);
    p.setPen(kCream);
    drawNoted(p, texts, QRect(g.XB - 40, captionTop, 80, kCaptionHeightPx), Qt::AlignCenter,
              band == kRadioFm ? QStringLiteral("FM") : QStringLiteral("AM"));

    drawKnob(p, g.XT, g.YT, g.RT, (3 * U) / 8, 1.5 * g.RT,
             {{0, QColor(230, 210, 170)}, {0.4, kCream}, {0.8, QColor(170, 150, 110)}, {1, QColor(140, 120, 80)}}, 2);
    // 0 degrees points right and 90 down. The band's two ends are 0 and 360 degrees, so the
    // pointer looks the same at both and the needle tells them apart.
    const double d = dialAngle * kDegToRad;
    p.setPen(QPen(kDarkBrown, 3));
    p.drawLine(g.XT, g.YT, g.XT + static_cast<int>(std::cos(d) * g.RT * 0.7),
               g.YT + static_cast<int>(std::sin(d) * g.RT * 0.7));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 65, 40));
    p.drawEllipse(g.XT - 4, g.YT - 4, 8, 8);
    p.setFont(helvetica(8));
    p.setPen(kCream);
    const QString tuneText = QStringLiteral("TUNE");
    // Below the knobs "TUNE" needs a place of its own, because it is set by the tuning knob's
    // radius and not by the volume knob's.
    const QRect tuneRoom = captionsAbove ? QRect(g.XT - 40, captionTop, 80, kCaptionHeightPx)
                                         : roomNoHigherThan(p.fontMetrics(), QRect(g.XT - 40, V + 2 * g.RT + kCaptionGapPx, 80, kCaptionHeightPx),
                                                            Qt::AlignCenter, tuneText, V + 2 * g.RT + 1);
    drawNoted(p, texts, tuneRoom, Qt::AlignCenter, tuneText);
    // The lowest line taken so far under the tuning knob: its edge, or the "TUNE" caption when
    // that is below. The name drawn next starts no higher.
    const int belowTuning = captionsAbove ? V + 2 * g.RT + 1 : texts.last().bottom() + 1;

    p.setFont(helvetica(14));
    const QString brand = QStringLiteral("QELT-QuorvelTovrin");
    drawNoted(p, texts, roomNoHigherThan(p.fontMetrics(), QRect(L, V + 2 * g.RT + 20, PW, 30), Qt::AlignCenter, brand, belowTuning),
              Qt::AlignCenter, brand);

    // The readout goes beside the GO button, where no control covers it
    // (centred on the panel it lay under the entry), elided at the widget's
    // edge when the cabinet is narrow.
    p.setFont(fixedFont(11));
    // With W = 600 and the GO button's last pixel at 560, 600 - 560 - 1 - 16 leaves 23 pixels. The
    // max keeps the width from going negative when the button reaches the widget's edge.
    const QRect readoutRoom(goButton->geometry().right() + 1 + kReadoutGapPx, g.B + 4,
                            std::max(0, W - goButton->geometry().right() - 1 - 2 * kReadoutGapPx), 30);
    const QString readout = p.fontMetrics().elidedText(readoutText(), Qt::ElideRight, readoutRoom.width());
    drawNoted(p, texts, readoutRoom, Qt::AlignLeft | Qt::AlignVCenter, readout);
    // A note about the dongle also goes at the foot of the dial glass, on a
    // plate of the glass's colour: the needle runs down behind it.
    if (deviceNote != DeviceNote::None) {
        p.setFont(helvetica(9));
        // The room is as wide as the glass, and a longer note is elided to fit it. The plate is
        // sized from the elided text, so it covers no more of the needle and scale than the note
        // needs.
        const QRect noteRoom(L + 10, T + PH - 34, PW - 20, 14);
        const QString note = p.fontMetrics().elidedText(deviceNoteText(), Qt::ElideRight, noteRoom.width());
        constexpr int kNotePlatePx = 4;
        const QRect noteBox = p.fontMetrics().boundingRect(noteRoom, Qt::AlignCenter, note);
        p.fillRect(noteBox.adjusted(-kNotePlatePx, 0, kNotePlatePx, 0), kGlass);
        p.setPen(QColor(255, 120, 80));
        drawNoted(p, texts, noteRoom, Qt::AlignCenter, note);
    }
    // Handed over at the end, once both lists hold everything this pass drew.
    notePaintedTexts(this, texts);
    notePaintedLines(this, ticks);
}

// Copies the saved defaults onto the face and, where allowed, to the dongle. The band is set
// first, because the station setting to read and the knob's angle both depend on it.
void applyAmFmRadioSettings(SDRRadioWidget* radio, RTLSDRDevice* device, FeatureSettings& settings) {
    if (!radio) return;
    // A stored value other than AM's falls back to FM.
    radio->band = settings.value(QStringLiteral("defaultBand")).toInt() == kRadioAm ? kRadioAm : kRadioFm;
    // Sets the knob for the new band from the present frequency, so it is consistent even if the
    // station below is not finite and is skipped.
    radio->dialAngle = 360.0 * radioPosition(radio->band, radio->frequencyHz);

    // The settings hold kHz for AM and MHz for FM, while frequencyHz is in Hz: 1000 kHz becomes
    // 1,000,000.
    const double stationHz = radio->band == kRadioAm ? settings.value(QStringLiteral("defaultAmKhz")).toDouble() * 1e3
                                                     : settings.value(QStringLiteral("defaultFmMhz")).toDouble() * 1e6;
    if (std::isfinite(stationHz)) {
        radio->frequencyHz = stationHz;
        radio->dialAngle = 360.0 * radioPosition(radio->band, stationHz);
        // With the radio off, setting frequencyHz is enough, since power-on tunes to it.
        if (device && radio->powered) {
            bool tuned = false;
            const bool ran = device->useUnowned([&] { tuned = device->setFrequency(stationHz); }, radio);
            radio->noteTuning(ran, tuned);
        }
    }

    const double volume = settings.value(QStringLiteral("defaultVolume")).toDouble() / 100.0;
    // The percentage goes through the knob's angle, so knob and sound are set in one step: 50
    // gives 225 + 45 = 270 degrees and volume 0.5. A value that is not finite counts as 0,
    // silence.
    radio->setVolumeAngle(kVolumeMinAngle + kVolumeSpanDeg * (std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0));
    radio->autoPowerOnEnabled = settings.value(QStringLiteral("autoPowerOn")).toBool();
    if (device) device->setSquelch(settings.value(QStringLiteral("defaultSquelchDb")).toFloat());
    // Comes after the band and frequency are set, since it formats the entry from both.
    radio->showAppliedSettings();
    radio->update();
}

void SDRRadioWidget::showAppliedSettings() {
    // An empty entry keeps its placeholder; the readout names the station.
    if (freqEdit->text().isEmpty()) return;
    // Until it goes out of scope the entry emits no signals, so this setText is not announced as a
    // text change.
    const QSignalBlocker quietEntry(freqEdit);
    freqEdit->setText(radioEntryText(band, frequencyHz));
}

}  // namespace QELTQuorvel
