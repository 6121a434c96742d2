// The "EMF-390 HUD" tab: the meter's latest reading as a dark instrument
// panel, the magnetic field coloured by three severity thresholds, a status
// strip, and the meter's peak values refreshed from a statistics timer.
// GUI thread only.
#pragma once

#include "tovrin.device.emf390.h"
#include "tovrin.settings.dialog.h"

#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <mutex>
#include <string>

class QLabel;
class QProgressBar;
class QTimer;

namespace QELTQuorvel {

class FeatureSettings;

class EMF390HUDWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEmfFullScale = 2000;
    static constexpr int kEfFullScale = 10000;

    explicit EMF390HUDWidget(EMF390Device* device, QWidget* parent = nullptr);
    ~EMF390HUDWidget() override;

    void updateEMFGauges(double total, double x, double y, double z);
    void updateReading(const EMF390Reading& reading);
    // "CONNECTED" or "DISCONNECTED" from the driver's connected flag; every
    // reading refreshes it, and the window calls it when the port is lost.
    // A meter that is not connected leaves no value on the panel: the
    // fields read "--" and the status strip says why.
    void showConnectionState();
    // GUI thread. A connected meter whose data stopped or went bad: the
    // connection label says `problem` ("NOT RESPONDING") in amber, the
    // fields read "--" and the status strip says so, until the next
    // reading refreshes them.
    void showDataProblem(const QString& problem);
    // GUI thread; never blocks. Asks the meter for its peaks on the meter's
    // own thread (EMF390Device::askInTurn); the Peak cells show the replies
    // when they come back, if the widget is still there.
    void updateStats();

    // Colour of a magnetic-field value against the widget's thresholds.
    QString severityColor(double mG) const;
    // The integer part of min(v × 10, fullScale).
    static int barValue(double v, int fullScale);

    double yellowThreshold = 5.0;
    double redThreshold = 20.0;
    double magentaThreshold = 100.0;
    bool anomalyAlertsEnabled = true;

    // For the settings applier and tests.
    QTimer* statsTimerObject() const { return statsTimer; }
    QLabel* emfValue() const { return emfValueLabel; }
    QProgressBar* emfTotalBar() const { return emfBar; }
    const std::array<QLabel*, 3>& emfAxisValues() const { return emfAxisLabels; }
    const std::array<QProgressBar*, 3>& emfAxisBarWidgets() const { return emfAxisBars; }
    QLabel* efValue() const { return efValueLabel; }
    QProgressBar* efTotalBar() const { return efBar; }
    const std::array<QLabel*, 3>& efAxisValues() const { return efAxisLabels; }
    const std::array<QLabel*, 3>& gyroValues() const { return gyroLabels; }
    const std::array<QLabel*, 4>& emfStats() const { return emfStatLabels; }
    const std::array<QLabel*, 4>& efStats() const { return efStatLabels; }
    QLabel* mode() const { return modeLabel; }
    QLabel* connection() const { return connectionLabel; }
    QLabel* status() const { return statusLabel; }

private:
    void setupUI();
    // The Peak cells from the meter's replies (GUI thread).
    void showPeaks(const std::string& emfPeak, const std::string& efPeak);
    // Every field "--", every bar empty, the status strip `why`.
    void showNoReading(const QString& why);

    // Where the meter's thread hands peak replies: this widget, until its
    // destructor clears it under the lock, so a reply is only ever posted to
    // a living widget.
    struct ReplyGate {
        std::mutex mutex;
        EMF390HUDWidget* widget = nullptr;
    };
    std::shared_ptr<ReplyGate> m_replyGate = std::make_shared<ReplyGate>();

    EMF390Device* device = nullptr;
    QLabel* emfValueLabel = nullptr;
    QProgressBar* emfBar = nullptr;
    std::array<QLabel*, 3> emfAxisLabels{};
    std::array<QProgressBar*, 3> emfAxisBars{};
    QLabel* efValueLabel = nullptr;
    QProgressBar* efBar = nullptr;
    std::array<QLabel*, 3> efAxisLabels{};
    std::array<QLabel*, 3> gyroLabels{};
    std::array<QLabel*, 4> emfStatLabels{};
    std::array<QLabel*, 4> efStatLabels{};
    QLabel* modeLabel = nullptr;
    QLabel* connectionLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QTimer* statsTimer = nullptr;
};

// The settings rows of the feature "EMF390HUD", in dialog order.
QList<SettingSpec> emf390HudSettingSpecs();

// Applies the feature's settings to the widget and, when a driver is given,
// starts its polling at "devicePollMs". Thresholds out of order are repaired:
// yellow ≥ 0, red ≥ yellow + 0.1, magenta ≥ red + 0.1.
void applyHUDSettings(EMF390HUDWidget* hud, EMF390Device* device, FeatureSettings& settings);

}  // namespace QELTQuorvel
