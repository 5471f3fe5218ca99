#pragma once
// Sound for both capture paths of the private sound server
// (tests/support/sound_server.h): `playInStep` plays the PC's audio into the
// speaker sink and the voice into "sv_mic_feed" (which the default
// microphone "sv_mic" hears) from one thread, block by block, so that both
// start and run together. `LateMicrophone` is a microphone that starts late
// by a fixed delay, as a real one that was suspended while unused: a pipe
// source made the default for its lifetime, fed with what "sv_mic_feed"
// receives except for `lateMs` after each `startLate()` (the test calls it
// when the capture starts or is unmuted), so during that time the
// microphone delivers nothing at all. On PulseAudio a pipe source without
// data delivers nothing. PipeWire's graph runs every source on its clock
// (pipewire-pulse's pipe source delivers silence on time), so no source
// there can deliver nothing; there the microphone is "sv_mic" itself,
// muted from its creation and for `lateMs` after each `startLate()`: its
// first sound comes as late, though its packets come on time.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pulse_server.h"

constexpr uint32_t kFeedRate = 16000;

// Plays two mono 16 kHz feeds, the PC's into `speakerSink` and the voice
// into "sv_mic_feed", in 20 ms blocks taken in turn; blocks until both have
// been played out. `played` follows the samples of each feed the server has
// played so far (handed over, less what it still holds): the feed's own
// clock, whatever time the streams took to open on a loaded machine. The
// streams hold 100 ms each (a larger buffer makes the null sinks render in
// larger blocks, and the microphone's monitor deliver in bursts), so the
// feeding thread asks for real-time scheduling where it may have it: a
// thread that a busy machine keeps waiting longer starves the sink, which
// plays silence and moves all that follows, and the recording faithfully
// keeps that.
inline bool playInStep(const std::vector<float>& speaker, const std::vector<float>& voice,
                       std::atomic<size_t>* played = nullptr, const std::string& speakerSink = "sv_speaker") {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kFeedRate, 1};
    // The same small buffer for both, so both start as soon as it fills.
    const uint32_t bytes = uint32_t(pa_usec_to_bytes(100000, &spec));
    const sched_param realTime{.sched_priority = 10};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);  // refused without the right: no matter
    const pa_buffer_attr attr{uint32_t(-1), bytes, uint32_t(-1), uint32_t(-1), uint32_t(-1)};
    int error = 0;
    pa_simple* out[2] = {
        pa_simple_new(nullptr, "sv feed", PA_STREAM_PLAYBACK, speakerSink.c_str(), "pc", &spec, nullptr, &attr, &error),
        pa_simple_new(nullptr, "sv feed", PA_STREAM_PLAYBACK, "sv_mic_feed", "voice", &spec, nullptr, &attr, &error)};
    bool ok = out[0] && out[1];
    const std::vector<float>* feeds[2] = {&speaker, &voice};
    const size_t block = kFeedRate / 50, length = std::max(speaker.size(), voice.size());
    std::vector<float> piece(block);
    for (size_t at = 0; ok && at < length; at += block) {
        for (int f = 0; f < 2 && ok; ++f) {
            for (size_t i = 0; i < block; ++i) piece[i] = at + i < feeds[f]->size() ? (*feeds[f])[at + i] : 0.0f;
            ok = pa_simple_write(out[f], piece.data(), block * sizeof(float), &error) == 0;
        }
        if (played && ok) {
            const pa_usec_t held = pa_simple_get_latency(out[0], &error);
            const size_t heldSamples = held == pa_usec_t(-1) ? 0 : size_t(pa_usec_to_bytes(held, &spec) / sizeof(float));
            const size_t handed = at + block;
            *played = handed > heldSamples ? handed - heldSamples : 0;
        }
    }
    for (pa_simple* s : out) {
        if (s && ok) ok = pa_simple_drain(s, &error) == 0;
        if (s) pa_simple_free(s);
    }
    return ok;
}

class LateMicrophone {
public:
    explicit LateMicrophone(std::chrono::milliseconds lateMs = std::chrono::milliseconds(500)) : m_lateMs(lateMs) {
        if (qEnvironmentVariable("SV_SOUND_SERVER") == "pipewire") {
            m_silentUntil = std::chrono::steady_clock::time_point::max();
            m_thread = std::thread([this] { muteWhileSilent(); });
            return;
        }
        m_fifo = std::filesystem::temp_directory_path() / ("sv_late_mic_" + std::to_string(::getpid()));
        std::filesystem::remove(m_fifo);
        m_module = std::make_unique<LoadedModule>(QStringList{
            "module-pipe-source", "source_name=sv_late_mic", QString::fromStdString("file=" + m_fifo.string()),
            "format=float32le", QString("rate=%1").arg(kFeedRate), "channels=1"});
        if (!m_module->ok()) return;
        // The server holds the pipe open for reading, so this open does not wait.
        m_fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0 || !pactl({"set-default-source", "sv_late_mic"})) return;
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kFeedRate, 1};
        const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                                  uint32_t(pa_usec_to_bytes(10000, &spec))};
        int error = 0;
        m_monitor = pa_simple_new(nullptr, "sv late mic", PA_STREAM_RECORD, "sv_mic_feed.monitor", "voice", &spec,
                                  nullptr, &attr, &error);
        if (!m_monitor) return;
        m_thread = std::thread([this] { feed(); });
    }
    ~LateMicrophone() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
        if (!m_module) return;  // the muted "sv_mic" was unmuted by its thread
        if (m_monitor) pa_simple_free(m_monitor);
        if (m_fd >= 0) ::close(m_fd);
        pactl({"set-default-source", "sv_mic"});
        m_module.reset();
        std::error_code ignored;
        std::filesystem::remove(m_fifo, ignored);
    }
    LateMicrophone(const LateMicrophone&) = delete;
    LateMicrophone& operator=(const LateMicrophone&) = delete;

    bool ready() const { return m_thread.joinable(); }
    // The device stops (a mute): nothing is delivered until the next startLate().
    void hold() {
        {
            std::lock_guard lock(m_mutex);
            m_silentUntil = std::chrono::steady_clock::time_point::max();
        }
        m_changed.notify_all();
    }
    // From now on, for lateMs, the microphone delivers nothing.
    void startLate() {
        {
            std::lock_guard lock(m_mutex);
            m_silentUntil = std::chrono::steady_clock::now() + m_lateMs;
        }
        m_changed.notify_all();
    }

private:
    // PipeWire: keeps "sv_mic" muted while the microphone is to be silent.
    void muteWhileSilent() {
        bool muted = false;
        std::unique_lock lock(m_mutex);
        for (;;) {
            const bool silent = !m_stop && std::chrono::steady_clock::now() < m_silentUntil;
            if (silent != muted) {
                lock.unlock();
                pactl({"set-source-mute", "sv_mic", silent ? "1" : "0"});
                lock.lock();
                muted = silent;
                continue;
            }
            if (m_stop) return;
            if (!silent || m_silentUntil == std::chrono::steady_clock::time_point::max())
                m_changed.wait(lock);
            else
                m_changed.wait_until(lock, m_silentUntil);
        }
    }

    void feed() {
        std::vector<float> block(kFeedRate / 100);
        int error = 0;
        while (!m_stop && pa_simple_read(m_monitor, block.data(), block.size() * sizeof(float), &error) == 0) {
            {
                std::lock_guard lock(m_mutex);
                if (std::chrono::steady_clock::now() < m_silentUntil) continue;
            }
            // A full pipe loses the block instead of stopping the feed.
            [[maybe_unused]] const ssize_t written = ::write(m_fd, block.data(), block.size() * sizeof(float));
        }
    }

    std::chrono::milliseconds m_lateMs;
    std::filesystem::path m_fifo;
    std::unique_ptr<LoadedModule> m_module;
    int m_fd = -1;
    pa_simple* m_monitor = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_silentUntil{};
};
