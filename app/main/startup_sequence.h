#pragma once
// The start-up sequence: a fixed table of named, awaited steps that run
// strictly one after another; the first step that fails ends it, and its
// name and error come back as the result's error. UI thread only; never
// blocks the loop beyond a step's own small synchronous work.

#include <QString>

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/packages/lib_account_api/account/entity/config_options.h"
#include "engine/result.h"

class QLocale;
struct ServiceSettings;

struct StartupStep {
    QString name;
    std::function<QCoro::Task<engine::Result<bool>>()> run;
};

class StartupSequence {
public:
    explicit StartupSequence(std::vector<StartupStep> steps) : m_steps(std::move(steps)) {}

    // The steps of the component's start-up, in order.
    static std::vector<StartupStep> standardSteps();

    // Runs every step; fails with "<step name>: <error>" at the first failure.
    QCoro::Task<engine::Result<bool>> run();

    const std::vector<StartupStep>& steps() const { return m_steps; }

private:
    std::vector<StartupStep> m_steps;
};

// The texts handed to the host with the application channel's "init".
struct NativeInitTexts {
    QString appName, about, update, settings, open, exit;
};
NativeInitTexts nativeInitTexts(bool chinese);

// Start-up pieces, exposed for tests.
namespace startup {
// Stores "firstStartUpTIme" once per installation; true when it was the
// first start, whose report is then sent after the first frame.
bool checkFirstLaunch();
// Sets the UI language from the preference and the OS locale.
void findLanguage(const QString& systemLocaleName);
// Installs Qt's own translations for the interface language `locale` in
// place of any installed before; false (and logged) when they are missing.
bool loadToolkitTranslations(const QLocale& locale);
// The route to start at: "/home" when automatic sign-in succeeds, else
// "/auth" (SONVALE_FIRST_ROUTE, a development seam, may name another).
QCoro::Task<QString> getInitialRoute();
// getInitialRoute, waited for at most waitMs: a silent account service must
// not keep the window hidden for the account client's whole deadline. When
// the wait ends first, it yields "/auth" and the route getInitialRoute
// yields later is handed to `later` (automatic sign-in goes on behind the
// sign-in screen).
QCoro::Task<QString> initialRouteWithin(int waitMs, std::function<void(QString)> later);
// The account client's options from the services configuration; an empty
// key stays unset.
ConfigOptions accountConfigOptions(const ServiceSettings& settings);
// Logs the system-information block under "main" once the first frame is
// drawn, with the time of this call as the start time; never fails.
void logSystemInfo();
// Runs `callback` once after the first frame is drawn.
void addPostFrameCallback(std::function<void()> callback);
// Called by the entry when the first frame is drawn.
void runPostFrameCallbacks();
}  // namespace startup
