/*
 * Runs a recording on top of NativeAudioUtil. Starting replaces both streams, points the
 * process-wide slots at them and only then starts the host's recorder, so its first buffer finds
 * its target. Buffers go from slot to stream to listeners; stopping closes the streams before it
 * asks the host to stop.
 */
#include "app/services/audio/audio_service.h"

#include "app/framework/checks.h"
#include "app/models/project_file/project_file_util.h"
#include "app/services/audio/native_audio_util.h"
#include "app/utils/log_util.h"

AudioService& AudioService::instance() {
    fw::assertUiThread("AudioService::instance");
    static AudioService service;
    return service;
}

AudioService::AudioService() : m_pcm(ByteStream::create()), m_opus(ByteStream::create()) {}

QCoro::Task<engine::Result<bool>> AudioService::startRecording(quarn::ProjectInfo project, bool recorderMic) {
    // A closed stream stays closed, so each recording needs new ones. Closing the old ones first
    // tells their listeners of the end; on a stream already closed it does nothing.
    m_pcm->close();
    m_opus->close();
    m_pcm = ByteStream::create();
    m_opus = ByteStream::create();
    NativeAudioUtil::setupCallbacks();
    // The slots run in the host's delivery tasks, a turn of their own: the
    // buffers reach the listeners without another pass of the UI loop.
    NativeAudioUtil::setPcmSlot([pcm = std::weak_ptr<ByteStream>(m_pcm)](const QByteArray& buffer) {
        // The slot stays set after the recording, so it holds the stream weakly: it does not keep
        // the stream alive, and a buffer for a released stream is dropped.
        if (auto stream = pcm.lock()) stream->addNow(buffer);
    });
    NativeAudioUtil::setOpusSlot([opus = std::weak_ptr<ByteStream>(m_opus)](const QByteArray& packet) {
        if (auto stream = opus.lock()) stream->addNow(packet);
    });
    NativeAudioUtil::setErrorSlot([this](const QString& code, const QString& message) {
        if (m_onError) m_onError(code, message);
    });
    const QString wavPath = ProjectFileUtil::getAudioAbsolutePath(project, "mono_wav");
    const QString opusPath = ProjectFileUtil::getAudioAbsolutePath(project, "mono_opus");
    LogUtil::info(kTag, "startRecording. wavFilePath: " + wavPath + ", opusFilePath: " + opusPath);
    co_return co_await NativeAudioUtil::startRecorder(project.path, wavPath, opusPath, recorderMic);
}

QCoro::Task<void> AudioService::stopRecording(StopCallback callback) {
    StopAnswerCallback whole;
    // `whole` stays empty without a callback. A lambda around an empty function would pass the
    // later test and throw when called.
    if (callback) whole = [callback](const StopAnswer& a) { callback(a.saved, a.durationMs, a.sizeBytes); };
    co_await stopRecordingWithAnswer(std::move(whole));
}

QCoro::Task<void> AudioService::stopRecordingWithAnswer(StopAnswerCallback callback) {
    m_pcm->close();
    m_opus->close();
    LogUtil::info("audio_service", "stopRecording...");
    const auto stopped = co_await NativeAudioUtil::stopRecorder();
    if (!stopped) {
        LogUtil::info(kTag, "stopRecording failed. error: " + QString::fromStdString(stopped.error()));
        if (callback) callback(StopAnswer{});
        co_return;
    }
    const engine::EncodableValue answer(stopped.value());
    StopAnswer whole;
    whole.saved = answer.intAt("success").value_or(0) == 0;
    whole.durationMs = answer.intAt("duration").value_or(0);
    whole.sizeBytes = answer.intAt("size").value_or(0);
    whole.error = QString::fromStdString(answer.stringAt("error").value_or(""));
    if (callback) callback(whole);
}

QCoro::Task<void> AudioService::close() { co_await stopRecording({}); }
