// The build stamp the running program set; "unknown" until it sets one.
#include "quorvel.build.stamp.h"

#include <atomic>

namespace QELTQuorvel::BuildStamp {

namespace {

constexpr char kUnknown[] = "unknown";
constinit std::atomic<const char*> g_time{kUnknown};
constinit std::atomic<const char*> g_revision{kUnknown};

}  // namespace

const char* buildTime() { return g_time.load(std::memory_order_acquire); }
const char* buildRevision() { return g_revision.load(std::memory_order_acquire); }

void setStamp(const char* time, const char* revision) {
    if (time) g_time.store(time, std::memory_order_release);
    if (revision) g_revision.store(revision, std::memory_order_release);
}

}  // namespace QELTQuorvel::BuildStamp
