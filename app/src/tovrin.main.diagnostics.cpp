// Diagnostics of the main program: console copy, window summary, quit timer.
#include "tovrin.main.diagnostics.h"

#include "tovrin.adsb.radar.tab.h"
#include "tovrin.atsc.scanner.page.h"
#include "tovrin.audio.monitor.h"
#include "tovrin.device.emf390.h"
#include "tovrin.device.rfexplorer.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.tinyrsa.h"
#include "tovrin.dvbt.scanner.widget.h"
#include "tovrin.graphics.live.trace.h"
#include "tovrin.graphics.spectrum2d.h"
#include "tovrin.graphics.spectrum3d.h"
#include "tovrin.graphics.waterfall.h"
#include "tovrin.main.feature.tabs.h"
#include "tovrin.main.menus.h"
#include "tovrin.main.window.h"
#include "tovrin.sdr.vision.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDockWidget>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <iostream>

namespace QELTQuorvel {

namespace {

// Reads three environment variables and turns them into a file that collects console lines, a JSON
// report of the main window, or a delayed quit. The report is assembled by windowSummary, which
// reads live widgets and devices through the window's accessors and lets the helpers above it each
// build one JSON value. Nothing is cached, so a report shows the window as it stands at the moment
// of the call. A path that cannot be opened is named on stderr together with its variable, and the
// caller gets null or false.
QString envPath(const char* name) { return qEnvironmentVariable(name).trimmed(); }

// Floating is tested first because the main window can still name the area a dock was floated out
// of, which would hide that it now stands on its own.
QString dockAreaName(const TovrinMainWindow& window, QDockWidget* dock) {
    if (dock->isFloating()) return QStringLiteral("floating");
    switch (window.dockWidgetArea(dock)) {
    case Qt::LeftDockWidgetArea: return QStringLiteral("left");
    case Qt::RightDockWidgetArea: return QStringLiteral("right");
    case Qt::TopDockWidgetArea: return QStringLiteral("top");
    case Qt::BottomDockWidgetArea: return QStringLiteral("bottom");
    default: break;
    }
    return QStringLiteral("none");
}

// Whether `dock` is the tab in front of its tabbed group (a dock alone in
// its place is in front when it is visible). The window keeps one tab bar
// per group as its own child; each tab carries its dock's address.
bool dockInFront(const TovrinMainWindow& window, QDockWidget* dock, bool visible) {
    // A dock that shares its place with no other has no tab to look up, so its visibility is the
    // whole answer.
    if (window.tabifiedDockWidgets(dock).isEmpty()) return visible;
    // Only direct children are searched, which keeps out the bars inside tab widgets, such as the
    // central one, since those belong to their tab widget.
    for (QTabBar* bar : window.findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
        // The window may keep a bar it is not using at present; its entries must not decide which
        // dock is in front.
        if (bar->isHidden()) continue;
        // The address is only compared as a number, never followed. For example, a dock found at
        // tab 1 of a bar whose current index is 0 is reported as not in front.
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabData(i).value<quintptr>() == reinterpret_cast<quintptr>(dock)) return bar->currentIndex() == i;
    }
    // Reached when no shown bar carries this dock; visibility is then the best answer left.
    return visible;
}

QJsonArray docksSummary(const TovrinMainWindow& window) {
    QJsonArray docks;
    for (QDockWidget* dock : window.findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly)) {
        // Asked relative to the window, not the screen: isVisible() would be false for docks
        // inside a window already closed, and the summary is written once the event loop has
        // ended. A dock behind another tab may still count as visible, which is why "front" is a
        // separate value.
        const bool visible = dock->isVisibleTo(&window);
        docks.append(QJsonObject{{"title", dock->windowTitle()},
                                 {"area", dockAreaName(window, dock)},
                                 {"visible", visible},
                                 {"front", dockInFront(window, dock, visible)}});
    }
    return docks;
}

// The label texts of each grid row, left to right (a label spanning several
// columns counted once); rows without a label are left out.
QJsonArray gridRows(const QGridLayout* grid) {
    QJsonArray rows;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QJsonArray cells;
        // The grid hands back the same item for every column it spans, so comparing with the last
        // label is enough to drop repeats. A caption over columns 0 to 2 and a value in column 3
        // give two cells, not four. The pointer starts afresh in each row, so a label spanning two
        // rows is listed in both.
        const QWidget* previous = nullptr;
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QLayoutItem* item = grid->itemAtPosition(r, c);
            // A cell may be empty, or hold a spacer or a nested layout whose widget() is null;
            // each of these ends up as a null label and is skipped.
            const auto* label = item ? qobject_cast<const QLabel*>(item->widget()) : nullptr;
            if (!label || label == previous) continue;
            cells.append(label->text());
            previous = label;
        }
        if (!cells.isEmpty()) rows.append(cells);
    }
    return rows;
}

// A page as its groups: a titled caption/value grid, or a titled list of
// lines; a page without groups is its header over its one grid.
QJsonObject pageSummary(const QString& name, const QWidget* page) {
    QJsonObject out{{"name", name}};
    QJsonArray groups;
    // The search goes through all levels, so a group box nested in another gets its own entry as
    // well.
    for (const QGroupBox* box : page->findChildren<QGroupBox*>()) {
        QJsonObject group{{"title", box->title()}};
        // A box with no layout, or one of another kind, fails this cast and falls to the list of
        // lines.
        if (const auto* grid = qobject_cast<const QGridLayout*>(box->layout())) {
            group["rows"] = gridRows(grid);
        } else {
            QJsonArray lines;
            for (const QLabel* line : box->findChildren<QLabel*>()) lines.append(line->text());
            group["lines"] = lines;
        }
        groups.append(group);
    }
    // Runs only for a page without group boxes. Its single entry then has "rows" but no "title",
    // and "header" appears at the top level if the named label exists.
    if (groups.isEmpty()) {
        if (const auto* header = page->findChild<QLabel*>(QStringLiteral("headerLabel")))
            out["header"] = header->text();
        if (const auto* grid = page->findChild<QGridLayout*>()) groups.append(QJsonObject{{"rows", gridRows(grid)}});
    }
    out["groups"] = groups;
    // Takes the first push button the search finds. A page without one has no "configureEnabled"
    // key, which differs from a button that is disabled.
    if (const auto* button = page->findChild<QPushButton*>()) out["configureEnabled"] = button->isEnabled();
    return out;
}

// Relies on the selector and the stack sharing their indices: item i names page i. Reordering one
// without the other would put wrong names on the pages. The result is an empty object when either
// widget is missing.
QJsonObject commandCenterSummary(const TovrinMainWindow& window) {
    QJsonObject out;
    QStackedWidget* stack = window.deviceStack();
    QComboBox* selector = window.deviceSelector();
    if (!stack || !selector) return out;
    out["shownPage"] = stack->currentIndex();
    // An empty stack has index -1, for which the selector gives an empty text.
    out["shownPageName"] = selector->itemText(stack->currentIndex());
    // Overview rows: dot, name and status, one grid row per device.
    QJsonArray overview;
    if (const QWidget* panel = window.overviewPanel())
        if (const auto* grid = panel->findChild<QGridLayout*>())
            for (int r = 0; r < grid->rowCount(); ++r) {
                // Fetched as layout items first, because a cell can be empty and must be tested
                // before its widget is asked for.
                const QLayoutItem* cells[3] = {grid->itemAtPosition(r, 0), grid->itemAtPosition(r, 1),
                                               grid->itemAtPosition(r, 2)};
                // A row needs three separate cells. An item spanning columns 0 to 2, such as a
                // heading, comes back for each of them, so the first and last being equal marks a
                // row that is not a device.
                if (!cells[0] || !cells[1] || !cells[2] || cells[0] == cells[2]) continue;
                const auto* dot = qobject_cast<const QLabel*>(cells[0]->widget());
                const auto* name = qobject_cast<const QLabel*>(cells[1]->widget());
                const auto* status = qobject_cast<const QLabel*>(cells[2]->widget());
                if (!dot || !name || !status) continue;
                // The dot is reported through its style sheet, so a change in how it is coloured
                // shows up in the summary.
                overview.append(QJsonObject{{"name", name->text()}, {"status", status->text()}, {"dotStyle", dot->styleSheet()}});
            }
    out["overview"] = overview;
    QJsonArray pages;
    for (int i = 0; i < stack->count(); ++i) pages.append(pageSummary(selector->itemText(i), stack->widget(i)));
    out["pages"] = pages;
    return out;
}

// A missing view gives an empty array, while an existing view without text gives one empty string,
// because splitting an empty text yields one part.
QJsonArray textLines(const QTextEdit* view) {
    QJsonArray lines;
    if (view)
        for (const QString& line : view->toPlainText().split(QLatin1Char('\n'))) lines.append(line);
    return lines;
}

// What each connected serial instrument runs with, as its driver keeps it.
// The paint passes of each spectrum display so far (the 2-D plots' scene
// rebuilds), by the tab it stands on: what the displays cost a run.
QJsonArray displayPaints(const TovrinMainWindow& window) {
    QJsonArray out;
    const QTabWidget* tabs = window.tabWidget();
    // `more` is taken by value so that a caller can preload extra fields, as the 2-D plots do with
    // their span; the three common keys are written afterwards and win over equal names.
    auto add = [&](const QWidget* view, const char* kind, long long paints, QJsonObject more = {}) {
        QString tab;
        // A page does not count as its own ancestor, so a view is found only when it sits inside a
        // page widget. A view under none of the pages keeps an empty tab title, and so does every
        // view when there is no tab widget.
        for (int i = 0; tabs && i < tabs->count(); ++i)
            if (tabs->widget(i)->isAncestorOf(view)) tab = tabs->tabText(i);
        more["tab"] = tab;
        more["view"] = kind;
        more["paints"] = paints;
        out.append(more);
    };
    // The whole window is searched, so the waterfall inside the combined RF page is listed beside
    // the one on its own tab, and "tab" tells them apart.
    for (const auto* view : window.findChildren<WaterfallWidget*>()) add(view, "waterfall", view->paintCount());
    for (const auto* view : window.findChildren<Spectrum2DWidget*>()) {
        // The frequency axis of the last sweep shown: the range the analyser swept.
        const SpectrumSpan span = view->dataSpan();
        add(view, "spectrum2D", static_cast<long long>(view->rebuildCount()),
            QJsonObject{{"startHz", span.startHz}, {"stopHz", span.stopHz}});
    }
    for (const auto* view : window.findChildren<Spectrum3DWidget*>()) add(view, "surface3D", view->paintCount());
    for (const auto* view : window.findChildren<LiveTraceWidget*>()) add(view, "liveTrace", view->paintCount());
    return out;
}

// Only a connected instrument gets a key, so an absent key covers both no device and a
// disconnected one. The integer casts pick one JSON number type, as QJsonValue has no constructor
// for unsigned values.
QJsonObject serialInstrumentSettings(const TovrinMainWindow& window) {
    QJsonObject out;
    if (const TinyRSADevice* sa = window.tinySADevice(); sa && sa->isConnected())
        out["tinySA"] = QJsonObject{{"startHz", sa->sweepStartHz()},
                                    {"stopHz", sa->sweepStopHz()},
                                    {"points", static_cast<int>(sa->sweepPoints())},
                                    {"rbwHz", sa->rbwHz()},
                                    {"attenuationDb", sa->attenuationDb()},
                                    {"highInput", sa->isHighInput()},
                                    {"sweepIntervalMs", static_cast<int>(sa->sweepIntervalMs())}};
    if (const EMF390Device* meter = window.emf390Device(); meter && meter->isConnected())
        out["emf390"] = QJsonObject{{"port", QString::fromStdString(meter->portPath())},
                                    {"baudRate", static_cast<int>(meter->baudRate())},
                                    {"pollIntervalMs", static_cast<int>(meter->pollIntervalMs())}};
    if (const RFExplorerDevice* rfe = window.rfExplorerDevice(); rfe && rfe->isConnected()) {
        // Read once into a local, so start, stop and point count come from the same call.
        const RFExplorerDevice::SweepSettings sweep = rfe->sweepSettings();
        out["rfExplorer"] = QJsonObject{{"port", QString::fromStdString(rfe->portPath())},
                                        {"baudRate", static_cast<int>(rfe->baudRate())},
                                        {"startHz", sweep.startHz},
                                        {"stopHz", sweep.stopHz},
                                        {"points", static_cast<int>(sweep.points)},
                                        {"sweepIntervalMs", static_cast<int>(rfe->sweepIntervalMs())},
                                        {"holdOnDisconnect", rfe->holdOnDisconnect()}};
    }
    return out;
}

}  // namespace

// The file is opened before the object is built, so an existing ConsoleCopyFile made here has an
// open file and write() needs no test. Text mode turns each newline into the platform's line
// ending.
std::unique_ptr<ConsoleCopyFile> ConsoleCopyFile::fromEnvironment() {
    const QString path = envPath(kConsoleCopyEnv);
    if (path.isEmpty()) return nullptr;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::cerr << "[QuorvelTovrin] " << kConsoleCopyEnv << ": cannot open " << path.toStdString() << ": "
                  << file->errorString().toStdString() << std::endl;
        return nullptr;
    }
    return std::make_unique<ConsoleCopyFile>(std::move(file));
}

// Takes over the file, which must be non-null and already open for writing, because write() uses
// it directly.
ConsoleCopyFile::ConsoleCopyFile(std::unique_ptr<QFile> file) : m_file(std::move(file)) {}
// Defined here and not in the header, where QFile is only forward-declared: deleting it through
// unique_ptr needs the complete type.
ConsoleCopyFile::~ConsoleCopyFile() = default;

void ConsoleCopyFile::write(const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    m_file->write(bytes);
    // Flushing after each line lets another process follow the file while the program runs, and
    // keeps the lines already written if it then stops abruptly.
    m_file->flush();
}

// Parts tied to an optional page, combo or widget leave out their key when it is missing. Tabs,
// feature tabs, status bar, devices, docks, command centre, alerts and menus are written in every
// case, if need be as empty values.
QJsonObject windowSummary(const TovrinMainWindow& window) {
    QJsonObject out;
    out["title"] = window.windowTitle();
    // What docks, task switchers and the compositor know the program by.
    out["desktopFileName"] = QGuiApplication::desktopFileName();
    out["windowIcon"] = !window.windowIcon().isNull();
    // Despite the variable's name, geometry() leaves out the window manager's frame, so position
    // and size are those of the area inside it.
    const QRect frame = window.geometry();
    out["x"] = frame.x();
    out["y"] = frame.y();
    out["width"] = frame.width();
    out["height"] = frame.height();
    out["maximised"] = window.isMaximized();

    QJsonArray tabs;
    if (QTabWidget* tabWidget = window.tabWidget()) {
        for (int i = 0; i < tabWidget->count(); ++i)
            tabs.append(QJsonObject{{"title", tabWidget->tabText(i)}, {"visible", tabWidget->isTabVisible(i)}});
        // With no tab the current index is -1; an empty string is stored so that the key is still
        // there.
        out["currentTab"] = tabWidget->currentIndex() >= 0 ? tabWidget->tabText(tabWidget->currentIndex()) : QString();
    }
    out["tabs"] = tabs;

    // The feature tabs that registered, in order, each with its settings
    // group, so a check can tell a tab's text from the feature behind it.
    QJsonArray features;
    for (const QString& id : window.registeredFeatureTabs()) {
        // An id without a spec is still listed, with empty texts, so the array keeps one entry per
        // registered tab.
        const FeatureTabSpec* tab = findFeatureTab(id);
        features.append(QJsonObject{{"id", id},
                                    {"tabText", tab ? QString::fromUtf8(tab->tabText) : QString()},
                                    {"settingsTitle", tab ? QString::fromUtf8(tab->settingsTitle) : QString()},
                                    {"settings", window.featureSettings(id) != nullptr}});
    }
    out["featureTabs"] = features;
    if (const QWidget* radarPage = window.featurePage(QStringLiteral("AdsbRadar")))
        out["adsbRadar"] = adsbRadarSummary(radarPage);
    // The cast gives null both for a missing page and for one of another class, so a single test
    // covers the two cases.
    if (const auto* scanner = qobject_cast<const DVBTScannerWidget*>(window.featurePage(QStringLiteral("DvbtScanner"))))
        out["digitalTv"] = dvbtScannerSummary(*scanner);
    if (const auto* vision = qobject_cast<const RFVisionWidget*>(window.featurePage(QStringLiteral("RfVision"))))
        out["rfVision"] = QJsonObject{{"running", vision->isRunning()},
                                      {"mode", vision->mode()},
                                      {"status", vision->status()->text()},
                                      {"tuned", vision->tunedReadout()->text()},
                                      {"blocksDrawn", static_cast<qint64>(vision->blocksDrawn())}};

    // The first string is the feature id used to find the page, the second the key in the summary;
    // "AtscScanner" is thus reported under "atscScanner".
    const std::pair<const char*, const char*> scanners[] = {{"AtscScanner", "atscScanner"},
                                                            {"Dvbt2Scanner", "dvbt2Scanner"}};
    for (const auto& [id, key] : scanners)
        if (const auto* page = qobject_cast<const TvScannerPage*>(window.featurePage(QString::fromLatin1(id))))
            out[QString::fromLatin1(key)] = tvScannerSummary(*page);

    QJsonArray status;
    // statusBar() creates an empty bar when the window has none, so the pointer can be used
    // without a test; menuBar() further down behaves the same way.
    for (const QLabel* label : window.statusBar()->findChildren<QLabel*>()) status.append(label->text());
    out["statusBar"] = status;

    if (QComboBox* combo = window.investigationCombo()) out["investigationProfile"] = combo->currentText();
    if (QComboBox* combo = window.trovningProfileCombo()) out["trovningProfile"] = combo->currentText();

    QJsonObject devices;
    // Unlike the settings object, each device has a key here in every case: a missing device reads
    // as false, just like a disconnected one.
    devices["tinySA"] = window.tinySADevice() && window.tinySADevice()->isConnected();
    devices["emf390"] = window.emf390Device() && window.emf390Device()->isConnected();
    devices["rfExplorer"] = window.rfExplorerDevice() && window.rfExplorerDevice()->isConnected();
    devices["rtlSdr"] = window.rtlSdrDevice() && window.rtlSdrDevice()->isConnected();
    // Tells only that the bridge object exists, not that anything is connected to it.
    devices["ipcBridge"] = window.ipcBridge() != nullptr;
    out["devices"] = devices;
    // The analyser the spectrum displays follow and the caption each display tab shows.
    out["sweepDisplays"] = QJsonObject{{"analyser", window.sweepDisplayAnalyser()},
                                       {"captions", QJsonArray::fromStringList(window.sweepSourceCaptions())},
                                       {"paints", displayPaints(window)}};
    out["deviceSettings"] = serialInstrumentSettings(window);

    if (const AudioMonitorWidget* monitor = window.audioMonitorWidget())
        out["audioMonitor"] = QJsonObject{{"monitoring", monitor->isMonitoring()},
                                          {"inputDevice", static_cast<qint64>(monitor->inputDeviceId())},
                                          {"sampleRateHz", static_cast<qint64>(monitor->sampleRateHz())},
                                          {"recording", monitor->isRecordingToFile()}};

    out["docks"] = docksSummary(window);
    out["commandCenter"] = commandCenterSummary(window);
    out["alerts"] = textLines(window.alertsView());
    out["menus"] = menuBarSummary(*window.menuBar());
    return out;
}

// An unset variable counts as success, so the caller can treat false as a real failure.
bool writeWindowSummaryIfRequested(const TovrinMainWindow& window) {
    const QString path = envPath(kWindowSummaryEnv);
    if (path.isEmpty()) return true;
    QFile file(path);
    // The order matters: the summary is built only once the file is open, and a write error shows
    // as a negative count.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(windowSummary(window)).toJson(QJsonDocument::Indented)) < 0) {
        std::cerr << "[QuorvelTovrin] " << kWindowSummaryEnv << ": cannot write " << path.toStdString() << ": "
                  << file.errorString().toStdString() << std::endl;
        return false;
    }
    return true;
}

// False means either that no delay was asked for or that the text was unusable; only the second
// case leaves a line on stderr.
bool armQuitTimerIfRequested(QCoreApplication& app) {
    const QString text = qEnvironmentVariable(kQuitAfterEnv).trimmed();
    if (text.isEmpty()) return false;
    bool ok = false;
    const int ms = text.toInt(&ok);
    // toInt() rejects text that is not entirely a number or does not fit an int, but it accepts a
    // minus sign, hence the second test. "1500" arms a quit after 1.5 s and "0" one as soon as the
    // event loop runs, while "1.5" and "-1" are refused.
    if (!ok || ms < 0) {
        std::cerr << "[QuorvelTovrin] " << kQuitAfterEnv << ": not a delay in ms: " << text.toStdString() << std::endl;
        return false;
    }
    // The delay counts from this call, not from the start of the event loop, but it can only fire
    // while a loop runs. Passing the application as context drops the timer if the application is
    // destroyed first.
    QTimer::singleShot(ms, &app, &QCoreApplication::quit);
    return true;
}

}  // namespace QELTQuorvel
