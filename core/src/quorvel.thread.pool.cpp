// Worker loop, shutdown and growth of the thread pool.
#include "quorvel.thread.pool.h"

#include "quorvel.logging.engine.h"

#include <cstdio>

namespace QELTQuorvel {

namespace {
// Used when the platform reports no hardware thread count.
constexpr uint64_t kFallbackWorkerCount = 4;
}  // namespace

// Zero asks for one worker per hardware thread: on a machine that reports 8, a count of 0 starts 8
// workers. The pool so has at least one worker to run what is queued.
ThreadPool::ThreadPool(uint64_t workerCount, std::string name) : m_name(std::move(name)) {
    if (workerCount == 0) {
        workerCount = std::thread::hardware_concurrency();
        if (workerCount == 0) workerCount = kFallbackWorkerCount;
    }
    m_workers.reserve(workerCount);
    for (uint64_t i = 0; i < workerCount; ++i) startWorker(i);
    printLine(stdout, "[" + m_name + "] Thread pool started with " + std::to_string(workerCount) + " workers");
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::printLine(std::FILE* stream, const std::string& line) const {
    // One write per line, so lines of several workers never interleave.
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void ThreadPool::startWorker(uint64_t index) {
    m_workers.emplace_back([this, index] { workerLoop(index); });
}

// The stop flag is tested under the same mutex a worker holds when it decides to leave, so a task
// accepted here cannot land in a queue that no worker looks at any more.
void ThreadPool::push(Task task, bool priority) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stop.load()) {
            (priority ? m_priorityQueue : m_normalQueue).push_back(std::move(task));
            // Emptied by hand, so that a task still set below is one that was refused.
            task = nullptr;
        }
    }
    if (task) {
        printLine(stderr, "[" + m_name + "] Task submitted after shutdown, dropped");
        return;  // destroying the task breaks its promise
    }
    m_wakeCv.notify_one();
}

void ThreadPool::workerLoop(uint64_t index) {
    const std::string workerName = m_name + "-" + std::to_string(index);
    setCurrentThreadName(workerName);
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wakeCv.wait(lock, [this] { return m_stop.load() || !m_priorityQueue.empty() || !m_normalQueue.empty(); });
            // Stop alone does not end a worker. With stop set and three tasks queued, those three
            // are still taken; a worker returns only on finding both queues empty.
            if (m_priorityQueue.empty() && m_normalQueue.empty()) {
                if (m_stop.load()) return;
                continue;
            }
            // With A and B in the normal queue and P in the priority queue, the tasks are taken in
            // the order P, A, B.
            auto& queue = m_priorityQueue.empty() ? m_normalQueue : m_priorityQueue;
            task = std::move(queue.front());
            queue.pop_front();
        }
        m_activeTasks.fetch_add(1);
        // An exception leaving a thread's function would end the whole program. A task that throws
        // still counts as completed.
        try {
            task();
        } catch (const std::exception& e) {
            printLine(stderr, "[" + workerName + "] Task exception: " + e.what());
        } catch (...) {
            printLine(stderr, "[" + workerName + "] Task exception: unknown exception");
        }
        task = nullptr;  // release what the task holds before it counts as done
        m_activeTasks.fetch_sub(1);
        m_completedTasks.fetch_add(1);
    }
}

// Only the first call gets past the exchange, so the workers are joined once. Call it from outside
// the pool: a worker would try to join itself.
void ThreadPool::shutdown() {
    if (m_stop.exchange(true)) return;
    {
        // Taking the lock orders the flag before any worker's next wait.
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_wakeCv.notify_all();
    for (auto& worker : m_workers)
        if (worker.joinable()) worker.join();
    printLine(stdout, "[" + m_name + "] Thread pool shut down. " + std::to_string(m_completedTasks.load()) +
                          " tasks completed.");
}

void ThreadPool::shutdownNow() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_normalQueue);
        std::deque<Task> droppedPriority;
        droppedPriority.swap(m_priorityQueue);
        // Moved out because droppedPriority is destroyed while the lock is held; by then it must
        // own no task.
        for (auto& task : droppedPriority) dropped.push_back(std::move(task));
    }
    dropped.clear();  // outside the lock: breaking a promise may run the caller's code
    shutdown();
}

// Only grows the pool; an equal or smaller count changes nothing. Going from 4 to 6 starts workers
// 4 and 5, so the numbers in the thread names carry on.
void ThreadPool::resize(uint64_t workerCount) {
    const uint64_t oldCount = m_workers.size();
    if (workerCount <= oldCount || m_stop.load()) return;
    m_workers.reserve(workerCount);
    for (uint64_t i = oldCount; i < workerCount; ++i) startWorker(i);
    printLine(stdout, "[" + m_name + "] Resized from " + std::to_string(oldCount) + " to " +
                          std::to_string(workerCount) + " workers");
}

uint64_t ThreadPool::getQueueSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_normalQueue.size() + m_priorityQueue.size();
}

}  // namespace QELTQuorvel
