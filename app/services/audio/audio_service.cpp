#include "app/services/audio/audio_service.h"

#include "app/services/audio/native_audio_util.h"
#include "app/utils/log_util.h"
#include "app/utils/project_file/project_file_util.h"

AudioService& AudioService::instance() {
    static AudioService service;
    return service;
}

AudioService::AudioService() : m_pcm(ByteStream::create()), m_opus(ByteStream::create()) {}

QCoro::Task<engine::Result<bool>> AudioService::startRecording(quarn::ProjectInfo project, bool recorderMic) {
    m_pcm->close();
    m_opus->close();
    m_pcm = ByteStream::create();
    m_opus = ByteStream::create();
    NativeAudioUtil::setupCallbacks();
    NativeAudioUtil::setPcmSlot([pcm = std::weak_ptr<ByteStream>(m_pcm)](const QByteArray& buffer) {
        if (auto stream = pcm.lock()) stream->add(buffer);
    });
    NativeAudioUtil::setOpusSlot([opus = std::weak_ptr<ByteStream>(m_opus)](const QByteArray& packet) {
        if (auto stream = opus.lock()) stream->add(packet);
    });
    const QString wavPath = ProjectFileUtil::getAudioAbsolutePath(project, "mono_wav");
    const QString opusPath = ProjectFileUtil::getAudioAbsolutePath(project, "mono_opus");
    LogUtil::info(kTag, "startRecording. wavFilePath: " + wavPath + ", opusFilePath: " + opusPath);
    co_return co_await NativeAudioUtil::startRecorder(project.path, wavPath, opusPath, recorderMic);
}

QCoro::Task<void> AudioService::stopRecording(StopCallback callback) {
    m_pcm->close();
    m_opus->close();
    LogUtil::info("audio_service", "stopRecording...");
    const auto stopped = co_await NativeAudioUtil::stopRecorder();
    if (!stopped) {
        LogUtil::info(kTag, "stopRecording failed. error: " + QString::fromStdString(stopped.error()));
        if (callback) callback(false, 0, 0);
        co_return;
    }
    const engine::EncodableValue answer(stopped.value());
    const bool saved = answer.intAt("success").value_or(0) == 0;
    if (callback) callback(saved, answer.intAt("duration").value_or(0), answer.intAt("size").value_or(0));
}

QCoro::Task<void> AudioService::close() { co_await stopRecording({}); }
