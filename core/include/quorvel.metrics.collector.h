// Process-wide registry of counters, gauges and histograms, their text in the
// Prometheus exposition format, and a thread ("quorvel-collector") that copies
// the system sampler's latest figures into four gauges and rewrites the
// metrics file at a fixed interval.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace QELTQuorvel {

class SystemMetrics;

struct MetricInfo {
    std::string name;
    std::string help;
    std::string type;  // "counter", "gauge" or "histogram"
};

class MetricsCollector {
public:
    // Updates and reads of the three metric kinds take no lock and allocate
    // nothing; any thread may keep a pointer and update it.
    class Counter {
    public:
        explicit Counter(MetricInfo info) : m_info(std::move(info)) {}
        void increment() { m_value.fetch_add(1.0); }
        // A negative x is refused with a warning; 0 is accepted.
        void incrementBy(double x);
        double get() const { return m_value.load(); }
        const MetricInfo& info() const { return m_info; }

    private:
        MetricInfo m_info;
        std::atomic<double> m_value{0.0};
    };

    class Gauge {
    public:
        explicit Gauge(MetricInfo info) : m_info(std::move(info)) {}
        void set(double value) { m_value.store(value); }
        void increment() { m_value.fetch_add(1.0); }
        void decrement() { m_value.fetch_sub(1.0); }
        double get() const { return m_value.load(); }
        const MetricInfo& info() const { return m_info; }

    private:
        MetricInfo m_info;
        std::atomic<double> m_value{0.0};
    };

    // Bucket i counts the observations <= bound i, so counts are cumulative.
    // Bounds are kept as registered: neither sorted nor checked.
    class Histogram {
    public:
        Histogram(MetricInfo info, std::vector<double> bounds);
        void observe(double value);
        const MetricInfo& info() const { return m_info; }
        const std::vector<double>& bucketBoundaries() const { return m_bounds; }
        std::vector<uint64_t> bucketCounts() const;
        double sum() const { return m_sum.load(); }
        uint64_t count() const { return m_count.load(); }

    private:
        MetricInfo m_info;
        std::vector<double> m_bounds;
        std::unique_ptr<std::atomic<uint64_t>[]> m_bucketCounts;
        std::atomic<double> m_sum{0.0};
        std::atomic<uint64_t> m_count{0};
    };

    static constexpr int64_t kDefaultIntervalSeconds = 15;

    // Any thread; reads SystemMetrics::instance(); lives until exit.
    static MetricsCollector& instance();

    // An independent collector whose system gauges come from `systemMetrics`,
    // which must outlive it.
    explicit MetricsCollector(SystemMetrics& systemMetrics);
    // Stops collection, then frees every metric.
    ~MetricsCollector();
    MetricsCollector(const MetricsCollector&) = delete;
    MetricsCollector& operator=(const MetricsCollector&) = delete;

    // Any thread. Register a metric, or return the one of that name and kind
    // already registered (the new help text and bounds are then dropped).
    // Never null; the pointer stays valid for the life of the collector.
    Counter* registerCounter(const std::string& name, const std::string& help);
    Gauge* registerGauge(const std::string& name, const std::string& help);
    Histogram* registerHistogram(const std::string& name, const std::string& help, const std::vector<double>& bounds);
    // Any thread; null when no metric of that name and kind exists.
    Counter* getCounter(const std::string& name);
    Gauge* getGauge(const std::string& name);

    // Any thread; holds the registry lock while the text is built.
    std::string serialize() const;
    // Any thread; blocks for the file work. Writes the text to a temporary
    // file in the target's folder and renames it over the target, so a
    // reader sees the old file or the new one, never part of one. Failures
    // are logged at ERROR and leave the target as it was.
    void exportToFile(const std::string& path);
    // Any thread; the collection thread uses the new path from its next tick.
    void setExportPath(const std::string& path);

    // Any thread; does not block. Starts the collection thread, which
    // exports at once and then every intervalSeconds after the end of an
    // export. An interval of 0 or less, or above 2^32-1, is refused with a
    // warning and kDefaultIntervalSeconds is used. A start while collecting
    // is ignored with a warning.
    void startCollection(int64_t intervalSeconds);
    // Any thread but the collection thread; blocks while an export in
    // progress ends. Silent when idle. The file keeps its last text.
    void stopCollection();

    // Any thread: copies the system sampler's latest sample into the four
    // system gauges, registering them on the first call.
    void updateSystemMetrics();

private:
    void collectionLoop(int64_t intervalSeconds);
    std::string exportPath() const;

    SystemMetrics& m_systemMetrics;

    std::unordered_map<std::string, std::unique_ptr<Counter>> m_counters;
    std::unordered_map<std::string, std::unique_ptr<Gauge>> m_gauges;
    std::unordered_map<std::string, std::unique_ptr<Histogram>> m_histograms;
    mutable std::mutex m_registryMutex;

    std::thread m_thread;
    std::atomic<bool> m_collecting{false};
    std::mutex m_controlMutex;  // serialises start and stop around the thread object

    std::mutex m_waitMutex;
    std::condition_variable m_waitCv;

    std::string m_exportPath = "/tmp/quorvel-metrics.prom";
    mutable std::mutex m_pathMutex;

    std::atomic<bool> m_systemGaugesRegistered{false};
};

}  // namespace QELTQuorvel
