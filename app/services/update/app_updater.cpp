/*
 * Checks periodically for a newer application package, downloads and verifies it, and hands it to
 * a configured installer command. A check stores the offer through initialize(), then either
 * starts a download or shows a notice whose window leads to the same download and install calls.
 * init() derives the save path from the current folder setting and must run before m_savePath is
 * used. State is shared across coroutines that can overlap: m_isDownloading holds off a second
 * start, the cancel token ends a run, and m_generation tells a run whether a newer one has taken
 * over.
 */
#include "app/services/update/app_updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cmath>
#include <cstdio>

#include "app/api/service_settings.h"
#include "app/components/dialog_layouts.h"
#include "app/components/toast_util.h"
#include "app/framework/hook_slot.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/preferences/pref_util.h"
#include "app/services/host/native_application_util.h"
#include "app/services/update/update_api.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "app/utils/package_util.h"

namespace {

// The file name carries no version, so this stored value tells which version the package on disk,
// or the one being fetched, belongs to.
const QString kVersionKey = QStringLiteral("downloaded_version");

void log(const QString& message) { LogUtil::info(AppUpdater::kTag, message); }

fw::HookSlot<std::function<void()>>& settingsRegistration() {
    static fw::HookSlot<std::function<void()>> slot("AppUpdater::setSettingsRegistration");
    return slot;
}

// Kept as a function-local static, so the slot is built on first use and does not depend on the
// order in which files initialise their globals.
fw::HookSlot<UpdateWindows>& windowsSlot() {
    static fw::HookSlot<UpdateWindows> slot("AppUpdater::setWindows");
    return slot;
}

// The windows handed over, or none (every function empty).
const UpdateWindows& windows() {
    // A lasting empty object lets callers test a single function for emptiness without first
    // testing a pointer.
    static const UpdateWindows none;
    const UpdateWindows* handedOver = windowsSlot().get();
    return handedOver ? *handedOver : none;
}

// QPointer turns null when the dialog is destroyed, so a closed and deleted prompt no longer
// blocks the next one.
QPointer<ModalDialog>& forcedPrompt() {
    static QPointer<ModalDialog> open;
    return open;
}

// Replaces `to` with `from` in one step, so the final name never shows a
// half-written package.
bool replaceFile(const QString& from, const QString& to) {
    // On POSIX systems std::rename replaces an existing target, whereas QFile::rename refuses one.
    // It fails when the two paths lie on different file systems, and the caller then removes the
    // source.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

}  // namespace

// Leaves downloadController unset, which makes initialize() keep the controller already linked.
// The install strategy is reduced to one flag, forced or not.
UpdatePackageInfo UpdatePackageInfo::from(const AppUpdateData& data) {
    UpdatePackageInfo info;
    info.changeLog = data.changeLog;
    info.url = data.url;
    info.sign = data.sign;
    info.pkgName = data.pkgName;
    info.size = data.size;
    info.versionCode = data.newAppVer;
    info.versionName = data.newAppVerName;
    info.forceUpdate = data.installStrategy.isForce();
    return info;
}

// The instance lives until the process ends, which is why timers, tasks and window callbacks here
// can capture this.
AppUpdater& AppUpdater::instance() {
    static AppUpdater updater;
    return updater;
}

// A function set here replaces the built-in notice or install prompt; an empty one leaves the
// built-in in use.
void AppUpdater::setPrompts(UpdatePrompts prompts) { m_prompts = std::move(prompts); }

// The token is cancelled before it is dropped, and the generation is raised, so a download still
// waiting at an await finds itself outdated and leaves the fresh state alone.
void AppUpdater::resetForTesting() {
    if (m_cancelToken) m_cancelToken->cancel();
    m_checkTimer.reset();
    m_package = {};
    m_initialized = false;
    m_nameRefused = false;
    m_fileName.clear();
    m_savePath.clear();
    m_controller = nullptr;
    m_isDownloading = false;
    m_cancelToken.reset();
    ++m_generation;
    m_prompts = {};
    m_timeouts = {};
    m_currentVersionOverride.reset();
    if (forcedPrompt()) forcedPrompt()->close(false);
}

// The reverse of UpdatePackageInfo::from() for the windows. Since the package holds just a flag,
// the strategy comes back as one of two strings, not necessarily the one the service sent.
AppUpdateData AppUpdater::packageData() const {
    AppUpdateData d;
    d.pkgName = m_package.pkgName;
    d.newAppVer = m_package.versionCode;
    d.newAppVerName = m_package.versionName;
    d.changeLog = m_package.changeLog;
    d.url = m_package.url;
    d.size = m_package.size;
    d.sign = m_package.sign;
    d.installStrategy.force = m_package.forceUpdate ? QStringLiteral("2") : QStringLiteral("0");
    return d;
}

// An empty installed version counts as "0". If either side gives no number the answer is false, so
// an unreadable version offers no update; equal versions do not count as newer either.
bool AppUpdater::isNewer(const QString& current, const QString& versionCode) {
    const auto now = versionNumber(current.isEmpty() ? QStringLiteral("0") : current);
    const auto offered = versionNumber(versionCode);
    return now && offered && *now < *offered;
}

// A size of zero or less yields 1.0 instead of a division by zero. Otherwise 25 bytes of 100 give
// 0.25.
double AppUpdater::progressFraction(qint64 received, qint64 size) {
    if (size <= 0) return 1.0;
    return static_cast<double>(received) / static_cast<double>(size);
}

// Extrapolates from the average speed since the start: 2,000,000 of 10,000,000 bytes after 4000 ms
// is 500,000 bytes a second, so the remaining 8,000,000 take 16 s and the result is 16000 ms.
std::optional<std::chrono::milliseconds> AppUpdater::timeLeft(qint64 received, qint64 size, qint64 elapsedMs) {
    const double speed = static_cast<double>(received) / (static_cast<double>(elapsedMs) / 1000.0);
    // With no time elapsed the division gives infinity or NaN, and with nothing received the speed
    // is 0; in these cases there is no estimate.
    if (!std::isfinite(speed) || !(speed > 0)) return std::nullopt;
    const double seconds = std::round(static_cast<double>(size - received) / speed);
    if (!std::isfinite(seconds)) return std::nullopt;
    return std::chrono::milliseconds(static_cast<qint64>(seconds) * 1000);
}

// The name comes from the service and becomes part of a path on disk, so control characters such
// as a line feed (0x0A) are refused on top of what isPlainName() rejects.
bool AppUpdater::isSafePackageName(const QString& name) {
    if (!FileUtil::isPlainName(name)) return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    return true;
}

// Returns the build number, the value compared with the offer's versionCode; the version name is
// for display.
QString AppUpdater::currentVersion() const {
    if (m_currentVersionOverride) return *m_currentVersionOverride;
    const QString build = PackageUtil::getPackageInfo().buildNumber;
    return build.isEmpty() ? QStringLiteral("0") : build;
}

// Takes over an offer without touching the disk. It may run during a download, which goes on with
// the file details it copied at its start.
void AppUpdater::initialize(const UpdatePackageInfo& info) {
    DownloadController* keep = m_controller;
    // The m_initialized test keeps the first offer from being compared with an empty default
    // package.
    const bool samePackage = m_initialized && isSamePackage(m_package, info);
    m_package = info;
    m_package.downloadController = nullptr;
    // A check without a controller keeps the link to the window's.
    m_controller = info.downloadController ? info.downloadController : keep;
    // The shared controller may still show the previous package as
    // downloaded (or failed); the window would then offer to install a file
    // that is not there. A running download keeps reporting into it.
    if (!samePackage && !m_isDownloading) {
        if (m_controller) m_controller->reset();
        // The registry's controller can be another object than the linked one, and a window opened
        // later uses the shared one, so it must not show old state either.
        auto* shared = fw::Registry::instance().find<DownloadController>();
        if (shared && shared != m_controller) shared->reset();
    }
    m_initialized = true;
    m_nameRefused = !isSafePackageName(info.pkgName);
    if (m_nameRefused) {
        LogUtil::warning(kTag, "the package name is not a plain file name; the package is ignored");
        // An empty file name makes init() produce an empty save path, which the file checks and
        // the installation treat as no package.
        m_fileName.clear();
        return;
    }
    m_fileName = info.pkgName + ".exe";
}

// Decides whether the progress on show still applies. A changed change log, version name or force
// flag does not make it another package, nor does the letter case of the MD5.
bool AppUpdater::isSamePackage(const UpdatePackageInfo& a, const UpdatePackageInfo& b) {
    return a.versionCode == b.versionCode && a.pkgName == b.pkgName && a.url == b.url && a.size == b.size &&
           a.sign.compare(b.sign, Qt::CaseInsensitive) == 0;
}

// Reads the folder setting anew on each call, so a changed folder takes effect at the next step. A
// package named "demo" is expected at the folder plus "/demo.exe".
void AppUpdater::init() {
    const QString folder = PrefUtil::getValue<QString>("fileSavePath").value_or(FileUtil::supportDir());
    m_savePath = m_fileName.isEmpty() ? QString() : folder + '/' + m_fileName;
}

QCoro::Task<void> AppUpdater::startAutoUpdateChecker() {
    // What downloads of earlier processes left half done; the package's
    // name is not known yet, so every updater part file goes.
    const QString folder = PrefUtil::getValue<QString>("fileSavePath").value_or(FileUtil::supportDir());
    if (const int stale = PackageDownload::removeStaleParts(folder); stale > 0)
        log("removed " + QString::number(stale) + " stale part files of earlier downloads");
    m_checkTimer = fw::Clock::instance().createTimer();
    // Started before the first check is awaited, so a slow first answer does not put off the later
    // checks.
    m_checkTimer->start(kCheckIntervalMs, true, [this] { fw::startTask(checkUpdate(), kTag); });
    co_await checkUpdate();
}

QCoro::Task<void> AppUpdater::checkUpdate() {
    const bool autoUpdate = PrefUtil::getValue<bool>("autoUpdate").value_or(false);
    const AppUpdateResponse response = co_await UpdateApi::checkUpdate();
    // Any other code ends this check without a message to the user; the next tick asks again.
    if (response.code != QLatin1String("000000")) co_return;
    const auto latest = UpdateApi::getLatestAppData(response);
    if (!latest) co_return;
    initialize(UpdatePackageInfo::from(*latest));
    if (m_nameRefused) co_return;
    // Nothing here could run the package: the notice points to the
    // system's packages instead, forced or not.
    const bool download = (m_package.forceUpdate || autoUpdate) && canStartInstaller();
    if (!canStartInstaller()) log("no installerCommand is set; the package is not downloaded");
    // Tested only when a download would follow. Without an installer command, an empty package
    // still reaches the notice below, which fetches nothing.
    if (m_package.size <= 0 && download) {
        // Nobody asked for this download: it is refused in the log only.
        LogUtil::error(kTag, "the offered package is empty; it is not downloaded");
        co_return;
    }
    if (download) {
        // Runs as its own task, so the check ends without waiting. The version comparison for this
        // path is made in checkAndStartDownload().
        fw::startTask(checkAndStartDownload(), kTag);
        co_return;
    }
    const QString current = currentVersion();
    log("current version: " + current + ", latest version: " + m_package.versionCode);
    if (!isNewer(current, m_package.versionCode)) {
        log(QStringLiteral("当前已是最新版"));
        co_return;
    }
    // Read now, not before the request: checks overlap, one notice per run.
    if (PrefUtil::getValue<bool>("shouldShowUpdateNotice").value_or(true)) {
        // Cleared before anything is shown, so an overlapping check finds it used.
        // promptWhenValid() spends the same flag, so a notice here also uses up the optional
        // install prompt.
        PrefUtil::setValue<bool>("shouldShowUpdateNotice", false);
        if (m_prompts.notice)
            m_prompts.notice();
        else
            showUpdateNotice();
    }
}

// Runs the cheap tests first (existence, stored version, length) and hashes the file only when
// they pass. The values are copied up front because another check may replace m_package while the
// hash is awaited.
QCoro::Task<bool> AppUpdater::fileIsValid(bool withLog) {
    const QString path = m_savePath;
    const QString versionCode = m_package.versionCode;
    const qint64 size = m_package.size;
    // Lowered so that a sign sent as "AB12" is compared as "ab12".
    const QString expected = m_package.sign.toLower();
    if (path.isEmpty() || !QFile::exists(path)) co_return false;
    if (PrefUtil::getPlainText(kVersionKey) != versionCode) co_return false;
    if (withLog) log(QStringLiteral("文件存在且是最新版本"));
    if (QFileInfo(path).size() != size) co_return false;
    if (withLog) log(QStringLiteral("下载完成，版本匹配"));
    const auto md5 = co_await md5HexOfFile(path);
    log("计算的 MD5: " + md5.value_or(QString()));
    log("期待的 MD5: " + expected);
    // A file for which no MD5 could be computed counts as invalid.
    co_return md5&&* md5 == expected;
}

QCoro::Task<bool> AppUpdater::downloadedLatestVersion() {
    init();
    if (m_nameRefused || m_savePath.isEmpty() || !QFile::exists(m_savePath)) co_return false;
    log(QStringLiteral("文件存在"));
    co_return co_await fileIsValid(true);
}

// Starts a download unless one is running or a valid package is already on disk, in which case it
// goes straight to the prompt. The tests before the file check decide whether the package could be
// used at all.
QCoro::Task<void> AppUpdater::checkAndStartDownload() {
    init();
    if (m_isDownloading || m_nameRefused || !m_initialized) co_return;
    if (!canStartInstaller()) {
        log("no installerCommand is set; the package is not downloaded");
        ToastUtil::showWarning(systemPackagesText(m_package.versionName), std::chrono::seconds(3));
        co_return;
    }
    const QString current = currentVersion();
    log("current version: " + current + ", latest version: " + m_package.versionCode);
    if (!isNewer(current, m_package.versionCode)) {
        log(QStringLiteral("当前已是最新版"));
        co_return;
    }
    if (m_package.size <= 0) {
        refuseEmptyPackage();
        co_return;
    }
    if (QFile::exists(m_savePath)) {
        log(QStringLiteral("文件存在"));
        const bool valid = co_await fileIsValid(true);
        if (m_isDownloading) co_return;  // another call started one meanwhile
        if (valid) {
            if (m_controller) m_controller->updateDownLoadFinished();
            promptWhenValid();
            co_return;
        }
        // The file is outdated or damaged: it goes together with its stored version before a new
        // one is fetched.
        clearCache();
    }
    // The caller does not wait for the download; progress and failure are reported through the
    // controller.
    if (!m_isDownloading) fw::startTask(runDownloads(), kTag);
}

// An empty file is never an installer, and fetching it again cannot change
// that: say so once and leave the download in error.
void AppUpdater::refuseEmptyPackage() {
    LogUtil::error(kTag, "the offered package is empty; it is not downloaded");
    if (m_controller) m_controller->updateStatus(DownloadStatus::error);
    ToastUtil::showWarning(
        AppLocalizations::pick(QStringLiteral("安装包为空，无法更新"),
                               QStringLiteral("The update package is empty and cannot be installed")),
        std::chrono::seconds(3));
}

// A forced package prompts each time it is found valid. An optional one prompts only while the
// notice flag is still unspent.
void AppUpdater::promptWhenValid() {
    if (m_package.forceUpdate) {
        showInstallPrompt(true);
    } else if (PrefUtil::getValue<bool>("shouldShowUpdateNotice").value_or(true)) {
        PrefUtil::setValue<bool>("shouldShowUpdateNotice", false);
        showInstallPrompt(false);
    }
}

// Called on every progress tick, so it compares first and writes only on a change.
void AppUpdater::rememberVersion() {
    if (PrefUtil::getPlainText(kVersionKey) != m_package.versionCode)
        PrefUtil::setPlainText(kVersionKey, m_package.versionCode);
}

void AppUpdater::onProgress(qint64 received, qint64 total) {
    // After cancelDownload() the flag is already off, so late ticks do not move the display. A
    // total of -1 means the length is unknown, and such ticks are skipped.
    if (!m_isDownloading || total == -1) return;
    if (m_controller) m_controller->updateProgress(progressFraction(received, m_package.size));
    // The version is stored before the package is complete. That alone proves nothing:
    // fileIsValid() still demands the file, its length and its MD5.
    rememberVersion();
    const qint64 elapsedMs = fw::Clock::instance().elapsedMs() - m_downloadStartMs;
    const auto left = timeLeft(received, m_package.size, elapsedMs);
    if (left && m_controller) m_controller->updateTimeLeft(*left);
}

// Downloads until a package verifies, an error occurs, the run is cancelled or the attempts are
// used up. Only a failed verification is repeated; a bad status or a failed transfer ends the run.
QCoro::Task<void> AppUpdater::runDownloads() {
    // A cancelled run may still be waiting when the next one starts. Its older number then keeps
    // it from touching the controller, the stored version or the flag.
    const quint64 generation = ++m_generation;
    m_isDownloading = true;
    const QUrl url(m_package.url);
    const QString savePath = m_savePath;
    const QString folder = QFileInfo(savePath).absolutePath();
    const QString fileName = m_fileName;
    const QString versionCode = m_package.versionCode;
    const qint64 size = m_package.size;
    const QString expected = m_package.sign.toLower();
    const auto current = [this, generation] { return generation == m_generation; };
    // Removes this run's own temporary file even when it is outdated; the shared state is reset
    // only by the current run.
    const auto cancelled = [&](const QString& tempPath) {
        if (!tempPath.isEmpty()) QFile::remove(tempPath);
        if (!current()) return;  // a newer download owns the controller and the key now
        if (m_controller) {
            m_controller->updateStatus(DownloadStatus::init);
            m_controller->updateProgress(0);
            m_controller->updateTimeLeft(std::chrono::milliseconds(0));
        }
        clearCache();
        m_isDownloading = false;
    };
    const auto fail = [&](const QString& line) {
        LogUtil::error(kTag, line);
        if (current() && m_controller) m_controller->updateStatus(DownloadStatus::error);
    };
    QDir().mkpath(folder);
    for (int attempt = 1;; ++attempt) {
        // Each attempt gets a new token, and cancelDownload() reaches the latest one through
        // m_cancelToken.
        auto token = std::make_shared<DownloadCancelToken>();
        m_cancelToken = token;
        // Restarted per attempt, or the time of a rejected download would lower the speed and
        // inflate the time left.
        m_downloadStartMs = fw::Clock::instance().elapsedMs();
        if (m_controller) {
            m_controller->updateStatus(DownloadStatus::downloading);
            m_controller->updateProgress(0);
        }
        PackageDownload::Progress progress = [this, current](qint64 received, qint64 total) {
            if (current()) onProgress(received, total);
        };
        const DownloadOutcome got =
            co_await PackageDownload::fetch(url, folder, fileName, token, std::move(progress), m_timeouts);
        // The token is asked as well, because a cancel can arrive when the transfer has already
        // finished and the outcome no longer says cancelled.
        if (got.kind == DownloadOutcome::Kind::cancelled || token->isCancelled()) {
            cancelled(got.tempPath);
            co_return;
        }
        if (got.kind == DownloadOutcome::Kind::badStatus) {
            fail("下载失败: " + QString::number(got.status));
            break;
        }
        if (got.kind == DownloadOutcome::Kind::failed) {
            fail("下载异常: " + got.error);
            break;
        }
        const qint64 length = QFileInfo(got.tempPath).size();
        const auto md5 = co_await md5HexOfFile(got.tempPath);
        // Hashing is awaited too, so a cancel during it must be caught before the file is moved
        // into place.
        if (token->isCancelled()) {
            cancelled(got.tempPath);
            co_return;
        }
        log("计算的 MD5: " + md5.value_or(QString()));
        log("期待的 MD5: " + expected);
        // Both length and MD5 must match before the file gets its final name, so an unverified
        // download does not appear there.
        if (length == size && md5 && *md5 == expected) {
            if (!replaceFile(got.tempPath, savePath)) {
                QFile::remove(got.tempPath);
                fail("下载异常: cannot move the package to " + savePath);
                break;
            }
            if (current()) {
                // Usually written by the first progress tick already; a
                // write now would wait for the package's data to reach the disk.
                if (PrefUtil::getPlainText(kVersionKey) != versionCode)
                    PrefUtil::setPlainText(kVersionKey, versionCode);
                if (m_controller) m_controller->updateDownLoadFinished();
                promptWhenValid();
            }
            break;
        }
        QFile::remove(got.tempPath);
        log(QStringLiteral("MD5 校验失败，重新下载"));
        if (current()) clearCache();
        // Counts downloads, not repeats: with a limit of 3, mismatches one and two go round again
        // and the third leaves the controller in error.
        if (attempt >= kMaxDownloads) {
            fail(QStringLiteral("MD5 校验失败 %1 次，停止下载").arg(attempt));
            break;
        }
        // An overtaken run leaves without clearing m_isDownloading, which now belongs to the newer
        // one.
        if (!current()) co_return;
    }
    if (current()) m_isDownloading = false;
}

// Removes the package, its part files and the stored version together, so none is left to vouch
// for another. With no save path only the stored version goes.
void AppUpdater::clearCache() {
    init();
    if (!m_savePath.isEmpty() && QFile::exists(m_savePath)) QFile::remove(m_savePath);
    // Limited to this package's file name, unlike the sweep at start-up, which covers the whole
    // folder.
    if (!m_savePath.isEmpty()) PackageDownload::removeStaleParts(QFileInfo(m_savePath).absolutePath(), m_fileName);
    PrefUtil::removePlain(kVersionKey);
}

// Only signals the cancel; runDownloads() deletes the files and resets the controller once its
// await returns. The flag is cleared here so a new download can start without waiting for that. A
// second call does nothing.
void AppUpdater::cancelDownload() {
    if (m_cancelToken && !m_cancelToken->isCancelled()) {
        m_isDownloading = false;
        m_cancelToken->cancel();
    }
}

// Passes the package to the installer and asks the application to exit. The result is false
// whenever a check stops it or the exit does not go ahead.
QCoro::Task<bool> AppUpdater::installUpdate() {
    init();
    // Copied because a check that completes during the awaits below can replace m_package and the
    // path.
    const QString path = m_savePath;
    const QString versionCode = m_package.versionCode;
    const QString changeLog = m_package.changeLog;
    if (path.isEmpty() || !QFile::exists(path)) {
        log(QStringLiteral("安装包不存在，不安装"));
        co_return false;
    }
    // Keeps a leftover package from being installed over the same or a later version.
    if (!isNewer(currentVersion(), versionCode)) {
        log(QStringLiteral("当前已是最新版"));
        co_return false;
    }
    // Checked again right before the hand-off: the file may have changed on disk.
    if (!co_await fileIsValid(false)) {
        LogUtil::error(kTag, "the package does not match its version, length or MD5; it is not installed");
        co_return false;
    }
    const QString command = ServiceSettings::current().installerCommand;
    // The setting is read again here, since it may have been emptied after the download was
    // allowed.
    if (command.isEmpty()) {
        log("no installerCommand is set; the verified package stays at " + path);
        ToastUtil::showWarning(AppLocalizations::pick(QStringLiteral("无法启动安装程序，请通过系统的软件包更新"),
                                                      QStringLiteral("No installer can be started here; update "
                                                                     "through the system's packages")),
                               std::chrono::seconds(3));
        co_return false;
    }
    // Told apart from a refusal of the exit guard, which says why itself.
    auto failedToStart = std::make_shared<bool>(false);
    // Holds copies and no reference to this function's locals. The guard calls it, so the
    // installer is not started before the guard gets that far.
    std::function<bool()> start = [command, path, versionCode, changeLog, failedToStart] {
        // The arguments go as a list without a shell, so spaces or quotes in the path and change
        // log need no escaping. The command is taken as one program name, not as a line with
        // options.
        const bool started = QProcess::startDetached(command, {path, "update", versionCode, changeLog});
        if (started)
            LogUtil::info(kTag, "installer started for version " + versionCode);
        else
            LogUtil::error(kTag, "the installer did not start: " + command);
        *failedToStart = !started;
        return started;
    };
    const bool exiting = co_await NativeApplicationUtil::exitThroughGuard(std::move(start));
    // Stays false when the guard did not call start, so this warning appears only after a real
    // start failure.
    if (*failedToStart)
        ToastUtil::showWarning(AppLocalizations::pick(QStringLiteral("安装程序未能启动，请稍后重试"),
                                                      QStringLiteral("The installer did not start; try again later")),
                               std::chrono::seconds(3));
    co_return exiting;
}

bool AppUpdater::canStartInstaller() { return !ServiceSettings::current().installerCommand.isEmpty(); }

// For a version name of "2.3" the English text begins "Version 2.3 is out".
QString AppUpdater::systemPackagesText(const QString& versionName) {
    return AppLocalizations::pick(QStringLiteral("新版本 v%1 已发布，请通过系统的软件包更新"),
                                  QStringLiteral("Version %1 is out; it comes through the system's packages"))
        .arg(versionName);
}

// Drops the result, as the prompts have no use for it; installUpdate() reports its own problems.
QCoro::Task<void> AppUpdater::installFromPrompt() { co_await installUpdate(); }

void AppUpdater::setSettingsRegistration(std::function<void()> registerSettings) {
    settingsRegistration().install(std::move(registerSettings));
}

void AppUpdater::setWindows(UpdateWindows handedOver) { windowsSlot().install(std::move(handedOver)); }

// Afterwards windows() falls back to the empty set, and the built-in prompts that need a window
// function only write a log line.
void AppUpdater::clearWindows() { windowsSlot().clear(); }

void AppUpdater::showUpdateNotice() {
    log(QStringLiteral("update notice"));
    if (const auto* registerSettings = settingsRegistration().get()) (*registerSettings)();
    // Both are needed, since accepting the notice has to lead to the window.
    if (!windows().showPrompt || !windows().openWindow) {
        log(QStringLiteral("no update windows handed over, the notice shows nothing"));
        return;
    }
    // Copied, so the notice and the window show the same version even if a later check replaces
    // m_package while the notice is open.
    const AppUpdateData data = packageData();
    windows().showPrompt(data.newAppVerName, data.changeLog, [this, data](QWidget* notice) {
        ModalDialog::closeFrom(notice, true);
        // Linked before the window opens, so a download started from it reports into the
        // controller the window can share.
        m_controller = DownloadController::shared();
        UpdateWindowActions actions;
        actions.onStart = [this] { fw::startTask(checkAndStartDownload(), kTag); };
        actions.onInstall = [this] { fw::startTask(installFromPrompt(), kTag); };
        actions.onCancel = [this] { cancelDownload(); };
        // Asked again because the windows may have been cleared while the notice was open.
        if (windows().openWindow) fw::startTask(windows().openWindow(data, std::move(actions)), kTag);
    });
}

// Uses the replacement prompt if one was set. Otherwise an optional package goes through the
// windows handed over, while a forced one builds its own dialog and does not depend on them.
void AppUpdater::showInstallPrompt(bool forced) {
    log(forced ? QStringLiteral("install prompt, forced") : QStringLiteral("install prompt"));
    if (m_prompts.install) {
        m_prompts.install(forced);
        return;
    }
    const auto install = [this] { fw::startTask(installFromPrompt(), kTag); };
    if (!forced) {
        if (!windows().showPrompt) {
            log(QStringLiteral("no update windows handed over, the install prompt shows nothing"));
            return;
        }
        windows().showPrompt(m_package.versionName, m_package.changeLog, [install](QWidget*) { install(); });
        return;
    }
    // Repeated checks can find the same forced package valid again while its dialog is still open.
    if (forcedPrompt()) return;  // one forced prompt at a time
    forcedPrompt() = showDialog(nullptr, new ForeDialog(install), foreDialogLook(), false);
}
