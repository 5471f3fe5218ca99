// The cards' chip marquee on the fake clock: still when the chips fit,
// 40 px/s otherwise (a pixel every 25 ms tick), painted by the strip alone, the 1 s wait at the end of a round and the jump back,
// and the pointer's hold, which is not counted as elapsed time; the tick
// timer runs only while the row moves and can be seen.

#include "app/pages/home/cards/auto_scroll_container.h"
#include "app/pages/home/cards/feature_chip.h"
#include "tests/app/components/component_fixture.h"

#include <QPainter>
#include <QScreen>

#include <functional>

namespace {

TEST(HomeCardMarqueeStepTest, TheStepMovesAtTheSpeedAndWaitsAtTheEndOfARound) {
    struct Case {
        double offset;
        qint64 elapsedMs;
        double contentWidth;
        MarqueeStep step;
    };
    const std::vector<Case> cases{
        {0, 16, 100, {0.64, false}},     {10, 1000, 100, {50, false}},    {0, 0, 100, {0, false}},
        {129, 16, 100, {129.64, false}}, {129.5, 16, 100, {129.5, true}},  // would pass content + 30: waits where it is
        {100, 750, 100, {100, true}},                                      // exactly content + 30 waits too
    };
    for (const auto& c : cases) {
        const MarqueeStep s = stepMarquee(c.offset, c.elapsedMs, c.contentWidth);
        EXPECT_NEAR(s.offset, c.step.offset, 1e-9) << c.offset << " +" << c.elapsedMs;
        EXPECT_EQ(s.waiting, c.step.waiting) << c.offset << " +" << c.elapsedMs;
    }
}

class HomeCardMarqueeTest : public ComponentTest {
public:
    // A strip `width` wide holding `chips` chips of 80 px.
    AutoScrollContainer* strip(int width, int chips) {
        auto s = new AutoScrollContainer(
            [chips](QWidget* parent) {
                std::vector<QWidget*> out;
                for (int i = 0; i < chips; ++i) {
                    auto chip = new QWidget(parent);
                    chip->setFixedSize(80, 24);
                    out.push_back(chip);
                }
                return out;
            },
            root);
        s->setGeometry(100, 100, width, AutoScrollContainer::kHeight);
        s->show();
        flush();
        return s;
    }
};

TEST_F(HomeCardMarqueeTest, ChipsThatFitStayStill) {
    const int timers = clock.activeTimers();
    auto s = strip(220, 2);
    EXPECT_FALSE(s->needsScroll());
    EXPECT_EQ(clock.activeTimers(), timers) << "no timer runs";
    clock.advance(5000);
    EXPECT_EQ(s->offset(), 0);
    EXPECT_EQ(s->rowX(), 0);
    EXPECT_EQ(s->rowWidth(), 160) << "one copy";
}

TEST_F(HomeCardMarqueeTest, WiderChipsScrollAt40PxPerSecondWaitASecondAndJumpBack) {
    auto s = strip(220, 4);
    ASSERT_TRUE(s->needsScroll());
    EXPECT_EQ(s->contentWidth(), 320) << "one copy without the gap";
    EXPECT_EQ(s->rowWidth(), 320 + 30 + 320) << "two copies and the gap";
    for (int tick = 1; tick <= 80; ++tick) {  // 80 ticks of 25 ms: 2 s, a whole pixel each
        clock.advance(25);
        ASSERT_EQ(s->rowX(), -tick);
    }
    EXPECT_NEAR(s->offset(), 80, 1e-6);

    // The round ends when the offset would reach 320 + 30 = 350: 8.75 s in all.
    clock.advance(25 * 269);  // 349 ticks: offset 349
    EXPECT_NEAR(s->offset(), 349, 1e-6);
    EXPECT_FALSE(s->isWaiting());
    clock.advance(25);
    EXPECT_TRUE(s->isWaiting());
    EXPECT_NEAR(s->offset(), 349, 1e-6) << "waits where it stood";
    clock.advance(992);
    EXPECT_TRUE(s->isWaiting());
    clock.advance(8);
    EXPECT_FALSE(s->isWaiting());
    EXPECT_EQ(s->offset(), 0) << "jumps back to the start after 1 s";
    EXPECT_EQ(s->rowX(), 0);
    clock.advance(25);
    EXPECT_GT(s->offset(), 0) << "and scrolls again";
}

TEST_F(HomeCardMarqueeTest, ThePointerHoldsTheRowAndTheHeldTimeIsNotCounted) {
    auto s = strip(220, 4);
    clock.advance(25 * 10);
    const double before = s->offset();
    EXPECT_NEAR(before, 10, 1e-6);
    enter(s);
    EXPECT_TRUE(s->isPaused());
    clock.advance(3000);
    EXPECT_EQ(s->offset(), before);
    leave(s);
    EXPECT_FALSE(s->isPaused());
    clock.advance(25);
    EXPECT_LE(s->offset() - before, 1 + 1e-6) << "goes on from where it stood, without making up the hold";
    EXPECT_GT(s->offset(), before);
}

// Whatever stills the row or hides it stops the timer; the time it stood is
// not counted when it moves on.
TEST_F(HomeCardMarqueeTest, TheTimerRunsOnlyWhileTheRowMovesAndCanBeSeen) {
    struct Case {
        const char* name;
        std::function<void(AutoScrollContainer*)> still, move;
    };
    const std::vector<Case> cases{
        {"pointer on the strip", [](AutoScrollContainer* s) { enter(s); }, [](AutoScrollContainer* s) { leave(s); }},
        {"strip hidden (page left)", [](AutoScrollContainer* s) { s->hide(); },
         [](AutoScrollContainer* s) { s->show(); }},
        {"window hidden", [this](AutoScrollContainer*) { window->hide(); },
         [this](AutoScrollContainer*) { window->show(); }},
        {"window minimised", [this](AutoScrollContainer*) { window->showMinimized(); },
         [this](AutoScrollContainer*) { window->showNormal(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int others = clock.activeTimers();
        auto s = strip(220, 4);
        clock.advance(25 * 10);
        ASSERT_TRUE(s->isTicking());
        const double before = s->offset();
        c.still(s);
        flush();
        EXPECT_FALSE(s->isTicking());
        EXPECT_EQ(clock.activeTimers(), others) << "no timer of its own while it stands";
        clock.advance(3000);
        EXPECT_EQ(s->offset(), before);
        c.move(s);
        flush();
        EXPECT_TRUE(s->isTicking());
        clock.advance(25);
        EXPECT_NEAR(s->offset() - before, 1, 1e-6) << "goes on from where it stood";
        delete s;
        flush();
    }
}

TEST_F(HomeCardMarqueeTest, TheTimerStopsForTheWaitAtTheEndOfARound) {
    const int others = clock.activeTimers();
    auto s = strip(220, 4);
    clock.advance(25 * 350);  // the round's end: waiting
    ASSERT_TRUE(s->isWaiting());
    EXPECT_FALSE(s->isTicking());
    EXPECT_EQ(clock.activeTimers(), others + 1) << "only the wait's own";
    clock.advance(1000);
    EXPECT_FALSE(s->isWaiting());
    EXPECT_TRUE(s->isTicking());
}

// What lies under a strip: a band whose colour follows its own x, so a
// picture of it shown at the wrong place is seen; it counts its paints.
class MarqueeBackdropBand : public QWidget {
public:
    using QWidget::QWidget;
    static QColor colourAt(int x) { return QColor(x % 256, 90, 200); }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        QPainter p(this);
        for (const QRect& r : event->region())
            for (int x = r.left(); x <= r.right(); ++x) p.fillRect(x, r.top(), 1, r.height(), colourAt(x));
    }
};

// A step of the row shifts what is shown and paints only the row: the card
// beneath is not painted again, and what the window shows where no chip
// stands is still what lies beneath, also after the strip moved in its
// window (a scrolled column).
TEST_F(HomeCardMarqueeTest, AStepPaintsOnlyTheRowAndTheWindowStillShowsWhatLiesBeneath) {
    auto band = new MarqueeBackdropBand(root);
    band->setGeometry(50, 50, 600, 100);
    auto column = new QWidget(band);  // transparent, as the card's scrolled content
    column->setGeometry(0, 0, 600, 100);
    auto s = new AutoScrollContainer(
        [](QWidget* parent) {
            std::vector<QWidget*> out;
            for (int i = 0; i < 4; ++i) {
                auto chip = new QWidget(parent);  // paints nothing: the row shows only its backdrop
                chip->setFixedSize(80, 24);
                out.push_back(chip);
            }
            return out;
        },
        column);
    s->setGeometry(30, 40, 220, AutoScrollContainer::kHeight);
    band->show();
    column->show();
    s->show();
    flush();
    ASSERT_TRUE(s->isTicking());
    EXPECT_TRUE(s->paintsBackdrop());

    const auto shownMatchesBeneath = [&](const char* when) {
        const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
        const QPoint at = s->mapTo(window.get(), QPoint(0, 0));
        const QPoint inBand = s->mapTo(band, QPoint(0, 0));
        int wrong = 0;
        for (int x = 0; x < s->width(); ++x)
            for (const int y : {0, 11, 23})
                if (shown.pixelColor(at.x() + x, at.y() + y) != MarqueeBackdropBand::colourAt(inBand.x() + x)) ++wrong;
        EXPECT_EQ(wrong, 0) << when;
    };
    shownMatchesBeneath("at the start");

    const int before = band->paints;
    for (int i = 0; i < 80; ++i) {  // 2 s: 80 px, one step at a time
        clock.advance(25);
        flush();
    }
    EXPECT_EQ(s->rowX(), -80);
    EXPECT_EQ(band->paints, before) << "the steps repainted what lies beneath the strip";
    shownMatchesBeneath("after 80 steps");

    column->move(-7, 0);  // the strip now stands elsewhere over the band
    flush();
    for (int i = 0; i < 32; ++i) {
        clock.advance(25);
        flush();
    }
    shownMatchesBeneath("after the column moved");

    // Held by the pointer the strip is transparent again, so a column that
    // scrolls meanwhile shows through it.
    enter(s);
    flush();
    EXPECT_FALSE(s->paintsBackdrop());
    column->move(-19, 0);
    flush();
    shownMatchesBeneath("held, after the column moved again");
}

// The strip is one widget: the row of chips stands out of sight, and the
// strip paints the chips' picture where the row stands, the second copy
// after the gap.
TEST_F(HomeCardMarqueeTest, TheStripPaintsTheChipsWhereTheRowStands) {
    const auto colourOf = [](int chip) { return QColor(40 * chip + 20, 200 - 30 * chip, 90); };
    class SolidChip : public QWidget {
    public:
        SolidChip(QColor colour, QWidget* parent) : QWidget(parent), m_colour(colour) { setFixedSize(80, 24); }

    protected:
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

    private:
        QColor m_colour;
    };
    auto s = new AutoScrollContainer(
        [&](QWidget* parent) {
            std::vector<QWidget*> out;
            for (int i = 0; i < 4; ++i) out.push_back(new SolidChip(colourOf(i), parent));
            return out;
        },
        root);
    s->setGeometry(100, 100, 220, AutoScrollContainer::kHeight);
    s->show();
    flush();
    ASSERT_TRUE(s->isTicking());
    EXPECT_FALSE(s->rect().intersects(s->row()->geometry())) << "the row only holds the chips, out of sight";
    EXPECT_EQ(s->row()->findChildren<QWidget*>().size(), 8u) << "two copies";
    // The strip's own x of a row x: chip i of the first copy spans 80 i .. 80 i + 79,
    // the second copy starts at 350.
    const auto expectShown = [&](const char* when) {
        const QImage shown = s->grab().toImage();
        for (int x = 0; x < s->width(); x += 7) {
            const int rowX = x - s->rowX();
            const int inCopy = rowX >= 350 ? rowX - 350 : rowX;
            if (inCopy >= 320) continue;  // the gap
            EXPECT_EQ(shown.pixelColor(x, 12), colourOf(inCopy / 80)) << when << " x " << x;
        }
    };
    expectShown("at the start");
    for (int i = 0; i < 97; ++i) {
        clock.advance(25);
        flush();
    }
    ASSERT_EQ(s->rowX(), -97);
    expectShown("after 97 px");
    clock.advance(25 * 250);  // 347 px: the second copy is in view
    flush();
    ASSERT_EQ(s->rowX(), -347);
    expectShown("with the second copy in view");
}

TEST_F(HomeCardMarqueeTest, FeatureChipsKeepTheirGapAndThePairChipHoldsBothLabels) {
    FeatureChip chip("会议模式", root);
    LanguagePairChip pair("普通话", "英语", root);
    EXPECT_EQ(chip.height(), 24);
    EXPECT_EQ(pair.height(), 24);
    EXPECT_GT(chip.width(), 16 + 8);
    EXPECT_EQ(pair.source(), "普通话");
    EXPECT_EQ(pair.target(), "英语");
}

}  // namespace
