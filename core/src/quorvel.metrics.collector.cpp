// Metrics registry, Prometheus text, atomic file export and the collection thread.
#include "quorvel.metrics.collector.h"

#include "quorvel.logging.engine.h"
#include "quorvel.system.metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace QELTQuorvel {

namespace {

// Keeps named counters, gauges and histograms, renders them as Prometheus text and rewrites an
// export file periodically. Registration hands out raw pointers to metrics the collector owns;
// m_registryMutex guards the maps, while counter and histogram values change through atomics
// without it. startCollection runs collectionLoop on its own thread, which refreshes the system
// gauges, serializes the registry, swaps the file into place and waits. stopCollection clears
// m_collecting, wakes that wait and joins the thread; the destructor relies on it.
constexpr const char* kModule = "metrics-collector";

// Doubles at or above this magnitude no longer fit a 64-bit count.
constexpr double kLargestWholeWrittenPlain = 18446744073709551616.0;  // 2^64

// Prometheus number text: general notation with up to 15 significant digits,
// except that whole numbers (byte counts, descriptor counts) are always
// written out in full, never in exponent form.
void appendNumber(std::string& out, double value) {
    // NaN and the infinities are spelled out by hand because snprintf would write "nan" and "inf",
    // not the forms used in Prometheus text.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buffer[64];
    // 2^50 is whole and comes out as 1125899906842624, where "%.15g" would give
    // 1.12589990684262e+15. 0.25 takes the general form, and so does 1e20, which lies above the
    // limit and is written "1e+20". The limit also bounds the plain form to 20 digits and a sign,
    // well inside the buffer.
    const bool whole = std::fabs(value) < kLargestWholeWrittenPlain && std::trunc(value) == value;
    const int length = std::snprintf(buffer, sizeof buffer, whole ? "%.0f" : "%.15g", value);
    out.append(buffer, static_cast<size_t>(length));
}

// Name and help are copied as they are, so neither may contain a line break: it would end the
// comment line early.
void appendHeader(std::string& out, const MetricInfo& info) {
    out += "# HELP ";
    out += info.name;
    out += ' ';
    out += info.help;
    out += "\n# TYPE ";
    out += info.name;
    out += ' ';
    out += info.type;
    out += '\n';
}

// Writes all of `text` to `fd`, resuming after interrupted or partial writes.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            // A signal arrived before anything was written; `done` is unchanged, so the same range
            // is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// One row for each gauge that updateSystemMetrics fills. Values are matched to rows by position,
// so a new row needs a value at the same place in that method's array.
struct SystemGauge {
    const char* name;
    const char* help;
};
// Registration order is the order of this table.
constexpr SystemGauge kSystemGauges[] = {
    {"quorvel_cpu_usage_percent", "Current aggregate CPU usage percentage"},
    {"quorvel_memory_used_bytes", "Physical memory currently in active use"},
    {"quorvel_memory_available_bytes", "Physical memory available for allocation"},
    {"quorvel_open_file_descriptors", "Number of open file descriptors for this process"},
};

}  // namespace

// ---- metrics ----

void MetricsCollector::Counter::incrementBy(double x) {
    // A counter may only grow, so a negative step is logged and dropped, leaving the value as it
    // was. A step of 0 is accepted.
    if (x < 0) {
        QUORVEL_LOG(LogLevel::WARN, kModule,
                    "Counter::incrementBy called with negative value on '" + m_info.name + "', ignoring");
        return;
    }
    m_value.fetch_add(x);
}

// The array is sized from m_bounds, since `bounds` has been moved from by then; m_bounds must
// therefore stay declared before m_bucketCounts. There is no slot for +Inf, which serialize fills
// from the total count.
MetricsCollector::Histogram::Histogram(MetricInfo info, std::vector<double> bounds)
    : m_info(std::move(info)),
      m_bounds(std::move(bounds)),
      m_bucketCounts(std::make_unique<std::atomic<uint64_t>[]>(m_bounds.size())) {
    for (size_t i = 0; i < m_bounds.size(); ++i) m_bucketCounts[i].store(0);
}

void MetricsCollector::Histogram::observe(double value) {
    // Buckets are cumulative: a value counts in each bucket whose bound it does not exceed. With
    // bounds 1 and 5, observing 0.5, 3 and 10 leaves the buckets at 1 and 2, the count at 3 and
    // the sum at 13.5.
    for (size_t i = 0; i < m_bounds.size(); ++i)
        if (value <= m_bounds[i]) m_bucketCounts[i].fetch_add(1);
    m_sum.fetch_add(value);
    m_count.fetch_add(1);
}

std::vector<uint64_t> MetricsCollector::Histogram::bucketCounts() const {
    std::vector<uint64_t> counts(m_bounds.size());
    // Each bucket is loaded separately, without stopping observe on other threads.
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = m_bucketCounts[i].load();
    return counts;
}

// ---- registry ----

MetricsCollector& MetricsCollector::instance() {
    // A function-local static is built on first use, and exactly once even when several threads
    // arrive together.
    static MetricsCollector collector(SystemMetrics::instance());
    return collector;
}

MetricsCollector::MetricsCollector(SystemMetrics& systemMetrics) : m_systemMetrics(systemMetrics) {
    // The engine must outlive this object, whose destructor may still log.
    LoggingEngine::instance();
}

MetricsCollector::~MetricsCollector() { stopCollection(); }

namespace {
// The caller must hold m_registryMutex. A name already in the map returns the existing metric,
// whose first help text stays in force. Metrics live behind unique_ptr, so pointers handed out
// earlier stay valid as the map grows.
template <typename Metric>
Metric* registerIn(std::unordered_map<std::string, std::unique_ptr<Metric>>& map, const char* kind,
                   const char* lowerKind, MetricInfo info, std::unique_ptr<Metric> (*make)(MetricInfo)) {
    const auto it = map.find(info.name);
    if (it != map.end()) {
        QUORVEL_LOG(LogLevel::DEBUG, kModule,
                    std::string(kind) + " '" + info.name + "' already registered, returning existing");
        return it->second.get();
    }
    // Copied before `info` is moved into the new metric, because the key and the log line still
    // need the name.
    const std::string name = info.name;
    Metric* metric = map.emplace(name, make(std::move(info))).first->second.get();
    QUORVEL_LOG(LogLevel::DEBUG, kModule, std::string("Registered ") + lowerKind + ": " + name);
    return metric;
}
}  // namespace

MetricsCollector::Counter* MetricsCollector::registerCounter(const std::string& name, const std::string& help) {
    std::lock_guard<std::mutex> lock(m_registryMutex);
    return registerIn<Counter>(m_counters, "Counter", "counter", {name, help, "counter"},
                               [](MetricInfo info) { return std::make_unique<Counter>(std::move(info)); });
}

MetricsCollector::Gauge* MetricsCollector::registerGauge(const std::string& name, const std::string& help) {
    std::lock_guard<std::mutex> lock(m_registryMutex);
    return registerIn<Gauge>(m_gauges, "Gauge", "gauge", {name, help, "gauge"},
                             [](MetricInfo info) { return std::make_unique<Gauge>(std::move(info)); });
}

// The name alone decides whether a histogram exists: a second registration with other bounds gets
// the first histogram back with its original bounds.
MetricsCollector::Histogram* MetricsCollector::registerHistogram(const std::string& name, const std::string& help,
                                                                 const std::vector<double>& bounds) {
    std::lock_guard<std::mutex> lock(m_registryMutex);
    const auto it = m_histograms.find(name);
    if (it != m_histograms.end()) {
        QUORVEL_LOG(LogLevel::DEBUG, kModule, "Histogram '" + name + "' already registered, returning existing");
        return it->second.get();
    }
    Histogram* histogram =
        m_histograms.emplace(name, std::make_unique<Histogram>(MetricInfo{name, help, "histogram"}, bounds))
            .first->second.get();
    QUORVEL_LOG(LogLevel::DEBUG, kModule, "Registered histogram: " + name);
    return histogram;
}

// Returns null for an unknown name; unlike registerCounter it creates nothing.
MetricsCollector::Counter* MetricsCollector::getCounter(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_registryMutex);
    const auto it = m_counters.find(name);
    return it == m_counters.end() ? nullptr : it->second.get();
}

MetricsCollector::Gauge* MetricsCollector::getGauge(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_registryMutex);
    const auto it = m_gauges.find(name);
    return it == m_gauges.end() ? nullptr : it->second.get();
}

// ---- text and file ----

std::string MetricsCollector::serialize() const {
    std::lock_guard<std::mutex> lock(m_registryMutex);
    std::string out;
    // The maps are unordered, so the order of metrics within a kind is not fixed and readers must
    // go by name.
    for (const auto& [name, counter] : m_counters) {
        appendHeader(out, counter->info());
        out += name;
        out += ' ';
        appendNumber(out, counter->get());
        out += '\n';
    }
    for (const auto& [name, gauge] : m_gauges) {
        appendHeader(out, gauge->info());
        out += name;
        out += ' ';
        appendNumber(out, gauge->get());
        out += '\n';
    }
    for (const auto& [name, histogram] : m_histograms) {
        appendHeader(out, histogram->info());
        const auto& bounds = histogram->bucketBoundaries();
        const auto counts = histogram->bucketCounts();
        for (size_t i = 0; i < bounds.size(); ++i) {
            out += name;
            out += "_bucket{le=\"";
            appendNumber(out, bounds[i]);
            out += "\"} ";
            out += std::to_string(counts[i]);
            out += '\n';
        }
        // Read once and used for both the +Inf bucket and _count, so these two lines agree even
        // while observe runs.
        const std::string count = std::to_string(histogram->count());
        out += name + "_bucket{le=\"+Inf\"} " + count + '\n';
        out += name + "_sum ";
        appendNumber(out, histogram->sum());
        out += '\n';
        out += name + "_count " + count + '\n';
    }
    return out;
}

void MetricsCollector::exportToFile(const std::string& path) {
    const std::string text = serialize();

    // A scraper may read the file at any moment: write a sibling file and
    // rename it over the target, which replaces the old file in one step.
    static std::atomic<uint64_t> temporarySerial{0};
    // Process id and serial give each export its own name, so concurrent exports do not share a
    // temporary file. Keeping it beside the target also keeps both on one file system, which
    // rename requires.
    const std::string temporary =
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(temporarySerial.fetch_add(1));
    // O_EXCL makes the open fail if the name already exists instead of writing into that file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Failed to open metrics export file: " + path);
        return;
    }
    bool ok = writeAll(fd, text);
    // Some write errors surface only at close, so a failed close also keeps the text from
    // replacing the previous export.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temporary.c_str());
        QUORVEL_LOG(LogLevel::ERROR, kModule, "Failed to write metrics to file: " + path);
    }
}

void MetricsCollector::setExportPath(const std::string& path) {
    {
        // The inner block releases m_pathMutex before the log call.
        std::lock_guard<std::mutex> lock(m_pathMutex);
        m_exportPath = path;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Export path set to: " + path);
}

std::string MetricsCollector::exportPath() const {
    std::lock_guard<std::mutex> lock(m_pathMutex);
    return m_exportPath;
}

// ---- system gauges and the collection thread ----

void MetricsCollector::updateSystemMetrics() {
    // exchange lets exactly one caller register the gauges, even when several arrive at once.
    if (!m_systemGaugesRegistered.exchange(true)) {
        for (const auto& gauge : kSystemGauges) registerGauge(gauge.name, gauge.help);
        QUORVEL_LOG(LogLevel::INFO, kModule, "Registered system metrics gauges");
    }
    const SystemMetricsSnapshot snapshot = m_systemMetrics.getLatest();
    // Same order as kSystemGauges; the loop below pairs the two by index.
    const double values[] = {
        snapshot.cpu_usage_percent,
        static_cast<double>(snapshot.memory_used_bytes),
        static_cast<double>(snapshot.memory_available_bytes),
        static_cast<double>(snapshot.open_file_descriptors),
    };
    // The null check matters when another thread has set the flag but not yet finished
    // registering: a gauge not found is skipped this round.
    for (size_t i = 0; i < std::size(kSystemGauges); ++i)
        if (Gauge* gauge = getGauge(kSystemGauges[i].name)) gauge->set(values[i]);

    // Checked first so that the text is not formatted when debug lines are not wanted.
    if (LoggingEngine::instance().mayLog(LogLevel::DEBUG)) {
        char cpu[64];
        std::snprintf(cpu, sizeof cpu, "%f", snapshot.cpu_usage_percent);
        QUORVEL_LOG(LogLevel::DEBUG, kModule, std::string("Updated system metrics gauges (CPU: ") + cpu + "%)");
    }
}

void MetricsCollector::startCollection(int64_t intervalSeconds) {
    std::lock_guard<std::mutex> control(m_controlMutex);
    // Set before the thread starts, because collectionLoop tests the flag on entry and would
    // otherwise leave at once.
    if (m_collecting.exchange(true)) {
        QUORVEL_LOG(LogLevel::WARN, kModule, "startCollection called while already collecting, ignoring");
        return;
    }
    // 0 would rewrite the file back to back; a negative value passed on as
    // unsigned would wait for decades.
    if (intervalSeconds <= 0 || intervalSeconds > int64_t{std::numeric_limits<uint32_t>::max()}) {
        QUORVEL_LOG(LogLevel::WARN, kModule,
                    "Invalid collection interval " + std::to_string(intervalSeconds) + "s, using the default of " +
                        std::to_string(kDefaultIntervalSeconds) + "s");
        intervalSeconds = kDefaultIntervalSeconds;
    }
    QUORVEL_LOG(LogLevel::INFO, kModule,
                "Starting periodic metrics collection at " + std::to_string(intervalSeconds) + "s interval");
    m_thread = std::thread([this, intervalSeconds] { collectionLoop(intervalSeconds); });
}

// Does nothing when collection is not running, so the destructor may call it unconditionally.
// m_controlMutex is held through the join, so a concurrent startCollection waits until the old
// thread has ended.
void MetricsCollector::stopCollection() {
    std::lock_guard<std::mutex> control(m_controlMutex);
    if (!m_collecting.exchange(false)) return;
    QUORVEL_LOG(LogLevel::INFO, kModule, "Stopping periodic metrics collection");
    {
        // The flag is already false here. Taking m_waitMutex means the loop either has yet to test
        // the flag, and will see false, or is already waiting and receives the notification;
        // without the lock the wake-up could fall between its test and its wait, and the join
        // would last until the deadline.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_waitCv.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    m_thread = std::thread();
    QUORVEL_LOG(LogLevel::INFO, kModule, "Periodic metrics collection stopped");
}

void MetricsCollector::collectionLoop(int64_t intervalSeconds) {
    setCurrentThreadName("quorvel-collector");
    QUORVEL_LOG(LogLevel::INFO, kModule, "Collection thread started");
    while (m_collecting.load()) {
        updateSystemMetrics();
        // The path is fetched anew each round, so setExportPath takes effect at the next export
        // without a restart.
        exportToFile(exportPath());
        std::unique_lock<std::mutex> lock(m_waitMutex);
        // Counted from the end of the work, so a round lasts the interval plus the time spent
        // updating and exporting. The steady clock keeps changes to the system time from
        // stretching or cutting the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(intervalSeconds);
        // The predicate sends spurious wake-ups back to waiting; a stop request ends the wait
        // early and the while condition then leaves the loop.
        m_waitCv.wait_until(lock, deadline, [this] { return !m_collecting.load(); });
    }
    QUORVEL_LOG(LogLevel::INFO, kModule, "Collection thread exiting");
}

}  // namespace QELTQuorvel
