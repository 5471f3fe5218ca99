#pragma once
// Reads the duration of a PCM WAV file from its RIFF chunks with our own
// parser. Blocking file I/O on the calling thread; any thread.

#include <cstdint>
#include <string>

// Milliseconds of audio, or -1 when the file is missing or not a RIFF/WAVE
// file with a "fmt " and a "data" chunk. A data size larger than the file (or
// the 0 of a recording that never closed) counts the bytes actually present.
int64_t getWavDuration(const std::string& path);
