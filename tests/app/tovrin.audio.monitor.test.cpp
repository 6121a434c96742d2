// The Audio Monitor tab over a fake microphone: start and stop, the road of a
// block to the ring and the bands, the device rate, detections and their log
// lines, the GiB warnings, recording from the painted buttons, the input
// device, the applier, painting and the wheel and drag.
#include "tovrin.audio.monitor.h"

#include "module.log.capture.h"
#include "painted.text.check.h"
#include "qt.event.wait.h"
#include "tovrin.audio.recorder.h"
#include "tovrin.audio.wav.h"
#include "tovrin.feature.rows.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.shown.text.h"
#include "working.folder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace QELTQuorvel;
using namespace QELTQuorvel::audiomonitor;
using QELTQuorvel::Testing::ModuleLogCapture;

namespace {

std::vector<float> sineSamples(double hz, double amplitude, double rateHz, size_t n, size_t first = 0) {
    std::vector<float> out(n);
    for (size_t k = 0; k < n; ++k)
        out[k] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(first + k) / rateHz));
    return out;
}

// A widget whose recorders read fake inputs over one catalog of two
// microphones (handles 1 and 2), in a private working folder.
struct MonitorRig {
    MonitorRig() {
        catalog->setDevices(AudioDirection::Input, {{"mic-a", "Mic A", true}, {"mic-b", "Mic B", false}});
        catalog->inputDevices();  // hands out 1 and 2
        widget = std::make_unique<AudioMonitorWidget>(nullptr, [this] {
            auto in = std::make_unique<FakeAudioInput>(catalog);
            in->setDeviceRateHz(deviceRateHz);
            input = in.get();
            ++recordersMade;
            return std::make_unique<AudioRecorder>(std::move(in));
        });
    }
    ~MonitorRig() { widget.reset(); }
    // One block, then its GUI update.
    void feed(const std::vector<float>& block) {
        const int before = widget->updatesRun();
        ASSERT_TRUE(input->push(block));
        ASSERT_TRUE(test::waitFor([&] { return widget->updatesRun() > before; }));
    }

    test::WorkingFolder dir;  // the recorder's "recordings" folder lands here
    std::shared_ptr<FakeAudioDeviceCatalog> catalog = std::make_shared<FakeAudioDeviceCatalog>();
    uint32_t deviceRateHz = 0;  // 0: as asked
    FakeAudioInput* input = nullptr;
    int recordersMade = 0;
    std::unique_ptr<AudioMonitorWidget> widget;
};

// A left press and release at `at`, delivered directly (the widget is not shown).
void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held = Qt::LeftButton) {
    QMouseEvent event(type, QPointF(at), QPointF(w->mapToGlobal(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}
void click(QWidget* w, QPoint at) {
    sendMouse(w, QEvent::MouseButtonPress, at);
    sendMouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

int bandWith(double hz) {
    for (int i = 0; i < kBandCount; ++i)
        if (bandLowHz(i) <= hz && hz < bandLowHz(i + 1)) return i;
    return -1;
}

// Every line logged so far: a marker line goes in last and the lines come in order.
std::vector<std::string> allLines(ModuleLogCapture& log) {
    QUORVEL_LOG(LogLevel::INFO, "audio-monitor", "-- test marker --");
    return log.linesAfter("INFO -- test marker --");
}

int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace

TEST(AudioMonitorWidget, BlocksReachTheRingAndTheBandsAtFullRate) {
    auto log = ModuleLogCapture::attach("audio-monitor");
    MonitorRig rig;
    EXPECT_FALSE(rig.widget->isMonitoring());
    EXPECT_EQ(rig.widget->snapshot().bands, std::vector<double>(kBandCount, kSilenceDb));
    rig.widget->startMonitoring();
    ASSERT_TRUE(rig.widget->isMonitoring());
    EXPECT_TRUE(log->has("INFO Live audio monitoring started — 48kHz mono, system mic active, EVP analysis enabled"));

    rig.feed(sineSamples(1000.0, 0.5, 48000.0, 4800));
    AudioMonitorWidget::Snapshot s = rig.widget->snapshot();
    EXPECT_EQ(s.ring.size(), 534u) << "a 4800-sample block enters as every 9th sample";
    EXPECT_EQ(loudestBand(s.bands), bandWith(1000.0)) << "the analysis read every sample, not the thinned ring";
    EXPECT_NEAR(s.peak, 0.5, 1e-3);

    rig.widget->startMonitoring();
    EXPECT_TRUE(log->has("WARN Monitoring already active"));
    EXPECT_EQ(rig.recordersMade, 1);

    rig.widget->stopMonitoring();
    EXPECT_FALSE(rig.widget->isMonitoring());
    EXPECT_TRUE(log->has("INFO Live audio monitoring stopped"));
    EXPECT_EQ(rig.widget->snapshot().ring.size(), 534u) << "the last picture stays";
    log->detach();
}

TEST(AudioMonitorWidget, AnalysisAndStatusUseTheRateTheInputRuns) {
    auto log = ModuleLogCapture::attach("audio-monitor");
    MonitorRig rig;
    rig.deviceRateHz = 44100;
    rig.widget->startMonitoring();
    EXPECT_EQ(rig.widget->sampleRateHz(), 44100u);
    EXPECT_TRUE(log->has("INFO Live audio monitoring started — 44.1kHz mono, system mic active, EVP analysis enabled"));
    const int band = 48;
    rig.feed(sineSamples(bandCentreHz(band), 0.5, 44100.0, 4410));
    EXPECT_EQ(loudestBand(rig.widget->snapshot().bands), band);
    log->detach();
}

TEST(AudioMonitorWidget, TransientAndInfrasoundAreDetectedAndLogged) {
    auto log = ModuleLogCapture::attach("audio-monitor");
    MonitorRig rig;
    rig.widget->startMonitoring();
    // A DC offset alone, for more than a second: no infrasound.
    for (int k = 0; k < 12; ++k) rig.feed(std::vector<float>(4800, 0.0005f));
    EXPECT_FALSE(rig.widget->snapshot().infrasoundActive);
    EXPECT_LT(rig.widget->snapshot().infrasoundLevelDb, -100.0);

    rig.feed(std::vector<float>(4800, 0.5f));  // from -66 dB to -6 dB
    AudioMonitorWidget::Snapshot s = rig.widget->snapshot();
    EXPECT_TRUE(s.anomalyActive);
    EXPECT_EQ(s.anomalyFrames, kTransientUpdates - 1);
    EXPECT_TRUE(log->has("WARN AUDIO ANOMALY: Sudden transient detected — peak jumped from -66.020600 dB to "
                         "-6.020600 dB"));

    // A 19 Hz tone at -10 dBFS, for more than a second.
    const double amplitude = std::pow(10.0, -10.0 / 20.0);
    for (int k = 0; k < 12; ++k) rig.feed(sineSamples(19.0, amplitude, 48000.0, 4800, size_t(k) * 4800));
    s = rig.widget->snapshot();
    EXPECT_TRUE(s.infrasoundActive);
    EXPECT_NEAR(s.infrasoundLevelDb, -22.0, 1.0);
    const auto lines = allLines(*log);
    EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("WARN INFRASOUND DETECTED: 19 Hz fear frequency band energy = ");
                            }),
              2)
        << "logged on every update above the threshold";
    log->detach();
}

TEST(AudioMonitorWidget, GibWarningsComeOnceEach) {
    auto log = ModuleLogCapture::attach("audio-monitor");
    MonitorRig rig;
    const uint64_t gib = uint64_t{1} << 30;
    rig.widget->addRecordedBytesForTesting(gib - 2);
    rig.widget->addRecordedBytesForTesting(2);
    rig.widget->addRecordedBytesForTesting(100);
    rig.widget->addRecordedBytesForTesting(gib - 102);
    rig.widget->addRecordedBytesForTesting(5);
    EXPECT_EQ(rig.widget->lastWarnedGiB(), 2);
    const auto lines = allLines(*log);
    EXPECT_EQ(countOf(lines, "WARN Recording file size exceeded 1 GB — consider stopping soon to avoid disk issues"), 1);
    EXPECT_EQ(countOf(lines, "WARN Recording file size exceeded 2 GB — consider stopping soon to avoid disk issues"), 1);
    log->detach();
}

TEST(AudioMonitorWidget, RecAndStopButtonsRecordAWavFromTheInput) {
    auto log = ModuleLogCapture::attach("audio-monitor");
    MonitorRig rig;
    rig.widget->resize(800, 400);
    rig.widget->grab();  // a paint places the buttons
    EXPECT_EQ(rig.widget->recButtonRect(), QRect(QPoint(560, 8), QPoint(617, 27)));
    EXPECT_EQ(rig.widget->stopButtonRect(), QRect(QPoint(624, 8), QPoint(687, 27)));

    click(rig.widget.get(), rig.widget->recButtonRect().center());
    EXPECT_FALSE(rig.widget->isRecordingToFile());
    EXPECT_TRUE(log->has("WARN Cannot start recording — no AudioRecorder available. Start monitoring first."));

    rig.widget->startMonitoring();
    click(rig.widget.get(), rig.widget->stopButtonRect().center());
    EXPECT_FALSE(rig.widget->isRecordingToFile()) << "STOP without a recording changes nothing";
    click(rig.widget.get(), rig.widget->recButtonRect().center());
    ASSERT_TRUE(rig.widget->isRecordingToFile());
    const QString path = rig.widget->recordingPath();
    EXPECT_TRUE(path.startsWith("recordings/quorveltovrin_")) << path.toStdString();
    click(rig.widget.get(), rig.widget->recButtonRect().center());
    EXPECT_EQ(rig.widget->recordingPath(), path) << "REC while recording changes nothing";

    for (int k = 0; k < 3; ++k) rig.feed(sineSamples(440.0, 0.25, 48000.0, 4800, size_t(k) * 4800));
    EXPECT_EQ(rig.widget->recordedBytes(), 3u * 4800u * 2u);
    rig.widget->grab();  // the REC line and the lit buttons
    click(rig.widget.get(), rig.widget->stopButtonRect().center());
    EXPECT_FALSE(rig.widget->isRecordingToFile());
    EXPECT_TRUE(rig.widget->isMonitoring()) << "monitoring goes on";
    EXPECT_TRUE(log->has("INFO WAV recording stopped — saved to " + path.toStdString() + " (0.0 MB)"));

    QFile wav(rig.dir.filePath(path));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    ASSERT_EQ(bytes.size(), 44 + 3 * 4800 * 2);
    const auto u32 = [&](int at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                          uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24; };
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u32(40), 3u * 4800u * 2u);
    log->detach();
}

TEST(AudioMonitorWidget, StoppingMonitoringEndsATabRecording) {
    MonitorRig rig;
    rig.widget->startMonitoring();
    ASSERT_TRUE(rig.widget->startRecordingToFile());
    rig.feed(std::vector<float>(480, 0.1f));
    rig.widget->stopMonitoring();
    EXPECT_FALSE(rig.widget->isRecordingToFile());
    QFile wav(rig.dir.filePath(rig.widget->recordingPath()));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    EXPECT_EQ(wav.size(), 44 + 480 * 2) << "the file was finished";
}

TEST(AudioMonitorWidget, InputDeviceChangeRestartsARunningMonitorOnTheNewHandle) {
    auto log = ModuleLogCapture::attach("audio-monitor");
    MonitorRig rig;
    rig.widget->setInputDevice(2);
    EXPECT_EQ(rig.recordersMade, 0) << "idle: only stored";
    EXPECT_TRUE(log->has("INFO Input device set to ID 2"));
    rig.widget->startMonitoring();
    EXPECT_EQ(rig.input->openedHandle(), 2u);
    EXPECT_TRUE(log->has("INFO Using audio input device ID 2"));

    rig.widget->setInputDevice(1);
    EXPECT_TRUE(rig.widget->isMonitoring());
    EXPECT_EQ(rig.recordersMade, 2);
    EXPECT_EQ(rig.input->openedHandle(), 1u);
    EXPECT_TRUE(rig.input->isRunning());
    rig.feed(std::vector<float>(480, 0.2f));  // the new recorder delivers

    rig.widget->setInputDevice(0);
    EXPECT_TRUE(log->has("INFO Input device set to ID 0 (system default)"));
    EXPECT_EQ(rig.input->openedHandle(), 0u);
    log->detach();
}

TEST(AudioMonitorWidget, NoMicrophoneLeavesTheTabIdle) {
    auto log = ModuleLogCapture::attach("audio-monitor");
    test::WorkingFolder dir;
    AudioMonitorWidget widget(nullptr, [] {
        auto in = std::make_unique<FakeAudioInput>();
        in->setFailure(true, "no device");
        return std::make_unique<AudioRecorder>(std::move(in));
    });
    widget.startMonitoring();
    EXPECT_FALSE(widget.isMonitoring());
    EXPECT_TRUE(log->has("ERROR Failed to initialize AudioRecorder — check microphone permissions"));
    widget.setInputDevice(3);
    EXPECT_FALSE(widget.isMonitoring()) << "a device change restarts only a running monitor";
    log->detach();
}

TEST(AudioMonitorWidget, ApplierWritesTheSettingsAndClampsTheZoom) {
    MonitorRig rig;
    FeatureSettings settings("AudioMonitorApplierTest", "Audio Monitor");
    for (const SettingSpec& row : audioMonitorSettingSpecs())
        if (row.type != SettingSpec::Section) settings.registerDefault(row.key, row.defaultValue);
    applyAudioMonitorSettings(rig.widget.get(), settings);
    EXPECT_DOUBLE_EQ(rig.widget->thresholds().peakAlarmDb, -3.0);
    EXPECT_DOUBLE_EQ(rig.widget->thresholds().infrasoundDb, -30.0);
    EXPECT_DOUBLE_EQ(rig.widget->thresholds().noiseFloorDb, -60.0);
    EXPECT_TRUE(rig.widget->autoStart());
    EXPECT_FLOAT_EQ(rig.widget->zoom(), 1.0f);

    const struct {
        const char* name;
        QVariant stored;
        float want;
    } kZoom[] = {{"imported-zero-would-divide-by-zero", 0, 1.0f},
                 {"imported-beyond-64", 300, 64.0f},
                 {"in-range", 8, 8.0f}};
    for (const auto& c : kZoom) {
        SCOPED_TRACE(c.name);
        settings.registerDefault("defaultZoom", c.stored);
        applyAudioMonitorSettings(rig.widget.get(), settings);
        EXPECT_FLOAT_EQ(rig.widget->zoom(), c.want);
        rig.widget->resize(400, 300);
        rig.widget->grab();
    }
    settings.registerDefault("peakAlarmDb", -30.0);
    settings.registerDefault("autoStart", false);
    settings.registerDefault("recordingDir", "/tmp/x");
    applyAudioMonitorSettings(rig.widget.get(), settings);
    EXPECT_DOUBLE_EQ(rig.widget->thresholds().peakAlarmDb, -30.0);
    EXPECT_FALSE(rig.widget->autoStart());
    EXPECT_EQ(rig.widget->recordingDir(), "/tmp/x");
    EXPECT_FALSE(rig.widget->isMonitoring()) << "the applier starts nothing";
}

TEST(AudioMonitorWidget, PaintsWaitingTextThenTheLivePicture) {
    MonitorRig rig;
    rig.widget->resize(400, 300);  // the minimum: every element has room
    EXPECT_EQ(rig.widget->minimumSize(), QSize(400, 300));
    QImage idle = rig.widget->grab().toImage();
    EXPECT_EQ(idle.pixelColor(200, 250), QColor(10, 14, 26)) << "the background";

    rig.widget->startMonitoring();
    for (int k = 0; k < 3; ++k) rig.feed(sineSamples(1000.0, 0.9, 48000.0, 4800, size_t(k) * 4800));
    const QImage live = rig.widget->grab().toImage();
    // The 1 kHz bar rises from the base line (y = H - 25).
    const int band = bandWith(1000.0);
    const double pitch = (400 - 66) / 64.0;
    const int x = static_cast<int>(pitch * band + std::max(0.15 * pitch, 1.0) / 2) + 8 + 1;
    EXPECT_NE(live.pixelColor(x, 300 - 26), QColor(10, 14, 26));
    // The meter's RMS bar is lit near its bottom.
    EXPECT_NE(live.pixelColor(400 - 25, 300 - 52), QColor(15, 20, 30));
    rig.widget->resize(1280, 800);
    rig.widget->grab();
}

TEST(AudioMonitorWidget, PeakReadOutsStayApartAndARepaintLeavesNoOlderValue) {
    MonitorRig rig;
    rig.widget->resize(900, 500);
    rig.widget->startMonitoring();
    // Two loud tones in neighbouring bands ask for nearly the same label place.
    const int low = bandWith(440.0);
    const double lowHz = bandCentreHz(low), highHz = bandCentreHz(low + 1);
    auto twoTones = [&](double amplitude, size_t first) {
        std::vector<float> block = sineSamples(lowHz, amplitude, 48000.0, 4800, first);
        const std::vector<float> other = sineSamples(highHz, amplitude * 0.9, 48000.0, 4800, first);
        for (size_t k = 0; k < block.size(); ++k) block[k] += other[k];
        return block;
    };
    for (int k = 0; k < 3; ++k) rig.feed(twoTones(0.05, size_t(k) * 4800));
    QPixmap canvas(rig.widget->size());
    rig.widget->render(&canvas);
    const QList<QRect> loud = paintedTexts(rig.widget.get());
    ASSERT_GE(loud.size(), 4) << "two labels of two lines each";
    for (qsizetype i = 0; i < loud.size(); ++i)
        for (qsizetype j = i + 1; j < loud.size(); ++j) EXPECT_FALSE(loud[i].intersects(loud[j])) << i << " and " << j;

    // Quieter: the values change; painting over the old picture leaves
    // exactly what a fresh paint shows.
    for (int k = 3; k < 6; ++k) rig.feed(twoTones(0.02, size_t(k) * 4800));
    rig.widget->render(&canvas);
    EXPECT_EQ(canvas.toImage().convertToFormat(QImage::Format_RGB32),
              rig.widget->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

// Every text the tab paints lies whole inside it and apart from the others,
// from its minimum size up, with a loud tone lighting the meter: the
// read-outs keep to the meter's strip and the amplitude scale clears the
// header. The waveform keeps to the upper half.
TEST(AudioMonitorWidget, PaintedTextsStayWholeAndApartAtEverySize) {
    MonitorRig rig;
    rig.widget->startMonitoring();
    for (int k = 0; k < 3; ++k) rig.feed(sineSamples(1000.0, 0.45, 48000.0, 4800, size_t(k) * 4800));
    const struct {
        const char* name;
        QSize size;
    } kCases[] = {
        {"minimum-size", {400, 300}},
        {"narrow-and-tall", {500, 900}},
        {"tab-at-the-window's-minimum", {1100, 450}},
        {"tab-at-the-default-window", {1150, 640}},
    };
    for (const auto& c : kCases) {
        rig.widget->resize(c.size);
        rig.widget->grab();
        const QList<QRect> texts = paintedTexts(rig.widget.get());
        ASSERT_GE(texts.size(), 10) << c.name << ": header, buttons, scale, read-outs and axis";
        EXPECT_EQ(test::paintedTextFaults(rig.widget.get()).join('\n').toStdString(), "") << c.name;
        // The read-outs right of the divider, in the meter's strip.
        const int strip = c.size.width() - 50;
        const int readouts = int(std::count_if(texts.begin(), texts.end(), [&](const QRect& box) {
            return box.left() > strip && box.top() > c.size.height() - 60;
        }));
        EXPECT_EQ(readouts, 2) << c.name << ": \"P:\" and \"R:\" inside the meter's strip";
        const QList<PaintedTrace> traces = paintedTraces(rig.widget.get());
        ASSERT_EQ(traces.size(), 1) << c.name;
        EXPECT_EQ(test::paintedTraceFaults(rig.widget.get()).join('\n').toStdString(), "") << c.name;
        EXPECT_LT(traces[0].plot.bottom(), c.size.height() / 2) << c.name;
    }
}

// A tone at half scale drew as a flat line (1 kHz) or at half its height
// (440 Hz) at zoom 1; the waveform now reaches its crest and trough within
// a pixel, for a cycle shorter than a column as for one longer.
TEST(AudioMonitorWidget, WaveformReachesTheAmplitudeOfATone) {
    for (const double hz : {1000.0, 440.0, 50.0}) {
        SCOPED_TRACE(hz);
        MonitorRig rig;
        rig.widget->resize(466, 400);  // 400 columns of 120 samples over the whole second
        rig.widget->startMonitoring();
        // Blocks under 1024 samples enter the ring whole: a second at 48 kHz.
        constexpr size_t kBlock = 960;
        for (size_t k = 0; k < kRingSamples / kBlock; ++k) rig.feed(sineSamples(hz, 0.5, 48000.0, kBlock, k * kBlock));
        ASSERT_EQ(rig.widget->snapshot().ring.size(), kRingSamples);
        rig.widget->grab();
        const QList<PaintedTrace> traces = paintedTraces(rig.widget.get());
        ASSERT_EQ(traces.size(), 1);
        // Centre line z = Q/2 + 8 with Q = H/2 - 16; half scale is Q/4 either side.
        const double q = 400 / 2 - 16, z = q / 2 + 8;
        EXPECT_NEAR(traces[0].drawn.top(), z - q / 4, 1.0);
        EXPECT_NEAR(traces[0].drawn.bottom(), z + q / 4, 1.0);
    }
}

// The transient marker's label, drawn near the waveform's right end, hangs
// below the painted REC and STOP buttons and the LIVE mark.
// While monitoring, the blinking LIVE dot and its word stand right of the
// painted STOP button with room between, at every width.
TEST(AudioMonitorWidget, TheLiveDotAndItsTextsKeepOffTheButtons) {
    MonitorRig rig;
    rig.widget->startMonitoring();
    rig.feed(sineSamples(1000.0, 0.2, 48000.0, 4800, 0));
    for (const QSize& size : {QSize(400, 300), QSize(700, 450), QSize(1150, 640), QSize(1800, 900)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        rig.widget->resize(size);
        rig.widget->grab();
        const QList<QRect> buttons{rig.widget->recButtonRect(), rig.widget->stopButtonRect()};
        ASSERT_EQ(paintedMarks(rig.widget.get()).size(), 1) << "the LIVE dot";
        for (const QRect& dot : paintedMarks(rig.widget.get()))
            for (const QRect& button : buttons)
                EXPECT_FALSE(test::paintedBoxesMeet(dot, button))
                    << "the LIVE dot at " << dot.x() << ".." << dot.right() << " meets a button at " << button.x() << ".."
                    << button.right();
        EXPECT_EQ(test::paintedTextFaults(rig.widget.get()).join('\n').toStdString(), "");
    }
    rig.widget->stopMonitoring();
    rig.widget->grab();
    EXPECT_TRUE(paintedMarks(rig.widget.get()).isEmpty()) << "no dot while stopped";
}

TEST(AudioMonitorWidget, TransientLabelClearsTheButtonRow) {
    MonitorRig rig;
    rig.widget->startMonitoring();
    for (int k = 0; k < 3; ++k) rig.feed(std::vector<float>(4800, 0.0005f));
    rig.feed(sineSamples(1000.0, 0.5, 48000.0, 4800));
    const AudioMonitorWidget::Snapshot s = rig.widget->snapshot();
    ASSERT_TRUE(s.anomalyActive);
    ASSERT_LE(s.anomalyFrames % 8, 4) << "the marker blinks off on this update";
    const struct {
        const char* name;
        QSize size;
    } kCases[] = {
        {"tab-at-the-default-window", {726, 593}},
        {"wide", {1150, 640}},
    };
    for (const auto& c : kCases) {
        rig.widget->resize(c.size);
        rig.widget->grab();
        EXPECT_EQ(test::paintedTextFaults(rig.widget.get()).join('\n').toStdString(), "") << c.name;
    }
}

TEST(AudioMonitorWidget, WheelZoomsTheWaveformHalfAndDragPans) {
    MonitorRig rig;
    rig.widget->resize(466, 400);
    auto wheel = [&](int y, int delta) {
        QWheelEvent event(QPointF(100, y), QPointF(100, y), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(rig.widget.get(), &event);
    };
    wheel(300, 120);
    EXPECT_FLOAT_EQ(rig.widget->zoom(), 1.0f) << "the spectrum half does not zoom";
    wheel(100, 120);
    EXPECT_FLOAT_EQ(rig.widget->zoom(), 1.25f);
    sendMouse(rig.widget.get(), QEvent::MouseButtonPress, QPoint(100, 100));
    sendMouse(rig.widget.get(), QEvent::MouseMove, QPoint(500, 100));
    sendMouse(rig.widget.get(), QEvent::MouseButtonRelease, QPoint(500, 100), Qt::NoButton);
    EXPECT_FLOAT_EQ(rig.widget->pan(), 0.0f) << "dragging right by the plot width reaches the oldest samples";
    wheel(100, -120);
    EXPECT_FLOAT_EQ(rig.widget->zoom(), 1.0f);
    EXPECT_FLOAT_EQ(rig.widget->pan(), 1.0f) << "back to the live edge";
}

TEST(AudioMonitorSettings, RowsKeepTheirKeysTypesAndDefaults) {
    // Stored settings and exported profiles are keyed by these.
    const struct {
        const char* key;
        int type;
        QVariant def;
    } kRows[] = {
        {"section_detection", SettingSpec::Section, QVariant()},
        {"peakAlarmDb", SettingSpec::Double, -3.0},
        {"infrasoundDb", SettingSpec::Double, -30.0},
        {"noiseFloorDb", SettingSpec::Double, -60.0},
        {"section_display", SettingSpec::Section, QVariant()},
        {"showPeakHold", SettingSpec::Bool, true},
        {"showAnomalyTags", SettingSpec::Bool, true},
        {"defaultZoom", SettingSpec::Slider, 1},
        {"section_recording", SettingSpec::Section, QVariant()},
        {"recordingDir", SettingSpec::DirPath, QString()},
        {"autoStart", SettingSpec::Bool, true},
    };
    const QList<SettingSpec> rows = audioMonitorSettingSpecs();
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(std::size(kRows)));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(kRows[i].key);
        EXPECT_EQ(rows[i].key, kRows[i].key);
        EXPECT_EQ(rows[i].type, kRows[i].type);
        EXPECT_EQ(rows[i].defaultValue, kRows[i].def);
    }
    EXPECT_EQ(rows[7].minValue, 1.0);
    EXPECT_EQ(rows[7].maxValue, 64.0);
    EXPECT_EQ(rows[7].suffix, "x");
}

namespace {

// The waveform's cyan pixels inside `box` of a grabbed monitor.
int tracePixelsIn(const QImage& shot, const QRect& box) {
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            count += c.red() < 60 && c.green() > 120 && c.blue() > 140;
        }
    return count;
}

}  // namespace

// A signal loud enough to fill the waveform's height runs under the header
// ("AUDIO MONITOR", "Sample Rate…", "EVP ANALYSIS: ACTIVE") and the scale:
// no trace pixel shows inside a text drawn over the waveform.
TEST(AudioMonitorWidget, TextsOverALoudTraceStayReadable) {
    setPaintedTextsRecorded(true);
    MonitorRig rig;
    rig.widget->startMonitoring();
    ASSERT_TRUE(rig.widget->isMonitoring());
    // 200 Hz at nearly full scale: every column spans almost the whole height.
    rig.feed(sineSamples(200.0, 0.95, 48000.0, 9600));
    for (const QSize size : {QSize(800, 400), QSize(1280, 700)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        rig.widget->resize(size);
        const QImage shot = rig.widget->grab().toImage();
        const int waveformBottom = size.height() / 2;
        int textsOverWaveform = 0;
        for (const QRect& box : paintedTexts(rig.widget.get())) {
            if (box.top() >= waveformBottom) continue;
            ++textsOverWaveform;
            EXPECT_EQ(tracePixelsIn(shot, box), 0)
                << "trace pixels inside the text at " << box.x() << ", " << box.y() << " (" << box.width() << " x "
                << box.height() << ")";
        }
        EXPECT_GE(textsOverWaveform, 6) << "title, LIVE, sample rate, EVP line and the scale's three labels";
    }
    rig.widget->stopMonitoring();
}

// A quiet input draws its trace along the centre line, through the " 0.0"
// label: the label keeps a plate of its own, so no trace pixel lies in it.
TEST(AudioMonitorWidget, TheZeroLabelStaysReadableOverTheTrace) {
    setPaintedTextsRecorded(true);
    MonitorRig rig;
    rig.widget->startMonitoring();
    ASSERT_TRUE(rig.widget->isMonitoring());
    rig.feed(sineSamples(1000.0, 0.01, 48000.0, 4800));
    rig.widget->resize(800, 400);
    const QImage shot = rig.widget->grab().toImage();
    const int zeroLineY = (400 / 2 - 16) / 2 + 8;
    QRect zeroLabel;
    for (const QRect& box : paintedTexts(rig.widget.get()))
        if (box.left() < 20 && box.top() <= zeroLineY && box.bottom() >= zeroLineY - 4) zeroLabel = box;
    ASSERT_FALSE(zeroLabel.isNull()) << "no label on the centre line";
    EXPECT_EQ(tracePixelsIn(shot, zeroLabel), 0);
    rig.widget->stopMonitoring();
}
