// SIGINT and SIGTERM end the main program's event loop: the handler writes a
// notice and wakes the GUI thread through a self-pipe, which then asks the
// application to quit.
#pragma once

#include <QObject>

#include <cstddef>

class QSocketNotifier;

namespace QELTQuorvel {

// Formats "\n[QuorvelTovrin] Received signal N, shutting down...\n" into
// `buffer` without allocating or touching the locale (async-signal-safe).
// Returns the length written, cut to `capacity`.
size_t formatSignalNotice(int signalNumber, char* buffer, size_t capacity);

// Creates the self-pipe and installs the handler for SIGINT, then SIGTERM.
// Call once, early, from the main thread; before the application object is
// fine. Returns false (and prints why on stderr) when the pipe or a handler
// could not be set up; the program then runs with the default dispositions.
bool installTerminationHandlers();

// GUI thread. Watches the self-pipe; every wake-up emits
// terminationRequested(), which the entry point connects to
// QCoreApplication::quit() once the event loop is about to run. A signal seen
// earlier, during start-up, is remembered: the entry point then skips the
// loop. (Quitting while start-up handles events would make every later
// nested event loop return at once.)
class TerminationWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject* parent = nullptr);
    // True once a signal was seen on the GUI thread.
    bool quitRequested() const { return m_quitRequested; }

signals:
    void terminationRequested();

private:
    void onWake();

    QSocketNotifier* m_notifier = nullptr;
    bool m_quitRequested = false;
};

}  // namespace QELTQuorvel
