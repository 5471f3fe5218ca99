#pragma once
// The speaker input the audio benchmarks feed: one second of 48 kHz stereo
// with a voice-like level that rises and falls, looped, and the host
// pipeline's work on it in 10 ms packets on the calling thread.

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "runner/audio/audio_factory.h"
#include "runner/audio/sample_convert.h"

namespace bench {

constexpr int kVoiceRate = 48000;
constexpr int kVoiceChannels = 2;
constexpr size_t kVoicePacketFrames = 480;  // 10 ms

inline std::vector<float> voiceSecond(double hz) {
    std::vector<float> out(size_t(kVoiceRate) * kVoiceChannels);
    for (size_t i = 0; i < size_t(kVoiceRate); ++i) {
        const double envelope = 0.2 + 0.6 * std::abs(std::sin(std::numbers::pi * double(i) / kVoiceRate));
        const float v = float(envelope * std::sin(2 * std::numbers::pi * hz * double(i) / kVoiceRate));
        out[2 * i] = v;
        out[2 * i + 1] = 0.8f * v;
    }
    return out;
}

// `seconds` of `second` into the factory's mixer as the speaker, each 10 ms
// packet converted to 16 kHz mono first.
inline void feedSpeaker(AudioFactory& factory, const std::vector<float>& second, int seconds) {
    Mono16kConverter speaker(kVoiceRate, kVoiceChannels);
    const size_t packet = kVoicePacketFrames * kVoiceChannels;
    for (int s = 0; s < seconds; ++s)
        for (size_t at = 0; at < second.size(); at += packet)
            factory.mixer().pushSpeaker(speaker.convert(std::span(second).subspan(at, packet)));
}

}  // namespace bench
