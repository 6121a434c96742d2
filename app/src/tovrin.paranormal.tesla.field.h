// The "Tesla Field" instrument tab: the meter's electric field and EMF as
// two scrolling traces over the last 500 readings, the latest pair in a
// large title that flashes red for 500 ms on each spike above 5 V/m, and
// the spike count. The rules live in TeslaFieldModel; no device access.
#pragma once

#include "tovrin.paranormal.tesla.field.model.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace QELTQuorvel {

class FeatureSettings;

class TeslaFieldWidget : public QWidget {
    Q_OBJECT
public:
    // GUI thread. The parent is ignored: the tab container adopts the page.
    explicit TeslaFieldWidget(QWidget* parent = nullptr);
    ~TeslaFieldWidget() override;

    // Any thread (the meter's worker in practice): one reading's electric
    // field total in V/m and EMF total in mG. Dropped while idle. Widget
    // changes are queued; never blocks beyond one append.
    void onEFReading(double efVm, double emfMg);

    // GUI thread. The full scale of the electric-field trace, repainted at once.
    void setDisplayMaximum(double vm);
    // Stored by the applier, shown by the settings dialog; they change
    // neither spikes nor the history length.
    void setStoredSettings(double spikeVm, int historySeconds);

    const TeslaFieldModel& model() const { return m_model; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* startButton() const { return m_startButton; }
    QPushButton* stopButton() const { return m_stopButton; }
    // The normal and the spike style of the title.
    static QString normalTitleStyle();
    static QString spikeTitleStyle();

    // Room for the controls and, under them, a plot of kLeastTracePlotPx.
    QSize minimumSizeHint() const override;

public slots:
    void onStartClicked();
    void onStopClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showReading(double efVm, double emfMg, bool spike);

    TeslaFieldModel m_model;
    QLabel* m_titleLabel = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    double m_spikeVm = 50.0;
    int m_historySeconds = 60;
};

// The tab's applier: "spikeVm" stored; "maxDisplayVm" as the full scale
// (0 or less becomes 1.0); "historySeconds" stored. GUI thread.
void applyTeslaFieldSettings(TeslaFieldWidget* widget, FeatureSettings& settings);

}  // namespace QELTQuorvel
