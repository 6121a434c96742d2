// The "WordGen" tab: watches the EMF-390's magnetic field against a slowly
// moving baseline and, when a reading departs from it by the threshold,
// shows, records and speaks a word picked from the reading.
#pragma once

#include "tovrin.audio.speech.h"
#include "tovrin.device.emf390.h"
#include "tovrin.paranormal.wordgen.model.h"

#include <QWidget>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QLabel;
class QPushButton;
class QSlider;
class QTextEdit;

namespace QELTQuorvel {

class FeatureSettings;
struct FeaturePageContext;
struct FeaturePageParts;

// Construction, slots, the applier and painting: GUI thread. onEMFReading:
// any thread (the meter's); it touches no child widget and queues its GUI work
// to the widget, so work queued for a widget already gone is dropped.
class WordGenWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr size_t kHistoryLength = 50;
    // The history box keeps this many newest lines.
    static constexpr int kHistoryBoxLines = 300;
    // How long a word keeps its red style.
    static constexpr int kWordHoldMs = 2000;
    static constexpr int kWordsPerMinute = 120;

    // `speech` null: espeak-ng (makeSpeechOutput).
    explicit WordGenWidget(QWidget* parent = nullptr, std::shared_ptr<SpeechOutput> speech = {});
    ~WordGenWidget() override;

    // One reading: total magnetic field (mG) and total electric field (V/m).
    // Any thread; never blocks longer than the detector's lock.
    void onEMFReading(double emfMg, double efVm);

    // Written by the applier (GUI thread), read by the reading thread.
    void setThresholdMg(double mg) { m_detector.setThresholdMg(mg); }
    void setCooldownLength(int32_t readings) { m_detector.setCooldownLength(readings); }
    void setSpeakWords(bool on) { m_speak.store(on, std::memory_order_relaxed); }
    void setVoice(const QString& voice);

    double thresholdMg() const { return m_detector.thresholdMg(); }
    int32_t cooldownLength() const { return m_detector.cooldownLength(); }
    bool speakWords() const { return m_speak.load(std::memory_order_relaxed); }
    QString voice() const;
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    const WordGenDetector& detector() const { return m_detector; }
    // Newest first, at most kHistoryLength. Any thread.
    std::vector<WordGenWord> history() const;

    // For the test bed and tests.
    QLabel* wordLabel() const { return m_wordLabel; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* stateLabel() const { return m_stateLabel; }
    QLabel* thresholdLabel() const { return m_thresholdLabel; }
    QPushButton* startButton() const { return m_startButton; }
    QPushButton* stopButton() const { return m_stopButton; }
    QSlider* sensitivitySlider() const { return m_sensitivitySlider; }
    QTextEdit* historyBox() const { return m_historyBox; }

signals:
    // Once per chosen word, on the thread that delivered the reading.
    void wordGenerated(const QELTQuorvel::WordGenWord& word);

public slots:
    void onStartClicked();
    void onStopClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    void showWord(const QString& word, double emfMg);  // GUI thread

    const QStringList& m_dictionary;
    std::shared_ptr<SpeechOutput> m_speech;
    WordGenDetector m_detector;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_speak{true};
    mutable std::mutex m_mutex;  // the history and the voice
    std::deque<WordGenWord> m_history;
    QString m_voice;

    QLabel* m_wordLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_stateLabel = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QSlider* m_sensitivitySlider = nullptr;
    QTextEdit* m_historyBox = nullptr;
    QLabel* m_thresholdLabel = nullptr;
};

// The tab's applier: "thresholdMg", "cooldown" (at least 1), "speakWords" and
// "ttsVoice". Moves neither the slider nor its label. GUI thread.
void applyWordGenSettings(WordGenWidget* widget, FeatureSettings& settings);

// The meter's reading callback installed right after the WordGen tab: each
// reading's EMF and electric-field totals to onEMFReading, on the meter's
// thread. `widget` must outlive it (the window clears the meter's callback
// before its widgets go).
EMF390Device::ReadingCallback forwardReadingToWordGen(WordGenWidget* widget);

// The WordGen page of the feature-tab table: the widget and its applier and,
// with a connected meter, forwardReadingToWordGen installed once the tab is
// added. GUI thread.
FeaturePageParts makeWordGenPage(const FeaturePageContext& context);

}  // namespace QELTQuorvel
