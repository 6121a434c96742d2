// Background scheduling of the current thread, on Linux: the batch class and
// a per-thread nice value.
#include "quorvel.thread.priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace QELTQuorvel {

bool setCurrentThreadBackground() {
    bool done = true;
    sched_param param{};
    param.sched_priority = 0;  // the only priority of the batch class
    if (pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) != 0) done = false;
    // Linux keeps a nice value per thread, set through the thread's own id.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0) return false;
    if (nice < kBackgroundThreadNice && ::setpriority(PRIO_PROCESS, tid, kBackgroundThreadNice) != 0) done = false;
    return done;
}

}  // namespace QELTQuorvel
