#include "runner/audio/audio_mixer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

void AudioMixer::pushMic(std::span<const float> chunk, CapturedAt capturedAt) {
    if (!m_micEnabled.load()) return;
    std::lock_guard lock(m_lock);
    if (!m_enabledState) return;  // switched off while this packet waited for the lock
    m_micNewestAt = capturedAt;
    if (!m_micPlaced) placeFirstPacket(chunk.size());
    m_micLine.append(chunk);
    m_silentTail = 0;
    m_micPlaced = true;
    // Bounded while the speaker delivers nothing; its next packet places the rest.
    const size_t limit = m_speaker.size() + kMicBufferLimit;
    if (m_micLine.size() > limit) m_micLine.consume(m_micLine.size() - limit);
    m_silentTail = std::min(m_silentTail, m_micLine.size());
    mix();
}

void AudioMixer::pushSpeaker(std::span<const float> chunk, CapturedAt capturedAt) {
    std::lock_guard lock(m_lock);
    deliverHeld();
    if (!chunk.empty()) {
        m_speakerSeen = true;
        m_speakerNewestAt = capturedAt;
    }
    if (!m_enabledState) {
        deliverChunk(chunk);
        return;
    }
    const size_t dropped = std::min(m_speakerToDrop, chunk.size());
    m_speakerToDrop -= dropped;
    m_speaker.append(chunk.subspan(dropped));
    placeMic();
    mix();
}

void AudioMixer::setMicEnabled(bool enabled) {
    m_micEnabled.store(enabled);
    {
        std::lock_guard lock(m_lock);
        if (enabled != m_enabledState) {
            m_enabledState = enabled;
            if (!enabled) {
                mixHeld();
            } else {
                m_micLine.consume(m_micLine.size());
                m_silentTail = 0;
                m_micPlaced = false;
                m_micNewestAt.reset();
                if (!m_speakerSeen) m_speakerToDrop = kSpeakerLead;
            }
        }
    }
    Logger::i("AudioMixer", std::string("setMicEnabled: ") + (enabled ? "1" : "0"));
}

void AudioMixer::setOutputCallback(OutputCallback callback) {
    std::lock_guard lock(m_lock);
    m_outputCallback = std::move(callback);
}

void AudioMixer::flush() {
    std::lock_guard lock(m_lock);
    mixHeld();
    deliverHeld();
}

size_t AudioMixer::micBuffered() const {
    std::lock_guard lock(m_lock);
    return m_micLine.size();
}

size_t AudioMixer::speakerBuffered() const {
    std::lock_guard lock(m_lock);
    return m_speaker.size();
}

// Where the end of the microphone's line should stand: its newest sample
// beside the speaker sample captured at the same moment plus the lead, or,
// where either time is unknown, beside the speaker's newest sample. Times
// more than kMicLateLimit apart are not trusted: the two newest samples are
// never that far apart while both streams deliver.
size_t AudioMixer::micTarget() const {
    const size_t base = m_speaker.size() + kSpeakerLead - m_speakerToDrop;
    if (!m_micNewestAt || !m_speakerNewestAt) return base;
    const auto apart = std::chrono::duration_cast<std::chrono::microseconds>(*m_micNewestAt - *m_speakerNewestAt);
    const int64_t shift = apart.count() * 16 / 1000;  // in samples at 16 kHz
    if (std::abs(shift) > static_cast<int64_t>(kMicLateLimit)) return base;
    return static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(base) + shift));
}

// Where the microphone should stand after the speaker's newest audio: that
// audio's own moment plus the lead. During the first switch on's drop the
// speaker pushed so far is what the microphone may have covered; a
// microphone ahead of it then heard what came before the speaker's first
// audio (a monitor that starts late), which has no place in the recording.
void AudioMixer::placeMic() {
    const size_t target = micTarget();
    const size_t have = m_micLine.size();
    const size_t aheadLimit = m_speakerToDrop > 0 ? 0 : kMicAheadLimit;
    if (!m_micPlaced || have + kMicLateLimit < target) {
        m_micLine.padTo(target);
        m_silentTail += m_micLine.size() - have;
        m_micPlaced = false;
        m_micNewestAt.reset();  // the line now ends in silence, not in that sample
    } else if (have > target + aheadLimit) {
        m_micLine.consume(have - target);
    }
}

// The first packet after a switch on or a silence ends beside the speaker's
// newest audio plus the lead: what it carries has just been heard. Only the
// silence laid for it is taken back, never what the microphone delivered.
void AudioMixer::placeFirstPacket(size_t size) {
    const size_t target = micTarget();
    const size_t want = target > size ? target - size : 0;
    const size_t have = m_micLine.size();
    if (have < want)
        m_micLine.padTo(want);
    else
        m_micLine.dropBack(std::min(have - want, std::min(m_silentTail, have)));
}

void AudioMixer::mix() {
    float out[kChunkSize];
    while (m_speaker.size() >= kChunkSize) {
        m_micLine.padTo(kChunkSize);
        const float* mic = m_micLine.data();
        const float* speaker = m_speaker.data();
        for (size_t i = 0; i < kChunkSize; ++i) out[i] = mixSample(mic[i], speaker[i]);
        m_micLine.consume(kChunkSize);
        m_silentTail = std::min(m_silentTail, m_micLine.size());
        m_speaker.consume(kChunkSize);
        deliverChunk(out);
    }
}

// The speaker samples not yet out, mixed with their microphone samples, to
// go out before anything that follows; the rest of the microphone, which
// waited for speaker audio that will not be mixed with it, is dropped.
void AudioMixer::mixHeld() {
    const size_t count = m_speaker.size();
    m_micLine.padTo(count);
    const float* mic = m_micLine.data();
    const float* speaker = m_speaker.data();
    for (size_t i = 0; i < count; ++i) m_held.push_back(mixSample(mic[i], speaker[i]));
    m_speaker.consume(count);
    m_micLine.consume(m_micLine.size());
    m_silentTail = 0;
    m_speakerToDrop = 0;
}

void AudioMixer::deliverHeld() {
    if (m_held.empty()) return;
    deliverChunk(m_held);
    m_held.clear();
}

void AudioMixer::deliverChunk(std::span<const float> chunk) {
    if (m_outputCallback) m_outputCallback(chunk);
}
