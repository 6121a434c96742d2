// The bound on what a peer's messages write to the log.
#include "quorvel.ipc.peer.log.h"

#include <stdexcept>
#include <utility>

namespace QELTQuorvel {

// Limits how many lines each kind of peer message may write, and accounts for the rest in summary
// lines. Callers ask admit() before logging; what a kind's limiter holds back is reported by the
// next admitted message, by sumUp() or, at destruction, by sumUpAll().
PeerMessageLog::PeerMessageLog(std::string module, std::string peer, std::vector<Kind> kinds, Clock clock)
    : m_module(std::move(module)),
      m_peer(std::move(peer)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    // The limiters get m_clock, because the clock parameter has already been moved from.
    m_kinds.reserve(kinds.size());
    for (Kind& kind : kinds)
        m_kinds.push_back({std::move(kind), std::make_unique<ReportLimiter>(kInterval, m_clock, kLinesPerSecond)});
}

PeerMessageLog::~PeerMessageLog() { sumUpAll(); }

bool PeerMessageLog::admit(size_t kind) {
    const KindLimit& limit = m_kinds.at(kind);
    auto& engine = LoggingEngine::instance();
    // Levels are checked before the limiter, so a message the engine would filter out neither uses
    // up the allowance nor counts as held back.
    if (!engine.mayLog(limit.kind.level) || !engine.shouldLog(limit.kind.level, m_module)) return false;
    uint64_t heldBack = 0;
    if (!limit.limiter->admit(heldBack)) return false;
    // Written before the caller logs its own line, so the count precedes the message that released
    // it.
    if (heldBack > 0) writeSummary(kind, heldBack);
    return true;
}

void PeerMessageLog::sumUp() {
    const auto now = m_clock();
    for (size_t kind = 0; kind < m_kinds.size(); ++kind)
        if (const uint64_t heldBack = m_kinds[kind].limiter->takeHeldBackAfterInterval(now)) writeSummary(kind, heldBack);
}

void PeerMessageLog::sumUpAll() {
    for (size_t kind = 0; kind < m_kinds.size(); ++kind)
        if (const uint64_t heldBack = m_kinds[kind].limiter->takeHeldBack()) writeSummary(kind, heldBack);
}

std::string PeerMessageLog::summary(size_t kind, uint64_t count) const {
    const Kind& of = m_kinds.at(kind).kind;
    // With count 3, what "bad lines", relation "from" and peer "client", the text reads "3 bad
    // lines from client not logged one by one".
    const std::string whose = of.relation.empty() ? std::string() : " " + of.relation + " " + m_peer;
    return std::to_string(count) + " " + of.what + whose + " not logged one by one";
}

void PeerMessageLog::writeSummary(size_t kind, uint64_t count) const {
    const LogLevel level = m_kinds[kind].kind.level;
    QUORVEL_LOG(level, m_module, summary(kind, count));
}

}  // namespace QELTQuorvel
