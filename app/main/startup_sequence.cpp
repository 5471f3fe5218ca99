#include "app/main/startup_sequence.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QTimer>

#include <cerrno>
#include <exception>
#include <memory>

#include "app/api/report/log_report_utils.h"
#include "app/api/service_settings.h"
#include "app/components/toast_util.h"
#include "app/config/config.h"
#include "app/config/theme_util.h"
#include "app/constants/routes.h"
#include "app/framework/callback_awaiter.h"
#include "app/framework/clock.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/main/system_info.h"
#include "app/models/language/trans_language.h"
#include "app/models/quarn/quarn_util.h"
#include "app/packages/lib_account_api/account/account_vetra_sdk.h"
#include "app/preferences/pref_util.h"
#include "app/router/app_pages.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/host/native_application_util.h"
#include "app/services/recording/recording_recovery.h"
#include "app/services/session/login_session_manager.h"
#include "app/services/trans/trans_task_manager.h"
#include "app/services/update/app_updater.h"
#include "app/services/usb/usb_service.h"
#include "app/store/store.h"
#include "app/utils/date_util.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "app/utils/monitor_service.h"

namespace {

using StepResult = engine::Result<bool>;

StepResult ok() { return StepResult::ok(true); }

// A step whose work is synchronous.
StartupStep step(const char* name, std::function<StepResult()> work) {
    return StartupStep{QString::fromLatin1(name),
                       [work = std::move(work)]() -> QCoro::Task<StepResult> { co_return work(); }};
}

std::vector<std::function<void()>>& postFrameCallbacks() {
    static std::vector<std::function<void()>> callbacks;
    return callbacks;
}

}  // namespace

QCoro::Task<engine::Result<bool>> StartupSequence::run() {
    for (const StartupStep& s : m_steps) {
        StepResult result = StepResult::fail("no result");
        try {
            result = co_await s.run();
        } catch (const std::exception& e) {
            result = StepResult::fail(e.what());
        } catch (...) {
            result = StepResult::fail("unknown error");
        }
        if (!result) co_return StepResult::fail(s.name.toStdString() + ": " + result.error());
    }
    co_return ok();
}

std::vector<StartupStep> StartupSequence::standardSteps() {
    return {
        // Qt carries the data of every locale; date formats need no loading.
        step("dateFormatting", [] { return ok(); }),
        // What the start changes (the defaults, a first start's date) goes to
        // the file in one synced write once the first frame is drawn: the
        // values are in memory from here on, and the frame does not wait for
        // the disk. A start that fails or ends before its first frame writes
        // them as it ends (AppMain).
        step("preferences",
             [] {
                 // A change the disk refused is said where the user made it;
                 // the store keeps trying until it is in the file.
                 PrefUtil::setWriteFailureNotice([](const QString& reason) {
                     const int error = FileUtil::writeErrorOf(reason.toStdString()).value_or(EIO);
                     ToastUtil::showWarning(AppLocalizations::current().preferencesNotSaved(error));
                 });
                 if (!PrefUtil::initPref(/*keepWritesHeld=*/true))
                     return StepResult::fail("the preference store is already open");
                 startup::addPostFrameCallback([] { PrefUtil::releaseWrites(); });
                 return ok();
             }),
        step("logging",
             [] {
                 LogUtil::init(FileUtil::getApplicationLogPath(), Config::logEnable());
                 return ok();
             }),
        step("store",
             [] {
                 Store::init();
                 return ok();
             }),
        step("firstLaunch",
             [] {
                 startup::checkFirstLaunch();
                 return ok();
             }),
        StartupStep{QStringLiteral("database"),
                    []() -> QCoro::Task<StepResult> {
                        const quarn::Status opened =
                            co_await QuarnUtil::initQuarn(PrefUtil::getValue<QString>("supportPath").value_or(""));
                        co_return opened ? ok() : StepResult::fail(opened.error());
                    }},
        // Before anything reads a project: a rename that an earlier process
        // did not live to finish is undone (or, once stored, finished).
        StartupStep{QStringLiteral("interruptedRenames"),
                    []() -> QCoro::Task<StepResult> {
                        const quarn::Status settled = co_await QuarnUtil::finishInterruptedRenames();
                        co_return settled ? ok() : StepResult::fail(settled.error());
                    }},
        // Then a delete an earlier process did not live to finish is
        // finished: its folder goes, then its records.
        StartupStep{QStringLiteral("interruptedDeletes"),
                    []() -> QCoro::Task<StepResult> {
                        const quarn::Status settled = co_await QuarnUtil::finishInterruptedDeletes();
                        co_return settled ? ok() : StepResult::fail(settled.error());
                    }},
        // Recordings a killed process or a failed save left incomplete are
        // finished before anything lists them; never fails the start.
        StartupStep{QStringLiteral("recordingRecovery"),
                    []() -> QCoro::Task<StepResult> {
                        const live::RecordingRecovery::Outcome outcome = co_await live::RecordingRecovery::run();
                        if (outcome.recovered > 0) {
                            const int count = outcome.recovered;
                            startup::addPostFrameCallback([count] {
                                ToastUtil::showSuccess(AppLocalizations::current().recordingsRecovered(count),
                                                       std::chrono::seconds(5));
                            });
                        }
                        // Kept for the next start, and the user knows it and why.
                        if (outcome.failed > 0) {
                            const int count = outcome.failed;
                            const bool diskFull = outcome.diskFull;
                            startup::addPostFrameCallback([count, diskFull] {
                                const AppLocalizations& l = AppLocalizations::current();
                                ToastUtil::showWarning(
                                    l.recordingsNotRecovered(count, l.recoveryFailureReason(diskFull)),
                                    std::chrono::seconds(8));
                            });
                        }
                        co_return ok();
                    }},
        step("language",
             [] {
                 startup::findLanguage(QLocale::system().name());
                 return ok();
             }),
        StartupStep{QStringLiteral("nativeApplication"),
                    []() -> QCoro::Task<StepResult> {
                        const NativeInitTexts t = nativeInitTexts(AppLocalizations::current().isChinese());
                        co_return co_await NativeApplicationUtil::init(t.appName, t.about, t.update, t.settings, t.open,
                                                                       t.exit);
                    }},
        // Replaces the host's recorder controller; only a channel error stops
        // the start (an answer of false is logged and the start goes on).
        StartupStep{QStringLiteral("audio"),
                    []() -> QCoro::Task<StepResult> {
                        const auto inited = co_await NativeAudioUtil::init();
                        if (!inited) co_return StepResult::fail(inited.error());
                        if (!inited.value()) LogUtil::warning("main", "the host's audio init answered false");
                        co_return ok();
                    }},
        step("theme",
             [] {
                 ThemeUtil::buildTheme();
                 return ok();
             }),
        // The two speech-language lists; a broken list ends the start, naming
        // the asset and the fault.
        StartupStep{QStringLiteral("speechLanguages"),
                    []() -> QCoro::Task<StepResult> { co_return co_await TransLanguageUtil::instance().initialize(); }},
        // The offline transcription queue: its first run starts here and is
        // not awaited; it takes only a signed-in user's tasks.
        StartupStep{QStringLiteral("offlineQueue"),
                    []() -> QCoro::Task<StepResult> {
                        co_await TransTaskManager::instance().init();
                        co_return ok();
                    }},
        // Starts the host's port monitor (present recorders attach), selects a
        // lone recorder and schedules the reset of transfers left running.
        StartupStep{QStringLiteral("usb"),
                    []() -> QCoro::Task<StepResult> { co_return co_await UsbService::instance().init(); }},
        // One set of options from the configuration; a missing account key
        // (when an application id is set) ends the start, naming the key.
        StartupStep{QStringLiteral("accountClient"),
                    []() -> QCoro::Task<StepResult> {
                        co_return co_await AccountVetraSdk::instance().init(
                            startup::accountConfigOptions(ServiceSettings::current()));
                    }},
        step("updateCheck",
             [] {
                 // After the first frame and not awaited: a check never holds up the start.
                 startup::addPostFrameCallback(
                     [] { fw::startTask(AppUpdater::instance().startAutoUpdateChecker(), "main"); });
                 return ok();
             }),
        step("monitor",
             [] {
                 MonitorService::actuator(Config::logEnable(), FileUtil::getApplicationLogPath());
                 return ok();
             }),
        step("systemInfo",
             [] {
                 startup::logSystemInfo();
                 return ok();
             }),
    };
}

NativeInitTexts nativeInitTexts(bool chinese) {
    if (chinese) return {"Corvane录音笔", "关于我们", "更新", "设置", "打开", "退出"};
    return {"smart recorder", "About Us", "update", "set up", "open", "exit"};
}

namespace startup {

bool checkFirstLaunch() {
    if (PrefUtil::getValue<QString>("firstStartUpTIme")) return false;
    // Not awaited: the report posts from its own worker and never fails the
    // start. It leaves once the first frame is drawn, since gathering its
    // device facts and bringing up OpenSSL on its thread held that frame up.
    addPostFrameCallback([] { LogReportUtils::firstStartupReportLog(); });
    PrefUtil::setValue<QString>("firstStartUpTIme", DateUtil::formatDate(fw::Clock::instance().now()));
    return true;
}

void findLanguage(const QString& systemLocaleName) {
    const Language language =
        resolveLanguage(PrefUtil::getValue<QString>("language").value_or("system"), systemLocaleName);
    const QString code = languageCode(language);
    const QLocale locale(AppLocalizationsDelegate::languageOf(code));
    QLocale::setDefault(locale);
    if (auto l = AppLocalizationsDelegate::load(code)) AppLocalizations::setCurrent(*l);
    loadToolkitTranslations(locale);
}

bool loadToolkitTranslations(const QLocale& locale) {
    // Qt's own dialogs (the folder dialog) speak the interface's language:
    // its texts are simplified Chinese whatever the region, so Chinese takes
    // the zh_CN catalogue; English needs none.
    static std::unique_ptr<QTranslator> installed;
    if (installed) QCoreApplication::removeTranslator(installed.get());
    installed.reset();
    if (locale.language() != QLocale::Chinese) return true;
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        LogUtil::warning("main", "Qt's translations are not installed in " + folder);
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}

QCoro::Task<QString> getInitialRoute() {
    // Development seam: SONVALE_FIRST_ROUTE may name the first route and
    // skips automatic sign-in (for looking at a page without an account).
    const QString wanted = qEnvironmentVariable("SONVALE_FIRST_ROUTE");
    if (!wanted.isEmpty()) {
        if (AppPages::find(wanted)) co_return wanted;
        LogUtil::warning("main", "SONVALE_FIRST_ROUTE is not a route and is ignored: " + wanted);
    }
    // Bounded by the account client's connect probe and overall deadline.
    const bool signedIn = co_await LoginSessionManager::tryAutoLogin();
    co_return signedIn ? route::home : route::auth;
}

namespace {

// Whichever comes first, the route or the end of the wait, is the first
// route; a route found after the wait goes to `later`.
struct RouteRace {
    std::optional<QString> early;          // found before anyone waited
    std::function<void(QString)> resolve;  // set while the start waits
    bool waitEnded = false;
    std::function<void(QString)> later;
};

QCoro::Task<void> settleInitialRoute(std::shared_ptr<RouteRace> race) {
    const QString route = co_await getInitialRoute();
    if (race->resolve) {
        auto resolve = std::move(race->resolve);
        race->resolve = nullptr;
        resolve(route);
    } else if (race->waitEnded) {
        if (race->later) race->later(route);
    } else {
        race->early = route;
    }
}

}  // namespace

QCoro::Task<QString> initialRouteWithin(int waitMs, std::function<void(QString)> later) {
    auto race = std::make_shared<RouteRace>();
    race->later = std::move(later);
    fw::startTask(settleInitialRoute(race), "main");
    std::function<void(std::function<void(QString)>)> wait = [race, waitMs](std::function<void(QString)> resolve) {
        if (race->early) {
            resolve(*race->early);
            return;
        }
        race->resolve = std::move(resolve);
        QTimer::singleShot(waitMs, qApp, [race] {
            if (!race->resolve) return;
            auto resolve = std::move(race->resolve);
            race->resolve = nullptr;
            race->waitEnded = true;
            LogUtil::info("main", "automatic sign-in goes on behind the sign-in screen");
            resolve(route::auth);
        });
    };
    co_return co_await fw::awaitCallback<QString>(std::move(wait));
}

ConfigOptions accountConfigOptions(const ServiceSettings& settings) {
    const auto set = [](const QString& value) {
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    ConfigOptions options;
    options.url = set(settings.accountHost);
    options.accessKeyId = set(settings.accessKeyId);
    options.accessKeySecret = set(settings.accessKeySecret);
    options.requestBase.appId = settings.accountAppId;
    return options;
}

void logSystemInfo() {
    // Gathering the facts reads files and asks the system, which the first
    // frame does not wait for; the block still names the start's time.
    const QDateTime startTime = fw::Clock::instance().now();
    addPostFrameCallback([startTime] {
        try {
            LogUtil::info("main", buildSystemInfoBlock(gatherSystemFacts(), startTime));
        } catch (...) {
            // The block is a courtesy; gathering it must never stop the start.
        }
    });
}

void addPostFrameCallback(std::function<void()> callback) { postFrameCallbacks().push_back(std::move(callback)); }

void runPostFrameCallbacks() {
    auto callbacks = std::move(postFrameCallbacks());
    postFrameCallbacks().clear();
    for (auto& callback : callbacks) callback();
}

}  // namespace startup
