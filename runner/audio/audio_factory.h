#pragma once
// One recording's back end: the mixer fed by the two captures, and its output
// turned into the WAV file, PCM chunks, 40 ms Opus packets and the packet
// file. Built, stopped and destroyed on the controller's thread (the window
// thread); the mixer output runs on whichever capture thread completed a
// chunk. The PCM and Opus callbacks run on that thread, must not block, and
// see each chunk's PCM before the Opus packets cut from it. A file that
// cannot be created only shows in stop()'s result (WAV) or in the log (Opus).
// The files take the audio in gathered runs of kGatherSamples (the live
// callbacks still see every chunk at once), so a killed host loses at most
// that run. The first failed write to either file stops both files where
// writing chunk by chunk would have stopped them (each stays valid up to
// what it holds) and is reported once, to the error callback when that run
// is written and in stop()'s result; the callbacks go on with the live audio.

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
#include "runner/audio/recording_batch.h"
#include "runner/audio/wav_writer.h"

class AudioFactory {
public:
    // 200 ms of audio per file write: a fifth of the system calls of writing
    // each 40 ms chunk, and well inside the second that a crash may lose.
    static constexpr size_t kGatherSamples = kTargetRate / 5;

    using PcmCallback = std::function<void(std::span<const int16_t> chunk)>;
    using OpusCallback = std::function<void(std::span<const uint8_t> framed)>;
    // Runs like the other callbacks, or on the thread that calls stop().
    using ErrorCallback = std::function<void(WriteFailure failure, const std::string& message)>;
    // Runs after a chunk's PCM and Opus callbacks, on the same thread: what
    // they queued for another thread can go there in one wake.
    using ChunkEndCallback = std::function<void()>;

    // Creates the WAV file (header only) and the empty Opus file, and wires
    // the captures (either may be null) to the mixer.
    // The write calls are for tests that make the files fail.
    AudioFactory(std::shared_ptr<AudioCapture> micCapture, std::shared_ptr<AudioCapture> speakerCapture,
                 const std::string& wavFilePath, const std::string& opusFilePath, bool micEnabled,
                 const FileWriteCalls& calls = {});
    ~AudioFactory();
    AudioFactory(const AudioFactory&) = delete;
    AudioFactory& operator=(const AudioFactory&) = delete;

    void setPcmCallback(PcmCallback callback);
    void setOpusCallback(OpusCallback callback);
    void setErrorCallback(ErrorCallback callback);
    void setChunkEndCallback(ChunkEndCallback callback);
    void switchMicEnable(bool enabled);
    // Completes and closes the WAV file, closes the Opus file; samples short
    // of a whole Opus frame are dropped. The result's failure is the
    // recording's first failed write, of either file. A second call answers
    // success -1.
    WavCloseResult stop();

    // The mixer's inputs, for the captures and for tests that feed it directly.
    AudioMixer& mixer() { return m_mixer; }

private:
    void onMixerOutput(std::span<const float> chunk);
    void noteFailure(WriteFailure failure, const std::string& message);  // m_outputLock held
    void writeGathered();                                                // m_outputLock held

    std::shared_ptr<AudioCapture> m_micCapture;
    std::shared_ptr<AudioCapture> m_speakerCapture;
    AudioMixer m_mixer;
    std::mutex m_outputLock;  // taken inside the mixer's lock; guards everything below
    PcmCallback m_pcmCallback;
    OpusCallback m_opusCallback;
    ErrorCallback m_errorCallback;
    ChunkEndCallback m_chunkEndCallback;
    WavWriter m_wavWriter;
    std::unique_ptr<OpusUtil> m_opusUtil;
    std::vector<int16_t> m_pendingSamples;  // short of a whole Opus frame
    std::vector<int16_t> m_pcm;              // this chunk; its room is kept between chunks
    std::vector<uint8_t> m_framed;           // this packet, likewise
    RecordingBatch m_gathered;               // not yet in the files
    WriteFailure m_failure = WriteFailure::None;  // the first; the files take nothing more after it
};
