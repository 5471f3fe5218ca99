/*
 * Builds the signed headers of a request and encrypts short data with RSA. getHeaderMap draws the
 * date and nonce and passes them to headerMapAt, which hashes the body, signs the joined text and
 * lists the headers. The body must already be encrypted when it gets here, since the hash covers
 * the bytes as sent.
 */
#include "app/packages/lib_account_api/account/utils/account_util.h"

#include <QUuid>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>

#include "app/framework/clock.h"
#include "app/utils/crypto/rsa_util.h"

namespace {

// Fixed English names, so the Date text does not depend on the system's language.
const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// The instant must be valid: dayOfWeek() runs from 1 for Monday to 7, so 1 maps to kDays[0], but
// an invalid date gives 0 and would index before the table.
QString AccountUtil::dateText(const QDateTime& instant) {
    const QDateTime utc = instant.toUTC();
    const QDate d = utc.date();
    return QStringLiteral("%1, %2 %3 %4 %5 GMT")
        .arg(QLatin1String(kDays[d.dayOfWeek() - 1]))
        .arg(d.day())
        .arg(QLatin1String(kMonths[d.month() - 1]))
        .arg(d.year())
        .arg(utc.time().toString("HH:mm:ss"));
}

QString AccountUtil::getDate() { return dateText(fw::Clock::instance().now()); }

QString AccountUtil::newNonce() { return QUuid::createUuid().toString(QUuid::Id128); }

QString AccountUtil::stringToSign(const QString& path, const QString& contentMd5, const QString& date,
                                  const QString& nonce) {
    // The empty entries hold their places in the signed text; leaving one out shifts the lines
    // after it and changes the signature. "application/json" has to match the Content-type header
    // set in headerMapAt.
    return QStringList{"POST", path, "", contentMd5, "application/json", date, nonce, "", ""}.join('\n');
}

QString AccountUtil::md5Base64(const QByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success; otherwise the result is empty. An MD5 digest has 16 bytes,
    // which makes 24 base64 characters.
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &length, EVP_md5(), nullptr) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toBase64());
}

// Uses the EVP_MAC interface of OpenSSL 3; the smart pointers release the context and the
// algorithm on every early return. A failed step yields an empty string.
QString AccountUtil::hmacSha1Base64(const QByteArray& key, const QByteArray& data) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
    if (!mac) return {};
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
    if (!ctx) return {};
    // A writable array because the parameter constructor takes a non-const char*. The parameter
    // only points at it, so it must live until EVP_MAC_init has run; the length 0 lets OpenSSL
    // measure the text itself.
    char digestName[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.constData()),
                     static_cast<size_t>(key.size()), params) != 1)
        return {};
    if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<size_t>(data.size())) != 1)
        return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (EVP_MAC_final(ctx.get(), out, &length, sizeof out) != 1) return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(length)).toBase64());
}

AccountHeaders AccountUtil::headerMapAt(const QString& path, const QByteArray& encryptedBody,
                                        const QString& accessKeyId, const QString& accessKeySecret, const QString& date,
                                        const QString& nonce) {
    // The same contentMd5, date and nonce go into the signature and into the headers. Computing
    // any of them a second time could make the two disagree.
    const QString contentMd5 = md5Base64(encryptedBody);
    const QString signature =
        hmacSha1Base64(accessKeySecret.toUtf8(), stringToSign(path, contentMd5, date, nonce).toUtf8());
    return {{"Authorization", "account " + accessKeyId + ':' + signature},
            {"Content-Md5", contentMd5},
            {"Date", date},
            {"Nonce", nonce},
            {"Content-type", "application/json"}};
}

AccountHeaders AccountUtil::getHeaderMap(const QString& path, const QByteArray& encryptedBody,
                                         const QString& accessKeyId, const QString& accessKeySecret) {
    return headerMapAt(path, encryptedBody, accessKeyId, accessKeySecret, getDate(), newNonce());
}

engine::Result<QString> AccountUtil::encryptByPublicKey(const QByteArray& data, const QByteArray& publicKeyBase64) {
    using Result = engine::Result<QString>;
    const auto fail = [](const std::string& cause) { return Result::fail("Encryption error: " + cause); };
    // Empty data returns before the key is loaded, so a bad key goes unnoticed in that case.
    if (data.isEmpty()) return Result::ok(QString());
    const auto key = RSAUtil::loadPublicKey(publicKeyBase64);
    if (!key) return fail(key.error());
    // PKCS#1 v1.5 padding takes at least 11 bytes of each block. With a 256-byte modulus a chunk
    // holds 245 bytes, so 300 bytes are encrypted as 245 and 55. A size of 11 or less would leave
    // the loop below unable to advance.
    const int chunk = key.value().sizeBytes - 11;
    if (chunk <= 0) return fail("the key is too small");
    QByteArray out;
    for (qsizetype at = 0; at < data.size(); at += chunk) {
        const auto block = RSAUtil::encryptWithPublicKey(data.mid(at, chunk), key.value());
        if (!block) return fail(block.error());
        out += block.value();
    }
    // The blocks are joined as raw bytes and encoded once, so base64 padding can appear only at
    // the very end.
    return Result::ok(QString::fromLatin1(out.toBase64()));
}
