#pragma once
// The component's end of the host channel "native_audio_factory": the
// recorder's calls, with a missing (null) answer mapped to its default, and
// the handler of the host's events, "onPcmData" (16 kHz mono 16-bit PCM),
// "onOpusData" (one framed 40 ms Opus packet) and "onRecorderError" (the
// first failed write of a recording: {"error": "disk_full" |
// "file_too_large" | "io_error", "message": text}), handed to process-wide
// slots. A host error, a method the host lacks, or no bound
// host makes a call fail with that reason. UI thread only; nothing blocks.

#include <QByteArray>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "engine/encodable_value.h"
#include "engine/result.h"

class NativeAudioUtil {
public:
    static constexpr const char* kChannel = "native_audio_factory";
    static constexpr const char* kTag = "native_util";
    using Slot = std::function<void(const QByteArray&)>;
    using ErrorSlot = std::function<void(const QString& code, const QString& message)>;
    using Reply = QCoro::Task<engine::Result<bool>>;

    // The start-up step: replaces the host's recorder controller.
    static Reply init();
    static Reply startRecorder(QString recorderPath, QString wavFilePath, QString opusFilePath, bool recorderMic);
    static Reply pauseRecorder();
    static Reply resumeRecorder();
    static Reply switchMicRecorder(bool recorderMic);
    static Reply checkMicActive();
    // The host's stop answer ({"success", "duration", "size"}, and "error"
    // when a write failed); an empty map when it answers null. Logs the values.
    static QCoro::Task<engine::Result<engine::EncodableMap>> stopRecorder();

    // Installs the handler of the host's events (replacing an earlier one);
    // every event is answered with nothing.
    static void setupCallbacks();
    // Removes the handler (at the component's release) and empties the slots.
    static void removeCallbacks();
    static void setPcmSlot(Slot slot);
    static void setOpusSlot(Slot slot);
    static void setErrorSlot(ErrorSlot slot);
};
