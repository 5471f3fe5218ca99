#pragma once
// The account service's signed headers, its Date text and the RSA password
// encryption. Pure functions except getDate (the component's clock) and the
// random nonce and padding; UI thread for getDate, any thread otherwise.
// Nothing here logs; error texts never hold data, keys or signatures.
//
// String to sign: "POST\n<path>\n\n<Content-Md5>\napplication/json\n<Date>\n
// <Nonce>\n\n" (nine lines, none after the last); the signature is base64
// HMAC-SHA1 keyed with the whole secret.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <utility>
#include <vector>

#include "engine/result.h"

using AccountHeaders = std::vector<std::pair<QString, QString>>;

class AccountUtil {
public:
    // "Authorization", "Content-Md5", "Date", "Nonce", "Content-type", in order.
    static AccountHeaders getHeaderMap(const QString& path, const QByteArray& encryptedBody, const QString& accessKeyId,
                                       const QString& accessKeySecret);
    // The same with the date and nonce given (tests).
    static AccountHeaders headerMapAt(const QString& path, const QByteArray& encryptedBody, const QString& accessKeyId,
                                      const QString& accessKeySecret, const QString& date, const QString& nonce);
    // The current time of the component's clock as the Date text.
    static QString getDate();
    // "Mon, 7 Dec 2026 08:05:09 GMT": English, UTC, the day not padded.
    static QString dateText(const QDateTime& instant);
    static QString stringToSign(const QString& path, const QString& contentMd5, const QString& date,
                                const QString& nonce);
    static QString md5Base64(const QByteArray& data);
    static QString hmacSha1Base64(const QByteArray& key, const QByteArray& data);
    // A new random UUID (version 4) as 32 lower-case hex digits.
    static QString newNonce();
    // The data under the base64 DER public key, PKCS#1 v1.5, cut into chunks
    // of (modulus bytes - 11), as standard base64; "" for empty data. The
    // error reads "Encryption error: <cause>".
    static engine::Result<QString> encryptByPublicKey(const QByteArray& data, const QByteArray& publicKeyBase64);
};
