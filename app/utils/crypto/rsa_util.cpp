/*
 * Turns a base64 public key into an OpenSSL key held by a shared pointer, which
 * encryptWithPublicKey then uses to encrypt one short piece of data.
 */
#include "app/utils/crypto/rsa_util.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "app/utils/crypto/openssl_error.h"

engine::Result<RsaPublicKey> RSAUtil::loadPublicKey(const QByteArray& base64Der) {
    using Result = engine::Result<RsaPublicKey>;
    const auto fail = [](const std::string& reason) { return Result::fail("加载公钥时发生错误: " + reason); };
    // Spaces and line ends around the text are dropped, but a bad character inside it fails the
    // decoding.
    const auto result = QByteArray::fromBase64Encoding(base64Der.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.isEmpty()) return fail("the key is not base64");
    const QByteArray* decoded = &result.decoded;
    const auto* cursor = reinterpret_cast<const unsigned char*>(decoded->constData());
    EVP_PKEY* raw = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(decoded->size()));
    if (!raw) return fail(openSslReason("not a DER public key"));
    // Owned from here on, so the failures below free it too.
    std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
    // d2i_PUBKEY moves the cursor past what it parsed, so a cursor short of the end means extra
    // bytes.
    if (cursor != reinterpret_cast<const unsigned char*>(decoded->constData()) + decoded->size())
        return fail("trailing bytes after the key");
    if (EVP_PKEY_is_a(raw, "RSA") != 1) return fail("not an RSA key");
    return Result::ok(RsaPublicKey{key, EVP_PKEY_get_size(raw)});
}

engine::Result<QByteArray> RSAUtil::encryptWithPublicKey(const QByteArray& data, const RsaPublicKey& key) {
    using Result = engine::Result<QByteArray>;
    // A default-made RsaPublicKey holds no key.
    if (!key.key) return Result::fail("no public key");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx) return Result::fail(openSslReason("key context"));
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1) return Result::fail(openSslReason("encrypt init"));
    // This padding takes at least 11 bytes: a 2048-bit key gives 256 bytes of output and accepts
    // at most 245 of data, so a 16-byte AES key fits.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return Result::fail(openSslReason("padding"));
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    size_t length = 0;
    // With a null output this only reports the room needed; the second call encrypts and sets
    // length to the bytes written.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, static_cast<size_t>(data.size())) != 1)
        return Result::fail(openSslReason("encrypt size"));
    QByteArray out(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                         static_cast<size_t>(data.size())) != 1)
        return Result::fail(openSslReason("encrypt"));
    out.truncate(static_cast<qsizetype>(length));
    return Result::ok(out);
}
