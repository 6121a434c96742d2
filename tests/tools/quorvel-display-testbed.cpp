// Display test bed: hosts one spectrum display at a given size, feeds it
// sweeps from a text file (on the GUI thread or a worker thread), applies
// pointer, wheel and zoom actions and a settings file, then writes a
// screenshot, the display's own exports and a JSON dump of its state.
//
//   quorvel-display-testbed --display waterfall --size 1400x900 \
//       --sweeps sweeps.txt --feed worker --settings waterfall.ini \
//       --action wheel:700,400,120 --screenshot shot.png \
//       --export png:out.png --export svg:out.svg --state state.json
//
// Sweep file, one item per line ('#' starts a comment):
//   <startHz> <stopHz> <dBm> [<dBm> ...]   one sweep (blanks or commas between numbers)
//   @<ms>                                  pause before the next item
//   !<action>                              an action, run on the GUI thread in file order
// Actions (--action, repeatable; they run after the whole file):
//   wheel:X,Y,DY[,DX]   press:X,Y[,shift]   move:X,Y[,shift]   release:X,Y[,shift]
//   drag:X1,Y1,X2,Y2[,shift]   zoom-in   zoom-out   zoom-reset   zoom-range:START,STOP
// Settings file: key=value lines for the display's feature settings.
// The ADS-B radar (--display adsb-radar) takes its tracks from an IQ
// recording instead of sweeps: --iq FILE (2 MS/s unsigned 8-bit IQ),
// decoded and tracked as adsb-replay does, after the settings are applied.
//
// A new display joins by writing one TestbedDisplay adapter and one line in
// displayRegistry(). Exit codes: 0 done, 1 an output or action failed,
// 2 bad command line or unreadable input, 3 display unavailable here.
#include "quorvel.thread.post.qt.h"
#include "testbed.display.h"
#include "testbed.radar.display.h"
#include "tovrin.graphics.live.trace.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.spectrum3d.h"
#include "tovrin.graphics.waterfall.h"
#include "tovrin.graphics.waterfall.settings.h"
#include "tovrin.settings.store.h"
#include "testbed.common.h"
#include "tsan.display.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

using namespace QELTQuorvel;
using namespace QELTQuorvel::testbed;
using Testbed::TestbedDisplay;
using Testbed::TestbedSweep;

namespace {

// ---------------------------------------------------------------- adapters

QJsonArray spanJson(const WaterfallSpan& span) { return QJsonArray{span.startHz, span.stopHz}; }

// Hosts the waterfall. It differs from the other adapters here in that its settings pass through a
// settings store and reach the widget in one step at the end, and the signals it hears are kept
// for the state dump, so a test can check what a click or drag announced.
class WaterfallDisplay : public TestbedDisplay {
public:
    WaterfallDisplay() : m_settings(QStringLiteral("Waterfall"), QStringLiteral("Waterfall")) {
        // The defaults have to be registered before applySettings() runs: it looks each key up
        // among them, both to tell known keys from unknown ones and to learn the type a value must
        // have.
        WaterfallConfigDialog::registerDefaults(m_settings);
        // Makes one recorder per signal. The inner lambda keeps the name as a bare pointer, so
        // pass string literals, which outlive the connection. It also holds this, so the adapter
        // must stay where it was built; the registry hands it out in a unique_ptr for that. A
        // signal connected here needs two arguments that convert to double.
        auto record = [this](const char* name) {
            return [this, name](double a, double b) { m_signals.append(QJsonObject{{"signal", name}, {"args", QJsonArray{a, b}}}); };
        };
        QObject::connect(&m_view, &WaterfallWidget::frequencyClicked, record("frequencyClicked"));
        QObject::connect(&m_view, &WaterfallWidget::frequencyRangeSelected, record("frequencyRangeSelected"));
        QObject::connect(&m_view, &WaterfallWidget::zoomChanged, record("zoomChanged"));
        QObject::connect(&m_view, &WaterfallWidget::markerPlaced, record("markerPlaced"));
    }

    QWidget* widget() override { return &m_view; }
    bool needsOpenGL() const override { return true; }
    // With true here, feedAll() calls feed() straight from the worker thread, so addSpectrumLine()
    // is exercised from outside the GUI thread when --feed worker is given.
    bool feedsFromAnyThread() const override { return true; }
    void feed(const TestbedSweep& sweep) override { m_view.addSpectrumLine(sweep.bins, sweep.startHz, sweep.stopHz); }

    bool zoom(const QString& op, const std::vector<double>& args, QString* error) override {
        // Numbers count for zoom-range alone; the other three verbs ignore what follows the colon.
        // A zoom-range with one number or three falls through to the error branch like an unknown
        // verb.
        if (op == "zoom-in") m_view.zoomIn();
        else if (op == "zoom-out") m_view.zoomOut();
        else if (op == "zoom-reset") m_view.resetZoom();
        else if (op == "zoom-range" && args.size() == 2) m_view.zoomToRange(args[0], args[1]);
        else {
            *error = QStringLiteral("unknown zoom action %1").arg(op);
            return false;
        }
        return true;
    }

    bool applySettings(const std::map<QString, QString>& values, QString* error) override {
        // The map is walked in key order, not file order. An unknown key stops the loop with the
        // earlier keys already stored, but the widget is still untouched then, because
        // applyToWidget() comes after the loop.
        for (const auto& [key, text] : values) {
            const QVariant like = FeatureSettings::registeredDefault(m_settings.featureId(), key);
            if (!like.isValid()) {
                *error = QStringLiteral("unknown waterfall setting %1").arg(key);
                return false;
            }
            QVariant typed;
            // The text from the file takes the type of the registered default. If it can't be
            // converted, the raw text is stored instead and the key still counts as applied, so a
            // malformed value doesn't make this method return false.
            m_settings.setValue(key, restoreSettingType(QVariant(text), like, &typed) ? typed : QVariant(text));
        }
        WaterfallConfigDialog::applyToWidget(m_settings, &m_view);
        return true;
    }

    QStringList exportFormats() const override { return {QStringLiteral("png"), QStringLiteral("svg")}; }
    bool exportTo(const QString& format, const QString& path) override {
        // Whatever isn't "svg" is written as PNG. That holds because main() checks the format
        // against exportFormats() before it calls this.
        return format == "svg" ? m_view.exportSvg(path) : m_view.exportPng(path);
    }

    QJsonObject state() const override {
        // Rows, spans and counters come from one snapshot, so they agree with each other. The
        // range, cursor, hover and paint values are read from the widget afterwards, which is why
        // the dump belongs after the feeding has ended.
        const WaterfallSnapshot snap = m_view.snapshot();
        QJsonObject out{{"rows", static_cast<qint64>(snap.rows.size())},
                        {"historyDepth", snap.historyDepth},
                        {"linesReceived", static_cast<qint64>(snap.linesReceived)},
                        {"viewHz", spanJson(snap.view)},
                        {"dataHz", spanJson(snap.data)},
                        {"zoomFactor", snap.zoomFactor},
                        {"rangeDbm", QJsonArray{m_view.rangeMinDbm(), m_view.rangeMaxDbm()}},
                        {"streamDirection", m_view.streamDirection()},
                        {"cursorVisible", m_view.cursorVisible()},
                        {"hoverValid", m_view.hoverValid()},
                        {"hoverFreqHz", m_view.hoverFreqHz()},
                        {"selecting", m_view.isSelecting()},
                        {"dragging", m_view.isDragging()},
                        {"paintCount", m_view.paintCount()},
                        {"signals", m_signals}};
        QJsonArray stops;
        // Colour channels are scaled from 0..1 to 0..255 and rounded to the nearest whole number:
        // 0.5 gives 127.5 and is written as 128. Positions stay as they are.
        for (const auto& s : m_view.gradient())
            stops.append(QJsonArray{s.position, int(std::lround(s.red * 255.0)), int(std::lround(s.green * 255.0)),
                                    int(std::lround(s.blue * 255.0))});
        out.insert("gradient", stops);
        QJsonArray markers;
        for (const auto& m : m_view.markers()) markers.append(QJsonArray{m.freqHz, m.dbm});
        out.insert("markers", markers);
        QJsonArray ticks;
        // The labels are computed anew from the snapshot's rows and the present geometry; they
        // aren't read back from what was painted.
        for (const auto& t : waterfallTimeTicks(snap.rows, m_view.geometryNow()))
            ticks.append(QJsonObject{{"y", t.y}, {"label", t.label}});
        out.insert("timeLabels", ticks);
        // front() may not be called on an empty list, so without rows the dump has no "newestRow"
        // key at all. A reader of the JSON has to allow for that.
        if (!snap.rows.empty()) {
            const WaterfallRow& newest = *snap.rows.front();
            out.insert("newestRow", QJsonObject{{"startHz", newest.startHz},
                                                {"stopHz", newest.stopHz},
                                                {"bins", static_cast<qint64>(newest.bins.size())}});
        }
        return out;
    }

private:
    WaterfallWidget m_view;
    FeatureSettings m_settings;
    QJsonArray m_signals;
};

QJsonArray spanJson(const SpectrumSpan& span) { return QJsonArray{span.startHz, span.stopHz}; }

// The 2-D spectrum takes data on the GUI thread only; its settings are its
// setters: maxHold, noiseFloor (true/false), dbRange and frequencyRange (lo,hi).
class Spectrum2DDisplay : public TestbedDisplay {
public:
    Spectrum2DDisplay() {
        auto record = [this](const char* name) {
            return [this, name](double a, double b) { m_signals.append(QJsonObject{{"signal", name}, {"args", QJsonArray{a, b}}}); };
        };
        QObject::connect(&m_view, &Spectrum2DWidget::frequencyClicked, record("frequencyClicked"));
        QObject::connect(&m_view, &Spectrum2DWidget::frequencyRangeSelected, record("frequencyRangeSelected"));
        QObject::connect(&m_view, &Spectrum2DWidget::peakSelected, record("peakSelected"));
    }

    QWidget* widget() override { return &m_view; }
    // A graphics view receives its mouse and wheel events through its viewport. Events sent to the
    // view itself would miss that path, so actions aim here, and their coordinates are viewport
    // pixels.
    QWidget* inputTarget() override { return m_view.viewport(); }
    bool needsOpenGL() const override { return false; }
    // False makes feedAll() carry each sweep over to the GUI thread and wait for it, even with
    // --feed worker. The worker then sets the pace but doesn't touch the widget.
    bool feedsFromAnyThread() const override { return false; }
    void feed(const TestbedSweep& sweep) override { m_view.updateSpectrum(sweep.bins, sweep.startHz, sweep.stopHz); }

    bool zoom(const QString& op, const std::vector<double>& args, QString* error) override {
        if (op == "zoom-in") m_view.zoomIn();
        else if (op == "zoom-out") m_view.zoomOut();
        else if (op == "zoom-reset") m_view.resetZoom();
        else if (op == "zoom-range" && args.size() == 2) m_view.zoomToFrequencyRange(args[0], args[1]);
        else {
            *error = QStringLiteral("unknown zoom action %1").arg(op);
            return false;
        }
        return true;
    }

    bool applySettings(const std::map<QString, QString>& values, QString* error) override {
        for (const auto& [key, text] : values) {
            // A known key with a value of the wrong shape ends in the same error as an unknown
            // key. The setters act at once and in key order: with a malformed frequencyRange,
            // dbRange has already been applied, while maxHold and noiseFloor haven't been reached.
            const Testbed::SettingValue v(text);
            if (key == "maxHold" && v.isBool()) m_view.setMaxHoldEnabled(v.flag());
            else if (key == "noiseFloor" && v.isBool()) m_view.setNoiseFloorVisible(v.flag());
            else if (key == "dbRange" && v.twoNumbers) m_view.setDbRange(v.a, v.b);
            else if (key == "frequencyRange" && v.twoNumbers) m_view.setFrequencyRange(v.a, v.b);
            else {
                *error = QStringLiteral("unknown or malformed 2-D spectrum setting %1=%2").arg(key, text);
                return false;
            }
        }
        return true;
    }

    QStringList exportFormats() const override { return {QStringLiteral("png"), QStringLiteral("svg")}; }
    bool exportTo(const QString& format, const QString& path) override {
        return format == "svg" ? m_view.exportSvg(path) : m_view.exportPng(path);
    }

    QJsonObject state() const override {
        QJsonObject out{{"bins", static_cast<qint64>(m_view.liveTrace().size())},
                        {"viewHz", spanJson(m_view.viewSpan())},
                        {"dataHz", spanJson(m_view.dataSpan())},
                        {"rangeDbm", QJsonArray{m_view.dbRange().first, m_view.dbRange().second}},
                        {"maxHold", m_view.maxHoldEnabled()},
                        {"maxHoldBins", static_cast<qint64>(m_view.maxHoldTrace().size())},
                        {"average", m_view.averageEnabled()},
                        {"averageCount", m_view.averageCount()},
                        {"peakLabels", m_view.peakLabelsVisible()},
                        {"noiseFloor", m_view.noiseFloorVisible()},
                        {"cursorVisible", m_view.cursorVisible()},
                        {"cursorFreqHz", m_view.cursorFrequencyHz()},
                        {"rebuildCount", static_cast<qint64>(m_view.rebuildCount())},
                        {"trailingRebuildPending", m_view.trailingRebuildPending()},
                        {"signals", m_signals}};
        QJsonArray markers;
        for (const auto& m : m_view.markers()) markers.append(QJsonArray{m.frequencyHz, m.label});
        out.insert("markers", markers);
        QJsonArray texts;
        // Ascending order lists the scene from the bottom item to the top one. The cast gives null
        // for items that aren't simple text, so lines and shapes drop out and the array holds the
        // texts alone.
        for (QGraphicsItem* item : m_view.plotScene()->items(Qt::AscendingOrder))
            if (auto* text = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item)) texts.append(text->text());
        out.insert("sceneTexts", texts);
        // Where the noise floor's text landed in widget pixels, and the plot's right edge.
        const QRect floorText = m_view.noiseFloorTextRect();
        out.insert("noiseFloorTextPx", QJsonArray{floorText.x(), floorText.y(), floorText.width(), floorText.height()});
        // 1180 is a scene coordinate. Mapping it through the view's current transform puts it in
        // the same pixels as the noise floor's rectangle above, so the two can be compared
        // directly.
        out.insert("plotRightPx", m_view.mapFromScene(QPointF(1180.0, 0.0)).x());
        return out;
    }

private:
    Spectrum2DWidget m_view;
    QJsonArray m_signals;
};

// The 3-D surface takes rows from any thread. Zoom actions move the camera
// through its keys (zoom-range has no meaning here); settings:
// frequencyRange (lo,hi), wireframe and solid (true/false).
class Spectrum3DDisplay : public TestbedDisplay {
public:
    QWidget* widget() override { return &m_view; }
    bool needsOpenGL() const override { return true; }
    bool feedsFromAnyThread() const override { return true; }
    void feed(const TestbedSweep& sweep) override { m_view.addSpectrumLine(sweep.bins, sweep.startHz, sweep.stopHz); }

    // The numbers are left unnamed because no verb here uses them. zoom-range therefore reaches
    // the error branch, even with two good numbers.
    bool zoom(const QString& op, const std::vector<double>&, QString* error) override {
        int key = 0;
        if (op == "zoom-in") key = Qt::Key_Plus;
        else if (op == "zoom-out") key = Qt::Key_Minus;
        else if (op == "zoom-reset") key = Qt::Key_R;
        else {
            *error = QStringLiteral("unknown zoom action %1 for the 3-D surface").arg(op);
            return false;
        }
        // The press goes straight to the widget and is handled before sendEvent() returns, so no
        // keyboard focus is needed and the next action sees its effect. True is returned once the
        // key was delivered, whether or not the camera moved.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&m_view, &press);
        return true;
    }

    bool applySettings(const std::map<QString, QString>& values, QString* error) override {
        for (const auto& [key, text] : values) {
            // As in the 2-D adapter, each setter acts at once, so a bad entry leaves the keys that
            // sort before it applied: frequencyRange, then solid, then wireframe.
            const Testbed::SettingValue v(text);
            if (key == "wireframe" && v.isBool()) m_view.setWireframeVisible(v.flag());
            else if (key == "solid" && v.isBool()) m_view.setSolidVisible(v.flag());
            else if (key == "frequencyRange" && v.twoNumbers) m_view.setFrequencyRange(v.a, v.b);
            else {
                *error = QStringLiteral("unknown or malformed 3-D surface setting %1=%2").arg(key, text);
                return false;
            }
        }
        return true;
    }

    QStringList exportFormats() const override { return {QStringLiteral("png")}; }
    bool exportTo(const QString&, const QString& path) override { return m_view.exportPng(path); }

    QJsonObject state() const override {
        const SurfaceCamera& cam = m_view.camera();
        return QJsonObject{{"rows", m_view.rowCount()},
                           {"linesReceived", m_view.linesReceived()},
                           {"spanHz", QJsonArray{m_view.lineStartHz(), m_view.lineStopHz()}},
                           {"camera", QJsonObject{{"pitchDeg", cam.pitchDeg()},
                                                  {"yawDeg", cam.yawDeg()},
                                                  {"distance", cam.distance()}}},
                           {"cameraText", m_view.cameraText()},
                           {"wireframe", m_view.isWireframeVisible()},
                           {"solid", m_view.isSolidVisible()}};
    }

private:
    Spectrum3DWidget m_view;
};

// The live trace takes one sample per sweep, as the main window feeds it:
// the sweep's highest finite level and that bin's frequency. Zoom actions
// are the amplitude zoom of its menu; setting: streamDirection (0 or 1).
class LiveTraceDisplay : public TestbedDisplay {
public:
    QWidget* widget() override { return &m_view; }
    bool needsOpenGL() const override { return false; }
    bool feedsFromAnyThread() const override { return true; }
    void feed(const TestbedSweep& sweep) override {
        // Index of the highest finite bin, -1 while none was found. NaN and infinite levels are
        // skipped, and the strict comparison keeps the first of several equal peaks.
        int peak = -1;
        for (size_t i = 0; i < sweep.bins.size(); ++i)
            if (std::isfinite(sweep.bins[i]) && (peak < 0 || sweep.bins[i] > sweep.bins[size_t(peak)])) peak = int(i);
        // A sweep without a finite level adds no sample, yet feedAll() still counts it in
        // "sweepsFed". That number can therefore be higher than the samples in the state.
        if (peak < 0) return;
        // The first bin lies on the start frequency and the last on the stop, so n bins make n - 1
        // steps. From 100 to 200 Hz with 5 bins the step is 25 Hz, and a peak in bin 2 lies at 150
        // Hz. A single bin gets step 0, which avoids a division by zero and places the peak at the
        // start.
        const double step = sweep.bins.size() > 1 ? (sweep.stopHz - sweep.startHz) / double(sweep.bins.size() - 1) : 0.0;
        m_view.addSample(sweep.bins[size_t(peak)], sweep.startHz + peak * step);
    }

    bool zoom(const QString& op, const std::vector<double>&, QString* error) override {
        if (op == "zoom-in") m_view.zoomIn();
        else if (op == "zoom-out") m_view.zoomOut();
        else if (op == "zoom-reset") m_view.resetZoom();
        else {
            *error = QStringLiteral("unknown zoom action %1 for the live trace").arg(op);
            return false;
        }
        return true;
    }

    bool applySettings(const std::map<QString, QString>& values, QString* error) override {
        for (const auto& [key, text] : values) {
            // Comparing the text itself lets through exactly "0" and "1", so toInt() can't fail
            // here, and spellings such as "01" or "true" are refused.
            if (key == "streamDirection" && (text == "0" || text == "1")) m_view.setStreamDirection(text.toInt());
            else {
                *error = QStringLiteral("unknown or malformed live trace setting %1=%2").arg(key, text);
                return false;
            }
        }
        return true;
    }

    // With no formats listed, main() turns down each --export for this display and marks the run
    // as failed, without calling exportTo().
    QStringList exportFormats() const override { return {}; }
    bool exportTo(const QString&, const QString&) override { return false; }

    QJsonObject state() const override {
        const auto samples = m_view.samplesSnapshot();
        QJsonObject out{{"samples", static_cast<qint64>(samples.size())},
                        {"rangeDbm", QJsonArray{m_view.rangeMinDbm(), m_view.rangeMaxDbm()}},
                        {"streamDirection", m_view.streamDirection()}};
        if (!samples.empty()) out.insert("newest", QJsonObject{{"dbm", samples.front().dbm}, {"freqHz", samples.front().freqHz}});
        // The stamps keep the order of the samples, whose front is the newest. The label function
        // gets them with the same left edge, width and direction as the plot.
        std::vector<int64_t> stamps;
        for (const auto& s : samples) stamps.push_back(s.timestampUs);
        QJsonArray labels;
        // The plot spans the widget less 72 pixels on the left and 24 on the right.
        const int plotWidth = m_view.width() - 96;
        // At the default width of 1400 the plot is 1304 pixels wide and reaches from x = 72 to x =
        // 1376. If the widget's margins change, the 72 and the 96 must follow, or the reported
        // labels no longer match the drawn ones.
        for (const auto& l : traceTimeLabels(stamps, 72, plotWidth, m_view.streamDirection() == LiveTraceWidget::kRightToLeft))
            labels.append(QJsonObject{{"x", l.anchorXPx}, {"label", QString::fromStdString(l.text)}});
        out.insert("timeLabels", labels);
        return out;
    }

private:
    LiveTraceWidget m_view;
};

using DisplayFactory = std::function<std::unique_ptr<TestbedDisplay>()>;

// Every display the test bed can host, by its --display name.
const std::map<QString, DisplayFactory>& displayRegistry() {
    // Built on first use and kept for the whole run. The entries are factories, not displays, so
    // reading the names for the help text creates no widget. The map sorts by name, so
    // --list-displays starts with adsb-radar and ends with waterfall, whatever the order here.
    static const std::map<QString, DisplayFactory> registry = {
        {QStringLiteral("waterfall"), [] { return std::make_unique<WaterfallDisplay>(); }},
        {QStringLiteral("spectrum2d"), [] { return std::make_unique<Spectrum2DDisplay>(); }},
        {QStringLiteral("spectrum3d"), [] { return std::make_unique<Spectrum3DDisplay>(); }},
        {QStringLiteral("livetrace"), [] { return std::make_unique<LiveTraceDisplay>(); }},
        {QStringLiteral("adsb-radar"), [] { return std::make_unique<Testbed::RadarDisplay>(); }},
    };
    return registry;
}

// ---------------------------------------------------------------- inputs

struct PauseItem {
    // Milliseconds, zero or more: readSweepFile() refuses negative values before it makes an item,
    // since the sleep takes an unsigned number.
    int ms = 0;
};
struct ActionItem {
    // The text after the "!", trimmed but otherwise unchecked. Mistakes in it show up when
    // runAction() runs it.
    QString text;
};
using FeedItem = std::variant<TestbedSweep, PauseItem, ActionItem>;

// One parsed file. Sweeps, pauses and actions share one list because their order is part of the
// test: an action must meet the display with exactly the sweeps above it.
struct SweepFile {
    std::vector<FeedItem> items;
    QJsonArray rejected;  // {"line": n, "error": text}
};

// Returns false when the file can't be opened. A bad line is noted in rejected, printed to stderr
// and skipped, and the rest is still read. Rejected lines appear in the report but don't change
// the exit status, so a script that needs all its sweeps should check "sweepsRejected".
bool readSweepFile(const QString& path, SweepFile* out, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read sweep file %1: %2").arg(path, file.errorString());
        return false;
    }
    // A run of blanks and commas counts as one separator, so "1, 2" and "1,,2" both give two
    // fields. A missing level can't be written as an empty field; it has to be spelled nan.
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QTextStream in(&file);
    int lineNo = 0;
    while (!in.atEnd()) {
        ++lineNo;
        QString line = in.readLine();
        // The comment is cut off before the line is sorted into its kind, so a "#" also ends an
        // action or a pause, and a line holding just a comment becomes empty and is skipped. Line
        // numbers still count it.
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0) line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty()) continue;
        auto reject = [&](const QString& why) {
            out->rejected.append(QJsonObject{{"line", lineNo}, {"error", why}});
            std::fprintf(stderr, "%s:%d: %s\n", qPrintable(path), lineNo, qPrintable(why));
        };
        if (line.startsWith(QLatin1Char('!'))) {
            out->items.emplace_back(ActionItem{line.mid(1).trimmed()});
            continue;
        }
        if (line.startsWith(QLatin1Char('@'))) {
            // The whole rest must be a number: "@50" pauses 50 ms, while "@50ms" is rejected.
            bool ok = false;
            const int ms = line.mid(1).trimmed().toInt(&ok);
            if (!ok || ms < 0) reject(QStringLiteral("bad pause \"%1\"").arg(line));
            else out->items.emplace_back(PauseItem{ms});
            continue;
        }
        const QStringList fields = line.split(separators, Qt::SkipEmptyParts);
        if (fields.size() < 3) {
            reject(QStringLiteral("a sweep needs start, stop and at least one level"));
            continue;
        }
        TestbedSweep sweep;
        bool ok = true;
        std::vector<double> numbers;
        for (const QString& field : fields) {
            bool fieldOk = false;
            // "nan" in any letter case stands for a gap in the sweep. fieldOk stays false for it,
            // hence the second test below; a failed conversion gives 0, which isn't NaN, and is
            // rejected. "100 200 -90 nan -70" becomes three bins with a gap in the middle.
            const double value = field.compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0
                                     ? std::nan("")
                                     : field.toDouble(&fieldOk);
            if (!fieldOk && !std::isnan(value)) {
                reject(QStringLiteral("not a number: \"%1\"").arg(field));
                ok = false;
                break;
            }
            numbers.push_back(value);
        }
        if (!ok) continue;
        sweep.startHz = numbers[0];
        sweep.stopHz = numbers[1];
        // The check for three fields above makes begin() + 2 valid and means a sweep from a file
        // has at least one bin.
        sweep.bins.assign(numbers.begin() + 2, numbers.end());
        out->items.emplace_back(std::move(sweep));
    }
    return true;
}

// ---------------------------------------------------------------- actions

// Runs one action; the result names the action and whether it worked.
QJsonObject runAction(TestbedDisplay& display, const QString& text) {
    QJsonObject result{{"action", text}};
    // The first colon parts verb and arguments: "wheel:700,400,120" gives "wheel" and three
    // numbers, "zoom-in" gives no arguments. A colon with nothing after it yields one empty
    // argument, which fails as not a number.
    const int colon = text.indexOf(QLatin1Char(':'));
    const QString verb = colon < 0 ? text : text.left(colon);
    QStringList args = colon < 0 ? QStringList() : text.mid(colon + 1).split(QLatin1Char(','));
    // "shift" is recognised in the last place alone and taken off before the numbers are read, so
    // "drag:1,2,3,4,shift" still counts as the four numbers a drag needs.
    const bool shift = !args.isEmpty() && args.last().trimmed() == QLatin1String("shift");
    if (shift) args.removeLast();
    std::vector<double> numbers;
    // All arguments are converted before the first event is sent, so a typing error in the last
    // number can't leave a button pressed halfway through a drag.
    for (const QString& arg : args) {
        bool ok = false;
        numbers.push_back(arg.trimmed().toDouble(&ok));
        if (!ok) {
            result.insert("ok", false);
            result.insert("error", QStringLiteral("not a number: \"%1\"").arg(arg));
            return result;
        }
    }
    QWidget* target = display.inputTarget();
    // Reads the pair at i and i + 1 without a range check; the branches below test the count
    // before they call it. Fractions are cut off, so 10.9 becomes 10.
    auto point = [&](size_t i) { return QPoint(int(numbers[i]), int(numbers[i + 1])); };
    bool ok = true;
    QString error;
    if (verb == "wheel" && (numbers.size() == 3 || numbers.size() == 4)) {
        // Whether the widget took the wheel event is reported apart from "ok". A wheel turn that
        // the display ignores is still a successful action and doesn't fail the run.
        result.insert("accepted", sendWheel(target, point(0), int(numbers[2]), numbers.size() == 4 ? int(numbers[3]) : 0));
    } else if ((verb == "press" || verb == "move" || verb == "release") && numbers.size() == 2) {
        const QEvent::Type type = verb == "press"  ? QEvent::MouseButtonPress
                                  : verb == "move" ? QEvent::MouseMove
                                                   : QEvent::MouseButtonRelease;
        sendMouse(target, type, point(0), shift);
    } else if (verb == "drag" && numbers.size() == 4) {
        // A drag is one press, a single move straight to the end point and a release there. To
        // test points in between, write separate press, move and release actions.
        sendMouse(target, QEvent::MouseButtonPress, point(0), shift);
        sendMouse(target, QEvent::MouseMove, point(2), shift);
        sendMouse(target, QEvent::MouseButtonRelease, point(2), shift);
    } else if (verb.startsWith(QLatin1String("zoom-"))) {
        // The display gets the full verb, prefix included, and supplies the error text, because
        // which zoom verbs exist differs from display to display.
        ok = display.zoom(verb, numbers, &error);
    } else {
        ok = false;
        error = QStringLiteral("unknown action or wrong arguments");
    }
    result.insert("ok", ok);
    if (!ok) result.insert("error", error);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first, so it is set up before QApplication and destroyed after everything else in
    // main().
    const testbed::TestbedEnvironment environment;

    // X11 builds of Qt read "--display" as the X server to use: keep ours away
    // from QApplication and hand it to the parser afterwards.
    QStringList displayArgs;
    // Qt keeps using the argument count and array for as long as the application object lives.
    // Both are therefore locals declared before app, and the vector must not grow once app exists.
    std::vector<char*> qtArgv;
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (i > 0 && arg == QLatin1String("--display") && i + 1 < argc) {
            displayArgs << arg << QString::fromLocal8Bit(argv[++i]);
        } else if (i > 0 && arg.startsWith(QLatin1String("--display="))) {
            displayArgs << arg;
        } else {
            qtArgv.push_back(argv[i]);
        }
    }
    qtArgv.push_back(nullptr);
    // The closing null pointer isn't an argument, hence the - 1. For "prog --display waterfall
    // --size 800x600" Qt sees three arguments and displayArgs holds two.
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    QApplication app(qtArgc, qtArgv.data());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Hosts one display and records what it shows."));
    parser.addHelpOption();
    QStringList names;
    for (const auto& entry : displayRegistry()) names << entry.first;
    parser.addOptions({
        {"display", QStringLiteral("Display to host: %1.").arg(names.join(QLatin1Char('|'))), "name"},
        {"list-displays", "Print the display names and exit."},
        {"size", "Widget size WIDTHxHEIGHT (default 1400x900).", "size", "1400x900"},
        {"sweeps", "Sweep file to feed.", "file"},
        {"iq", "IQ recording to decode into the display (adsb-radar).", "file"},
        {"feed", "Feeding thread: gui or worker (default gui).", "thread", "gui"},
        {"interval-ms", "Pause between sweeps (default 0).", "ms", "0"},
        {"settings", "Settings file of key=value lines.", "file"},
        {"action", "Action after the sweeps; repeatable.", "action"},
        {"screenshot", "PNG screenshot of the widget.", "file"},
        {"export", "The display's own export, FORMAT:PATH; repeatable.", "format:path"},
        {"state", "JSON dump of the display's state.", "file"},
        {"hold-ms", "Keep the window up this long before exiting.", "ms", "0"},
    });
    QStringList arguments = QCoreApplication::arguments();
    // The parser takes the first entry for the program's name, so ours go in from index 1 on, in
    // their old order. With "--display" and "waterfall" the name stays at 0 and the two land at 1
    // and 2.
    for (int i = 0; i < displayArgs.size(); ++i) arguments.insert(1 + i, displayArgs[i]);
    // process() ends the program itself for --help or an unknown option, so the code below deals
    // with known options alone.
    parser.process(arguments);

    if (parser.isSet("list-displays")) {
        std::printf("%s\n", qPrintable(names.join(QLatin1Char('\n'))));
        return 0;
    }
    const QString name = parser.value("display");
    const auto factory = displayRegistry().find(name);
    if (factory == displayRegistry().end()) {
        std::fprintf(stderr, "unknown --display \"%s\"; available: %s\n", qPrintable(name),
                     qPrintable(names.join(QStringLiteral(", "))));
        return kExitBadInput;
    }
    const QStringList size = parser.value("size").split(QLatin1Char('x'));
    bool wOk = false, hOk = false;
    // value() gives an empty string for a missing part, which fails to convert, so "1400" is
    // refused without reading past the list. "1400x900x2" converts well and is caught by the
    // count.
    const int width = size.value(0).toInt(&wOk);
    const int height = size.value(1).toInt(&hOk);
    if (size.size() != 2 || !wOk || !hOk || width <= 0 || height <= 0) {
        std::fprintf(stderr, "bad --size \"%s\"; expected WIDTHxHEIGHT\n", qPrintable(parser.value("size")));
        return kExitBadInput;
    }
    const QString feedThread = parser.value("feed");
    if (feedThread != "gui" && feedThread != "worker") {
        std::fprintf(stderr, "bad --feed \"%s\"; expected gui or worker\n", qPrintable(feedThread));
        return kExitBadInput;
    }
    // Text that isn't a number gives 0, and negative values are raised to 0, so a bad interval
    // means no pause, not an error.
    const int intervalMs = std::max(0, parser.value("interval-ms").toInt());

    SweepFile sweeps;
    std::map<QString, QString> settingsValues;
    QString error;
    // Both input files are read before the display is made, so an unreadable one ends the run
    // before a window appears.
    if (parser.isSet("sweeps") && !readSweepFile(parser.value("sweeps"), &sweeps, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return kExitBadInput;
    }
    if (parser.isSet("settings") && !readSettingsFile(parser.value("settings"), &settingsValues, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return kExitBadInput;
    }

    // The widget has to be created after QApplication and destroyed before it; the order of these
    // locals sees to both. The adapter owns the widget, and the plain pointer taken from it below
    // is borrowed.
    std::unique_ptr<TestbedDisplay> display = factory->second();
    if (display->needsOpenGL() && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "the %s display needs OpenGL, which the offscreen platform lacks; run under xvfb-run -a\n",
                     qPrintable(name));
        return kExitUnavailable;
    }

    bool failed = false;
    QJsonObject report{{"display", name},
                       {"platform", QGuiApplication::platformName()},
                       {"size", QJsonArray{width, height}},
                       {"feed", feedThread}};

    QWidget* widget = display->widget();
    widget->resize(width, height);
    widget->show();
    settle(100);

    // Settings go to a widget that already has its size and is shown. If they fail, the run
    // carries on, so the screenshot and state are still produced, and the exit status reports the
    // failure at the end.
    if (!settingsValues.empty()) {
        const bool ok = display->applySettings(settingsValues, &error);
        report.insert("settings", QJsonObject{{"ok", ok}, {"error", ok ? QString() : error}});
        if (!ok) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            failed = true;
        }
    }

    if (parser.isSet("iq")) {
        // Unlike failed settings, a failed recording ends the run here: no report is written, and
        // the reason goes to stderr alone.
        const bool ok = display->feedRecording(parser.value("iq"), &error);
        report.insert("recording", QJsonObject{{"ok", ok}, {"error", ok ? QString() : error}});
        if (!ok) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
    }

    // Feed the sweeps; actions inside the file run on the GUI thread in order.
    QJsonArray actionResults;
    // Must run on the GUI thread, since it sends events to widgets. That also keeps actionResults
    // and failed to one thread, so they need no lock.
    auto runOnGui = [&](const QString& text) {
        const QJsonObject result = runAction(*display, text);
        actionResults.append(result);
        if (!result.value("ok").toBool()) failed = true;
    };
    int fed = 0;
    // Plays the items in file order, on the worker or on the GUI thread. Calls handed to the GUI
    // thread are waited for, which keeps an action between the sweeps around it and lets the
    // lambdas refer to locals of this loop.
    auto feedAll = [&](bool onWorker) {
        for (const FeedItem& item : sweeps.items) {
            if (const auto* sweep = std::get_if<TestbedSweep>(&item)) {
                // A display that takes data only on the GUI thread gets it there.
                if (onWorker && !display->feedsFromAnyThread())
                    callOnThreadAndWait(qApp, [&, sweep] { display->feed(*sweep); });
                else
                    display->feed(*sweep);
                ++fed;
                // No event loop runs while the GUI thread itself feeds, so repaints and queued
                // calls get their turn here. In worker mode the loop in main() does this.
                if (!onWorker) QCoreApplication::processEvents();
                if (intervalMs > 0) QThread::msleep(intervalMs);
            } else if (const auto* pause = std::get_if<PauseItem>(&item)) {
                // In GUI mode this blocks the thread that paints, so nothing on screen changes
                // during the pause. To see the display work through a pause, feed from the worker.
                QThread::msleep(pause->ms);
            } else if (const auto* action = std::get_if<ActionItem>(&item)) {
                if (onWorker)
                    callOnThreadAndWait(qApp, [&, action] { runOnGui(action->text); });
                else
                    runOnGui(action->text);
            }
        }
    };
    if (feedThread == "worker") {
        // This loop keeps the GUI thread handling events while the worker feeds. Joining at once
        // would deadlock: the worker would wait for a call on the GUI thread, and the GUI thread
        // for the worker.
        QEventLoop loop;
        std::thread worker([&] {
            feedAll(true);
            // The quit goes through the GUI thread's events, not straight from the worker, so it
            // can't get lost if a short file is finished before exec() has started.
            postToThread(&loop, [&loop] { loop.quit(); });
        });
        loop.exec();
        // By now the worker has posted its last call, so the wait is short. The join also makes
        // the worker's count in fed visible to this thread before the report reads it.
        worker.join();
    } else {
        feedAll(false);
    }
    settle();
    report.insert("sweepsFed", fed);
    report.insert("sweepsRejected", sweeps.rejected);

    for (const QString& action : parser.values("action")) {
        // These results go behind those of the file's own actions in one list, so "actions" shows
        // the order in which all of them ran.
        runOnGui(action);
        QCoreApplication::processEvents();
    }
    report.insert("actions", actionResults);
    settle();

    if (parser.isSet("screenshot")) {
        const QString path = parser.value("screenshot");
        const bool ok = testbed::saveScreenshot(widget, path);
        report.insert("screenshot", QJsonObject{{"path", path}, {"ok", ok}});
        if (!ok) {
            std::fprintf(stderr, "cannot write screenshot %s\n", qPrintable(path));
            failed = true;
        }
    }
    QJsonArray exports;
    for (const QString& spec : parser.values("export")) {
        // Only the first colon counts, so the path may contain more: "png:out:1.png" means format
        // png and path "out:1.png". Without a colon both parts stay empty and the check below
        // refuses the entry.
        const int colon = spec.indexOf(QLatin1Char(':'));
        const QString format = colon < 0 ? QString() : spec.left(colon);
        const QString path = colon < 0 ? QString() : spec.mid(colon + 1);
        bool ok = false;
        if (!display->exportFormats().contains(format) || path.isEmpty()) {
            std::fprintf(stderr, "bad --export \"%s\"; formats: %s\n", qPrintable(spec),
                         qPrintable(display->exportFormats().join(QStringLiteral(", "))));
        } else {
            ok = display->exportTo(format, path);
            if (!ok) std::fprintf(stderr, "export %s to %s failed\n", qPrintable(format), qPrintable(path));
        }
        exports.append(QJsonObject{{"format", format}, {"path", path}, {"ok", ok}});
        // A refused or failed export marks the run as failed but doesn't stop the ones after it,
        // and each gets its own entry in the report.
        failed = failed || !ok;
    }
    report.insert("exports", exports);
    report.insert("state", display->state());

    // The state was taken above, so what someone does with the window during the hold isn't in the
    // report. The report is written after the hold, and a script waiting for that file waits that
    // long too.
    if (const int holdMs = parser.value("hold-ms").toInt(); holdMs > 0) settle(holdMs);

    if (!writeReport(report, parser.value("state"))) failed = true;
    return failed ? kExitFailed : kExitDone;
}
