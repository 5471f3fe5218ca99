// The live waveform: levels of PCM buffers, smoothing and the echo ahead of
// the playhead, the scroll, the geometry of a frame in both boxes, and the
// controller on a fake clock with the event bus, and the cached pictures
// the views paint from.
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/services/audio/audio_service.h"
#include "app/services/audio/waveform_painter.h"

namespace {

using waveform::Model;

QByteArray pcmOf(std::initializer_list<int16_t> samples) {
    QByteArray b;
    for (int16_t s : samples) b.append(char(s & 0xff)).append(char((s >> 8) & 0xff));
    return b;
}

struct LevelCase {
    const char* name;
    QByteArray pcm;
    double peak, level;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
class WaveformLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(WaveformLevel, FollowsThePeakOfTheBuffer) {
    EXPECT_NEAR(waveform::peakOf(GetParam().pcm), GetParam().peak, 1e-6);
    EXPECT_NEAR(waveform::levelOf(waveform::peakOf(GetParam().pcm)), GetParam().level, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaveformLevel,
    ::testing::Values(LevelCase{"Silence", pcmOf({0, 0, 0}), 0, 0}, LevelCase{"OneByte", QByteArray(1, '\x7f'), 0, 0},
                      LevelCase{"BelowTheFloor", pcmOf({6, -6}), 6 / 32768.0, 0},
                      LevelCase{"RaisedToTheMinimum", pcmOf({10, -3}), 10 / 32768.0, 0.0479},
                      LevelCase{"FullScale", pcmOf({100, -32768, 5}), 1.0, 1.0},
                      LevelCase{"Half", pcmOf({16384}), 0.5, 0.7579},
                      LevelCase{"TrailingByteIgnored", pcmOf({100}) + QByteArray(1, '\x7f'), 100 / 32768.0, 0.0985}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaveformModel, SmoothsOverThreeAndEchoesIntoTheNextTwoSlots) {
    Model m;
    m.history = {0.0, 0.0};
    m.amplitudes[2] = 0.1;  // a smaller level already ahead stays
    ASSERT_TRUE(m.handlePcm(pcmOf({-32768})));
    EXPECT_DOUBLE_EQ(m.amplitudes[0], 0.5) << "(0 + 0 + 3) / 6";
    EXPECT_DOUBLE_EQ(m.amplitudes[1], 0.35);
    EXPECT_DOUBLE_EQ(m.amplitudes[2], 0.1);
    EXPECT_TRUE(m.fixed[0]);
    EXPECT_FALSE(m.handlePcm(pcmOf({100}))) << "only the first buffer of a slot counts";
    EXPECT_DOUBLE_EQ(m.amplitudes[0], 0.5);
    EXPECT_FALSE(m.handlePcm({}));
    EXPECT_EQ(m.history.size(), 3u);

    Model fresh;
    fresh.amplitudes[2] = 0.9;
    fresh.handlePcm(pcmOf({-32768}));
    EXPECT_DOUBLE_EQ(fresh.amplitudes[0], 1.0) << "one entry is its own mean";
    EXPECT_DOUBLE_EQ(fresh.amplitudes[2], 0.4) << "a larger level ahead is lowered";
    EXPECT_DOUBLE_EQ(waveform::smoothed({0.3, 0.6}), (0.3 + 1.2) / 3);
}

TEST(WaveformModel, EchoesSkipFixedSlotsAndSilenceEchoesNothing) {
    Model m;
    m.fixed[1] = true;
    m.amplitudes[1] = 0.05;
    m.prefillUpcoming(0, 1.0);
    EXPECT_DOUBLE_EQ(m.amplitudes[1], 0.05);
    EXPECT_DOUBLE_EQ(m.amplitudes[2], 0.4);
    m.prefillUpcoming(199, 0.0);
    EXPECT_DOUBLE_EQ(m.amplitudes[0], 0.0);
    m.prefillUpcoming(199, 0.5);
    EXPECT_DOUBLE_EQ(m.amplitudes[0], 0.35) << "the ring wraps";
}

TEST(WaveformModel, ScrollsOneSlotPerSixteenTicksAroundTheRing) {
    Model m;
    m.amplitudes[1] = 0.7;
    m.fixed[1] = true;
    for (int i = 0; i < 15; ++i) EXPECT_FALSE(m.tick());
    EXPECT_DOUBLE_EQ(m.offset, 7.5);
    EXPECT_TRUE(m.tick());
    EXPECT_EQ(m.index, 1);
    EXPECT_DOUBLE_EQ(m.offset, 0.0);
    EXPECT_FALSE(m.fixed[1]) << "the new slot is measured afresh";
    EXPECT_DOUBLE_EQ(m.amplitudes[1], 0.7) << "and shows its old level until then";
    for (int i = 16; i < 3200; ++i) m.tick();
    EXPECT_EQ(m.index, 0) << "64 s later the ring is back at its start";
}

struct GeometryCase {
    const char* name;
    QSizeF box;
    waveform::Style style;
    size_t past, upcoming;
    double playhead;
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }
class WaveformGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(WaveformGeometry, PlacesBarsPlayheadAndMarkers) {
    const GeometryCase& c = GetParam();
    std::array<double, waveform::kSlots> a{};
    a[5] = 0.5;    // the current slot
    a[4] = 1.0;    // one older: clamped to the maximum
    a[6] = -0.25;  // negative levels count by their size
    const auto f = waveform::layout(c.box, a, 5, 2.0, c.style);
    EXPECT_EQ(f.past.size(), c.past);
    EXPECT_EQ(f.upcoming.size(), c.upcoming);
    EXPECT_DOUBLE_EQ(f.playheadX, c.playhead);
    const double h = c.box.height(), mid = h / 2;
    if (c.past >= 2) {
        EXPECT_DOUBLE_EQ(f.past[0].center().x(), c.playhead - 2.0);
        EXPECT_DOUBLE_EQ(f.past[0].width(), 2.0);
        EXPECT_DOUBLE_EQ(f.past[0].height(), std::clamp(0.5 * h, c.style.minBar, c.style.maxBar));
        EXPECT_DOUBLE_EQ(f.past[0].center().y(), mid);
        EXPECT_DOUBLE_EQ(f.past[1].height(), c.style.maxBar);
        EXPECT_DOUBLE_EQ(f.past[1].center().x(), c.playhead - 2.0 - (c.style.spacing + 2));
        EXPECT_DOUBLE_EQ(f.past[2].height(), c.style.minBar) << "silence shows at the minimum";
        EXPECT_GT(f.past.back().center().x(), 0);
    }
    ASSERT_FALSE(f.upcoming.empty());
    EXPECT_DOUBLE_EQ(f.upcoming[0].center().x(), c.playhead);
    EXPECT_DOUBLE_EQ(f.upcoming[0].height(), c.style.minBar);
    EXPECT_LT(f.upcoming.back().center().x(), c.box.width());
    EXPECT_EQ(f.topMarker, QPolygonF({{c.playhead, 4}, {c.playhead - 5, 0}, {c.playhead + 5, 0}}));
    EXPECT_EQ(f.bottomMarker, QPolygonF({{c.playhead, h - 4}, {c.playhead - 5, h}, {c.playhead + 5, h}}));
}

INSTANTIATE_TEST_SUITE_P(Table, WaveformGeometry,
                         ::testing::Values(
                             // x = 535.5 - 2 - 8 i > 0 for i <= 66; 535.5 + 8 k < 600 for k <= 8.
                             GeometryCase{"Toolbar", {600, 32}, {20, 1, 6}, 67, 9, 535.5},
                             // x = 935.5 - 2 - 10 i > 0 for i <= 93; 935.5 + 10 k < 1000 for k <= 6.
                             GeometryCase{"Body", {1000, 240}, {208, 8, 8}, 94, 7, 935.5},
                             GeometryCase{"NarrowerThanTheInset", {60, 32}, {20, 1, 6}, 0, 9, -4.5},
                             // 200 slots at most, however wide the box.
                             GeometryCase{"VeryWide", {3000, 32}, {20, 1, 6}, 200, 9, 2935.5}),
                         [](const auto& info) { return std::string(info.param.name); });

class WaveformController : public ::testing::Test {
protected:
    void TearDown() override {
        fw::Registry::instance().clear();
        QTest::qWait(10);
        EventUtil::clearLastEventsForTesting();
    }
    fw::FakeClock clock{QDateTime({2025, 3, 14}, {8, 30})};
    fw::FakeClock::Installed installed{clock};
};

TEST_F(WaveformController, ScrollsOnTheClockAndTakesTheLastPublishedBuffer) {
    EventUtil::publishEvent(PcmDataEvent{pcmOf({-32768})});
    WaveformPainterView toolbar(20, 1, 6), body(208, 8, 8);
    WaveformPainterLogic* logic = toolbar.logic();
    ASSERT_EQ(logic, body.logic()) << "the views of a page share one controller";
    QTest::qWait(10);
    EXPECT_DOUBLE_EQ(logic->state().amplitudes.value()[0], 1.0) << "the bus replays the last buffer";
    EXPECT_DOUBLE_EQ(logic->state().amplitudes.value()[1], 0.7);

    clock.advance(15 * waveform::kTickMs);
    EXPECT_DOUBLE_EQ(logic->state().scrollOffset.value(), 7.5);
    clock.advance(waveform::kTickMs);
    EXPECT_EQ(logic->state().currentIndex.value(), 1);

    logic->pause();
    clock.advance(40 * waveform::kTickMs);
    EXPECT_EQ(logic->state().currentIndex.value(), 1) << "paused: the graph stands";
    EXPECT_DOUBLE_EQ(logic->state().scrollOffset.value(), 0.0);
    EventUtil::publishEvent(PcmDataEvent{pcmOf({16384})});
    QTest::qWait(10);
    EXPECT_TRUE(logic->model().fixed[1]) << "but the current slot is still measured";
    logic->resume();
    clock.advance(waveform::kTickMs);
    EXPECT_DOUBLE_EQ(logic->state().scrollOffset.value(), 0.5);

    EXPECT_EQ(clock.activeTimers(), 1);
    fw::Registry::instance().remove<WaveformPainterLogic>();
    EXPECT_EQ(clock.activeTimers(), 0) << "closing ends the timer";
    clock.advance(16 * waveform::kTickMs);
    EventUtil::publishEvent(PcmDataEvent{pcmOf({100})});
    QTest::qWait(10);
    EXPECT_EQ(toolbar.logic(), nullptr) << "released with the page";
}

// While no view of the graph can be seen, its tick stops and nothing is
// published; the level measured meanwhile is shown as soon as one is seen
// again, and the graph moves on from where it stood.
TEST_F(WaveformController, TheTickStopsWhileNoViewCanBeSeen) {
    struct Case {
        const char* name;
        std::function<void(QWidget&)> hide, show;
    };
    const std::vector<Case> cases{
        {"window hidden", [](QWidget& w) { w.hide(); }, [](QWidget& w) { w.show(); }},
        {"window minimised", [](QWidget& w) { w.showMinimized(); }, [](QWidget& w) { w.showNormal(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(640, 80);
        auto* toolbar = new WaveformPainterView(20, 1, 6, &window);
        auto* body = new WaveformPainterView(208, 8, 8, &window);
        toolbar->setGeometry(0, 0, 600, 32);
        body->setGeometry(0, 40, 600, 32);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        WaveformPainterLogic* logic = toolbar->logic();
        ASSERT_TRUE(logic->isTicking());
        clock.advance(3 * waveform::kTickMs);
        const double offset = logic->state().scrollOffset.value();
        EXPECT_DOUBLE_EQ(offset, 1.5);

        c.hide(window);
        QTest::qWait(20);
        EXPECT_FALSE(logic->isTicking()) << "both views unseen";
        int published = 0;
        fw::bind(logic->state().amplitudes, &window, [&](const std::vector<double>&) { ++published; });
        const int bound = published;  // a binding hears the value it starts with
        clock.advance(40 * waveform::kTickMs);
        EventUtil::publishEvent(PcmDataEvent{pcmOf({-32768})});
        QTest::qWait(10);
        EXPECT_EQ(published, bound) << "nothing published while unseen";
        EXPECT_DOUBLE_EQ(logic->state().scrollOffset.value(), offset) << "the graph stands";
        EXPECT_TRUE(logic->model().fixed[size_t(logic->model().index)]) << "the level is still measured";

        c.show(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(20);
        EXPECT_TRUE(logic->isTicking());
        EXPECT_GT(published, bound) << "what was measured is shown at once";
        EXPECT_DOUBLE_EQ(logic->state().amplitudes.value()[size_t(logic->model().index)], 1.0);
        clock.advance(waveform::kTickMs);
        EXPECT_DOUBLE_EQ(logic->state().scrollOffset.value(), offset + 0.5) << "and moves on from where it stood";

        delete body;  // a view that goes no longer counts: the other still moves the graph
        EXPECT_TRUE(logic->isTicking());
        toolbar->hide();
        QTest::qWait(10);
        EXPECT_FALSE(logic->isTicking());
        fw::Registry::instance().remove<WaveformPainterLogic>();
        EventUtil::clearLastEventsForTesting();
    }
}

TEST_F(WaveformController, ThePainterDrawsTheBarsAndThePlayhead) {
    std::vector<double> amplitudes(waveform::kSlots, 0.0);
    amplitudes[199] = 1.0;  // the bar left of the current one, at x = 527.5
    QImage image(600, 32, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    WaveformPainter(amplitudes, 0, 0.0, {20, 1, 6}).paint(painter, image.size());
    painter.end();
    EXPECT_EQ(image.pixelColor(535, 16).red(), 0xE2) << "the playhead";
    EXPECT_GT(image.pixelColor(527, 8).blue(), 200) << "a bar 20 high around the middle";
    EXPECT_LT(image.pixelColor(527, 8).red(), 150);
    EXPECT_EQ(image.pixelColor(527, 4), QColor(Qt::white)) << "above the bar";
    EXPECT_EQ(image.pixelColor(519, 8), QColor(Qt::white)) << "a silent bar is 1 high";
    EXPECT_LT(image.pixelColor(519, 16).red(), 255);
    EXPECT_EQ(image.pixelColor(535, 1).red(), 0xE2) << "the top marker";
}

// The views paint from cached pictures: every frame must equal the direct
// drawing pixel for pixel while the graph scrolls by half pixels, new slots
// arrive and their levels are measured, and a frame draws only new bars.
struct BarCacheCase {
    const char* name;
    QSize box;
    waveform::Style style;
    int maxBarsPerFrame;  // after the first frame of each phase
};
void PrintTo(const BarCacheCase& c, std::ostream* os) { *os << c.name; }
class WaveformBarCacheTest : public ::testing::TestWithParam<BarCacheCase> {};

// The largest difference of a colour channel between two images of one
// size. The same bar drawn at another place rounds the corners of its
// antialiased caps a few steps apart (up to 9 of 255 here); a bar missing,
// out of place or of another height differs by far more.
int waveformLargestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

QImage waveformImageOf(QSize box, const std::function<void(QPainter&)>& paint) {
    QImage image(box, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint(painter);
    return image;
}

TEST_P(WaveformBarCacheTest, PaintsWhatTheDirectDrawingPaintsAndDrawsOnlyNewBars) {
    const BarCacheCase& c = GetParam();
    Model m;
    WaveformBarCache cache;
    const std::vector<int16_t> peaks{32767, 2000, 0, 12000, 30, 20000, 8000, 16384};
    int frames = 0;
    for (int step = 0; step < 16 * int(peaks.size()); ++step) {
        if (step % 16 == 3) m.handlePcm(pcmOf({peaks[size_t(step / 16)], -100}));
        const std::vector<double> levels(m.amplitudes.begin(), m.amplitudes.end());
        const QImage direct = waveformImageOf(c.box, [&](QPainter& p) {
            WaveformPainter(levels, m.index, m.offset, c.style).paint(p, c.box);
        });
        const QImage cached = waveformImageOf(
            c.box, [&](QPainter& p) { cache.paint(p, c.box, m.amplitudes, m.index, m.offset, c.style); });
        ASSERT_LE(waveformLargestDifference(cached, direct), 16) << "slot " << m.index << " offset " << m.offset;
        if (++frames > 2) {
            EXPECT_LE(cache.barsDrawn(), c.maxBarsPerFrame) << "slot " << m.index << " offset " << m.offset;
        }
        m.tick();
    }
    // Another box draws afresh and still matches.
    const QSize wider = c.box + QSize(37, 0);
    const std::vector<double> levels(m.amplitudes.begin(), m.amplitudes.end());
    EXPECT_LE(waveformLargestDifference(
                  waveformImageOf(wider,
                                  [&](QPainter& p) { cache.paint(p, wider, m.amplitudes, m.index, m.offset, c.style); }),
                  waveformImageOf(wider,
                                  [&](QPainter& p) { WaveformPainter(levels, m.index, m.offset, c.style).paint(p, wider); })),
              16);
}

INSTANTIATE_TEST_SUITE_P(Table, WaveformBarCacheTest,
                         ::testing::Values(
                             // A new slot and its measured level: at most two bars.
                             BarCacheCase{"Toolbar", {600, 32}, {20, 1, 6}, 2},
                             BarCacheCase{"Body", {1000, 240}, {208, 8, 8}, 2},
                             // Bars closer than their antialiasing allows are all drawn again on a change.
                             BarCacheCase{"Dense", {300, 32}, {20, 1, 2}, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A styled box behind the view, as the pages have, that counts its paints.
class WaveformBackdropBox : public QWidget {
public:
    explicit WaveformBackdropBox(QColor colour) : m_colour(colour) {}
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        p.fillRect(rect(), m_colour);
        p.setPen(QColor(0xE5, 0xE6, 0xEB));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QColor m_colour;
};

// Told its backdrop, a view shows what the transparent view shows, and a
// scroll step or a new level repaints its band alone, not the box behind.
TEST_F(WaveformController, AViewOnItsBackdropRepaintsOnlyItsBand) {
    struct Case {
        const char* name;
        QSize box;
        waveform::Style style;
        QColor backdrop;
    };
    for (const Case& c : {Case{"toolbar", {600, 32}, {20, 1, 6}, Qt::white},
                          Case{"body", {1000, 240}, {208, 8, 8}, QColor(0xD8, 0xE6, 0xF5)}}) {
        SCOPED_TRACE(c.name);
        WaveformBackdropBox plainBox(c.backdrop), opaqueBox(c.backdrop);
        for (WaveformBackdropBox* box : {&plainBox, &opaqueBox}) box->resize(c.box);
        auto* plain = new WaveformPainterView(c.style.maxBar, c.style.minBar, c.style.spacing, &plainBox);
        auto* opaque = new WaveformPainterView(c.style.maxBar, c.style.minBar, c.style.spacing, &opaqueBox);
        opaque->setBackdrop(c.backdrop);
        // Inside the border, as the toolbar's box holds it.
        plain->setGeometry(plainBox.rect().adjusted(4, 0, -4, 0));
        opaque->setGeometry(opaqueBox.rect().adjusted(4, 0, -4, 0));
        ASSERT_EQ(plain->logic(), opaque->logic());
        plainBox.show();
        opaqueBox.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plainBox));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&opaqueBox));
        for (int step = 0; step < 40; ++step) {
            if (step % 16 == 2) EventUtil::publishEvent(PcmDataEvent{pcmOf({int16_t(9000 + 700 * step)})});
            QTest::qWait(1);
            clock.advance(waveform::kTickMs);
        }
        QTest::qWait(20);
        const QImage want = plainBox.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage got = opaqueBox.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Within what a bar drawn afresh and one kept from earlier frames differ by.
        EXPECT_LE(waveformLargestDifference(got, want), 16);

        const int before = opaqueBox.paints;
        for (int step = 0; step < 20; ++step) {
            if (step == 5) EventUtil::publishEvent(PcmDataEvent{pcmOf({30000})});
            clock.advance(waveform::kTickMs);
            QTest::qWait(1);
        }
        QTest::qWait(20);
        EXPECT_EQ(opaqueBox.paints, before) << "the box behind the band is left alone";
        fw::Registry::instance().remove<WaveformPainterLogic>();
        EventUtil::clearLastEventsForTesting();
    }
}

}  // namespace
