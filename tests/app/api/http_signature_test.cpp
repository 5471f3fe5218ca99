// The New-Signature pieces: encoding, the signed text, the key and the HMAC
// (checked against the openssl command), and the time text.

#include <gtest/gtest.h>

#include "app/api/http_signature.h"
#include "tests/support/run_tool.h"

using namespace HttpSignature;

// Pins each stage of the request signature with fixed values: percent encoding, the sorted header
// text, the masked key and the time text. The stages meet in newSignature, which is compared with
// an HMAC-SHA256 that the openssl command computes over a text assembled in the test.
struct EncodeCase {
    const char* in;
    const char* out;
};

class PercentEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PercentEncode, WritesTheSignatureForm) {
    EXPECT_EQ(percentEncode(QString::fromUtf8(GetParam().in)), GetParam().out);
}

// A space becomes a plus and a plus becomes %2B, so the two stay apart. Encoding twice changes the
// text, as %20 turning into %2520 shows.
INSTANTIATE_TEST_SUITE_P(
    Table, PercentEncode,
    ::testing::Values(EncodeCase{"Mon, 14 Dec 2026 13:38:08 GMT", "Mon%2C+14+Dec+2026+13%3A38%3A08+GMT"},
                      EncodeCase{"a+b/c=", "a%2Bb%2Fc%3D"}, EncodeCase{"-_.!~*'()", "-_.!~*'()"},
                      EncodeCase{"X-User-Id", "X-User-Id"}, EncodeCase{"中", "%E4%B8%AD"}, EncodeCase{"%20", "%2520"}));

TEST(CanonicalText, SharedClientLeavesOutEmptyValuesAndSortsByName) {
    const HeaderList headers{{"X-User-Id", "42"},
                             {"X-Session", "s+/="},
                             {"X-UTCTime", "Mon, 14 Dec 2026 13:38:08 GMT"},
                             {"X-Phone-Device-Id", ""}};
    // The order is by character code: T (84) precedes s (115), so X-UTCTime comes before
    // X-User-Id, which a case-blind sort would reverse.
    EXPECT_EQ(canonicalText(headers, false),
              "X-Session=s%2B%2F%3D&X-UTCTime=Mon%2C+14+Dec+2026+13%3A38%3A08+GMT&X-User-Id=42");
}

TEST(CanonicalText, AgreementClientKeepsEmptyValues) {
    const HeaderList headers{{"X-User-Id", ""}, {"X-Session", ""}, {"X-UTCTime", "T"}, {"X-Phone-Device-Id", ""}};
    EXPECT_EQ(canonicalText(headers, true), "X-Phone-Device-Id=&X-Session=&X-UTCTime=T&X-User-Id=");
}

TEST(SigningKey, MasksPrefixAndSessionPartWithTheFirstCharacter) {
    // 'A' (65) less offset 5 is the mask 60.
    const QString key = signingKey("ab", 5, "A_");
    ASSERT_EQ(key.size(), 4);
    // 'a' is 97, and 97 ^ 60 is 93; the 0x7F keeps each key character within seven bits.
    EXPECT_EQ(key[0].unicode(), ('a' ^ 60) & 0x7F);
    EXPECT_EQ(key[1].unicode(), ('b' ^ 60) & 0x7F);
    EXPECT_EQ(key[2].unicode(), ('A' ^ 60) & 0x7F);
    EXPECT_EQ(key[3].unicode(), ('_' ^ 60) & 0x7F);
    // A signed-out request's session part starts with "_".
    EXPECT_EQ(signingKey("a", 0, "_T")[0].unicode(), ('a' ^ '_') & 0x7F);
}

TEST(NewSignature, EqualsOpensslHmacOfTheSignedText) {
    const QString prefix = "Pr3fixOfTwentyOneChrs";
    const QString session = "q+/w=";
    const QString time = "Mon, 14 Dec 2026 13:38:08 GMT";
    for (const bool signedOut : {false, true}) {
        const QString s = signedOut ? QString() : session;
        const QString text =
            signedOut ? "X-Phone-Device-Id=&X-Session=&X-UTCTime=" + percentEncode(time) + "&X-User-Id=7"
                      : "X-Phone-Device-Id=dev&X-Session=q%2B%2Fw%3D&X-UTCTime=" + percentEncode(time) + "&X-User-Id=7";
        // Seven-bit characters take one byte each in UTF-8, so the hex holds the key exactly. It
        // comes from signingKey itself, whose rule the test above checks.
        const QByteArray keyHex = signingKey(prefix, 9, s + '_' + time).toUtf8().toHex();
        // With -r the digest is printed first; its 64 hex digits are the 32 bytes of SHA-256, and
        // the rest of the line is cut.
        const QByteArray expected =
            runTool("openssl",
                    {"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + QString::fromLatin1(keyHex), "-r"},
                    text.toUtf8())
                .left(64);
        EXPECT_EQ(newSignature("7", s, time, signedOut ? "" : "dev", prefix, 9, signedOut).toLatin1(), expected)
            << signedOut;
    }
}

TEST(UtcTimeText, IsEnglishUtcAnd29Characters) {
    // 21:38:08 at eight hours ahead of UTC is 13:38:08 GMT.
    const QDateTime instant(QDate(2026, 12, 14), QTime(21, 38, 8), Qt::OffsetFromUTC, 8 * 3600);
    EXPECT_EQ(utcTimeText(instant), "Mon, 14 Dec 2026 13:38:08 GMT");
    // One-digit fields keep the length only when padded with zeros: Tue, 05 Jan 2027 01:02:03 GMT.
    EXPECT_EQ(utcTimeText(QDateTime(QDate(2027, 1, 5), QTime(1, 2, 3), Qt::UTC)).size(), 29);
}
