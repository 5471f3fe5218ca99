#pragma once
// The simulator's own crypto, written apart from the application's so that
// a fault on one side is not mirrored on the other: the report key pair, the
// session header's decryption, the envelope's opening and the signature
// check. Plain std::string bytes; any thread; failures are empty optionals
// with the reason in *error.

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace cloudsim {

struct KeyPair {
    std::shared_ptr<EVP_PKEY> key;
    std::string publicKeyBase64;  // DER SubjectPublicKeyInfo, base64, one line
    std::string privateKeyPem;
};

KeyPair generateKeyPair(int bits = 1024);
std::string randomText(size_t length, const std::string& alphabet);

std::string base64Decode(const std::string& text, bool* ok);
std::optional<std::string> aesEcbDecrypt(const std::string& data, const std::string& key, std::string* error);
std::optional<std::string> rsaDecrypt(const std::string& data, EVP_PKEY* key, std::string* error);
std::optional<std::string> gunzip(const std::string& data, std::string* error);
// Opens "0x01 R rsa 0x02 A aes" back to the plain report bytes.
std::optional<std::string> openEnvelope(const std::string& envelope, EVP_PKEY* key, std::string* error);

struct SignedHeaders {
    std::string userId, session, utcTime, deviceId;
};
// The expected New-Signature; keepEmpty for requests signed without session.
std::string expectedSignature(const SignedHeaders& h, const std::string& prefix, int offset, bool keepEmpty);

}  // namespace cloudsim
