#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/components/transcript/column_scroll_bar.h"
#include "app/components/transcript/transcript_accessible.h"
#include "app/components/transcript/transcript_colors.h"
#include "app/components/transcript/transcript_view.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/usage_events.h"

namespace {

using tovmar::Segment;

AstResultResponse plainWords(const QString& text, bool final) {
    AstResultResponse r;
    r.type = final ? 0 : 1;
    AstStructCwResponse cw;
    cw.w = text;
    r.ws = std::vector<AstStructWsResponse>{AstStructWsResponse{{cw}, 0, 0}};
    return r;
}

AstResultResponse translation(const QString& dst, bool final) {
    AstResultResponse r;
    r.type = final ? 0 : 1;
    r.dst = dst;
    return r;
}

Segment stored(const QString& text, std::optional<qint64> start = std::nullopt,
               std::optional<QString> language = std::nullopt) {
    Segment s;
    s.insert = text;
    s.attributes.shorthandStart = start;
    s.attributes.shorthandLanguage = language;
    s.attributes.color = "#FF0000";  // stored colours are not drawn
    return s;
}

const QString kLongChinese = QString("会议记录的内容在这里继续。").repeated(20);

class TranscriptViewTest : public testing::Test {
protected:
    void SetUp() override {
        window.resize(640, 480);
        window.show();
    }
    void TearDown() override {
        window.hide();
        delete view;
        fw::Registry::instance().clear();
        flush();
    }
    static void flush() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // A column's thin bar, 444 px high on the window, following `position`
    // over a list `extent` px longer than the view.
    std::unique_ptr<ColumnScrollBar> showThinBar(transcript::TranscriptScrollPosition& position, QObject& owner,
                                                 double extent) {
        position.attach(&owner);
        position.setExtents(extent, 444);
        auto bar = std::make_unique<ColumnScrollBar>(&position);
        bar->setParent(&window);
        bar->setGeometry(600, 0, 5, 444);
        bar->show();
        flush();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return bar;
    }
    TranscribeLogic* transcribe() { return fw::Registry::instance().putPermanent(std::make_unique<TranscribeLogic>()); }
    TranslationLogic* translate() {
        return fw::Registry::instance().putPermanent(std::make_unique<TranslationLogic>());
    }
    // A transcription of `count` one-line paragraphs, a piece a second.
    TranscribeLogic* numberedParagraphs(int count) {
        TranscribeLogic* logic = transcribe();
        std::vector<Segment> pieces;
        for (int i = 0; i < count; ++i) pieces.push_back(stored(QString("第%1段。\n").arg(i), i * 1000));
        logic->handleSegmentsStructEvent(pieces);
        return logic;
    }
    // A transcription of 80 sentences, a paragraph each, a piece a second.
    TranscribeLogic* eightySentences() {
        TranscribeLogic* logic = transcribe();
        std::vector<Segment> pieces;
        for (int i = 0; i < 80; ++i) pieces.push_back(stored(QString("第%1句话，说到这里。\n").arg(i), i * 1000));
        logic->handleSegmentsStructEvent(pieces);
        return logic;
    }
    template <typename View>
    View* show(View* v) {
        v->setParent(&window);
        v->setGeometry(0, 0, 600, 400);
        v->show();
        view = v;
        flush();
        return v;
    }
    // What the window shows of `v`, as the screen has it.
    QImage onScreen(const QWidget* v) const {
        return window.screen()->grabWindow(window.winId()).toImage().copy(v->geometry());
    }
    // Ends the shown view and what it registered, for the next one.
    void closeView() {
        delete view;
        fw::Registry::instance().clear();
        flush();
    }
    // The point in the widget of the first line of a left-to-right paragraph.
    QPoint startOf(int paragraph) {
        const QRectF r = *view->paragraphRect(paragraph);
        const double offset = view->logic()->scrollController().value();
        return QPoint(4, int(r.top() - offset + view->lineHeight() / 2));
    }

    fw::FakeClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0))};
    fw::FakeClock::Installed installed{clock};
    QWidget window;
    QPointer<transcript::TranscriptListView> view;
};

TEST_F(TranscriptViewTest, ShowsOneBlockPerParagraph) {
    TranscribeLogic* logic = transcribe();
    logic->handleSegmentsStructEvent({stored("one\ntwo"), stored("three\n"), stored("four"), stored("\n\n")});
    auto* v = show(new TranscribeView(FontSizeMode::small, std::nullopt, true));
    EXPECT_EQ(v->paragraphCount(), 3);
    logic->handleAstTranscribeStructEvent(plainWords("five", false), "en");
    EXPECT_EQ(v->paragraphCount(), 4);
    EXPECT_EQ(v->paragraphCount(), int(logic->paragraphs().size()));

    TranslationLogic* t = translate();
    auto* tv = new TranslationView(FontSizeMode::small, false, &window);
    tv->setGeometry(0, 0, 600, 400);
    tv->show();
    t->handleTranslationStructEvent({stored("Hello."), stored("\n"), stored("Again.")});
    EXPECT_EQ(tv->paragraphCount(), 2);
    delete tv;
}

TEST_F(TranscriptViewTest, NothingToShowWithoutPiecesOrLogic) {
    auto* v = show(new TranscribeView(FontSizeMode::small, std::nullopt, false));  // no logic registered
    EXPECT_EQ(v->logic(), nullptr);
    EXPECT_EQ(v->paragraphCount(), 0);
    v->repaint();
    delete v;
    transcribe();
    auto* empty = show(new TranscribeView(FontSizeMode::small, std::nullopt, false));
    EXPECT_EQ(empty->paragraphCount(), 0);
    EXPECT_EQ(empty->contentHeight(), 0);
}

TEST_F(TranscriptViewTest, ArabicAndUyghurParagraphsRunRightToLeft) {
    TranslationLogic* logic = translate();
    logic->handleTranslationStructEvent({stored(u"مرحبا\n"_qs, {}, "ar"), stored(u"ياخشىمۇسىز\n"_qs, {}, "cn_uyghur"),
                                         stored("Hello ", {}, "en"), stored(u"مرحبا\n"_qs, {}, "ar"),
                                         stored("Hello\n", {}, "en"), stored(u"نعم\n"_qs, {}, "arabic")});
    auto* v = show(new TranslationView(FontSizeMode::medium, false));
    ASSERT_EQ(v->paragraphCount(), 5);
    EXPECT_TRUE(v->isRightToLeft(0));
    EXPECT_TRUE(v->isRightToLeft(1));
    EXPECT_TRUE(v->isRightToLeft(2));  // one Arabic entry turns the paragraph
    EXPECT_FALSE(v->isRightToLeft(3));
    EXPECT_FALSE(v->isRightToLeft(4));  // only the codes "ar" and "cn_uyghur"
}

TEST_F(TranscriptViewTest, DrawsPiecesInTheirColours) {
    TranscribeLogic* logic = transcribe();
    logic->handleAstTranscribeStructEvent(plainWords("final ", true), "en");
    logic->handleAstTranscribeStructEvent(plainWords("interim", false), "en");
    logic->state().segmentList.append(Segment{"bad", tovmar::Attribute{.color = "#XYZ123", .isFinal = true}});
    logic->handleSegmentsStructEvent({stored(" stored")});
    auto* v = show(new TranscribeView(FontSizeMode::small, std::nullopt, true));
    ASSERT_EQ(v->paragraphCount(), 1);
    EXPECT_EQ(v->entryColor(0, 0)->rgba(), 0xFF00040Au);
    EXPECT_EQ(v->entryColor(0, 1)->rgba(), 0xFF0571E7u);
    EXPECT_EQ(v->entryColor(0, 2)->rgba(), 0xFF000000u);  // unreadable colour
    EXPECT_EQ(v->entryColor(0, 3)->rgba(), 0xFF000000u);  // stored transcript: no colour
    fw::startTask(logic->scrollToSegment(3), "test");
    EXPECT_EQ(v->entryColor(0, 3)->rgba(), transcript::kHighlightColor);
    fw::startTask(logic->scrollToSegment(-1), "test");
    EXPECT_EQ(v->entryColor(0, 3)->rgba(), 0xFF000000u);

    TranslationLogic* t = translate();
    t->handleTranslationStructEvent({stored("a "), stored("b")});
    TranslationView tv(FontSizeMode::small, true, &window);
    tv.setGeometry(0, 0, 600, 400);
    EXPECT_EQ(tv.entryColor(0, 0)->rgba(), 0xFF00040Au);
    fw::startTask(t->scrollToSegment(1), "test");
    EXPECT_EQ(tv.entryColor(0, 1)->rgba(), transcript::kHighlightColor);
    EXPECT_EQ(tv.entryColor(0, 0)->rgba(), 0xFF00040Au);
}

TEST_F(TranscriptViewTest, HighlightedPieceIsPaintedInTheHighlightColour) {
    TranscribeLogic* logic = transcribe();
    logic->handleSegmentsStructEvent({stored(QString("字").repeated(20))});
    auto* v = show(new TranscribeView(FontSizeMode::large, std::nullopt, true));
    const auto bluePixels = [&] {
        QImage image(v->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        v->render(&image);
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == transcript::kHighlightColor ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(bluePixels(), 0);
    fw::startTask(logic->scrollToSegment(0), "test");
    EXPECT_GT(bluePixels(), 100);
}

TEST_F(TranscriptViewTest, TextIsDrawnAsPlainText) {
    TranscribeLogic* logic = transcribe();
    const QString markup =
        "<b>bold</b> <a href=\"https://example.invalid\">link</a> <img src=\"file:///etc/passwd\"> &amp;";
    logic->handleSegmentsStructEvent({stored(markup), Segment{std::nullopt, {}}});
    auto* v = show(new TranscribeView(FontSizeMode::small, std::nullopt, true));
    ASSERT_EQ(v->paragraphCount(), 1);
    EXPECT_EQ(v->paragraphText(0), markup);  // a piece without text adds nothing
    v->repaint();
}

TEST_F(TranscriptViewTest, LinesAre16TimesTheFontSizeApartAndParagraphs8PxApart) {
    TranscribeLogic* logic = transcribe();
    logic->handleSegmentsStructEvent({stored(kLongChinese + "\n"), stored(kLongChinese)});
    auto* v = show(new TranscribeView(FontSizeMode::small, std::nullopt, false));
    for (auto [mode, pitch] : {std::pair{FontSizeMode::small, 22.4}, std::pair{FontSizeMode::medium, 32.0},
                               std::pair{FontSizeMode::large, 38.4}}) {
        SCOPED_TRACE(pitch);
        const long before = v->layoutsMade();
        v->setFontSizeMode(mode);
        if (mode != FontSizeMode::small) {
            EXPECT_EQ(v->layoutsMade(), before + 2);  // laid out again
        }
        EXPECT_DOUBLE_EQ(v->lineHeight(), pitch);
        const auto baselines = v->lineBaselines(0);
        ASSERT_GT(baselines.size(), 2u);
        for (size_t i = 1; i < baselines.size(); ++i) EXPECT_NEAR(baselines[i] - baselines[i - 1], pitch, 0.01);
        const QRectF first = *v->paragraphRect(0), second = *v->paragraphRect(1);
        EXPECT_NEAR(first.height(), pitch * double(baselines.size()), 0.01);
        EXPECT_NEAR(second.top(), first.bottom() + 8, 0.01);
        EXPECT_NEAR(v->contentHeight(), second.bottom() + 8, 0.01);
    }
}

TEST_F(TranscriptViewTest, OnlyChangedParagraphsAreLaidOutAgain) {
    TranscribeLogic* logic = transcribe();
    for (int i = 0; i < 50; ++i)
        logic->handleAstTranscribeStructEvent(plainWords(QString("句子%1。\n").arg(i), true), "zh");
    auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, false));
    const long before = v->layoutsMade();
    logic->handleAstTranscribeStructEvent(plainWords("新的", false), "zh");
    logic->handleAstTranscribeStructEvent(plainWords("新的句子", false), "zh");
    logic->handleAstTranscribeStructEvent(plainWords("新的句子。", true), "zh");
    EXPECT_LE(v->layoutsMade() - before, 6);
    EXPECT_EQ(v->paragraphCount(), 51);
    // The widget's width changing lays everything out.
    const long resized = v->layoutsMade();
    v->resize(500, 400);
    EXPECT_EQ(v->layoutsMade() - resized, 51);
}

// The regions the view is asked to repaint.
class TranscriptPaintRegions : public QObject {
public:
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted |= static_cast<QPaintEvent*>(event)->region();
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(TranscriptViewTest, AChangeRepaintsOnlyTheParagraphsItTouches) {
    TranscribeLogic* logic = transcribe();
    for (int i = 0; i < 6; ++i)
        logic->handleAstTranscribeStructEvent(plainWords(QString("句子%1。\n").arg(i), true), "zh");
    auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, true));
    ASSERT_EQ(v->paragraphCount(), 6);
    ASSERT_LT(v->contentHeight(), v->height()) << "all in view, nothing scrolls";
    TranscriptPaintRegions regions;
    v->installEventFilter(&regions);
    const auto rectOf = [&](int p) { return v->paragraphRect(p)->toAlignedRect(); };

    logic->state().currentSegmentIndex.set(2);
    flush();
    EXPECT_TRUE(regions.painted.intersects(rectOf(2)));
    EXPECT_FALSE(regions.painted.intersects(rectOf(0))) << "the highlight repaints its paragraph only";
    EXPECT_FALSE(regions.painted.intersects(rectOf(4)));

    regions.painted = {};
    logic->state().currentSegmentIndex.set(4);
    flush();
    EXPECT_TRUE(regions.painted.intersects(rectOf(2))) << "the old highlight goes";
    EXPECT_TRUE(regions.painted.intersects(rectOf(4)));
    EXPECT_FALSE(regions.painted.intersects(rectOf(0)));
    EXPECT_FALSE(regions.painted.intersects(rectOf(1)));

    regions.painted = {};
    logic->handleAstTranscribeStructEvent(plainWords("新的", false), "zh");
    flush();
    ASSERT_EQ(v->paragraphCount(), 7);
    EXPECT_TRUE(regions.painted.intersects(rectOf(6))) << "the new paragraph is drawn";
    for (int p = 0; p < 5; ++p) EXPECT_FALSE(regions.painted.intersects(rectOf(p))) << "paragraph " << p;
    v->removeEventFilter(&regions);
}

// The column's thin bar follows the list's value every frame, but paints
// only when its thumb moves: a 5-hour list's thumb stands still while a
// reveal moves the value by a line.
TEST_F(TranscriptViewTest, TheThinBarRepaintsOnlyWhenItsThumbMoves) {
    transcript::TranscriptScrollPosition position;
    QObject owner;
    const auto thinBar = showThinBar(position, owner, 456'000);
    ColumnScrollBar& bar = *thinBar;
    TranscriptPaintRegions regions;
    bar.installEventFilter(&regions);
    struct Step {
        const char* name;
        double to;
        bool paints;
    };
    const Step steps[] = {
        {"a line", 30},         {"another line", 60},      {"a page", 504},
        {"far", 200'000, true}, {"a line there", 200'031}, {"back to the top", 0, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        regions.painted = {};
        position.jumpTo(step.to);
        flush();
        EXPECT_EQ(bar.value(), int(step.to));
        EXPECT_EQ(!regions.painted.isEmpty(), step.paints);
    }
    bar.removeEventFilter(&regions);
}

// A short list's thumb moves a pixel every few values: each move repaints
// the rows the thumb left and entered at its rounded ends, and the page
// beneath the transparent bar only there, never the whole bar's height.
TEST_F(TranscriptViewTest, AMovingThumbRepaintsOnlyTheRowsItLeftAndEntered) {
    transcript::TranscriptScrollPosition position;
    QObject owner;
    const auto thinBar = showThinBar(position, owner, 4'440);
    ColumnScrollBar& bar = *thinBar;
    TranscriptPaintRegions onBar, beneath;
    bar.installEventFilter(&onBar);
    window.installEventFilter(&beneath);
    int moves = 0;
    for (int v = 1; v <= 300; ++v) {
        onBar.painted = {};
        beneath.painted = {};
        position.jumpTo(v);
        flush();
        if (onBar.painted.isEmpty()) continue;
        ++moves;
        int rows = 0;
        for (const QRect& r : onBar.painted) rows += r.height();
        EXPECT_LE(rows, 2 * (1 + 3)) << "at " << v << ": a pixel's move and the rounded ends, at both ends";
        EXPECT_TRUE((beneath.painted - onBar.painted.translated(bar.pos())).isEmpty()) << "at " << v;
    }
    EXPECT_GT(moves, 20);
    bar.removeEventFilter(&onBar);
    window.removeEventFilter(&beneath);
}

// Playing on, the value walks a value or a line at a time across many
// thumb places, down and back up, and the list grows under it: what the screen shows of
// the bar is always what a fresh paint of it shows, and it paints only
// about once per thumb place, not once per value.
TEST_F(TranscriptViewTest, TheThinBarShownAlwaysMatchesAFreshPaintAsTheValueWalks) {
    transcript::TranscriptScrollPosition position;
    QObject owner;
    const auto thinBar = showThinBar(position, owner, 45'600);
    ColumnScrollBar& bar = *thinBar;
    const auto shownBar = [&] { return onScreen(&bar); };
    TranscriptPaintRegions regions;
    bar.installEventFilter(&regions);
    struct Walk {
        const char* name;
        double from, to, step;
        double growTo;  // the list's new extent at the walk's start, 0 for none
    };
    const Walk walks[] = {
        {"down a value at a time", 0, 330, 1, 0},
        {"down a line at a time", 330, 6'000, 30, 0},
        {"back up a value at a time", 6'000, 5'670, -1, 0},
        {"back up a line at a time", 5'670, 3'000, -30, 0},
        {"the list grows under it", 3'000, 4'500, 30, 91'200},
        {"shrinks back", 4'500, 0, -30, 45'600},
        {"shorter again, from the top", 0, 120, 1, 22'800},
    };
    for (const Walk& walk : walks) {
        SCOPED_TRACE(walk.name);
        if (walk.growTo > 0) position.setExtents(walk.growTo, 444);
        int steps = 0, paints = 0;
        for (double v = walk.from; walk.step > 0 ? v <= walk.to : v >= walk.to; v += walk.step) {
            regions.painted = {};
            position.jumpTo(v);
            flush();
            ++steps;
            paints += !regions.painted.isEmpty();
            ASSERT_EQ(bar.value(), int(v));
            const QImage shown = shownBar();
            bar.repaint();
            ASSERT_EQ(shown, shownBar()) << "at " << v;
        }
        EXPECT_LT(paints, steps / 2);
    }
    bar.removeEventFilter(&regions);
}

// A reveal shifts what is drawn: it lands on a whole pixel, so no frame
// repaints the whole view (a review playing reveals a piece every second or
// so); each paints the strip that comes into view, and what is shown at
// rest is what a whole repaint there shows.
TEST_F(TranscriptViewTest, AFollowScrollShiftsWhatIsDrawnAndPaintsOnlyTheStripThatComesIntoView) {
    for (const FontSizeMode mode : {FontSizeMode::small, FontSizeMode::medium, FontSizeMode::large}) {
        SCOPED_TRACE(int(mode));
        TranscribeLogic* logic = eightySentences();
        auto* v = show(new TranscribeView(mode, std::nullopt, true));
        QTest::qWait(20);
        const auto& scroll = logic->scrollController();
        const auto shown = [&] { return onScreen(v); };
        TranscriptPaintRegions regions;
        v->installEventFilter(&regions);
        const double whole = double(v->width()) * v->height();
        for (const int piece : {40, 47, 12}) {
            fw::startTask(logic->scrollToSegment(piece), "test");
            int frames = 0, full = 0, strips = 0;
            while (scroll.isAnimating()) {
                regions.painted = {};
                const double before = v->shownOffset();
                clock.advance(16);
                flush();
                double area = 0;
                for (const QRect& r : regions.painted) area += double(r.width()) * r.height();
                ++frames;
                if (area >= whole) ++full;
                // The strip a step brings into view, and a pixel of rounding.
                if (area <= (std::abs(v->shownOffset() - before) + 1) * v->width()) ++strips;
            }
            EXPECT_GE(frames, 10) << "piece " << piece;
            EXPECT_EQ(full, 0) << "piece " << piece;
            // The first frame also paints the two paragraphs whose colour changed.
            EXPECT_GE(strips, frames - 2) << "piece " << piece;
            EXPECT_DOUBLE_EQ(v->shownOffset(), scroll.value()) << "at rest the drawn offset is the position";
            const QImage scrolled = shown();
            v->update();
            flush();
            EXPECT_EQ(scrolled, shown()) << "piece " << piece << ": shifted pixels differ from a fresh paint";
        }
        v->removeEventFilter(&regions);
        closeView();
    }
}

// What changes while a reveal runs shows in the rows still to come in:
// they are what a whole repaint at rest shows, not what was about to come
// in when the reveal began.
TEST_F(TranscriptViewTest, AChangeDuringARevealShowsInTheRowsStillToCome) {
    struct Case {
        const char* name;
        int from, piece;  // revealed one after the other, less than a view apart
        // Changes something a few frames into the reveal; `comingIn` is the
        // first paragraph below the view at rest.
        std::function<void(TranscribeLogic*, int comingIn)> change;
    };
    const Case cases[] = {
        {"the highlight moves to a piece coming in", 34, 40,
         [](TranscribeLogic* logic, int comingIn) { logic->state().currentSegmentIndex.set(comingIn - 1); }},
        {"the last piece, coming in, is edited", 67, 79,
         [](TranscribeLogic* logic, int) {
             logic->state().segmentList.editLast(
                 [](Segment& piece) { piece.insert = "改过的最后一句话，长了一些。\n"; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscribeLogic* logic = eightySentences();
        auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, true));
        QTest::qWait(20);
        const auto& scroll = logic->scrollController();
        fw::startTask(logic->scrollToSegment(c.from), "test");
        while (scroll.isAnimating()) {
            clock.advance(16);
            flush();
        }
        fw::startTask(logic->scrollToSegment(c.piece), "test");
        int comingIn = 0;
        while (comingIn < v->paragraphCount() &&
               v->paragraphRect(comingIn)->bottom() <= scroll.restingValue() + v->height())
            ++comingIn;
        for (int frame = 0; scroll.isAnimating(); ++frame) {
            if (frame == 4) c.change(logic, comingIn);
            clock.advance(16);
            flush();
        }
        const QImage scrolled = onScreen(v);
        v->repaint();
        EXPECT_EQ(scrolled, onScreen(v));
        closeView();
    }
}

// Mid-reveal the rows that came in are copied from what was drawn ahead
// for them; a render of those rows elsewhere (a grab, a picture of the
// page) gets them too, drawn into its own device, and the screen keeps its
// own.
TEST_F(TranscriptViewTest, ARenderDuringARevealDrawsTheRowsTheScreenShows) {
    TranscribeLogic* logic = eightySentences();
    auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, true));
    QTest::qWait(20);
    const auto& scroll = logic->scrollController();
    const auto shown = [&] { return onScreen(v); };
    for (const int piece : {40, 47}) {
        fw::startTask(logic->scrollToSegment(piece), "test");
        for (int frame = 0; scroll.isAnimating(); ++frame) {
            clock.advance(16);
            flush();
            if (frame < 3) continue;
            const QRect bottom(0, v->height() - 4, v->width(), 4);
            QImage rendered(bottom.size() * v->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
            rendered.setDevicePixelRatio(v->devicePixelRatio());
            rendered.fill(Qt::magenta);
            const QImage before = shown();
            v->render(&rendered, QPoint(), QRegion(bottom), QWidget::RenderFlags());
            flush();
            const QImage after = shown();
            EXPECT_EQ(after, before) << "piece " << piece << ", frame " << frame << ": the render reached the screen";
            EXPECT_EQ(rendered.convertToFormat(before.format()), before.copy(bottom))
                << "piece " << piece << ", frame " << frame;
        }
    }
    closeView();
}

// A reveal's frames move the view's pixels where the window keeps them: a
// widget that comes above the view while a reveal runs keeps what it
// shows, and one that goes leaves none of its pixels behind in the view.
TEST_F(TranscriptViewTest, ARevealBeneathAWidgetKeepsItAndLeavesNothingOfItWhenItGoes) {
    struct Case {
        const char* name;
        int shownAt, hiddenAt;  // frames of the second reveal; -1 never
    };
    const Case cases[] = {{"it comes and stays", 3, -1}, {"it comes and goes", 3, 6}};
    const QRgb magenta = QColor(Qt::magenta).rgb();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscribeLogic* logic = eightySentences();
        auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, true));
        QWidget above(&window);
        above.setAutoFillBackground(true);
        QPalette palette = above.palette();
        palette.setColor(QPalette::Window, magenta);
        above.setPalette(palette);
        above.setGeometry(100, 150, 200, 60);
        QTest::qWait(20);
        // The magenta pixels of the view's part of the window, and those of them where the widget stands.
        const auto magentaPixels = [&] {
            const QImage shown = onScreen(v).convertToFormat(QImage::Format_RGB32);
            std::pair<int, int> count{0, 0};
            for (int y = 0; y < shown.height(); ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
                for (int x = 0; x < shown.width(); ++x) {
                    if (row[x] != magenta) continue;
                    ++count.first;
                    if (above.geometry().contains(QPoint(x, y))) ++count.second;
                }
            }
            return count;
        };
        const auto& scroll = logic->scrollController();
        const int pieces[] = {40, 47, 53};
        for (int reveal = 0; reveal < 3; ++reveal) {
            fw::startTask(logic->scrollToSegment(pieces[reveal]), "test");
            for (int frame = 0; scroll.isAnimating(); ++frame) {
                // Between two frames, the next one before the loop repaints.
                if (reveal == 1 && frame == c.shownAt) above.show();
                if (reveal == 1 && frame == c.hiddenAt) above.hide();
                clock.advance(16);
                flush();
                const int covered = above.isHidden() ? 0 : above.width() * above.height();
                EXPECT_EQ(magentaPixels(), std::make_pair(covered, covered))
                    << "reveal " << reveal << ", frame " << frame;
            }
        }
        above.hide();
        flush();
        const QImage scrolled = onScreen(v);
        v->repaint();
        EXPECT_EQ(scrolled, onScreen(v));
        closeView();
    }
}

// A view lays nothing out in the width Qt gives a widget before its place
// (it would lay all out again in its own), and a list whose stored
// transcript is still being read lays out, until its first frame, only the
// paragraphs in view; once the rest has come it is an eager list again,
// the paragraphs it only estimated measured with the new ones.
TEST_F(TranscriptViewTest, AViewLaysOutInItsPlaceAndAHeadOnlyWhatItShows) {
    TranscribeLogic* logic = numberedParagraphs(100);
    logic->setMorePiecesExpected(true);
    auto* v = new TranscribeView(FontSizeMode::small, std::nullopt, true);
    view = v;
    EXPECT_EQ(v->layoutsMade(), 0) << "laid out before it had its place";
    v->setParent(&window);
    v->setGeometry(0, 0, 600, 400);
    v->show();
    ASSERT_EQ(v->paragraphCount(), 100);
    const int inView = int(400 / (v->lineHeight() + transcript::TranscriptListView::kParagraphGap)) + 1;
    EXPECT_LE(v->layoutsMade(), inView);
    EXPECT_GE(v->measuredCount(), inView - 1);
    EXPECT_TRUE(v->isMeasured(0));
    EXPECT_FALSE(v->isMeasured(99));

    logic->setMorePiecesExpected(false);
    std::vector<Segment> rest;
    for (int i = 100; i < 150; ++i) rest.push_back(stored(QString("第%1段。\n").arg(i), i * 1000));
    logic->handleSegmentsStructEvent(rest);
    ASSERT_EQ(v->paragraphCount(), 150);
    EXPECT_EQ(v->measuredCount(), 150) << "an eager list holds estimates";
    for (int p = 0; p < 150; ++p) {
        const QRectF r = *v->paragraphRect(p);
        ASSERT_NEAR(r.height(), v->lineHeight() * double(v->lineBaselines(p).size()), 1e-6) << p;
        if (p > 0) {
            ASSERT_NEAR(r.top(), v->paragraphRect(p - 1)->bottom() + transcript::TranscriptListView::kParagraphGap,
                        1e-6)
                << p;
        }
    }
    EXPECT_DOUBLE_EQ(logic->scrollController().maxExtent(), v->contentHeight() - v->height());
}

// A long transcript shows its first frame with the paragraphs near the view
// laid out; the rest is measured while the loop is idle, each height then
// exact, and what stands in view stays where it stood while the paragraphs
// above it are measured; only the layouts near the view are kept.
TEST_F(TranscriptViewTest, ALongTranscriptIsLaidOutNearTheViewFirstAndMeasuredWhileIdle) {
    TranscribeLogic* logic = transcribe();
    std::vector<Segment> pieces;
    const int count = 2000;
    for (int i = 0; i < count; ++i)
        pieces.push_back(stored(QString("piece %1 ").arg(i) + QString("words and more ").repeated(i % 23) + "\n", i));
    logic->handleSegmentsStructEvent(pieces);
    auto* v = new TranscribeView(FontSizeMode::small, std::nullopt, true);
    v->setParent(&window);
    v->setGeometry(0, 0, 600, 400);
    view = v;
    v->show();  // laid out as it gets its width, before the loop turns
    ASSERT_EQ(v->paragraphCount(), count);
    EXPECT_LT(v->measuredCount(), 200) << "only what is near the view";
    EXPECT_TRUE(v->isMeasured(0));
    EXPECT_FALSE(v->isMeasured(count - 1));
    EXPECT_LT(logic->paragraphKeys().size(), 200u) << "handles for the built paragraphs only";

    // Half-way down before the rest is measured: the paragraphs above get
    // their real heights later, and what is in view must not move.
    auto& scroll = logic->scrollController();
    scroll.jumpTo(scroll.maxExtent() / 2);
    QCoreApplication::processEvents();
    const int first = int(v->entryAt(QPointF(4, v->lineHeight() / 2)).value_or(std::pair{-1, 0}).first);
    ASSERT_GE(first, 0);
    const double shownAt = v->paragraphRect(first)->top() - v->shownOffset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->measuredCount() == count; }, 30000));
    flush();
    EXPECT_NEAR(v->paragraphRect(first)->top() - v->shownOffset(), shownAt, 1e-6) << "the view's content moved";
    EXPECT_NEAR(v->shownOffset(), scroll.value(), 1e-6);

    const double pitch = v->lineHeight();
    for (int p = 0; p < count; ++p) {
        const QRectF r = *v->paragraphRect(p);
        if (p % 97 == 0) {
            ASSERT_NEAR(r.height(), pitch * double(v->lineBaselines(p).size()), 1e-6) << p;
        }
        if (p > 0) {
            ASSERT_NEAR(r.top(), v->paragraphRect(p - 1)->bottom() + 8, 1e-6) << p;
        }
    }
    EXPECT_NEAR(v->contentHeight(), v->paragraphRect(count - 1)->bottom() + 8, 1e-6);
    EXPECT_DOUBLE_EQ(scroll.maxExtent(), v->contentHeight() - v->height());
    EXPECT_EQ(logic->paragraphKeys().size(), size_t(count));
    EXPECT_LE(v->layoutsKept(), 400);

    // Measured, a reveal lands exactly (on the nearest whole pixel), and
    // the paragraph is drawn.
    fw::startTask(logic->scrollToSegment(1777), "test");
    clock.advance(400);
    flush();
    const QRectF r = *v->paragraphRect(1777);
    EXPECT_NEAR(r.top() - scroll.value(), 0.1 * (v->height() - r.height()), 0.5);
    EXPECT_EQ(scroll.value(), std::round(scroll.value()));
    EXPECT_EQ(v->shownOffset(), scroll.value());
    QVariantList items;
    ASSERT_TRUE(QMetaObject::invokeMethod(v, "inspectionItems", Q_RETURN_ARG(QVariantList, items)));
    bool shown = false;
    for (const QVariant& item : items) shown = shown || item.toMap()["piece"].toInt() == 1777;
    EXPECT_TRUE(shown);
}

TEST_F(TranscriptViewTest, ScrollToBottomReachesTheEnd) {
    TranscribeLogic* logic = transcribe();
    auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, false));
    double heard = 0;
    QObject::connect(&logic->scrollController(), &transcript::TranscriptScrollPosition::extentsChanged,
                     [&] { heard = logic->scrollController().maxExtent(); });
    for (int i = 0; i < 30; ++i) logic->handleAstTranscribeStructEvent(plainWords(kLongChinese.left(40), true), "zh");
    clock.advance(200);
    auto& scroll = logic->scrollController();
    EXPECT_GT(scroll.maxExtent(), 0);
    EXPECT_DOUBLE_EQ(scroll.maxExtent(), v->contentHeight() - v->height());
    EXPECT_DOUBLE_EQ(scroll.value(), scroll.maxExtent());
    EXPECT_DOUBLE_EQ(heard, scroll.maxExtent());  // a scrollbar hears the content grow

    TranslationLogic* t = translate();
    auto* tv = new TranslationView(FontSizeMode::medium, false, &window);
    tv->setGeometry(0, 0, 300, 200);
    tv->show();
    for (int i = 0; i < 30; ++i) t->handleAstTranscribeStructEvent(translation(kLongChinese.left(40), true), "zh");
    EXPECT_TRUE(QTest::qWaitFor([&] { return t->scrollController().value() > 0; }, 2000));
    EXPECT_DOUBLE_EQ(t->scrollController().value(), t->scrollController().maxExtent());
    delete tv;
}

TEST_F(TranscriptViewTest, ScrollToSegmentPutsTheParagraphAtOneTenth) {
    TranscribeLogic* logic = numberedParagraphs(40);
    auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, true));
    EXPECT_EQ(logic->paragraphKeys().size(), 40u);
    fw::startTask(logic->scrollToSegment(25), "test");
    clock.advance(300);
    const QRectF r = *v->paragraphRect(25);
    const double value = logic->scrollController().value();
    // To the nearest whole pixel, so that the reveal's frames shift pixels.
    EXPECT_NEAR(r.top() - value, 0.1 * (v->height() - r.height()), 0.5);
    EXPECT_EQ(value, std::round(value));
    EXPECT_EQ(logic->state().currentSegmentIndex(), 25);

    fw::startTask(logic->scrollToSegment(-1), "test");
    clock.advance(300);
    EXPECT_EQ(logic->state().currentSegmentIndex(), -1);
    EXPECT_DOUBLE_EQ(logic->scrollController().value(), value);
}

TEST_F(TranscriptViewTest, ScrollToSegmentEndsWhenItsViewGoes) {
    TranscribeLogic* logic = transcribe();
    std::vector<Segment> pieces;
    for (int i = 0; i < 40; ++i) pieces.push_back(stored(QString("第%1段。\n").arg(i)));
    logic->handleSegmentsStructEvent(pieces);
    show(new TranscribeView(FontSizeMode::medium, std::nullopt, true));
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await logic->scrollToSegment(30);
        done = true;
    };
    fw::startTask(run(), "test");
    clock.advance(100);
    EXPECT_FALSE(done);
    delete view;
    EXPECT_TRUE(done);
    // Deferred work after the view went does nothing.
    logic->handleAstTranscribeStructEvent(plainWords("late", true), "zh");
    clock.advance(500);
    EXPECT_FALSE(logic->scrollController().isAttached());
    // The handles of the gone view lead nowhere: the proportional fallback.
    ASSERT_FALSE(logic->paragraphKeys().empty());
    EXPECT_FALSE(logic->paragraphKeys().begin()->second->block());
}

// While nobody can see the list (its window hidden, unmapped or
// minimised) a reveal or the follow to the end arrives at once, with no
// frames; once seen again the list stands where they brought it and
// scrolling animates again.
TEST_F(TranscriptViewTest, AListNobodySeesScrollsWithoutFrames) {
    TranscribeLogic* logic = numberedParagraphs(60);
    auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, true));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto& scroll = logic->scrollController();
    fw::startTask(logic->scrollToSegment(30), "test");
    clock.advance(100);
    ASSERT_TRUE(scroll.isAnimating());

    window.hide();
    flush();
    EXPECT_FALSE(scroll.isAnimating()) << "a running reveal arrives when its window goes";
    const double revealed = scroll.value();
    EXPECT_NEAR(v->paragraphRect(30)->top() - revealed, 0.1 * (v->height() - v->paragraphRect(30)->height()), 0.5);

    fw::startTask(logic->scrollToSegment(10), "test");
    EXPECT_FALSE(scroll.isAnimating());
    EXPECT_LT(scroll.value(), revealed);
    logic->handleAstTranscribeStructEvent(plainWords("新的一句。", true), "zh");
    EXPECT_FALSE(scroll.isAnimating());
    EXPECT_DOUBLE_EQ(scroll.value(), scroll.maxExtent()) << "no frame of waiting for the end";
    EXPECT_DOUBLE_EQ(v->shownOffset(), scroll.value());

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    flush();
    EXPECT_DOUBLE_EQ(v->shownOffset(), scroll.maxExtent());
    fw::startTask(logic->scrollToSegment(20), "test");
    EXPECT_TRUE(scroll.isAnimating());
    clock.advance(300);
    EXPECT_FALSE(scroll.isAnimating());
}

TEST_F(TranscriptViewTest, ReviewClickSeeksAndReports) {
    UsageEvents events;
    TranscribeLogic* logic = transcribe();
    std::vector<qint64> seeks;
    logic->onSeekAudioPosition = [&](std::chrono::milliseconds ms) { seeks.push_back(ms.count()); };
    logic->handleSegmentsStructEvent({stored("first piece\n", 1500), stored("no start\n")});
    quarn::ProjectInfo project;
    project.fileId = "file-7";
    project.scene = "transcribe";
    auto* v = show(new TranscribeView(FontSizeMode::medium, project, true));
    QTest::mouseMove(v, startOf(0));
    EXPECT_EQ(v->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(v, Qt::LeftButton, {}, startOf(0));
    QTest::mouseClick(v, Qt::LeftButton, {}, startOf(1));
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(590, 390));  // below the text
    EXPECT_EQ(seeks, (std::vector<qint64>{1500, 0}));
    const auto received = events.events();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].id, "FD2507002005");
    EXPECT_EQ(received[0].udmap["fileId"], "file-7");
    EXPECT_EQ(received[0].udmap["fileType"], "录音转写");  // the report's name of the scene "transcribe"
}

TEST_F(TranscriptViewTest, InspectionItemsAreTheEntriesInViewWhereAClickLands) {
    TranscribeLogic* logic = transcribe();
    std::vector<qint64> seeks;
    logic->onSeekAudioPosition = [&](std::chrono::milliseconds ms) { seeks.push_back(ms.count()); };
    std::vector<Segment> pieces{stored("first piece ", 1000), stored("second piece ", 2000), stored("third\n", 3000)};
    for (int i = 0; i < 40; ++i) pieces.push_back(stored(QString("paragraph %1\n").arg(i), 4000 + i));
    logic->handleSegmentsStructEvent(pieces);
    auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, true));
    const auto itemsNow = [&] {
        QVariantList items;
        EXPECT_TRUE(QMetaObject::invokeMethod(v, "inspectionItems", Q_RETURN_ARG(QVariantList, items)));
        return items;
    };

    QVariantList items = itemsNow();
    ASSERT_GE(items.size(), 4);
    EXPECT_LT(items.size(), 43) << "entries below the view are left out";
    EXPECT_EQ(items[0].toMap()["text"].toString(), "first piece ");
    EXPECT_EQ(items[1].toMap()["piece"], 1);
    EXPECT_EQ(items[2].toMap()["text"].toString(), "third");  // as drawn, without the break
    for (const QVariant& item : items) {
        const QVariantMap m = item.toMap();
        const QRect rect(m["x"].toInt(), m["y"].toInt(), m["w"].toInt(), m["h"].toInt());
        EXPECT_TRUE(v->rect().contains(rect)) << m["text"].toString().toStdString();
        EXPECT_FALSE(m["highlighted"].toBool());
    }
    const QVariantMap first = items[0].toMap(), second = items[1].toMap();
    EXPECT_EQ(first["y"], second["y"]) << "two pieces on one line";
    EXPECT_LE(first["x"].toInt() + first["w"].toInt(), second["x"].toInt());

    fw::startTask(logic->scrollToSegment(1), "test");
    items = itemsNow();
    ASSERT_GE(items.size(), 3);
    EXPECT_FALSE(items[0].toMap()["highlighted"].toBool());
    EXPECT_TRUE(items[1].toMap()["highlighted"].toBool());

    // A click at the middle of a reported rectangle lands on that piece.
    const QVariantMap third = items[2].toMap();
    const QRect at(third["x"].toInt(), third["y"].toInt(), third["w"].toInt(), third["h"].toInt());
    QTest::mouseClick(v, Qt::LeftButton, {}, at.center());
    EXPECT_EQ(seeks, (std::vector<qint64>{3000}));

    // Scrolled down, the first entries are out of view and left out.
    logic->scrollController().jumpTo(v->contentHeight());
    flush();
    items = itemsNow();
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.back().toMap()["text"].toString(), "paragraph 39");
    EXPECT_NE(items.front().toMap()["text"].toString(), "first piece ");
}

TEST_F(TranscriptViewTest, LiveViewsAndTheTranslationTakeNoClick) {
    TranscribeLogic* logic = transcribe();
    int seeks = 0;
    logic->onSeekAudioPosition = [&](std::chrono::milliseconds) { ++seeks; };
    logic->handleSegmentsStructEvent({stored("piece\n", 100)});
    auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, false));
    QTest::mouseMove(v, startOf(0));
    EXPECT_NE(v->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(v, Qt::LeftButton, {}, startOf(0));
    EXPECT_TRUE(logic->paragraphKeys().empty());  // no handles outside review

    TranslationLogic* t = translate();
    t->handleTranslationStructEvent({stored("piece\n", 100)});
    delete view;
    show(new TranslationView(FontSizeMode::medium, true));
    QTest::mouseClick(view, Qt::LeftButton, {}, startOf(0));
    EXPECT_EQ(seeks, 0);
    EXPECT_EQ(t->paragraphKeys().size(), 1u);  // review mode registers handles
}

TEST(TranscriptItemName, IsTheStartTimeAndTheText) {
    struct Case {
        std::optional<qint64> start;
        QString text;
        QString name;
    };
    const Case cases[] = {
        {12000, "今天的会议\n", "00:12 今天的会议"},
        {3723000, " late piece ", "01:02:03 late piece"},
        {std::nullopt, "no time", "no time"},
        {5000, "\n", "00:05"},
        {-40, "before the start", "00:00 before the start"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transcript::transcriptItemName(stored(c.text, c.start)), c.name) << c.text.toStdString();
}

// A screen reader reads the list as a list of its pieces: each item its
// time and text, those out of view there but not showing, a new piece an
// item more.
TEST_F(TranscriptViewTest, AReaderSeesTheListAsItemsOfTimeAndText) {
    TranscribeLogic* logic = transcribe();
    std::vector<Segment> pieces{stored("first piece ", 1000), stored("second piece\n", 2000)};
    for (int i = 0; i < 60; ++i) pieces.push_back(stored(QString("paragraph %1\n").arg(i), 3000 + i * 1000));
    logic->handleSegmentsStructEvent(pieces);
    auto* v = show(new TranscribeView(FontSizeMode::medium, std::nullopt, false));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(v);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), AppLocalizations::pick("转写内容", "Transcript"));
    ASSERT_EQ(list->childCount(), 62);
    const QRect viewOnScreen(v->mapToGlobal(QPoint(0, 0)), v->size());
    struct Expected {
        int item;
        QString name;
        bool showing;
    };
    for (const Expected& e : {Expected{0, "00:01 first piece", true}, Expected{1, "00:02 second piece", true},
                              Expected{2, "00:03 paragraph 0", true}, Expected{61, "01:02 paragraph 59", false}}) {
        QAccessibleInterface* item = list->child(e.item);
        ASSERT_NE(item, nullptr) << e.item;
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), e.name);
        EXPECT_EQ(item->parent(), list);
        EXPECT_EQ(list->indexOfChild(item), e.item);
        EXPECT_EQ(!item->state().invisible, e.showing) << e.name.toStdString();
        if (e.showing) {
            EXPECT_TRUE(viewOnScreen.contains(item->rect())) << e.name.toStdString();
            EXPECT_EQ(list->childAt(item->rect().center().x(), item->rect().center().y()), item);
        }
    }
    EXPECT_EQ(list->child(62), nullptr);

    // A live result is one item more; scrolled to the end, the first goes out of view.
    logic->handleAstTranscribeStructEvent(plainWords("live words", true), "en");
    EXPECT_EQ(list->childCount(), 63);
    EXPECT_TRUE(list->child(62)->text(QAccessible::Name).endsWith("live words"));
    logic->scrollController().jumpTo(v->contentHeight());
    flush();
    EXPECT_TRUE(list->child(0)->state().invisible);
    EXPECT_FALSE(list->child(61)->state().invisible);
}

}  // namespace
