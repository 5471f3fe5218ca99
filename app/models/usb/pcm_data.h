#pragma once
// One chunk of PCM (16 kHz mono 16-bit little-endian) as the recorder's PCM
// frame: version 0, opCode 3, sequence id 0, module 5, message 1, CRC-8 last.
// A plain value; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace usb {

class PcmData {
public:
    static constexpr uint8_t kVersion = 0;
    static constexpr uint8_t kOpCode = 3;
    static constexpr uint8_t kModuleId = 5;
    static constexpr uint8_t kMsgId = 1;
    // One chunk of a stream or a transfer: 80 ms of audio.
    static constexpr size_t kChunkSize = 2560;

    explicit PcmData(std::vector<uint8_t> pcm) : m_pcm(std::move(pcm)) {}

    const std::vector<uint8_t>& pcm() const { return m_pcm; }
    // The whole frame: 14 + 3 + pcm bytes.
    std::vector<uint8_t> toBytes() const;
    // The frame of `size` PCM bytes written over `frame`, its storage kept:
    // for a sender of many chunks, without a PcmData and a new frame each.
    static void writeFrame(const uint8_t* pcm, size_t size, std::vector<uint8_t>& frame);

private:
    std::vector<uint8_t> m_pcm;
};

}  // namespace usb
