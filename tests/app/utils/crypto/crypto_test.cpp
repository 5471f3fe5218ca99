// AES, RSA, gzip and the report envelope, checked against FIPS-197, the
// openssl command and the simulator's independent envelope reader.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/utils/crypto/aes_util.h"
#include "app/utils/crypto/encrypter.h"
#include "app/utils/crypto/rsa_util.h"
#include "tests/support/run_tool.h"
#include "tools/cloud-sim/sim_crypto.h"

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typo in a vector gives a
// shorter array and not an error.
QByteArray fromHex(const char* hex) { return QByteArray::fromHex(hex); }

// Reads four bytes as a big-endian number, so 00 00 00 80 gives 128. The caller must make sure
// that at + 3 is still inside the array.
quint32 u32At(const QByteArray& bytes, int at) {
    quint32 v = 0;
    // Without the cast a byte such as 0x80 could be sign-extended where char is signed, and would
    // then set all the higher bits of v.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// A 1024-bit key pair made by the openssl command, as base64 DER public key
// and the PEM private key file.
struct OpenSslKey {
    // Holds the private key file and removes it on destruction, so the key object must outlive
    // each openssl call that reads privatePem.
    QTemporaryDir dir;
    QString privatePem;
    QByteArray publicBase64;
    OpenSslKey() {
        privatePem = dir.filePath("key.pem");
        // The order matters: the second command derives the public key from the file that this one
        // writes.
        runTool("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", privatePem});
        publicBase64 = runTool("openssl", {"pkey", "-in", privatePem, "-pubout", "-outform", "DER"}).toBase64();
    }
};

}  // namespace

TEST(AesUtil, MatchesTheFips197VectorInItsFirstBlock) {
    const auto cipher =
        AESUtil::encryptEcb(fromHex("00112233445566778899aabbccddeeff"), fromHex("000102030405060708090a0b0c0d0e0f"));
    ASSERT_TRUE(cipher);
    ASSERT_EQ(cipher.value().size(), 32);  // PKCS7 adds a whole block to a whole block
    // Only the first block is compared, since the published vector covers one block and the second
    // one here is pure padding.
    EXPECT_EQ(cipher.value().left(16).toHex(), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(AesUtil, SessionHeaderEqualsOpensslAndIsStable) {
    const QByteArray key = "pQ3mRw8ZkLs2NbVx";
    const QString session = "0123456789abcdef0123456789abcdef";
    const QString encrypted = AESUtil::base64Encrypt(session, key);
    // openssl takes the key as hex after -K, and -A keeps the base64 on a single line. ECB uses no
    // IV, which is why the two results can be compared directly.
    const QByteArray expected =
        runTool("openssl", {"enc", "-aes-128-ecb", "-K", QString::fromLatin1(key.toHex()), "-A", "-base64"},
                session.toUtf8())
            .trimmed();
    EXPECT_EQ(encrypted.toLatin1(), expected);
    // 32 bytes of session and 16 of padding make 48, and base64 turns those into 48 / 3 * 4 = 64
    // characters.
    EXPECT_EQ(encrypted.size(), 64);
    EXPECT_EQ(AESUtil::base64Encrypt(session, key), encrypted);
}

// 32 bytes would be a proper AES-256 key, yet it is refused as well: only AES-128 is accepted. The
// refusal shows as an empty result, so callers have to check for that.
TEST(AesUtil, RefusesKeysThatAreNot16Bytes) {
    for (const QByteArray& key : {QByteArray(), QByteArray(15, 'k'), QByteArray(32, 'k')}) {
        EXPECT_TRUE(AESUtil::base64Encrypt("session", key).isEmpty()) << key.size();
        EXPECT_TRUE(AESUtil::encryptBytes("data", key).isEmpty()) << key.size();
    }
}

TEST(AesUtil, GeneratesFreshKeys) {
    const QByteArray a = AESUtil::generateKey();
    EXPECT_EQ(a.size(), 16);
    EXPECT_NE(a, AESUtil::generateKey());
}

TEST(RsaUtil, EncryptsWhatOpensslDecrypts) {
    OpenSslKey key;
    const auto publicKey = RSAUtil::loadPublicKey(key.publicBase64);
    ASSERT_TRUE(publicKey) << publicKey.error();
    // The DER form of a 1024-bit public key takes 162 bytes, and 162 / 3 * 4 = 216. The modulus
    // itself is 1024 / 8 = 128 bytes, which is also the size of each ciphertext.
    EXPECT_EQ(key.publicBase64.size(), 216);
    EXPECT_EQ(publicKey.value().sizeBytes, 128);
    // The leading zero byte would expose code that treats the secret as a C string or as a number.
    const QByteArray secret = fromHex("005c13a172ccae53398ee64896927b91");
    const auto cipher = RSAUtil::encryptWithPublicKey(secret, publicKey.value());
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher.value().size(), 128);
    EXPECT_NE(RSAUtil::encryptWithPublicKey(secret, publicKey.value()).value(), cipher.value());  // random padding
    const QByteArray plain =
        runTool("openssl", {"pkeyutl", "-decrypt", "-inkey", key.privatePem, "-pkeyopt", "rsa_padding_mode:pkcs1"},
                cipher.value());
    EXPECT_EQ(plain, secret);
}

TEST(RsaUtil, RefusesKeysThatAreNotRsaPublicKeys) {
    // The EC key is well-formed base64 and DER, so it gets past the decoding and has to be refused
    // for its algorithm.
    const QByteArray ecKey = runTool("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    const QByteArray ecPublic = runTool("openssl", {"pkey", "-pubout", "-outform", "DER"}, ecKey).toBase64();
    for (const QByteArray& text : {QByteArray(), QByteArray("not base64 !"), QByteArray("AAAA"), ecPublic}) {
        const auto key = RSAUtil::loadPublicKey(text);
        ASSERT_FALSE(key) << text.constData();
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the detail after it open.
        EXPECT_EQ(key.error().rfind("加载公钥时发生错误: ", 0), 0u);
    }
}

TEST(Encrypter, ZipIsGzipThatGunzipReads) {
    for (const QByteArray& input : {QByteArray(), QByteArray("{\"id\":\"FD2501001001\"}"), QByteArray(100000, 'x')}) {
        const auto zipped = Encrypter::zip(input);
        ASSERT_TRUE(zipped);
        // A gzip stream has a header of at least 10 bytes and a trailer of 8.
        EXPECT_GE(zipped->size(), 18);  // header and trailer even for nothing
        EXPECT_EQ(runTool("gzip", {"-dc"}, *zipped), input);
    }
}

class EnvelopeTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so each one gets its own key pair. The 1024
    // bits give the 128-byte RSA part that the offsets below rely on.
    cloudsim::KeyPair m_key = cloudsim::generateKeyPair(1024);
    QByteArray publicKey() const { return QByteArray::fromStdString(m_key.publicKeyBase64); }
    std::string open(const QByteArray& envelope) {
        std::string error;
        const auto plain = cloudsim::openEnvelope(envelope.toStdString(), m_key.key.get(), &error);
        // A failed opening returns an empty string, which would equal an empty input, so this
        // expectation is what catches the failure in that case.
        EXPECT_TRUE(plain) << error;
        return plain.value_or("");
    }
};

// The layout is a tag 0x01, a 4-byte length and 128 bytes of RSA output, then a tag 0x02, a 4-byte
// length and the AES output. The second tag is therefore at 5 + 128 = 133, its length at 134 and
// the AES output at 138.
TEST_F(EnvelopeTest, HasTheLayoutAndOpensToTheInput) {
    for (const QByteArray& input : {QByteArray(), QByteArray("{\"header\":{},\"body\":[]}"), QByteArray(5000, 'r')}) {
        const auto envelope = Encrypter::encrypt1_1(input, publicKey());
        ASSERT_TRUE(envelope);
        // Stops the test before the fixed offsets below could read past the end of a short
        // envelope.
        ASSERT_GT(envelope->size(), 10 + 128);
        EXPECT_EQ(envelope->at(0), 0x01);
        EXPECT_EQ(envelope->mid(1, 4).toHex(), "00000080");
        EXPECT_EQ(envelope->at(5 + 128), 0x02);
        const quint32 aesLength = u32At(*envelope, 6 + 128);
        EXPECT_EQ(aesLength % 16, 0u);
        EXPECT_EQ(envelope->size(), 10 + 128 + static_cast<int>(aesLength));
        EXPECT_EQ(open(*envelope), input.toStdString());
    }
}

TEST_F(EnvelopeTest, TwoEnvelopesOfOneInputDifferInBothParts) {
    const auto a = Encrypter::encrypt1_1("same", publicKey());
    const auto b = Encrypter::encrypt1_1("same", publicKey());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->mid(5, 128), b->mid(5, 128));
    // Random RSA padding is enough to make the first parts differ, so it takes this second
    // comparison to show that the encrypted body is not repeated either.
    EXPECT_NE(a->mid(138), b->mid(138));
}

TEST_F(EnvelopeTest, IsNoneWithoutAUsableKey) {
    EXPECT_FALSE(Encrypter::encrypt1_1("report", QByteArray()));
    EXPECT_FALSE(Encrypter::encrypt1_1("report", "bm90IGEga2V5"));
}
