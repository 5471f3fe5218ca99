#pragma once
// The New-Signature header and the X-UTCTime text. Pure functions over plain
// values: any thread, never block, cannot fail.
//   text = the four signed headers sorted by name, each "name=value" with
//          both percent-encoded (%20 written "+"), joined with "&";
//   key  = each char of (prefix + sessionPart) XOR (sessionPart[0] - offset),
//          low 7 bits; sessionPart = X-Session + "_" + X-UTCTime;
//   New-Signature = lower-case hex HMAC-SHA256(key, text).

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <utility>
#include <vector>

namespace HttpSignature {

using HeaderList = std::vector<std::pair<QString, QString>>;

// Every UTF-8 byte but ASCII letters, digits and - _ . ! ~ * ' ( ) as %XX
// (upper-case hex), then "%20" as "+".
QString percentEncode(const QString& text);
// keepEmpty false (the shared client) leaves out headers with empty values.
QString canonicalText(HeaderList headers, bool keepEmpty);
QString signingKey(const QString& prefix, int offset, const QString& sessionPart);
QString hmacSha256Hex(const QString& key, const QString& text);
// HMAC of canonicalText over X-User-Id, X-Session, X-UTCTime and
// X-Phone-Device-Id, keyed with signingKey.
QString newSignature(const QString& userId, const QString& session, const QString& utcTime, const QString& deviceId,
                     const QString& prefix, int offset, bool keepEmpty);
// "Mon, 14 Dec 2026 13:38:08 GMT": always English, always UTC, 29 characters.
QString utcTimeText(const QDateTime& instant);

}  // namespace HttpSignature
