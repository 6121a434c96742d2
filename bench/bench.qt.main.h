// The main of a benchmark program that paints, converts pictures or builds
// widgets: an offscreen Qt application around Google Benchmark's own main.
#pragma once

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>

// `AppClass` is QGuiApplication, or QApplication for benchmarks that build widgets.
#define QUORVEL_QT_BENCHMARK_MAIN_WITH(AppClass)                                     \
    int main(int argc, char** argv) {                                               \
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1); \
        AppClass app(argc, argv);                                                   \
        benchmark::Initialize(&argc, argv);                                         \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;           \
        benchmark::RunSpecifiedBenchmarks();                                        \
        benchmark::Shutdown();                                                      \
        return 0;                                                                   \
    }
#define QUORVEL_QT_BENCHMARK_MAIN() QUORVEL_QT_BENCHMARK_MAIN_WITH(QGuiApplication)
