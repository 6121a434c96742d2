// Callback boundary.
#include "tovrin.guarded.call.h"

#include "quorvel.logging.engine.h"

#include <algorithm>

namespace QELTQuorvel {

CallbackGuard::CallbackGuard(std::string module, std::chrono::steady_clock::duration interval, Clock clock)
    : m_module(std::move(module)), m_limiter(interval, std::move(clock)) {}

void CallbackGuard::report(std::string_view what, const char* error, const CallSite& where) {
    uint64_t unreported = 0;
    if (!m_limiter.admit(unreported)) return;
    auto& engine = LoggingEngine::instance();
    if (!engine.shouldLog(LogLevel::ERROR, m_module)) return;
    const std::string message = std::string(what) + ": " + error + ReportLimiter::heldBackNote(unreported);
    // The line of the guarded call, not of this function, is what the log names.
    engine.log(LogLevel::ERROR, m_module, message, std::string(logSourcePath(where.file_name())),
               static_cast<int32_t>(where.line()));
}

}  // namespace QELTQuorvel
