/*
 * Exports projects into a folder the user picks and reports the result. action() awaits
 * pickDirectory(), reads the file records of each project to add up the audio bytes, then exports
 * the projects one after another while a notice polls the shared ExportProgress. The picked folder
 * is stored in a preferences file and offered as the next start. The picker override, the
 * open-dialog flag and the default folder are function-local statics shared by all calls.
 * showOutcome() turns the finished ExportReport into a toast.
 */
#include "app/pages/project_actions/download/download_util.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <memory>
#include <optional>

#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/components/toast_util.h"
#include "app/config/style/file_style.h"
#include "app/config/theme_util.h"
#include "app/l10n/app_localizations.h"
#include "app/models/quarn/quarn_util.h"
#include "app/pages/project_actions/download/directory_picker.h"
#include "app/pages/project_actions/download/project_export.h"
#include "app/preferences/pref_store.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"

namespace {

// Handed out by reference so that setDirectoryPicker() can assign through it. The pointer is not
// owned: an installed picker must outlive the calls that use it, and null brings the desktop
// dialog back.
DirectoryPicker*& installedPicker() {
    static DirectoryPicker* picker = nullptr;
    return picker;
}

DirectoryPicker& picker() {
    static DesktopDirectoryPicker desktop;
    return installedPicker() ? *installedPicker() : desktop;
}

bool& dialogOpen() {
    static bool open = false;
    return open;
}

// The outer optional says whether the lookup has run, the inner one what it found. A missing
// folder is therefore remembered too, and not searched for again on each call.
std::optional<std::optional<QString>>& foundDefault() {
    static std::optional<std::optional<QString>> found;
    return found;
}

// Clears the dialog guard however the call ends.
struct DialogGuard {
    // In pickDirectory() the guard sits in the coroutine's frame, so the flag stays set across the
    // awaits. Copying is ruled out because the first copy to go would clear it too early.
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
    // The share test reads the stored text and not the cleaned path, since cleaning can fold
    // "//host/x" into "/host/x", which would pass for a local folder. It also comes before
    // isDir(), so a share is turned down without being contacted.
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
    const QString lower = error.toLower();
    return lower.contains("0x80070057") || lower.contains("参数错误") || lower.contains("parameter") ||
           lower.contains("argument");
}

// The export's progress in the middle of the window while it runs: which
// project of how many, and the share of the recordings' bytes copied, read
// from what the copying worker counts.
class ExportProgressNotice : public QWidget {
public:
    ExportProgressNotice(std::shared_ptr<ExportProgress> progress, int total)
        : m_progress(std::move(progress)), m_total(total) {
        setObjectName("exportProgress");
        // Clicks go through the notice to whatever lies beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* tick = new QTimer(this);
        // The copying side only counts; the notice looks ten times a second, so the copying never
        // has to call into the UI.
        tick->setInterval(100);
        QObject::connect(tick, &QTimer::timeout, this, [this] { refresh(); });
        tick->start();
        refresh();
    }
    void setProject(int index) {
        m_index = index;
        refresh();
    }
    QString text() const {
        const qint64 total = m_progress->totalBytes.load();
        // Multiplied before dividing, as whole numbers would lose the share: 50 of 200 bytes gives
        // 5000 / 200 = 25. A total of 0, as in an export without audio, stays at 0%, and the cap
        // holds if a recording has grown since it was measured.
        const int percent = total > 0 ? int(std::min<qint64>(100, m_progress->copiedBytes.load() * 100 / total)) : 0;
        return AppLocalizations::pick(QStringLiteral("正在导出 %1/%2（%3%）"),
                                      QStringLiteral("Exporting %1 of %2 (%3%)"))
            .arg(m_index)
            .arg(m_total)
            .arg(percent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(file_style::kNoticeSurface);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        p.setPen(ThemeUtil::getColor(ThemeColor::auth_page_black));
        p.setFont(ComponentStyle::appFont(14));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
    }

private:
    void refresh() {
        const QString now = text();
        // Most ticks change nothing visible, and stopping here spares the resize, the move and the
        // repaint.
        if (now == m_text) return;
        m_text = now;
        setProperty("text", m_text);
        const QFontMetricsF metrics(ComponentStyle::appFont(14));
        // Leaves 16 pixels at each side and 14 above and below the text. The width varies with the
        // digits, so the notice is centred again after each change; during construction it has no
        // parent yet and is only sized.
        resize(int(std::ceil(metrics.horizontalAdvance(m_text))) + 32, int(std::ceil(metrics.height())) + 28);
        if (parentWidget()) move((parentWidget()->width() - width()) / 2, (parentWidget()->height() - height()) / 2);
        update();
    }

    std::shared_ptr<ExportProgress> m_progress;
    int m_total = 0;
    int m_index = 0;
    QString m_text;
};

// Shows the notice over the window (nothing without one); it goes when
// the export ends, however it ends.
struct ProgressShown {
    // Guarded because the window can take the notice down with it while the export is still
    // running.
    QPointer<ExportProgressNotice> notice;
    ProgressShown(std::shared_ptr<ExportProgress> progress, int total) {
        OverlayLayer* layer = OverlayLayer::rootLayer();
        if (!layer || !layer->rootWidget()) return;
        notice = new ExportProgressNotice(std::move(progress), total);
        layer->insert(notice, OverlayLayer::Kind::toast);
        // Has to come after the insert: the index going from 0 to 1 changes the text, so refresh()
        // runs in full and can now centre the notice in its parent.
        notice->setProject(1);
        notice->show();
    }
    ~ProgressShown() {
        if (!notice) return;
        notice->hide();
        notice->deleteLater();
    }
    ProgressShown(const ProgressShown&) = delete;
    ProgressShown& operator=(const ProgressShown&) = delete;
};

}  // namespace

void DownloadUtil::setDirectoryPicker(DirectoryPicker* p) { installedPicker() = p; }

void DownloadUtil::resetForTesting() {
    foundDefault().reset();
    dialogOpen() = false;
}

std::optional<QString> DownloadUtil::defaultFolder() {
    if (!foundDefault()) {
        // USERPROFILE is the home folder on Windows, HOME elsewhere. With HOME=/home/u the result
        // is /home/u/Downloads if that folder exists, otherwise nothing.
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
    // Kept in a variable because each platformPreferences() call loads a new store, and
    // lastError() must be asked of the one whose set() failed.
    PrefStore store = platformPreferences();
    if (store.set<QString>(kLastFolderKey, folder)) return true;
    LogUtil::error(kTag, "cannot remember the folder: " + store.lastError());
    return false;
}

QCoro::Task<std::optional<QString>> DownloadUtil::pickDirectory(QWidget* parent) {
    // A second request while the dialog is open ends like a cancelled one. Nothing is awaited
    // between this test and the guard, so two calls on the UI thread cannot both get through.
    if (dialogOpen()) co_return std::nullopt;
    DialogGuard guard;

    // The default folder is used only when nothing is stored. A stored folder that fails its check
    // gives an empty start instead, which leaves the choice to the picker.
    const std::optional<QString> stored = lastFolder();
    const std::optional<QString> initial =
        !stored || stored->isEmpty() ? defaultFolder() : checkedInitialFolder(*stored);

    DirectoryChoice choice =
        co_await picker().chooseDirectory(parent, QStringLiteral("选择文件夹"), initial.value_or(QString()));
    // One retry with an empty title and folder, only when the error points at a parameter; other
    // failures would just repeat.
    if (choice.outcome == DirectoryChoice::Outcome::Failed && isInvalidParameter(choice.error)) {
        LogUtil::info(kTag, "folder dialog failed, retrying plainly: " + choice.error);
        choice = co_await picker().chooseDirectory(parent, QString(), QString());
    }
    if (choice.outcome == DirectoryChoice::Outcome::Failed) {
        LogUtil::error(kTag, "folder dialog failed: " + choice.error);
        co_return std::nullopt;
    }
    if (choice.outcome != DirectoryChoice::Outcome::Chosen || choice.path.isEmpty()) co_return std::nullopt;
    // The result is not needed: a folder that cannot be remembered is logged there and does not
    // stop the export.
    setLastFolder(choice.path);
    co_return choice.path;
}

// The projects and the kind are taken by value because the coroutine suspends, and references to
// the caller's objects could be dead when it resumes.
QCoro::Task<ExportReport> DownloadUtil::action(QWidget* context, std::vector<quarn::ProjectInfo> projects,
                                               QString kind) {
    ExportReport report;
    const std::optional<QString> folder = co_await pickDirectory(context);
    if (!folder) co_return report;
    report.folderChosen = true;
    report.projectsTotal = int(projects.size());

    // Every project's records first, so the progress knows the whole size.
    std::vector<std::optional<std::vector<quarn::FileInfo>>> filesOf;
    auto progress = std::make_shared<ExportProgress>();
    for (const quarn::ProjectInfo& project : projects) {
        const auto files = co_await QuarnUtil::findByProjectInfoId(project.id);
        if (!files) {
            LogUtil::error(kTag, "cannot read the files of project " + QString::number(project.id) + ": " +
                                     QString::fromStdString(files.error()));
            report.failures << project.fileName + ": " + QString::fromStdString(files.error());
            // An empty place keeps filesOf in step with projects, since the export loop uses one
            // index for both.
            filesOf.emplace_back();
            continue;  // the other projects are still exported
        }
        if (ProjectExport::wantsAudio(kind)) {
            // Only the recording counts towards the total; a file that does not exist has size 0
            // and adds nothing.
            if (const auto wav = ProjectExport::recordingOf(files.value()))
                progress->totalBytes += std::max<qint64>(0, QFileInfo(wav->filePath).size());
        }
        filesOf.emplace_back(files.value());
    }

    ProgressShown shown(progress, int(projects.size()));
    for (std::size_t i = 0; i < projects.size(); ++i) {
        // Its failure is already in the report. The notice keeps to list positions, so with the
        // second of three unreadable it goes from 1/3 to 3/3.
        if (!filesOf[i]) continue;
        if (shown.notice) shown.notice->setProject(int(i) + 1);
        const quarn::ProjectInfo& project = projects[i];
        const ProjectExportResult one =
            co_await ProjectExport::exportProject(project, *filesOf[i], kind, *folder, progress.get());
        for (const QString& failure : one.failures) report.failures << project.fileName + ": " + failure;
        // A project with some files failed adds its failures above and is not counted as exported.
        if (one.ok()) ++report.projectsExported;
    }

    co_return report;
}

void DownloadUtil::showOutcome(const ExportReport& report) {
    if (!report.folderChosen) return;
    // The first failure that names why (a full disk, a refusal) is said.
    std::optional<int> reason;
    for (const QString& failure : report.failures) {
        // Overwritten on each pass until a failure yields a reason; if none does, it ends empty
        // and the toast is given no reason.
        reason = FileUtil::writeErrorOf(failure.toStdString());
        if (reason) break;
    }
    const AppLocalizations& texts = AppLocalizations::current();
    // In the middle of the window for 2 s, failure or success alike.
    if (report.failures.isEmpty()) {
        ToastUtil::showInMiddle(ToastUtil::Look::success, QStringLiteral("下载成功"), std::chrono::seconds(2));
    } else if (report.projectsTotal > 1) {
        // With several projects the counts tell how far it got, such as 2 of 3; for a single one
        // they would say nothing, so it gets the plain failure text.
        ToastUtil::showInMiddle(ToastUtil::Look::warning,
                                texts.exportPartlyFailed(report.projectsExported, report.projectsTotal, reason),
                                std::chrono::seconds(3));
    } else {
        ToastUtil::showInMiddle(ToastUtil::Look::warning, texts.exportFailed(reason), std::chrono::seconds(2));
    }
}
