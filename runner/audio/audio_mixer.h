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
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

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

    std::deque<float> m_micBuffer;
    std::deque<float> m_speakerBuffer;
    mutable std::mutex m_lock;
    OutputCallback m_outputCallback;
    std::atomic<bool> m_micEnabled{false};
};

// One mixed sample: 0.6 x mic + 0.4 x speaker, clamped to -1..1.
inline float mixSample(float mic, float speaker) {
    const float out = mic * 0.6f + speaker * 0.4f;
    return out > 1.0f ? 1.0f : (out < -1.0f ? -1.0f : out);
}
