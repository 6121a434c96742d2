// A named pool of worker threads that run queued tasks, with a priority queue
// served before the normal one. Reports on standard output and standard error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace QELTQuorvel {

class ThreadPool {
public:
    using Task = std::function<void()>;

    // Starts `workerCount` workers (0: one per hardware thread, or 4 when the
    // platform cannot tell), named "<name>-<index>".
    ThreadPool(uint64_t workerCount, std::string name);
    // Runs shutdown().
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Any thread; never blocks on running tasks. Queues `fn` at the back of
    // the normal (or priority) queue and returns the future of its result;
    // an exception thrown by `fn` reaches the future and is also reported on
    // standard error. After shutdown the task is dropped with a line on
    // standard error, and its future reports std::future_errc::broken_promise;
    // so does the future of a task that shutdownNow() drops.
    template <typename F>
    auto submit(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        return enqueue(std::forward<F>(fn), false);
    }
    template <typename F>
    auto submitPriority(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        return enqueue(std::forward<F>(fn), true);
    }

    // The controlling thread only (never a worker). Lets every queued task
    // run, then joins every worker. A second call does nothing.
    void shutdown();
    // The controlling thread only. Drops the queued tasks; running ones finish.
    void shutdownNow();
    // The controlling thread only. Starts workers up to `workerCount`; never
    // removes any. Does nothing when not growing or after shutdown.
    void resize(uint64_t workerCount);

    // Any thread. Tasks waiting in both queues.
    uint64_t getQueueSize() const;
    // Any thread. Tasks running now, and tasks run so far (thrown or not).
    uint64_t getActiveCount() const { return m_activeTasks.load(); }
    uint64_t getCompletedCount() const { return m_completedTasks.load(); }
    // The controlling thread only.
    uint64_t getWorkerCount() const { return m_workers.size(); }

private:
    template <typename F>
    auto enqueue(F&& fn, bool priority) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        using Result = std::invoke_result_t<std::decay_t<F>&>;
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        auto callable = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
        push(
            [promise, callable] {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        (*callable)();
                        promise->set_value();
                    } else {
                        promise->set_value((*callable)());
                    }
                } catch (...) {
                    promise->set_exception(std::current_exception());
                    throw;  // the worker reports it
                }
            },
            priority);
        return future;
    }

    // Drops the task (and so breaks its promise) when the pool is stopped.
    void push(Task task, bool priority);
    void startWorker(uint64_t index);
    void workerLoop(uint64_t index);
    void printLine(std::FILE* stream, const std::string& line) const;

    std::string m_name;
    std::vector<std::thread> m_workers;
    std::deque<Task> m_normalQueue;
    std::deque<Task> m_priorityQueue;
    mutable std::mutex m_mutex;
    std::condition_variable m_wakeCv;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_activeTasks{0};
    std::atomic<uint64_t> m_completedTasks{0};
};

}  // namespace QELTQuorvel
