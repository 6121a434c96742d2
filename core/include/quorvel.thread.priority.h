// The scheduling of the threads that take in, decode and write out what
// comes from outside the program (a peer's messages, the log's lines): they
// give way to the window's thread. On a machine busy beyond its cores a
// flooding peer then slows its own reading, not the window: the thread that
// reads it runs in the turns the window's thread and the other programs'
// threads leave over, and its send queue and the bounded feeds take up the
// rest as they do for any slow reader.
#pragma once

namespace QELTQuorvel {

// The nice value of such a thread. At 10 the kernel weighs a thread at about
// a tenth of one at 0 (110 against 1024), so a window's thread at 0 that
// waits beside it runs first and gets nearly all of a shared core, while the
// reader still gets a share on a loaded machine and is never starved, as it
// would be in the idle class: a peer held off too long counts as stuck.
inline constexpr int kBackgroundThreadNice = 10;

// Calling thread only; never blocks. Moves the calling thread to the batch
// scheduling class (SCHED_BATCH: taken for a thread that does bulk work, so
// its wake-ups never preempt a thread that is running) at nice
// kBackgroundThreadNice; a thread already nicer keeps its value. Threads it
// starts afterwards inherit both. A step the system refuses is skipped and
// the thread runs on as it was: returns false then.
bool setCurrentThreadBackground();

}  // namespace QELTQuorvel
