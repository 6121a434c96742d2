// What a caller pays to log, beside spdlog's asynchronous logger with the
// same queue bound (LoggingEngine::kMaxQueuedLines) and the same overflow
// policy (the oldest queued line makes room): bursts of lines logged from 1
// and 4 threads into a rotating file.
//
// The headline figure (items_per_second, manual time) is end to end: from
// the first call until the file holds every line of the burst, flushed. The
// time until the callers' last call returned is the second figure,
// enqueue_lines_per_second; the queue has drained before the next burst
// starts. A burst is smaller than the queue bound, so neither logger drops a
// line; a burst that lost or missed a line fails the benchmark. The cost of
// a filtered-out line is timed on its own. EndToEndAlternating gives the
// comparison to quote: the two loggers' bursts alternate in one run, and it
// reports both end-to-end figures and their ratio. Logs go to a fresh
// temporary folder, removed at the end.
#include "quorvel.logging.engine.h"
#include "quorvel.logging.sinks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef QUORVEL_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#endif

using namespace QELTQuorvel;

namespace {

const std::string kModule = "bench";
const std::string kMessage = "Sweep 290 points 100.000-350.000 MHz peak -42.5 dBm";
const std::string kFile = "src/quorvel.bench";
constexpr int64_t kBurstLines = 40000;  // below the queue bound of both loggers
static_assert(kBurstLines < static_cast<int64_t>(LoggingEngine::kMaxQueuedLines));
constexpr int64_t kRotateMiB = 64;
constexpr int kAlternatingRounds = 40;  // bursts of each logger in the alternating comparison

using Clock = std::chrono::steady_clock;

const std::string& logDir() {
    static const std::string dir = [] {
        const std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-bench-logs-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) std::abort();
        return std::string(name.data());
    }();
    return dir;
}

// Waits, without a fixed sleep, until `lines` says the sink took `target`.
void waitForCount(const std::atomic<int64_t>& lines, int64_t target) {
    while (lines.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// One burst from `threads` callers: the end-to-end time (returned and, with
// a state, the iteration's time) and the time until the last caller
// returned. `logLine` is called kBurstLines times in all.
template <class LogLine, class WaitWritten>
double burst(benchmark::State* state, int threads, LogLine logLine, WaitWritten waitWritten,
             double& enqueueSeconds) {
    const auto start = Clock::now();
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([&, t] {
            const int64_t share = kBurstLines / threads + (t < kBurstLines % threads ? 1 : 0);
            for (int64_t i = 0; i < share; ++i) logLine();
        });
    for (auto& c : callers) c.join();
    const auto enqueued = Clock::now();
    waitWritten();
    const auto written = Clock::now();
    const double seconds = std::chrono::duration<double>(written - start).count();
    if (state) state->SetIterationTime(seconds);
    enqueueSeconds += std::chrono::duration<double>(enqueued - start).count();
    return seconds;
}

void report(benchmark::State& state, double enqueueSeconds) {
    const double lines = static_cast<double>(state.iterations() * kBurstLines);
    state.SetItemsProcessed(state.iterations() * kBurstLines);
    state.counters["enqueue_lines_per_second"] = enqueueSeconds > 0 ? lines / enqueueSeconds : 0.0;
}

// ----- ours ----------------------------------------------------------------------

// The rotating file, counting the benchmark's lines as it writes them.
class CountingFileSink : public ILogSink {
public:
    explicit CountingFileSink(const std::string& path) : m_file(path, kRotateMiB, 1) {}
    void write(const LogEntry& entry) override {
        m_file.write(entry);
        if (entry.module == kModule) m_lines.fetch_add(1, std::memory_order_release);
    }
    void flush() override { m_file.flush(); }
    std::string getName() const override { return "counting-" + m_file.getName(); }
    std::atomic<int64_t> m_lines{0};

private:
    FileSink m_file;
};

CountingFileSink& quorvelSink() {
    static auto sink = [] {
        auto s = std::make_shared<CountingFileSink>(logDir() + "/quorvel.log");
        LoggingEngine::instance().addSink(s);
        return s;
    }();
    return *sink;
}

void BM_QuorvelLogWritten(benchmark::State& state) {
    auto& engine = LoggingEngine::instance();
    auto& sink = quorvelSink();
    engine.setDefaultLevel(LogLevel::INFO);
    const int threads = static_cast<int>(state.range(0));
    const uint64_t droppedBefore = engine.droppedLineCount();
    double enqueueSeconds = 0;
    for (auto _ : state) {
        const int64_t target = sink.m_lines.load() + kBurstLines;
        burst(
            &state, threads, [&] { engine.log(LogLevel::INFO, kModule, kMessage, kFile, 42); },
            [&] {
                waitForCount(sink.m_lines, target);
                engine.flush();
            },
            enqueueSeconds);
        if (sink.m_lines.load() != target) {
            state.SkipWithError("the file holds more lines than were logged");
            break;
        }
    }
    if (engine.droppedLineCount() != droppedBefore) state.SkipWithError("lines were dropped");
    report(state, enqueueSeconds);
}
BENCHMARK(BM_QuorvelLogWritten)->Arg(1)->Arg(4)->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_QuorvelLogFilteredOut(benchmark::State& state) {
    auto& engine = LoggingEngine::instance();
    quorvelSink();
    engine.setDefaultLevel(LogLevel::INFO);
    for (auto _ : state) QUORVEL_LOG(LogLevel::DEBUG, kModule, kMessage + " built");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuorvelLogFilteredOut);

// ----- spdlog --------------------------------------------------------------------

#ifdef QUORVEL_HAVE_SPDLOG
class CountingSpdlogSink : public spdlog::sinks::sink {
public:
    explicit CountingSpdlogSink(const std::string& path)
        : m_file(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kRotateMiB << 20, 1)) {}
    void log(const spdlog::details::log_msg& msg) override {
        m_file->log(msg);
        m_lines.fetch_add(1, std::memory_order_release);
    }
    void flush() override { m_file->flush(); }
    void set_pattern(const std::string& pattern) override { m_file->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        m_file->set_formatter(std::move(formatter));
    }
    std::atomic<int64_t> m_lines{0};

private:
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> m_file;
};

struct SpdlogRig {
    std::shared_ptr<CountingSpdlogSink> sink;
    std::shared_ptr<spdlog::logger> logger;
};

SpdlogRig& spdlogRig() {
    static SpdlogRig rig = [] {
        spdlog::init_thread_pool(LoggingEngine::kMaxQueuedLines, 1);
        SpdlogRig r;
        r.sink = std::make_shared<CountingSpdlogSink>(logDir() + "/spdlog.log");
        r.logger = std::make_shared<spdlog::async_logger>("bench", r.sink, spdlog::thread_pool(),
                                                          spdlog::async_overflow_policy::overrun_oldest);
        r.logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ [%5l] [bench] %v (%s:%#)", spdlog::pattern_time_type::utc);
        return r;
    }();
    return rig;
}

void BM_SpdlogAsyncWritten(benchmark::State& state) {
    auto& rig = spdlogRig();
    rig.logger->set_level(spdlog::level::info);
    const int threads = static_cast<int>(state.range(0));
    const size_t overrunBefore = spdlog::thread_pool()->overrun_counter();
    double enqueueSeconds = 0;
    for (auto _ : state) {
        const int64_t target = rig.sink->m_lines.load() + kBurstLines;
        burst(
            &state, threads,
            [&] { rig.logger->log(spdlog::source_loc{kFile.c_str(), 42, ""}, spdlog::level::info, kMessage); },
            [&] {
                waitForCount(rig.sink->m_lines, target);
                rig.sink->flush();
            },
            enqueueSeconds);
        if (rig.sink->m_lines.load() != target) {
            state.SkipWithError("the file holds more lines than were logged");
            break;
        }
    }
    if (spdlog::thread_pool()->overrun_counter() != overrunBefore) state.SkipWithError("lines were dropped");
    report(state, enqueueSeconds);
}
BENCHMARK(BM_SpdlogAsyncWritten)->Arg(1)->Arg(4)->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SpdlogFilteredOut(benchmark::State& state) {
    auto& rig = spdlogRig();
    rig.logger->set_level(spdlog::level::info);
    for (auto _ : state) rig.logger->debug("{} built", kMessage);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogFilteredOut);

// The headline comparison in one run: bursts of the two loggers alternate,
// so a machine busy with other work slows both alike. The counters give each
// logger's end-to-end lines per second as the median of its bursts and their
// ratio (vs_spdlog, above 1 when ours is faster).
double medianOf(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void BM_EndToEndAlternating(benchmark::State& state) {
    auto& engine = LoggingEngine::instance();
    auto& sink = quorvelSink();
    auto& rig = spdlogRig();
    engine.setDefaultLevel(LogLevel::INFO);
    rig.logger->set_level(spdlog::level::info);
    const int threads = static_cast<int>(state.range(0));
    const uint64_t droppedBefore = engine.droppedLineCount();
    const size_t overrunBefore = spdlog::thread_pool()->overrun_counter();
    std::vector<double> ours, theirs;
    double ignored = 0;
    for (auto _ : state) {
        const int64_t ourTarget = sink.m_lines.load() + kBurstLines;
        const double ourSeconds = burst(
            nullptr, threads, [&] { engine.log(LogLevel::INFO, kModule, kMessage, kFile, 42); },
            [&] {
                waitForCount(sink.m_lines, ourTarget);
                engine.flush();
            },
            ignored);
        const int64_t theirTarget = rig.sink->m_lines.load() + kBurstLines;
        const double theirSeconds = burst(
            nullptr, threads,
            [&] { rig.logger->log(spdlog::source_loc{kFile.c_str(), 42, ""}, spdlog::level::info, kMessage); },
            [&] {
                waitForCount(rig.sink->m_lines, theirTarget);
                rig.sink->flush();
            },
            ignored);
        state.SetIterationTime(ourSeconds + theirSeconds);
        if (sink.m_lines.load() != ourTarget || rig.sink->m_lines.load() != theirTarget) {
            state.SkipWithError("a file holds more lines than were logged");
            return;
        }
        ours.push_back(kBurstLines / ourSeconds);
        theirs.push_back(kBurstLines / theirSeconds);
    }
    if (engine.droppedLineCount() != droppedBefore || spdlog::thread_pool()->overrun_counter() != overrunBefore) {
        state.SkipWithError("lines were dropped");
        return;
    }
    const double ourRate = medianOf(ours), theirRate = medianOf(theirs);
    state.counters["quorvel_lines_per_second"] = ourRate;
    state.counters["spdlog_lines_per_second"] = theirRate;
    state.counters["vs_spdlog"] = ourRate / theirRate;
}
BENCHMARK(BM_EndToEndAlternating)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->UseManualTime()
    ->Iterations(kAlternatingRounds)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    LoggingEngine::instance().shutdown();
#ifdef QUORVEL_HAVE_SPDLOG
    spdlog::shutdown();
#endif
    std::error_code ignored;
    std::filesystem::remove_all(logDir(), ignored);
    return 0;
}
