/*
 * Turns PCM frames into length-prefixed Opus packets and appends them to a file. create() makes
 * the encoder and open() the file, in that order, because create() begins with release(), which
 * closes an open file. encode() and write() are separate steps, so a framed packet can go
 * elsewhere too. The count of whole record bytes links the writes: after a short write it gives
 * the length the file is cut back to.
 */
#include "runner/audio/opus_util.h"

#include <opus/opus.h>

#include "runner/logging/logger.h"

namespace {
constexpr const char* kOpusTag = "OpusUtil";

// The bytes of the whole records at the start of `framed`.
size_t wholeRecordBytes(std::span<const uint8_t> framed) {
    size_t at = 0;
    // Needs two bytes for a length, then steps over the record only if all of it is there. With
    // records of 5 and 7 bytes and 9 bytes given, the first step reaches 5, the second would reach
    // 12, so the answer is 5.
    while (at + 2 <= framed.size()) {
        const size_t next = at + 2 + ((size_t(framed[at]) << 8) | framed[at + 1]);
        if (next > framed.size()) break;
        at = next;
    }
    return at;
}

}  // namespace

std::vector<uint8_t> framePacket(std::span<const uint8_t> packet) {
    std::vector<uint8_t> framed;
    framed.reserve(packet.size() + 2);
    // High byte first: a 300-byte packet starts with 01 2C.
    framed.push_back(static_cast<uint8_t>(packet.size() >> 8));
    framed.push_back(static_cast<uint8_t>(packet.size() & 0xFF));
    framed.insert(framed.end(), packet.begin(), packet.end());
    return framed;
}

OpusUtil::OpusUtil(FileWriteCalls calls) : m_outputFile(std::move(calls)) {}

OpusUtil::~OpusUtil() { release(); }

bool OpusUtil::create(int32_t sampleRate, int32_t channels) {
    release();
    m_sampleRate = sampleRate;
    m_channels = channels;
    // A 25th of a second, counted per channel: 16000 / 25 = 640 samples.
    m_frameSize = sampleRate / 25;
    m_ready = false;
    int error = OPUS_OK;
    m_encoder = opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || !m_encoder) {
        Logger::e(kOpusTag, std::string("Failed to create Opus encoder: ") + opus_strerror(error));
        if (m_encoder) opus_encoder_destroy(m_encoder);
        m_encoder = nullptr;
        return false;
    }
    Logger::i(kOpusTag, "initialized done");
    m_ready = true;
    return true;
}

bool OpusUtil::open(const std::string& path) {
    m_outputPath = path;
    m_recordBytes = 0;
    // A new file starts afresh, even if the one before stopped on a failed write.
    m_stopped = false;
    if (!m_outputFile.create(path)) {
        Logger::e(kOpusTag, "Failed to open opus file.");
        return false;
    }
    return true;
}

std::vector<uint8_t> OpusUtil::encode(std::span<const int16_t> frame) {
    std::vector<uint8_t> framed;
    // The bool can be dropped, because a failure leaves `framed` empty.
    encode(frame, framed);
    return framed;
}

bool OpusUtil::encode(std::span<const int16_t> frame, std::vector<uint8_t>& framed) {
    framed.clear();
    // The encoder reads m_frameSize samples per channel whatever the span holds, so a shorter
    // frame would be read past its end.
    if (!m_ready || frame.size() != static_cast<size_t>(m_frameSize) * static_cast<size_t>(m_channels)) return false;
    // Encoded into a room of the largest packet, then only the packet is
    // copied out: growing `framed` to that room would clear it every frame.
    const int length = opus_encode(m_encoder, frame.data(), m_frameSize, m_packet.data(), kMaxPacketBytes);
    if (length < 0) {
        Logger::e(kOpusTag, std::string("opus_encode failed: ") + opus_strerror(length));
        return false;
    }
    // The length is at most 1276 (04 FC), so two bytes hold it.
    framed.push_back(static_cast<uint8_t>(length >> 8));
    framed.push_back(static_cast<uint8_t>(length & 0xFF));
    framed.insert(framed.end(), m_packet.begin(), m_packet.begin() + length);
    return true;
}

bool OpusUtil::write(std::span<const uint8_t> framed) {
    if (!m_outputFile.isOpen() || m_stopped) return false;
    if (framed.empty()) return true;
    const size_t written = m_outputFile.append(framed);
    if (written == framed.size()) {
        m_recordBytes += written;
        return true;
    }
    // Set for good until the next open(), so no later record lands behind the cut.
    m_stopped = true;
    Logger::e(kOpusTag, "Failed to write opus file: " + m_outputFile.failureMessage());
    // A partial record would make every reader take its tail for a length.
    m_recordBytes += wholeRecordBytes(framed.first(written));
    // If 1000 bytes were whole and the write got one 5-byte record and part of the next down, the
    // file is cut to 1005.
    m_outputFile.truncate(m_recordBytes);
    return false;
}

// Safe to repeat, as the encoder pointer is cleared. m_recordBytes is left alone and can still be
// read afterwards.
void OpusUtil::release() {
    if (m_encoder) opus_encoder_destroy(m_encoder);
    m_encoder = nullptr;
    m_outputFile.close();
    m_ready = false;
}
