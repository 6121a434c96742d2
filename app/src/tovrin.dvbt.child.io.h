// The plumbing between the dongle's streaming thread, the GUI thread and the
// child processes of the television tabs: a bounded hand-off of IQ bytes
// from the streaming thread, bounded writes into a child's standard input,
// and ending a child. Every tab that pipes the stream into ffmpeg (or into a
// decoder in front of it) moves its bytes this way, so a stalled GUI thread
// or a child that stops reading stalls the picture, never memory.
#pragma once

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class QObject;
class QProcess;

namespace QELTQuorvel {

class RTLSDRDevice;

// Bytes held back on their way into one child, in the hand-off and again in
// the process's write buffer: 4 MiB, just under a second of the 4.8 MB/s
// stream. Whatever would pass it is dropped and counted.
inline constexpr int64_t kMaxChildBacklogBytes = 4194304;

// IQ bytes from the streaming thread to the GUI thread. push runs on the
// streaming thread, take and clear on the GUI thread; the counters may be
// read from any thread. One mutex guards the bytes for an append, a take or
// a clear, never longer.
class IQByteHandoff {
public:
    explicit IQByteHandoff(int64_t limitBytes = kMaxChildBacklogBytes) : m_limitBytes(limitBytes) {}

    // Appends size bytes, or drops and counts them when they would pass the
    // limit. True when the caller must queue one drain (none is owed yet).
    bool push(const uint8_t* data, size_t size);
    // Everything waiting; the next push asks for a new drain. Call it first
    // in the drain, so a block appended meanwhile is not left behind.
    QByteArray take();
    // Forgets what waits and any drain owed.
    void clear();

    int64_t pendingBytes() const;
    uint64_t droppedBytes() const { return m_droppedBytes.load(); }
    bool isDrainScheduled() const { return m_drainScheduled.load(); }

private:
    const int64_t m_limitBytes;
    mutable std::mutex m_mutex;
    QByteArray m_pending;
    std::atomic<bool> m_drainScheduled{false};
    std::atomic<uint64_t> m_droppedBytes{0};
};

// GUI thread. The stream side of ending a viewing: stops the dongle's
// stream (joining the streaming thread, so no block arrives after), empties
// the IQ slot when it holds owner's callable, releases the owner mode (all
// skipped for a null device), then takes back the drains queued to owner
// and forgets what waits in the hand-off.
void endViewingStream(RTLSDRDevice* device, QObject* owner, IQByteHandoff& handoff);

// GUI thread. Writes bytes into child's standard input when the child runs
// and the whole batch fits under limitBytes together with what already waits
// in its write buffer; otherwise adds their size to dropped. A child that
// does not run takes nothing and counts nothing. True when written.
bool writeBoundedToChild(QProcess* child, const QByteArray& bytes, std::atomic<uint64_t>& dropped,
                         int64_t limitBytes = kMaxChildBacklogBytes);

// GUI thread; never blocks. Ends a child: its signals to receiver are
// disconnected (nothing it still says or does reaches receiver), its
// standard input is closed and it is terminated; if it still runs after
// terminateWaitMs it is killed. The object deletes itself once the child
// ended (at once when it no longer runs), later, since this may run inside
// one of its own signals; until then the application object is its parent,
// so its old parent may go meanwhile. Null does nothing.
void endChildProcess(QProcess* child, QObject* receiver, int terminateWaitMs);

// GUI thread. Bytes of the child's error output read from the pipe but not
// yet taken by a reader; 0 for null.
int64_t childErrorBytesWaiting(QProcess* child);

}  // namespace QELTQuorvel
