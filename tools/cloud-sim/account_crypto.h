#pragma once
// The simulator's own crypto for the account service, written apart from the
// application's: AES-128-CBC both ways, the MD5 and HMAC-SHA1 digests in
// base64, and base64 encoding. Plain std::string bytes; any thread.

#include <optional>
#include <string>

namespace cloudsim {

std::string base64Encode(const std::string& data);
// Key and IV are both 16 bytes; decryption checks the PKCS#7 padding.
std::optional<std::string> aesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv);
std::optional<std::string> aesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv);
std::string md5Base64(const std::string& data);
std::string hmacSha1Base64(const std::string& key, const std::string& data);

}  // namespace cloudsim
