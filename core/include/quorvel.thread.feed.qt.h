// The window's side of a BoundedFeed: items that any thread pushes are shown
// on the receiver's thread in batches, everything that waits in one call,
// with a rest between the end of one batch and the start of the next: at
// least `interval`, and on a machine too busy to show a batch quickly
// kRestPerBatchTime times as long as the last batch took (at most
// kMaxRestIntervals intervals). However fast the senders push and however
// slow a batch is to show, the window then runs at most one batch, within
// the feed's bounds (and a count of what it did not show), per interval of
// its own time, spends at most a tenth of its time on a flood's batches
// when turns come slowly, and at most one call of ours waits in its event
// queue, so its other events (readings, timers, a request to quit) never
// wait behind a flood. Header-only, for the two programs.
#pragma once

#include "quorvel.thread.feed.h"
#include "quorvel.thread.post.qt.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace QELTQuorvel {

template <class T>
class PacedFeed {
public:
    using Taken = typename BoundedFeed<T>::Taken;
    // The rest after a batch, in times the batch took, and its most in
    // intervals (a batch held up once by something else costs no more).
    static constexpr int kRestPerBatchTime = 9;
    static constexpr int kMaxRestIntervals = 10;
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
    // least its rest ago (restAfterBatch), otherwise when it will have.
    void schedule() {
        if (m_timer.isActive()) return;
        const std::chrono::milliseconds rest = restAfterBatch();
        const auto since = std::chrono::milliseconds(m_sinceShown.isValid() ? m_sinceShown.elapsed() : rest.count());
        if (since >= rest) {
            showNow();
        } else {
            m_timer.start(rest - since);
        }
    }
    void showNow() {
        Taken taken = m_feed.take();
        QElapsedTimer took;
        took.start();
        if (m_show && (!taken.items.empty() || taken.dropped > 0)) m_show(std::move(taken));
        m_lastBatchTook = std::chrono::milliseconds(took.elapsed());
        m_sinceShown.start();
    }
    std::chrono::milliseconds restAfterBatch() const {
        return std::clamp(m_lastBatchTook * kRestPerBatchTime, m_interval, m_interval * kMaxRestIntervals);
    }

    QObject* const m_receiver;
    BoundedFeed<T> m_feed;
    const std::chrono::milliseconds m_interval;
    Show m_show;
    QTimer m_timer;               // single shot: the next batch
    QElapsedTimer m_sinceShown;   // since the last batch ended; invalid before the first
    std::chrono::milliseconds m_lastBatchTook{0};
};

}  // namespace QELTQuorvel
