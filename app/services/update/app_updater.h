#pragma once
// The update manager: one check at start and every 300 s; a newer package
// either gives one notice per run, or (automatic updates on, or a forced
// package) is downloaded, verified by length and MD5 and offered for
// installing. Installing hands the verified package to the configured
// installer command and leaves through the exit guard. Without an installer
// command nothing is downloaded: the notice says which version is out and
// that it comes through the system's packages. Everything runs on
// the UI loop; at most one download runs at a time; nothing blocks (the MD5
// of a package is computed on a worker). Logs under "AppUpdater": versions,
// digests and statuses, nothing secret.
//
// Downloaded code is never run unchecked: a package is renamed to its final
// name only after its length and MD5 matched, and installUpdate checks the
// file again right before it is handed over.

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/framework/clock.h"
#include "app/models/update/download_controller.h"
#include "app/models/update/update_records.h"
#include "app/services/update/package_download.h"
#include "app/services/update/update_windows.h"

// What initialize stores.
struct UpdatePackageInfo {
    QString changeLog, url, sign, pkgName;
    qint64 size = 0;
    QString versionCode, versionName;
    bool forceUpdate = false;
    DownloadController* downloadController = nullptr;
    bool autoUpdate = false;  // accepted, not used
    static UpdatePackageInfo from(const AppUpdateData& data);
};

// How the prompts are shown; the dialogs by default, tests count instead.
struct UpdatePrompts {
    std::function<void()> notice;
    std::function<void(bool forced)> install;
};

class AppUpdater {
public:
    static constexpr const char* kTag = "AppUpdater";
    static constexpr int kCheckIntervalMs = 300'000;
    static constexpr int kMaxDownloads = 3;  // downloads of one package whose digest never matches

    static AppUpdater& instance();

    QCoro::Task<void> startAutoUpdateChecker();
    QCoro::Task<void> checkUpdate();
    void initialize(const UpdatePackageInfo& info);
    void init();
    QCoro::Task<void> checkAndStartDownload();
    QCoro::Task<bool> downloadedLatestVersion();
    void clearCache();
    void cancelDownload();
    // Checks the file again, asks the exit guard, starts the installer and
    // ends the application. False (and the application runs on) when the
    // file is missing or altered, the guard refuses or the start fails.
    // A failed start, and no configured installer, are told in a toast.
    QCoro::Task<bool> installUpdate();

    // An installer command is configured: only then is a package worth
    // downloading (the catalogue offers installers to hand over, never a
    // program to run here). Otherwise updates come through the system's
    // packages, which the notice and the update window then say.
    static bool canStartInstaller();
    // "Version <name> is out; it comes through the system's packages", in
    // the interface language.
    static QString systemPackagesText(const QString& versionName);

    // The stored package; empty before the first initialize.
    const UpdatePackageInfo& package() const { return m_package; }
    AppUpdateData packageData() const;
    bool forceUpdate() const { return m_package.forceUpdate; }
    bool isDownloading() const { return m_isDownloading; }
    QString savePath() const { return m_savePath; }
    QString fileName() const { return m_fileName; }
    DownloadController* downloadController() const { return m_controller; }
    void setDownloadController(DownloadController* controller) { m_controller = controller; }

    // The notice: first the settings controller is registered unless one is
    // (the settings page then shows its values), through the hook that the
    // settings library sets; the window gets the shared DownloadController.
    void showUpdateNotice();
    // Set once, by the component's wiring (app/main); an empty function
    // takes it back.
    static void setSettingsRegistration(std::function<void()> registerSettings);
    // The prompt and the window to show; until they are handed over, a
    // notice or a non-forced install prompt is logged and shows nothing.
    // Handed over once, by the component's wiring; clearWindows takes them
    // back.
    static void setWindows(UpdateWindows windows);
    static void clearWindows();
    void showInstallPrompt(bool forced);

    // Seams for tests.
    void setPrompts(UpdatePrompts prompts);
    void setTimeouts(DownloadTimeouts timeouts) { m_timeouts = timeouts; }
    void setCurrentVersionForTesting(std::optional<QString> version) { m_currentVersionOverride = std::move(version); }
    // Forgets everything (stops the timer, cancels a download).
    void resetForTesting();

    // Pure rules, exposed for tests.
    // The current build is older than versionCode; false when either is no decimal.
    static bool isNewer(const QString& current, const QString& versionCode);
    // received / size, 1.0 when the size is 0 or less.
    static double progressFraction(qint64 received, qint64 size);
    // The time left for the rest at the speed so far, rounded to whole
    // seconds (halves away from zero); none when no speed is known yet.
    static std::optional<std::chrono::milliseconds> timeLeft(qint64 received, qint64 size, qint64 elapsedMs);
    // A package name that is one plain file name.
    static bool isSafePackageName(const QString& name);

    // The running build's number, "0" when it has none.
    QString currentVersion() const;

private:
    AppUpdater() = default;
    // The same package by every field that names its file and bytes.
    static bool isSamePackage(const UpdatePackageInfo& a, const UpdatePackageInfo& b);
    QCoro::Task<bool> fileIsValid(bool withLog);
    QCoro::Task<void> runDownloads();
    void onProgress(qint64 received, qint64 total);
    void rememberVersion();
    void promptWhenValid();
    void refuseEmptyPackage();
    QCoro::Task<void> installFromPrompt();

    UpdatePackageInfo m_package;
    bool m_initialized = false;
    bool m_nameRefused = false;
    QString m_fileName;
    QString m_savePath;
    QPointer<DownloadController> m_controller;
    bool m_isDownloading = false;
    qint64 m_downloadStartMs = 0;  // steady time: a wall-clock step must not skew the time left
    std::shared_ptr<DownloadCancelToken> m_cancelToken;
    quint64 m_generation = 0;
    std::unique_ptr<fw::ClockTimer> m_checkTimer;
    DownloadTimeouts m_timeouts;
    UpdatePrompts m_prompts;
    std::optional<QString> m_currentVersionOverride;
};
