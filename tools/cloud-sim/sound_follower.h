#pragma once
// Hears where sounds are in a 16 kHz mono stream fed piece by piece, as a
// speech service hears words: a sound is a stretch of 10 ms windows louder
// than a floor, ended by 150 ms below it; one shorter than 100 ms is a
// click and not kept. Each sound found says where it starts and ends in the
// stream (ms from its first sample, to the window) and its pitch (zero
// crossings per second of its loud windows, rounded to 10 Hz), so a test that plays tones
// of known pitches can tell which sound a result names. Not thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cloudsim {

struct HeardSound {
    int startMs = 0;
    int endMs = 0;
    int pitchHz = 0;
};

class SoundFollower {
public:
    static constexpr int kRate = 16000;
    static constexpr int kWindow = 160;          // 10 ms
    static constexpr double kFloor = 1000;       // RMS of a window, of 32767
    static constexpr int kQuietWindows = 15;     // 150 ms ends a sound
    static constexpr int kShortestWindows = 10;  // 100 ms

    // The sounds that ended within these samples, in order.
    std::vector<HeardSound> feed(std::span<const int16_t> samples);

private:
    void window(std::span<const int16_t> window);

    std::vector<int16_t> m_partial;  // of the window being filled
    int64_t m_windows = 0;           // windows taken so far
    std::optional<int64_t> m_soundStart;
    int64_t m_lastLoud = 0;
    // Zero crossings of the sound's whole loud windows (not its first, nor
    // its last, which the sound fills only in part, nor a quiet gap within).
    int64_t m_crossings = 0;
    int64_t m_countedWindows = 0;
    int64_t m_lastWindowCrossings = -1;  // of the latest loud window, counted once another follows
    int16_t m_previous = 0;
    std::vector<HeardSound> m_ended;
};

}  // namespace cloudsim
