// The live transcription screen offscreen, on a running session: the exit
// dialog's table, media mode's empty slot, the pause button once an end
// begins, and the stored font size.
#include <gtest/gtest.h>

#include "app/components/buttons.h"
#include "app/components/transcript/transcript_view.h"
#include "app/framework/task.h"
#include "app/preferences/pref_util.h"
#include "tests/app/pages/record_transcribe/session_fixture.h"

namespace record_transcribe {
namespace {

TEST_F(SessionTest, RecordTranscribePageExitDialogTable) {
    exitDialogTable(
        {[&] { return static_cast<live::LiveSessionLogic*>(start(false)); },
         [&] { return static_cast<live::LiveSessionPage*>(page()); }, [&] { return projectId(); },
         [&] { return session() && session()->state.isRecording(); }, route::recordTranscribe, "FD2504003001", 3u},
        {
            {"取消", "FD2504003002", false, true},
            {"closeIcon", "FD2504003003", false, true},
            {"退出", "FD2504003004", true, false},
            {"保存并退出", "FD2504003005", true, true},
        });
}

TEST_F(SessionTest, RecordTranscribePageMediaModeHasAnEmptySlotAndNoMicrophoneCheck) {
    openHome();
    logic()->checkTranscribeRecorderMode("media");
    auto* s = start(false);
    ASSERT_NE(s, nullptr);
    QWidget* slot = page()->findChild<QWidget*>("muteSlot");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->size(), QSize(32, 32));
    EXPECT_EQ(page()->findChild<QWidget*>("record_translation_page__unmute_button_key"), nullptr);
    EXPECT_NE(page()->findChild<QWidget*>("largeWaveform"), nullptr);
    EXPECT_EQ(page()->findChild<QWidget*>("languagePicker"), nullptr);
    settle(300);
    EXPECT_FALSE(toasts().contains("请打开麦克风权限"));
    logic()->checkTranscribeRecorderMode("meeting");
}

TEST_F(SessionTest, RecordTranscribePageShowsContinueOnceAnEndBeginsAndStoresTheFontSize) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(page()->findChild<QWidget*>("record_transcribe_page__restore_button_key"), nullptr);
    QWidget* box = page()->findChild<QWidget*>("languagePickerBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->size(), QSize(135, 32));
    EXPECT_EQ(page()->findChild<QWidget*>("muteSlot"), nullptr);
    EXPECT_NE(page()->findChild<QWidget*>("record_translation_page__unmute_button_key"), nullptr) << "starts muted";

    QTemporaryDir prefs;
    qputenv("XDG_DATA_HOME", prefs.path().toUtf8());
    PrefUtil::resetForTesting();
    PrefUtil::initPref();
    awaitTask(s->setFontSizeMode(FontSizeMode::large));
    EXPECT_EQ(PrefUtil::getValue<int>("fontSizeMode"), 2);
    PrefUtil::resetForTesting();
    qunsetenv("XDG_DATA_HOME");
    auto* view = page()->findChild<TranscribeView*>("liveTranscript");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->fontSizeMode(), FontSizeMode::large);

    auto* time = page()->findChild<QLabel*>("recordDuration");
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->text(), s->getFormattedTime());

    fw::startTask(s->onEndClick(), "test");
    flush();
    EXPECT_NE(page()->findChild<QWidget*>("record_transcribe_page__continue_button_key"), nullptr);
    ASSERT_TRUE(waitHome());
}

}  // namespace
}  // namespace record_transcribe
