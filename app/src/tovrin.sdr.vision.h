// The "RF Vision" feature tab: the dongle's raw IQ samples imaged as a
// 512 x 512 picture in one of four vision modes (IQ constellation, spectral
// heatmap, phase portrait, amplitude grid). START takes the dongle's "SDR
// Tuner" owner mode and its IQ slot; STOP gives both back. The tab's settings
// rows are rfVisionSettingSpecs() (tovrin.feature.rows.h).
#pragma once

#include "tovrin.feature.rows.h"
#include "tovrin.sdr.vision.model.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace QELTQuorvel {

class FeatureSettings;
class HelpButton;
class RTLSDRDevice;
struct IQSamples;

// GUI thread only, except onIQBlock (the dongle's streaming thread) and the
// getters marked "any thread".
class RFVisionWidget : public QWidget {
    Q_OBJECT
public:
    // device may be null (START then shows "No SDR connected"). Touches the
    // dongle only from START on.
    explicit RFVisionWidget(RTLSDRDevice* device, QWidget* parent = nullptr);
    // Stops a running imager first: streaming stopped, IQ slot emptied, mode
    // released. No block is drawn once this returns.
    ~RFVisionWidget() override;

    // Streaming thread (or a test): draws one block while running and queues
    // a repaint; does nothing once STOP began.
    void onIQBlock(const IQSamples& block);

    // The slots under their public names, for the test bed and tests (the
    // buttons, the combo and the entry call the same).
    void start() { onStartClicked(); }
    void stop() { onStopClicked(); }
    void enterFrequency() { onFrequencyEntered(); }
    // Sets the tuned label from what the dongle accepted: the requested MHz,
    // or the dongle's real tuning and the refused request.
    void showTuning(double requestedMhz, bool accepted);

    // For the applier, the test bed and tests.
    RTLSDRDevice* sdrDevice() const { return device; }
    bool isRunning() const { return running.load(std::memory_order_acquire); }  // any thread
    int mode() const { return renderMode.load(); }                                // any thread
    void setMode(int mode) { renderMode.store(static_cast<uint8_t>(mode)); }
    float brightnessGain() const { return brightness.load(); }  // any thread
    void setBrightnessGain(float gain);
    // GUI thread. After the applier: the brightness slider shows the gain
    // in force (the combo and the entry are set by the applier's own steps);
    // its signal is held, so nothing is applied twice.
    void showAppliedSettings();
    bool phosphorEnabled() const { return phosphor; }
    void setPhosphor(bool on) { phosphor = on; }
    double decayFactor() const { return decay; }
    void setDecay(double factor) { decay = factor; }
    uint64_t blocksDrawn() const { return drawnBlocks.load(); }  // any thread
    // A copy of the picture and the heatmap's next row, taken under the lock.
    QImage picture() const;
    int nextHeatmapRow() const;
    QComboBox* modeSelector() const { return modeCombo; }
    QLineEdit* frequencyEntry() const { return freqEdit; }
    QPushButton* startControl() const { return startButton; }
    QPushButton* stopControl() const { return stopButton; }
    QSlider* brightnessControl() const { return brightnessSlider; }
    QLabel* tunedReadout() const { return tunedLabel; }
    QLabel* status() const { return statusLabel; }
    HelpButton* help() const { return helpButton; }

    // The guide behind the tab's help button.
    static QString helpGuide();

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void onStartClicked();
    void onStopClicked();
    void onModeChanged(int index);
    void onFrequencyEntered();

private:
    // The lowest pixel row any shown control reaches (0 with none).
    int controlsBottom() const;
    void setupUI();
    void setStatus(const QString& text, const char* style);
    // The stream of START number run ended by itself (its reads failed):
    // the imager stops, gives the dongle back and says why.
    void onStreamEnded(uint64_t run, const QString& reason);

    RTLSDRDevice* device = nullptr;
    std::atomic<uint8_t> renderMode{static_cast<uint8_t>(RFVisionMode::AmplitudeGrid)};
    std::atomic<bool> running{false};
    uint64_t runs = 0;  // GUI thread: counts STARTs, so a late word of an old run ends no newer one
    // Guards image and heatmapRow: drawn on the streaming thread, cleared
    // and copied for painting on the GUI thread.
    mutable std::mutex imageMutex;
    QImage image;
    int heatmapRow = 0;
    std::atomic<float> brightness{1.0f};
    std::atomic<uint64_t> drawnBlocks{0};
    // Stored from the settings; the fades are fixed per mode.
    bool phosphor = true;
    double decay = 0.9;

    QComboBox* modeCombo = nullptr;
    QLineEdit* freqEdit = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QSlider* brightnessSlider = nullptr;
    QLabel* tunedLabel = nullptr;
    QLabel* statusLabel = nullptr;
    HelpButton* helpButton = nullptr;
};

// Pushes the stored "RfVision" settings into the imager: "defaultMode"
// (mode and combo; a value outside 0..3 is reported and ignored),
// "defaultFreqMhz" (the entry, and the dongle while running), "brightness"
// (percent, held within 10..400 %), "phosphor" and "decay" (stored only).
void applyRfVisionSettings(RFVisionWidget* vision, FeatureSettings& settings);

}  // namespace QELTQuorvel
