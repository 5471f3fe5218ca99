#pragma once
// The state of the one package download, shared by the update manager and
// the update window through the registry (shared() registers it for the
// life of the process), so a window opened at any time shows the download
// as it stands. UI thread only; never blocks.

#include <QString>

#include <chrono>

#include "app/framework/controller.h"
#include "app/framework/observable.h"

enum class DownloadStatus { init, downloading, completed, error };

class DownloadController : public fw::Controller {
    Q_OBJECT
public:
    fw::Observable<double> progress{0.0};  // 0..1
    fw::Observable<std::chrono::milliseconds> timeLeft{std::chrono::milliseconds(0)};
    fw::Observable<QString> timeLeftText{QString()};
    fw::Observable<DownloadStatus> status{DownloadStatus::init};

    // The registered controller; registers one for the process when none is.
    static DownloadController* shared();

    // Clamped to 0..1; a value that is not a number counts as 0.
    void updateProgress(double fraction);
    void updateTimeLeft(std::chrono::milliseconds left);
    void updateStatus(DownloadStatus s) { status.set(s); }
    // Time left zero, "下载完成", completed.
    void updateDownLoadFinished();
    // Back to the start (init, progress 0, no time left): another package
    // came in, and what this one showed belongs to the previous package.
    void reset();

    QString formattedTimeLeft() const { return formatTimeLeft(timeLeft()); }
    // "" under one second; "剩余下载时间: <s> 秒" under a minute; else
    // "剩余下载时间: <m> 分 <s mod 60> 秒".
    static QString formatTimeLeft(std::chrono::milliseconds left);
};
