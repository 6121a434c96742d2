// AM/FM radio: face geometry, manual entry, wheel and band switches, meter
// level, applier, "SDR busy", refused tuning, the IQ slot after start-up,
// teardown of both SDR tabs while a replay streams, the SDR test bed, and
// both tabs registered in the main window.
#include "tovrin.sdr.radio.h"
#include "tovrin.ui.shown.text.h"

#include "fake.window.services.h"
#include "program.run.h"
#include "radio.face.faults.h"
#include "rtlsdr.iq.synthetic.h"
#include "sdr.dongle.h"
#include "tovrin.device.rtlsdr.carriers.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.dvbt.scanner.h"
#include "tovrin.main.status.model.h"
#include "tovrin.main.window.h"
#include "tovrin.sdr.tuner.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <optional>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;
using namespace QELTQuorvel::testing;

namespace {

void click(QWidget* target, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

void wheel(QWidget* target, int deltaY) {
    const QPoint at(10, 10);
    QWheelEvent event(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, deltaY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

}  // namespace

TEST(SdrRadioModel, FaceGeometryAt600x400) {
    const RadioFaceGeometry g = radioFaceGeometry(600, 400);
    EXPECT_EQ(g.L, 90);
    EXPECT_EQ(g.T, 24);
    EXPECT_EQ(g.PW, 420);
    EXPECT_EQ(g.PH, 192);
    EXPECT_EQ(g.B, 216);
    // min(W, H) / 12 would be 33, which puts the band knob's "FM" mark on
    // the volume knob's rim; the knob gives way to leave the mark its room.
    EXPECT_EQ(g.U, 25);
    EXPECT_LE(g.XV + g.U + 6, g.XB - g.RB - 20) << "the volume knob clears the \"FM\" mark";
    EXPECT_EQ(g.V, 248);
    EXPECT_EQ(g.XT, 370);
    EXPECT_EQ(g.YT, 297);
    EXPECT_EQ(g.RT, 49);

    SDRRadioWidget radio(nullptr);
    radio.resize(600, 400);
    radio.show();  // a hidden widget gets its resize event only when shown
    // The Part's sizes are the least; this system's fonts may ask for more.
    EXPECT_EQ(radio.power()->geometry().topLeft(), QPoint(90, 220));
    EXPECT_GE(radio.power()->width(), 120);
    EXPECT_EQ(radio.entry()->y(), 220);
    EXPECT_GE(radio.entry()->x(), 205);
    EXPECT_GE(radio.entry()->width(), 140);
    EXPECT_EQ(radio.go()->geometry(), QRect(radio.entry()->geometry().right() + 5, 220, 50, 30));
}

TEST(SdrRadioWidget, ControlsShowTheirTextsAndLeaveTheReadoutInSight) {
    for (const int width : {600, 712, 1380}) {
        SCOPED_TRACE(width);
        SDRRadioWidget radio(nullptr);
        radio.resize(width, 500);
        radio.show();
        radio.grab();  // one paint, which notes where its texts went
        const QPushButton* power = radio.power();
        const QLineEdit* entry = radio.entry();
        EXPECT_GE(power->width(), power->sizeHint().width()) << "\"POWER: OFF\" is cut";
        EXPECT_GT(entry->width(), entry->fontMetrics().horizontalAdvance(entry->placeholderText())) << "the hint is cut";
        EXPECT_LT(power->geometry().right(), entry->x());
        // The readout is the one text in the controls' row.
        const QList<QRect> texts = paintedTexts(&radio);
        const auto readout = std::find_if(texts.begin(), texts.end(), [&](const QRect& box) {
            return box.bottom() >= power->y() && box.top() <= power->geometry().bottom();
        });
        ASSERT_NE(readout, texts.end());
        for (const QWidget* control : {static_cast<const QWidget*>(power), static_cast<const QWidget*>(entry),
                                       static_cast<const QWidget*>(radio.go())})
            EXPECT_FALSE(readout->intersects(control->geometry())) << "the readout lies under a control";
        EXPECT_TRUE(radio.rect().contains(*readout));
    }
}

// The face on and hearing a station (every segment lit, "STRONG"), off
// ("NO SIGNAL", the widest word) and with the "SDR busy" note at the foot of
// the dial, from the least size up, wide and tall.
TEST(SdrRadioWidget, FaceTextsStayWholeApartAndClearOfTheKnobsMeterAndBezelAtEverySize) {
    SdrDongle dongle;
    SDRRadioWidget radio(dongle.device.get());
    radio.show();
    auto everySize = [&](const char* state) {
        for (const int width : {600, 700, 900, 1100, 1380, 1800}) {
            for (const int height : {400, 500, 640, 760, 900}) {
                SCOPED_TRACE(QStringLiteral("%1 at %2 x %3").arg(QLatin1String(state)).arg(width).arg(height).toStdString());
                radio.resize(width, height);
                radio.grab();  // one paint at this size, which notes its texts
                EXPECT_EQ(radioFaceFaults(radio).join(QLatin1Char('\n')).toStdString(), "");
            }
        }
    };
    radio.onPowerToggle();
    ASSERT_TRUE(radio.isPowered());
    ASSERT_TRUE(pumpEventsUntil([&] { return radio.needle() > 0.7f; }));
    everySize("on");
    radio.onPowerToggle();
    ASSERT_FALSE(radio.isPowered());
    everySize("off");
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::ADSBTracking));
    ASSERT_TRUE(pumpEventsUntil([&] { return radio.readoutText().endsWith(" - SDR busy: ADS-B Tracking"); }));
    everySize("busy");
    dongle.device->releaseMode();
}

namespace {

// Pixels of the dial's red needle in `box` of a grabbed face.
int needlePixelsIn(const QImage& face, const QRect& box) {
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = face.pixelColor(x, y);
            count += c.red() > 180 && c.green() < 90 && c.blue() < 70;
        }
    return count;
}

}  // namespace

// The needle runs down the whole dial glass, through the line of the note
// about the dongle at its foot: the note lies on a plate of the glass, so
// the needle passes behind it and never strikes through its letters.
TEST(SdrRadioWidget, TheNeedlePassesBehindTheDonglesNote) {
    SdrDongle dongle;
    SDRRadioWidget radio(dongle.device.get());
    radio.show();
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::ADSBTracking));
    ASSERT_TRUE(pumpEventsUntil([&] { return radio.readoutText().endsWith(" - SDR busy: ADS-B Tracking"); }));
    for (const QSize size : {QSize(600, 400), QSize(1100, 640), QSize(1800, 900)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        radio.resize(size);
        const QImage face = radio.grab().toImage();
        const QRect note = paintedTexts(&radio).last();  // the note is painted last
        EXPECT_GT(needlePixelsIn(face, QRect(note.left(), note.top() - 6, note.width(), 3)), 0)
            << "the needle comes down to the note's line";
        EXPECT_EQ(needlePixelsIn(face, note), 0);
    }
    dongle.device->releaseMode();
}

TEST(SdrRadioModel, ManualEntryTable) {
    const struct {
        const char* name;
        int band;
        const char* text;
        double hz;  // 0: ignored
        const char* rewritten;
    } kEntries[] = {
        {"am-small-value-is-mhz", kRadioAm, "0.8", 800e3, "800"},
        {"am-kilohertz", kRadioAm, "1010", 1010e3, "1010"},
        {"am-50-is-mhz-and-clamps", kRadioAm, "50", 1700e3, "1700"},
        {"fm-150-clamps-to-108", kRadioFm, "150", 108e6, "108.0"},
        {"fm-station", kRadioFm, " 98.7 ", 98.7e6, "98.7"},
        {"negative-ignored", kRadioFm, "-5", 0, ""},
        {"zero-ignored", kRadioAm, "0", 0, ""},
        {"letters-ignored", kRadioFm, "abc", 0, ""},
        {"empty-ignored", kRadioFm, "", 0, ""},
    };
    for (const auto& e : kEntries) {
        SCOPED_TRACE(e.name);
        const auto hz = parseRadioEntry(QString::fromLatin1(e.text), e.band);
        if (e.hz == 0) {
            EXPECT_FALSE(hz.has_value());
            continue;
        }
        ASSERT_TRUE(hz.has_value());
        EXPECT_NEAR(*hz, e.hz, 1e-3);
        EXPECT_EQ(radioEntryText(e.band, *hz), e.rewritten);
    }
}

TEST(SdrRadioModel, MeterLevelsAndWords) {
    const std::vector<uint8_t> full(4096, 255), quiet(4096, 127);
    const RadioLevel strong = radioBlockLevel(full.data(), full.size());
    EXPECT_NEAR(strong.db, 3.0, 0.05);
    EXPECT_EQ(strong.level, 1.0f);
    const RadioLevel weak = radioBlockLevel(quiet.data(), quiet.size());
    EXPECT_NEAR(weak.db, -45.1, 0.05);
    EXPECT_EQ(weak.level, 0.0f);
    EXPECT_NEAR(radioBlockLevel(nullptr, 0).db, -200.0, 0.05);
    EXPECT_STREQ(radioMeterWord(0.71f).text, "STRONG");
    EXPECT_STREQ(radioMeterWord(0.7f).text, "GOOD");
    EXPECT_STREQ(radioMeterWord(0.3f).text, "WEAK");
    EXPECT_STREQ(radioMeterWord(0.2f).text, "FAINT");
    EXPECT_STREQ(radioMeterWord(0.1f).text, "NO SIGNAL");
}

// The meter over what the dongle hears at 98.7 MHz: the noise of an empty
// band, and FM stations of a clean tone at levels a tuner's automatic gain
// gives, the needle settled after a second of blocks.
TEST(SdrRadioModel, MeterReadsAnOrdinaryStationAndNotAnEmptyBand) {
    const struct {
        const char* name;
        std::optional<double> stationDbfs;
        const char* word;
    } kCases[] = {
        {"empty-band-is-no-signal", std::nullopt, "NO SIGNAL"},
        {"station-at-the-usual-gain-is-good", -30.0, "GOOD"},
        {"station-turned-down-is-weak", -36.0, "WEAK"},
        {"strong-station-lights-the-meter", -12.0, "STRONG"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<GeneratedCarrier> carriers;
        if (c.stationDbfs) {
            GeneratedCarrier fm;
            fm.frequencyHz = 98.7e6;
            fm.levelDbfs = *c.stationDbfs;
            fm.modulation = GeneratedCarrier::Modulation::FM;
            fm.toneHz = 1000.0;
            carriers.push_back(fm);
        }
        const RtlSdrIqGenerator hear = makeCarrierGenerator(carriers);
        constexpr uint32_t kRateSps = 240000;
        constexpr size_t kBlockBytes = 16384;
        std::vector<uint8_t> block(kBlockBytes);
        float needle = 0.0f;
        for (uint64_t k = 0; k < 20; ++k) {  // a second of 50 ms ticks
            hear(98'700'000, kRateSps, k * kBlockBytes, block.data(), block.size());
            needle = smoothNeedle(needle, radioBlockLevel(block.data(), block.size()).level);
        }
        EXPECT_STREQ(radioMeterWord(needle).text, c.word) << "needle " << needle;
    }
}

TEST(SdrRadioWidget, EntryWheelAndBandSwitchesRetuneTheDongle) {
    SdrDongle dongle;
    SDRRadioWidget radio(dongle.device.get());
    radio.resize(600, 400);
    const RadioFaceGeometry g = radioFaceGeometry(600, 400);

    radio.entry()->setText("98.7");
    radio.onManualTune();
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 98.7e6);
    EXPECT_EQ(radio.readoutText(), "98.7 MHz FM");
    for (const char* ignored : {"-5", "0", "xyz"}) {
        radio.entry()->setText(ignored);
        radio.onManualTune();
        EXPECT_EQ(radio.frequency(), 98.7e6) << ignored;
    }
    wheel(&radio, 120);
    EXPECT_NEAR(dongle.device->centerFrequencyHz(), 98.8e6, 1);

    // FM 98.8 MHz read as kHz lies above the AM band: it lands on 1700 kHz,
    // which no tuner here reaches, and the readout says so.
    dongle.api->clearCalls();
    click(&radio, QPoint(g.XB, g.YB));
    EXPECT_EQ(radio.currentBand(), kRadioAm);
    EXPECT_EQ(radio.frequency(), 1700e3);
    EXPECT_EQ(dongle.device->demodMode(), DemodMode::AM);
    EXPECT_EQ(dongle.device->sampleRate(), 240000u);
    EXPECT_EQ(radio.readoutText(), "1700 kHz AM - out of tuner range");
    EXPECT_NEAR(dongle.device->centerFrequencyHz(), 98.8e6, 1) << "the dongle keeps its frequency";
    wheel(&radio, 120);
    EXPECT_EQ(radio.frequency(), 1700e3) << "wheel up at the top stays";

    radio.entry()->setText("1010");
    radio.onManualTune();
    EXPECT_EQ(radio.entry()->text(), "1010");
    click(&radio, QPoint(g.XB, g.YB));
    EXPECT_EQ(radio.currentBand(), kRadioFm);
    EXPECT_EQ(radio.frequency(), 88e6);
    EXPECT_EQ(dongle.device->demodMode(), DemodMode::WFM);
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 88e6);
    EXPECT_EQ(radio.readoutText(), "88.0 MHz FM");
    wheel(&radio, -120);
    EXPECT_EQ(radio.frequency(), 88e6) << "wheel down at the bottom stays";
}

TEST(SdrRadioWidget, ApplierSetsBandStationVolumeAndIgnoresANaNFrequency) {
    SdrDongle dongle;
    SDRRadioWidget radio(dongle.device.get());
    auto settings = freshSettings("AmFmRadio", amFmRadioSettingSpecs());
    applyAmFmRadioSettings(&radio, dongle.device.get(), *settings);
    EXPECT_EQ(radio.frequency(), 98.7e6);
    EXPECT_DOUBLE_EQ(radio.volumeAngleDeg(), 292.5);
    EXPECT_FLOAT_EQ(dongle.device->volume(), 0.75f);
    EXPECT_EQ(dongle.device->squelchDb(), -60.0f);
    EXPECT_FALSE(radio.autoPowerOn());
    EXPECT_TRUE(dongle.api->calls().empty()) << "not powered: the dongle is not retuned";

    settings->setValue("defaultFmMhz", std::nan(""));
    settings->setValue("autoPowerOn", true);
    const double dial = radio.dialAngleDeg();
    applyAmFmRadioSettings(&radio, dongle.device.get(), *settings);
    EXPECT_EQ(radio.frequency(), 98.7e6);
    EXPECT_EQ(radio.dialAngleDeg(), dial);
    EXPECT_TRUE(radio.autoPowerOn());

    settings->setValue("defaultBand", 1);
    applyAmFmRadioSettings(&radio, dongle.device.get(), *settings);
    EXPECT_EQ(radio.currentBand(), kRadioAm);
    EXPECT_EQ(radio.frequency(), 1010e3);
}

// After Apply the entry shows the station the applier tuned, not the one
// typed before; an empty entry keeps its placeholder. The station is tuned
// once: the entry's own handlers do not run again.
TEST(SdrRadioWidget, ApplyShowsTheAppliedStationInAnEntryHoldingText) {
    const struct {
        const char* name;
        const char* typed;
        int band;
        const char* shown;
        long tunings;  // 1010 kHz lies below the tuner's range: never sent
    } kCases[] = {
        {"typed-fm-station-replaced", "101.1", 0, "98.7", 1},
        {"fm-entry-follows-a-switch-to-am", "101.1", 1, "1010", 0},
        {"empty-entry-keeps-its-placeholder", "", 0, "", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SdrDongle dongle;
        SDRRadioWidget radio(dongle.device.get());
        radio.onPowerToggle();
        ASSERT_TRUE(radio.isPowered());
        radio.entry()->setText(QString::fromUtf8(c.typed));
        if (!QString::fromUtf8(c.typed).isEmpty()) radio.onManualTune();
        auto settings = freshSettings("AmFmRadio", amFmRadioSettingSpecs());
        settings->setValue("defaultBand", c.band);
        dongle.api->clearCalls();

        applyAmFmRadioSettings(&radio, dongle.device.get(), *settings);
        EXPECT_EQ(radio.entry()->text(), QString::fromUtf8(c.shown));
        EXPECT_FALSE(radio.entry()->placeholderText().isEmpty());
        EXPECT_EQ(radio.frequency(), c.band == 0 ? 98.7e6 : 1010e3);
        const std::vector<std::string> calls = dongle.api->calls();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& call) { return call.rfind("set_center_freq ", 0) == 0; }),
                  c.tunings)
            << "tuned once at most";
    }
}

TEST(SdrRadioWidget, WhileAnOwnerHoldsTheDongleOnlyVolumeReachesItAndTheReadoutSaysSo) {
    SdrDongle dongle;
    SDRRadioWidget radio(dongle.device.get());
    radio.resize(600, 400);
    radio.show();  // the face's read-out follows the dongle while it is seen
    ASSERT_TRUE(dongle.device->requestMode(SDRDeviceMode::ADSBTracking));
    dongle.api->clearCalls();

    radio.onPowerToggle();
    EXPECT_FALSE(radio.isPowered());
    radio.entry()->setText("101.1");
    radio.onManualTune();
    wheel(&radio, 120);
    const RadioFaceGeometry g = radioFaceGeometry(600, 400);
    click(&radio, QPoint(g.XB, g.YB));
    EXPECT_TRUE(radio.readoutText().endsWith(" - SDR busy: ADS-B Tracking")) << radio.readoutText().toStdString();
    EXPECT_TRUE(dongle.api->calls().empty());
    EXPECT_EQ(dongle.device->centerFrequencyHz(), 1090e6);
    EXPECT_EQ(dongle.device->demodMode(), DemodMode::Raw);

    dongle.device->releaseMode();
    ASSERT_TRUE(pumpEventsUntil([&] { return !radio.readoutText().contains("busy"); }));
}

// After start-up the radio, built after the tuner, holds the IQ slot.
TEST(SdrRadioWidget, RadioBuiltAfterTheTunerHoldsTheSlot) {
    SdrDongle dongle;
    SDRTunerWidget tuner(dongle.device.get());
    SDRRadioWidget radio(dongle.device.get());
    radio.show();  // the needle moves while the face is seen
    radio.onPowerToggle();
    ASSERT_TRUE(radio.isPowered());
    ASSERT_TRUE(pumpEventsUntil([&] { return radio.needle() > 0.5f; }));
    EXPECT_EQ(tuner.iqMonitor().historySize(), 0u);
    EXPECT_EQ(tuner.signalReadout()->text(), "Signal: --");
    radio.onPowerToggle();
    EXPECT_FALSE(dongle.device->isStreaming());
    EXPECT_FALSE(dongle.device->isAudioOutputOpen());
    EXPECT_EQ(radio.needle(), 0.0f);
}

// Each widget's callback refers to the widget: once its destructor returns,
// the streaming thread must not call into it (ASan and TSan runs see a late
// call as a use after free).
TEST(SdrTabsTeardown, NeitherWidgetIsCalledAfterItsDestructorWhileAReplayStreams) {
    SdrDongle dongle;
    ASSERT_TRUE(dongle.device->startStreaming());
    for (int round = 0; round < 20; ++round) {
        auto tuner = std::make_unique<SDRTunerWidget>(dongle.device.get());
        ASSERT_TRUE(pumpEventsUntil([&] { return tuner->iqMonitor().historySize() > 0; }));
        tuner.reset();
        EXPECT_FALSE(dongle.device->hasIQCallback());
        auto radio = std::make_unique<SDRRadioWidget>(dongle.device.get());
        ASSERT_TRUE(pumpEventsUntil([&] { return radio->heardLevel() > 0.0f; }));
        radio.reset();
        EXPECT_FALSE(dongle.device->hasIQCallback());
    }
    // A widget whose callback was already replaced leaves the newer one be.
    auto tuner = std::make_unique<SDRTunerWidget>(dongle.device.get());
    auto radio = std::make_unique<SDRRadioWidget>(dongle.device.get());
    tuner.reset();
    EXPECT_TRUE(dongle.device->hasIQCallback());
    radio.reset();
    EXPECT_FALSE(dongle.device->hasIQCallback());
    QCoreApplication::processEvents();  // queued updates of the dead tuners are dropped
}

// ---------------------------------------------------------------- test bed

namespace {

// The float samples of a mono IEEE-float WAV file.
std::vector<float> readWavSamples(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const int data = bytes.indexOf("data");
    if (data < 0 || bytes.size() < data + 8) return {};
    std::vector<float> samples(static_cast<size_t>(bytes.size() - data - 8) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData() + data + 8, samples.size() * sizeof(float));
    return samples;
}

}  // namespace

TEST(SdrTestbed, RadioOnAGeneratedFmToneWritesTheToneToTheWavFile) {
    const QString tool = sdrTestbedTool();
    if (tool.isEmpty()) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    auto write = [&](const char* name, const QByteArray& text) { return writeTestFile(dir, name, text); };
    ASSERT_TRUE(write("carriers.txt", "98.7 -6 fm 1000\nnot a carrier\n"));
    ASSERT_TRUE(write("radio.ini", "autoPowerOn=true\ndefaultVolume=100\n"));
    ASSERT_TRUE(write("script.txt", "@100 type:99.5\n@150 click:GO\n@400 type:98.7\n@450 key:Return\n"));

    test::ProgramRun run;
    run.start(tool, {"--tab", "radio", "--carriers", dir.filePath("carriers.txt"), "--settings",
                     dir.filePath("radio.ini"), "--script", dir.filePath("script.txt"), "--run-ms", "3000", "--wav",
                     dir.filePath("out.wav"), "--state", dir.filePath("state.json")});
    ASSERT_TRUE(run.waitForFinished(30000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    QFile stateFile(dir.filePath("state.json"));
    ASSERT_TRUE(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(stateFile.readAll()).object();
    EXPECT_EQ(report["tabState"].toObject()["readout"].toString(), "98.7 MHz FM");
    EXPECT_TRUE(report["tabState"].toObject()["powered"].toBool());
    EXPECT_EQ(report["dongle"].toObject()["centerHz"].toDouble(), 98.7e6);
    EXPECT_TRUE(report["labels"].toArray().contains("[POWER: ON]"));
    const QJsonArray calls = report["calls"].toArray();
    EXPECT_TRUE(calls.contains("set_center_freq 99500000"));
    EXPECT_EQ(calls.last().toString(), "cancel_async");
    EXPECT_EQ(report["actions"].toArray().size(), 4);

    // Only the last stretch is back on the station: measure from there. The
    // run lasts long past the retune, and the measure takes only its last
    // 0.3 s, so a busy machine that plays the carriers slower than real time
    // still leaves that stretch on the station.
    const std::vector<float> audio = readWavSamples(dir.filePath("out.wav"));
    ASSERT_GT(audio.size(), 48000u);
    const std::vector<float> tail(audio.end() - 14400, audio.end());
    EXPECT_NEAR(measureToneHz(tail, 48000.0, 2400), 1000.0, 10.0);
    EXPECT_GT(blockLevelDb(tail.data(), tail.size()), -20.0f);

    // The tuner on the same carriers: a preset, then the power button ("SDR: OFF" while off).
    ASSERT_TRUE(write("tuner.txt", "@100 click:93.3 MHz\n@200 click:SDR: OFF\n@300 click:no such button\n"));
    test::ProgramRun tuner;
    tuner.start(tool, {"--tab", "tuner", "--carriers", dir.filePath("carriers.txt"), "--script",
                       dir.filePath("tuner.txt"), "--run-ms", "900"});
    ASSERT_TRUE(tuner.waitForFinished(30000));
    EXPECT_EQ(tuner.exitCode(), 1) << "the missing button fails the run";
    const QJsonObject tunerReport = QJsonDocument::fromJson(tuner.readAllStandardOutput()).object();
    const QJsonArray labels = tunerReport["labels"].toArray();
    EXPECT_TRUE(labels.contains("93.300 MHz"));
    EXPECT_TRUE(labels.contains("SDR Active"));
    EXPECT_TRUE(labels.contains("[SDR: ON]"));
    EXPECT_TRUE(tunerReport["dongle"].toObject()["streaming"].toBool());
    EXPECT_TRUE(tunerReport["calls"].toArray().contains("set_center_freq 93300000"));
    EXPECT_FALSE(tunerReport["actions"].toArray().at(2).toObject()["ok"].toBool());

    test::ProgramRun unknown;
    unknown.start(tool, {"--tab", "no-such-tab"});
    ASSERT_TRUE(unknown.waitForFinished(60000));
    EXPECT_EQ(unknown.exitCode(), 2);
}

// ---------------------------------------------------------------- main window

namespace {

struct SdrWindow {
    explicit SdrWindow(bool autoPowerOn) {
        qputenv(kAudioWavFileEnv, QFile::encodeName(dir.filePath("radio.wav")));
        FeatureSettings("AmFmRadio", "AM/FM Radio").setValue("autoPowerOn", autoPowerOn);
        MainWindowEnvironment env = test::isolatedWindowEnvironment();
        env.rtlSdrApi = RtlSdrReplayApi::fromGenerator([](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) {
            for (size_t k = 0; k < len; ++k) buffer[k] = k % 2 ? 128 : 220;
        });
        window = std::make_unique<TovrinMainWindow>(env, [](const QString&) {});
    }
    ~SdrWindow() {
        window.reset();
        FeatureSettings("AmFmRadio", "AM/FM Radio").setValue("autoPowerOn", false);
        qunsetenv(kAudioWavFileEnv);
    }
    QTemporaryDir dir;
    std::unique_ptr<TovrinMainWindow> window;
};

}  // namespace

// Tabs 2 and 3 of the feature tabs, on the real pages: the radio, built
// after the tuner, holds the IQ slot after start-up, and "autoPowerOn"
// switches it on once.
TEST(SdrTabsInTheWindow, TunerAndRadioFollowTheDisplayTabsAndTheRadioHoldsTheSlot) {
    for (bool autoPowerOn : {false, true}) {
        SCOPED_TRACE(autoPowerOn ? "auto-power-on" : "stays-off");
        SdrWindow bench(autoPowerOn);
        TovrinMainWindow& window = *bench.window;
        ASSERT_NE(window.rtlSdrDevice(), nullptr);
        QStringList texts;
        for (int i = 0; i < window.tabWidget()->count(); ++i) texts << window.tabWidget()->tabText(i);
        const int tunerAt = static_cast<int>(texts.indexOf("SDR Tuner"));
        EXPECT_GE(tunerAt, 5) << "after the display tabs";
        EXPECT_EQ(texts.indexOf("AM/FM Radio"), tunerAt + 1);
        auto* tuner = qobject_cast<SDRTunerWidget*>(window.featurePage("SdrTuner"));
        auto* radio = qobject_cast<SDRRadioWidget*>(window.featurePage("AmFmRadio"));
        ASSERT_NE(tuner, nullptr);
        ASSERT_NE(radio, nullptr);
        EXPECT_EQ(radio->isPowered(), autoPowerOn);
        EXPECT_EQ(window.rtlSdrDevice()->isStreaming(), autoPowerOn);
        EXPECT_EQ(window.rtlSdrDevice()->squelchDb(), -60.0f);
        if (!autoPowerOn) continue;
        ASSERT_TRUE(pumpEventsUntil([&] { return radio->heardLevel() > 0.3f; }));
        EXPECT_EQ(tuner->iqMonitor().historySize(), 0u) << "the radio holds the slot";
        // The window goes while the dongle streams: no callback may reach its pages.
    }
}

// With the radio playing 100.0 MHz, the tuner's TUNE retuned the dongle to
// 98.7 MHz under it and a DVB-T scan took it, while the radio kept "POWER:
// ON 100.0 MHz FM" over noise and the RTL-SDR row named neither.
TEST(SdrRadioWidget, AFeatureThatTakesTheDongleTurnsTheRadioOffAndSaysWho) {
    SdrDongle dongle;
    RTLSDRDevice& device = *dongle.device;
    SDRRadioWidget radio(&device);
    SDRTunerWidget tuner(&device);
    auto row = [&] { return rtlSdrStatusText(device.activity(), device.deviceInfo()); };
    radio.entry()->setText("100.0");
    radio.onManualTune();
    radio.onPowerToggle();
    ASSERT_TRUE(radio.isPowered());
    EXPECT_EQ(row(), "Active | AM/FM Radio 100.0 MHz streaming  24-1766 MHz");

    // The tuner, off, leaves the playing radio alone and says who has the dongle.
    tuner.frequencySpin()->setValue(98.7);
    tuner.onTuneClicked();
    EXPECT_EQ(tuner.status()->text(), "SDR busy: AM/FM Radio");
    EXPECT_EQ(device.centerFrequencyHz(), 100e6);

    // Powered on, it takes the dongle to what it shows; the radio goes off.
    tuner.onPowerToggle();
    ASSERT_TRUE(tuner.isPowered());
    EXPECT_EQ(tuner.status()->text(), "SDR Active (taken from AM/FM Radio)");
    EXPECT_EQ(tuner.frequencyLabel()->text(), tunerFrequencyText(98.7));
    ASSERT_TRUE(pumpEventsUntil([&] { return !radio.isPowered(); }));
    EXPECT_EQ(radio.power()->text(), "POWER: OFF");
    EXPECT_EQ(radio.readoutText(), "100.0 MHz FM - SDR taken by SDR Tuner");
    EXPECT_EQ(row(), "Active | SDR Tuner 98.7 MHz streaming  24-1766 MHz");

    // The radio on again takes it back to its own station.
    radio.onPowerToggle();
    ASSERT_TRUE(radio.isPowered());
    EXPECT_EQ(radio.readoutText(), "100.0 MHz FM");
    EXPECT_EQ(device.centerFrequencyHz(), 100e6);
    ASSERT_TRUE(pumpEventsUntil([&] { return !tuner.isPowered(); }));
    EXPECT_EQ(tuner.status()->text(), "SDR taken by AM/FM Radio");
    EXPECT_EQ(row(), "Active | AM/FM Radio 100.0 MHz streaming  24-1766 MHz");

    // A DVB-T scan takes it too: the radio goes off, the row follows the scan.
    DVBTScanEngine engine(&device);
    engine.startScan("Europe VHF III (7 MHz)");
    ASSERT_TRUE(pumpEventsUntil([&] { return !radio.isPowered(); }));
    EXPECT_EQ(radio.readoutText(), "100.0 MHz FM - SDR taken by DVB-T Scan");
    ASSERT_TRUE(pumpEventsUntil([&] { return !device.isAudioOutputOpen(); })) << "no sound over the scan";
    ASSERT_TRUE(pumpEventsUntil([&] { return row().contains("scanning"); }));
    EXPECT_TRUE(row().startsWith("Active | DVB-T Scan 1")) << row().toStdString();
    engine.stopScan();
    EXPECT_EQ(row(), "Active | FM 100.0 MHz idle  24-1766 MHz") << "given back, to no one";
    radio.onPowerToggle();
    EXPECT_TRUE(radio.isPowered()) << "free again";
    radio.onPowerToggle();
}

// A dongle whose reads failed used to leave the radio "POWER: ON" with a
// silent speaker and nothing said. It goes off, gives the dongle and the
// sound back and says why on its readout, at power-on or after a while.
TEST(SdrRadioWidget, AStreamThatEndsByItselfTurnsTheRadioOffAndSaysWhy) {
    const struct {
        const char* name;
        int okReads;
    } kCases[] = {{"fails-at-power-on", 0}, {"fails-after-a-while", 300}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SdrDongle dongle;
        SDRRadioWidget radio(dongle.device.get());
        radio.entry()->setText("100.0");
        radio.onManualTune();
        for (int round = 0; round < 2; ++round) {
            dongle.api->failReadsAfter(round == 0 ? c.okReads : 0, -1);
            radio.onPowerToggle();
            ASSERT_TRUE(pumpEventsUntil([&] { return !radio.isPowered(); }, 30000));
            EXPECT_EQ(radio.power()->text(), "POWER: OFF");
            EXPECT_EQ(radio.readoutText(),
                      "100.0 MHz FM - SDR stream ended - Read error: -1 (USB input/output error)");
            EXPECT_FALSE(dongle.device->isStreaming());
            EXPECT_FALSE(dongle.device->isAudioOutputOpen());
            EXPECT_EQ(dongle.device->holderName(), "");
        }
    }
}
