// Process-wide system sampler: the sampling thread, the CPU arithmetic and the
// latest snapshot. The figures themselves come from an ISystemProbe.
#include "quorvel.system.metrics.h"

#include "quorvel.logging.engine.h"

#include <chrono>
#include <limits>
#include <string>

namespace QELTQuorvel {

namespace {
constexpr const char* kModule = "system-metrics";

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// The local static is built on the first call, which C++ makes safe across threads; building it
// starts no sampling.
SystemMetrics& SystemMetrics::instance() {
    static SystemMetrics metrics(createPlatformSystemProbe());
    return metrics;
}

// A null probe is replaced here, so the sampling methods use m_probe without checking it.
SystemMetrics::SystemMetrics(std::shared_ptr<ISystemProbe> probe)
    : m_probe(probe ? std::move(probe) : createPlatformSystemProbe()) {
    // The engine must outlive this object, whose destructor may still log.
    LoggingEngine::instance();
}

// Destroying a std::thread that is still joinable ends the program, so the loop is stopped and
// joined first.
SystemMetrics::~SystemMetrics() { stopSampling(); }

void SystemMetrics::startSampling(int64_t intervalMs) {
    std::lock_guard<std::mutex> control(m_controlMutex);
    // The flag is raised before the thread exists, because samplingLoop tests it first and would
    // otherwise leave at once.
    if (m_sampling.exchange(true)) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "startSampling called while already sampling, ignoring");
        return;
    }
    // 0 would sample back to back and keep a processor busy; a negative value
    // passed on as unsigned would wait for weeks.
    if (intervalMs <= 0 || intervalMs > int64_t{std::numeric_limits<uint32_t>::max()}) {
        QUORVEL_LOG(LogLevel::WARN, kModule,
                    "Invalid sampling interval " + std::to_string(intervalMs) + "ms, using the default of " +
                        std::to_string(kDefaultIntervalMs) + "ms");
        intervalMs = kDefaultIntervalMs;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Starting system metrics sampling at " + std::to_string(intervalMs) + "ms interval");
    m_thread = std::thread([this, intervalMs] { samplingLoop(intervalMs); });
}

// Blocks until a sample in progress has finished, so it must not be called from the sampling
// thread, which would then join itself. Calling it when nothing runs does nothing.
void SystemMetrics::stopSampling() {
    std::lock_guard<std::mutex> control(m_controlMutex);
    if (!m_sampling.exchange(false)) return;
    QUORVEL_LOG(LogLevel::INFO, kModule, "Stopping system metrics sampling");
    {
        // Taking m_waitMutex after the flag is cleared closes the gap between the loop's test of
        // the flag and its wait. Without it the notification could fall into that gap, and the
        // stop would last up to a whole interval.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_waitCv.notify_all();
    }
    // Joined only after m_waitMutex is released, since the loop must take it again to return from
    // its wait.
    if (m_thread.joinable()) m_thread.join();
    m_thread = std::thread();
    QUORVEL_LOG(LogLevel::INFO, kModule, "System metrics sampling stopped");
}

SystemMetricsSnapshot SystemMetrics::getLatest() const {
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    return m_latest;
}

SystemMetricsSnapshot SystemMetrics::collectSnapshot() {
    SystemMetricsSnapshot snapshot;
    snapshot.cpu_usage_percent = sampleCPU();
    sampleMemory(snapshot);
    snapshot.open_file_descriptors = sampleFileDescriptors();
    snapshot.timestamp_us = nowUs();
    return snapshot;
}

SystemMetricsSnapshot SystemMetrics::sampleNow() {
    // Collected before the lock is taken, so getLatest never waits for a probe query.
    const SystemMetricsSnapshot snapshot = collectSnapshot();
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    m_latest = snapshot;
    return snapshot;
}

// Gives the busy share of the ticks since the previous successful call, whether that came from the
// loop or from sampleNow. If the total goes from 1000 to 1200 and idle from 700 to 850, 50 of 200
// ticks were busy: 25 percent. A failed query keeps the old totals, so the next result spans the
// longer time.
double SystemMetrics::sampleCPU() {
    CpuTickTotals ticks;
    std::string error;
    if (!m_probe->readCpuTicks(ticks, error)) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "CPU tick query failed: " + error);
        return 0.0;
    }
    std::lock_guard<std::mutex> lock(m_cpuMutex);
    const uint64_t delta = ticks.totalTicks - m_previousTotalTicks;
    double percent = 0.0;
    // Two calls within one tick give a delta of 0, which would divide zero by zero.
    if (delta != 0) {
        const uint64_t idleDelta = ticks.idleTicks - m_previousIdleTicks;
        percent = static_cast<double>(delta - idleDelta) * 100.0 / static_cast<double>(delta);
    }
    m_previousTotalTicks = ticks.totalTicks;
    m_previousIdleTicks = ticks.idleTicks;
    return percent;
}

void SystemMetrics::sampleMemory(SystemMetricsSnapshot& snapshot) {
    std::string error;
    uint64_t totalBytes = 0;
    if (!m_probe->readPhysicalMemory(totalBytes, error)) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Physical memory size query failed: " + error);
        // A failed size query does not stop the usage query below; each reports 0 for its own
        // figures.
        totalBytes = 0;
    }
    snapshot.memory_total_bytes = totalBytes;

    uint64_t usedBytes = 0;
    uint64_t availableBytes = 0;
    if (!m_probe->readMemoryUsage(usedBytes, availableBytes, error)) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Memory page statistics query failed: " + error);
        usedBytes = 0;
        availableBytes = 0;
    }
    snapshot.memory_used_bytes = usedBytes;
    snapshot.memory_available_bytes = availableBytes;
}

uint64_t SystemMetrics::sampleFileDescriptors() {
    uint64_t count = 0;
    std::string error;
    if (!m_probe->readOpenDescriptorCount(count, error)) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Open descriptor count query failed: " + error);
        return 0;
    }
    return count;
}

void SystemMetrics::samplingLoop(int64_t intervalMs) {
    setCurrentThreadName("quorvel-metrics");
    QUORVEL_LOG(LogLevel::INFO, kModule, "Sampling thread started");
    while (m_sampling.load()) {
        sampleNow();
        std::unique_lock<std::mutex> lock(m_waitMutex);
        // Counted from the end of the sample, so a round lasts the interval plus the sampling
        // time. The steady clock keeps changes of the system time out of the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
        m_waitCv.wait_until(lock, deadline, [this] { return !m_sampling.load(); });
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Sampling thread exiting");
}

}  // namespace QELTQuorvel
