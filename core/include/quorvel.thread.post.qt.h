// The one way the Qt programs hand work from one thread to another: post a
// call to the thread a QObject lives in, run a call there and wait for it,
// and wait for a QThread to end. Qt is built without ThreadSanitizer, so a
// hand-off through its event queue or QThread::wait is invisible to the
// sanitizer; in a sanitizer build these calls tell it (quorvel.thread.handoff.h),
// otherwise they are plain Qt calls. Header-only, for the two programs: the
// core library itself links no Qt and never includes it.
#pragma once

#include "quorvel.thread.handoff.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <utility>

namespace QELTQuorvel {

// Any thread; never blocks. Queues `fn` to run on `target`'s thread from its
// event loop, also when the caller is that thread (it then runs later, never
// inside this call). What the caller wrote before the call is visible to
// `fn`. Dropped, unrun, when `target` is destroyed first; `target` must be
// alive when this is called. Returns false when Qt refused the call.
template <class F>
bool postToThread(QObject* target, F&& fn) {
    return QMetaObject::invokeMethod(target, withHandoff(std::forward<F>(fn)), Qt::QueuedConnection);
}

// Any thread. Runs `fn` on `target`'s thread and returns once it ran: on
// that thread itself it calls `fn` at once; from any other it queues `fn`
// and blocks until `target`'s event loop ran it (that loop must be running).
// What `fn` wrote is visible to the caller afterwards. Returns false when
// `fn` never ran: Qt refused the call, or `target` was destroyed (or its
// queued events dropped) before the call was delivered.
template <class F>
bool callOnThreadAndWait(QObject* target, F&& fn) {
    if (target->thread() == QThread::currentThread()) {
        fn();
        return true;
    }
    // Written only by the call; read only after the caller's wait ended,
    // which Qt ends also when it drops the call unrun.
    bool ran = false;
    auto call = [&fn, &ran] {
        fn();
        ran = true;
        handoffRelease(&ran);
    };
    const bool queued = QMetaObject::invokeMethod(target, withHandoff(std::move(call)), Qt::BlockingQueuedConnection);
    handoffAcquire(&ran);
    return queued && ran;
}

// Any thread; never blocks. Queues `fn` to run on one of `pool`'s threads.
// What the caller wrote before the call is visible to `fn`; what `fn` wrote
// reaches others only through its own hand-off (a lock, or postToThread).
template <class F>
void runOnPool(QThreadPool* pool, F&& fn) {
    pool->start(withHandoff(std::forward<F>(fn)));
}

// Any thread. Connects `fn` to `signal` of `sender` as a direct connection:
// it runs on whichever thread emits, typically the sender's own worker
// thread. For a slot that is connected, run and disconnected on different
// threads while that thread runs: Qt orders those among themselves inside
// its own (uninstrumented) code, which in a sanitizer build is told here, so
// what the connecting thread wrote before it is visible to `fn`, and `fn`'s
// captures are freed after its last call, on either thread. `fn` must still
// guard whatever it shares with other threads itself.
template <class Sender, class Signal, class F>
QMetaObject::Connection connectDirect(const Sender* sender, Signal signal, const QObject* context, F&& fn) {
    return QObject::connect(sender, signal, context, withHandoff(std::forward<F>(fn)), Qt::DirectConnection);
}

// Owner's thread, before thread->start(); never blocks. Lets
// waitForThreadEnd() hand over what the thread wrote up to its end.
inline void announceThreadEnd(QThread* thread) {
    if constexpr (kHandoffAnnotated) {
        // Direct: runs on the ending thread itself, after its last event.
        QObject::connect(thread, &QThread::finished, thread, [thread] { handoffRelease(thread); },
                         Qt::DirectConnection);
    }
}

// Any thread but `thread` itself. Blocks until `thread` ended or `deadline`
// passed; true when it ended, and then what the thread wrote is visible to
// the caller (when announceThreadEnd() was called for it).
inline bool waitForThreadEnd(QThread* thread, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) {
    const bool ended = thread->wait(deadline);
    if (ended) handoffAcquire(thread);
    return ended;
}

}  // namespace QELTQuorvel
