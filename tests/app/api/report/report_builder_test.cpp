// Each report builder's keys and their order, the extra fields, the body
// shape, and the request's size, query and headers.

#include <gtest/gtest.h>

#include <functional>

#include "app/api/report/report_builder.h"

using namespace ReportBuilder;

namespace {

// The two constants differ only in the phone number, so any difference in a builder's output
// between them comes from the account.
const Common kSignedIn{"2026-12-14 21:38:08", "1.0.0", QString("13800000000")};
const Common kSignedOut{"2026-12-14 21:38:08", "1.0.0", std::nullopt};
const Json kNoExtra = Json::object();

// `build` is a function so that the builder runs inside the test and not while the table is being
// set up.
struct BuilderCase {
    const char* name;
    std::function<Json()> build;
    const char* expected;  // the udmap as compact JSON
};

}  // namespace

class Builders : public ::testing::TestWithParam<BuilderCase> {};

// Comparing the dumped text makes key order part of the check, and also the difference between a
// null value and an absent key.
TEST_P(Builders, WriteTheirKeysInOrder) { EXPECT_EQ(GetParam().build().dump(), GetParam().expected); }

// The rows pin down where the account comes from. `setting`, `file` and `recordSetting` take the
// phone from `Common`, and signed out `setting` and `recordSetting` write null. `auth` and
// `device` use only their own argument: with `std::nullopt` the key is left out, even for
// `kSignedIn`. Optional ids such as `fileId` and `audioId` are likewise dropped when absent, and
// `record` writes neither platform nor version.
INSTANTIATE_TEST_SUITE_P(
    Table, Builders,
    ::testing::Values(
        BuilderCase{"firstStartup", [] { return firstStartup(kSignedOut); },
                    R"({"time":"2026-12-14 21:38:08","version":"1.0.0"})"},
        BuilderCase{"authWithAccount", [] { return auth(kSignedOut, QString("138"), kNoExtra); },
                    R"({"account":"138","time":"2026-12-14 21:38:08","platform":"linux","version":"1.0.0"})"},
        BuilderCase{"authWithoutAccount", [] { return auth(kSignedIn, std::nullopt, kNoExtra); },
                    R"({"time":"2026-12-14 21:38:08","platform":"linux","version":"1.0.0"})"},
        BuilderCase{"settingSignedOut", [] { return setting(kSignedOut, kNoExtra); },
                    R"({"account":null,"time":"2026-12-14 21:38:08","version":"1.0.0"})"},
        BuilderCase{"settingExtraReplacesTime",
                    [] {
                        // An extra field whose key exists replaces the value in place, so "time"
                        // stays second and becomes "x". A new key such as "k" is appended at the
                        // end.
                        return setting(kSignedIn, Json{{"time", "x"}, {"k", 1}});
                    },
                    R"({"account":"13800000000","time":"x","version":"1.0.0","k":1})"},
        BuilderCase{
            "fileTranscribe", [] { return file(kSignedIn, QString("f1"), QString("transcribe"), kNoExtra); },
            R"({"account":"13800000000","time":"2026-12-14 21:38:08","version":"1.0.0","fileId":"f1","fileType":"录音转写"})"},
        BuilderCase{
            "fileOtherType", [] { return file(kSignedIn, std::nullopt, QString("translation"), kNoExtra); },
            R"({"account":"13800000000","time":"2026-12-14 21:38:08","version":"1.0.0","fileType":"同声转译"})"},
        BuilderCase{
            "record", [] { return record(kSignedIn, QString("a"), "au", "OS1", "meeting", "SN", kNoExtra); },
            R"({"model":"OS1","sn":"SN","account":"a","time":"2026-12-14 21:38:08","audioId":"au","sceneMode":"meeting"})"},
        BuilderCase{
            "recordSettingNoPlatform",
            [] { return recordSetting(kSignedOut, "OS1", "SN", QString("au"), kNoExtra, false); },
            R"({"model":"OS1","sn":"SN","account":null,"time":"2026-12-14 21:38:08","audioId":"au","version":"1.0.0"})"},
        BuilderCase{
            "recordSetting", [] { return recordSetting(kSignedIn, "OS1", "SN", std::nullopt, kNoExtra, true); },
            R"({"model":"OS1","sn":"SN","account":"13800000000","time":"2026-12-14 21:38:08","platform":"linux","version":"1.0.0"})"},
        BuilderCase{"deviceWithoutAccount", [] { return device(kSignedIn, std::nullopt, "Ostra", "SN", kNoExtra); },
                    R"({"model":"Ostra","sn":"SN","time":"2026-12-14 21:38:08","platform":"linux","version":"1.0.0"})"},
        BuilderCase{
            "switchDeviceRemoved",
            [] {
                // The serial number after the switch is passed before the earlier one: "" becomes
                // `afterSn` and "SN1" becomes `beforeSn`, although the output lists `beforeSn`
                // first. An empty serial number is written as an empty string, not left out.
                return switchDevice(kSignedIn, QString("a"), "", "SN1", Json{{"reason", "设备SN1已被移除"}});
            },
            R"({"model":"os1","beforeSn":"SN1","afterSn":"","account":"a","time":"2026-12-14 21:38:08","platform":"linux","version":"1.0.0","reason":"设备SN1已被移除"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportBody, WrapsOneEventUnderTheHeader) {
    // The first and fifth values are empty on purpose: the app version and the device id must then
    // read "unknown". The last two, processor and memory, move into the nested `udp` object.
    const Json header = headerMap({"", "Debian 12 - 6.1", "1700000000000", "APPID12345", "", "wired", "cpu", "8.00GB"});
    EXPECT_EQ(header.dump(),
              R"({"platform":"linux","app_ver":"unknown","os_release":"Debian 12 - 6.1","client_ts":"1700000000000",)"
              R"("appid":"APPID12345","duid":"unknown","net_type":"wired","udp":{"cpu":"cpu","memory":"8.00GB"}})");
    // `event` itself writes only the id and the udmap; a sid, as in the end-to-end test, is added
    // by its caller.
    const Json e = event("FD2501001001", firstStartup(kSignedOut));
    EXPECT_EQ(
        reportBody(Json{{"h", 1}}, e).dump(),
        R"({"header":{"h":1},"body":[{"event":[{"id":"FD2501001001","udmap":{"time":"2026-12-14 21:38:08","version":"1.0.0"}}]}]})");
}

// Any started KiB counts in full: 1024 bytes give 1 and 1025 give 2, while 0 stays 0.
TEST(ReportRequest, SizeIsKibibytesRoundedUp) {
    for (const auto& [bytes, kib] :
         std::vector<std::pair<qint64, qint64>>{{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {4096, 4}})
        EXPECT_EQ(sizeKiB(bytes), kib) << bytes;
}

TEST(ReportRequest, QueryAndHeadersFollowTheHeaderMap) {
    // The size is already in KiB here and is written as decimal text; `sizeKiB` does the
    // conversion from bytes.
    const QueryParams query = reportQuery(2, "APPID12345");
    const QueryParams expected{{"product", "salog"}, {"size", "2"},           {"source", "daas"},
                               {"pv", "1.1"},        {"appid", "APPID12345"}, {"platform", "linux"}};
    EXPECT_EQ(query, expected);
    // A nested object becomes one header value in the form "{key: value, ...}" without quotes. CR
    // and LF are dropped from it, so "A\r\nB" gives "AB"; kept, they would end the header line
    // early and start another.
    const auto headers = reportHeaders(Json{{"platform", "linux"}, {"udp", {{"cpu", "A\r\nB"}, {"memory", "8GB"}}}});
    // Two keys give three headers because `Accept` is appended last. The count must hold before
    // the entries are read by index.
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0], (std::pair<QByteArray, QByteArray>{"platform", "linux"}));
    EXPECT_EQ(headers[1], (std::pair<QByteArray, QByteArray>{"udp", "{cpu: AB, memory: 8GB}"}));
    EXPECT_EQ(headers[2], (std::pair<QByteArray, QByteArray>{"Accept", "application/json"}));
}
