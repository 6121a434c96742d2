// Main window menu items that act on the shown window, on the test X server:
// the Panels items over closed, shown and tabbed-away docks, and Full Screen.
#include "tovrin.main.window.h"

#include "fake.window.services.h"
#include "main.window.probe.h"
#include "qt.event.wait.h"
#include "tovrin.main.diagnostics.h"
#include "qt.text.list.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextEdit>

using namespace QELTQuorvel;
using QELTQuorvel::test::joined;

namespace {

struct MenuWindow {
    MenuWindow() : window(test::isolatedWindowEnvironment(), {}) {
        window.show();
        shown = QTest::qWaitForWindowExposed(&window);
    }
    TovrinMainWindow window;
    bool shown = false;
};

// The titles of the docks the window summary finds in front (shown, and the
// front tab where docks share a place), sorted as the summary lists them.
QStringList frontDocks(const TovrinMainWindow& window) {
    QStringList titles;
    for (const QJsonValue& dock : windowSummary(window)["docks"].toArray())
        if (dock.toObject()["visible"].toBool() && dock.toObject()["front"].toBool())
            titles << dock.toObject()["title"].toString();
    return titles;
}

void triggerPanel(const TovrinMainWindow& window, const QString& item) {
    QAction* action = test::menuAction(window, {"&View", "&Panels", item});
    ASSERT_NE(action, nullptr) << item.toStdString();
    action->trigger();
}

}  // namespace

TEST(MainWindowMenusShown, EachPanelsItemRestoresAClosedDockAndHidesItNextTime) {
    MenuWindow shown;
    if (!shown.shown) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    TovrinMainWindow& window = shown.window;
    const struct {
        const char* item;
        QDockWidget* dock;
    } kPanels[] = {
        {"Tactical Command Center", window.commandCenterDock()},
        {"Alert Panel", window.alertsDock()},
        {"Frequency Generator", window.generatorDock()},
        {"Debug Console", window.consoleDock()},
    };
    for (const auto& c : kPanels) {
        SCOPED_TRACE(c.item);
        ASSERT_NE(c.dock, nullptr);
        // Closed the way the user closes it: its own button where it has
        // one (the command centre has none, so it is hidden).
        if (c.dock->features() & QDockWidget::DockWidgetClosable)
            c.dock->close();
        else
            c.dock->hide();
        ASSERT_TRUE(test::waitFor([&] { return !c.dock->isVisible(); }));

        triggerPanel(window, c.item);
        EXPECT_TRUE(test::waitFor([&] { return c.dock->isVisible(); }));
        triggerPanel(window, c.item);
        EXPECT_TRUE(test::waitFor([&] { return !c.dock->isVisible(); }));
        triggerPanel(window, c.item);
        EXPECT_TRUE(test::waitFor([&] { return c.dock->isVisible(); }));
    }
    // The console's lines survive being closed and brought back.
    EXPECT_FALSE(window.consoleView()->toPlainText().isEmpty());
}

TEST(MainWindowMenusShown, GeneratorItemBringsItsTabbedAwayDockToTheFront) {
    MenuWindow shown;
    if (!shown.shown) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    TovrinMainWindow& window = shown.window;
    QDockWidget* generator = window.generatorDock();
    ASSERT_TRUE(window.tabifiedDockWidgets(generator).contains(window.alertsDock()));
    // At start the generator sits behind the alerts in one tabbed stack.
    ASSERT_EQ(joined(frontDocks(window)), "Tactical Command Center | Alerts & Anomalies | Debug Console");

    triggerPanel(window, "Frequency Generator");
    EXPECT_TRUE(test::waitFor([&] { return frontDocks(window).contains("Frequency Generator"); }))
        << joined(frontDocks(window));
    EXPECT_FALSE(frontDocks(window).contains("Alerts & Anomalies"));
    EXPECT_TRUE(window.tabifiedDockWidgets(generator).contains(window.alertsDock()));
    triggerPanel(window, "Frequency Generator");
    EXPECT_TRUE(test::waitFor([&] { return generator->isHidden(); }));
    EXPECT_TRUE(test::waitFor([&] { return frontDocks(window).contains("Alerts & Anomalies"); }))
        << joined(frontDocks(window));
}

TEST(MainWindowMenusShown, FullScreenGoesAndReturns) {
    MenuWindow shown;
    if (!shown.shown) GTEST_SKIP() << "the window needs an X server (make test runs one)";
    TovrinMainWindow& window = shown.window;
    QAction* fullScreen = test::menuAction(window, {"&View", "&Full Screen"});
    ASSERT_NE(fullScreen, nullptr);
    ASSERT_FALSE(window.isFullScreen());

    fullScreen->trigger();
    EXPECT_TRUE(test::waitFor([&] { return window.isFullScreen(); }));
    fullScreen->trigger();
    EXPECT_TRUE(test::waitFor([&] { return !window.isFullScreen() && window.isVisible(); }));

    // The item's key works on this X server too, where the platform's own
    // full-screen key is empty.
    ASSERT_FALSE(fullScreen->shortcut().isEmpty());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keySequence(&window, fullScreen->shortcut());
    EXPECT_TRUE(test::waitFor([&] { return window.isFullScreen(); }));
    QTest::keySequence(&window, fullScreen->shortcut());
    EXPECT_TRUE(test::waitFor([&] { return !window.isFullScreen() && window.isVisible(); }));
}
