#pragma once
// Export of projects to a folder the user picks (the file library's and the
// review pages' download actions). UI thread only. Neither the folder
// dialog nor the copies block the event loop: the recordings are copied on
// a worker thread while a notice in the middle of the window shows how far
// the export is. Failures are values: the report says what failed and how
// many projects of how many were exported; nothing throws.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "app/models/quarn/records.h"

class DirectoryPicker;
class QWidget;

struct ExportReport {
    bool folderChosen = false;
    int projectsExported = 0;  // projects whose every step succeeded
    int projectsTotal = 0;     // projects asked for
    QStringList failures;      // "<fileName>: <what failed>"
    bool succeeded() const { return folderChosen && failures.isEmpty(); }
};

class DownloadUtil {
public:
    static constexpr const char* kTag = "DownloadUtil";
    static constexpr const char* kLastFolderKey = "last_used_download_dir";

    // Asks for a folder and exports every project in order; it shows
    // nothing itself, its caller shows the report (showOutcome). Nothing
    // happens when no folder is chosen (or a folder dialog is already open).
    static QCoro::Task<ExportReport> action(QWidget* context, std::vector<quarn::ProjectInfo> projects, QString kind);
    // "下载成功", or a warning when any step failed (for several projects,
    // how many of how many were exported); nothing when no folder was
    // chosen.
    static void showOutcome(const ExportReport& report);

    // The chosen folder, remembered for the next time; none when cancelled,
    // when the dialog fails, or at once while another dialog is open.
    static QCoro::Task<std::optional<QString>> pickDirectory(QWidget* parent = nullptr);

    // The folder dialog to use; nullptr restores the desktop's.
    static void setDirectoryPicker(DirectoryPicker* picker);
    // The folder the dialog starts in when none is remembered: Downloads in
    // the home folder, when it exists; found once per process.
    static std::optional<QString> defaultFolder();
    // The remembered folder, in the platform preferences
    // (<support>/platform_preferences.json), outside PrefUtil's allow-list.
    static std::optional<QString> lastFolder();
    static bool setLastFolder(const QString& folder);
    // For tests: forget the default folder found and the dialog guard.
    static void resetForTesting();
};
