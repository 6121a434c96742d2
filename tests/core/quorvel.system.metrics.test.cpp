// The system sampler over a fake probe: CPU arithmetic, failures, the latest
// snapshot and the sampling thread's lifecycle.
#include "quorvel.system.metrics.h"

#include "fake.system.probe.h"
#include "log.capture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <thread>

using namespace QELTQuorvel;
using QELTQuorvel::test::FakeSystemProbe;
using QELTQuorvel::test::LogCapture;
using namespace std::chrono_literals;

namespace {

// Checks the system sampler with figures the tests choose, so CPU percentages and failures can be
// predicted exactly. Some tests call sampleCPU, collectSnapshot or sampleNow on their own thread;
// the others start the sampling thread and poll getLatest until a stored timestamp shows that a
// sample was taken. Two pieces of sampler state link the calls: the CPU sums of the previous
// sample, which make the order of steps matter, and the latest stored snapshot. Log lines are
// checked through a LogCapture created before the calls expected to log.
constexpr const char* kSystemMetricsModule = "system-metrics";

// GoogleTest builds a new fixture for each test, so CPU sums and the latest snapshot start from
// zero each time. The probe is declared before the sampler because members are initialised in
// declaration order and the sampler is built from it.
struct Sampler : ::testing::Test {
    std::shared_ptr<FakeSystemProbe> probe = std::make_shared<FakeSystemProbe>();
    SystemMetrics metrics{probe};

    // Against zero sums these ticks give (1000 - 850) / 1000 = 15% CPU. Used and available memory
    // add up to 15 GiB, not the total of 16, so an available figure worked out as total minus used
    // would give 10 GiB and fail the tests.
    FakeSystemProbe::Figures healthy() const {
        FakeSystemProbe::Figures f;
        f.cpu = {1000, 850};
        f.totalBytes = 16ull << 30;
        f.usedBytes = 6ull << 30;
        f.availableBytes = 9ull << 30;
        f.descriptors = 42;
        return f;
    }

    // Polls getLatest until a sample newer than `afterUs` is stored.
    SystemMetricsSnapshot waitForSample(int64_t afterUs = 0) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        SystemMetricsSnapshot s = metrics.getLatest();
        // The comparison is strict, so the default of 0 waits past the zero timestamp of a sampler
        // that has stored nothing. At the deadline the last snapshot read is returned as it is;
        // noticing the timeout is left to the caller's assertions.
        while (s.timestamp_us <= afterUs && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            s = metrics.getLatest();
        }
        return s;
    }
};

}  // namespace

TEST_F(Sampler, CpuPercentCoversTheTicksSinceThePreviousSample) {
    const struct {
        const char* name;
        uint64_t total, idle;
        double want;
    } kSteps[] = {
        // Previous sums start at 0: the first figure is the average since boot.
        {"first-sample-is-average-since-boot", 1000, 850, 15.0},
        {"no-tick-elapsed-gives-zero-not-nan", 1000, 850, 0.0},
        {"busy-share-of-the-delta-only", 1200, 900, 75.0},
        {"all-idle", 1300, 1000, 0.0},
        {"all-busy", 1400, 1000, 100.0},
        {"zero-delta-after-busy-span-stays-zero", 1400, 1000, 0.0},
    };
    // All steps share one sampler, so each is measured against the one before and they cannot be
    // reordered. The third gives 200 new ticks, 50 of them idle: 150 / 200 = 75%. The last follows
    // a 100% step, so repeating the previous percentage for a zero delta would fail.
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.name);
        probe->setCpu(step.total, step.idle);
        EXPECT_DOUBLE_EQ(metrics.sampleCPU(), step.want);
    }
}

TEST_F(Sampler, LatestIsAllZerosBeforeTheFirstSample) {
    // Usable figures are in place, so the zeros below show that neither construction nor getLatest
    // takes a sample.
    probe->set(healthy());
    const SystemMetricsSnapshot s = metrics.getLatest();
    EXPECT_EQ(s.cpu_usage_percent, 0.0);
    EXPECT_EQ(s.memory_total_bytes, 0u);
    EXPECT_EQ(s.memory_used_bytes, 0u);
    EXPECT_EQ(s.memory_available_bytes, 0u);
    EXPECT_EQ(s.open_file_descriptors, 0u);
    EXPECT_EQ(s.timestamp_us, 0);
}

TEST_F(Sampler, CollectLeavesLatestAloneAndSampleNowReplacesIt) {
    probe->set(healthy());
    // Wall clock rather than steady clock, because timestamp_us is compared with it as
    // microseconds since the epoch.
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const SystemMetricsSnapshot collected = metrics.collectSnapshot();
    EXPECT_DOUBLE_EQ(collected.cpu_usage_percent, 15.0);
    EXPECT_EQ(collected.memory_total_bytes, 16ull << 30);
    EXPECT_EQ(collected.memory_used_bytes, 6ull << 30);
    EXPECT_EQ(collected.memory_available_bytes, 9ull << 30);
    EXPECT_EQ(collected.open_file_descriptors, 42u);
    EXPECT_GE(collected.timestamp_us, before);
    EXPECT_EQ(metrics.getLatest().timestamp_us, 0) << "collectSnapshot must not store";

    // Measured from the 1000/850 that collectSnapshot read, this is 100 new ticks with 50 idle, so
    // 50%. Had the baseline stayed at zero, the result would be 200 / 1100, about 18.2%.
    probe->setCpu(1100, 900);
    const SystemMetricsSnapshot taken = metrics.sampleNow();
    EXPECT_DOUBLE_EQ(taken.cpu_usage_percent, 50.0) << "collectSnapshot's CPU sample moved the baseline";
    EXPECT_EQ(metrics.getLatest().timestamp_us, taken.timestamp_us);
    EXPECT_EQ(metrics.getLatest().open_file_descriptors, 42u);
}

TEST_F(Sampler, FailedQueryZeroesOnlyItsFiguresAndIsLogged) {
    const struct {
        const char* name;
        void (*breakIt)(FakeSystemProbe::Figures&);
        const char* error;
    } kCases[] = {
        {"cpu", [](FakeSystemProbe::Figures& f) { f.cpuFails = true; }, "CPU tick query failed: fake cpu failure"},
        {"page-statistics-keep-total", [](FakeSystemProbe::Figures& f) { f.usageFails = true; },
         "Memory page statistics query failed: fake usage failure"},
        {"physical-memory", [](FakeSystemProbe::Figures& f) { f.totalFails = true; },
         "Physical memory size query failed: fake total failure"},
        {"descriptors", [](FakeSystemProbe::Figures& f) { f.descriptorsFail = true; },
         "Open descriptor count query failed: fake descriptor failure"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto figures = healthy();
        c.breakIt(figures);
        probe->set(figures);
        // Each case needs its own sampler: with a shared one, the unchanged ticks would give a
        // zero delta and 0% instead of 15%.
        SystemMetrics fresh(probe);
        const SystemMetricsSnapshot s = fresh.sampleNow();
        EXPECT_EQ(s.cpu_usage_percent, figures.cpuFails ? 0.0 : 15.0);
        EXPECT_EQ(s.memory_total_bytes, figures.totalFails ? 0u : 16ull << 30);
        // Used and available come from one query and fall to zero together, while the total has
        // its own query and survives, as it does the other way round.
        EXPECT_EQ(s.memory_used_bytes, figures.usageFails ? 0u : 6ull << 30);
        EXPECT_EQ(s.memory_available_bytes, figures.usageFails ? 0u : 9ull << 30);
        EXPECT_EQ(s.open_file_descriptors, figures.descriptorsFail ? 0u : 42u);
        EXPECT_NE(s.timestamp_us, 0) << "a sample with a failed step is still stored";
        EXPECT_TRUE(log.waitFor(LogLevel::ERROR, kSystemMetricsModule, c.error));
    }
}

TEST_F(Sampler, FailedCpuQueryKeepsThePreviousSums) {
    probe->setCpu(1000, 850);
    metrics.sampleCPU();
    auto figures = healthy();
    figures.cpuFails = true;
    probe->set(figures);
    EXPECT_EQ(metrics.sampleCPU(), 0.0);
    // Replacing the whole set of figures clears the failure flag. It must come before setCpu,
    // since it also puts the ticks back to 1000/850. The 50% below holds only if the failed query
    // left those sums as the baseline; zeroed sums would give about 18.2%.
    probe->set(healthy());
    probe->setCpu(1100, 900);
    EXPECT_DOUBLE_EQ(metrics.sampleCPU(), 50.0);
}

TEST_F(Sampler, ThreadSamplesAtOnceNamesItselfAndStopsWithoutWaitingOutTheInterval) {
    LogCapture log;
    probe->set(healthy());
    const auto started = std::chrono::steady_clock::now();
    metrics.startSampling(3'600'000);  // an hour: only the first sample can happen
    EXPECT_TRUE(metrics.isSampling());
    const SystemMetricsSnapshot s = waitForSample();
    EXPECT_EQ(s.open_file_descriptors, 42u);
    metrics.stopSampling();
    // The bound leaves room for the 5 s that waitForSample may take, yet is far below the hour a
    // stop would last if it waited out the interval.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(metrics.isSampling());
    EXPECT_EQ(metrics.getLatest().timestamp_us, s.timestamp_us) << "the last sample stays readable";

    log.drain();
    EXPECT_EQ(log.count(LogLevel::INFO, kSystemMetricsModule, "Starting system metrics sampling at 3600000ms interval"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, kSystemMetricsModule, "Sampling thread started"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, kSystemMetricsModule, "Stopping system metrics sampling"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, kSystemMetricsModule, "Sampling thread exiting"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, kSystemMetricsModule, "System metrics sampling stopped"), 1u);
}

TEST_F(Sampler, SamplingThreadIsNamed) {
    struct NameProbe : FakeSystemProbe {
        std::mutex mutex;
        std::string seen;
        // The sampler calls this on its sampling thread, so pthread_self here is the thread whose
        // name is wanted.
        bool readOpenDescriptorCount(uint64_t& count, std::string& error) override {
            // Linux limits a thread name to 16 bytes with its terminator; the 15 characters of the
            // expected name just fit.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                // The name is written on the sampling thread and read on the test thread, so both
                // take this mutex.
                std::lock_guard<std::mutex> lock(mutex);
                seen = name;
            }
            return FakeSystemProbe::readOpenDescriptorCount(count, error);
        }
    };
    auto named = std::make_shared<NameProbe>();
    SystemMetrics sampler(named);
    sampler.startSampling(3'600'000);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sampler.getLatest().timestamp_us == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    sampler.stopSampling();
    std::lock_guard<std::mutex> lock(named->mutex);
    EXPECT_EQ(named->seen, "quorvel-metrics");
}

TEST_F(Sampler, SecondStartKeepsTheFirstIntervalAndStopWhileIdleIsSilent) {
    LogCapture log;
    // Of the three stop calls in this test only the one that ends a running thread may log, hence
    // the single "Stopping" line expected at the end.
    metrics.stopSampling();
    metrics.startSampling(3'600'000);
    metrics.startSampling(1);
    const SystemMetricsSnapshot first = waitForSample();
    // Long enough for a 1 ms interval to store many newer samples, which would change the latest
    // timestamp.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(metrics.getLatest().timestamp_us, first.timestamp_us) << "the 1 ms interval was taken";
    metrics.stopSampling();
    metrics.stopSampling();
    log.drain();
    EXPECT_EQ(log.count(LogLevel::WARN, kSystemMetricsModule, "startSampling called while already sampling, ignoring"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, kSystemMetricsModule, "Stopping system metrics sampling"), 1u);
}

TEST_F(Sampler, RestartAfterStopStartsANewThread) {
    probe->set(healthy());
    metrics.startSampling(3'600'000);
    const SystemMetricsSnapshot first = waitForSample();
    metrics.stopSampling();
    EXPECT_EQ(metrics.getLatest().timestamp_us, first.timestamp_us);
    // Set while no thread runs, so the new thread's first sample reads these ticks. The 50%
    // expected below also shows that the CPU sums outlive a stop and restart.
    probe->setCpu(1100, 900);
    metrics.startSampling(3'600'000);
    // Passing the first timestamp keeps the snapshot left by the first thread from being taken for
    // the new one.
    const SystemMetricsSnapshot second = waitForSample(first.timestamp_us);
    metrics.stopSampling();
    EXPECT_GT(second.timestamp_us, first.timestamp_us);
    EXPECT_DOUBLE_EQ(second.cpu_usage_percent, 50.0);
}

TEST_F(Sampler, UnusableIntervalIsRefusedAndTheDefaultUsed) {
    // The last value, 2^33 ms, does not fit in 32 bits; cut down to its low 32 bits it would
    // become 0.
    for (const int64_t interval : {int64_t{0}, int64_t{-1}, int64_t{-1000}, int64_t{1} << 33}) {
        SCOPED_TRACE(interval);
        LogCapture log;
        // Declared before the probe and the sampler, so it is destroyed after them and the probe's
        // pointer stays valid while sampling runs.
        std::atomic<int> samples{0};
        struct CountingProbe : FakeSystemProbe {
            std::atomic<int>* samples;
            bool readCpuTicks(CpuTickTotals& out, std::string& error) override {
                samples->fetch_add(1);
                return FakeSystemProbe::readCpuTicks(out, error);
            }
        };
        auto counting = std::make_shared<CountingProbe>();
        counting->samples = &samples;
        SystemMetrics sampler(counting);
        sampler.startSampling(interval);
        ASSERT_TRUE(log.waitFor(LogLevel::WARN, kSystemMetricsModule,
                                "Invalid sampling interval " + std::to_string(interval) +
                                    "ms, using the default of 1000ms"));
        EXPECT_TRUE(log.waitFor(LogLevel::INFO, kSystemMetricsModule, "Starting system metrics sampling at 1000ms interval"));
        std::this_thread::sleep_for(100ms);
        sampler.stopSampling();
        // One sample is taken at the start and the next is due after 1000 ms, well past the 100 ms
        // sleep; the second allowed sample is slack for a slow machine.
        EXPECT_LE(samples.load(), 2) << "an interval of 0 would sample back to back";
    }
}
