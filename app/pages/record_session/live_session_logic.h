#pragma once
// LiveSessionLogic: the controller core of one live session, from the
// project the card created to its save (or discard) and the way back home.
// It opens the speech sessions, starts the host's recorder, hands the
// results to its flavour, streams the PCM to the recorder when asked,
// pauses and resumes, changes the language, checks the network and the
// membership, and stops by itself at the maximum length. The two flavours
// (RecordTranscribeLogic, RecordTranslationLogic) give only what differs:
// the speech request, what a result feeds, the transcript files, the log
// texts and the usage events.
//
// One end only: the first of the end button, the exit dialog, a recorder
// event, a forced sign-out, the automatic stop, a busy recorder or the exit
// guard wins; the others do nothing (the exit guard waits for it). The save
// runs on copies, so it finishes even when its own route change releases
// the controller. One speech connect is in flight at a time. UI thread
// only; every flow is a QCoro task that checks the controller's life after
// each wait.

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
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
#include "app/models/kiv/ast_request.h"
#include "app/models/quarn/records.h"
#include "app/models/tovmar/segment_list.h"
#include "app/pages/record_session/live_session.h"
#include "app/services/audio/audio_service.h"
#include "app/services/recording/recording_store.h"
#include "app/services/trans/web_socket_util.h"
#include "app/utils/date_util.h"
#include "app/utils/event_util.h"

class TranscriptJournal;
class UsbTransferPcmService;
struct AstBaseResponse;

namespace live {

// The fields both flavours' states have, under the same names.
struct SessionState {
    std::int64_t projectDbId = 0;
    bool enableTrans = false;
    QString mode;  // "meeting" or "media"
    std::optional<quarn::ProjectInfo> projectInfo;
    fw::Observable<bool> isMute{true};
    fw::Observable<bool> isRecording{true};
    fw::Observable<FontSizeMode> fontSizeMode{FontSizeMode::small};
    tovmar::SegmentList segments;
    bool realSendEnabled = false;
    bool pcmSendReady = false;

    // From the route argument [project id, live transcription, mode].
    void readRoute(const QVariant& argument);
};

// What a flavour fixes once: its names, texts and event ids.
struct Flavour {
    const char* tag = "";
    QString route;
    QString connectFailedLog;    // prefix of a failed (re)connection's log line
    QString membershipEndedLog;  // the membership check's line when it ends the speech
    QString startEvent, pauseEvent, resumeEvent;
    QString unmuteEvent, muteEvent;
    bool closeSocketBeforePcmExit = false;  // the discard's order
};

// One of the session's own transcript lists, not copied.
struct TranscriptList {
    QString jsonType;
    const tovmar::SegmentList* segments = nullptr;
};

// The speech request of one connection.
struct SpeechRequest {
    AstBaseRequestParams params;
    std::optional<TranslationParams> translation;
};

struct EndJob;  // the copies an end works on
struct ParsedSpeechMessage;

class LiveSessionLogic : public fw::Controller {
    Q_OBJECT
public:
    // The intervals and the limit of the sessions the screens create (tests
    // shorten them).
    static Timings& defaultTimings();
    ~LiveSessionLogic() override;

    fw::Observable<std::int64_t> recordDuration{0};
    fw::Observable<bool> fontSizeHover{false};
    fw::Observable<bool> backHover{false};
    QPointer<QWidget> buildContext;
    // The plain listeners of the controller (the mute state).
    fw::Observable<int> changed{0};

    TranscribeLogic* transcribeLogic() const { return m_transcribeLogic.data(); }
    Phase phase() const { return m_phase; }
    bool endBegun() const { return m_end->begun(); }
    std::int64_t totalPcmBytes() const { return m_totalPcmBytes; }
    // Whether the current speech socket is open, as this side knows it.
    bool speechConnected() const;
    const Flavour& flavour() const { return m_flavour; }

    void onInit() override;
    void onClose() override;

    // Behaviour of the first build: load the project, then start. Runs once;
    // a second call waits until the first has settled.
    QCoro::Task<void> initProjectAndJsonInfo();
    QCoro::Task<void> onRestoreClick();
    QCoro::Task<void> onMuteClick();
    // Saves; `id` is reported after a saved end that was not a detach.
    QCoro::Task<void> onEndClick(std::optional<QString> id = std::nullopt, bool isDeviceDetached = false);
    // The automatic stop and the forced sign-out.
    QCoro::Task<void> stopAudio(bool isAutoStop = false, std::optional<QString> newName = std::nullopt);
    // Discards the recording and the project.
    QCoro::Task<void> onExist();
    // The user's answer to the page's exit question ("退出录音"): true once
    // the chosen end (save or discard) has begun, false for a cancel.
    using ExitQuestion = std::function<QCoro::Task<bool>()>;
    // Asked when the window is closed where no tray keeps the program (the
    // tray's exit and the shutdown save without asking).
    void setExitQuestion(ExitQuestion question) { m_exitQuestion = std::move(question); }
    QString getFormattedTime() const {
        return DurationUtil::formatHoursMinutesSeconds(std::chrono::milliseconds(recordDuration()));
    }
    QCoro::Task<void> loadFontSizeMode();
    QCoro::Task<void> setFontSizeMode(FontSizeMode mode, bool save = true);

    // The session's usage events: the recording report and the setting report.
    void report(const QString& id, const QString& sceneMode, nlohmann::ordered_json extra = {});
    void settingReport(const QString& id, const nlohmann::ordered_json& extra = {}, bool hasPlatform = true,
                       bool withAudioId = true);

protected:
    LiveSessionLogic(Flavour flavour, SessionState& state, Timings timings);

    // --- what a flavour gives ---
    // Creates and registers its view logics; the base keeps
    // the TranscribeLogic it answers.
    virtual TranscribeLogic* createViewLogics() = 0;
    virtual void disposeViewLogics();
    virtual QString initLogLine() const = 0;
    virtual SpeechRequest speechRequest() const = 0;
    // A result message of this socket, its times already on the session's
    // timeline; may throw to drop it as a parse error.
    virtual void handleResult(AstBaseResponse& response) = 0;
    // Empties the transcripts before the first connect.
    virtual void clearTranscripts();
    // A socket's trailing intermediate result turns final.
    virtual void finalizeTrailingIntermediate();
    virtual void splitParagraph();
    // The session's transcript lists, each saved as a file of its jsonType.
    virtual std::vector<TranscriptList> transcriptLists() const;
    // The "sceneMode" of a recording report; `start` for the start's.
    virtual QString sceneMode(bool start) const = 0;
    // The saved end's "transcriptionMethod".
    virtual QString transcriptionMethod() const = 0;

    // The core of a language change: `apply` sets the project's languages,
    // which are stored; with live text the speech session is then replaced.
    // Nothing happens once an end has begun.
    QCoro::Task<void> applyLanguage(std::function<void(quarn::ProjectInfo&)> apply);
    void info(const QString& text) const;
    void error(const QString& text) const;

    SessionState& m_state;

private:
    struct Socket;
    QCoro::Task<void> initProjectInfo();
    QCoro::Task<void> startRecorder();
    QCoro::Task<void> connectionWebsocket();
    QCoro::Task<void> connectOnce();
    // Queues a message of the socket for its pump; the parsed batches come
    // back to applySpeechMessages at most once per frame.
    void listenerAstResult(const std::shared_ptr<Socket>& socket, const std::variant<QString, QByteArray>& message);
    void applySpeechMessages(const std::shared_ptr<Socket>& socket, std::vector<ParsedSpeechMessage>& batch);
    // The socket's service flooded it: live text ends for this recording
    // (the recording goes on), what was said is kept, the user is told.
    void speechBroken(const std::shared_ptr<Socket>& socket, const QString& why);
    // The socket ended without this side closing it: a message over the
    // bound breaks it; a close by the service moves the next reconnect.
    void speechEnded(const std::shared_ptr<Socket>& socket, WebSocketUtil::Ended how, qint64 endedAtMs);
    void onPcm(const QByteArray& buffer);
    // A write of the host's recorder failed: the recording ends as a stop.
    void onRecorderError(const QString& code);
    // Appends what turned final to the journal.
    void journalTranscripts();
    std::vector<TranscriptFile> transcriptFiles() const;
    void onOpus(const QByteArray& packet);
    bool isAutoStop(std::int64_t length);
    void setupConnectivityCheck();
    QCoro::Task<void> updateConnectionStatus();
    void startMembershipChecking();
    void stopMembershipChecking();
    QCoro::Task<void> checkMembership();
    void setupDeviceListener();
    // Closes the current socket; its trailing intermediate result turns final.
    void closeSocket();
    // Waits until the start flow has settled (an end during starting).
    QCoro::Task<void> waitStartSettled();
    QCoro::Task<bool> exitGuardCheck();
    QCoro::Task<bool> windowCloseCheck();
    // The opening of every end: false when another end came first, or the
    // controller went while the start settled.
    QCoro::Task<bool> openEnd(QString logLine);
    void requestStop(std::function<void(const AudioService::StopAnswer&)> onAnswer);
    EndJob endJob(int kind);

    Flavour m_flavour;
    Timings m_timings;
    Phase m_phase = Phase::opening;
    std::shared_ptr<EndLatch> m_end = std::make_shared<EndLatch>();
    QPointer<TranscribeLogic> m_transcribeLogic;
    AudioService* m_audioService = nullptr;
    std::shared_ptr<UsbTransferPcmService> m_pcmService;
    std::shared_ptr<TranscriptJournal> m_journal;
    QPointer<QWidget> m_expireDialog;
    std::shared_ptr<Socket> m_socket;
    SpeechTimeline m_timeline;
    ReconnectBackoff m_backoff;
    bool m_connecting = false;
    bool m_rerun = false;
    int m_requestGeneration = 0;  // bumped by a language change
    bool m_startRan = false;
    bool m_startSettled = false;
    std::vector<std::function<void()>> m_startWaiters;
    ExitQuestion m_exitQuestion;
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
    QString m_recorderError;  // the host's write failure that ended the recording
    bool m_speechBroken = false;
};

// Turns the last piece final in the final colour, with `suffix` appended.
void closeLastPiece(tovmar::SegmentList& segments, const QString& suffix = {});
// How a trailing intermediate piece made final when its socket goes (a
// pause, a reconnect, a language change) is closed: a recognised sentence
// ends its line; a translation begins with a space, as its finals do, and
// ends its line too, so that each column keeps one line per piece and the
// next socket's words do not run into it.
enum class Joint { lineEnd, spaceAndLineEnd };
// Whether the last piece of a list ends its line.
bool endsLine(const tovmar::SegmentList& segments);
// The session's own list: its trailing intermediate piece turns final.
void finalizeTrailing(tovmar::SegmentList& segments, Joint joint);
// The view list's trailing intermediate piece turns final.
void finalizeTrailing(transcript::TranscriptLogic* logic, Joint joint);
// Replaces a trailing intermediate piece with `piece`, or appends it.
void replaceOrAppend(tovmar::SegmentList& segments, tovmar::Segment piece);

}  // namespace live
