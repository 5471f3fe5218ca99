#pragma once
// AES-128-CBC with PKCS#7 padding for the account bodies. The key is the
// UTF-8 bytes of keyText (16 bytes), the IV the UTF-8 bytes of ivText
// right-padded with blanks to 16; the cipher is aes128::run
// (app/utils/crypto/aes128_cipher.h). Pure, any thread; failures are values
// whose text never holds the data or the key.

#include <QByteArray>
#include <QString>

#include "engine/result.h"

class AesUtil {
public:
    static engine::Result<QByteArray> encrypt(const QByteArray& data, const QString& ivText, const QString& keyText);
    static engine::Result<QByteArray> decrypt(const QByteArray& data, const QString& ivText, const QString& keyText);
};
