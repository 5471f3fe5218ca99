/*
 * Polls the account service on a repeating timer and signs the user out once the service reports
 * the session as ended. Each tick starts its own check, so a slow reply can overlap the next one;
 * check() decides which of them may act. forceSignOut() stops the timer, so checking resumes only
 * after another start().
 */
#include "app/services/session/session_checker.h"

#include "app/constants/routes.h"
#include "app/framework/callback_awaiter.h"
#include "app/framework/checks.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/packages/lib_account_api/account/account_vetra_sdk.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/services/session/login_session_manager.h"
#include "app/services/usb/transfer_file_manage.h"
#include "app/store/store.h"
#include "app/utils/log_util.h"

namespace {

const char* kCheckerTag = LoginSessionManager::kTag;

// Waits `ms` on the component's clock.
QCoro::Task<void> pause(int ms) {
    // A shared_ptr because std::function needs a copyable callable; the copy held here keeps the
    // timer alive until it fires.
    auto timer = std::shared_ptr<fw::ClockTimer>(fw::Clock::instance().createTimer());
    std::function<void(std::function<void(bool)>)> start = [timer, ms](std::function<void(bool)> resolve) {
        timer->start(ms, false, [resolve] { resolve(true); });
    };
    co_await fw::awaitCallback<bool>(std::move(start));
}

}  // namespace

SessionChecker& SessionChecker::instance() {
    fw::assertUiThread("SessionChecker::instance");
    static SessionChecker checker;
    return checker;
}

void SessionChecker::start() {
    m_timer = fw::Clock::instance().createTimer();
    m_timer->start(kIntervalMs, true, [this] { fw::startTask(check(), kCheckerTag); });
}

bool SessionChecker::isRunning() const { return m_timer && m_timer->isActive(); }

void SessionChecker::resetForTesting() {
    m_timer.reset();
    m_signingOut = false;
}

QCoro::Task<bool> SessionChecker::_pwdChanged(std::optional<QString> session, std::optional<QString> userId) {
    // With nobody signed in there is nothing to check, so no request goes out.
    if (!session || !userId) co_return false;
    const AccountResult result = co_await AccountVetraSdk::instance().checkSession(*session, *userId);
    // Any other code, or a reply without one, counts as still signed in, so a dropped connection
    // doesn't sign the user out.
    co_return result.value(QStringLiteral("code")).toString() == QLatin1String("020002");
}

QCoro::Task<void> SessionChecker::check() {
    // Copied before the await, so the session that was checked can be compared with the current
    // one afterwards.
    const std::optional<QString> session = UserInfo::instance().session;
    const bool ended = co_await _pwdChanged(session, UserInfo::instance().userId);
    if (!ended) co_return;
    // Overlapping checks may both hear "020002": the second one finds a
    // sign-out running, or a session that is no longer the one it checked
    // (signed out, or a new sign-in), and leaves it alone.
    if (m_signingOut || UserInfo::instance().session != session) co_return;
    co_await forceSignOut();
}

QCoro::Task<void> SessionChecker::forceSignOut() {
    // Set before the first co_await, so an overlapping check already sees it.
    m_signingOut = true;
    LogUtil::info(kCheckerTag, "session expired, signing out");
    if (m_timer) m_timer->stop();
    if (auto bus = fw::Registry::instance().find<SessionEventBus>()) bus->notifySessionExpired();
    co_await pause(kSignOutPauseMs);
    co_await LoginSessionManager::clearSession();
    UserInfo::instance().clear();
    LoginSessionManager::setMemberData(std::nullopt);
    // Started without being awaited: the route change doesn't wait for the transfers to end.
    fw::startTask(TransferFileManage::instance().abortAllTasks(), kCheckerTag);
    fw::Router::instance().replaceAll(route::auth);
    m_signingOut = false;
}
