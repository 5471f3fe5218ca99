#include "app/packages/lib_account_api/account/utils/aes_util.h"

#include <openssl/evp.h>

#include <memory>

#include "app/utils/crypto/openssl_error.h"

namespace {

engine::Result<QByteArray> run(bool encrypting, const QByteArray& data, const QString& ivText, const QString& keyText) {
    using Result = engine::Result<QByteArray>;
    const QByteArray key = keyText.toUtf8();
    QByteArray iv = ivText.toUtf8();
    if (key.size() != 16) return Result::fail("AES-128 needs a 16-byte key");
    if (iv.size() > 16) return Result::fail("the IV is longer than 16 bytes");
    iv.append(QByteArray(16 - iv.size(), ' '));
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return Result::fail(openSslReason("cipher context"));
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypting ? 1 : 0) != 1)
        return Result::fail(openSslReason("cipher init"));
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<int>(data.size())) != 1)
        return Result::fail(openSslReason("cipher update"));
    if (EVP_CipherFinal_ex(ctx.get(), o + written, &tail) != 1)
        return Result::fail(openSslReason(encrypting ? "cipher final" : "bad padding or length"));
    out.truncate(written + tail);
    return Result::ok(out);
}

}  // namespace

engine::Result<QByteArray> AesUtil::encrypt(const QByteArray& data, const QString& ivText, const QString& keyText) {
    return run(true, data, ivText, keyText);
}

engine::Result<QByteArray> AesUtil::decrypt(const QByteArray& data, const QString& ivText, const QString& keyText) {
    return run(false, data, ivText, keyText);
}
