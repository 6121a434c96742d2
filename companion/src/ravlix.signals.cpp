// The companion's tag on the shared termination handler.
#include "ravlix.signals.h"

namespace QELTQuorvel {

namespace {
constexpr const char* kProgramTag = "QuorvelTovrinRavlix";
}  // namespace

size_t formatSignalNotice(int signalNumber, char* buffer, size_t capacity) {
    return formatSignalNotice(kProgramTag, signalNumber, buffer, capacity);
}

bool installTerminationHandlers() { return installTerminationHandlers(kProgramTag); }

}  // namespace QELTQuorvel
