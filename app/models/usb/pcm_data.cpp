/*
 * Wraps PCM bytes in the recorder's frame: toBytes fills a new vector and writeFrame the caller's
 * own, and ProtocolUtil::buildFrame adds length and checksum.
 */
#include "app/models/usb/pcm_data.h"

#include "app/models/usb/protocol_util.h"

namespace usb {

std::vector<uint8_t> PcmData::toBytes() const {
    std::vector<uint8_t> frame;
    writeFrame(m_pcm.data(), m_pcm.size(), frame);
    return frame;
}

void PcmData::writeFrame(const uint8_t* pcm, size_t size, std::vector<uint8_t>& frame) {
    ProtocolHeader header;
    header.version = kVersion;
    header.opCode = kOpCode;
    header.sequenceId = 0;
    // A full chunk of 2560 bytes gives a length field of 2563 and a frame of 2577 bytes.
    ProtocolUtil::buildFrame(header, kModuleId, kMsgId, pcm, size, frame);
}

}  // namespace usb
