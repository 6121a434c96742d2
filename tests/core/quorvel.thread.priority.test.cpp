// Background scheduling of a thread, read back from the kernel: the batch
// class at the background nice value, inherited by the threads it starts,
// never raising a thread that is already nicer, and never touching others.
#include "quorvel.thread.priority.h"

#include "thread.schedule.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

using namespace QELTQuorvel;

TEST(ThreadPriority, TheCallerMovesToTheBackgroundAndTheThreadsItStartsInherit) {
    const test::ThreadSchedule caller = test::currentThreadSchedule();
    test::ThreadSchedule moved, started;
    bool done = false;
    std::thread([&] {
        done = setCurrentThreadBackground();
        moved = test::currentThreadSchedule();
        std::thread([&] { started = test::currentThreadSchedule(); }).join();
    }).join();
    EXPECT_TRUE(done);
    for (const test::ThreadSchedule& t : {moved, started}) {
        EXPECT_EQ(t.policy, SCHED_BATCH);
        EXPECT_EQ(t.nice, std::max(caller.nice, kBackgroundThreadNice));
    }
    const test::ThreadSchedule after = test::currentThreadSchedule();
    EXPECT_EQ(after.policy, caller.policy) << "only the calling thread moves";
    EXPECT_EQ(after.nice, caller.nice);
}

TEST(ThreadPriority, AThreadAlreadyNicerKeepsItsValue) {
    test::ThreadSchedule moved;
    std::thread([&] {
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        ASSERT_EQ(::setpriority(PRIO_PROCESS, tid, kBackgroundThreadNice + 5), 0);
        setCurrentThreadBackground();
        moved = test::currentThreadSchedule();
    }).join();
    EXPECT_EQ(moved.policy, SCHED_BATCH);
    EXPECT_EQ(moved.nice, kBackgroundThreadNice + 5);
}
