#pragma once
// RecordTranscribeLogic: the controller of one live transcription, from the
// project the card created to its save (or discard) and the way back home.
// It opens the speech sessions, starts the host's recorder, feeds the
// results to the page's TranscribeLogic and to its own copy (segments),
// streams the PCM to the recorder when asked, pauses and resumes, changes
// the language, checks the network and the membership, and stops by itself
// at the maximum length.
//
// One end only: the first of the end button, the exit dialog, a recorder
// event, a forced sign-out, the automatic stop, a busy recorder or the exit
// guard wins; the others do nothing (the exit guard waits for it). The save
// runs on copies, so it finishes even when its own route change releases
// the controller. UI thread only; every flow is a QCoro task that checks
// the controller's life after each wait.

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/components/font_size_selector.h"
#include "app/components/transcript/transcript_logic.h"
#include "app/framework/clock.h"
#include "app/framework/controller.h"
#include "app/framework/observable.h"
#include "app/models/language/trans_language.h"
#include "app/models/quarn/records.h"
#include "app/models/tovmar/segment.h"
#include "app/pages/record_session/live_session.h"
#include "app/utils/event_util.h"

class AudioService;
class UsbTransferPcmService;
class WebSocketUtil;

struct RecordTranscribeState {
    std::int64_t projectDbId = 0;
    bool enableTrans = false;
    QString mode;  // "meeting" or "media"
    std::optional<quarn::ProjectInfo> projectInfo;
    fw::Observable<bool> isMute{true};
    fw::Observable<bool> isRecording{true};
    fw::Observable<FontSizeMode> fontSizeMode{FontSizeMode::small};
    std::vector<tovmar::Segment> segments;
    bool realSendEnabled = false;
    bool pcmSendReady = false;

    // From the route argument [project id, live transcription, mode].
    void readRoute(const QVariant& argument);
};

class RecordTranscribeLogic : public fw::Controller {
    Q_OBJECT
public:
    static constexpr const char* kTag = "recordTranscribe";
    static constexpr const char* kRoute = "/recordTranscribe";

    explicit RecordTranscribeLogic(const QVariant& routeArgument, live::Timings timings = defaultTimings());
    // The intervals and the limit of the sessions the screen creates (tests
    // shorten them).
    static live::Timings& defaultTimings();
    ~RecordTranscribeLogic() override;

    RecordTranscribeState state;
    fw::Observable<std::int64_t> recordDuration{0};
    fw::Observable<bool> fontSizeHover{false};
    fw::Observable<bool> backHover{false};
    QPointer<QWidget> buildContext;

    TranscribeLogic* transcribeLogic() const { return m_transcribeLogic.data(); }
    live::Phase phase() const { return m_phase; }
    bool endBegun() const { return m_end->begun(); }
    std::int64_t totalPcmBytes() const { return m_totalPcmBytes; }

    void onInit() override;
    void onClose() override;

    // Behaviour of the first build: load the project, then start. Runs once;
    // a second call waits until the first has settled.
    QCoro::Task<void> initProjectAndJsonInfo();
    QCoro::Task<void> onRestoreClick();
    QCoro::Task<void> onMuteClick();
    QCoro::Task<void> changeLanguage(TransLanguage language);
    // Saves; `id` is reported after a saved end that was not a detach.
    QCoro::Task<void> onEndClick(std::optional<QString> id = std::nullopt, bool isDeviceDetached = false);
    // The automatic stop and the forced sign-out.
    QCoro::Task<void> stopAudio(bool isAutoStop = false, std::optional<QString> newName = std::nullopt);
    // Discards the recording and the project.
    QCoro::Task<void> onExist();
    QString getFormattedTime() const { return live::formatDuration(recordDuration()); }
    QCoro::Task<void> loadFontSizeMode();
    QCoro::Task<void> setFontSizeMode(FontSizeMode mode, bool save = true);

    // The session's usage events: the recording report and the setting report.
    void report(const QString& id, const QString& sceneMode, nlohmann::ordered_json extra = {});
    void settingReport(const QString& id, const nlohmann::ordered_json& extra = {}, bool hasPlatform = true,
                       bool withAudioId = true);

    // The plain listeners of the controller (the mute state).
    fw::Observable<int> changed{0};

    // The pieces the session keeps for one result (public for the tests).
    void handleAstTranscribeStructEvent(const AstResultResponse& result, const QString& language);
    static tovmar::Segment convertKivStruct2TovStruct(const AstResultResponse& result);

private:
    struct Socket;
    QCoro::Task<void> initProjectInfo();
    QCoro::Task<void> startRecorder();
    QCoro::Task<void> connectionWebsocket();
    QCoro::Task<void> connectOnce();
    void listenerAstResult(const std::shared_ptr<Socket>& socket, const std::variant<QString, QByteArray>& message);
    void onPcm(const QByteArray& buffer);
    void onOpus(const QByteArray& packet);
    bool isAutoStop(std::int64_t length);
    void setupConnectivityCheck();
    QCoro::Task<void> updateConnectionStatus();
    void startMembershipChecking();
    void stopMembershipChecking();
    QCoro::Task<void> checkMembership();
    void setupDeviceListener();
    void splitParagraph();
    // Closes the current socket; its trailing intermediate result turns final.
    void closeSocket();
    void finalizeTrailingIntermediate();
    // Waits until the start flow has settled (an end during starting).
    QCoro::Task<void> waitStartSettled();
    QCoro::Task<bool> exitGuardCheck();
    // The opening of every end: false when another end came first, or the
    // controller went while the start settled.
    QCoro::Task<bool> openEnd(QString logLine);
    void requestStop(std::function<void(bool, qint64)> onAnswer);

    live::Timings m_timings;
    live::Phase m_phase = live::Phase::opening;
    std::shared_ptr<live::EndLatch> m_end = std::make_shared<live::EndLatch>();
    QPointer<TranscribeLogic> m_transcribeLogic;
    AudioService* m_audioService = nullptr;
    std::shared_ptr<UsbTransferPcmService> m_pcmService;
    QPointer<QWidget> m_expireDialog;
    std::shared_ptr<Socket> m_socket;
    live::SpeechTimeline m_timeline;
    bool m_connecting = false;
    bool m_rerun = false;
    int m_requestGeneration = 0;  // bumped by a language change
    bool m_startRan = false;
    bool m_startSettled = false;
    std::vector<std::function<void()>> m_startWaiters;
    bool m_toggling = false;
    bool m_forwardOpus = false;
    bool m_autoStopFired = false;
    std::int64_t m_totalPcmBytes = 0;
    EventSubscription m_pcmSubscription;
    EventSubscription m_opusSubscription;
    int m_sessionExpireWorker = 0;
    int m_deviceSubscription = 0;
    std::unique_ptr<fw::ClockTimer> m_reconnectTimer;
    std::unique_ptr<fw::ClockTimer> m_membershipTimer;
    bool m_forcedSignOut = false;
};
