#pragma once
// The process-wide queue of transfers to the recorder: tasks run strictly one
// after the other and can be aborted one by one or all at once. A task runs
// the send rule's step (RecorderSend::run); the rule queues them at the file
// library's request, and live recording, sign-out and settings abort them.
// UI thread only; never blocks. A failing task is logged under
// "TransferFileManage" and the queue goes on.

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/models/quarn/records.h"
#include "app/services/usb/recorder_send.h"
#include "app/services/usb/usb_transfer_file_service.h"

// A task's step for its project: the send rule's (RecorderSend::run) unless
// another is given.
using Transfer2Recorder = std::function<QCoro::Task<void>(QObject* context, quarn::ProjectInfo project,
                                                          std::shared_ptr<UsbTransferFileAbortController> controller)>;

class TransferFileTask {
public:
    // `context` is the object that asked for the send (see RecorderSend).
    TransferFileTask(int64_t projectId, std::shared_ptr<UsbTransferFileAbortController> controller, QObject* context,
                     Transfer2Recorder transfer2Recorder = &RecorderSend::run);

    // Loads the project (gone: nothing happens) and awaits its send step;
    // isTransfering is set meanwhile. A failure of the transfer is passed on.
    QCoro::Task<void> execute();
    QCoro::Task<void> abort();

    int64_t projectId() const { return m_projectId; }
    bool isTransfering() const { return m_isTransfering; }
    const std::shared_ptr<UsbTransferFileAbortController>& controller() const { return m_controller; }

private:
    int64_t m_projectId;
    std::shared_ptr<UsbTransferFileAbortController> m_controller;
    QPointer<QObject> m_context;
    Transfer2Recorder m_transfer2Recorder;
    bool m_isTransfering = false;
};

class TransferFileManage {
public:
    static TransferFileManage& instance();

    // Queues the task unless one of the same project is queued already.
    void add(std::shared_ptr<TransferFileTask> task);
    // Empties the queue and aborts the running task; ends when that abort
    // has (tasks added meanwhile run after it).
    QCoro::Task<void> abortAllTasks();
    QCoro::Task<void> abortTaskByProjectId(int64_t projectId);
    std::shared_ptr<TransferFileTask> findTaskByProjectId(int64_t projectId) const;
    bool isTaskTransfering(int64_t projectId) const;

    bool isRunning() const { return m_running; }
    size_t size() const { return m_queue.size(); }

private:
    TransferFileManage() = default;
    QCoro::Task<void> run(int generation);

    std::deque<std::shared_ptr<TransferFileTask>> m_queue;
    bool m_running = false;
    // An emptied queue ends its run: a run started later must not share tasks with it.
    int m_generation = 0;
    // The transfer an abort-all is stopping, until that abort ends.
    std::shared_ptr<TransferFileTask> m_stopping;
};
