// The GUI-thread side of the self-pipe signal handling
// (quorvel.termination.signals.h): a watcher that turns a wake-up into a Qt
// signal. Header-only, for the two Qt programs; each program's library lists
// this header among its sources so that moc sees it.
#pragma once

#include "quorvel.termination.signals.h"

#include <QObject>
#include <QSocketNotifier>

namespace QELTQuorvel {

// GUI thread. Watches the self-pipe; every wake-up emits
// terminationRequested(), which the entry point connects to
// QCoreApplication::quit() once the event loop is about to run. A signal seen
// earlier, during start-up, is remembered: the entry point then skips the
// loop. (Quitting while start-up handles events would make every later
// nested event loop return at once.) Without installed handlers it watches
// nothing.
class TerminationWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject* parent = nullptr) : QObject(parent) {
        const int fd = terminationWakeFd();
        if (fd < 0) return;
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TerminationWatcher::onWake);
    }
    // True once a signal was seen on the GUI thread.
    bool quitRequested() const { return m_quitRequested; }

signals:
    void terminationRequested();

private:
    void onWake() {
        drainTerminationWakes();
        m_quitRequested = true;
        emit terminationRequested();
    }

    QSocketNotifier* m_notifier = nullptr;
    bool m_quitRequested = false;
};

}  // namespace QELTQuorvel
