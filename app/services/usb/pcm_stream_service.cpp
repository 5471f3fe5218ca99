/*
 * Streams live PCM to the selected recorder. init stores the project, opens the port, asks for the
 * recorder's status, sends kStart and starts the worker; send then fills the buffer, and each
 * result from the worker makes loopSend post the next chunk. end and exit drain the buffer, send
 * their ctrl and close the port, while onPortRemoved and shutdownNow cut the stream short.
 * m_started tells whether a stream runs. Coroutines hold a weak_ptr to m_alive and test it after a
 * wait before they touch members again.
 */
#include "app/services/usb/pcm_stream_service.h"

#include <QTimer>

#include <set>
#include <utility>

#include "app/components/dialog_utils.h"
#include "app/components/toast_util.h"
#include "app/framework/callback_awaiter.h"
#include "app/framework/overloaded.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/usb/device_state.h"
#include "app/models/usb/native_usb_util.h"
#include "app/services/usb/busy_ports.h"
#include "app/services/usb/reply_fields.h"
#include "app/services/usb/transfer_commands.h"
#include "app/services/usb/usb_log.h"
#include "app/utils/file_util.h"

namespace {

const QString kPcmTag = QString::fromLatin1(UsbTransferPcmService::kTag);
constexpr int kCommandTries = 3;
const char* const kRealSuccess = "REAL_SUCCESS";

// Every live service, for the shutdown. UI thread only.
std::set<UsbTransferPcmService*>& liveStreams() {
    static std::set<UsbTransferPcmService*> streams;
    return streams;
}

void info(const QString& m) { UsbLog::info(kPcmTag, m); }
void warn(const QString& m) { UsbLog::warning(kPcmTag, m); }
void fail(const QString& m) { UsbLog::error(kPcmTag, m); }

// The host's result code of a command write; none when it answered nothing
// (or lacks the export).
std::optional<std::string> writeCommand(const std::string& path, const usb::Json& command) {
    auto sent = NativeUsbUtil::sendUsbHexData(path, usb::ProtocolUtil::appendRequestData(command));
    return sent ? sent.value() : std::nullopt;
}

std::string readReply(const std::string& path) {
    auto reply = NativeUsbUtil::readUsbHexData(path);
    // A failed read becomes an empty text, which send72028 takes as a reason to try again.
    return reply ? reply.value() : std::string();
}

// The recorder's answer to the status check; none (logged) when the write
// failed or the reply is unreadable.
std::optional<usb::Json> askStatus(const std::string& path, const usb::Json& command) {
    info("_judgeStatus: begin send 72034 cmd. request: " + fromStd(command.dump()));
    const auto sent = writeCommand(path, command);
    info("_judgeStatus: device send response: " + fromStd(sent.value_or("null")));
    // The reply is read only after a successful write, since otherwise there is no answer to this
    // command to wait for. The status is asked once, without retries.
    if (!sent || *sent != kRealSuccess) {
        fail(sent ? "_judgeStatus, native return failure! result: " + fromStd(*sent)
                  : QString("_judgeStatus: device send no response"));
        return std::nullopt;
    }
    const std::string reply = readReply(path);
    info("_judgeStatus: device handshake response: " + fromStd(reply));
    auto object = usb::ProtocolUtil::getJsonDataFromHex(reply);
    if (object)
        info("_judgeStatus: send 72034 cmd. response: " + fromStd(object->dump()));
    else
        fail("_judgeStatus, device response format error!");
    return object;
}

}  // namespace

UsbTransferPcmService::Hooks UsbTransferPcmService::Hooks::defaults() {
    Hooks h;
    h.showWarning = [](const QString& text, std::chrono::milliseconds duration) {
        ToastUtil::showWarning(text, duration);
    };
    h.showCommonDialog = [](const QString& message, std::function<void()> onCancel, std::function<void()> onKeepBoth,
                            std::function<void()> onReplace) {
        return DialogUtils::showCommonDialog(message, std::move(onCancel), std::move(onKeepBoth), std::move(onReplace));
    };
    return h;
}

// Registers the service so that shutdownAll can find it; the destructor takes it out again.
UsbTransferPcmService::UsbTransferPcmService(Delays delays, Hooks hooks) : m_delays(delays), m_hooks(std::move(hooks)) {
    liveStreams().insert(this);
}

UsbTransferPcmService::~UsbTransferPcmService() {
    liveStreams().erase(this);
    // The worker goes before the port is closed, so it starts nothing on a closed port. The
    // recorder gets no ctrl here and no progress is stored; a stream that should end properly
    // needs end or exit first.
    if (m_worker) m_worker->kill();
    m_worker.reset();
    closeDevice();
}

// --- start ---

QCoro::Task<bool> UsbTransferPcmService::init(quarn::ProjectInfo project, ExistCallback onExist) {
    DeviceState* devices = DeviceState::find();
    const auto selected = devices ? devices->selectedDevice() : std::nullopt;
    if (!selected) {
        fail("init, device is null");
        co_return false;
    }
    std::weak_ptr<char> alive = m_alive;
    m_project = std::move(project);
    m_device = *selected;
    m_pcmFileName = transfer::pcmFileName(m_project.fileName);
    m_recorderTime = transfer::recorderTime(m_project.createTime);
    // Progress 1 is stored before the port is opened, -1 replaces it on failure and end stores 2.
    // A failed store is only logged and does not stop the stream.
    m_project.transferProgress = 1;
    if (auto stored = co_await QuarnUtil::updateProject(m_project); !stored)
        fail("init, store project failed: " + fromStd(stored.error()));
    if (alive.expired()) co_return false;

    bool accepted = openDevice();
    if (accepted) accepted = co_await judgeStatus(std::move(onExist));
    // judgeStatus may have waited long for the user's choice in the dialog, so the service may be
    // gone by now.
    if (alive.expired()) co_return false;
    if (accepted) {
        const auto reply = send72028(transfer::kStart, "_deviceHandshake");
        accepted = reply && replyErrCode(*reply) == 0;
        info(QString("_deviceHandshake: ") + (accepted ? "successful" : "failed") +
             ", response=" + fromStd(reply ? reply->dump() : "null"));
    }
    if (!accepted) {
        // judgeStatus has stored -1 already on some of its paths; this also covers a failed open,
        // a recorder that is still recording and a refused kStart.
        co_await storeProgress(-1);
        // A refused stream must not keep the recorder's port open (and busy).
        if (!alive.expired()) closeDevice();
        co_return false;
    }
    // The figures start from zero before the worker exists, so no result of this stream is lost
    // from them and none of an earlier stream remains. Clearing m_endTime keeps printSummary
    // silent until this stream has an end.
    m_startTime = Clock::now();
    m_endTime.reset();
    m_started = true;
    m_sending = false;
    m_buffer.clear();
    m_buffer.resetCounters();
    m_packets = m_lostPackets = 0;
    startWorker();
    info("init successful.");
    co_return true;
}

bool UsbTransferPcmService::openDevice() {
    const std::string& path = m_device->path;
    info("_openDevice, try open usb port, path: " + fromStd(path));
    // Busy before the open, so no one-shot exchange can take the port in between.
    m_portRemoved = false;
    std::weak_ptr<char> alive = m_alive;
    // onPortRemoved releases this very mark through closeDevice while the callback runs. That
    // works because portRemoved has moved the callback out of the mark and holds no lock.
    m_busy = std::make_unique<BusyPortMark>(path, [this, alive] {
        if (!alive.expired()) onPortRemoved();
    });
    auto opened = NativeUsbUtil::open(path);
    if (opened && opened.value()) {
        m_portOpen = true;
        return true;
    }
    warn("_openDevice, usb open failure!");
    // Letting go of the mark makes the port available to attaches again after a failed open.
    m_busy.reset();
    return false;
}

// May be called repeatedly: after the first call m_portOpen is false and m_busy empty. The port is
// closed before the mark goes, because releasing the last mark tells the listener, and a new
// attach should find the port closed.
void UsbTransferPcmService::closeDevice() {
    if (!m_device) return;
    info("_closeDevice, try close usb port, path: " + fromStd(m_device->path));
    // Only a port this stream opened: closing by name would cut another user's session.
    if (m_portOpen) NativeUsbUtil::close(m_device->path);
    m_portOpen = false;
    m_busy.reset();
}

// Decides from "errCode" whether the stream may start: 1 means the recorder is still recording, so
// the user is warned and onExist called; 2 means the file name is taken, so the user chooses.
// Other codes let the stream go on.
QCoro::Task<bool> UsbTransferPcmService::judgeStatus(ExistCallback onExist) {
    const auto object = askStatus(m_device->path, transfer::statusCommand(m_pcmFileName, m_recorderTime));
    if (!object) {
        co_await storeProgress(-1);
        co_return false;
    }
    const auto errCode = replyErrCode(*object);
    if (errCode == 0) info("_judgeStatus, device response successful");
    if (errCode == 1) {
        m_hooks.showWarning(QString::fromUtf8("结束设备端录制后，开启本次录音"), std::chrono::seconds(2));
        if (onExist) onExist();
        co_return false;
    }
    if (errCode != 2) co_return true;

    const QString name = FileUtil::sanitizeFileName(m_project.fileName);
    const QString message = AppLocalizations::pick(
        QString::fromUtf8("Ostra设备已存在名为“%1”的文件，你要使用正在传输的文件进行替换吗？").arg(name),
        QString("The Ostra device already has a file named '%1'. Do you want to replace it "
                "with the file being transferred?")
            .arg(name));
    std::weak_ptr<char> alive = m_alive;
    // The choice comes from the button's action, which runs before the
    // dialog answers; a dialog that closes without one counts as "取消" (the
    // first choice wins).
    const QString choice = co_await fw::awaitCallback<QString>([this, &message](std::function<void(QString)> resolve) {
        // Each button gets its own copy of `resolve` with its name bound, so a handler stays
        // usable after this lambda has returned.
        auto pick = [resolve](const char* name) { return [resolve, name] { resolve(QString::fromLatin1(name)); }; };
        // The dialog runs as its own task, so the choice can resume judgeStatus before the dialog
        // has finished closing. The inner lambda captures nothing and takes its values as
        // parameters: those are copied into the coroutine's frame, while captures would die with
        // the lambda object.
        fw::startTask(
            [](auto dialog, QString text, std::function<void()> onCancel, std::function<void()> onKeepBoth,
               std::function<void()> onReplace, std::function<void(QString)> done) -> QCoro::Task<void> {
                co_await dialog(text, onCancel, onKeepBoth, onReplace);
                done(QStringLiteral("onCancel"));
            }(m_hooks.showCommonDialog, message, pick("onCancel"), pick("onKeepBoth"), pick("onReplace"), resolve),
            kPcmTag);
    });
    if (alive.expired()) co_return false;
    info("_judgeStatus, file conflict, " + choice + " click; fileName: " + name);
    // Both other choices go on to the kStart handshake in init.
    if (choice != "onCancel") co_return true;
    co_await storeProgress(-1);
    co_return false;
}

// Writes the command and reads its answer on the calling thread, which blocks meanwhile. It must
// not overlap the worker's own exchanges on the port: init calls it before startWorker, stop after
// shutdownWorker, and shutdownNow after dropping the worker.
std::optional<usb::Json> UsbTransferPcmService::send72028(int ctrl, const QString& tag) {
    const std::string& path = m_device->path;
    transfer::ControlCommand command;
    command.fileName = m_pcmFileName;
    command.recorderTime = m_recorderTime;
    command.realtime = 1;
    const usb::Json json = command.toJson(ctrl);
    info(tag + ": begin send 72028 cmd. request: " + fromStd(json.dump()));
    // Only an empty read leads to another try, and that writes the whole command again. A failed
    // write gives up at once.
    for (int attempt = 0; attempt < kCommandTries; ++attempt) {
        const auto sent = writeCommand(path, json);
        info(tag + QString(": ctrl=%1, send response=").arg(ctrl) + fromStd(sent.value_or("null")));
        if (!sent) {
            fail(tag + ": device send no response, break process");
            return std::nullopt;
        }
        if (*sent != kRealSuccess) {
            fail(tag + ": native return failure! result: " + fromStd(*sent) + ", break process");
            return std::nullopt;
        }
        const std::string reply = readReply(path);
        // An unreadable answer is still an answer; it holds no "errCode" 0.
        if (!reply.empty()) return usb::ProtocolUtil::getJsonDataFromHex(reply).value_or(usb::Json::object());
        fail(tag + QString(": device read no response, retryTime = %1").arg(attempt));
    }
    fail(tag + ": device read no response after 3 retries, break process");
    return std::nullopt;
}

bool UsbTransferPcmService::sendCtrl(int ctrl) {
    const auto reply = send72028(ctrl, "_sendCtrl");
    return reply && replyErrCode(*reply) == 0;
}

// Sets the value in memory first, so m_project is up to date even if the store fails. After the
// wait it uses only its parameter and the log, so the service may be destroyed meanwhile.
QCoro::Task<void> UsbTransferPcmService::storeProgress(int64_t progress) {
    m_project.transferProgress = progress;
    const auto stored = co_await QuarnUtil::updateProjectAttributes(m_project.id, std::nullopt, std::nullopt, progress);
    if (!stored) fail(QString("store transfer progress %1 failed: ").arg(progress) + fromStd(stored.error()));
}

// --- streaming ---

void UsbTransferPcmService::startWorker() {
    const pcmstream::WorkerDelays delays{m_delays.exchangeLimit};
    // The delays are copied, as the worker function runs on another thread. The message handler
    // holds a bare `this`, so the worker must not outlive the service; the destructor sees to
    // that.
    m_worker =
        std::make_unique<UsbWorker>([delays](WorkerContext& context) { pcmstream::usbSendIsolate(context, delays); },
                                    [this](const UsbMessage& message) { onWorkerMessage(message); });
}

void UsbTransferPcmService::onWorkerMessage(const UsbMessage& message) {
    std::visit(fw::Overloaded{[](const WorkerLogLine& line) { UsbLog::fromWorker(line); },
                              [this](const pcmstream::StreamShutdownComplete&) {
                                  // The list is emptied before the waiters run, since a resumed
                                  // coroutine may add to it or release it again.
                                  for (auto& waiter : std::exchange(m_shutdownWaiters, {})) waiter();
                              },
                              [this](const pcmstream::UsbSendResult& result) { onChunkSent(result); },
                              [](const auto&) {}},
               message);
}

// Counts every result, also those for chunks that pause or shutdownWorker posted in bulk. A failed
// chunk is counted as lost and not sent again.
void UsbTransferPcmService::onChunkSent(const pcmstream::UsbSendResult& result) {
    ++m_packets;
    if (result.success) {
        if (UsbLog::isOn()) info("PCM chunk success: " + fromStd(result.message));  // one per chunk
    } else {
        ++m_lostPackets;
        fail("PCM chunk failed: " + fromStd(result.message));
    }
    loopSend();
}

void UsbTransferPcmService::send(const std::vector<uint8_t>& pcm) {
    // PCM that arrives before the start or during a pause is discarded here and appears in none of
    // the figures.
    if (!m_started || m_paused) return;
    switch (m_buffer.add(pcm)) {
        case PcmStreamBuffer::Added::Refused:
            return;
        case PcmStreamBuffer::Added::Cached:
            if (UsbLog::isOn()) {  // nearly every capture block
                info(QString("_cacheBuffer not full, _ringBuffer current size: %1, _cacheBuffer size: %2")
                         .arg(m_buffer.waiting())
                         .arg(m_buffer.cached()));
            }
            return;
        case PcmStreamBuffer::Added::Cut:
            break;
    }
    // Only an idle loop is started here; otherwise the next result carries on. Posting at each cut
    // would move the backlog into the worker's queue, where the buffer's limit does not apply.
    if (!m_sending) {
        m_sending = true;
        loopSend();
    }
}

void UsbTransferPcmService::loopSend() {
    // While shutting down the rest has been handed over already.
    if (!m_started || m_paused || m_shuttingDown || !m_worker || m_buffer.waiting() == 0) {
        m_sending = false;
        return;
    }
    pcmstream::UsbSendTask task;
    task.path = m_device->path;
    // Dereferenced without a test because the guard above has ruled out an empty list.
    task.bytes = *m_buffer.takeFirst();
    m_worker->post(std::move(task));
}

// Goes through the worker's queue, so the command keeps its place among the chunks already posted.
// Unlike sendCtrl it brings no answer back to the caller.
void UsbTransferPcmService::postCtrl(int ctrl) {
    if (!m_started || !m_worker) return;
    pcmstream::UsbCtrlTask task;
    task.path = m_device->path;
    task.ctrl = ctrl;
    task.fileName = m_pcmFileName;
    task.recorderTime = m_recorderTime;
    m_worker->post(std::move(task));
}

void UsbTransferPcmService::pause() {
    if (m_paused) return;
    m_paused = true;
    info("transfer paused");
    // What was captured before the pause goes out before ctrl 1, so the
    // recorder's file stays a contiguous copy and nothing follows the pause.
    if (m_started && m_worker && !m_shuttingDown) {
        // The cache is cut as well, so the last chunk may be short: three waiting chunks and 1000
        // cached bytes become four tasks ahead of the pause command.
        m_buffer.flushCache();
        for (PcmChunk& chunk : m_buffer.takeAll()) {
            pcmstream::UsbSendTask task;
            task.path = m_device->path;
            task.bytes = std::move(chunk);
            m_worker->post(std::move(task));
        }
    }
    postCtrl(transfer::kPause);
}

void UsbTransferPcmService::resume() {
    if (!m_paused) return;
    m_paused = false;
    info("transfer resumed");
    // The resume command is queued before the first new chunk, so the recorder gets no PCM while
    // it is still paused. With nothing waiting, loopSend sets m_sending back and the next cut
    // starts the loop.
    postCtrl(transfer::kResume);
    if (!m_sending) {
        m_sending = true;
        loopSend();
    }
}

// --- stop ---

QCoro::Task<bool> UsbTransferPcmService::end() {
    info("transfer end");
    if (!m_started) co_return false;
    std::weak_ptr<char> alive = m_alive;
    // Remembered before the flag is cleared, since stop has to know whether leftover PCM may still
    // be sent.
    const bool paused = m_paused;
    m_paused = false;
    // Taken before the buffer is drained, so the summary's duration leaves out the time of the
    // shutdown itself. exit sets no end time, so it prints no summary on its own.
    m_endTime = Clock::now();
    co_await storeProgress(2);
    if (alive.expired()) co_return false;
    co_return co_await stop(transfer::kEnd, paused);
}

QCoro::Task<bool> UsbTransferPcmService::exit() { return stop(transfer::kExit, m_paused); }

// The common end of end and exit, in a fixed order: the worker sends what is left and goes, then
// the ctrl is written from this thread, then the port is closed. A ctrl sent earlier would
// overtake waiting PCM.
QCoro::Task<bool> UsbTransferPcmService::stop(int ctrl, bool paused) {
    std::weak_ptr<char> alive = m_alive;
    m_paused = false;
    if (paused) dropWaitingWhilePaused();
    co_await shutdownWorker();
    if (alive.expired()) co_return false;
    // The port may have been removed during the wait; onPortRemoved has then cleared m_started,
    // and no command goes to the dead port.
    const bool accepted = m_started && sendCtrl(ctrl);
    m_started = false;
    closeDevice();
    co_return accepted;
}

QCoro::Task<void> UsbTransferPcmService::shutdownWorker() {
    if (m_shuttingDown) {
        // A second stop waits for the one under way.
        co_await fw::awaitCallback<bool>(
            [this](std::function<void(bool)> resolve) { m_shutdownWaiters.push_back([resolve] { resolve(true); }); });
        co_return;
    }
    m_buffer.flushCache();
    if (m_worker) {
        // Set before anything is posted: results that arrive from now on still call loopSend,
        // which must not queue a chunk behind the StreamShutdown.
        m_shuttingDown = true;
        for (auto& chunk : m_buffer.takeAll()) {
            pcmstream::UsbSendTask task;
            task.path = m_device->path;
            task.bytes = std::move(chunk);
            m_worker->post(std::move(task));
        }
        m_worker->post(pcmstream::StreamShutdown{});
        std::weak_ptr<char> alive = m_alive;
        const bool completed = co_await fw::awaitCallback<bool>([this](std::function<void(bool)> resolve) {
            m_shutdownWaiters.push_back([resolve] { resolve(true); });
            // The timer is tied to the worker's receiver, and Qt drops the call if that object is
            // destroyed first. Code that drops the worker must therefore release the waiters
            // itself, or this coroutine would never resume.
            QTimer::singleShot(m_delays.shutdownTimeout, m_worker->receiver(), [resolve] { resolve(false); });
        });
        if (alive.expired()) co_return;
        if (!completed)
            fail(QString("usbSendIsolate did not finish within %1 ms, stopped").arg(m_delays.shutdownTimeout.count()));
    }
    printSummary();
    m_buffer.clear();
    // Tested again because onPortRemoved may have dropped the worker during the wait. After a
    // time-out this kill ends a worker that still has chunks queued.
    if (m_worker) m_worker->kill();
    m_worker.reset();
    releaseShutdownWaiters();
}

void UsbTransferPcmService::releaseShutdownWaiters() {
    // Cleared before the waiters run, so a resumed caller finds the shutdown finished.
    m_shuttingDown = false;
    // Anyone who waited on a stop (one that timed out, or one cut short) goes on too.
    for (auto& waiter : std::exchange(m_shutdownWaiters, {})) waiter();
}

void UsbTransferPcmService::dropWaitingWhilePaused() {
    if (m_buffer.waiting() == 0 && m_buffer.cached() == 0) return;
    info(QString("stopped while paused: %1 chunks and %2 cached bytes not sent to the paused recorder")
             .arg(m_buffer.waiting())
             .arg(m_buffer.cached()));
    // Chunks dropped here are only logged: clear leaves the counters alone, so the summary does
    // not count them as dropped.
    m_buffer.clear();
}

// Runs on the UI thread from BusyPorts::portRemoved and ends the stream without any ctrl, since
// the recorder can no longer receive one.
void UsbTransferPcmService::onPortRemoved() {
    warn("recorder removed while streaming, stream ended: " + fromStd(m_device ? m_device->path : std::string()));
    m_portRemoved = true;
    m_buffer.clear();
    // Stopped before anything else, so nothing more goes to the dead port.
    if (m_worker) m_worker->kill();
    m_worker.reset();
    // Cleared and remembered in one step, so the summary and the stored -1 come only from a stream
    // that was running, and a stop resumed below sends no ctrl.
    const bool started = std::exchange(m_started, false);
    m_paused = false;
    closeDevice();
    if (started) {
        m_endTime = Clock::now();
        // Works although the buffer was cleared above, because clear keeps the counters.
        printSummary();
        // Started as a separate task, because this method is no coroutine and cannot wait for the
        // store.
        fw::startTask(storeProgress(-1), kPcmTag);
    }
    releaseShutdownWaiters();
}

void UsbTransferPcmService::shutdownAll(std::chrono::steady_clock::time_point deadline) {
    // Iterates over a copy, since ending one stream resumes its waiters, and these may destroy
    // services. The count test skips a stream that has gone meanwhile.
    for (UsbTransferPcmService* stream : std::set<UsbTransferPcmService*>(liveStreams()))
        if (liveStreams().count(stream)) stream->shutdownNow(deadline);
}

void UsbTransferPcmService::shutdownNow(std::chrono::steady_clock::time_point deadline) {
    if (m_worker) m_worker->kill();
    m_worker.reset();
    m_buffer.clear();
    const bool started = std::exchange(m_started, false);
    m_paused = false;
    if (started && m_portOpen && !m_portRemoved) {
        info("shutdown: ending the live stream");
        // The deadline is read anew before each command: if kEnd uses up the time, kExit is left
        // out and the port is closed directly.
        if (Clock::now() < deadline) sendCtrl(transfer::kEnd);
        if (Clock::now() < deadline) sendCtrl(transfer::kExit);
    }
    if (m_portOpen) closeDevice();
    releaseShutdownWaiters();
}

void UsbTransferPcmService::printSummary() {
    if (!m_startTime || !m_endTime) return;
    PcmStreamFigures figures;
    figures.chunks = m_buffer.chunks();
    figures.droppedChunks = m_buffer.droppedChunks();
    figures.bytesNotAdded = m_buffer.bytesNotAdded();
    figures.packets = m_packets;
    figures.lostPackets = m_lostPackets;
    // Kept as fractional seconds: a stream of 1500 ms gives 1.5, shown as "1.50 s".
    figures.seconds = std::chrono::duration<double>(*m_endTime - *m_startTime).count();
    for (const QString& line : pcmStreamSummary(figures)) info(line);
}
