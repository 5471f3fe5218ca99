#pragma once
// The test process's private sound server (tests/support/sound_server.h:
// speaker sink "sv_speaker", microphone source "sv_mic"): pactl with an
// argument list, tones and beeps played into a sink, modules loaded for a
// scope.

#include <QProcess>
#include <QStringList>

#include <pulse/simple.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

// Runs pactl with an argument list (no shell); answers its output, or nullopt on failure.
inline std::optional<std::string> pactl(const QStringList& args) {
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(5000) || p.exitCode() != 0) return std::nullopt;
    return p.readAllStandardOutput().trimmed().toStdString();
}

// Plays stereo float frames (left and right alike) into a sink, blocking until they have been played out.
inline bool playSamples(const std::string& sink, const std::vector<float>& mono, uint32_t rate = 48000) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 2};
    int error = 0;
    pa_simple* s =
        pa_simple_new(nullptr, "sv tone", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr, nullptr, &error);
    if (!s) return false;
    std::vector<float> data(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) data[2 * i] = data[2 * i + 1] = mono[i];
    const bool ok =
        pa_simple_write(s, data.data(), data.size() * sizeof(float), &error) == 0 && pa_simple_drain(s, &error) == 0;
    pa_simple_free(s);
    return ok;
}

// `count` beeps of `beepSeconds` at `hz`, one every `periodSeconds`, silence between.
inline std::vector<float> beeps(double hz, double beepSeconds, double periodSeconds, int count,
                                uint32_t rate = 48000) {
    std::vector<float> out(size_t(periodSeconds * count * rate), 0.0f);
    const size_t period = size_t(periodSeconds * rate), length = size_t(beepSeconds * rate);
    for (int b = 0; b < count; ++b)
        for (size_t i = 0; i < length; ++i)
            out[b * period + i] = 0.5f * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return out;
}

// Plays a tone into a sink, blocking until it has been played out.
inline bool playTone(const std::string& sink, double hz, double seconds, uint32_t rate = 48000) {
    return playSamples(sink, beeps(hz, seconds, seconds, 1, rate), rate);
}

// Unloads a module at the end of a scope.
struct LoadedModule {
    explicit LoadedModule(const QStringList& args) {
        auto out = pactl(QStringList{"load-module"} + args);
        if (out) index = *out;
    }
    ~LoadedModule() {
        if (!index.empty()) pactl({"unload-module", QString::fromStdString(index)});
    }
    bool ok() const { return !index.empty(); }
    std::string index;
};
