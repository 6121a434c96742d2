// The main window's instrument worker: one thread with an event loop on
// which the serial instruments' slow work runs (a settings dialog's
// reconnect at another port or rate, with its fallback), so that the window
// never waits for an instrument. Jobs run one at a time, in the order
// posted; a job hands its outcome back to the GUI thread itself
// (postToThread).
#pragma once

#include <QObject>

#include <functional>

class QThread;

namespace QELTQuorvel {

class InstrumentWorker {
public:
    // GUI thread; starts the thread.
    InstrumentWorker();
    // stop().
    ~InstrumentWorker();

    // Any thread; never blocks. Queues `job` behind those already posted;
    // false (the job dropped) once stop() began.
    bool post(std::function<void()> job);

    // GUI thread. Lets the job that runs finish (a reconnect's bounded waits:
    // at most about 25 s), drops those still queued and ends the thread.
    // Idempotent.
    void stop();

    InstrumentWorker(const InstrumentWorker&) = delete;
    InstrumentWorker& operator=(const InstrumentWorker&) = delete;

private:
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;  // lives on m_thread; posted jobs run in its name
    bool m_stopped = false;
};

}  // namespace QELTQuorvel
