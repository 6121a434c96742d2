// The "Geophone" instrument tab: the microphone as a vibration sensor. Its
// own AudioRecorder feeds the low-pass level (GeophoneModel) on the capture
// thread; a GUI timer samples it, alerts on departures from the baseline
// and draws the last 500 levels. GUI thread only, but for the level callback.
#pragma once

#include "tovrin.paranormal.geophone.model.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace QELTQuorvel {

class AudioRecorder;
class FeatureSettings;

class GeophoneWidget : public QWidget {
    Q_OBJECT
public:
    // Makes the recorder a Start uses; the default gives the process's input.
    using RecorderFactory = std::function<std::unique_ptr<AudioRecorder>()>;

    explicit GeophoneWidget(QWidget* parent = nullptr, RecorderFactory makeRecorder = {});
    // Stops the timer, switches monitoring off and deletes the recorder
    // (which joins its capture), so no level arrives afterwards.
    ~GeophoneWidget() override;

    GeophoneModel& model() { return m_model; }
    bool isRunning() const { return m_running.load(); }
    bool hasRecorder() const { return m_recorder != nullptr; }
    int sampleRateHz() const { return m_sampleRateHz; }
    bool alertSound() const { return m_alertSound; }
    QTimer* samplingTimer() const { return m_timer; }
    QString titleText() const;
    QString statusText() const;
    QString alertsText() const;

    // The applier's three fields (GUI thread). The rate is clamped to 1..60
    // Hz and, while monitoring, changes the timer at once.
    void setThreshold(double threshold);
    void setSampleRateHz(int rateHz);
    void setAlertSound(bool on) { m_alertSound = on; }

    // Room for the controls and, under them, the captions and a plot of
    // kLeastTracePlotPx with its free strip below.
    QSize minimumSizeHint() const override;

signals:
    void vibrationAlert(double magnitude);

public slots:
    void onStartClicked();
    void onStopClicked();
    void updateFromMic();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setStatus(const QString& text, const char* style);
    // The first row below the title and the row of controls.
    int controlsBottom() const;

    GeophoneModel m_model;
    RecorderFactory m_makeRecorder;
    std::unique_ptr<AudioRecorder> m_recorder;  // made by the first Start that succeeds, kept after
    std::atomic<bool> m_running{false};
    int m_sampleRateHz = 20;
    bool m_alertSound = true;  // stored for the settings; no sound is played
    QTimer* m_timer = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_alerts = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QSlider* m_slider = nullptr;
};

// The tab's applier: "thresholdG", "sampleRateHz" (clamped 1..60) and
// "alertSound" from settings into the widget. GUI thread.
void applyGeophoneSettings(GeophoneWidget* widget, FeatureSettings& settings);

}  // namespace QELTQuorvel
