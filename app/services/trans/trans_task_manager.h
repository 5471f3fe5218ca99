#pragma once
// The offline transcription queue: every 5 s (fw::Clock) it works off the
// signed-in user's "pending" TransTask records, lowest order first, one at
// a time, each with up to three attempts of TransService (2 s and 4 s
// apart): "completed" and removed once the transcript is stored, "failed"
// after the third failure. One process-wide instance; UI thread only;
// nothing blocks.
//
// Nothing runs while nobody is signed in. A sign-out or a change of user
// stops a run at its next await: nothing more is sent or written, and the
// task goes back to "pending" without an attempt counted.

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "app/framework/clock.h"
#include "app/models/quarn/records.h"
#include "app/services/trans/trans_service.h"

class TransTaskManager {
public:
    static constexpr const char* kTag = "transTaskManager";
    static constexpr int kTickMs = 5000;
    static constexpr int kAttempts = 3;
    static constexpr int kRetryWaitMs = 2000;  // times the attempts made so far

    static TransTaskManager& instance();
    TransTaskManager() = default;
    TransTaskManager(const TransTaskManager&) = delete;
    TransTaskManager& operator=(const TransTaskManager&) = delete;

    // Starts the queue once: tasks left "processing" by an ended process go
    // back to "pending", the 5 s tick starts and a first run begins without
    // being awaited. Later calls do nothing.
    QCoro::Task<void> init();

    bool initialised() const { return m_initialised; }
    bool running() const { return m_running; }
    TransService& service() { return m_service; }

private:
    void _startPolling();
    QCoro::Task<void> _processQueue();
    // One attempt; an error of the service counts as a failed attempt.
    QCoro::Task<TransOutcome> _executeTask(quarn::TransTask task, TransService::Proceed proceed);

    bool m_initialised = false;
    bool m_running = false;
    std::unique_ptr<fw::ClockTimer> m_timer;
    TransService m_service;
    // Runs still under way when the manager goes check it after every await.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
