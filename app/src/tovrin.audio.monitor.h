// The "Audio Monitor" display tab: a live view of the microphone with the
// waveform of the last second, 64 log-spaced bands, a level meter with peak
// hold, transient ("EVP") and 19 Hz infrasound detection, and WAV recording
// from its painted REC and STOP buttons. Everything is painted; there are
// no child widgets. The rules live in tovrin.audio.monitor.model.h.
//
// Threads: everything runs on the GUI thread but onAudioData, which the
// recorder calls on its capture thread. That call never waits for the GUI:
// it try-locks the drawing ring (a busy lock drops the block from the
// waveform only), feeds the analysis input under a lock of its own that is
// only held for copies (so the analysis loses no block), and keeps at most
// one GUI update queued.
#pragma once

#include "tovrin.audio.monitor.model.h"
#include "tovrin.ui.shown.text.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QPainter;

namespace QELTQuorvel {

class AudioRecorder;
class FeatureSettings;
class SpectrumAnalyzer;

class AudioMonitorWidget : public QWidget {
    Q_OBJECT
public:
    // Makes the recorder each start uses; the default gives the process's
    // input (QELT_AUDIO_INPUT, else the system's microphone).
    using RecorderFactory = std::function<std::unique_ptr<AudioRecorder>()>;

    // What a paint draws, copied under the lock.
    struct Snapshot {
        std::vector<float> ring;
        std::vector<double> bands;
        double peak = 0.0, rms = 0.0, heldPeak = 0.0;  // linear
        bool anomalyActive = false;
        bool infrasoundActive = false;
        double infrasoundLevelDb = audiomonitor::kEmptyLevelDb;
        int anomalyFrames = 0;
        bool running = false;
        std::vector<audiomonitor::AnomalyTag> tags;
    };

    explicit AudioMonitorWidget(QWidget* parent = nullptr, RecorderFactory makeRecorder = {});
    // Stops monitoring (and a recording from the tab) before the widget goes.
    ~AudioMonitorWidget() override;

    // GUI thread. Opens the input (blocks while the device opens) and starts
    // capture and analysis; a failure is logged and leaves the widget idle.
    // Already running: a warning, nothing else.
    void startMonitoring();
    // GUI thread. Only while running: stops a recording from the tab, stops
    // capture (returns once no block is delivered any more) and releases
    // the recorder and the analyser. The picture stays.
    void stopMonitoring();
    bool isMonitoring() const { return m_running.load(); }
    // GUI thread. An AudioDeviceCatalog input handle (0 = system default),
    // used from the next start; a running monitor restarts on it.
    void setInputDevice(uint32_t deviceId);
    uint32_t inputDeviceId() const { return m_inputDeviceId; }
    // The rate the analysis and the status line use: the recorder's, once a
    // start succeeded (48000 before).
    uint32_t sampleRateHz() const { return m_sampleRateHz; }

    // Capture thread: the body of the recorder's level callback.
    void onAudioData(const std::vector<float>& samples, double peak, double rms);

    // The applier's fields (GUI thread). The thresholds take effect at the
    // next update; the zoom is clamped to 1..64.
    void setPeakAlarmDb(double db) { m_thresholds.peakAlarmDb = db; }
    void setInfrasoundDb(double db) { m_thresholds.infrasoundDb = db; }
    void setNoiseFloorDb(double db) { m_thresholds.noiseFloorDb = db; }
    void setShowPeakHold(bool on);
    void setShowAnomalyTags(bool on);
    void setZoom(double zoom);
    void setRecordingDir(const QString& dir) { m_recordingDir = dir; }
    void setAutoStart(bool on) { m_autoStart = on; }
    const audiomonitor::Thresholds& thresholds() const { return m_thresholds; }
    bool showPeakHold() const { return m_showPeakHold; }
    bool showAnomalyTags() const { return m_showAnomalyTags; }
    QString recordingDir() const { return m_recordingDir; }
    bool autoStart() const { return m_autoStart; }
    float zoom() const { return m_zoom; }
    float pan() const { return m_pan; }

    // Recording from the tab (the REC and STOP buttons call these). Start
    // needs monitoring; false, with a log line, when it cannot start.
    bool startRecordingToFile();
    void stopRecordingToFile();
    bool isRecordingToFile() const { return m_recordingToFile.load(); }
    QString recordingPath() const { return m_recordingPath; }
    uint64_t recordedBytes() const { return m_recordedBytes.load(); }
    int lastWarnedGiB() const { return m_lastWarnedGiB.load(); }
    // The button hit areas of the last paint.
    QRect recButtonRect() const { return m_recButtonRect; }
    QRect stopButtonRect() const { return m_stopButtonRect; }

    // Any thread. A copy of the analysis and drawing state; GUI updates run so far.
    Snapshot snapshot() const;
    int updatesRun() const { return m_updatesRun.load(); }
    // GUI thread: one GUI update as the queued call runs it (for the benchmark).
    void runUpdate();
    // Test hook: counts bytes of a tab recording as if captured (GiB warnings).
    void addRecordedBytesForTesting(uint64_t bytes) { countRecordedBytes(bytes); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void countRecordedBytes(uint64_t bytes);  // any thread
    // Painting (tovrin.audio.monitor.paint.cpp).
    void drawWaveform(QPainter& p, const Snapshot& s, int w, int h);
    void drawFrequencyBars(QPainter& p, const Snapshot& s, int w, int h);
    void drawMeter(QPainter& p, const Snapshot& s, int w, int h);
    void drawOverlay(QPainter& p, const Snapshot& s, int w, int h);
    // Draws a text at its baseline start into this paint's text log.
    void drawText(QPainter& p, QPoint baselineStart, const QString& text) { m_paintedTexts.draw(p, baselineStart, text); }

    RecorderFactory m_makeRecorder;
    std::unique_ptr<AudioRecorder> m_recorder;       // while running
    std::unique_ptr<SpectrumAnalyzer> m_analyzer;    // while running
    uint32_t m_inputDeviceId = 0;
    uint32_t m_sampleRateHz = 48000;

    // The drawing and detection state, between the capture thread (ring
    // only, try-lock) and the GUI thread.
    mutable std::mutex m_mutex;
    std::deque<float> m_ring;
    std::vector<double> m_bands;
    audiomonitor::DetectorState m_detector;

    // The analysis input: every captured sample, full rate.
    mutable std::mutex m_feedMutex;
    audiomonitor::AnalysisFeed m_feed;
    std::vector<double> m_fftInput;      // GUI thread scratch
    std::vector<double> m_infraInput;    // GUI thread scratch

    std::atomic<double> m_peak{0.0};
    std::atomic<double> m_rms{0.0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_updatePending{false};
    std::atomic<int> m_updatesRun{0};

    audiomonitor::Thresholds m_thresholds;
    bool m_showPeakHold = true;     // kept for the settings; the hold line is always drawn
    bool m_showAnomalyTags = true;  // likewise for the tags
    QString m_recordingDir;         // kept for the settings; recordings go to "recordings"
    bool m_autoStart = true;

    // Recording from the tab.
    std::atomic<bool> m_recordingToFile{false};
    std::atomic<uint64_t> m_recordedBytes{0};
    std::atomic<int> m_lastWarnedGiB{0};
    std::atomic<bool> m_sizeWarning{false};
    std::chrono::steady_clock::time_point m_recordStartTime;
    QString m_recordingPath;

    // View.
    float m_zoom = 1.0f;
    float m_pan = 1.0f;
    bool m_dragging = false;
    int m_dragStartX = 0;
    float m_dragStartPan = 0.0f;
    QRect m_recButtonRect;
    QRect m_stopButtonRect;
    // What this paint drew, while paints are recorded.
    PaintedTextLog m_paintedTexts;
    QList<PaintedTrace> m_paintedTraces;
};

// The tab's applier: the eight value keys of "AudioMonitor" into the widget
// (the zoom clamped to 1..64). GUI thread; a null widget is skipped.
void applyAudioMonitorSettings(AudioMonitorWidget* widget, FeatureSettings& settings);

}  // namespace QELTQuorvel
