// Serial I/O for every serial instrument: one device thread per instrument
// (DeviceIOThread) and the worker on it (DeviceIOWorker) that alone opens,
// writes, reads and closes the port and owns the poll timer.
//
// Drivers post calls to the worker's slots (postToThread) and take its
// signals with direct connections (connectDirect), so their handlers run on
// the device thread. A reply is everything read after a write until the line
// has been silent for 50 ms or the read time-out has passed. A line whose
// replies carry no label is kept in step with its commands (ReplyLabels).
#pragma once

#include "tovrin.device.open.failure.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QSerialPort;
class QThread;
class QTimer;

namespace QELTQuorvel {

// Every read ends after this much silence once the first byte has arrived.
constexpr uint32_t kReplySilenceMs = 50;
// Opening waits this long for bytes the instrument left in the line, and drops them.
constexpr uint32_t kOpenDrainMs = 200;
// Polls in a row that get no reply at all before the worker says the
// instrument has stopped answering: one missed poll is a hiccup (a busy
// analyser, a stalled hub for a moment), three are an instrument that hangs.
constexpr uint32_t kMissedPollsForSilence = 3;
// DeviceIOThread::stop() waits this long for the device thread to end.
constexpr uint32_t kThreadStopWaitMs = 5000;
// How long, after an unlabelled exchange timed out, the reply it still owes
// may begin while the next exchange waits for it. An instrument that misses
// its wait is late by a fraction of it (a firmware busy with its display, a
// USB adapter holding bytes for its latency timer, a host that ran the read
// late); as long again as the meter's own 300 ms wait covers that. It is
// also how long a late reply may take to send before the line is taken for
// one that babbles.
constexpr uint32_t kOwedReplyWaitMs = 300;
// How long a line that owes a reply must stay quiet before the reply is
// taken for lost and a command may be written again. Until then nothing is
// written: the owed reply may still come, and on a line whose replies carry
// no label it would be read as the next command's answer. A meter busy with
// its own work (its flash log, a menu on its screen) holds an answer for
// seconds at worst; a reply lost for good costs the polls that fall in
// this time (one at the meter's default 4 s interval).
constexpr uint32_t kOwedReplyLimitMs = 5000;
// The longest one writeAndRead of `timeoutMs` blocks on an unlabelled
// line: the wait for an owed reply and for a late reply to fall silent,
// the write, the read and its last silence window. A caller that waits for
// the device thread's answer waits at least this long.
constexpr uint32_t unlabelledExchangeMaxMs(uint32_t timeoutMs) {
    return 2 * kOwedReplyWaitMs + 2 * timeoutMs + kReplySilenceMs;
}
// Answers in time in a row that end an episode of late replies even though
// a command that was late in it has not been asked again (an identity
// query asked only at connection): two poll cycles of the meter.
constexpr uint32_t kInTimeAnswersToEndLateEpisode = 20;

// Whether an instrument's replies say which command they answer (an echo, a
// frame marker) or not (a bare number). An unlabelled reply that comes after
// its time-out cannot be told from the next command's answer, so the worker
// keeps such a line in step: a reply that is late, or cut at its time-out,
// answers nothing, and the line owes it. Nothing is written into a line that
// owes a reply until the reply has come and the line has then been silent
// for one silence window (what came is dropped), or until the line has
// stayed quiet for kOwedReplyLimitMs and the reply is taken for lost (the
// rest of a reply cut at its time-out, for kOwedReplyWaitMs); a command
// asked meanwhile is not written and gets no answer. An unlabelled
// reply is only ever taken whole: once begun in time it is read on to its
// silence, at most one silence window past the time-out. Bytes that come
// unasked are dropped before a write; a line that keeps talking is written
// nothing. Each episode of late replies (or unasked bytes) is told once,
// in the log and by repliesLate(true, what) naming the command, and its end
// once, when replies come in time again.
enum class ReplyLabels { Carried, None };

// The thread that owns the port; does not block. Whether an open serial line
// whose read just failed is really gone: the line hung up or errs, or the
// terminal no longer answers. A read woken for bytes another wait had
// already taken finds nothing and reports a read error too, with a stale
// reason ("Inappropriate ioctl for device"); such a line is still there.
bool serialLineGone(int fd);

// Lives on the device thread; every slot and every poll tick runs there.
class DeviceIOWorker : public QObject {
    Q_OBJECT
public:
    explicit DeviceIOWorker(const std::string& deviceName, ReplyLabels labels = ReplyLabels::Carried);
    ~DeviceIOWorker() override;

    // Device thread only. One write (nothing when data is empty) and the reply
    // to it; never blocks longer than timeoutMs plus one silence window, and
    // on an unlabelled line up to twice kOwedReplyWaitMs more while the reply
    // an earlier command owes is let come (unlabelledExchangeMaxMs in all),
    // and returns empty at once, writing nothing, while that reply is still
    // owed (see ReplyLabels). Bytes left unread from an earlier
    // exchange are dropped before a write. Empty when the port is not open,
    // the write was short, nothing came, or the read was aborted (on an
    // unlabelled line also when the reply was cut at its time-out, or the
    // line never fell quiet and nothing was written); a port that vanished
    // mid-read ends the read at once.
    QByteArray writeAndRead(const QByteArray& data, uint32_t timeoutMs, uint32_t silenceMs = kReplySilenceMs);
    // Device thread only. On an unlabelled line that owes a reply, blocks
    // until the reply has come and the line fell silent, or the line has
    // stayed quiet kOwedReplyLimitMs since the time-out (at most that long
    // plus kOwedReplyWaitMs). False when the line kept talking or the read
    // was ended; true at once on any other line.
    bool waitForQuietLine(uint32_t silenceMs = kReplySilenceMs);

    // Any thread. True from a successful open until the port closes or is lost.
    bool isPortOpen() const { return m_portOpen.load(std::memory_order_acquire); }
    // Any thread. Why the last open failed (kind None after a good open).
    SerialOpenFailure lastOpenFailure() const;
    // Any thread, never blocks. Ends the read in progress within one silence
    // window and makes every later read return at once; used when stopping.
    void abortReads() { m_abort.store(true, std::memory_order_release); }
    // Any thread. On an unlabelled line: true from the first answer that came
    // late until every command that was late has been answered in time.
    bool repliesComeLate() const { return m_repliesLate.load(std::memory_order_acquire); }

signals:
    // After every open attempt (detail: the path, or the error text), after a
    // close (false, "closed"), and when the port vanished (false, error text).
    void portStateChanged(bool opened, const QString& detail);
    void commandResponse(const QString& command, const QByteArray& response);
    void pollingData(const QByteArray& data);
    // While polling: false once kMissedPollsForSilence polls in a row got no
    // reply (the port still open; a poll not written because the line owes
    // an answer does not count), true with the first reply after that,
    // before its pollingData. Only at changes; the state lasts while the port
    // stays open, across restarts of the polling.
    void pollAnswering(bool answering);
    void errorOccurred(const QString& error);
    // The answer to doSendTagged, carrying the caller's tag.
    void taggedResponse(quint64 tag, const QByteArray& response);
    // Once per open, when the port vanished (unplugged adapter, far end of a
    // pty closed), after portStateChanged(false, reason); never for a close
    // that was asked for.
    void portLost(const QString& reason);
    // Unlabelled lines: true when an episode of late replies begins, with
    // what was late ("the answer to <GETEMF_Z>> came after its 300 ms
    // wait"); false when replies come in time again, with how many late
    // answers it dropped ("4 late answers dropped"). Only at changes.
    void repliesLate(bool late, const QString& detail);

    // Slots run on the device thread, invoked queued by name (the unsigned
    // arguments as "uint32_t"). Each blocks that thread for its own read at
    // most: the open drain (200 ms) or the read time-out it is given. Failures
    // are answered through the signals above, never thrown.
public slots:
    void doOpenPort(const QString& portPath, uint32_t baudRate);
    void doClosePort();
    void doSendCommand(const QString& command, uint32_t readTimeoutMs);
    void doStartPolling(const QString& pollCommand, uint32_t intervalMs, uint32_t readTimeoutMs);
    void doStopPolling();
    void doSendBytes(const QByteArray& data, uint32_t readTimeoutMs);
    QByteArray directWriteAndRead(const QByteArray& cmd, uint32_t timeoutMs);
    // Like doSendBytes, but answered with taggedResponse(tag, reply), so that a
    // driver can tell the reply it waits for from a late one. A closed port
    // gets errorOccurred and no answer, as doSendBytes does.
    void doSendTagged(quint64 tag, const QByteArray& data, uint32_t readTimeoutMs);
    // Like doSendTagged for a command the instrument does not answer: the
    // bytes are written, waiting at most writeTimeoutMs for them to leave, and
    // taggedResponse(tag, {}) follows without a read.
    void doWriteTagged(quint64 tag, const QByteArray& data, uint32_t writeTimeoutMs);

private:
    void onPollTick();
    void onPortError(int error);
    void closeLostPort();
    bool waitForBytesWrittenAbortable(uint32_t timeoutMs);
    // Drops what waits unread, writes `data` and waits up to timeoutMs for it
    // to leave. False when the port was lost or the write was short.
    bool writeDroppingStale(const QByteArray& data, uint32_t timeoutMs);
    // Unlabelled lines (ReplyLabels). settleLine lets an owed reply or
    // unasked bytes come and drops them; false when the line did not fall
    // quiet (or the read was ended). takeInStep judges a reply: whole and in
    // time it is the answer, else the line owes it and it answers nothing.
    bool settleLine(uint32_t silenceMs, bool waitOutDebt);
    QByteArray takeInStep(const QByteArray& command, const QByteArray& reply, bool whole, uint32_t timeoutMs);
    void noteLate(const std::string& what, const QByteArray& command);
    void noteAnswerInTime(const QByteArray& command);

    std::string m_name;
    QSerialPort* m_port = nullptr;
    QTimer* m_pollTimer = nullptr;
    QString m_pollCommand;
    uint32_t m_pollReadTimeoutMs = 300;
    uint32_t m_missedPolls = 0;  // device thread only, like the two below
    bool m_pollSilent = false;
    bool m_notSent = false;  // the last writeAndRead wrote nothing: the line owed an answer
    std::atomic<bool> m_portOpen{false};
    std::atomic<bool> m_abort{false};
    mutable std::mutex m_openFailureMutex;
    SerialOpenFailure m_openFailure;  // written on the device thread before portStateChanged
    bool m_portLost = false;       // device thread only
    bool m_lossQueued = false;     // a closeLostPort call is pending
    QString m_lossText;
    // Unlabelled lines, device thread only: the reply the line owes (to
    // m_owedCommand, asked with m_owedTimeoutMs, since m_owedSince), the
    // last command whose reply was taken for lost, the commands whose
    // answers came late and have not been answered in time since, the
    // answers in time in a row since the last late one, and the late
    // answers dropped in the episode under way.
    const ReplyLabels m_labels;
    bool m_replyOwed = false;
    bool m_owedRestOnly = false;  // the reply began in time and was cut
    std::chrono::steady_clock::time_point m_owedSince{};
    QByteArray m_owedCommand;
    uint32_t m_owedTimeoutMs = 0;
    QByteArray m_lostCommand;
    std::vector<QByteArray> m_lateCommands;
    uint32_t m_inTimeRun = 0;
    uint64_t m_lateAnswers = 0;
    std::atomic<bool> m_repliesLate{false};
};

// A driver's one receiver of its port-loss report. Any thread.
class PortLossNotifier {
public:
    // Called with the port path and the system's reason, on the thread that
    // saw the loss (a device or reader thread); it must not block on it.
    using Callback = std::function<void(const std::string& port, const std::string& reason)>;

    void set(Callback callback);
    // Calls the callback set last, if any; an exception it throws is logged
    // under `module` and goes no further.
    void report(const std::string& module, const std::string& port, const std::string& reason) const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Callback> m_callback;
};

// One device thread and its worker, owned by a driver. Not thread-safe: the
// owning driver calls it from one thread at a time.
class DeviceIOThread {
public:
    // name: the driver's prefix and the port path, e.g. "tinyrsa-/dev/ttyACM0";
    // labels: whether the instrument's replies say what they answer.
    explicit DeviceIOThread(const std::string& name, ReplyLabels labels = ReplyLabels::Carried);
    // stop(); frees the thread, or, when it could not be stopped (see
    // stop()), has it freed once it ends, by the event loop of the thread
    // that created this object.
    ~DeviceIOThread();

    void start();

    enum class OpenResult { Opened, Failed, TimedOut };
    // The driver's thread, after start(). Asks the worker to open the port and
    // blocks until it answers or timeout passes; an answer that comes later
    // is ignored. On Failed or TimedOut, failure (when given) says why.
    OpenResult openPort(const std::string& path, uint32_t baudRate, std::chrono::milliseconds timeout,
                        SerialOpenFailure* failure = nullptr);

    // Blocks up to 5 s: aborts the read in progress, closes the port on the
    // device thread and ends its event loop. Returns true when the thread has
    // ended (or never ran). A thread still busy after 5 s (a handler of the
    // driver that does not return) is logged and left to finish on its own;
    // it is never terminated, because it may hold a lock. Before it is left,
    // every receiver of the worker's signals is disconnected and the requests
    // still queued to the worker are dropped, so that nothing of the driver
    // runs on that thread once the stuck call has returned: a driver may be
    // freed as soon as stop() returns, whatever its handlers capture. (The
    // stuck call itself is the driver's: it must touch nothing of the driver
    // after it returns.)
    bool stop();

    DeviceIOWorker* worker() const { return m_worker; }
    bool isRunning() const;

    DeviceIOThread(const DeviceIOThread&) = delete;
    DeviceIOThread& operator=(const DeviceIOThread&) = delete;

private:
    std::string m_name;
    QThread* m_thread = nullptr;
    DeviceIOWorker* m_worker = nullptr;
    bool m_started = false;
    bool m_abandoned = false;
    // Whether the device thread has finished, and the QThread to free when
    // it finishes after its owner has gone; shared with its finished handler.
    struct Ending {
        std::mutex mutex;
        bool finished = false;
        QThread* orphan = nullptr;
    };
    std::shared_ptr<Ending> m_ending = std::make_shared<Ending>();

    void releaseReceivers();
};

}  // namespace QELTQuorvel
