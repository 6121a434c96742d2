// SDR tab test bed: hosts one SDR feature tab on a replayed or generated
// dongle, applies a settings file the way the main window's registration
// does, runs a timed script of clicks, typing and wheel turns, and at exit
// prints the visible labels, the tab's own state and the dongle's state and
// calls (reads counted by size) as JSON.
//
//   quorvel-sdr-testbed --tab adsb --iq adsb.cu8 --script start.txt --state state.json
//   quorvel-sdr-testbed --tab radio --carriers stations.txt \
//       --settings radio.ini --script script.txt --run-ms 1500 \
//       --wav out.wav --screenshot shot.png --state state.json
//
// Dongle: --iq FILE (unsigned 8-bit IQ, looping), --carriers FILE (see
// tovrin.device.rtlsdr.carriers.h), or else the process's choice
// (QELT_RTLSDR_IQ_FILE, QELT_RTLSDR_CARRIERS, librtlsdr). Replays are paced
// at the tuned rate and take QELT_RTLSDR_OPEN_RESULT and
// QELT_RTLSDR_FAIL_READS_AFTER as the program's do. --tuner r820t|e4000 picks the replay's gain table. The
// dongle is brought up as the main window does: 240 kS/s, 98.7 MHz, WFM,
// 42 dB.
// --tab dvbt-viewer watches the channel given as --channel NUMBER:MHZ with
// the DVB-T video pipeline (ffmpeg from QELT_FFMPEG or the usual places).
// --tab dvbt hosts the Digital TV tab (region list, SCAN, channel list,
// WATCH); its state is the window summary's "digitalTv" plus the scans
// completed.
// --tab atsc and --tab dvbt2 host the broadcast scanners; --channel
// NUMBER:MHZ watches that channel once the settings are applied, and a
// script's click:SCAN US CHANNELS (or SCAN EU CHANNELS) scans the generated
// band; their state says scanComplete once the completion showed.
// --until KEY ends the run once the tab's state has KEY true or non-zero
// (exit 1 when --run-ms passes first).
// Audio: --wav FILE, else QELT_AUDIO_OUTPUT_WAV, else a silent output.
// --log FILE writes the run's log lines as the program writes its log file.
// Script, one action per line ('#' starts a comment), run in order, each at
// its milliseconds after start-up at the earliest:
//   @<ms> click:TEXT        the visible button whose text is TEXT
//   @<ms> type:TEXT         into the first visible entry (a spin box reads it)
//   @<ms> key:Return        to the first visible entry
//   @<ms> select:TEXT       the visible choice box item TEXT
//   @<ms> row:TEXT          the first row of the visible list whose first column reads TEXT
//   @<ms> wait:KEY          hold the lines after it until the tab's state has KEY
//                           true or non-zero (a wait still open at the end fails the run)
//   @<ms> apply:KEY=VALUE   stores the setting and runs the tab's applier, as
//                           the gear dialog's Apply does (apply: alone only runs it)
//   @<ms> wheel:X,Y,DY      on the tab
//   @<ms> press:X,Y | move:X,Y | release:X,Y   on the tab
// A new SDR tab joins by writing one SdrTab adapter and one line in
// tabRegistry(). Exit codes: 0 done, 1 an output or action failed, 2 bad
// command line or unreadable input, 3 no dongle.
#include "quorvel.config.manager.h"
#include "tovrin.atsc.scanner.h"
#include "tovrin.dvbt2.scanner.h"
#include "sdr.dongle.h"
#include "testbed.common.h"
#include "testbed.log.h"
#include "testbed.script.h"
#include "tovrin.adsb.radar.tab.h"
#include "tovrin.adsb.receiver.h"
#include "tovrin.adsb.tracker.h"
#include "tovrin.audio.output.h"
#include "tovrin.device.rtlsdr.carriers.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.dvbt.demod.pipeline.h"
#include "tovrin.dvbt.scanner.widget.h"
#include "tovrin.dvbt.video.viewer.h"
#include "tovrin.sdr.radio.h"
#include "tovrin.sdr.tuner.h"
#include "tovrin.sdr.vision.h"
#include "tovrin.settings.store.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QProgressBar>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testbed;

namespace {

// ---------------------------------------------------------------- adapters

// One SDR tab as the test bed drives it; GUI thread only.
class SdrTab {
public:
    virtual ~SdrTab() = default;
    virtual QWidget* widget() = 0;
    virtual QString featureId() const = 0;
    virtual QList<SettingSpec> rows() const = 0;
    // What the main window does with the tab's settings at registration.
    virtual void apply(FeatureSettings& settings) = 0;
    virtual QJsonObject state() const = 0;
};

class TunerTab : public SdrTab {
public:
    explicit TunerTab(RTLSDRDevice* device) : m_device(device), m_tuner(device) {}
    QWidget* widget() override { return &m_tuner; }
    QString featureId() const override { return QStringLiteral("SdrTuner"); }
    QList<SettingSpec> rows() const override { return sdrTunerSettingSpecs(); }
    void apply(FeatureSettings& settings) override { applySdrTunerSettings(&m_tuner, m_device, settings); }
    QJsonObject state() const override {
        return QJsonObject{{"powered", m_tuner.isPowered()},
                           {"scanning", m_tuner.isScanning()},
                           {"historySamples", static_cast<qint64>(m_tuner.iqMonitor().historySize())},
                           {"levelDb", m_tuner.iqMonitor().levelDb()},
                           {"signalDisplay", m_tuner.signalDisplayShown()}};
    }

private:
    RTLSDRDevice* m_device;
    SDRTunerWidget m_tuner;
};

class RadioTab : public SdrTab {
public:
    explicit RadioTab(RTLSDRDevice* device) : m_device(device), m_radio(device) {}
    QWidget* widget() override { return &m_radio; }
    QString featureId() const override { return QStringLiteral("AmFmRadio"); }
    QList<SettingSpec> rows() const override { return amFmRadioSettingSpecs(); }
    void apply(FeatureSettings& settings) override {
        applyAmFmRadioSettings(&m_radio, m_device, settings);
        if (m_radio.autoPowerOn() && !m_radio.isPowered()) m_radio.onPowerToggle();
    }
    QJsonObject state() const override {
        return QJsonObject{{"powered", m_radio.isPowered()},
                           {"band", m_radio.currentBand() == kRadioAm ? "AM" : "FM"},
                           {"frequencyHz", m_radio.frequency()},
                           {"readout", m_radio.readoutText()},
                           {"volume", m_radio.volumeLevel()},
                           {"dialAngle", m_radio.dialAngleDeg()},
                           {"needle", m_radio.needle()},
                           {"shownDb", m_radio.shownDb()}};
    }

private:
    RTLSDRDevice* m_device;
    SDRRadioWidget m_radio;
};

// The ADS-B Radar page as the window assembles it (tracker, receiver,
// radar, panel). Its registry lookups go where the configuration says
// (QUORVELTOVRIN_SPEC_ADSB_LOOKUP_URL names a local server).
class AdsbRadarTestbedTab : public SdrTab {
public:
    explicit AdsbRadarTestbedTab(RTLSDRDevice* device)
        : m_tab(device, &m_owner, [this](const QString& line) { m_console.append(line); }) {}
    QWidget* widget() override { return m_tab.page(); }
    QString featureId() const override { return QStringLiteral("AdsbRadar"); }
    QList<SettingSpec> rows() const override { return adsbRadarSettingSpecs(); }
    void apply(FeatureSettings& settings) override { m_tab.applySettings(settings); }
    QJsonObject state() const override {
        QJsonObject state = adsbRadarSummary(m_tab.page());
        state["tracks"] = static_cast<qint64>(m_tab.tracker()->trackCount());
        state["validMessages"] = static_cast<qint64>(m_tab.receiver()->validMessages());
        state["console"] = m_console;
        return state;
    }

private:
    QObject m_owner;
    QJsonArray m_console;
    ADSBRadarTab m_tab;
};

class VisionTab : public SdrTab {
public:
    explicit VisionTab(RTLSDRDevice* device) : m_vision(device) {}
    QWidget* widget() override { return &m_vision; }
    QString featureId() const override { return QStringLiteral("RfVision"); }
    QList<SettingSpec> rows() const override { return rfVisionSettingSpecs(); }
    void apply(FeatureSettings& settings) override { applyRfVisionSettings(&m_vision, settings); }
    QJsonObject state() const override {
        return QJsonObject{{"running", m_vision.isRunning()},
                           {"mode", m_vision.mode()},
                           {"caption", visionModeCaption(m_vision.mode())},
                           {"brightness", m_vision.brightnessGain()},
                           {"blocksDrawn", static_cast<qint64>(m_vision.blocksDrawn())}};
    }

private:
    RFVisionWidget m_vision;
};

// The channel --channel names, for the DVB-T viewer (channel 0: none).
DVBTChannel& requestedChannel() {
    static DVBTChannel channel;
    return channel;
}

class DvbtViewerTab : public SdrTab {
public:
    explicit DvbtViewerTab(RTLSDRDevice* device) : m_pipeline(device), m_viewer(&m_pipeline) {}
    QWidget* widget() override { return &m_viewer; }
    QString featureId() const override { return QStringLiteral("DvbtViewer"); }
    QList<SettingSpec> rows() const override { return {}; }
    void apply(FeatureSettings&) override {
        if (requestedChannel().channel > 0) m_viewer.viewChannel(requestedChannel());
    }
    QJsonObject state() const override {
        const QImage frame = m_viewer.videoWidget()->frame();
        bool grey = !frame.isNull();
        for (int y = 0; grey && y < frame.height(); ++y)
            for (int x = 0; grey && x < frame.width(); ++x) {
                const QRgb p = frame.pixel(x, y);
                grey = qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
            }
        return QJsonObject{{"viewing", m_pipeline.isActive()},
                           {"status", m_viewer.statusLabel()->text()},
                           {"framesEmitted", static_cast<qint64>(m_pipeline.framesEmitted())},
                           {"framesDropped", static_cast<qint64>(m_pipeline.framesDropped())},
                           {"droppedIQBytes", static_cast<qint64>(m_pipeline.droppedIQBytes())},
                           {"droppedWriteBytes", static_cast<qint64>(m_pipeline.droppedWriteBytes())},
                           {"showingFrame", m_viewer.videoWidget()->hasFrame()},
                           {"message", m_viewer.videoWidget()->message()},
                           {"frameSize", QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())},
                           {"frameGrey", grey},
                           {"frameTopLeft", frame.isNull() ? -1 : qRed(frame.pixel(0, 0))}};
    }

private:
    DVBTDemodPipeline m_pipeline;
    DVBTVideoViewer m_viewer;
};

// The Digital TV tab: SCAN, the channel list, WATCH and its two pages.
class DvbtScannerTab : public SdrTab {
public:
    explicit DvbtScannerTab(RTLSDRDevice* device) : m_scanner(device) {
        QObject::connect(m_scanner.scanEngine(), &DVBTScanEngine::scanComplete, [this] { ++m_scansCompleted; });
    }
    QWidget* widget() override { return &m_scanner; }
    QString featureId() const override { return QStringLiteral("DvbtScanner"); }
    QList<SettingSpec> rows() const override { return dvbtScannerSettingSpecs(); }
    void apply(FeatureSettings& settings) override { applyDvbtScannerSettings(&m_scanner, settings); }
    QJsonObject state() const override {
        QJsonObject state = dvbtScannerSummary(m_scanner);
        state["scansCompleted"] = m_scansCompleted;
        state["framesEmitted"] = static_cast<qint64>(m_scanner.demodPipeline()->framesEmitted());
        return state;
    }

private:
    DVBTScannerWidget m_scanner;
    int m_scansCompleted = 0;
};

// The ATSC or DVB-T2 scanner; --channel watches on apply.
template <typename Page>
class BroadcastScannerTab : public SdrTab {
public:
    BroadcastScannerTab(RTLSDRDevice* device, const char* featureId, QList<SettingSpec> (*rows)(),
                        void (*applier)(Page*, FeatureSettings&))
        : m_page(device), m_featureId(featureId), m_rows(rows), m_applier(applier) {}
    QWidget* widget() override { return &m_page; }
    QString featureId() const override { return QString::fromLatin1(m_featureId); }
    QList<SettingSpec> rows() const override { return m_rows(); }
    void apply(FeatureSettings& settings) override {
        m_applier(&m_page, settings);
        if (requestedChannel().channel <= 0) return;
        TvScanChannel channel;
        channel.channel = requestedChannel().channel;
        channel.frequencyHz = requestedChannel().frequencyHz;
        m_page.watchChannel(channel);
    }
    QJsonObject state() const override {
        QJsonObject state = tvScannerSummary(m_page);
        state["scanComplete"] = !m_page.isScanning() && m_page.progress()->format().contains(QStringLiteral("omplete:"));
        return state;
    }

private:
    Page m_page;
    const char* m_featureId;
    QList<SettingSpec> (*m_rows)();
    void (*m_applier)(Page*, FeatureSettings&);
};

using TabFactory = std::function<std::unique_ptr<SdrTab>(RTLSDRDevice*)>;

// Every SDR tab the test bed can host, by its --tab name.
const std::map<QString, TabFactory>& tabRegistry() {
    static const std::map<QString, TabFactory> registry = {
        {QStringLiteral("tuner"), [](RTLSDRDevice* d) { return std::make_unique<TunerTab>(d); }},
        {QStringLiteral("radio"), [](RTLSDRDevice* d) { return std::make_unique<RadioTab>(d); }},
        {QStringLiteral("adsb"),
         [](RTLSDRDevice* d) {
             ConfigurationManager::instance().processEnvironmentOverrides("QUORVELTOVRIN");
             return std::make_unique<AdsbRadarTestbedTab>(d);
         }},
        {QStringLiteral("vision"), [](RTLSDRDevice* d) { return std::make_unique<VisionTab>(d); }},
        {QStringLiteral("dvbt-viewer"), [](RTLSDRDevice* d) { return std::make_unique<DvbtViewerTab>(d); }},
        {QStringLiteral("atsc"),
         [](RTLSDRDevice* d) {
             return std::make_unique<BroadcastScannerTab<ATSCScannerWidget>>(d, "AtscScanner", atscScannerSettingSpecs,
                                                                             applyAtscScannerSettings);
         }},
        {QStringLiteral("dvbt2"),
         [](RTLSDRDevice* d) {
             return std::make_unique<BroadcastScannerTab<DVBT2ScannerWidget>>(
                 d, "Dvbt2Scanner", dvbt2ScannerSettingSpecs, applyDvbt2ScannerSettings);
         }},
        {QStringLiteral("dvbt"), [](RTLSDRDevice* d) { return std::make_unique<DvbtScannerTab>(d); }},
    };
    return registry;
}

// ---------------------------------------------------------------- report

QJsonArray visibleTexts(QWidget* tab) {
    QJsonArray out;
    for (QWidget* child : tab->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(tab)) continue;
        if (auto* label = qobject_cast<QLabel*>(child)) out.append(label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(child)) out.append(QStringLiteral("[%1]").arg(button->text()));
    }
    return out;
}

QJsonObject dongleState(const RTLSDRDevice& device) {
    return QJsonObject{{"connected", device.isConnected()},
                       {"streaming", device.isStreaming()},
                       {"centerHz", device.centerFrequencyHz()},
                       {"sampleRate", static_cast<qint64>(device.sampleRate())},
                       {"demodMode", static_cast<int>(device.demodMode())},
                       {"gainDb", device.gainDb()},
                       {"manualGain", device.manualGain()},
                       {"holder", QString::fromStdString(device.holderName())},
                       {"squelchDb", device.squelchDb()},
                       {"volume", device.volume()},
                       {"ownerMode", sdrDeviceModeName(device.ownerMode())},
                       {"audioOutputOpen", device.isAudioOutputOpen()},
                       {"tuner", QString::fromStdString(device.deviceInfo().tunerName)}};
}

}  // namespace

int main(int argc, char** argv) {
    const TestbedEnvironment environment;
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Hosts one SDR tab on a replayed dongle and records what it shows."));
    parser.addHelpOption();
    QStringList names;
    for (const auto& entry : tabRegistry()) names << entry.first;
    parser.addOptions({
        {"tab", QStringLiteral("Tab to host: %1.").arg(names.join(QLatin1Char('|'))), "name"},
        {"list-tabs", "Print the tab names and exit."},
        {"iq", "Unsigned 8-bit IQ file to replay.", "file"},
        {"carriers", "Carrier file to generate from.", "file"},
        {"tuner", "Replay tuner: r820t or e4000 (default r820t).", "kind", "r820t"},
        {"settings", "Settings file of key=value lines for the tab.", "file"},
        {"script", "Timed actions.", "file"},
        {"run-ms", "Run this long (default: 300 ms after the last action).", "ms"},
        {"until", "Run until this field of the tab's state is true or non-zero, at most --run-ms.", "key"},
        {"size", "Widget size WIDTHxHEIGHT (default 900x640).", "size", "900x640"},
        {"wav", "Write the radio's audio to this WAV file.", "file"},
        {"screenshot", "PNG screenshot of the tab at exit.", "file"},
        {"state", "Write the JSON report here instead of standard output.", "file"},
        {"channel", "Channel to watch on the dvbt-viewer, atsc or dvbt2 tab: NUMBER:MHZ.", "channel"},
        {"log", "Write the log lines to this file, as the program writes its log.", "file"},
    });
    parser.process(app);
    if (parser.isSet("list-tabs")) {
        std::printf("%s\n", qPrintable(names.join(QLatin1Char('\n'))));
        return kExitDone;
    }
    auto badInput = [](const QString& why) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return kExitBadInput;
    };
    const auto factory = tabRegistry().find(parser.value("tab"));
    if (factory == tabRegistry().end())
        return badInput(QStringLiteral("unknown --tab \"%1\"; available: %2").arg(parser.value("tab"), names.join(", ")));
    const QStringList size = parser.value("size").split(QLatin1Char('x'));
    const int width = size.value(0).toInt(), height = size.value(1).toInt();
    if (size.size() != 2 || width <= 0 || height <= 0) return badInput("bad --size; expected WIDTHxHEIGHT");
    const QString tunerKind = parser.value("tuner");
    if (tunerKind != "r820t" && tunerKind != "e4000") return badInput("bad --tuner; expected r820t or e4000");

    if (parser.isSet("channel")) {
        const QStringList parts = parser.value("channel").split(QLatin1Char(':'));
        bool numberOk = false, mhzOk = false;
        requestedChannel().channel = parts.value(0).toInt(&numberOk);
        requestedChannel().frequencyHz = parts.value(1).toDouble(&mhzOk) * 1e6;
        if (parts.size() != 2 || !numberOk || !mhzOk || requestedChannel().channel <= 0)
            return badInput("bad --channel; expected NUMBER:MHZ");
    }

    std::map<QString, QString> settingsValues;
    std::vector<ScriptLine> script;
    QString error;
    if (parser.isSet("settings") && !readSettingsFile(parser.value("settings"), &settingsValues, &error))
        return badInput(error);
    if (parser.isSet("script") && !readScript(parser.value("script"), &script, &error)) return badInput(error);
    for (const QString& file : {parser.value("iq"), parser.value("carriers")})
        if (!file.isEmpty() && !QFile::exists(file)) return badInput(QStringLiteral("cannot read %1").arg(file));

    RtlSdrReplayOptions options;
    options.paced = true;
    if (tunerKind == "e4000") {
        options.tuner = RtlSdrTunerKind::E4000;
        options.gainsTenthsDb = testing::kE4000GainsTenths;
    }
    std::shared_ptr<IRtlSdrApi> api;
    if (parser.isSet("iq")) api = RtlSdrReplayApi::fromFile(parser.value("iq").toStdString(), options);
    else if (parser.isSet("carriers")) api = carrierReplayFromFile(parser.value("carriers").toStdString(), options);
    else api = defaultRtlSdrApi();
    // A file or carriers given here fail as the program's own replay would.
    if (parser.isSet("iq") || parser.isSet("carriers"))
        applyRtlSdrReplayEnvironment(static_cast<RtlSdrReplayApi&>(*api));
    std::shared_ptr<IAudioOutput> audio;
    if (parser.isSet("wav")) audio = std::make_shared<WavFileAudioOutput>(parser.value("wav").toStdString());
    else if (!qEnvironmentVariableIsEmpty(kAudioWavFileEnv)) audio = createDefaultAudioOutput();
    else audio = std::make_shared<FakeAudioOutput>();

    // Before the dongle's driver exists, so its first lines are kept.
    const LogFile logFile(parser.value("log"));
    auto device = std::make_unique<RTLSDRDevice>(api, audio);
    if (!device->connect(0)) {
        std::fprintf(stderr, "no dongle: %s\n", device->lastError().c_str());
        return kExitUnavailable;
    }
    // As the main window brings the dongle up.
    device->setSampleRate(240000);
    device->setFrequency(98.7e6);
    device->setDemodMode(DemodMode::WFM);
    device->setGain(42.0);
    auto* replay = dynamic_cast<RtlSdrReplayApi*>(api.get());
    if (replay) replay->clearCalls();

    bool failed = false;
    std::unique_ptr<SdrTab> tab = factory->second(device.get());
    FeatureSettings settings(tab->featureId(), tab->featureId());
    for (const SettingSpec& row : tab->rows())
        if (row.type != SettingSpec::Section) settings.registerDefault(row.key, row.defaultValue);
    QJsonObject report{{"tab", parser.value("tab")}, {"platform", QGuiApplication::platformName()}};
    const auto storeSetting = [&settings](const QString& key, const QString& text) {
        const QVariant like = FeatureSettings::registeredDefault(settings.featureId(), key);
        QVariant typed;
        if (!like.isValid() || !restoreSettingType(QVariant(text), like, &typed)) {
            std::fprintf(stderr, "setting %s=%s is not one of the tab's or not of its type\n", qPrintable(key),
                         qPrintable(text));
            return false;
        }
        settings.setValue(key, typed);
        return true;
    };
    for (const auto& [key, text] : settingsValues)
        if (!storeSetting(key, text)) failed = true;
    tab->apply(settings);
    QWidget* widget = tab->widget();
    widget->resize(width, height);
    widget->show();

    // A condition, not a time: a slow step on a loaded machine only makes
    // the run longer.
    const auto stateHas = [&tab](const QString& key) {
        const QJsonValue value = tab->state().value(key);
        return value.isBool() ? value.toBool() : value.toDouble() != 0;
    };
    QJsonArray actions;
    int lastMs = 0;
    for (const ScriptLine& line : script) lastMs = std::max(lastMs, line.atMs);
    QElapsedTimer clock;
    clock.start();
    size_t next = 0;
    qint64 lateMs = 0;  // how far behind its times the script ran
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (; next < script.size() && clock.elapsed() >= script[next].atMs; ++next) {
            const QString& action = script[next].action;
            if (action.startsWith(QLatin1String("wait:"))) {
                if (!stateHas(action.mid(5))) return;
                actions.append(QJsonObject{{"action", action}, {"ok", true}});
                continue;
            }
            lateMs = std::max<qint64>(lateMs, clock.elapsed() - script[next].atMs);
            if (action.startsWith(QLatin1String("apply:"))) {
                // As the gear dialog's Apply: store, then run the applier.
                const QString assignment = action.mid(6);
                const qsizetype equals = assignment.indexOf(QLatin1Char('='));
                const bool ok = assignment.isEmpty() ||
                                (equals > 0 && storeSetting(assignment.left(equals), assignment.mid(equals + 1)));
                if (ok) tab->apply(settings);
                actions.append(QJsonObject{{"action", action}, {"ok", ok}});
                if (!ok) failed = true;
                continue;
            }
            const QJsonObject result = runAction(widget, action);
            actions.append(result);
            if (!result.value("ok").toBool()) failed = true;
        }
        if (next >= script.size()) driver.stop();
    });
    driver.start();
    const int runMs = parser.isSet("run-ms") ? parser.value("run-ms").toInt() : lastMs + 300;
    const QString until = parser.value("until");
    bool met = false;
    // Every script line runs, late on a slow machine (a sanitizer build):
    // the run's time counts on from how far behind the script ran. A line
    // still waiting this long after the run's time fails the run.
    constexpr qint64 kLateLineGraceMs = 60000;
    for (;;) {
        settle(10);
        met = !until.isEmpty() && stateHas(until);
        const qint64 elapsed = clock.elapsed();
        if (next < script.size()) {
            if (elapsed >= runMs + kLateLineGraceMs) break;
            continue;
        }
        if (met || elapsed >= runMs + lateMs) break;
    }
    driver.stop();
    if (!until.isEmpty()) {
        report.insert("until", QJsonObject{{"key", until}, {"met", met}});
        failed = failed || !met;
    }
    if (next < script.size()) {
        report.insert("unfinished", script[next].action);
        failed = true;
    }

    QJsonObject out = report;
    out.insert("actions", actions);
    out.insert("labels", visibleTexts(widget));
    out.insert("tabState", tab->state());
    if (parser.isSet("screenshot")) {
        const bool ok = saveScreenshot(widget, parser.value("screenshot"));
        out.insert("screenshot", QJsonObject{{"path", parser.value("screenshot")}, {"ok", ok}});
        failed = failed || !ok;
    }
    out.insert("dongle", dongleState(*device));
    // The stream and the audio stop before the report, so a WAV file is whole.
    device->stopStreaming();
    device->stopAudioOutput();
    if (replay) {
        QJsonArray calls;
        for (const std::string& call : replay->callsWithout("read_sync")) calls.append(QString::fromStdString(call));
        out.insert("calls", calls);
        out.insert("reads", static_cast<qint64>(replay->calls().size() - replay->callsWithout("read_sync").size()));
        // How many reads of each size: a power scan's settling reads show here.
        QJsonObject readSizes;
        const std::string read = "read_sync ";
        for (const std::string& call : replay->calls()) {
            if (call.rfind(read, 0) != 0) continue;
            const QString size = QString::fromStdString(call.substr(read.size()));
            readSizes[size] = readSizes[size].toInt() + 1;
        }
        out.insert("readSizes", readSizes);
    }
    tab.reset();

    if (!writeReport(out, parser.value("state"))) failed = true;
    return failed ? kExitFailed : kExitDone;
}
