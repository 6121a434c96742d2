// Main-window docks, shown on the test X server: the command centre's
// selector and pages, the overview labels that open the instruments'
// settings (double-click, context menu), the dock areas and their order, the
// alerts view at start, both views' line limit and how they follow a flood, the frequency generator dock
// (Play, Stop, teardown), the side docks giving way to a page that grows,
// and the docks and command centre in the window summary.
#include "tovrin.main.window.h"

#include "quorvel.ipc.bridge.h"
#include "tovrin.main.ipc.h"

#include "fake.window.services.h"
#include "qt.event.wait.h"
#include "tovrin.audio.output.h"
#include "tovrin.frequency.generator.h"
#include "tovrin.main.diagnostics.h"
#include "qt.text.list.h"
#include "display.image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QJsonArray>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

using namespace QELTQuorvel;
using QELTQuorvel::test::paintsOffscreen;
using QELTQuorvel::test::joined;

namespace {

// The window shown, as the program shows it; null (test skipped) without an
// X server, where its OpenGL views cannot be shown.
struct ShownWindow {
    ShownWindow() : window(test::isolatedWindowEnvironment(), {}) {
        window.show();
        shown = QTest::qWaitForWindowExposed(&window);
    }
    // The console's warnings, less the Wi-Fi and Bluetooth scanners' own:
    // with no adapter or NetworkManager here they warn on their own time.
    QStringList warnings() const {
        QStringList out;
        for (const QString& line : window.consoleView()->toPlainText().split('\n'))
            if (line.contains("[WARN]") && !line.contains("WiFi scan failed") && !line.contains("Bluetooth scan failed"))
                out << line.mid(line.indexOf("[WARN]"));
        return out;
    }
    TovrinMainWindow window;
    bool shown = false;
};

QLabel* overviewLabel(const TovrinMainWindow& window, const QString& text) {
    for (QLabel* label : window.overviewPanel()->findChildren<QLabel*>())
        if (label->text() == text) return label;
    ADD_FAILURE() << "no overview label " << text.toStdString();
    return nullptr;
}

// Counts the double-clicks that reach a widget: a label that does not
// consume one passes it on to its parent.
struct DoubleClickProbe : QObject {
    int seen = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) ++seen;
        return false;
    }
};

void sendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button) {
    const QPointF at(3, 3);
    QMouseEvent event(type, at, target->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Opens the label's context menu and, once it is up, records its entries and
// then chooses the first one or dismisses it with Escape.
QStringList runContextMenu(QLabel* label, bool choose) {
    QStringList entries;
    QTimer poll;
    int ticks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            // Never left waiting: a menu that does not come up fails the test.
            if (++ticks > 300) poll.stop();
            return;
        }
        poll.stop();
        for (QAction* action : menu->actions()) entries << action->text();
        if (choose && !menu->actions().isEmpty()) {
            menu->setActiveAction(menu->actions().first());
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    poll.start(10);
    emit label->customContextMenuRequested(QPoint(3, 3));
    return entries;
}

}  // namespace

TEST(MainWindowDocks, SelectorShowsThePageItNamesAndIgnoresOthers) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    QComboBox* selector = window.deviceSelector();
    QStackedWidget* stack = window.deviceStack();
    ASSERT_TRUE(selector && stack);
    EXPECT_EQ(stack->count(), 7);
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_EQ(stack->currentWidget(), window.overviewPanel());

    selector->setCurrentText("WiFi Scanner");
    EXPECT_EQ(stack->currentIndex(), 5);
    ASSERT_NE(stack->currentWidget()->findChild<QGroupBox*>(), nullptr);
    EXPECT_EQ(stack->currentWidget()->findChild<QGroupBox*>()->title(), "WiFi Scanner (Primary)");

    for (int index : {-1, 7, 100}) {
        SCOPED_TRACE(index);
        window.onDeviceSelectionChanged(index);
        EXPECT_EQ(stack->currentIndex(), 5);
    }
    // A cleared selector reports -1 and leaves the page.
    selector->setCurrentIndex(-1);
    EXPECT_EQ(stack->currentIndex(), 5);
    selector->setCurrentText("All Devices (Combined)");
    EXPECT_EQ(stack->currentWidget(), window.overviewPanel());
}

TEST(MainWindowDocks, DoubleClickOnAConfigurableRowOpensItsDialogOnce) {
    ShownWindow shown;
    if (!shown.shown) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    TovrinMainWindow& window = shown.window;

    QLabel* emfName = overviewLabel(window, "EMF-390");
    ASSERT_NE(emfName, nullptr);
    QLabel* emfStatus = nullptr;
    QLabel* dot = nullptr;
    for (QLabel* label : window.overviewPanel()->findChildren<QLabel*>()) {
        if (label->property("deviceConfigTarget").toString() == "EMF390" && label != emfName) emfStatus = label;
        if (label->text() == QString::fromUtf8("\u25C9")) dot = label;
    }
    ASSERT_TRUE(emfStatus && dot);
    EXPECT_EQ(emfStatus->text(), "Disconnected");
    EXPECT_EQ(emfStatus->toolTip(), "Double-click or right-click to configure");
    EXPECT_EQ(emfName->cursor().shape(), Qt::PointingHandCursor);
    DoubleClickProbe probe;  // on the page: sees what a label passes on
    emfName->parentWidget()->installEventFilter(&probe);

    const QString emfWarning = "[WARN] EMF-390 device driver not initialized";
    const struct {
        const char* name;
        QLabel* label;
        QStringList warnings;  // written by one double-click
        int passedOn;          // double-clicks that went on to the page
    } kCases[] = {
        {"emf390-name-opens-its-dialog-once", emfName, {emfWarning}, 0},
        {"emf390-status-opens-its-dialog-once", emfStatus, {emfWarning}, 0},
        {"tinysa-row-opens-the-tinysa-dialog", overviewLabel(window, "TinySA4"),
         {"[WARN] TinySA4 not connected -- cannot open configuration"}, 0},
        {"rf-explorer-row-refuses-without-the-analyser", overviewLabel(window, "RF Explorer"),
         {"[WARN] RF Explorer not connected"}, 0},
        {"rtl-sdr-row-is-not-configurable", overviewLabel(window, "RTL-SDR"), {}, 1},
        {"dot-does-nothing", dot, {}, 1},
        {"title-does-nothing", overviewLabel(window, "DEVICE STATUS OVERVIEW"), {}, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.label, nullptr);
        const qsizetype before = shown.warnings().size();
        probe.seen = 0;
        sendMouse(c.label, QEvent::MouseButtonDblClick, Qt::LeftButton);
        EXPECT_EQ(probe.seen, c.passedOn);
        EXPECT_EQ(joined(shown.warnings().mid(before)), joined(c.warnings));
    }

    // A single left click on a configurable label opens nothing.
    const qsizetype before = shown.warnings().size();
    sendMouse(emfName, QEvent::MouseButtonPress, Qt::LeftButton);
    sendMouse(emfName, QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(shown.warnings().size(), before);
}

TEST(MainWindowDocks, RightClickOffersOnlyConfigure) {
    ShownWindow shown;
    if (!shown.shown) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    QLabel* emfName = overviewLabel(shown.window, "EMF-390");
    ASSERT_NE(emfName, nullptr);
    EXPECT_EQ(emfName->contextMenuPolicy(), Qt::CustomContextMenu);

    qsizetype before = shown.warnings().size();
    EXPECT_EQ(runContextMenu(emfName, false), QStringList{"Configure..."});
    EXPECT_EQ(shown.warnings().size(), before) << "dismissing the menu opened a dialog";

    EXPECT_EQ(runContextMenu(emfName, true), QStringList{"Configure..."});
    EXPECT_EQ(joined(shown.warnings().mid(before)), "[WARN] EMF-390 device driver not initialized");
    EXPECT_TRUE(test::waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
}

TEST(MainWindowDocks, DocksSitInThePartsPlacesAndTheAlertsViewStandsBy) {
    ShownWindow shown;
    if (!shown.shown) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    TovrinMainWindow& window = shown.window;

    EXPECT_EQ(window.dockWidgetArea(window.commandCenterDock()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window.dockWidgetArea(window.alertsDock()), Qt::RightDockWidgetArea);
    EXPECT_EQ(window.dockWidgetArea(window.consoleDock()), Qt::BottomDockWidgetArea);
    EXPECT_EQ(window.commandCenterDock()->features(), QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    EXPECT_EQ(window.alertsDock()->features(),
              QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    // At least the widths asked for; the selector's text may ask for more.
    EXPECT_GE(window.commandCenterDock()->minimumWidth(), 300);
    EXPECT_GE(window.alertsDock()->minimumWidth(), 280);
    EXPECT_LE(window.consoleView()->height(), 200);

    QTextEdit* alerts = window.alertsView();
    ASSERT_NE(alerts, nullptr);
    EXPECT_TRUE(alerts->isReadOnly());
    EXPECT_EQ(alerts->toPlainText(), "STANDBY - Monitoring for anomalies...");
    EXPECT_EQ(alerts->document()->blockCount(), 1);
    EXPECT_TRUE(alerts->toHtml().contains("#ffc107"));

    // The summary lists the docks in the order they were built.
    const QJsonArray docks = windowSummary(window)["docks"].toArray();
    QStringList described;
    for (const QJsonValue& dock : docks) {
        const QJsonObject d = dock.toObject();
        described << QString("%1/%2/%3/%4")
                         .arg(d["title"].toString(), d["area"].toString())
                         .arg(d["visible"].toBool())
                         .arg(d["front"].toBool());
    }
    // The generator dock is a tab behind the alerts dock (tabifying moves it
    // ahead of the alerts dock among the window's children).
    EXPECT_EQ(joined(described), joined({"Tactical Command Center/left/1/1", "Frequency Generator/right/1/0",
                                         "Alerts & Anomalies/right/1/1", "Debug Console/bottom/1/1"}));
    EXPECT_TRUE(window.tabifiedDockWidgets(window.alertsDock()).contains(window.generatorDock()));
}

// A page that grows after the window was sized (a channel list filling as a
// scan runs) and so would scroll sideways in its tab: the side docks give
// way at once, without the window being resized.
TEST(MainWindowDocks, SideDocksGiveWayToAPageThatGrowsAsItRuns) {
    ShownWindow shown;
    if (!shown.shown) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    TovrinMainWindow& window = shown.window;
    QTabWidget* tabs = window.tabWidget();
    QScrollArea* area = nullptr;
    for (int i = 0; i < tabs->count() && !area; ++i)
        if ((area = qobject_cast<QScrollArea*>(tabs->widget(i)))) tabs->setCurrentIndex(i);
    ASSERT_NE(area, nullptr) << "no tab whose page scrolls";
    ASSERT_TRUE(test::waitFor([&] { return area->viewport()->width() > 0; }));
    const QSize windowBefore = window.size();
    const int docksBefore = window.commandCenterDock()->width() + window.alertsDock()->width();

    // Wider than the tab by less than the docks can give up together.
    constexpr int kGrowthPx = 60;
    ASSERT_NE(area->widget()->layout(), nullptr);
    auto* grown = new QWidget;
    grown->setMinimumWidth(area->viewport()->width() + kGrowthPx);
    area->widget()->layout()->addWidget(grown);
    const auto docksPx = [&] { return window.commandCenterDock()->width() + window.alertsDock()->width(); };
    EXPECT_TRUE(test::waitFor([&] {
        return docksPx() < docksBefore && grown->width() >= grown->minimumWidth() &&
               area->horizontalScrollBar()->maximum() == 0;
    })) << "docks " << docksPx() << " px (were " << docksBefore << "), still "
        << area->horizontalScrollBar()->maximum() << " px to scroll sideways";
    EXPECT_EQ(window.size(), windowBefore);
}

TEST(MainWindowDocks, GeneratorPlayAndStopWriteTheirLinesAndSwapButtons) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    ASSERT_NE(window.generatorDock(), nullptr);
    QComboBox* combo = window.generatorPresetCombo();
    ASSERT_EQ(combo->count(), 8);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->itemText(3).toStdString(), "Fear Frequency (19 Hz)");
    EXPECT_EQ(window.generatorStopButton()->objectName(), "stopBtn");
    EXPECT_TRUE(window.generatorPlayButton()->isEnabled());
    EXPECT_FALSE(window.generatorStopButton()->isEnabled());
    EXPECT_TRUE(window.frequencyGenerator()->isInitialized());

    combo->setCurrentIndex(3);
    window.generatorPlayButton()->click();
    EXPECT_FALSE(window.generatorPlayButton()->isEnabled());
    EXPECT_TRUE(window.generatorStopButton()->isEnabled());
    ASSERT_EQ(window.frequencyGenerator()->tones().size(), 1u);
    EXPECT_EQ(window.frequencyGenerator()->tones()[0].frequencyHz, 18.98);
    window.generatorStopButton()->click();
    EXPECT_TRUE(window.generatorPlayButton()->isEnabled());
    EXPECT_FALSE(window.generatorStopButton()->isEnabled());
    EXPECT_TRUE(window.frequencyGenerator()->tones().empty());
    const QString console = window.consoleView()->toPlainText();
    EXPECT_TRUE(console.contains("[GENERATOR] Playing: Fear Frequency (19 Hz)"));
    EXPECT_TRUE(console.contains("[GENERATOR] Stopped"));
}

TEST(MainWindowDocks, TeardownStopsTheGeneratorOutput) {
    auto output = std::make_shared<FakeAudioOutput>();
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    env.generatorOutput = [output] { return output; };
    {
        TovrinMainWindow window(env, {});
        EXPECT_TRUE(output->isRunning());
        EXPECT_EQ(output->channels(), 2u);
        window.generatorPlayButton()->click();
    }
    EXPECT_FALSE(output->isRunning());
}

TEST(MainWindowDocks, SummarySaysWhichDockOfATabbedGroupIsInFront) {
    ShownWindow shown;
    if (!shown.shown) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    TovrinMainWindow& window = shown.window;
    auto* other = new QDockWidget("Second Tab", &window);
    other->setWidget(new QWidget);
    window.addDockWidget(Qt::RightDockWidgetArea, other);
    window.tabifyDockWidget(window.alertsDock(), other);
    other->show();  // built after the window was shown
    window.alertsDock()->raise();

    auto front = [&](const QString& title) {
        for (const QJsonValue& dock : windowSummary(window)["docks"].toArray())
            if (dock.toObject()["title"].toString() == title) return dock.toObject()["front"].toBool();
        ADD_FAILURE() << "no dock " << title.toStdString();
        return false;
    };
    EXPECT_TRUE(test::waitFor([&] { return front("Alerts & Anomalies") && !front("Second Tab"); }));
    other->raise();
    EXPECT_TRUE(test::waitFor([&] { return !front("Alerts & Anomalies") && front("Second Tab"); }));

    window.alertsDock()->close();
    EXPECT_TRUE(test::waitFor([&] {
        for (const QJsonValue& dock : windowSummary(window)["docks"].toArray())
            if (dock.toObject()["title"].toString() == "Alerts & Anomalies") return !dock.toObject()["visible"].toBool();
        return false;
    }));
}

TEST(MainWindowDocks, BothViewsKeepTheNewestLinesUnderABurst) {
    TovrinMainWindow window(test::isolatedWindowEnvironment(), {});
    constexpr int kKeep = TovrinMainWindow::kMaxViewLines;
    constexpr int kMost = kKeep + TovrinMainWindow::kViewTrimBatchLines;
    // Lines 0 .. n-1 were written: the view holds a bounded tail of them
    // that includes at least the newest kKeep, in order.
    auto holdsTheNewest = [&](QTextDocument* doc, int n, const QString& prefix) {
        SCOPED_TRACE(prefix.toStdString() + " after " + std::to_string(n));
        EXPECT_GE(doc->blockCount(), std::min(n, kKeep));
        EXPECT_LE(doc->blockCount(), kMost);
        const int first = n - doc->blockCount();
        EXPECT_TRUE(doc->firstBlock().text().endsWith(prefix + QString::number(first)));
        EXPECT_TRUE(doc->lastBlock().text().endsWith(prefix + QString::number(n - 1)));
        EXPECT_FALSE(doc->isUndoRedoEnabled()) << "an undo history would keep every line";
    };

    QTextEdit* console = window.consoleView();
    console->clear();
    int written = 0;
    for (int burst : {kKeep, kMost - kKeep, 1, 3 * kKeep}) {
        for (int i = 0; i < burst; ++i) window.appendLog(QString("[RF Explorer] Sweep: %1").arg(written++));
        holdsTheNewest(console->document(), written, "Sweep: ");
    }
    // The console still follows the newest line.
    EXPECT_EQ(console->textCursor().position(), console->document()->characterCount() - 1);

    QTextEdit* alerts = window.alertsView();
    for (int i = 0; i < 2 * kMost; ++i)
        appendBoundedLine(alerts, QString("<span style='color:#e040fb;'>[RAVLIX] alert %1</span>").arg(i));
    EXPECT_LE(alerts->document()->blockCount(), kMost);
    EXPECT_GE(alerts->document()->blockCount(), kKeep);
    EXPECT_EQ(alerts->document()->lastBlock().text(), QString("[RAVLIX] alert %1").arg(2 * kMost - 1));
    EXPECT_FALSE(alerts->toPlainText().contains("STANDBY"));
    EXPECT_FALSE(alerts->document()->isUndoRedoEnabled());
}

// A flood of companion alerts comes in batches, each one edit of both views
// and, once they are full, a second edit that drops their oldest lines. The
// console follows the newest line after every batch, as it does line by line,
// and so does the alerts view, which the user has not scrolled away from.
TEST(MainWindowDocks, BothViewsFollowTheNewestLineThroughAFlood) {
    ShownWindow shown;
    if (!shown.shown) GTEST_SKIP() << "no X server";
    TovrinMainWindow& window = shown.window;
    IPCMessage alert;
    alert.type = 2;
    alert.payload = R"({"sensor_type":1,"sensor_value":3,"note":")" + std::string(64, 'f') + R"("})";
    const ShownSensorAlert one = sensorAlertForWindow(alert);
    const std::vector<ShownSensorAlert> batch(TovrinMainWindow::kMaxPendingSensorAlertBytes / one.payload.size(), one);
    // The view is taller than its height, and its last line is in sight.
    const auto atTheEnd = [](QTextEdit* view) {
        QTextCursor end(view->document());
        end.movePosition(QTextCursor::End);
        return view->verticalScrollBar()->maximum() > 0 && view->viewport()->rect().contains(view->cursorRect(end));
    };
    // Until both views are full and have dropped their oldest lines a few times.
    const int batches = (TovrinMainWindow::kMaxViewLines + 4 * TovrinMainWindow::kViewTrimBatchLines) /
                        static_cast<int>(batch.size());
    for (int i = 0; i < batches; ++i) {
        window.showSensorAlerts(batch, i % 2);
        QCoreApplication::processEvents();
        if (i < 2) continue;  // the views fill their height first
        for (QTextEdit* view : {window.consoleView(), window.alertsView()})
            ASSERT_TRUE(atTheEnd(view)) << (view == window.consoleView() ? "console" : "alerts view")
                                        << " left behind after batch " << i << ": scrolled to "
                                        << view->verticalScrollBar()->value() << " of "
                                        << view->verticalScrollBar()->maximum();
    }
}
