// The review pages and their playback toolbar offscreen, with the fake
// player, a real database and real transcript files: what the header, the
// body and the toolbar show, what the slider and the speed menu do, and the
// route changes of back and delete. Usage events are read back from the
// cloud simulator where a test checks them.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <limits>

#include <cmath>

#include "app/components/buttons.h"
#include "app/components/font_size_selector.h"
#include "app/components/transcript/transcript_logic.h"
#include "app/components/transcript/transcript_view.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/l10n/app_localizations.h"
#include "app/models/quarn/quarn_util.h"
#include "app/pages/detail_transcribe/detail_transcribe_page.h"
#include "app/pages/detail_translation/detail_translation_logic.h"
#include "app/pages/detail_translation/detail_translation_page.h"
#include "app/pages/project_actions/action_menus.h"
#include "app/pages/review/playback_toolbar.h"
#include "app/pages/review/review_page.h"
#include "app/preferences/pref_util.h"
#include "app/services/player/fake_audio_player.h"
#include "app/store/store.h"
#include "app/utils/file_util.h"
#include "tests/app/pages/file/file_test_window.h"
#include "tests/app/pages/review/review_seed.h"
#include "tests/app/services/player/wav_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/database_refusal.h"
#include "tests/support/temp_home.h"
#include "tests/support/usage_events.h"

using namespace std::chrono_literals;
using review::Ms;

// Gives each test its own temporary home, preferences, database, window, clock and fake players. A
// test seeds a project, opens a page on it with openPage() and then reads the page through bar(),
// player() and page->logic(). At most one page is meant to live at a time: a test that opens a
// second one deletes the first, as both would be children of the same root.
class ReviewPageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.enter());
        ASSERT_TRUE(PrefUtil::initPref());
        // The database goes into the support directory, so the temporary home has to be entered
        // first. It gets a function that asks the current clock at each call, not one fixed time.
        ASSERT_TRUE(
            awaitTask(QuarnUtil::initQuarn(FileUtil::supportDir(), [] { return fw::Clock::instance().now(); })));
        shown = std::make_unique<ShownWindow>();
        root = shown->root;
    }
    // Takes things down in reverse order of use: the page goes while its window still stands,
    // settle() runs what the page left queued, and only then are the window, the database and the
    // temporary home given up. A page the test deleted itself is null here, and deleting null does
    // nothing.
    void TearDown() override {
        fw::Router::instance().replaceAll("/home");
        delete page.data();
        settle();
        shown.reset();
        QuarnUtil::closeQuarn();
        m_tmp.leave();
    }
    // Qt's processEvents() alone does not run deleteLater() when no event loop is running, so the
    // deferred deletes are sent by hand. One round can queue work for the next, such as a handler
    // that hides a widget and then deletes it, hence three rounds.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    // Stores a project with one final piece from 0 to 1000 ms, the same text serving as transcript
    // and translation, and returns its database id. The defaults describe a recording of 02:05
    // that has a transcript.
    std::int64_t seed(const QString& name = "meeting", const QString& summary = "some text",
                      const QString& scene = "transcribe", std::int64_t durationMs = 125'000,
                      const QString& text = "hello") {
        tovmar::Segment s;
        s.insert = text;
        s.attributes.shorthandStart = 0;
        s.attributes.shorthandEnd = 1000;
        s.attributes.isFinal = true;
        ReviewSeed spec;
        spec.name = name;
        // The same for every seeded project; the failed-delete test names this id to have the
        // deletion refused.
        spec.fileId = "f-1";
        spec.scene = scene;
        spec.summary = summary;
        spec.durationMs = durationMs;
        spec.originals = {tovmar::encodeTranscript({s})};
        spec.translation = tovmar::encodeTranscript({s});
        // The counter gives p1, p2 and so on, so several projects seeded by one test keep apart.
        return seedReviewProject(spec, "p" + QString::number(++m_seeded)).id;
    }
    // Page has to derive from ReviewPage, since the result is kept in `page`. The constructor
    // receives only the parent widget, so the router must hold the route and its argument before
    // the page is made. Waits up to three seconds for the content; a timeout is recorded as a
    // failure but does not end the test.
    template <typename Page = DetailTranscribePage>
    ReviewPage* openPage(const QVariant& argument, const char* route = "/detailTranscribe") {
        fw::Router::instance().replaceAll(route, argument);
        page = new Page(root);
        page->setGeometry(0, 0, 1020, 660);
        page->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->contentShown(); }, 3000));
        settle();
        return page;
    }
    PlaybackToolbar* bar() const { return page->toolbar(); }
    // Asked anew at each use, so that after a second page opens the test looks at the newest
    // player and not at the one before.
    FakeAudioPlayer* player() const { return players.last(); }
    // childAt() finds the deepest visible child at the point and returns null where there is none;
    // the root itself then takes the press.
    QWidget* topmostAt(QPoint inRoot) const {
        QWidget* w = root->childAt(inRoot);
        return w ? w : root;
    }
    // Sends the click to whatever lies on top at that point, as a user's press would go. An open
    // menu or dialog can thus catch a press aimed at the button beneath it, which a click sent
    // straight to the button would bypass. The point is given in root coordinates and mapped into
    // the target's own.
    void pressAt(QPoint inRoot) {
        QWidget* target = topmostAt(inRoot);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, inRoot));
        settle();
    }
    // Looks through the whole root for a button by its caption and skips hidden ones. Null means
    // that no such button can be seen, so tests check it before clicking.
    QAbstractButton* dialogButton(const QString& text) const {
        for (auto* b : root->findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisible()) return b;
        return nullptr;
    }

    TempHome m_tmp;
    int m_seeded = 0;
    // Declared before `installed`, which refers to it: members are destroyed in reverse order, so
    // the clock outlives its installation.
    fw::FakeClock clock{QDateTime(QDate(2026, 12, 1), QTime(9, 0))};
    fw::FakeClock::Installed installed{clock};
    // The same 125 seconds as the default duration in seed(), so the player's end and the
    // toolbar's end agree.
    FakeAudioPlayer::Installed players{Ms(125'000)};
    std::unique_ptr<ShownWindow> shown;
    QWidget* root = nullptr;
    // Becomes null by itself once the page is deleted, which lets tests delete the page early
    // without leaving TearDown() a dangling pointer.
    QPointer<ReviewPage> page;
};

TEST_F(ReviewPageFixture, PlaybackToolbarSliderRunsInWholeSecondsAndSeeksOnlyOnTheUsersChange) {
    UsageEvents events;
    openPage(QVariantList{qlonglong(seed())});
    QSlider* slider = bar()->slider();
    EXPECT_EQ(slider->maximum(), 125);
    EXPECT_EQ(bar()->timeText()->text(), "00:00 / 02:05");
    awaitTask(page->logic()->playAudio());
    // Taken after playback starts, so that seeks made while opening or starting do not count
    // against the position update below.
    const int seeksBefore = player()->calls.filter("seek").size();
    player()->advance(61'700);  // position updates set the slider quietly
    EXPECT_EQ(slider->value(), 61);
    EXPECT_EQ(bar()->timeText()->text(), "01:01 / 02:05");
    EXPECT_EQ(player()->calls.filter("seek").size(), seeksBefore) << "no seek from a position update";
    // A click on the groove jumps to the clicked second, with both slider reports.
    const QPoint at(slider->width() / 4, slider->height() / 2);
    QTest::mouseClick(slider, Qt::LeftButton, {}, at);
    // Read back because the exact second depends on the style's knob and groove sizes. A quarter
    // of 125 seconds is 31.25, so 31 give or take 2 is accepted, and the later checks compare with
    // the second really reached.
    const int clicked = slider->value();
    EXPECT_NEAR(clicked, 31, 2);
    EXPECT_EQ(player()->calls.filter("seek").last(), QString("seek %1").arg(clicked * 1000));
    EXPECT_EQ(page->logic()->reviewState().playPosition(), Ms(clicked * 1000));
    // While the knob is held, position updates leave it where the user put it.
    QStyleOptionSlider option;
    // QSlider::initStyleOption() is protected, so the option is filled in by hand. The style needs
    // range, position and orientation to tell where the knob is drawn.
    option.initFrom(slider);
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    option.orientation = Qt::Horizontal;
    const QPoint knob =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    QTest::mousePress(slider, Qt::LeftButton, {}, knob);
    // The player moves on by five seconds during the hold; without the guard the slider would jump
    // to the new position under the user's pointer.
    player()->advance(5000);
    EXPECT_EQ(slider->value(), clicked);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, knob);
    const auto ids = events.ids();
    // Two gestures, the click on the groove and the press and release of the knob, each give one
    // of both events. The position updates in between add none.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2507002001"), 2);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2507002002"), 2);
}

// Stored times past the end (a wrong piece start, a seek beyond the file)
// stop the clock and its text at the recording's duration.
TEST_F(ReviewPageFixture, PlaybackToolbarTimeStaysWithinTheDuration) {
    // A 25 second recording, so that the 26 second seek below falls just past its end.
    openPage(QVariantList{qlonglong(seed("meeting", "some text", "transcribe", 25'000))});
    struct Case {
        const char* name;
        bool piece;  // a click on a piece starting there, else a seek
        std::int64_t ms;
        const char* time;
    };
    // The largest 64-bit value leaves no room for any addition, since a signed overflow is
    // undefined, so it shows that the limit holds even there. The seeks cover both ends and a time
    // inside: 12,400 ms lies within the range and is shown as 00:12, truncated to the second.
    const Case cases[] = {{"PieceFarPastTheEnd", true, std::numeric_limits<std::int64_t>::max(), "00:25 / 00:25"},
                          {"PieceAtAPetaSecond", true, 1'000'000'000'000'000, "00:25 / 00:25"},
                          {"SeekBeforeTheStart", false, -3000, "00:00 / 00:25"},
                          {"SeekInside", false, 12'400, "00:12 / 00:25"},
                          {"SeekPastTheEnd", false, 26'000, "00:25 / 00:25"}};
    // The cases share one page and run in order, so each starts from the position the one before
    // left.
    for (const Case& c : cases) {
        if (c.piece)
            page->logic()->seekToPiece(Ms(c.ms));
        else
            page->logic()->seekTo(Ms(c.ms));
        settle();
        EXPECT_EQ(bar()->timeText()->text(), c.time) << c.name;
        // The stored position is checked as well as the text: a text cut to the duration on its
        // own would hide a position outside the recording.
        EXPECT_LE(page->logic()->reviewState().playPosition(), Ms(25'000)) << c.name;
        EXPECT_GE(page->logic()->reviewState().playPosition(), Ms(0)) << c.name;
    }
}

TEST_F(ReviewPageFixture, PlaybackToolbarSliderTakesTheSecondUnderThePointerTruncated) {
    openPage(QVariantList{qlonglong(seed())});
    QSlider* slider = bar()->slider();
    ASSERT_EQ(slider->maximum(), 125);
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.orientation = Qt::Horizontal;
    // Asks the style for a part's rectangle with the knob at the given value. The shared option is
    // changed by each call, so a rectangle holds only for the value it was asked with.
    const auto rect = [&](QStyle::SubControl part, int value) {
        option.sliderPosition = option.sliderValue = value;
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, part, slider);
    };
    const QRect groove = rect(QStyle::SC_SliderGroove, 0);
    const int knobWidth = rect(QStyle::SC_SliderHandle, 0).width();
    // The knob stays inside the groove, so its centre travels the groove's width less one knob
    // width, and all 125 seconds are spread over that distance.
    const int span = groove.width() - knobWidth;
    // The pixel column under which the knob's centre stands at `seconds`.
    const auto columnOf = [&](double seconds) {
        return int(std::floor(groove.x() + knobWidth / 2.0 + seconds / 125.0 * span));
    };
    const int y = slider->height() / 2;
    // The times are picked so that truncating and rounding differ: 62.5, 0.6, 61.9 and 124.7 must
    // give 62, 0, 61 and 124, where rounding would give 63, 1, 62 and 125.
    struct Case {
        const char* name;
        double seconds;
        int expected;
        QString time;
    };
    // Each far from the last, so no click lands on the knob (taken, it stays where it is).
    for (const Case& c :
         {Case{"the middle", 62.5, 62, "01:02 / 02:05"}, Case{"in the first second", 0.6, 0, "00:00 / 02:05"},
          Case{"late in a second", 61.9, 61, "01:01 / 02:05"},
          Case{"in the last second", 124.7, 124, "02:04 / 02:05"}}) {
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(columnOf(c.seconds), y));
        settle();
        EXPECT_EQ(slider->value(), c.expected) << c.name;
        EXPECT_EQ(page->logic()->reviewState().playPosition(), Ms(c.expected * 1000)) << c.name;
        EXPECT_EQ(bar()->timeText()->text(), c.time) << c.name;
    }
    // A drag from the knob counts the seconds passed, truncated as well.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(columnOf(40.2), y));
    ASSERT_EQ(slider->value(), 40);
    const QPoint knob = rect(QStyle::SC_SliderHandle, 40).center();
    QTest::mousePress(slider, Qt::LeftButton, {}, knob);
    EXPECT_EQ(slider->value(), 40) << "taking the knob leaves it where it is";
    // The pointer moves by the pixels of 7.6 seconds: 40 + 7.6 is 47.6, which truncates to 47,
    // where rounding would give 48.
    QTest::mouseMove(slider, knob + QPoint(int(std::lround(7.6 / 125.0 * span)), 0));
    EXPECT_EQ(slider->value(), 47);
    // Released at the very point the move reached, so the release adds no further change and the
    // final position is the dragged one.
    QTest::mouseRelease(slider, Qt::LeftButton, {}, knob + QPoint(int(std::lround(7.6 / 125.0 * span)), 0));
    EXPECT_EQ(page->logic()->reviewState().playPosition(), Ms(47'000));
}

// The button's object name tells the state: `playButton` while stopped and `pauseButton` while
// playing. It is looked up again after each change, with settle() in between, and no pointer from
// an earlier state is reused.
TEST_F(ReviewPageFixture, PlaybackToolbarPlayButtonFollowsThePlayerState) {
    openPage(QVariantList{qlonglong(seed())});
    EXPECT_EQ(bar()->findChild<QWidget*>("playButton") != nullptr, true);
    awaitTask(page->logic()->playAudio());
    settle();
    auto* pause = bar()->findChild<ClickableSvgWidget*>("pauseButton");
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->image(), "assets/icons/detail_transcribe/resume.svg");
    // More than the 125 seconds of the recording, so the player is sure to complete. Completion
    // brings back the play button and sets the slider to 0 instead of leaving it at the end.
    player()->advance(200'000);  // to the end
    settle();
    auto* play = bar()->findChild<ClickableSvgWidget*>("playButton");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->image(), "assets/icons/detail_transcribe/play.svg");
    EXPECT_EQ(bar()->slider()->value(), 0) << "completion rewinds";
}

TEST_F(ReviewPageFixture, PlaybackToolbarSpeedButtonAndMenu) {
    openPage(QVariantList{qlonglong(seed())});
    // Set through the logic before the menu opens, so that the menu has a choice other than the
    // usual speed to mark.
    awaitTask(page->logic()->setPlaybackSpeed(1.25));
    EXPECT_EQ(bar()->speedImage()->asset(), "assets/icons/detail_transcribe/triple-speed-v1.25.svg");
    QWidget* button = bar()->speedButton();
    // Worked out once in root coordinates. While the menu is open, a press at this point reaches
    // whatever lies on top there, which is how the closing press below is tested.
    const QPoint buttonAt = button->mapTo(root, button->rect().center());
    pressAt(buttonAt);
    QWidget* entry = bar()->speedMenuEntry();
    ASSERT_NE(entry, nullptr);
    auto* menu = entry->findChild<QWidget*>("speedMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->size(), QSize(96, 216));
    const QRect b(button->mapTo(root, QPoint(0, 0)), button->size());
    // Checks only that the menu stands where speedMenuPlace() puts it for this button; the
    // arithmetic of that function has its own test below.
    EXPECT_EQ(menu->mapTo(root, QPoint(0, 0)), PlaybackToolbar::speedMenuPlace(b));
    const auto items = menu->findChildren<SpeedMenuItem*>();
    ASSERT_EQ(items.size(), 6);
    // Exactly the item of the current speed may be marked. Comparing with == is sound here, as
    // 1.25 is held exactly in binary.
    for (auto* item : items) EXPECT_EQ(item->isSelected(), item->rate() == 1.25) << item->rate();
    // A press on the button while the menu is open closes it.
    pressAt(buttonAt);
    EXPECT_EQ(bar()->speedMenuEntry(), nullptr);
    // A tap outside closes it without a choice.
    pressAt(buttonAt);
    ASSERT_NE(bar()->speedMenuEntry(), nullptr);
    pressAt(QPoint(20, 20));
    EXPECT_EQ(bar()->speedMenuEntry(), nullptr);
    // Closing without a choice must leave the speed set at the start.
    EXPECT_EQ(page->logic()->reviewState().currentSpeed(), 1.25);
    // A choice closes it and applies the speed.
    pressAt(buttonAt);
    // Items are found by the name `speedItem` and the rate with one decimal. The choice then has
    // to reach three places: the state, the player and the picture on the button.
    auto* two = bar()->speedMenuEntry()->findChild<SpeedMenuItem*>("speedItem2.0");
    ASSERT_NE(two, nullptr);
    pressAt(two->mapTo(root, two->rect().center()));
    EXPECT_EQ(bar()->speedMenuEntry(), nullptr);
    EXPECT_EQ(page->logic()->reviewState().currentSpeed(), 2.0);
    EXPECT_EQ(player()->rate(), 2.0);
    EXPECT_EQ(bar()->speedImage()->asset(), "assets/icons/detail_transcribe/triple-speed-v2.0.svg");
}

// Needs no window, as the place follows from the button's rectangle alone. The menu is 96 by 216
// and centred on the button: a centre at 522 less 48 gives 474. Above, its top is 229 over the
// button's, so 600 gives 371 and 229 gives exactly 0. At 228 it would start at -1, so it opens 8
// below the button: 228 + 22 + 8 is 258. The x is not held inside the window, as -26 in the last
// case shows.
TEST(PlaybackToolbarPlaceTest, MenuOpensAboveOrBelowNearTheTop) {
    struct Case {
        QRect button;
        QPoint place;
    };
    for (const Case& c :
         {Case{QRect(500, 600, 45, 22), QPoint(474, 371)}, Case{QRect(500, 229, 45, 22), QPoint(474, 0)},
          Case{QRect(500, 228, 45, 22), QPoint(474, 258)}, Case{QRect(0, 10, 45, 22), QPoint(-26, 40)}})
        EXPECT_EQ(PlaybackToolbar::speedMenuPlace(c.button), c.place) << c.button.y();
}

TEST_F(ReviewPageFixture, DetailTranscribePageWithoutTranscriptShowsTheNoticeAndStillPlays) {
    // The seed still writes a transcript file with a piece in it; only the name and the summary
    // differ from the default. So it is the stored summary that brings up the notice and leaves
    // the list out.
    openPage(QVariantList{qlonglong(seed(QString(60, QChar(u'长')), QStringLiteral("暂无转写")))});
    EXPECT_NE(page->findChild<QLabel*>("noTranscribeNotice"), nullptr);
    EXPECT_EQ(page->findChild<QWidget*>("reviewTranscript"), nullptr);
    // With no transcript to save, the audio is the only thing on offer.
    EXPECT_EQ(page->downloadMenu()->items(), QStringList{QStringLiteral("音频")});
    EXPECT_TRUE(page->nameLabel()->text().endsWith(QChar(0x2026))) << "a long name is cut with an ellipsis";
    EXPECT_LE(page->nameLabel()->fontMetrics().horizontalAdvance(page->nameLabel()->text()), ReviewPage::kNameWidth);
    awaitTask(page->logic()->playAudio());
    EXPECT_TRUE(page->logic()->reviewState().isPlaying());
}

// A transcript file that cannot be had (corrupt, or missing as a half-done
// rename leaves it) is said so in place of its list, in the UI language;
// the other list and the playback are unaffected.
struct UnreadableCase {
    // Names the test and also its screenshot file, so it keeps to letters, digits and underscores.
    const char* name;
    // Selects the page class, the route and the scene of the seeded project together.
    bool translationPage;
    std::string original;  // "" leaves the file missing
    std::string translation;
    bool english;
    // The object name of the label expected in place of the source list. Each case sets either
    // this or the translation's notice, never both.
    const char* sourceNotice;  // nullptr: the source list is shown
    const char* translationNotice;
    const char* text;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class ReviewPageUnreadable : public ReviewPageFixture, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(ReviewPageUnreadable, TheListSaysItsFileCannotBeReadAndTheAudioStillPlays) {
    const UnreadableCase& c = GetParam();
    static const AppLocalizationsEn english;
    static const AppLocalizationsZh chinese;
    // The two languages are unrelated types to the conditional operator, so one is cast to the
    // base for the other to convert to. Both objects are static because `chinese` is still the
    // current language after the test body has returned.
    AppLocalizations::setCurrent(c.english ? static_cast<const AppLocalizations&>(english) : chinese);
    // Both files are written as the case gives them, without encodeTranscript(), which could not
    // produce broken text.
    ReviewSeed spec;
    spec.scene = c.translationPage ? "translation" : "transcribe";
    spec.originals = {c.original};
    spec.translation = c.translation;
    const auto id = seedReviewProject(spec, "unreadable").id;
    if (c.translationPage)
        openPage<DetailTranslationPage>(QVariantList{qlonglong(id)}, "/detailTranslation");
    else
        openPage(QVariantList{qlonglong(id)});
    // A long file's fault after its head is found once the rest is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->logic()->readingTranscripts(); }, 10000));
    settle();
    // The page has made its labels by now, so they keep the language under test. Going back to
    // Chinese before the label checks means a failure there cannot leave English set for later
    // tests.
    AppLocalizations::setCurrent(chinese);

    const char* notice = c.sourceNotice ? c.sourceNotice : c.translationNotice;
    auto* label = page->findChild<QLabel*>(notice);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
    EXPECT_TRUE(label->isVisible());
    // A file that cannot be read must not be passed off as a recording that has no transcript.
    EXPECT_EQ(page->findChild<QLabel*>("noTranscribeNotice"), nullptr);
    // The list exists exactly when its own file could be read. On the translation page the same is
    // asked of the other list, which shows that one bad file does not take both away.
    EXPECT_EQ(page->findChild<QWidget*>("reviewTranscript") == nullptr, c.sourceNotice != nullptr);
    if (c.translationPage) {
        EXPECT_EQ(page->findChild<QWidget*>("reviewTranslation") == nullptr, c.translationNotice != nullptr);
    }
    awaitTask(page->logic()->playAudio());
    EXPECT_TRUE(page->logic()->reviewState().isPlaying());
    // A picture of the page for a look by eye, when SV_SHOTS_DIR names a folder.
    if (const QString shots = qEnvironmentVariable("SV_SHOTS_DIR"); !shots.isEmpty()) {
        EXPECT_TRUE(shown->window->grab().save(shots + "/review_unreadable_" + c.name + ".png"));
    }
}

// A valid transcript of one piece, written out by hand in the form the files hold. It stands for
// the file that must stay readable beside the broken one.
const std::string kReviewGoodText =
    R"([{"insert":"hello","attributes":{"shorthand-start":0,"shorthand-end":900,"is-final":true}}])";

// Piece i runs from i * 1000 ms for 900 ms, so piece 2 covers 2000 to 2900 and no two overlap. The
// line break at the end of each text closes its paragraph.
std::vector<tovmar::Segment> numberedPieces(int count, const QString& prefix = "piece") {
    std::vector<tovmar::Segment> pieces;
    for (int i = 0; i < count; ++i)
        pieces.push_back({QString("%1 %2\n").arg(prefix).arg(i),
                          tovmar::Attribute{.shorthandStart = i * 1000, .shorthandEnd = i * 1000 + 900, .isFinal = true}});
    return pieces;
}

// Far longer than the first part a review shows before the rest is read,
// and cut off near its end.
std::string longCutText() {
    const std::string whole = tovmar::encodeTranscript(numberedPieces(1000));
    // Dropping the last 20 bytes takes the closing brackets with it, so the text is faulty as a
    // whole although all the pieces before the cut are well formed.
    return whole.substr(0, whole.size() - 20);
}

// Covers the ways a file can fail: cut inside a string, missing, well-formed JSON that is an
// object and not a list, and cut far behind the head. Both pages and both languages occur. The
// lambda turns each case's name into the test's suffix, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ReviewPageUnreadable,
    ::testing::Values(UnreadableCase{"corrupt_transcript", false, R"([{"insert":"hel)", kReviewGoodText, false,
                                     "transcriptUnreadableNotice", nullptr, "转写文件无法读取"},
                      UnreadableCase{"missing_transcript_in_english", false, "", kReviewGoodText, true,
                                     "transcriptUnreadableNotice", nullptr, "The transcript file cannot be read"},
                      UnreadableCase{"translation_page_corrupt_translation", true, kReviewGoodText,
                                     R"({"not":"a list"})", false, nullptr, "translationUnreadableNotice",
                                     "译文文件无法读取"},
                      UnreadableCase{"translation_page_missing_source_in_english", true, "", kReviewGoodText, true,
                                     "transcriptUnreadableNotice", nullptr, "The transcript file cannot be read"},
                      UnreadableCase{"long_transcript_cut_off_after_its_head", false, longCutText(), kReviewGoodText,
                                     false, "transcriptUnreadableNotice", nullptr, "转写文件无法读取"},
                      UnreadableCase{"translation_page_long_translation_cut_off_after_its_head", true, kReviewGoodText,
                                     longCutText(), false, nullptr, "translationUnreadableNotice", "译文文件无法读取"}),
    [](const auto& info) { return std::string(info.param.name); });

// Leaving a review while its long transcript is still read and opening
// another: the late pieces go nowhere, the new page shows its own text.
TEST_F(ReviewPageFixture, ASecondOpenWhileTheFirstIsReadShowsItsOwnText) {
    ReviewSeed first;
    // Twenty thousand pieces, so that the reading is likely still going on when the page is
    // deleted a few lines below.
    first.originals = {tovmar::encodeTranscript(numberedPieces(20000, "first"))};
    const auto firstId = seedReviewProject(first, "first").id;
    const auto secondId = seed("second", "some text", "transcribe", 125'000, "second project\n");
    openPage(QVariantList{qlonglong(firstId)});
    fw::Router::instance().replaceAll("/file");
    delete page.data();
    openPage(QVariantList{qlonglong(secondId)});
    // Lets the first review's reading run to its end before settle() delivers what it posted.
    // Checking sooner could pass merely because the late pieces had not arrived yet.
    QThreadPool::globalInstance()->waitForDone();
    settle();
    auto* view = page->findChild<transcript::TranscriptListView*>("reviewTranscript");
    ASSERT_NE(view, nullptr);
    // One paragraph means that nothing of the first project was added. The seeded text ends in a
    // line break, which the paragraph's text does not include.
    ASSERT_EQ(view->paragraphCount(), 1);
    EXPECT_EQ(view->paragraphText(0), "second project");
    EXPECT_EQ(page->logic()->reviewState().segments.size(), 1u);
}

// A project whose folder was removed behind the program's back: the page
// says so in the UI language, in place of lists that cannot be had, and
// its controls still answer.
TEST_F(ReviewPageFixture, AProjectWhoseFolderIsGoneSaysSo) {
    static const AppLocalizationsEn english;
    static const AppLocalizationsZh chinese;
    struct FolderCase {
        bool translationPage;
        const AppLocalizations* language;
        const char* text;
    };
    const FolderCase cases[] = {
        {false, &chinese, "项目文件夹已不存在，录音和转写文件可能已被移走或删除"},
        {true, &english,
         "The project's folder no longer exists: its recording and transcripts may have been moved or deleted"},
    };
    int n = 0;
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.text);
        ReviewSeed spec;
        spec.scene = c.translationPage ? "translation" : "transcribe";
        spec.translation = kReviewGoodText;
        // Counts up after use: the projects are gone0 and gone1, while the screenshots further
        // down see the raised number and are called 1 and 2.
        const auto project = seedReviewProject(spec, QString("gone%1").arg(n++));
        ASSERT_TRUE(QDir(project.path).removeRecursively());
        AppLocalizations::setCurrent(*c.language);
        if (c.translationPage)
            openPage<DetailTranslationPage>(QVariantList{qlonglong(project.id)}, "/detailTranslation");
        else
            openPage(QVariantList{qlonglong(project.id)});
        AppLocalizations::setCurrent(chinese);
        auto* label = page->findChild<QLabel*>("folderMissingNotice");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE(label->isVisible());
        // One notice speaks for the whole folder. Neither the list nor the separate notice of an
        // unreadable transcript may appear beside it.
        EXPECT_EQ(page->findChild<QWidget*>("reviewTranscript"), nullptr);
        EXPECT_EQ(page->findChild<QLabel*>("transcriptUnreadableNotice"), nullptr);
        awaitTask(page->logic()->playAudio());  // nothing to play, and nothing breaks
        if (const QString shots = qEnvironmentVariable("SV_SHOTS_DIR"); !shots.isEmpty()) {
            EXPECT_TRUE(shown->window->grab().save(shots + QString("/review_folder_gone_%1.png").arg(n)));
        }
        // The next case builds its page in the same root, so this one is removed first.
        delete page.data();
        settle();
    }
}

// A recording whose header lies (no channel, 2 GB of data it does not
// hold) cannot be played by the real player: pressing Play says so.
TEST_F(ReviewPageFixture, PressingPlayOnARecordingThatCannotBePlayedSaysSo) {
    static const AppLocalizationsEn english;
    static const AppLocalizationsZh chinese;
    struct LanguageCase {
        const AppLocalizations* language;
        QString text;
    };
    const LanguageCase cases[] = {{&chinese, "录音文件无法播放"}, {&english, "The recording cannot be played"}};
    AudioPlayer::setFactory(nullptr);  // the player that reads the file
    for (const LanguageCase& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::int64_t id = seed();
        const auto stored = awaitTask(QuarnUtil::findProjectById(id));
        ASSERT_TRUE(stored && stored.value());
        // The 16 bytes are the RIFF mark, a four-byte size, WAVE and the name of the format chunk.
        // The length is passed explicitly because this is binary data and not text.
        QByteArray header("RIFF\xff\xff\xff\x7fWAVEfmt ", 16);
        // Appends a number with its lowest byte first, as RIFF files store them: 16000 is 0x3E80,
        // so le(16000, 4) adds 80 3E 00 00.
        const auto le = [&header](quint32 value, int bytes) {
            for (int i = 0; i < bytes; ++i) header.append(char((value >> (8 * i)) & 0xff));
        };
        // The size of the format chunk for plain PCM: the six fields below take 2 + 2 + 4 + 4 + 2
        // + 2 bytes, which is 16.
        le(16, 4);
        le(1, 2);      // PCM
        le(0, 2);      // no channel
        le(16000, 4);  // rate
        // Matches 16,000 samples of 2 bytes in one channel, as does the block align below. The
        // channel count alone contradicts them.
        le(32000, 4);  // bytes per second
        le(2, 2);      // block align
        le(16, 2);     // bits
        header.append("data", 4);
        // The value needs the unsigned type, as it is one more than a signed 32-bit number can
        // hold. Only 4096 bytes of data follow it.
        le(0x80000000u, 4);  // 2 GB claimed
        header.append(QByteArray(4096, '\x01'));
        QFile wav(stored.value()->path + "/mono.wav");
        // Replaces the recording that seed() stored. It has to happen before the page opens, so
        // that the player meets the false header from the start.
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly | QIODevice::Truncate));
        wav.write(header);
        wav.close();

        AppLocalizations::setCurrent(*c.language);
        openPage(QVariantList{qlonglong(id)});
        auto* play = bar()->findChild<ClickableSvgWidget*>("playButton");
        ASSERT_NE(play, nullptr);
        // Pressed on the button itself and not through playAudio(), since the message is owed to
        // the user who pressed it.
        pressAt(play->mapTo(root, play->rect().center()));
        // The failure may come some time after the press, so the toast is waited for; if it never
        // comes, the toasts that did appear are printed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown->toasts().contains(c.text); }, 5000))
            << shown->toasts().join(',').toStdString();
        if (const QString shots = qEnvironmentVariable("SV_SHOTS_DIR"); !shots.isEmpty()) {
            EXPECT_TRUE(shown->window->grab().save(shots + "/review_cannot_play_" + c.language->localeName() + ".png"));
        }
        AppLocalizations::setCurrent(chinese);
        delete page.data();
        settle();
    }
}

TEST_F(ReviewPageFixture, DetailTranscribePageBadRouteShowsAnEmptyPageWhoseBackWorks) {
    // Three kinds of bad argument: none at all, a list whose entry is a string and not a number,
    // and a number for which no project was seeded. Each must end in the same empty page.
    for (const QVariant& argument :
         {QVariant(), QVariant(QVariantList{QString("7")}), QVariant(QVariantList{qlonglong(404)})}) {
        openPage(argument);
        EXPECT_EQ(page->nameLabel()->text(), "");
        EXPECT_NE(page->findChild<QLabel*>("noTranscribeNotice"), nullptr);
        awaitTask(page->logic()->playAudio());
        // The recorded calls are joined and searched, so any call with `play` in its name fails
        // the check, whatever its arguments.
        EXPECT_FALSE(player()->calls.join(",").contains("play"));
        auto* back = page->findChild<ClickableSvgWidget*>("backButton");
        pressAt(back->mapTo(root, back->rect().center()));
        EXPECT_EQ(fw::Router::instance().currentName(), "/file");
        delete page.data();
        settle();
    }
}

// Content rebuilt on a resize would read the transcript again, and its pieces could be added a
// second time. The widths go down, up and back to the one the page opened with, so both directions
// are covered.
TEST_F(ReviewPageFixture, DetailTranscribePageLoadsOnceAcrossResizes) {
    openPage(QVariantList{qlonglong(seed())});
    const auto pieces = page->logic()->transcribeLogic()->state().segmentList.size();
    for (int w : {800, 1300, 1020}) {
        page->resize(w, 600);
        settle();
    }
    EXPECT_EQ(page->contentBuilds(), 1);
    EXPECT_EQ(page->logic()->transcribeLogic()->state().segmentList.size(), pieces);
}

TEST_F(ReviewPageFixture, DetailTranscribePageDeleteAsksThenRemovesAndOpensTheLibrary) {
    UsageEvents events;
    const auto id = seed("weekly");
    openPage(QVariantList{qlonglong(id)});
    auto* remove = page->findChild<ClickableSvgWidget*>("deleteButton");
    // Kept for both presses: the dialog is gone after the cancel, so the same point reaches the
    // delete button again.
    const QPoint removeAt = remove->mapTo(root, remove->rect().center());
    pressAt(removeAt);
    ASSERT_NE(dialogButton(QStringLiteral("取消")), nullptr);
    QTest::mouseClick(dialogButton(QStringLiteral("取消")), Qt::LeftButton);
    settle();
    // The outer value() is the outcome of the query, the inner has_value() tells whether a project
    // with this id exists.
    EXPECT_TRUE(awaitTask(QuarnUtil::findProjectById(id)).value().has_value()) << "cancel leaves it";
    pressAt(removeAt);
    QTest::mouseClick(dialogButton(QStringLiteral("删除")), Qt::LeftButton);
    // The route changes only after the removal has run, so it is waited for. The checks on the
    // database and the toast rely on this order.
    EXPECT_TRUE(QTest::qWaitFor([] { return fw::Router::instance().currentName() == "/file"; }, 3000));
    settle();
    EXPECT_FALSE(awaitTask(QuarnUtil::findProjectById(id)).value().has_value());
    EXPECT_TRUE(shown->toasts().contains(QStringLiteral("删除成功")));
    const auto ids = events.ids();
    // Only the confirmed deletion is reported; the cancelled dialog leaves no event.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2507004002"), 1);
}

TEST_F(ReviewPageFixture, DetailTranscribePageAFailedDeleteIsShownAndThePageStays) {
    UsageEvents events;
    const auto id = seed("weekly");
    // Makes the database itself refuse, so the page goes through its real deletion and meets a
    // real error. The id is the one seed() gives each project.
    refuseDeletingProjects(QuarnUtil::store()->databaseFile(), {"f-1"});
    openPage(QVariantList{qlonglong(id)});
    auto* remove = page->findChild<ClickableSvgWidget*>("deleteButton");
    pressAt(remove->mapTo(root, remove->rect().center()));
    ASSERT_NE(dialogButton(QStringLiteral("删除")), nullptr);
    QTest::mouseClick(dialogButton(QStringLiteral("删除")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->toasts().contains(QStringLiteral("删除失败")); }, 3000));
    settle();
    EXPECT_FALSE(shown->toasts().contains(QStringLiteral("删除成功")));
    // On a failure nothing may look deleted: the route, the content and the stored project stay as
    // they were, and no deletion event is sent.
    EXPECT_EQ(fw::Router::instance().currentName(), "/detailTranscribe");
    EXPECT_TRUE(page->contentShown());
    EXPECT_TRUE(awaitTask(QuarnUtil::findProjectById(id)).value().has_value());
    const auto ids = events.ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2507004002"), 0);
}

// Each list scrolls on its own, with its own thin bar that follows it and
// moves it when dragged.
TEST_F(ReviewPageFixture, DetailTranslationPageListsScrollWithTheirOwnThinBars) {
    // Seven characters repeated 900 times make 6300 in a single piece, long enough for each list
    // to need its bar.
    const QString longText = QString("很长的一段话，").repeated(900);
    openPage<DetailTranslationPage>(QVariantList{qlonglong(seed("t", "some text", "translation", 125'000, longText))},
                                    "/detailTranslation");
    auto* other = page->findChild<transcript::TranscriptListView*>("reviewTranslation");
    // The order matters: the source list is scrolled first, while the translation has not been
    // touched and must still stand at 0. On the second pass that comparison is skipped.
    for (const char* name : {"reviewTranscript", "reviewTranslation"}) {
        SCOPED_TRACE(name);
        auto* list = page->findChild<transcript::TranscriptListView*>(name);
        auto* bar = page->findChild<QScrollBar*>(QString(name) + "ScrollBar");
        ASSERT_TRUE(list && bar && list->logic());
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 3000)) << "a long list shows its bar";
        EXPECT_EQ(bar->width(), 5);
        const QRect column = bar->parentWidget()->rect();
        // The bar's geometry and the parent's rect() are both in the parent's coordinates, so the
        // difference is the plain gap of 6 pixels at the right edge.
        EXPECT_EQ(column.right() - bar->geometry().right(), 6);
        transcript::TranscriptScrollPosition& position = list->logic()->scrollController();
        // Guards the steps below: with hardly any room to scroll, half the extent and the drag to
        // 40 would prove nothing.
        ASSERT_GT(position.maxExtent(), 100);
        position.jumpTo(position.maxExtent() / 2);
        settle();
        EXPECT_EQ(bar->value(), int(position.value()));
        if (list != other) {
            EXPECT_EQ(other->logic()->scrollController().value(), 0) << "the lists scroll apart";
        }
        // Imitates a drag: down, moved, released. Setting the position while the slider is down
        // goes the way of a user's move, where setValue() would look like a change made by the
        // program.
        bar->setSliderDown(true);
        bar->setSliderPosition(40);
        bar->setSliderDown(false);
        EXPECT_EQ(int(position.value()), 40) << "a drag moves the list";
    }
}

TEST_F(ReviewPageFixture, DetailTranslationPageShowsBothListsAtTheChosenSize) {
    openPage<DetailTranslationPage>(QVariantList{qlonglong(seed("t", "some text", "translation"))},
                                    "/detailTranslation");
    auto* source = page->findChild<transcript::TranscriptListView*>("reviewTranscript");
    auto* translation = page->findChild<transcript::TranscriptListView*>("reviewTranslation");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(translation, nullptr);
    // The picker opens at the page's own button, and "大" sets both lists.
    QWidget* button = page->findChild<QWidget*>("fontSizeButton");
    ASSERT_NE(button, nullptr);
    pressAt(button->mapTo(root, button->rect().center()));
    QWidget* layer = FontSizeSelectorOverlay::openLayer();
    ASSERT_NE(layer, nullptr);
    QWidget* picker = layer->findChild<QWidget*>("fontSizePanel");
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible()) << "the picker is drawn, anchored to the button";
    // Both corners are mapped into the root, as the picker lies in an overlay layer and not inside
    // the button's parent.
    EXPECT_EQ(picker->mapTo(root, QPoint(0, 0)), button->mapTo(root, QPoint(0, 0)) + FontSizeSelectorOverlay::kOffset);
    QWidget* large = picker->findChild<QWidget*>("fontSizeOption1");
    ASSERT_NE(large, nullptr);
    pressAt(large->mapTo(root, large->rect().center()));
    EXPECT_FALSE(FontSizeSelectorOverlay::isOpen());
    // The option numbered 1 is the one labelled 大, and its mode is called `medium`. Both lists
    // must take it, though it was chosen only once.
    EXPECT_EQ(source->fontSizeMode(), FontSizeMode::medium);
    EXPECT_EQ(translation->fontSizeMode(), FontSizeMode::medium);
    // The choice is stored under its number as well. The fallback of -1 makes a preference that
    // was never written fail the check.
    EXPECT_EQ(PrefUtil::getValue<int>("fontSizeMode").value_or(-1), 1);
}
