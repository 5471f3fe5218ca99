#pragma once
// Mixes the 16 kHz mono microphone and speaker streams: 0.6 x microphone +
// 0.4 x speaker in 640-sample (40 ms) chunks, each microphone sample paired
// with the speaker sample 2560 places later. With the microphone off the
// speaker passes straight through. Thread-safe: pushMic and pushSpeaker run on
// the two capture threads; one mutex guards the buffers and serialises every
// output call, which runs on the pushing thread with that lock held (so the
// output callback must not block on other threads). Never fails.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

// A first-in first-out run of samples kept contiguous, so the mixer reads a
// chunk as one plain array. Taking from the front only moves a read offset;
// the rest is moved down once the taken part outweighs it, which costs a
// copy of a few thousand samples every few dozen chunks instead of one per
// chunk. Not thread-safe (the mixer's lock guards it).
class SampleFifo {
public:
    size_t size() const { return m_samples.size() - m_read; }
    const float* data() const { return m_samples.data() + m_read; }
    void append(std::span<const float> samples) { m_samples.insert(m_samples.end(), samples.begin(), samples.end()); }
    // Grows to `count` samples with silence at the end.
    void padTo(size_t count) {
        if (size() < count) m_samples.resize(m_read + count, 0.0f);
    }
    void consume(size_t count);

private:
    std::vector<float> m_samples;
    size_t m_read = 0;  // samples taken from the front
};

class AudioMixer {
public:
    static constexpr size_t kChunkSize = 640;
    static constexpr size_t kSpeakerLead = 2560;
    // How far the speaker may run ahead of a silent microphone (500 ms) before
    // the microphone's side is taken as silence, so the recording keeps going
    // and the speaker buffer stays bounded.
    static constexpr size_t kMicStallLimit = 8000;
    // Microphone samples kept at most while the speaker delivers nothing.
    static constexpr size_t kMicBufferLimit = kChunkSize + kSpeakerLead + kMicStallLimit;

    using OutputCallback = std::function<void(std::span<const float> chunk)>;

    void pushMic(std::span<const float> chunk);
    void pushSpeaker(std::span<const float> chunk);
    void setMicEnabled(bool enabled);
    bool micEnabled() const { return m_micEnabled.load(); }
    void setOutputCallback(OutputCallback callback);

    size_t micBuffered() const;
    size_t speakerBuffered() const;

private:
    void mix();                                       // m_lock held
    void deliverChunk(std::span<const float> chunk);  // m_lock held

    SampleFifo m_micBuffer;
    SampleFifo m_speakerBuffer;
    mutable std::mutex m_lock;
    OutputCallback m_outputCallback;
    std::atomic<bool> m_micEnabled{false};
};

// One mixed sample: 0.6 x mic + 0.4 x speaker, clamped to -1..1.
inline float mixSample(float mic, float speaker) {
    const float out = mic * 0.6f + speaker * 0.4f;
    return out > 1.0f ? 1.0f : (out < -1.0f ? -1.0f : out);
}
