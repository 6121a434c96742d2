// The "Field Pod" tab: a painted proximity pod whose five beacon LEDs light
// with the deviation of the EMF-390's magnetic field from a learned baseline,
// spoken alerts at levels 4 and 5, and ATDD, which fires cold and warm alerts
// each time the companion's temperature moves a set number of °F.
#pragma once

#include "tovrin.audio.speech.h"
#include "tovrin.paranormal.fieldpod.model.h"

#include <QFont>
#include <QImage>
#include <QWidget>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace QELTQuorvel {

class FeatureSettings;
class PaintedTextLog;
class ShownTimer;
struct FeaturePageContext;
struct FeaturePageParts;

// onEMFReading: any thread (the meter's); it touches no child widget and
// queues its display update to the widget. Everything else: GUI thread.
class FieldPodWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr size_t kHistoryLength = 300;
    static constexpr int kRepaintIntervalMs = 33;
    static constexpr int kWordsPerMinute = 220;
    static constexpr double kInitialTemperatureC = 20.0;
    static constexpr int kUnitsCelsius = 0;
    static constexpr int kUnitsFahrenheit = 1;

    static const std::array<const char*, 6> levelColors;
    static const std::array<const char*, kFieldPodLevels> ledBase;
    static const std::array<const char*, kFieldPodLevels> ledBright;

    // `speech` null: espeak-ng (makeSpeechOutput).
    explicit FieldPodWidget(QWidget* parent = nullptr, std::shared_ptr<SpeechOutput> speech = {});
    ~FieldPodWidget() override;

    // Clamps to 1..5, derives the five thresholds, selects the combo item
    // without its signal and logs the level.
    void setSensitivityLevel(int level);
    // One reading (EMF total mG, electric field V/m, unused). Any thread.
    void onEMFReading(double emfMg, double efVm);
    // One companion temperature in °C. GUI thread.
    void onTemperature(double celsius);

    // Written by the applier; the thresholds, learn rate and alert flag are
    // read by the reading thread.
    void setThreshold(int led, double mg);  // led 0..4
    void setLearnRate(double rate) { m_learnRate.store(rate, std::memory_order_relaxed); }
    void setAlertSound(bool on) { m_alertSound.store(on, std::memory_order_relaxed); }
    void setAtddEnabled(bool on) { m_atddEnabled = on; }
    void setAtddStepF(double stepF) { m_atddStepF = stepF; }
    void setTemperatureUnits(int units) { m_temperatureUnits = units; }

    FieldPodThresholds thresholds() const;
    double learnRate() const { return m_learnRate.load(std::memory_order_relaxed); }
    bool alertSound() const { return m_alertSound.load(std::memory_order_relaxed); }
    bool atddEnabled() const { return m_atddEnabled; }
    double atddStepF() const { return m_atddStepF; }
    int temperatureUnits() const { return m_temperatureUnits; }
    int sensitivityLevel() const { return m_sensitivityLevel; }
    bool isArmed() const { return m_armed.load(std::memory_order_acquire); }
    int level() const { return m_level.load(std::memory_order_acquire); }
    int alertCount() const { return m_alertCount.load(std::memory_order_acquire); }
    double emfBaselineMg() const { return m_emfBaseline.load(std::memory_order_acquire); }
    double currentEmfMg() const { return m_currentEmf.load(std::memory_order_acquire); }
    double temperatureBaselineC() const { return m_temperatureBaseline; }
    double atddReferenceC() const { return m_atddReference; }
    int coldAlertCount() const { return m_coldAlerts; }
    int warmAlertCount() const { return m_warmAlerts; }
    // Copies of the histories, oldest first. Any thread.
    std::vector<double> emfHistory() const;
    std::vector<double> temperatureHistory() const;

    QLabel* emfLabel() const { return m_emfLabel; }
    QLabel* temperatureLabel() const { return m_temperatureLabel; }
    QLabel* atddLabel() const { return m_atddLabel; }
    // Where the painted pod and graph begin: 220 px, or lower where the
    // controls above end lower (taller fonts). GUI thread.
    int paintedTop() const;
    QLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* armButton() const { return m_armButton; }
    QPushButton* disarmButton() const { return m_disarmButton; }
    QComboBox* sensitivityCombo() const { return m_sensitivityCombo; }

signals:
    void proximityAlert(int level);
    void temperatureAlert(int direction, double currentCelsius);

public slots:
    void onStartClicked();
    void onStopClicked();
    void onEmfBaselineZero();
    void onTempBaselineZero();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    void showEmf(double emfMg);  // GUI thread, queued by onEMFReading
    void showTemperature(double celsius);
    void showAtdd(double celsius, double deviationF, int direction);
    void speak(const char* phrase);
    void paintPodDevice(QPainter& painter, PaintedTextLog& texts, const FieldPodGeometry& geometry);
    void paintHistoryGraph(QPainter& painter, PaintedTextLog& texts, const FieldPodGeometry& geometry);

    std::shared_ptr<SpeechOutput> m_speech;
    std::atomic<bool> m_armed{false};
    // Written under m_historyMutex by the reading thread, ARM and EMF ZERO;
    // atomics so the GUI reads them without the lock.
    std::atomic<double> m_emfBaseline{0.0};
    std::atomic<double> m_currentEmf{0.0};
    std::atomic<int> m_level{0};
    std::atomic<int> m_alertCount{0};
    std::atomic<double> m_currentTemperature{kInitialTemperatureC};
    mutable std::mutex m_historyMutex;  // both histories and the EMF baseline updates
    std::deque<double> m_emfHistory;
    std::deque<double> m_temperatureHistory;

    // GUI thread only.
    double m_temperatureBaseline = kInitialTemperatureC;
    double m_atddReference = kInitialTemperatureC;
    int m_coldAlerts = 0;
    int m_warmAlerts = 0;
    bool m_temperatureSeen = false;
    // ARM or TEMP ZERO came before any temperature: the first one becomes the
    // reference instead of 20.0 °C, so it cannot fire a false alert.
    bool m_referencePending = false;
    int m_frame = 0;
    int m_sensitivityLevel = 3;
    bool m_atddEnabled = true;
    double m_atddStepF = 5.0;
    int m_temperatureUnits = kUnitsFahrenheit;

    std::array<std::atomic<double>, kFieldPodLevels> m_thresholds{};
    std::atomic<double> m_learnRate{0.005};
    std::atomic<bool> m_alertSound{true};

    ShownTimer* m_animation = nullptr;  // pulses the lit LEDs and turns the beam while armed and shown
    QLabel* m_emfLabel = nullptr;
    QLabel* m_temperatureLabel = nullptr;
    QLabel* m_atddLabel = nullptr;
    QPushButton* m_armButton = nullptr;
    QPushButton* m_disarmButton = nullptr;
    QPushButton* m_emfZeroButton = nullptr;
    QPushButton* m_tempZeroButton = nullptr;
    QComboBox* m_sensitivityCombo = nullptr;
    QLabel* m_statusLabel = nullptr;
    QFont m_captionFont, m_smallFont, m_graphTitleFont;
    QImage m_podBodyLayer;  // body, rings and hub for m_podBodyRadius
    int m_podBodyRadius = 0;
};

// The tab's applier, in order: the sensitivity level, then "level1".."level5"
// over the derived thresholds, the learn rate, the alert sound, ATDD on/off,
// its step in °F and the temperature units. GUI thread.
void applyFieldPodSettings(FieldPodWidget* widget, FeatureSettings& settings);

// The Field Pod page of the feature-tab table: the widget and its applier.
// Readings and temperatures reach it through the window's fan-outs
// (onEMFReading on the meter's thread, onTemperature on the GUI thread).
// GUI thread.
FeaturePageParts makeFieldPodPage(const FeaturePageContext& context);

}  // namespace QELTQuorvel
