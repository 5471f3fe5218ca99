/*
 * Prepares the key and IV bytes for the shared AES cipher and runs it in either direction. Both
 * directions pass through one helper, so they pad the IV alike and a body can be read back with
 * the same texts.
 */
#include "app/packages/lib_account_api/account/utils/aes_util.h"

#include "app/utils/crypto/aes128_cipher.h"

namespace {

// The key's UTF-8 bytes; the IV's, right-padded with blanks to 16.
engine::Result<QByteArray> run(aes128::Direction direction, const QByteArray& data, const QString& ivText,
                               const QString& keyText) {
    QByteArray iv = ivText.toUtf8();
    // The limit counts UTF-8 bytes, not characters, and keeps the padding count below from going
    // negative. An IV of 10 bytes gets six blanks.
    if (iv.size() > 16) return engine::Result<QByteArray>::fail("the IV is longer than 16 bytes");
    iv.append(QByteArray(16 - iv.size(), ' '));
    return aes128::run(aes128::Mode::cbc, direction, data, keyText.toUtf8(), iv);
}

}  // namespace

engine::Result<QByteArray> AesUtil::encrypt(const QByteArray& data, const QString& ivText, const QString& keyText) {
    return run(aes128::Direction::encrypt, data, ivText, keyText);
}

engine::Result<QByteArray> AesUtil::decrypt(const QByteArray& data, const QString& ivText, const QString& keyText) {
    return run(aes128::Direction::decrypt, data, ivText, keyText);
}
