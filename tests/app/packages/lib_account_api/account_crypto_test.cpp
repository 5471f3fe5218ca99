// Known answers of the account client's crypto and signing, computed apart
// with the openssl command (AES-CBC, MD5, HMAC-SHA1) and the simulator's RSA
// decryption; the Date text on the component's clock; the envelope's shape.

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "app/framework/fake_clock.h"
#include "app/packages/lib_account_api/account/account_api.h"
#include "app/packages/lib_account_api/account/utils/account_util.h"
#include "app/packages/lib_account_api/account/utils/aes_util.h"
#include "tests/support/run_tool.h"
#include "tools/cloud-sim/sim_crypto.h"

namespace {

// Exactly 32 characters, of which the first 16 act as AES key and, in most of these tests, as IV
// too. kKey16 is computed from kSecret during static initialisation, so it must stay defined after
// it.
const QString kSecret = QStringLiteral("k3y0fsixteenchrsANDtherestof32ch");
const QString kKey16 = kSecret.left(16);

// The openssl command takes -K and -iv as hex digits, whereas AesUtil takes the characters
// themselves.
QByteArray hex(const QString& text) { return text.toUtf8().toHex(); }

}  // namespace

TEST(AccountAes, CbcMatchesTheOpensslCommandAndRoundTrips) {
    // The three texts cover the padding: 22 bytes grow to 32, exactly 16 bytes also grow to 32
    // because a full block of padding is added, and the two Chinese characters are 6 bytes in
    // UTF-8 and fill one block of 16.
    for (const QByteArray& plain : {QByteArray(R"({"base":{},"param":{}})"), QByteArray(16, 'x'), QByteArray("中文")}) {
        const auto mine = AesUtil::encrypt(plain, kKey16, kKey16);
        ASSERT_TRUE(mine) << mine.error();
        const QByteArray expected =
            runTool("openssl", {"enc", "-aes-128-cbc", "-K", hex(kKey16), "-iv", hex(kKey16)}, plain);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(mine.value(), expected);
        const auto back = AesUtil::decrypt(mine.value(), kKey16, kKey16);
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value(), plain);
    }
}

TEST(AccountAes, RefusesWrongKeysAndForeignCiphertext) {
    EXPECT_FALSE(AesUtil::encrypt("x", "short", "short"));
    const auto sealed = AesUtil::encrypt("some text", kKey16, kKey16);
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(AesUtil::decrypt(sealed.value(), "0123456789abcdef", "0123456789abcdef"));
    // This text and the one below are both exactly 16 bytes, one whole block, so their length does
    // not give them away; they must fail while being decrypted.
    EXPECT_FALSE(AesUtil::decrypt("not a ciphertext", kKey16, kKey16));
    const auto failed = AesUtil::decrypt("0123456789abcdef", kKey16, kKey16);
    ASSERT_FALSE(failed);
    // The error may reach the trace, so it must not contain the key.
    EXPECT_EQ(failed.error().find(kKey16.toStdString()), std::string::npos);
    // A short IV text is padded with blanks.
    const auto padded = AesUtil::encrypt("abc", "short", kKey16);
    ASSERT_TRUE(padded);
    // Here the order of the arguments shows: the second is the IV and the third the key. "short"
    // is filled up with 11 blanks to 16 characters for the IV, while a key of that length is
    // refused, as the first check of this test shows.
    EXPECT_EQ(padded.value(),
              runTool("openssl", {"enc", "-aes-128-cbc", "-K", hex(kKey16), "-iv", hex("short           ")}, "abc"));
}

TEST(AccountSignature, DigestsAndSignatureMatchTheOpensslCommand) {
    const QByteArray body = AesUtil::encrypt(R"({"base":{},"param":{}})", kKey16, kKey16).value();
    const QByteArray md5 = runTool("openssl", {"dgst", "-md5", "-binary"}, body).toBase64();
    EXPECT_EQ(AccountUtil::md5Base64(body), QString::fromLatin1(md5));

    const QString toSign = AccountUtil::stringToSign(
        "/session/check", QString::fromLatin1(md5), "Mon, 7 Dec 2026 08:05:09 GMT", "0123456789abcdef0123456789abcdef");
    // The layout is fixed down to the empty line after the path and the two line breaks at the
    // end. One break more or less changes the HMAC.
    EXPECT_EQ(toSign, "POST\n/session/check\n\n" + QString::fromLatin1(md5) +
                          "\napplication/json\nMon, 7 Dec 2026 08:05:09 GMT\n0123456789abcdef0123456789abcdef\n\n");
    // The signature uses all 32 characters of the secret, unlike the AES key, which is only the
    // first 16.
    const QByteArray hmac =
        runTool("openssl", {"dgst", "-sha1", "-hmac", kSecret, "-binary"}, toSign.toUtf8()).toBase64();
    EXPECT_EQ(AccountUtil::hmacSha1Base64(kSecret.toUtf8(), toSign.toUtf8()), QString::fromLatin1(hmac));

    // Date and nonce are passed in, so the whole header map can be compared with fixed values.
    const AccountHeaders headers =
        AccountUtil::headerMapAt("/session/check", body, "abcdefgh12345678", kSecret, "Mon, 7 Dec 2026 08:05:09 GMT",
                                 "0123456789abcdef0123456789abcdef");
    const AccountHeaders expected{{"Authorization", "account abcdefgh12345678:" + QString::fromLatin1(hmac)},
                                  {"Content-Md5", QString::fromLatin1(md5)},
                                  {"Date", "Mon, 7 Dec 2026 08:05:09 GMT"},
                                  {"Nonce", "0123456789abcdef0123456789abcdef"},
                                  {"Content-type", "application/json"}};
    EXPECT_EQ(headers, expected);
}

TEST(AccountDate, DayIsNotPaddedAndTheTimeIsUtc) {
    struct Case {
        QDateTime instant;
        const char* expected;
    };
    // An instant with an offset is converted before its parts are taken: 00:30 on 1 January 2027
    // at +3600 seconds is 23:30 on 31 December 2026 in UTC, so weekday, day, month and year all
    // change. The 7 stays a single digit, while hours, minutes and seconds have two.
    const Case cases[] = {
        {QDateTime(QDate(2026, 12, 7), QTime(8, 5, 9), Qt::UTC), "Mon, 7 Dec 2026 08:05:09 GMT"},
        {QDateTime(QDate(2026, 12, 7), QTime(9, 5, 9), Qt::OffsetFromUTC, 3600), "Mon, 7 Dec 2026 08:05:09 GMT"},
        {QDateTime(QDate(2027, 1, 1), QTime(0, 30, 0), Qt::OffsetFromUTC, 3600), "Thu, 31 Dec 2026 23:30:00 GMT"},
        {QDateTime(QDate(2026, 2, 28), QTime(23, 59, 59), Qt::UTC), "Sat, 28 Feb 2026 23:59:59 GMT"},
    };
    for (const Case& c : cases) EXPECT_EQ(AccountUtil::dateText(c.instant), c.expected);

    fw::FakeClock clock(QDateTime(QDate(2026, 12, 7), QTime(8, 5, 9), Qt::UTC));
    // Needs a name so that it lives until getDate() below has read the clock, and is declared
    // after the clock so that it is destroyed first.
    fw::FakeClock::Installed installed(clock);
    EXPECT_EQ(AccountUtil::getDate(), "Mon, 7 Dec 2026 08:05:09 GMT");
}

TEST(AccountNonce, IsThirtyTwoLowerHexDigitsAndFresh) {
    const QString a = AccountUtil::newNonce();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, AccountUtil::newNonce());
    EXPECT_NE(RequestBase::traceId(), RequestBase::traceId());
}

// One key pair serves all tests of the suite. Its 1024 bits make blocks of 128 bytes, the step
// that decrypt() relies on; another key size would need another step there.
class AccountRsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_key = new cloudsim::KeyPair(cloudsim::generateKeyPair(1024)); }
    static void TearDownTestSuite() { delete s_key; }
    static QString decrypt(const QString& base64) {
        const std::string blocks = QByteArray::fromBase64(base64.toLatin1()).toStdString();
        std::string plain;
        for (size_t at = 0; at < blocks.size(); at += 128) {
            std::string error;
            const auto part = cloudsim::rsaDecrypt(blocks.substr(at, 128), s_key->key.get(), &error);
            // A failure comes back as text in angle brackets, so the caller's comparison fails and
            // shows the reason.
            if (!part) return "<" + QString::fromStdString(error) + ">";
            plain += *part;
        }
        return QString::fromStdString(plain);
    }
    static QByteArray publicKey() { return QByteArray::fromStdString(s_key->publicKeyBase64); }
    static cloudsim::KeyPair* s_key;
};
cloudsim::KeyPair* AccountRsa::s_key = nullptr;

TEST_F(AccountRsa, ChunksPerModulusAndTheSimulatorDecrypts) {
    struct Case {
        int bytes;
        int base64Length;
    };
    // The padding takes 11 bytes of a 128-byte block, which leaves 117 for data. So 117 bytes give
    // one block and 172 characters, while 118 need a second block: 256 bytes, or 344 characters.
    for (const Case c : {Case{16, 172}, Case{117, 172}, Case{118, 344}, Case{200, 344}}) {
        QByteArray data(c.bytes, '\0');
        for (int i = 0; i < c.bytes; ++i) data[i] = static_cast<char>('a' + i % 26);
        const auto sealed = AccountUtil::encryptByPublicKey(data, publicKey());
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_EQ(sealed.value().size(), c.base64Length) << c.bytes;
        EXPECT_EQ(decrypt(sealed.value()), QString::fromLatin1(data));
        EXPECT_NE(sealed.value(), AccountUtil::encryptByPublicKey(data, publicKey()).value()) << "random padding";
    }
}

// Empty data has no chunk to encrypt and counts as success with empty text, whereas an unusable
// key is an error.
TEST_F(AccountRsa, EmptyDataGivesEmptyTextAndFailuresNameNoData) {
    const auto empty = AccountUtil::encryptByPublicKey({}, publicKey());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.value(), "");
    // The keys fail in different ways: text that is not base64, base64 that is not a key, and
    // nothing at all. Each has to give the same prefix, which rfind with position 0 tests as the
    // start of the text.
    for (const QByteArray& key : {QByteArray("not base64 !"), QByteArray("AAAA"), QByteArray()}) {
        const auto failed = AccountUtil::encryptByPublicKey("secret-password", key);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().rfind("Encryption error: ", 0), 0u) << failed.error();
        EXPECT_EQ(failed.error().find("secret-password"), std::string::npos);
    }
}

TEST(AccountEnvelope, BaseMembersInOrderAndParamAnObject) {
    ConfigOptions options;
    options.requestBase.appId = "ABCD1234";
    options.requestBase.versionName = "1.0.0";
    options.requestBase.devId = std::nullopt;
    options.requestBase.ua = "B|M||WINDOWS|T|668*1100";
    const auto a = AccountAPI::buildRequestBody(options, std::nullopt);
    // Only the beginning is compared, because the trace id further on differs in each envelope.
    const std::string start = R"({"base":{"appid":"ABCD1234","modelid":"Windows","version":"1.0.0","devid":"","ua":)";
    EXPECT_EQ(a.dump().substr(0, start.size()), start) << "a member that is none goes out as empty text";
    EXPECT_EQ(a["param"].dump(), "{}");
    // The given param must go out with its own member order, phone before expire, and 300 still a
    // number.
    const auto b = AccountAPI::buildRequestBody(options, nlohmann::ordered_json{{"phone", "1"}, {"expire", 300}});
    EXPECT_EQ(b["param"].dump(), R"({"phone":"1","expire":300})");
    EXPECT_NE(a["base"]["traceid"], b["base"]["traceid"]);
    std::vector<std::string> keys;
    for (const auto& item : b.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"base", "param"}));
}

