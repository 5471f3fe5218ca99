// The live translation screen offscreen: the language pair and its
// direction switch, the two columns, the mode's toolbar and the exit
// dialog with its events.
#include <QLabel>

#include <gtest/gtest.h>

#include "app/components/buttons.h"
#include "app/components/language/translation_dropdown.h"
#include "app/components/transcript/transcript_view.h"
#include "app/framework/task.h"
#include "tests/app/pages/record_translation/translation_fixture.h"

namespace record_translation {
namespace {

int xOf(QWidget* w) { return w->mapTo(w->window(), QPoint(0, 0)).x(); }

TEST_F(TranslationTest, RecordTranslationPageTheFlipSwapsThePlacesAndKeepsTheSource) {
    auto* s = startTranslation(true);
    ASSERT_NE(s, nullptr);
    RecordTranslationPage* page = translationPage();
    const QString srcCode = logic()->state.srcLanguageCode();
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
    EXPECT_EQ(picker->box().width(), 94);
    EXPECT_EQ(box->text(), logic()->state.srcLanguageLabel());
    EXPECT_LT(xOf(box), xOf(flip));
    EXPECT_LT(xOf(flip), xOf(picker)) << "the source first: the fixed box left of the switch";
    EXPECT_NE(page->findChild<TranscribeView*>("liveTranscript"), nullptr);
    EXPECT_NE(page->findChild<TranslationView*>("liveTranslation"), nullptr);
    auto* separator = page->findChild<QWidget*>("columnSeparator");
    ASSERT_NE(separator, nullptr);
    EXPECT_EQ(separator->height(), 540);

    click(flip->button());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logic()->state.srcLanguageFirst(); }, 2000));
    settle(300);
    std::tie(box, picker, flip) = places();
    ASSERT_TRUE(box && picker && flip);
    EXPECT_LT(xOf(picker), xOf(flip));
    EXPECT_LT(xOf(flip), xOf(box)) << "the places change";
    EXPECT_EQ(logic()->state.srcLanguageCode(), srcCode) << "the fixed language never changes here";
    EXPECT_EQ(logic()->state.otherLanguageCode(), "en");
    EXPECT_EQ(RecordTranslationLogic::sourceCode(), "en");
}

TEST_F(TranslationTest, RecordTranslationPageGapsAndTheMediaModesToolbar) {
    struct Row {
        bool live;
        QString mode;
        int gap;
    };
    for (const Row& row : {Row{true, "meeting", 20}, Row{false, "media", 16}}) {
        SCOPED_TRACE(row.mode.toStdString());
        auto* s = startTranslation(row.live, {}, "en", row.mode);
        ASSERT_NE(s, nullptr);
        RecordTranslationPage* page = translationPage();
        auto* body = page->findChild<QWidget*>("recordBody");
        auto* toolbar = page->findChild<QWidget*>("recordToolbar");
        ASSERT_TRUE(body && toolbar);
        EXPECT_EQ(toolbar->geometry().top() - body->geometry().bottom() - 1, row.gap);
        EXPECT_EQ(page->findChild<QWidget*>("languagePair") != nullptr, row.live);
        EXPECT_EQ(page->findChild<QWidget*>("fontSizeButton") != nullptr, row.live);
        EXPECT_EQ(page->findChild<QWidget*>("largeWaveform") != nullptr, !row.live);
        EXPECT_EQ(page->findChild<QWidget*>("record_translation_page__restore_button_key") != nullptr, true);
        QWidget* slot = page->findChild<QWidget*>("muteSlot");
        if (row.mode == "media") {
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->size(), QSize(32, 32));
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
    struct Row {
        QString control;  // "closeIcon" or a button text
        std::string event;
        bool ends;
        bool projectKept;
    };
    const std::vector<Row> rows{
        {"取消", "FD2505003002", false, true},
        {"closeIcon", "FD2505003003", false, true},
        {"退出", "FD2505003004", true, false},
        {"保存并退出", "FD2505003005", true, true},
    };
    RecordTranslationLogic* s = nullptr;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control.toStdString());
        if (!s) s = startTranslation(false);
        ASSERT_NE(s, nullptr);
        const std::int64_t id = translationProjectId();
        const auto before = eventIds();
        translationPage()->openExitDialog();
        ASSERT_TRUE(waitDialog());
        EXPECT_EQ(dialogTitle(), "退出录音");
        EXPECT_FALSE(dialog()->findChildren<QLabel*>().isEmpty());
        bool message = false;
        for (auto* label : dialog()->findChildren<QLabel*>()) message = message || label->text() == "确定退出翻译吗？";
        EXPECT_TRUE(message);
        answerDialog(row.control);
        if (row.ends) {
            ASSERT_TRUE(waitHome());
            settle(300);
            EXPECT_EQ(bool(project(id)), row.projectKept);
            if (row.projectKept) {
                EXPECT_EQ(files(id).size(), 4u) << "WAV, Opus and both transcripts";
            }
            s = nullptr;
        } else {
            settle(300);
            EXPECT_EQ(router().currentName(), route::recordTranslation);
            EXPECT_TRUE(s->state.isRecording()) << "the recording goes on";
        }
        const auto after = eventIds();
        EXPECT_EQ(countOf(after, "FD2505003001"), countOf(before, "FD2505003001") + 1);
        EXPECT_EQ(countOf(after, row.event), countOf(before, row.event) + 1);
    }
}

}  // namespace
}  // namespace record_translation
