// SIGINT and SIGTERM through a self-pipe: the handler only writes a notice to
// standard output and one byte to the pipe (both async-signal-safe); the
// program watches the pipe's read end on its GUI thread and quits from there.
#pragma once

#include <cstddef>

namespace QELTQuorvel {

// Formats "\n[<tag>] Received signal N, shutting down...\n" into `buffer`
// without allocating or touching the locale (async-signal-safe). Returns the
// length written, cut to `capacity`.
size_t formatSignalNotice(const char* programTag, int signalNumber, char* buffer, size_t capacity);

// Main thread, once, early. Creates the pipe and installs the handler for
// SIGINT and SIGTERM; the notice names `programTag` (at most 31 characters
// kept). Also catches SIGPIPE, doing nothing, so that a write to a closed
// pipe (standard output into a reader that went away) fails with EPIPE
// instead of ending the program. False, with the reason on standard error,
// when the pipe or a handler could not be set up; the default dispositions
// then stay.
bool installTerminationHandlers(const char* programTag);

// The pipe's read end (non-blocking), or -1 before installTerminationHandlers().
int terminationWakeFd();

// Reads every pending wake-up byte. Never blocks.
void drainTerminationWakes();

}  // namespace QELTQuorvel
