#pragma once
// The recorder's wire frame: a 14-byte header, a payload (module id, message
// id, data) and a CRC-8 trailer. Command frames carry a JSON object and cross
// into the host as lower-case hex text; PCM frames (pcm_data.h) carry audio.
// Pure functions over plain values: no I/O, no globals, any thread.
// Failures are values: parseHexData answers an "error" map for a frame it
// can read but not accept, and a failed Result for text it cannot read at all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/result.h"

namespace usb {

using Bytes = std::vector<uint8_t>;
using Json = nlohmann::ordered_json;

inline constexpr uint32_t kStartFlag = 0xAAFF5500;
inline constexpr size_t kHeaderSize = 14;

// Device command codes ("opt").
inline constexpr int kOptDeviceInfo = 62001;
inline constexpr int kOptBattery = 62014;
inline constexpr int kOptStatus = 72034;
inline constexpr int kOptTransferControl = 72028;

// Acknowledgement "status" values of a PCM frame's reply.
inline constexpr int kPcmStatusOk = 0;
inline constexpr int kPcmStatusDelayedRetry = 10000;
inline constexpr int kPcmStatusImmediateRetry = 10001;

struct ProtocolHeader {
    uint32_t startFlag = kStartFlag;
    uint32_t handle = 0;
    uint8_t version = 1;
    uint8_t opCode = 1;
    uint16_t sequenceId = 0;
    uint16_t length = 0;  // payload length + 1

    // Start flag, handle and sequence id big-endian, length little-endian.
    Bytes toData() const;
    // The same 14 bytes after what `out` holds.
    void appendTo(Bytes& out) const;
    // Reads the first 14 bytes; none when fewer are given. Checks no value.
    static std::optional<ProtocolHeader> headerFromData(const uint8_t* data, size_t size);
};

struct ProtocolPayload {
    uint8_t moduleID = 1;
    uint8_t msgID = 1;
    Bytes data;

    Bytes toData() const;
};

struct ProtocolCheckSum {
    uint8_t value = 0;
};

class ProtocolUtil {
public:
    // The command frame of `command` as hex text, with a freshly drawn
    // sequence id (0 to 65534).
    static std::string appendRequestData(const Json& command);
    // The same with a given sequence id.
    static std::string appendRequestData(const Json& command, uint16_t sequenceId);

    // Decodes one frame. Ok with {"error": ...} for too short input, a checksum
    // mismatch or data that is not a JSON object; ok with {"header", "payload",
    // "checkSum"} otherwise. Fails for text that is not hex, odd-length text
    // and a length field that does not fit the input.
    static engine::Result<Json> parseHexData(std::string_view hex);

    // The reply object, also from a frame behind noise ("aaff" pieces); none
    // for anything unreadable. Never fails otherwise.
    static std::optional<Json> getJsonDataFromHex(std::string_view hex);

    // Header, payload and the CRC-8 of both: one whole frame.
    static Bytes buildFrame(const ProtocolHeader& header, const ProtocolPayload& payload);
    // The same frame of `size` data bytes written over `frame`, whose storage
    // is kept: a sender of many frames allocates once.
    static void buildFrame(const ProtocolHeader& header, uint8_t moduleId, uint8_t msgId, const uint8_t* data,
                           size_t size, Bytes& frame);

    // CRC-8, polynomial 0x07, initial 0, no reflection, no final XOR.
    static uint8_t calculateChecksum(const uint8_t* data, size_t size);
    static uint8_t calculateChecksum(const Bytes& bytes) { return calculateChecksum(bytes.data(), bytes.size()); }

    static std::string toHex(const uint8_t* data, size_t size);
    static std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }
    // Two digits per byte, either case; fails on odd length or a non-hex digit.
    static engine::Result<Bytes> hexToBytes(std::string_view hex);
    // One digit's value, either case; -1 for a character that is none.
    static int hexDigit(char c);
    // The pieces behind each "aaff" (any case, any position), in order.
    static std::vector<std::string> splitHexByHeader(std::string_view hex);

    // A uniform draw from 0 to 65534 (sequence ids and "optNum").
    static uint16_t randomNumber();
    // {"opt": opt, "optNum": random}: the keys every command starts with.
    static Json command(int opt);
    // The compact UTF-8 JSON text of a command (no spaces, keys in order).
    static std::string encodeCommand(const Json& command);
};

}  // namespace usb
