// The "EVP Recorder" tab: a session panel with a session clock, REC EVP
// SESSION, STOP and MARK ANOMALY, a status line and a log of manual marks.
// It records no audio (the Audio Monitor's REC does); a session times the
// marks. Rules live in tovrin.paranormal.evp.recorder.model. GUI thread only.
#pragma once

#include "tovrin.paranormal.evp.recorder.model.h"
#include "tovrin.settings.dialog.h"

#include <QWidget>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;

namespace QELTQuorvel {

class FeatureSettings;

class EVPRecorderWidget : public QWidget {
    Q_OBJECT
public:
    // Monotonic seconds; the default reads a steady clock. Tests inject one.
    using Clock = std::function<double()>;

    explicit EVPRecorderWidget(QWidget* parent = nullptr, Clock clock = {});
    ~EVPRecorderWidget() override;

    bool isRecording() const { return m_recording.load(); }
    const std::deque<EVPMark>& marks() const { return m_session.marks(); }
    int32_t markCount() const { return m_session.sessionMarkCount(); }
    // Re-reads the clock into the time label (the 1 s timer calls it).
    void refreshClock();

    // Stored only; nothing reads them yet.
    QString recordingDir;
    int32_t sessionFormat = 0;
    double autoMarkDb = -20.0;
    bool autoStart = false;

    // For tests and the test bed.
    QPushButton* recordButton() const { return m_recordButton; }
    QPushButton* stopButton() const { return m_stopButton; }
    QPushButton* markButton() const { return m_markButton; }
    QLabel* timeLabel() const { return m_timeLabel; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QTextEdit* markLog() const { return m_markLog; }
    QTimer* clockTimer() const { return m_clockTimer; }

    static QString guideHtml();

signals:
    void anomalyDetected(const QELTQuorvel::EVPMark& mark);

public slots:
    void onRecordClicked();
    void onStopClicked();
    void onMarkClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Clock m_clock;
    std::atomic<bool> m_recording{false};
    EVPSessionModel m_session;
    std::deque<float> m_waveform;  // amplitudes for the waveform view; nothing feeds it yet
    std::mutex m_waveformMutex;

    QPushButton* m_recordButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_markButton = nullptr;
    QLabel* m_timeLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QTextEdit* m_markLog = nullptr;
    QTimer* m_clockTimer = nullptr;
};

// Stores "recordingDir", "format", "autoMarkDb" and "autoStart" into the
// widget's fields. GUI thread.
void applyEvpRecorderSettings(EVPRecorderWidget* widget, FeatureSettings& settings);

}  // namespace QELTQuorvel
