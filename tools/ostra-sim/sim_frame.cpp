/*
 * Builds and parses the recorder's framed byte stream, and turns bytes into hex text and back.
 * Writing serialises a Frame front to back, checksum last. Reading runs the other way: feed() only
 * appends to the Reader's buffer and next() cuts one event off its front, so a caller repeats
 * next() until it gives none. What remains in that buffer is the Reader's whole parsing state.
 */
#include "tools/ostra-sim/sim_frame.h"

#include <algorithm>
#include <iterator>

namespace ostrasim::wire {

namespace {

void putBig32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void putBig16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void putLittle16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Widening comes before the shift: as a plain int, a first byte of 0x80 or more would be shifted
// into the sign bit.
uint32_t big32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t big16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Works from the top bit down, folding in 0x07 when a set bit falls out. The single byte 0x01
// reaches 0x80 after seven shifts; the eighth makes 0x107, which the cast cuts to 0x07.
uint8_t crc8(const uint8_t* bytes, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::optional<Bytes> write(const Frame& frame) {
    const size_t length = frame.data.size() + kLengthOverhead;
    // 65532 data bytes still fit; one more would wrap the 16-bit field.
    if (length > 0xFFFF) return std::nullopt;
    Bytes out(std::begin(kStart), std::end(kStart));
    putBig32(out, frame.handle);
    out.push_back(frame.version);
    out.push_back(frame.opCode);
    putBig16(out, frame.sequenceId);
    putLittle16(out, static_cast<uint16_t>(length));
    out.push_back(frame.module);
    out.push_back(frame.message);
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    out.push_back(crc8(out.data(), out.size()));
    return out;
}

Bytes writeCommand(const Json& object, uint16_t sequenceId) {
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    Frame frame;
    frame.sequenceId = sequenceId;
    frame.data.assign(text.begin(), text.end());
    return write(frame).value_or(Bytes{});
}

// Handle and sequence id stay 0. More than 65532 bytes gives an empty vector, not a shortened
// frame.
Bytes writePcm(const Bytes& pcm) {
    Frame frame;
    frame.version = 0;
    frame.opCode = 3;
    frame.module = 5;
    frame.message = 1;
    frame.data = pcm;
    return write(frame).value_or(Bytes{});
}

void Reader::feed(const uint8_t* bytes, size_t size) { m_buffer.insert(m_buffer.end(), bytes, bytes + size); }

std::optional<Reader::Event> Reader::next() {
    if (m_buffer.empty()) return std::nullopt;
    auto start = std::search(m_buffer.begin(), m_buffer.end(), std::begin(kStart), std::end(kStart));
    if (start == m_buffer.end()) {
        // The last bytes may be the beginning of a start flag.
        const size_t keep = std::min(m_buffer.size(), sizeof kStart - 1);
        // Finds the longest tail that could open a flag. With 11 AA FF buffered, 11 leaves as
        // noise and AA FF waits for more bytes.
        start = m_buffer.end() - static_cast<std::ptrdiff_t>(keep);
        while (start != m_buffer.end() && !std::equal(start, m_buffer.end(), std::begin(kStart))) ++start;
    }
    if (start != m_buffer.begin()) {
        Event noise;
        noise.kind = Event::Kind::Noise;
        noise.bytes.assign(m_buffer.begin(), start);
        m_buffer.erase(m_buffer.begin(), start);
        return noise;
    }
    if (m_buffer.size() < kHeaderBytes) return std::nullopt;
    const size_t length = little16(&m_buffer[12]);
    // The lower bound keeps the fixed offsets below inside the frame; the upper one stops a
    // corrupt length from holding the reader back for bytes that may never come.
    if (length < kLengthOverhead || length > m_maxLength) {
        Event bad;
        bad.kind = Event::Kind::BadLength;
        bad.length = length;
        // All 14 header bytes are reported but only 4 are removed, so the other 10 can show up
        // again in a later event.
        bad.bytes.assign(m_buffer.begin(), m_buffer.begin() + kHeaderBytes);
        // Only the start flag goes: a real frame may begin inside the rest.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + sizeof kStart);
        return bad;
    }
    const size_t total = kHeaderBytes + length;
    if (m_buffer.size() < total) return std::nullopt;

    Event event;
    event.bytes.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
    // Points into the event's own copy, so erasing from the buffer does not disturb it.
    const uint8_t* p = event.bytes.data();
    event.frame.handle = big32(p + 4);
    event.frame.version = p[8];
    event.frame.opCode = p[9];
    event.frame.sequenceId = big16(p + 10);
    event.frame.module = p[14];
    event.frame.message = p[15];
    // With the minimum length of 3 the frame has 17 bytes, both ends meet at offset 16 and the
    // data is empty.
    event.frame.data.assign(event.bytes.begin() + 16, event.bytes.end() - 1);
    event.receivedCrc = event.bytes.back();
    event.expectedCrc = crc8(p, total - 1);
    // A mismatch is only flagged: the frame is still returned and already consumed.
    event.crcOk = event.receivedCrc == event.expectedCrc;
    return event;
}

// Accepts any length write() can produce. A wrong checksum does not lead to none, so callers look
// at crcOk.
std::optional<Reader::Event> readOne(const Bytes& bytes) {
    Reader reader(0xFFFF);
    reader.feed(bytes);
    auto event = reader.next();
    if (!event || event->kind != Reader::Event::Kind::Frame || !reader.pending().empty()) return std::nullopt;
    return event;
}

std::optional<Json> commandObject(const Frame& frame) {
    // With exceptions off, malformed text parses to a discarded value, which is_object() rejects
    // just as it does arrays and numbers.
    Json object = Json::parse(frame.data.begin(), frame.data.end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    return object;
}

std::string hex(const uint8_t* bytes, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

// Empty text gives an empty vector, not none. "aF" becomes 10 << 4 | 15, or 175.
std::optional<Bytes> unhex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace ostrasim::wire
