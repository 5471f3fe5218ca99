#pragma once
// PlaybackDecoder: the sound of a WAV file at a rate, as interleaved float
// frames: the reader's blocks through SoundTouch, which changes the tempo
// and keeps the pitch (at 1.0 the frames pass through untouched). Pure
// computation plus the reader's file I/O, no threads of its own; the
// player's stream callback calls it under the main loop's lock, the
// benchmark on its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/services/player/wav_stream_reader.h"

namespace soundtouch {
class SoundTouch;
}

class PlaybackDecoder {
public:
    explicit PlaybackDecoder(std::unique_ptr<WavStreamReader> reader);
    ~PlaybackDecoder();

    const WavFormat& format() const { return m_reader->format(); }
    std::chrono::milliseconds duration() const { return m_reader->duration(); }

    // Starts again at `position` at `rate`; nothing of before stays queued.
    void restart(std::chrono::milliseconds position, double rate);
    // Fills up to `maxFrames` frames; 0 once everything has been given.
    size_t produce(float* out, size_t maxFrames);
    bool finished() const { return m_finished; }

private:
    std::unique_ptr<WavStreamReader> m_reader;
    std::unique_ptr<soundtouch::SoundTouch> m_stretch;
    std::vector<float> m_input;
    double m_rate = 1.0;
    std::int64_t m_inputFrames = 0;   // fed to SoundTouch since the restart
    std::int64_t m_outputFrames = 0;  // taken from it
    bool m_flushed = false;
    bool m_finished = false;
};
