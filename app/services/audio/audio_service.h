#pragma once
// The capture front of the live sessions: starts and stops one recording of
// a project through the host and republishes the host's events as two
// streams, pcmStream (16 kHz mono 16-bit little-endian PCM) and opusStream
// (framed 40 ms Opus packets). Each recording gets fresh streams, made when
// startRecording is called, before it waits for anything, so a subscriber
// attached right after the call misses nothing. stopRecording ends both at
// once: nothing is delivered afterwards, not even buffers already queued.
// A failed write of the host's recorder reaches the error listener (once,
// at the first failure) and the stop answer's "error".
// One recording at a time (the host's event slots are process-wide). UI
// thread only; nothing blocks.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/models/quarn/records.h"
#include "app/services/audio/byte_stream.h"
#include "engine/result.h"

// One PCM buffer on the event bus, for the live waveform.
struct PcmDataEvent {
    QByteArray bytes;  // shared with the stream, not copied
};

class AudioService {
public:
    static constexpr const char* kTag = "audioService";
    // saved, duration in ms, size in bytes
    using StopCallback = std::function<void(bool saved, qint64 durationMs, qint64 sizeBytes)>;
    // The whole stop answer: `error` is the host's write failure code
    // ("disk_full", "file_too_large", "io_error"), empty when none.
    struct StopAnswer {
        bool saved = false;
        qint64 durationMs = 0;
        qint64 sizeBytes = 0;
        QString error;
    };
    using StopAnswerCallback = std::function<void(const StopAnswer&)>;
    using ErrorListener = std::function<void(const QString& code, const QString& message)>;

    static AudioService& instance();

    // Starts the host's recorder on the project's WAV and Opus paths; the
    // host's answer, or its error.
    QCoro::Task<engine::Result<bool>> startRecording(quarn::ProjectInfo project, bool recorderMic);
    // Ends the streams, stops the host's recorder and calls back with what
    // it answered: saved when "success" is 0 (a null answer counts as saved,
    // 0 ms, 0 bytes); (false, 0, 0) when the call fails.
    QCoro::Task<void> stopRecording(StopCallback callback);
    QCoro::Task<void> stopRecordingWithAnswer(StopAnswerCallback callback);
    // The recorder's write failures while recording; an empty listener
    // removes it.
    void setErrorListener(ErrorListener listener) { m_onError = std::move(listener); }
    QCoro::Task<void> close();

    std::shared_ptr<ByteStream> pcmStream() const { return m_pcm; }
    std::shared_ptr<ByteStream> opusStream() const { return m_opus; }

private:
    AudioService();
    std::shared_ptr<ByteStream> m_pcm;
    std::shared_ptr<ByteStream> m_opus;
    ErrorListener m_onError;
};
