#pragma once
// The Opus side of a recording: a libopus encoder (16 kHz mono, application
// "audio", library defaults otherwise) and the packet file. Each 40 ms frame
// becomes one record: a 2-byte big-endian length L, then the L packet bytes.
// Blocking file I/O on the calling thread; not thread-safe (the mixer's lock
// serialises it). Failures are logged under the tag "OpusUtil" and make
// encode() return nothing or write() a no-op. A record is on disk whole or
// not at all: the first failed write cuts its partial tail off and stops
// the file, which keeps the reason.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runner/audio/record_file.h"

struct OpusEncoder;

class OpusUtil {
public:
    static constexpr int kMaxPacketBytes = 1276;

    explicit OpusUtil(FileWriteCalls calls = {});
    ~OpusUtil();
    OpusUtil(const OpusUtil&) = delete;
    OpusUtil& operator=(const OpusUtil&) = delete;

    bool create(int32_t sampleRate, int32_t channels);
    // Creates or truncates the packet file.
    bool open(const std::string& path);
    // One framed packet from exactly frameSize() samples; empty otherwise or on an encoder error.
    std::vector<uint8_t> encode(std::span<const int16_t> frame);
    // The same into `framed`, whose room is kept from call to call; false
    // (and `framed` empty) where the other gives nothing.
    bool encode(std::span<const int16_t> frame, std::vector<uint8_t>& framed);
    // Appends one or more whole records back to back. False when this write
    // failed (the file has stopped, keeping the records that reached it
    // whole) or it had stopped before.
    bool write(std::span<const uint8_t> framed);
    void release();

    bool isReady() const { return m_ready; }
    // The bytes of the whole records in the file.
    uint64_t recordBytes() const { return m_recordBytes; }
    int32_t frameSize() const { return m_frameSize; }
    WriteFailure failure() const { return m_outputFile.failure(); }
    std::string failureMessage() const { return m_outputFile.failureMessage(); }

private:
    OpusEncoder* m_encoder = nullptr;
    std::array<uint8_t, kMaxPacketBytes> m_packet{};  // what the encoder writes into
    int32_t m_sampleRate = 16000;
    int32_t m_channels = 1;
    int32_t m_frameSize = 640;
    bool m_ready = false;
    RecordFile m_outputFile;
    std::string m_outputPath;
    uint64_t m_recordBytes = 0;  // the bytes of the whole records written
    bool m_stopped = false;
};

// Frames one Opus packet for the file and the live stream: big-endian length, then the bytes.
std::vector<uint8_t> framePacket(std::span<const uint8_t> packet);
