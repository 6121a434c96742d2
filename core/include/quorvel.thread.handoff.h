// Tells ThreadSanitizer about a hand-off between threads that happens where
// it cannot look: inside a library built without it (Qt's event queue, the
// end of a QThread). The giving side releases on an address, the taking side
// acquires on the same address, and the sanitizer then orders everything the
// giver did before the release before everything the taker does after the
// acquire. In a build without ThreadSanitizer every call here is empty and
// HandoffCall is never used, so the hand-off costs nothing.
//
// The Qt programs post through quorvel.thread.post.qt.h, which uses these.
#pragma once

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define QUORVEL_HANDOFF_ANNOTATED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEL_HANDOFF_ANNOTATED 1
#endif
#endif

#if defined(QUORVEL_HANDOFF_ANNOTATED)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace QELTQuorvel {

#if defined(QUORVEL_HANDOFF_ANNOTATED)
inline constexpr bool kHandoffAnnotated = true;
#else
inline constexpr bool kHandoffAnnotated = false;
#endif

// Any thread; never blocks. The giving side, after its last write the
// taking side may read.
inline void handoffRelease([[maybe_unused]] const void* cell) noexcept {
#if defined(QUORVEL_HANDOFF_ANNOTATED)
    __tsan_release(const_cast<void*>(cell));
#endif
}

// Any thread; never blocks. The taking side, before its first read of what
// the giving side wrote.
inline void handoffAcquire([[maybe_unused]] const void* cell) noexcept {
#if defined(QUORVEL_HANDOFF_ANNOTATED)
    __tsan_acquire(const_cast<void*>(cell));
#endif
}

// A callable that carries its own hand-off, for a queue that copies or moves
// it somewhere the taking thread finds it. Each construction, also the copy
// or move into the queue's own storage, releases on the new object's address
// as its last step; the call acquires on it first and releases on it as it
// returns; the destructor acquires on it first. So whatever the giving thread
// did before it handed the callable over, filling the callable included,
// happens before the call, and before the captures are destroyed when the
// call never runs; and the call happens before the callable is destroyed,
// on whichever thread the queue frees it. Only the sanitizer build uses it.
template <class F>
class HandoffCall {
public:
    explicit HandoffCall(F fn) : m_fn(std::move(fn)) { handoffRelease(this); }
    HandoffCall(const HandoffCall& other) : m_fn(other.m_fn) { handoffRelease(this); }
    HandoffCall(HandoffCall&& other) noexcept(std::is_nothrow_move_constructible_v<F>) : m_fn(std::move(other.m_fn)) {
        handoffRelease(this);
    }
    HandoffCall& operator=(const HandoffCall&) = delete;
    HandoffCall& operator=(HandoffCall&&) = delete;
    ~HandoffCall() { handoffAcquire(this); }

    // Takes what `fn` takes, and only that, so a caller that probes how many
    // arguments it accepts (as Qt's connect does) sees `fn`'s own answer.
    template <class... Args, class = std::enable_if_t<std::is_invocable_v<F&, Args...>>>
    decltype(auto) operator()(Args&&... args) {
        handoffAcquire(this);
        const ReleaseOnReturn released{this};
        return m_fn(std::forward<Args>(args)...);
    }

private:
    struct ReleaseOnReturn {
        const void* cell;
        ~ReleaseOnReturn() { handoffRelease(cell); }
    };
    F m_fn;
};

// What to give a queue in place of `fn`: wrapped in a HandoffCall in a
// sanitizer build; otherwise `fn` itself, forwarded, not copied.
template <class F>
decltype(auto) withHandoff(F&& fn) {
    if constexpr (kHandoffAnnotated) {
        using Fn = std::decay_t<F>;
        return HandoffCall<Fn>(Fn(std::forward<F>(fn)));
    } else {
        return std::forward<F>(fn);
    }
}

}  // namespace QELTQuorvel
