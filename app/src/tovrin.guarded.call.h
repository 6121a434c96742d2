// Callback boundary: runs a callable that another component handed in,
// catches whatever it throws and logs it at most once per interval, counting
// the failures it did not report. The same limit (ReportLimiter) serves every
// repeated error report of the program: the device drivers' own lines and
// the error output of the helper programs it starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace QELTQuorvel {

// Where a guarded call stands in the source, for the log line it may write:
// std::source_location where the compiler gives it; clang 14 over
// libstdc++ 12 (the fuzz build) has none, and such a line names no place.
#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
struct CallSite {
    static constexpr CallSite current() noexcept { return {}; }
    constexpr const char* file_name() const noexcept { return ""; }
    constexpr std::uint_least32_t line() const noexcept { return 0; }
};
#endif

// One rate-limited error report: counts the events of one kind and lets at
// most a few lines out per interval; the first line after a held-back run
// carries how many were held back meanwhile. The one limit of every repeated
// report: callback failures, the drivers' own lines, a child's error output.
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

class CallbackGuard {
public:
    using Clock = ReportLimiter::Clock;
    // A callback that throws on every audio or sample block is reported at
    // most this often.
    static constexpr std::chrono::seconds kReportInterval{5};

    // module: the log module of the guard's lines. clock: the steady time
    // source (empty: std::chrono::steady_clock); tests step their own.
    explicit CallbackGuard(std::string module, std::chrono::steady_clock::duration interval = kReportInterval,
                           Clock clock = {});

    // Any thread; threads may share one guard. Runs fn on the calling thread
    // and returns true when it returned normally. When it throws, logs ERROR
    // "<what>: <exception text>" ("unknown exception" for anything not derived
    // from std::exception) from the caller's source line, unless a line went
    // out less than the interval ago: then the failure is only counted, and
    // the next line ends with " (N more since the last report)". Never throws
    // what fn threw.
    template <typename Fn>
    bool call(std::string_view what, Fn&& fn, CallSite where = CallSite::current()) {
        try {
            std::forward<Fn>(fn)();
            return true;
        } catch (const std::exception& e) {
            report(what, e.what(), where);
        } catch (...) {
            report(what, "unknown exception", where);
        }
        return false;
    }

    // Any thread. Every failure caught so far, and those caught since the
    // last line that were not reported yet.
    uint64_t failures() const { return m_limiter.total(); }
    uint64_t suppressed() const { return m_limiter.heldBack(); }

private:
    void report(std::string_view what, const char* error, const CallSite& where);

    const std::string m_module;
    ReportLimiter m_limiter;
};

}  // namespace QELTQuorvel
