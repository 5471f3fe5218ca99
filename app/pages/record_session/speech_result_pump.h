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
// kMessagesPerSecond sustained with kBurstMessages at once, and
// kMaxPendingBytes waiting to be parsed. Past either the socket is broken:
// the queue is dropped, nothing more is delivered and onBroken runs (later,
// from the event loop, never inside push).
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

#include "app/models/kiv/ast_response.h"

namespace live {

inline constexpr double kMessagesPerSecond = 100;
inline constexpr double kBurstMessages = 600;
inline constexpr qsizetype kMaxPendingBytes = 16 * 1024 * 1024;
// The pieces one recording keeps, over all its sockets: a final sentence
// every second over the longest recording is under 18,000.
inline constexpr size_t kMaxPiecesPerSession = 50'000;

// One message as the worker read it. Pure; any thread.
struct ParsedSpeechMessage {
    enum class Kind {
        refused,     // larger than the one-message bound, unread
        broken,      // not JSON, not an object or not a valid result: `problem` says why
        started,     // the service's "started", with its ids
        error,       // an "error" action, never a result
        ignored,     // neither a transcript nor a translation
        result,      // `response` holds it, already clipped to the bounds
    };
    Kind kind = Kind::ignored;
    qsizetype length = 0;
    QString action, type;
    QString sessionId, contextId;
    QString problem;
    bool clipped = false;
    qint64 baseMs = 0;  // the socket's timeline base when it arrived
    bool superseded = false;  // a later result of the batch replaces this partial one
    std::optional<AstBaseResponse> response;
};

ParsedSpeechMessage parseSpeechMessage(const QByteArray& bytes);

// Marks every partial result that a later result of the same type in the
// batch replaces on screen and in the transcript (a partial replaces the
// partial before it; a final replaces the partials before it). A
// translation without text is dropped whole, so it replaces nothing.
void coalesce(std::vector<ParsedSpeechMessage>& batch);

struct SpeechPumpLimits {
    double messagesPerSecond = kMessagesPerSecond;
    double burstMessages = kBurstMessages;
    qsizetype pendingBytes = kMaxPendingBytes;
    int frameMs = 16;
    int perFrame = 40;  // messages handed to the session per frame
};

class SpeechResultPump : public QObject {
public:
    using Limits = SpeechPumpLimits;
    using Deliver = std::function<void(std::vector<ParsedSpeechMessage>& batch)>;
    using Broken = std::function<void(const QString& why)>;
    SpeechResultPump(Deliver deliver, Broken onBroken, Limits limits = {});
    ~SpeechResultPump() override;

    // Queues one message; baseMs rides along to the delivery.
    void push(QByteArray message, qint64 baseMs);
    // Delivers everything queued or being parsed, now, on this thread: the
    // session reads its transcript right after (a close, an end).
    void flush();
    // The socket is broken for `why`: see the header.
    void breakDown(const QString& why);
    bool isBroken() const { return m_broken; }

private:
    struct Pending {
        QByteArray bytes;
        qint64 baseMs = 0;
        qsizetype refusedLength = 0;  // a message over the one-message bound, not kept
    };
    void startParsing();
    void takeParsed();
    void parsed();
    // The next frame: at once when the last one is a frame's time ago.
    void scheduleFrame();
    void frame();
    static std::vector<ParsedSpeechMessage> parseAll(std::vector<Pending> pending);

    Deliver m_deliver;
    Broken m_onBroken;
    Limits m_limits;
    std::vector<Pending> m_pending;           // waiting to be parsed
    std::vector<ParsedSpeechMessage> m_ready;  // parsed, waiting for a frame
    qsizetype m_pendingBytes = 0;
    double m_tokens;
    std::chrono::steady_clock::time_point m_refilled;
    std::chrono::steady_clock::time_point m_lastFrame;  // the last delivery's
    QTimer m_frame;
    QFuture<std::vector<ParsedSpeechMessage>> m_job;
    QFutureWatcher<std::vector<ParsedSpeechMessage>> m_watcher;
    bool m_parsing = false;  // m_job runs or holds a batch not yet delivered
    bool m_broken = false;
};

}  // namespace live
