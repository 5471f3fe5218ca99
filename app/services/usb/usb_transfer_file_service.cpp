#include "app/services/usb/usb_transfer_file_service.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>
#include <vector>

#include "app/components/dialog_utils.h"
#include "app/components/toast_util.h"
#include "app/framework/callback_awaiter.h"
#include "app/framework/checks.h"
#include "app/framework/overloaded.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/usb/device_state.h"
#include "app/models/usb/native_usb_util.h"
#include "app/services/host/background_activity_util.h"
#include "app/services/usb/busy_ports.h"
#include "app/services/usb/reply_fields.h"
#include "app/services/usb/usb_log.h"

using SendResult = engine::Result<int>;

// One send: its worker, its port and its completion, shared by the send, its
// message handler and the controllers it filled.
struct SendState {
    int64_t projectId = 0;
    std::string path;
    std::chrono::milliseconds answerLimit{};  // the worker's pcmTimeout
    std::unique_ptr<UsbWorker> worker;
    std::unique_ptr<BusyPortMark> busy;
    std::function<void(SendResult)> complete;
    std::optional<SendResult> early;  // finished before the send awaited
    bool finished = false;
    // Set when an abort stopped the worker midway: until then the recorder
    // may still answer a frame the worker wrote.
    std::optional<std::chrono::steady_clock::time_point> answersUntil;
    // The first abort does the work; a later one (the other controller of
    // the send, a second request) waits for it to end.
    bool stopping = false;
    bool stopped = false;
    std::vector<std::function<void()>> stopWaiters;

    void stopWorker() {
        if (worker) worker->kill();
        worker.reset();
    }
    void cleanUp() {
        stopWorker();
        busy.reset();
    }
    void finish(SendResult result) {
        if (finished) return;
        finished = true;
        if (complete)
            complete(std::move(result));
        else
            early = std::move(result);
    }
};

namespace {

const QString kFileServiceTag = QString::fromLatin1(UsbTransferFileService::kTag);
const QString kAbortTag = QStringLiteral("UsbTransferFileAbortController");

QString abortedText(int64_t projectId) { return QString("projectId:%1 transfer aborted").arg(projectId); }

}  // namespace

// --- abort controller ---

std::optional<int64_t> UsbTransferFileAbortController::projectId() const {
    return m_state ? std::optional(m_state->projectId) : std::nullopt;
}

bool UsbTransferFileAbortController::fill(std::shared_ptr<SendState> state) {
    if (m_state) return false;
    m_state = std::move(state);
    return true;
}

QCoro::Task<void> UsbTransferFileAbortController::abort() { return stop(true); }

QCoro::Task<void> UsbTransferFileAbortController::stop(bool portGoesOn) {
    m_abortRequested = true;
    auto state = m_state;
    if (!state) {
        UsbLog::error(kAbortTag, "transfer aborted before it started");
        co_return;
    }
    const int64_t id = state->projectId;
    if (state->stopping) {
        // The shutdown opens no port again, so it need not wait for the answer owed.
        if (!portGoesOn) state->finish(SendResult::fail(abortedText(id).toStdString()));
        if (!portGoesOn || state->stopped) co_return;
        std::function<void(std::function<void(bool)>)> wait = [state](std::function<void(bool)> resolve) {
            state->stopWaiters.push_back([resolve] { resolve(true); });
        };
        co_await fw::awaitCallback<bool>(std::move(wait));
        co_return;
    }
    state->stopping = true;
    UsbLog::error(kAbortTag, abortedText(id));
    // Stopped first, so nothing the worker still sends can overwrite what follows.
    if (state->worker) state->answersUntil = std::chrono::steady_clock::now() + state->answerLimit;
    state->stopWorker();
    auto project = co_await QuarnUtil::findProjectById(id);
    const bool done = project && project.value() && project.value()->transferProgress == 2;
    co_await QuarnUtil::updateProjectAttributes(id, 0, 0, done ? 2 : -1);
    // This transfer's own port: the selection may have moved to another recorder.
    if (!state->path.empty() && !NativeUsbUtil::close(state->path)) UsbLog::error(kAbortTag, "close error.");
    // Answers are not matched to frames: one the recorder still owes the
    // stopped worker would be read as the answer to the next command on
    // this port (the next send's status check, a live stream's start). The
    // send keeps its port marked until it can no longer come; the next open
    // discards whatever came meanwhile.
    const auto now = std::chrono::steady_clock::now();
    if (portGoesOn && state->answersUntil && *state->answersUntil > now) {
        // Real time, not the component's clock (fw::clockDelay): the recorder answers in real time.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*state->answersUntil - now);
        std::function<void(std::function<void(bool)>)> start = [wait](std::function<void(bool)> resolve) {
            QTimer::singleShot(wait, qApp, [resolve] { resolve(true); });
        };
        co_await fw::awaitCallback<bool>(std::move(start));
    }
    state->finish(SendResult::fail(abortedText(id).toStdString()));
    state->stopped = true;
    for (auto& waiter : std::exchange(state->stopWaiters, {})) waiter();
}

// --- service ---

UsbTransferFileService::Hooks UsbTransferFileService::Hooks::defaults() {
    Hooks h;
    h.showCommonDialog = [](const QString& message, std::function<void()> onCancel, std::function<void()> onKeepBoth,
                            std::function<void()> onReplace) {
        return DialogUtils::showCommonDialog(message, std::move(onCancel), std::move(onKeepBoth), std::move(onReplace));
    };
    h.showWarning = [](const QString& text) { ToastUtil::showWarning(text); };
    h.beginBackgroundTask = [] { return BackgroundActivityUtil::beginBackgroundTask(); };
    h.endBackgroundTask = [] { return BackgroundActivityUtil::endBackgroundTask(); };
    return h;
}

UsbTransferFileService::UsbTransferFileService() : m_hooks(Hooks::defaults()) {}

UsbTransferFileService& UsbTransferFileService::instance() {
    fw::assertUiThread("UsbTransferFileService::instance");
    static UsbTransferFileService service;
    return service;
}

void UsbTransferFileService::ensureDeviceWatch() {
    auto state = DeviceState::find();
    if (!state || state == m_watched) return;
    if (m_watched) m_watched->selected.unlisten(m_watchId);
    m_watched = state;
    m_watchId = state->selected.listen(
        [this](const std::optional<usb::DeviceInfo>& device) { onSelectedDeviceChanged(!device); });
}

void UsbTransferFileService::onSelectedDeviceChanged(bool none) {
    if (!none || m_running.empty()) return;
    UsbLog::info(kFileServiceTag, "Device disconnected, cleaning up transfer tasks.");
    fw::startTask(abortAllRunning(), kFileServiceTag);
}

QCoro::Task<void> UsbTransferFileService::abortAllRunning() {
    auto controllers = std::move(m_running);
    m_running.clear();
    for (auto& controller : controllers) co_await controller->abort();
    m_hooks.showWarning(QString::fromUtf8("设备连接异常，文件传输中断。"));
}

void UsbTransferFileService::onOwnPortRemoved(const std::shared_ptr<SendState>& state) {
    auto it = std::find_if(m_running.begin(), m_running.end(),
                           [&](const auto& controller) { return controller->m_state == state; });
    if (it == m_running.end()) return;
    auto controller = *it;
    // Off the list at once: the selection falling to none right after must
    // not abort it (and toast) a second time.
    m_running.erase(it);
    UsbLog::info(kFileServiceTag, "Device of the transfer removed, aborting it: " + fromStd(state->path));
    fw::startTask(abortRemoved(std::move(controller)), kFileServiceTag);
}

QCoro::Task<void> UsbTransferFileService::abortRemoved(std::shared_ptr<UsbTransferFileAbortController> controller) {
    co_await controller->abort();
    m_hooks.showWarning(QString::fromUtf8("设备连接异常，文件传输中断。"));
}

void UsbTransferFileService::abortAllForShutdown() {
    auto controllers = std::move(m_running);
    m_running.clear();
    // The database calls complete at once and no port is opened again, so
    // each abort has finished when startTask returns; only the keep-awake's
    // release may wait for the host.
    for (auto& controller : controllers) fw::startTask(controller->stop(false), kFileServiceTag);
}

void UsbTransferFileService::storeProgress(int64_t projectId, int64_t progress) {
    fw::startTask(
        [](int64_t id, int64_t value) -> QCoro::Task<void> {
            co_await QuarnUtil::updateProjectAttributes(id, std::nullopt, std::nullopt, value);
        }(projectId, progress),
        kFileServiceTag);
}

QCoro::Task<SendResult> UsbTransferFileService::send(quarn::ProjectInfo project,
                                                     std::shared_ptr<UsbTransferFileAbortController> controller) {
    ensureDeviceWatch();
    auto state = std::make_shared<SendState>();
    state->projectId = project.id;
    auto internal = std::make_shared<UsbTransferFileAbortController>();
    m_running.push_back(internal);

    co_await m_hooks.beginBackgroundTask();
    auto devices = DeviceState::find();
    const auto selected = devices ? devices->selectedDevice() : std::nullopt;
    if (!selected) {
        UsbLog::error(kFileServiceTag, "init, device is null");
        storeProgress(project.id, -1);
        co_await leaveSend(internal);
        co_return SendResult::ok(kResultRefused);
    }
    const auto files = co_await QuarnUtil::findByProjectInfoId(project.id);
    const quarn::FileInfo* wav = nullptr;
    if (files) {
        for (const auto& f : files.value())
            if (f.fileType == "audio" && f.audioType == QString("mono_wav")) {
                wav = &f;
                break;
            }
    }
    if (!files || files.value().empty()) {
        UsbLog::info(kFileServiceTag,
                     QString("send, project file is empty, return. projectInfoId: %1").arg(project.id));
    }
    if (!wav) {
        storeProgress(project.id, -1);
        co_await leaveSend(internal);
        co_return SendResult::ok(kResultNoWav);
    }
    if (controller && controller->abortRequested()) {
        co_await leaveSend(internal);
        co_return SendResult::fail(abortedText(project.id).toStdString());
    }

    state->path = selected->path;
    state->answerLimit = m_delays.pcmTimeout;
    if ((controller && !controller->fill(state)) || !internal->fill(state)) {
        const std::string error = "the abort controller already serves another send";
        UsbLog::error(kFileServiceTag, "send error! e: " + fromStd(error));
        co_await leaveSend(internal);
        co_return SendResult::fail(error);
    }
    TransferParams params{selected->path,           project.id,         project.fileName,
                          project.transferProgress, project.createTime, wav->filePath.toStdString(),
                          kFileServiceTag};
    std::weak_ptr<SendState> weakState = state;
    state->busy = std::make_unique<BusyPortMark>(state->path, [this, weakState] {
        if (auto s = weakState.lock()) onOwnPortRemoved(s);
    });
    const TransferDelays delays = m_delays;
    std::weak_ptr<SendState> weak = state;
    state->worker = std::make_unique<UsbWorker>(
        [params, delays](WorkerContext& context) { IsolatedTransfer::entry(context, params, delays); },
        [this, weak](const UsbMessage& message) {
            if (auto s = weak.lock()) handleMessage(s, message);
        });

    // g++ 12 miscompiles co_await inside a conditional expression (the result
    // is copied bitwise out of the frame) and destroys the captures of a
    // lambda made inside a co_await expression twice; hence the plain if and
    // the named starter.
    SendResult result = SendResult::fail("no result");
    if (state->early) {
        result = *state->early;
    } else {
        std::function<void(std::function<void(SendResult)>)> awaitCompletion =
            [state](std::function<void(SendResult)> resolve) { state->complete = std::move(resolve); };
        result = co_await fw::awaitCallback<SendResult>(std::move(awaitCompletion));
    }
    if (!result) UsbLog::error(kFileServiceTag, "send error! e: " + fromStd(result.error()));
    state->cleanUp();
    state->complete = nullptr;
    co_await leaveSend(internal);
    co_return result;
}

QCoro::Task<void> UsbTransferFileService::leaveSend(std::shared_ptr<UsbTransferFileAbortController> internal) {
    std::erase(m_running, internal);
    co_await m_hooks.endBackgroundTask();
}

void UsbTransferFileService::handleMessage(const std::shared_ptr<SendState>& state, const UsbMessage& message) {
    const int64_t projectId = state->projectId;
    std::visit(
        fw::Overloaded{
            [](const WorkerLogLine& line) {
                switch (line.level) {
                    case WorkerLogLine::Level::info:
                        return UsbLog::info(kFileServiceTag, line.text);
                    case WorkerLogLine::Level::warning:
                        return UsbLog::warning(kFileServiceTag, line.text);
                    case WorkerLogLine::Level::error:
                        return UsbLog::error(kFileServiceTag, line.text);
                }
            },
            [](const TransferProgressChanged& changed) { storeProgress(changed.projectId, changed.transferProgress); },
            [projectId](const TransferPercent& sent) {
                fw::startTask(
                    [](int64_t id, int64_t percent) -> QCoro::Task<void> {
                        co_await QuarnUtil::updateProjectAttributes(id, std::nullopt, percent);
                    }(projectId, sent.percent),
                    kFileServiceTag);
            },
            [projectId](const TransferSpeed& speed) {
                fw::startTask(
                    [](int64_t id, int64_t bytesPerSecond) -> QCoro::Task<void> {
                        co_await QuarnUtil::updateProjectAttributes(id, bytesPerSecond);
                    }(projectId, speed.bytesPerSecond),
                    kFileServiceTag);
            },
            [this](const TransferWarning& warning) { m_hooks.showWarning(warning.text); },
            [this](const RecorderSilent&) {
                m_hooks.showWarning(AppLocalizations::current().recorderStoppedAnswering());
            },
            [this](const RecorderGarbled&) {
                m_hooks.showWarning(AppLocalizations::current().recorderAnswersUnreadable());
            },
            [this](const RecorderRefusedEnd&) {
                m_hooks.showWarning(AppLocalizations::current().recorderRefusedEnd());
            },
            [this, &state](const NameConflictQuestion& question) { askConflict(state, question.text); },
            [&state](const TransferFinished& finished) {
                if (finished.success)
                    state->finish(SendResult::ok(finished.result));
                else
                    state->finish(SendResult::fail(finished.error));
                state->cleanUp();
            },
            [](const auto&) {}},
        message);
}

void UsbTransferFileService::askConflict(const std::shared_ptr<SendState>& state, const QString& message) {
    struct Answer {
        std::weak_ptr<SendState> state;
        bool given = false;
        // The first answer reaches the worker that asked, or nobody once it is gone.
        void give(ConflictAnswer::Choice choice) {
            if (given) return;
            given = true;
            if (auto s = state.lock(); s && s->worker) s->worker->post(ConflictAnswer{choice});
        }
    };
    using Choice = ConflictAnswer::Choice;
    auto answer = std::make_shared<Answer>();
    answer->state = state;
    auto choice = [answer](Choice which) { return [answer, which] { answer->give(which); }; };
    // A dialog closed without a button (a route reset, a sign-out, replace-all)
    // is "取消": the worker must not wait on. The choice comes from the
    // button's action, which has run by the time the dialog answers.
    std::function<void()> closed = [answer] { answer->give(Choice::cancel); };
    fw::startTask(
        [](auto dialog, QString m, std::function<void()> c, std::function<void()> k, std::function<void()> r,
           std::function<void()> done) -> QCoro::Task<void> {
            co_await dialog(m, c, k, r);
            done();
        }(m_hooks.showCommonDialog, message, choice(Choice::cancel), choice(Choice::keepBoth), choice(Choice::replace),
                                       std::move(closed)),
        kFileServiceTag);
}
