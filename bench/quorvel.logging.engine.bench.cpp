// Caller-side cost of logging: lines accepted per second from 1, 4 and 8
// threads into a rotating file, and the cost of a filtered-out line, beside
// spdlog's asynchronous logger writing the same line shape to a file.
#include "quorvel.logging.engine.h"
#include "quorvel.logging.sinks.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
const std::string kDir = "/tmp/quorvel-bench-logs";

LoggingEngine& engineWithFileSink() {
    static LoggingEngine& engine = [] () -> LoggingEngine& {
        std::filesystem::remove_all(kDir);
        auto& e = LoggingEngine::instance();
        e.addSink(std::make_shared<FileSink>(kDir + "/quorvel.log", 64, 1));
        return e;
    }();
    return engine;
}

// The drain thread has written every line once a marker appears in the file.
void waitForDrain(LoggingEngine& engine) {
    static int n = 0;
    const std::string marker = "drain-" + std::to_string(++n);
    engine.log(LogLevel::FATAL, kModule, marker, "", 0);
    for (;;) {
        engine.flush();
        std::ifstream in(kDir + "/quorvel.log");
        in.seekg(0, std::ios::end);
        const auto size = static_cast<long>(in.tellg());
        in.seekg(std::max(0L, size - 256));
        std::string tail((std::istreambuf_iterator<char>(in)), {});
        if (tail.find(marker) != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void BM_QuorvelLogAccepted(benchmark::State& state) {
    auto& engine = engineWithFileSink();
    engine.setDefaultLevel(LogLevel::INFO);
    for (auto _ : state) engine.log(LogLevel::INFO, kModule, kMessage, kFile, 42);
    state.SetItemsProcessed(state.iterations());
    // Timing has stopped: let the drain thread catch up before the next run.
    if (state.thread_index() == 0) waitForDrain(engine);
}
BENCHMARK(BM_QuorvelLogAccepted)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_QuorvelLogFilteredOut(benchmark::State& state) {
    auto& engine = engineWithFileSink();
    engine.setDefaultLevel(LogLevel::INFO);
    for (auto _ : state) QUORVEL_LOG(LogLevel::DEBUG, kModule, kMessage + " built");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuorvelLogFilteredOut);

#ifdef QUORVEL_HAVE_SPDLOG
std::shared_ptr<spdlog::logger> spdlogAsyncFile() {
    static auto logger = [] {
        spdlog::init_thread_pool(8192, 1);
        std::filesystem::create_directories(kDir);
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(kDir + "/spdlog.log", 64u << 20, 1);
        auto l = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                        spdlog::async_overflow_policy::block);
        l->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ [%5l] [bench] %v (%s:%#)", spdlog::pattern_time_type::utc);
        return l;
    }();
    return logger;
}

void BM_SpdlogAsyncAccepted(benchmark::State& state) {
    auto logger = spdlogAsyncFile();
    logger->set_level(spdlog::level::info);
    for (auto _ : state)
        logger->log(spdlog::source_loc{kFile.c_str(), 42, ""}, spdlog::level::info, kMessage);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) logger->flush();
}
BENCHMARK(BM_SpdlogAsyncAccepted)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_SpdlogFilteredOut(benchmark::State& state) {
    auto logger = spdlogAsyncFile();
    logger->set_level(spdlog::level::info);
    for (auto _ : state) logger->debug("{} built", kMessage);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogFilteredOut);
#endif

}  // namespace

BENCHMARK_MAIN();
