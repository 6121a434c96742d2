// Level filtering, ordering, sink isolation and shutdown of the logging engine.
#include "quorvel.logging.engine.h"
#include "quorvel.logging.sinks.h"
#include "quorvel.thread.priority.h"
#include "recording.sink.h"
#include "thread.schedule.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace QELTQuorvel;
using QELTQuorvel::Testing::RecordingSink;

namespace {

// The engine is process-wide: each test registers its own sinks under a
// unique name and removes them again, and waits for a marker line to know
// that everything logged before it was drained.
class LoggingEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine().setDefaultLevel(LogLevel::INFO);
        sink = std::make_shared<RecordingSink>(sinkName());
        engine().addSink(sink);
        // Lines an earlier test logged may still be queued: written before
        // the marker, they are forgotten with it.
        drain();
        sink->clear();
    }
    void TearDown() override {
        engine().removeSink(sinkName());
        engine().setDefaultLevel(LogLevel::INFO);
    }
    static LoggingEngine& engine() { return LoggingEngine::instance(); }
    std::string sinkName() const {
        return std::string("recording:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void drain() {
        static int n = 0;
        const std::string marker = "drain-marker-" + std::to_string(++n);
        engine().log(LogLevel::FATAL, "marker", marker, "", 0);
        ASSERT_TRUE(sink->waitFor(marker));
    }
    std::vector<std::string> nonMarkerMessages() const {
        std::vector<std::string> out;
        for (const auto& e : sink->entries())
            if (e.module != "marker") out.push_back(e.module + ":" + logLevelName(e.level) + ":" + e.message);
        return out;
    }
    std::shared_ptr<RecordingSink> sink;
};

class ThrowingSink : public ILogSink {
public:
    void write(const LogEntry&) override { throw std::runtime_error("disk on fire"); }
    void flush() override {}
    std::string getName() const override { return "thrower"; }
};

}  // namespace

TEST_F(LoggingEngineTest, FiltersByDefaultAndPerModuleThresholds) {
    engine().log(LogLevel::INFO, "a", "info-default", "", 0);
    engine().log(LogLevel::DEBUG, "a", "debug-default", "", 0);
    engine().setModuleLevel("x-debug", LogLevel::DEBUG);
    engine().log(LogLevel::DEBUG, "x-debug", "debug-lowered", "", 0);
    engine().log(LogLevel::DEBUG, "other", "debug-other", "", 0);
    engine().setModuleLevel("x-error", LogLevel::ERROR);
    engine().log(LogLevel::WARN, "x-error", "warn-raised", "", 0);
    engine().log(LogLevel::ERROR, "x-error", "error-raised", "", 0);
    drain();
    EXPECT_EQ(nonMarkerMessages(), (std::vector<std::string>{"a:INFO:info-default", "x-debug:DEBUG:debug-lowered",
                                                             "x-error:ERROR:error-raised"}));
    EXPECT_TRUE(engine().shouldLog(LogLevel::DEBUG, "x-debug"));
    EXPECT_FALSE(engine().shouldLog(LogLevel::WARN, "x-error"));
    EXPECT_FALSE(engine().shouldLog(LogLevel::DEBUG, "unknown"));
}

TEST_F(LoggingEngineTest, MacroSkipsBuildingFilteredMessages) {
    int built = 0;
    auto message = [&] {
        ++built;
        return std::string("expensive");
    };
    QUORVEL_LOG(LogLevel::DEBUG, "macro", message());
    EXPECT_EQ(built, 0);
    QUORVEL_LOG(LogLevel::WARN, "macro", message());
    EXPECT_EQ(built, 1);
    drain();
    const auto entries = sink->entries();
    ASSERT_GE(entries.size(), 1u);
    EXPECT_EQ(entries.front().message, "expensive");
    const std::string file = entries.front().file;
    EXPECT_TRUE(file.ends_with("quorvel.logging.engine.test")) << file;
    EXPECT_GT(entries.front().line, 0);
}

// The module-scoped front-end: each line carries the line of the call that
// wrote it, and a level the module does not take never builds its message.
#define QUORVEL_LOG_MODULE "scoped"
TEST_F(LoggingEngineTest, ModuleScopedMacrosCarryTheCallersLineAndSkipFilteredMessages) {
    engine().setModuleLevel("scoped", LogLevel::WARN);
    int built = 0;
    auto text = [&](const char* name) {
        ++built;
        return std::string(name);
    };
    struct Call {
        const char* name;
        int line;
        bool written;
    };
    // clang-format off
    QUORVEL_LOG_DEBUG(text("debug")); const int debugLine = __LINE__;
    QUORVEL_LOG_INFO(text("info"));   const int infoLine = __LINE__;
    QUORVEL_LOG_WARN(text("warn"));   const int warnLine = __LINE__;
    QUORVEL_LOG_ERROR(text("error")); const int errorLine = __LINE__;
    QUORVEL_LOG_FATAL(text("fatal")); const int fatalLine = __LINE__;
    // clang-format on
    const Call calls[] = {
        {"debug", debugLine, false}, {"info", infoLine, false},  {"warn", warnLine, true},
        {"error", errorLine, true},  {"fatal", fatalLine, true},
    };
    drain();
    engine().setModuleLevel("scoped", LogLevel::INFO);
    EXPECT_EQ(built, 3) << "a filtered level built its message";
    const auto entries = sink->entries();
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const LogEntry& e) { return e.message == call.name; });
        ASSERT_EQ(it != entries.end(), call.written);
        if (!call.written) continue;
        EXPECT_EQ(it->module, "scoped");
        EXPECT_EQ(it->line, call.line);
        EXPECT_TRUE(it->file.ends_with("quorvel.logging.engine.test")) << it->file;
    }
}
#undef QUORVEL_LOG_MODULE

TEST_F(LoggingEngineTest, LogAsCarriesTheGivenSourceAndTheCallersLine) {
    QUORVEL_LOG_AS("src/speaks.for.another", LogLevel::WARN, "as", "on behalf"); const int line = __LINE__;
    drain();
    const auto entries = sink->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().file, "src/speaks.for.another");
    EXPECT_EQ(entries.front().line, line);
}

TEST_F(LoggingEngineTest, KeepsOrderAcrossThreadsAndStampsEachLine) {
    constexpr int kThreads = 4, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                LoggingEngine::instance().log(LogLevel::INFO, "t" + std::to_string(t), std::to_string(i), "", 0);
        });
    for (auto& th : threads) th.join();
    drain();
    std::vector<int> next(kThreads, 0);
    int64_t lastStamp = 0;
    for (const auto& e : sink->entries()) {
        if (e.module == "marker") continue;
        const int t = e.module[1] - '0';
        EXPECT_EQ(std::stoi(e.message), next[t]++) << "lines of one thread arrive in order";
        EXPECT_GT(e.timestamp, 0);
        lastStamp = std::max(lastStamp, e.timestamp);
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

namespace {

// Counts the lines of module "trickle" it has written and says when a flush
// came after some of them.
class FlushWatchSink : public ILogSink {
public:
    void write(const LogEntry& entry) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (entry.module == "trickle") ++m_written;
    }
    void flush() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flushedAfterLines = m_flushedAfterLines || m_written > 0;
        m_cv.notify_all();
    }
    std::string getName() const override { return "flush-watch"; }
    bool waitForFlushAfterLines() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_flushedAfterLines; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_written = 0;
    bool m_flushedAfterLines = false;
};

}  // namespace

// Lines that keep coming never leave a quiet spell for the flush; they must
// still reach the files while they last, not only once they stop.
TEST_F(LoggingEngineTest, SteadyTrickleIsFlushedWhileItLasts) {
    auto watch = std::make_shared<FlushWatchSink>();
    engine().addSink(watch);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop.load()) {
            engine().log(LogLevel::INFO, "trickle", "drop", "", 0);
            // A busy wait: a sleep may oversleep into a quiet spell.
            const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            while (std::chrono::steady_clock::now() < next && !stop.load()) {
            }
        }
    });
    EXPECT_TRUE(watch->waitForFlushAfterLines());
    stop = true;
    trickle.join();
    engine().removeSink("flush-watch");
}

TEST_F(LoggingEngineTest, ThrowingSinkDoesNotStopTheOthers) {
    engine().addSink(std::make_shared<ThrowingSink>());
    ::testing::internal::CaptureStderr();
    engine().log(LogLevel::INFO, "m", "first", "", 0);
    engine().log(LogLevel::INFO, "m", "second", "", 0);
    drain();
    engine().removeSink("thrower");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nonMarkerMessages(), (std::vector<std::string>{"m:INFO:first", "m:INFO:second"}));
    // One report per failed line (the marker included).
    size_t reports = 0;
    for (size_t pos = 0; (pos = err.find("[LoggingEngine] Sink error (thrower): disk on fire\n", pos)) != std::string::npos; ++pos)
        ++reports;
    EXPECT_EQ(reports, 3u);
}

TEST_F(LoggingEngineTest, RemoveSinkRemovesEverySinkOfThatName) {
    auto twinA = std::make_shared<RecordingSink>("twin");
    auto twinB = std::make_shared<RecordingSink>("twin");
    engine().addSink(twinA);
    engine().addSink(twinB);
    engine().removeSink("twin");
    engine().log(LogLevel::INFO, "m", "after-remove", "", 0);
    drain();
    EXPECT_TRUE(twinA->entries().empty());
    EXPECT_TRUE(twinB->entries().empty());
}

// The drain thread writes a flood of lines out in the turns the window's
// thread leaves over; the threads that log keep their own scheduling.
TEST(LoggingEngineThread, DrainThreadRunsInTheBackground) {
    const test::ThreadSchedule caller = test::currentThreadSchedule();
    LoggingEngine::instance().log(LogLevel::INFO, "test", "a line", "", 0);
    // The thread names itself, then moves to the background, as it starts.
    std::vector<test::ThreadSchedule> drain;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        drain = test::threadsNamed("quorvel-logger");
        if (drain.size() == 1 && drain[0].policy == SCHED_BATCH) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(drain.size(), 1u);
    EXPECT_EQ(drain[0].policy, SCHED_BATCH);
    EXPECT_EQ(drain[0].nice, std::max(caller.nice, kBackgroundThreadNice));
    EXPECT_EQ(test::currentThreadSchedule().policy, caller.policy);
    EXPECT_EQ(test::currentThreadSchedule().nice, caller.nice);
}

TEST(LoggingEngineTimestamp, FormatsSixDigitsAndZ) {
    const struct {
        const char* name;
        int64_t micros;
        const char* want;
    } kCases[] = {
        {"one-second", 1000000, "1970-01-01T00:00:01.000000Z"},
        {"micros-keep-leading-zeros", 1000005, "1970-01-01T00:00:01.000005Z"},
        {"recent-date", 1776044559123456, "2026-04-13T01:42:39.123456Z"},
        {"before-epoch-floors", -1, "1969-12-31T23:59:59.999999Z"},
    };
    for (const auto& c : kCases) EXPECT_EQ(LoggingEngine::formatTimestamp(c.micros), c.want) << c.name;
}

TEST(LoggingEngineSourcePath, StripsFolderAndExtension) {
    EXPECT_EQ(logSourcePath("/work/x/core/src/quorvel.alert.system.cpp"), "src/quorvel.alert.system");
    EXPECT_EQ(logSourcePath("/work/x/app/src/tovrin.device.tinyrsa.cpp"), "src/tovrin.device.tinyrsa");
    EXPECT_EQ(logSourcePath("plain.cpp"), "plain");
}

// Shutdown ends the engine for the whole process, so it runs in a child
// process of its own.
TEST(LoggingEngineShutdown, WritesEverythingQueuedThenNothingMore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto sink = std::make_shared<RecordingSink>("rec");
            auto& engine = LoggingEngine::instance();
            engine.addSink(sink);
            for (int i = 0; i < 20000; ++i) engine.log(LogLevel::INFO, "m", std::to_string(i), "", 0);
            engine.shutdown();
            const size_t atShutdown = sink->entries().size();
            engine.log(LogLevel::ERROR, "m", "after", "", 0);
            engine.shutdown();  // second call does nothing
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const bool ok = atShutdown == 20000 && sink->entries().size() == 20000 &&
                            sink->entries().back().message == "19999";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- a flood against a bounded queue ----------------------------------------

namespace {

// Holds the drain thread inside its first write of "gate" until opened, so
// the queue fills behind it; keeps the entries that reach it, each message
// cut to its first kKeptMessageChars, and takes `perLine` over each.
class GateSink : public ILogSink {
public:
    static constexpr size_t kKeptMessageChars = 40;
    explicit GateSink(std::chrono::microseconds perLine = {}) : m_perLine(perLine) {}
    void write(const LogEntry& entry) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (entry.message == "gate") {
            m_held = true;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_open; });
        }
        LogEntry kept = entry;
        // The start and, of a long one, the end (where a cut line says so).
        kept.message = entry.message.substr(0, kKeptMessageChars);
        // A line past a mebibyte (one the engine cut) keeps its end too,
        // where the note is.
        if (entry.message.size() > (1u << 20))
            kept.message += "..." + entry.message.substr(entry.message.size() - 2 * kKeptMessageChars);
        m_entries.push_back(std::move(kept));
        m_cv.notify_all();
        if (m_perLine.count() > 0) {
            lock.unlock();
            std::this_thread::sleep_for(m_perLine);
        }
    }
    void flush() override {}
    std::string getName() const override { return "gate"; }

    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_held; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // Looks only at what arrived since the last look, so a long wait stays cheap.
    // A bound, not a measure: the writer runs in the background class and
    // may take its turns late on a busy machine (or under a sanitizer).
    bool waitFor(const std::string& message) {
        std::unique_lock<std::mutex> lock(m_mutex);
        size_t seen = 0;
        return m_cv.wait_for(lock, std::chrono::seconds(120), [&] {
            for (; seen < m_entries.size(); ++seen)
                if (m_entries[seen].message == message) return true;
            return false;
        });
    }
    std::vector<LogEntry> entries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    std::chrono::microseconds m_perLine;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_open = false;
    std::vector<LogEntry> m_entries;
};

// Starts, like the engine's other tests, once what earlier tests queued was
// written: the gate must be the first line its sink sees.
class LoggingEngineFlood : public LoggingEngineTest {};

}  // namespace

// A caller never waits for a stuck sink: the queue keeps the newest lines,
// and the log says how many older ones went, ahead of the survivors. The
// line the stuck sink is writing counts against the bound as well.
TEST_F(LoggingEngineFlood, FullQueueDropsTheOldestAndSaysHowMany) {
    constexpr size_t kOver = 25;
    constexpr size_t kDropped = kOver + 1;  // room for "gate", being written
    auto& engine = LoggingEngine::instance();
    auto gate = std::make_shared<GateSink>();
    engine.addSink(gate);
    engine.log(LogLevel::INFO, "flood", "gate", "", 0);
    ASSERT_TRUE(gate->waitUntilHeld());
    const uint64_t droppedBefore = engine.droppedLineCount();
    const size_t total = LoggingEngine::kMaxQueuedLines + kOver;
    for (size_t i = 0; i < total; ++i) engine.log(LogLevel::INFO, "flood", "n-" + std::to_string(i), "", 0);
    EXPECT_EQ(engine.droppedLineCount() - droppedBefore, kDropped);
    gate->open();
    const std::string last = "n-" + std::to_string(total - 1);
    ASSERT_TRUE(gate->waitFor(last));
    engine.removeSink("gate");

    const auto entries = gate->entries();
    ASSERT_GE(entries.size(), LoggingEngine::kMaxQueuedLines + 1);
    EXPECT_EQ(entries[0].message, "gate");
    EXPECT_EQ(entries[1].level, LogLevel::WARN);
    EXPECT_EQ(entries[1].module, "logging");
    EXPECT_EQ(entries[1].message, "Log queue full: 26 oldest lines dropped");
    size_t next = kDropped;
    for (size_t i = 2; i < entries.size(); ++i) {
        if (entries[i].module != "flood") continue;
        ASSERT_EQ(entries[i].message, "n-" + std::to_string(next)) << "a line was lost or reordered";
        ++next;
    }
    EXPECT_EQ(next, total);
}

// One line longer than the whole byte bound: it is cut and kept, saying so,
// and the lines waiting before it stay; none is dropped for it.
TEST_F(LoggingEngineFlood, LineLongerThanTheBoundIsCutAloneAndKeepsTheWaitingLines) {
    constexpr int kWaiting = 10;
    auto& engine = LoggingEngine::instance();
    engine.removeSink(sinkName());  // it would keep a copy of the long line
    auto gate = std::make_shared<GateSink>();
    engine.addSink(gate);
    engine.log(LogLevel::INFO, "flood", "gate", "", 0);
    ASSERT_TRUE(gate->waitUntilHeld());
    const uint64_t droppedBefore = engine.droppedLineCount();
    for (int i = 0; i < kWaiting; ++i) engine.log(LogLevel::INFO, "flood", "waiting-" + std::to_string(i), "", 0);
    // Multi-byte characters throughout, so the cut must find a character's start.
    std::string huge;
    huge.reserve(LoggingEngine::kMaxQueuedBytes + 3);
    while (huge.size() <= LoggingEngine::kMaxQueuedBytes) huge += "\xe2\x82\xac";
    engine.log(LogLevel::INFO, "flood", huge, "src/huge", 1);
    engine.log(LogLevel::INFO, "flood", "after", "", 0);
    EXPECT_EQ(engine.droppedLineCount(), droppedBefore);
    gate->open();
    ASSERT_TRUE(gate->waitFor("after"));
    engine.removeSink("gate");

    std::vector<std::string> got;
    const LogEntry* cut = nullptr;
    const auto entries = gate->entries();
    for (const LogEntry& e : entries) {
        if (e.module != "flood") continue;
        if (e.file == "src/huge") {
            cut = &e;
            got.push_back("<huge>");
        } else {
            got.push_back(e.message);
        }
    }
    std::vector<std::string> want = {"gate"};
    for (int i = 0; i < kWaiting; ++i) want.push_back("waiting-" + std::to_string(i));
    want.push_back("<huge>");
    want.push_back("after");
    EXPECT_EQ(got, want);
    ASSERT_NE(cut, nullptr);
    // The sink kept the line's end: the note, with how much was kept.
    const size_t noteAt = cut->message.find(" [line cut: ");
    ASSERT_NE(noteAt, std::string::npos) << cut->message;
    const size_t kept = std::stoull(cut->message.substr(noteAt + 12));
    EXPECT_EQ(cut->message.substr(noteAt), LoggingEngine::cutLineNote(kept, huge.size()));
    EXPECT_EQ(kept % 3, 0u) << "cut inside a character";
    EXPECT_LE(sizeof(LogEntry) + cut->module.size() + kept + LoggingEngine::cutLineNote(kept, huge.size()).size() +
                  cut->file.size(),
              LoggingEngine::kMaxLineBytes);
    EXPECT_GT(kept, LoggingEngine::kMaxLineBytes / 2) << "the cut kept far less than it may";
}

namespace {

// A /proc/self/status figure in bytes ("VmRSS", "VmHWM"), or 0.
uint64_t statusBytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    return 0;
}

// Starts the peak resident size afresh; false where the kernel refuses.
bool resetPeakResidentSize() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

constexpr int kFloodThreads = 4;
constexpr int kFloodLinesPerThread = 20000;
constexpr size_t kFloodLineBytes = 64 * 1024;
// What the process may grow by besides the held lines: the callers' own
// message copies, thread stacks and the allocator's bookkeeping.
constexpr uint64_t kFloodSlackBytes = 24ull << 20;
// The held lines are copied by the threads that log them, and glibc serves
// each such thread from an arena of its own: what the drain frees goes back
// to that arena for its thread's next line, not to the others. Each arena may
// so keep up to the bound the queue held at once, and the process grow by
// the bound once per logging thread; a queue that kept more than its bound
// (80,000 lines of 64 KiB are 5 GiB) still shows far past that.
constexpr uint64_t kFloodGrowthBytes = uint64_t{kFloodThreads} * LoggingEngine::kMaxQueuedBytes + kFloodSlackBytes;

void logLongLineFlood() {
    std::vector<std::thread> threads;
    for (int t = 0; t < kFloodThreads; ++t)
        threads.emplace_back([t] {
            const std::string message(kFloodLineBytes, static_cast<char>('a' + t));
            for (int i = 0; i < kFloodLinesPerThread; ++i)
                LoggingEngine::instance().log(LogLevel::INFO, "flood", message, "src/flood", i);
        });
    for (auto& thread : threads) thread.join();
}

}  // namespace

// Long lines against a stuck sink, then against a slow one: the held lines,
// the batch being written included, stay within the memory bound, and every
// line is either written or counted as dropped, and the count is reported.
TEST_F(LoggingEngineFlood, LongLinesStayWithinTheMemoryBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool kMeasureMemory = false;  // the sanitizers keep freed memory aside
#else
    constexpr bool kMeasureMemory = true;
#endif
    constexpr uint64_t kTotal = uint64_t{kFloodThreads} * kFloodLinesPerThread;
    auto& engine = LoggingEngine::instance();
    engine.removeSink(sinkName());  // it would keep a copy of every long line
    const struct {
        const char* name;
        std::chrono::microseconds perLine;
    } kPhases[] = {{"stuck-sink", std::chrono::microseconds(0)}, {"slow-sink", std::chrono::microseconds(20)}};
    for (const auto& phase : kPhases) {
        SCOPED_TRACE(phase.name);
        auto sink = std::make_shared<GateSink>(phase.perLine);
        engine.addSink(sink);
        const bool stuck = phase.perLine.count() == 0;
        if (stuck) {
            engine.log(LogLevel::INFO, "flood-gate", "gate", "", 0);
            ASSERT_TRUE(sink->waitUntilHeld());
        }
        const uint64_t droppedBefore = engine.droppedLineCount();
        const uint64_t residentBefore = statusBytes("VmRSS");
        const bool peakReset = kMeasureMemory && resetPeakResidentSize();
        logLongLineFlood();
        if (peakReset) {
            const uint64_t grown = statusBytes("VmHWM") - residentBefore;
            RecordProperty(std::string(phase.name) + "-grown-KiB", std::to_string(grown >> 10));
            EXPECT_LE(grown, kFloodGrowthBytes)
                << "the process grew by " << (grown >> 20) << " MiB";
        }
        if (stuck) sink->open();
        engine.log(LogLevel::INFO, "flood-gate", "flood-done", "", 0);
        ASSERT_TRUE(sink->waitFor("flood-done"));
        engine.removeSink("gate");
        const uint64_t dropped = engine.droppedLineCount() - droppedBefore;
        uint64_t written = 0;
        uint64_t reported = 0;
        for (const LogEntry& e : sink->entries()) {
            if (e.module == "flood") ++written;
            if (e.module == "logging" && e.message.starts_with("Log queue full: "))
                reported += std::stoull(e.message.substr(16));
        }
        EXPECT_EQ(written + dropped, kTotal) << "written " << written << ", dropped " << dropped;
        EXPECT_EQ(reported, dropped);
        if (stuck) {
            // 64 KiB lines: the bound in bytes holds about a thousand of them.
            EXPECT_GT(written, LoggingEngine::kMaxQueuedBytes / (kFloodLineBytes * 2));
            EXPECT_LE(written, LoggingEngine::kMaxQueuedBytes / kFloodLineBytes);
        }
    }
}

// ---- what shutdown still writes ---------------------------------------------

namespace {

// Holds the drain thread in its write of a line "hold-N" until release(N);
// keeps the module, the level and the first 40 characters of each line and
// the size of each message.
class ExitHoldSink : public ILogSink {
public:
    struct Seen {
        std::string module;
        LogLevel level;
        std::string start;
        size_t size;
    };
    void write(const LogEntry& entry) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (entry.message.rfind("hold-", 0) == 0) {
            const int n = std::stoi(entry.message.substr(5));
            m_held = n;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return m_released >= n; });
        }
        m_seen.push_back({entry.module, entry.level, entry.message.substr(0, 40), entry.message.size()});
    }
    void flush() override {}
    std::string getName() const override { return "exit-hold"; }
    bool waitHeld(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_held == n; });
    }
    void release(int n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = n;
        m_cv.notify_all();
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_held = 0;
    int m_released = 0;
    std::vector<Seen> m_seen;
};

// The number in "Log queue full: N oldest lines dropped", or 0.
uint64_t droppedInReport(const std::string& message) {
    const std::string head = "Log queue full: ";
    return message.rfind(head, 0) == 0 ? std::stoull(message.substr(head.size())) : 0;
}

}  // namespace

namespace {

// The child process of WritesTheNewestLinesUpToTheExitBound; exits 0 when
// everything was as it should be.
[[noreturn]] void shutDownAtTheExitBound() {
    constexpr int kInFlight = 300;  // being written when shutdown begins
    constexpr int kWaiting = 200;   // waiting behind them
    const std::string pad(64 * 1024, 'x');
    auto sink = std::make_shared<ExitHoldSink>();
    auto& engine = LoggingEngine::instance();
    engine.addSink(sink);
    engine.log(LogLevel::INFO, "hold", "hold-1", "", 0);
    if (!sink->waitHeld(1)) std::exit(2);
    // Taken as one batch once the first hold ends; held at its first line.
    engine.log(LogLevel::INFO, "hold", "hold-2", "", 0);
    for (int i = 0; i < kInFlight; ++i) engine.log(LogLevel::INFO, "l", "l-" + std::to_string(i) + pad, "", 0);
    sink->release(1);
    if (!sink->waitHeld(2)) std::exit(3);
    for (int i = 0; i < kWaiting; ++i) engine.log(LogLevel::INFO, "m", "m-" + std::to_string(i) + pad, "", 0);
    const uint64_t droppedBefore = engine.droppedLineCount();
    std::thread stopper([&engine] { engine.shutdown(); });
    // The waiting lines past the bound are counted as shutdown begins.
    for (int i = 0; i < 30000 && engine.droppedLineCount() == droppedBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sink->release(2);
    stopper.join();

    uint64_t reported = 0;
    size_t writtenBytes = 0;
    std::vector<int> inFlight, waiting;
    for (const auto& line : sink->seen()) {
        if (line.module == "logging") reported += droppedInReport(line.start);
        if (line.module != "l" && line.module != "m") continue;
        writtenBytes += line.size;
        (line.module == "l" ? inFlight : waiting).push_back(std::stoi(line.start.substr(2)));
    }
    // The written ones of each kind are its newest, in order.
    auto newestInOrder = [](const std::vector<int>& got, int total) {
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != total - static_cast<int>(got.size() - i)) return false;
        return true;
    };
    const bool ok = newestInOrder(inFlight, kInFlight) && newestInOrder(waiting, kWaiting) &&
                    !waiting.empty() && writtenBytes <= LoggingEngine::kMaxExitBytes &&
                    reported + inFlight.size() + waiting.size() == kInFlight + kWaiting &&
                    engine.droppedLineCount() - droppedBefore + inFlight.size() + waiting.size() ==
                        kInFlight + kWaiting;
    if (!ok)
        std::fprintf(stderr, "in flight %zu, waiting %zu written (%zu bytes); %llu reported\n",
                     inFlight.size(), waiting.size(), writtenBytes, static_cast<unsigned long long>(reported));
    std::exit(ok ? 0 : 1);
}

}  // namespace

// Shutdown while a batch of long lines is being written and more wait: of
// both, only the newest lines up to the exit bound are written, the rest is
// counted as dropped, and the newest line is among those written. Each line
// either reaches the sink or is counted, in order.
TEST(LoggingEngineShutdown, WritesTheNewestLinesUpToTheExitBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shutDownAtTheExitBound(), ::testing::ExitedWithCode(0), "");
}

// ---- a crash keeps what was accepted ---------------------------------------

namespace {

constexpr char kCrashDirVariable[] = "QUORVEL_TEST_CRASH_LOG_DIR";
constexpr int kCrashLines = 600;  // far more than one stream buffer holds

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

// The child's half of KilledChildKeepsEveryAcceptedLine: it runs only when
// started by that test, logs a burst into a file and a JSON sink, says so on
// standard output and waits to be killed.
TEST(LoggingEngineCrash, ChildLogsABurstAndWaits) {
    const char* dir = std::getenv(kCrashDirVariable);
    if (!dir) GTEST_SKIP() << "runs as the child of KilledChildKeepsEveryAcceptedLine";
    auto& engine = LoggingEngine::instance();
    engine.addSink(std::make_shared<FileSink>(std::string(dir) + "/crash.log", 64, 1));
    engine.addSink(std::make_shared<JSONSink>(std::string(dir) + "/crash.json"));
    for (int i = 0; i < kCrashLines; ++i) engine.log(LogLevel::INFO, "crash", "line-" + std::to_string(i), "", 0);
    std::fputs("logged\n", stdout);
    std::fflush(stdout);
    for (;;) pause();
}

TEST(LoggingEngineCrash, KilledChildKeepsEveryAcceptedLine) {
    char dirTemplate[] = "/tmp/quorvel-crash-log-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A fresh image: the engine's drain thread does not survive a fork.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        setenv(kCrashDirVariable, dir.c_str(), 1);
        execl("/proc/self/exe", "child", "--gtest_filter=LoggingEngineCrash.ChildLogsABurstAndWaits",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char c;
    while (said.find("logged\n") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
    close(out[0]);
    ASSERT_NE(said.find("logged\n"), std::string::npos) << said;

    // The lines reach the files while the child idles; without a flush they
    // would sit in its stream buffers until the kill throws them away.
    const std::string last = "line-" + std::to_string(kCrashLines - 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline &&
           (readWholeFile(dir + "/crash.log").find(last) == std::string::npos ||
            readWholeFile(dir + "/crash.json").find(last) == std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    for (const char* name : {"/crash.log", "/crash.json"}) {
        const std::string text = readWholeFile(dir + name);
        for (int i = 0; i < kCrashLines; ++i) {
            const std::string want = "line-" + std::to_string(i);
            const size_t at = text.find(want);
            const char after = at == std::string::npos ? 0 : text[at + want.size()];
            ASSERT_TRUE(at != std::string::npos && !std::isdigit(static_cast<unsigned char>(after)))
                << name << " lacks " << want;
        }
    }
    std::filesystem::remove_all(dir);
}
