// Waiting on a condition while the Qt event loop runs, for tests whose
// answer arrives through queued calls or timers. No fixed sleeps.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "sanitizer.slowdown.h"

namespace QELTQuorvel::test {

// How often a wait looks at its condition while no event comes: a condition
// that another thread makes true (an emulator's count) posts no event here.
constexpr int kWaitLookMs = 5;

// GUI thread. Runs the event loop until `done()` holds (true) or `timeoutMs`
// passed (false). The default bound stretches in a sanitizer build, which
// runs several times slower. Between events the thread sleeps in the event
// loop, woken at least every kWaitLookMs to look at `done()` again, so a
// long wait leaves the processors to the threads and programs it waits for.
template <typename Pred>
bool waitFor(Pred done, int timeoutMs = 5000 * kSanitizerSlowdown) {
    QElapsedTimer t;
    t.start();
    QTimer look;
    look.start(kWaitLookMs);
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace QELTQuorvel::test
