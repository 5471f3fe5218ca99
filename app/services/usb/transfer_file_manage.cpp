/*
 * Sends queued recordings one at a time. Adding a task starts a run when none is marked running;
 * the run awaits the front task and removes it only afterwards, so the task in progress is still
 * found in the queue. Aborts act from outside that loop through the task's controller, and raise
 * the generation to retire a run whose queue they emptied.
 */
#include "app/services/usb/transfer_file_manage.h"

#include <algorithm>

#include "app/framework/checks.h"
#include "app/framework/task.h"
#include "app/models/quarn/quarn_util.h"
#include "app/services/usb/usb_log.h"

namespace {
const QString kManageTag = QStringLiteral("TransferFileManage");
}

TransferFileTask::TransferFileTask(int64_t projectId, std::shared_ptr<UsbTransferFileAbortController> controller,
                                   QObject* context, Transfer2Recorder transfer2Recorder)
    : m_projectId(projectId),
      m_controller(std::move(controller)),
      m_context(context),
      m_transfer2Recorder(std::move(transfer2Recorder)) {}

QCoro::Task<void> TransferFileTask::execute() {
    // Set before the project is loaded, so an abort that comes during the lookup already counts
    // this task as running.
    m_isTransfering = true;
    auto project = co_await QuarnUtil::findProjectById(m_projectId);
    if (!project || !project.value()) {
        m_isTransfering = false;
        co_return;
    }
    try {
        co_await m_transfer2Recorder(m_context.data(), *project.value(), m_controller);
    } catch (...) {
        m_isTransfering = false;
        throw;
    }
    m_isTransfering = false;
}

QCoro::Task<void> TransferFileTask::abort() {
    // The controller closes the port of this transfer, wherever the selection is now.
    co_await m_controller->abort();
}

TransferFileManage& TransferFileManage::instance() {
    fw::assertUiThread("TransferFileManage::instance");
    static TransferFileManage manage;
    return manage;
}

void TransferFileManage::add(std::shared_ptr<TransferFileTask> task) {
    // The running task is still queued, so a second send of its project is refused too.
    if (findTaskByProjectId(task->projectId())) {
        UsbLog::error(kManageTag,
                      QString("Task with projectId %1 already exists in the queue.").arg(task->projectId()));
        return;
    }
    m_queue.push_back(std::move(task));
    if (!m_running) {
        m_running = true;
        fw::startTask(run(m_generation), kManageTag);
    }
}

QCoro::Task<void> TransferFileManage::run(int generation) {
    while (generation == m_generation && !m_queue.empty()) {
        // This copy keeps the task alive while it is awaited, even if an abort empties the queue.
        auto head = m_queue.front();
        try {
            co_await head->execute();
        } catch (const std::exception& e) {
            UsbLog::error(kManageTag, QString("Error: %1\nStackTrace: (not available)").arg(e.what()));
        } catch (...) {
            UsbLog::error(kManageTag, "Error: unknown\nStackTrace: (not available)");
        }
        // Removed by identity, not from the front: during the await an abort may have taken it
        // out, and the front may now be another task.
        std::erase(m_queue, head);
    }
    // A retired run leaves the flag alone, as it now speaks for later tasks: a run started with 0
    // changes nothing once the generation is 1.
    if (generation == m_generation) m_running = false;
}

QCoro::Task<void> TransferFileManage::abortAllTasks() {
    if (m_queue.empty() && !m_stopping) co_return;
    auto head = m_queue.empty() ? nullptr : m_queue.front();
    m_queue.clear();
    ++m_generation;  // the run of the old tasks ends at its next check
    if (head && head->isTransfering()) m_stopping = head;
    if (!m_stopping) {
        m_running = false;
        co_return;
    }
    // Until the abort ends, the recorder may still answer the stopped
    // transfer: the queue stays marked running, so a task added meanwhile
    // starts after it, and a second abort-all ends with the first.
    m_running = true;
    // Held locally because another abort-all may reset the member during the await.
    auto stopping = m_stopping;
    co_await stopping->abort();
    if (m_stopping != stopping) co_return;  // another abort-all, resumed first, took over
    m_stopping.reset();
    m_running = !m_queue.empty();
    if (m_running) fw::startTask(run(m_generation), kManageTag);
}

QCoro::Task<void> TransferFileManage::abortTaskByProjectId(int64_t projectId) {
    auto task = findTaskByProjectId(projectId);
    if (!task) co_return;
    if (task->isTransfering()) co_await task->abort();
    std::erase(m_queue, task);
    // With tasks left, the same run goes on to them. During an abort-all the flag stays set, since
    // that abort clears it or starts the next run.
    if (m_queue.empty() && m_running && !m_stopping) {
        m_running = false;
        ++m_generation;
    }
}

std::shared_ptr<TransferFileTask> TransferFileManage::findTaskByProjectId(int64_t projectId) const {
    auto it = std::find_if(m_queue.begin(), m_queue.end(), [&](const auto& t) { return t->projectId() == projectId; });
    return it == m_queue.end() ? nullptr : *it;
}

bool TransferFileManage::isTaskTransfering(int64_t projectId) const {
    auto task = findTaskByProjectId(projectId);
    return task && task->isTransfering();
}
