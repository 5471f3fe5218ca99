/*
 * Tells the host how to set itself up, then turns the host's calls into coroutines that end the
 * program only after the exit guard agrees. Both guarded routes, the chosen exit and the window
 * close, meet in exitAgreed, which flushes the log and sends "eventByExit" through
 * exitApplication. Two flags in one shared state keep the routes apart: exitInProgress bars both
 * of them, closeQuestionOpen bars only another window close.
 */
#include "app/services/host/native_application_util.h"

#include "app/config/config.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/services/host/host_channel.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "engine/method_channel.h"

namespace {

using engine::EncodableMap;
using engine::EncodableValue;

struct ApplicationState {
    ApplicationState() {
        guard.setFailureLog(
            [](const QString& error) { LogUtil::warning(NativeApplicationUtil::kTag, "exit guard failed: " + error); });
    }
    ExitGuard guard;
    // Set from the moment a chosen exit starts asking the guard until it is refused or the host
    // fails. After a success it stays set.
    bool exitInProgress = false;
    bool closeQuestionOpen = false;
};

// Built at first use, so the guard does not depend on the order in which other files' statics are
// set up.
ApplicationState& state() {
    static ApplicationState s;
    return s;
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

QCoro::Task<engine::Result<bool>> NativeApplicationUtil::init(const QString& applicationName, const QString& about,
                                                              const QString& update, const QString& settings,
                                                              const QString& open, const QString& exit) {
    const bool logEnable = Config::logEnable();
    const QString logPath = FileUtil::getNativeLogPath();
    LogUtil::info(kTag, "init, logPath: " + logPath);
    EncodableMap arguments{
        {"logPath", utf8(logPath)},
        {"logEnable", logEnable},
        {"applicationName", utf8(applicationName)},
        {"menuAbout", utf8(about)},
        {"menuUpdate", utf8(update)},
        {"menuSettings", utf8(settings)},
        {"menuOpen", utf8(open)},
        {"menuExit", utf8(exit)},
        {"menuAboutCopyrightTip", std::string(kCopyrightTip)},
        {"language", utf8(AppLocalizations::current().localeName())},
    };
    // The texts taken by reference are copied into the map before this await; read after it, they
    // could already be gone with the caller.
    const engine::MethodReply reply = co_await HostChannel::call(kChannel, "init", std::move(arguments));
    if (!reply.isSuccess())
        co_return engine::Result<bool>::fail("init: " + HostChannel::failureText(reply).toStdString());
    installHostHandler();
    co_return engine::Result<bool>::ok(true);
}

void NativeApplicationUtil::installHostHandler() {
    engine::BinaryMessenger* messenger = HostChannel::messenger();
    // init has waited for the host's reply since its call went out, so the messenger may have been
    // unbound by now.
    if (!messenger) return;
    engine::MethodChannel(messenger, kChannel)
        .setMethodCallHandler([](const engine::MethodCall& call, engine::MethodResult result) {
            // The host waits for no answer; every call gets null at once.
            result.success();
            // The handlers run as tasks of their own, so this callback does not wait for the
            // guard's questions. A method that matches none of the three names is answered and
            // otherwise ignored.
            if (call.method == "menuOnExit") fw::startTask(onMenuExit(), kTag);
            if (call.method == "eventByShutdown") fw::startTask(onShutdownEvent(), kTag);
            if (call.method == "windowOnClose") fw::startTask(onWindowClose(), kTag);
        });
}

QCoro::Task<void> NativeApplicationUtil::onMenuExit() {
    LogUtil::info(kTag, "onExit menu clicked");
    // With an empty last step the guard's answer is the only condition.
    co_await exitThroughGuard({});
}

QCoro::Task<void> NativeApplicationUtil::onShutdownEvent() {
    LogUtil::info(kTag, "eventByShutdown received");
    co_await exitThroughGuard({});
}

QCoro::Task<void> NativeApplicationUtil::onWindowClose() {
    LogUtil::info(kTag, "windowOnClose received");
    co_await exitAfterWindowClose();
}

QCoro::Task<bool> NativeApplicationUtil::exitAfterWindowClose() {
    ApplicationState& s = state();
    if (s.exitInProgress || s.closeQuestionOpen) {
        LogUtil::info(kTag, "exit already in progress, request ignored");
        co_return false;
    }
    // Marks the question without claiming the exit: exitThroughGuard looks only at exitInProgress,
    // so a tray exit or a shutdown still gets through while the user is being asked.
    s.closeQuestionOpen = true;
    const bool allowed = co_await s.guard.allowExit(ExitGuard::Request::windowClosed);
    s.closeQuestionOpen = false;
    if (s.exitInProgress) co_return false;  // a chosen exit took over meanwhile
    if (!allowed) {
        LogUtil::info(kTag, "exit cancelled, the application keeps running");
        co_return false;
    }
    co_return co_await exitAgreed();
}

QCoro::Task<bool> NativeApplicationUtil::exitThroughGuard(std::function<bool()> lastStep) {
    ApplicationState& s = state();
    if (s.exitInProgress) {
        LogUtil::info(kTag, "exit already in progress, request ignored");
        co_return false;
    }
    // Set before the first await, so a second request that arrives while the guard is still
    // deciding is turned away.
    s.exitInProgress = true;
    // The last step runs only once the guard has agreed, and an empty one counts as agreement.
    // Either refusal clears the flag, so that a later exit can try again.
    if (!co_await s.guard.allowExit() || (lastStep && !lastStep())) {
        LogUtil::info(kTag, "exit cancelled, the application keeps running");
        s.exitInProgress = false;
        co_return false;
    }
    co_return co_await exitAgreed();
}

QCoro::Task<bool> NativeApplicationUtil::exitAgreed() {
    ApplicationState& s = state();
    // Already true when coming from exitThroughGuard; a window close arrives here with it still
    // false.
    s.exitInProgress = true;
    const auto exited = co_await exitApplication();
    if (!exited) {
        LogUtil::error(kTag, QString::fromStdString(exited.error()));
        // The process lives on after a failed call, and a flag left set would block every later
        // exit.
        s.exitInProgress = false;
        co_return false;
    }
    // Otherwise the host is ending the process; the flag stays set.
    co_return true;
}

QCoro::Task<engine::Result<std::optional<QString>>> NativeApplicationUtil::getResourceUsage() {
    using R = engine::Result<std::optional<QString>>;
    const engine::MethodReply reply = co_await HostChannel::call(kChannel, "getResourceUsage");
    if (!reply.isSuccess()) co_return R::fail("getResourceUsage: " + HostChannel::failureText(reply).toStdString());
    // A reply of another type gives null here and becomes a success without text, which is not the
    // same as a failed Result.
    const std::string* text = reply.value.getIf<std::string>();
    co_return R::ok(text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt);
}

MonitorService::UsageSource NativeApplicationUtil::monitorUsageSource() {
    return []() -> QCoro::Task<MonitorService::Usage> { co_return co_await getResourceUsage(); };
}

QCoro::Task<engine::Result<bool>> NativeApplicationUtil::exitApplication() {
    // The host ends the process right after it answers; nothing buffered may stay behind.
    LogUtil::flush();
    const engine::MethodReply reply = co_await HostChannel::call(kChannel, "eventByExit");
    if (!reply.isSuccess())
        co_return engine::Result<bool>::fail("eventByExit: " + HostChannel::failureText(reply).toStdString());
    co_return engine::Result<bool>::ok(true);
}

ExitGuard& NativeApplicationUtil::exitGuard() { return state().guard; }

bool NativeApplicationUtil::exitInProgress() { return state().exitInProgress; }

bool NativeApplicationUtil::closeQuestionOpen() { return state().closeQuestionOpen; }

// Assigns into the existing object, so references handed out by state() and exitGuard() stay
// valid.
void NativeApplicationUtil::resetForTesting() { state() = ApplicationState{}; }
