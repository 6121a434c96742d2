// The "AM/FM Radio" feature tab: a painted vintage table radio on the
// RTL-SDR dongle with a signal meter, AM and FM dials, volume, band and
// tuning knobs, a power button and a frequency entry. It uses the dongle
// without an owner mode: powered on, it claims the dongle (taking it from
// the SDR tuner, which is told); while another feature holds the dongle it
// makes no device call but volume and squelch, and its readout says "SDR
// busy: <holder>"; a feature that takes the dongle from it powers it off
// with "SDR taken by <holder>".
#pragma once

#include "tovrin.sdr.radio.model.h"

#include <QPoint>
#include <QWidget>

#include <atomic>

class QLineEdit;
class QPushButton;

namespace QELTQuorvel {

class FeatureSettings;
class ShownTimer;
class RTLSDRDevice;

// GUI thread only, except the IQ callback, which runs on the device's
// streaming thread and only stores two atomic levels.
class SDRRadioWidget : public QWidget {
    Q_OBJECT
public:
    // device may be null (then power, tuning and volume change only the
    // face). Installs the IQ callback in the device's slot.
    explicit SDRRadioWidget(RTLSDRDevice* device, QWidget* parent = nullptr);
    // Empties the device's IQ slot if it still holds this radio's callback
    // and ends its claim; no callback reaches the radio once this returns.
    ~SDRRadioWidget() override;

    void onPowerToggle();
    void onManualTune();
    void repositionControls();
    void tuneToPosition(double position);
    void drawRadioFace(QPainter& painter, int width, int height);
    // Another feature took the dongle from power-on number claim (GUI
    // thread): the radio goes off and says who took it.
    void onDongleTaken(int claim, const QString& takenBy);
    // The stream of power-on number claim ended by itself (its reads
    // failed; GUI thread): the radio goes off, gives the dongle back and
    // says why.
    void onStreamEnded(int claim, const QString& reason);
    // After the applier: an entry holding text shows the station in force
    // (signals held, so nothing is tuned twice).
    void showAppliedSettings();

    // For the window, the test bed and tests.
    bool isPowered() const { return powered; }
    bool autoPowerOn() const { return autoPowerOnEnabled; }
    int currentBand() const { return band; }
    double frequency() const { return frequencyHz; }
    float volumeLevel() const { return volume; }
    double dialAngleDeg() const { return dialAngle; }
    double volumeAngleDeg() const { return volumeAngle; }
    // The needle and the dB read-out follow the signal while the face is
    // shown; heardLevel is the level the last samples gave (any thread).
    float needle() const { return needleLevel; }
    float shownDb() const { return shownLevelDb; }
    float heardLevel() const { return signalLevel.load(); }
    // The readout under the controls, with its note when there is one.
    QString readoutText() const;
    QPushButton* power() const { return powerButton; }
    QLineEdit* entry() const { return freqEdit; }
    QPushButton* go() const { return goButton; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend void applyAmFmRadioSettings(SDRRadioWidget*, RTLSDRDevice*, FeatureSettings&);

    enum class DeviceNote { None, Busy, OutOfRange, Taken, StreamEnded };

    void installIQCallback();
    void onMeterTick();
    // Retunes the dongle to frequencyHz (stop, set, start while streaming).
    void retune();
    void switchBand();
    void setVolumeAngle(double angleDeg);
    void noteBusy();
    // Power off without a press: the button and the needle go, the note
    // says why (holder: who took it, or why the stream ended).
    void showPoweredOff(DeviceNote note, const QString& holder);
    // The note under the dial: "SDR busy: <holder>", "SDR taken by <holder>"...
    QString deviceNoteText() const;
    // After a tuning attempt: ran is false when an owner held the dongle.
    void noteTuning(bool ran, bool tuned);

    RTLSDRDevice* device = nullptr;
    int band = kRadioFm;
    double frequencyHz = 98.7e6;
    float volume = 0.75f;
    float needleLevel = 0.0f;
    int dragMode = 0;  // 0 none, 1 tuning knob, 2 volume knob, 3 dial
    QPoint dragStartPos;
    double dragStartAngle = 0.0;
    double dialAngle = 180.0;
    double volumeAngle = 225.0;
    std::atomic<float> signalLevel{0.0f};
    std::atomic<float> signalLevelDb{-60.0f};
    float shownLevelDb = -60.0f;
    ShownTimer* meterTimer = nullptr;  // the needle's smoothing and the device note, while shown
    QLineEdit* freqEdit = nullptr;
    QPushButton* goButton = nullptr;
    QPushButton* powerButton = nullptr;
    bool powered = false;
    bool autoPowerOnEnabled = false;
    DeviceNote deviceNote = DeviceNote::None;
    QString noteHolder;  // who holds (Busy) or took (Taken) the dongle; why its stream ended (StreamEnded)
    int claims = 0;      // counts power-ons, so that a late word of a taking ends no newer claim
};

// Pushes the stored "AmFmRadio" settings into the radio: band, that band's
// default station (retuning only while powered), volume, the auto-power-on
// flag and the squelch. "fmDeemphasis" is stored only. A non-finite stored
// frequency leaves the dial where it is.
void applyAmFmRadioSettings(SDRRadioWidget* radio, RTLSDRDevice* device, FeatureSettings& settings);

}  // namespace QELTQuorvel
