// Painting only what is seen, no faster than the screen shows it: the frame
// pacing rule on a clock of the test's own, the timer that runs only while
// its widget is shown (behind another tab, hidden, minimised: stopped), and
// the paced repaint that a burst from another thread asks for once and a
// hidden widget holds until it is shown. (A minimised window sends its
// widgets the same hide events, but the offscreen platform minimises
// nothing.)
#include "tovrin.ui.shown.pace.h"

#include "event.counter.h"
#include "qt.event.wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QScreen>
#include <QTest>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <thread>
#include <vector>

using namespace QELTQuorvel;
using namespace std::chrono_literals;

namespace {

using Clock = FramePacing::Clock;

// Runs the event loop until nothing more is posted: every queued call and
// zero-delay timer has run.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A page under test and another page to put in front of it.
struct TwoTabs {
    TwoTabs() {
        tabs.addTab(page, QStringLiteral("page"));
        tabs.addTab(other, QStringLiteral("other"));
    }
    QTabWidget tabs;
    QWidget* page = new QWidget;
    QWidget* other = new QWidget;
};

}  // namespace

TEST(FramePacing, OnePaintAFrameAtMostAndTheLastRequestAlwaysPainted) {
    using Step = enum { Request, Due };
    const struct {
        const char* name;
        std::vector<std::pair<Step, std::chrono::microseconds>> steps;  // what happens when, from 0
        std::vector<FramePacing::Decision> want;
    } kCases[] = {
        {"first-request-paints-at-once", {{Request, 0us}}, {{true, 0ms}}},
        {"a-request-a-frame-later-paints-at-once", {{Request, 0us}, {Request, 16667us}}, {{true, 0ms}, {true, 0ms}}},
        {"a-request-within-the-frame-waits-for-its-end",
         {{Request, 0us}, {Request, 5000us}},
         {{true, 0ms}, {false, 12ms}}},
        {"a-burst-within-one-frame-schedules-one-paint",
         {{Request, 0us}, {Request, 1000us}, {Request, 2000us}, {Request, 3000us}},
         {{true, 0ms}, {false, 16ms}, {false, 0ms}, {false, 0ms}}},
        {"the-scheduled-paint-runs-at-the-frame's-end",
         {{Request, 0us}, {Request, 1000us}, {Due, 16667us}},
         {{true, 0ms}, {false, 16ms}, {true, 0ms}}},
        {"a-timer-that-fires-early-waits-the-rest",
         {{Request, 0us}, {Request, 1000us}, {Due, 15000us}, {Due, 16667us}},
         {{true, 0ms}, {false, 16ms}, {false, 2ms}, {true, 0ms}}},
        {"a-due-call-with-nothing-scheduled-paints-nothing", {{Request, 0us}, {Due, 20000us}}, {{true, 0ms}, {false, 0ms}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FramePacing pacing(16667us);
        const Clock::time_point t0{};
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto [step, at] = c.steps[i];
            const FramePacing::Decision d = step == Request ? pacing.onRequest(t0 + at) : pacing.onDue(t0 + at);
            EXPECT_EQ(d.paintNow, c.want[i].paintNow) << "step " << i;
            EXPECT_EQ(d.wait.count(), c.want[i].wait.count()) << "step " << i;
        }
    }
}

TEST(FramePacing, APaintDueWhenTheWidgetWentOutOfSightIsCancelledNotLost) {
    FramePacing pacing(16667us);
    const Clock::time_point t0{};
    ASSERT_TRUE(pacing.onRequest(t0).paintNow);
    ASSERT_FALSE(pacing.onRequest(t0 + 1ms).paintNow);
    ASSERT_TRUE(pacing.due());
    pacing.cancelDue();
    EXPECT_TRUE(pacing.onRequest(t0 + 2ms).wait.count() > 0) << "a new request schedules again";
}

// Where a widget stands, and whether its timer runs there.
enum class Place { NeverShown, Shown, Hidden, BehindAnotherTab, InFrontTab };

TEST(ShownTimer, RunsOnlyWhileItsWidgetIsShownAndWanted) {
    using enum Place;
    const struct {
        const char* name;
        bool wanted;
        Place place;
        bool running;
    } kCases[] = {
        {"never-shown", true, NeverShown, false},
        {"shown", true, Shown, true},
        {"shown-but-not-wanted", false, Shown, false},
        {"hidden-after-it-was-shown", true, Hidden, false},
        {"on-a-tab-behind-another", true, BehindAnotherTab, false},
        {"on-the-tab-in-front", true, InFrontTab, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TwoTabs two;
        QTabWidget& tabs = two.tabs;
        QWidget* page = two.page;
        QWidget* other = two.other;
        int ticks = 0;
        auto* timer = new ShownTimer(page, 10, [&ticks] { ++ticks; }, c.wanted);
        switch (c.place) {
        case Place::NeverShown: break;
        case Place::Shown: tabs.show(); break;
        case Place::Hidden:
            tabs.show();
            tabs.hide();
            break;
        case Place::BehindAnotherTab:
            tabs.show();
            tabs.setCurrentWidget(other);
            break;
        case Place::InFrontTab:
            tabs.setCurrentWidget(other);
            tabs.show();
            tabs.setCurrentWidget(page);
            break;
        }
        settle();
        EXPECT_EQ(timer->isActive(), c.running);
    }
}

TEST(ShownTimer, TicksAtOnceWhenShownAgainAndNotWhileOutOfSight) {
    TwoTabs two;
    int ticks = 0;
    // Long enough that no tick of its own comes within the test.
    auto* timer = new ShownTimer(two.page, 3'600'000, [&ticks] { ++ticks; });
    two.tabs.show();
    settle();
    EXPECT_TRUE(timer->isActive());
    two.tabs.setCurrentWidget(two.other);
    settle();
    EXPECT_FALSE(timer->isActive());
    const int before = ticks;
    two.tabs.setCurrentWidget(two.page);
    settle();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(ticks, before + 1) << "what it shows is brought up to date as it comes back";
}

TEST(PacedRepaint, ABurstFromAnotherThreadRepaintsOnce) {
    QWidget widget;
    int repaints = 0;
    auto* repaint = new PacedRepaint(&widget, [&repaints] { ++repaints; });
    widget.show();
    settle();
    const int before = repaints;
    // The GUI thread runs no events while the burst comes: every request
    // lands before the first one is delivered.
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([repaint] {
            for (int i = 0; i < 250; ++i) repaint->request();
        });
    for (auto& p : producers) p.join();
    settle();
    EXPECT_EQ(repaints, before + 1);
}

TEST(PacedRepaint, AWidgetOutOfSightDoesNoPaintWorkUntilItIsShown) {
    TwoTabs two;
    int repaints = 0;
    auto* repaint = new PacedRepaint(two.page, [&repaints] { ++repaints; });
    two.tabs.show();
    two.tabs.setCurrentWidget(two.other);
    settle();
    for (int i = 0; i < 10; ++i) {
        repaint->request();
        settle();
    }
    EXPECT_EQ(repaints, 0) << "no paint for a page behind another tab";
    two.tabs.setCurrentWidget(two.page);
    settle();
    EXPECT_EQ(repaints, 1) << "one paint with what came meanwhile";
    two.tabs.setCurrentWidget(two.other);
    two.tabs.setCurrentWidget(two.page);
    settle();
    EXPECT_EQ(repaints, 1) << "shown again with nothing new: nothing to paint";
}

TEST(PacedRepaint, SteadyRequestsPaintNoFasterThanTheScreenShowsFrames) {
    QWidget widget;
    std::atomic<int> repaints{0};
    auto* repaint = new PacedRepaint(&widget, [&repaints] { ++repaints; });
    widget.show();
    settle();
    double hz = widget.screen() ? widget.screen()->refreshRate() : 0.0;
    if (!(hz >= 1.0)) hz = 60.0;
    // A producer asking far faster than any screen refreshes; a slow
    // machine only paints less.
    QElapsedTimer elapsed;
    elapsed.start();
    const int before = repaints.load();
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        while (!stop.load()) {
            repaint->request();
            std::this_thread::sleep_for(200us);
        }
    });
    test::waitFor([&] { return repaints.load() - before >= 20; });
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    stop = true;
    producer.join();
    const int painted = repaints.load() - before;
    EXPECT_GE(painted, 1);
    EXPECT_LE(painted, static_cast<int>(seconds * hz) + 2) << painted << " repaints in " << seconds << " s at " << hz << " Hz";
}

// One piece of data that changes a graphics scene and a paced view is one
// frame of the window: the scene flushes the window's pending paints as it
// processes its change, so a paced repaint still queued then would make the
// window draw (and, with OpenGL views, compose) a second time.
TEST(PacedRepaint, AskedOnTheGuiThreadItJoinsTheFrameOfTheSameData) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QGraphicsScene scene(0, 0, 200, 100);
    QGraphicsLineItem* line = scene.addLine(0, 50, 200, 50);
    auto* view = new QGraphicsView(&scene);
    auto* paced = new QWidget;
    paced->setMinimumSize(100, 50);
    layout->addWidget(view);
    layout->addWidget(paced);
    auto* repaint = new PacedRepaint(paced);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
    test::EventCounter frames(&window, QEvent::UpdateRequest);
    test::EventCounter pacedPaints(paced, QEvent::Paint);
    for (int data = 1; data <= 3; ++data) {
        // Data further apart than a frame of any screen (at least that
        // long: a slower machine only waits longer), so that each one
        // paints at once rather than at the end of a frame.
        std::this_thread::sleep_for(60ms);
        // As the window hands a sweep to its views: the plot first.
        QMetaObject::invokeMethod(
            &window,
            [&, data] {
                line->setLine(0, 50 + 10 * data, 200, 50 - 10 * data);
                repaint->request();
            },
            Qt::QueuedConnection);
        settle();
        EXPECT_EQ(frames.count(), data) << "one frame of the window for data " << data;
        EXPECT_EQ(pacedPaints.count(), data) << "the paced view painted in it";
    }
    // Nothing new: nothing drawn however many turns the loop makes.
    for (int turn = 0; turn < 20; ++turn) settle();
    EXPECT_EQ(frames.count(), 3);
    EXPECT_EQ(pacedPaints.count(), 3);
}
