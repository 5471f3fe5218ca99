#include "app/pages/record_transcribe/record_transcribe_logic.h"

#include <QTimer>

#include "app/api/business_api.h"
#include "app/components/dialog_utils.h"
#include "app/components/modal_dialog.h"
#include "app/components/toast_util.h"
#include "app/components/transcript/transcript_colors.h"
#include "app/framework/callback_awaiter.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/models/quarn/quarn_util.h"
#include "app/packages/lib_account_api/user_info.h"
#include "app/pages/home/cards/home_basic_card_logic.h"
#include "app/preferences/pref_util.h"
#include "app/services/audio/audio_service.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/audio/waveform_painter.h"
#include "app/services/host/native_application_util.h"
#include "app/services/trans/web_socket_util.h"
#include "app/services/usb/device_state.h"
#include "app/services/usb/pcm_stream_service.h"
#include "app/services/usb/transfer_file_manage.h"
#include "app/store/store.h"
#include "app/utils/log_util.h"
#include "app/utils/network_util.h"
#include "app/utils/project_file/project_file_util.h"
#include "app/utils/report/log_report_utils.h"

namespace {

using Json = nlohmann::ordered_json;
const QString kFinal = QStringLiteral("#00040A");

void info(const QString& text) { LogUtil::info(RecordTranscribeLogic::kTag, text); }
void error(const QString& text) { LogUtil::error(RecordTranscribeLogic::kTag, text); }
QString projectJson(const std::optional<quarn::ProjectInfo>& project) {
    return project ? QString::fromStdString(project->toJson().dump()) : QStringLiteral("null");
}

HomeBasicCardState* cardState() {
    auto* cards = fw::Registry::instance().find<HomeBasicCardLogic>();
    return cards ? &cards->state : nullptr;
}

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

void recordReport(const QString& id, const QString& audioId, const QString& sceneMode, const Json& extra) {
    DeviceState* devices = DeviceState::find();
    const auto selected = devices ? devices->selectedDevice() : std::nullopt;
    LogReportUtils::recordReportLog(UserInfo::instance().phone, audioId, id,
                                    selected ? QStringLiteral("os1") : QString(), sceneMode,
                                    selected ? QString::fromStdString(selected->sn) : QString(), extra);
}

QString modeLabel() {
    HomeBasicCardState* cards = cardState();
    return cards ? cards->transcribeModeLabel() : QString();
}

// Everything the end's last part needs, copied when the stop is requested:
// the controller may be released before the host answers or while saving.
struct EndJob {
    enum class Kind { end, stop, discard };
    Kind kind = Kind::end;
    quarn::ProjectInfo project;
    std::vector<tovmar::Segment> segments;
    bool enableTrans = false;
    bool realSend = false;
    std::shared_ptr<UsbTransferPcmService> pcmService;
    std::optional<QString> id;
    bool isDeviceDetached = false;
    bool isAutoStop = false;
    std::optional<QString> newName;
    QPointer<QWidget> buildContext;
    std::shared_ptr<live::EndLatch> latch;
    std::function<bool()> forcedSignOut;
};

// The route change of an end: only while the session's route is current and
// no forced sign-out is taking the user to the sign-in screen.
void goHome(const EndJob& job, const QVariant& argument = {}) {
    auto& router = fw::Router::instance();
    if (job.forcedSignOut && job.forcedSignOut()) return;
    if (router.currentName() != RecordTranscribeLogic::kRoute) return;
    router.replaceAll(QStringLiteral("/home"), argument);
}

QCoro::Task<void> endPcmStream(std::shared_ptr<UsbTransferPcmService> service) {
    info("begin end pcm send......");
    co_await service->end();
    info("pcm send end");
}

QCoro::Task<void> finishEnd(EndJob job, bool saved, qint64 durationMs) {
    if (job.kind == EndJob::Kind::discard) {
        const auto deleted = co_await QuarnUtil::deleteProject(job.project.id);
        if (!deleted) error("deleteProject failed: " + QString::fromStdString(deleted.error()));
        job.latch->finish();
        goHome(job);
        co_return;
    }
    if (!saved) {
        error("save failed.");
        job.latch->finish();
        if (job.kind == EndJob::Kind::end && job.realSend) co_await endPcmStream(job.pcmService);
        goHome(job);
        co_return;
    }
    quarn::ProjectInfo& project = job.project;
    project.summary = job.enableTrans ? live::transcriptSummary(job.segments) : QStringLiteral("暂无转写");
    project.transProgress = 0;
    project.complete = true;
    project.duration = durationMs;
    auto logFailure = [](const engine::Result<quarn::FileInfo>& written) {
        if (!written.isOk()) error("file record failed: " + QString::fromStdString(written.error()));
    };
    logFailure(co_await ProjectFileUtil::initWavAudioFile(project, durationMs));
    logFailure(co_await ProjectFileUtil::initOpusAudioFile(project, durationMs));
    logFailure(co_await ProjectFileUtil::initJsonFileByJsonTypeAndStruct(project, "ast_original", job.segments));
    if (job.kind == EndJob::Kind::stop && job.newName && !job.newName->isEmpty()) project.fileName = *job.newName;
    if (!co_await live::updateProjectKeepingTransfer(project)) error("updateProject failed");
    job.latch->finish();

    if (job.kind == EndJob::Kind::stop) {
        if (job.isAutoStop) {
            goHome(job, QVariantMap{{"autoRestart", true}, {"from", QString(RecordTranscribeLogic::kRoute)}});
            co_return;
        }
        goHome(job);
        co_return;
    }
    if (job.isDeviceDetached) {
        pauseWaveform(true);
        const EndJob keep = job;
        DialogUtils::showUsbBreakDialog(job.buildContext, [keep] { goHome(keep); });
        co_return;
    }
    ToastUtil::showSuccess(QStringLiteral("保存成功"));
    if (job.id) {
        HomeBasicCardState* cards = cardState();
        const bool realTime = cards && cards->transcribeRealTime();
        recordReport(*job.id, project.fileId, modeLabel(),
                     Json{{"duration", durationMs},
                          {"fileName", project.fileName.toStdString()},
                          {"transcriptionMethod", realTime ? "实时转文字" : "无转写"}});
    }
    if (job.realSend) co_await endPcmStream(job.pcmService);
    goHome(job);
}

}  // namespace

struct RecordTranscribeLogic::Socket {
    std::unique_ptr<WebSocketUtil> util;
    live::SpeechTimeline::Socket timeline;
    int generation = 0;
    ~Socket() {
        if (util) util->close();
    }
};

void RecordTranscribeState::readRoute(const QVariant& argument) {
    const QVariantList list = argument.toList();
    projectDbId = list.value(0).toLongLong();
    enableTrans = list.value(1).toBool();
    mode = list.value(2).toString();
}

RecordTranscribeLogic::RecordTranscribeLogic(const QVariant& routeArgument, live::Timings timings)
    : m_timings(timings) {
    state.readRoute(routeArgument);
}

RecordTranscribeLogic::~RecordTranscribeLogic() {
    if (auto* devices = DeviceState::find(); devices && m_deviceSubscription)
        devices->unlistenSelectedDeviceStream(m_deviceSubscription);
    NativeApplicationUtil::exitGuard().clear(this);
}

// --- 1. opening ---

void RecordTranscribeLogic::onInit() {
    m_transcribeLogic = fw::Registry::instance().put(std::make_unique<TranscribeLogic>());
    m_audioService = &AudioService::instance();
    m_pcmService = std::make_shared<UsbTransferPcmService>();
    recordDuration.set(0);
    m_totalPcmBytes = 0;
    fw::startTask(loadFontSizeMode(), kTag);
    info(QString("onInit. projectId: %1, enableTrans: %2").arg(state.projectDbId).arg(state.enableTrans));
    state.realSendEnabled = PrefUtil::getValue<bool>("recorderIsRealSendToDevice").value_or(false);
    if (auto* bus = fw::Registry::instance().find<SessionEventBus>()) {
        m_sessionExpireWorker = bus->sessionExpired.listen([this](bool expired) {
            if (!expired) return;
            m_forcedSignOut = true;
            fw::startTask(stopAudio(), kTag);
        });
    }
    setupDeviceListener();
    if (state.enableTrans) setupConnectivityCheck();
    NativeApplicationUtil::exitGuard().set(this, [this] { return exitGuardCheck(); });
}

// --- 2. loading and starting ---

live::Timings& RecordTranscribeLogic::defaultTimings() {
    static live::Timings timings;
    return timings;
}

QCoro::Task<void> RecordTranscribeLogic::initProjectAndJsonInfo() {
    if (m_startRan) {
        co_await waitStartSettled();
        co_return;
    }
    m_startRan = true;
    m_phase = live::Phase::starting;
    fw::LifeGuard guard(this);
    co_await initProjectInfo();
    if (!guard) co_return;
    if (state.projectInfo && !m_end->begun()) co_await startRecorder();
    if (!guard) co_return;
    m_startSettled = true;
    if (m_phase == live::Phase::starting) m_phase = live::Phase::recording;
    for (auto& waiter : std::exchange(m_startWaiters, {})) waiter();
}

QCoro::Task<void> RecordTranscribeLogic::initProjectInfo() {
    fw::LifeGuard guard(this);
    const auto found = co_await QuarnUtil::findProjectById(state.projectDbId);
    if (!guard) co_return;
    if (found.isOk()) state.projectInfo = found.value();
    info("project loaded: " + projectJson(state.projectInfo));
}

namespace {
QCoro::Task<void> watchStartAnswer(QCoro::Task<engine::Result<bool>> starting) {
    const auto answer = co_await std::move(starting);
    if (answer.isOk() && answer.value()) co_return;
    const QString why =
        answer.isOk() ? QStringLiteral("the host answered false") : QString::fromStdString(answer.error());
    LogUtil::warning(RecordTranscribeLogic::kTag, "startRecording failed: " + why);
    ToastUtil::showWarning(QStringLiteral("录音启动失败"));
}
}  // namespace

QCoro::Task<void> RecordTranscribeLogic::startRecorder() {
    fw::LifeGuard guard(this);
    info("_startRecorder, project: " + projectJson(state.projectInfo));
    if (state.enableTrans) {
        state.segments.clear();
        if (m_transcribeLogic) m_transcribeLogic->state().segmentList.clear();
        co_await connectionWebsocket();
        if (!guard) co_return;
    }
    // Never start the recorder once an end has begun.
    if (m_end->begun()) co_return;
    fw::startTask(watchStartAnswer(m_audioService->startRecording(*state.projectInfo, !state.isMute())), kTag);
    recordDuration.set(0);
    m_totalPcmBytes = 0;
    // Subscribed in the same turn as the start, so no buffer is missed; the
    // Opus packets are counted from here for the result times, and sent to
    // the speech service from step 7 on.
    m_pcmSubscription = m_audioService->pcmStream()->listen([this](const QByteArray& b) { onPcm(b); });
    m_opusSubscription = m_audioService->opusStream()->listen([this](const QByteArray& p) { onOpus(p); });
    if (state.realSendEnabled) {
        co_await TransferFileManage::instance().abortAllTasks();
        if (!guard) co_return;
        if (!m_end->begun()) {
            auto service = m_pcmService;
            QPointer<RecordTranscribeLogic> self(this);
            const bool ready = co_await service->init(*state.projectInfo, [self] {
                if (self) fw::startTask(self->onExist(), kTag);
            });
            if (!guard) co_return;
            state.pcmSendReady = ready;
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
    m_forwardOpus = state.enableTrans;
    report("FD2504002001", state.mode == "meeting" ? QStringLiteral("会议模式") : QStringLiteral("音视频模式"));
    if (state.enableTrans) startMembershipChecking();
}

QCoro::Task<void> RecordTranscribeLogic::waitStartSettled() {
    if (!m_startRan || m_startSettled) co_return;
    std::function<void(std::function<void(bool)>)> start = [this](std::function<void(bool)> resolve) {
        m_startWaiters.push_back([resolve] { resolve(true); });
    };
    co_await fw::awaitCallback<bool>(std::move(start));
}

// --- 3. the speech socket ---

QCoro::Task<void> RecordTranscribeLogic::connectionWebsocket() {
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
    for (;;) {
        m_rerun = false;
        co_await connectOnce();
        if (!guard) co_return;
        const bool ended = m_end->begun() || m_phase == live::Phase::closed;
        if (ended) {
            closeSocket();
            break;
        }
        // A language change meanwhile: this socket speaks the old language.
        if (m_socket && m_socket->generation != m_requestGeneration) closeSocket();
        const bool connected = m_socket && m_socket->util && m_socket->util->isConnected();
        const bool wanted = m_phase == live::Phase::recording || m_phase == live::Phase::starting || m_toggling;
        if (!m_rerun || connected || !wanted) break;
    }
    m_connecting = false;
}

QCoro::Task<void> RecordTranscribeLogic::connectOnce() {
    fw::LifeGuard guard(this);
    const int generation = m_requestGeneration;
    HomeBasicCardState* cards = cardState();
    std::optional<qint64> languageType;
    if (cards && cards->transcribeLanguageType) languageType = *cards->transcribeLanguageType;
    const auto params = AstBaseRequestParams::transcription(
        state.projectInfo ? state.projectInfo->srcLanguage : std::nullopt, languageType);
    const auto url = co_await BusinessApi::getAstUrl(params);
    if (!guard) co_return;
    if (!url.isOk() || url.value().isEmpty()) {
        info("WebSocket connection failed: no speech URL" +
             (url.isOk() ? QString() : ": " + QString::fromStdString(url.error())));
        co_return;
    }
    info("speech URL obtained");
    if (m_end->begun() || m_phase == live::Phase::closed) co_return;
    // The replaced socket is closed, and its last words stay as they are.
    closeSocket();
    auto socket = std::make_shared<Socket>();
    socket->generation = generation;
    std::weak_ptr<Socket> weak = socket;
    QPointer<RecordTranscribeLogic> self(this);
    socket->util = std::make_unique<WebSocketUtil>(url.value(), [self, weak](const WebSocketUtil::Message& m) {
        auto alive = weak.lock();
        if (self && alive) self->listenerAstResult(alive, m);
    });
    m_socket = socket;
    const auto connected = co_await socket->util->connect();
    if (!guard) co_return;
    if (!connected.isOk()) info("WebSocket connection failed: " + QString::fromStdString(connected.error()));
}

void RecordTranscribeLogic::closeSocket() {
    finalizeTrailingIntermediate();
    if (!m_socket) return;
    auto socket = std::exchange(m_socket, nullptr);
    if (socket->util) socket->util->close();
}

void RecordTranscribeLogic::finalizeTrailingIntermediate() {
    if (!state.segments.empty() && !state.segments.back().attributes.isFinal) {
        state.segments.back().attributes.isFinal = true;
        state.segments.back().attributes.color = kFinal;
    }
    if (!m_transcribeLogic) return;
    auto& list = m_transcribeLogic->state().segmentList;
    if (list.empty() || list().back().attributes.isFinal) return;
    list.editLast([](tovmar::Segment& piece) {
        piece.attributes.isFinal = true;
        piece.attributes.color = transcript::kFinalColor;
    });
}

// --- 4. results ---

void RecordTranscribeLogic::listenerAstResult(const std::shared_ptr<Socket>& socket,
                                              const std::variant<QString, QByteArray>& message) {
    const QByteArray bytes =
        std::holds_alternative<QString>(message) ? std::get<QString>(message).toUtf8() : std::get<QByteArray>(message);
    // Downstream text is the user's speech: only its shape is logged.
    QString action, type;
    try {
        const Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!json.is_object()) throw std::runtime_error("not an object");
        if (auto it = json.find("action"); it != json.end() && it->is_string())
            action = QString::fromStdString(it->get<std::string>());
        if (auto it = json.find("type"); it != json.end() && it->is_string())
            type = QString::fromStdString(it->get<std::string>());
        if (action == "started") {
            auto text = [&](const char* key) {
                auto it = json.find(key);
                return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
            };
            info("onWebsocket started; sessionId: " + text("sessionId") + ", contextId: " + text("contextId"));
            return;
        }
        if (action == "error") {
            error(QString("error: action %1, type %2, length %3").arg(action, type).arg(bytes.size()));
            return;
        }
        AstBaseResponse response = AstBaseResponse::fromJson(json);
        if (response.type != "transcript") return;
        // The service counts from this socket's first packet.
        const qint64 base = socket->timeline.baseMs.value_or(m_timeline.delivered() * live::SpeechTimeline::kPacketMs);
        if (response.result.bg) *response.result.bg += base;
        if (response.result.ed) *response.result.ed += base;
        HomeBasicCardState* cards = cardState();
        const QString language = cards ? cards->transcribeLanguageCode() : QString();
        if (m_transcribeLogic) m_transcribeLogic->handleAstTranscribeStructEvent(response.result, language);
        handleAstTranscribeStructEvent(response.result, language);
    } catch (const std::exception& e) {
        error(QString("websocket message parse error! action: %1, type: %2, length: %3, e: %4")
                  .arg(action, type)
                  .arg(bytes.size())
                  .arg(QString::fromUtf8(e.what()).left(120)));
    }
}

void RecordTranscribeLogic::handleAstTranscribeStructEvent(const AstResultResponse& result, const QString& language) {
    tovmar::Segment segment = convertKivStruct2TovStruct(result);
    segment.attributes.shorthandLanguage = language;
    if (!state.segments.empty() && !state.segments.back().attributes.isFinal) state.segments.pop_back();
    state.segments.push_back(std::move(segment));
}

tovmar::Segment RecordTranscribeLogic::convertKivStruct2TovStruct(const AstResultResponse& result) {
    tovmar::Segment segment = TranscribeLogic::convertKivStruct2TovStruct(result);
    segment.attributes.color = kFinal;
    return segment;
}

// --- 5. audio ---

void RecordTranscribeLogic::onPcm(const QByteArray& buffer) {
    EventUtil::publishEvent(PcmDataEvent{buffer});
    if (state.pcmSendReady)
        m_pcmService->send(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(buffer.constData()),
                                                reinterpret_cast<const uint8_t*>(buffer.constData()) + buffer.size()));
    if (!isAutoStop(buffer.size())) return;
    // The limit is met again by every later buffer: one stop only.
    if (m_autoStopFired || m_end->begun()) return;
    m_autoStopFired = true;
    info("已达到最大录音时长限制，自动结束录音");
    const QString name = state.projectInfo ? state.projectInfo->fileName : QString();
    fw::startTask(stopAudio(true, name + "_自动保存"), kTag);
}

bool RecordTranscribeLogic::isAutoStop(std::int64_t length) {
    m_totalPcmBytes += length;
    const std::int64_t t = live::pcmBytesToMs(m_totalPcmBytes);
    recordDuration.set(t);
    return t >= m_timings.maxRecordMs;
}

void RecordTranscribeLogic::onOpus(const QByteArray& packet) {
    if (m_forwardOpus && state.enableTrans && m_socket && m_socket->util && m_socket->util->isConnected()) {
        m_timeline.packetSent(m_socket->timeline);
        m_socket->util->sendOpus(packet);
    }
    m_timeline.packetDelivered();
}

// --- 6. reconnect check ---

void RecordTranscribeLogic::setupConnectivityCheck() {
    m_reconnectTimer = fw::Clock::instance().createTimer();
    m_reconnectTimer->start(m_timings.reconnectCheckMs, true,
                            [this] { fw::startTask(updateConnectionStatus(), kTag); });
}

QCoro::Task<void> RecordTranscribeLogic::updateConnectionStatus() {
    fw::LifeGuard guard(this);
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!guard || m_phase == live::Phase::closed) co_return;
    if (online && state.enableTrans && state.isRecording() && m_phase == live::Phase::recording && !m_end->begun()) {
        const bool connected = m_socket && m_socket->util && m_socket->util->isConnected();
        if (!connected) co_await connectionWebsocket();
    }
    if (!online && state.enableTrans) ToastUtil::showWarning(QStringLiteral("网络连接失败，请检查网络"));
}

// --- 7. membership ---

void RecordTranscribeLogic::startMembershipChecking() {
    stopMembershipChecking();
    m_membershipTimer = fw::Clock::instance().createTimer();
    m_membershipTimer->start(m_timings.membershipCheckMs, true, [this] { fw::startTask(checkMembership(), kTag); });
}

void RecordTranscribeLogic::stopMembershipChecking() { m_membershipTimer.reset(); }

QCoro::Task<void> RecordTranscribeLogic::checkMembership() {
    fw::LifeGuard guard(this);
    const auto reply = co_await BusinessApi::getUserMembershipInfo();
    if (!guard) co_return;
    if (!reply.isOk()) {
        error("Error checking membership: " + QString::fromStdString(reply.error()));
        co_return;
    }
    const auto& data = reply.value().data;
    if (!data || data->hasAst() || !state.enableTrans || m_end->begun() || !m_membershipTimer) co_return;
    info("转写过程中会员过期");
    closeSocket();
    QPointer<RecordTranscribeLogic> self(this);
    m_expireDialog = DialogUtils::showTransferExpire(
        buildContext,
        [self] {
            if (self) fw::startTask(self->onEndClick(), kTag);
        },
        [] {});
    stopMembershipChecking();
}

// --- 8. pause and resume ---

QCoro::Task<void> RecordTranscribeLogic::onRestoreClick() {
    if (m_toggling || m_end->begun()) co_return;
    if (m_phase != live::Phase::recording && m_phase != live::Phase::paused) co_return;
    fw::LifeGuard guard(this);
    m_toggling = true;
    if (m_phase == live::Phase::recording) {
        // Not recording before any wait, so no tick reconnects meanwhile.
        m_phase = live::Phase::paused;
        state.isRecording.set(false);
        pauseWaveform(true);
        info("recorder is pause...");
        if (state.enableTrans) closeSocket();
        co_await NativeAudioUtil::pauseRecorder();
        if (!guard) co_return;
        // The PCM the host sent before its answer is still queued in the
        // stream; it goes to the recorder before the pause does.
        co_await nextTurn();
        if (!guard) co_return;
        if (state.realSendEnabled) m_pcmService->pause();
        report("FD2504002003", modeLabel());
    } else {
        info("recorder is resume...");
        pauseWaveform(false);
        fw::startTask(ignoreReply(NativeAudioUtil::resumeRecorder()), kTag);
        if (state.realSendEnabled) m_pcmService->resume();
        if (state.enableTrans) co_await connectionWebsocket();
        if (!guard) co_return;
        if (!m_end->begun()) {
            m_phase = live::Phase::recording;
            state.isRecording.set(true);
            report("FD2504002004", modeLabel());
        }
    }
    m_toggling = false;
}

// --- 9. mute ---

QCoro::Task<void> RecordTranscribeLogic::onMuteClick() {
    fw::LifeGuard guard(this);
    if (state.isMute()) {
        info("关闭静音");
        if (state.mode == "meeting") {
            const auto active = co_await NativeAudioUtil::checkMicActive();
            if (!guard) co_return;
            if (!active.isOk() || !active.value()) {
                ToastUtil::showWarning(QStringLiteral("请打开麦克风权限"));
                co_return;
            }
        }
        fw::startTask(ignoreReply(NativeAudioUtil::switchMicRecorder(true)), kTag);
        state.isMute.set(false);
        settingReport("FD2504007001");
    } else {
        info("开启静音");
        fw::startTask(ignoreReply(NativeAudioUtil::switchMicRecorder(false)), kTag);
        state.isMute.set(true);
        settingReport("FD2504007002");
    }
    changed.set(changed() + 1);
}

// --- 10. language ---

QCoro::Task<void> RecordTranscribeLogic::changeLanguage(TransLanguage language) {
    if (!state.projectInfo || m_end->begun()) co_return;
    fw::LifeGuard guard(this);
    state.projectInfo->srcLanguage = language.code;
    co_await live::updateProjectKeepingTransfer(*state.projectInfo);
    if (!guard || m_end->begun()) co_return;
    ++m_requestGeneration;
    closeSocket();
    splitParagraph();
    // While paused the resume opens the next session, in the new language.
    if (state.enableTrans && m_phase == live::Phase::recording) co_await connectionWebsocket();
}

void RecordTranscribeLogic::splitParagraph() {
    if (m_transcribeLogic) m_transcribeLogic->splitParagraph();
    if (state.segments.empty()) return;
    tovmar::Segment& last = state.segments.back();
    last.insert = last.insert.value_or(QString()) + u'\n';
    last.attributes.isFinal = true;
    last.attributes.color = kFinal;
}

// --- 11 to 13. the ends ---

void RecordTranscribeLogic::requestStop(std::function<void(bool, qint64)> onAnswer) {
    std::function<void(bool, qint64, qint64)> callback = [onAnswer](bool saved, qint64 ms, qint64) {
        onAnswer(saved, ms);
    };
    fw::startTask(m_audioService->stopRecording(std::move(callback)), kTag);
}

namespace {
// The first part of every end: no more recording, no dialog left open.
void closeDialog(QPointer<QWidget>& dialog) {
    if (auto* d = qobject_cast<ModalDialog*>(dialog.data())) d->close(false);
    dialog.clear();
}
}  // namespace

QCoro::Task<bool> RecordTranscribeLogic::openEnd(QString logLine) {
    if (!m_end->begin()) co_return false;
    auto latch = m_end;
    fw::LifeGuard guard(this);
    info(logLine);
    state.isRecording.set(false);
    m_phase = live::Phase::ending;
    closeDialog(m_expireDialog);
    co_await waitStartSettled();
    if (!guard) {
        // Gone while waiting: whoever waits for this end is let go.
        latch->finish();
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> RecordTranscribeLogic::onEndClick(std::optional<QString> id, bool isDeviceDetached) {
    auto latch = m_end;
    const bool go = co_await openEnd(QStringLiteral("recorder is end..."));
    if (!go) co_return;
    if (state.enableTrans) {
        closeSocket();
        info("websocket is closed");
    }
    EndJob job;
    job.kind = EndJob::Kind::end;
    job.project = state.projectInfo.value_or(quarn::ProjectInfo{});
    job.segments = state.segments;
    job.enableTrans = state.enableTrans;
    job.realSend = state.realSendEnabled;
    job.pcmService = m_pcmService;
    job.id = id;
    job.isDeviceDetached = isDeviceDetached;
    job.buildContext = buildContext;
    job.latch = latch;
    QPointer<RecordTranscribeLogic> self(this);
    job.forcedSignOut = [self] { return self && self->m_forcedSignOut; };
    requestStop([job, self](bool saved, qint64 ms) {
        if (self) self->m_phase = live::Phase::saved;
        fw::startTask(finishEnd(job, saved, ms), kTag);
    });
}

QCoro::Task<void> RecordTranscribeLogic::stopAudio(bool isAutoStop, std::optional<QString> newName) {
    auto latch = m_end;
    const bool forced = m_forcedSignOut;
    const bool go = co_await openEnd(QStringLiteral("recorder is end..."));
    if (!go) co_return;
    fw::LifeGuard guard(this);
    if (state.realSendEnabled) {
        auto service = m_pcmService;
        co_await endPcmStream(service);
        if (!guard) {
            latch->finish();
            co_return;
        }
    }
    if (state.enableTrans) {
        closeSocket();
        info("websocket is closed");
    }
    EndJob job;
    job.kind = EndJob::Kind::stop;
    job.project = state.projectInfo.value_or(quarn::ProjectInfo{});
    job.segments = state.segments;
    job.enableTrans = state.enableTrans;
    job.isAutoStop = isAutoStop;
    job.newName = newName;
    job.latch = latch;
    QPointer<RecordTranscribeLogic> self(this);
    job.forcedSignOut = [self, forced] { return forced || (self && self->m_forcedSignOut); };
    requestStop([job, self](bool saved, qint64 ms) {
        if (self) self->m_phase = live::Phase::saved;
        fw::startTask(finishEnd(job, saved, ms), kTag);
    });
}

QCoro::Task<void> RecordTranscribeLogic::onExist() {
    auto latch = m_end;
    const bool go = co_await openEnd(QStringLiteral("recorder is exist..."));
    if (!go) co_return;
    fw::LifeGuard guard(this);
    if (state.realSendEnabled) {
        auto service = m_pcmService;
        co_await service->exit();
        if (!guard) {
            latch->finish();
            co_return;
        }
    }
    if (state.enableTrans) closeSocket();
    EndJob job;
    job.kind = EndJob::Kind::discard;
    job.project = state.projectInfo.value_or(quarn::ProjectInfo{});
    job.project.id = state.projectDbId;
    job.latch = latch;
    QPointer<RecordTranscribeLogic> self(this);
    job.forcedSignOut = [self] { return self && self->m_forcedSignOut; };
    requestStop([job, self](bool saved, qint64 ms) {
        if (self) self->m_phase = live::Phase::discarded;
        fw::startTask(finishEnd(job, saved, ms), kTag);
    });
}

// --- 14. recorder changes, 16. exit guard ---

void RecordTranscribeLogic::setupDeviceListener() {
    DeviceState* devices = DeviceState::find();
    if (!devices) return;
    if (m_deviceSubscription) devices->unlistenSelectedDeviceStream(m_deviceSubscription);
    m_deviceSubscription = devices->listenSelectedDeviceStream(
        [this](const std::optional<usb::DeviceInfo>&) { fw::startTask(onEndClick(std::nullopt, true), kTag); });
}

QCoro::Task<bool> RecordTranscribeLogic::exitGuardCheck() {
    auto latch = m_end;
    const int limit = m_timings.exitGuardWaitMs;
    if (!latch->begun()) fw::startTask(onEndClick(), kTag);
    const bool finished = co_await live::EndLatch::wait(latch, limit);
    if (!finished) LogUtil::warning(kTag, "exit: the recording's save did not finish in time");
    co_return true;
}

// --- 17. closing ---

void RecordTranscribeLogic::onClose() {
    m_phase = live::Phase::closed;
    if (m_transcribeLogic) m_transcribeLogic->dispose();
    if (m_audioService) fw::startTask(m_audioService->close(), kTag);
    m_pcmSubscription.cancel();
    m_opusSubscription.cancel();
    if (auto* bus = fw::Registry::instance().find<SessionEventBus>(); bus && m_sessionExpireWorker)
        bus->sessionExpired.unlisten(m_sessionExpireWorker);
    m_sessionExpireWorker = 0;
    m_reconnectTimer.reset();
    if (auto* devices = DeviceState::find(); devices && m_deviceSubscription)
        devices->unlistenSelectedDeviceStream(m_deviceSubscription);
    m_deviceSubscription = 0;
    stopMembershipChecking();
    NativeApplicationUtil::exitGuard().clear(this);
    if (m_socket) {
        auto socket = std::exchange(m_socket, nullptr);
        if (socket->util) socket->util->close();
    }
    for (auto& waiter : std::exchange(m_startWaiters, {})) waiter();
}

// --- 19. font size, 20. events ---

QCoro::Task<void> RecordTranscribeLogic::loadFontSizeMode() {
    const int index = PrefUtil::getValue<int>("fontSizeMode").value_or(0);
    static const FontSizeMode modes[] = {FontSizeMode::small, FontSizeMode::medium, FontSizeMode::large};
    co_await setFontSizeMode(modes[std::clamp(index, 0, 2)], false);
}

QCoro::Task<void> RecordTranscribeLogic::setFontSizeMode(FontSizeMode mode, bool save) {
    state.fontSizeMode.set(mode);
    if (save) PrefUtil::setValue<int>("fontSizeMode", int(mode));
    co_return;
}

void RecordTranscribeLogic::report(const QString& id, const QString& sceneMode, Json extra) {
    recordReport(id, state.projectInfo ? state.projectInfo->fileId : QString(), sceneMode, extra);
}

void RecordTranscribeLogic::settingReport(const QString& id, const Json& extra, bool hasPlatform, bool withAudioId) {
    std::optional<QString> audioId;
    if (withAudioId) audioId = state.projectInfo ? state.projectInfo->fileId : QString();
    DeviceState* devices = DeviceState::find();
    const auto selected = devices ? devices->selectedDevice() : std::nullopt;
    LogReportUtils::recordSettingReportLog(id, selected ? QStringLiteral("os1") : QString(),
                                           selected ? QString::fromStdString(selected->sn) : QString(), audioId, extra,
                                           hasPlatform);
}
