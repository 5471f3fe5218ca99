// The speech-language lists: loading and its failures (with the retry that
// reloads both), the rules the pickers rely on, the group prefixes, the
// label table, the shipped assets and the start-up step that loads them.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include "app/main/startup_sequence.h"
#include "app/models/language/trans_language.h"
#include "tests/support/await_task.h"

namespace {

// Checks how the process-wide TransLanguageUtil loads its two JSON lists and what it offers from
// them. A test either points the two asset paths at small files in a temporary folder or keeps the
// default paths, runs the load task to its end, then looks at the lists, the error text or the
// filtered views. Because the util is a singleton, the fixture resets it around each test. A reset
// also puts the default paths back, so custom paths have to be set after the reset and before the
// load.
constexpr const char* kGoodTranscribe =
    R"([{"code":"cn","i18n_key":"trans_language_cn","group":"chinese"},
        {"code":"en","i18n_key":"trans_language_en","group":"foreign","language_type":null}])";
// Together with the list above, this is about the least that loads: the transcription list needs a
// group beginning with "chinese", and the translation list needs one "src" entry and one of
// another group.
constexpr const char* kGoodTranslation =
    R"([{"code":"cn","i18n_key":"trans_language_cn","group":"src"},
        {"code":"en","i18n_key":"trans_language_en","group":"foreign"}])";

class TransLanguageTest : public ::testing::Test {
protected:
    // A successful load makes later calls do nothing, so a util left loaded by another test would
    // hide whatever this test sets up.
    void SetUp() override { util().resetForTesting(); }
    void TearDown() override { util().resetForTesting(); }
    static TransLanguageUtil& util() { return TransLanguageUtil::instance(); }

    // Points the util at files with these texts (null: no file).
    void useLists(const char* transcribe, const char* translation) {
        // The path is set even when no file is written, which is how the missing-asset cases come
        // about.
        util().transcribeAssetPath = write("transcribe.json", transcribe);
        util().translationAssetPath = write("translation.json", translation);
    }
    QString write(const QString& name, const char* text) {
        const QString path = m_dir.filePath(name);
        // The table test reuses the same two names for each case, so without the removal a null
        // text would find the previous case's file.
        QFile::remove(path);
        if (text) {
            QFile file(path);
            // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
            // has to return the path.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        return path;
    }
    static engine::Result<bool> initialize() { return awaitTask(util().initialize()); }

    QTemporaryDir m_dir;
};

TEST_F(TransLanguageTest, InitializeRefusesBrokenListsNamingTheAssetAndTheFault) {
    struct Case {
        const char* what;
        const char* transcribe;
        const char* translation;
        std::string error;  // a part of the error
        // True where the fault lies in the translation list: the transcription list is loaded
        // first and stays in place when the second one fails.
        bool transcribeKept;
    };
    // The first eight rows break the transcription list, the last four the translation list. The
    // expected errors name the shipped asset although the file read lies in the temporary folder.
    // An empty transcription list has no message of its own: it fails the rule that a "chinese"
    // group must exist.
    const std::vector<Case> cases{
        {"missing transcription asset", nullptr, kGoodTranslation,
         "assets/jsons/transcribe_language.json: cannot be read", false},
        {"not an array", R"({"code":"cn"})", kGoodTranslation,
         "assets/jsons/transcribe_language.json: is not a JSON array", false},
        {"not JSON", "[{", kGoodTranslation, "transcribe_language.json: is not JSON", false},
        {"non-string code", R"([{"code":1,"i18n_key":"k","group":"chinese"}])", kGoodTranslation,
         "transcribe_language.json: entry 0: \"code\" is not a string", false},
        {"missing group", R"([{"code":"cn","i18n_key":"k"}])", kGoodTranslation, "\"group\" is not a string", false},
        {"language type as text", R"([{"code":"cn","i18n_key":"k","group":"chinese","language_type":"1"}])",
         kGoodTranslation, "entry 0: \"language_type\" is not an integer", false},
        {"no Chinese entry", R"([{"code":"en","i18n_key":"k","group":"foreign"}])", kGoodTranslation,
         "transcribe_language.json: has no entry whose group begins with \"chinese\"", false},
        {"empty transcription list", "[]", kGoodTranslation, "begins with \"chinese\"", false},
        {"missing translation asset", kGoodTranscribe, nullptr,
         "assets/jsons/translation_language.json: cannot be read", true},
        {"translation entry not an object", kGoodTranscribe, "[1]",
         "translation_language.json: entry 0 is not an object", true},
        {"no src entry", kGoodTranscribe, R"([{"code":"en","i18n_key":"k","group":"foreign"}])",
         "translation_language.json: has no entry of the group \"src\"", true},
        {"only src entries", kGoodTranscribe, R"([{"code":"cn","i18n_key":"k","group":"src"}])",
         "translation_language.json: has no entry outside the group \"src\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the transcription list that an earlier case may have kept, and must come before
        // useLists, since it also resets the paths.
        util().resetForTesting();
        useLists(c.transcribe, c.translation);
        const auto result = initialize();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
        EXPECT_FALSE(util().initialized);
        EXPECT_TRUE(util().translationLanguages.empty());
        // The two sides are opposites: a kept list is not empty, so transcribeKept true expects
        // empty() to be false.
        EXPECT_EQ(util().transcribeLanguages.empty(), !c.transcribeKept);
    }
}

TEST_F(TransLanguageTest, AFailedLoadIsRetriedAndTheRetryReloadsBothLists) {
    // Entry 0 is a number and not an object, so the load fails only after the transcription list
    // has been accepted.
    useLists(kGoodTranscribe, "[2]");
    ASSERT_FALSE(initialize());
    ASSERT_EQ(util().transcribeLanguages.size(), 2u) << "the transcription list loaded before the failure";

    // Both files change; the retry reads both again.
    write("transcribe.json", R"([{"code":"cn","i18n_key":"trans_language_cn","group":"chinese"}])");
    write("translation.json", kGoodTranslation);
    ASSERT_TRUE(initialize());
    EXPECT_TRUE(util().initialized);
    // The count falls from 2 to 1, which shows that the retry replaced the list: keeping the old
    // one would give 2 and appending would give 3.
    EXPECT_EQ(util().transcribeLanguages.size(), 1u);
    EXPECT_EQ(util().translationLanguages.size(), 2u);

    // Loaded once: a later call changes nothing, even with broken files.
    write("transcribe.json", "broken");
    // Succeeds because the file is not read again; reading "broken" would be an error.
    EXPECT_TRUE(initialize());
    EXPECT_EQ(util().transcribeLanguages.size(), 1u);
}

TEST_F(TransLanguageTest, EntriesBecomeLanguagesWithDisplayLabelsAndGroupPrefixes) {
    // The groups are chosen to tell a prefix match from an exact one: "chinese_dialect" and
    // "foreignish" must be found by their beginnings. The group "other" fits no picker, yet its
    // entry stays in the full list of six.
    useLists(R"([{"code":"cn","i18n_key":"trans_language_cn","group":"chinese","language_type":null},
                 {"code":"cn","i18n_key":"trans_language_cn_or_en","group":"chinese","language_type":1},
                 {"code":"yue","i18n_key":"trans_language_cantonese","group":"chinese_dialect"},
                 {"code":"xx","i18n_key":"some_unknown_key","group":"foreignish"},
                 {"code":"ug","i18n_key":"trans_language_wei_wu_er","group":"ethnic"},
                 {"code":"zz","i18n_key":"trans_language_en","group":"other"}])",
             R"([{"code":"cn","i18n_key":"trans_language_cn","group":"src"},
                 {"code":"en","i18n_key":"trans_language_en","group":"srcX"},
                 {"code":"ja","i18n_key":"trans_language_ja","group":"foreign"},
                 {"code":"cn2","i18n_key":"trans_language_cn","group":"src"}])");
    ASSERT_TRUE(initialize());
    const auto& list = util().transcribeLanguages;
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0], (TransLanguage{"cn", "普通话", "chinese", std::nullopt}));
    EXPECT_EQ(list[1], (TransLanguage{"cn", "中英混说", "chinese", 1}));
    EXPECT_EQ(list[3].label, "some_unknown_key") << "a key the table lacks is kept as it is";

    // Keeps order and duplicates, so the comparisons below also check that filtering preserves the
    // order of the file.
    const auto codes = [](const std::vector<TransLanguage>& l) {
        std::vector<QString> out;
        for (const auto& language : l) out.push_back(language.code);
        return out;
    };
    EXPECT_EQ(codes(util().getChineseTransLanguages()), (std::vector<QString>{"cn", "cn", "yue"}));
    EXPECT_EQ(codes(util().getForeignTransLanguages()), (std::vector<QString>{"xx"}));
    EXPECT_EQ(codes(util().getEthnicTransLanguages()), (std::vector<QString>{"ug"}));
    // Here the group is compared as a whole: "cn" and "cn2" are left out for being exactly "src",
    // while the longer "srcX" passes.
    EXPECT_EQ(codes(util().getTargetTransLanguages()), (std::vector<QString>{"en", "ja"}))
        << "\"srcX\" is offered, \"src\" itself is not";
    ASSERT_TRUE(util().getSrcTransLanguage());
    EXPECT_EQ(util().getSrcTransLanguage()->code, "cn") << "the first \"src\" entry";

    // The output uses "label" and "languageType" in place of the asset's "i18n_key" and
    // "language_type". Without a language type the key is left out altogether, not written as
    // null, as the next check shows.
    EXPECT_EQ(list[1].toJson().dump(), R"({"code":"cn","label":"中英混说","group":"chinese","languageType":1})");
    EXPECT_EQ(list[0].toJson().dump(), R"({"code":"cn","label":"普通话","group":"chinese"})");
}

TEST_F(TransLanguageTest, TheLabelTableHasEveryKeyAndKeepsUnknownOnes) {
    // Seven keys with their labels, then inputs that are not keys and come back unchanged, such as
    // a text that is already a label.
    const std::vector<std::pair<QString, QString>> table{{"trans_language_cn", "普通话"},
                                                         {"trans_language_cn_or_en", "中英混说"},
                                                         {"trans_language_dong_bei", "东北话"},
                                                         {"trans_language_gansu", "甘肃话"},
                                                         {"trans_language_it", "意大利语"},
                                                         {"trans_language_xizang", "藏语"},
                                                         {"trans_language_wei_wu_er", "维吾尔语"},
                                                         {"普通话", "普通话"},
                                                         {"", ""}};
    for (const auto& [key, label] : table)
        EXPECT_EQ(TransLanguageUtil::getLocalizedLabel(key), label) << key.toStdString();
}

TEST_F(TransLanguageTest, TheShippedAssetsFollowTheRules) {
    // No useLists call here, so the default paths left by the reset in SetUp are the ones loaded.
    ASSERT_TRUE(initialize()) << "the compiled-in lists load";
    const auto chinese = util().getChineseTransLanguages();
    ASSERT_FALSE(chinese.empty());
    EXPECT_EQ(chinese.front().code, "cn");
    EXPECT_FALSE(util().getForeignTransLanguages().empty());
    EXPECT_FALSE(util().getEthnicTransLanguages().empty());
    ASSERT_TRUE(util().getSrcTransLanguage());
    EXPECT_FALSE(util().getTargetTransLanguages().empty());

    // Two transcription entries share a code and differ by language type.
    bool shared = false;
    const auto& list = util().transcribeLanguages;
    // Compares each pair once. A pair such as "cn" without a type and "cn" with type 1 counts, so
    // a code alone does not identify a transcription entry.
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j)
            shared |= list[i].code == list[j].code && list[i].languageType != list[j].languageType;
    EXPECT_TRUE(shared);
    // Every label is a display label: no key left unresolved.
    for (const auto* l : {&util().transcribeLanguages, &util().translationLanguages})
        for (const auto& language : *l)
            EXPECT_FALSE(language.label.startsWith("trans_language_")) << language.label.toStdString();
    // Every entry a transcription picker shows sits under one of its tabs.
    for (const auto& language : list)
        EXPECT_TRUE(language.group.startsWith("chinese") || language.group.startsWith("foreign") ||
                    language.group.startsWith("ethnic"))
            << language.code.toStdString();
}

TEST_F(TransLanguageTest, TheStartUpStepLoadsTheListsAndFailsOnABrokenOne) {
    // Picks the one step by its name, so that the sequences below run nothing else of the
    // start-up.
    std::optional<StartupStep> step;
    for (auto& s : StartupSequence::standardSteps())
        if (s.name == "speechLanguages") step = s;
    ASSERT_TRUE(step);
    useLists(kGoodTranscribe, "{}");
    const auto failed = awaitTask(StartupSequence({*step}).run());
    ASSERT_FALSE(failed);
    // The sequence puts the step's name in front of the util's own error, so the message tells
    // both which step and which asset failed.
    EXPECT_EQ(failed.error(), "speechLanguages: assets/jsons/translation_language.json: is not a JSON array");

    // Brings back the default paths; with the "{}" list still in place the second run would fail
    // as well.
    util().resetForTesting();
    ASSERT_TRUE(awaitTask(StartupSequence({*step}).run()));
    EXPECT_TRUE(util().initialized);
}

}  // namespace
