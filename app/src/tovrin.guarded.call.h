// Callback boundary: runs a callable that another component handed in,
// catches whatever it throws and logs it at most once per interval, counting
// the failures it did not report. The same limit (ReportLimiter) serves every
// repeated error report of the program: the device drivers' own lines and
// the error output of the helper programs it starts.
#pragma once

#include "quorvel.report.limiter.h"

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
