/*
 * Turns captured float audio into 16-bit samples and into mono at kTargetRate. Mono16kConverter
 * picks one of three ways for a packet: whole-number rate ratios go to decimate(), audio already
 * at the target rate is only mixed down, and the rest goes through libsamplerate. Both decimate()
 * and the resampler carry state from packet to packet, so a converter belongs to one stream and
 * needs its packets in order. Bad input is logged and gives an empty result.
 */
#include "runner/audio/sample_convert.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "runner/logging/logger.h"

namespace {
constexpr const char* kConvertTag = "AudioUtil";
}

int16_t floatToInt16(float x) {
    // Keeps the product within int16_t. Full scale is symmetric, -1.0 giving -32767, and the cast
    // cuts towards zero: 0.5 gives 16383.
    x = std::clamp(x, -1.0f, 1.0f);
    return static_cast<int16_t>(x * 32767.0f);
}

std::vector<int16_t> floatToInt16(std::span<const float> samples) {
    std::vector<int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [](float x) { return floatToInt16(x); });
    return out;
}

namespace {
// Needs at least two channels and ignores those after the second. The weights add up to 1, so
// input within -1 to 1 stays there.
inline float mixDown(const float* frame) { return 0.7f * frame[0] + 0.3f * frame[1]; }
}  // namespace

std::vector<float> downmixToMono(std::span<const float> interleaved, int channels) {
    if (interleaved.empty() || channels < 1 || channels > 8) {
        Logger::e(kConvertTag, "Invalid input or parameters.");
        return {};
    }
    if (channels == 1) return {interleaved.begin(), interleaved.end()};
    if (interleaved.size() % static_cast<size_t>(channels) != 0) {
        Logger::e(kConvertTag, "Input size not divisible by channel count!");
        return {};
    }
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    std::vector<float> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        mono[i] = mixDown(interleaved.data() + i * static_cast<size_t>(channels));
    }
    return mono;
}

Mono16kConverter::Mono16kConverter(int sampleRate, int channels) : m_sampleRate(sampleRate), m_channels(channels) {
    if (sampleRate < 1 || channels < 1 || channels > 8) {
        Logger::e(kConvertTag, "Invalid input or parameters.");
        return;
    }
    m_ratio = static_cast<double>(kTargetRate) / sampleRate;
    // A rate three times the target gives step 3; one and a half times the target leaves the work
    // to the resampler.
    if (sampleRate > kTargetRate && sampleRate % kTargetRate == 0) m_step = sampleRate / kTargetRate;
    int error = 0;
    // One channel is enough because convert() mixes down before resampling.
    m_state = src_new(SRC_LINEAR, 1, &error);
    if (!m_state) Logger::e(kConvertTag, std::string("src_new failed: ") + src_strerror(error));
}

Mono16kConverter::~Mono16kConverter() {
    if (m_state) src_delete(m_state);
}

std::vector<float> Mono16kConverter::convert(std::span<const float> interleaved) {
    if (!m_state) return {};
    if (m_step > 0) return decimate(interleaved);
    std::vector<float> mono = downmixToMono(interleaved, m_channels);
    if (mono.empty()) return {};
    if (m_sampleRate == kTargetRate) return mono;

    // Room for the ratio plus what the converter may still hold from the last call.
    std::vector<float> out(static_cast<size_t>(std::ceil(mono.size() * m_ratio)) + 16);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(mono.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    // The stream goes on after this packet, so the resampler keeps its state for the next call.
    data.end_of_input = 0;
    data.src_ratio = m_ratio;
    size_t produced = 0;
    // The linear converter consumes all input in one pass given enough room;
    // loop anyway so a short output buffer never loses input.
    while (true) {
        const int error = src_process(m_state, &data);
        if (error != 0) {
            Logger::e(kConvertTag, std::string("src_process failed: ") + src_strerror(error));
            return {};
        }
        produced += static_cast<size_t>(data.output_frames_gen);
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        if (data.input_frames <= 0) break;
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;  // no progress: give up the rest
        // Growing may move the buffer, so the output pointer is worked out anew from `produced`.
        out.resize(produced + static_cast<size_t>(std::ceil(data.input_frames * m_ratio)) + 16);
        data.data_out = out.data() + produced;
        data.output_frames = static_cast<long>(out.size() - produced);
    }
    out.resize(produced);
    return out;
}

// Takes every m_step-th frame across packet borders, mixing down only the frames it uses. m_phase
// is the position of the packet's first frame within a step. With step 3, phase 0 and 8 frames,
// outputs fall at frames 0, 3 and 6 and take m_held and frames 2 and 5; the phase becomes 2, so
// the next packet's first output falls at its frame 1 and takes frame 0.
std::vector<float> Mono16kConverter::decimate(std::span<const float> interleaved) {
    const auto channels = static_cast<size_t>(m_channels);
    if (interleaved.empty() || interleaved.size() % channels != 0) {
        Logger::e(kConvertTag, interleaved.empty() ? "Invalid input or parameters."
                                                   : "Input size not divisible by channel count!");
        return {};
    }
    const size_t frames = interleaved.size() / channels;
    const auto step = static_cast<size_t>(m_step);
    const auto phase = static_cast<size_t>(m_phase);
    const float* data = interleaved.data();
    const auto pick = [&](size_t frame) {
        const float* f = data + frame * channels;
        return channels == 1 ? f[0] : mixDown(f);
    };
    // The first packet has no frame before it, so its own first frame stands in.
    if (!m_started) m_held = pick(0);
    m_started = true;
    // An output sample at each frame of phase 0: the frame before it, held
    // over from the last packet for this packet's first frame.
    const size_t first = (step - phase) % step;
    // A packet may end before its first output is due; the test then gives none and keeps the
    // unsigned subtraction from wrapping.
    std::vector<float> out(first < frames ? (frames - first + step - 1) / step : 0);
    for (size_t i = 0, at = first; i < out.size(); ++i, at += step) out[i] = at == 0 ? m_held : pick(at - 1);
    m_phase = static_cast<int>((phase + frames) % step);
    // Phase 0 means the next packet opens with an output, which needs this packet's last frame; at
    // any other phase m_held is not read.
    if (m_phase == 0) m_held = pick(frames - 1);
    return out;
}
