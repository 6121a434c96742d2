// Waiting on a condition while the Qt event loop runs, for tests whose
// answer arrives through queued calls or timers. No fixed sleeps.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include "sanitizer.slowdown.h"

namespace QELTQuorvel::test {

// GUI thread. Runs the event loop until `done()` holds (true) or `timeoutMs`
// passed (false). The default bound stretches in a sanitizer build, which
// runs several times slower.
template <typename Pred>
bool waitFor(Pred done, int timeoutMs = 5000 * kSanitizerSlowdown) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace QELTQuorvel::test
