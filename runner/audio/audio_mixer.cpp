#include "runner/audio/audio_mixer.h"

#include <string>

#include "runner/logging/logger.h"

void AudioMixer::pushMic(std::span<const float> chunk) {
    if (!m_micEnabled.load()) return;
    std::lock_guard lock(m_lock);
    m_micBuffer.insert(m_micBuffer.end(), chunk.begin(), chunk.end());
    if (m_micBuffer.size() > kMicBufferLimit)
        m_micBuffer.erase(m_micBuffer.begin(), m_micBuffer.begin() + (m_micBuffer.size() - kMicBufferLimit));
    mix();
}

void AudioMixer::pushSpeaker(std::span<const float> chunk) {
    std::lock_guard lock(m_lock);
    if (!m_micEnabled.load()) {
        deliverChunk(chunk);
        return;
    }
    m_speakerBuffer.insert(m_speakerBuffer.end(), chunk.begin(), chunk.end());
    mix();
}

void AudioMixer::setMicEnabled(bool enabled) {
    m_micEnabled.store(enabled);
    Logger::i("AudioMixer", std::string("setMicEnabled: ") + (enabled ? "1" : "0"));
}

void AudioMixer::setOutputCallback(OutputCallback callback) {
    std::lock_guard lock(m_lock);
    m_outputCallback = std::move(callback);
}

size_t AudioMixer::micBuffered() const {
    std::lock_guard lock(m_lock);
    return m_micBuffer.size();
}

size_t AudioMixer::speakerBuffered() const {
    std::lock_guard lock(m_lock);
    return m_speakerBuffer.size();
}

void AudioMixer::mix() {
    const size_t speakerNeeded = kChunkSize + kSpeakerLead;
    // A microphone that delivers nothing (lost, failed to start) counts as
    // silence once the speaker is that far ahead: just enough silence to mix
    // the speaker back under the limit, one chunk per speaker chunk, so the
    // recording and the live outputs keep flowing evenly.
    const size_t limit = speakerNeeded + kMicStallLimit;
    if (m_speakerBuffer.size() >= limit) {
        const size_t chunksDue = (m_speakerBuffer.size() - limit) / kChunkSize + 1;
        if (m_micBuffer.size() < chunksDue * kChunkSize) m_micBuffer.resize(chunksDue * kChunkSize, 0.0f);
    }
    float out[kChunkSize];
    while (m_micBuffer.size() >= kChunkSize && m_speakerBuffer.size() >= speakerNeeded) {
        for (size_t i = 0; i < kChunkSize; ++i) out[i] = mixSample(m_micBuffer[i], m_speakerBuffer[kSpeakerLead + i]);
        m_micBuffer.erase(m_micBuffer.begin(), m_micBuffer.begin() + kChunkSize);
        m_speakerBuffer.erase(m_speakerBuffer.begin(), m_speakerBuffer.begin() + kChunkSize);
        deliverChunk(out);
    }
}

void AudioMixer::deliverChunk(std::span<const float> chunk) {
    if (m_outputCallback) m_outputCallback(chunk);
}
