// Main window menu bar, offscreen: the whole tree against the table it is
// built from (texts, shortcuts, separators, status tips) and its copy in the
// window summary, the placeholders, the View items with tabs missing or
// popped out, the feature reference, and the Preferences dialog's device
// handlers with and without a dongle.
#include "tovrin.main.menus.h"

#include "fake.window.services.h"
#include "main.window.probe.h"
#include "qt.event.wait.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.help.browser.h"
#include "tovrin.main.diagnostics.h"
#include "tovrin.main.window.h"
#include "tovrin.ui.popout.window.h"
#include "tovrin.ui.preferences.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QJsonObject>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTabWidget>
#include <QTextEdit>

#include <cstring>

using namespace QELTQuorvel;

namespace {

// Makes one multi-line text of the rows, so that a failed comparison prints a line-by-line
// difference of the whole tree instead of two long lists.
std::string joinedLines(const QStringList& list) { return list.join("\n").toStdString(); }

// The portable form does not depend on the interface language, and menuRows() writes shortcuts the
// same way, so the two can be compared as text. A key the platform does not define gives an empty
// string.
QString keys(QKeySequence::StandardKey key) { return QKeySequence(key).toString(QKeySequence::PortableText); }

// One row per entry: "menu / item / shortcut / status tip", "menu / ---" for
// a separator and "menu / submenu >" before a submenu's own rows.
QStringList expectedMenuRows() {
    // An empty field still takes its place in the joined row, so an item without shortcut and tip
    // ends in bare separators: "&File / E&xport SVG... /  / ".
    const QString none;
    const QString website = QStringLiteral("&https://qeltcorp.example");
    const struct {
        // For a submenu this is the full path, "&View / &Panels", exactly as menuRows() and
        // summaryRows() build it while descending.
        const char* menu;
        QString item, shortcut, tip;
    } kRows[] = {
        {"&File", "&New Session", keys(QKeySequence::New), none},
        {"&File", "&Open Session...", keys(QKeySequence::Open), none},
        {"&File", "&Save Session", keys(QKeySequence::Save), none},
        {"&File", "---", none, none},
        {"&File", "E&xport SVG...", none, none},
        {"&File", "---", none, none},
        {"&File", "E&xport Settings Profile...", none, none},
        {"&File", "&Import Settings Profile...", none, none},
        {"&File", "---", none, none},
        {"&File", "&Quit", keys(QKeySequence::Quit), none},
        {"&Trovning", "&Start Trovning", "F5", none},
        {"&Trovning", "S&top Trovning", "F6", none},
        {"&Trovning", "---", none, none},
        {"&Trovning", "&WiFi Trov (2.4/5/6 GHz)", none, none},
        {"&Trovning", "&Bluetooth Trov (BLE + Classic)", none, none},
        {"&Trovning", "---", none, none},
        {"&Trovning", "&Ranch Mode", none, none},
        {"&Trovning", "&Ground Radar", none, none},
        {"&Trovning", "&Full Spectrum Sweep", none, none},
        {"&Trovning", "&Anomaly Watch", none, none},
        {"&Trovning", "Rogue &Device Hunt", none, none},
        {"&Devices", "Scan for &Devices...", none, none},
        {"&Devices", "---", none, none},
        {"&Devices", "&WiFi Scanner", none, none},
        {"&Devices", "&Bluetooth Scanner", none, none},
        {"&View", "&Waterfall", none, none},
        {"&View", "&2D Spectrum", none, none},
        {"&View", "&3D Surface", none, none},
        {"&View", "&Live Trace", none, none},
        {"&View", "&Audio Monitor", none, none},
        {"&View", "&EMF-390 HUD", none, none},
        {"&View", "---", none, none},
        {"&View", "&Panels >", none, none},
        {"&View / &Panels", "Tactical Command Center", none, none},
        {"&View / &Panels", "Alert Panel", none, none},
        {"&View / &Panels", "Frequency Generator", none, none},
        {"&View / &Panels", "Debug Console", none, none},
        {"&View", "---", none, none},
        // Where the platform names no full-screen key (X11 without a
        // desktop's scheme), the item takes F11, as the quick reference says.
        {"&View", "&Full Screen", keys(QKeySequence::FullScreen).isEmpty() ? QStringLiteral("F11")
                                                                            : keys(QKeySequence::FullScreen), none},
        {"&Tools", "&Frequency Generator...", none, none},
        {"&Tools", "&Audio Recorder...", none, none},
        {"&Tools", "---", none, none},
        {"&Tools", "&Preferences...", none, none},
        {"&Help", "&Documentation", "F1", "Open the QELT-QuorvelTovrin documentation"},
        {"&Help", "All-&Features Quick Reference", none, "Open the built-in feature reference for all 19 tabs"},
        {"&Help", "---", none, none},
        {"&Help", "&About QuorvelTovrin", none, none},
        {"&Help", website, none, none},
    };
    QStringList rows;
    for (const auto& r : kRows) {
        const QString menu = QString::fromUtf8(r.menu);
        // Separators and submenu headings have two parts, "&File / ---" or "&View / &Panels >",
        // because the walkers below write no shortcut or tip for them. The other rows have four.
        if (r.item == "---" || r.item.endsWith(" >"))
            rows << menu + " / " + r.item;
        else
            rows << QStringList{menu, r.item, r.shortcut, r.tip}.join(" / ");
    }
    return rows;
}

// Appends one row per action in menu order, in the format of expectedMenuRows(). The path grows
// with each level, so equal item texts in different menus stay distinct.
void menuRows(const QMenu& menu, const QString& path, QStringList& rows) {
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            rows << path + " / ---";
        } else if (const QMenu* sub = action->menu()) {
            // The heading goes in before the recursion, so that a submenu's rows follow it
            // directly and the parent's later items come after them, as in the table.
            rows << path + " / " + action->text() + " >";
            menuRows(*sub, path + " / " + action->text(), rows);
        } else {
            rows << QStringList{path, action->text(), action->shortcut().toString(QKeySequence::PortableText),
                                action->statusTip()}
                        .join(" / ");
        }
    }
}

// The bar's own actions only supply the first part of the path. A top-level action without a menu,
// or with an empty one, adds no row.
QStringList menuBarRows(const QMenuBar& bar) {
    QStringList rows;
    for (const QAction* action : bar.actions())
        if (const QMenu* menu = action->menu()) menuRows(*menu, action->text(), rows);
    return rows;
}

// Counterpart of menuRows() for the JSON summary. It must produce the same row format, since both
// results are compared with the same table.
void summaryRows(const QJsonArray& items, const QString& path, QStringList& rows) {
    for (const QJsonValue& value : items) {
        const QJsonObject item = value.toObject();
        // A missing key reads as false, so ordinary items need no "separator" entry.
        if (item["separator"].toBool()) {
            // Only the presence of "items" marks a submenu, so an empty array would still give a
            // heading row.
            rows << path + " / ---";
        } else if (item.contains("items")) {
            rows << path + " / " + item["text"].toString() + " >";
            summaryRows(item["items"].toArray(), path + " / " + item["text"].toString(), rows);
        } else {
            rows << QStringList{path, item["text"].toString(), item["shortcut"].toString(), item["statusTip"].toString()}
                        .join(" / ");
        }
    }
}

// Returns void because ASSERT_NE needs that. A missing item ends this helper only: the failure is
// recorded, and the calling test runs on.
void trigger(const TovrinMainWindow& window, const QStringList& path) {
    QAction* action = test::menuAction(window, path);
    ASSERT_NE(action, nullptr) << path.join(" / ").toStdString();
    action->trigger();
}

// With no current tab the index is -1 and the title comes back empty.
QString currentTitle(const TovrinMainWindow& window) {
    return window.tabWidget()->tabText(window.tabWidget()->currentIndex());
}

// What a placeholder must leave alone.
struct WindowState {
    QString console;
    int currentTab = -1;
    int tabCount = 0;
    // Counted over the whole application, so a window opened without a parent is noticed too.
    int topLevels = 0;
    // Counts all descendants, not just direct children, so a dialog, timer or other object left
    // under the window shows up as a difference.
    int children = 0;
    bool fullScreen = false;
    QList<bool> docksHidden;
    // Compares member by member, so a field added to the struct is compared as well, once
    // stateOf() fills it.
    bool operator==(const WindowState&) const = default;
};

WindowState stateOf(const TovrinMainWindow& window) {
    WindowState s;
    s.console = window.consoleView()->toPlainText();
    s.currentTab = window.tabWidget()->currentIndex();
    s.tabCount = window.tabWidget()->count();
    s.topLevels = static_cast<int>(QApplication::topLevelWidgets().size());
    s.children = static_cast<int>(window.findChildren<QObject*>().size());
    s.fullScreen = window.isFullScreen();
    // Uses isHidden() rather than isVisible(): these tests do not call show() on the window, and
    // children of a window that is not shown are not visible, whether or not they were hidden
    // themselves.
    for (const QDockWidget* dock : window.findChildren<QDockWidget*>()) s.docksHidden << dock->isHidden();
    return s;
}

// Deferred deletions have to be sent explicitly, because processEvents() called from a test body,
// outside a running event loop, does not carry them out. The second call then handles whatever the
// deletions posted.
void deleteClosedWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The isolated environment with a replayed dongle in place of hardware. Its generator fills each
// buffer with one constant byte, so the input is the same on every run.
MainWindowEnvironment withReplayDongle() {
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.rtlSdrApi = RtlSdrReplayApi::fromGenerator(
        [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) { std::memset(buffer, 127, len); });
    return env;
}

}  // namespace

// Holds one table against two sources, the live menu bar and the window summary. A menu change
// therefore needs one edit in expectedMenuRows(), and a summary that falls behind the menus fails
// here.
TEST(MainWindowMenus, TreeMatchesTheTableAndTheWindowSummary) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    EXPECT_EQ(joinedLines(menuBarRows(*window.menuBar())), joinedLines(expectedMenuRows()));

    QStringList fromSummary;
    for (const QJsonValue& menu : windowSummary(window)["menus"].toArray())
        summaryRows(menu.toObject()["items"].toArray(), menu.toObject()["title"].toString(), fromSummary);
    EXPECT_EQ(joinedLines(fromSummary), joinedLines(expectedMenuRows()));

    // Plain actions: none checkable, all enabled.
    for (QAction* action : window.menuBar()->findChildren<QAction*>()) {
        // The search also finds separators, submenu headings and actions without a text; the two
        // checks below are meant for real items only.
        if (action->isSeparator() || action->menu() || action->text().isEmpty()) continue;
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_FALSE(action->isCheckable());
        EXPECT_TRUE(action->isEnabled());
    }
}

TEST(MainWindowMenus, PlaceholdersChangeNothingAndWriteNothing) {
    const QStringList kPlaceholders[] = {
        {"&File", "&New Session"},
        {"&File", "&Open Session..."},
        {"&File", "&Save Session"},
        {"&File", "E&xport SVG..."},
        {"&Trovning", "&WiFi Trov (2.4/5/6 GHz)"},
        {"&Trovning", "&Bluetooth Trov (BLE + Classic)"},
        {"&Trovning", "&Ranch Mode"},
        {"&Trovning", "&Ground Radar"},
        {"&Trovning", "&Full Spectrum Sweep"},
        {"&Trovning", "&Anomaly Watch"},
        {"&Trovning", "Rogue &Device Hunt"},
        {"&Devices", "Scan for &Devices..."},
        {"&Devices", "&WiFi Scanner"},
        {"&Devices", "&Bluetooth Scanner"},
        {"&Tools", "&Frequency Generator..."},
        {"&Tools", "&Audio Recorder..."},
        {"&Help", "&About QuorvelTovrin"},
        {"&Help", "&https://qeltcorp.example"},
    };
    // Counts calls of the function handed to the window's constructor, a second way out for text
    // besides the console view.
    int boot = 0;
    TovrinMainWindow window(test::isolatedWindowEnvironment(), [&](const QString&) { ++boot; });
    // Moves off the first tab, so that an item that wrongly selected tab 0 would show as a change
    // from 2 to 0.
    window.tabWidget()->setCurrentIndex(2);
    for (const QStringList& path : kPlaceholders) {
        SCOPED_TRACE(path.join(" / ").toStdString());
        // Lets events still pending from start-up or the previous item run before the snapshot, so
        // that their effects are not blamed on this item.
        QCoreApplication::processEvents();
        const WindowState before = stateOf(window);
        const int bootBefore = boot;
        trigger(window, path);
        // Gives queued effects of the trigger time to happen before the second snapshot is taken.
        QCoreApplication::processEvents();
        const WindowState after = stateOf(window);
        // The console, child and window counts are compared singly first because those failures
        // print their values; the comparison of the whole state covers the remaining fields.
        EXPECT_EQ(after.console.toStdString(), before.console.toStdString());
        EXPECT_EQ(after.children, before.children);
        EXPECT_EQ(after.topLevels, before.topLevels);
        EXPECT_TRUE(after == before);
        EXPECT_EQ(boot, bootBefore);
    }
}

TEST(MainWindowMenus, ViewItemsSelectTheirTabsByTitle) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    QTabWidget* tabs = window.tabWidget();
    const struct {
        const char* item;
        const char* title;
    } kItems[] = {
        {"&Waterfall", "Waterfall"},   {"&2D Spectrum", "2D Spectrum"},     {"&3D Surface", "3D Surface"},
        {"&Live Trace", "Live Trace"}, {"&Audio Monitor", "Audio Monitor"},
    };
    for (const auto& c : kItems) {
        SCOPED_TRACE(c.item);
        // Each item starts from the first tab, so the title found afterwards is due to the item.
        // It is also why the fallback expected below is "RF Spectrum".
        tabs->setCurrentIndex(0);
        trigger(window, {"&View", c.item});
        // A build without the tab keeps the current one rather than taking
        // whatever now sits at its position.
        EXPECT_EQ(currentTitle(window), tabIndexTitled(*tabs, c.title) >= 0 ? c.title : "RF Spectrum");
    }

    // A popped-out page is no longer in the tabs: its item leaves the
    // current tab, and the items behind it still find theirs.
    auto* detachable = qobject_cast<DetachableTabWidget*>(tabs);
    // Popping out and docking belong to the detachable type, while the window hands out a plain
    // QTabWidget.
    ASSERT_NE(detachable, nullptr);
    ASSERT_NE(detachable->popOutTab(tabIndexTitled(*tabs, "2D Spectrum")), nullptr);
    ASSERT_EQ(tabIndexTitled(*tabs, "2D Spectrum"), -1);
    // Looked up by title because positions have shifted: with "2D Spectrum" taken out, the tabs
    // behind it sit one place lower.
    tabs->setCurrentIndex(tabIndexTitled(*tabs, "Waterfall"));
    trigger(window, {"&View", "&2D Spectrum"});
    EXPECT_EQ(currentTitle(window), "Waterfall");
    for (const char* title : {"3D Surface", "Live Trace"}) {
        // The item text is the tab title with the mnemonic mark in front, so "3D Surface" becomes
        // "&3D Surface".
        trigger(window, {"&View", QStringLiteral("&") + title});
        EXPECT_EQ(currentTitle(window), title);
    }
    // Once the page is docked again, the same item that just did nothing must select it.
    detachable->dockAllTabs();
    trigger(window, {"&View", "&2D Spectrum"});
    EXPECT_EQ(currentTitle(window), "2D Spectrum");
}

TEST(MainWindowMenus, EmfHudItemNeedsATabCarryingEmf) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    QTabWidget* tabs = window.tabWidget();
    ASSERT_EQ(firstTabContaining(*tabs, "EMF"), -1) << "no meter at start-up, so no heads-up display";
    // Any tab but the first would do: if the item fell back to index 0, or to the -1 of a failed
    // search, the check below would show it.
    tabs->setCurrentIndex(3);
    trigger(window, {"&View", "&EMF-390 HUD"});
    EXPECT_EQ(tabs->currentIndex(), 3);

    tabs->addTab(new QWidget, "emf lower case");  // case-sensitive: not it
    // Placed between a lower-case title and a second match, so the test pins both rules: "emf"
    // does not match, and of two titles containing "EMF" the first in tab order wins. The tab
    // widget takes ownership of the added pages.
    const int hud = tabs->addTab(new QWidget, "EMF-390 HUD");
    tabs->addTab(new QWidget, "Second EMF");
    trigger(window, {"&View", "&EMF-390 HUD"});
    EXPECT_EQ(tabs->currentIndex(), hud);
}

TEST(MainWindowMenus, EachReferenceAndPreferencesTriggerOpensAWindowThatGoesWhenClosed) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    // Two rounds, because each trigger must open a window of its own instead of raising the one
    // already open; hence two of each kind below.
    for (int i = 0; i < 2; ++i) {
        trigger(window, {"&Help", "All-&Features Quick Reference"});
        trigger(window, {"&Tools", "&Preferences..."});
    }
    const QList<HelpBrowserDialog*> references = window.findChildren<HelpBrowserDialog*>();
    const QList<PreferencesDialog*> preferences = window.findChildren<PreferencesDialog*>();
    ASSERT_EQ(references.size(), 2);
    ASSERT_EQ(preferences.size(), 2);
    // Guarded pointers turn null when their object is destroyed, so they can still be asked after
    // the windows are gone, where plain pointers would dangle.
    QList<QPointer<QWidget>> opened;
    for (QWidget* w : QList<QWidget*>{references[0], references[1], preferences[0], preferences[1]}) {
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isModal());
        opened << w;
    }
    for (const QPointer<QWidget>& w : opened) w->close();
    // Closing alone only schedules the deletion; without this step the pointers would still be set
    // when they are checked.
    deleteClosedWindows();
    for (const QPointer<QWidget>& w : opened) EXPECT_TRUE(w.isNull());
}

TEST(MainWindowMenus, OutputDeviceChoiceNeedsADongle) {
    {
        SCOPED_TRACE("no dongle: nothing, not even a line");
        TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
        trigger(window, {"&Tools", "&Preferences..."});
        PreferencesDialog* dialog = window.findChild<PreferencesDialog*>();
        ASSERT_NE(dialog, nullptr);
        const QString console = window.consoleView()->toPlainText();
        // The test emits the dialog's signal itself, so only the window's handler is exercised,
        // whatever the combo box offers on this machine.
        emit dialog->audioOutputChanged(2);
        EXPECT_EQ(window.consoleView()->toPlainText(), console);
    }
    {
        SCOPED_TRACE("dongle with its audio stopped: kept for the next start");
        // Same steps as above, but now the window has a device, so the handler has something to
        // store the choice in.
        TovrinMainWindow window(withReplayDongle(), {});
        RTLSDRDevice* sdr = window.rtlSdrDevice();
        ASSERT_NE(sdr, nullptr);
        ASSERT_FALSE(sdr->isAudioOutputOpen());
        trigger(window, {"&Tools", "&Preferences..."});
        PreferencesDialog* dialog = window.findChild<PreferencesDialog*>();
        ASSERT_NE(dialog, nullptr);
        emit dialog->audioOutputChanged(2);
        EXPECT_EQ(sdr->audioOutputDevice(), 2u);
        // Storing the choice must not open the output as a side effect.
        EXPECT_FALSE(sdr->isAudioOutputOpen());
        EXPECT_TRUE(window.consoleView()->toPlainText().endsWith("[SDR] Audio output device changed to ID 2"));
        // Apply sends the combo's handle the same way (the default here).
        dialog->applySettings();
        // The combo keeps its handle as a signed int while the device reports an unsigned one, so
        // the cast makes both sides the same type. The expected value is read from the combo, so
        // the test does not depend on the machine's audio devices.
        EXPECT_EQ(sdr->audioOutputDevice(), static_cast<uint32_t>(dialog->outputDeviceCombo()->currentData().toInt()));
    }
}
