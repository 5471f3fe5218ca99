#pragma once
// What the road tests read back from the program's files: rows of its
// SQLite database (through the sqlite3 tool, read only, while it runs), a
// WAV file's length, speech played into the private PulseAudio server's
// speaker and what the speaker plays, and whether a part of the screen
// changed between two shots.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

// The rows `sql` answers, as JSON objects; empty on any failure.
inline nlohmann::ordered_json queryRows(const QString& database, const QString& sql) {
    QProcess p;
    p.start("sqlite3", {"-readonly", "-json", database, sql});
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return nlohmann::ordered_json::array();
    const QByteArray out = p.readAllStandardOutput().trimmed();
    if (out.isEmpty()) return nlohmann::ordered_json::array();
    auto rows = nlohmann::ordered_json::parse(out.toStdString(), nullptr, false);
    return rows.is_array() ? rows : nlohmann::ordered_json::array();
}

struct WavLength {
    int sampleRate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    double ms() const { return sampleRate ? 1000.0 * double(frames) / sampleRate : 0; }
};

// The PCM length of a 16-bit WAV file, from its chunks; nullopt when it is none.
inline std::optional<WavLength> wavLength(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = f.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return std::nullopt;
    WavLength out;
    int bits = 0;
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(8);
        if (chunk.size() < 8) break;
        std::uint32_t size = 0;
        std::memcpy(&size, chunk.constData() + 4, 4);
        if (chunk.startsWith("fmt ")) {
            const QByteArray fmt = f.read(size);
            if (fmt.size() < 16) return std::nullopt;
            out.channels = static_cast<unsigned char>(fmt[2]) | (static_cast<unsigned char>(fmt[3]) << 8);
            std::uint32_t rate = 0;
            std::memcpy(&rate, fmt.constData() + 4, 4);
            out.sampleRate = int(rate);
            bits = static_cast<unsigned char>(fmt[14]);
        } else if (chunk.startsWith("data")) {
            // A writer that never closed the file leaves the size as 0 or
            // the placeholder; the bytes on disk count then.
            const std::int64_t onDisk = f.size() - f.pos();
            const std::int64_t bytes =
                (size == 0 || size == 0xFFFFFFFF) ? onDisk : std::min<std::int64_t>(size, onDisk);
            if (!out.channels || bits != 16) return std::nullopt;
            out.frames = bytes / (2 * out.channels);
            return out;
        } else {
            f.seek(f.pos() + size + (size & 1));
        }
    }
    return std::nullopt;
}

// espeak-ng speaks `text` in `voice` into a WAV file; false when it cannot.
inline bool speakToFile(const QString& voice, const QString& text, const QString& path) {
    QProcess p;
    p.start("espeak-ng", {"-v", voice, "-s", "150", "-w", path, text});
    return p.waitForFinished(30000) && p.exitCode() == 0 && QFile(path).size() > 44;
}

// Plays a WAV file into the speaker sink without waiting for it to end.
inline void playInto(QProcess& player, const QString& path, const QString& sink = "sv_speaker") {
    player.start("paplay", {"--device=" + sink, path});
}

// Whether `application` (a PulseAudio client's name) records from `source`
// on the current server, uncorked. What a sink plays before its monitor is
// recorded is in no recording, so a feed that a length check compares with
// the saved file starts only once this holds.
inline bool recordsFrom(const QString& source, const QString& application) {
    const auto list = [](const QString& what) {
        QProcess p;
        p.start("pactl", {"--format=json", "list", what});
        if (!p.waitForFinished(5000) || p.exitCode() != 0) return nlohmann::json();
        return nlohmann::json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
    };
    const nlohmann::json sources = list("sources"), outputs = list("source-outputs");
    if (!sources.is_array() || !outputs.is_array()) return false;
    for (const auto& s : sources) {
        if (s.value("name", "") != source.toStdString()) continue;
        for (const auto& o : outputs) {
            if (o.value("source", -1) == s.value("index", -2) && !o.value("corked", true) &&
                o.value("properties", nlohmann::json::object()).value("application.name", "") ==
                    application.toStdString())
                return true;
        }
    }
    return false;
}

// Whether the pixels of `area` differ between two screenshots.
inline bool areaChanged(const QString& before, const QString& after, const QRect& area) {
    const QImage a = QImage(before).copy(area), b = QImage(after).copy(area);
    return !a.isNull() && !b.isNull() && a != b;
}

// What the speaker sink plays for `ms`, as 16 kHz mono 16-bit PCM (its monitor through parec).
// With no latency asked for, pipewire-pulse hands parec seconds at a time,
// nothing at all in a short listen.
inline QByteArray recordSpeaker(int ms, const QString& sink = "sv_speaker") {
    QProcess parec;
    parec.start("parec", {"--device=" + sink + ".monitor", "--latency-msec=20", "--rate=16000", "--channels=1",
                          "--format=s16le", "--raw"});
    if (!parec.waitForStarted(5000)) return {};
    QByteArray pcm;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QTest::qWait(50);
        pcm += parec.readAllStandardOutput();
    }
    parec.terminate();
    if (!parec.waitForFinished(3000)) parec.kill();
    return pcm;
}

// The median fundamental frequency (Hz) of the loud, voiced 40 ms frames of
// 16 kHz 16-bit mono PCM, from each frame's normalised autocorrelation
// between 70 and 400 Hz: playing faster without keeping the pitch doubles
// it. nullopt without a voiced frame. (A zero-crossing rate is no stand-in:
// at 2x the same two seconds hold other sounds, and the rate moves with them.)
inline std::optional<double> loudPitchHz(const QByteArray& pcm, double minRms = 800) {
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    constexpr int kRate = 16000, kFrame = 640, kHop = 320;
    constexpr int kMinLag = kRate / 400, kMaxLag = kRate / 70;
    std::vector<double> pitches;
    for (qsizetype at = 0; at + kFrame + kMaxLag <= n; at += kHop) {
        double energy = 0;
        for (int i = 0; i < kFrame; ++i) energy += double(s[at + i]) * s[at + i];
        if (std::sqrt(energy / kFrame) < minRms) continue;
        double best = 0;
        int bestLag = 0;
        for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
            double cross = 0, shifted = 0;
            for (int i = 0; i < kFrame; ++i) {
                cross += double(s[at + i]) * s[at + i + lag];
                shifted += double(s[at + i + lag]) * s[at + i + lag];
            }
            const double r = cross / std::sqrt(energy * shifted + 1e-9);
            if (r > best) {
                best = r;
                bestLag = lag;
            }
        }
        if (best > 0.6) pitches.push_back(double(kRate) / bestLag);
    }
    if (pitches.empty()) return std::nullopt;
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    return pitches[pitches.size() / 2];
}
