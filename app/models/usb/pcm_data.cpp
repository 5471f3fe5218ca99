#include "app/models/usb/pcm_data.h"

#include "app/models/usb/protocol_util.h"

namespace usb {

std::vector<uint8_t> PcmData::toBytes() const {
    ProtocolHeader header;
    header.version = kVersion;
    header.opCode = kOpCode;
    header.sequenceId = 0;
    return ProtocolUtil::buildFrame(header, ProtocolPayload{kModuleId, kMsgId, m_pcm});
}

}  // namespace usb
