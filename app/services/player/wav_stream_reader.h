#pragma once
// WavStreamReader: our own RIFF/WAVE reader for playback. It walks the
// chunks (any chunk before or between "fmt " and "data" is skipped), takes
// integer PCM of 8, 16, 24 or 32 bits and 32-bit float, and refuses every
// other format. The data size is the smaller of the header's and what the
// file holds, so a truncated recording plays what is there. It reads the
// frames in small blocks as floats in [-1, 1]; a file is never read whole.
// Blocking file I/O on the calling thread; one thread at a time.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/result.h"

struct WavFormat {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    int blockAlign = 0;
};

class WavStreamReader {
public:
    static engine::Result<std::unique_ptr<WavStreamReader>> open(const std::string& path);
    ~WavStreamReader();
    WavStreamReader(const WavStreamReader&) = delete;
    WavStreamReader& operator=(const WavStreamReader&) = delete;

    const WavFormat& format() const { return m_format; }
    std::int64_t frames() const { return m_frames; }
    std::chrono::milliseconds duration() const;
    std::int64_t framePosition() const { return m_position; }

    // Moves to `frame` (clamped to the data).
    void seekFrame(std::int64_t frame);
    // Reads up to `maxFrames` interleaved frames into `out`; 0 at the end
    // or on a read error.
    size_t read(float* out, size_t maxFrames);

private:
    WavStreamReader() = default;

    std::FILE* m_file = nullptr;
    WavFormat m_format;
    std::int64_t m_dataOffset = 0;
    std::int64_t m_frames = 0;
    std::int64_t m_position = 0;
    std::unique_ptr<unsigned char[]> m_block;
    size_t m_blockBytes = 0;
};
