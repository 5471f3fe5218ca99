// The live translation screen offscreen: the language pair and its
// direction switch, the two columns, the mode's toolbar and the exit
// dialog with its events.
#include <QLabel>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/components/buttons.h"
#include "app/components/font_size_selector.h"
#include "app/components/language/language_field.h"
#include "app/components/language/translation_dropdown.h"
#include "app/components/transcript/transcript_view.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "tests/app/pages/record_translation/translation_fixture.h"

namespace record_translation {
namespace {

// Window coordinates make items with different parents comparable; a plain x() counts from each
// item's own parent.
int xOf(QWidget* w) { return w->mapTo(w->window(), QPoint(0, 0)).x(); }

// What a pair item shows, in window coordinates: the picker's field without
// its glow margin, any other item whole.
QRect shownBox(QWidget* w) {
    if (auto* field = qobject_cast<LanguageField*>(w))
        return QRect(field->mapTo(field->window(), field->box().topLeft()), field->box().size());
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}
// The empty pixels between two items of a row.
int gapBetween(QWidget* left, QWidget* right) { return shownBox(right).left() - shownBox(left).right() - 1; }

TEST_F(TranslationTest, RecordTranslationPageTheFlipSwapsThePlacesAndKeepsTheSource) {
    auto* s = startTranslation(true);
    ASSERT_NE(s, nullptr);
    RecordTranslationPage* page = translationPage();
    const QString srcCode = logic()->state.srcLanguageCode();
    // Looks the three widgets up anew at each call, since the switch places the pair again and
    // earlier pointers may no longer be the ones on screen. A lambda that returns a value can't
    // hold an ASSERT_, so callers check the pointers once more.
    auto places = [&] {
        auto* box = page->findChild<QLabel*>("sourceLanguageBox");
        auto* picker = page->findChild<TranslationDropdown*>("languagePicker");
        auto* flip = page->findChild<CorvaneIconButton*>("record_translation_page__translation_check_btn");
        EXPECT_TRUE(box && picker && flip);
        return std::tuple{box, picker, flip};
    };
    auto [box, picker, flip] = places();
    ASSERT_TRUE(box && picker && flip);
    EXPECT_EQ(box->size(), QSize(94, 32));
    // The picker is measured by its box because its widget is wider by the margin; the fixed box
    // has none and is measured whole.
    EXPECT_EQ(picker->box().width(), 94);
    EXPECT_EQ(box->text(), logic()->state.srcLanguageLabel());
    EXPECT_LT(xOf(box), xOf(flip));
    EXPECT_LT(xOf(flip), xOf(picker)) << "the source first: the fixed box left of the switch";
    auto* fontSize = page->findChild<QWidget*>("fontSizeButton");
    ASSERT_NE(fontSize, nullptr);
    // flip is captured by reference, so after the switch the same lambda measures the newly found
    // button. QRect::right() is the last pixel inside: a box at 0 with width 94 ends at 93, and a
    // neighbour at 102 gives 102 - 93 - 1 = 8.
    auto expectGaps = [&](QWidget* first, QWidget* second) {
        EXPECT_EQ(gapBetween(first, flip), 8);
        EXPECT_EQ(gapBetween(flip, second), 8);
        EXPECT_EQ(gapBetween(second, fontSize), 16);
    };
    expectGaps(box, picker);
    EXPECT_NE(page->findChild<TranscribeView*>("liveTranscript"), nullptr);
    EXPECT_NE(page->findChild<TranslationView*>("liveTranslation"), nullptr);
    auto* separator = page->findChild<QWidget*>("columnSeparator");
    ASSERT_NE(separator, nullptr);
    auto* body = page->findChild<QWidget*>("recordBody");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(separator->maximumHeight(), 540);
    EXPECT_EQ(separator->y(), 0) << "from the body's top";
    // The separator is capped, not stretched: a body of 400 pixels gives 400, one of 700 gives
    // 540.
    EXPECT_EQ(separator->height(), std::min(540, body->height())) << "the whole separator lies inside the body";
    for (const char* name : {"sourceScrollBar", "translationScrollBar"}) {
        auto* bar = page->findChild<QScrollBar*>(name);
        ASSERT_NE(bar, nullptr) << name;
        EXPECT_EQ(bar->width(), 5);
    }
    // The translation's bar follows its list and moves it when dragged.
    s->translationLogic()->handleTranslationStructEvent(manyLines());
    settle(300);
    expectBarFollows(page->findChild<QScrollBar*>("translationScrollBar"), s->translationLogic()->scrollController());

    click(flip->button());
    // The state turns first and the layout follows, hence the wait on the state and then a pause
    // before positions are read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logic()->state.srcLanguageFirst(); }, 2000));
    settle(300);
    // Assigns to the same three names, which expectGaps reads as well.
    std::tie(box, picker, flip) = places();
    ASSERT_TRUE(box && picker && flip);
    EXPECT_LT(xOf(picker), xOf(flip));
    EXPECT_LT(xOf(flip), xOf(box)) << "the places change";
    expectGaps(picker, box);
    EXPECT_EQ(logic()->state.srcLanguageCode(), srcCode) << "the fixed language never changes here";
    EXPECT_EQ(logic()->state.otherLanguageCode(), "en");
    // Two different notions of source: srcLanguageCode() is the fixed language of the pair and
    // stays, while sourceCode() is the language now being spoken. After the switch that is the
    // picker's "en".
    EXPECT_EQ(RecordTranslationLogic::sourceCode(), "en");
}

// The title, the switch's tooltip and the name a reader hears for it
// (what it switches, not the bare tooltip) follow the interface language.
TEST_F(TranslationTest, RecordTranslationPageTitleAndSwitchTooltipInBothLanguages) {
    struct Row {
        const AppLocalizations* language;
        QString title, tooltip, name;
    };
    const AppLocalizations& chinese = *AppLocalizationsDelegate::load("zh");
    const AppLocalizations& english = *AppLocalizationsDelegate::load("en");
    // A row's texts are what the page must show when it is built under that row's language.
    for (const Row& row : {Row{&chinese, "同声转译", "切换", "交换翻译语言"},
                           Row{&english, "translation file", "switch", "Swap the languages"}}) {
        SCOPED_TRACE(row.title.toStdString());
        AppLocalizations::setCurrent(*row.language);
        auto* s = startTranslation(true);
        // Chinese returns as soon as the page is built, ahead of the first ASSERT_, so an early
        // exit can't leave English to later tests. The texts checked below are those set while the
        // page was built.
        AppLocalizations::setCurrent(chinese);
        ASSERT_NE(s, nullptr);
        auto* title = translationPage()->findChild<QLabel*>("recordTitle");
        auto* flip = translationPage()->findChild<CorvaneIconButton*>("record_translation_page__translation_check_btn");
        ASSERT_TRUE(title && flip);
        EXPECT_EQ(title->text(), row.title);
        EXPECT_EQ(flip->message(), row.tooltip);
        EXPECT_EQ(flip->button()->accessibleName(), row.name);
        fw::startTask(s->onEndClick(), "test");
        // Each round must be home again before the next one starts a session from there.
        ASSERT_TRUE(waitHome());
        settle(300);
    }
}

// The font-size button opens its panel at the button; a choice applies to
// both columns and is reported.
TEST_F(TranslationTest, RecordTranslationPageTheFontSizePanelOpensAtItsButton) {
    auto* s = startTranslation(true);
    ASSERT_NE(s, nullptr);
    QWidget* button = translationPage()->findChild<QWidget*>("fontSizeButton");
    ASSERT_NE(button, nullptr);
    clickThrough(button);
    settle();
    QWidget* layer = FontSizeSelectorOverlay::openLayer();
    ASSERT_NE(layer, nullptr);
    QWidget* medium = layer->findChild<QWidget*>("fontSizeOption1");
    ASSERT_NE(medium, nullptr);
    EXPECT_TRUE(medium->isVisible()) << "the panel shows";
    // Climbs from the option to the ancestor that sits directly in the layer, which is the panel
    // itself. If the option were not below the layer, the climb would end in null and the check
    // after it would fail.
    QWidget* panel = medium->parentWidget();
    while (panel && panel->parentWidget() != layer) panel = panel->parentWidget();
    ASSERT_NE(panel, nullptr);
    // Both corners are mapped to the same root, so the difference is exactly the panel's offset
    // from the button.
    EXPECT_EQ(panel->mapTo(root, QPoint(0, 0)), button->mapTo(root, QPoint(0, 0)) + FontSizeSelectorOverlay::kOffset)
        << "at the button";
    click(medium);
    settle();
    EXPECT_FALSE(FontSizeSelectorOverlay::isOpen());
    EXPECT_EQ(s->state.fontSizeMode(), FontSizeMode::medium);
    EXPECT_EQ(translationPage()->findChild<TranslationView*>("liveTranslation")->fontSizeMode(), FontSizeMode::medium);
    EXPECT_EQ(translationPage()->findChild<TranscribeView*>("liveTranscript")->fontSizeMode(), FontSizeMode::medium);
    // The report arrives some time after the click, so the test waits for it. The condition asks
    // for exactly one: a second report would not pass as a success.
    ASSERT_TRUE(QTest::qWaitFor([&] { return countOf(eventIds(), "FD2505004001") == 1; }, 5000));
    for (const auto& e : usage->events())
        if (e.id == "FD2505004001") {
            // The medium size is reported under its Chinese label, not as a number or an enum
            // name.
            EXPECT_EQ(e.udmap.value("fontSize", ""), "大");
            // This event carries neither the platform nor the audio's id, unlike the mute events
            // of the session.
            EXPECT_FALSE(e.udmap.contains("platform"));
            EXPECT_FALSE(e.udmap.contains("audioId"));
        }
    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
}

TEST_F(TranslationTest, RecordTranslationPageGapsAndTheMediaModesToolbar) {
    struct Row {
        bool live;
        QString mode;
        int gap;
    };
    // Two sessions cover both layouts: live text in meeting mode with a gap of 20, and no live
    // text in media mode with a gap of 16.
    for (const Row& row : {Row{true, "meeting", 20}, Row{false, "media", 16}}) {
        SCOPED_TRACE(row.mode.toStdString());
        auto* s = startTranslation(row.live, {}, "en", row.mode);
        ASSERT_NE(s, nullptr);
        RecordTranslationPage* page = translationPage();
        auto* body = page->findChild<QWidget*>("recordBody");
        auto* toolbar = page->findChild<QWidget*>("recordToolbar");
        ASSERT_TRUE(body && toolbar);
        // QRect::bottom() is the last row inside, hence the - 1: a body from 100 with height 240
        // ends at 339, and a toolbar at 356 leaves 356 - 339 - 1 = 16.
        EXPECT_EQ(toolbar->geometry().top() - body->geometry().bottom() - 1, row.gap);
        auto* header = page->findChild<QWidget*>("recordHeader");
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->height(), header->sizeHint().height()) << "the body or the space below takes the rest";
        if (!row.live) {
            EXPECT_EQ(body->height(), 240);
        }
        // Comparing existence with row.live checks both directions at once: the widget must be
        // there with live text and must be absent without it.
        EXPECT_EQ(page->findChild<QWidget*>("languagePair") != nullptr, row.live);
        EXPECT_EQ(page->findChild<QWidget*>("fontSizeButton") != nullptr, row.live);
        // The large waveform takes the place of the text columns, so it exists only when the live
        // text is off.
        EXPECT_EQ(page->findChild<QWidget*>("largeWaveform") != nullptr, !row.live);
        EXPECT_EQ(page->findChild<QWidget*>("record_translation_page__restore_button_key") != nullptr, true);
        QWidget* slot = page->findChild<QWidget*>("muteSlot");
        // The mute slot depends on the mode, not on the live text. Where it is present it keeps
        // its full 32 by 32 size.
        if (row.mode == "media") {
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->size(), QSize(32, 32));
            // Time for a late toast to appear, since the next line proves only that none has come
            // so far.
            settle(300);
            EXPECT_FALSE(toasts().contains("请打开麦克风权限"));
        } else {
            EXPECT_EQ(slot, nullptr);
        }
        fw::startTask(s->onEndClick(), "test");
        ASSERT_TRUE(waitHome());
        settle(300);
    }
}

TEST_F(TranslationTest, RecordTranslationPageExitDialogTable) {
    // The shared table works on the base session and page types, so the lambdas cast this screen's
    // own. They are functions, not pointers, because a new session brings a new logic, page and
    // project id. Four is the number of files a saved translation leaves.
    exitDialogTable(
        {[&] { return static_cast<live::LiveSessionLogic*>(startTranslation(false)); },
         [&] { return static_cast<live::LiveSessionPage*>(translationPage()); }, [&] { return translationProjectId(); },
         [&] { return translation() && translation()->state.isRecording(); }, route::recordTranslation, "FD2505003001",
         4u},
        {
            {"取消", "FD2505003002", false, true},
            {"closeIcon", "FD2505003003", false, true},
            {"退出", "FD2505003004", true, false},
            {"保存并退出", "FD2505003005", true, true},
        });
    // The dialog's question is the translation's own.
    ASSERT_NE(startTranslation(false), nullptr);
    translationPage()->openExitDialog();
    ASSERT_TRUE(waitDialog());
    // A dialog holds several labels, and one with exactly this text is enough.
    bool message = false;
    for (auto* label : dialog()->findChildren<QLabel*>()) message = message || label->text() == "确定退出翻译吗？";
    EXPECT_TRUE(message);
    answerDialog("取消");
}

}  // namespace
}  // namespace record_translation
