// The reading rules of the service replies and the key order of the
// request records.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "app/models/member/feedback_records.h"
#include "app/models/member/member_data.h"
#include "app/models/struct/base_response.h"
#include "app/models/struct/cloud_records.h"
#include "app/models/struct/order_records.h"

using Json = nlohmann::ordered_json;

namespace {

// Reads text with one record's reader: an empty string when it fails, else
// a description that the case's check looks at through the callback.
struct ReaderCase {
    // Used as the suffix of the test's name, so it has to be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // Parsed before the reader sees it, so it has to be valid JSON even in a row that expects a
    // refusal: a syntax error would throw from Json::parse and fail the test instead of counting
    // as refused.
    const char* body;
    // The std::function hides the record type, which lets rows for member, order, agreement and
    // storage replies share one table.
    std::function<bool(const Json&)> reads;  // true when the reader accepts the body and the check holds
    // False would also fit a body that is read but fails its check. The refusal rows therefore
    // pass no check, so that only the reader's own verdict can make them false.
    bool accepted;
};

// T appears only inside the std::function parameter and a lambda gives nothing to deduce it from,
// so each row names it, as in reader<Member>(...). Without a check the default one accepts every
// value, and the result is just whether the read succeeded.
template <typename T>
std::function<bool(const Json&)> reader(std::function<bool(const T&)> check = [](const T&) { return true; }) {
    // The check is captured by copy because the returned function is stored in the table and runs
    // long after this call has ended.
    return [check](const Json& body) {
        const auto read = JsonRead::read<T>(body);
        // The order matters: value() is asked for only after isOk(), so a refused body gives false
        // and the check never runs.
        return read.isOk() && check(read.value());
    };
}

using Member = BaseResponse<MemberData>;
using Order = BaseIstResponse<OrderResultResponse>;

}  // namespace

class ReplyReader : public ::testing::TestWithParam<ReaderCase> {};

// A row passes when the reader's verdict equals accepted, so a body that is wrongly read fails the
// test just as one that is wrongly refused.
TEST_P(ReplyReader, AppliesTheReadingRules) {
    const ReaderCase& c = GetParam();
    EXPECT_EQ(c.reads(Json::parse(c.body)), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyReader,
    ::testing::Values(
        ReaderCase{"benefitsMissing", R"({"code":"000000","success":true,"desc":"","data":{"level":1}})",
                   reader<Member>([](const Member& m) {
                       // m.data is tested first because the later terms dereference it. Here only
                       // level is sent, and the other fields must take their resting values: an
                       // empty benefit list, no popup jump, an empty privilege name and an
                       // expireTime that is absent rather than zero.
                       return m.data && m.data->memberBenefits.empty() && !m.data->hasAst() && *m.data->level == 1 &&
                              !m.data->popVo.popJump && m.data->privilegeName.isEmpty() && !m.data->expireTime;
                   }),
                   true},
        ReaderCase{
            "astBenefit",
            R"({"code":"000000","success":true,"desc":"","data":{"memberBenefits":[{"benefitsCode":"x"},{"benefitsCode":"ast"}]}})",
            reader<Member>([](const Member& m) { return m.data->hasAst() && !m.data->level; }), true},
        ReaderCase{"nullData", R"({"code":"000000","success":true,"desc":"","data":null})",
                   reader<Member>([](const Member& m) { return !m.data && m.isSuccess(); }), true},
        ReaderCase{"nullDefaults", R"({"code":"1","success":false,"desc":"","data":{"remark":null,"startTime":null}})",
                   reader<Member>([](const Member& m) { return m.data->startTime == 0 && !m.isSuccess(); }), true},
        ReaderCase{"noSuccess", R"({"code":"000000","desc":"","data":{}})", reader<Member>(), false},
        ReaderCase{"codeNotText", R"({"code":0,"success":true,"desc":""})", reader<Member>(), false},
        ReaderCase{"levelAsText", R"({"code":"0","success":true,"desc":"","data":{"level":"1"}})", reader<Member>(),
                   false},
        ReaderCase{"levelAsFloat", R"({"code":"0","success":true,"desc":"","data":{"level":1.0}})", reader<Member>(),
                   false},
        ReaderCase{"benefitsNotList", R"({"code":"0","success":true,"desc":"","data":{"memberBenefits":{}}})",
                   reader<Member>(), false},
        ReaderCase{"dataNotObject", R"({"code":"0","success":true,"desc":"","data":"x"})", reader<Member>(), false},
        ReaderCase{"bodyIsList", R"([{"code":"000000"}])", reader<Member>(), false},
        ReaderCase{"bodyIsText", R"("000000")", reader<Member>(), false},
        ReaderCase{"orderNoTraceId", R"({"code":"000000","desc":"","biz":{}})", reader<Order>(), false},
        ReaderCase{"orderNullBiz", R"({"code":"300008","desc":"","biz":null,"traceId":"t"})",
                   reader<Order>([](const Order& o) { return !o.biz && o.code == "300008"; }), true},
        ReaderCase{"statusTwoPointZero",
                   R"({"code":"000000","desc":"","biz":{"status":2.0,"failType":3.9},"traceId":"t"})",
                   reader<Order>([](const Order& o) { return *o.biz->status == 2 && *o.biz->failType == 3; }), true},
        ReaderCase{"statusText", R"({"code":"000000","desc":"","biz":{"status":"2"},"traceId":"t"})", reader<Order>(),
                   false},
        // A number without a 64-bit integer part is refused, never converted.
        ReaderCase{"statusHuge", R"({"code":"000000","desc":"","biz":{"status":1e300},"traceId":"t"})",
                   reader<Order>(), false},
        ReaderCase{"failTypeHugeNegative", R"({"code":"000000","desc":"","biz":{"failType":-1e300},"traceId":"t"})",
                   reader<Order>(), false},
        ReaderCase{"statusLargestReal",
                   R"({"code":"000000","desc":"","biz":{"status":1.7976931348623157e308},"traceId":"t"})",
                   reader<Order>(), false},
        ReaderCase{"statusPastSignedRange",
                   R"({"code":"000000","desc":"","biz":{"status":9223372036854775808},"traceId":"t"})",
                   reader<Order>(), false},
        ReaderCase{"levelPastSignedRange",
                   R"({"code":"0","success":true,"desc":"","data":{"level":18446744073709551615}})", reader<Member>(),
                   false},
        ReaderCase{"statusLowestReal",
                   R"({"code":"000000","desc":"","biz":{"status":-9223372036854775808.0},"traceId":"t"})",
                   reader<Order>([](const Order& o) { return *o.biz->status == std::numeric_limits<qint64>::min(); }),
                   true},
        ReaderCase{"feedbackNoSuccess", R"({"code":"000000"})",
                   reader<MemberResponse>([](const MemberResponse& r) { return !r.success && r.desc.isEmpty(); }),
                   true},
        ReaderCase{"agreementValue", R"({"data":{"value":"<p>x</p>"}})",
                   reader<AgreementResponse>([](const AgreementResponse& a) { return a.value == "<p>x</p>"; }), true},
        ReaderCase{"agreementNoValue", R"({"data":{}})", reader<AgreementResponse>(), false},
        ReaderCase{"agreementNoData", R"({"code":"000000"})", reader<AgreementResponse>(), false},
        ReaderCase{"grantMissingKey", R"({"code":"000000","success":true,"desc":"","data":{"path":"p"}})",
                   reader<BaseResponse<AuthorizationResponse>>(), false},
        ReaderCase{"storageNoSid", R"({"code":"000000","desc":"","data":{"objectId":"o","etag":"e"}})",
                   reader<StorageBaseResponse<StorageResponseInfo>>(), false}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Returns the keys in the order they were written. This works because Json is ordered_json, which
// iterates in insertion order; the plain json type sorts its keys and would hide a change of
// order.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    // Only the key is used; the value is bound because items() yields pairs.
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace

// Default-built records are used on purpose: a key that was skipped while its field is unset would
// be missing from the list. Comparing whole vectors catches a lost, added or moved key alike, so a
// new field in a record also needs its place here.
TEST(RequestRecords, WriteEveryKeyInWireOrder) {
    // These keys happen to be in alphabetical order, unlike those of the two records below, so
    // here a sorted object would look the same.
    EXPECT_EQ(keysOf(FeedbackRequest{}.toJson()),
              (std::vector<std::string>{"content", "email", "hardwareType", "imei", "mergeParameters", "phone", "qq",
                                        "sn", "suggestType", "sysVersion", "userId", "username", "version"}));
    EXPECT_EQ(keysOf(UploadCallbackRequest{}.toJson()),
              (std::vector<std::string>{"cloudFileDTOS", "fileName", "fileType", "equipmentType", "privateType",
                                        "clientFileId", "desc", "location", "behaviorType", "displayType",
                                        "srclanguage", "translanguage", "transcribeState", "recordingMode"}));
    // Goes together with the key list above. operator[] on this temporary object would itself add
    // a null for a missing key, so the list proves that the key is written and this line proves
    // that its value is null.
    EXPECT_TRUE(UploadCallbackRequest{}.toJson()["translanguage"].is_null());

    // Only the name, one file and the language are set. Whatever else has a value in the text
    // below, such as orderFrom 6 or subtitleCount 14, comes from the record's own defaults.
    OrderCreateRequest order;
    order.orderName = "2026_12_14 13:38_内录";
    // The braces fill the members by position. The expected text shows where each lands: "a.opus"
    // as fileName, 10 as fileSize, 2000 as duration and "obj" as objectId.
    order.files.push_back({"a.opus", 10, 2000, "obj"});
    order.language = "cn";
    // Kept once so that the key order and the full text are checked on the same object.
    const Json written = order.toJson();
    // Checked apart from the full text below so that a moved or missing key shows up as a list
    // difference instead of somewhere in one long line.
    EXPECT_EQ(keysOf(written), (std::vector<std::string>{"orderType",
                                                         "orderName",
                                                         "orderFrom",
                                                         "audioSource",
                                                         "files",
                                                         "language",
                                                         "languageType",
                                                         "hotWords",
                                                         "hotWordId",
                                                         "candidate",
                                                         "roleNum",
                                                         "roleType",
                                                         "keyWords",
                                                         "subtitleCount",
                                                         "translateLanguage",
                                                         "needSms",
                                                         "smsPhone",
                                                         "outputType",
                                                         "professionalField",
                                                         "minSegNum",
                                                         "maxSegNum",
                                                         "segWeight",
                                                         "procType",
                                                         "featureIds",
                                                         "soundBearingObjectId",
                                                         "audioType",
                                                         "urlLink",
                                                         "soundBearingUrl",
                                                         "projectId",
                                                         "recordingMode",
                                                         "startTime",
                                                         "sn"}));
    // dump() without an indent writes compact text and leaves non-ASCII characters unescaped, so
    // the name stays readable. Comparing text pins what the key list cannot: numbers are written
    // as numbers, and unset fields as null rather than "" or 0. A changed default, say of
    // roleType, fails here.
    EXPECT_EQ(written.dump(),
              R"({"orderType":1,"orderName":"2026_12_14 13:38_内录","orderFrom":6,"audioSource":null,)"
              R"("files":[{"fileName":"a.opus","fileSize":10,"duration":2000,"objectId":"obj"}],"language":"cn",)"
              R"("languageType":null,"hotWords":null,"hotWordId":null,"candidate":null,"roleNum":null,"roleType":0,)"
              R"("keyWords":null,"subtitleCount":14,"translateLanguage":null,"needSms":null,"smsPhone":null,)"
              R"("outputType":1,"professionalField":null,"minSegNum":null,"maxSegNum":null,"segWeight":null,)"
              R"("procType":1,"featureIds":null,"soundBearingObjectId":null,"audioType":null,"urlLink":null,)"
              R"("soundBearingUrl":null,"projectId":null,"recordingMode":null,"startTime":null,"sn":null})");
}

// Guards the pair fromJson and toJson: a field added to only one of them would be lost or appear
// out of nowhere on the way back.
TEST(PayloadRecords, WriteBackWhatTheyRead) {
    // Each field has a value that a default would be unlikely to give, apart from the cases that
    // need one: remark is "" and must not turn into null, while validityDay is null and must not
    // turn into 0 or vanish.
    const Json member = Json::parse(
        R"({"expirationSoon":true,"expireTime":5,"isExpire":false,"level":2,"memberBenefits":[{"benefitsCode":"ast","benefitsName":"n","benefitsValue":"v","consumeRule":1,"consumeUnit":2,"restriction":"r"}],"popVo":{"haveMoreGift":true,"popInfo":"i","popJump":false,"popUrl":"u"},"privilegeName":"p","remark":"","startTime":3,"validityDay":null})");
    // ordered_json holds an object as a sequence of pairs, so equality needs the same key order as
    // well as the same values.
    EXPECT_EQ(MemberData::fromJson(member).toJson(), member);
}
