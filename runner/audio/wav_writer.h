#pragma once
// A PCM WAV file written as the audio arrives: a 44-byte header, then the
// samples, each write handed straight to the kernel. The header's RIFF and
// data sizes are brought up to date after every further second of audio, so
// a file left by a crash is readable up to its last second; close() sets
// them exactly. Blocking file I/O on the calling thread; not thread-safe (the
// mixer's lock serialises its writes). A file that cannot be created makes
// open() false and every later write a no-op. The first failed write stops
// the writer: the header is fixed to the whole frames on disk (a partial
// frame is cut off), the reason is kept, and close() reports it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runner/audio/record_file.h"

// What closing a WAV file tells the recorder's caller.
struct WavCloseResult {
    int32_t success = -1;  // 0: the header describes exactly what the file holds
    int32_t duration = 0;  // whole seconds of audio on disk, in milliseconds
    int32_t size = 0;      // file size on disk in bytes, header included
    // Why the recording stopped reaching its files, when it did.
    WriteFailure failure = WriteFailure::None;
    friend bool operator==(const WavCloseResult&, const WavCloseResult&) = default;
};

class WavWriter {
public:
    static constexpr size_t kHeaderSize = 44;

    explicit WavWriter(FileWriteCalls calls = {});
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates or truncates the file and writes the header (RIFF size 36, data
    // size 0). False when the file cannot be created or takes no header.
    bool open(const std::string& path, uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample = 16);
    // False when this write failed (the writer has stopped) or it had stopped before.
    bool write(std::span<const int16_t> samples);
    // Stops the writer and shortens the file to at most `dataBytes` of
    // samples, the header to match: the recording's other file failed at an
    // earlier point, and both end there. False when the file cannot be made
    // to agree with its header.
    bool cutBack(uint32_t dataBytes);
    WavCloseResult close();

    bool isOpen() const { return m_file.isOpen(); }
    uint32_t dataBytes() const { return m_dataBytes; }
    WriteFailure failure() const { return m_file.failure(); }
    std::string failureMessage() const { return m_file.failureMessage(); }

private:
    uint32_t bytesPerSecond() const;
    uint32_t blockAlign() const;
    bool writeSizes(uint32_t dataBytes);
    bool settleOnDisk();

    RecordFile m_file;
    uint32_t m_sampleRate = 16000;
    uint16_t m_channels = 1;
    uint16_t m_bitsPerSample = 16;
    uint32_t m_dataBytes = 0;    // sample bytes the file took
    uint32_t m_headerBytes = 0;  // the data size the header states
    bool m_headerWritten = false;
    bool m_stopped = false;
    std::vector<uint8_t> m_bytes;  // the chunk in little-endian order on a big-endian machine
};

// The 44-byte header of a PCM file holding dataBytes of samples.
std::string wavHeader(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample, uint32_t dataBytes);
