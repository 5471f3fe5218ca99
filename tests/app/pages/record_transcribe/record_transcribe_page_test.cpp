// The live transcription screen offscreen, on a running session: the exit
// dialog's table, media mode's empty slot, the pause button once an end
// begins, the stored font size, the time before audio, and the warnings and
// dialogs a session shows.
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>

#include "app/components/buttons.h"
#include "app/components/language/language_field.h"
#include "app/components/language/transcribe_dropdown.h"
#include "app/components/transcript/transcript_view.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/preferences/pref_util.h"
#include "tests/app/pages/record_transcribe/session_fixture.h"
#include "tests/support/fake_capture_source.h"

namespace record_transcribe {
namespace {

// The title is fixed while the page is built: each row starts a session in its language, switches
// back to Chinese, and only then reads the label, which must still hold the row's text.
TEST_F(SessionTest, RecordTranscribePageTitleInBothLanguages) {
    const AppLocalizations& chinese = *AppLocalizationsDelegate::load("zh");
    const AppLocalizations& english = *AppLocalizationsDelegate::load("en");
    for (auto [language, text] : {std::pair{&chinese, "录音转写"}, std::pair{&english, "transcribe file"}}) {
        SCOPED_TRACE(text);
        AppLocalizations::setCurrent(*language);
        auto* s = start(false);
        // Switched back before the first ASSERT, which returns from the test when it fails and
        // would leave English set for the tests after it.
        AppLocalizations::setCurrent(chinese);
        ASSERT_NE(s, nullptr);
        auto* title = page()->findChild<QLabel*>("recordTitle");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QString::fromUtf8(text));
        // The session is ended and home is reached before the next row, so the next search for the
        // label cannot find this row's page.
        fw::startTask(s->onEndClick(), "test");
        ASSERT_TRUE(waitHome());
        settle(300);
    }
}

TEST_F(SessionTest, RecordTranscribePageExitDialogTable) {
    // The window-close test below runs the same rows, so a row added or changed here counts for
    // both ways of asking.
    exitDialogTable(transcribeExitScreen(), kTranscribeExitRows);
}

// The window closed where no tray keeps the program asks the same question;
// the program may end only once the user chose to leave and the end is over.
TEST_F(SessionTest, RecordTranscribePageWindowCloseAsksTheExitDialogsQuestion) {
    exitDialogTable(transcribeExitScreen(), kTranscribeExitRows, ExitOpener::windowClose);
}

TEST_F(SessionTest, RecordTranscribePageMediaModeHasAnEmptySlotAndNoMicrophoneCheck) {
    openHome();
    // The mode is chosen on the home screen's logic before the start, because the start builds the
    // page whose slot is checked below.
    logic()->checkTranscribeRecorderMode("media");
    auto* s = start(false);
    ASSERT_NE(s, nullptr);
    QWidget* slot = page()->findChild<QWidget*>("muteSlot");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->size(), QSize(32, 32));
    EXPECT_EQ(page()->findChild<QWidget*>("record_translation_page__unmute_button_key"), nullptr);
    EXPECT_NE(page()->findChild<QWidget*>("largeWaveform"), nullptr);
    EXPECT_EQ(page()->findChild<QWidget*>("languagePicker"), nullptr);
    // A warning would come a moment after the start; without this wait its absence would prove
    // nothing.
    settle(300);
    EXPECT_FALSE(toasts().contains("请打开麦克风权限"));
    logic()->checkTranscribeRecorderMode("meeting");
}

// The checks go from the page as it starts to its end, which must stay last: onEndClick leads
// home, and the widgets looked up here go with the page.
TEST_F(SessionTest, RecordTranscribePageShowsContinueOnceAnEndBeginsAndStoresTheFontSize) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(page()->findChild<QWidget*>("record_transcribe_page__restore_button_key"), nullptr);
    QWidget* box = page()->findChild<QWidget*>("languagePickerBox");
    auto* picker = page()->findChild<LanguageField*>("languagePicker");
    ASSERT_TRUE(box && picker);
    EXPECT_EQ(box->size(), QSize(135, 32));
    // The field lies on the box, and its glow is not cut off by it.
    picker->window()->resize(1100, 668);
    // The new size reaches the children while events run; mapped before that, the two rectangles
    // could be old ones.
    settle(50);
    EXPECT_TRUE(picker->isVisible());
    // Field and box have different parents, so both rectangles are mapped to the page before they
    // are compared.
    EXPECT_EQ(QRect(picker->mapTo(page(), picker->box().topLeft()), picker->box().size()),
              QRect(box->mapTo(page(), QPoint()), box->size()));
    EXPECT_NE(picker->parentWidget(), box);
    EXPECT_EQ(page()->findChild<QWidget*>("muteSlot"), nullptr);
    EXPECT_NE(page()->findChild<QWidget*>("record_translation_page__unmute_button_key"), nullptr) << "starts muted";

    QTemporaryDir prefs;
    // The order counts: first the variable, then the reset that drops the store already open, then
    // initPref, so that the store opens in the temporary folder. The reset and the unset below
    // undo this before the folder goes.
    qputenv("XDG_DATA_HOME", prefs.path().toUtf8());
    PrefUtil::resetForTesting();
    PrefUtil::initPref();
    awaitTask(s->setFontSizeMode(FontSizeMode::large));
    // The mode is stored as a number, 2 for large. The view is checked below too, as one call must
    // change both the stored and the shown size.
    EXPECT_EQ(PrefUtil::getValue<int>("fontSizeMode"), 2);
    PrefUtil::resetForTesting();
    qunsetenv("XDG_DATA_HOME");
    auto* view = page()->findChild<TranscribeView*>("liveTranscript");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->fontSizeMode(), FontSizeMode::large);

    auto* time = page()->findChild<QLabel*>("recordDuration");
    ASSERT_NE(time, nullptr);
    // Compared with the session's own text, not a fixed one, because the time depends on how much
    // audio has come by now.
    EXPECT_EQ(time->text(), s->getFormattedTime());

    fw::startTask(s->onEndClick(), "test");
    // One flush lets the end begin while the page still stands; after waitHome the continue button
    // could no longer be found.
    flush();
    EXPECT_NE(page()->findChild<QWidget*>("record_transcribe_page__continue_button_key"), nullptr);
    ASSERT_TRUE(waitHome());
}

TEST_F(SessionTest, RecordTranscribePageScrollsWithAThinBarOfItsOwnAndListsTenLanguageRows) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    page()->window()->resize(1100, 668);
    settle(50);
    auto* bar = page()->findChild<QScrollBar*>("transcriptScrollBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->width(), 5);
    // The lines go straight to the transcript logic, so the length of the list does not depend on
    // what the speech service recognises.
    s->transcribeLogic()->handleSegmentsStructEvent(manyLines());
    settle(300);
    expectBarFollows(bar, s->transcribeLogic()->scrollController());

    auto* picker = page()->findChild<LanguageField*>("languagePicker");
    ASSERT_NE(picker, nullptr);
    click(picker, picker->box().center());
    ASSERT_TRUE(picker->panel());
    // The expected height comes from the dropdown's own listHeight, so a change of the row height
    // needs no change here.
    EXPECT_EQ(picker->panel()->height(), TranscribeDropdown::listHeight(10)) << "sized for ten rows";
    click(picker, picker->box().center());

    fw::startTask(s->onEndClick(), "test");
    ASSERT_TRUE(waitHome());
}

// The screen's warnings and dialogs while a session runs.

TEST_F(SessionTest, RecordTranscribePageAMutedMicrophoneWarnsOnceAndTheSessionStaysMuted) {
    ASSERT_TRUE(pactl({"set-source-mute", "sv_mic", "1"}));
    // The destructor turns the microphone on again on every way out, an early return from a failed
    // ASSERT included; otherwise the tests after this one would find it muted.
    struct Unmute {
        ~Unmute() { pactl({"set-source-mute", "sv_mic", "0"}); }
    } unmute;
    auto* s = start(false);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts().contains("请打开麦克风权限"); }, 5000));
    // Gives a second warning time to show before the count.
    settle(300);
    EXPECT_EQ(toasts().count("请打开麦克风权限"), 1) << "the page warns once";
    awaitTask(s->onMuteClick());
    EXPECT_EQ(toasts().count("请打开麦克风权限"), 2) << "the unmute asks again";
    EXPECT_TRUE(s->state.isMute());
    EXPECT_NE(page()->findChild<QWidget*>("record_translation_page__unmute_button_key"), nullptr);
}

TEST_F(SessionTest, RecordTranscribePageTheMembershipExpiryDialogStopsTheChecksAndItsExitSaves) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    // 3200 bytes are 100 ms of audio at 32 bytes a millisecond, so the exit has something to save.
    ASSERT_TRUE(waitPcm(3200));
    const std::int64_t id = projectId();
    // The new answer is in place and the requests are counted before the clock moves, so the next
    // check, number checks + 1, is the one that finds the expiry.
    member(memberData(true, false));
    const int checks = requests(kMember);
    clock.advance(30000);
    ASSERT_TRUE(waitDialog());
    EXPECT_EQ(dialogTitle(), "会员权益到期，转写功能暂停");
    EXPECT_EQ(requests(kMember), checks + 1);
    // A second full period: were the checks still running, the count would reach checks + 2.
    clock.advance(30000);
    settle(300);
    EXPECT_EQ(requests(kMember), checks + 1) << "the checks stop";
    answerDialog("退出");
    ASSERT_TRUE(waitHome());
    settle(300);
    ASSERT_TRUE(project(id));
    EXPECT_TRUE(project(id)->complete);
    EXPECT_EQ(files(id).size(), 3u);
}

TEST_F(SessionTest, RecordTranscribePageTheNetworkDownToastComesOnEveryTick) {
    auto* s = start(true);
    ASSERT_NE(s, nullptr);
    const int asts = astRequests();
    probe.online = false;
    // The text is the same on each tick, so a new toast is told from the last one by its address.
    // QPointer turns null when a toast is deleted, where a plain pointer would dangle.
    QPointer<QWidget> previous;
    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        clock.advance(3000);
        QPointer<QWidget> shown;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* t : root->findChildren<QWidget*>("toast", Qt::FindDirectChildrenOnly))
                    if (t != previous && t->property("text") == "网络连接失败，请检查网络") shown = t;
                return !shown.isNull();
            },
            5000));
        previous = shown;
    }
    EXPECT_EQ(astRequests(), asts) << "no reconnect while offline";
    probe.online = true;
}

// The host's capture devices scripted: no audio until the test gives some,
// or a microphone that does not open.
class ScriptedCaptureTest : public SessionTest {
protected:
    // The factory is set before the base set-up, so it is in place for whatever that builds. The
    // sources share mic and speaker with the test, which can therefore push audio or set an error
    // later.
    void SetUp() override {
        captureSources = [this](CaptureRole role) -> std::unique_ptr<CaptureSource> {
            return std::make_unique<FakeCaptureSource>(role == CaptureRole::Microphone ? mic : speaker);
        };
        SessionTest::SetUp();
    }
    std::shared_ptr<FakeDevice> mic = std::make_shared<FakeDevice>();
    std::shared_ptr<FakeDevice> speaker = std::make_shared<FakeDevice>();
};

// Whole seconds of an "HH:MM:SS" label, or -1.
int shownSeconds(const QString& text) {
    // "01:02:03" gives 3600 + 120 + 3 = 3723. Just the number of parts is checked; a part that is
    // no number counts as 0.
    const QStringList parts = text.split(':');
    if (parts.size() != 3) return -1;
    return parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toInt();
}

TEST_F(ScriptedCaptureTest, RecordTranscribePageShowsZeroTimeBeforeAudioThenCounts) {
    QElapsedTimer sinceStart;
    // Started before the session, so the elapsed time can never be shorter than the recording.
    sinceStart.start();
    auto* s = start(false);
    ASSERT_NE(s, nullptr);
    auto* time = page()->findChild<QLabel*>("recordDuration");
    ASSERT_NE(time, nullptr);
    settle(300);
    // Before any audio the host hands on only the silence that keeps the
    // recording on real time: never more than the time that has passed (one
    // 40 ms tick of slack), and the label shows just that. On a quick machine
    // it is still "00:00:00" here.
    const std::int64_t filler = s->totalPcmBytes();
    const qint64 elapsedMs = sinceStart.elapsed();
    // Audio is 32 bytes a millisecond: at 500 ms the limit is 540 * 32 = 17280 bytes. The bytes
    // were read before the clock, so a delay between the two only loosens the limit.
    EXPECT_LE(filler, (elapsedMs + 40) * 32) << "after " << elapsedMs << " ms";
    const int before = shownSeconds(time->text());
    // Whole seconds, rounded down: 17280 / 32000 is 0.
    EXPECT_EQ(before, filler / 32000) << time->text().toStdString();
    // 1.2 s at 48 kHz stereo, in 10 ms packets.
    for (int i = 0; i < 120; ++i) speaker->push(std::vector<float>(960, 0.25f));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownSeconds(time->text()) >= before + 1; }, 10000))
        << time->text().toStdString();
    EXPECT_TRUE(toasts().filter("录音启动失败").isEmpty());
}

TEST_F(ScriptedCaptureTest, RecordTranscribePageAHostStartThatAnswersFalseShowsAWarning) {
    // Set after the set-up but before the start, which is when the microphone is opened.
    mic->openError = "no microphone";
    auto* s = start(false);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts().contains("录音启动失败"); }, 5000));
    // The log line ties the toast to the host's false answer, and its count shows a single
    // attempt.
    EXPECT_EQ(logLines("startRecording failed: the host answered false").size(), 1);
}

}  // namespace
}  // namespace record_transcribe
