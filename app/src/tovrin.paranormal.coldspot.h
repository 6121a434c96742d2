// The "Cold Spot" instrument tab: reports a cold spot when the temperature
// falls more than 2 °C below its moving average while the EMF rises more
// than 2 mG above its own, and draws both as traces. The rules live in
// ColdSpotModel; this widget shows them. No device access of its own.
#pragma once

#include "tovrin.paranormal.coldspot.model.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace QELTQuorvel {

class FeatureSettings;

class ColdSpotWidget : public QWidget {
    Q_OBJECT
public:
    // GUI thread. The parent is ignored: the tab container adopts the page.
    explicit ColdSpotWidget(QWidget* parent = nullptr);
    ~ColdSpotWidget() override;

    // GUI thread (the temperature fan-out): a temperature in °C. Runs the
    // correlation test; label changes are queued.
    void onTemperature(double tempC);
    // Any thread (the meter's worker in practice): an EMF total in mG. Runs
    // the correlation test on the caller's thread; label changes are
    // queued, nothing here touches a widget. Never blocks beyond one append.
    void onEMFReading(double emfMg);

    // Stored by the applier, shown by the settings dialog; they change
    // neither detection nor display.
    void setStoredSettings(double tempDropC, double emfSpikeMg, double windowSec, int units);

    const ColdSpotModel& model() const { return m_model; }
    QLabel* temperatureLabel() const { return m_tempLabel; }
    QLabel* emfLabel() const { return m_emfLabel; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* startButton() const { return m_startButton; }
    QPushButton* stopButton() const { return m_stopButton; }

    // Room for the controls and, under them, a plot of kLeastTracePlotPx.
    QSize minimumSizeHint() const override;

public slots:
    void onStartClicked();
    void onStopClicked();

signals:
    // Emitted on the thread whose reading detected it.
    void coldSpotDetected(const QELTQuorvel::ColdSpotEvent& event);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void handle(const ColdSpotModel::Outcome& outcome);
    void showTemperature(double tempC);
    void showEmf(double emfMg);
    void showDetection(double dropC, double riseMg);

    ColdSpotModel m_model;
    QLabel* m_tempLabel = nullptr;
    QLabel* m_emfLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    double m_tempDropC = 2.0;
    double m_emfSpikeMg = 3.0;
    double m_windowSec = 5.0;
    int m_units = 0;
};

// The tab's applier: reads "tempDropC", "emfSpikeMg", "windowSec" and
// "units" into the stored values and repaints. GUI thread.
void applyColdSpotSettings(ColdSpotWidget* widget, FeatureSettings& settings);

}  // namespace QELTQuorvel
