// Serial I/O worker and its device thread: open, write-and-read with the
// silence rule, polling, and an orderly stop.
#include "tovrin.device.io.worker.h"

#include "quorvel.logging.engine.h"
#include "quorvel.thread.post.qt.h"
#include "tovrin.device.reply.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace QELTQuorvel {

namespace {

constexpr const char* kWorkerModule = "io-worker";
constexpr const char* kThreadModule = "io-thread";

using Clock = std::chrono::steady_clock;

std::string str(const QString& text) { return text.toStdString(); }

// Whether the file's mode lets this process read and write it, going by
// owner, group and other bits only (as the kernel does for a user without
// privileges).
bool modeGrantsReadWrite(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return true;  // nothing to blame on the mode
    const mode_t rw = S_IRUSR | S_IWUSR;
    if (st.st_uid == ::geteuid()) return (st.st_mode & rw) == rw;
    bool inGroup = st.st_gid == ::getegid();
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    for (int k = 0; k < count && !inGroup; ++k) inGroup = groups[k] == st.st_gid;
    if (inGroup) return (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    return (st.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH);
}

// The one place where Qt's serial errors become ours. Qt reports a port
// the user may not open and one another program holds (EBUSY, its lock
// file) alike as PermissionError; the port's mode tells them apart.
SerialOpenError serialOpenError(QSerialPort::SerialPortError error, const QString& path) {
    switch (error) {
        case QSerialPort::PermissionError:
            return modeGrantsReadWrite(path) ? SerialOpenError::Busy : SerialOpenError::PermissionDenied;
        case QSerialPort::DeviceNotFoundError:
            return SerialOpenError::NotFound;
        case QSerialPort::OpenError:
            return SerialOpenError::Busy;
        default:
            return SerialOpenError::Other;
    }
}

}  // namespace

bool serialLineGone(int fd) {
    if (fd < 0) return true;
    pollfd line{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&line, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 || (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    termios settings{};
    return ::tcgetattr(fd, &settings) != 0;
}

// ---------------------------------------------------------------- worker

DeviceIOWorker::DeviceIOWorker(const std::string& deviceName, ReplyLabels labels)
    : m_name(deviceName), m_labels(labels) {
    QUORVEL_LOG(LogLevel::INFO, kWorkerModule, "Worker created for device: " + m_name);
}

DeviceIOWorker::~DeviceIOWorker() {
    if (m_port) {
        if (m_port->isOpen()) m_port->close();
        QUORVEL_LOG(LogLevel::WARN, kWorkerModule,
                    "Port closed in destructor for " + m_name + " -- caller should have called doClosePort()");
        delete m_port;
        m_port = nullptr;
    }
    if (m_pollTimer) {
        m_pollTimer->stop();
        delete m_pollTimer;
        m_pollTimer = nullptr;
    }
    m_portOpen.store(false, std::memory_order_release);
    QUORVEL_LOG(LogLevel::INFO, kWorkerModule, "Worker destroyed for device: " + m_name);
}

SerialOpenFailure DeviceIOWorker::lastOpenFailure() const {
    std::lock_guard<std::mutex> lock(m_openFailureMutex);
    return m_openFailure;
}

void DeviceIOWorker::doOpenPort(const QString& portPath, uint32_t baudRate) {
    if (m_port) {
        QUORVEL_LOG(LogLevel::WARN, kWorkerModule,
                    "Port already exists for " + m_name + " -- closing first");
        doClosePort();
    }
    QUORVEL_LOG(LogLevel::INFO, kWorkerModule,
                "Opening port " + str(portPath) + " at " + std::to_string(baudRate) + " baud for " + m_name);

    m_port = new QSerialPort(this);
    m_port->setPortName(portPath);
    m_port->setBaudRate(static_cast<qint32>(baudRate), QSerialPort::AllDirections);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QString error = m_port->errorString();
        {
            std::lock_guard<std::mutex> lock(m_openFailureMutex);
            m_openFailure = SerialOpenFailure{serialOpenError(m_port->error(), portPath), error.toStdString()};
        }
        QUORVEL_LOG(LogLevel::ERROR, kWorkerModule,
                    "Failed to open port for " + m_name + ": " + str(error));
        delete m_port;
        m_port = nullptr;
        m_portOpen.store(false, std::memory_order_release);
        emit portStateChanged(false, error);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_openFailureMutex);
        m_openFailure = SerialOpenFailure{};
    }
    m_portLost = false;
    m_lossQueued = false;
    m_missedPolls = 0;
    m_pollSilent = false;
    m_replyOwed = false;  // the drain below takes whatever was owed
    m_lostCommand.clear();
    m_lateCommands.clear();
    m_inTimeRun = 0;
    m_lateAnswers = 0;
    m_repliesLate.store(false, std::memory_order_release);
    // A vanished device shows as a read or resource error, possibly on every
    // turn of the event loop; the port is closed once instead of spinning.
    connect(m_port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onPortError(static_cast<int>(error)); });

    // Whatever the instrument left in the line belongs to nobody.
    m_port->clear(QSerialPort::AllDirections);
    if (m_port->waitForReadyRead(static_cast<int>(kOpenDrainMs))) m_port->readAll();
    if (m_portLost) {  // it vanished while we drained
        closeLostPort();
        return;
    }
    m_portOpen.store(true, std::memory_order_release);
    QUORVEL_LOG(LogLevel::INFO, kWorkerModule,
                "Port opened successfully for " + m_name + " on " + str(portPath));
    emit portStateChanged(true, portPath);
}

void DeviceIOWorker::doClosePort() {
    if (m_pollTimer) doStopPolling();
    if (!m_port) {
        QUORVEL_LOG(LogLevel::DEBUG, kWorkerModule, "doClosePort called with no port for " + m_name);
        return;
    }
    QUORVEL_LOG(LogLevel::INFO, kWorkerModule, "Closing port for " + m_name);
    if (m_port->isOpen()) m_port->close();
    delete m_port;
    m_port = nullptr;
    m_portOpen.store(false, std::memory_order_release);
    emit portStateChanged(false, QStringLiteral("closed"));
    QUORVEL_LOG(LogLevel::INFO, kWorkerModule, "Port closed for " + m_name);
}

void DeviceIOWorker::onPortError(int error) {
    const auto code = static_cast<QSerialPort::SerialPortError>(error);
    if (code != QSerialPort::ResourceError && code != QSerialPort::ReadError && code != QSerialPort::WriteError)
        return;
    if (m_portLost) return;
    if (code == QSerialPort::ReadError && m_port && !serialLineGone(static_cast<int>(m_port->handle()))) {
        // An empty read after a wake-up whose bytes a wait had taken: the
        // line is still there.
        QUORVEL_LOG(LogLevel::DEBUG, kWorkerModule,
                    "Empty read on " + m_name + " ignored: the line is still open (" +
                        str(m_port->errorString()) + ")");
        m_port->clearError();
        return;
    }
    m_portLost = true;
    m_lossText = m_port ? m_port->errorString() : QStringLiteral("device lost");
    // The error may be raised inside a read of this worker: close later, from
    // the event loop, never under the feet of the call that is reading.
    if (!m_lossQueued) {
        m_lossQueued = true;
        postToThread(this, [this] { closeLostPort(); });
    }
}

void DeviceIOWorker::closeLostPort() {
    m_lossQueued = false;
    if (!m_port || !m_portLost) return;
    QUORVEL_LOG(LogLevel::ERROR, kWorkerModule, "Port lost for " + m_name + ": " + str(m_lossText));
    if (m_pollTimer) doStopPolling();
    m_port->disconnect(this);
    if (m_port->isOpen()) m_port->close();
    delete m_port;
    m_port = nullptr;
    m_portOpen.store(false, std::memory_order_release);
    emit portStateChanged(false, m_lossText);
    emit portLost(m_lossText);
}

bool DeviceIOWorker::waitForBytesWrittenAbortable(uint32_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_port->bytesToWrite() > 0) {
        if (m_abort.load(std::memory_order_acquire) || m_portLost) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        m_port->waitForBytesWritten(static_cast<int>(std::min<long long>(left, kReplySilenceMs)));
    }
    return true;
}

bool DeviceIOWorker::writeDroppingStale(const QByteArray& data, uint32_t timeoutMs) {
    // Bytes still waiting here are the tail of an answer that came after
    // its time-out; left in place they would open the next reply.
    if (m_port->bytesAvailable() == 0) m_port->waitForReadyRead(0);
    if (m_portLost) return false;
    const qint64 stale = m_port->bytesAvailable();
    if (stale > 0) {
        m_port->readAll();
        QUORVEL_LOG(LogLevel::DEBUG, kWorkerModule,
                    "Discarded " + std::to_string(stale) + " stale bytes before write for " + m_name);
    }
    const qint64 written = m_port->write(data);
    if (written != data.size()) {
        const std::string n = std::to_string(written);
        const std::string m = std::to_string(data.size());
        QUORVEL_LOG(LogLevel::ERROR, kWorkerModule, "Short write for " + m_name + ": wrote " + n + " of " + m + " bytes");
        emit errorOccurred(QStringLiteral("Short write: %1 of %2 bytes").arg(written).arg(data.size()));
        return false;
    }
    waitForBytesWrittenAbortable(timeoutMs);
    return true;
}

QByteArray DeviceIOWorker::writeAndRead(const QByteArray& data, uint32_t timeoutMs, uint32_t silenceMs) {
    if (!m_port || !m_port->isOpen() || m_portLost) return {};
    if (m_abort.load(std::memory_order_acquire)) return {};
    const bool inStep = m_labels == ReplyLabels::None && !data.isEmpty();
    m_notSent = false;
    if (inStep && !settleLine(silenceMs, false)) {
        m_notSent = true;
        QUORVEL_LOG(LogLevel::DEBUG, kWorkerModule,
                    escapeDeviceText(data.toStdString()) + " not sent on " + m_name +
                        (m_replyOwed ? ": the line still owes the answer to " +
                                           escapeDeviceText(m_owedCommand.toStdString())
                                     : std::string(": the line is not quiet")));
        return {};
    }
    if (!data.isEmpty() && !writeDroppingStale(data, timeoutMs)) return {};

    QByteArray reply;
    bool dataArrived = false;
    bool whole = false;  // the reply ended with the line's silence
    auto lastByteAt = Clock::now();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // An unlabelled reply begun in time is read to its silence: half of one
    // is no answer.
    const auto replyEnd = deadline + std::chrono::milliseconds(inStep ? silenceMs : 0);
    for (;;) {
        if (m_abort.load(std::memory_order_acquire) || m_portLost) break;
        const auto end = dataArrived ? replyEnd : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        bool ready = m_port->bytesAvailable() > 0;
        if (!ready) ready = m_port->waitForReadyRead(static_cast<int>(std::min<long long>(left, silenceMs)));
        if (m_portLost) {  // the far end went away: keep what came, stop reading
            if (m_port->bytesAvailable() > 0) reply += m_port->readAll();
            break;
        }
        if (ready) {
            reply += m_port->readAll();
            dataArrived = true;
            lastByteAt = Clock::now();
        } else if (dataArrived && (!inStep || Clock::now() - lastByteAt >= std::chrono::milliseconds(silenceMs))) {
            whole = true;
            break;  // the first silence after data ends the reply
        }
    }
    return inStep ? takeInStep(data, reply, whole, timeoutMs) : reply;
}

bool DeviceIOWorker::waitForQuietLine(uint32_t silenceMs) {
    if (m_labels != ReplyLabels::None) return true;
    if (!m_port || !m_port->isOpen() || m_portLost || m_abort.load(std::memory_order_acquire)) return false;
    return settleLine(silenceMs, true);
}

bool DeviceIOWorker::settleLine(uint32_t silenceMs, bool waitOutDebt) {
    using std::chrono::milliseconds;
    if (!m_replyOwed) {
        if (m_port->bytesAvailable() == 0) m_port->waitForReadyRead(0);
        if (m_portLost) return false;
        if (m_port->bytesAvailable() == 0) return true;  // quiet, and nothing owed
    }
    // From lostAt on, a line that stayed quiet since the time-out owes
    // nothing: the reply is taken for lost.
    const auto lostAt = m_owedSince + milliseconds(kOwedReplyLimitMs);
    // Until quietAt the owed reply may still begin; each byte that comes
    // puts it one silence window after itself.
    auto quietAt = Clock::now();
    if (m_replyOwed)
        quietAt = std::max(quietAt, waitOutDebt && !m_owedRestOnly ? lostAt : m_owedSince + milliseconds(kOwedReplyWaitMs));
    std::optional<Clock::time_point> firstByteAt;
    qint64 dropped = 0;
    for (;;) {
        if (m_abort.load(std::memory_order_acquire) || m_portLost) return false;
        if (m_port->bytesAvailable() == 0) m_port->waitForReadyRead(0);  // what the line holds already
        if (m_port->bytesAvailable() > 0) {
            dropped += m_port->readAll().size();
            const auto now = Clock::now();
            if (!firstByteAt) firstByteAt = now;
            quietAt = now + milliseconds(silenceMs);
        }
        const auto now = Clock::now();
        if (now >= quietAt) break;
        // A late reply takes milliseconds to send: a line that still talks
        // by then is babbling, and nothing is written into it.
        const auto talkingUntil = firstByteAt ? *firstByteAt + milliseconds(kOwedReplyWaitMs) : quietAt;
        if (now >= talkingUntil) {
            noteLate("bytes came unasked and the line did not fall quiet (" + std::to_string(dropped) +
                         " bytes dropped); nothing is written into it while it talks",
                     {});
            return false;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(std::min(quietAt, talkingUntil) - now).count();
        m_port->waitForReadyRead(static_cast<int>(std::max<long long>(left, 1)));
    }
    const std::string owed = escapeDeviceText(m_owedCommand.toStdString());
    if (m_replyOwed && dropped == 0 && m_owedRestOnly) {
        // The reply was cut at its time-out and nothing more came while the
        // line stayed silent far past a silence window: it had ended.
    } else if (m_replyOwed && dropped == 0) {
        if (Clock::now() < lostAt) return false;  // still owed: nothing is written
        QUORVEL_LOG(LogLevel::DEBUG, kWorkerModule,
                    "No answer to " + owed + " on " + m_name + " within " + std::to_string(kOwedReplyLimitMs) +
                        " ms of its wait; taken for lost");
        m_lostCommand = m_owedCommand;
    } else if (m_replyOwed) {
        noteLate("the answer to " + owed + " came after its " + std::to_string(m_owedTimeoutMs) + " ms wait",
                 m_owedCommand);
    } else if (dropped > 0 && !m_lostCommand.isEmpty()) {
        noteLate("the answer to " + escapeDeviceText(m_lostCommand.toStdString()) + " came more than " +
                     std::to_string(kOwedReplyLimitMs / 1000) + " s after its wait",
                 m_lostCommand);
        m_lostCommand.clear();
    } else if (dropped > 0) {
        noteLate(std::to_string(dropped) + " bytes came unasked", {});
    }
    m_replyOwed = false;
    m_owedCommand.clear();
    return true;
}

QByteArray DeviceIOWorker::takeInStep(const QByteArray& command, const QByteArray& reply, bool whole,
                                      uint32_t timeoutMs) {
    if (m_abort.load(std::memory_order_acquire) || m_portLost) return whole ? reply : QByteArray();
    if (reply.isEmpty() || !whole) {
        // The instrument still owes (the rest of) this answer; nothing is
        // written until it has come or is taken for lost.
        if (!reply.isEmpty())
            QUORVEL_LOG(LogLevel::DEBUG, kWorkerModule,
                        "Reply to " + escapeDeviceText(command.toStdString()) + " on " + m_name +
                            " still coming at its time-out: dropped");
        m_replyOwed = true;
        m_owedRestOnly = !reply.isEmpty();
        m_owedSince = Clock::now();
        m_owedCommand = command;
        m_owedTimeoutMs = timeoutMs;
        return {};
    }
    m_lostCommand.clear();  // the line answers in step: whatever was lost stays lost
    noteAnswerInTime(command);
    return reply;
}

void DeviceIOWorker::noteLate(const std::string& what, const QByteArray& command) {
    // Commands a meter may be asked are few; the bound only keeps a line
    // that babbles from growing the list.
    constexpr size_t kLateCommandsKept = 64;
    ++m_lateAnswers;
    m_inTimeRun = 0;
    if (!command.isEmpty() && m_lateCommands.size() < kLateCommandsKept &&
        std::find(m_lateCommands.begin(), m_lateCommands.end(), command) == m_lateCommands.end())
        m_lateCommands.push_back(command);
    if (!m_repliesLate.exchange(true, std::memory_order_acq_rel)) {
        QUORVEL_LOG(LogLevel::WARN, kWorkerModule,
                    "Replies come late on " + m_name + ": " + what +
                        "; a late answer is dropped and what it carried is not measured");
        emit repliesLate(true, QString::fromStdString(what));
        return;
    }
    QUORVEL_LOG(LogLevel::DEBUG, kWorkerModule, "Late on " + m_name + ": " + what);
}

void DeviceIOWorker::noteAnswerInTime(const QByteArray& command) {
    if (!m_repliesLate.load(std::memory_order_acquire)) return;
    m_lateCommands.erase(std::remove(m_lateCommands.begin(), m_lateCommands.end(), command), m_lateCommands.end());
    ++m_inTimeRun;
    if (!m_lateCommands.empty() && m_inTimeRun < kInTimeAnswersToEndLateEpisode) return;
    m_repliesLate.store(false, std::memory_order_release);
    m_lateCommands.clear();
    m_inTimeRun = 0;
    const std::string dropped = std::to_string(m_lateAnswers) + " late answers dropped";
    m_lateAnswers = 0;
    QUORVEL_LOG(LogLevel::INFO, kWorkerModule, "Replies come in time again on " + m_name + " (" + dropped + ")");
    emit repliesLate(false, QString::fromStdString(dropped));
}

void DeviceIOWorker::doSendCommand(const QString& command, uint32_t readTimeoutMs) {
    if (!m_port || !m_port->isOpen()) {
        QUORVEL_LOG(LogLevel::WARN, kWorkerModule,
                    "Cannot send command -- port not open for " + m_name);
        emit errorOccurred(QStringLiteral("Port not open for command: %1").arg(command));
        return;
    }
    const QByteArray reply = writeAndRead(command.toUtf8(), readTimeoutMs);
    emit commandResponse(command, reply);
}

void DeviceIOWorker::doSendBytes(const QByteArray& data, uint32_t readTimeoutMs) {
    if (!m_port || !m_port->isOpen()) {
        QUORVEL_LOG(LogLevel::WARN, kWorkerModule, "Cannot send bytes -- port not open for " + m_name);
        emit errorOccurred(QStringLiteral("Port not open for raw byte send"));
        return;
    }
    const QByteArray reply = writeAndRead(data, readTimeoutMs);
    emit commandResponse(QStringLiteral("<binary:%1bytes>").arg(data.size()), reply);
}

void DeviceIOWorker::doSendTagged(quint64 tag, const QByteArray& data, uint32_t readTimeoutMs) {
    if (!m_port || !m_port->isOpen()) {
        QUORVEL_LOG(LogLevel::WARN, kWorkerModule,
                    "Cannot send command -- port not open for " + m_name);
        emit errorOccurred(QStringLiteral("Port not open for command: %1").arg(QString::fromUtf8(data)));
        return;
    }
    const QByteArray reply = writeAndRead(data, readTimeoutMs);
    emit taggedResponse(tag, reply);
}

void DeviceIOWorker::doWriteTagged(quint64 tag, const QByteArray& data, uint32_t writeTimeoutMs) {
    if (!m_port || !m_port->isOpen()) {
        QUORVEL_LOG(LogLevel::WARN, kWorkerModule, "Cannot send command -- port not open for " + m_name);
        emit errorOccurred(QStringLiteral("Port not open for command: %1").arg(QString::fromUtf8(data)));
        return;
    }
    if (!m_portLost && !m_abort.load(std::memory_order_acquire)) writeDroppingStale(data, writeTimeoutMs);
    emit taggedResponse(tag, {});
}

QByteArray DeviceIOWorker::directWriteAndRead(const QByteArray& cmd, uint32_t timeoutMs) {
    if (!m_port || !m_port->isOpen()) return {};
    return writeAndRead(cmd, timeoutMs);
}

void DeviceIOWorker::doStartPolling(const QString& pollCommand, uint32_t intervalMs, uint32_t readTimeoutMs) {
    if (!m_port || !m_port->isOpen()) {
        QUORVEL_LOG(LogLevel::ERROR, kWorkerModule,
                    "Cannot start polling -- port not open for " + m_name);
        emit errorOccurred(QStringLiteral("Port not open for polling"));
        return;
    }
    if (m_pollTimer) doStopPolling();
    m_pollCommand = pollCommand;
    m_pollReadTimeoutMs = readTimeoutMs;
    QUORVEL_LOG(LogLevel::INFO, kWorkerModule,
                "Starting polling for " + m_name + " (interval " + std::to_string(intervalMs) + " ms, cmd: " +
                       str(pollCommand) + ")");
    m_pollTimer = new QTimer(this);
    connect(m_pollTimer, &QTimer::timeout, this, &DeviceIOWorker::onPollTick);
    m_pollTimer->start(static_cast<int>(intervalMs));
}

void DeviceIOWorker::doStopPolling() {
    if (!m_pollTimer) return;
    QUORVEL_LOG(LogLevel::INFO, kWorkerModule, "Stopping polling for " + m_name);
    m_pollTimer->stop();
    delete m_pollTimer;
    m_pollTimer = nullptr;
}

void DeviceIOWorker::onPollTick() {
    if (!m_port || !m_port->isOpen()) {
        QUORVEL_LOG(LogLevel::WARN, kWorkerModule, "Polling tick but port is closed for " + m_name);
        return;
    }
    const QByteArray reply = writeAndRead(m_pollCommand.toUtf8(), m_pollReadTimeoutMs);
    if (reply.isEmpty()) {
        // A read cut short by a stop or a lost port says nothing about the
        // instrument; the unplug path reports a lost port.
        if (m_abort.load(std::memory_order_acquire) || m_portLost || !m_port || !m_port->isOpen()) return;
        // A poll not written (the line still owes an answer) asked nothing;
        // the polls that were written count.
        if (m_notSent) return;
        if (m_pollSilent || ++m_missedPolls < kMissedPollsForSilence) return;
        m_pollSilent = true;
        const bool late = m_repliesLate.load(std::memory_order_acquire);
        QUORVEL_LOG(LogLevel::WARN, kWorkerModule,
                    std::string(late ? "No reply in time" : "No reply") + " to the last " +
                        std::to_string(m_missedPolls) + " polls for " + m_name);
        emit pollAnswering(false);
        return;
    }
    m_missedPolls = 0;
    if (m_pollSilent) {
        m_pollSilent = false;
        QUORVEL_LOG(LogLevel::INFO, kWorkerModule, "Polls answered again for " + m_name);
        emit pollAnswering(true);
    }
    QUORVEL_LOG(LogLevel::DEBUG, kWorkerModule,
                "Poll got " + std::to_string(reply.size()) + " bytes for " + m_name);
    emit pollingData(reply);
}

// ---------------------------------------------------------------- thread

DeviceIOThread::DeviceIOThread(const std::string& name, ReplyLabels labels) : m_name(name) {
    m_thread = new QThread();
    m_worker = new DeviceIOWorker(name, labels);
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<QByteArray>("QByteArray");
    m_worker->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // The worker goes on the device thread as its last step there; what the
    // thread did up to then (its last log lines included) is handed to
    // whoever waits for its end.
    QObject::connect(m_worker, &QObject::destroyed, [thread = m_thread] { handoffRelease(thread); });
    // A thread left behind is deleted later from the event loop of the thread
    // that gave up on it; ~QThread first waits for its last steps, so what it
    // did up to its end is handed over there.
    QObject::connect(m_thread, &QObject::destroyed, [thread = m_thread] { handoffAcquire(thread); });
    // Runs on the device thread as it ends.
    QObject::connect(m_thread, &QThread::finished, [ending = m_ending] {
        std::lock_guard<std::mutex> lock(ending->mutex);
        ending->finished = true;
        if (ending->orphan) ending->orphan->deleteLater();
    });
    QUORVEL_LOG(LogLevel::INFO, kThreadModule, "DeviceIOThread created for " + m_name);
}

DeviceIOThread::~DeviceIOThread() {
    stop();
    if (m_abandoned) {
        // Still running: freeing the QThread now would abort the process. It
        // and its worker are left to the thread; the worker goes when it ends,
        // and the QThread after it, from this thread's event loop.
        QUORVEL_LOG(LogLevel::WARN, kThreadModule, "Leaving busy worker thread of " + m_name + " behind");
        bool ended;
        {
            std::lock_guard<std::mutex> lock(m_ending->mutex);
            ended = m_ending->finished;
            if (!ended) m_ending->orphan = m_thread;
        }
        if (ended) {  // it finished in between
            waitForThreadEnd(m_thread);
            delete m_thread;
        }
    } else {
        if (!m_started) delete m_worker;  // never ran, so nothing else frees it
        delete m_thread;
    }
    m_worker = nullptr;
    m_thread = nullptr;
    QUORVEL_LOG(LogLevel::INFO, kThreadModule, "DeviceIOThread destroyed");
}

void DeviceIOThread::start() {
    if (!m_thread || m_thread->isRunning() || m_abandoned) return;
    QUORVEL_LOG(LogLevel::INFO, kThreadModule, "Starting worker thread for " + m_name);
    m_started = true;
    m_thread->start(QThread::InheritPriority);
}

bool DeviceIOThread::isRunning() const { return m_thread && m_thread->isRunning() && !m_abandoned; }

bool DeviceIOThread::stop() {
    if (m_abandoned) {
        if (!m_thread->isFinished()) return false;
        waitForThreadEnd(m_thread);  // the stuck call returned since and the thread ended
        m_abandoned = false;
        m_worker = nullptr;
        return true;
    }
    if (!m_thread || !m_thread->isRunning()) {
        if (m_started) {
            waitForThreadEnd(m_thread);  // ended by itself: returns at once
            m_worker = nullptr;  // it went with its finished thread
        }
        return true;
    }
    QUORVEL_LOG(LogLevel::INFO, kThreadModule, "Stopping worker thread for " + m_name);
    m_worker->abortReads();
    DeviceIOWorker* worker = m_worker;
    postToThread(worker, [worker] { worker->doClosePort(); });
    // Quit after the close, in queue order, so the port is closed by the
    // worker itself rather than by its destructor.
    QThread* thread = m_thread;
    postToThread(m_worker, [thread] { thread->quit(); });
    if (!waitForThreadEnd(m_thread, QDeadlineTimer(kThreadStopWaitMs, Qt::CoarseTimer))) {
        QUORVEL_LOG(LogLevel::WARN, kThreadModule,
               "Worker thread did not stop within 5s for " + m_name + " -- leaving it to finish on its own");
        releaseReceivers();
        // Once the stuck call returns, the worker closes its port and the
        // thread ends by itself.
        m_abandoned = true;
        return false;
    }
    m_worker = nullptr;  // deleted on the device thread when it finished
    QUORVEL_LOG(LogLevel::INFO, kThreadModule, "Worker thread stopped for " + m_name);
    return true;
}

void DeviceIOThread::releaseReceivers() {
    // Every signal the worker declares, so that one added later is covered
    // too; QObject's own (destroyed) keeps its receiver.
    const QMetaObject& meta = DeviceIOWorker::staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal) QObject::disconnect(m_worker, method, nullptr, QMetaMethod());
    }
    // Requests queued behind the stuck call were the driver's; only the close
    // and the quit are queued again.
    QCoreApplication::removePostedEvents(m_worker, QEvent::MetaCall);
    DeviceIOWorker* worker = m_worker;
    postToThread(worker, [worker] { worker->doClosePort(); });
    QThread* thread = m_thread;
    postToThread(worker, [thread] { thread->quit(); });
}

DeviceIOThread::OpenResult DeviceIOThread::openPort(const std::string& path, uint32_t baudRate,
                                                    std::chrono::milliseconds timeout, SerialOpenFailure* failure) {
    // The wait's state is shared with the handler: an answer that comes after
    // we gave up lands in memory that is still alive.
    struct OpenWait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool opened = false;
    };
    auto wait = std::make_shared<OpenWait>();
    const QMetaObject::Connection connection = connectDirect(
        m_worker, &DeviceIOWorker::portStateChanged, m_worker,
        [wait](bool opened, const QString&) {
            {
                std::lock_guard<std::mutex> lock(wait->mutex);
                if (wait->done) return;
                wait->opened = opened;
                wait->done = true;
            }
            wait->cv.notify_one();
        });
    DeviceIOWorker* worker = m_worker;
    postToThread(worker, [worker, portPath = QString::fromStdString(path), baudRate] {
        worker->doOpenPort(portPath, baudRate);
    });
    OpenResult result;
    {
        std::unique_lock<std::mutex> lock(wait->mutex);
        wait->cv.wait_for(lock, timeout, [&] { return wait->done; });
        result = !wait->done ? OpenResult::TimedOut : wait->opened ? OpenResult::Opened : OpenResult::Failed;
        wait->done = true;  // later state changes are not ours
    }
    QObject::disconnect(connection);
    if (failure) {
        if (result == OpenResult::Failed)
            *failure = m_worker->lastOpenFailure();
        else if (result == OpenResult::TimedOut)
            *failure = SerialOpenFailure{SerialOpenError::TimedOut, "timed out"};
        else
            *failure = SerialOpenFailure{};
    }
    return result;
}

void PortLossNotifier::set(Callback callback) {
    auto held = std::make_shared<const Callback>(std::move(callback));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(held);
}

void PortLossNotifier::report(const std::string& module, const std::string& port, const std::string& reason) const {
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_callback;
    }
    if (!callback || !*callback) return;
    try {
        (*callback)(port, reason);
    } catch (const std::exception& e) {
        QUORVEL_LOG(LogLevel::ERROR, module, std::string("Port loss callback exception: ") + e.what());
    } catch (...) {
        QUORVEL_LOG(LogLevel::ERROR, module, "Port loss callback exception: unknown exception");
    }
}

}  // namespace QELTQuorvel
