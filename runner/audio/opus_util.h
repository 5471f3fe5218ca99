#pragma once
// The Opus side of a recording: a libopus encoder (16 kHz mono, application
// "audio", library defaults otherwise) and the packet file. Each 40 ms frame
// becomes one record: a 2-byte big-endian length L, then the L packet bytes.
// Blocking file I/O on the calling thread; not thread-safe (the mixer's lock
// serialises it). Failures are logged under the tag "OpusUtil" and make
// encode() return nothing or write() a no-op.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

struct OpusEncoder;

class OpusUtil {
public:
    static constexpr int kMaxPacketBytes = 1276;

    OpusUtil() = default;
    ~OpusUtil();
    OpusUtil(const OpusUtil&) = delete;
    OpusUtil& operator=(const OpusUtil&) = delete;

    bool create(int32_t sampleRate, int32_t channels);
    // Creates or truncates the packet file.
    bool open(const std::string& path);
    // One framed packet from exactly frameSize() samples; empty otherwise or on an encoder error.
    std::vector<uint8_t> encode(std::span<const int16_t> frame);
    void write(std::span<const uint8_t> framed);
    void release();

    bool isReady() const { return m_ready; }
    int32_t frameSize() const { return m_frameSize; }

private:
    OpusEncoder* m_encoder = nullptr;
    int32_t m_sampleRate = 16000;
    int32_t m_channels = 1;
    int32_t m_frameSize = 640;
    bool m_ready = false;
    std::FILE* m_outputFile = nullptr;
    std::string m_outputPath;
};

// Frames one Opus packet for the file and the live stream: big-endian length, then the bytes.
std::vector<uint8_t> framePacket(std::span<const uint8_t> packet);
