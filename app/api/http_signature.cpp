/*
 * Computes the request signature in steps: canonicalText turns the headers into one text,
 * signingKey derives a key from the session and time, and hmacSha256Hex combines the two. The time
 * text passed to newSignature must be the one sent in the header, since it enters both the text
 * and the key.
 */
#include "app/api/http_signature.h"

#include <QLocale>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace HttpSignature {

QString percentEncode(const QString& text) {
    // QByteArray::toPercentEncoding leaves "-._~" alone; the signature also
    // keeps "!*'()" as they are.
    QString encoded = QString::fromLatin1(text.toUtf8().toPercentEncoding("!*'()"));
    // A literal "+" is already "%2B" by now, so the two stay distinct: "a b+c" becomes "a+b%2Bc".
    return encoded.replace(QLatin1String("%20"), QLatin1String("+"));
}

QString canonicalText(HeaderList headers, bool keepEmpty) {
    if (!keepEmpty) std::erase_if(headers, [](const auto& header) { return header.second.isEmpty(); });
    // Sorting goes by character code, so "X-UTCTime" comes before "X-User-Id" because "T" is below
    // "s".
    std::sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList pairs;
    for (const auto& [name, value] : headers) pairs << percentEncode(name) + '=' + percentEncode(value);
    return pairs.join('&');
}

QString signingKey(const QString& prefix, int offset, const QString& sessionPart) {
    if (sessionPart.isEmpty()) return prefix;
    // With offset 3 and a session part starting with "a" (97) the mask is 94, and "K" (75) becomes
    // 21. The 0x7F mask keeps each result to one UTF-8 byte.
    const int mask = sessionPart.front().unicode() - offset;
    QString key;
    const QString source = prefix + sessionPart;
    key.reserve(source.size());
    for (const QChar c : source) key.append(QChar(static_cast<char16_t>((c.unicode() ^ mask) & 0x7F)));
    return key;
}

QString hmacSha256Hex(const QString& key, const QString& text) {
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(text.toUtf8(), key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString newSignature(const QString& userId, const QString& session, const QString& utcTime, const QString& deviceId,
                     const QString& prefix, int offset, bool keepEmpty) {
    const QString text = canonicalText(
        {{"X-User-Id", userId}, {"X-Session", session}, {"X-UTCTime", utcTime}, {"X-Phone-Device-Id", deviceId}},
        keepEmpty);
    return hmacSha256Hex(signingKey(prefix, offset, session + '_' + utcTime), text);
}

QString utcTimeText(const QDateTime& instant) {
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(instant.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + QStringLiteral(" GMT");
}

}  // namespace HttpSignature
