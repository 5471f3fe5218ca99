#pragma once
// The report public key and RSA PKCS#1 v1.5 encryption. Pure functions, no
// shared state: any thread, never blocks. Failures are values.

#include <QByteArray>

#include <memory>

#include "engine/result.h"

typedef struct evp_pkey_st EVP_PKEY;

struct RsaPublicKey {
    std::shared_ptr<EVP_PKEY> key;
    int sizeBytes = 0;  // the modulus length, also every ciphertext's length
};

class RSAUtil {
public:
    // Reads a key given as base64 of its DER SubjectPublicKeyInfo (X.509).
    // The error reads "加载公钥时发生错误: <reason>".
    static engine::Result<RsaPublicKey> loadPublicKey(const QByteArray& base64Der);
    // PKCS#1 v1.5 (block type 2, random non-zero padding); the result has the
    // key's length.
    static engine::Result<QByteArray> encryptWithPublicKey(const QByteArray& data, const RsaPublicKey& key);
};
