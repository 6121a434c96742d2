// SIGINT and SIGTERM end the companion's event loop: the handler writes its
// notice and wakes the GUI thread through a self-pipe; the GUI thread then
// asks the application to quit, and the normal shutdown runs.
#pragma once

#include <QObject>

#include <cstddef>

class QSocketNotifier;

namespace QELTQuorvel {

// Formats "\n[QuorvelTovrinRavlix] Received signal N, shutting down...\n"
// into `buffer` without allocating or touching the locale
// (async-signal-safe). Returns the length written, cut to `capacity`.
size_t formatSignalNotice(int signalNumber, char* buffer, size_t capacity);

// Creates the self-pipe and installs the shared handler for SIGINT and SIGTERM.
// Main thread, once, early. False (with the reason on stderr) when the pipe or
// a handler could not be set up; the default dispositions then stay.
bool installTerminationHandlers();

// GUI thread. Emits terminationRequested() for every wake-up of the pipe; a
// signal that came during start-up is delivered once the event loop runs.
class TerminationWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject* parent = nullptr);

signals:
    void terminationRequested();

private:
    void onWake();
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace QELTQuorvel
