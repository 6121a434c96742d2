// The Geophone tab over a fake microphone: start and stop, alerts, the
// applier, and "NO SENSOR" without a microphone.
#include "tovrin.paranormal.geophone.h"
#include "tovrin.audio.wav.h"
#include "instrument.testbed.run.h"
#include "painted.text.check.h"

#include "tovrin.audio.recorder.h"
#include "tovrin.settings.store.h"
#include "tovrin.ui.shown.text.h"
#include "working.folder.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <QFile>

#include <QRegularExpression>

#include <QImage>

using namespace QELTQuorvel;

namespace {

// A widget whose recorders read a fake input the test pushes into.
struct Rig {
    Rig() {
        widget = std::make_unique<GeophoneWidget>(nullptr, [this] {
            auto in = std::make_unique<FakeAudioInput>();
            input = in.get();
            ++recordersMade;
            return std::make_unique<AudioRecorder>(std::move(in));
        });
    }
    QPushButton* button(const QString& text) {
        for (auto* b : widget->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // One block of constant samples, then one timer tick.
    void tickWith(float value) {
        EXPECT_TRUE(input->push(std::vector<float>(480, value)));
        widget->updateFromMic();
    }

    test::WorkingFolder dir;  // the recorder's output folder is created relative to the working directory
    FakeAudioInput* input = nullptr;
    int recordersMade = 0;
    std::unique_ptr<GeophoneWidget> widget;
};

}  // namespace

TEST(GeophoneWidget, StartSamplesStopKeepsTheRecorder) {
    Rig rig;
    EXPECT_EQ(rig.widget->statusText(), "Idle");
    EXPECT_EQ(rig.widget->titleText(), "GEOPHONE");
    EXPECT_FALSE(rig.widget->hasRecorder()) << "no microphone is opened before Start";
    rig.button("START MONITORING")->click();
    ASSERT_TRUE(rig.widget->isRunning());
    EXPECT_EQ(rig.widget->statusText(), "MONITORING");
    EXPECT_EQ(rig.widget->samplingTimer()->interval(), 50);
    EXPECT_FALSE(rig.button("START MONITORING")->isEnabled());

    QSignalSpy alerts(rig.widget.get(), &GeophoneWidget::vibrationAlert);
    rig.tickWith(0.0f);  // level 0 leaves the baseline unseeded
    EXPECT_EQ(rig.widget->model().baseline(), 0.0);
    EXPECT_EQ(rig.widget->titleText(), "VIBRATION\n0.00000");
    rig.tickWith(0.05f);  // seeds
    EXPECT_GT(rig.widget->model().baseline(), 0.0);
    for (int k = 0; k < 5; ++k) rig.tickWith(1.0f);  // a knock: the filtered level climbs past the band
    ASSERT_GE(alerts.count(), 1);
    EXPECT_EQ(rig.widget->alertsText(), QString("Alerts: %1").arg(rig.widget->model().alertCount()));
    EXPECT_GT(alerts.last().at(0).toDouble(), 0.05);

    rig.button("STOP")->click();
    EXPECT_FALSE(rig.widget->isRunning());
    EXPECT_FALSE(rig.widget->samplingTimer()->isActive());
    EXPECT_FALSE(rig.input->isRunning()) << "monitoring off stops the capture";
    EXPECT_EQ(rig.widget->statusText(), "Idle");
    const size_t kept = rig.widget->model().history().size();
    rig.button("START MONITORING")->click();
    EXPECT_EQ(rig.recordersMade, 1) << "the recorder is kept for the next Start";
    EXPECT_TRUE(rig.input->isRunning());
    EXPECT_EQ(rig.widget->model().alertCount(), 0);
    EXPECT_EQ(rig.widget->model().history().size(), kept);
}

// Monitoring a level far past the plot's top, with the title grown to two
// lines: the trace and the band keep inside the plot, and the captions sit
// below the controls, inside the tab and apart.
TEST(GeophoneWidget, LoudTraceStaysInItsPlotAndCaptionsClearTheControls) {
    Rig rig;
    rig.widget->show();
    rig.widget->onStartClicked();
    ASSERT_TRUE(rig.widget->isRunning());
    for (float value : {0.01f, 0.9f, 0.9f, 0.02f, 0.9f}) rig.tickWith(value);
    ASSERT_TRUE(rig.widget->titleText().contains('\n'));
    const struct {
        const char* name;
        QSize size;
        int sliderValue;
    } kCases[] = {
        {"default-threshold", {1100, 600}, 5},
        {"band-beyond-the-plot", {1100, 600}, 40},
        {"short-tab", {700, 330}, 5},
    };
    for (const auto& c : kCases) {
        rig.widget->findChild<QSlider*>()->setValue(c.sliderValue);
        rig.widget->resize(c.size);
        rig.widget->grab();
        const QList<PaintedTrace> traces = paintedTraces(rig.widget.get());
        ASSERT_EQ(traces.size(), 1) << c.name;
        EXPECT_EQ(test::paintedTraceFaults(rig.widget.get()).join('\n').toStdString(), "") << c.name;
        EXPECT_LT(traces[0].drawn.top(), traces[0].plot.top() + 1) << c.name << ": the loud samples reach the top";
        const QList<QRect> texts = paintedTexts(rig.widget.get());
        ASSERT_EQ(texts.size(), 2) << c.name;
        EXPECT_EQ(test::paintedTextFaults(rig.widget.get()).join('\n').toStdString(), "") << c.name;
        for (const QRect& box : texts) EXPECT_LE(box.bottom(), traces[0].plot.top()) << c.name << ": a caption inside the plot";
    }
}

TEST(GeophoneWidget, ApplierSetsThresholdRateAndSound) {
    Rig rig;
    FeatureSettings settings("GeophoneApplierTest", "Geophone");
    settings.registerDefault("thresholdG", 0.2);
    settings.registerDefault("sampleRateHz", 100);
    settings.registerDefault("alertSound", false);
    applyGeophoneSettings(rig.widget.get(), settings);
    EXPECT_DOUBLE_EQ(rig.widget->model().threshold(), 0.2);
    EXPECT_EQ(rig.widget->sampleRateHz(), 60);
    EXPECT_FALSE(rig.widget->alertSound());
    EXPECT_EQ(rig.widget->findChild<QSlider*>()->value(), 5) << "the applier leaves the slider";

    rig.button("START MONITORING")->click();
    EXPECT_EQ(rig.widget->samplingTimer()->interval(), 16);
    settings.registerDefault("sampleRateHz", 0);
    applyGeophoneSettings(rig.widget.get(), settings);
    EXPECT_EQ(rig.widget->samplingTimer()->interval(), 1000) << "applies at once while monitoring";

    rig.widget->findChild<QSlider*>()->setValue(12);
    EXPECT_DOUBLE_EQ(rig.widget->model().threshold(), 0.12);
    EXPECT_DOUBLE_EQ(settings.value("thresholdG").toDouble(), 0.2) << "the slider does not write the setting";
    rig.widget->resize(640, 480);
    rig.widget->grab();  // paints the waveform with its band
}

TEST(GeophoneWidget, NoMicrophoneShowsNoSensorAndRetriesOnStart) {
    test::WorkingFolder dir;
    qputenv(kAudioInputEnv, "none");  // the program's own recorder, with no device
    GeophoneWidget widget;
    auto* start = widget.findChildren<QPushButton*>().at(0);
    start->click();
    EXPECT_EQ(widget.statusText(), "NO SENSOR");
    EXPECT_TRUE(widget.titleText().startsWith("NO MICROPHONE\n\n"));
    EXPECT_FALSE(widget.isRunning());
    EXPECT_FALSE(widget.hasRecorder());
    EXPECT_TRUE(start->isEnabled());

    qputenv(kAudioInputEnv, "silence");
    start->click();
    EXPECT_TRUE(widget.isRunning());
    EXPECT_EQ(widget.statusText(), "MONITORING");
    qputenv(kAudioInputEnv, "none");  // as the test main leaves it for every test
}

namespace QELTQuorvel {
namespace {

// Black box: the instrument test bed with the microphone read from a WAV
// file: a quarter second of quiet, then loud, alerts while monitoring.
TEST(GeophoneTestbed, LoudSecondOfAFileRaisesAlerts) {
    QTemporaryDir dir;
    std::vector<float> samples(12000, 0.05f);
    samples.insert(samples.end(), 84000, 0.9f);
    std::vector<uint8_t> pcm(samples.size() * 2);
    convertToPcm(samples.data(), samples.size(), 1, 16, pcm.data());
    const auto header = makeWavHeader(48000, 1, 16, static_cast<uint32_t>(pcm.size()));
    QFile wav(dir.filePath("knock.wav"));
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    wav.write(reinterpret_cast<const char*>(header.data()), header.size());
    wav.write(reinterpret_cast<const char*>(pcm.data()), pcm.size());
    wav.close();
    const auto run = test::runInstrumentTestbed(dir, "geophone", {},
                                                {"--press", "START MONITORING@0", "--press", "STOP@3500"},
                                                {{"QELT_AUDIO_INPUT", wav.fileName()}});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(QRegularExpression("label: Alerts: [1-9]\\d*\n").match(run.output).hasMatch()) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: Idle\n")) << run.output.toStdString();
}

}  // namespace
}  // namespace QELTQuorvel
