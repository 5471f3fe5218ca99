#pragma once
// SpeechResultPump: how one speech socket's messages reach the session
// without the window paying for them. The socket's callback only queues a
// message (push, a copy of it) and counts it against the socket's rate;
// a worker parses what is queued, and the session takes the parsed messages
// on the UI thread once per frame, at most a frame's share of them
// (perFrame). So a service that floods costs a worker's CPU, and the
// window's work per frame is bounded; a partial result that a later one
// replaces is never shown (coalesce).
//
// A real speech service sends a few results a second (a partial and a
// final per sentence, twice that with translation), and a burst of a few
// hundred after the network stalls. The bounds sit far above that:
// kMessagesPerSecond sustained with kBurstMessages at once, as they come
// and, whatever the machine's speed, against the audio the results speak
// of (a service answers only what it heard, so a flood is many messages
// for little audio however slowly they are read); and kMaxPendingMessages
// or kMaxPendingBytes waiting to be parsed. Past any of them the socket is
// broken: nothing it sends later is taken, and onBroken runs at once (from
// the event loop, never inside push). What came before the bound is a
// bounded count: the flush that follows delivers its finals, and no
// partial result, which the broken socket can never complete.
//
// A result's times count from the socket's first packet (baseMs); one that
// then lies more than kMaxTimeAheadMs beyond the audio the session had
// received when it came (receivedMs) speaks of audio that does not exist:
// it is refused as broken ("times out of range"), as a time that leaves the
// 64-bit range is.
//
// UI thread only, apart from the parsing, which touches no state of the
// session. The destructor waits for a batch being parsed.

#include <QByteArray>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/framework/clock.h"
#include "app/models/kiv/ast_response.h"

namespace live {

inline constexpr double kMessagesPerSecond = 100;
inline constexpr double kBurstMessages = 600;
inline constexpr qsizetype kMaxPendingBytes = 16 * 1024 * 1024;
inline constexpr int kMaxPendingMessages = 2 * int(kBurstMessages);
// The pieces one recording keeps, over all its sockets: a final sentence
// every second over the longest recording is under 18,000.
inline constexpr size_t kMaxPiecesPerSession = 50'000;
// How far past the audio received a result may reach: the service answers
// only what it heard, and a packet's way there and back is well under this.
inline constexpr qint64 kMaxTimeAheadMs = 2000;

// One message as the worker read it. Pure; any thread.
struct ParsedSpeechMessage {
    enum class Kind {
        refused,  // larger than the one-message bound, unread
        broken,   // not JSON, not an object or not a valid result: `problem` says why
        started,  // the service's "started", with its ids
        error,    // an "error" action, never a result
        ignored,  // neither a transcript nor a translation
        result,   // `response` holds it, already clipped to the bounds
    };
    Kind kind = Kind::ignored;
    qsizetype length = 0;
    QString action, type;
    QString sessionId, contextId;
    QString problem;
    bool clipped = false;
    qint64 baseMs = 0;        // the socket's timeline base when it arrived
    qint64 receivedMs = 0;    // the session's audio received when it arrived
    bool superseded = false;  // a later result of the batch replaces this partial one
    std::optional<AstBaseResponse> response;
};

ParsedSpeechMessage parseSpeechMessage(const QByteArray& bytes);
// Moves the result's times to the session's timeline (by baseMs); false
// when they leave the 64-bit range or lie more than kMaxTimeAheadMs past
// receivedMs.
bool timesWithin(AstResultResponse& result, qint64 baseMs, qint64 receivedMs);

// Marks every partial result that a later result of the same type in the
// batch replaces on screen and in the transcript (a partial replaces the
// partial before it; a final replaces the partials before it). A
// translation without text is dropped whole, so it replaces nothing.
void coalesce(std::vector<ParsedSpeechMessage>& batch);

struct SpeechPumpLimits {
    double messagesPerSecond = kMessagesPerSecond;
    double burstMessages = kBurstMessages;
    // The same figure per second of audio the results reach.
    double messagesPerAudioSecond = kMessagesPerSecond;
    int pendingMessages = kMaxPendingMessages;
    qsizetype pendingBytes = kMaxPendingBytes;
    int frameMs = 16;
    int perFrame = 40;  // messages handed to the session per frame
    // The clock the rate as they come is measured on (not owned): the
    // steady clock when null. A test drives its own, so that what the rate
    // allows does not depend on how fast the machine pushes.
    const fw::Clock* rateClock = nullptr;
};

class SpeechResultPump : public QObject {
public:
    using Limits = SpeechPumpLimits;
    using Deliver = std::function<void(std::vector<ParsedSpeechMessage>& batch)>;
    using Broken = std::function<void(const QString& why)>;
    SpeechResultPump(Deliver deliver, Broken onBroken, Limits limits = {});
    ~SpeechResultPump() override;

    // Queues one message; baseMs rides along to the delivery, receivedMs
    // bounds its times (see the header).
    void push(QByteArray message, qint64 baseMs, qint64 receivedMs);
    // Delivers everything queued or being parsed, now, on this thread: the
    // session reads its transcript right after (a close, an end). Once
    // broken: what came before the break, without its partial results, once.
    void flush();
    // The socket is broken for `why`: see the header.
    void breakDown(const QString& why);
    bool isBroken() const { return m_broken; }

private:
    struct Pending {
        QByteArray bytes;
        qint64 baseMs = 0;
        qint64 receivedMs = 0;
        qsizetype refusedLength = 0;  // a message over the one-message bound, not kept
    };
    // The worker takes what is queued, unless it is busy or broken.
    void startParsing();
    // onBroken, from the event loop.
    void announceBroken();
    // Keeps the parsed messages in order up to the first past the count for
    // the audio heard (false then, the rest dropped).
    bool admit(std::vector<ParsedSpeechMessage>& parsed);
    // Admits parsed messages to m_ready; breaks the socket past the count.
    void take(std::vector<ParsedSpeechMessage> parsed);
    void takeParsed();
    void parsed();
    // The next frame: at once when the last one is a frame's time ago.
    void scheduleFrame();
    void frame();
    static std::vector<ParsedSpeechMessage> parseAll(std::vector<Pending> pending);

    Deliver m_deliver;
    Broken m_onBroken;
    Limits m_limits;
    std::vector<Pending> m_pending;            // waiting to be parsed
    std::vector<ParsedSpeechMessage> m_ready;  // parsed, waiting for a frame
    qsizetype m_pendingBytes = 0;
    qint64 m_admitted = 0;  // messages parsed and taken, the one count
    qint64 m_heardMs = 0;   // the latest end of audio a result spoke of, on the socket's timeline
    // The rate's clock, milliseconds (rateClock or the steady clock).
    qint64 rateNowMs() const;

    double m_tokens;
    qint64 m_refilledMs;
    std::chrono::steady_clock::time_point m_lastFrame;  // the last delivery's
    QTimer m_frame;
    QFuture<std::vector<ParsedSpeechMessage>> m_job;
    QFutureWatcher<std::vector<ParsedSpeechMessage>> m_watcher;
    bool m_parsing = false;  // m_job runs or holds a batch not yet delivered
    bool m_broken = false;
    QString m_brokenWhy;
    bool m_announced = false;  // onBroken is on its way
};

}  // namespace live
