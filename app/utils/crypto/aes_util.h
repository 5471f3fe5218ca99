#pragma once
// AES-128-ECB with PKCS7 padding (the session header and the report envelope)
// and secure random keys; the cipher is aes128::run (aes128_cipher.h). Pure
// functions, no state: any thread, never blocks. Failures are values: an
// empty result, plus a line on standard output where the callers' formats
// say so. Keys and plain bytes are never printed.

#include <QByteArray>
#include <QString>

#include "engine/result.h"

class AESUtil {
public:
    // The UTF-8 bytes of text, encrypted under the 16-byte key, as padded
    // standard base64. Equal inputs give equal outputs. Empty when the key is
    // not 16 bytes or the cipher fails.
    static QString base64Encrypt(const QString& text, const QByteArray& key);
    // 16 bytes from the cryptographically secure generator; empty when the
    // generator fails.
    static QByteArray generateKey();
    // AES-128-ECB with PKCS7 padding. On failure prints
    // "加密字节数据时发生错误: <error>" and answers an empty byte array.
    static QByteArray encryptBytes(const QByteArray& data, const QByteArray& key);
    // The same cipher with the failure as a value.
    static engine::Result<QByteArray> encryptEcb(const QByteArray& data, const QByteArray& key);
};
