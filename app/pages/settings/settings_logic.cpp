/*
 * Holds the state and actions behind the settings page: preferences, membership, update check and
 * download, feedback and sign-out. Observables carry the state to the page, and preferences are
 * written through as they change. An update runs from checkUpdate, which stores the server's
 * reply, to immediateUpdate, which builds the download from that reply. Actions that use the
 * controller after a wait hold a LifeGuard and stop once it has gone. logOut instead runs on
 * without the controller, since replacing the routes releases it.
 */
#include "app/pages/settings/settings_logic.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <memory>

#include "app/api/business_api.h"
#include "app/api/report/log_report_utils.h"
#include "app/components/toast_util.h"
#include "app/constants/routes.h"
#include "app/framework/callback_awaiter.h"
#include "app/framework/clock.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/models/update/download_controller.h"
#include "app/models/usb/device_state.h"
#include "app/packages/lib_account_api/account/account_vetra_sdk.h"
#include "app/packages/lib_account_api/device_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/preferences/pref_util.h"
#include "app/services/session/login_session_manager.h"
#include "app/services/update/app_updater.h"
#include "app/services/update/update_api.h"
#include "app/utils/check_utils.h"
#include "app/utils/log_util.h"
#include "app/utils/network_util.h"

namespace {

const char* kLogicTag = SettingsLogic::kTag;

// One flag for the whole process, not a member: the controller that starts a sign-out is released
// before it ends, and a new controller must still see it running.
bool& loggingOut() {
    static bool running = false;
    return running;
}

// Resolves on a later turn of the loop, never inside the caller's callback.
void resolveLater(const std::function<void(bool)>& resolve, bool value) {
    QTimer::singleShot(0, QCoreApplication::instance(), [resolve, value] { resolve(value); });
}

// Answers true once the call to the account service has ended; the service's result is not looked
// at.
QCoro::Task<void> tellAccountService(QString session, QString userId, std::function<void(bool)> resolve) {
    co_await AccountVetraSdk::instance().exitForLogout(session, userId);
    resolveLater(resolve, true);
}

// The account service's sign-out, whatever it answers; false when it did
// not answer within `ms` on the component's clock.
QCoro::Task<bool> exitForLogoutWithin(QString session, QString userId, int ms) {
    // The timer is shared between this coroutine and the start callback, so it lives as long as
    // either needs it.
    auto timer = std::shared_ptr<fw::ClockTimer>(fw::Clock::instance().createTimer());
    std::function<void(std::function<void(bool)>)> start = [timer, ms, session,
                                                            userId](std::function<void(bool)> resolve) {
        // The timer is started before the request, so the time limit covers the whole call.
        // Timeout brings false, the service's answer true.
        timer->start(ms, false, [resolve] { resolveLater(resolve, false); });
        fw::startTask(tellAccountService(session, userId, resolve), kLogicTag);
    };
    co_return co_await fw::awaitCallback<bool>(std::move(start));
}

// The local half of a sign-out. Touches no controller: replacing the routes
// releases the page that started it.
QCoro::Task<void> signOutLocally() {
    fw::Router::instance().replaceAll(route::auth);
    // Sorting and filter go back to fixed values, so the next account does not inherit them.
    PrefUtil::setValue<QString>(QStringLiteral("timeSort"), QStringLiteral("updateTime"));
    PrefUtil::setValue<QString>(QStringLiteral("fileTypeFilter"), QStringLiteral("all"));
    PrefUtil::setValue<bool>(QStringLiteral("isDesc"), true);
    // Clearing the user before the membership also changes the session that a pending getUserInfo
    // compares, so its late reply is dropped and cannot restore the old membership.
    UserInfo::instance().clear();
    LoginSessionManager::setMemberData(std::nullopt);
    co_await LoginSessionManager::clearSession();
}

}  // namespace

// Fills the observables from the stored preferences, where a missing value counts as off, and asks
// for the membership without waiting for it.
void SettingsLogic::onInit() {
    autoUpdate.set(PrefUtil::getValue<bool>(QStringLiteral("autoUpdate")).value_or(false));
    recorderIsRealSendToDevice.set(
        PrefUtil::getValue<bool>(QStringLiteral("recorderIsRealSendToDevice")).value_or(false));
    versionName.set(DeviceUtil::getVersionName());
    fw::startTask(getUserInfo(), kLogicTag);
}

void SettingsLogic::onReady() {
    autoUpdate.set(PrefUtil::getValue<bool>(QStringLiteral("autoUpdate")).value_or(false));
}

QCoro::Task<void> SettingsLogic::getUserInfo() {
    // Copied before the wait, to be compared with the session in force when the reply arrives.
    const std::optional<QString> session = UserInfo::instance().session;
    const auto reply = co_await BusinessApi::getUserMembershipInfo();
    // Signed out meanwhile: the next account must not see this membership.
    if (UserInfo::instance().session != session) co_return;
    if (!reply) co_return;  // an error leaves the membership shown as it is
    LoginSessionManager::setMemberData(reply.value().data);
}

QCoro::Task<void> SettingsLogic::setAutoUpdate(bool value) {
    autoUpdate.set(value);
    // The choice is stored before the checker is started below, so code that reads the preference
    // from then on finds the new value.
    PrefUtil::setValue<bool>(QStringLiteral("autoUpdate"), value);
    LogReportUtils::settingReportLog(value ? QStringLiteral("FD2508006001") : QStringLiteral("FD2508006002"));
    // Switching off stops nothing: the periodic check goes on and notifies.
    if (value) fw::startTask(AppUpdater::instance().startAutoUpdateChecker(), kLogicTag);
    co_return;
}

void SettingsLogic::setRecorderIsRealSendToDevice(bool value) {
    recorderIsRealSendToDevice.set(value);
    PrefUtil::setValue<bool>(QStringLiteral("recorderIsRealSendToDevice"), value);
}

QCoro::Task<void> SettingsLogic::checkUpdate() {
    fw::LifeGuard guard(this);
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!guard) co_return;
    if (!online) {
        ToastUtil::showWarning(QStringLiteral("无网络，请检查网络后重试"));
        co_return;
    }
    LogReportUtils::settingReportLog(QStringLiteral("FD2508006003"));
    // Set only after the network test, so an offline press leaves the status shown before.
    versionStatus.set(VersionStatus::check);
    AppUpdateResponse response = co_await UpdateApi::checkUpdate();
    if (!guard) co_return;
    // The reply is stored before the status changes: the version row is
    // rebuilt on the status and reads the new code from the stored reply.
    if (response.code == QLatin1String("300012")) {
        latestResponse = std::move(response);
        versionStatus.set(VersionStatus::noUpdate);
        co_return;
    }
    if (response.code != QLatin1String("000000")) {
        // The message is copied out first, because the next line moves the whole response away.
        const QString message = response.message;
        latestResponse = std::move(response);
        versionStatus.set(VersionStatus::checkFail);
        ToastUtil::showWarning(message);
        co_return;
    }
    // A successful reply can still lack package data, or name a version that is not newer than the
    // running one; both end as noUpdate.
    const std::optional<AppUpdateData> latest = UpdateApi::getLatestAppData(response);
    if (!latest) {
        versionStatus.set(VersionStatus::noUpdate);
        co_return;
    }
    AppUpdater& updater = AppUpdater::instance();
    const QString current = updater.currentVersion();
    LogUtil::info(kLogicTag, "current version: " + current + ", latest version: " + latest->newAppVer);
    if (!AppUpdater::isNewer(current, latest->newAppVer)) {
        versionStatus.set(VersionStatus::noUpdate);
        co_return;
    }
    UpdatePackageInfo info = UpdatePackageInfo::from(*latest);
    info.autoUpdate = PrefUtil::getValue<bool>(QStringLiteral("autoUpdate")).value_or(false);
    // The updater gets the package first, since the question whether it is already downloaded
    // takes no argument.
    updater.initialize(info);
    const bool downloaded = co_await updater.downloadedLatestVersion();
    if (!guard) co_return;
    latestResponse = std::move(response);
    versionStatus.set(downloaded ? VersionStatus::downloaded : VersionStatus::hasUpdate);
    // A forced update starts downloading without a tap from the user. It is not awaited, so
    // checkUpdate ends while the download goes on.
    if (info.forceUpdate) fw::startTask(updater.checkAndStartDownload(), kLogicTag);
}

std::optional<AppUpdateData> SettingsLogic::getLatestVersionData() const {
    if (!latestResponse) return std::nullopt;
    return UpdateApi::getLatestAppData(*latestResponse);
}

// Starts the download the user asked for, using the reply kept by checkUpdate; it makes no new
// check and does nothing when no package data is stored.
QCoro::Task<void> SettingsLogic::immediateUpdate() {
    fw::LifeGuard guard(this);
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!guard) co_return;
    if (!online) {
        ToastUtil::showWarning(QStringLiteral("网络连接失败，请检查网络"));
        co_return;
    }
    DownloadController* controller = DownloadController::shared();
    const std::optional<AppUpdateData> latest = getLatestVersionData();
    if (!latest) co_return;
    UpdatePackageInfo info = UpdatePackageInfo::from(*latest);
    // Overrides what the server's reply says about forcing. This and the shared controller have to
    // be set before initialize, because checkAndStartDownload takes no arguments.
    info.forceUpdate = false;
    info.downloadController = controller;
    AppUpdater::instance().initialize(info);
    fw::startTask(AppUpdater::instance().checkAndStartDownload(), kLogicTag);
}

QCoro::Task<void> SettingsLogic::install() { co_await AppUpdater::instance().installUpdate(); }

void SettingsLogic::cancelDownload() { AppUpdater::instance().cancelDownload(); }

// The order decides when a text passes several checks: a number accepted both as a phone number
// and as a QQ number counts as a phone number.
InputType SettingsLogic::_detectInputType(const QString& contact) {
    const QString trimmed = contact.trimmed();
    if (CheckUtils::isEmail(trimmed)) return InputType::email;
    if (CheckUtils::isPhoneNumber(trimmed)) return InputType::phone;
    if (CheckUtils::isQQ(trimmed)) return InputType::qq;
    return InputType::error;
}

// Sends one feedback and answers true only when the server accepts it, which is what lets the
// dialog close. The contact fills exactly one of email, phone and qq; one that fits none ends the
// call before the network is used.
QCoro::Task<bool> SettingsLogic::feedback(QString questionType, QString content, QString contact) {
    fw::LifeGuard guard(this);
    FeedbackRequest request;
    request.version = versionName();
    request.suggestType = questionType;
    request.content = content;
    switch (_detectInputType(contact)) {
        case InputType::email:
            request.email = contact;
            break;
        case InputType::phone:
            request.phone = contact;
            break;
        case InputType::qq:
            request.qq = contact;
            break;
        case InputType::error:
            ToastUtil::showWarning(QStringLiteral("请输入正确的联系方式"));
            co_return false;
    }
    // The serial number is optional: without a device state or a selected device the request goes
    // out with sn as it was.
    if (DeviceState* devices = DeviceState::find()) {
        if (const auto device = devices->selectedDevice()) request.sn = QString::fromStdString(device->sn);
    }
    request.hardwareType = QStringLiteral("OS1");
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!guard) co_return false;
    if (!online) {
        ToastUtil::showWarning(QStringLiteral("网络连接失败，请检查网络"));
        co_return false;
    }
    const auto reply = co_await BusinessApi::feedback(request);
    if (!guard) co_return false;
    if (!reply) {
        // No answer: HttpUtil has logged why; nothing to tell the user.
        LogUtil::info(kLogicTag, QStringLiteral("feedback not sent: no answer"));
        co_return false;
    }
    if (reply.value().code == QLatin1String("000000")) {
        ToastUtil::showSuccess(QStringLiteral("提交成功"));
        co_return true;
    }
    ToastUtil::showWarning(QStringLiteral("提交失败"));
    co_return false;
}

// Returns the registration as a function, so the controller is created only when that function
// runs; the registry then owns it.
std::function<void()> SettingsLogic::settingsRegistration() {
    return [] { fw::Registry::instance().put(std::make_unique<SettingsLogic>()); };
}

bool SettingsLogic::isLoggingOut() { return loggingOut(); }

// Tells the account service, waits at most kLogoutWaitMs for it, then signs out locally whether it
// answered or not. No member is used after the first wait, as the controller may be gone by then.
QCoro::Task<void> SettingsLogic::logOut() {
    const std::optional<QString> session = UserInfo::instance().session;
    const std::optional<QString> userId = UserInfo::instance().userId;
    if (!session || !userId || loggingOut()) co_return;
    // Set before the first wait, so a second call returns at the test above; cleared only when the
    // local sign-out has finished.
    loggingOut() = true;
    const bool answered = co_await exitForLogoutWithin(*session, *userId, kLogoutWaitMs);
    if (!answered) LogUtil::info(kLogicTag, QStringLiteral("sign-out: no answer from the account service, going on"));
    co_await signOutLocally();
    loggingOut() = false;
}

// Formats the day in the local time zone, so one timestamp can give different days on differently
// set machines. Month and day are padded to two digits: month 3 and day 7 become "03" and "07". An
// empty value gives a fixed far date.
QString SettingsLogic::formatTimestamp(std::optional<qint64> ms) {
    if (!ms) return QStringLiteral("2099年12月31日");
    const QDate date = QDateTime::fromMSecsSinceEpoch(*ms).date();
    return QString::number(date.year()) + '-' + QStringLiteral("%1").arg(date.month(), 2, 10, QChar('0')) + '-' +
           QStringLiteral("%1").arg(date.day(), 2, 10, QChar('0'));
}

#include "moc_settings_logic.cpp"
