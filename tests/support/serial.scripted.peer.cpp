// Scriptable byte-level instrument peer for serial tests.
#include "serial.scripted.peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace QELTQuorvel::test {

using Clock = std::chrono::steady_clock;

PeerReply replyNow(std::string bytes) { return {PeerChunk{0, std::move(bytes)}}; }

PeerReply replyAfter(int delayMs, std::string bytes) { return {PeerChunk{delayMs, std::move(bytes)}}; }

// Cuts must ascend: one at or before the last cut is skipped, one past the end is moved to the
// end. "abcdef" with cuts {2, 2, 9}, gap 5 and first delay 1 gives "ab" after 1 ms and "cdef" 5 ms
// later. Empty bytes give no chunks, the same as withhold().
PeerReply replySplit(const std::string& bytes, const std::vector<size_t>& cuts, int gapMs, int firstDelayMs) {
    PeerReply reply;
    size_t from = 0;
    for (size_t cut : cuts) {
        cut = std::min(cut, bytes.size());
        if (cut <= from) continue;
        reply.push_back({reply.empty() ? firstDelayMs : gapMs, bytes.substr(from, cut - from)});
        from = cut;
    }
    if (from < bytes.size()) reply.push_back({reply.empty() ? firstDelayMs : gapMs, bytes.substr(from)});
    return reply;
}

PeerReply replyStream(const std::string& piece, int periodMs, int durationMs) {
    PeerReply reply;
    // Both ends count: period 10 and duration 25 give three pieces, at 0, 10 and 20 ms. The step
    // of at least 1 lets the loop end when the period is 0. All pieces are built in advance, so a
    // long duration costs memory.
    for (int t = 0; t <= durationMs; t += std::max(periodMs, 1)) reply.push_back({reply.empty() ? 0 : periodMs, piece});
    return reply;
}

PeerReply withhold() { return {}; }

std::string garble(const std::string& bytes, uint32_t seed, double fraction) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pick(0.0, 1.0);
    std::uniform_int_distribution<int> value(0, 255);
    std::string out = bytes;
    for (char& c : out) {
        if (c == '\r' || c == '\n') continue;
        if (pick(rng) >= fraction) continue;
        char replacement;
        // Draws again until the byte really differs and is no line end, so each byte picked is
        // changed and no line is split.
        do replacement = static_cast<char>(value(rng));
        while (replacement == '\r' || replacement == '\n' || replacement == c);
        c = replacement;
    }
    return out;
}

ScriptedSerialPeer::Framer ScriptedSerialPeer::lineFramer() { return delimiterFramer("\n"); }

ScriptedSerialPeer::Framer ScriptedSerialPeer::delimiterFramer(std::string delimiter) {
    return [delimiter](std::string_view pending) -> size_t {
        // The length includes the delimiter: "ab\r\ncd" with "\n" gives 4. The delimiter must not
        // be empty, as it would match at 0 and give length 0, which means incomplete.
        const size_t at = pending.find(delimiter);
        return at == std::string_view::npos ? 0 : at + delimiter.size();
    };
}

ScriptedSerialPeer::ScriptedSerialPeer(const std::string& ttyPath) : m_framer(lineFramer()) {
    // Non-blocking, so that run() cannot hang in a read or write and miss a stop. O_NOCTTY keeps
    // the tty from becoming the controlling terminal of the test process.
    m_fd = ::open(ttyPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = "cannot open " + ttyPath + ": " + std::strerror(errno);
        return;
    }
    // In raw mode the tty neither echoes, nor translates line ends, nor holds input back until a
    // line is complete, so bytes pass unchanged.
    termios tio {};
    if (::tcgetattr(m_fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_fd, TCSANOW, &tio);
    }
    // Both ends are non-blocking: wake() must not block on a full pipe, and run() empties the pipe
    // by reading until a read fails.
    if (::pipe2(m_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        m_error = std::string("pipe2 failed: ") + std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // Started last, once both descriptors that run() polls are in place.
    m_thread = std::thread([this] { run(); });
}

ScriptedSerialPeer::~ScriptedSerialPeer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // The thread may sleep in poll() with no timeout and would not see m_stop without this byte.
    // The descriptors are closed only after the join, as the thread uses them until then.
    wake();
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
    for (int fd : m_wakePipe)
        if (fd >= 0) ::close(fd);
}

void ScriptedSerialPeer::wake() {
    if (m_wakePipe[1] >= 0) {
        const char byte = 1;
        // The result can be ignored: if the pipe is full, the bytes already in it wake the thread
        // just as well.
        [[maybe_unused]] auto ignored = ::write(m_wakePipe[1], &byte, 1);
    }
}

// The framer is called with m_mutex held, so it must not call back into the peer. Bytes already
// pending are framed anew only when more arrive.
void ScriptedSerialPeer::setFramer(Framer framer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_framer = std::move(framer);
}

// Takes effect with the next read; requests already cut from the current one still go to the old
// handler.
void ScriptedSerialPeer::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

// Needs m_mutex held. With the last chunk due at 100 ms, a reply made at 60 ms with a delay of 5
// ms is due at 105 ms. Due times in m_outgoing therefore never decrease, which run() relies on
// when it looks only at the front. Negative delays count as 0.
void ScriptedSerialPeer::scheduleLocked(const PeerReply& reply, Clock::time_point from) {
    // Replies queue up behind what is already on its way, as bytes on a wire do.
    Clock::time_point at = m_outgoing.empty() ? from : std::max(from, m_lastDue);
    for (const PeerChunk& chunk : reply) {
        at += std::chrono::milliseconds(std::max(chunk.delayMs, 0));
        m_outgoing.push_back({at, chunk.bytes});
        m_lastDue = at;
    }
}

void ScriptedSerialPeer::send(PeerReply reply) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        scheduleLocked(reply, Clock::now());
    }
    // The thread may be sleeping towards a later due time, or without any, and has to work out its
    // timeout again.
    wake();
}

void ScriptedSerialPeer::run() {
    char buffer[4096];
    std::string unsent;  // the part of a due chunk the tty did not take yet
    for (;;) {
        // -1 sleeps until the tty or the wake pipe has something.
        int timeoutMs = -1;
        bool wantWrite = !unsent.empty();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) return;
            if (!m_hungUp) {
                const auto now = Clock::now();
                // Once 64 KiB wait to be written, further due chunks stay queued, so a program
                // that reads slowly does not make this buffer grow without end.
                while (!m_outgoing.empty() && m_outgoing.front().due <= now && unsent.size() < (1u << 16)) {
                    unsent += m_outgoing.front().bytes;
                    m_outgoing.pop_front();
                }
                wantWrite = !unsent.empty();
                // No timeout is needed while bytes wait to be written, as POLLOUT ends the poll.
                if (!m_outgoing.empty() && !wantWrite) {
                    // Rounded up: 0.4 ms left becomes 1, where 0 would make the loop spin until
                    // the chunk is due.
                    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_outgoing.front().due - now);
                    timeoutMs = static_cast<int>(std::max<long long>(wait.count(), 0));
                }
            }
        }

        // POLLOUT is asked for only with bytes to write; an idle tty is nearly always writable and
        // would end each poll at once.
        pollfd fds[2] = {{m_wakePipe[0], POLLIN, 0}, {m_fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
        bool hungUp;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hungUp = m_hungUp;
        }
        // After a hang-up only the wake pipe is watched, so the thread sleeps until the destructor
        // wakes it.
        const int rc = ::poll(fds, hungUp ? 1 : 2, timeoutMs);
        if (rc < 0 && errno != EINTR) return;
        // Emptied completely, since a byte left behind would end the next poll at once.
        if (fds[0].revents & POLLIN)
            while (::read(m_wakePipe[0], buffer, sizeof buffer) > 0) {
            }
        if (hungUp) {
            unsent.clear();
            continue;
        }

        if (wantWrite && (fds[1].revents & POLLOUT)) {
            const ssize_t n = ::write(m_fd, unsent.data(), unsent.size());
            // The tty may take only part; the rest stays at the front and goes out in a later
            // round, before any newer chunk.
            if (n > 0) unsent.erase(0, static_cast<size_t>(n));
            if (n > 0 && unsent.empty()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lastWritten = Clock::now();
            }
        }
        // A hang-up or error is also settled by the read: bytes still in the line are taken first,
        // and only a read that ends or fails marks the line as hung up.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                std::vector<std::string> requests;
                Handler handler;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.push_back({Clock::now(), std::string(buffer, static_cast<size_t>(n))});
                    m_pending.append(buffer, static_cast<size_t>(n));
                    // One read can hold several requests, or only part of one; what is incomplete
                    // stays in m_pending for the next read.
                    while (!m_pending.empty()) {
                        const size_t len = m_framer ? m_framer(m_pending) : 0;
                        if (len == 0) break;
                        requests.push_back(m_pending.substr(0, len));
                        m_pending.erase(0, len);
                    }
                    for (const auto& request : requests) m_requests.push_back(request);
                    handler = m_handler;
                }
                // The handler runs without m_mutex, so it may itself call send() or requests().
                // The time is taken before it runs, so the time it needs is not added to the
                // reply's delay.
                for (const auto& request : requests) {
                    const auto now = Clock::now();
                    PeerReply reply = handler ? handler(request) : withhold();
                    std::lock_guard<std::mutex> lock(m_mutex);
                    scheduleLocked(reply, now);
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The other side vanished: stop watching the tty, or poll would
                // report the hang-up again at once, forever.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_hungUp = true;
                m_outgoing.clear();
            }
        }
    }
}

std::vector<ReceivedChunk> ScriptedSerialPeer::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

// Joins the reads, so that waitForReceived() also finds text which arrived in pieces.
std::string ScriptedSerialPeer::receivedBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const auto& chunk : m_received) all += chunk.bytes;
    return all;
}

std::vector<std::string> ScriptedSerialPeer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void ScriptedSerialPeer::clearReceived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
    m_requests.clear();
    // Half a request is forgotten too; if its rest arrives later, that rest is framed as the start
    // of a new request.
    m_pending.clear();
}

// Counts requests since the last clearReceived(), not since the call. A request is recorded before
// its handler runs, so true does not mean that it has been answered.
bool ScriptedSerialPeer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_requests.size() >= count) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool ScriptedSerialPeer::waitForReceived(std::string_view needle, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (receivedBytes().find(needle) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool ScriptedSerialPeer::idle() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outgoing.empty();
}

std::chrono::steady_clock::time_point ScriptedSerialPeer::lastWritten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastWritten;
}

bool ScriptedSerialPeer::hungUp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hungUp;
}

void ScriptedSerialPeer::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // After a second call, or once the line has hung up by itself, there is nothing left to do; in
    // the latter case the destructor closes the descriptor.
    if (m_hungUp) return;
    m_hungUp = true;
    m_outgoing.clear();
    if (m_fd >= 0) {
        ::close(m_fd);
        // Being negative, it also keeps the destructor from closing the same descriptor number
        // twice.
        m_fd = -2;  // closed by request; isOpen() is false from now on
    }
    wake();
}

}  // namespace QELTQuorvel::test
