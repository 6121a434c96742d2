// The main of a benchmark program that paints or converts pictures: an
// offscreen Qt GUI application around Google Benchmark's own main.
#pragma once

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>

#define QUORVEL_QT_BENCHMARK_MAIN()                                                 \
    int main(int argc, char** argv) {                                               \
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1); \
        QGuiApplication app(argc, argv);                                            \
        benchmark::Initialize(&argc, argv);                                         \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;           \
        benchmark::RunSpecifiedBenchmarks();                                        \
        benchmark::Shutdown();                                                      \
        return 0;                                                                   \
    }
