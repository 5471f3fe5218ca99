/*
 * Holds the progress, time left and status of a download as observables, with the displayed text
 * derived from the time left.
 */
#include "app/models/update/download_controller.h"

#include <algorithm>
#include <cmath>

#include "app/framework/registry.h"

DownloadController* DownloadController::shared() {
    auto& registry = fw::Registry::instance();
    if (auto* existing = registry.find<DownloadController>()) return existing;
    return registry.putPermanent(std::make_unique<DownloadController>());
}

void DownloadController::updateProgress(double fraction) {
    // std::clamp would let NaN through, since its comparisons with NaN are all false.
    if (std::isnan(fraction)) fraction = 0.0;
    progress.set(std::clamp(fraction, 0.0, 1.0));
}

void DownloadController::updateTimeLeft(std::chrono::milliseconds left) {
    // Set before the text, because formattedTimeLeft() reads timeLeft back.
    timeLeft.set(left);
    timeLeftText.set(formattedTimeLeft());
}

void DownloadController::updateDownLoadFinished() {
    timeLeft.set(std::chrono::milliseconds(0));
    // Written directly, as a zero time left formats to an empty text.
    timeLeftText.set(QStringLiteral("下载完成"));
    status.set(DownloadStatus::completed);
}

void DownloadController::reset() {
    progress.set(0.0);
    updateTimeLeft(std::chrono::milliseconds(0));
    status.set(DownloadStatus::init);
}

QString DownloadController::formatTimeLeft(std::chrono::milliseconds left) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
    // Both counts are totals and round down: 125,900 ms gives 125 seconds and 2 minutes, shown as
    // 2 分 5 秒.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(left).count();
    if (seconds < 1) return {};
    if (minutes == 0) return QStringLiteral("剩余下载时间: %1 秒").arg(seconds);
    return QStringLiteral("剩余下载时间: %1 分 %2 秒").arg(minutes).arg(seconds % 60);
}

#include "moc_download_controller.cpp"
