// The engine boundary's binary codec: values, method calls and reply
// envelopes as they arrive from the other side.
#include "engine/standard_codec.h"
#include "fuzz_support.h"

using namespace engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const auto value = decodeValue(data, size)) {
        // A decoded value encodes to bytes that decode to the same bytes
        // again (compared as bytes: a NaN is not equal to itself).
        const Bytes once = encodeValue(value.value());
        const auto again = decodeValue(once);
        FUZZ_CHECK(again.isOk());
        FUZZ_CHECK(encodeValue(again.value()) == once);
    }
    if (const auto call = decodeMethodCall(data, size)) {
        const Bytes once = encodeMethodCall(call.value());
        const auto again = decodeMethodCall(once.data(), once.size());
        FUZZ_CHECK(again.isOk() && again.value().method == call.value().method);
        FUZZ_CHECK(encodeMethodCall(again.value()) == once);
    }
    const MethodReply reply = decodeReply(data, size);
    if (!reply.isNotImplemented() && reply.errorCode != kMalformedReplyCode) {
        const Bytes once = encodeReply(reply);
        FUZZ_CHECK(encodeReply(decodeReply(once)) == once);
    }
    return 0;
}
