#pragma once
// Mixes the 16 kHz mono microphone and speaker streams: 0.6 x microphone +
// 0.4 x speaker in 640-sample (40 ms) chunks, each microphone sample paired
// with the speaker sample 2560 places later. With the microphone off the
// speaker passes straight through. No speaker sample is ever held back,
// repeated or moved for the microphone's sake (only the first 2560 of a
// recording that starts with the microphone on are dropped): the recording
// runs on the PC's time. Thread-safe: pushMic and pushSpeaker run on
// the two capture threads; one mutex guards the buffers and serialises every
// output call, which runs on the pushing thread with that lock held (so the
// output callback must not block on other threads). Never fails.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "runner/audio/capture_source.h"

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
    // Drops the last `count` samples.
    void dropBack(size_t count) { m_samples.resize(m_samples.size() - std::min(count, size())); }
    void consume(size_t count);

private:
    std::vector<float> m_samples;
    size_t m_read = 0;  // samples taken from the front
};

class AudioMixer {
public:
    static constexpr size_t kChunkSize = 640;
    static constexpr size_t kSpeakerLead = 2560;
    // The speaker is the recording's clock: its audio goes out as it comes,
    // and the microphone is laid on it, each sample kSpeakerLead after the
    // speaker audio that arrived with it. Within these limits the microphone
    // keeps its own pace (its packets and the speaker's arrive at different
    // moments); beyond them it is put back in place, checked at each speaker
    // packet: a microphone more than kMicLateLimit (100 ms) behind is
    // silence for the time it has not delivered, one more than
    // kMicAheadLimit (300 ms) ahead (the speaker started late or lags, up to
    // the 200 ms its capture allows) loses its oldest samples.
    static constexpr size_t kMicLateLimit = 1600;
    static constexpr size_t kMicAheadLimit = 4800;
    // Microphone samples kept at most while the speaker delivers nothing.
    static constexpr size_t kMicBufferLimit = kChunkSize + kSpeakerLead + kMicAheadLimit;

    using OutputCallback = std::function<void(std::span<const float> chunk)>;

    // `capturedAt`: when the chunk's newest sample was captured, where the
    // device says. With both streams' times the microphone is laid beside
    // the speaker audio captured at the same moment, whatever the two paths'
    // buffers held when the packets arrived; without, beside the speaker's
    // newest audio.
    void pushMic(std::span<const float> chunk, CapturedAt capturedAt = std::nullopt);
    void pushSpeaker(std::span<const float> chunk, CapturedAt capturedAt = std::nullopt);
    // Off: what the mixer holds goes out, in order, before the speaker's next
    // audio; the microphone's samples still waiting for their speaker audio
    // are dropped. On: the speaker's audio of that moment is mixed with
    // silence until the microphone's first packet, which is laid beside the
    // speaker audio of its moment plus the lead; only the very first switch on,
    // before any speaker audio, drops the speaker's first kSpeakerLead
    // samples.
    void setMicEnabled(bool enabled);
    bool micEnabled() const { return m_micEnabled.load(); }
    void setOutputCallback(OutputCallback callback);
    // Delivers everything held: the recording's end.
    void flush();

    size_t micBuffered() const;
    size_t speakerBuffered() const;

private:
    size_t micTarget() const;                         // m_lock held
    void placeMic();                                  // m_lock held
    void placeFirstPacket(size_t size);               // m_lock held
    void mix();                                       // m_lock held
    void mixHeld();                                   // m_lock held
    void deliverHeld();                               // m_lock held
    void deliverChunk(std::span<const float> chunk);  // m_lock held

    // Speaker samples not yet out, and the microphone laid on them:
    // m_micLine[i] is mixed with m_speaker[i].
    SampleFifo m_speaker;
    SampleFifo m_micLine;
    std::vector<float> m_held;     // mixed at a switch off, out before anything else
    size_t m_speakerToDrop = 0;    // of the first switch on
    size_t m_silentTail = 0;       // silence at the end of m_micLine for a microphone that did not deliver
    CapturedAt m_micNewestAt;      // of the microphone's last sample in m_micLine
    CapturedAt m_speakerNewestAt;  // of the speaker's last sample pushed
    bool m_micPlaced = false;      // a packet came since the switch on or the last silence
    bool m_speakerSeen = false;    // any speaker audio pushed yet
    bool m_enabledState = false;   // m_micEnabled as the buffers know it
    mutable std::mutex m_lock;
    OutputCallback m_outputCallback;
    std::atomic<bool> m_micEnabled{false};
};

// One mixed sample: 0.6 x mic + 0.4 x speaker, clamped to -1..1.
inline float mixSample(float mic, float speaker) {
    const float out = mic * 0.6f + speaker * 0.4f;
    return out > 1.0f ? 1.0f : (out < -1.0f ? -1.0f : out);
}
