/*
 * Runs one whole buffer through an OpenSSL cipher context in a single init, update and final pass,
 * and turns the first step that is refused into a failed Result.
 */
#include "app/utils/crypto/aes128_cipher.h"

#include <openssl/evp.h>

#include <memory>

#include "app/utils/crypto/openssl_error.h"

namespace aes128 {

engine::Result<QByteArray> run(Mode mode, Direction direction, const QByteArray& data, const QByteArray& key,
                               const QByteArray& iv) {
    using Result = engine::Result<QByteArray>;
    // OpenSSL gets bare pointers and reads 16 bytes from each whatever the array holds, so the
    // lengths are settled first.
    if (key.size() != 16) return Result::fail("AES-128 needs a 16-byte key");
    if (mode == Mode::cbc && iv.size() != 16) return Result::fail("AES-128-CBC needs a 16-byte IV");
    const bool encrypting = direction == Direction::encrypt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return Result::fail(openSslReason("cipher context"));
    const EVP_CIPHER* cipher = mode == Mode::ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = mode == Mode::cbc ? reinterpret_cast<const unsigned char*>(iv.constData()) : nullptr;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypting ? 1 : 0) != 1)
        return Result::fail(openSslReason("cipher init"));
    // Padding adds 1 to 16 bytes, so 16 bytes of input encrypt to 32, and 20 bytes also to 32.
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<int>(data.size())) != 1)
        return Result::fail(openSslReason("cipher update"));
    // When decrypting, OpenSSL holds back the last block until here, where its padding is checked;
    // nothing written earlier is returned if that fails.
    if (EVP_CipherFinal_ex(ctx.get(), o + written, &tail) != 1)
        return Result::fail(openSslReason(encrypting ? "cipher final" : "bad padding or length"));
    out.truncate(written + tail);
    return Result::ok(out);
}

}  // namespace aes128
