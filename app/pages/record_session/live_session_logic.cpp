/*
 * Runs one live recording from opening to its end: it loads the project, starts the host's
 * recorder, passes PCM to the device and Opus to the speech service, and journals the text that
 * comes back. The m_end latch and m_phase steer this; clicks, timers and stream callbacks consult
 * them before they act. The three ends pass through openEnd, which lets one of them run. That end
 * copies its data into an EndJob, because finishEnd works after the host's stop answer, when the
 * controller may be gone. For the same reason coroutines check that the controller still lives
 * before they use members after a wait.
 */
#include "app/pages/record_session/live_session_logic.h"

#include <QTimer>

#include "app/api/business_api.h"
#include "app/api/report/log_report_utils.h"
#include "app/components/accessible.h"
#include "app/components/dialog_utils.h"
#include "app/components/modal_dialog.h"
#include "app/components/toast_util.h"
#include "app/components/transcript/transcript_colors.h"
#include "app/components/transcript/transcript_logic.h"
#include "app/constants/routes.h"
#include "app/framework/callback_awaiter.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/models/kiv/ast_response.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/usb/device_state.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/record_session/speech_result_bounds.h"
#include "app/pages/record_session/speech_result_pump.h"
#include "app/preferences/pref_util.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/audio/waveform_painter.h"
#include "app/services/host/native_application_util.h"
#include "app/services/recording/live_recording.h"
#include "app/services/recording/stored_transfer.h"
#include "app/services/trans/web_socket_util.h"
#include "app/services/usb/pcm_stream_service.h"
#include "app/services/usb/transfer_file_manage.h"
#include "app/store/store.h"
#include "app/utils/file_util.h"
#include "app/utils/log_util.h"
#include "app/utils/network_util.h"

namespace live {

namespace {

using Json = nlohmann::ordered_json;

// Long enough to read a sentence about what happened to the recording.
constexpr std::chrono::milliseconds kNoticeDuration{5000};

QString projectJson(const std::optional<quarn::ProjectInfo>& project) {
    return project ? QString::fromStdString(project->toJson().dump()) : QStringLiteral("null");
}

// Lets startTask run a host call whose answer nobody needs: the reply is awaited so that the call
// completes, and its result, a failure included, is dropped.
QCoro::Task<void> ignoreReply(QCoro::Task<engine::Result<bool>> reply) { co_await std::move(reply); }

// One loop turn: what the host's stream queued before now is delivered.
QCoro::Task<void> nextTurn() {
    std::function<void(std::function<void(bool)>)> start = [](std::function<void(bool)> resolve) {
        QTimer::singleShot(0, [resolve] { resolve(true); });
    };
    co_await fw::awaitCallback<bool>(std::move(start));
}

void pauseWaveform(bool pause) {
    if (auto* waveform = fw::Registry::instance().find<WaveformPainterLogic>()) {
        if (pause)
            waveform->pause();
        else
            waveform->resume();
    }
}

// Without a selected device the device fields are sent as empty strings, so the event is still
// reported.
void recordReport(const QString& id, const QString& audioId, const QString& sceneMode, const Json& extra) {
    DeviceState* devices = DeviceState::find();
    const auto selected = devices ? devices->selectedDevice() : std::nullopt;
    LogReportUtils::recordReportLog(UserInfo::instance().phone, audioId, id,
                                    selected ? QStringLiteral("os1") : QString(), sceneMode,
                                    selected ? QString::fromStdString(selected->sn) : QString(), extra);
}

}  // namespace

// Everything the end's last part needs, copied when the stop is requested:
// the controller may be released before the host answers or while saving.
struct EndJob {
    // end saves and may report, stop saves without the success message or the report, discard
    // drops the recording. endJob casts an int to this type, so its callers must pass one of these
    // values.
    enum Kind { end, stop, discard };
    Kind kind = end;
    const char* tag = "";
    QString route;
    quarn::ProjectInfo project;
    std::vector<TranscriptFile> files;
    bool enableTrans = false;
    bool realSend = false;
    std::shared_ptr<UsbTransferPcmService> pcmService;
    std::optional<QString> id;
    QString sceneMode;
    QString transcriptionMethod;
    bool isDeviceDetached = false;
    bool isAutoStop = false;
    // Used for kind stop only, where finishEnd hands it to the store as completeAs.
    std::optional<QString> newName;
    QPointer<QWidget> buildContext;
    // Shared with the controller, so finishEnd can still release the waiters when the controller
    // is gone.
    std::shared_ptr<EndLatch> latch;
    // A function and not a flag, because the sign-out can come while the save is running; goHome
    // asks at the moment it would change the route.
    std::function<bool()> forcedSignOut;
    // Kept until every file and record is written; recovery replays it otherwise.
    std::shared_ptr<TranscriptJournal> journal;
    QString writeError;  // the host's write failure that ended the recording
};

namespace {

// The route change of an end: only while the session's route is current and
// no forced sign-out is taking the user to the sign-in screen.
void goHome(const EndJob& job, const QVariant& argument = {}) {
    auto& router = fw::Router::instance();
    if (job.forcedSignOut && job.forcedSignOut()) return;
    // The user may have left the session's page during the save; replacing the routes then would
    // take them away from another screen.
    if (router.currentName() != job.route) return;
    router.replaceAll(route::home, argument);
}

// The shared_ptr is taken by value: the coroutine keeps the service alive until end() has
// completed, whatever happens to the controller.
QCoro::Task<void> endPcmStream(const char* tag, std::shared_ptr<UsbTransferPcmService> service) {
    LogUtil::info(tag, "begin end pcm send......");
    co_await service->end();
    LogUtil::info(tag, "pcm send end");
}

// The host's write failure comes first: the user learns the disk is full
// also when the save after it failed; else the save's own reason is said.
void showSaveFailed(const QString& writeError, const std::string& saveFailure = {}) {
    ToastUtil::showWarning(
        AppLocalizations::current().recordingSaveFailedAfter(writeError, FileUtil::writeErrorOf(saveFailure)),
        kNoticeDuration);
}

// Last part of an end, run with the host's stop answer. It reads the job and not the controller.
// On each path latch->finish() comes before the route change and before the device stream is
// ended, so an exit that waits on the latch waits for the save or the discard and for nothing
// after it.
QCoro::Task<void> finishEnd(EndJob job, AudioService::StopAnswer answer) {
    const char* tag = job.tag;
    const qint64 durationMs = answer.durationMs;
    // The code the error listener received during the recording wins over the one in the stop
    // answer. Empty means that neither reported a write failure, and the branches below rely on
    // that.
    const QString writeError = job.writeError.isEmpty() ? answer.error : job.writeError;
    LiveRecording::stopped(job.project.id);
    Accessible::announce(nullptr, AppLocalizations::current().recordingEnded());
    if (job.kind == EndJob::discard) {
        co_await LiveRecording::discard(tag, job.project.id, job.journal);
        job.latch->finish();
        goHome(job);
        co_return;
    }
    // The host kept no recording, so nothing is written to the store on this path and the journal
    // is not touched.
    if (!answer.saved) {
        LogUtil::error(tag, "save failed.");
        showSaveFailed(writeError);
        job.latch->finish();
        // Kind stop is left out because stopAudio has already ended the device stream before it
        // asked for the stop.
        if (job.kind == EndJob::end && job.realSend) co_await endPcmStream(tag, job.pcmService);
        goHome(job);
        co_return;
    }
    quarn::ProjectInfo& project = job.project;
    RecordingStore::Content content;
    content.durationMs = durationMs;
    content.enableTrans = job.enableTrans;
    content.transcripts = std::move(job.files);
    // For the automatic stop of a project named "A" this is "A_自动保存".
    if (job.kind == EndJob::stop && job.newName) content.completeAs = *job.newName;
    const LiveRecording::Saved written = co_await LiveRecording::save(tag, project, std::move(content), job.journal);
    // Called for a failed save too: the waiters need to know that the work is over, not how it
    // went.
    job.latch->finish();
    if (!written) {
        showSaveFailed(writeError, written.failure);
        if (job.kind == EndJob::end && job.realSend) co_await endPcmStream(tag, job.pcmService);
        goHome(job);
        co_return;
    }
    // The save worked although the recorder had stopped writing early. This warning takes the
    // place of the success message below, which needs an empty writeError.
    if (!writeError.isEmpty())
        ToastUtil::showWarning(AppLocalizations::current().recordingWriteStopped(writeError), kNoticeDuration);

    if (job.kind == EndJob::stop) {
        // No new recording onto a disk that just refused one.
        if (job.isAutoStop && writeError.isEmpty()) {
            // goHome passes this map on as the argument of the home route, with the route the
            // session ran on.
            goHome(job, QVariantMap{{"autoRestart", true}, {"from", job.route}});
            co_return;
        }
        goHome(job);
        co_return;
    }
    if (job.isDeviceDetached) {
        pauseWaveform(true);
        // The dialog can call back after this coroutine has ended, so the callback carries its own
        // copy of the job. The route changes from there, not here.
        const EndJob keep = job;
        DialogUtils::showUsbBreakDialog(job.buildContext, [keep] { goHome(keep); });
        co_return;
    }
    if (writeError.isEmpty()) ToastUtil::showSuccess(QStringLiteral("保存成功"));
    if (job.id) {
        recordReport(*job.id, project.fileId, job.sceneMode,
                     Json{{"duration", durationMs},
                          {"fileName", project.fileName.toStdString()},
                          {"transcriptionMethod", job.transcriptionMethod.toStdString()}});
    }
    if (job.realSend) co_await endPcmStream(tag, job.pcmService);
    goHome(job);
}

}  // namespace

// One speech connection with what belongs to it alone: its result pump, its base on the timeline
// and the request generation it was opened for. Giving each connection its own object lets late
// callbacks be told apart from those of the current one, by comparing with m_socket.
struct LiveSessionLogic::Socket {
    std::unique_ptr<WebSocketUtil> util;
    std::unique_ptr<SpeechResultPump> pump;
    SpeechTimeline::Socket timeline;
    int generation = 0;
    std::optional<qint64> openedAtMs;  // fw::Clock's elapsed time when it connected
    // Covers a socket that is dropped without closeSocket, such as when the controller is
    // destroyed.
    ~Socket() {
        if (util) util->close();
    }
};

// The argument is a list in the order project id, enableTrans, mode. QList::value gives a default
// for a missing entry, so a short or empty list yields 0, false and an empty mode instead of an
// access out of range.
void SessionState::readRoute(const QVariant& argument) {
    const QVariantList list = argument.toList();
    projectDbId = list.value(0).toLongLong();
    enableTrans = list.value(1).toBool();
    mode = list.value(2).toString();
}

// Does not ask whether the piece is already final, unlike finalizeTrailing. splitParagraph depends
// on that to add its line break to a piece that closeSocket has just made final.
void closeLastPiece(tovmar::SegmentList& segments, const QString& suffix) {
    segments.editBack([&suffix](tovmar::Segment& last) {
        if (!suffix.isEmpty()) last.insert = last.insert.value_or(QString()) + suffix;
        last.attributes.isFinal = true;
        last.attributes.color = transcript::kFinalColor;
    });
}

namespace {

// With spaceAndLineEnd "hello" becomes " hello\n", with lineEnd "hello\n". The space and the break
// are added only where missing, so running this twice changes nothing more. A piece without text
// stays empty and gives no blank line.
void addJoint(tovmar::Segment& piece, Joint joint) {
    QString text = piece.insert.value_or(QString());
    if (text.isEmpty()) return;
    if (joint == Joint::spaceAndLineEnd && !text.startsWith(u' ')) text.prepend(u' ');
    if (!text.endsWith(u'\n')) text += u'\n';
    piece.insert = text;
}

}  // namespace

// An empty list answers false. The check has to come first, because size() - 1 would not be an
// index there.
bool endsLine(const tovmar::SegmentList& segments) {
    return !segments.empty() && segments.text(segments.size() - 1).endsWith(u'\n');
}

// A final piece is left as it is. closeSocket runs this on each call, also several times in a row,
// and the text must not grow from that.
void finalizeTrailing(tovmar::SegmentList& segments, Joint joint) {
    if (segments.empty() || segments.packed(segments.size() - 1).isFinal()) return;
    segments.editBack([joint](tovmar::Segment& last) { addJoint(last, joint); });
    closeLastPiece(segments);
}

// Does to the list on screen what the overload above does to the list that is saved. Change both
// together, or the shown and the saved text drift apart. A null logic is allowed.
void finalizeTrailing(transcript::TranscriptLogic* logic, Joint joint) {
    if (!logic) return;
    auto& list = logic->state().segmentList;
    if (list.empty() || list().packed(size_t(list.size()) - 1).isFinal()) return;
    list.editLast([joint](tovmar::Segment& piece) {
        addJoint(piece, joint);
        piece.attributes.isFinal = true;
        piece.attributes.color = transcript::kFinalColor;
    });
}

// Only a last piece that is not yet final is replaced. The provisional "he" and "hello" followed
// by the final "hello." leave one piece, and the next result is appended after it.
void replaceOrAppend(tovmar::SegmentList& segments, tovmar::Segment piece) {
    if (!segments.empty() && !segments.packed(segments.size() - 1).isFinal()) segments.pop_back();
    segments.push_back(std::move(piece));
}

LiveSessionLogic::LiveSessionLogic(Flavour flavour, SessionState& state, Timings timings)
    : m_state(state), m_flavour(std::move(flavour)), m_timings(timings) {}

// Both calls drop callbacks that hold a bare pointer to this object. After onClose the
// subscription is 0, and clearing the guard is all that is left to do.
LiveSessionLogic::~LiveSessionLogic() {
    if (auto* devices = DeviceState::find(); devices && m_deviceSubscription)
        devices->unlistenSelectedDeviceStream(m_deviceSubscription);
    NativeApplicationUtil::exitGuard().clear(this);
}

void LiveSessionLogic::info(const QString& text) const { LogUtil::info(m_flavour.tag, text); }
void LiveSessionLogic::error(const QString& text) const { LogUtil::error(m_flavour.tag, text); }

// One object for the whole process, returned by reference: a change made through it is seen by
// whoever reads the defaults afterwards.
Timings& LiveSessionLogic::defaultTimings() {
    static Timings timings;
    return timings;
}

// --- opening ---

void LiveSessionLogic::onInit() {
    m_transcribeLogic = createViewLogics();
    m_audioService = &AudioService::instance();
    m_pcmService = std::make_shared<UsbTransferPcmService>();
    recordDuration.set(0);
    m_totalPcmBytes = 0;
    fw::startTask(loadFontSizeMode(), m_flavour.tag);
    info(initLogLine());
    m_state.realSendEnabled = PrefUtil::getValue<bool>("recorderIsRealSendToDevice").value_or(false);
    if (auto* bus = fw::Registry::instance().find<SessionEventBus>()) {
        // m_forcedSignOut is set before stopAudio is called, because stopAudio copies it on entry.
        // The copy later keeps goHome from replacing the route that the sign-out leads to.
        m_sessionExpireWorker = bus->sessionExpired.listen([this](bool expired) {
            if (!expired) return;
            m_forcedSignOut = true;
            fw::startTask(stopAudio(), m_flavour.tag);
        });
    }
    setupDeviceListener();
    if (m_state.enableTrans) setupConnectivityCheck();
    // The two callbacks capture this directly, which is why onClose and the destructor both clear
    // the guard.
    NativeApplicationUtil::exitGuard().set(
        this, [this] { return exitGuardCheck(); }, [this] { return windowCloseCheck(); });
}

void LiveSessionLogic::disposeViewLogics() {
    if (m_transcribeLogic) m_transcribeLogic->dispose();
}

// --- loading and starting ---

QCoro::Task<void> LiveSessionLogic::initProjectAndJsonInfo() {
    // The start runs once per controller. A second call must not start a second recorder, so it
    // waits for the first one to settle and returns.
    if (m_startRan) {
        co_await waitStartSettled();
        co_return;
    }
    m_startRan = true;
    m_phase = Phase::starting;
    fw::LifeGuard guard(this);
    co_await initProjectInfo();
    if (!guard) co_return;
    if (m_state.projectInfo && !m_end->begun()) co_await startRecorder();
    if (!guard) co_return;
    m_startSettled = true;
    // Changes from starting only: an end that began during the start has already set ending, and a
    // close has set closed; neither may be overwritten.
    if (m_phase == Phase::starting) m_phase = Phase::recording;
    // m_startSettled is already true here, so a waiter that asks again returns at once. The list
    // is emptied before the calls, because a resumed end may run a good way on from inside
    // waiter().
    for (auto& waiter : std::exchange(m_startWaiters, {})) waiter();
}

QCoro::Task<void> LiveSessionLogic::initProjectInfo() {
    fw::LifeGuard guard(this);
    const auto found = co_await QuarnUtil::findProjectById(m_state.projectDbId);
    if (!guard) co_return;
    // A failed lookup leaves projectInfo as it was; if it is empty, the caller does not start the
    // recorder.
    if (found.isOk()) m_state.projectInfo = found.value();
    info("project loaded: " + projectJson(m_state.projectInfo));
}

namespace {
// Runs beside startRecorder, which does not wait for the host's answer. An error and an answer of
// false are treated alike. It takes no pointer to the controller, so it may finish after the page
// is gone.
QCoro::Task<void> watchStartAnswer(const char* tag, QCoro::Task<engine::Result<bool>> starting) {
    const auto answer = co_await std::move(starting);
    if (answer.isOk() && answer.value()) {
        Accessible::announce(nullptr, AppLocalizations::current().recordingStarted());
        co_return;
    }
    const QString why =
        answer.isOk() ? QStringLiteral("the host answered false") : QString::fromStdString(answer.error());
    LogUtil::warning(tag, "startRecording failed: " + why);
    ToastUtil::showWarning(QStringLiteral("录音启动失败"));
}
}  // namespace

void LiveSessionLogic::clearTranscripts() {
    m_state.segments.clear();
    if (m_transcribeLogic) m_transcribeLogic->state().segmentList.clear();
}

// The caller has checked that projectInfo is set, so it is dereferenced here without a test. The
// order is: speech connection, journal, error listener, recorder with both stream listeners,
// device transfer. An end can begin during a wait, hence the m_end checks before the recorder and
// before the transfer.
QCoro::Task<void> LiveSessionLogic::startRecorder() {
    fw::LifeGuard guard(this);
    info("_startRecorder, project: " + projectJson(m_state.projectInfo));
    if (m_state.enableTrans) {
        clearTranscripts();
        co_await connectionWebsocket();
        if (!guard) co_return;
    }
    // Never start the recorder once an end has begun.
    if (m_end->begun()) co_return;
    // The types come from the same transcriptLists() that journalTranscripts and transcriptFiles
    // walk, so the journal is told about each list that is synced into it later.
    QStringList jsonTypes;
    for (const TranscriptList& list : transcriptLists()) jsonTypes << list.jsonType;
    m_journal = LiveRecording::begin(m_state.projectDbId, m_state.projectInfo->path, jsonTypes, m_state.enableTrans);
    QPointer<LiveSessionLogic> self(this);
    // The audio service is one shared instance that outlives this controller, so the listener
    // holds a QPointer and does nothing once the controller is gone.
    m_audioService->setErrorListener([self](const QString& code, const QString&) {
        if (self) self->onRecorderError(code);
    });
    fw::startTask(
        watchStartAnswer(m_flavour.tag, m_audioService->startRecording(*m_state.projectInfo, !m_state.isMute())),
        m_flavour.tag);
    recordDuration.set(0);
    m_totalPcmBytes = 0;
    // Subscribed in the same turn as the start, so no buffer is missed; the
    // Opus packets are counted from here for the result times, and sent to
    // the speech service from step 7 on.
    m_pcmSubscription = m_audioService->pcmStream()->listen([this](const QByteArray& b) { onPcm(b); });
    m_opusSubscription = m_audioService->opusStream()->listen([this](const QByteArray& p) { onOpus(p); });
    if (m_state.realSendEnabled) {
        co_await TransferFileManage::instance().abortAllTasks();
        if (!guard) co_return;
        if (!m_end->begun()) {
            // Local copies for the waits below: init may still be running on the service when the
            // controller is destroyed, and the busy callback needs the tag without reading a
            // member.
            auto service = m_pcmService;
            const char* tag = m_flavour.tag;
            // Named before the wait: g++ 12 corrupts the heap for a capturing
            // lambda built inside a co_await expression.
            UsbTransferPcmService::ExistCallback onBusy = [self, tag] {
                if (self) fw::startTask(self->onExist(), tag);
            };
            const bool ready = co_await service->init(*m_state.projectInfo, std::move(onBusy));
            if (!guard) co_return;
            // onPcm hands buffers to the service from this moment on; those that arrive before
            // init has answered are not passed to it.
            m_state.pcmSendReady = ready;
            info(QString("recorderIsRealSendToDevice, usbTransPcmSendService init result: %1").arg(ready));
            if (ready) {
                auto* devices = DeviceState::find();
                const auto device = devices ? devices->selectedDevice() : std::nullopt;
                if (device)
                    info("recorderIsRealSendToDevice, selectedDevice: " +
                         QString::fromStdString(device->toJson().dump()));
            }
        }
    } else {
        info("recorder pcm send to device is not enabled!");
    }
    // Set last, so onOpus starts sending here. Packets delivered earlier were counted but not
    // sent: with 25 of them before the first one sent, the socket's base is 25 * 40 = 1000 ms.
    m_forwardOpus = m_state.enableTrans;
    report(m_flavour.startEvent, sceneMode(true));
    if (m_state.enableTrans) startMembershipChecking();
}

QCoro::Task<void> LiveSessionLogic::waitStartSettled() {
    // Returns at once when no start was ever run; an end would otherwise wait for something that
    // never happens. The waiters are released by initProjectAndJsonInfo or by onClose, so the
    // caller must check afterwards that the controller is still there.
    if (!m_startRan || m_startSettled) co_return;
    std::function<void(std::function<void(bool)>)> start = [this](std::function<void(bool)> resolve) {
        m_startWaiters.push_back([resolve] { resolve(true); });
    };
    co_await fw::awaitCallback<bool>(std::move(start));
}

// --- the speech socket ---

QCoro::Task<void> LiveSessionLogic::connectionWebsocket() {
    // A service that flooded this recording gets no second chance.
    if (m_speechBroken) co_return;
    if (m_connecting) {
        // One connect in flight; this trigger runs again after it.
        m_rerun = true;
        co_return;
    }
    if (m_socket && m_socket->util && (m_socket->util->isConnected() || m_socket->util->isConnecting())) {
        info("WebSocket already connected or connecting, skip.");
        co_return;
    }
    fw::LifeGuard guard(this);
    m_connecting = true;
    // Repeats for triggers that arrived during connectOnce and left only m_rerun behind. Another
    // round needs all three: a rerun was asked for, there is no connection, and the session still
    // wants one. m_toggling counts as wanting it, because a resume connects while the phase is
    // still paused.
    for (;;) {
        m_rerun = false;
        co_await connectOnce();
        if (!guard) co_return;
        const bool ended = m_end->begun() || m_phase == Phase::closed;
        if (ended) {
            // The end may have closed its socket before this connect stored a new one, so the
            // check is made again after the wait.
            closeSocket();
            break;
        }
        // A language change meanwhile: this socket speaks the old language.
        if (m_socket && m_socket->generation != m_requestGeneration) closeSocket();
        const bool connected = speechConnected();
        const bool wanted = m_phase == Phase::recording || m_phase == Phase::starting || m_toggling;
        if (!m_rerun || connected || !wanted) break;
    }
    // Each way out of the loop comes through here, except when the controller is gone. Left set,
    // the flag would turn every later trigger into a mere m_rerun.
    m_connecting = false;
}

QCoro::Task<void> LiveSessionLogic::connectOnce() {
    fw::LifeGuard guard(this);
    // Read before the first wait. If applyLanguage raises m_requestGeneration from 0 to 1 while
    // the URL is fetched, this socket still carries 0, and connectionWebsocket closes it as one
    // for the old language.
    const int generation = m_requestGeneration;
    SpeechRequest request = speechRequest();
    const auto url = co_await BusinessApi::getAstUrl(std::move(request.params), std::move(request.translation));
    if (!guard) co_return;
    if (!url.isOk() || url.value().isEmpty()) {
        info(m_flavour.connectFailedLog + "no speech URL" +
             (url.isOk() ? QString() : ": " + QString::fromStdString(url.error())));
        co_return;
    }
    info("speech URL obtained");
    if (m_end->begun() || m_phase == Phase::closed) co_return;
    // The replaced socket is closed, and its last words stay as they are.
    closeSocket();
    auto socket = std::make_shared<Socket>();
    socket->generation = generation;
    // The callbacks are stored in objects that the socket owns, so a strong pointer in them would
    // keep the socket alive for ever. A call that comes after the socket or the controller is gone
    // does nothing.
    std::weak_ptr<Socket> weak = socket;
    QPointer<LiveSessionLogic> self(this);
    socket->util = std::make_unique<WebSocketUtil>(
        url.value(),
        [self, weak](const WebSocketUtil::Message& m) {
            auto alive = weak.lock();
            if (self && alive) self->listenerAstResult(alive, m);
        },
        [self, weak](WebSocketUtil::Ended how, qint64 endedAtMs) {
            auto alive = weak.lock();
            if (self && alive) self->speechEnded(alive, how, endedAtMs);
        });
    socket->pump = std::make_unique<SpeechResultPump>(
        [self, weak](std::vector<ParsedSpeechMessage>& batch) {
            auto alive = weak.lock();
            if (self && alive) self->applySpeechMessages(alive, batch);
        },
        [self, weak](const QString& why) {
            auto alive = weak.lock();
            if (self && alive) self->speechBroken(alive, why);
        });
    // Stored before the wait, so that closeSocket can reach a connection still being made. The
    // local pointer keeps the object alive if m_socket is replaced or cleared meanwhile.
    m_socket = socket;
    const auto connected = co_await socket->util->connect();
    if (!guard) co_return;
    if (!connected.isOk()) {
        // m_socket stays in place, unconnected; the next successful connectOnce replaces it.
        info(m_flavour.connectFailedLog + QString::fromStdString(connected.error()));
        co_return;
    }
    socket->openedAtMs = fw::Clock::instance().elapsedMs();
}

void LiveSessionLogic::speechEnded(const std::shared_ptr<Socket>& socket, WebSocketUtil::Ended how, qint64 endedAtMs) {
    // A socket that closeSocket has let go, or that has been replaced, must not influence the wait
    // before the next connect.
    if (socket != m_socket) return;
    if (how == WebSocketUtil::Ended::messageTooLarge) {
        // A message no real result comes near: the service is broken.
        if (socket->pump)
            socket->pump->breakDown(QStringLiteral("a message over %1 bytes").arg(WebSocketUtil::kMaxMessageBytes));
        return;
    }
    // openedAtMs is set after a successful connect only, so a failed connect does not count as a
    // short session. With a session opened at 100000 and ended at 105000 the first delay is 3000
    // ms, and the next connect is allowed from 108000.
    if (!socket->openedAtMs) return;
    m_backoff.ended(*socket->openedAtMs, endedAtMs);
    const int code = socket->util ? socket->util->closeCode() : 1000;
    info(QStringLiteral("the speech service closed the session (code %1); the next one in %2 ms at the earliest")
             .arg(code)
             .arg(m_backoff.delayMs()));
}

bool LiveSessionLogic::speechConnected() const { return m_socket && m_socket->util && m_socket->util->isConnected(); }

void LiveSessionLogic::closeSocket() {
    // What the socket said before it closed counts.
    if (m_socket && m_socket->pump) m_socket->pump->flush();
    // The order matters: the flush can still change the last piece, so it comes before that piece
    // is made final, and the journal is synced after both. These two calls also run without a
    // socket.
    finalizeTrailingIntermediate();
    journalTranscripts();
    if (!m_socket) return;
    // m_socket is emptied before close(), so an ended callback from this socket no longer matches
    // in speechEnded.
    auto socket = std::exchange(m_socket, nullptr);
    if (socket->util) socket->util->close();
}

void LiveSessionLogic::finalizeTrailingIntermediate() {
    finalizeTrailing(m_state.segments, Joint::lineEnd);
    finalizeTrailing(m_transcribeLogic, Joint::lineEnd);
}

// --- results ---

void LiveSessionLogic::listenerAstResult(const std::shared_ptr<Socket>& socket,
                                         const std::variant<QString, QByteArray>& message) {
    QByteArray bytes =
        std::holds_alternative<QString>(message) ? std::get<QString>(message).toUtf8() : std::get<QByteArray>(message);
    // The service counts from this socket's first packet, and hears only
    // the audio the host delivered.
    const qint64 received = m_timeline.delivered() * SpeechTimeline::kPacketMs;
    // A socket that has not sent a packet yet has no base, and everything delivered so far stands
    // in for it. With 50 packets delivered and a first packet sent after 30, the pump gets a base
    // of 1200 ms and 2000 ms received.
    const qint64 base = socket->timeline.baseMs.value_or(received);
    if (socket->pump) socket->pump->push(std::move(bytes), base, received);
}

// Takes the messages one by one: a result whose handling throws is logged, and the loop goes on
// with the next. Announcing, journaling and counting wait until the whole batch is in, and are
// skipped when no result was applied.
void LiveSessionLogic::applySpeechMessages(const std::shared_ptr<Socket>& socket,
                                           std::vector<ParsedSpeechMessage>& batch) {
    using Kind = ParsedSpeechMessage::Kind;
    bool changed = false;
    QString lastFinal;  // said once per batch, so a burst does not flood the reader
    // Downstream text is the user's speech: only its shape is logged.
    for (ParsedSpeechMessage& m : batch) {
        const auto parseError = [&](const QString& why) {
            error(QString("websocket message parse error! action: %1, type: %2, length: %3, e: %4")
                      .arg(m.action, m.type)
                      .arg(m.length)
                      .arg(why));
        };
        switch (m.kind) {
            case Kind::refused:
                error(QString("websocket message refused: length %1").arg(m.length));
                break;
            case Kind::broken:
                parseError(m.problem);
                break;
            case Kind::started:
                info("onWebsocket started; sessionId: " + m.sessionId + ", contextId: " + m.contextId);
                break;
            case Kind::error:
                error(QString("error: action %1, type %2, length %3").arg(m.action, m.type).arg(m.length));
                break;
            case Kind::ignored:
                break;
            case Kind::result:
                if (m.clipped) error(QString("oversize result clipped: length %1").arg(m.length));
                if (m.superseded) break;
                try {
                    handleResult(*m.response);
                    changed = true;
                    if (m.response->result.isFinal()) {
                        // A transcript gets its text through the segment conversion, other types
                        // carry it in dst. Blank text does not replace an earlier final one of the
                        // same batch.
                        const QString text = m.response->type == QLatin1String("transcript")
                                                 ? TranscribeLogic::convertKivStruct2TovStruct(m.response->result)
                                                       .insert.value_or(QString())
                                                 : m.response->result.dst.value_or(QString());
                        if (!text.trimmed().isEmpty()) lastFinal = text.trimmed();
                    }
                } catch (const std::exception& e) {
                    // The exception's text is cut to 120 characters to keep the log line short.
                    parseError(QString::fromUtf8(e.what()).left(120));
                }
                break;
        }
    }
    if (!changed) return;
    if (!lastFinal.isEmpty()) Accessible::announce(buildContext, lastFinal);
    journalTranscripts();
    // The limit applies to the lists together and is tested after the batch has been applied. A
    // total equal to kMaxPiecesPerSession is still accepted; the first piece beyond it breaks the
    // session's live text.
    size_t pieces = 0;
    for (const TranscriptList& list : transcriptLists()) pieces += list.segments->size();
    if (pieces > kMaxPiecesPerSession && socket->pump)
        socket->pump->breakDown(QStringLiteral("more than %1 pieces in one recording").arg(kMaxPiecesPerSession));
}

void LiveSessionLogic::speechBroken(const std::shared_ptr<Socket>& socket, const QString& why) {
    if (socket != m_socket || m_speechBroken) return;
    // Set before closeSocket, whose flush could report a second breakdown; that one then returns
    // at the check above. From here on connectionWebsocket opens nothing more, while the recording
    // itself goes on.
    m_speechBroken = true;
    error("the speech service is broken, live text stops for this recording: " + why);
    // At once: a socket that floods must not be read while it lingers.
    if (socket->util) socket->util->abort();
    closeSocket();
    ToastUtil::showWarning(AppLocalizations::current().liveTextStopped(), kNoticeDuration);
}

// --- audio ---

void LiveSessionLogic::onPcm(const QByteArray& buffer) {
    EventUtil::publishEvent(PcmDataEvent{buffer});
    if (m_state.pcmSendReady)
        m_pcmService->send(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(buffer.constData()),
                                                reinterpret_cast<const uint8_t*>(buffer.constData()) + buffer.size()));
    // isAutoStop also adds the buffer to the total and updates recordDuration, so it must be
    // called exactly once for each buffer and before the early return below.
    if (!isAutoStop(buffer.size())) return;
    // The limit is met again by every later buffer: one stop only.
    if (m_autoStopFired || m_end->begun()) return;
    m_autoStopFired = true;
    info("已达到最大录音时长限制，自动结束录音");
    const QString name = m_state.projectInfo ? m_state.projectInfo->fileName : QString();
    fw::startTask(stopAudio(true, name + "_自动保存"), m_flavour.tag);
}

bool LiveSessionLogic::isAutoStop(std::int64_t length) {
    m_totalPcmBytes += length;
    // Computed from the running total and not summed from rounded pieces, so rounding errors do
    // not add up. The default limit of 17700000 ms corresponds to 566400000 bytes.
    const std::int64_t t = pcmBytesToMs(m_totalPcmBytes);
    recordDuration.set(t);
    return t >= m_timings.maxRecordMs;
}

// packetSent must come before packetDelivered: after 100 packets the first one sent fixes the base
// at 4000 ms, in the other order it would be 4040. Packets that arrive while nothing is connected
// are counted too, which keeps the times of the next socket in step with the recording.
void LiveSessionLogic::onOpus(const QByteArray& packet) {
    if (m_forwardOpus && m_state.enableTrans && m_socket && m_socket->util && m_socket->util->isConnected()) {
        m_timeline.packetSent(m_socket->timeline);
        m_socket->util->sendOpus(packet);
    }
    m_timeline.packetDelivered();
}

// --- reconnect check ---

void LiveSessionLogic::setupConnectivityCheck() {
    m_reconnectTimer = fw::Clock::instance().createTimer();
    // The tick does not wait for its check, so a slow check can overlap the next one. m_connecting
    // keeps the two from opening two sockets.
    m_reconnectTimer->start(m_timings.reconnectCheckMs, true,
                            [this] { fw::startTask(updateConnectionStatus(), m_flavour.tag); });
}

QCoro::Task<void> LiveSessionLogic::updateConnectionStatus() {
    fw::LifeGuard guard(this);
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!guard || m_phase == Phase::closed) co_return;
    // The phase has to be recording: during the start the first connect belongs to startRecorder,
    // and during a pause the socket is closed on purpose until onRestoreClick opens one again.
    if (online && m_state.enableTrans && m_state.isRecording() && m_phase == Phase::recording && !m_end->begun() &&
        !speechConnected()) {
        // A service that keeps closing its sessions is asked less and less often.
        if (m_backoff.allows(fw::Clock::instance().elapsedMs()))
            co_await connectionWebsocket();
        else
            info("speech reconnect held back");
    }
    if (!online && m_state.enableTrans) ToastUtil::showWarning(QStringLiteral("网络连接失败，请检查网络"));
}

// --- membership ---

void LiveSessionLogic::startMembershipChecking() {
    stopMembershipChecking();
    m_membershipTimer = fw::Clock::instance().createTimer();
    m_membershipTimer->start(m_timings.membershipCheckMs, true,
                             [this] { fw::startTask(checkMembership(), m_flavour.tag); });
}

void LiveSessionLogic::stopMembershipChecking() { m_membershipTimer.reset(); }

QCoro::Task<void> LiveSessionLogic::checkMembership() {
    fw::LifeGuard guard(this);
    const auto reply = co_await BusinessApi::getUserMembershipInfo();
    if (!guard) co_return;
    // A failed request is not read as an ended membership. The recording goes on, and the next
    // tick asks again.
    if (!reply.isOk()) {
        error("Error checking membership: " + QString::fromStdString(reply.error()));
        co_return;
    }
    const auto& data = reply.value().data;
    // The timer is tested because a reply can arrive after checking has stopped. With two requests
    // under way, the first to show the dialog resets the timer, and the second then ends here
    // instead of showing another dialog.
    if (!data || data->hasAst() || !m_state.enableTrans || m_end->begun() || !m_membershipTimer) co_return;
    info(m_flavour.membershipEndedLog);
    closeSocket();
    QPointer<LiveSessionLogic> self(this);
    const char* tag = m_flavour.tag;
    // Kept so that openEnd can close the dialog when the session ends in some other way.
    m_expireDialog = DialogUtils::showTransferExpire(
        buildContext,
        [self, tag] {
            if (self) fw::startTask(self->onEndClick(), tag);
        },
        [] {});
    stopMembershipChecking();
}

// --- pause and resume ---

QCoro::Task<void> LiveSessionLogic::onRestoreClick() {
    // A click during a toggle is dropped, because the host call or the connect of the first one
    // may still be under way. m_toggling is cleared at the bottom; the returns in between belong
    // to a controller that no longer exists.
    if (m_toggling || m_end->begun()) co_return;
    if (m_phase != Phase::recording && m_phase != Phase::paused) co_return;
    fw::LifeGuard guard(this);
    m_toggling = true;
    if (m_phase == Phase::recording) {
        // Not recording before any wait, so no tick reconnects meanwhile.
        m_phase = Phase::paused;
        m_state.isRecording.set(false);
        pauseWaveform(true);
        info("recorder is pause...");
        if (m_state.enableTrans) closeSocket();
        co_await NativeAudioUtil::pauseRecorder();
        if (!guard) co_return;
        // The PCM the host sent before its answer is still queued in the
        // stream; it goes to the recorder before the pause does.
        co_await nextTurn();
        if (!guard) co_return;
        if (m_state.realSendEnabled) m_pcmService->pause();
        report(m_flavour.pauseEvent, sceneMode(false));
    } else {
        info("recorder is resume...");
        pauseWaveform(false);
        fw::startTask(ignoreReply(NativeAudioUtil::resumeRecorder()), m_flavour.tag);
        if (m_state.realSendEnabled) m_pcmService->resume();
        // The recorder is resumed before this wait, so packets that arrive during the connect are
        // counted on the timeline but not sent.
        if (m_state.enableTrans) co_await connectionWebsocket();
        if (!guard) co_return;
        // An end that began during the connect has already set ending; going back to recording
        // would let the reconnect tick and the pause button act again.
        if (!m_end->begun()) {
            m_phase = Phase::recording;
            m_state.isRecording.set(true);
            report(m_flavour.resumeEvent, sceneMode(false));
        }
    }
    m_toggling = false;
}

// --- mute ---

QCoro::Task<void> LiveSessionLogic::onMuteClick() {
    fw::LifeGuard guard(this);
    if (m_state.isMute()) {
        info("关闭静音");
        if (m_state.mode == "meeting") {
            const auto active = co_await NativeAudioUtil::checkMicActive();
            if (!guard) co_return;
            // A check that fails counts as an inactive microphone. The session stays muted, and
            // neither the state nor the report changes.
            if (!active.isOk() || !active.value()) {
                ToastUtil::showWarning(QStringLiteral("请打开麦克风权限"));
                co_return;
            }
        }
        // The state below changes without waiting for the host's answer, so the button reacts at
        // once.
        fw::startTask(ignoreReply(NativeAudioUtil::switchMicRecorder(true)), m_flavour.tag);
        m_state.isMute.set(false);
        settingReport(m_flavour.unmuteEvent);
    } else {
        info("开启静音");
        fw::startTask(ignoreReply(NativeAudioUtil::switchMicRecorder(false)), m_flavour.tag);
        m_state.isMute.set(true);
        settingReport(m_flavour.muteEvent);
    }
    changed.set(changed() + 1);
}

// --- language ---

QCoro::Task<void> LiveSessionLogic::applyLanguage(std::function<void(quarn::ProjectInfo&)> apply) {
    // Runs unawaited: a change that arrives once an end has begun is dropped.
    if (!m_state.projectInfo || m_end->begun()) co_return;
    fw::LifeGuard guard(this);
    // Copies, because apply edits projectInfo in place. Comparing them afterwards shows whether
    // the languages really changed, whatever apply did.
    const auto languages = std::pair(m_state.projectInfo->srcLanguage, m_state.projectInfo->transLanguage);
    apply(*m_state.projectInfo);
    // A picker reports the language it shows once it is drawn: the same
    // languages are no change, and the session keeps its socket.
    if (std::pair(m_state.projectInfo->srcLanguage, m_state.projectInfo->transLanguage) == languages) co_return;
    co_await updateProjectKeepingTransfer(*m_state.projectInfo);
    if (!guard || m_end->begun() || !m_state.enableTrans) co_return;
    // Raised before the close and the reconnect. A connect that is still waiting then carries an
    // old generation and is closed by connectionWebsocket, while the call below sets m_rerun, so
    // the loop connects again with the new language.
    ++m_requestGeneration;
    closeSocket();
    splitParagraph();
    journalTranscripts();
    // While paused the resume opens the next session, in the new language.
    if (m_phase == Phase::recording) co_await connectionWebsocket();
}

// Separates the text before a language change from what follows. A provisional "hello" has become
// "hello\n" in closeSocket, and the break added here makes it "hello\n\n", a blank line in the
// saved text.
void LiveSessionLogic::splitParagraph() {
    if (m_transcribeLogic) m_transcribeLogic->splitParagraph();
    closeLastPiece(m_state.segments, QStringLiteral("\n"));
}

// --- the ends ---

void LiveSessionLogic::requestStop(std::function<void(const AudioService::StopAnswer&)> onAnswer) {
    // Not awaited: the rest of the end happens in onAnswer. That can run after the controller is
    // gone, so the callers capture a job and a QPointer and not this.
    fw::startTask(m_audioService->stopRecordingWithAnswer(std::move(onAnswer)), m_flavour.tag);
}

namespace {
// The first part of every end: no more recording, no dialog left open.
void closeDialog(QPointer<QWidget>& dialog) {
    // The cast gives null for a dialog that is already gone, so this may be called with nothing
    // open.
    if (auto* d = qobject_cast<ModalDialog*>(dialog.data())) d->close(false);
    dialog.clear();
}
}  // namespace

// Entry of each end. False means that another end came first or the controller is gone, and the
// caller must stop there. Waiting for the start keeps an end from stopping a recorder that
// startRecorder is still setting up. A caller that gets true must see to it that the latch is
// finished, or whoever waits on it uses up the whole limit.
QCoro::Task<bool> LiveSessionLogic::openEnd(QString logLine) {
    if (!m_end->begin()) co_return false;
    auto latch = m_end;
    fw::LifeGuard guard(this);
    info(logLine);
    m_state.isRecording.set(false);
    m_phase = Phase::ending;
    closeDialog(m_expireDialog);
    co_await waitStartSettled();
    if (!guard) {
        // Gone while waiting: whoever waits for this end is let go.
        latch->finish();
        co_return false;
    }
    co_return true;
}

// The pointers lead into m_state, so the result is for immediate use and must not be kept across a
// wait.
std::vector<TranscriptList> LiveSessionLogic::transcriptLists() const {
    return {TranscriptList{QStringLiteral("ast_original"), &m_state.segments}};
}

std::vector<TranscriptFile> LiveSessionLogic::transcriptFiles() const {
    std::vector<TranscriptFile> files;
    // toVector() gives the job segments of its own, since the save may run after m_state is gone.
    for (const TranscriptList& list : transcriptLists()) files.push_back({list.jsonType, list.segments->toVector()});
    return files;
}

void LiveSessionLogic::journalTranscripts() {
    // The first connect comes before startRecorder has begun the journal, and its closeSocket
    // already calls this method.
    if (!m_journal) return;
    for (const TranscriptList& list : transcriptLists()) m_journal->sync(list.jsonType, *list.segments);
}

void LiveSessionLogic::onRecorderError(const QString& code) {
    if (m_phase == Phase::closed) return;
    // The first failure only; an end already under way carries the code in its stop answer.
    if (!m_recorderError.isEmpty()) return;
    // An empty m_recorderError means that there was no failure, so an empty code has to be
    // replaced by some text.
    m_recorderError = code.isEmpty() ? QStringLiteral("io_error") : code;
    error("the recorder stopped writing: " + m_recorderError);
    // The normal end is used, so what was recorded before the failure can still be saved. endJob
    // carries the code to finishEnd for the message.
    if (!m_end->begun()) fw::startTask(onEndClick(), m_flavour.tag);
}

EndJob LiveSessionLogic::endJob(int kind) {
    EndJob job;
    job.kind = EndJob::Kind(kind);
    job.tag = m_flavour.tag;
    job.route = m_flavour.route;
    job.project = m_state.projectInfo.value_or(quarn::ProjectInfo{});
    job.enableTrans = m_state.enableTrans;
    job.latch = m_end;
    job.journal = m_journal;
    job.writeError = m_recorderError;
    QPointer<LiveSessionLogic> self(this);
    // Answers false once the controller is gone. stopAudio therefore puts in a version that also
    // remembers the state at its start.
    job.forcedSignOut = [self] { return self && self->m_forcedSignOut; };
    if (kind == EndJob::discard) {
        // The id comes from the route, because the project record may not have loaded. A discard
        // needs no transcripts, so it returns before they are copied.
        job.project.id = m_state.projectDbId;
        return job;
    }
    // Callers with live text close the socket first, so the last piece is already final when it is
    // copied here.
    job.files = transcriptFiles();
    return job;
}

QCoro::Task<void> LiveSessionLogic::onEndClick(std::optional<QString> id, bool isDeviceDetached) {
    const bool go = co_await openEnd(QStringLiteral("recorder is end..."));
    if (!go) co_return;
    if (m_state.enableTrans) {
        closeSocket();
        info("websocket is closed");
    }
    EndJob job = endJob(EndJob::end);
    job.realSend = m_state.realSendEnabled;
    job.pcmService = m_pcmService;
    job.id = id;
    job.sceneMode = sceneMode(false);
    job.transcriptionMethod = transcriptionMethod();
    job.isDeviceDetached = isDeviceDetached;
    job.buildContext = buildContext;
    QPointer<LiveSessionLogic> self(this);
    requestStop([job, self](const AudioService::StopAnswer& answer) {
        // The phase moves on with the host's answer, before anything is stored. Whether the save
        // is over is told by the latch, not by the phase.
        if (self) self->m_phase = Phase::saved;
        fw::startTask(finishEnd(job, answer), job.tag);
    });
}

QCoro::Task<void> LiveSessionLogic::stopAudio(bool isAutoStop, std::optional<QString> newName) {
    auto latch = m_end;
    // Read before the first wait, while the controller certainly exists. finishEnd may ask about
    // the sign-out after it is gone.
    const bool forced = m_forcedSignOut;
    const bool go = co_await openEnd(QStringLiteral("recorder is end..."));
    if (!go) co_return;
    fw::LifeGuard guard(this);
    if (m_state.realSendEnabled) {
        auto service = m_pcmService;
        co_await endPcmStream(m_flavour.tag, service);
        // openEnd has begun the end, but no job exists yet that could finish the latch. Without
        // this call an exit would wait its full limit, 10000 ms by default.
        if (!guard) {
            latch->finish();
            co_return;
        }
    }
    if (m_state.enableTrans) {
        closeSocket();
        info("websocket is closed");
    }
    EndJob job = endJob(EndJob::stop);
    job.isAutoStop = isAutoStop;
    job.newName = newName;
    QPointer<LiveSessionLogic> self(this);
    job.forcedSignOut = [self, forced] { return forced || (self && self->m_forcedSignOut); };
    requestStop([job, self](const AudioService::StopAnswer& answer) {
        if (self) self->m_phase = Phase::saved;
        fw::startTask(finishEnd(job, answer), job.tag);
    });
}

QCoro::Task<void> LiveSessionLogic::onExist() {
    auto latch = m_end;
    const bool go = co_await openEnd(QStringLiteral("recorder is exist..."));
    if (!go) co_return;
    fw::LifeGuard guard(this);
    // The flavour decides whether the socket closes before or after the wait for the device. When
    // it has closed here, the call further down finds no socket and a last piece that is already
    // final.
    if (m_state.enableTrans && m_flavour.closeSocketBeforePcmExit) closeSocket();
    if (m_state.realSendEnabled) {
        auto service = m_pcmService;
        co_await service->exit();
        if (!guard) {
            latch->finish();
            co_return;
        }
    }
    if (m_state.enableTrans) closeSocket();
    EndJob job = endJob(EndJob::discard);
    QPointer<LiveSessionLogic> self(this);
    requestStop([job, self](const AudioService::StopAnswer& answer) {
        if (self) self->m_phase = Phase::discarded;
        fw::startTask(finishEnd(job, answer), job.tag);
    });
}

// --- recorder changes, exit guard ---

void LiveSessionLogic::setupDeviceListener() {
    DeviceState* devices = DeviceState::find();
    if (!devices) return;
    // Dropping an earlier subscription first keeps a second call from leaving two listeners.
    if (m_deviceSubscription) devices->unlistenSelectedDeviceStream(m_deviceSubscription);
    // The new selection is not looked at: whatever the listener is told, the recording ends as one
    // whose device was detached. If an end is already under way, openEnd turns this one away.
    m_deviceSubscription = devices->listenSelectedDeviceStream([this](const std::optional<usb::DeviceInfo>&) {
        fw::startTask(onEndClick(std::nullopt, true), m_flavour.tag);
    });
}

// What is used after the wait is copied to locals, because the controller may be released while
// the save runs. The answer is true in each case: a slow save delays the exit by up to
// exitGuardWaitMs but does not prevent it.
QCoro::Task<bool> LiveSessionLogic::exitGuardCheck() {
    auto latch = m_end;
    const int limit = m_timings.exitGuardWaitMs;
    const char* tag = m_flavour.tag;
    if (!latch->begun()) fw::startTask(onEndClick(), tag);
    const bool finished = co_await EndLatch::wait(latch, limit);
    if (!finished) LogUtil::warning(tag, "exit: the recording's save did not finish in time");
    co_return true;
}

QCoro::Task<bool> LiveSessionLogic::windowCloseCheck() {
    // Once an end has begun there is nothing left to decide, so the question is skipped and only
    // the wait remains. A "no" to the question is the one answer that keeps the window open.
    if (!m_end->begun() && m_exitQuestion) {
        // A copy: the page may replace or drop it while the question is open.
        const ExitQuestion question = m_exitQuestion;
        QPointer<LiveSessionLogic> self(this);
        const bool go = co_await question();
        if (!go) co_return false;
        // The controller closes once its end is over; the end it began is then done.
        if (!self) co_return true;
    }
    co_return co_await exitGuardCheck();
}

// --- closing ---

void LiveSessionLogic::onClose() {
    // Set first, so that a coroutine waking up later finds the session closed and does not connect
    // again.
    m_phase = Phase::closed;
    disposeViewLogics();
    if (m_audioService) fw::startTask(m_audioService->close(), m_flavour.tag);
    m_pcmSubscription.cancel();
    m_opusSubscription.cancel();
    if (auto* bus = fw::Registry::instance().find<SessionEventBus>(); bus && m_sessionExpireWorker)
        bus->sessionExpired.unlisten(m_sessionExpireWorker);
    m_sessionExpireWorker = 0;
    m_reconnectTimer.reset();
    if (auto* devices = DeviceState::find(); devices && m_deviceSubscription)
        devices->unlistenSelectedDeviceStream(m_deviceSubscription);
    // Zero marks the subscription as dropped, and the destructor then does not cancel it a second
    // time.
    m_deviceSubscription = 0;
    stopMembershipChecking();
    NativeApplicationUtil::exitGuard().clear(this);
    // Closed directly and not through closeSocket, which would flush results into view logics that
    // were disposed above.
    if (m_socket) {
        auto socket = std::exchange(m_socket, nullptr);
        if (socket->util) socket->util->close();
    }
    // The start may not settle any more. An end that waits for it is let go here and continues, or
    // stops if its guard finds the controller gone.
    for (auto& waiter : std::exchange(m_startWaiters, {})) waiter();
}

// --- font size, events ---

QCoro::Task<void> LiveSessionLogic::loadFontSizeMode() {
    const int index = PrefUtil::getValue<int>("fontSizeMode").value_or(0);
    static const FontSizeMode modes[] = {FontSizeMode::small, FontSizeMode::medium, FontSizeMode::large};
    // The clamp keeps a stored value inside the array: -1 gives small, 7 gives large, and a
    // missing one counts as 0, small. The mode is not saved, since it has just been read from the
    // preferences.
    co_await setFontSizeMode(modes[std::clamp(index, 0, 2)], false);
}

QCoro::Task<void> LiveSessionLogic::setFontSizeMode(FontSizeMode mode, bool save) {
    m_state.fontSizeMode.set(mode);
    // loadFontSizeMode reads this number as an index into its modes array, so the enumerators must
    // keep the order small, medium, large.
    if (save) PrefUtil::setValue<int>("fontSizeMode", int(mode));
    co_return;
}

void LiveSessionLogic::report(const QString& id, const QString& sceneMode, Json extra) {
    recordReport(id, m_state.projectInfo ? m_state.projectInfo->fileId : QString(), sceneMode, extra);
}

void LiveSessionLogic::settingReport(const QString& id, const Json& extra, bool hasPlatform, bool withAudioId) {
    std::optional<QString> audioId;
    // An absent id and an empty one are different: without withAudioId none is sent, while with it
    // a session without a project sends an empty string.
    if (withAudioId) audioId = m_state.projectInfo ? m_state.projectInfo->fileId : QString();
    DeviceState* devices = DeviceState::find();
    const auto selected = devices ? devices->selectedDevice() : std::nullopt;
    LogReportUtils::recordSettingReportLog(id, selected ? QStringLiteral("os1") : QString(),
                                           selected ? QString::fromStdString(selected->sn) : QString(), audioId, extra,
                                           hasPlatform);
}

}  // namespace live

#include "moc_live_session_logic.cpp"
