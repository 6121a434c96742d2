// The television tabs' child-process plumbing: IQ hand-off, bounded writes
// and ending a child.
#include "tovrin.dvbt.child.io.h"

#include "tovrin.device.rtlsdr.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QTimer>

namespace QELTQuorvel {

bool IQByteHandoff::push(const uint8_t* data, size_t size) {
    if (size == 0) return false;
    const auto blockBytes = static_cast<qsizetype>(size);
    {
        std::lock_guard lock(m_mutex);
        if (m_pending.size() + blockBytes > m_limitBytes)
            m_droppedBytes.fetch_add(static_cast<uint64_t>(blockBytes));
        else
            m_pending.append(reinterpret_cast<const char*>(data), blockBytes);
    }
    bool expected = false;
    return m_drainScheduled.compare_exchange_strong(expected, true);
}

QByteArray IQByteHandoff::take() {
    m_drainScheduled.store(false);
    QByteArray taken;
    std::lock_guard lock(m_mutex);
    taken.swap(m_pending);
    return taken;
}

void IQByteHandoff::clear() {
    {
        std::lock_guard lock(m_mutex);
        m_pending.clear();
    }
    m_drainScheduled.store(false);
}

int64_t IQByteHandoff::pendingBytes() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

void endViewingStream(RTLSDRDevice* device, QObject* owner, IQByteHandoff& handoff) {
    if (device) {
        device->stopStreaming();
        device->clearIQCallback(owner);
        device->releaseMode();
    }
    // A drain queued before the stream ended has nothing left to do: take it
    // back, so nothing of the viewing is queued once the stop returns.
    QCoreApplication::removePostedEvents(owner, QEvent::MetaCall);
    handoff.clear();
}

bool writeBoundedToChild(QProcess* child, const QByteArray& bytes, std::atomic<uint64_t>& dropped,
                         int64_t limitBytes) {
    if (bytes.isEmpty() || !child || child->state() != QProcess::Running) return false;
    // The whole batch must fit: a child that stops reading keeps at most the
    // limit in the write buffer, never that plus one batch.
    if (child->bytesToWrite() + bytes.size() > limitBytes) {
        dropped.fetch_add(static_cast<uint64_t>(bytes.size()));
        return false;
    }
    child->write(bytes);
    return true;
}

void endChildProcess(QProcess* child, QObject* receiver, int terminateWaitMs) {
    if (!child) return;
    if (receiver) child->disconnect(receiver);
    child->closeWriteChannel();
    if (child->state() == QProcess::NotRunning) {
        child->deleteLater();
        return;
    }
    // Never waited for here: a child that hangs would hold up the window.
    // It goes when it has ended; one that ignores the terminate is killed.
    // Its owner may go first (a closed tab): the application keeps it
    // meanwhile, rather than its owner killing it unasked on the way out.
    if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() == child->thread())
        child->setParent(app);
    QObject::connect(child, &QProcess::finished, child, &QObject::deleteLater);
    child->terminate();
    QTimer::singleShot(terminateWaitMs, child, [child] {
        if (child->state() != QProcess::NotRunning) child->kill();
    });
}

int64_t childErrorBytesWaiting(QProcess* child) {
    if (!child) return 0;
    const QProcess::ProcessChannel channel = child->readChannel();
    child->setReadChannel(QProcess::StandardError);
    const int64_t waiting = child->bytesAvailable();
    child->setReadChannel(channel);
    return waiting;
}

}  // namespace QELTQuorvel
