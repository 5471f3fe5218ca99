/*
 * Works through the signed-in user's stored transcription tasks one at a time, handing each to
 * TransService and recording its status. init() puts interrupted tasks back and then starts the
 * queue, once directly and again on every tick. A tick that finds a run in progress, or nobody
 * signed in, does nothing. A run ends when no task is left, when its user is no longer the one
 * signed in, or on a storage error.
 */
#include "app/services/trans/trans_task_manager.h"

#include "app/framework/checks.h"
#include "app/framework/clock_delay.h"
#include "app/framework/task.h"
#include "app/models/quarn/quarn_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/utils/log_util.h"

namespace {

const QString kPending = QStringLiteral("pending");

// The signed-in user, or none while nobody is (the business service takes
// no request without a session).
std::optional<QString> signedInUser() {
    const UserInfo& user = UserInfo::instance();
    if (!user.hasUserId() || !user.session || user.session->isEmpty()) return std::nullopt;
    return user.userId;
}

}  // namespace

TransTaskManager& TransTaskManager::instance() {
    fw::assertUiThread("TransTaskManager::instance");
    // Lives until the process ends and is never destroyed: its tick timer
    // must not be torn down after the clock or the application it runs on.
    static auto* manager = new TransTaskManager;
    return *manager;
}

QCoro::Task<void> TransTaskManager::init() {
    if (m_initialised) co_return;
    // Set before the await, so a second call during the reset returns at once.
    m_initialised = true;
    // One instance runs at a time, so a "processing" task was left by a
    // process that ended during its attempts.
    const quarn::Status reset = co_await QuarnUtil::resetProcessingTransTasks();
    if (!reset) LogUtil::warning(kTag, "resetting unfinished tasks failed: " + QString::fromStdString(reset.error()));
    _startPolling();
    fw::startTask(_processQueue(), kTag);
}

void TransTaskManager::_startPolling() {
    m_timer.reset();
    m_timer = fw::Clock::instance().createTimer();
    m_timer->start(kTickMs, true, [this] { fw::startTask(_processQueue(), kTag); });
}

QCoro::Task<void> TransTaskManager::_processQueue() {
    // No await lies between this test and setting the flag, so two ticks can't both get through.
    if (m_running) co_return;
    const std::optional<QString> user = signedInUser();
    if (!user) co_return;
    m_running = true;
    // Lets the code after an await notice that the manager is gone before it touches a member.
    const std::weak_ptr<int> life = m_life;
    const QString userId = *user;
    // Bound to the user the run began with: another user signing in stops it just as signing out
    // does.
    const TransService::Proceed proceed = [life, userId] { return !life.expired() && signedInUser() == userId; };
    // Clears the flag as well; otherwise one storage error would block every later tick.
    const auto fail = [this](const QString& what, const std::string& error) {
        LogUtil::error(kTag, what + QString::fromStdString(error));
        m_running = false;
    };
    for (;;) {
        const auto next = co_await QuarnUtil::getNextTransTask(userId);
        if (!next) co_return fail("getNextTransTask error: ", next.error());
        if (!next.value() || !proceed()) break;
        const quarn::TransTask task = *next.value();
        const quarn::Status taken = co_await QuarnUtil::updateTransTaskStatus(task.id, QStringLiteral("processing"));
        if (!taken) co_return fail("updateTransTaskStatus error: ", taken.error());
        bool completed = false;
        bool stopped = false;
        for (int attempt = 1; attempt <= kAttempts && !completed && !stopped; ++attempt) {
            const TransOutcome outcome = co_await _executeTask(task, proceed);
            if (life.expired()) co_return;
            if (outcome == TransOutcome::stopped) {
                stopped = true;
            } else if (outcome == TransOutcome::done) {
                completed = true;
            } else if (attempt < kAttempts) {
                // The wait grows with each attempt: one kRetryWaitMs after the first, two after
                // the second, none after the last.
                co_await fw::clockDelay(kRetryWaitMs * attempt);
                if (life.expired()) co_return;
                stopped = !proceed();
            }
        }
        if (stopped) {
            // Not this task's fault: it waits for its user's next run.
            const quarn::Status back = co_await QuarnUtil::updateTransTaskStatus(task.id, kPending);
            if (!back) co_return fail("updateTransTaskStatus error: ", back.error());
            break;
        }
        if (completed) {
            // Marked before it is removed, so a task whose removal fails is left as "completed",
            // not "processing".
            const quarn::Status done = co_await QuarnUtil::updateTransTaskStatus(task.id, QStringLiteral("completed"));
            if (!done) co_return fail("updateTransTaskStatus error: ", done.error());
            const quarn::Status removed = co_await QuarnUtil::removeTransTask(task.id);
            if (!removed) co_return fail("removeTransTask error: ", removed.error());
        } else {
            // A failed task keeps its record, and the run moves on to the next one.
            const quarn::Status failed = co_await QuarnUtil::updateTransTaskStatus(task.id, QStringLiteral("failed"));
            if (!failed) co_return fail("updateTransTaskStatus error: ", failed.error());
        }
    }
    m_running = false;
}

QCoro::Task<TransOutcome> TransTaskManager::_executeTask(quarn::TransTask task, TransService::Proceed proceed) {
    // Taken before the task is moved away, for the log lines below.
    const qint64 taskId = task.id;
    // A std::exception becomes a failed attempt here; if it escaped into _processQueue(),
    // m_running would stay set.
    try {
        const auto outcome = co_await m_service.execute(std::move(task), std::move(proceed));
        if (outcome) co_return outcome.value();
        LogUtil::warning(kTag, "execute error! taskId: " + QString::number(taskId) +
                                   ", e: " + QString::fromStdString(outcome.error()));
    } catch (const std::exception& e) {
        LogUtil::warning(kTag,
                         "execute error! taskId: " + QString::number(taskId) + ", e: " + QString::fromUtf8(e.what()));
    }
    co_return TransOutcome::failed;
}
