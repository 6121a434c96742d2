// Process-wide sampler of the machine's CPU load and memory and of this
// process's open descriptors: a thread ("quorvel-metrics") keeps the latest
// sample, which any thread may copy.
#pragma once

#include "quorvel.system.probe.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace QELTQuorvel {

// One sample; a default one is all zeros. A figure whose query failed is 0.
struct SystemMetricsSnapshot {
    double cpu_usage_percent = 0.0;  // busy share of all processors since the previous CPU sample
    uint64_t memory_total_bytes = 0;
    uint64_t memory_used_bytes = 0;       // total - available: not the file cache
    uint64_t memory_available_bytes = 0;  // free or reclaimable at once
    uint64_t open_file_descriptors = 0;
    int64_t timestamp_us = 0;  // when the sample was completed, system clock, since the epoch
};

class SystemMetrics {
public:
    // Used when startSampling is given an interval it cannot use.
    static constexpr int64_t kDefaultIntervalMs = 1000;

    // Any thread; the instance reads the platform probe and lives until exit.
    static SystemMetrics& instance();

    // An independent sampler over `probe` (the platform's when null).
    explicit SystemMetrics(std::shared_ptr<ISystemProbe> probe);
    // Stops sampling.
    ~SystemMetrics();
    SystemMetrics(const SystemMetrics&) = delete;
    SystemMetrics& operator=(const SystemMetrics&) = delete;

    // Any thread; does not block. Starts the sampling thread, which samples at
    // once and then every intervalMs after the end of a sample. An interval
    // of 0 or less, or above 2^32-1, is refused with a warning and
    // kDefaultIntervalMs is used. A start while sampling is ignored with a
    // warning and the running interval is kept.
    void startSampling(int64_t intervalMs);
    // Any thread but the sampling thread; blocks while a sample in progress
    // ends. Silent when idle. The latest sample stays readable.
    void stopSampling();
    bool isSampling() const { return m_sampling.load(); }

    // Any thread; a short locked copy. All zeros before the first sample.
    SystemMetricsSnapshot getLatest() const;
    // Any thread; blocks for one sample. Stores it as the latest and returns it.
    SystemMetricsSnapshot sampleNow();
    // Any thread; blocks for one sample and returns it; the latest is unchanged.
    SystemMetricsSnapshot collectSnapshot();

    // The steps of one sample; any thread. Failures are logged at ERROR and
    // give 0. sampleCPU covers the time since the previous CPU sample taken
    // by any caller; the first one covers the time since the machine started.
    double sampleCPU();
    void sampleMemory(SystemMetricsSnapshot& snapshot);
    uint64_t sampleFileDescriptors();

private:
    void samplingLoop(int64_t intervalMs);

    std::shared_ptr<ISystemProbe> m_probe;

    std::thread m_thread;
    std::atomic<bool> m_sampling{false};
    std::mutex m_controlMutex;  // serialises start and stop around the thread object

    SystemMetricsSnapshot m_latest;
    mutable std::mutex m_snapshotMutex;

    std::mutex m_waitMutex;
    std::condition_variable m_waitCv;

    uint64_t m_previousTotalTicks = 0;
    uint64_t m_previousIdleTicks = 0;
    std::mutex m_cpuMutex;
};

}  // namespace QELTQuorvel
