#include "app/utils/crypto/aes_util.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>

#include "app/utils/crypto/openssl_error.h"

engine::Result<QByteArray> AESUtil::encryptEcb(const QByteArray& data, const QByteArray& key) {
    using Result = engine::Result<QByteArray>;
    if (key.size() != 16) return Result::fail("AES-128 needs a 16-byte key");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return Result::fail(openSslReason("cipher context"));
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), nullptr) != 1)
        return Result::fail(openSslReason("cipher init"));
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx.get(), outBytes, &written, reinterpret_cast<const unsigned char*>(data.constData()),
                          static_cast<int>(data.size())) != 1)
        return Result::fail(openSslReason("cipher update"));
    if (EVP_EncryptFinal_ex(ctx.get(), outBytes + written, &tail) != 1)
        return Result::fail(openSslReason("cipher final"));
    out.truncate(written + tail);
    return Result::ok(out);
}

QString AESUtil::base64Encrypt(const QString& text, const QByteArray& key) {
    const auto encrypted = encryptEcb(text.toUtf8(), key);
    if (!encrypted) return {};
    return QString::fromLatin1(encrypted.value().toBase64());
}

QByteArray AESUtil::generateKey() {
    QByteArray key(16, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) return {};
    return key;
}

QByteArray AESUtil::encryptBytes(const QByteArray& data, const QByteArray& key) {
    auto encrypted = encryptEcb(data, key);
    if (!encrypted) {
        std::printf("加密字节数据时发生错误: %s\n", encrypted.error().c_str());
        std::fflush(stdout);
        return {};
    }
    return std::move(encrypted).value();
}
