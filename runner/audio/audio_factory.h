#pragma once
// One recording's back end: the mixer fed by the two captures, and its output
// turned into the WAV file, PCM chunks, 40 ms Opus packets and the packet
// file. Built, stopped and destroyed on the controller's thread (the window
// thread); the mixer output runs on whichever capture thread completed a
// chunk. The PCM and Opus callbacks run on that thread, must not block, and
// see each chunk's PCM before the Opus packets cut from it. File failures
// only show in stop()'s result (WAV) or in the log (Opus).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "runner/audio/audio_capture.h"
#include "runner/audio/audio_mixer.h"
#include "runner/audio/opus_util.h"
#include "runner/audio/wav_writer.h"

class AudioFactory {
public:
    using PcmCallback = std::function<void(std::span<const int16_t> chunk)>;
    using OpusCallback = std::function<void(std::span<const uint8_t> framed)>;

    // Creates the WAV file (header only) and the empty Opus file, and wires
    // the captures (either may be null) to the mixer.
    AudioFactory(std::shared_ptr<AudioCapture> micCapture, std::shared_ptr<AudioCapture> speakerCapture,
                 const std::string& wavFilePath, const std::string& opusFilePath, bool micEnabled);
    ~AudioFactory();
    AudioFactory(const AudioFactory&) = delete;
    AudioFactory& operator=(const AudioFactory&) = delete;

    void setPcmCallback(PcmCallback callback);
    void setOpusCallback(OpusCallback callback);
    void switchMicEnable(bool enabled);
    // Completes and closes the WAV file, closes the Opus file; samples short
    // of a whole Opus frame are dropped. A second call answers success -1.
    WavCloseResult stop();

    // The mixer's inputs, for the captures and for tests that feed it directly.
    AudioMixer& mixer() { return m_mixer; }

private:
    void onMixerOutput(std::span<const float> chunk);

    std::shared_ptr<AudioCapture> m_micCapture;
    std::shared_ptr<AudioCapture> m_speakerCapture;
    AudioMixer m_mixer;
    std::mutex m_outputLock;  // taken inside the mixer's lock; guards everything below
    PcmCallback m_pcmCallback;
    OpusCallback m_opusCallback;
    WavWriter m_wavWriter;
    std::unique_ptr<OpusUtil> m_opusUtil;
    std::vector<int16_t> m_pendingSamples;
};
