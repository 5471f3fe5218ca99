#include "runner/audio/audio_capture.h"

#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/thread_alt_stack.h"
#include "runner/logging/logger.h"

using namespace std::chrono;

namespace {
constexpr milliseconds kMicReadTimeout{30};  // beyond a fragment, so a read waits for one
constexpr milliseconds kSpeakerTick{40};
constexpr milliseconds kPausedReadTimeout{50};
}  // namespace

size_t silenceOwed(int64_t elapsedSamples, int64_t deliveredSamples) {
    const int64_t lag = elapsedSamples - deliveredSamples;
    if (lag <= AudioCapture::kFillTolerance) return 0;
    const int64_t tick = static_cast<int64_t>(AudioCapture::kTickSamples);
    return static_cast<size_t>((lag - AudioCapture::kFillTolerance + tick - 1) / tick * tick);
}

AudioCapture::AudioCapture(CaptureRole role, bool saveStage, std::unique_ptr<CaptureSource> source)
    : m_role(role), m_saveStage(saveStage), m_source(std::move(source)) {}

AudioCapture::~AudioCapture() { stop(); }

const char* AudioCapture::tag() const { return m_role == CaptureRole::Microphone ? "MicCapture" : "SpeakerCapture"; }

bool AudioCapture::start(const std::string& recorderPath) {
    if (m_started.load() || !m_source) return false;
    m_recorderPath = recorderPath;
    auto format = m_source->open();
    if (!format) {
        Logger::e(tag(), format.error());
        m_source->close();
        return false;
    }
    m_format = format.value();
    m_converter = std::make_unique<Mono16kConverter>(m_format.sampleRate, m_format.channels);
    if (!m_converter->isValid()) {
        m_source->close();
        return false;
    }
    Logger::i(tag(), "Device format: " + std::to_string(m_format.sampleRate) + " Hz, " +
                         std::to_string(m_format.channels) + " channel(s)");
    if (m_saveStage && !openStageFiles()) {
        m_source->close();
        return false;
    }
    m_paused.store(false);
    m_running.store(true);
    m_started.store(true);
    m_thread = std::thread([this] {
        engine::ThreadAltStack altStack;
        // Named, so that its CPU can be told apart from the other threads'.
        pthread_setname_np(pthread_self(), tag());
        run();
    });
    return true;
}

bool AudioCapture::openStageFiles() {
    std::error_code error;
    std::filesystem::create_directories(m_recorderPath, error);
    if (error) {
        Logger::e(tag(), "Failed to open WAV files: " + error.message());
        return false;
    }
    const std::string base =
        (std::filesystem::path(m_recorderPath) / (m_role == CaptureRole::Microphone ? "mic" : "speaker")).string();
    // The original file states the device's real format.
    m_stageWav.open(base + ".wav", kTargetRate, 1);
    m_stageOriginalWav.open(base + "_original.wav", static_cast<uint32_t>(m_format.sampleRate),
                            static_cast<uint16_t>(m_format.channels));
    return true;
}

void AudioCapture::pause() {
    m_paused.store(true);
    // A buffer being handed on finishes first; none follows (hand checks
    // the flag under the same lock), so what was captured before the pause
    // is all downstream when this returns.
    { std::lock_guard lock(m_callbackLock); }
    if (m_role == CaptureRole::Microphone) Logger::i(tag(), "pause");
}

void AudioCapture::resume() {
    if (m_paused.exchange(false)) m_resumed.store(true);
    wakePaused();
    if (m_role == CaptureRole::Microphone) Logger::i(tag(), "resume");
}

void AudioCapture::stop() {
    m_running.store(false);
    m_started.store(false);
    wakePaused();
    if (m_thread.joinable()) m_thread.join();
    if (m_source) m_source->close();
    m_stageWav.close();
    m_stageOriginalWav.close();
}

void AudioCapture::setDataCallback(DataCallback callback) {
    std::lock_guard lock(m_callbackLock);
    m_dataCallback = std::move(callback);
}

void AudioCapture::run() {
    if (m_role == CaptureRole::Microphone)
        runMicrophone();
    else
        runSpeaker();
}

void AudioCapture::runMicrophone() {
    while (m_running.load()) {
        if (m_paused.load()) {
            holdWhilePaused();
            continue;
        }
        auto packet = m_source->read(kMicReadTimeout);
        if (!packet) return;  // the device is gone: deliver nothing more until stop
        // A packet read as the pause began is stale at resume.
        if (m_paused.load() || packet.value().empty()) continue;
        deliver(packet.value(), newestCapturedAt());
    }
}

// The device stops delivering until the resume (or the stop), and the thread
// sleeps till then instead of reading and dropping 50 packets a second.
void AudioCapture::holdWhilePaused() {
    m_source->hold(true);
    {
        std::unique_lock lock(m_pauseLock);
        m_pauseWake.wait(lock, [this] { return !m_paused.load() || !m_running.load(); });
    }
    if (m_running.load()) m_source->hold(false);
}

void AudioCapture::wakePaused() {
    // Taken before the notice, so a thread between its check and its wait cannot miss it.
    { std::lock_guard lock(m_pauseLock); }
    m_pauseWake.notify_all();
}

void AudioCapture::runSpeaker() {
    auto lastTick = steady_clock::now();
    auto paceStart = lastTick;
    int64_t deviceFrames = 0;  // device frames handed on since paceStart
    int64_t silence = 0;       // samples of silence handed on since paceStart
    bool deviceStarted = false;
    std::vector<float> raw;  // kept across ticks, so a tick does not allocate
    while (m_running.load()) {
        if (m_paused.load()) {
            if (!m_source->read(kPausedReadTimeout)) return;
            continue;
        }
        if (m_resumed.exchange(false)) {
            // The first tick after a resume does not sleep; pacing restarts from here.
            lastTick = paceStart = steady_clock::now();
            deviceFrames = silence = 0;
        } else {
            const auto next = lastTick + kSpeakerTick;
            if (steady_clock::now() < next) std::this_thread::sleep_until(next);
            lastTick = steady_clock::now();
        }
        raw.clear();
        while (true) {
            auto packet = m_source->read(milliseconds(0));
            if (!packet) return;
            if (packet.value().empty()) break;
            raw.insert(raw.end(), packet.value().begin(), packet.value().end());
        }
        if (!raw.empty()) {
            if (!deviceStarted) {
                // A monitor may deliver nothing for a second or more after it
                // opens, and the silence handed on meanwhile covers that time.
                // Pacing counts from the first audio: counted from the open,
                // the stream would stay right at the tolerance, and every
                // late tick after it would add silence the device then
                // delivers for real.
                deviceStarted = true;
                paceStart = lastTick;
                deviceFrames = silence = 0;
            }
            deliver(raw, newestCapturedAt());
            deviceFrames += static_cast<int64_t>(raw.size() / static_cast<size_t>(m_format.channels));
            continue;
        }
        // Counted in device frames and converted once, so rounding never adds up to a false lag.
        const int64_t delivered = deviceFrames * kTargetRate / m_format.sampleRate + silence;
        const int64_t elapsed = duration_cast<microseconds>(lastTick - paceStart).count() * kTargetRate / 1000000;
        const size_t owed = silenceOwed(elapsed, delivered);
        if (owed > 0) {
            deliverSilence(owed);
            silence += static_cast<int64_t>(owed);
        }
    }
}

// Read right after the source's last read, so the delay it reports is
// counted back from about the moment it was measured.
CapturedAt AudioCapture::newestCapturedAt() const {
    const auto delay = m_source->lastReadDelay();
    if (!delay) return std::nullopt;
    return steady_clock::now() - *delay;
}

void AudioCapture::deliver(std::span<const float> raw, CapturedAt capturedAt) {
    if (m_saveStage) m_stageOriginalWav.write(floatToInt16(raw));
    const std::vector<float> mono = m_converter->convert(raw);
    if (mono.empty()) return;  // a rejected packet is dropped
    hand(mono, capturedAt);
}

void AudioCapture::deliverSilence(size_t samples) {
    const std::vector<float> zeros(kTickSamples, 0.0f);
    for (size_t done = 0; done < samples; done += kTickSamples) hand(zeros, std::nullopt);
}

void AudioCapture::hand(std::span<const float> chunk, CapturedAt capturedAt) {
    std::lock_guard lock(m_callbackLock);
    if (m_paused.load()) return;  // read before the pause, handed after it
    if (m_saveStage) m_stageWav.write(floatToInt16(chunk));
    if (m_dataCallback) m_dataCallback(chunk, capturedAt);
}
