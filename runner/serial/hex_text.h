#pragma once
// Hex text as the serial exports speak it. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serial {

// Two lower-case digits per byte, no separators; no bytes give "".
std::string bytesToHex(const uint8_t* data, size_t size);
inline std::string bytesToHex(const std::vector<uint8_t>& bytes) { return bytesToHex(bytes.data(), bytes.size()); }

// Pairs of digits (either case) from the start; a last single digit is
// ignored. None when a pair holds a character that is not a hex digit.
std::optional<std::vector<uint8_t>> hexToBytes(std::string_view hex);

}  // namespace serial
