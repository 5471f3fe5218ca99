#pragma once
// What the live-result benchmarks share: a reachability probe that never
// touches a public host, the transcription flavour's result handling as the
// socket listener reaches it, and a main that runs the benchmarks offscreen.

#include <QApplication>

#include <benchmark/benchmark.h>

#include "app/pages/record_transcribe/record_transcribe_logic.h"
#include "app/utils/network_util.h"

// The sessions here open no socket (live text off in the route, so no
// reconnect check runs), and any check says offline.
class OfflineProbe : public ReachabilityProbe {
public:
    bool hasActiveNetworkInterface() override { return false; }
    void quickPing(const QString&, std::function<void(bool)> done) override { done(false); }
};

// The route's live-text switch is off, which only the start and the timers read.
class TranscriptionFlavour : public RecordTranscribeLogic {
public:
    TranscriptionFlavour() : RecordTranscribeLogic(QVariantList{1, false, "meeting"}) {}
    using RecordTranscribeLogic::handleResult;
};

// Runs the registered benchmarks offscreen (unless a platform is named)
// with the offline probe; false on an unknown argument.
inline bool runLiveBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    OfflineProbe probe;
    NetworkUtil::setProbe(&probe);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    NetworkUtil::setProbe(nullptr);
    return true;
}
