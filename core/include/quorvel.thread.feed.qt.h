// The window's side of a BoundedFeed: items that any thread pushes are shown
// on the receiver's thread in batches, everything that waits in one call,
// with at least `interval` between the end of one batch and the start of the
// next. However fast the senders push and however slow a batch is to show,
// the window then runs at most one batch, within the feed's bounds (and a
// count of what it did not show), per interval of its own time, and at most
// one call of ours waits in its event queue, so its other events (readings,
// timers, a request to quit) never wait behind a flood. Header-only, for the
// two programs.
#pragma once

#include "quorvel.thread.feed.h"
#include "quorvel.thread.post.qt.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

namespace QELTQuorvel {

template <class T>
class PacedFeed {
public:
    using Taken = typename BoundedFeed<T>::Taken;
    // Runs on the receiver's thread with everything that waited.
    using Show = std::function<void(Taken&& taken)>;

    // The receiver's thread. `receiver` must outlive this object (make it a
    // member of the receiver): calls posted to it die with it. The bounds
    // are the BoundedFeed's.
    PacedFeed(QObject* receiver, size_t maxPending, size_t maxPendingSize, typename BoundedFeed<T>::SizeOf sizeOf,
              std::chrono::milliseconds interval, Show show)
        : m_receiver(receiver),
          m_feed(maxPending, maxPendingSize, std::move(sizeOf)),
          m_interval(interval),
          m_show(std::move(show)) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { showNow(); });
    }
    PacedFeed(const PacedFeed&) = delete;
    PacedFeed& operator=(const PacedFeed&) = delete;

    // Any thread; never blocks beyond the feed's short lock. The first item
    // after a batch posts one call to the receiver's thread; a flood beyond
    // the bounds drops the oldest waiting, counted.
    void push(T item) {
        if (m_feed.push(std::move(item))) postToThread(m_receiver, [this] { schedule(); });
    }

    // Any thread.
    const BoundedFeed<T>& feed() const { return m_feed; }

private:
    // The receiver's thread: shows at once when the last batch ended at
    // least an interval ago, otherwise when it will have.
    void schedule() {
        if (m_timer.isActive()) return;
        const auto since = std::chrono::milliseconds(m_sinceShown.isValid() ? m_sinceShown.elapsed()
                                                                              : m_interval.count());
        if (since >= m_interval) {
            showNow();
        } else {
            m_timer.start(m_interval - since);
        }
    }
    void showNow() {
        Taken taken = m_feed.take();
        if (m_show && (!taken.items.empty() || taken.dropped > 0)) m_show(std::move(taken));
        m_sinceShown.start();
    }

    QObject* const m_receiver;
    BoundedFeed<T> m_feed;
    const std::chrono::milliseconds m_interval;
    Show m_show;
    QTimer m_timer;               // single shot: the next batch
    QElapsedTimer m_sinceShown;   // since the last batch ended; invalid before the first
};

}  // namespace QELTQuorvel
