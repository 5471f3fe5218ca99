/*
 * Runs one recording at a time out of a microphone capture, a speaker capture and the AudioFactory
 * that takes both. A start ends the previous captures, builds a new pair, puts a new factory with
 * the stored callbacks over them, and only then starts the devices. Pause, resume and the
 * microphone switch act on whatever objects exist and do nothing to absent ones. A stop runs the
 * other way: captures first, then the factory, whose result is handed back.
 */
#include "runner/audio/native_audio_factory.h"

#include "runner/logging/logger.h"

namespace {
constexpr const char* kNativeFactoryTag = "nativeAudioFactory";
}

// Each pass reads one character: the lead byte gives the length and the first bits, and every
// continuation byte adds six more. For E2 82 AC, cp goes 0x2, 0x82, 0x20AC, which is in range for
// three bytes. An empty string is valid.
bool isValidUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a character cut off at the end fails
        // instead of reading past the text.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Indexed by length: the smallest value that needs that many bytes. C0 80 decodes to 0,
        // below 0x80, so it is refused as an overlong form.
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

NativeAudioFactory::NativeAudioFactory(bool reserveStageAudio, CaptureSourceFactory sources)
    : m_sources(std::move(sources)), m_reserveStageAudio(reserveStageAudio) {}

NativeAudioFactory::~NativeAudioFactory() { stopRecorder(); }

// The callback is stored as well as forwarded, so it may be set before a recording exists and
// carries over to each later one. The three setters below work alike.
void NativeAudioFactory::setPcmCallback(AudioFactory::PcmCallback callback) {
    m_pcmCallback = std::move(callback);
    if (m_audioFactory) m_audioFactory->setPcmCallback(m_pcmCallback);
}

void NativeAudioFactory::setOpusCallback(AudioFactory::OpusCallback callback) {
    m_opusCallback = std::move(callback);
    if (m_audioFactory) m_audioFactory->setOpusCallback(m_opusCallback);
}

void NativeAudioFactory::setErrorCallback(AudioFactory::ErrorCallback callback) {
    m_errorCallback = std::move(callback);
    if (m_audioFactory) m_audioFactory->setErrorCallback(m_errorCallback);
}

void NativeAudioFactory::setChunkEndCallback(AudioFactory::ChunkEndCallback callback) {
    m_chunkEndCallback = std::move(callback);
    if (m_audioFactory) m_audioFactory->setChunkEndCallback(m_chunkEndCallback);
}

engine::Result<bool> NativeAudioFactory::startRecorder(bool recorderMic, const std::string& recorderPath,
                                                       const std::string& wavFilePath,
                                                       const std::string& opusFilePath) {
    // Has to stay ahead of stopCaptures(): past that point the running recording is already ended.
    for (const std::string* path : {&recorderPath, &wavFilePath, &opusFilePath})
        if (!isValidUtf8(*path)) return engine::Result<bool>::fail("path is not valid UTF-8");
    Logger::i(kNativeFactoryTag, std::string("startRecorder, mic: ") + (recorderMic ? "1" : "0"));
    stopCaptures();
    m_recorderMic = recorderMic;
    m_recorderPath = recorderPath;
    m_wavFilePath = wavFilePath;
    m_opusFilePath = opusFilePath;
    auto source = [this](CaptureRole role) { return m_sources ? m_sources(role) : nullptr; };
    m_micCapture = std::make_shared<MicCapture>(m_reserveStageAudio, source(CaptureRole::Microphone));
    m_speakerCapture = std::make_shared<SpeakerCapture>(m_reserveStageAudio, source(CaptureRole::Speaker));
    // Comes before the starts, so the factory and its callbacks are in place when the first audio
    // arrives.
    recreateAudioFactory();
    const bool micStarted = m_micCapture->start(recorderPath);
    // Started even when muted, so unmuting later only resumes it.
    if (!recorderMic) m_micCapture->pause();
    // The speaker starts even if the microphone failed, which is why the two results are joined
    // only afterwards.
    const bool speakerStarted = m_speakerCapture->start(recorderPath);
    return engine::Result<bool>::ok(micStarted && speakerStarted);
}

void NativeAudioFactory::recreateAudioFactory() {
    Logger::i(kNativeFactoryTag, "recreateAudioFactory");
    // The previous recording's factory finishes before its successor is built, which matters when
    // both are given the same paths.
    if (m_audioFactory) m_audioFactory->stop();
    auto next =
        std::make_unique<AudioFactory>(m_micCapture, m_speakerCapture, m_wavFilePath, m_opusFilePath, m_recorderMic);
    m_audioFactory = std::move(next);
    if (m_pcmCallback) m_audioFactory->setPcmCallback(m_pcmCallback);
    if (m_opusCallback) m_audioFactory->setOpusCallback(m_opusCallback);
    if (m_errorCallback) m_audioFactory->setErrorCallback(m_errorCallback);
    if (m_chunkEndCallback) m_audioFactory->setChunkEndCallback(m_chunkEndCallback);
}

bool NativeAudioFactory::pauseRecorder() {
    Logger::i(kNativeFactoryTag, "pauseRecorder");
    if (m_micCapture) m_micCapture->pause();
    if (m_speakerCapture) m_speakerCapture->pause();
    return true;
}

bool NativeAudioFactory::resumeRecorder() {
    Logger::i(kNativeFactoryTag, "resumeRecorder");
    if (m_micCapture) m_micCapture->resume();
    if (m_speakerCapture) m_speakerCapture->resume();
    return true;
}

bool NativeAudioFactory::switchMicRecorder(bool recorderMic) {
    Logger::i(kNativeFactoryTag, std::string("switchMicRecorder, mic: ") + (recorderMic ? "1" : "0"));
    // Kept even without a recording, but the next startRecorder() replaces it with its own
    // argument.
    m_recorderMic = recorderMic;
    if (m_audioFactory) m_audioFactory->switchMicEnable(recorderMic);
    if (m_micCapture) {
        if (recorderMic)
            m_micCapture->resume();
        else
            m_micCapture->pause();
    }
    return true;
}

// The pointers stay set, since the factory still has to be stopped after its captures.
void NativeAudioFactory::stopCaptures() {
    if (m_micCapture) m_micCapture->stop();
    if (m_speakerCapture) m_speakerCapture->stop();
}

WavCloseResult NativeAudioFactory::stopRecorder() {
    Logger::i(kNativeFactoryTag, "stopRecorder");
    // The capture threads end before the factory goes, so none works on a released mixer.
    stopCaptures();
    // Without a recording this stays default-constructed, so a repeated stop, or the destructor's
    // after an explicit one, is harmless.
    WavCloseResult result;
    if (m_audioFactory) result = m_audioFactory->stop();
    m_audioFactory.reset();
    m_micCapture.reset();
    m_speakerCapture.reset();
    return result;
}
