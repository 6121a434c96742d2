// Painting only what is seen, no faster than the screen shows it: a watch of
// whether a widget is on screen, a repeating timer that runs only while its
// widget is, and a repaint that new data asks for from any thread, paced to
// one per frame of the screen and held back while the widget is not seen.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>

class QWidget;

namespace QELTQuorvel {

// Whether a widget is on screen, as its show and hide events say: a page
// behind another tab, a widget of a minimised window and a hidden widget
// are not; a widget shown in a window that is up is. Calls `changed` with
// the new state on each change. GUI thread; the watch is a QObject child of
// `owner`, whose lifetime bounds the callback's, and watches nothing once
// either is gone.
class ShownWatch : public QObject {
    Q_OBJECT
public:
    ShownWatch(QWidget* widget, QObject* owner, std::function<void(bool shown)> changed);
    bool shown() const { return m_shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(bool)> m_changed;
    bool m_shown = false;
};

// A repeating timer for a widget's animation or periodic refresh that runs
// only while the widget is shown and its owner wants it (wanted from the
// start unless told otherwise), so that a hidden or idle widget wakes
// nothing. When the widget is shown again it ticks at once, so that what
// it shows is current. GUI thread; a QObject child of the widget.
class ShownTimer : public QObject {
    Q_OBJECT
public:
    ShownTimer(QWidget* widget, int intervalMs, std::function<void()> tick, bool wanted = true);
    void setWanted(bool wanted);
    bool wanted() const { return m_wanted; }
    void setInterval(int intervalMs);
    int interval() const { return m_timer.interval(); }
    bool isActive() const { return m_timer.isActive(); }

private:
    void apply(bool shownAgain);

    std::function<void()> m_tick;
    QTimer m_timer;
    ShownWatch* m_watch = nullptr;
    bool m_wanted = true;
};

// When a paint asked for by new data may run: at once when the last one ran
// a frame ago or more, else once at the end of that frame, however many
// requests come meanwhile. Pure; the clock is the caller's.
class FramePacing {
public:
    using Clock = std::chrono::steady_clock;
    struct Decision {
        bool paintNow = false;
        std::chrono::milliseconds wait{0};  // when not now: schedule one paint after this (0: one is already due)
    };
    explicit FramePacing(std::chrono::microseconds frame) : m_frame(frame) {}
    void setFrame(std::chrono::microseconds frame) { m_frame = frame; }
    Decision onRequest(Clock::time_point now);
    // The scheduled paint's time came: paint, or wait the rest when early.
    Decision onDue(Clock::time_point now);
    // The scheduled paint will not come (the widget went out of sight).
    void cancelDue() { m_due = false; }
    bool due() const { return m_due; }

private:
    std::chrono::microseconds m_frame;
    bool m_painted = false;
    bool m_due = false;
    Clock::time_point m_last{};
};

// A repaint asked for by new data. request() may be called from any thread
// and as often as data comes: the widget's repaint (update() unless another
// is given) then runs on the GUI thread at most once per frame of its screen
// while the widget is shown, and once when it is shown again after data came
// while it was not. The object is a QObject child of the widget. No request
// may start once the widget's destructor has begun (the owner stops its
// producers first); one still queued then is dropped.
class PacedRepaint : public QObject {
    Q_OBJECT
public:
    explicit PacedRepaint(QWidget* widget, std::function<void()> repaint = {});
    // Any thread; never blocks; allocates nothing while a request is queued.
    // On the GUI thread it takes effect before it returns (the widget is
    // marked for the window's next frame, or its paint scheduled).
    void request();
    // GUI thread.
    bool shown() const { return m_watch->shown(); }

private:
    void deliver();
    void onShownChanged(bool shown);
    void act(FramePacing::Decision decision);
    std::chrono::microseconds screenFrame() const;

    QWidget* m_widget;
    std::function<void()> m_repaint;
    ShownWatch* m_watch = nullptr;
    QTimer m_dueTimer;
    FramePacing m_pacing;
    bool m_heldWhileHidden = false;
    std::atomic<bool> m_posted{false};
};

}  // namespace QELTQuorvel
