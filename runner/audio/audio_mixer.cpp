#include "runner/audio/audio_mixer.h"

#include <algorithm>
#include <string>

#include "runner/logging/logger.h"

void SampleFifo::consume(size_t count) {
    m_read += std::min(count, size());
    if (m_read == m_samples.size()) {
        m_samples.clear();
        m_read = 0;
    } else if (m_read >= 8192 && m_read >= size()) {
        m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(m_read));
        m_read = 0;
    }
}

void AudioMixer::pushMic(std::span<const float> chunk) {
    if (!m_micEnabled.load()) return;
    std::lock_guard lock(m_lock);
    m_micBuffer.append(chunk);
    if (m_micBuffer.size() > kMicBufferLimit) m_micBuffer.consume(m_micBuffer.size() - kMicBufferLimit);
    mix();
}

void AudioMixer::pushSpeaker(std::span<const float> chunk) {
    std::lock_guard lock(m_lock);
    if (!m_micEnabled.load()) {
        deliverChunk(chunk);
        return;
    }
    m_speakerBuffer.append(chunk);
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
        m_micBuffer.padTo(chunksDue * kChunkSize);
    }
    float out[kChunkSize];
    while (m_micBuffer.size() >= kChunkSize && m_speakerBuffer.size() >= speakerNeeded) {
        const float* mic = m_micBuffer.data();
        const float* speaker = m_speakerBuffer.data() + kSpeakerLead;
        for (size_t i = 0; i < kChunkSize; ++i) out[i] = mixSample(mic[i], speaker[i]);
        m_micBuffer.consume(kChunkSize);
        m_speakerBuffer.consume(kChunkSize);
        deliverChunk(out);
    }
}

void AudioMixer::deliverChunk(std::span<const float> chunk) {
    if (m_outputCallback) m_outputCallback(chunk);
}
