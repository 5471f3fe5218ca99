#include "runner/audio/audio_factory.h"

#include <algorithm>

#include "runner/logging/logger.h"

namespace {
constexpr const char* kFactoryTag = "AudioFactory";
}

AudioFactory::AudioFactory(std::shared_ptr<AudioCapture> micCapture, std::shared_ptr<AudioCapture> speakerCapture,
                           const std::string& wavFilePath, const std::string& opusFilePath, bool micEnabled,
                           const FileWriteCalls& calls)
    : m_micCapture(std::move(micCapture)), m_speakerCapture(std::move(speakerCapture)), m_wavWriter(calls) {
    m_wavWriter.open(wavFilePath, kTargetRate, 1, 16);
    m_opusUtil = std::make_unique<OpusUtil>(calls);
    m_opusUtil->create(kTargetRate, 1);
    m_opusUtil->open(opusFilePath);
    m_mixer.setMicEnabled(micEnabled);
    m_mixer.setOutputCallback([this](std::span<const float> chunk) { onMixerOutput(chunk); });
    if (m_micCapture)
        m_micCapture->setDataCallback([this](std::span<const float> c, CapturedAt at) { m_mixer.pushMic(c, at); });
    if (m_speakerCapture)
        m_speakerCapture->setDataCallback(
            [this](std::span<const float> c, CapturedAt at) { m_mixer.pushSpeaker(c, at); });
}

AudioFactory::~AudioFactory() {
    // Unhooked first: clearing waits for a callback in progress, so no capture
    // that outlives this factory can reach its mixer.
    if (m_micCapture) m_micCapture->setDataCallback({});
    if (m_speakerCapture) m_speakerCapture->setDataCallback({});
    stop();
}

void AudioFactory::setPcmCallback(PcmCallback callback) {
    std::lock_guard lock(m_outputLock);
    m_pcmCallback = std::move(callback);
}

void AudioFactory::setOpusCallback(OpusCallback callback) {
    std::lock_guard lock(m_outputLock);
    m_opusCallback = std::move(callback);
}

void AudioFactory::setErrorCallback(ErrorCallback callback) {
    std::lock_guard lock(m_outputLock);
    m_errorCallback = std::move(callback);
}

void AudioFactory::setChunkEndCallback(ChunkEndCallback callback) {
    std::lock_guard lock(m_outputLock);
    m_chunkEndCallback = std::move(callback);
}

void AudioFactory::switchMicEnable(bool enabled) {
    Logger::i(kFactoryTag, std::string("switchMicEnable: ") + (enabled ? "1" : "0"));
    m_mixer.setMicEnabled(enabled);
}

WavCloseResult AudioFactory::stop() {
    Logger::i(kFactoryTag, "AudioFactory::stop() called.");
    // What the mixer still holds belongs to the recording (the captures have stopped).
    m_mixer.flush();
    std::lock_guard lock(m_outputLock);
    if (m_opusUtil) writeGathered();
    WavCloseResult result = m_wavWriter.close();
    if (!m_opusUtil) return result;
    noteFailure(result.failure, m_wavWriter.failureMessage());
    m_opusUtil->release();
    noteFailure(m_opusUtil->failure(), m_opusUtil->failureMessage());
    m_opusUtil.reset();
    m_pendingSamples.clear();
    result.failure = m_failure;
    return result;
}

void AudioFactory::noteFailure(WriteFailure failure, const std::string& message) {
    if (failure == WriteFailure::None || m_failure != WriteFailure::None) return;
    m_failure = failure;
    Logger::e(kFactoryTag, std::string("Recording files stopped: ") + writeFailureCode(failure) + ", " + message);
    if (m_errorCallback) m_errorCallback(failure, message);
}

// Writes the gathered run: the WAV samples, then the packets of the chunks
// that the WAV took whole. When the packets fail, the WAV is cut back to the
// end of the chunk whose packet failed. Either way the files end as writing
// each chunk and then its packets would have left them.
void AudioFactory::writeGathered() {
    if (m_gathered.empty()) return;
    const uint32_t wavBefore = m_wavWriter.dataBytes();
    size_t wavChunks = m_gathered.chunks();
    const bool wavFailed = !m_wavWriter.write(m_gathered.samples()) && m_wavWriter.failure() != WriteFailure::None;
    if (wavFailed) {
        const uint32_t took = m_wavWriter.dataBytes() > wavBefore ? m_wavWriter.dataBytes() - wavBefore : 0;
        wavChunks = m_gathered.chunksWithin(took / sizeof(int16_t));
    }
    const auto records = m_gathered.records().first(m_gathered.recordBytesOf(wavChunks));
    const uint64_t opusBefore = m_opusUtil->recordBytes();
    if (!records.empty() && !m_opusUtil->write(records) && m_opusUtil->failure() != WriteFailure::None) {
        const size_t failedChunk = m_gathered.chunkOfRecordByte(size_t(m_opusUtil->recordBytes() - opusBefore));
        const size_t keep = m_gathered.samplesOf(failedChunk + 1);
        m_wavWriter.cutBack(wavBefore + static_cast<uint32_t>(keep * sizeof(int16_t)));
        noteFailure(m_opusUtil->failure(), m_opusUtil->failureMessage());
    }
    if (wavFailed) noteFailure(m_wavWriter.failure(), m_wavWriter.failureMessage());
    m_gathered.clear();
}

void AudioFactory::onMixerOutput(std::span<const float> chunk) {
    std::lock_guard lock(m_outputLock);
    if (!m_opusUtil) return;  // stopped: nothing more reaches the files or the callbacks
    m_pcm.resize(chunk.size());
    std::transform(chunk.begin(), chunk.end(), m_pcm.begin(), [](float x) { return floatToInt16(x); });
    const bool writing = m_failure == WriteFailure::None;
    if (writing) m_gathered.addChunk(m_pcm);
    if (m_pcmCallback) m_pcmCallback(m_pcm);
    const size_t frame = static_cast<size_t>(m_opusUtil->frameSize());
    // A chunk of exactly one frame, as the mixer makes them, is encoded where it is.
    const bool carried = !m_pendingSamples.empty() || m_pcm.size() % frame != 0;
    if (carried) m_pendingSamples.insert(m_pendingSamples.end(), m_pcm.begin(), m_pcm.end());
    const std::span<const int16_t> samples = carried ? std::span<const int16_t>(m_pendingSamples) : m_pcm;
    size_t offset = 0;
    for (; samples.size() - offset >= frame; offset += frame) {
        if (!m_opusUtil->encode(samples.subspan(offset, frame), m_framed)) continue;
        if (m_opusCallback) m_opusCallback(m_framed);
        if (writing) m_gathered.addRecord(m_framed);
    }
    if (carried)
        m_pendingSamples.erase(m_pendingSamples.begin(), m_pendingSamples.begin() + static_cast<ptrdiff_t>(offset));
    if (writing && m_gathered.samples().size() >= kGatherSamples) writeGathered();
    if (m_chunkEndCallback) m_chunkEndCallback();
}
