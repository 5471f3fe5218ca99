// The services configuration file: the shipped example reads, broken files
// are refused with a reason, and SONVALE_CONFIG names the file.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/api/service_settings.h"

TEST(ServiceSettings, ReadsTheShippedExample) {
    // The path starts from the source directory set at build time, so the test does not depend on
    // the working directory. Ids and keys are checked by length only: the example's values may
    // change, their sizes may not.
    const auto settings = ServiceSettings::load(QStringLiteral(SONVALE_SOURCE_DIR "/config/services.example.json"));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings.value().businessHost, "https://business.example.invalid");
    EXPECT_EQ(settings.value().fallbackUserId.size(), 16);
    EXPECT_EQ(settings.value().fallbackSn.size(), 19);
    EXPECT_EQ(settings.value().accountHost, "https://account.example.invalid");
    EXPECT_EQ(settings.value().accessKeyId.size(), 16);
    EXPECT_EQ(settings.value().accessKeySecret.size(), 32);
    EXPECT_EQ(settings.value().accountAppId.size(), 8);
    EXPECT_EQ(settings.value().updateHost, "https://update.example.invalid");
    EXPECT_EQ(settings.value().updateAppId.size(), 8);
    EXPECT_EQ(settings.value().updateProductId.size(), 8);
    EXPECT_TRUE(settings.value().installerCommand.isEmpty());
}

TEST(ServiceSettings, RefusesBrokenFiles) {
    // No text, an array where an object is needed, an object cut off midway, and valid JSON whose
    // `sessionHeaderKey` is not acceptable.
    for (const char* text : {"", "[]", "{\"businessHost\":", R"({"sessionHeaderKey":"short"})"}) {
        EXPECT_FALSE(ServiceSettings::fromJson(text)) << text;
    }
    EXPECT_FALSE(ServiceSettings::load("/nonexistent/services.json"));
}

TEST(ServiceSettings, TrimsHostsAndKeepsOffsets) {
    // One trailing slash and two are both removed, so a path starting with "/" can be appended
    // directly. Keys left out of the file are no error.
    const auto s = ServiceSettings::fromJson(
        R"({"businessHost":"http://127.0.0.1:9/","eventHost":"http://127.0.0.1:9//","signingOffset":7})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s.value().businessHost, "http://127.0.0.1:9");
    EXPECT_EQ(s.value().eventHost, "http://127.0.0.1:9");
    EXPECT_EQ(s.value().signingOffset, 7);
}

TEST(ServiceSettings, FollowsSonvaleConfig) {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"eventAppId":"APPID12345"})");
    // Closed before the reload so that the content has reached the disk when it is read by name.
    file.close();
    qputenv("SONVALE_CONFIG", path.toUtf8());
    EXPECT_EQ(ServiceSettings::configPath(), path);
    // The variable has to be set first, because `reload` reads the file it names.
    ServiceSettings::reload();
    EXPECT_EQ(ServiceSettings::current().eventAppId, "APPID12345");
    qputenv("SONVALE_CONFIG", "/nonexistent/s.json");
    ServiceSettings::reload();
    // A failed load must not leave the previous file's values in force: the id read a moment ago
    // is gone, and `loadError` gives the reason.
    EXPECT_TRUE(ServiceSettings::current().eventAppId.isEmpty());
    EXPECT_FALSE(ServiceSettings::current().loadError.isEmpty());
    // The environment belongs to the whole process, so the variable is removed again; the default
    // path is then expected.
    qunsetenv("SONVALE_CONFIG");
    EXPECT_TRUE(ServiceSettings::configPath().endsWith("/sonvale/services.json"));
}
