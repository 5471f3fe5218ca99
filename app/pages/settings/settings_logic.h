#pragma once
// The settings page's controller: its two switches (mirrors of the
// preferences "autoUpdate" and "recorderIsRealSendToDevice"), the software-
// update row's state, the manual update check and the hand-over of a
// download or an install to the update manager, the membership refresh, the
// feedback submission and the sign-out. Registered by the settings page or
// by the update notice, whichever comes first; it belongs to the route that
// was current then. UI thread only; nothing blocks; every flow checks its
// LifeGuard after each wait. Logs under "SettingsLogic"; never a contact, a
// feedback text or a session.

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/framework/controller.h"
#include "app/framework/observable.h"
#include "app/models/update/update_records.h"

enum class VersionStatus { normal, check, checkFail, noUpdate, hasUpdate, downloaded };

// How a feedback contact reads.
enum class InputType { email, phone, qq, error };

class SettingsLogic : public fw::Controller {
    Q_OBJECT
public:
    static constexpr const char* kTag = "SettingsLogic";
    // How long a sign-out waits for the account service before it goes on
    // locally.
    static constexpr int kLogoutWaitMs = 5000;

    fw::Observable<bool> autoUpdate{false};
    fw::Observable<bool> recorderIsRealSendToDevice{false};
    fw::Observable<VersionStatus> versionStatus{VersionStatus::normal};
    fw::Observable<QString> versionName{QString()};
    // The reply of the last manual check that was kept.
    std::optional<AppUpdateResponse> latestResponse;

    void onInit() override;
    void onReady() override;

    QCoro::Task<void> getUserInfo();
    QCoro::Task<void> setAutoUpdate(bool value);
    void setRecorderIsRealSendToDevice(bool value);
    QCoro::Task<void> checkUpdate();
    std::optional<AppUpdateData> getLatestVersionData() const;
    QCoro::Task<void> immediateUpdate();
    QCoro::Task<void> install();
    void cancelDownload();
    // True when the service accepted the feedback; shows its own toasts.
    QCoro::Task<bool> feedback(QString questionType, QString content, QString contact);
    // Signs out: the account service is told (waited for at most
    // kLogoutWaitMs), then "/auth" replaces every route, the file library's
    // sort and filter are reset and the stored session, the user record and
    // the membership are cleared. The local steps run to the end even though
    // the new routes release this controller. Nothing happens without a
    // session, or while another sign-out runs.
    QCoro::Task<void> logOut();
    static bool isLoggingOut();

    // What the update notice does first (AppUpdater::setSettingsRegistration,
    // set by the component's wiring): register a controller when none is
    // registered, so the settings page opened afterwards shows the same
    // values.
    static std::function<void()> settingsRegistration();

    static InputType _detectInputType(const QString& contact);
    // "2099年12月31日" for none, else the local date as "<year>-MM-dd".
    static QString formatTimestamp(std::optional<qint64> ms);
};
