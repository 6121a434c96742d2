// Instrument test bed: hosts one instrument tab with its settings and
// applier, feeds it EMF readings from a worker thread (as the meter's thread
// does) and temperatures from the GUI thread (as the companion's alerts do),
// presses its buttons by text, then prints every visible label text and
// writes a screenshot.
//
//   quorvel-instrument-testbed --instrument fieldpod --size 1280x720 \
//       --settings fieldpod.ini --readings emf.txt --temperatures temps.txt \
//       --press "■ DISARM@1500" --screenshot shot.png
//
// Reading file, one item per line ('#' starts a comment):
//   <emf mG> <ef V/m>      one reading (blanks or a comma between the numbers)
//   @<ms>                  pause before the next item
//   !press:<button text>   press a button, on the GUI thread, in file order
//   !wait-label:<pattern>  wait (at most 60 s) until a visible label matches
//                          the regular expression; a run that never shows it fails
// Temperature file: the same with one number, °C, per reading line.
// What a reading line means to each instrument: the EMF total (and the
// electric field) for WordGen, Field Pod, Cold Spot and Tesla Field; one
// event for the timeline, "<lane 0..8> <seconds>". EVP, Laser Grid,
// Geophone, Skeleton Camera and QDM Camera take no readings (they run
// from presses; the cameras and the microphone come from
// QELT_CAMERA_DEVICES and QELT_AUDIO_INPUT, the camera tabs' people from
// QELT_POSE_SCRIPT).
// --press TEXT@MS (repeatable) presses a button MS after feeding starts;
// --script FILE runs timed actions in the SDR test bed's syntax (testbed.script.h:
// "@<ms> click:Play", "@<ms> select:<item>", ...) from the same start;
// --wait-label TEXT then waits until a label shows TEXT (camera tabs).
// "generator" hosts the "Frequency Generator" dock's panel; its sound goes
// where QELT_GENERATOR_OUTPUT_WAV says, and its console lines are printed
// as "console: <line>", as are the camera tabs' (a start that failed, a
// camera lost).
// --log FILE writes the run's log lines as the program writes its log file.
// Settings file: key=value lines of the instrument's feature settings; the
// applier runs once with them (defaults where the file says nothing).
// Speech goes to espeak-ng; set QELT_SPEECH_DIR to keep it off the sound card.
//
// A new instrument joins with one line in instrumentRegistry(). Exit codes:
// 0 done, 1 an output or a press failed, 2 bad command line or a malformed
// or unreadable input line (named on stderr), 3 instrument unavailable here.
#include "quorvel.thread.post.qt.h"
#include "testbed.instrument.h"
#include "testbed.log.h"
#include "testbed.script.h"
#include "tovrin.frequency.dock.h"
#include "tovrin.feature.rows.h"
#include "tovrin.paranormal.coldspot.h"
#include "tovrin.paranormal.evp.recorder.h"
#include "tovrin.paranormal.fieldpod.h"
#include "tovrin.paranormal.geophone.h"
#include "tovrin.paranormal.lasergrid.h"
#include "tovrin.paranormal.skeleton.camera.h"
#include "tovrin.paranormal.qdm.camera.h"
#include "tovrin.paranormal.tesla.field.h"
#include "tovrin.paranormal.timeline.h"
#include "tovrin.paranormal.wordgen.h"
#include "tsan.display.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <variant>
#include <vector>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testbed;

namespace {

// How long --wait-label and a feed's !wait-label wait for their text.
constexpr int kWaitLabelMs = 60000;

// ---------------------------------------------------------------- instruments

// One instrument tab as the main window registers it: page, feature settings
// with the rows' defaults, applier. reading() runs on the worker thread.
class TestbedInstrument {
public:
    virtual ~TestbedInstrument() = default;
    virtual QWidget* widget() = 0;
    virtual FeatureSettings& settings() = 0;
    virtual void apply() = 0;
    // False: reading lines are refused (the tab takes none).
    virtual bool takesReadings() const = 0;
    virtual void reading(double emfMg, double efVm) = 0;
    // False: temperature lines are refused (the tab takes none).
    virtual bool takesTemperatures() const = 0;
    virtual void temperature(double celsius) = 0;
};

template <typename Widget>
class InstrumentTab : public TestbedInstrument {
public:
    using Applier = void (*)(Widget*, FeatureSettings&);
    InstrumentTab(const char* featureId, const char* title, const QList<SettingSpec>& rows, Applier applier)
        : m_settings(QString::fromUtf8(featureId), QString::fromUtf8(title)), m_applier(applier) {
        for (const SettingSpec& row : rows)
            if (row.type != SettingSpec::Section) m_settings.registerDefault(row.key, row.defaultValue);
        // A camera tab's console lines (a start that failed, a camera lost).
        if constexpr (requires { m_widget.setConsoleCallback(nullptr); })
            m_widget.setConsoleCallback([](const QString& line) { std::printf("console: %s\n", qPrintable(line)); });
    }
    QWidget* widget() override { return &m_widget; }
    FeatureSettings& settings() override { return m_settings; }
    void apply() override { m_applier(&m_widget, m_settings); }
    // Each tab's own reading entry, as the window's fan-outs call it.
    bool takesReadings() const override {
        return requires(Widget& w) { w.onEMFReading(0.0, 0.0); } || requires(Widget& w) { w.onEMFReading(0.0); } ||
               requires(Widget& w) { w.onEFReading(0.0, 0.0); } || std::is_same_v<Widget, AnomalyTimelineWidget>;
    }
    void reading(double emfMg, double efVm) override {
        if constexpr (requires { m_widget.onEMFReading(emfMg, efVm); }) m_widget.onEMFReading(emfMg, efVm);
        else if constexpr (requires { m_widget.onEMFReading(emfMg); }) m_widget.onEMFReading(emfMg);
        else if constexpr (requires { m_widget.onEFReading(efVm, emfMg); }) m_widget.onEFReading(efVm, emfMg);
        else if constexpr (std::is_same_v<Widget, AnomalyTimelineWidget>)
            m_widget.appendEvent(TimelineEvent{static_cast<int32_t>(emfMg), efVm});
    }
    bool takesTemperatures() const override { return requires(Widget& w) { w.onTemperature(0.0); }; }
    void temperature(double celsius) override {
        if constexpr (requires { m_widget.onTemperature(celsius); }) m_widget.onTemperature(celsius);
    }

private:
    Widget m_widget;
    FeatureSettings m_settings;
    Applier m_applier;
};

// The "Frequency Generator" dock's panel: no feature settings, no feeds.
class GeneratorDock : public TestbedInstrument {
public:
    GeneratorDock()
        : m_panel(createGeneratorAudioOutput(),
                  [](const QString& line) { std::printf("console: %s\n", qPrintable(line)); }),
          m_settings(QStringLiteral("FrequencyGenerator"), QStringLiteral("Frequency Generator")) {}
    QWidget* widget() override { return &m_panel; }
    FeatureSettings& settings() override { return m_settings; }
    void apply() override {}
    bool takesReadings() const override { return false; }
    void reading(double, double) override {}
    bool takesTemperatures() const override { return false; }
    void temperature(double) override {}

private:
    FrequencyGeneratorPanel m_panel;
    FeatureSettings m_settings;
};

using InstrumentFactory = std::function<std::unique_ptr<TestbedInstrument>()>;

// Every instrument the test bed can host, by its --instrument name.
const std::map<QString, InstrumentFactory>& instrumentRegistry() {
    static const std::map<QString, InstrumentFactory> registry = {
        {QStringLiteral("wordgen"),
         [] {
             return std::make_unique<InstrumentTab<WordGenWidget>>("WordGen", "WordGen", wordGenSettingSpecs(),
                                                                   &applyWordGenSettings);
         }},
        {QStringLiteral("fieldpod"),
         [] {
             return std::make_unique<InstrumentTab<FieldPodWidget>>("FieldPod", "Field Pod", fieldPodSettingSpecs(),
                                                                    &applyFieldPodSettings);
         }},
        {QStringLiteral("coldspot"),
         [] {
             return std::make_unique<InstrumentTab<ColdSpotWidget>>("ColdSpot", "Cold Spot", coldSpotSettingSpecs(),
                                                                    &applyColdSpotSettings);
         }},
        {QStringLiteral("tesla"),
         [] {
             return std::make_unique<InstrumentTab<TeslaFieldWidget>>("TeslaField", "Tesla Field",
                                                                      teslaFieldSettingSpecs(), &applyTeslaFieldSettings);
         }},
        {QStringLiteral("evp"),
         [] {
             return std::make_unique<InstrumentTab<EVPRecorderWidget>>("EvpRecorder", "EVP Recorder",
                                                                       evpRecorderSettingSpecs(), &applyEvpRecorderSettings);
         }},
        {QStringLiteral("timeline"),
         [] {
             return std::make_unique<InstrumentTab<AnomalyTimelineWidget>>("Timeline", "Anomaly Timeline",
                                                                           timelineSettingSpecs(), &applyTimelineSettings);
         }},
        {QStringLiteral("lasergrid"),
         [] {
             return std::make_unique<InstrumentTab<LaserGridWidget>>("LaserGrid", "Laser Grid", laserGridSettingSpecs(),
                                                                     &applyLaserGridSettings);
         }},
        {QStringLiteral("geophone"),
         [] {
             return std::make_unique<InstrumentTab<GeophoneWidget>>("Geophone", "Geophone", geophoneSettingSpecs(),
                                                                    &applyGeophoneSettings);
         }},
        {QStringLiteral("skeleton"),
         [] {
             return std::make_unique<InstrumentTab<SkeletonCameraWidget>>(
                 "SkeletonCamera", "Skeleton Camera", skeletonCameraSettingSpecs(), &applySkeletonCameraSettings);
         }},
        {QStringLiteral("generator"), [] { return std::make_unique<GeneratorDock>(); }},
        {QStringLiteral("qdmcamera"),
         [] {
             return std::make_unique<InstrumentTab<QDMCameraWidget>>("QdmCamera", "QDM Camera",
                                                                     qdmCameraSettingSpecs(), &applyQdmCameraSettings);
         }},
    };
    return registry;
}

// ---------------------------------------------------------------- inputs

struct ValueItem {
    std::vector<double> values;
};
struct PauseItem {
    int ms = 0;
};
struct PressItem {
    QString text;
};
struct WaitLabelItem {
    QRegularExpression pattern;
};
using FeedItem = std::variant<ValueItem, PauseItem, PressItem, WaitLabelItem>;

// Reads a feed file whose value lines hold exactly `columns` numbers. The
// first malformed line ends the read with its file name and number.
bool readFeedFile(const QString& path, int columns, std::vector<FeedItem>* out, QString* error) {
    return forEachFeedLine(path, columns == 2 ? QStringLiteral("reading") : QStringLiteral("temperature"),
                           [&](int lineNo, const QString& line) {
        auto malformed = [&](const QString& why) {
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(lineNo).arg(why);
            return false;
        };
        if (line.startsWith(QLatin1Char('@'))) {
            int ms = 0;
            if (!parsePause(line, &ms)) return malformed(QStringLiteral("bad pause \"%1\"").arg(line));
            out->emplace_back(PauseItem{ms});
            return true;
        }
        if (line.startsWith(QLatin1Char('!'))) {
            const QString action = line.mid(1).trimmed();
            if (action.startsWith(QLatin1String("wait-label:"))) {
                const QRegularExpression pattern(action.mid(11).trimmed());
                if (!pattern.isValid() || pattern.pattern().isEmpty())
                    return malformed(QStringLiteral("bad label pattern \"%1\"").arg(action.mid(11).trimmed()));
                out->emplace_back(WaitLabelItem{pattern});
                return true;
            }
            if (!action.startsWith(QLatin1String("press:")) || action.size() == 6)
                return malformed(
                    QStringLiteral("unknown action \"%1\"; expected !press:<button text> or !wait-label:<pattern>")
                        .arg(action));
            out->emplace_back(PressItem{action.mid(6).trimmed()});
            return true;
        }
        const QStringList fields = feedLineFields(line);
        if (fields.size() != columns)
            return malformed(QStringLiteral("expected %1 number(s), found \"%2\"").arg(columns).arg(line));
        ValueItem item;
        for (const QString& field : fields) {
            bool ok = false;
            const double value = field.toDouble(&ok);
            if (!ok || !std::isfinite(value)) return malformed(QStringLiteral("not a number: \"%1\"").arg(field));
            item.values.push_back(value);
        }
        out->emplace_back(std::move(item));
        return true;
    }, error);
}

struct TimedPress {
    QString text;
    int atMs = 0;
};

// "TEXT@MS"; the last '@' separates, so a button text may hold one.
bool parseTimedPress(const QString& spec, TimedPress* out) {
    const int at = spec.lastIndexOf(QLatin1Char('@'));
    bool ok = false;
    out->text = spec.left(at);
    out->atMs = spec.mid(at + 1).toInt(&ok);
    return at > 0 && ok && out->atMs >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    const TestbedEnvironment environment;
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Hosts one instrument tab and records what it shows."));
    parser.addHelpOption();
    QStringList names;
    for (const auto& entry : instrumentRegistry()) names << entry.first;
    parser.addOptions({
        {"instrument", QStringLiteral("Instrument to host: %1.").arg(names.join(QLatin1Char('|'))), "name"},
        {"list-instruments", "Print the instrument names and exit."},
        {"size", "Widget size WIDTHxHEIGHT (default 1280x720).", "size", "1280x720"},
        {"settings", "Settings file of key=value lines.", "file"},
        {"readings", "EMF reading file, fed from a worker thread.", "file"},
        {"temperatures", "Temperature file (°C), fed on the GUI thread.", "file"},
        {"press", "Press the button TEXT at MS after feeding starts; repeatable.", "text@ms"},
        {"script", "Timed actions (\"@<ms> click:TEXT\", \"@<ms> select:TEXT\", ...) from when feeding starts.", "file"},
        {"log", "Write the log lines to this file, as the program writes its log.", "file"},
        {"screenshot", "PNG screenshot of the tab at exit.", "file"},
        {"hold-ms", "Keep the tab up this long after feeding, before the labels are read.", "ms", "0"},
        {"wait-label", "Then wait (at most 60 s) until a visible label reads TEXT; a run that never shows it fails.",
         "text"},
    });
    parser.process(app);

    if (parser.isSet("list-instruments")) {
        std::printf("%s\n", qPrintable(names.join(QLatin1Char('\n'))));
        return kExitDone;
    }
    const auto factory = instrumentRegistry().find(parser.value("instrument"));
    if (factory == instrumentRegistry().end()) {
        std::fprintf(stderr, "unknown --instrument \"%s\"; available: %s\n", qPrintable(parser.value("instrument")),
                     qPrintable(names.join(QStringLiteral(", "))));
        return kExitBadInput;
    }
    int width = 0, height = 0;
    if (!parseWidgetSize(parser.value("size"), &width, &height)) {
        std::fprintf(stderr, "bad --size \"%s\"; expected WIDTHxHEIGHT\n", qPrintable(parser.value("size")));
        return kExitBadInput;
    }
    std::vector<TimedPress> presses;
    for (const QString& spec : parser.values("press")) {
        TimedPress press;
        if (!parseTimedPress(spec, &press)) {
            std::fprintf(stderr, "bad --press \"%s\"; expected TEXT@MS\n", qPrintable(spec));
            return kExitBadInput;
        }
        presses.push_back(press);
    }
    std::map<QString, QString> settingsValues;
    std::vector<FeedItem> readings, temperatures;
    std::vector<ScriptLine> script;
    QString error;
    if ((parser.isSet("script") && !readScript(parser.value("script"), &script, &error)) ||
        (parser.isSet("settings") && !readSettingsFile(parser.value("settings"), &settingsValues, &error)) ||
        (parser.isSet("readings") && !readFeedFile(parser.value("readings"), 2, &readings, &error)) ||
        (parser.isSet("temperatures") && !readFeedFile(parser.value("temperatures"), 1, &temperatures, &error))) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return kExitBadInput;
    }

    // Before the instrument exists, so its first lines are kept.
    const LogFile logFile(parser.value("log"));
    std::unique_ptr<TestbedInstrument> instrument = factory->second();
    const bool hasTemperatureValues =
        std::any_of(temperatures.begin(), temperatures.end(), [](const FeedItem& i) { return std::holds_alternative<ValueItem>(i); });
    const bool hasReadingValues =
        std::any_of(readings.begin(), readings.end(), [](const FeedItem& i) { return std::holds_alternative<ValueItem>(i); });
    if (hasReadingValues && !instrument->takesReadings()) {
        std::fprintf(stderr, "the %s instrument takes no readings\n", qPrintable(parser.value("instrument")));
        return kExitBadInput;
    }
    if (hasTemperatureValues && !instrument->takesTemperatures()) {
        std::fprintf(stderr, "the %s instrument takes no temperatures\n", qPrintable(parser.value("instrument")));
        return kExitBadInput;
    }
    if (!storeTypedSettings(instrument->settings(), settingsValues, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return kExitBadInput;
    }
    instrument->apply();

    QWidget* widget = instrument->widget();
    widget->resize(width, height);
    widget->show();
    settle(100);

    bool failed = false;
    auto press = [&](const QString& text) {
        QAbstractButton* button = findButtonByText(widget, text);
        if (!button || !button->isEnabled()) {
            std::fprintf(stderr, "no enabled button \"%s\"\n", qPrintable(text));
            failed = true;
            return;
        }
        button->click();
    };

    // Timed presses run from the event loop, whichever feed is waiting then;
    // the labels are read only once every one of them has run, however late
    // a loaded machine fires them.
    size_t pressesRun = 0;
    for (const TimedPress& p : presses) {
        QTimer::singleShot(p.atMs, widget, [&press, &pressesRun, text = p.text] {
            press(text);
            ++pressesRun;
        });
    }
    // Script lines run in file order, each at its time at the earliest.
    size_t scriptRun = 0;
    QElapsedTimer scriptClock;
    scriptClock.start();
    QTimer scriptDriver;
    scriptDriver.setInterval(10);
    QObject::connect(&scriptDriver, &QTimer::timeout, [&] {
        for (; scriptRun < script.size() && scriptClock.elapsed() >= script[scriptRun].atMs; ++scriptRun) {
            const QJsonObject result = runAction(widget, script[scriptRun].action);
            if (!result.value("ok").toBool()) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(script[scriptRun].action),
                             qPrintable(result.value("error").toString()));
                failed = true;
            }
        }
        if (scriptRun >= script.size()) scriptDriver.stop();
    });
    if (!script.empty()) scriptDriver.start();

    // GUI thread. A label that never shows fails the run.
    auto labelShown = [&](const QRegularExpression& pattern, bool giveUp) {
        const bool shown = !visibleLabelTexts(widget).filter(pattern).isEmpty();
        if (!shown && giveUp) {
            std::fprintf(stderr, "no label matching \"%s\" within %d ms\n", qPrintable(pattern.pattern()), kWaitLabelMs);
            failed = true;
        }
        return shown;
    };

    std::atomic<bool> readingsDone{false};
    std::thread worker([&] {
        for (const FeedItem& item : readings) {
            if (const auto* value = std::get_if<ValueItem>(&item)) instrument->reading(value->values[0], value->values[1]);
            else if (const auto* pause = std::get_if<PauseItem>(&item)) std::this_thread::sleep_for(std::chrono::milliseconds(pause->ms));
            else if (const auto* p = std::get_if<PressItem>(&item))
                callOnThreadAndWait(widget, [&press, text = p->text] { press(text); });
            else if (const auto* wait = std::get_if<WaitLabelItem>(&item)) {
                QElapsedTimer waited;
                waited.start();
                for (bool shown = false; !shown;) {
                    const bool giveUp = waited.elapsed() >= kWaitLabelMs;
                    callOnThreadAndWait(widget, [&] { shown = labelShown(wait->pattern, giveUp); });
                    if (giveUp) break;
                    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        }
        readingsDone.store(true);
    });
    for (const FeedItem& item : temperatures) {
        if (const auto* value = std::get_if<ValueItem>(&item)) instrument->temperature(value->values[0]);
        else if (const auto* pause = std::get_if<PauseItem>(&item)) settle(pause->ms);
        else if (const auto* p = std::get_if<PressItem>(&item)) press(p->text);
        else if (const auto* wait = std::get_if<WaitLabelItem>(&item)) {
            QElapsedTimer waited;
            waited.start();
            while (!labelShown(wait->pattern, waited.elapsed() >= kWaitLabelMs) && waited.elapsed() < kWaitLabelMs)
                settle(20);
        }
    }
    while (!readingsDone.load() || pressesRun < presses.size() || scriptRun < script.size()) settle(10);
    worker.join();
    settle(100);
    if (const int holdMs = parser.value("hold-ms").toInt(); holdMs > 0) settle(holdMs);
    if (parser.isSet("wait-label")) {
        // Camera tabs show their frames when they come, however slow the machine.
        const QString wanted = parser.value("wait-label");
        QElapsedTimer waited;
        waited.start();
        while (!visibleLabelTexts(widget).contains(wanted) && waited.elapsed() < kWaitLabelMs) settle(20);
        if (!visibleLabelTexts(widget).contains(wanted)) {
            std::fprintf(stderr, "no label \"%s\" within %d ms\n", qPrintable(wanted), kWaitLabelMs);
            failed = true;
        }
    }

    for (const QString& text : visibleLabelTexts(widget)) std::printf("label: %s\n", qPrintable(text));
    std::fflush(stdout);
    if (parser.isSet("screenshot") && !saveScreenshot(widget, parser.value("screenshot"))) {
        std::fprintf(stderr, "cannot write screenshot %s\n", qPrintable(parser.value("screenshot")));
        failed = true;
    }
    instrument.reset();  // its last lines (and a generator's WAV header) are written before the log closes
    return failed ? kExitFailed : kExitDone;
}
