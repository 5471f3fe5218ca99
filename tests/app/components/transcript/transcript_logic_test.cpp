/*
 * Drives the transcription and translation logic with hand-made service results and checks the
 * piece list, the paragraphs and the scroll position that follow. A result is converted to a
 * piece, which replaces an open interim piece or is appended, and the paragraphs are then brought
 * up to date and compared with a full build. Time comes from a fake clock installed by the shared
 * fixture, so delays and animations move when a test advances it. The two logics follow new text
 * differently: transcription animates after a delay, translation jumps once a frame has been
 * drawn.
 */
#include <QCoreApplication>

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "app/components/transcript/multilingual_paragraph_builder.h"
#include "app/components/transcript/transcript_colors.h"
#include "app/components/transcript/transcript_logic.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"

namespace {

using tovmar::Segment;
using transcript::ParagraphKey;

// A recognition result: words as (text, wp), type 0 final.
AstResultResponse recognition(std::vector<std::pair<QString, QString>> words, qint64 type, qint64 bg = 0,
                              qint64 ed = 0) {
    // Puts the words into one position; a case that needs several positions adds the others
    // itself. A word's wp decides whether a line feed follows it.
    AstResultResponse r;
    r.type = type;
    r.bg = bg;
    r.ed = ed;
    AstStructWsResponse position;
    for (auto& [w, wp] : words) {
        AstStructCwResponse cw;
        cw.w = w;
        cw.wp = wp;
        position.cw.push_back(cw);
    }
    r.ws = std::vector<AstStructWsResponse>{position};
    return r;
}
// One word whose "n" adds no line feed, so the piece's text is exactly the text given.
AstResultResponse words(const QString& text, bool final) { return recognition({{text, "n"}}, final ? 0 : 1); }

// The paragraph end is a text, not a flag: "1" means yes, and leaving it out sends no mark at all.
AstResultResponse translation(std::optional<QString> dst, qint64 type, std::optional<QString> paragraphEnd = {}) {
    AstResultResponse r;
    r.type = type;
    r.dst = dst;
    r.isParagraphEnd = paragraphEnd;
    return r;
}

// "text:F:#00040A" per piece, joined by " | ".
std::string render(const transcript::TranscriptPieces& list) {
    // Shows finality and colour side by side, since the two should change together when a piece
    // settles. A missing colour prints as "none" and so differs from a wrong one.
    std::string out;
    for (const Segment& s : list()) {
        if (!out.empty()) out += " | ";
        out += transcript::pieceText(s).toStdString() + (s.attributes.isFinal ? ":F:" : ":I:") +
               s.attributes.color.value_or("none").toStdString();
    }
    return out;
}

// A stand-in for the view: keeps the scroll position attached with extents.
class FakeView : public QObject {};

// Answers a fixed block in place of one measured from a real view; std::nullopt plays a paragraph
// that is known but not built at the moment.
class FixedKey : public ParagraphKey {
public:
    explicit FixedKey(std::optional<Block> block) : m_block(block) {}
    std::optional<Block> block() const override { return m_block; }

private:
    std::optional<Block> m_block;
};

class LogicTest : public testing::Test {
protected:
    void TearDown() override {
        fw::Registry::instance().clear();
        // No event loop runs in these tests, so deletions put off with deleteLater have to be
        // delivered by hand, or the objects would live on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static void flush() {
        // Deferred deletions are sent by name because processEvents alone does not deliver them
        // outside a running event loop. The second call runs other queued work, which the
        // translation tests rely on for their jump.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // The defaults give a scroll range of 0 to 1000 and a viewport of 400, the numbers the
    // expected positions below are worked out from.
    void attach(transcript::TranscriptScrollPosition& scroll, double max = 1000, double viewport = 400) {
        scroll.attach(&view);
        scroll.setExtents(max, viewport);
    }
    fw::FakeClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0))};
    // Must stay below the clock: members are destroyed in reverse order, so the installation is
    // taken back while the clock it refers to still exists.
    fw::FakeClock::Installed installed{clock};
    FakeView view;
};

class TranscribeLogicTest : public LogicTest {
protected:
    void TearDown() override {
        // The logic goes first, while the clock and the view are still there, and the base class
        // then clears the registry and delivers what is left.
        logic.reset();
        LogicTest::TearDown();
    }
    // Held by pointer so that a test can start over with a new object or give it up before the
    // fixture ends.
    std::unique_ptr<TranscribeLogic> logic = std::make_unique<TranscribeLogic>();
};

struct ReplacementCase {
    const char* name;
    std::vector<std::pair<const char*, bool>> results;  // (text, final)
    std::string expected;
};

TEST_F(TranscribeLogicTest, ReplacesInterimPiecesAndSettlesThemWithFinalOnes) {
    // In "F I I F" the interim "b" is replaced by "bc" and that by the final "bcd", while "a"
    // stays because it is final: two pieces remain. After a final piece the next interim one is
    // appended.
    const ReplacementCase cases[] = {
        {"I I F", {{"a", false}, {"ab", false}, {"abc", true}}, "abc:F:#00040A"},
        {"I I F I", {{"a", false}, {"ab", false}, {"abc", true}, {"d", false}}, "abc:F:#00040A | d:I:#0571E7"},
        {"F I", {{"a", true}, {"b", false}}, "a:F:#00040A | b:I:#0571E7"},
        {"F F", {{"a", true}, {"b", true}}, "a:F:#00040A | b:F:#00040A"},
        {"I only", {{"a", false}, {"b", false}, {"c", false}}, "c:I:#0571E7"},
        {"I only then F", {{"a", false}, {"b", false}, {"c", true}}, "c:F:#00040A"},
        {"F I I F", {{"a", true}, {"b", false}, {"bc", false}, {"bcd", true}}, "a:F:#00040A | bcd:F:#00040A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case, as the pieces of the case before would otherwise lead the list.
        logic = std::make_unique<TranscribeLogic>();
        for (auto [text, final] : c.results) logic->handleAstTranscribeStructEvent(words(text, final), "zh");
        EXPECT_EQ(render(logic->state().segmentList), c.expected);
    }
}

TEST_F(TranscribeLogicTest, FinalResultEmptiesAListOfInterimPiecesOnly) {
    // Interim pieces can stand before a final one only when put there directly.
    logic->state().segmentList.append(TranscribeLogic::convertKivStruct2TovStruct(words("x", false)));
    logic->state().segmentList.append(TranscribeLogic::convertKivStruct2TovStruct(words("y", false)));
    // With no final piece in the list everything counts as open, so both "x" and "y" go, not just
    // the last one.
    logic->replaceIntermediateWithFinalResult(TranscribeLogic::convertKivStruct2TovStruct(words("z", true)));
    EXPECT_EQ(render(logic->state().segmentList), "z:F:#00040A");
}

TEST_F(TranscribeLogicTest, ConvertsRecognitionResults) {
    struct Case {
        const char* name;
        AstResultResponse result;
        QString text;
        bool final;
    };
    // A result without words still gives a piece, with an empty text rather than none; the
    // comparison below tells the two apart.
    AstResultResponse noWs;
    noWs.type = 0;
    AstResultResponse noType = words("x", true);
    // A missing type must not be taken for 0, or an unfinished result would be settled too early.
    noType.type.reset();
    AstResultResponse twoPositions = recognition({{"a", ""}}, 0);
    // The second position starts as a copy of the first and then gets its own word, so "ab" proves
    // that positions are joined in order with nothing between them.
    twoPositions.ws->push_back(twoPositions.ws->front());
    twoPositions.ws->back().cw[0].w = "b";
    // The wp is case-sensitive: "g" puts a line feed after its word and turns "one", "two" into
    // "one\ntwo", while "G" gives "onetwo".
    const Case cases[] = {
        {"words in order", recognition({{"你好", "n"}, {"世界", "p"}}, 0), "你好世界", true},
        {"wp g ends a line", recognition({{"one", "g"}, {"two", "n"}}, 1), "one\ntwo", false},
        {"wp G is no line end", recognition({{"one", "G"}, {"two", "n"}}, 0), "onetwo", true},
        {"no ws", noWs, "", true},
        {"no type is interim", noType, "x", false},
        {"positions in order", twoPositions, "ab", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Segment s = TranscribeLogic::convertKivStruct2TovStruct(c.result);
        EXPECT_EQ(s.insert, std::optional<QString>(c.text));
        EXPECT_EQ(s.attributes.isFinal, c.final);
        EXPECT_EQ(s.attributes.color, c.final ? transcript::kFinalColor : transcript::kIntermediateColor);
    }
    const Segment timed = TranscribeLogic::convertKivStruct2TovStruct(recognition({{"a", ""}}, 0, 1200, 3400));
    tovmar::Attribute expected;
    expected.shorthandStart = 1200;
    expected.shorthandEnd = 3400;
    expected.color = transcript::kFinalColor;
    expected.isFinal = true;
    // Comparing the whole attribute also proves that the conversion sets no language. That is
    // added by the handler, which is told the session's language.
    EXPECT_EQ(timed.attributes, expected);  // nothing else is set
}

TEST_F(TranscribeLogicTest, StampsTheSessionsLanguage) {
    // The language passed along with a result stays with its piece, so a later change of language
    // leaves earlier pieces as they were.
    logic->handleAstTranscribeStructEvent(words("a", true), "en");
    logic->handleAstTranscribeStructEvent(words("b", false), "ja");
    EXPECT_EQ(logic->state().segmentList()[0].attributes.shorthandLanguage, std::optional<QString>("en"));
    EXPECT_EQ(logic->state().segmentList()[1].attributes.shorthandLanguage, std::optional<QString>("ja"));
}

TEST_F(TranscribeLogicTest, LineEndInAResultSplitsParagraphsWithTheSameIndex) {
    logic->handleAstTranscribeStructEvent(recognition({{"first", "g"}, {"second", "n"}}, 0), "en");
    const auto& p = logic->paragraphs();
    ASSERT_EQ(p.size(), 2u);
    // One piece gives two paragraphs whose entries share index 0, so an index alone does not name
    // a single paragraph.
    EXPECT_EQ(p[0].segments, (std::vector<transcript::ParagraphEntry>{{0, "first", "en"}}));
    EXPECT_EQ(p[1].segments, (std::vector<transcript::ParagraphEntry>{{0, "second", "en"}}));
}

TEST_F(TranscribeLogicTest, SplitParagraphClosesAtTheLastPiece) {
    logic->splitParagraph();  // nothing to split
    EXPECT_TRUE(logic->state().segmentList.empty());
    logic->handleAstTranscribeStructEvent(words("a", true), "zh");
    logic->handleAstTranscribeStructEvent(words("b", false), "zh");
    // Counted to prove that the split tells its listeners once, not once for the edited text and
    // again for the piece becoming final.
    int changes = 0;
    QObject::connect(logic.get(), &transcript::TranscriptLogic::paragraphsChanged, [&](int) { ++changes; });
    logic->splitParagraph();
    EXPECT_EQ(changes, 1);
    // The split also settles the open piece: "b" becomes final and changes colour. Were it left
    // interim, the next result would replace it and the line feed would be lost.
    EXPECT_EQ(render(logic->state().segmentList), "a:F:#00040A | b\n:F:#00040A");
    logic->handleAstTranscribeStructEvent(words("c", false), "zh");
    EXPECT_EQ(render(logic->state().segmentList), "a:F:#00040A | b\n:F:#00040A | c:I:#0571E7");
    ASSERT_EQ(logic->paragraphs().size(), 2u);
    // The new text stands as piece 2 at the head of the second paragraph, which shows that the
    // split took effect for what follows.
    EXPECT_EQ(logic->paragraphs()[1].segments.front().index, 2);
}

TEST_F(TranscribeLogicTest, StoredPiecesAreFinalWithoutColourAndAppend) {
    logic->handleAstTranscribeStructEvent(words("live", true), "zh");
    // Finality and colour are given values that the handler has to override, while the start time
    // is one that it has to keep.
    Segment stored{"stored", tovmar::Attribute{.shorthandStart = 5, .color = "#FF0000", .isFinal = false}};
    Segment noText{std::nullopt, tovmar::Attribute{.color = "#123456"}};
    logic->handleSegmentsStructEvent({stored, noText});
    EXPECT_EQ(render(logic->state().segmentList), "live:F:#00040A | stored:F:none | :F:none");
    EXPECT_EQ(logic->state().segmentList()[1].attributes.shorthandStart, 5);
    EXPECT_EQ(logic->state().segmentList()[2].insert, std::nullopt);  // no text stays no text
    // Stored pieces join the paragraph of the live text, as nothing in between holds a line feed.
    EXPECT_EQ(logic->paragraphs().size(), 1u);
}

TEST(TranscriptViewColors, ReadsPieceColours) {
    // The rows agree with dropping the first character whatever it is, putting FF in front,
    // reading the rest as a signed 64-bit hexadecimal number and keeping its low 32 bits.
    // "#80FF0000" gives FF80FF0000 and so 80FF0000; "#" leaves FF, which is 000000FF. With 14
    // digits the number no longer fits, and like text that is not hexadecimal it falls back to
    // opaque black.
    const std::pair<std::optional<QString>, QRgb> cases[] = {
        {std::nullopt, 0xFF000000},
        {"#00040A", 0xFF00040A},
        {"#0571E7", 0xFF0571E7},
        {"#0571e7", 0xFF0571E7},
        {"#GG0000", 0xFF000000},
        {"", 0xFF000000},
        {"#", 0x000000FF},
        {"#80FF0000", 0x80FF0000},
        {"#1234567890123", 0x67890123},
        {"#12345678901234", 0xFF000000},
        {"# 12345", 0xFF000000},
        {"x00040A", 0xFF00040A},
    };
    for (const auto& [color, expected] : cases) {
        SCOPED_TRACE(color.value_or("(none)").toStdString());
        EXPECT_EQ(transcript::readPieceColor(color), expected);
    }
}

// A recorded session: interim results growing into finals, line ends from
// the service, a paragraph split, a language change. After every step the
// kept paragraphs must equal a full build of the list.
std::vector<std::pair<AstResultResponse, QString>> recordedTranscription() {
    std::vector<std::pair<AstResultResponse, QString>> out;
    const QString sentences[] = {"今天我们讨论三个问题。", "首先是预算。", "其次是人员安排",   "1. 第一项",
                                 "最后，总结。",           "Hello there.", "However, we wait."};
    for (int round = 0; round < 6; ++round) {
        for (const QString& s : sentences) {
            // Goes by the first character, so "1. 第一项" counts as English. That mixes languages and
            // numbered openers within one session.
            const QString language = s.front().unicode() < 128 ? "en" : "zh";
            // Interim results grow by three characters: a sentence of 12 gives prefixes of 2, 5, 8
            // and 11 before its final result.
            for (int n = 2; n < s.size(); n += 3) out.push_back({words(s.left(n), false), language});
            // Depends on round and length, so the line ends fall on different sentences from round
            // to round. A sentence of 12 characters gets one in rounds 0 and 4.
            const bool lineEnd = (round + int(s.size())) % 4 == 0;
            out.push_back({recognition({{s, lineEnd ? "g" : "n"}}, 0), language});
        }
    }
    return out;
}

TEST_F(TranscribeLogicTest, IncrementalParagraphsEqualAFullBuildAfterEveryResult) {
    int step = 0;
    for (const auto& [result, language] : recordedTranscription()) {
        logic->handleAstTranscribeStructEvent(result, language);
        // The step of 17 does not line up with the sentences, so splits can land on interim pieces
        // as well as on final ones. Splitting an interim piece makes the next result append
        // instead of replace.
        if (++step % 17 == 0) logic->splitParagraph();
        ASSERT_EQ(logic->paragraphs(), transcript::groupByLineFeeds(logic->state().segmentList())) << "step " << step;
    }
    // Stored pieces arrive as a batch and take another path into the list; one ends a line and one
    // has no text.
    logic->handleSegmentsStructEvent({Segment{"stored\n", {}}, Segment{std::nullopt, {}}});
    EXPECT_EQ(logic->paragraphs(), transcript::groupByLineFeeds(logic->state().segmentList()));
}

TEST_F(TranscribeLogicTest, ScrollsToTheEndAfter16MsWhenAttached) {
    auto& scroll = logic->scrollController();
    logic->handleAstTranscribeStructEvent(words("a", true), "zh");
    clock.advance(500);
    EXPECT_EQ(scroll.value(), 0);  // no list shown: nothing scrolls
    attach(scroll);
    logic->handleAstTranscribeStructEvent(words("b", true), "zh");
    // One millisecond short of the delay, then the last one, to pin the start at exactly 16 ms.
    clock.advance(15);
    EXPECT_FALSE(scroll.isAnimating());
    clock.advance(1);
    EXPECT_TRUE(scroll.isAnimating());
    clock.advance(50);
    EXPECT_GT(scroll.value(), 500);  // ease-out: most of the way at half time
    EXPECT_LT(scroll.value(), 1000);
    // Completes the 100 ms of the animation, so the end is reached exactly and not just
    // approached.
    clock.advance(50);
    EXPECT_EQ(scroll.value(), 1000);
    EXPECT_FALSE(scroll.isAnimating());
}

TEST_F(TranscribeLogicTest, DeferredScrollDoesNothingAfterDisposeOrWithoutItsView) {
    auto& scroll = logic->scrollController();
    attach(scroll);
    logic->handleAstTranscribeStructEvent(words("a", true), "zh");
    logic->dispose();
    // The logic can be disposed by its owner and again by the registry, so a second call must
    // change nothing.
    logic->dispose();  // owner and registry
    clock.advance(500);
    // The result queued a scroll before the dispose. Its delay is long over here, and the position
    // must still be untouched.
    EXPECT_EQ(scroll.value(), 0);
    EXPECT_FALSE(scroll.isAttached());

    auto other = std::make_unique<TranscribeLogic>();
    {
        // Destroyed at the end of the block while the 16 ms are still pending, so the delayed
        // scroll finds no view when its time comes.
        FakeView gone;
        other->scrollController().attach(&gone);
        other->scrollController().setExtents(1000, 400);
        other->handleAstTranscribeStructEvent(words("a", true), "zh");
    }
    clock.advance(500);
    EXPECT_EQ(other->scrollController().value(), 0);
}

TEST_F(TranscribeLogicTest, ScrollToSegmentHighlightsAndReveals) {
    // The line feed gives each piece a paragraph of its own, so paragraph and piece indexes agree
    // and the positions below are easy to work out.
    for (int i = 0; i < 10; ++i) logic->handleAstTranscribeStructEvent(words(QString("p%1\n").arg(i), true), "zh");
    clock.advance(1000);
    auto& scroll = logic->scrollController();

    // Not shown: only the highlight moves.
    fw::startTask(logic->scrollToSegment(4), "test");
    EXPECT_EQ(logic->state().currentSegmentIndex(), 4);
    EXPECT_EQ(scroll.value(), 0);

    attach(scroll, 1000, 400);
    // No handle: as far down as the piece is in the list.
    bool done = false;
    // The flag is set after the await, so it shows when the caller resumes and not just when the
    // value arrives. The lambda needs a name: the suspended coroutine reads its captures from this
    // object, which therefore has to outlive it.
    auto task = [&]() -> QCoro::Task<void> {
        co_await logic->scrollToSegment(5);
        done = true;
    };
    fw::startTask(task(), "test");
    clock.advance(150);
    EXPECT_FALSE(done);
    // The target is 5 of 10 paragraphs, half of the range of 1000, so 500. Half of the 300 ms
    // brings it to about 250.
    EXPECT_GT(scroll.value(), 200);
    EXPECT_LT(scroll.value(), 300);  // ease-in-out: half way at half time
    clock.advance(150);
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(scroll.value(), 500);

    // With the block's handle: its top at one tenth of the free space.
    logic->registerParagraphKey(7, std::make_shared<FixedKey>(ParagraphKey::Block{900, 100}));
    fw::startTask(logic->scrollToSegment(7), "test");
    clock.advance(300);
    // The free space is the viewport less the block, 400 - 100 = 300. One tenth of it stays above
    // the block, so the list rests at 900 - 30 = 870.
    EXPECT_DOUBLE_EQ(scroll.value(), 900 - 0.1 * (400 - 100));
    // A handle whose block is not built: the proportional fallback.
    logic->registerParagraphKey(2, std::make_shared<FixedKey>(std::nullopt));
    fw::startTask(logic->scrollToSegment(2), "test");
    clock.advance(300);
    // Without a measured block the place comes from the count again: 2 of 10 over 1000 is 200.
    EXPECT_DOUBLE_EQ(scroll.value(), 200);

    // -1 only clears the highlight.
    fw::startTask(logic->scrollToSegment(-1), "test");
    EXPECT_EQ(logic->state().currentSegmentIndex(), -1);
    EXPECT_FALSE(scroll.isAnimating());
    EXPECT_DOUBLE_EQ(scroll.value(), 200);
}

// The animation runs on elapsed time: the wall clock set back or forward
// by an hour mid-way (a time-zone change, a clock correction) neither
// stretches it nor cuts it short.
TEST_F(TranscribeLogicTest, ScrollAnimationKeepsItsLengthWhenTheWallClockJumps) {
    for (const qint64 jumpSeconds : {-3600, 3600}) {
        SCOPED_TRACE(jumpSeconds);
        auto& scroll = logic->scrollController();
        attach(scroll, 1000, 400);
        // The second round would otherwise start at 600, where the first one ended, and have no
        // distance to cover.
        scroll.jumpTo(0);
        bool done = false;
        scroll.animateTo(600, 300, transcript::ScrollCurve::easeInOut, [&] { done = true; });
        clock.advance(100);
        // Moves the wall clock without letting time pass. After the next 100 ms, 200 of 300 have
        // gone by, so the value lies between the middle and the end in both directions of the
        // jump.
        clock.set(clock.now().addSecs(jumpSeconds));
        clock.advance(100);
        EXPECT_FALSE(done);
        EXPECT_GT(scroll.value(), 300);
        EXPECT_LT(scroll.value(), 600);
        clock.advance(100);
        EXPECT_TRUE(done);
        EXPECT_DOUBLE_EQ(scroll.value(), 600);
    }
}

// A frame that would not move the drawn list (the resting value plus whole
// pixels) is left out: every whole pixel is still shown when a frame every
// 16 ms would show it, and the animation still ends at its end.
TEST_F(TranscribeLogicTest, ScrollAnimationLeavesOutFramesThatMoveNoWholePixel) {
    struct Case {
        const char* name;
        double from, to;
    };
    const Case cases[] = {
        {"no move", 300, 300},     {"less than a pixel", 300, 300.4}, {"three pixels", 300, 303},
        {"a line down", 300, 330}, {"a line up, fractions", 330.3, 300}, {"far", 0, 600},
    };
    // 300 ms hold 18 full frames of 16 ms, the last at 288, and one more that falls on the end: 19
    // at most.
    constexpr int kMs = 300, kFrame = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& scroll = logic->scrollController();
        attach(scroll, 1000, 400);
        scroll.jumpTo(c.from);
        // What a frame every 16 ms (the last at the end) shows: the whole
        // pixel from the rest, each time it changes.
        std::vector<std::pair<int, double>> expected;
        // Works in distance from the resting value, since that is what moves the drawn list. Going
        // from 300 to 303 starts at -3 and passes -2, -1 and 0, so three changes are expected;
        // going from 300 to 300.4 rounds to 0 from the start and expects none.
        double shown = std::round(c.from - c.to);
        // The minimum pulls the last frame back from 304 to 300, so the curve is also sampled at
        // its very end.
        for (int ms = kFrame;; ms = std::min(ms + kFrame, kMs)) {
            const double t = double(ms) / kMs;
            const double value = c.from + (c.to - c.from) * transcript::TranscriptScrollPosition::curveAt(
                                                                  transcript::ScrollCurve::easeInOut, t);
            if (std::round(value - c.to) != shown) expected.push_back({ms, shown = std::round(value - c.to)});
            if (ms == kMs) break;
        }
        std::vector<std::pair<int, double>> frames;
        // Declared before the connection because the slot reads it: the loop below counts in the
        // same variable, which stamps a frame with the millisecond it came in.
        int ms = 0;
        QMetaObject::Connection watch = QObject::connect(&scroll, &transcript::TranscriptScrollPosition::valueChanged,
                                                         [&](double value) { frames.push_back({ms, value}); });
        bool done = false;
        scroll.animateTo(c.to, kMs, transcript::ScrollCurve::easeInOut, [&] { done = true; });
        for (ms = 1; ms <= kMs; ++ms) {
            clock.advance(1);
            // Completion keeps to the full 300 ms even when nothing moves, so leaving out frames
            // must not shorten the wait of a caller.
            EXPECT_EQ(done, ms == kMs) << "at " << ms << " ms";
        }
        // The slot refers to variables of this round, while the scroll position lives on into the
        // next case.
        QObject::disconnect(watch);
        EXPECT_DOUBLE_EQ(scroll.value(), c.to);
        // The last frame may set the exact end within the pixel shown last.
        if (!frames.empty() && frames.back().first == kMs &&
            (expected.empty() || expected.back().first != kMs))
            frames.pop_back();
        // Compared as whole pixels from the rest, because the test is about what can be seen and
        // not about the fractions in between.
        std::vector<std::pair<int, double>> moves;
        for (const auto& [at, value] : frames) moves.push_back({at, std::round(value - c.to)});
        EXPECT_EQ(moves, expected);
        EXPECT_LE(frames.size(), size_t(kMs / kFrame + 1));
    }
}

// While the attached view cannot be seen an animation arrives at once,
// `done` called, and a running one arrives where it was going; the word of
// a view that is not the attached one changes nothing.
TEST_F(TranscribeLogicTest, AnAnimationNobodySeesArrivesAtOnce) {
    struct Case {
        const char* name;
        int unseenAfterMs;  // -1: unseen before the animation starts
        bool otherView;     // the word comes from a view not attached
    };
    const Case cases[] = {
        {"unseen before it starts", -1, false},
        {"unseen while it runs", 100, false},
        {"another view unseen", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& scroll = logic->scrollController();
        attach(scroll, 1000, 400);
        scroll.jumpTo(0);
        FakeView other;
        QObject* speaker = c.otherView ? static_cast<QObject*>(&other) : &view;
        // Set before the animation starts, so here the call to animate has to arrive by itself,
        // with no later word from the view.
        if (c.unseenAfterMs < 0) scroll.setViewSeen(speaker, false);
        bool done = false;
        scroll.animateTo(600, 300, transcript::ScrollCurve::easeInOut, [&] { done = true; });
        if (c.unseenAfterMs >= 0) {
            clock.advance(c.unseenAfterMs);
            EXPECT_FALSE(done);
            scroll.setViewSeen(speaker, false);
        }
        // Checked before the clock moves again: when the attached view is unseen the arrival is
        // immediate, and when another view speaks the animation carries on.
        EXPECT_EQ(done, !c.otherView);
        EXPECT_EQ(scroll.isAnimating(), c.otherView);
        if (!c.otherView) {
            EXPECT_DOUBLE_EQ(scroll.value(), 600);
        }
        // Enough for the animation that was left running, which has had 100 of its 300 ms. For the
        // others it proves that nothing moves afterwards.
        clock.advance(300);
        EXPECT_TRUE(done);
        EXPECT_DOUBLE_EQ(scroll.value(), 600);
        // The cases share one scroll position, so the view has to be seen again before the next
        // one.
        scroll.setViewSeen(&view, true);
    }
    // A result while unseen follows to the end at once; seen again, the
    // follow waits its 16 ms and animates.
    auto& scroll = logic->scrollController();
    scroll.jumpTo(0);
    scroll.setViewSeen(&view, false);
    logic->handleAstTranscribeStructEvent(words("a", true), "zh");
    // No time has passed since the result: the 16 ms delay is skipped as well as the animation.
    EXPECT_DOUBLE_EQ(scroll.value(), 1000);
    EXPECT_FALSE(scroll.isAnimating());
    scroll.jumpTo(0);
    scroll.setViewSeen(&view, true);
    logic->handleAstTranscribeStructEvent(words("b", true), "zh");
    EXPECT_DOUBLE_EQ(scroll.value(), 0);
    clock.advance(16);
    EXPECT_TRUE(scroll.isAnimating());
    // A detached view's word is gone with it: a new view starts seen.
    scroll.setViewSeen(&view, false);
    scroll.detach(&view);
    EXPECT_TRUE(scroll.isViewSeen());
}

TEST_F(TranscribeLogicTest, ScrollToSegmentOfAPieceInNoParagraphOnlyHighlights) {
    // The lone line feed closes the paragraph of "a" and leaves no entry, so piece 1 is in the
    // list but in no paragraph. There is nowhere to scroll to, yet the highlight still moves.
    logic->handleSegmentsStructEvent({Segment{"a", {}}, Segment{"\n", {}}, Segment{"b", {}}});
    attach(logic->scrollController());
    fw::startTask(logic->scrollToSegment(1), "test");
    EXPECT_EQ(logic->state().currentSegmentIndex(), 1);
    EXPECT_FALSE(logic->scrollController().isAnimating());
}

TEST_F(TranscribeLogicTest, ScrollToSegmentAlwaysCompletes) {
    for (int i = 0; i < 10; ++i) logic->handleAstTranscribeStructEvent(words(QString("p%1\n").arg(i), true), "zh");
    auto& scroll = logic->scrollController();
    attach(scroll);
    // Counts callers that got past their await. A scroll that is cut short must still resume its
    // caller, or the coroutine would stay suspended for good.
    int completed = 0;
    auto run = [&](int index) -> QCoro::Task<void> {
        co_await logic->scrollToSegment(index);
        ++completed;
    };
    fw::startTask(run(3), "test");
    clock.advance(100);
    fw::startTask(run(6), "test");  // replaces the running animation
    EXPECT_EQ(completed, 1);
    view.setParent(nullptr);
    {
        FakeView other;
        // Attaching another view ends the animation towards piece 6, and its caller resumes within
        // this call.
        scroll.attach(&other);  // the first view is replaced, its animation ends
        EXPECT_EQ(completed, 2);
        fw::startTask(run(8), "test");
    }  // the view goes while the animation runs
    EXPECT_EQ(completed, 3);
    // A view is needed again, or the next scroll would have nothing to animate and the dispose
    // below nothing to end.
    scroll.attach(&view);
    fw::startTask(run(4), "test");
    // The dispose comes while the scroll to piece 4 is running and has to resume that caller
    // itself, as no frame will.
    logic->dispose();
    EXPECT_EQ(completed, 4);
    fw::startTask(run(5), "test");  // after dispose: only the highlight
    EXPECT_EQ(completed, 5);
    // Lets any timer left over from the ended animations run out while the logic still exists.
    clock.advance(1000);
}

TEST_F(TranscribeLogicTest, SeekGoesToTheCallback) {
    // The callback starts out empty, so a seek before it is set has to pass without effect.
    logic->seekAudioPosition(std::chrono::milliseconds(10));  // unset: nothing
    std::vector<qint64> seeks;
    logic->onSeekAudioPosition = [&](std::chrono::milliseconds ms) { seeks.push_back(ms.count()); };
    logic->seekAudioPosition(std::chrono::milliseconds(1500));
    EXPECT_EQ(seeks, std::vector<qint64>{1500});
}

TEST_F(TranscribeLogicTest, RegistryReleaseDisposesOnce) {
    // The registry owns the object from here on; the pointer kept here is for looking at it.
    auto* registered = fw::Registry::instance().put(std::make_unique<TranscribeLogic>());
    registered->scrollController().attach(&view);
    registered->dispose();  // the owner first
    EXPECT_TRUE(fw::Registry::instance().remove<TranscribeLogic>());
    // Reads the object after its removal, so this relies on the deletion being put off until the
    // posted events are sent by the flush below.
    EXPECT_TRUE(registered->isDisposed());
    flush();
}

class TranslationLogicTest : public LogicTest {
protected:
    void TearDown() override {
        // May already be empty, as one test hands its logic over to the registry; resetting an
        // empty pointer does nothing.
        logic.reset();
        LogicTest::TearDown();
    }
    std::unique_ptr<TranslationLogic> logic = std::make_unique<TranslationLogic>();
};

TEST_F(TranslationLogicTest, ConvertsTranslationResults) {
    struct Case {
        const char* name;
        AstResultResponse result;
        QString text;
    };
    // A final text gets a space in front so that joined sentences do not touch; an interim one
    // gets none. The mark "1" adds a line feed to both, other texts such as "true" add nothing,
    // and without dst the piece stays empty even at a paragraph end.
    const Case cases[] = {
        {"final", translation("Hello", 0), " Hello"},
        {"final paragraph end", translation("Hello", 0, "1"), " Hello\n"},
        {"interim paragraph end", translation("Hello", 1, "1"), "Hello\n"},
        {"interim", translation("Hello", 2, "0"), "Hello"},
        {"paragraph end other text", translation("Hello", 0, "true"), " Hello"},
        {"no dst", translation(std::nullopt, 0, "1"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranslationLogic::convertKivStruct2TovStruct(c.result).insert, std::optional<QString>(c.text));
    }
}

TEST_F(TranslationLogicTest, ReplacesOnlyTheOpenInterimPiece) {
    // "ab" replaces "a" and "abc" replaces "ab", while "d" is appended because the piece before it
    // is final. The double space in the expected text is the separator followed by the piece's own
    // leading space.
    const std::pair<const char*, bool> results[] = {
        {"a", false}, {"ab", false}, {"abc", true}, {"d", true}, {"e", false}};
    for (auto [text, final] : results) logic->handleAstTranscribeStructEvent(translation(text, final ? 0 : 1), "ar");
    EXPECT_EQ(render(logic->state().segmentList), " abc:F:#00040A |  d:F:#00040A | e:I:#0571E7");
    EXPECT_EQ(logic->state().segmentList()[2].attributes.shorthandLanguage, std::optional<QString>("ar"));
}

TEST_F(TranslationLogicTest, StartsEmptyAndStoredPiecesTakeTheFinalColour) {
    // Put in directly before the registry takes the logic, so that there is something for the
    // initialisation to empty.
    logic->state().segmentList.append(Segment{"left over", {}});
    auto* registered = fw::Registry::instance().put(std::move(logic));
    EXPECT_TRUE(registered->state().segmentList.empty());  // onInit empties it
    // The stored red gives way to the final colour, unlike in the transcription, where stored
    // pieces end up with no colour at all. The second batch is appended to the first.
    registered->handleTranslationStructEvent({Segment{"a", tovmar::Attribute{.color = "#FF0000"}}, Segment{"b", {}}});
    registered->handleTranslationStructEvent({Segment{"c", {}}});
    EXPECT_EQ(render(registered->state().segmentList), "a:F:#00040A | b:F:#00040A | c:F:#00040A");
}

TEST_F(TranslationLogicTest, IncrementalParagraphsEqualAFullBuildAfterEveryResult) {
    const transcript::MultilingualParagraphBuilder builder;
    int step = 0;
    for (const auto& [result, language] : recordedTranscription()) {
        // The same sentences as translations, every fourth ending a paragraph.
        QString text;
        // Takes the words alone; the recorded line-end marks are left behind, and paragraph ends
        // come from the step count instead.
        for (const auto& w : result.ws->front().cw) text += w.w;
        const QString end = ++step % 4 == 0 ? "1" : "0";
        logic->handleAstTranscribeStructEvent(translation(text, result.type.value_or(1), end), language);
        if (step % 23 == 0) logic->splitParagraph();
        // The translation is grouped by the multilingual rules, so the full build to compare with
        // comes from that builder and not from the grouping by line feeds.
        ASSERT_EQ(logic->paragraphs(), builder.buildParagraphData(logic->state().segmentList())) << "step " << step;
    }
    logic->handleTranslationStructEvent({Segment{std::nullopt, {}}, Segment{"Also.", {}}});
    EXPECT_EQ(logic->paragraphs(), builder.buildParagraphData(logic->state().segmentList()));
}

TEST_F(TranslationLogicTest, JumpsToTheEndAfterTheNextFrame) {
    auto& scroll = logic->scrollController();
    attach(scroll);
    logic->handleAstTranscribeStructEvent(translation("a", 0), "en");
    // Shows that queued events alone do not start the jump; it waits for a frame to be drawn with
    // the new text.
    flush();
    EXPECT_EQ(scroll.value(), 0);  // no frame drawn yet
    scroll.frameDrawn();
    EXPECT_EQ(scroll.value(), 0);  // after the frame, not inside it
    // The jump was queued by the frame, so it takes effect when posted events run, and it arrives
    // without an animation or any time on the clock.
    flush();
    EXPECT_EQ(scroll.value(), 1000);
    EXPECT_FALSE(scroll.isAnimating());

    scroll.jumpTo(0);
    logic->handleAstTranscribeStructEvent(translation("b", 0), "en");
    scroll.frameDrawn();
    // Falls between the drawn frame and the work it queued, the moment at which a jump could still
    // reach a disposed logic.
    logic->dispose();
    flush();
    EXPECT_EQ(scroll.value(), 0);  // disposed before the frame's work ran
    logic->dispose();
}

}  // namespace
