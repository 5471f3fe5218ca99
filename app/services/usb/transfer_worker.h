#pragma once
// The worker that copies a finished recording to the recorder: open the
// port, ask whether a transfer may start (72034), resolve a name conflict
// through the main side, start (72028 ctrl 0, realtime 0), send the mono WAV
// without its 44-byte header as acknowledged PCM frames of 2560 bytes, report
// progress and speed, end (72028 ctrl 3) and close the port.
//
// Runs on its worker thread (blocking host calls, one at a time); everything
// it wants done on the UI thread goes out as a message (usb_messages.h: log
// lines, TransferProgressChanged, TransferWarning, NameConflictQuestion,
// RecorderSilent, RecorderGarbled or RecorderRefusedEnd, TransferPercent, TransferSpeed and last
// TransferFinished).
// The conflict answer comes back into its inbox as a ConflictAnswer.
// A recorder that stops acknowledging (TransferDelays::silenceLimit) ends
// the send as failed (-1) with a warning toast; no end command follows.
// One that never answers the end (three reads of nothing) gets the same toast.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/models/usb/protocol_util.h"
#include "app/services/usb/usb_worker.h"

struct TransferParams {
    std::string path;
    int64_t projectId = 0;
    QString fileName;
    int64_t transferProgress = 0;  // at the moment of sending: 0 never, 2 sent before, -1 failed before
    QDateTime createTime;
    std::string wavPath;
    // The tag of the worker's lines in the log: the sending service's.
    QString logTag = QString::fromLatin1(LogUtil::kIsolateTag);
};

struct TransferDelays {
    std::chrono::milliseconds retryPause{100};
    std::chrono::milliseconds progressInterval{500};
    // A PCM frame's answer later than this (from the start of the host
    // call) counts as none.
    std::chrono::milliseconds pcmTimeout{500};
    // The main side answers the conflict question when the dialog closes,
    // with or without a button; this only bounds the wait should it never.
    std::chrono::milliseconds conflictAnswerLimit{std::chrono::minutes(30)};
    // A recorder that has acknowledged no chunk for this long, retries and
    // late answers included, has stopped answering: the send ends failed
    // instead of giving every remaining chunk its retries. Well above the
    // time one chunk may take (four sends within their limit and pauses),
    // so a slow but steady recorder is never cut off.
    std::chrono::milliseconds silenceLimit{5000};
};

class IsolatedTransfer {
public:
    static constexpr int kResultStarted = 0;
    static constexpr int kResultRefused = 20000;
    static constexpr int kMaxRetry = 3;
    static constexpr int64_t kWavHeaderSize = 44;

    IsolatedTransfer(WorkerContext& context, TransferParams params, TransferDelays delays);

    // 20000 when the port could not be opened, the status check refused or
    // the start failed; 0 once the data stage ran, whatever its outcome.
    int execute();
    // The worker's entry: runs execute and sends TransferFinished.
    static void entry(WorkerContext& context, TransferParams params, TransferDelays delays);

    // Figures of the summary, safe for zero packets and zero time.
    static double lossRate(int64_t failed, int64_t packets);
    static double speedKBps(int64_t packets, double seconds);

private:
    void info(const QString& m) const;
    void warn(const QString& m) const;
    void fail(const QString& m) const;
    // A line in UTF-8, made without a QString: the per-frame lines.
    void note(WorkerLogLine::Level level, QByteArray utf8) const;
    // Whether a log line would be kept (UsbLog::isOn); lines are built only then.
    static bool logging();
    void updateProject(int progress) const;
    bool openDevice();
    bool judgeStatus();
    // The reply object of a 72028 exchange; throws BreakOff after a failed
    // write, its Unanswered kind after three empty replies (updateProject
    // -1 already sent).
    usb::Json send72028(int ctrl, const QString& tag);
    void dataStage();
    void sendBuffer(std::span<const uint8_t> chunk);
    void reportProgress();
    // The retry pause; the clock is read again after it.
    void pause();
    void sendWithRetry(std::span<const uint8_t> chunk);
    // One PCM frame and its acknowledgement, read for as long as the limit
    // lasts; fails with NativeUsbUtil::kTimeoutError once it has passed.
    engine::Result<std::string> exchangePcm(const std::vector<uint8_t>& frame);
    // Reads while `answer` (come at m_clock) is blank and the limit from
    // `start` lasts.
    engine::Result<std::string> readOn(engine::Result<std::string> answer, std::chrono::steady_clock::time_point start);
    // After a resend: whether the recorder acknowledged more than one copy.
    bool keptTwice();
    // Counts an answer read outside an exchange when it acknowledges.
    void noteLateAnswer(const engine::Result<std::string>& answer);
    // A PCM reply's "status": none for a reply that cannot be read; throws
    // ReplyTypeError for one whose "status" is not an integer.
    std::optional<int64_t> replyStatus(const std::string& reply);
    // A readable answer with "status" 0.
    bool isAcknowledgement(const std::string& reply);
    // The last acknowledgement again, with another sequence id.
    bool repeatsAcknowledgement(const std::string& reply);
    void end();
    void printSummary() const;
    void closeDevice();
    double secondsSinceStart() const;

    WorkerContext& m_context;
    TransferParams m_params;
    QString m_logPrefix;  // "<logTag>: "
    TransferDelays m_delays;
    std::string m_pcmFileName;
    std::string m_recorderTime;
    std::optional<int> m_keepOldFile;
    int64_t m_packets = 0;
    int64_t m_failedPackets = 0;
    // Acknowledgements of the chunk being sent, late ones included.
    int m_chunkAcks = 0;
    // Chunks the recorder acknowledged twice, so it stored them twice.
    int64_t m_doubledPackets = 0;
    // Chunks that no answer acknowledged: the recorder's file lacks them.
    int64_t m_undeliveredPackets = 0;
    // Answers that came but could not be read (noise, a bad checksum, the
    // wrong types), since the last acknowledgement: what a failed send is
    // told to have failed of.
    int64_t m_garbledSinceAck = 0;
    // The last acknowledgement, or the start of the data stage.
    std::chrono::steady_clock::time_point m_lastAck{};
    // The hex text of the last reply read as an acknowledgement, and its
    // bytes (whose sequence id repeatsAcknowledgement overwrites).
    std::string m_acknowledgement;
    usb::Bytes m_acknowledgementBytes;
    // The frame of the chunk being sent; its storage serves every chunk.
    std::vector<uint8_t> m_frame;
    // The last clock read of the data stage: when the last answer came, or
    // a retry pause ended. One read per exchange serves its limit, the
    // silence check and the next progress report.
    std::chrono::steady_clock::time_point m_clock{};
    int64_t m_bytesSent = 0;
    int64_t m_fileSize = 0;
    std::optional<std::chrono::steady_clock::time_point> m_start, m_end;
    std::optional<std::chrono::steady_clock::time_point> m_lastProgress;
};
