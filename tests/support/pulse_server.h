#pragma once
// The private PulseAudio server that scripts/test starts for tests labelled
// "audio" (speaker sink "sv_speaker", microphone source "sv_mic"): pactl with
// an argument list, a tone played into a sink, modules loaded for a scope,
// and the lock that keeps test processes from sharing its default devices.

#include <QProcess>
#include <QStringList>

#include <fcntl.h>
#include <pulse/simple.h>
#include <sys/file.h>
#include <unistd.h>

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

// Plays a tone into a sink, blocking until it has been played out.
inline bool playTone(const std::string& sink, double hz, double seconds, uint32_t rate = 48000) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 2};
    int error = 0;
    pa_simple* s =
        pa_simple_new(nullptr, "sv tone", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr, nullptr, &error);
    if (!s) return false;
    const size_t frames = size_t(seconds * rate);
    std::vector<float> data(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        data[2 * i] = data[2 * i + 1] = 0.5f * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    const bool ok =
        pa_simple_write(s, data.data(), data.size() * sizeof(float), &error) == 0 && pa_simple_drain(s, &error) == 0;
    pa_simple_free(s);
    return ok;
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

// The server's default devices are shared by every test process that uses
// it; a test holds this lock from set-up to tear-down so none sees another's.
class ServerLock {
public:
    ServerLock() {
        const QString folder = qEnvironmentVariable("SV_PULSE_DIR", "/tmp");
        m_fd = ::open((folder + "/sv_audio_test.lock").toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~ServerLock() {
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    int m_fd = -1;
};
