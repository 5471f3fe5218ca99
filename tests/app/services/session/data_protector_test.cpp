// DataProtector: AES-256-GCM under a per-user key file in
// $XDG_CONFIG_HOME/sonvale, a fresh nonce per value, the preference key as
// associated data, and anything that does not open counts as absent.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/utils/crypto/data_protector.h"

namespace {

// Seals values with DataProtector::protect and opens them with unprotect, under a key file in a
// config directory made for the test. SetUp points XDG_CONFIG_HOME at that directory before it
// resets the protector, so the key comes from there and not from the user's home. The protector is
// static and keeps its state between calls; a further reset inside a test therefore acts as a new
// process that has to read the key file again.
class DataProtectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath("config").toUtf8());
        DataProtector::resetForTesting();
    }
    void TearDown() override {
        DataProtector::resetForTesting();
        qunsetenv("XDG_CONFIG_HOME");
    }
    // Gives the permission bits alone, without the file type. A path that cannot be read gives 0,
    // which matches neither of the modes expected below.
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
    // A failed ASSERT here returns from this helper but not from the test that called it.
    static void writeKeyFile(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(DataProtector::keyFilePath()).absolutePath());
        QFile f(DataProtector::keyFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QTemporaryDir m_tmp;
};

TEST_F(DataProtectorTest, RoundTripsWithAFreshNonceAndTheKeyFileIsTheUsersAlone) {
    const QString secret = QString::fromUtf8("sess-0123456789abcdef-会话");
    const auto a = DataProtector::protect("session", secret);
    const auto b = DataProtector::protect("session", secret);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_FALSE(a->contains("sess-0123"));
    EXPECT_EQ(DataProtector::unprotect("session", *a), secret);
    EXPECT_EQ(DataProtector::unprotect("session", *b), secret);
    // An empty text is a value like others: it is sealed and comes back as an empty string, not as
    // nullopt.
    EXPECT_EQ(DataProtector::unprotect("session", *DataProtector::protect("session", "")), QString());

    EXPECT_EQ(DataProtector::keyFilePath(), m_tmp.filePath("config") + "/sonvale/data_protector.key");
    // 32 bytes are the 256 bits of an AES-256 key.
    EXPECT_EQ(QFileInfo(DataProtector::keyFilePath()).size(), 32);
    EXPECT_EQ(modeOf(DataProtector::keyFilePath()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(DataProtector::keyFilePath()).absolutePath()), 0700u);

    // A later process reads the same key.
    DataProtector::resetForTesting();
    EXPECT_EQ(DataProtector::unprotect("session", *a), secret);
}

TEST_F(DataProtectorTest, WhatDoesNotOpenCountsAsAbsent) {
    const QString sealed = *DataProtector::protect("session", "sess-abcdef");
    QString flipped = sealed;
    // 'A' becomes 'B' and anything else becomes 'A', so the character is sure to change and still
    // belongs to the Base64 alphabet. The value has to fail for its content, not for its form.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        QString key, stored;
    };
    // The first row is an intact value under the wrong name: it must fail because the name is part
    // of what was sealed.
    const Case cases[] = {
        {"another preference key", "sign", sealed},
        {"plain text", "session", "sess-abcdef"},
        {"a flipped byte", "session", flipped},
        {"cut short", "session", sealed.left(20)},
        {"only the prefix", "session", "dp1:"},
        {"not base64", "session", "dp1:@@@@"},
        {"empty", "session", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DataProtector::unprotect(c.key, c.stored), std::nullopt) << c.name;
}

TEST_F(DataProtectorTest, AnotherKeyFileOpensNothingAndABrokenOneIsNotReplaced) {
    const QString sealed = *DataProtector::protect("session", "sess-abcdef");
    DataProtector::resetForTesting();
    // The right length with other bytes, so it is a usable key that does not fit the sealed value.
    writeKeyFile(QByteArray(32, 'k'));
    EXPECT_EQ(DataProtector::unprotect("session", sealed), std::nullopt);

    DataProtector::resetForTesting();
    writeKeyFile(QByteArray(7, 'k'));
    // With 7 bytes there is no usable key, and protect gives nothing instead of making a new one.
    // A new key would leave whatever was sealed under the old one impossible to open.
    EXPECT_EQ(DataProtector::protect("session", "x"), std::nullopt);
    EXPECT_EQ(QFileInfo(DataProtector::keyFilePath()).size(), 7);
}

}  // namespace
