// The Audio Monitor tab's data side: start and stop, the input device, the
// road of each captured block to the GUI thread, the analysis and the
// detections, recording from the tab, and the tab's applier.
#include "tovrin.audio.monitor.h"

#include "quorvel.logging.engine.h"
#include "quorvel.signal.processing.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.audio.recorder.h"
#include "tovrin.settings.store.h"

#include <QMetaObject>
#include <QTime>

#include <cstdio>

namespace QELTQuorvel {

namespace {

// Turns captured audio blocks into the levels, bands and detections that the tab paints.
// startMonitoring builds a recorder whose level callback enters onAudioData on the capture thread;
// that stores the levels, fills the drawing ring and the analysis feed under separate locks, and
// posts runUpdate to the GUI thread. runUpdate transforms the feed, runs the detections and leaves
// the results under m_mutex, where snapshot copies them. Recording to a file borrows the same
// recorder, so it works between a successful start and the matching stop.
constexpr const char* kModule = "audio-monitor";

// Fixed notation whatever the size of the number, so -3.5 becomes "-3.500000"; snprintf cuts a
// longer text to fit the buffer.
std::string sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// "48kHz", "44.1kHz" for the start line.
std::string kiloHertz(uint32_t rateHz) { return QString::number(rateHz / 1000.0).toStdString() + "kHz"; }

}  // namespace

// The bands start as kBandCount values at the silence level, so a snapshot taken before the first
// analysis already has a full set. No recorder is made here; that waits for startMonitoring.
AudioMonitorWidget::AudioMonitorWidget(QWidget* parent, RecorderFactory makeRecorder)
    : QWidget(parent), m_makeRecorder(std::move(makeRecorder)), m_bands(audiomonitor::kBandCount, audiomonitor::kSilenceDb) {
    // Calling an empty std::function throws, so a missing factory is replaced once here and
    // startMonitoring can call it unchecked.
    if (!m_makeRecorder) m_makeRecorder = [] { return std::make_unique<AudioRecorder>(); };
    setMinimumSize(400, 300);
    setMouseTracking(false);
    QUORVEL_LOG(LogLevel::INFO, kModule, "AudioMonitorWidget created — ready for live mic monitoring");
}

// The level callback holds a raw pointer to this widget, and m_recorder is declared before the
// ring and the feed, so left to itself it would be destroyed after them. Stopping here ends the
// callbacks while those members still exist.
AudioMonitorWidget::~AudioMonitorWidget() { stopMonitoring(); }

// The recorder stays in a local variable until it is set up, so a failed attempt returns with
// m_recorder null and m_running false, and a later call can try again.
void AudioMonitorWidget::startMonitoring() {
    if (m_running) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "Monitoring already active");
        return;
    }
    auto recorder = m_makeRecorder();
    // 48 kHz mono 16-bit, "recordings/quorveltovrin_<time>.wav", no limits:
    // the tab warns at every whole GiB instead.
    const RecordingConfig config;
    if (!recorder || !recorder->initialize(config)) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Failed to initialize AudioRecorder — check microphone permissions");
        return;
    }
    // Handle 0 skips the selection and keeps the input the recorder was initialised with. The
    // outcome is not checked here, so the start goes on either way.
    if (m_inputDeviceId != 0) {
        recorder->selectInputDevice(std::to_string(m_inputDeviceId));  // a failure is logged by the recorder
        QUORVEL_LOG(LogLevel::INFO, kModule, "Using audio input device ID " + std::to_string(m_inputDeviceId));
    }
    // The analysis runs at the rate the device really delivers, which need
    // not be the 48 kHz asked for.
    m_sampleRateHz = recorder->sampleRateHz();
    {
        // The feed takes the new rate before the callback is installed, so no block of this run is
        // pushed under the old one.
        std::lock_guard lock(m_feedMutex);
        m_feed.reset(m_sampleRateHz);
    }
    m_analyzer = std::make_unique<SpectrumAnalyzer>(audiomonitor::kFftSize);
    m_analyzer->setWindowFunction(WindowFunction::Hann);
    // Installed before monitoring is enabled, so the first block already finds its receiver, with
    // the feed and the analyser ready.
    recorder->setLevelCallback(
        [this](const std::vector<float>& samples, double peak, double rms) { onAudioData(samples, peak, rms); });
    m_recorder = std::move(recorder);
    m_recorder->enableMonitoring(true);
    m_running = true;
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Live audio monitoring started — " + kiloHertz(m_sampleRateHz) +
                    " mono, system mic active, EVP analysis enabled");
    update();
}

void AudioMonitorWidget::stopMonitoring() {
    if (!m_running) return;
    m_running = false;
    // Must come before the shutdown: finishing the file, and reading the error if that fails, both
    // need the live recorder.
    if (m_recordingToFile) stopRecordingToFile();
    m_recorder->enableMonitoring(false);
    m_recorder->shutdown();  // no level callback runs after this
    m_recorder.reset();
    // An update queued before the stop may still run afterwards; runUpdate finds the null
    // analyser, skips the transforms and works on the values already held.
    m_analyzer.reset();
    QUORVEL_LOG(LogLevel::INFO, kModule, "Live audio monitoring stopped");
    update();
}

void AudioMonitorWidget::setInputDevice(uint32_t deviceId) {
    m_inputDeviceId = deviceId;
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Input device set to ID " + std::to_string(deviceId) + (deviceId == 0 ? " (system default)" : ""));
    // The handle is read only in startMonitoring, hence the restart. It also ends a recording from
    // the tab, which is not resumed, and if the new start fails the widget stays idle.
    if (m_running) {
        stopMonitoring();
        startMonitoring();
    }
}

// ---- Capture thread -------------------------------------------------------------------

void AudioMonitorWidget::onAudioData(const std::vector<float>& samples, double peak, double rms) {
    // The static flag is shared by all widgets, so this line appears once per process, not once
    // per start.
    static std::atomic<bool> s_firstSeen{false};
    if (!s_firstSeen.exchange(true))
        std::fprintf(stderr, "[audio-monitor] First audio callback: %zu samples, peak=%.4f, rms=%.4f\n", samples.size(),
                     peak, rms);
    m_peak.store(peak);
    m_rms.store(rms);
    {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (lock.owns_lock()) audiomonitor::appendThinned(m_ring, samples.data(), samples.size());
    }
    {
        std::lock_guard lock(m_feedMutex);
        m_feed.push(samples.data(), samples.size());
    }
    // Two bytes per sample: a block of 960 samples adds 1920 bytes.
    if (m_recordingToFile) countRecordedBytes(2 * static_cast<uint64_t>(samples.size()));  // 16-bit mono
    // exchange returns the old value: the first block sees false and posts, later ones see true
    // and return until runUpdate clears the flag. Three blocks arriving before the GUI thread gets
    // round to it cause one update. The data is stored before this test so that the pending update
    // can pick it up.
    if (m_updatePending.exchange(true)) return;  // an update is outstanding; it will see these values
    postToThread(this, [this] { runUpdate(); });
}

void AudioMonitorWidget::countRecordedBytes(uint64_t bytes) {
    // fetch_add returns the count before the addition, so adding bytes again gives the total
    // including this block.
    const uint64_t total = m_recordedBytes.fetch_add(bytes) + bytes;
    int last = m_lastWarnedGiB.load();
    const int gib = audiomonitor::gibToWarn(total, last);
    // The exchange succeeds only if the mark is still the value loaded above. When two threads
    // reach the same GiB together, one moves the mark and warns, and the other returns.
    if (gib == 0 || !m_lastWarnedGiB.compare_exchange_strong(last, gib)) return;
    m_sizeWarning = true;
    QUORVEL_LOG(LogLevel::WARN, kModule,
                "Recording file size exceeded " + std::to_string(gib) +
                    " GB — consider stopping soon to avoid disk issues");
}

// ---- GUI thread -------------------------------------------------------------------------

void AudioMonitorWidget::runUpdate() {
    // Cleared before any data is read, so a block arriving during this update posts another one.
    // Cleared at the end, it would leave such a block unseen until the next one came.
    m_updatePending = false;
    // The transforms run outside the drawing lock, so the capture thread's
    // try-lock rarely finds it busy.
    bool haveBands = false, haveInfrasound = false;
    std::vector<double> bands;
    double infrasoundDb = audiomonitor::kEmptyLevelDb;
    if (m_analyzer) {
        double rateHz = 0, decimatedRateHz = 0;
        {
            // The rates are copied under the same lock as the samples, so the two belong together.
            std::lock_guard lock(m_feedMutex);
            haveBands = m_feed.newestFullRate(m_fftInput);
            haveInfrasound = m_feed.lastSecondDecimated(m_infraInput);
            rateHz = m_feed.rateHz();
            decimatedRateHz = m_feed.decimatedRateHz();
        }
        if (haveBands) {
            const SpectrumFrame frame = m_analyzer->analyze(m_fftInput, rateHz);
            // The second argument is the width of one transform bin in Hz: the sample rate divided
            // by the transform length.
            bands = audiomonitor::bandLevels(frame.power_db, rateHz / audiomonitor::kFftSize);
        }
        if (haveInfrasound) infrasoundDb = audiomonitor::infrasoundLevelDb(m_infraInput, decimatedRateHz);
    }
    const QString timeText = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    audiomonitor::UpdateFindings found;
    double infrasoundNow = 0;
    {
        std::lock_guard lock(m_mutex);
        // Without enough input for a new result, the previous bands and infrasound level stay and
        // the detections judge those again.
        if (haveBands) m_bands = std::move(bands);
        if (haveInfrasound) m_detector.infrasoundLevelDb = infrasoundDb;
        // The findings are copied out so that the log calls below run after m_mutex is released
        // and do not hold up the drawing ring.
        found = audiomonitor::runDetections(m_detector, m_thresholds, m_peak.load(), m_bands, timeText);
        infrasoundNow = m_detector.infrasoundLevelDb;
    }
    if (found.transient)
        QUORVEL_LOG(LogLevel::WARN, kModule,
                    "AUDIO ANOMALY: Sudden transient detected — peak jumped from " + sixDecimals(found.transientFromDb) +
                        " dB to " + sixDecimals(found.peakDb) + " dB");
    if (found.infrasound)
        QUORVEL_LOG(LogLevel::WARN, kModule,
                    "INFRASOUND DETECTED: 19 Hz fear frequency band energy = " + sixDecimals(infrasoundNow) + " dB");
    ++m_updatesRun;
    update();
}

AudioMonitorWidget::Snapshot AudioMonitorWidget::snapshot() const {
    Snapshot s;
    {
        std::lock_guard lock(m_mutex);
        s.ring.assign(m_ring.begin(), m_ring.end());
        s.bands = m_bands;
        s.heldPeak = m_detector.heldPeak;
        s.anomalyActive = m_detector.anomalyActive;
        s.infrasoundActive = m_detector.infrasoundActive;
        s.infrasoundLevelDb = m_detector.infrasoundLevelDb;
        s.anomalyFrames = m_detector.anomalyFrames;
        s.tags = m_detector.tags;
    }
    // These three are atomics read outside the lock, so they may come from a newer block than the
    // ring and bands copied above.
    s.peak = m_peak.load();
    s.rms = m_rms.load();
    s.running = m_running.load();
    return s;
}

void AudioMonitorWidget::setShowPeakHold(bool on) {
    m_showPeakHold = on;
    update();
}

void AudioMonitorWidget::setShowAnomalyTags(bool on) {
    m_showAnomalyTags = on;
    update();
}

void AudioMonitorWidget::setZoom(double zoom) {
    m_zoom = audiomonitor::clampZoom(zoom);
    update();
}

// ---- Recording from the tab ----------------------------------------------------------

bool AudioMonitorWidget::startRecordingToFile() {
    if (m_recordingToFile) return false;
    if (!m_recorder) {
        QUORVEL_LOG(LogLevel::WARN, kModule,
                    "Cannot start recording — no AudioRecorder available. Start monitoring first.");
        return false;
    }
    // The counters are reset before m_recordingToFile is set, because the capture thread starts
    // counting as soon as it sees that flag.
    m_recordedBytes = 0;
    m_lastWarnedGiB = 0;
    m_sizeWarning = false;
    m_recordStartTime = std::chrono::steady_clock::now();
    const std::string path = m_recorder->startRecording({});
    // An empty path is the recorder's sign of failure; the flag then stays false and nothing is
    // counted.
    const bool started = !path.empty();
    if (started) {
        m_recordingPath = QString::fromStdString(path);
        m_recordingToFile = true;
        QUORVEL_LOG(LogLevel::INFO, kModule, "WAV recording started — writing to " + path);
    } else {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Failed to start WAV recording — check disk space and permissions");
    }
    update();
    return started;
}

void AudioMonitorWidget::stopRecordingToFile() {
    if (!m_recorder || !m_recordingToFile) return;
    const std::string saved = m_recorder->stopRecording();  // monitoring goes on
    m_recordingToFile = false;
    // The byte count is not cleared here; it remains readable until the next recording starts.
    const std::string size = audiomonitor::formatRecordedSize(m_recordedBytes.load()).toStdString();
    if (saved.empty()) {
        // The recorder could not finish the file (it said why); do not call it saved.
        QUORVEL_LOG(LogLevel::ERROR, kModule,
                    "WAV recording stopped — " + m_recordingPath.toStdString() + " is incomplete: " +
                        m_recorder->getStatus().error);
    } else {
        QUORVEL_LOG(LogLevel::INFO, kModule, "WAV recording stopped — saved to " + saved + " (" + size + ")");
    }
    m_sizeWarning = false;
    update();
}

// ---- Applier -----------------------------------------------------------------------------

void applyAudioMonitorSettings(AudioMonitorWidget* widget, FeatureSettings& settings) {
    if (!widget) return;
    widget->setPeakAlarmDb(settings.value(QStringLiteral("peakAlarmDb")).toDouble());
    widget->setInfrasoundDb(settings.value(QStringLiteral("infrasoundDb")).toDouble());
    widget->setNoiseFloorDb(settings.value(QStringLiteral("noiseFloorDb")).toDouble());
    widget->setShowPeakHold(settings.value(QStringLiteral("showPeakHold")).toBool());
    widget->setShowAnomalyTags(settings.value(QStringLiteral("showAnomalyTags")).toBool());
    // Read as a whole number, then clamped by setZoom, so a stored 100 ends up as 64.
    widget->setZoom(settings.value(QStringLiteral("defaultZoom")).toInt());
    widget->setRecordingDir(settings.value(QStringLiteral("recordingDir")).toString());
    // Stores the flag and nothing more; applying settings neither starts nor stops monitoring.
    widget->setAutoStart(settings.value(QStringLiteral("autoStart")).toBool());
}

}  // namespace QELTQuorvel
