/*
 * encryptEcb passes the Result of aes128::run through, and the two other encrypting calls turn a
 * failure into an empty answer.
 */
#include "app/utils/crypto/aes_util.h"

#include <openssl/rand.h>

#include <cstdio>

#include "app/utils/crypto/aes128_cipher.h"

engine::Result<QByteArray> AESUtil::encryptEcb(const QByteArray& data, const QByteArray& key) {
    return aes128::run(aes128::Mode::ecb, aes128::Direction::encrypt, data, key);
}

QString AESUtil::base64Encrypt(const QString& text, const QByteArray& key) {
    const auto encrypted = encryptEcb(text.toUtf8(), key);
    // Empty text still encrypts to one block of padding, 24 base64 characters, so an empty answer
    // means failure.
    if (!encrypted) return {};
    return QString::fromLatin1(encrypted.value().toBase64());
}

QByteArray AESUtil::generateKey() {
    // The size must stay 16, the one key length aes128::run accepts.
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
