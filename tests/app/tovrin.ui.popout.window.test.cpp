// Detachable tabs: pop-out and dock-back order, the tab menu by tab count, the
// pop-out window's frame, and pages coming back when the widget goes away.
#include "tovrin.ui.popout.window.h"

#include "module.log.capture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QTabBar>

#include <memory>

using namespace QELTQuorvel;

namespace {

// A main window holding the tab widget with pages "T0".."Tn-1".
struct Fixture {
    // Builds the pages inside a main window that is placed but not shown. Each page gets a title
    // T0, T1 and so on, so a test can read the tab order straight from titles().
    explicit Fixture(int pages) {
        top = std::make_unique<QMainWindow>();
        // The main window owns the tab widget through Qt's parent link, so this raw pointer is not
        // deleted by the fixture.
        tabs = new DetachableTabWidget(top.get());
        top->setCentralWidget(tabs);
        for (int i = 0; i < pages; ++i) {
            auto* page = new QLabel(QStringLiteral("page %1").arg(i));
            page->setObjectName(QStringLiteral("P%1").arg(i));
            tabs->addTab(page, QStringLiteral("T%1").arg(i));
        }
        // A position other than the origin lets PopOutWindowFrame tell an offset from the main
        // window apart from a fixed screen position.
        top->move(100, 120);
    }
    QStringList titles() const {
        QStringList out;
        for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
        return out;
    }
    std::unique_ptr<QMainWindow> top;
    DetachableTabWidget* tabs = nullptr;
};

// Writes a separator as "-", so entries and separators can be compared as one ordered list.
QStringList menuTexts(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

// Matches the exact entry text and gives null when no entry has it.
QAction* menuAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

}  // namespace

TEST(DetachableTabs, PoppedTabReturnsToItsPositionWithTitleAndBecomesCurrent) {
    Fixture f(5);
    QWidget* page = f.tabs->widget(2);
    PopOutWindow* window = f.tabs->popOutTab(2);
    ASSERT_NE(window, nullptr);
    // The tabs behind the popped one close up, so T3 now stands at index 2.
    EXPECT_EQ(f.titles(), QStringList({"T0", "T1", "T3", "T4"}));
    EXPECT_EQ(window->centralWidget(), page);
    EXPECT_EQ(window->windowTitle(), "QELT-QuorvelTovrin - T2");
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(f.tabs->popOutWindows().size(), 1);
    ASSERT_EQ(f.tabs->poppedTabs().size(), 1);
    // This is the index at the moment of popping. Docking inserts there, which puts T2 back
    // between T1 and T3.
    EXPECT_EQ(f.tabs->poppedTabs()[0].originalIndex, 2);

    // A QPointer turns null when its object is destroyed, which tells a window that is merely
    // closed from one that is gone.
    QPointer<PopOutWindow> guard(window);
    // Docking happens inside close() itself: the titles are checked before any event is processed.
    window->close();
    EXPECT_EQ(f.titles(), QStringList({"T0", "T1", "T2", "T3", "T4"}));
    EXPECT_EQ(f.tabs->widget(2), page);
    EXPECT_EQ(f.tabs->currentIndex(), 2);
    EXPECT_TRUE(f.tabs->popOutWindows().isEmpty());
    EXPECT_TRUE(f.tabs->poppedTabs().isEmpty());
    // The window goes on the next pass of the event loop, not at once.
    EXPECT_FALSE(guard.isNull());
    // Deferred deletes need the event loop, and the test runs none, so they are delivered here by
    // hand. The null receiver means those of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST(DetachableTabs, RecordedIndexPastTheEndDocksAtTheEnd) {
    Fixture f(5);
    PopOutWindow* last = f.tabs->popOutTab(4);
    PopOutWindow* first = f.tabs->popOutTab(0);
    ASSERT_TRUE(last && first);
    EXPECT_EQ(f.titles(), QStringList({"T1", "T2", "T3"}));
    last->close();  // recorded 4, only 3 tabs left
    EXPECT_EQ(f.titles(), QStringList({"T1", "T2", "T3", "T4"}));
    EXPECT_EQ(f.tabs->currentIndex(), 3);
    // Recorded index 0 puts T0 in front of the four tabs already there, so the original order is
    // complete again.
    first->close();
    EXPECT_EQ(f.titles(), QStringList({"T0", "T1", "T2", "T3", "T4"}));
}

TEST(DetachableTabs, PopOutAllThenDockAllBringsTabsBackReversed) {
    Fixture f(3);
    QMenu* menu = f.tabs->buildTabMenu(1);
    ASSERT_NE(menu, nullptr);
    menuAction(menu, "Pop Out All Tabs")->trigger();
    EXPECT_EQ(f.tabs->count(), 0);
    ASSERT_EQ(f.tabs->popOutWindows().size(), 3);
    // The tabs are taken from the front one after another. Each was at index 0 when its turn came,
    // so all three record 0.
    for (const auto& info : f.tabs->poppedTabs()) EXPECT_EQ(info.originalIndex, 0);

    f.tabs->dockAllTabs();
    // Windows dock in the order they were popped, each at index 0: T0, then T1 T0, then T2 T1 T0.
    // The reversal follows from the recorded indexes.
    EXPECT_EQ(f.titles(), QStringList({"T2", "T1", "T0"}));
    EXPECT_TRUE(f.tabs->popOutWindows().isEmpty());
    delete menu;
}

TEST(DetachableTabs, InvalidIndexesChangeNothingAndWarn) {
    auto log = Testing::ModuleLogCapture::attach("ui.popout");
    Fixture f(2);
    EXPECT_EQ(f.tabs->popOutTab(-1), nullptr);
    // With two tabs the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(f.tabs->popOutTab(2), nullptr);
    EXPECT_EQ(f.tabs->count(), 2);
    EXPECT_TRUE(log->has("WARN Invalid tab index for pop-out: -1"));
    EXPECT_TRUE(log->has("WARN Invalid tab index for pop-out: 2"));
    log->detach();
}

TEST(DetachableTabs, MenuEntriesFollowTabAndWindowCounts) {
    const struct {
        const char* name;
        int pages;
        int popFirst;  // tabs popped out before the menu is built
        QStringList want;
    } kCases[] = {
        {"one-tab-offers-no-pop-out-all", 1, 0, {"Pop Out to Window", "-", "Full Screen"}},
        {"two-tabs-offer-pop-out-all", 2, 0, {"Pop Out to Window", "Pop Out All Tabs", "-", "Full Screen"}},
        {"open-window-offers-dock-all",
         2,
         1,
         {"Pop Out to Window", "-", "Full Screen", "-", "Dock All Windows"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.pages);
        // Popping one of two pages leaves a single tab. The menu then drops "Pop Out All Tabs",
        // since it counts remaining tabs rather than pages, and gains "Dock All Windows".
        for (int i = 0; i < c.popFirst; ++i) f.tabs->popOutTab(0);
        std::unique_ptr<QMenu> menu(f.tabs->buildTabMenu(0));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menuTexts(menu.get()), c.want);
    }
}

TEST(DetachableTabs, NoMenuOutsideAnyTab) {
    Fixture f(2);
    f.top->resize(600, 400);
    // Tab rectangles come from the layout, so the window is shown before they are read.
    f.top->show();
    const QRect last = f.tabs->tabBar()->tabRect(1);
    // A point 50 pixels right of the last tab, at its middle height, hits no tab, and tabAt
    // answers -1. That value goes to buildTabMenu as it is.
    const int outside = f.tabs->tabBar()->tabAt(QPoint(last.right() + 50, last.center().y()));
    EXPECT_EQ(outside, -1);
    EXPECT_EQ(f.tabs->buildTabMenu(outside), nullptr);
}

TEST(DetachableTabs, FullScreenAndDockAllFromTheMenu) {
    Fixture f(2);
    std::unique_ptr<QMenu> menu(f.tabs->buildTabMenu(1));
    // The entry acts on the tab the menu was built for, here T1: it is popped out first and its
    // window then made full screen.
    menuAction(menu.get(), "Full Screen")->trigger();
    ASSERT_EQ(f.tabs->popOutWindows().size(), 1);
    EXPECT_TRUE(f.tabs->popOutWindows()[0]->isFullScreen());

    // "Dock All Windows" is added while the menu is built, if a window is open, so a new menu is
    // needed. T0 is the one tab left, at index 0.
    std::unique_ptr<QMenu> second(f.tabs->buildTabMenu(0));
    menuAction(second.get(), "Dock All Windows")->trigger();
    EXPECT_EQ(f.titles(), QStringList({"T0", "T1"}));
}

TEST(DetachableTabs, PopOutWindowFrame) {
    Fixture f(1);
    PopOutWindow* window = f.tabs->popOutTab(0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), f.top.get());
    // The window has a parent, which ties its lifetime to the main window, yet it stays a
    // top-level window of its own.
    EXPECT_TRUE(window->isWindow());
    // Closing must not delete the window by attribute, because the page has to be handed back
    // first. Deletion is deferred instead.
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(window->minimumSize(), QSize(400, 300));
    EXPECT_EQ(window->size(), QSize(800, 600));
    // The main window stands at (100, 120), so the pop-out is expected at (140, 160).
    EXPECT_EQ(window->pos(), f.top->pos() + QPoint(40, 40));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor("#12182a"));
    EXPECT_EQ(window->palette().color(QPalette::Disabled, QPalette::Text), QColor("#8c96aa"));
    auto* title = window->statusBar()->findChild<QLabel*>("popoutStatusTitle");
    auto* info = window->statusBar()->findChild<QLabel*>("popoutStatusInfo");
    ASSERT_TRUE(title && info);
    EXPECT_EQ(title->text(), "T0");
    EXPECT_EQ(info->text(), "QELT-QuorvelTovrin Tactical Trovner - Detached View");
}

TEST(DetachableTabs, DestroyingTheWidgetBringsPagesBackFirst) {
    auto log = Testing::ModuleLogCapture::attach("ui.popout");
    Fixture f(3);
    QPointer<QWidget> page0 = f.tabs->widget(0);
    QPointer<QWidget> page2 = f.tabs->widget(2);
    QPointer<PopOutWindow> w0 = f.tabs->popOutTab(0);
    QPointer<PopOutWindow> w2 = f.tabs->popOutTab(1);  // "T2", now at index 1
    ASSERT_TRUE(w0 && w2);

    // The destructor docks the open windows before the widget goes. The main window drops the
    // deleted child from its list, so the fixture does not delete it again.
    delete f.tabs;
    // Both pages were tabs of the widget again, so they went with it rather
    // than staying orphaned (no parent) or inside a window.
    EXPECT_TRUE(page0.isNull());
    EXPECT_TRUE(page2.isNull());
    EXPECT_TRUE(log->has("INFO Tab docked: T0 at index 0"));
    // T0 returns first, giving T0 T1. T2 recorded index 1, because T0 was already out, so it lands
    // between them.
    EXPECT_TRUE(log->has("INFO Tab docked: T2 at index 1"));
    EXPECT_TRUE(log->has("INFO All pop-out windows docked"));
    EXPECT_TRUE(log->has("DEBUG DetachableTabWidget destroyed"));
    // The main window that parents both pop-outs is still alive, so they go by their deferred
    // deletes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w0.isNull());
    EXPECT_TRUE(w2.isNull());
    log->detach();
}

TEST(DetachableTabs, LogLinesOfAPopOutRoundTrip) {
    auto log = Testing::ModuleLogCapture::attach("ui.popout");
    {
        // The inner scope destroys the fixture before the lines are read, so the destructor's own
        // lines are among them.
        Fixture f(3);
        PopOutWindow* window = f.tabs->popOutTab(1);
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // No window is open by now, but the call still logs its line. The destructor logs the same
        // line once more, hence the pair in the expected list.
        f.tabs->dockAllTabs();
    }
    const auto lines = log->linesAfter("DEBUG DetachableTabWidget destroyed");
    const std::vector<std::string> want = {
        "INFO DetachableTabWidget initialized",
        "INFO Pop-out window created: T1",
        "INFO Tab popped out: T1 (original index 1)",
        "INFO Tab docked: T1 at index 1",
        "INFO Pop-out window closed, content returned to tab bar",
        "DEBUG Pop-out window destroyed",
        "INFO All pop-out windows docked",
        "INFO All pop-out windows docked",
        "DEBUG DetachableTabWidget destroyed",
    };
    EXPECT_EQ(lines, want);
    log->detach();
}
// The program's main window dies with pop-outs open: the tab widget goes
// while its top-level window is already being torn down.
TEST(DetachableTabs, ClosingTheMainWindowWithWindowsOpenDestroysEveryPage) {
    Fixture f(3);
    QPointer<QWidget> page0 = f.tabs->widget(0);
    QPointer<QWidget> page1 = f.tabs->widget(1);
    QPointer<PopOutWindow> w0 = f.tabs->popOutTab(0);
    // Index 0 again, but T1 has moved there since T0 left. T2 stays a tab.
    QPointer<PopOutWindow> w1 = f.tabs->popOutTab(0);
    f.top->show();
    // No deferred deletes are delivered after this, so the null checks below require pages and
    // windows to be gone when the main window's destructor returns.
    f.top.reset();
    EXPECT_TRUE(page0.isNull());
    EXPECT_TRUE(page1.isNull());
    EXPECT_TRUE(w0.isNull());
    EXPECT_TRUE(w1.isNull());
}
