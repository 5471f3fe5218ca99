// The order result's readers and its conversion into transcript segments.

#include <gtest/gtest.h>

#include <limits>

#include "app/models/struct/ist_records.h"
#include "app/services/trans/trans_service.h"

namespace {

using Json = nlohmann::ordered_json;

// Each row reads one sentence on its own and checks two things: whether the read succeeds at all,
// and what it makes of "sc" and "si". The rest of the test covers the integer fields and the
// writer's exact output.
TEST(IstStruct, ReadersFollowTheServicesLooseTyping) {
    // When `reads` is false the whole sentence is refused, so `sc` and `si` are compared just for
    // the rows that read.
    struct Case {
        const char* name;
        Json sentence;
        bool reads;
        std::optional<double> sc;
        std::optional<qint64> si;
    };
    // The smallest sentence that reads: the noStartTime and noEndTime rows show that dropping
    // either key refuses it.
    const Json times{{"startTime", 1}, {"endTime", 2}};
    // Works on a copy of `times`, so no row can affect another; a key already there is replaced
    // and a new one is added at the end.
    const auto with = [&](Json extra) {
        Json s = times;
        for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
        return s;
    };
    // The two fields differ in strictness: an "sc" that is not a number fails the sentence, while
    // a bad "si" just comes back empty. A real "si" is cut toward zero, so 2.9 gives 2 and -2.9
    // gives -2, not -3.
    const std::vector<Case> cases{
        {"plain", with({{"sc", 0.5}, {"si", 3}}), true, 0.5, 3},
        {"scText", with({{"sc", "1.5"}}), true, 1.5, std::nullopt},
        {"scInteger", with({{"sc", 2}}), true, 2.0, std::nullopt},
        {"scUnreadable", with({{"sc", "x"}}), false, std::nullopt, std::nullopt},
        {"siText", with({{"si", "7"}}), true, std::nullopt, 7},
        {"siUnreadable", with({{"si", "abc"}}), true, std::nullopt, std::nullopt},
        {"siReal", with({{"si", 2.9}}), true, std::nullopt, 2},
        {"siNegativeReal", with({{"si", -2.9}}), true, std::nullopt, -2},
        {"siNull", with({{"si", nullptr}}), true, std::nullopt, std::nullopt},
        {"noStartTime", Json{{"endTime", 2}}, false, std::nullopt, std::nullopt},
        {"noEndTime", Json{{"startTime", 2}}, false, std::nullopt, std::nullopt},
        {"textStartTime", Json{{"startTime", "1"}, {"endTime", 2}}, false, std::nullopt, std::nullopt},
        // Times become whole milliseconds of a span: out of range or out of
        // order is refused, never converted.
        {"startTimeHuge", Json{{"startTime", 1e300}, {"endTime", 1e300}}, false, std::nullopt, std::nullopt},
        {"endTimeHuge", Json{{"startTime", 1}, {"endTime", 1e300}}, false, std::nullopt, std::nullopt},
        {"endTimeInfinite", Json{{"startTime", 1}, {"endTime", std::numeric_limits<double>::infinity()}}, false, std::nullopt, std::nullopt},
        {"startTimeNegative", Json{{"startTime", -1e300}, {"endTime", 2}}, false, std::nullopt, std::nullopt},
        {"startAfterEnd", Json{{"startTime", 3}, {"endTime", 2}}, false, std::nullopt, std::nullopt},
        {"startEqualsEnd", Json{{"startTime", 2.5}, {"endTime", 2.5}}, true, std::nullopt, std::nullopt},
        {"indexHuge", with({{"index", 1e300}}), false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = JsonRead::read<IstStructInfo>(c.sentence);
        // Has to be an ASSERT: on a mismatch the code below would call value() on a failed read.
        // The row's name is the only hint to which case broke.
        ASSERT_EQ(read.isOk(), c.reads) << c.name;
        if (!c.reads) continue;
        EXPECT_EQ(read.value().sc, c.sc) << c.name;
        EXPECT_EQ(read.value().si, c.si) << c.name;
    }
    // "index" and "layerCount" keep a number's integer part; the writer writes every key.
    const auto info = JsonRead::read<IstStructInfo>(with({{"index", 4.8}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info.value().index, 4);
    // Twelve keys come out although the input had three, because absent fields are written as null
    // rather than left out.
    EXPECT_EQ(info.value().toJson().size(), 12u);
    EXPECT_TRUE(info.value().toJson()["rlName"].is_null());
    // 2.5 layers read as 2, and the nested sentence goes through the same reader as the rows
    // above.
    const auto result = JsonRead::read<IstStruct>(Json{{"layerCount", 2.5}, {"datalist", Json::array({times})}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value().layerCount, 2);
    // Comparing the dumped text also pins the order of the keys, which ordered_json keeps as
    // inserted. The times went in as the integers 1 and 2 and come out as 1.0 and 2.0, since they
    // are held as doubles.
    EXPECT_EQ(result.value().toJson().dump(),
              R"({"issmooth":null,"issubtitles":null,"layerCount":2,"datalist":[{"sc":null,"si":null,"speaker":null,)"
              R"("index":null,"startTime":1.0,"rl":null,"rlName":null,"endTime":2.0,"content":null,"type":null,)"
              R"("imageUrl":null,"objectId":null}]})");
}

// A null `datalist` means the key is left out of the result altogether, which is different from an
// empty array.
struct AdapterCase {
    const char* name;
    Json datalist;
    QString jsonType;
    QString srcLanguage;
    // Each segment as its text, "|" between them; a line break is "\n".
    QString texts;
};

QString textsOf(const std::vector<tovmar::Segment>& segments) {
    QStringList out;
    for (const auto& s : segments) out << s.insert.value_or("<none>");
    return out.join('|');
}

// The default times have fractions so that a test can see them dropped: 10.9 must become 10 and
// 20.2 must become 20.
Json sentence(const Json& extra) {
    Json s{{"startTime", 10.9}, {"endTime", 20.2}};
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    return s;
}

// A change of "si" and a change of "rlName" each add a line break segment of their own. In
// roleAndGroupChange both change between "a" and "b", so two breaks stand between them; in
// groups112 the step from 1 to 2 adds one, and the two sentences of group 1 stay unbroken.
TEST(IstStruct, StructAdapterBreaksParagraphsAndFillsAttributes) {
    const std::vector<AdapterCase> cases{
        {"groups112",
         Json::array({sentence({{"si", 1}, {"content", "a"}}), sentence({{"si", 1}, {"content", "b"}}),
                      sentence({{"si", 2}, {"content", "c"}})}),
         "smooth", "cn", "a|b|\n|c"},
        {"roleAndGroupChange",
         Json::array({sentence({{"si", 1}, {"rlName", "A"}, {"content", "a"}}),
                      sentence({{"si", 2}, {"rlName", "B"}, {"content", "b"}})}),
         "smooth", "cn", "a|\n|\n|b"},
        {"roleChangeOnly",
         Json::array({sentence({{"si", 1}, {"rlName", "A"}, {"content", "a"}}),
                      sentence({{"si", 1}, {"rlName", "B"}, {"content", "b"}})}),
         "smooth", "cn", "a|\n|b"},
        // An absent group reads as "null", which differs from a present one.
        {"absentThenPresent", Json::array({sentence({{"content", "a"}}), sentence({{"si", 1}, {"content", "b"}})}),
         "smooth", "cn", "a|\n|b"},
        {"allAbsent", Json::array({sentence({{"content", "a"}}), sentence({{"content", "b"}})}), "smooth", "cn", "a|b"},
        {"noContent", Json::array({sentence({})}), "translation", "en", ""},
        {"noDatalist", nullptr, "smooth", "cn", ""},
    };
    for (const AdapterCase& c : cases) {
        quarn::ProjectInfo project;
        project.srcLanguage = c.srcLanguage;
        Json result = Json::object();
        // Setting the key just for a non-null list lets the noDatalist row test a result that
        // lacks it.
        if (!c.datalist.is_null()) result["datalist"] = c.datalist;
        const auto segments = TransService::_structAdapter(project, c.jsonType, IstStruct::fromJson(result));
        EXPECT_EQ(textsOf(segments), c.texts) << c.name;
    }
}

// The same two sentences are converted twice, first as a translation from "cn_uyghur" and then as
// a smooth text from "cn", to show which attributes depend on the type and the language.
TEST(IstStruct, StructAdapterAttributes) {
    quarn::ProjectInfo project;
    project.srcLanguage = QString("cn_uyghur");
    const Json result{
        {"datalist",
         Json::array({sentence({{"si", 1}, {"index", 3.7}, {"rl", "r1"}, {"rlName", "A"}, {"content", "x"}}),
                      sentence({{"si", 2}, {"content", "y"}})})}};
    const auto translation = TransService::_structAdapter(project, "translation", IstStruct::fromJson(result));
    // The three segments are sentence, break, sentence. "si" goes from 1 to 2, which gives the one
    // break; "rlName" going from "A" to absent adds no second. The indexing below relies on this
    // size.
    ASSERT_EQ(translation.size(), 3u);
    const auto& a = translation[0].attributes;
    EXPECT_EQ(a.shorthandStart, 10);  // fractions dropped
    EXPECT_EQ(a.shorthandEnd, 20);
    EXPECT_EQ(a.shorthandLanguage, QString("cn_uyghur"));
    // The index 3.7 loses its fraction and is kept as text, not as a number.
    EXPECT_EQ(a.custom, QString("3"));
    EXPECT_EQ(a.shorthandRoleId, QString("r1"));
    EXPECT_EQ(a.shorthandRole, QString("A"));
    // Set for a translation and absent for the smooth text below; the direction likewise is set
    // for "cn_uyghur" and absent for "cn".
    EXPECT_EQ(a.shorthandType, QString("1"));
    EXPECT_EQ(a.direction, QString("rtl"));
    EXPECT_TRUE(a.isFinal);
    // Comparing the whole segment proves that a break carries no times, role or language of the
    // sentences around it.
    EXPECT_EQ(translation[1], (tovmar::Segment{QString("\n"), tovmar::Attribute{.isFinal = true}}));
    EXPECT_FALSE(translation[2].attributes.custom.has_value());  // no index
    // In the stored form the value must stay a quoted string, so "3" and not a bare 3.
    EXPECT_EQ(tovmar::encodeTranscript({translation[0]}).find("\"shorthand-custom\":\"3\"") != std::string::npos, true);

    project.srcLanguage = QString("cn");
    const auto smooth = TransService::_structAdapter(project, "smooth", IstStruct::fromJson(result));
    EXPECT_FALSE(smooth[0].attributes.shorthandType.has_value());
    EXPECT_FALSE(smooth[0].attributes.direction.has_value());
}

}  // namespace
