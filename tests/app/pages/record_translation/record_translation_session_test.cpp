// The live translation session against the real parts: the translation
// card starts it, the host records a tone from the private PulseAudio
// server, the cloud simulator's speech service answers with recognition
// and translation results, and the save leaves both transcripts, the
// records and the project fields behind; the language pair and its
// direction, the messages that are no results, and the ends.
#include <QFile>

#include <gtest/gtest.h>

#include "app/components/buttons.h"
#include "app/framework/task.h"
#include "app/utils/package_util.h"
#include "tests/app/pages/record_translation/translation_fixture.h"

namespace record_translation {
namespace {

// A file that can't be opened reads as empty text. That differs from a saved empty list, which is
// "[]", so a missing file fails the comparisons below.
std::string readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// Searches from the back, so repeated events give the newest one. The pointer leads into the
// caller's vector: keep that vector in a local variable, as the tests do, and not a temporary.
// Null means the event was never reported.
const UsageEvent* lastEvent(const std::vector<UsageEvent>& events, const std::string& id) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

// Builds a translation message. Type 0 is a final result and 1 an interim one; an absent dst
// stands for a message without a translation, and an end of "1" closes the paragraph.
AstResultResponse translated(qint64 type, std::optional<QString> dst, std::optional<QString> end = std::nullopt) {
    AstResultResponse r;
    r.type = type;
    r.bg = 0;
    r.ed = 40;
    r.dst = std::move(dst);
    r.src = QStringLiteral("src");
    r.isParagraphEnd = std::move(end);
    return r;
}

// The request a session of a project with these languages makes.
class RequestProbe : public RecordTranslationLogic {
public:
    // The using lines make inherited steps callable from the tests, which can then feed results
    // and end a socket by hand, with no recording and no speech service.
    RequestProbe() : RecordTranslationLogic(QVariantList{1, true, "meeting"}) {}
    using RecordTranslationLogic::finalizeTrailingIntermediate;
    using RecordTranslationLogic::speechRequest;
    using RecordTranslationLogic::splitParagraph;
};

// The source column's counterpart of translated(): one result with a single word. The mark "g" in
// wp closes the paragraph, where the translation uses isParagraphEnd.
AstResultResponse recognised(qint64 type, const QString& words, bool paragraphEnd = false) {
    AstResultResponse r;
    r.type = type;
    r.bg = 0;
    r.ed = 40;
    AstStructCwResponse word;
    word.w = words;
    word.wp = paragraphEnd ? QStringLiteral("g") : QString();
    r.ws = std::vector<AstStructWsResponse>{{{word}}};
    return r;
}

// The rows a stored list shows: its pieces' text read back from the JSON
// it is saved as, split at its line ends (the views show no empty rows).
QStringList storedLines(const tovmar::SegmentList& pieces) {
    // Going through the saved form checks what a reader of the file would get, not just what is in
    // memory.
    const auto decoded = tovmar::decodeTranscript(tovmar::encodeTranscript(pieces.toVector()));
    QString text;
    // A failed decoding leaves the text empty and so gives no rows, which the row counts in the
    // tests catch.
    if (decoded.isOk())
        for (const auto& piece : decoded.value()) text += piece.insert.value_or(QString());
    // Pieces are joined before the split, so a row may span several pieces: " One" and " two\n"
    // give the one row " One two".
    return text.split(u'\n', Qt::SkipEmptyParts);
}

TEST(RecordTranslationRules, TheRequestFollowsTheProjectsLanguages) {
    struct Case {
        std::optional<QString> source, target;
        std::string body;
    };
    // The request is compared as text, so the order of the keys counts as well as their values.
    // The parts shared by the cases are kept here, and only the languages and language_type vary.
    const std::string tail =
        R"("eng_seg_max":120,"eng_seg_min":20,"eng_seg_weight":0.02,"use_tts":true,"tts_speed":50,)"
        R"("tts_volume":50,"tts_pitch":50,)";
    const std::string options = R"("trans_type":"normal","trans_strategy":2,"trans_need_split_paragraph":true}})";
    const std::string head = R"({"params":{"lang":)";
    // The type follows the pair: cn to en gives 4, en to cn gives 3, and ja to cn gives 0. Without
    // stored languages lang falls back to "cn", but the type is 0, not 4, and target_lang is left
    // out altogether.
    const std::vector<Case> cases{
        {"cn", "en",
         head + R"("cn","audio_encode":"opus-wb","samplerate":16000,"language_type":4,)" + tail +
             R"("target_lang":"en",)" + options},
        {"en", "cn",
         head + R"("en","audio_encode":"opus-wb","samplerate":16000,"language_type":3,)" + tail +
             R"("target_lang":"cn",)" + options},
        {"ja", "cn",
         head + R"("ja","audio_encode":"opus-wb","samplerate":16000,"language_type":0,)" + tail +
             R"("target_lang":"cn",)" + options},
        {std::nullopt, std::nullopt,
         head + R"("cn","audio_encode":"opus-wb","samplerate":16000,"language_type":0,)" + tail + options},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.value_or("absent").toStdString());
        RequestProbe probe;
        quarn::ProjectInfo project;
        project.srcLanguage = c.source;
        project.transLanguage = c.target;
        // The request reads its languages from the project's record, so setting that is enough; no
        // page or picker takes part.
        probe.state.projectInfo = project;
        const auto request = probe.speechRequest();
        EXPECT_EQ(astRequestBody(request.params, request.translation).dump(), c.body);
    }
}

TEST(RecordTranslationRules, TranslationResultsKeepTheirTextSpaceAndLineFeed) {
    using Kind = RecordTranslationLogic::Kind;
    // Two independent rules: a final result gets a space in front, and a paragraph end gets a line
    // feed behind. So final "Hi" with "1" becomes " Hi\n", with "0" it is " Hi", and an interim
    // with "1" is "Hi\n" without the space.
    EXPECT_EQ(RecordTranslationLogic::convertKivStruct2TovStruct(translated(0, "Hi", "1"), Kind::translation).insert,
              " Hi\n");
    EXPECT_EQ(RecordTranslationLogic::convertKivStruct2TovStruct(translated(0, "Hi", "0"), Kind::translation).insert,
              " Hi");
    EXPECT_EQ(RecordTranslationLogic::convertKivStruct2TovStruct(translated(1, "Hi", "1"), Kind::translation).insert,
              "Hi\n");
    // The conversion throws when there is no translation; in a running session such a message is
    // dropped and logged instead of reaching a list.
    EXPECT_THROW(RecordTranslationLogic::convertKivStruct2TovStruct(translated(0, std::nullopt), Kind::translation),
                 std::exception);

    RecordTranslationLogic logic(QVariantList{1, true, "meeting"});
    // "a" is replaced by "ab", and that by the final "abc"; "d" then finds a final piece at the
    // end and is added behind it, which leaves two pieces.
    logic.handleAstTranslationStructEvent(translated(1, "a"), "en");
    logic.handleAstTranslationStructEvent(translated(1, "ab"), "en");
    logic.handleAstTranslationStructEvent(translated(0, "abc", "1"), "en");
    logic.handleAstTranslationStructEvent(translated(1, "d"), "en");
    ASSERT_EQ(logic.state.translationSegments.size(), 2u) << "interims replace each other, finals stay";
    EXPECT_EQ(logic.state.translationSegments[0].insert, " abc\n");
    EXPECT_TRUE(logic.state.translationSegments[0].attributes.isFinal);
    EXPECT_EQ(logic.state.translationSegments[0].attributes.shorthandLanguage, "en");
    EXPECT_EQ(logic.state.translationSegments[0].attributes.color, "#00040A");
    EXPECT_FALSE(logic.state.translationSegments[1].attributes.isFinal);
    // Translation results must not touch the recognised text: the two columns are separate lists.
    EXPECT_TRUE(logic.state.segments.empty()) << "the source list is its own";
}

TEST(RecordTranslationRules, ASocketChangeKeepsTheTranslationsApart) {
    RequestProbe logic;
    // Each round stands for one socket: a final piece, an open interim, then the close. Were the
    // interim left open, the first result of the next socket would replace it and "two" would be
    // lost.
    for (int socket = 0; socket < 2; ++socket) {
        logic.handleAstTranslationStructEvent(translated(0, "One"), "en");
        logic.handleAstTranslationStructEvent(translated(1, "two"), "en");
        logic.finalizeTrailingIntermediate();
    }
    QString text;
    for (const auto& piece : logic.state.translationSegments) {
        EXPECT_TRUE(piece.attributes.isFinal);
        text += piece.insert.value_or(QString());
    }
    // The final "One" became " One" with no line end. The open "two" became " two\n" at the close,
    // so it gained both the space and the line feed, and the next socket starts on a new row.
    EXPECT_EQ(text, " One two\n One two\n");
}

// What ends a socket while a piece of each column is open: a pause or a
// reconnect (the socket closes), a language change (it closes and the
// paragraph splits). Each piece keeps a line of its own in both columns,
// so every translation line stays beside its original in the saved lists.
struct SocketEnd {
    const char* name;
    bool splits;            // a language change
    bool translationFinal;  // the translation's last piece was final already, without a line end
    QString translation;    // the saved translation's text
};
// GoogleTest finds this by its name and prints the case's name in messages instead of the struct's
// bytes.
void PrintTo(const SocketEnd& c, std::ostream* os) { *os << c.name; }
class TranslationSocketEndTest : public ::testing::TestWithParam<SocketEnd> {};

TEST_P(TranslationSocketEndTest, EachPieceKeepsItsLineBesideItsOriginal) {
    const SocketEnd& c = GetParam();
    RequestProbe logic;
    // Socket 0 closes a paragraph in both columns with a0 and A0, then leaves b0 and B0 open when
    // it ends. Three rounds show that text from one socket neither joins nor replaces that of the
    // next.
    for (int socket = 0; socket < 3; ++socket) {
        const QString n = QString::number(socket);
        logic.handleAstTranscribeStructEvent(recognised(0, "a" + n, true), "cn");
        logic.handleAstTranslationStructEvent(translated(0, "A" + n, "1"), "en");
        logic.handleAstTranscribeStructEvent(recognised(1, "b" + n), "cn");
        // With translationFinal the piece is already final as " B0" but has no line feed, so
        // turning interims final is not enough to end its row.
        logic.handleAstTranslationStructEvent(translated(c.translationFinal ? 0 : 1, "B" + n), "en");
        // The trailing pieces are made final first and the paragraph is split after that, the
        // order in which a language change is played here.
        logic.finalizeTrailingIntermediate();
        if (c.splits) logic.splitParagraph();
    }
    QString text;
    for (const auto& piece : logic.state.translationSegments) {
        EXPECT_TRUE(piece.attributes.isFinal);
        text += piece.insert.value_or(QString());
    }
    EXPECT_EQ(text, c.translation);
    const QStringList original = storedLines(logic.state.segments);
    const QStringList translation = storedLines(logic.state.translationSegments);
    // Three sockets with two pieces each make six rows. Both sizes are asserted because the loop
    // below uses one index for both lists.
    ASSERT_EQ(translation.size(), 6) << text.toStdString();
    ASSERT_EQ(original.size(), translation.size());
    // The words are chosen so that original and translation differ only in case and spaces: " A0"
    // and "a0" match once trimmed and lowered. A row out of step would pair, say, b0 with A1 and
    // fail.
    for (int i = 0; i < translation.size(); ++i)
        EXPECT_EQ(translation[i].trimmed().toLower(), original[i].trimmed().toLower()) << "line " << i;
}

// The expected text is the same for all three cases: how a socket ends must not show in the saved
// rows. The last argument turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Ends, TranslationSocketEndTest,
    ::testing::Values(SocketEnd{"PauseOrReconnect", false, false, " A0\n B0\n A1\n B1\n A2\n B2\n"},
                      SocketEnd{"LanguageChange", true, false, " A0\n B0\n A1\n B1\n A2\n B2\n"},
                      SocketEnd{"LanguageChangeAfterAFinal", true, true, " A0\n B0\n A1\n B1\n A2\n B2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranslationTest, LiveTranslationFromTheCardToBothSavedTranscripts) {
    auto* s = startTranslation(true);
    ASSERT_NE(s, nullptr);
    const auto bodies = astBodies();
    ASSERT_EQ(bodies.size(), 1u) << "one session: the picker's first report keeps it";
    EXPECT_EQ(bodies[0],
              R"({"params":{"lang":"cn","audio_encode":"opus-wb","samplerate":16000,"language_type":4,)"
              R"("eng_seg_max":120,"eng_seg_min":20,"eng_seg_weight":0.02,"use_tts":true,"tts_speed":50,)"
              R"("tts_volume":50,"tts_pitch":50,"target_lang":"en","trans_type":"normal","trans_strategy":2,)"
              R"("trans_need_split_paragraph":true}})");
    playTone(4.0);
    ASSERT_TRUE(waitTone());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Waits for a final translation, since an interim alone would not show the finished
            // form checked below.
            const auto& t = s->state.translationSegments;
            return std::count_if(t.begin(), t.end(), [](const auto& p) { return p.attributes.isFinal; }) >= 1;
        },
        10000));
    // Frozen by a pause, so the saved lists can be compared with them.
    awaitTask(s->onRestoreClick());
    // No more results can arrive once the socket is closed, so the copies taken next stay equal to
    // what is saved.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().openNow() == 0; }, 5000));
    const auto source = s->state.segments.toVector();
    const auto translation = s->state.translationSegments.toVector();
    ASSERT_GE(source.size(), 2u);
    for (const auto& p : source) EXPECT_EQ(p.attributes.shorthandLanguage, "cn");
    for (const auto& p : translation) {
        EXPECT_EQ(p.attributes.shorthandLanguage, "en");
        EXPECT_TRUE(p.attributes.isFinal) << "the pause turned the trailing interim final";
    }
    EXPECT_EQ(translation.front().insert, QStringLiteral(" 译w3\n")) << "a final: a space before, a line feed after";
    // Screen and copies agree.
    ASSERT_EQ(s->translationLogic()->state().segmentList().size(), translation.size());
    // The session's state and the views' logic keep separate lists; both must have the same number
    // of pieces, and the translations are also compared one by one.
    ASSERT_EQ(s->transcribeLogic()->state().segmentList().size(), source.size());
    for (size_t i = 0; i < translation.size(); ++i)
        EXPECT_EQ(s->translationLogic()->state().segmentList()[i].insert, translation[i].insert);

    // The id is read while the session is still there; after the return home only the copies and
    // this id are used.
    const std::int64_t id = translationProjectId();
    fw::startTask(s->onEndClick(QStringLiteral("FD2505002002")), "test");
    ASSERT_TRUE(waitHome());
    settle();
    const auto project = this->project(id);
    ASSERT_TRUE(project);
    EXPECT_TRUE(project->complete);
    // The summary is made from the recognised text alone, not from the translation.
    EXPECT_EQ(project->summary, live::transcriptSummary(source));
    const auto list = files(id);
    // Four files belong to a saved session, and the two transcripts are among them, found by the
    // ends of their names.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(readText(fileOf(list, "_ast_original.json")), tovmar::encodeTranscript(source));
    EXPECT_EQ(readText(fileOf(list, "_ast_translation.json")), tovmar::encodeTranscript(translation));
    for (const auto& f : list) {
        // Every file record carries the project's duration, the transcripts too, although they
        // hold no sound.
        EXPECT_EQ(f.duration, project->duration) << f.filePath.toStdString();
        if (f.filePath.endsWith("_ast_translation.json")) {
            EXPECT_EQ(f.jsonType, "ast_translation");
        }
    }
    const auto events = usage->events();
    EXPECT_EQ(countOf(eventIds(), "FD2505002001"), 1);
    const UsageEvent* saved = lastEvent(events, "FD2505002002");
    ASSERT_NE(saved, nullptr);
    // The event names the method in Chinese: with the live text on it is transcription with
    // translation, and with it off another label is sent.
    EXPECT_EQ(saved->udmap["transcriptionMethod"], "实时转写翻译");
    EXPECT_EQ(saved->udmap["sceneMode"], "会议模式");
    EXPECT_TRUE(logLines("译w").isEmpty()) << "no downstream text in the log";
    EXPECT_TRUE(sim().speech().violations().empty());
}

TEST_F(TranslationTest, LiveTranslationOffWritesEmptyListsAndOpensNoSession) {
    auto* s = startTranslation(false, {}, "en", "media");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(waitPcm(6400));
    // Stands in for the picker: the state is set first, because changeLanguage() takes the new
    // pair from the logic it is given.
    logic()->state.otherLanguageCode.set("ja");
    awaitTask(s->changeLanguage(logic()));
    const std::int64_t id = translationProjectId();
    EXPECT_EQ(project(id)->transLanguage, "ja") << "the pair is stored";
    fw::startTask(s->onEndClick(QStringLiteral("FD2505002002")), "test");
    ASSERT_TRUE(waitHome());
    // The count covers the language change as well: with the text off it stores the pair and opens
    // nothing.
    EXPECT_EQ(astRequests(), 0) << "no speech session at all";
    const auto list = files(id);
    ASSERT_EQ(list.size(), 4u);
    // Empty lists are still written as files, so a session without text leaves the same four files
    // as one with it.
    EXPECT_EQ(readText(fileOf(list, "_ast_original.json")), "[]");
    EXPECT_EQ(readText(fileOf(list, "_ast_translation.json")), "[]");
    // With no pieces to summarise, a fixed text saying there is no transcript is stored.
    EXPECT_EQ(project(id)->summary, "暂无转写");
    const auto events = usage->events();
    const UsageEvent* saved = lastEvent(events, "FD2505002002");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->udmap["transcriptionMethod"], "无转写");
    EXPECT_EQ(saved->udmap["sceneMode"], "音视频模式") << "the session's own mode";
}

TEST_F(TranslationTest, LiveTranslationAFlipSwapsThePairWithOneSessionOpen) {
    auto* s = startTranslation(true);
    ASSERT_NE(s, nullptr);
    // Reads the events afresh at each call, so it can be used before the switch and inside the
    // waits after it.
    auto languageEvents = [&] {
        std::vector<Json> out;
        for (const auto& e : usage->events())
            if (e.id == "FD2505005001") out.push_back(e.udmap);
        return out;
    };
    ASSERT_EQ(languageEvents().size(), 1u) << "the picker's report on appearance";
    // Gives an unwanted second socket time to appear. connections() also holds the closed ones, so
    // a quick close and reopen would be counted.
    settle(500);
    EXPECT_EQ(sim().speech().connections().size(), 1u) << "the report names the session's own pair: no new socket";
    EXPECT_FALSE(languageEvents()[0].contains("platform"));
    EXPECT_FALSE(languageEvents()[0].contains("audioId"));

    auto* flip = translationPage()->findChild<CorvaneIconButton*>("record_translation_page__translation_check_btn");
    ASSERT_NE(flip, nullptr);
    click(flip->button());
    ASSERT_TRUE(QTest::qWaitFor([&] { return languageEvents().size() == 2u; }, 5000)) << "placed anew, reported again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().openNow() == 1; }, 10000));
    // Lets any delayed reconnect on the fake clock come due before the sessions are counted.
    clock.advance(3000);
    settle(500);
    EXPECT_EQ(sim().speech().openNow(), 1);
    // The peak over the whole test, not the present number: it would show an overlap that was
    // already over when openNow() is read.
    EXPECT_LE(sim().speech().openAtMost(), 1) << "never two sessions open";
    const auto conns = sim().speech().connections();
    // The last connection is the one made after the switch. The first pair, cn to en with type 4,
    // must have become en to cn with type 3.
    const Json last = Json::parse(conns.back().body);
    EXPECT_EQ(last["params"]["lang"], "en");
    EXPECT_EQ(last["params"]["language_type"], 3);
    EXPECT_EQ(last["params"]["target_lang"], "cn");
    // The new pair must be in the database too, not only in the request, since the request is
    // built from the project's languages.
    const auto project = this->project(translationProjectId());
    EXPECT_EQ(project->srcLanguage, "en");
    EXPECT_EQ(project->transLanguage, "cn");

    playTone(3.0);
    ASSERT_TRUE(waitTone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->state.translationSegments.empty(); }, 10000));
    // New pieces carry the languages as they are after the switch, each column its own side of the
    // pair.
    EXPECT_EQ(s->state.segments.back().attributes.shorthandLanguage, "en");
    EXPECT_EQ(s->state.translationSegments.back().attributes.shorthandLanguage, "cn");
    EXPECT_TRUE(sim().speech().violations().empty());
}

// Each toggle reports its own event once, in its own form: the pause and
// the resume as recording reports in the session's mode, the unmute and the
// mute as setting reports.
TEST_F(TranslationTest, LiveTranslationPauseResumeUnmuteAndMuteReportTheirEvents) {
    auto* s = startTranslation(true);
    ASSERT_NE(s, nullptr);
    // act starts the toggle, done tells when the session has reached the new state, event is the
    // one report expected, and setting picks which of the two forms it must have.
    struct Step {
        const char* what;
        std::function<QCoro::Task<void>()> act;
        std::string event;
        bool setting;
        std::function<bool()> done;
    };
    // The order matters, as each step starts from the state the one before it left. A session
    // begins recording and muted, so pause comes before resume and unmute before mute.
    const std::vector<Step> steps{
        {"pause", [s] { return s->onRestoreClick(); }, "FD2505002003", false,
         [this, s] { return !s->state.isRecording() && sim().speech().openNow() == 0; }},
        {"resume", [s] { return s->onRestoreClick(); }, "FD2505002004", false,
         [this, s] { return s->state.isRecording() && sim().speech().openNow() == 1; }},
        {"unmute", [s] { return s->onMuteClick(); }, "FD2505007001", true, [s] { return !s->state.isMute(); }},
        {"mute", [s] { return s->onMuteClick(); }, "FD2505007002", true, [s] { return s->state.isMute(); }},
    };
    const std::vector<std::string> ids{"FD2505002003", "FD2505002004", "FD2505007001", "FD2505007002"};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The counts are compared with those before the step, so reports from earlier steps don't
        // matter.
        const auto before = eventIds();
        awaitTask(step.act());
        EXPECT_TRUE(QTest::qWaitFor(step.done, 5000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return countOf(eventIds(), step.event) == countOf(before, step.event) + 1; }, 5000));
        // A wrong or doubled report may come late; only after this pause are the other three
        // events checked for being unchanged.
        settle(200);
        for (const auto& other : ids)
            if (other != step.event) {
                EXPECT_EQ(countOf(eventIds(), other), countOf(before, other)) << other;
            }
        const auto events = usage->events();
        const UsageEvent* e = lastEvent(events, step.event);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->udmap.contains("audioId"));
        // Setting reports name the platform and no scene; recording reports name the scene and no
        // platform. Both carry the audio's id.
        if (step.setting) {
            EXPECT_EQ(e->udmap.value("platform", ""), PlatformUtil::kPlatformName);
            EXPECT_FALSE(e->udmap.contains("sceneMode"));
        } else {
            EXPECT_EQ(e->udmap.value("sceneMode", ""), "会议模式") << "the session's own mode";
            EXPECT_FALSE(e->udmap.contains("platform"));
        }
    }
    // One line for each toggle over the whole test shows that no click was handled twice.
    EXPECT_EQ(logLines("recorder is pause...").size(), 1);
    EXPECT_EQ(logLines("recorder is resume...").size(), 1);
    EXPECT_EQ(logLines("关闭静音").size(), 1);
    EXPECT_EQ(logLines("开启静音").size(), 1);
    EXPECT_TRUE(sim().speech().violations().empty());
}

// A membership that lost its live-text benefit: the translation's own log
// line, the speech session closed, the dialog; "继续录音" records on and
// the checks have stopped.
TEST_F(TranslationTest, LiveTranslationAnEndedMembershipStopsTheTextAndRecordsOn) {
    auto* s = startTranslation(true);
    ASSERT_NE(s, nullptr);
    // The answer is changed while the session runs, so the next periodic check is the first to see
    // it.
    member(memberData(true, false));
    clock.advance(30000);
    ASSERT_TRUE(waitDialog());
    EXPECT_EQ(dialogTitle(), "会员权益到期，转写功能暂停");
    EXPECT_EQ(logLines("translate转写过程中会员过期").size(), 1);
    // The speech session closes while the dialog is still unanswered; it doesn't wait for the
    // user's choice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().openNow() == 0; }, 5000));
    answerDialog("继续录音");
    settle(300);
    EXPECT_EQ(router().currentName(), route::recordTranslation);
    EXPECT_TRUE(s->state.isRecording());
    // Counted after the dialog is answered. A further 30 seconds on the clock, enough for the
    // check that raised the dialog, must then add no request.
    const int memberChecks = requests(kMember);
    clock.advance(30000);
    settle(500);
    EXPECT_EQ(requests(kMember), memberChecks) << "the checks have stopped";
    EXPECT_EQ(logLines("translate转写过程中会员过期").size(), 1);
    EXPECT_EQ(dialog(), nullptr);
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
}

TEST_F(TranslationTest, LiveTranslationDropsMessagesThatAreNoResults) {
    // The script mixes three kinds of bad message into the normal results: an error that carries a
    // result, a translation without its text, and data that can't be parsed.
    cloudsim::SpeechScript noisy;
    noisy.errorWithResult = true;
    noisy.translateWithoutDst = true;
    noisy.malformed = true;
    // Must be set before the start, so that the session about to open is answered by this script.
    sim().speech().setDefaultScript(noisy);
    auto* s = startTranslation(true);
    ASSERT_NE(s, nullptr);
    playTone(3.0);
    ASSERT_TRUE(waitTone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->state.segments.size() >= 2; }, 10000)) << "recognition goes on";
    // Both the session's state and the view's list are searched, because a bad message could slip
    // into either of them.
    for (const auto& p : s->state.segments) EXPECT_FALSE(p.insert->contains("error-word")) << "an error is no result";
    for (const auto& p : s->transcribeLogic()->state().segmentList()) EXPECT_FALSE(p.insert->contains("error-word"));
    // The simulator's translations all begin with this character, so a piece without it would have
    // come from somewhere else.
    for (const auto& p : s->state.translationSegments) EXPECT_TRUE(p.insert->contains(u"译"));
    for (const auto& p : s->translationLogic()->state().segmentList())
        EXPECT_TRUE(p.insert->contains(u"译")) << "a result without dst reaches no list";
    // Dropping is not silent: each kind of bad message leaves its own line in the log.
    EXPECT_FALSE(logLines("translate result without dst").isEmpty());
    EXPECT_FALSE(logLines("error: action error, type transcript").isEmpty());
    EXPECT_GE(logLines("websocket message parse error!").size(), 5) << "non-JSON, a list, bad results, binary";
    EXPECT_TRUE(logLines("no-dst").isEmpty()) << "only the shape is logged";
}

// --- the ends ---

TEST_F(TranslationTest, LiveTranslationEveryEndSavesOnceOrDiscards) {
    // end starts one way of ending, saved tells whether the project must remain, and home whether
    // the page leaves by itself.
    struct Row {
        const char* what;
        std::function<void(RecordTranslationLogic*)> end;
        bool saved;
        bool home;
    };
    // Only the exit discards, and only it returns home. A lost device and a sign-out save the
    // project but leave the page where it is.
    const std::vector<Row> rows{
        {"exit", [](RecordTranslationLogic* s) { fw::startTask(s->onExist(), "t"); }, false, true},
        {"detach", [this](RecordTranslationLogic*) { devices->updateSelectedDevice(std::nullopt); }, true, false},
        {"sign-out", [this](RecordTranslationLogic*) { bus->notifySessionExpired(); }, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what an earlier round may have left, so the session starts signed in and a new
        // sign-out is noticed.
        bus->resetSessionExpired();
        auto* s = startTranslation(true);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(waitPcm(3200));
        const std::int64_t id = translationProjectId();
        row.end(s);
        if (row.home) {
            ASSERT_TRUE(waitHome());
        } else {
            // The page stays open in these rows, so the four stored files, and not the return
            // home, show that the save is done.
            ASSERT_TRUE(QTest::qWaitFor([&] { return files(id).size() == 4u; }, 10000));
            settle(300);
            EXPECT_EQ(router().currentName(), route::recordTranslation) << "a dialog or the sign-in flow goes on";
            // What the end put over the page is closed first, then the router goes home so that
            // the next row can start.
            layer->closeAll();
            router().replaceAll(route::home);
        }
        settle(300);
        if (!row.saved) {
            EXPECT_FALSE(project(id)) << "no project left";
            EXPECT_EQ(sim().speech().openNow(), 0);
            continue;
        }
        EXPECT_TRUE(project(id)->complete);
        // A second save would leave more than four files; the settling time above gives it a
        // chance to show.
        EXPECT_EQ(files(id).size(), 4u) << "one save";
        // That event belongs to the end button, whose handler is given its id; these ends don't go
        // through the button and must not report it.
        EXPECT_EQ(countOf(eventIds(), "FD2505002002"), 0) << "no end-button event";
    }
    bus->resetSessionExpired();
    // The page is gone: an exit from the tray ends nothing any more.
    const std::int64_t before = projectCount();
    // The guard must allow the exit at once and add no project: with the page gone there is no
    // session left for it to end.
    EXPECT_TRUE(awaitTask(NativeApplicationUtil::exitGuard().allowExit()));
    settle(300);
    EXPECT_EQ(projectCount(), before);
    // Three rows ran but two lines are expected, as the discarding exit doesn't write this one.
    EXPECT_EQ(logLines("recorder is end...").size(), 2) << "only the detach and the sign-out ended a session";
}

TEST_F(TranslationTest, LiveTranslationAutoStopSavesUnderItsNewNameAndReturnsHomeToRestart) {
    live::Timings timings;
    // The limit is half the length of the 3 second tone, so the session stops by itself while
    // sound is still coming in.
    timings.maxRecordMs = 1500;
    auto* s = startTranslation(true, timings);
    ASSERT_NE(s, nullptr);
    const std::int64_t id = translationProjectId();
    // Read before the limit is reached, because the automatic save renames the project.
    const QString name = project(id)->fileName;
    playTone(3.0);
    ASSERT_TRUE(waitHome());
    // The home page is told by its route argument to start again and which page it came from; the
    // test checks only what is handed over.
    const QVariantMap argument = router().currentArgument().toMap();
    EXPECT_EQ(argument.value("autoRestart"), true);
    EXPECT_EQ(argument.value("from"), "/recordTranslation");
    // The tone is longer than the session, so its end is awaited here and it can't run on into the
    // next test.
    ASSERT_TRUE(waitTone());
    EXPECT_EQ(project(id)->fileName, name + "_自动保存");
    EXPECT_EQ(files(id).size(), 4u);
    EXPECT_EQ(logLines("已达到最大录音时长限制").size(), 1);
}

TEST_F(TranslationTest, LiveTranslationAPairChangeAfterTheEndBeganDoesNothing) {
    auto* s = startTranslation(true);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(waitPcm(3200));
    const std::int64_t id = translationProjectId();
    const int asts = astRequests();
    // Started without waiting, so the pair change below arrives while the end is still under way.
    fw::startTask(s->onEndClick(), "test");
    // The logic now says "ja", but the project must keep "en": the session turns the change away
    // once its end has begun, both in the database and towards the speech service.
    logic()->state.otherLanguageCode.set("ja");
    fw::startTask(s->changeLanguage(logic()), "test");
    ASSERT_TRUE(waitHome());
    settle(300);
    EXPECT_EQ(astRequests(), asts) << "no new speech session";
    EXPECT_EQ(project(id)->transLanguage, "en") << "the pair was not written";
    EXPECT_EQ(sim().speech().openNow(), 0);
}

}  // namespace
}  // namespace record_translation
