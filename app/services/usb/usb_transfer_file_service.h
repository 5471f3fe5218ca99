#pragma once
// The main side of a recording's transfer to the recorder: starts the
// transfer worker for one project, keeps the PC awake while it runs, does on
// the UI thread what the worker asks for (log lines, database updates, a
// toast, the conflict dialog) and gives the send's result. An abort
// controller stops one send; when no recorder remains selected every running
// send is aborted and the user is told.
//
// UI thread only; never blocks the loop beyond the short host call that
// closes an aborted transfer's port. Failures are values: send answers
// 0 / 10000 / 20000, or an error text for an aborted or failed send.

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/models/quarn/records.h"
#include "app/services/usb/transfer_worker.h"
#include "engine/result.h"

struct SendState;
class DeviceState;

class UsbTransferFileAbortController {
public:
    // Stops the send this controller serves: the worker stops before its
    // next host call, messages it still has queued are dropped, the project
    // keeps 2 when it has it and otherwise gets -1 (percent and speed 0), the
    // transfer's own port is closed and a waiting send fails. A worker
    // stopped midway may still be owed an answer: the abort ends (and the
    // send fails, letting go of its port) once the answer's time limit
    // (TransferDelays::pcmTimeout) has passed since the stop. Before the send
    // has started its worker, the send fails without starting one. A second
    // abort of the same send (through either of its controllers) repeats
    // nothing and ends when the first does.
    QCoro::Task<void> abort();

    std::optional<int64_t> projectId() const;
    bool isFilled() const { return m_state != nullptr; }
    bool abortRequested() const { return m_abortRequested; }

private:
    friend class UsbTransferFileService;
    bool fill(std::shared_ptr<SendState> state);
    // The abort; without `portGoesOn` (the shutdown) it does not wait for an answer still owed.
    QCoro::Task<void> stop(bool portGoesOn);
    std::shared_ptr<SendState> m_state;
    bool m_abortRequested = false;
};

class UsbTransferFileService {
public:
    static constexpr int kResultStarted = 0;
    static constexpr int kResultNoWav = 10000;
    static constexpr int kResultRefused = 20000;
    static constexpr const char* kTag = "usbTransferFileService";

    // What the service shows and asks; tests replace them.
    struct Hooks {
        std::function<QCoro::Task<bool>(const QString& message, std::function<void()> onCancel,
                                        std::function<void()> onKeepBoth, std::function<void()> onReplace)>
            showCommonDialog;
        std::function<void(const QString& text)> showWarning;
        std::function<QCoro::Task<void>()> beginBackgroundTask;
        std::function<QCoro::Task<void>()> endBackgroundTask;
        static Hooks defaults();
    };

    static UsbTransferFileService& instance();

    QCoro::Task<engine::Result<int>> send(quarn::ProjectInfo project,
                                          std::shared_ptr<UsbTransferFileAbortController> controller);

    // At the component's shutdown: aborts every running send at once (each
    // project -1, or 2 kept; its port closed), without a toast. UI thread.
    void abortAllForShutdown();

    Hooks& hooks() { return m_hooks; }
    TransferDelays& delays() { return m_delays; }
    size_t runningSends() const { return m_running.size(); }

private:
    UsbTransferFileService();
    void ensureDeviceWatch();
    void onSelectedDeviceChanged(bool none);
    QCoro::Task<void> abortAllRunning();
    // The recorder of this send was unplugged: it is aborted at once, with
    // the one toast, whatever stays selected.
    void onOwnPortRemoved(const std::shared_ptr<SendState>& state);
    QCoro::Task<void> abortRemoved(std::shared_ptr<UsbTransferFileAbortController> controller);
    void askConflict(const std::shared_ptr<SendState>& state, const QString& message);
    static void storeProgress(int64_t projectId, int64_t progress);
    // The end of every send: off the list of running sends, keep-awake released.
    QCoro::Task<void> leaveSend(std::shared_ptr<UsbTransferFileAbortController> internal);
    void handleMessage(const std::shared_ptr<SendState>& state, const UsbMessage& message);

    Hooks m_hooks;
    TransferDelays m_delays;
    std::vector<std::shared_ptr<UsbTransferFileAbortController>> m_running;
    QPointer<DeviceState> m_watched;  // the registered device state being watched
    int m_watchId = 0;
};
