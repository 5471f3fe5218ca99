/*
 * Builds and reads the recorder's frames: a 14-byte header, two ids, the data and a CRC-8. A
 * command goes from JSON through buildFrame and toHex to hex text; a reply comes back through
 * readFrame, which parseHexData and getJsonDataFromHex share. readFrame says no in two ways: a
 * failed result when the hex or the length is unusable, and a refused text for a short header, a
 * wrong checksum or unusable JSON. parseHexData turns a refusal into an error map, while
 * getJsonDataFromHex then looks for separate frames in the input.
 */
#include "app/models/usb/protocol_util.h"

#include <nlohmann/json.hpp>

#include <array>
#include <random>

namespace usb {

namespace {

void putBE32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void putBE16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
// The length is the one header field in this byte order: 5 goes out as 05 00, while a sequence id
// of 5 goes out as 00 05.
void putLE16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Each byte is widened before its shift: as an int, a first byte of 0x80 or more would be moved
// into the sign bit.
uint32_t readBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

Json headerJson(const ProtocolHeader& h) {
    return Json{{"startFlag", h.startFlag}, {"handle", h.handle},         {"version", h.version},
                {"opCode", h.opCode},       {"sequenceId", h.sequenceId}, {"length", h.length}};
}

Json errorMap(std::string text) { return Json{{"error", std::move(text)}}; }

}  // namespace

Bytes ProtocolHeader::toData() const {
    Bytes out;
    out.reserve(kHeaderSize);
    appendTo(out);
    return out;
}

// Order and widths must match headerFromData: 4 + 4 + 1 + 1 + 2 + 2 = 14 bytes. It appends without
// clearing, so buildFrame can go on in the same vector.
void ProtocolHeader::appendTo(Bytes& out) const {
    putBE32(out, startFlag);
    putBE32(out, handle);
    out.push_back(version);
    out.push_back(opCode);
    putBE16(out, sequenceId);
    putLE16(out, length);
}

std::optional<ProtocolHeader> ProtocolHeader::headerFromData(const uint8_t* data, size_t size) {
    // Only the size is tested here; the fields are taken as read, and readFrame compares the
    // length with the input.
    if (size < kHeaderSize) return std::nullopt;
    ProtocolHeader h;
    h.startFlag = readBE32(data);
    h.handle = readBE32(data + 4);
    h.version = data[8];
    h.opCode = data[9];
    h.sequenceId = static_cast<uint16_t>((data[10] << 8) | data[11]);
    h.length = static_cast<uint16_t>(data[12] | (data[13] << 8));
    return h;
}

// Ids and data only; the checksum belongs to the whole frame and is added by buildFrame.
Bytes ProtocolPayload::toData() const {
    Bytes out;
    out.reserve(2 + data.size());
    out.push_back(moduleID);
    out.push_back(msgID);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

namespace {

// CRC-8, polynomial 0x07, no reflection: the byte's eight shifts looked up
// at once (a PCM frame is 2.5 KB, and a transfer sends hundreds a second).
constexpr std::array<uint8_t, 256> crc8Table() {
    std::array<uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<uint8_t>(byte);
        // One step per bit: a byte of 1 reaches 0x80 after seven shifts, and the eighth pushes the
        // bit out and leaves 0x07, so entry 1 is 0x07.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
        table[static_cast<size_t>(byte)] = crc;
    }
    return table;
}
constexpr std::array<uint8_t, 256> kCrc8 = crc8Table();

}  // namespace

uint8_t ProtocolUtil::calculateChecksum(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    // Both operands are bytes, which keeps the index below 256. Empty input leaves the start value
    // 0.
    for (size_t i = 0; i < size; ++i) crc = kCrc8[crc ^ data[i]];
    return crc;
}

std::string ProtocolUtil::toHex(const uint8_t* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0F]);
    }
    return out;
}

// The negative answer marks a character that is no hex digit; hexToBytes tests for it before it
// joins the two halves.
int ProtocolUtil::hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

engine::Result<Bytes> ProtocolUtil::hexToBytes(std::string_view hex) {
    if (hex.size() % 2 != 0) return engine::Result<Bytes>::fail("odd number of hex digits");
    Bytes out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexDigit(hex[i]);
        int lo = hexDigit(hex[i + 1]);
        // The offset is that of the pair, not of the bad digit: "123g" fails at offset 2.
        if (hi < 0 || lo < 0) return engine::Result<Bytes>::fail("not hexadecimal at offset " + std::to_string(i));
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return engine::Result<Bytes>::ok(std::move(out));
}

// Pieces come without their marker, and text before the first marker is dropped: "00aaff01aaff02"
// gives "01" and "02". Without a marker the list is empty.
std::vector<std::string> ProtocolUtil::splitHexByHeader(std::string_view hex) {
    auto findMarker = [&](size_t from) -> size_t {
        for (size_t i = from; i + 4 <= hex.size(); ++i) {
            // Setting bit 0x20 lowers the letters, so both cases match.
            if ((hex[i] | 0x20) == 'a' && (hex[i + 1] | 0x20) == 'a' && (hex[i + 2] | 0x20) == 'f' &&
                (hex[i + 3] | 0x20) == 'f')
                return i;
        }
        return std::string_view::npos;
    };
    std::vector<std::string> pieces;
    size_t at = findMarker(0);
    while (at != std::string_view::npos) {
        size_t begin = at + 4;
        size_t next = findMarker(begin);
        pieces.emplace_back(hex.substr(begin, next == std::string_view::npos ? std::string_view::npos : next - begin));
        at = next;
    }
    return pieces;
}

uint16_t ProtocolUtil::randomNumber() {
    // One generator per thread, seeded on first use, so callers need no lock.
    thread_local std::mt19937 engine{std::random_device{}()};
    // Both bounds are inclusive, so 65535 is not drawn.
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65534)(engine));
}

// optNum is drawn separately from the sequence id that appendRequestData puts in the header; the
// two are not tied together.
Json ProtocolUtil::command(int opt) { return Json{{"opt", opt}, {"optNum", randomNumber()}}; }

std::string ProtocolUtil::encodeCommand(const Json& command) {
    // Device names can hold anything; broken UTF-8 must not stop a command.
    return command.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ProtocolUtil::appendRequestData(const Json& command) { return appendRequestData(command, randomNumber()); }

std::string ProtocolUtil::appendRequestData(const Json& command, uint16_t sequenceId) {
    const std::string text = encodeCommand(command);
    // Commands travel as module 1, message 1; the data is the JSON text without a terminating
    // zero.
    ProtocolPayload payload{1, 1, Bytes(text.begin(), text.end())};
    ProtocolHeader header;
    header.sequenceId = sequenceId;
    return toHex(buildFrame(header, payload));
}

Bytes ProtocolUtil::buildFrame(const ProtocolHeader& header, const ProtocolPayload& payload) {
    Bytes frame;
    buildFrame(header, payload.moduleID, payload.msgID, payload.data.data(), payload.data.size(), frame);
    return frame;
}

void ProtocolUtil::buildFrame(const ProtocolHeader& header, uint8_t moduleId, uint8_t msgId, const uint8_t* data,
                              size_t size, Bytes& frame) {
    ProtocolHeader sized = header;
    // The length in the caller's header is ignored. The field counts the two ids, the data and the
    // checksum: 2 data bytes give 5, in a frame of 14 + 5 = 19 bytes.
    sized.length = static_cast<uint16_t>(size + 3);
    // Clearing keeps the storage for a sender that reuses the vector. The data must therefore not
    // lie inside that same vector.
    frame.clear();
    frame.reserve(kHeaderSize + size + 3);
    sized.appendTo(frame);
    frame.push_back(moduleId);
    frame.push_back(msgId);
    frame.insert(frame.end(), data, data + size);
    // Must come last: the checksum covers everything written so far, header included.
    frame.push_back(calculateChecksum(frame));
}

namespace {

// One frame as read: its header, payload ids, JSON object and trailer, or
// why it was refused although it could be read (the text of the "error" map).
struct FrameParts {
    ProtocolHeader header;
    uint8_t moduleId = 0;
    uint8_t msgId = 0;
    uint8_t checkSum = 0;
    Json data;
    // Empty means accepted; only then are the ids and the JSON object filled in for use.
    std::string refused;
};

engine::Result<FrameParts> readFrame(std::string_view hex) {
    using R = engine::Result<FrameParts>;
    auto decoded = ProtocolUtil::hexToBytes(hex);
    if (!decoded) return R::fail(decoded.error());
    const Bytes& bytes = decoded.value();
    FrameParts parts;
    auto header = ProtocolHeader::headerFromData(bytes.data(), bytes.size());
    if (!header) {
        parts.refused = "Invalid header";
        return R::ok(std::move(parts));
    }
    parts.header = *header;

    // The end of the payload, one byte short of 14 + length because the length counts the checksum
    // too. A length of 5 gives 18, the index of the last byte in a 19-byte frame.
    const size_t payloadEnd = size_t(header->length) + 13;
    if (payloadEnd > bytes.size()) return R::fail("length " + std::to_string(header->length) + " exceeds the input");
    // Both ids must fit: the smallest length that passes is 3, which leaves empty data for the
    // JSON parser to refuse.
    if (payloadEnd < kHeaderSize + 2) return R::fail("length " + std::to_string(header->length) + " leaves no payload");

    // The trailer is the input's last byte, so trailing bytes fail the check.
    parts.checkSum = bytes.back();
    // Two frames in one input normally stop here, since the last byte is the second frame's
    // checksum; getJsonDataFromHex then splits them.
    if (ProtocolUtil::calculateChecksum(bytes.data(), payloadEnd) != parts.checkSum) {
        parts.refused = "Checksum verification failed";
        return R::ok(std::move(parts));
    }

    const uint8_t* data = bytes.data() + kHeaderSize + 2;
    try {
        parts.data = Json::parse(data, bytes.data() + payloadEnd);
    } catch (const std::exception& e) {
        parts.refused = std::string("JSON parsing failed: ") + e.what();
        return R::ok(std::move(parts));
    }
    // The parser also accepts a bare number or an array, but callers look up keys in the result.
    if (!parts.data.is_object()) {
        parts.refused = std::string("JSON parsing failed: a ") + parts.data.type_name() + " is not a JSON object";
        return R::ok(std::move(parts));
    }
    parts.moduleId = bytes[kHeaderSize];
    parts.msgId = bytes[kHeaderSize + 1];
    return R::ok(std::move(parts));
}

}  // namespace

engine::Result<Json> ProtocolUtil::parseHexData(std::string_view hex) {
    auto read = readFrame(hex);
    if (!read) return engine::Result<Json>::fail(read.error());
    FrameParts& parts = read.value();
    // A refusal is still an ok result, so callers have to look for the "error" key before they use
    // the header or payload.
    if (!parts.refused.empty()) return engine::Result<Json>::ok(errorMap(std::move(parts.refused)));
    Json result;
    result["header"] = headerJson(parts.header);
    result["payload"] = Json{{"moduleID", parts.moduleId}, {"msgID", parts.msgId}, {"data", std::move(parts.data)}};
    result["checkSum"] = parts.checkSum;
    return engine::Result<Json>::ok(std::move(result));
}

// The reply object alone: every acknowledgement of a transfer passes here,
// so the whole frame's map is not built only to be taken apart.
std::optional<Json> ProtocolUtil::getJsonDataFromHex(std::string_view hex) {
    auto whole = readFrame(hex);
    // Only a refused frame is worth splitting; unusable hex or a length that does not fit ends the
    // search here.
    if (!whole) return std::nullopt;
    if (whole.value().refused.empty()) return std::move(whole.value().data);
    // The first accepted piece wins and later ones are not read. A refused piece is passed over,
    // while one that fails outright ends the search.
    for (const std::string& piece : splitHexByHeader(hex)) {
        // splitHexByHeader took the marker off; without it the header fields would be read two
        // bytes out of place.
        auto parsed = readFrame("AAFF" + piece);
        if (!parsed) return std::nullopt;
        if (parsed.value().refused.empty()) return std::move(parsed.value().data);
    }
    return std::nullopt;
}

}  // namespace usb
