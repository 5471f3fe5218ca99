#pragma once
// gzip and the report envelope:
//   0x01, RSA part length (u32 BE), RSA part (the fresh AES key under the
//   report public key), 0x02, AES part length (u32 BE), AES part (the gzip of
//   the input under that key, AES-128-ECB, PKCS7).
// Pure functions, no shared state: any thread (reports run it on their
// worker), never blocks. A failure is none plus one line on standard output;
// neither keys nor plain bytes nor the envelope are printed.

#include <QByteArray>

#include <optional>

class Encrypter {
public:
    // RFC 1952 gzip at the default level; none after "压缩失败: <error>".
    static std::optional<QByteArray> zip(const QByteArray& data);
    // The envelope of data under a fresh key, the RSA part encrypted with the
    // public key given as base64 DER; none after "加密失败: <error>" (or the
    // compression or byte-encryption line).
    static std::optional<QByteArray> encrypt1_1(const QByteArray& data, const QByteArray& publicKeyBase64);
};
