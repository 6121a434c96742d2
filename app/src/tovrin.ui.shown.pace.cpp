// Shown-only timers and frame-paced repaints for widgets.
#include "tovrin.ui.shown.pace.h"

#include "quorvel.thread.post.qt.h"

#include <QEvent>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <algorithm>

namespace QELTQuorvel {

namespace {

// A screen that reports no usable rate is taken for the common 60 Hz.
constexpr double kFallbackRefreshHz = 60.0;

std::chrono::milliseconds waitOf(std::chrono::microseconds rest) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(rest), std::chrono::milliseconds(1));
}

}  // namespace

// ---------------------------------------------------------------- ShownWatch

ShownWatch::ShownWatch(QWidget* widget, QObject* owner, std::function<void(bool)> changed)
    : QObject(owner), m_changed(std::move(changed)), m_shown(widget->isVisible() && !widget->window()->isMinimized()) {
    widget->installEventFilter(this);
}

bool ShownWatch::eventFilter(QObject* watched, QEvent* event) {
    // A hidden tab page, a minimised or closed window and a hidden widget
    // all send their widgets hide events, spontaneous or not; showing them
    // again sends show events.
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide) {
        const bool shown = type == QEvent::Show;
        if (shown != m_shown) {
            m_shown = shown;
            if (m_changed) m_changed(shown);
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- ShownTimer

ShownTimer::ShownTimer(QWidget* widget, int intervalMs, std::function<void()> tick, bool wanted)
    : QObject(widget), m_tick(std::move(tick)), m_wanted(wanted) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_tick(); });
    m_watch = new ShownWatch(widget, this, [this](bool shown) { apply(shown); });
    apply(false);
}

void ShownTimer::setWanted(bool wanted) {
    m_wanted = wanted;
    apply(false);
}

void ShownTimer::setInterval(int intervalMs) { m_timer.setInterval(intervalMs); }

void ShownTimer::apply(bool shownAgain) {
    const bool run = m_wanted && m_watch->shown();
    if (run && !m_timer.isActive()) {
        m_timer.start();
        if (shownAgain) m_tick();
    } else if (!run && m_timer.isActive()) {
        m_timer.stop();
    }
}

// ---------------------------------------------------------------- FramePacing

FramePacing::Decision FramePacing::onRequest(Clock::time_point now) {
    if (m_due) return {};
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - m_last);
    if (!m_painted || since >= m_frame) {
        m_painted = true;
        m_last = now;
        return {true, {}};
    }
    m_due = true;
    return {false, waitOf(m_frame - since)};
}

FramePacing::Decision FramePacing::onDue(Clock::time_point now) {
    if (!m_due) return {};
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - m_last);
    if (since >= m_frame) {
        m_due = false;
        m_last = now;
        return {true, {}};
    }
    return {false, waitOf(m_frame - since)};
}

// ---------------------------------------------------------------- PacedRepaint

PacedRepaint::PacedRepaint(QWidget* widget, std::function<void()> repaint)
    : QObject(widget), m_widget(widget), m_repaint(std::move(repaint)), m_pacing(screenFrame()) {
    if (!m_repaint) m_repaint = [widget] { widget->update(); };
    m_dueTimer.setSingleShot(true);
    m_dueTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_dueTimer, &QTimer::timeout, this, [this] { act(m_pacing.onDue(FramePacing::Clock::now())); });
    m_watch = new ShownWatch(widget, this, [this](bool shown) { onShownChanged(shown); });
}

void PacedRepaint::request() {
    // Asked on the GUI thread (data handed over there), the repaint is
    // marked at once, so that it joins the window's next frame with the
    // other views the same data changed: a posted call could run after
    // another view made the window draw (a graphics scene flushes the
    // window's pending paints itself), and then the window would be
    // composed twice for one piece of data.
    if (QThread::currentThread() == thread()) {
        deliver();
        return;
    }
    // One call in flight covers every request made before it runs, so a
    // fast producer cannot flood the GUI thread's event queue.
    if (m_posted.exchange(true, std::memory_order_acq_rel)) return;
    postToThread(this, [this] {
        m_posted.store(false, std::memory_order_release);
        deliver();
    });
}

void PacedRepaint::deliver() {
    if (!m_watch->shown()) {
        m_heldWhileHidden = true;
        return;
    }
    m_pacing.setFrame(screenFrame());
    act(m_pacing.onRequest(FramePacing::Clock::now()));
}

void PacedRepaint::act(FramePacing::Decision decision) {
    if (decision.paintNow) m_repaint();
    else if (decision.wait.count() > 0) m_dueTimer.start(decision.wait);
}

void PacedRepaint::onShownChanged(bool shown) {
    if (!shown) {
        // A paint still due waits for the widget to be seen again.
        if (m_pacing.due()) {
            m_dueTimer.stop();
            m_pacing.cancelDue();
            m_heldWhileHidden = true;
        }
        return;
    }
    if (!m_heldWhileHidden) return;
    m_heldWhileHidden = false;
    deliver();
}

std::chrono::microseconds PacedRepaint::screenFrame() const {
    const QScreen* screen = m_widget->screen();
    double hz = screen ? screen->refreshRate() : 0.0;
    if (!(hz >= 1.0)) hz = kFallbackRefreshHz;
    return std::chrono::microseconds(static_cast<long long>(1e6 / hz));
}

}  // namespace QELTQuorvel
