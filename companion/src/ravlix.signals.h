// SIGINT and SIGTERM end the companion's event loop: the shared handler
// writes the companion's notice and wakes the GUI thread through a
// self-pipe, where the shared TerminationWatcher asks the application to
// quit, and the normal shutdown runs.
#pragma once

#include "quorvel.termination.watcher.qt.h"

#include <cstddef>

namespace QELTQuorvel {

// Formats "\n[QuorvelTovrinRavlix] Received signal N, shutting down...\n"
// into `buffer` without allocating or touching the locale
// (async-signal-safe). Returns the length written, cut to `capacity`.
size_t formatSignalNotice(int signalNumber, char* buffer, size_t capacity);

// Creates the self-pipe and installs the shared handler for SIGINT and SIGTERM.
// Main thread, once, early. False (with the reason on stderr) when the pipe or
// a handler could not be set up; the default dispositions then stay.
bool installTerminationHandlers();

}  // namespace QELTQuorvel
