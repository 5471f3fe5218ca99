#pragma once
// Sample conversions of the audio pipeline: float to 16-bit, downmix to mono
// and a streaming converter to 16 kHz mono. Pure and non-blocking; any thread,
// but one Mono16kConverter belongs to one stream (one thread at a time).
// Failures give an empty chunk and an error line under the tag "AudioUtil".

#include <cstdint>
#include <span>
#include <vector>

struct SRC_STATE_tag;

constexpr int kTargetRate = 16000;

// Clamps to -1..1, scales by 32767 and truncates toward zero.
int16_t floatToInt16(float x);
std::vector<int16_t> floatToInt16(std::span<const float> samples);

// 0.7 x first + 0.3 x second channel of each frame; a mono input passes as it
// is. Empty when the input is empty, the channel count is outside 1..8 or the
// sample count is not a whole number of frames.
std::vector<float> downmixToMono(std::span<const float> interleaved, int channels);

// Downmixes and resamples one capture stream to 16 kHz mono with
// libsamplerate's linear converter. The converter state carries over from one
// packet to the next, so the output length tracks the input time exactly
// (converting each packet on its own adds a sample or so per packet).
// A rate that is a whole multiple of 16 kHz (32 or 48 kHz, as most devices
// run) takes a direct path that gives the linear converter's samples: at a
// whole step the interpolation lands on input samples, so it only picks
// every n-th one and downmixes just those.
class Mono16kConverter {
public:
    Mono16kConverter(int sampleRate, int channels);
    ~Mono16kConverter();
    Mono16kConverter(const Mono16kConverter&) = delete;
    Mono16kConverter& operator=(const Mono16kConverter&) = delete;

    bool isValid() const { return m_state != nullptr; }
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }

    // Interleaved frames in the device's format; may return fewer or more
    // samples than the exact ratio on one call, never over a stream.
    std::vector<float> convert(std::span<const float> interleaved);

private:
    std::vector<float> decimate(std::span<const float> interleaved);

    int m_sampleRate;
    int m_channels;
    double m_ratio = 1.0;
    SRC_STATE_tag* m_state = nullptr;
    // The direct path: input frames per output sample (0: libsamplerate),
    // frames of the stream so far modulo the step, and the picked sample
    // that goes out once the next frame arrives (the linear converter
    // interpolates towards it); the stream's first output is its first frame.
    int m_step = 0;
    int m_phase = 0;
    float m_held = 0.0f;
    bool m_started = false;
};
