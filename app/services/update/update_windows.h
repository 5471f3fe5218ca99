#pragma once
// The update prompt and the update window belong to the settings pages,
// above this service; start-up hands them to the updater
// (UpdateDialogWindow::updateWindows, app/main/upward_calls), so the updater never reaches up
// for them. UI thread only.

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/models/update/update_records.h"

class QWidget;

// What the update window's buttons do.
struct UpdateWindowActions {
    std::function<void()> onStart;
    std::function<void()> onInstall;
    std::function<void()> onCancel;
    std::function<void()> onDownloaded;
};

struct UpdateWindows {
    // The small prompt; onConfirm gets the prompt's content and closes it.
    using Confirm = std::function<void(QWidget* content)>;
    std::function<void(const QString& versionName, const QString& changeLog, Confirm onConfirm)> showPrompt;
    // The window that follows the shared DownloadController.
    std::function<QCoro::Task<void>(AppUpdateData data, UpdateWindowActions actions)> openWindow;
};
