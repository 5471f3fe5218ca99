/*
 * Checks how transcript pieces are grouped into paragraphs, once by the multilingual rules and
 * once by line feeds alone. A case is written as a short list of pieces, built into paragraphs and
 * rendered as a string of piece indexes, so a failure shows the wrong split at a glance. Further
 * tests ask the sentence-end and opener tests directly, look up the paragraph of a piece, and feed
 * random tail edits to the incremental keeper. There the rule is that the kept paragraphs equal a
 * full build of the same list after an update.
 */
#include <gtest/gtest.h>

#include <random>

#include "app/components/transcript/multilingual_paragraph_builder.h"
#include "app/components/transcript/paragraph_data.h"

namespace {

using tovmar::Segment;
using transcript::MultilingualParagraphBuilder;
using transcript::ParagraphData;
using transcript::Pieces;

// The defaults let a row name just what matters: {"x"} is a final piece without a language code.
// Rows use positional braces, so the order text, final, language must stay.
struct P {
    std::optional<QString> text;
    bool final = true;
    std::optional<QString> language;
};

// Copies text, finality and language; the other attributes keep their defaults, so the grouping
// under test cannot depend on times or colours set here.
Pieces pieces(const std::vector<P>& ps) {
    Pieces out;
    for (const P& p : ps) {
        Segment s;
        s.insert = p.text;
        s.attributes.isFinal = p.final;
        s.attributes.shorthandLanguage = p.language;
        out.push_back(s);
    }
    return out;
}

// "0 1|2": the piece indexes of each paragraph; with texts, "0=A 1=B|1=C".
std::string render(const ParagraphData& data, bool withText) {
    // No paragraphs at all render as "", which is what the row for an empty list expects.
    std::string out;
    for (const auto& paragraph : data) {
        if (!out.empty()) out += "|";
        bool first = true;
        for (const auto& e : paragraph.segments) {
            if (!first) out += " ";
            first = false;
            // The index is the piece's place in the input, not in the paragraph. A piece cut by a
            // line feed therefore shows up twice: "a\nb" as piece 0 renders as "0=a|0=b".
            out += std::to_string(e.index);
            if (withText) out += "=" + e.text.toStdString();
        }
    }
    return out;
}

// A text of `length` UTF-16 code units made of `fill`, ending with `end`.
QString sized(int length, QStringView end, QChar fill = u'a') {
    // The end counts towards the length: sized(12, u".") is eleven letters and a full stop.
    // Callers must pass a length no smaller than the end, as the fill takes the difference.
    return QString(length - int(end.size()), fill) + end.toString();
}

// Both constants have to stand above the case table. Objects of one source file are initialised in
// the order they are defined, and the table copies these strings while it is being built.
const QString en = "en";
const QString zh = "zh";

// The name doubles as the suffix of the test's name, so it must be unique in the table and made of
// letters, digits and underscores, as GoogleTest requires.
struct BuildCase {
    const char* name;
    std::vector<P> pieces;
    std::string expected;
    bool withText = false;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class ParagraphBuilderCases : public testing::TestWithParam<BuildCase> {};

TEST_P(ParagraphBuilderCases, BuildsParagraphs) {
    const BuildCase& c = GetParam();
    // A fresh builder and the whole list for each row, so no row can lean on what an earlier one
    // left behind.
    const ParagraphData data = MultilingualParagraphBuilder().buildParagraphData(pieces(c.pieces));
    EXPECT_EQ(render(data, c.withText), c.expected);
}

// Two lengths decide, both counted in UTF-16 units. With an opener next, a paragraph closes from
// two pieces and 30 units: 15 + 15 before "1. next" gives "0 1|2", while 14 + 15 stays "0 1 2",
// and a single piece of 40 stays open too. Without an opener it takes 200. In both cases the last
// piece must be final and end a sentence: 190 + 10 units ending in commas stay open until "b!"
// arrives, hence "0 1 2|3".
const BuildCase kCases[] = {
    {"empty", {}, ""},
    {"single_long_piece", {{sized(500, u".")}}, "0"},
    {"short_sentences_stay_together", {{sized(12, u".")}, {sized(11, u".")}, {"First x."}}, "0 1 2"},
    {"interim_last_never_closes", {{sized(150, u".")}, {sized(100, u"."), false}, {"x"}}, "0 1 2"},
    {"closes_after_later_final_sentence_end",
     {{sized(150, u".")}, {sized(100, u"."), false}, {sized(10, u".")}, {"y"}},
     "0 1 2|3"},
    {"default_group_closes_at_200", {{sized(190, u",")}, {sized(10, u",")}, {"b!"}, {"c"}}, "0 1 2|3"},
    {"default_group_ignores_ideographic_stop", {{sized(150, u"。")}, {sized(60, u"。")}, {"c"}}, "0 1 2"},
    {"zh_closes_at_200", {{sized(150, u"。", u'字'), true, zh}, {sized(50, u"。", u'字'), true, zh}, {"下"}}, "0 1|2"},
    {"zh_below_200_needs_topic",
     {{sized(20, u"。", u'字'), true, zh}, {sized(20, u"。", u'字'), true, zh}, {"下一句"}},
     "0 1 2"},
    {"zh_opener_closes",
     {{sized(20, u"。", u'字'), true, zh}, {sized(20, u"。", u'字'), true, zh}, {"首先说"}},
     "0 1|2"},
    {"zh_numbering_full_width_parentheses",
     {{sized(20, u"。", u'字'), true, zh}, {sized(20, u"。", u'字'), true, zh}, {"（一）开始"}},
     "0 1|2"},
    {"zh_ascii_parentheses_are_no_opener",
     {{sized(20, u"。", u'字'), true, zh}, {sized(20, u"。", u'字'), true, zh}, {"(一)开始"}},
     "0 1 2"},
    {"digits_and_full_stop_close_zh",
     {{sized(20, u"。", u'字'), true, zh}, {sized(20, u"。", u'字'), true, zh}, {"2. 下"}},
     "0 1|2"},
    {"digits_and_ideographic_comma_close", {{sized(20, u".")}, {sized(20, u".")}, {"3\u3001next"}}, "0 1|2"},
    {"roman_with_ideographic_comma_does_not", {{sized(20, u".")}, {sized(20, u".")}, {"iv\u3001next"}}, "0 1 2"},
    {"digits_and_parenthesis_close_any_language",
     {{sized(20, u"."), true, "fr"}, {sized(20, u"."), true, "fr"}, {"12) suite"}},
     "0 1|2"},
    {"roman_numeral_closes", {{sized(20, u"."), true, "de"}, {sized(20, u"."), true, "de"}, {"IV. Teil"}}, "0 1|2"},
    {"ordinary_word_of_roman_letters_closes", {{sized(20, u".")}, {sized(20, u".")}, {"mix] up"}}, "0 1|2"},
    {"digits_and_space_do_not", {{sized(20, u".")}, {sized(20, u".")}, {"12 apples"}}, "0 1 2"},
    {"one_piece_is_too_few", {{sized(40, u".")}, {"1. next"}}, "0 1"},
    {"below_30_is_too_short", {{sized(14, u".")}, {sized(15, u".")}, {"1. next"}}, "0 1 2"},
    {"exactly_30_closes", {{sized(15, u".")}, {sized(15, u".")}, {"1. next"}}, "0 1|2"},
    {"no_sentence_end_no_close", {{sized(20, u".")}, {sized(20, u",")}, {"1. next"}}, "0 1 2"},
    {"english_opener_prefix_of_word", {{sized(20, u".")}, {sized(20, u".")}, {"Butter is good"}}, "0 1|2"},
    {"english_opener_is_case_sensitive", {{sized(20, u".")}, {sized(20, u".")}, {"however"}}, "0 1 2"},
    {"en_and_cn_use_default_rows", {{sized(20, u"。"), true, "cn"}, {sized(20, u"."), true, "cn"}, {"Also"}}, "0 1|2"},
    {"running_language_kept_by_piece_without_code",
     {{sized(20, u"。", u'字'), true, zh}, {sized(20, u"。", u'字')}, {"首先"}},
     "0 1|2"},
    {"empty_code_keeps_running_language",
     {{sized(20, u"。", u'字'), true, zh}, {sized(20, u"。", u'字'), true, ""}, {"首先"}},
     "0 1|2"},
    {"latest_code_decides",
     {{sized(20, u"。", u'字'), true, zh}, {sized(20, u"。", u'字'), true, en}, {"首先"}},
     "0 1 2"},
    {"next_language_does_not_decide",
     {{sized(20, u"."), true, en}, {sized(20, u"."), true, en}, {"首先", true, zh}},
     "0 1 2"},
    {"japanese_has_no_ascii_full_stop",
     {{sized(20, u"。"), true, "ja"}, {sized(20, u"."), true, "ja"}, {"まず"}},
     "0 1 2"},
    {"japanese_question_mark", {{sized(20, u"。"), true, "ja"}, {sized(20, u"?"), true, "ja"}, {"まず"}}, "0 1|2"},
    {"arabic_percent_sign_ends",
     {{sized(20, u"\u061F"), true, "ar"}, {sized(20, u"\u066A"), true, "ar"}, {u"أولاً نبدأ"_qs}},
     "0 1|2"},
    {"arabic_opener_needs_fathatan",
     {{sized(20, u"\u061F"), true, "ar"}, {sized(20, u"\u061F"), true, "ar"}, {u"أولا نبدأ"_qs}},
     "0 1 2"},
    {"uyghur_has_no_percent_sign",
     {{sized(20, u"\u061F"), true, "ug"}, {sized(20, u"\u066A"), true, "ug"}, {"1. x"}},
     "0 1 2"},
    {"uyghur_takes_english_openers",
     {{sized(20, u"\u06D4"), true, "cn_uyghur"}, {sized(20, u"\u06D4"), true, "cn_uyghur"}, {"However"}},
     "0 1|2"},
    {"tibetan_shad", {{sized(20, u"\u0F0D"), true, "bo"}, {sized(20, u"\u0F14"), true, "bo"}, {"1) x"}}, "0 1|2"},
    {"vietnamese_precomposed_opener",
     {{sized(20, u"."), true, "vi"}, {sized(20, u"."), true, "vi"}, {u"Thứ nhất, ..."_qs}},
     "0 1|2"},
    {"vietnamese_decomposed_is_no_opener",
     {{sized(20, u"."), true, "vi"}, {sized(20, u"."), true, "vi"}, {u"Thu\u031B\u0301 nhất"_qs}},
     "0 1 2"},
    {"russian_semicolon", {{sized(20, u";"), true, "ru"}, {sized(20, u";"), true, "ru"}, {u"Однако"_qs}}, "0 1|2"},
    {"korean_full_stop", {{sized(20, u"."), true, "ko"}, {sized(20, u"."), true, "kr"}, {u"그러나"_qs}}, "0 1|2"},
    {"language_codes_are_case_sensitive",
     {{sized(20, u"。", u'字'), true, "ZH"}, {sized(20, u"。", u'字'), true, "ZH"}, {"首先"}},
     "0 1 2"},
    {"white_space_counts_but_is_ignored_by_tests",
     {{"  " + sized(13, u".") + "  "}, {sized(13, u".") + " "}, {"  1. x"}},
     "0 1|2"},
    {"piece_without_text_is_empty", {{std::nullopt}, {sized(40, u".")}, {"1. x"}}, "0 1|2"},
    {"multi_line_splits", {{"P0"}, {"P1"}, {"A\nB"}, {"C"}}, "0=P0 1=P1 2=A|2=B 3=C", true},
    {"lines_do_not_count_towards_length",
     {{"A\n" + sized(100, u".")}, {sized(10, u".")}, {"1. x"}},
     "0=A|0=" + sized(100, u".").toStdString() + " 1=" + sized(10, u".").toStdString() + " 2=1. x",
     true},
    {"trailing_line_feed_closes", {{"a"}, {"b\n"}, {"c"}}, "0=a 1=b|2=c", true},
    {"lone_line_feed_closes_without_piece", {{"a"}, {"\n"}, {"c"}}, "0=a|2=c", true},
    {"two_line_feeds_add_no_empty_piece", {{"a\n\nb"}}, "0=a|0=b", true},
    {"line_between_breaks_is_its_own_paragraph", {{"a\nb\nc"}}, "0=a|0=b|0=c", true},
    {"lines_keep_their_spaces", {{" a \n b"}}, "0= a |0= b", true},
    {"multi_line_language_is_not_running",
     {{sized(20, u"。", u'字'), true, zh},
      {"x\n" + sized(20, u"。", u'字'), true, zh},
      {sized(20, u"。", u'字')},
      {sized(20, u"。", u'字')},
      {"首先"}},
     "0 1|1 2 3 4"},
};

// The generator turns the row's name into the test's name, so one row can be run by a filter on
// its name instead of a number that shifts when rows are added.
INSTANTIATE_TEST_SUITE_P(Table, ParagraphBuilderCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each text is put to both tests, so a row meant for one of them also proves that the other does
// not answer by mistake.
struct MarkCase {
    QString text;
    std::optional<QString> language;
    bool endOfSentence;
    bool topicStart;
};

TEST(ParagraphBuilder, SentenceEndsAndTopicStarts) {
    // The rows pair near misses. "好." ends no sentence in Chinese, yet "예." does in Korean; "1.
    // first" opens a topic, but "1 . first" does not, because the mark must follow the digits
    // directly. White space around the text is ignored: "好。 " still ends a sentence and "   第一"
    // still opens one.
    const MarkCase cases[] = {
        {"", std::nullopt, false, false},
        {"   ", std::nullopt, false, false},
        {"好。 ", "zh_tw", true, false},
        {"好…", "cn_simplified", true, false},
        {"好⋯", "cn_traditional", true, false},
        {"好.", "zh", false, false},
        {"はい｡", "jp", true, false},
        {"예.", "ko", true, false},
        {"Done.", "en", true, false},
        {"Done;", std::nullopt, true, false},
        {"Done;", "vi", false, false},
        {"Xong。", "vietnamese", true, false},
        {"Да;", "russian", true, false},
        {"نعم\u06D4", "arabic", true, false},
        {"1. first", std::nullopt, false, true},
        {"1.first", "zh", false, true},
        {"1 . first", std::nullopt, false, false},
        {"1", std::nullopt, false, false},
        {"1\u3001", "ja", false, true},
        {"(1) first", std::nullopt, false, false},
        {"[2] x", std::nullopt, false, false},
        {"2] x", std::nullopt, false, true},
        {"MCM) year", std::nullopt, false, true},
        {"dim. light", std::nullopt, false, true},
        {"   第一", "zh", false, true},
        {"第一", "ja", false, true},
        {"第一", "en", false, false},
        {"一、", "zh_cn", false, true},
        {"1、", std::nullopt, false, true},
        {"Также", "ru", false, true},
        {"Néanmoins", "french", false, true},
        {"Außerdem", "german", false, true},
        {"Además", "spanish", false, true},
        {"Perciò", "italian", false, true},
        {"On the other hand", "unknown", false, true},
        {"On the other", std::nullopt, false, false},
    };
    for (const MarkCase& c : cases) {
        // These rows have no name, so the trace carries text and language. The "(none)" keeps a
        // missing code apart from an empty one.
        SCOPED_TRACE(c.text.toStdString() + " / " + c.language.value_or("(none)").toStdString());
        EXPECT_EQ(MultilingualParagraphBuilder::isEndOfSentence(c.text, c.language), c.endOfSentence);
        EXPECT_EQ(MultilingualParagraphBuilder::isTopicStart(c.text, c.language), c.topicStart);
    }
}

TEST(ParagraphBuilder, EntriesCarryThePiecesOwnLanguage) {
    const auto data =
        MultilingualParagraphBuilder().buildParagraphData(pieces({{"a", true, "en"}, {"b"}, {"c\nd", true, ""}}));
    // A fatal check, because the lines below index into both paragraphs.
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].segments[0].language, std::optional<QString>("en"));
    // The second piece is grouped under the running "en" but its entry stays without a language:
    // what is carried along for the grouping must not leak into the data. The two halves of "c\nd"
    // likewise both keep the empty code of their piece.
    EXPECT_EQ(data[0].segments[1].language, std::nullopt);
    EXPECT_EQ(data[0].segments[2].language, std::optional<QString>(""));
    EXPECT_EQ(data[1].segments[0].language, std::optional<QString>(""));
}

TEST(ParagraphBuilder, LineFeedGroupingClosesOnlyAtLineFeeds) {
    // 500 units of finished sentences close nothing here; the line feed of piece 2 does. Piece 3
    // holds line feeds alone and leaves no entry, piece 4 has no text but does leave one, and
    // piece 5 is cut in two: "0 1 2|4 5|5".
    const Pieces ps = pieces({{sized(250, u".")}, {sized(250, u".")}, {"a\n"}, {"\n\n"}, {std::nullopt}, {"b\nc"}});
    EXPECT_EQ(render(transcript::groupByLineFeeds(ps), false), "0 1 2|4 5|5");
    EXPECT_TRUE(transcript::groupByLineFeeds({}).empty());
}

// A paragraph that never ends closes after the piece that brings it to the
// length bound, in both groupings, so a change lays out a bounded text.
TEST(ParagraphBuilder, AParagraphThatNeverEndsClosesAtTheLengthBound) {
    // One more than a third, so two pieces stay below the bound and the third one passes it,
    // whatever remainder the division leaves. Piece 3 then starts anew, is joined by the "b" of
    // piece 4 and closed by its line feed. The second line of piece 4 has exactly the bound's
    // length and closes by itself, which leaves "d" alone.
    const int third = transcript::kMaxParagraphUnits / 3 + 1;
    const Pieces ps = pieces({{sized(third, u"a")},
                              {sized(third, u"a")},
                              {sized(third, u"a")},
                              {sized(third, u"a")},
                              {"b\n" + sized(transcript::kMaxParagraphUnits, u"c")},
                              {"d"}});
    const std::string expected = "0 1 2|3 4|4|5";
    EXPECT_EQ(render(transcript::groupByLineFeeds(ps), false), expected);
    EXPECT_EQ(render(MultilingualParagraphBuilder().buildParagraphData(ps), false), expected);
}

TEST(ParagraphBuilder, FindsTheFirstParagraphHoldingAPiece) {
    // Piece 1 lies in two paragraphs, piece 2 in none because a lone line feed leaves no entry,
    // and piece 3 has an empty text but still gets an entry.
    const Pieces ps = pieces({{"a"}, {"b\nc"}, {"\n"}, {""}, {"d"}});
    const ParagraphData data = transcript::groupByLineFeeds(ps);
    ASSERT_EQ(render(data, false), "0 1|1|3 4");
    EXPECT_EQ(transcript::findParagraphIndexForSegment(data, 0), 0);
    EXPECT_EQ(transcript::findParagraphIndexForSegment(data, 1), 0);
    // A piece that exists but left no entry answers -1, the same as an index past the end, so
    // callers have to handle -1 for valid pieces as well.
    EXPECT_EQ(transcript::findParagraphIndexForSegment(data, 2), -1);
    EXPECT_EQ(transcript::findParagraphIndexForSegment(data, 3), 2);
    EXPECT_EQ(transcript::findParagraphIndexForSegment(data, 9), -1);
    EXPECT_EQ(transcript::findParagraphIndexForSegment({}, 0), -1);
}

// Random tail changes of the kinds a session makes; after every one the
// kept-and-rebuilt paragraphs must equal a full build, for both builders.
TEST(ParagraphBuilder, IncrementalUpdatesEqualFullBuilds) {
    // The mix reaches the different reasons to close: sentence ends with enough length, openers,
    // line feeds in several places, and the length bound, which a few of the long "x" texts in a
    // row arrive at.
    const std::vector<std::optional<QString>> texts = {"Hello there.",
                                                       "and more words",
                                                       sized(40, u"."),
                                                       sized(120, u"。", u'字'),
                                                       "首先我们",
                                                       "1. item",
                                                       "iv) four",
                                                       "However, yes.",
                                                       "a\nb",
                                                       "end.\n",
                                                       "\n",
                                                       "\n\n",
                                                       "",
                                                       std::nullopt,
                                                       " x \n y ",
                                                       "Also.",
                                                       sized(30, u"\u066A"),
                                                       u"أولاً"_qs,
                                                       sized(transcript::kMaxParagraphUnits / 3, u"x")};
    // A missing or empty code keeps the language already running, so a rebuild that starts at the
    // wrong piece would judge later pieces by the wrong rules and show up as a difference.
    const std::vector<std::optional<QString>> languages = {std::nullopt, "", "en", "zh", "ar", "ja", "cn_uyghur"};
    const MultilingualParagraphBuilder builder;
    // Holds the builder by reference, so the builder has to outlive the incremental object that
    // calls this.
    const auto multilingual = [&](const Pieces& p, int from) { return builder.buildParagraphData(p, from); };
    for (int seed = 1; seed <= 40; ++seed) {
        // The standard fixes the output of mt19937 for a given seed, and the plain remainder
        // avoids the library's distributions, whose results may differ between implementations. A
        // reported seed and step can therefore be replayed elsewhere.
        std::mt19937 rng{unsigned(seed)};
        const auto pick = [&](size_t n) { return size_t(rng() % n); };
        transcript::IncrementalParagraphs lineFeeds(&transcript::groupByLineFeeds);
        transcript::IncrementalParagraphs bilingual(multilingual);
        Pieces list;
        for (int step = 0; step < 300; ++step) {
            Segment s;
            s.insert = texts[pick(texts.size())];
            s.attributes.isFinal = pick(3) != 0;
            s.attributes.shorthandLanguage = languages[pick(languages.size())];
            // The lowest index the step changes. It has to be taken before the list is touched:
            // for a plain append it is the old size, which is where the new piece will stand.
            int first = int(list.size());
            switch (pick(10)) {
                case 0:  // a final result settles everything after the last final piece
                    // Stays 0 if no piece is final, and then the whole list is replaced. With
                    // final, interim, interim the loop stops at 0, so pieces from 1 on go and the
                    // new one takes place 1.
                    first = 0;
                    for (int i = int(list.size()) - 1; i >= 0; --i) {
                        if (list[size_t(i)].attributes.isFinal) {
                            first = i + 1;
                            break;
                        }
                    }
                    list.eraseFrom(size_t(first));
                    list.push_back(s);
                    break;
                case 1:  // the paragraph split edits the last piece
                    // Nothing changed, so the step skips the updates and the comparisons.
                    if (list.empty()) continue;
                    first = int(list.size()) - 1;
                    list.editBack([](Segment& last) {
                        // A piece without text becomes a lone line feed, so this edit can also
                        // remove the piece's entry from the paragraphs.
                        last.insert = last.insert.value_or("") + "\n";
                        last.attributes.isFinal = true;
                    });
                    break;
                case 2:
                case 3:  // an interim result replaces the open one
                    if (!list.empty() && !list.back().attributes.isFinal) {
                        first = int(list.size()) - 1;
                        list.pop_back();
                    }
                    list.push_back(s);
                    break;
                default:
                    list.push_back(s);
            }
            // Both keepers see the list after the change, with the first index that changed. Too
            // high an index would leave stale paragraphs standing.
            lineFeeds.update(list, first);
            bilingual.update(list, first);
            // Stops at the first difference, since the keeper builds on its own earlier result and
            // later steps would just repeat the error.
            ASSERT_EQ(lineFeeds.paragraphs(), transcript::groupByLineFeeds(list))
                << "seed " << seed << " step " << step;
            ASSERT_EQ(bilingual.paragraphs(), builder.buildParagraphData(list)) << "seed " << seed << " step " << step;
        }
    }
}

TEST(ParagraphBuilder, UpdateAnswersTheFirstParagraphThatMayDiffer) {
    Pieces list = pieces({{"a\n"}, {"b\n"}, {"c"}});
    transcript::IncrementalParagraphs incremental(&transcript::groupByLineFeeds);
    EXPECT_EQ(incremental.update(list, 0), 0u);
    list.push_back(pieces({{"d"}})[0]);
    // Pieces 0 and 1 end in line feeds, so their paragraphs are closed for good. Piece 3 joins the
    // open paragraph of "c", and the answer is that paragraph's index, 2.
    EXPECT_EQ(incremental.update(list, 3), 2u);
    EXPECT_EQ(render(incremental.paragraphs(), false), "0|1|2 3");
    list.clear();
    // An emptied list is reported from index 0 and must drop the kept paragraphs as well.
    EXPECT_EQ(incremental.update(list, 0), 0u);
    EXPECT_TRUE(incremental.paragraphs().empty());
}

}  // namespace
