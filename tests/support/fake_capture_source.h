#pragma once
// A scripted capture device for tests of the audio pipeline. The test keeps a
// FakeDevice and hands sources over it to the captures. A device either
// plays back packets the test pushes, or generates a signal at the wall-clock
// pace of its sample rate (like a real device). A held device captures
// nothing: what it had is dropped, what is pushed meanwhile is lost, and its
// signal restarts from the release. Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runner/audio/capture_source.h"

struct FakeDevice {
    CaptureFormat format{48000, 2};
    std::string openError;  // non-empty: open() fails with it
    // Real-time mode when set: the value of a frame's channel.
    std::function<float(int64_t frame, int channel)> signal;

    void push(std::vector<float> packet) {
        {
            std::lock_guard lock(mutex);
            if (held) return;
            packets.push_back(std::move(packet));
        }
        wake.notify_all();
    }
    void lose() {
        lost = true;
        wake.notify_all();
    }
    size_t pending() {
        std::lock_guard lock(mutex);
        return packets.size();
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<float>> packets;
    std::atomic<bool> lost{false};
    std::atomic<bool> held{false};
    std::atomic<int> reads{0};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
};

class FakeCaptureSource : public CaptureSource {
public:
    explicit FakeCaptureSource(std::shared_ptr<FakeDevice> device) : m_device(std::move(device)) {}

    engine::Result<CaptureFormat> open() override {
        ++m_device->opens;
        if (!m_device->openError.empty()) return engine::Result<CaptureFormat>::fail(m_device->openError);
        m_start = std::chrono::steady_clock::now();
        m_generated = 0;
        return engine::Result<CaptureFormat>::ok(m_device->format);
    }

    engine::Result<std::vector<float>> read(std::chrono::milliseconds timeout) override {
        using R = engine::Result<std::vector<float>>;
        ++m_device->reads;
        if (m_device->lost) return R::fail("lost");
        if (m_device->signal) return R::ok(generate(timeout));
        std::unique_lock lock(m_device->mutex);
        m_device->wake.wait_for(lock, timeout, [&] { return !m_device->packets.empty() || m_device->lost; });
        if (m_device->lost) return R::fail("lost");
        if (m_device->packets.empty()) return R::ok({});
        std::vector<float> packet = std::move(m_device->packets.front());
        m_device->packets.pop_front();
        return R::ok(std::move(packet));
    }

    void hold(bool held) override {
        std::lock_guard lock(m_device->mutex);
        m_device->held = held;
        if (held) {
            m_device->packets.clear();
        } else {
            // What a signal would have played while held is never captured.
            m_start = std::chrono::steady_clock::now();
            m_generated = 0;
        }
    }

    void close() override { ++m_device->closes; }

private:
    std::vector<float> generate(std::chrono::milliseconds timeout) {
        using namespace std::chrono;
        const auto due = [&] {
            const auto elapsed = duration_cast<microseconds>(steady_clock::now() - m_start).count();
            return elapsed * m_device->format.sampleRate / 1000000 - m_generated;
        };
        if (due() <= 0 && timeout.count() > 0) std::this_thread::sleep_for(std::min(timeout, milliseconds(5)));
        const int64_t frames = std::max<int64_t>(0, due());
        const int channels = m_device->format.channels;
        std::vector<float> out(static_cast<size_t>(frames * channels));
        for (int64_t f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                out[static_cast<size_t>(f * channels + c)] = m_device->signal(m_generated + f, c);
        m_generated += frames;
        return out;
    }

    std::shared_ptr<FakeDevice> m_device;
    std::chrono::steady_clock::time_point m_start;
    int64_t m_generated = 0;
};

// Sources for the controller: each role gets a fresh source over its device
// (a null device gives no source, as when the platform has none).
inline CaptureSourceFactory fakeSources(std::shared_ptr<FakeDevice> mic, std::shared_ptr<FakeDevice> speaker) {
    return [mic, speaker](CaptureRole role) -> std::unique_ptr<CaptureSource> {
        auto device = role == CaptureRole::Microphone ? mic : speaker;
        if (!device) return nullptr;
        return std::make_unique<FakeCaptureSource>(device);
    };
}

// Polls until the condition holds or the time-out passes (tests without an event loop).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
