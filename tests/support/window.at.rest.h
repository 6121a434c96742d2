// Waiting for a shown window to come to rest, judged by the events it gets
// rather than by a time: its exposure handled and every paint, layout and
// exposure that showing or changing it brought delivered, none still queued.
// A test that then expects no paint over a span counts the span in ticks of
// a timer (those a widget's own animation of that interval would get), so a
// loaded machine only makes the span longer. Header-only; GUI thread.
//
//   tabs.show();
//   ASSERT_TRUE(waitForWindowAtRest(tabs));
//   EXPECT_EQ(paintsOverTicks(paints, kRepaintIntervalMs, 10), 0);
#pragma once

#include "event.counter.h"
#include "sanitizer.slowdown.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <climits>

namespace QELTQuorvel::test {

namespace detail {

// Counts the events the GUI thread delivers to any of its objects (an
// application event filter sees them all) between a marker posted behind
// everything queued and the marker's own delivery.
class DeliveredEvents : public QObject {
public:
    DeliveredEvents() { QCoreApplication::instance()->installEventFilter(this); }

    // At the lowest priority: every event queued before it, and every one
    // queued meanwhile at a higher one, is delivered first.
    void postMarker() {
        m_marked = false;
        m_delivered = 0;
        QCoreApplication::postEvent(this, new QEvent(markerType()), INT_MIN);
    }
    bool marked() const { return m_marked; }
    int delivered() const { return m_delivered; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != markerType()) ++m_delivered;
        return QObject::eventFilter(watched, event);
    }
    bool event(QEvent* event) override {
        if (event->type() != markerType()) return QObject::event(event);
        m_marked = true;
        return true;
    }

private:
    static QEvent::Type markerType() {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    bool m_marked = false;
    int m_delivered = 0;
};

}  // namespace detail

// True once `window` is exposed and then one pass of the event queue, after
// the window system was synced (its answers to everything asked so far, an
// X server's exposures among them, are queued), delivered nothing at all:
// what showing or changing the window brought has run, and nothing it set
// off is still queued. False when that does not happen within `timeoutMs`,
// which only bounds a window that never rests (an animation still running,
// a cursor blinking).
inline bool waitForWindowAtRest(QWidget& window, int timeoutMs = 5000 * kSanitizerSlowdown) {
    QElapsedTimer clock;
    clock.start();
    if (!QTest::qWaitForWindowExposed(&window, timeoutMs)) return false;
    detail::DeliveredEvents events;
    for (;;) {
        QGuiApplication::sync();
        events.postMarker();
        while (!events.marked()) {
            if (clock.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        if (events.delivered() == 0) return true;
    }
}

// The paints `paints` counted while a timer of `intervalMs` ticked `ticks`
// times in this thread's event loop, which a running animation of that
// interval shares: a late tick makes the span longer, never emptier.
inline int paintsOverTicks(const EventCounter& paints, int intervalMs, int ticks) {
    const int before = paints.count();
    int ticked = 0;
    QTimer timer;
    timer.setInterval(intervalMs);
    QObject::connect(&timer, &QTimer::timeout, [&ticked] { ++ticked; });
    timer.start();
    while (ticked < ticks) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return paints.count() - before;
}

}  // namespace QELTQuorvel::test
