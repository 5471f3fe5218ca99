#pragma once
// A PCM WAV file written as the audio arrives: a 44-byte header with
// placeholder sizes, then the samples, every write flushed; close() fills in
// the sizes. Blocking file I/O on the calling thread; not thread-safe (the
// mixer's lock serialises its writes). A file that cannot be created makes
// open() false and every later write a no-op.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

// What closing a WAV file tells the recorder's caller.
struct WavCloseResult {
    int32_t success = -1;  // 0: a file was open and its header is complete
    int32_t duration = 0;  // whole seconds of audio, in milliseconds
    int32_t size = 0;      // file size in bytes, header included
    friend bool operator==(const WavCloseResult&, const WavCloseResult&) = default;
};

class WavWriter {
public:
    static constexpr size_t kHeaderSize = 44;

    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates or truncates the file and writes the header (RIFF size 36, data size 0).
    bool open(const std::string& path, uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample = 16);
    void write(std::span<const int16_t> samples);
    WavCloseResult close();

    bool isOpen() const { return m_file != nullptr; }
    uint32_t dataBytes() const { return m_dataBytes; }

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
    uint32_t m_sampleRate = 16000;
    uint16_t m_channels = 1;
    uint16_t m_bitsPerSample = 16;
    uint32_t m_dataBytes = 0;
};

// The 44-byte header of a PCM file holding dataBytes of samples.
std::string wavHeader(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample, uint32_t dataBytes);
