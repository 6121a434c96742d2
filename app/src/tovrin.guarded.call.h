// Callback boundary: runs a callable that another component handed in,
// catches whatever it throws and logs it at most once per interval, counting
// the failures it did not report. The same limit serves every repeated error
// report of the device drivers (ReportLimiter).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace QELTQuorvel {

// One rate-limited error report: counts the events of one kind and lets a
// line out at most once per interval; the next line carries how many were
// held back meanwhile.
class ReportLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // clock: the steady time source (empty: std::chrono::steady_clock); tests
    // step their own.
    explicit ReportLimiter(std::chrono::steady_clock::duration interval, Clock clock = {});

    // Any thread; threads may share one limiter. Counts one event. True when
    // it is to be reported now: the first event, and the first one an
    // interval or more after the last report; `heldBack` is then the number
    // of events counted since that report without one. False (only counted)
    // otherwise.
    bool admit(uint64_t& heldBack);

    // Any thread. The next event is reported at once, its note counting what
    // is held back so far (a new run of the same source).
    void rearm();

    // " (N <what> since the last report)", or empty when N is 0.
    static std::string heldBackNote(uint64_t heldBack, std::string_view what = "more");

    // Any thread. Every event counted, and those not reported yet.
    uint64_t total() const;
    uint64_t heldBack() const;

private:
    const std::chrono::steady_clock::duration m_interval;
    const Clock m_clock;
    mutable std::mutex m_mutex;
    bool m_reported = false;
    std::chrono::steady_clock::time_point m_lastReport;
    uint64_t m_total = 0;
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
    bool call(std::string_view what, Fn&& fn, std::source_location where = std::source_location::current()) {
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
    void report(std::string_view what, const char* error, const std::source_location& where);

    const std::string m_module;
    ReportLimiter m_limiter;
};

}  // namespace QELTQuorvel
