// The "SDR Tuner" feature tab: power, tuning, presets, demodulation, gain,
// squelch and band scan of the RTL-SDR dongle, with the level and a trace of
// the raw IQ blocks. It uses the dongle without an owner mode: powered on,
// it claims the dongle (taking it from the AM/FM radio, which is told);
// while another feature holds the dongle it makes no device call but
// squelch and shows "SDR busy: <holder>"; a feature that takes the dongle
// from it powers it off with "SDR taken by <holder>".
#pragma once

#include "tovrin.sdr.tuner.model.h"

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace QELTQuorvel {

class FeatureSettings;
class RTLSDRDevice;

// GUI thread only, except the IQ callback, which runs on the device's
// streaming thread and hands the GUI one queued update at a time.
class SDRTunerWidget : public QWidget {
    Q_OBJECT
public:
    // device may be null (then only the widget's own state changes). Installs
    // the IQ callback in the device's slot.
    explicit SDRTunerWidget(RTLSDRDevice* device, QWidget* parent = nullptr);
    // Empties the device's IQ slot if it still holds this tuner's callback
    // and ends its claim; no callback reaches the tuner once this returns.
    ~SDRTunerWidget() override;

    void onPowerToggle();
    void onModeChanged(int index);
    void onTuneClicked();
    void onGainChanged(int index);
    void onSquelchChanged(int valueDb);
    void startScan(bool up);
    void onScanStep();

    void setSignalDisplayVisible(bool visible);
    // Another feature took the dongle from power-on number claim (GUI
    // thread): the tuner goes off and says who took it.
    void onDongleTaken(int claim, const QString& takenBy);
    // The stream of power-on number claim ended by itself (its reads
    // failed; GUI thread): the tuner goes off, gives the dongle back and
    // says why.
    void onStreamEnded(int claim, const QString& reason);

    // For the applier, the test bed and tests.
    RTLSDRDevice* sdrDevice() const { return device; }
    bool isPowered() const { return powered; }
    bool isScanning() const { return scanning.load(); }
    bool signalDisplayShown() const { return signalDisplayVisible; }
    const TunerIqMonitor& iqMonitor() const { return monitor; }
    QDoubleSpinBox* frequencySpin() const { return freqSpin; }
    QComboBox* modeSelector() const { return modeCombo; }
    QSlider* gainSelector() const { return gainSlider; }
    QSlider* squelchSelector() const { return squelchSlider; }
    QLabel* frequencyLabel() const { return freqDisplay; }
    QLabel* status() const { return statusLabel; }
    QLabel* signalReadout() const { return signalLabel; }
    QLabel* gainReadout() const { return gainLabel; }

    // 400 x 300, or what the rows need when that is more.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    void reserveSignalPanel();
    void installIQCallback();
    void onIQBlock(const uint8_t* iq, size_t bytes);
    void applySignalUpdate();
    void stopScanWith(const QString& status);
    // Power off without a press: the button, a scan, the readings and
    // the status go; the caller deals with the dongle.
    void showPoweredOff(const QString& status);
    // The tuner no longer hears the dongle: level and trace go blank.
    void clearMeasurements();
    void showDeviceFrequency();
    // The dongle refused a call: the status names who holds it.
    void showBusy();

    RTLSDRDevice* device = nullptr;
    QDoubleSpinBox* freqSpin = nullptr;
    QComboBox* modeCombo = nullptr;
    QSlider* gainSlider = nullptr;
    QLabel* gainLabel = nullptr;
    QPushButton* tuneButton = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* signalLabel = nullptr;
    QLabel* freqDisplay = nullptr;
    TunerIqMonitor monitor;  // history, level and the pending-update flag
    QTimer* scanTimer = nullptr;
    std::atomic<bool> scanning{false};
    bool scanUp = true;
    QLabel* squelchLabel = nullptr;
    QSlider* squelchSlider = nullptr;
    QPushButton* scanUpButton = nullptr;
    QPushButton* scanDownButton = nullptr;
    QPushButton* powerButton = nullptr;
    bool powered = false;
    int claims = 0;  // counts power-ons, so that a late word of a taking ends no newer claim
    bool signalDisplayVisible = true;
};

// Pushes the stored "SdrTuner" settings into the tuner: sample rate, the
// frequency entry and the large read-out (both the same value; the dongle
// is not retuned), mode, the gain-table entry nearest "defaultGainTenths",
// squelch, AGC and the trace. "freqCorrectionPpm" is stored only. A
// non-finite stored frequency leaves the entry as it is.
void applySdrTunerSettings(SDRTunerWidget* tuner, RTLSDRDevice* device, FeatureSettings& settings);

}  // namespace QELTQuorvel
