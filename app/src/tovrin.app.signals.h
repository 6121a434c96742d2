// SIGINT and SIGTERM end the main program's event loop: the shared handler
// writes the program's notice and wakes the GUI thread through a self-pipe,
// where the shared TerminationWatcher asks the application to quit.
#pragma once

#include "quorvel.termination.watcher.qt.h"

#include <cstddef>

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

}  // namespace QELTQuorvel
