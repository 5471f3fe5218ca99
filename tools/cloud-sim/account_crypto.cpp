/*
 * Wraps OpenSSL's one-shot digests and its cipher context in functions over byte strings, and
 * parses the HTTP-style date. Encryption and decryption share one routine that differs by a flag,
 * and the two base64 digests pass their raw bytes through the encoder. A cipher or date failure
 * comes back as nullopt, a digest failure as an empty string, so callers must tell these apart
 * from real results.
 */
#include "tools/cloud-sim/account_crypto.h"

#include <openssl/evp.h>

#include <memory>
#include <regex>

namespace cloudsim {

std::string base64Encode(const std::string& data) {
    // Four characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock writes: 16
    // bytes need 4 * 6 + 1 = 25, and the resize below cuts that to 24.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

namespace {

std::optional<std::string> cbc(int encrypt, const std::string& data, const std::string& key, const std::string& iv) {
    // OpenSSL gets bare pointers without lengths and reads 16 bytes from each, so shorter strings
    // must be stopped here.
    if (key.size() != 16 || iv.size() != 16) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_cbc(), k, v, encrypt, nullptr) != 1) return std::nullopt;
    // Padding can add a whole block: 16 bytes of plain text become 32. The spare 32 bytes cover
    // that.
    std::string out(data.size() + 32, '\0');
    int n = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

}  // namespace

std::optional<std::string> aesCbcEncrypt(const std::string& data, const std::string& key, const std::string& iv) {
    return cbc(1, data, key, iv);
}

std::optional<std::string> aesCbcDecrypt(const std::string& data, const std::string& key, const std::string& iv) {
    // PKCS#7 padding makes even an empty text one full block, so no ciphertext is empty or a
    // broken multiple of 16.
    if (data.empty() || data.size() % 16 != 0) return std::nullopt;
    return cbc(0, data, key, iv);
}

std::string md5Base64(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (EVP_Q_digest(nullptr, "MD5", nullptr, data.data(), data.size(), digest, &length) != 1) return {};
    return base64Encode(std::string(reinterpret_cast<const char*>(digest), length));
}

std::string hmacSha1Base64(const std::string& key, const std::string& data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                   reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, sizeof mac, &length))
        return {};
    return base64Encode(std::string(reinterpret_cast<const char*>(mac), length));
}

std::string md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (EVP_Q_digest(nullptr, "MD5", nullptr, data.data(), data.size(), digest, &length) != 1) return {};
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::optional<std::time_t> parseRequestDate(const std::string& text) {
    static const std::regex pattern(
        R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([1-9]|[12][0-9]|3[01]) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
        R"(([0-9]{4}) ([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]) GMT$)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern)) return std::nullopt;
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static const std::string days = "SunMonTueWedThuFriSat";
    std::tm tm{};
    tm.tm_mday = std::stoi(m[2]);
    // The offset divided by 3 is the month from zero: "Dec" is found at 33, giving 11. The pattern
    // has already ensured a match.
    tm.tm_mon = static_cast<int>(months.find(m[3].str()) / 3);
    tm.tm_year = std::stoi(m[4]) - 1900;
    tm.tm_hour = std::stoi(m[5]);
    tm.tm_min = std::stoi(m[6]);
    tm.tm_sec = std::stoi(m[7]);
    const std::time_t t = timegm(&tm);
    std::tm check{};
    gmtime_r(&t, &check);
    // timegm rolls impossible dates over, 31 Feb becoming 2 or 3 March, so the day read back
    // differs and the text is refused. The weekday is compared the same way: "Mon" at 3 gives 1.
    if (check.tm_mday != tm.tm_mday || static_cast<int>(days.find(m[1].str()) / 3) != check.tm_wday)
        return std::nullopt;
    return t;
}

}  // namespace cloudsim
