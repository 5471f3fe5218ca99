#pragma once
// The one AES-128 routine of the component, with PKCS#7 padding, over
// OpenSSL's EVP interface: the session header and the report envelope
// (AESUtil, ECB) and the account client's bodies (AesUtil, CBC) are thin
// forms of it. Pure, any thread, never blocks; failures are values whose
// text never holds the data or the key.

#include <QByteArray>

#include "engine/result.h"

namespace aes128 {

enum class Mode { ecb, cbc };
enum class Direction { encrypt, decrypt };

// `key` must be 16 bytes; `iv` 16 bytes for CBC and is not read for ECB.
engine::Result<QByteArray> run(Mode mode, Direction direction, const QByteArray& data, const QByteArray& key,
                               const QByteArray& iv = {});

}  // namespace aes128
