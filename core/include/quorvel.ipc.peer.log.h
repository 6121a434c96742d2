// What the log keeps of a peer's messages. Every line that a message from
// the other program makes this one write goes through a PeerMessageLog,
// kind by kind: at most kLinesPerSecond lines of a kind a second are written
// one by one, and the rest are counted and summed up in one line a second,
// "N <kind> from <peer> not logged one by one". So whatever a peer sends and
// however fast, it adds a bounded number of short lines a second to the
// log: the start-up lines and the program's own warnings are not rotated
// away by a flood, and standard output is not filled with it.
#pragma once

#include "quorvel.logging.engine.h"
#include "quorvel.report.limiter.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QELTQuorvel {

class PeerMessageLog {
public:
    // Lines of one kind written one by one per second. The companion raises
    // a sensor alert per anomalous reading, and its environmental sensors
    // report about once a second, so normal traffic stays well inside this
    // and every message of it is logged. A flood adds at most this many
    // lines of a kind a second (each cut to a window line, about 600 bytes
    // with its stamp) and one summary: some 10 KiB a second for all the
    // kinds of the main program together, more than a day to go through
    // its default rotated files (ten of 100 MiB).
    static constexpr uint32_t kLinesPerSecond = 10;
    static constexpr std::chrono::seconds kInterval{1};

    using Clock = ReportLimiter::Clock;
    struct Kind {
        LogLevel level;    // of its lines and of its summary
        std::string what;  // plural, for the summary: "sensor alerts"
        // How what is counted stands to the peer in the summary: "from"
        // (its messages), "to" (the replies they make this program send),
        // or empty for lines about others than the peer, whose summary
        // names none ("N refused connections not logged one by one").
        std::string relation = "from";
    };

    // Any thread. module: the log module of every line; peer: the peer's name
    // in the summaries; kinds: the kinds of message, addressed by their
    // index. clock: the steady time source (empty: std::chrono::steady_clock);
    // tests step their own.
    PeerMessageLog(std::string module, std::string peer, std::vector<Kind> kinds, Clock clock = {});
    // Sums up what is still held back (sumUpAll).
    ~PeerMessageLog();
    PeerMessageLog(const PeerMessageLog&) = delete;
    PeerMessageLog& operator=(const PeerMessageLog&) = delete;

    // Any thread; threads may share one log. One message of kind `kind`
    // (an index into the kinds): true when its line is to be written now,
    // false when the log takes no line of the kind's level from the module
    // (nothing is counted then) or the kind has had its lines this second
    // (counted). The first line written a second or more after lines were
    // held back is preceded by their summary. Use QUORVEL_LOG_PEER rather
    // than calling this directly.
    bool admit(size_t kind);

    // Any thread, about once a second (a window's timer): writes the summary
    // of each kind whose lines were held back in a second that is over, so
    // that a flood that stopped is summed up although no message follows.
    void sumUp();
    // Any thread: the summary of everything still held back, at once (the
    // peer has gone, the program ends).
    void sumUpAll();

    // "<count> <what> <relation> <peer> not logged one by one"
    std::string summary(size_t kind, uint64_t count) const;
    LogLevel level(size_t kind) const { return m_kinds.at(kind).kind.level; }
    const std::string& module() const { return m_module; }

private:
    void writeSummary(size_t kind, uint64_t count) const;

    struct KindLimit {
        Kind kind;
        std::unique_ptr<ReportLimiter> limiter;
    };
    const std::string m_module;
    const std::string m_peer;
    const Clock m_clock;
    std::vector<KindLimit> m_kinds;
};

}  // namespace QELTQuorvel

// Logs `message` as a line of kind `kind` of `peerLog` (its level and module)
// from the current source position, when the peer's bound lets it out; the
// message is only built then.
#define QUORVEL_LOG_PEER(peerLog, kind, message)                                                   \
    do {                                                                                           \
        auto& quorvelPeerLog_ = (peerLog);                                                         \
        const size_t quorvelPeerKind_ = (kind);                                                    \
        if (quorvelPeerLog_.admit(quorvelPeerKind_))                                               \
            ::QELTQuorvel::LoggingEngine::instance().log(                                          \
                quorvelPeerLog_.level(quorvelPeerKind_), quorvelPeerLog_.module(), (message),     \
                std::string(::QELTQuorvel::logSourcePath(__FILE__)), __LINE__);                    \
    } while (0)
