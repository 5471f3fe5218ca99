#pragma once
// The main of a benchmark that needs widgets: a QApplication on the
// offscreen platform (unless QT_QPA_PLATFORM names another), the
// benchmarks registered in the executable, then `report` while the
// application still stands, for the figures the benchmark prints beside
// Google Benchmark's table. Answers the process's exit status.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <functional>

inline int runWidgetBenchmarks(int argc, char** argv, const std::function<int()>& report = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return report ? report() : 0;
}
