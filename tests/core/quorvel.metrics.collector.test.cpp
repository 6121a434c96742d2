// Metrics registry, Prometheus text, the metrics file and the collection thread.
#include "quorvel.metrics.collector.h"

#include "fake.system.probe.h"
#include "log.capture.h"
#include "quorvel.system.metrics.h"
#include "file.text.read.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

using namespace QELTQuorvel;
using QELTQuorvel::test::FakeSystemProbe;
using QELTQuorvel::test::LogCapture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The module name the collector logs under. Both the level changes and the log checks below use
// it, so if it stops matching the collector's own name, the waits time out and the counts read 0.
constexpr const char* kCollectorTestModule = "metrics-collector";

// Splits without the newlines. A final newline adds no extra element, so "a\nb\n" gives two lines
// and empty text gives none, while a blank line in the middle stays as an empty string and breaks
// a list comparison.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares whole lines, so "dup 2.5" is not satisfied by "dup 2.55" or by a HELP line that
// contains it.
bool hasLine(const std::string& text, const std::string& line) {
    for (const auto& l : linesOf(text))
        if (l == line) return true;
    return false;
}

// The members are built in the order they stand: the probe, the system metrics that read it, then
// the collector that reads those. Destruction runs the other way, so the collector goes before
// what it reads. Keep this order when adding members.
struct Collector : ::testing::Test {
    std::shared_ptr<FakeSystemProbe> probe = std::make_shared<FakeSystemProbe>();
    SystemMetrics system{probe};
    MetricsCollector collector{system};
    fs::path dir;

    void SetUp() override {
        // Process id and test name together keep parallel runs out of each other's folder. The
        // removal that follows clears what an aborted run with the same id may have left, which
        // would upset the tests that count files.
        dir = fs::temp_directory_path() / ("quorvel-metrics-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The thread must be stopped before the folder goes, or an export could still write into
        // it while it is being removed. Tests that have already stopped the thread reach this too,
        // so a second stop has to be harmless.
        collector.stopCollection();
        fs::remove_all(dir);
    }

    // Puts known figures into the probe and takes a sample at once, so the next
    // updateSystemMetrics has something to read. The pair 1000 and 875 leaves 125 of 1000, the
    // 12.5 percent expected later. The used bytes (2^60) exceed the total (2^36), so the expected
    // gauge value also relies on nothing capping used at total.
    void giveSystemFigures() {
        FakeSystemProbe::Figures f;
        f.cpu = {1000, 875};
        f.totalBytes = 64ull << 30;
        f.usedBytes = 1ull << 60;  // large enough that %g would switch to exponent form
        f.availableBytes = 17179869184ull;
        f.descriptors = 12;
        probe->set(f);
        system.sampleNow();
    }

    // Polls until the file holds the given text, for at most 5 seconds, and returns false on
    // timeout so the caller decides how to fail. Existence alone would not do, as an older file
    // could be there already. The steady clock keeps the limit right when the system time is
    // changed.
    bool waitForFile(const fs::path& path, const std::string& mustContain) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(path) && test::readTextFile(path).find(mustContain) != std::string::npos) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
};

}  // namespace

TEST_F(Collector, RepeatedRegistrationReturnsTheFirstMetric) {
    LogCapture log;
    // The "already registered" lines come at DEBUG, so the level is lowered for this test. The
    // engine is one shared instance, which is why the level is set back to INFO at the end.
    LoggingEngine::instance().setModuleLevel(kCollectorTestModule, LogLevel::DEBUG);
    auto* first = collector.registerCounter("jobs_total", "Jobs done");
    auto* again = collector.registerCounter("jobs_total", "Other help");
    // The same pointer must come back, so code that registered the name earlier and code that
    // registers it again feed one value. The first help text wins.
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->info().help, "Jobs done");
    EXPECT_EQ(again->info().type, "counter");
    EXPECT_EQ(collector.getCounter("jobs_total"), first);
    EXPECT_EQ(collector.getGauge("jobs_total"), nullptr) << "names are unique per kind only";

    auto* h1 = collector.registerHistogram("lat", "Latency", {1, 2});
    auto* h2 = collector.registerHistogram("lat", "Latency", {5});
    EXPECT_EQ(h1, h2);
    // The bounds {5} of the second call are dropped: the histogram keeps the buckets it was
    // created with.
    EXPECT_EQ(h2->bucketBoundaries(), (std::vector<double>{1, 2}));

    EXPECT_TRUE(log.waitFor(LogLevel::DEBUG, kCollectorTestModule, "Counter 'jobs_total' already registered, returning existing"));
    EXPECT_TRUE(log.waitFor(LogLevel::DEBUG, kCollectorTestModule, "Histogram 'lat' already registered, returning existing"));
    // The waits above have already seen lines logged after this one, so the count is final. A
    // second registration of the name must not log it again.
    EXPECT_EQ(log.count(LogLevel::DEBUG, kCollectorTestModule, "Registered counter: jobs_total"), 1u);
    LoggingEngine::instance().setModuleLevel(kCollectorTestModule, LogLevel::INFO);
}

TEST_F(Collector, CounterAndGaugeOfOneNameBothAppear) {
    collector.registerCounter("dup", "as counter")->incrementBy(2.5);
    collector.registerGauge("dup", "as gauge")->set(-4);
    const std::string text = collector.serialize();
    EXPECT_TRUE(hasLine(text, "# HELP dup as counter"));
    EXPECT_TRUE(hasLine(text, "# TYPE dup counter"));
    EXPECT_TRUE(hasLine(text, "dup 2.5"));
    EXPECT_TRUE(hasLine(text, "# HELP dup as gauge"));
    EXPECT_TRUE(hasLine(text, "# TYPE dup gauge"));
    EXPECT_TRUE(hasLine(text, "dup -4"));
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    // This has to be an ASSERT: calling back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(Collector, NegativeCounterIncrementIsRefused) {
    LogCapture log;
    auto* counter = collector.registerCounter("c_total", "help");
    counter->increment();
    counter->incrementBy(-1);
    counter->incrementBy(0);
    EXPECT_EQ(counter->get(), 1.0);
    // Log lines arrive asynchronously. Without draining first, the counts could run before the
    // warning is there.
    log.drain();
    EXPECT_EQ(log.count(LogLevel::WARN, kCollectorTestModule, "Counter::incrementBy called with negative value on 'c_total', ignoring"),
              1u);
    // The shorter text would also match a second warning, such as one for incrementBy(0), so a
    // count of 1 shows that zero raised none.
    EXPECT_EQ(log.count(LogLevel::WARN, kCollectorTestModule, "Counter::incrementBy"), 1u) << "0 is accepted silently";

    auto* gauge = collector.registerGauge("g", "help");
    gauge->set(5);
    gauge->increment();
    gauge->decrement();
    gauge->decrement();
    EXPECT_EQ(gauge->get(), 4.0);
}

// A bucket counts the values at or below its bound, not just those since the previous one. With
// bounds 1, 5, 10 and values 0.5, 3, 7, 20 the counts are 1, 2, 3, and +Inf takes all 4. With
// bounds 10 and 0.25, the value 0.1 falls in both and 3 in the first, giving 2 and 1 in the order
// given.
TEST_F(Collector, HistogramWritesCumulativeBucketsInfSumAndCount) {
    const struct {
        const char* name;
        std::vector<double> bounds;
        std::vector<double> observed;
        std::vector<std::string> lines;
    } kCases[] = {
        {"values-spread-over-buckets",
         {1, 5, 10},
         {0.5, 3, 7, 20},
         {"# HELP h help", "# TYPE h histogram", "h_bucket{le=\"1\"} 1", "h_bucket{le=\"5\"} 2",
          "h_bucket{le=\"10\"} 3", "h_bucket{le=\"+Inf\"} 4", "h_sum 30.5", "h_count 4"}},
        {"value-equal-to-bound-is-in-that-bucket",
         {1, 5},
         {1, 5},
         {"# HELP h help", "# TYPE h histogram", "h_bucket{le=\"1\"} 1", "h_bucket{le=\"5\"} 2",
          "h_bucket{le=\"+Inf\"} 2", "h_sum 6", "h_count 2"}},
        {"bounds-out-of-order-keep-their-order",
         {10, 0.25},
         {0.1, 3},
         {"# HELP h help", "# TYPE h histogram", "h_bucket{le=\"10\"} 2", "h_bucket{le=\"0.25\"} 1",
          "h_bucket{le=\"+Inf\"} 2", "h_sum 3.1", "h_count 2"}},
        {"no-bounds-only-inf-sum-count",
         {},
         {2, 3},
         {"# HELP h help", "# TYPE h histogram", "h_bucket{le=\"+Inf\"} 2", "h_sum 5", "h_count 2"}},
        {"nothing-observed", {1}, {}, {"# HELP h help", "# TYPE h histogram", "h_bucket{le=\"1\"} 0",
                                       "h_bucket{le=\"+Inf\"} 0", "h_sum 0", "h_count 0"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SystemMetrics localSystem(probe);
        // A fresh collector per case, because registering "h" again in a shared one would return
        // the first case's histogram with its bounds and counts.
        MetricsCollector local(localSystem);
        auto* h = local.registerHistogram("h", "help", c.bounds);
        for (double v : c.observed) h->observe(v);
        // Comparing the full list also checks the order of the lines and that nothing extra is
        // written.
        EXPECT_EQ(linesOf(local.serialize()), c.lines);
        EXPECT_EQ(h->count(), c.observed.size());
    }
}

// Fifteen significant digits turn 0.1 + 0.2 into 0.3, but would also write 2^60, which has 19
// digits, as 1.15292150460685e+18. Whole numbers of that size are therefore written out in full.
// 1e300 is whole as well and keeps its exponent, so the full form has an upper limit.
TEST_F(Collector, NumbersUseShortGeneralFormButWholeCountsNeverExponents) {
    const struct {
        const char* name;
        double value;
        const char* text;
    } kCases[] = {
        {"integer-without-decimals", 3, "3"},
        {"quarter", 0.25, "0.25"},
        {"tiny-value-in-exponent-form", 1e-7, "1e-07"},
        {"fifteen-significant-digits", 1.0 / 3.0, "0.333333333333333"},
        {"rounding-noise-hidden", 0.1 + 0.2, "0.3"},
        {"sixteen-gib-in-bytes", 17179869184.0, "17179869184"},
        {"byte-count-past-1e15-not-in-exponent-form", 1152921504606846976.0, "1152921504606846976"},
        {"exactly-1e15", 1e15, "1000000000000000"},
        {"negative-whole", -2e16, "-20000000000000000"},
        {"huge-non-count-keeps-exponent", 1e300, "1e+300"},
        {"nan-in-prometheus-spelling", std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {"infinity-in-prometheus-spelling", std::numeric_limits<double>::infinity(), "+Inf"},
        {"negative-infinity", -std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SystemMetrics localSystem(probe);
        MetricsCollector local(localSystem);
        local.registerGauge("v", "value")->set(c.value);
        EXPECT_EQ(linesOf(local.serialize()).at(2), std::string("v ") + c.text);
    }
}

// The system gauges are registered by updateSystemMetrics rather than by the constructor, so a new
// collector has nothing to write, not even a newline.
TEST_F(Collector, EmptyRegistryGivesEmptyText) { EXPECT_EQ(collector.serialize(), ""); }

TEST_F(Collector, SystemGaugesReadZeroUntilTheSamplerStoredASample) {
    LogCapture log;
    LoggingEngine::instance().setModuleLevel(kCollectorTestModule, LogLevel::DEBUG);
    collector.updateSystemMetrics();
    const std::string before = collector.serialize();
    for (const char* line :
         {"# HELP quorvel_cpu_usage_percent Current aggregate CPU usage percentage",
          "# TYPE quorvel_cpu_usage_percent gauge", "quorvel_cpu_usage_percent 0",
          "# HELP quorvel_memory_used_bytes Physical memory currently in active use",
          "# TYPE quorvel_memory_used_bytes gauge", "quorvel_memory_used_bytes 0",
          "# HELP quorvel_memory_available_bytes Physical memory available for allocation",
          "# TYPE quorvel_memory_available_bytes gauge", "quorvel_memory_available_bytes 0",
          "# HELP quorvel_open_file_descriptors Number of open file descriptors for this process",
          "# TYPE quorvel_open_file_descriptors gauge", "quorvel_open_file_descriptors 0"})
        EXPECT_TRUE(hasLine(before, line)) << line;
    // Four gauges with three lines each (HELP, TYPE, value) make 12.
    EXPECT_EQ(linesOf(before).size(), 12u) << "memory_total_bytes and timestamp_us are not exported";

    giveSystemFigures();
    collector.updateSystemMetrics();
    const std::string after = collector.serialize();
    EXPECT_TRUE(hasLine(after, "quorvel_cpu_usage_percent 12.5"));
    EXPECT_TRUE(hasLine(after, "quorvel_memory_used_bytes 1152921504606846976"));
    EXPECT_TRUE(hasLine(after, "quorvel_memory_available_bytes 17179869184"));
    EXPECT_TRUE(hasLine(after, "quorvel_open_file_descriptors 12"));

    ASSERT_TRUE(log.waitFor(LogLevel::DEBUG, kCollectorTestModule, "Updated system metrics gauges (CPU: 12.500000%)"));
    log.drain();
    // updateSystemMetrics ran twice, but the gauges are registered on the first call and only get
    // new values on the second.
    EXPECT_EQ(log.count(LogLevel::INFO, kCollectorTestModule, "Registered system metrics gauges"), 1u);
    std::vector<std::string> registered;
    for (const auto& e : log.entries())
        if (e.module == kCollectorTestModule && e.message.rfind("Registered gauge: ", 0) == 0) registered.push_back(e.message);
    EXPECT_EQ(registered, (std::vector<std::string>{"Registered gauge: quorvel_cpu_usage_percent",
                                                    "Registered gauge: quorvel_memory_used_bytes",
                                                    "Registered gauge: quorvel_memory_available_bytes",
                                                    "Registered gauge: quorvel_open_file_descriptors"}));
    LoggingEngine::instance().setModuleLevel(kCollectorTestModule, LogLevel::INFO);
}

TEST_F(Collector, ExportReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    const fs::path target = dir / "quorveltovrin_metrics.prom";
    { std::ofstream(target) << "old text that is much longer than the new text will be, so truncation matters\n"; }
    collector.registerGauge("g", "help")->set(1);
    collector.exportToFile(target.string());
    // Equality with a new serialize() shows that no tail of the longer old text survived.
    EXPECT_EQ(test::readTextFile(target), collector.serialize());
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(Collector, MissingExportFolderGivesTheErrorLineAndNoFile) {
    LogCapture log;
    const fs::path target = dir / "absent" / "m.prom";
    collector.exportToFile(target.string());
    EXPECT_TRUE(log.waitFor(LogLevel::ERROR, kCollectorTestModule, "Failed to open metrics export file: " + target.string()));
    EXPECT_FALSE(fs::exists(dir / "absent"));

    // The thread reports it on every tick and goes on.
    collector.setExportPath(target.string());
    // The direct call above has logged the error once. The thread adds one at its start and
    // another about a second later, so three are normally reached well inside the 10 seconds.
    collector.startCollection(1);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (log.count(LogLevel::ERROR, kCollectorTestModule, "Failed to open metrics export file: " + target.string()) < 3 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    collector.stopCollection();
    EXPECT_GE(log.count(LogLevel::ERROR, kCollectorTestModule, "Failed to open metrics export file: " + target.string()), 3u);
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST_F(Collector, FileThatCannotBeReplacedGivesTheWriteErrorLine) {
    LogCapture log;
    const fs::path target = dir / "is-a-folder";
    // The child makes the target a folder that is not empty, which a rename cannot replace. The
    // folder around it is writable, so the failure comes at the replacing step and gives a
    // different error line from the missing folder.
    fs::create_directories(target / "child");
    collector.exportToFile(target.string());
    EXPECT_TRUE(log.waitFor(LogLevel::ERROR, kCollectorTestModule, "Failed to write metrics to file: " + target.string()));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u) << "the temporary file is removed";
}

TEST_F(Collector, CollectionThreadExportsAtOnceUnderItsName) {
    LogCapture log;
    giveSystemFigures();
    const fs::path target = dir / "m.prom";
    collector.setExportPath(target.string());
    // With an hour between exports, the file can appear within the 5 second wait only if the first
    // export comes before the first pause. The stop below must also cut that pause short, or the
    // test would hang.
    collector.startCollection(3600);
    ASSERT_TRUE(waitForFile(target, "quorvel_open_file_descriptors 12"));

    bool named = false;
    // Linux lists one folder per thread here, and its comm file holds the thread's name followed
    // by a newline.
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (test::readTextFile(task.path() / "comm") == "quorvel-collect\n") named = true;
    EXPECT_TRUE(named) << "the thread name is cut to the 15 characters Linux keeps";

    // A start while the thread runs is refused and its interval ignored. The second stop finds
    // nothing to stop, so the stop lines below are counted once.
    collector.startCollection(1);
    collector.stopCollection();
    collector.stopCollection();
    log.drain();
    EXPECT_EQ(log.count(LogLevel::INFO, kCollectorTestModule, "Export path set to: " + target.string()), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, kCollectorTestModule, "Starting periodic metrics collection at 3600s interval"), 1u);
    EXPECT_EQ(log.count(LogLevel::WARN, kCollectorTestModule, "startCollection called while already collecting, ignoring"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, kCollectorTestModule, "Collection thread started"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, kCollectorTestModule, "Stopping periodic metrics collection"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, kCollectorTestModule, "Collection thread exiting"), 1u);
    EXPECT_EQ(log.count(LogLevel::INFO, kCollectorTestModule, "Periodic metrics collection stopped"), 1u);

    // A restart keeps the registered metrics and exports again at once.
    fs::remove(target);
    collector.startCollection(3600);
    EXPECT_TRUE(waitForFile(target, "quorvel_memory_used_bytes 1152921504606846976"));
    collector.stopCollection();
}

TEST_F(Collector, UnusableIntervalIsRefusedAndTheDefaultUsed) {
    const fs::path target = dir / "m.prom";
    collector.setExportPath(target.string());
    // Zero, a negative value and 2^40 seconds, which as nanoseconds would not fit in 64 bits.
    for (const int64_t interval : {int64_t{0}, int64_t{-5}, int64_t{1} << 40}) {
        SCOPED_TRACE(interval);
        // A capture per round, since the "15s interval" line is the same each time and one from
        // the previous round would satisfy the wait.
        LogCapture log;
        fs::remove(target);
        collector.startCollection(interval);
        ASSERT_TRUE(log.waitFor(LogLevel::WARN, kCollectorTestModule,
                                "Invalid collection interval " + std::to_string(interval) +
                                    "s, using the default of 15s"));
        EXPECT_TRUE(log.waitFor(LogLevel::INFO, kCollectorTestModule, "Starting periodic metrics collection at 15s interval"));
        ASSERT_TRUE(waitForFile(target, "quorvel_cpu_usage_percent"));
        // The first export has been seen, so a file that reappears within 50 ms could come only
        // from a second export, which a 15 second interval rules out.
        fs::remove(target);
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(fs::exists(target)) << "an interval of 0 would export back to back";
        collector.stopCollection();
    }
}

TEST_F(Collector, FilePassesPromtool) {
    if (::access("/usr/bin/promtool", X_OK) != 0 && std::system("command -v promtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";

    giveSystemFigures();
    collector.updateSystemMetrics();
    const fs::path systemOnly = dir / "system.prom";
    collector.exportToFile(systemOnly.string());

    collector.registerCounter("quorvel_sweeps_total", "Sweeps received")->incrementBy(12345);
    auto* h = collector.registerHistogram("quorvel_sweep_seconds", "Sweep duration", {0.005, 0.1, 1, 2.5});
    // Cumulative counts here are 2, 3, 4, 4 and 5 for +Inf: 0.001 and 1e-7 fall at or below 0.005,
    // and 3.0 lies past the last bound.
    for (double v : {0.001, 0.05, 0.5, 3.0, 1e-7}) h->observe(v);
    collector.registerGauge("quorvel_temperature_celsius", "Probe temperature")->set(-12.75);
    const fs::path everything = dir / "all.prom";
    collector.exportToFile(everything.string());

    // The flag marks the file for which even naming advice counts as a failure. The file with the
    // added metrics may draw advice.
    for (const auto& [file, mustBeClean] : {std::pair{systemOnly, true}, std::pair{everything, false}}) {
        SCOPED_TRACE(file.string());
        const std::string command = "promtool check metrics < '" + file.string() + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        // pclose returns a wait status, not the exit code. WEXITSTATUS means something only after
        // WIFEXITED has confirmed a normal exit.
        const int status = ::pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status));
        const int rc = WEXITSTATUS(status);
        // 0: clean; 3: only naming advice from the linter; 1: the text did not parse.
        EXPECT_TRUE(rc == 0 || rc == 3) << "rc " << rc << ": " << output;
        EXPECT_EQ(output.find("error"), std::string::npos) << output;
        if (mustBeClean) EXPECT_EQ(rc, 0) << output;
    }
}
