// Pictures of both live screens for people to compare with their layout:
// the real pages on running sessions (a tone in the speaker sink, the cloud
// simulator's results), each state saved as a PNG of the window. Runs only
// when SV_SHOTS_DIR names the folder; meant for an X server (Xvfb with
// QT_QPA_PLATFORM=xcb), though offscreen works too. Checks nothing beyond
// reaching each state.
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include "app/components/buttons.h"
#include "app/components/language/language_field.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "tests/app/pages/record_translation/translation_fixture.h"

namespace record_translation {
namespace {

// Adds to TranslationTest the output folder and the steps both page tests share. A failed ASSERT_
// in one of the void helpers leaves only that helper and marks the test as failed; the test that
// called it goes on with its next line.
class LiveScreenShots : public TranslationTest {
protected:
    // The folder is checked before the base SetUp, so a skipped run starts none of the fixture's
    // parts. GoogleTest still calls TearDown after a skip.
    void SetUp() override {
        folder = qEnvironmentVariable("SV_SHOTS_DIR");
        if (folder.isEmpty()) GTEST_SKIP() << "SV_SHOTS_DIR names no folder";
        QDir().mkpath(folder);
        TranslationTest::SetUp();
    }
    void TearDown() override {
        // The current language outlives a test, and both tests end their loop in English, so
        // Chinese is put back for whatever runs next in the same process.
        AppLocalizations::setCurrent(*AppLocalizationsDelegate::load("zh"));
        TranslationTest::TearDown();
    }

    void shot(const QString& name) {
        settle(400);
        const QString path = QDir(folder).filePath(name + ".png");
        // EXPECT rather than ASSERT: a picture that can't be written is reported and the remaining
        // states are still taken.
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }
    void language(const char* code) { AppLocalizations::setCurrent(*AppLocalizationsDelegate::load(code)); }
    // Text on screen: a tone long enough for a few results of each kind.
    void speak(live::LiveSessionLogic* s, double seconds = 4.0) {
        playTone(seconds);
        // The default 4.0 seconds give 4500 ms on the clock: the tone's 4000 and 500 more for its
        // last results.
        runClock(int(seconds * 1000) + 500);
        ASSERT_TRUE(waitTone());
        // Waits on the list the view's logic holds, not on the session's own state, because the
        // picture shows the former.
        ASSERT_TRUE(QTest::qWaitFor([&] { return s->transcribeLogic()->state().segmentList().size() >= 2; }, 10000));
    }
    // The waveform scrolls on the (fake) clock: it runs with the real time.
    void runClock(int ms) {
        // Small steps keep both clocks together: 2000 ms make 100 rounds of 20 ms each. One leap
        // of the fake clock would give the waveform no real time to draw in between. A length that
        // is no multiple of 20 is rounded up.
        for (int passed = 0; passed < ms; passed += 20) {
            clock.advance(20);
            QTest::qWait(20);
        }
    }
    void openField(LanguageField* field) {
        ASSERT_NE(field, nullptr);
        // The click aims at the visible box, as the field's widget also has a margin around it.
        click(field, field->box().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->isOpen(); }, 2000));
    }
    void closePopups() {
        layer->closeAll();
        settle();
    }
    void end(live::LiveSessionLogic* s) {
        closePopups();
        // The end is started and not awaited here; reaching home is the sign that it got through,
        // and the session pointer must not be used after that.
        fw::startTask(s->onEndClick(), "shots");
        ASSERT_TRUE(waitHome());
        settle(300);
        // The save's toast goes before the next picture.
        clock.advance(5000);
        settle();
    }
    // The membership check ends the live text and asks.
    void expire(live::LiveSessionLogic*) {
        // The membership stays valid but without the live-text benefit. The check that notices it
        // runs on the fake clock, so 30 seconds are advanced instead of waited for.
        member(memberData(true, false));
        clock.advance(30000);
        ASSERT_TRUE(waitDialog());
    }

    QString folder;
};

TEST_F(LiveScreenShots, RecordTranscribePageStates) {
    // One full round for each language; the suffix keeps their pictures apart, as in
    // transcribe_on_zh.png and transcribe_on_en.png.
    for (const char* code : {"zh", "en"}) {
        SCOPED_TRACE(code);
        const QString suffix = QString("_%1").arg(code);
        language(code);
        auto* s = start(true);
        ASSERT_NE(s, nullptr);
        speak(s);
        shot("transcribe_on" + suffix);
        openField(page()->findChild<LanguageField*>());
        shot("transcribe_on_picker_open" + suffix);
        closePopups();
        clickThrough(page()->findChild<QWidget*>("fontSizeButton"));
        shot("transcribe_on_font_panel" + suffix);
        closePopups();
        // The same click pauses and resumes. The session stays paused through the exit dialog and
        // is resumed after it, since the membership step needs it running.
        awaitTask(s->onRestoreClick());
        shot("transcribe_paused" + suffix);
        page()->openExitDialog();
        ASSERT_TRUE(waitDialog());
        shot("transcribe_dialog_exit" + suffix);
        answerDialog("取消");
        awaitTask(s->onRestoreClick());
        expire(s);
        shot("transcribe_dialog_membership" + suffix);
        answerDialog("继续录音");
        // The benefit comes back before the next session starts, or the later pictures would be
        // taken without live text.
        member(memberData(true, true));
        // Taking the selected device away ends the session by itself and brings up its own dialog,
        // so this round needs no call of end().
        devices->updateSelectedDevice(std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() != nullptr; }, 10000));
        shot("transcribe_dialog_device_break" + suffix);
        closePopups();
        // The page stays open after a lost device, so the router leaves it directly. The clock
        // then moves on to let the toast go.
        router().replaceAll(route::home);
        settle(300);
        clock.advance(5000);
        usb::DeviceInfo recorder;
        recorder.path = "/dev/sim-card";
        recorder.sn = kSn;
        // The recorder is listed again because the sessions that follow need a device to record
        // from.
        devices->updateDeviceList({recorder});

        s = start(false);
        ASSERT_NE(s, nullptr);
        playTone(3.0);
        // The picture is taken 2 seconds into a 3 second tone, so the waveform still has sound to
        // show.
        runClock(2000);
        shot("transcribe_off" + suffix);
        ASSERT_TRUE(waitTone());
        end(s);

        // The mode is kept outside the session: it is set before the start and put back to meeting
        // at the end, or the English round would begin in media mode.
        logic()->checkTranscribeRecorderMode("media");
        s = start(true);
        ASSERT_NE(s, nullptr);
        speak(s, 3.0);
        shot("transcribe_media" + suffix);
        end(s);
        logic()->checkTranscribeRecorderMode("meeting");
    }
}

TEST_F(LiveScreenShots, RecordTranslationPageStates) {
    for (const char* code : {"zh", "en"}) {
        SCOPED_TRACE(code);
        const QString suffix = QString("_%1").arg(code);
        language(code);
        auto* s = startTranslation(true);
        ASSERT_NE(s, nullptr);
        speak(s);
        // speak() waits for recognised pieces only. The second column fills from results of its
        // own and needs its own wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return s->translationLogic()->state().segmentList().size() >= 2; }, 10000));
        shot("translation_columns" + suffix);
        openField(translationPage()->findChild<LanguageField*>("languagePicker"));
        shot("translation_picker_open" + suffix);
        closePopups();
        click(translationPage()
                  ->findChild<CorvaneIconButton*>("record_translation_page__translation_check_btn")
                  ->button());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim().speech().openNow() == 1; }, 10000));
        speak(s, 3.0);
        shot("translation_flipped" + suffix);
        openField(translationPage()->findChild<LanguageField*>("languagePicker"));
        shot("translation_flipped_picker_open" + suffix);
        closePopups();
        awaitTask(s->onRestoreClick());
        shot("translation_paused" + suffix);
        translationPage()->openExitDialog();
        ASSERT_TRUE(waitDialog());
        shot("translation_dialog_exit" + suffix);
        answerDialog("取消");
        awaitTask(s->onRestoreClick());
        expire(s);
        shot("translation_dialog_membership" + suffix);
        answerDialog("继续录音");
        member(memberData(true, true));
        // The session still records after the membership dialog, only without text, so it is ended
        // and saved in the usual way.
        end(s);
        // Back to the source first for the next round.
        logic()->translationCardLabelChecked();

        s = startTranslation(false);
        ASSERT_NE(s, nullptr);
        playTone(3.0);
        runClock(2000);
        shot("translation_off" + suffix);
        ASSERT_TRUE(waitTone());
        end(s);

        // The empty braces keep the default timings; they are passed only to reach the language
        // and the mode behind them.
        s = startTranslation(true, {}, "en", "media");
        ASSERT_NE(s, nullptr);
        speak(s, 3.0);
        shot("translation_media" + suffix);
        end(s);
    }
}

}  // namespace
}  // namespace record_translation
