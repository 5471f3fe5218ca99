#pragma once
// Asks the account service every 30 s (on fw::Clock) whether the session
// still holds, and runs the forced sign-out when it answers "020002": the
// timer stops, SessionEventBus is raised, after 300 ms the session is
// cleared (preferences, UserInfo, the membership), every transfer to the
// recorder is aborted and the routes become "/auth". Only one forced
// sign-out runs at a time, even when checks overlap. UI thread only.

#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/framework/clock.h"

class SessionChecker {
public:
    static constexpr int kIntervalMs = 30000;
    static constexpr int kSignOutPauseMs = 300;

    static SessionChecker& instance();

    // (Re)starts the periodic check; the first one runs 30 s from now.
    void start();
    bool isRunning() const;
    // True when the service says the session has ended ("020002").
    QCoro::Task<bool> _pwdChanged(std::optional<QString> session, std::optional<QString> userId);

    // For tests: stops the timer and forgets a running sign-out.
    void resetForTesting();

private:
    SessionChecker() = default;
    QCoro::Task<void> check();
    QCoro::Task<void> forceSignOut();

    std::unique_ptr<fw::ClockTimer> m_timer;
    bool m_signingOut = false;
};
