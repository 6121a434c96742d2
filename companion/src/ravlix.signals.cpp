// Self-pipe signal handling for the companion: the program's tag on the
// shared handler, and the watcher that turns a wake-up into a Qt signal.
#include "ravlix.signals.h"

#include "quorvel.termination.signals.h"

#include <QSocketNotifier>

namespace QELTQuorvel {

namespace {
constexpr const char* kProgramTag = "QuorvelTovrinRavlix";
}  // namespace

size_t formatSignalNotice(int signalNumber, char* buffer, size_t capacity) {
    return formatSignalNotice(kProgramTag, signalNumber, buffer, capacity);
}

bool installTerminationHandlers() { return installTerminationHandlers(kProgramTag); }

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent) {
    const int fd = terminationWakeFd();
    if (fd < 0) return;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationWatcher::onWake);
}

void TerminationWatcher::onWake() {
    drainTerminationWakes();
    emit terminationRequested();
}

}  // namespace QELTQuorvel
