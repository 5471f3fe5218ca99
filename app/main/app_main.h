#pragma once
// The component's main: runs the start-up sequence, registers the
// process-wide controllers, picks the first route and fills the root widget.
// A failed step is logged, shown to the user in a plain message and ends the
// process with exit code 1 (so no invisible process keeps the host's
// single-instance lock). UI thread only; returns at once, the sequence runs
// on the event loop.

#include <QPointer>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/main/startup_sequence.h"

class AppMain {
public:
    static constexpr int kStartupFailedExitCode = 1;
    // How long the failure message waits for the user before the exit.
    static constexpr int kFailureNoticeMs = 30000;
    // How long the exit waits for usage reports still being sent.
    static constexpr int kReportDrainMs = 2000;
    // How long the first route waits for automatic sign-in; a service that
    // answers later still signs in, behind the sign-in screen.
    static constexpr int kFirstRouteWaitMs = 600;
    // The work kept for after the first frame waits for the root's first
    // paint; a root that is never painted (a window kept hidden) gets it
    // after this long.
    static constexpr int kPostFrameFallbackMs = 1000;

    // `firstFrameDrawn` tells the host to show its window.
    static void start(QWidget* root, std::function<void()> firstFrameDrawn);
    // The same with another table of steps (tests).
    static void start(QWidget* root, std::function<void()> firstFrameDrawn, std::vector<StartupStep> steps);
    // Flushes and closes the log: at the component's shutdown, on every exit path.
    static void shutdown();

private:
    static QCoro::Task<void> run(QPointer<QWidget> root, std::function<void()> firstFrameDrawn,
                                 std::vector<StartupStep> steps);
    static void buildRoot(QWidget* root);
    static void failStartup(QWidget* root, const QString& error);
};
