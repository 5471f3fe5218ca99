#pragma once
// One capture stream of a recording: a thread that reads a CaptureSource,
// converts each packet to 16 kHz mono (one converter state for the whole
// stream) and hands it to the data callback, which runs on that thread.
// start/stop/pause/resume are for the controller's thread (the window
// thread); stop blocks until the thread has ended (at most one read time-out,
// 30 ms for the microphone, 50 ms for the speaker, plus the chunk in progress).
// Start failures are logged under the capture's tag and make start() false.
//
// The microphone hands on packets as they arrive. The speaker ticks every
// 40 ms and hands on what arrived since; when the device delivers nothing it
// fills the gap with silence, so the recording keeps pace with real time
// (counted from the device's first audio, or from a resume).
// Audio that arrives during a pause is dropped, never replayed: the
// microphone holds its device for the pause (a muted microphone is a paused
// one, for the whole recording), the speaker reads and drops.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "runner/audio/capture_source.h"
#include "runner/audio/sample_convert.h"
#include "runner/audio/wav_writer.h"

class AudioCapture {
public:
    // `capturedAt` is when the chunk's newest sample was captured, where the device says.
    using DataCallback = std::function<void(std::span<const float> chunk, CapturedAt capturedAt)>;

    static constexpr size_t kTickSamples = 640;  // 40 ms at 16 kHz
    // The speaker fills silence only once it lags real time by this much, so
    // bursty delivery never adds audio that later arrives for real.
    static constexpr int64_t kFillTolerance = 3200;  // 200 ms at 16 kHz

    AudioCapture(CaptureRole role, bool saveStage, std::unique_ptr<CaptureSource> source);
    virtual ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    bool start(const std::string& recorderPath);
    void pause();
    void resume();
    void stop();
    void setDataCallback(DataCallback callback);

    bool isStarted() const { return m_started.load(); }
    bool isPaused() const { return m_paused.load(); }
    CaptureRole role() const { return m_role; }

private:
    void run();
    void runMicrophone();
    void runSpeaker();
    void holdWhilePaused();
    void wakePaused();
    void deliver(std::span<const float> raw, CapturedAt capturedAt);
    void deliverSilence(size_t samples);
    void hand(std::span<const float> chunk, CapturedAt capturedAt);
    CapturedAt newestCapturedAt() const;
    bool openStageFiles();
    const char* tag() const;

    const CaptureRole m_role;
    const bool m_saveStage;
    std::unique_ptr<CaptureSource> m_source;
    std::unique_ptr<Mono16kConverter> m_converter;
    CaptureFormat m_format;
    std::string m_recorderPath;
    WavWriter m_stageWav;          // "<role>.wav": what the callback got
    WavWriter m_stageOriginalWav;  // "<role>_original.wav": packets as captured
    std::mutex m_callbackLock;     // held while the callback runs, so clearing it waits
    DataCallback m_dataCallback;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_resumed{false};  // the speaker restarts its pacing after a pause
    std::mutex m_pauseLock;              // for m_pauseWake only; the flags are atomic
    std::condition_variable m_pauseWake;
    std::thread m_thread;
};

class MicCapture : public AudioCapture {
public:
    MicCapture(bool saveStage, std::unique_ptr<CaptureSource> source)
        : AudioCapture(CaptureRole::Microphone, saveStage, std::move(source)) {}
};

class SpeakerCapture : public AudioCapture {
public:
    SpeakerCapture(bool saveStage, std::unique_ptr<CaptureSource> source)
        : AudioCapture(CaptureRole::Speaker, saveStage, std::move(source)) {}
};

// Samples of silence the speaker owes: whole ticks by which the delivered
// stream lags the elapsed time beyond the tolerance. Pure.
size_t silenceOwed(int64_t elapsedSamples, int64_t deliveredSamples);
