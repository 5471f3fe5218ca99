#pragma once
// The simulator's own crypto for the account and update services, written
// apart from the application's: AES-128-CBC both ways, the MD5 and HMAC-SHA1
// digests in base64, MD5 in hex, base64 encoding and the signed requests'
// Date text. Plain std::string bytes; any thread.

#include <ctime>
#include <optional>
#include <string>

namespace cloudsim {

std::string base64Encode(const std::string& data);
// Key and IV are both 16 bytes; decryption checks the PKCS#7 padding.
std::optional<std::string> aesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv);
std::optional<std::string> aesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv);
std::string md5Base64(const std::string& data);
std::string hmacSha1Base64(const std::string& key, const std::string& data);
// Lower-case hex MD5 of the data.
std::string md5Hex(const std::string& data);
// "Mon, 7 Dec 2026 08:05:09 GMT" (English names, the day not padded, the
// weekday matching the date) as a UTC time; none for any other text.
std::optional<std::time_t> parseRequestDate(const std::string& text);

}  // namespace cloudsim
