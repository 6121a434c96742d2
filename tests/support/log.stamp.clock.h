// The clock the logging engine stamps each line with (LogEntry::timestamp),
// for the test captures: a capture keeps only the lines stamped since it was
// made, because lines logged earlier may still come out of the engine's queue
// afterwards (an earlier test's object logging in its destructor).
#pragma once

#include <chrono>
#include <cstdint>

namespace QELTQuorvel::test {

// Any thread. Microseconds since the Unix epoch, wall clock.
inline int64_t logStampNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace QELTQuorvel::test
