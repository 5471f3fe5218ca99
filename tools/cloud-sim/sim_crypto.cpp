/*
 * Makes the key pair and random text the simulator hands out, opens what a client encrypts and
 * computes the signature a request should carry. Opening an envelope runs as a chain: the lengths
 * are checked, RSA yields the AES key, AES yields gzip data and inflating that yields the report;
 * the first step to fail sets the error and ends the chain. The functions share no mutable state.
 * OpenSSL and zlib do the primitives, and most of the code here sizes buffers and trims them to
 * what was really written.
 */
#include "tools/cloud-sim/sim_crypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace cloudsim {

namespace {

std::string base64Encode(const unsigned char* data, int length) {
    // EVP_EncodeBlock writes four characters per started group of three bytes and then a NUL,
    // which the extra byte holds. Four input bytes need 4 * 2 + 1 = 9, and the resize leaves the 8
    // characters written.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, length);
    out.resize(written > 0 ? written : 0);
    return out;
}

// The signature's own encoding: unreserved marks kept, space as "+".
std::string formEncode(const std::string& text) {
    static const std::string kept = "-_.!~*'()";
    std::string out;
    // Bytes are taken unsigned because isalnum is undefined for negative values. Each byte of a
    // multi-byte UTF-8 character becomes its own escape with upper-case digits, such as %E8.
    for (unsigned char c : text) {
        if (std::isalnum(c) || kept.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

KeyPair generateKeyPair(int bits) {
    KeyPair pair;
    EVP_PKEY* raw = EVP_RSA_gen(static_cast<unsigned>(bits));
    // A failed generation is seen as an empty key with both texts empty.
    if (!raw) return pair;
    pair.key.reset(raw, EVP_PKEY_free);
    // With a null pointer, i2d_PUBKEY allocates the buffer itself, so it is released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(raw, &der);
    if (length > 0) pair.publicKeyBase64 = base64Encode(der, length);
    OPENSSL_free(der);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (bio && PEM_write_bio_PrivateKey(bio.get(), raw, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        // The data pointer belongs to the BIO, so the PEM text is copied before the BIO is freed
        // at the end of the function.
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        pair.privateKeyPem.assign(data, static_cast<size_t>(size));
    }
    return pair;
}

// The alphabet must not be empty, since its size is the divisor below. An empty result for a
// non-zero length means the random source failed.
std::string randomText(size_t length, const std::string& alphabet) {
    std::string out;
    std::vector<unsigned char> bytes(length);
    if (RAND_bytes(bytes.data(), static_cast<int>(length)) != 1) return out;
    for (unsigned char b : bytes) out += alphabet[b % alphabet.size()];
    return out;
}

std::string base64Decode(const std::string& text, bool* ok) {
    *ok = false;
    if (text.size() % 4 != 0) return {};
    std::string out(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return {};
    // EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off per "=". "TQ=="
    // decodes to three bytes, of which one is kept.
    size_t size = static_cast<size_t>(length);
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    *ok = true;
    return out;
}

std::optional<std::string> aesEcbDecrypt(const std::string& data, const std::string& key, std::string* error) {
    if (key.size() != 16) return *error = "AES key is not 16 bytes", std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // The update call may write up to one block more than it was given, hence the 16 spare bytes.
    std::string out(data.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Padding is on by default, so the final call checks and removes it. It fails on input that is
    // not whole blocks, empty input included.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nullptr) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), o + n, &tail) != 1)
        return *error = "AES decryption failed (wrong key or padding)", std::nullopt;
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

std::optional<std::string> rsaDecrypt(const std::string& data, EVP_PKEY* key, std::string* error) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    // The first decrypt call has no output buffer and just reports the largest possible size; the
    // second stores the real length, to which the text is then cut.
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, in, data.size()) != 1)
        return *error = "RSA set-up failed", std::nullopt;
    std::string out(length, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in, data.size()) != 1)
        return *error = "RSA decryption failed", std::nullopt;
    out.resize(length);
    return out;
}

std::optional<std::string> gunzip(const std::string& data, std::string* error) {
    // Ten bytes of header and eight of trailer make 18 the least a gzip member can have.
    if (data.size() < 18 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b)
        return *error = "not gzip", std::nullopt;
    z_stream s{};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip wrapper and check its
    // trailer.
    if (inflateInit2(&s, 16 + 15) != Z_OK) return *error = "inflateInit2", std::nullopt;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[16384];
    int rc = Z_OK;
    // A truncated stream ends the loop too: once the input is used up, inflate can make no
    // progress and returns Z_BUF_ERROR.
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - s.avail_out);
    }
    const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    if (!whole) return *error = "gzip stream broken or with trailing bytes", std::nullopt;
    return out;
}

std::optional<std::string> openEnvelope(const std::string& envelope, EVP_PKEY* key, std::string* error) {
    // Reads four bytes, high byte first, without a bounds check, so each call below follows a test
    // that the envelope reaches that far.
    const auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(envelope[at + i]);
        return static_cast<size_t>(v);
    };
    if (envelope.size() < 10 || envelope[0] != 0x01) return *error = "envelope does not start with 0x01", std::nullopt;
    const size_t r = u32(1);
    if (5 + r + 5 > envelope.size() || envelope[5 + r] != 0x02)
        return *error = "no 0x02 after the RSA part", std::nullopt;
    // With r = 128 and a = 32, the 0x02 is at 133, this length at 134 and the AES data at 138, for
    // 170 bytes in all.
    const size_t a = u32(6 + r);
    if (10 + r + a != envelope.size()) return *error = "envelope length does not add up", std::nullopt;
    if (a == 0 || a % 16 != 0) return *error = "AES part is not whole blocks", std::nullopt;
    const auto aesKey = rsaDecrypt(envelope.substr(5, r), key, error);
    if (!aesKey) return std::nullopt;
    if (aesKey->size() != 16) return *error = "the RSA part does not hold a 16-byte key", std::nullopt;
    const auto zipped = aesEcbDecrypt(envelope.substr(10 + r, a), *aesKey, error);
    if (!zipped) return std::nullopt;
    return gunzip(*zipped, error);
}

std::string expectedSignature(const SignedHeaders& h, const std::string& prefix, int offset, bool keepEmpty) {
    // The map puts the names in byte order, which fixes the order of the signed text whatever the
    // order of this list.
    const std::map<std::string, std::string> sorted{
        {"X-Phone-Device-Id", h.deviceId}, {"X-Session", h.session}, {"X-UTCTime", h.utcTime}, {"X-User-Id", h.userId}};
    std::string text;
    for (const auto& [name, value] : sorted) {
        if (!keepEmpty && value.empty()) continue;
        if (!text.empty()) text += '&';
        text += formEncode(name) + '=' + formEncode(value);
    }
    const std::string sessionPart = h.session + "_" + h.utcTime;
    // sessionPart holds at least the "_", so its first byte exists even without a session. With
    // session "abc" and an offset of 5, the mask is 97 - 5 = 92 and an "a" becomes 0x61 ^ 0x5C =
    // 0x3D.
    const int mask = static_cast<unsigned char>(sessionPart[0]) - offset;
    std::string key;
    for (char c : prefix + sessionPart) key += static_cast<char>((static_cast<unsigned char>(c) ^ mask) & 0x7F);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The key can contain zero bytes after the masking, so its length is passed rather than found
    // from a terminator.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace cloudsim
