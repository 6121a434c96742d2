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

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

namespace detail {

// What a blocking call shares with its caller, who may have given up on it
// by the time the call is delivered.
struct BlockingCall {
    enum class Stage { Queued, Running, Done, Dropped, Abandoned };
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Queued;

    // The posted call's side: true when the caller still waits for it.
    bool begin() {
        std::lock_guard<std::mutex> lock(mutex);
        if (stage != Stage::Queued) return false;
        stage = Stage::Running;
        return true;
    }
    // Done after a run, Dropped when the call is freed unrun.
    void end(Stage to) {
        std::lock_guard<std::mutex> lock(mutex);
        if (to == Stage::Dropped && stage != Stage::Queued) return;
        stage = to;
        changed.notify_all();
    }
};

// How often a caller whose call has not started looks whether the target's
// thread still runs: a thread that ends with the call queued never runs it.
inline constexpr std::chrono::milliseconds kBlockingCallThreadCheck{20};

}  // namespace detail

// Any thread. Runs `fn` on `target`'s thread and returns once it ran: on
// that thread itself it calls `fn` at once; from any other it queues `fn`
// and blocks until `target`'s event loop ran it. What `fn` wrote is visible
// to the caller afterwards. Returns false, `fn` never having run nor going
// to: at once when `target`'s thread is not running (never started, or
// finished); when Qt refused the call; when `target` was destroyed (or its
// queued events dropped) before the call was delivered; and within about
// kBlockingCallThreadCheck when the thread ends with the call still queued.
// `target`'s QThread object must outlive the call. A thread that runs but
// never enters its event loop is not seen: the caller then waits for as
// long as the thread runs.
template <class F>
bool callOnThreadAndWait(QObject* target, F&& fn) {
    QThread* const thread = target->thread();
    if (thread == QThread::currentThread()) {
        fn();
        return true;
    }
    if (!thread || !thread->isRunning()) return false;
    using detail::BlockingCall;
    auto call = std::make_shared<BlockingCall>();
    // Destroyed with the last copy of the posted callable, run or not.
    std::shared_ptr<void> dropWatch(nullptr, [call](void*) { call->end(BlockingCall::Stage::Dropped); });
    auto run = [&fn, call, dropWatch = std::move(dropWatch)] {
        if (!call->begin()) return;  // the caller gave up: `fn` may be gone
        struct Ended {
            BlockingCall& call;
            ~Ended() { call.end(BlockingCall::Stage::Done); }
        } ended{*call};
        fn();
    };
    if (!QMetaObject::invokeMethod(target, withHandoff(std::move(run)), Qt::QueuedConnection)) return false;
    std::unique_lock<std::mutex> lock(call->mutex);
    for (;;) {
        if (call->changed.wait_for(lock, detail::kBlockingCallThreadCheck,
                                   [&] { return call->stage == BlockingCall::Stage::Done ||
                                                call->stage == BlockingCall::Stage::Dropped; }))
            return call->stage == BlockingCall::Stage::Done;
        if (call->stage != BlockingCall::Stage::Queued) continue;  // running: wait for it
        // Asked without the call's lock, so Qt's own locks never nest in it.
        lock.unlock();
        const bool threadRuns = thread->isRunning();
        lock.lock();
        if (!threadRuns && call->stage == BlockingCall::Stage::Queued) {
            call->stage = BlockingCall::Stage::Abandoned;
            return false;
        }
    }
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
