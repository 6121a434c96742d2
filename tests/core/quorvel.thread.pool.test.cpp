// Thread pool: worker names, queue order, shutdown, exceptions and growth.
#include "quorvel.thread.pool.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace QELTQuorvel;
using namespace std::chrono_literals;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// Drives a thread pool through its public calls and checks the futures, counters, worker names and
// printed lines that result. Two helpers take chance out of the scheduling: one holds a batch of
// tasks at a latch until all of them run at once, the other parks a lone worker so that later
// tasks pile up in a known order. Output is captured around the calls under test and compared as
// text, so the wording of the pool's messages is part of what is checked.
std::string currentThreadName() {
    // Linux thread names take at most 15 characters and a terminating null; pthread_getname_np
    // refuses a smaller buffer.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Names of the threads that ran `count` tasks which all had to run at once,
// so each ran on a different worker.
std::set<std::string> namesOfAllWorkers(ThreadPool& pool, size_t count) {
    // No task passes the latch until `count` of them are running, so a pool with fewer workers
    // than `count` would block here for good.
    std::latch together(static_cast<std::ptrdiff_t>(count));
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<std::future<void>> done;
    for (size_t i = 0; i < count; ++i)
        done.push_back(pool.submit([&] {
            together.arrive_and_wait();
            // The tasks leave the latch together and share one set. Two workers with the same name
            // would leave it smaller than `count`.
            std::lock_guard<std::mutex> lock(mutex);
            names.insert(currentThreadName());
        }));
    // The tasks hold references to the locals above, so all must end before the return.
    for (auto& f : done) f.get();
    return names;
}

// Occupies the pool's single worker until release().
struct Blocker {
    // Both promises can be set only once, so a Blocker serves for one occupy() and one release().
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<void> running;

    std::future<void> occupy(ThreadPool& pool) {
        auto started = running.get_future();
        auto done = pool.submit([this] {
            running.set_value();
            opened.wait();
        });
        // Returns only when the worker has taken the task off the queue; whatever is submitted
        // next has to wait behind it.
        started.wait();
        return done;
    }
    // Must come before anything that waits for the worker to finish, since the occupying task ends
    // only after this.
    void release() { gate.set_value(); }
};

// Polls every millisecond and gives up after five seconds, so a condition that never holds fails
// the test instead of hanging it.
bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// True only for a task destroyed without having run. It uses up the future, and a task's own
// exception passes through to the caller.
bool isBrokenPromise(std::future<void>& f) {
    try {
        f.get();
    } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise;
    }
    return false;
}

}  // namespace

TEST(ThreadPool, AutomaticCountStartsOneNamedWorkerPerHardwareThread) {
    // hardware_concurrency() may return 0 when the count is unknown; four workers are expected
    // then.
    const uint64_t hardware = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 4;
    CaptureStdout();
    ThreadPool pool(0, "io");
    const std::string started = GetCapturedStdout();
    EXPECT_EQ(started, "[io] Thread pool started with " + std::to_string(hardware) + " workers\n");
    EXPECT_EQ(pool.getWorkerCount(), hardware);

    std::set<std::string> want;
    for (uint64_t i = 0; i < hardware; ++i) want.insert("io-" + std::to_string(i));
    EXPECT_EQ(namesOfAllWorkers(pool, hardware), want);
    CaptureStdout();
    pool.shutdown();
    // The latch tasks are the only ones submitted, one per worker, so the completed count equals
    // the worker count.
    EXPECT_EQ(GetCapturedStdout(), "[io] Thread pool shut down. " + std::to_string(hardware) + " tasks completed.\n");
}

TEST(ThreadPool, ShutdownRunsEveryQueuedTaskPriorityFirst) {
    CaptureStdout();
    ThreadPool pool(1, "q");
    Blocker blocker;
    auto first = blocker.occupy(pool);

    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string tag) {
        // The tag is copied because the parameter is gone by the time the worker runs the inner
        // lambda.
        return [&, tag] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(tag);
        };
    };
    std::vector<std::future<void>> futures;
    futures.push_back(pool.submit(record("n1")));
    futures.push_back(pool.submitPriority(record("p1")));
    futures.push_back(pool.submit(record("n2")));
    futures.push_back(pool.submitPriority(record("p2")));
    // Four, not five: the blocker's task is running and no longer queued.
    EXPECT_EQ(pool.getQueueSize(), 4u);

    blocker.release();
    pool.shutdown();
    const std::string printed = GetCapturedStdout();
    // Submitted as n1, p1, n2, p2: priority tasks overtake the normal ones, and each kind keeps
    // its own order.
    EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2", "n1", "n2"}));
    EXPECT_EQ(pool.getQueueSize(), 0u);
    // The four recorded tasks and the blocker's.
    EXPECT_EQ(pool.getCompletedCount(), 5u);
    EXPECT_NE(printed.find("[q] Thread pool shut down. 5 tasks completed.\n"), std::string::npos) << printed;
    // A zero wait only looks: the futures must be ready by the time shutdown() returns.
    for (auto& f : futures) EXPECT_EQ(f.wait_for(0s), std::future_status::ready);
}

TEST(ThreadPool, ThrowingTaskIsReportedCountedAndTheWorkerGoesOn) {
    ThreadPool pool(1, "p");
    CaptureStderr();
    // The explicit int is needed because a body that only throws would deduce void.
    auto thrower = pool.submit([]() -> int { throw std::runtime_error("boom"); });
    // Not a std::exception, so there is no what() to print and the fixed text is expected.
    auto oddThrow = pool.submit([] { throw 42; });
    auto next = pool.submit([] { return currentThreadName(); });
    // With one worker, this result also means that both throwing tasks are over and their messages
    // written.
    EXPECT_EQ(next.get(), "p-0") << "the same worker took the next task";
    const std::string errors = GetCapturedStderr();
    EXPECT_NE(errors.find("[p-0] Task exception: boom\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("[p-0] Task exception: unknown exception\n"), std::string::npos) << errors;
    EXPECT_THROW(thrower.get(), std::runtime_error);
    EXPECT_THROW(oddThrow.get(), int);
    // Polled because a ready future does not prove that the worker has raised the counter yet.
    EXPECT_TRUE(waitUntil([&] { return pool.getCompletedCount() == 3; }));
    EXPECT_EQ(pool.getActiveCount(), 0u);
}

TEST(ThreadPool, FuturesCarryResults) {
    ThreadPool pool(2, "r");
    auto seven = pool.submit([] { return 7; });
    // The unique_ptr makes this lambda move-only, so the pool has to accept tasks that cannot be
    // copied.
    auto moved = pool.submitPriority([owned = std::make_unique<std::string>("owned")] { return *owned; });
    EXPECT_EQ(seven.get(), 7);
    EXPECT_EQ(moved.get(), "owned");
}

TEST(ThreadPool, ShutdownNowDropsQueuedTasksAndLetsTheRunningOneFinish) {
    CaptureStdout();
    ThreadPool pool(1, "d");
    Blocker blocker;
    auto running = blocker.occupy(pool);
    std::atomic<int> ran{0};
    std::vector<std::future<void>> dropped;
    for (int i = 0; i < 3; ++i) dropped.push_back(pool.submit([&] { ran.fetch_add(1); }));
    dropped.push_back(pool.submitPriority([&] { ran.fetch_add(1); }));

    // On its own thread, as the call may wait for the running task, which ends only at release()
    // below.
    std::thread controller([&] { pool.shutdownNow(); });
    // The queue empties while the worker is still blocked, so none of the queued tasks can have
    // slipped through.
    EXPECT_TRUE(waitUntil([&] { return pool.getQueueSize() == 0; }));
    blocker.release();
    controller.join();
    const std::string printed = GetCapturedStdout();

    EXPECT_EQ(ran.load(), 0);
    EXPECT_NO_THROW(running.get());
    for (auto& f : dropped) EXPECT_TRUE(isBrokenPromise(f));
    EXPECT_NE(printed.find("[d] Thread pool shut down. 1 tasks completed.\n"), std::string::npos) << printed;
}

TEST(ThreadPool, StoppedPoolIsQuietAndRefusesNewTasks) {
    ThreadPool pool(2, "s");
    pool.submit([] {}).get();
    // Starts after construction, which keeps the pool's start line out of the exact comparison.
    CaptureStdout();
    pool.shutdown();
    EXPECT_EQ(GetCapturedStdout(), "[s] Thread pool shut down. 1 tasks completed.\n");

    CaptureStdout();
    CaptureStderr();
    pool.shutdown();
    pool.shutdownNow();
    pool.resize(8);
    auto late = pool.submit([] {});
    const std::string errors = GetCapturedStderr();
    EXPECT_EQ(GetCapturedStdout(), "") << "a second shutdown, shutdownNow and resize print nothing";
    EXPECT_EQ(errors, "[s] Task submitted after shutdown, dropped\n");
    EXPECT_TRUE(isBrokenPromise(late));
    // The resize to 8 had no effect on the stopped pool.
    EXPECT_EQ(pool.getWorkerCount(), 2u);
}

TEST(ThreadPool, ResizeOnlyGrowsAndNamesTheNewWorkers) {
    CaptureStdout();
    ThreadPool pool(4, "r");
    // Neither an equal nor a smaller count changes or prints anything.
    pool.resize(4);
    pool.resize(2);
    const std::string unchanged = GetCapturedStdout();
    EXPECT_EQ(unchanged, "[r] Thread pool started with 4 workers\n");
    EXPECT_EQ(pool.getWorkerCount(), 4u);

    CaptureStdout();
    pool.resize(6);
    EXPECT_EQ(GetCapturedStdout(), "[r] Resized from 4 to 6 workers\n");
    EXPECT_EQ(pool.getWorkerCount(), 6u);
    // Six tasks can meet at the latch only if the two added workers really run; their numbers go
    // on from r-3.
    EXPECT_EQ(namesOfAllWorkers(pool, 6), (std::set<std::string>{"r-0", "r-1", "r-2", "r-3", "r-4", "r-5"}));
}

TEST(ThreadPool, ManySubmittersLoseNoTask) {
    constexpr int kSubmitters = 4;
    constexpr int kTasksEach = 2000;
    // Declared outside the block because tasks still raise it while the pool is being destroyed.
    std::atomic<int> ran{0};
    {
        ThreadPool pool(3, "m");
        std::vector<std::thread> submitters;
        for (int s = 0; s < kSubmitters; ++s)
            submitters.emplace_back([&, s] {
                for (int i = 0; i < kTasksEach; ++i) {
                    auto task = [&] { ran.fetch_add(1, std::memory_order_relaxed); };
                    // Sends about a third of the tasks by priority, shifted per thread: submitter
                    // 0 at i = 0, 3, 6, submitter 1 at i = 2, 5, 8.
                    if ((i + s) % 3 == 0)
                        pool.submitPriority(task);
                    else
                        pool.submit(task);
                }
            });
        // Every submitter must be done before the pool goes out of scope.
        for (auto& t : submitters) t.join();
        // Opened inside the block so that it catches what the destructor prints.
        CaptureStdout();
    }  // the destructor shuts down and runs what is left
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(ran.load(), kSubmitters * kTasksEach);
    EXPECT_NE(printed.find("8000 tasks completed."), std::string::npos) << printed;
}
