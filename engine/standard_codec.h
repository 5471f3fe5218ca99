#pragma once
// The binary method codec shared by both sides of the engine boundary.
// Pure functions: no I/O, no globals; decoding never trusts its input.
//
// Value wire form: one type byte, then the payload. Sizes are unsigned LEB128
// (at most 32 bits); numbers are little-endian; strings are UTF-8.
// Method call: string method name, then the arguments value.
// Reply envelope: 0 + value (success) or 1 + code + message + details (error);
// an empty reply means the receiver does not implement the method.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/encodable_value.h"
#include "engine/result.h"

namespace engine {

enum class WireType : uint8_t {
    Null = 0,
    True = 1,
    False = 2,
    Int32 = 3,
    Int64 = 4,
    Double = 5,
    String = 6,
    Bytes = 7,
    Int32List = 8,
    Int64List = 9,
    DoubleList = 10,
    List = 11,
    Map = 12,
};

// Containers nested deeper than this are refused, so hostile input cannot
// exhaust the stack.
constexpr int kMaxNestingDepth = 256;

Bytes encodeValue(const EncodableValue& value);
Result<EncodableValue> decodeValue(const uint8_t* data, size_t size);
inline Result<EncodableValue> decodeValue(const Bytes& bytes) { return decodeValue(bytes.data(), bytes.size()); }

struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

Bytes encodeMethodCall(const MethodCall& call);
Result<MethodCall> decodeMethodCall(const uint8_t* data, size_t size);

struct MethodReply {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    EncodableValue value;  // success value
    std::string errorCode;
    std::string errorMessage;
    EncodableValue errorDetails;

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }

    static MethodReply success(EncodableValue value = {});
    static MethodReply error(std::string code, std::string message = {}, EncodableValue details = {});
    static MethodReply notImplemented();
};

// Error code given to callers whose reply could not be decoded.
inline constexpr const char* kMalformedReplyCode = "MALFORMED_REPLY";
// Error code given to callers whose channel went away before it answered.
inline constexpr const char* kChannelClosedCode = "CHANNEL_CLOSED";

Bytes encodeSuccessEnvelope(const EncodableValue& value);
Bytes encodeErrorEnvelope(const std::string& code, const std::string& message, const EncodableValue& details = {});
Bytes encodeReply(const MethodReply& reply);
// Never fails: malformed bytes become an error reply with kMalformedReplyCode.
MethodReply decodeReply(const uint8_t* data, size_t size);
inline MethodReply decodeReply(const Bytes& bytes) { return decodeReply(bytes.data(), bytes.size()); }

}  // namespace engine
