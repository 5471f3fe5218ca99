/*
 * Carries an export from the folder question to the final message. action asks pickDirectory for a
 * folder, reads each project's file records, passes them to ProjectExport and gathers the failures
 * in one report, which showOutcome turns into a toast. Function-local statics hold what the calls
 * share: the installed picker, the flag for an open dialog and the default folder once looked up.
 * The last chosen folder is kept in a preferences file and becomes the next dialog's start.
 */
#include "app/pages/file/download/download_util.h"

#include <QDir>
#include <QFileInfo>

#include "app/components/toast_util.h"
#include "app/models/quarn/quarn_util.h"
#include "app/pages/file/download/directory_picker.h"
#include "app/pages/file/download/project_export.h"
#include "app/preferences/pref_store.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace {

// Returns the pointer by reference, so the same function serves for reading the installed picker
// and for replacing it.
DirectoryPicker*& installedPicker() {
    static DirectoryPicker* picker = nullptr;
    return picker;
}

// An installed picker takes precedence; setting it back to null brings the desktop dialog back.
DirectoryPicker& picker() {
    static DesktopDirectoryPicker desktop;
    return installedPicker() ? *installedPicker() : desktop;
}

bool& dialogOpen() {
    static bool open = false;
    return open;
}

// The two optionals tell apart "not looked yet" (outer empty) and "looked, found none" (inner
// empty), so a search without result is remembered too.
std::optional<std::optional<QString>>& foundDefault() {
    static std::optional<std::optional<QString>> found;
    return found;
}

// Clears the dialog guard however the call ends.
struct DialogGuard {
    // Lives in the coroutine's frame, so the flag stays set while the dialog is awaited and is
    // cleared on each return path.
    DialogGuard() { dialogOpen() = true; }
    ~DialogGuard() { dialogOpen() = false; }
    DialogGuard(const DialogGuard&) = delete;
    DialogGuard& operator=(const DialogGuard&) = delete;
};

PrefStore platformPreferences() {
    const QString support = FileUtil::filePath().isEmpty() ? FileUtil::supportDir() : FileUtil::filePath();
    // Loaded afresh for each use, so another user of the file is never
    // overwritten with a stale copy.
    PrefStore store(QDir(support).filePath("platform_preferences.json"), {DownloadUtil::kLastFolderKey});
    store.load();
    return store;
}

// The remembered folder as the dialog's start: an existing local folder
// given by an absolute path; a network share ("//host/…") is not used.
std::optional<QString> checkedInitialFolder(const QString& stored) {
    const QString path = QDir::cleanPath(stored.trimmed());
    QString problem;
    // The share prefixes need their own test because Qt counts "//host/share" as an absolute path.
    // They are checked on the stored text, before cleanPath can rewrite it.
    if (!QDir::isAbsolutePath(path) || stored.trimmed().startsWith("//") || stored.trimmed().startsWith("\\\\")) {
        problem = "not a local absolute path: " + stored;
    } else if (!QFileInfo(path).isDir()) {
        problem = "no such folder: " + stored;
    }
    if (problem.isEmpty()) return path;
    LogUtil::info(DownloadUtil::kTag, "验证初始目录失败: " + problem);
    return std::nullopt;
}

// The dialog's own wording for a bad title or start folder.
bool isInvalidParameter(const QString& error) {
    // Lower-casing first lets "Invalid Parameter" match the lower-case words below.
    const QString lower = error.toLower();
    return lower.contains("0x80070057") || lower.contains("参数错误") || lower.contains("parameter") ||
           lower.contains("argument");
}

}  // namespace

void DownloadUtil::setDirectoryPicker(DirectoryPicker* p) { installedPicker() = p; }

void DownloadUtil::resetForTesting() {
    foundDefault().reset();
    dialogOpen() = false;
}

// The folder is searched for once and the answer kept, so a Downloads folder created later is not
// noticed until resetForTesting clears it. USERPROFILE is asked before HOME.
std::optional<QString> DownloadUtil::defaultFolder() {
    if (!foundDefault()) {
        QString home = qEnvironmentVariable("USERPROFILE");
        if (home.isEmpty()) home = qEnvironmentVariable("HOME");
        const QString downloads = home.isEmpty() ? QString() : QDir(home).filePath("Downloads");
        foundDefault() =
            !downloads.isEmpty() && QFileInfo(downloads).isDir() ? std::optional<QString>(downloads) : std::nullopt;
    }
    return *foundDefault();
}

std::optional<QString> DownloadUtil::lastFolder() { return platformPreferences().get<QString>(kLastFolderKey); }

bool DownloadUtil::setLastFolder(const QString& folder) {
    PrefStore store = platformPreferences();
    if (store.set<QString>(kLastFolderKey, folder)) return true;
    LogUtil::error(kTag, "cannot remember the folder: " + store.lastError());
    return false;
}

QCoro::Task<std::optional<QString>> DownloadUtil::pickDirectory(QWidget* parent) {
    // A second request while a dialog is open gets the same answer as a cancelled one. Nothing is
    // awaited between this test and the guard, so two calls on the UI thread cannot both pass.
    if (dialogOpen()) co_return std::nullopt;
    DialogGuard guard;

    const std::optional<QString> stored = lastFolder();
    // The default folder is used only when nothing is stored. A stored folder that fails the check
    // leaves the start empty, and the dialog opens wherever it chooses.
    const std::optional<QString> initial =
        !stored || stored->isEmpty() ? defaultFolder() : checkedInitialFolder(*stored);

    DirectoryChoice choice =
        co_await picker().chooseDirectory(parent, QStringLiteral("选择文件夹"), initial.value_or(QString()));
    // Retried once, without title or start folder, as those are the parameters the dialog may have
    // rejected. A second failure falls through to the error below.
    if (choice.outcome == DirectoryChoice::Outcome::Failed && isInvalidParameter(choice.error)) {
        LogUtil::info(kTag, "folder dialog failed, retrying plainly: " + choice.error);
        choice = co_await picker().chooseDirectory(parent, QString(), QString());
    }
    if (choice.outcome == DirectoryChoice::Outcome::Failed) {
        LogUtil::error(kTag, "folder dialog failed: " + choice.error);
        co_return std::nullopt;
    }
    if (choice.outcome != DirectoryChoice::Outcome::Chosen || choice.path.isEmpty()) co_return std::nullopt;
    // The result is not needed: a folder that cannot be remembered is logged there, and the export
    // still goes ahead with it.
    setLastFolder(choice.path);
    co_return choice.path;
}

// The arguments are copies because the coroutine uses them after its suspensions, when the
// caller's own objects may be gone.
QCoro::Task<ExportReport> DownloadUtil::action(QWidget* context, std::vector<quarn::ProjectInfo> projects,
                                               QString kind) {
    ExportReport report;
    const std::optional<QString> folder = co_await pickDirectory(context);
    if (!folder) co_return report;
    report.folderChosen = true;

    for (const quarn::ProjectInfo& project : projects) {
        const auto files = co_await QuarnUtil::findByProjectInfoId(project.id);
        if (!files) {
            LogUtil::error(kTag, "cannot read the files of project " + QString::number(project.id) + ": " +
                                     QString::fromStdString(files.error()));
            report.failures << project.fileName + ": " + QString::fromStdString(files.error());
            continue;  // the other projects are still exported
        }
        const ProjectExportResult one = ProjectExport::exportProject(project, files.value(), kind, *folder);
        for (const QString& failure : one.failures) report.failures << project.fileName + ": " + failure;
        // Counts projects without any failure line. Of three projects where the second one's files
        // cannot be read, the report ends with 2 exported and one failure, and showOutcome gives
        // the warning.
        if (one.ok()) ++report.projectsExported;
    }

    co_return report;
}

void DownloadUtil::showOutcome(const ExportReport& report) {
    // Without a folder nothing was tried, so a cancelled dialog ends silently.
    if (!report.folderChosen) return;
    // In the middle of the window for 2 s, failure or success alike.
    if (report.failures.isEmpty()) {
        ToastUtil::showInMiddle(ToastUtil::Look::success, QStringLiteral("下载成功"), std::chrono::seconds(2));
    } else {
        ToastUtil::showInMiddle(ToastUtil::Look::warning, QStringLiteral("下载失败"), std::chrono::seconds(2));
    }
}
