// The one rate limit of every repeated report either program writes: counts
// the events of one kind and lets at most a few lines out per interval; the
// first line after a held-back run carries how many were held back
// meanwhile. Callback failures, the drivers' own lines, a child's error
// output and the lines a peer's messages cause all go through one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace QELTQuorvel {

class ReportLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // clock: the steady time source (empty: std::chrono::steady_clock); tests
    // step their own. reportsPerInterval: lines let out per interval (at
    // least 1).
    explicit ReportLimiter(std::chrono::steady_clock::duration interval, Clock clock = {},
                           uint32_t reportsPerInterval = 1);

    // Any thread; threads may share one limiter. Counts one event. True when
    // it is to be reported now: the first event, those that follow it within
    // the interval until reportsPerInterval were let out, and the first one
    // an interval or more after the first of those, which starts the next
    // interval; `heldBack` is then the number of events counted without a
    // report since the last one that had one. False (only counted) otherwise.
    bool admit(uint64_t& heldBack);
    // The same at `now` instead of the clock's time, for a caller that keeps
    // its own.
    bool admitAt(std::chrono::steady_clock::time_point now, uint64_t& heldBack);

    // Any thread. Starts over for a new run of the same source: the next
    // event is reported at once, and what the last run held back is
    // forgotten (the totals stay).
    void rearm();

    // Any thread. The events held back since the last report, which are then
    // forgotten: for a source that ended and sums them up itself.
    uint64_t takeHeldBack();
    // Any thread. The same, but only once the interval they were held back
    // in has ended by `now` (0 before, and they stay for the next report):
    // for a source that sums them up on a clock of its own when no further
    // event comes to carry them, at most once per interval.
    uint64_t takeHeldBackAfterInterval(std::chrono::steady_clock::time_point now);

    // " (N <what> since the last report)", or empty when N is 0.
    static std::string heldBackNote(uint64_t heldBack, std::string_view what = "more");

    // Any thread. Every event counted, every one held back (also those
    // forgotten since), and those not reported yet.
    uint64_t total() const;
    uint64_t totalHeldBack() const;
    uint64_t heldBack() const;

private:
    const std::chrono::steady_clock::duration m_interval;
    const Clock m_clock;
    const uint32_t m_reportsPerInterval;
    mutable std::mutex m_mutex;
    bool m_reported = false;
    std::chrono::steady_clock::time_point m_intervalStart;
    uint32_t m_reportsInInterval = 0;
    uint64_t m_total = 0;
    uint64_t m_totalHeldBack = 0;
    uint64_t m_heldBack = 0;
};

}  // namespace QELTQuorvel
