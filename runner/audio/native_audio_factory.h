#pragma once
// The recorder controller: for one recording at a time it owns a microphone
// capture, a speaker capture and the AudioFactory that mixes and writes them.
// Window thread only (the final stop at shutdown included); no lock of its
// own. startRecorder and stopRecorder block while the capture threads end
// (about 50 ms) and while the devices open (up to a few seconds).
// Device failures make startRecorder answer false; a path that is not UTF-8
// fails the call and leaves any running recording as it was.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/result.h"
#include "runner/audio/audio_capture.h"
#include "runner/audio/audio_factory.h"
#include "runner/audio/capture_source.h"

class NativeAudioFactory {
public:
    NativeAudioFactory(bool reserveStageAudio, CaptureSourceFactory sources);
    ~NativeAudioFactory();
    NativeAudioFactory(const NativeAudioFactory&) = delete;
    NativeAudioFactory& operator=(const NativeAudioFactory&) = delete;

    void setPcmCallback(AudioFactory::PcmCallback callback);
    void setOpusCallback(AudioFactory::OpusCallback callback);
    void setErrorCallback(AudioFactory::ErrorCallback callback);
    void setChunkEndCallback(AudioFactory::ChunkEndCallback callback);

    // True when both captures started. The recording runs even when false.
    engine::Result<bool> startRecorder(bool recorderMic, const std::string& recorderPath,
                                       const std::string& wavFilePath, const std::string& opusFilePath);
    bool pauseRecorder();
    bool resumeRecorder();
    bool switchMicRecorder(bool recorderMic);
    // Stops both captures, then completes and closes the files.
    WavCloseResult stopRecorder();

    bool isRecording() const { return m_audioFactory != nullptr; }
    bool recorderMic() const { return m_recorderMic; }
    bool reserveStageAudio() const { return m_reserveStageAudio; }

private:
    void stopCaptures();
    void recreateAudioFactory();

    CaptureSourceFactory m_sources;
    std::shared_ptr<AudioCapture> m_micCapture;
    std::shared_ptr<AudioCapture> m_speakerCapture;
    std::unique_ptr<AudioFactory> m_audioFactory;
    AudioFactory::PcmCallback m_pcmCallback;
    AudioFactory::OpusCallback m_opusCallback;
    AudioFactory::ErrorCallback m_errorCallback;
    AudioFactory::ChunkEndCallback m_chunkEndCallback;
    std::string m_recorderPath;
    std::string m_wavFilePath;
    std::string m_opusFilePath;
    bool m_recorderMic = true;
    const bool m_reserveStageAudio;
};

// Whether text is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF). Pure.
bool isValidUtf8(const std::string& text);
