// A scriptable instrument on the far end of a serial line (usually the peer
// end of a PtyPair). It works on bytes: a framer cuts requests out of what
// arrives, a handler answers each request with a timed reply, and everything
// received is recorded with a time stamp.
//
// Replies are lists of chunks; each chunk waits its delay after the previous
// one (the first after the request) and then writes its bytes. With that, a
// reply can be delayed, split into bursts, withheld (no chunks), garbled
// (garble()) or turned into a stream (replyStream()). Replies never overlap:
// a reply starts after the last chunk already scheduled, as on a real wire.
//
//   ScriptedSerialPeer peer(pty.peerPath());
//   peer.setHandler([](const std::string& req) -> PeerReply {
//       if (req == "version\r\n") return replyNow("version\r\ntinySA4_v1.4\r\nch> ");
//       return withhold();
//   });
//   ... peer.requests() == {"version\r\n"}
//
// The handler runs on the peer's own thread, one request at a time; it may
// keep state of its own without locks. Everything else is callable from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace QELTQuorvel::test {

struct PeerChunk {
    int delayMs = 0;  // after the previous chunk (or the request)
    std::string bytes;
};
using PeerReply = std::vector<PeerChunk>;

PeerReply replyNow(std::string bytes);
PeerReply replyAfter(int delayMs, std::string bytes);
// The bytes cut at the given offsets, the pieces gapMs apart, the first after firstDelayMs.
PeerReply replySplit(const std::string& bytes, const std::vector<size_t>& cuts, int gapMs, int firstDelayMs = 0);
// piece, again every periodMs, for durationMs: a line that never falls silent.
PeerReply replyStream(const std::string& piece, int periodMs, int durationMs);
// No answer at all.
PeerReply withhold();
// A copy with about fraction of the bytes replaced by others, fixed by seed
// (line ends are kept, so the line structure survives).
std::string garble(const std::string& bytes, uint32_t seed, double fraction = 0.3);

struct ReceivedChunk {
    std::chrono::steady_clock::time_point at;
    std::string bytes;
};

class ScriptedSerialPeer {
public:
    // Returns the length of the complete request at the front of pending, 0
    // while it is incomplete.
    using Framer = std::function<size_t(std::string_view pending)>;
    using Handler = std::function<PeerReply(const std::string& request)>;

    static Framer lineFramer();  // up to and including "\n" ("\r\n" lines too)
    static Framer delimiterFramer(std::string delimiter);

    // Opens the tty (raw) and starts the peer thread; check isOpen().
    explicit ScriptedSerialPeer(const std::string& ttyPath);
    ~ScriptedSerialPeer();  // stops the thread, closes the tty

    bool isOpen() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }

    void setFramer(Framer framer);    // default: lineFramer()
    void setHandler(Handler handler);  // default: withhold everything

    // Unsolicited output, queued after anything already scheduled.
    void send(PeerReply reply);

    std::vector<ReceivedChunk> received() const;
    std::string receivedBytes() const;
    std::vector<std::string> requests() const;  // framed, in order
    void clearReceived();                        // forgets bytes and requests
    // Polls until the condition holds or the time-out passes.
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    bool waitForReceived(std::string_view needle, std::chrono::milliseconds timeout) const;
    // True when every scheduled chunk has been written.
    bool idle() const;
    // When the tty last took the end of what was due (the epoch before any write).
    std::chrono::steady_clock::time_point lastWritten() const;
    // True once the line hung up (the other end vanished) or close() ran.
    bool hungUp() const;

    // Hangs up this end; scheduled output is dropped.
    void close();

    ScriptedSerialPeer(const ScriptedSerialPeer&) = delete;
    ScriptedSerialPeer& operator=(const ScriptedSerialPeer&) = delete;

private:
    struct Scheduled {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
    };
    void run();
    void scheduleLocked(const PeerReply& reply, std::chrono::steady_clock::time_point from);
    void wake();

    int m_fd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::string m_error;
    std::thread m_thread;
    bool m_stop = false;
    bool m_hungUp = false;

    mutable std::mutex m_mutex;
    Framer m_framer;
    Handler m_handler;
    std::deque<Scheduled> m_outgoing;
    std::chrono::steady_clock::time_point m_lastDue{};
    std::chrono::steady_clock::time_point m_lastWritten{};
    std::string m_pending;  // received, not yet framed
    std::vector<ReceivedChunk> m_received;
    std::vector<std::string> m_requests;
};

}  // namespace QELTQuorvel::test
