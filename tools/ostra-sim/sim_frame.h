#pragma once
// The simulator's own reader and writer of the recorder's wire frame, written
// from the frame layout and sharing no code with the component's codec, so
// that a fault in either one shows up as a failed exchange instead of
// passing unseen on both sides.
//
// Layout: start flag AA FF 55 00, handle (4 bytes, big-endian), version,
// opCode, sequence id (2 bytes, big-endian), length (2 bytes, little-endian:
// payload + 1), payload (module id, message id, data) and a CRC-8 trailer
// (polynomial 0x07, initial 0, no reflection, no final XOR) over everything
// before it. Command frames are version 1 / opCode 1 / module 1 / message 1
// with a JSON object as data; PCM frames version 0 / opCode 3 / module 5 /
// message 1 with raw PCM. Pure code; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrasim::wire {

using Bytes = std::vector<uint8_t>;
using Json = nlohmann::ordered_json;

inline constexpr uint8_t kStart[4] = {0xAA, 0xFF, 0x55, 0x00};
inline constexpr size_t kHeaderBytes = 14;
// The length field counts module, message, data and the checksum.
inline constexpr size_t kLengthOverhead = 3;

// What the recorder and the host say: device commands and PCM statuses.
inline constexpr int kOptDeviceInfo = 62001;
inline constexpr int kOptBattery = 62014;
inline constexpr int kOptStatus = 72034;
inline constexpr int kOptTransferControl = 72028;
inline constexpr int kStatusOk = 0;
inline constexpr size_t kPcmChunkBytes = 2560;

struct Frame {
    uint32_t handle = 0;
    uint8_t version = 1;
    uint8_t opCode = 1;
    uint16_t sequenceId = 0;
    uint8_t module = 1;
    uint8_t message = 1;
    Bytes data;

    bool isCommand() const { return version == 1 && opCode == 1; }
    bool isPcm() const { return version == 0 && opCode == 3; }
};

uint8_t crc8(const uint8_t* bytes, size_t size);

// The whole frame, checksum last. Data longer than the length field can
// carry is refused (none).
std::optional<Bytes> write(const Frame& frame);
// A command frame carrying `object` as compact JSON.
Bytes writeCommand(const Json& object, uint16_t sequenceId);
Bytes writePcm(const Bytes& pcm);

// Splits a byte stream into frames. Feed it what the line delivers; next()
// answers one event at a time.
class Reader {
public:
    struct Event {
        enum class Kind {
            Frame,      // a whole frame; `crcOk` tells whether its trailer holds
            Noise,      // bytes before a start flag, dropped
            BadLength,  // a length field no frame can have; its start flag is dropped
        };
        Kind kind = Kind::Frame;
        Frame frame;
        bool crcOk = false;
        uint8_t receivedCrc = 0;
        uint8_t expectedCrc = 0;
        Bytes bytes;        // the frame's bytes, or the noise, or the refused header
        size_t length = 0;  // the length field of a BadLength
    };

    // `maxLength` bounds the length field: anything longer is BadLength.
    explicit Reader(size_t maxLength = 8192) : m_maxLength(maxLength) {}
    void feed(const uint8_t* bytes, size_t size);
    void feed(const Bytes& bytes) { feed(bytes.data(), bytes.size()); }
    // None while the buffered bytes hold no whole event (a frame still
    // arriving, or nothing).
    std::optional<Event> next();
    // Bytes of a frame that has begun but not finished.
    const Bytes& pending() const { return m_buffer; }
    void clear() { m_buffer.clear(); }

private:
    size_t m_maxLength;
    Bytes m_buffer;
};

// Reads exactly one whole frame (no bytes before or after); none otherwise.
std::optional<Reader::Event> readOne(const Bytes& bytes);

// The data of a command frame as a JSON object; none when it is not one.
std::optional<Json> commandObject(const Frame& frame);

std::string hex(const uint8_t* bytes, size_t size);
inline std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }
// Two hex digits per byte, either case; none for anything else.
std::optional<Bytes> unhex(const std::string& text);

}  // namespace ostrasim::wire
