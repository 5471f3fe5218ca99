#pragma once
// Records a source of the test process's private sound server (a sink's
// monitor: what was played into it) as 16-bit mono on a thread of its own
// until stopped, noting when each block arrived. A record stream loses
// nothing while its reader waits (the server holds seconds of it), so what
// it returns is what the sink played, in order, on the sink's clock.

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class MonitorRecorder {
public:
    // Small fragments make an arrival time say when the sound was played;
    // on PipeWire they also make the whole graph run in as small steps.
    explicit MonitorRecorder(const std::string& source = "sv_speaker.monitor", int fragmentMs = 10,
                             std::uint32_t rate = 16000) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
        const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                                  uint32_t(pa_usec_to_bytes(pa_usec_t(fragmentMs) * 1000, &spec))};
        int error = 0;
        m_pa = pa_simple_new(nullptr, "sv monitor", PA_STREAM_RECORD, source.c_str(), "monitor", &spec, nullptr, &attr,
                             &error);
        if (!m_pa) return;
        m_thread = std::thread([this, block = size_t(rate / 100)] {
            std::vector<std::int16_t> piece(block);
            int error = 0;
            while (!m_stop && pa_simple_read(m_pa, piece.data(), piece.size() * 2, &error) == 0) {
                std::lock_guard lock(m_mutex);
                m_samples.insert(m_samples.end(), piece.begin(), piece.end());
                m_arrivals.push_back({std::chrono::steady_clock::now(), m_samples.size()});
            }
        });
    }
    ~MonitorRecorder() { stop(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool ok() const { return m_pa != nullptr; }
    // Ends the recording; answers what it holds.
    std::vector<std::int16_t> stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_pa) pa_simple_free(m_pa);
        m_pa = nullptr;
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    // How many samples had arrived by `at`.
    size_t arrivedBy(std::chrono::steady_clock::time_point at) {
        std::lock_guard lock(m_mutex);
        size_t count = 0;
        for (const auto& [when, total] : m_arrivals)
            if (when <= at) count = total;
        return count;
    }

private:
    pa_simple* m_pa = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::int16_t> m_samples;
    std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> m_arrivals;
};
