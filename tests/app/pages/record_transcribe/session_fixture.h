#pragma once
// A live transcription as the user starts it: the home cards' fixture (real
// database, cloud simulator with its speech service, fake network probe,
// a listed recorder) plus the host's audio channel in this process on the
// process's private sound server. The session controller is registered on the
// route entry the card opened, as the screen does. Needs PULSE_SERVER.

#include <QDirIterator>
#include <QScrollBar>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "app/components/transcript/transcript_scroll_position.h"
#include "app/framework/task.h"
#include "app/pages/record_transcribe/record_transcribe_page.h"
#include "app/services/audio/audio_service.h"
#include "app/services/audio/native_audio_util.h"
#include "app/services/host/host_channel.h"
#include "app/services/host/native_application_util.h"
#include "app/store/store.h"
#include "tests/app/pages/home/cards/card_fixture.h"
#include "tests/support/audio_channel_harness.h"
#include "tests/support/audio_file_util.h"
#include "tests/support/pulse_server.h"

namespace record_transcribe {

using home_cards::memberData;

class SessionTest : public home_cards::HomeCardTest {
protected:
    static constexpr const char* kAst = "/vantic/v1/ast";

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "needs a private sound server";
        HomeCardTest::SetUp();
        harness = std::make_unique<AudioChannelHarness>(captureSources);
        ASSERT_TRUE(harness->started());
        HostChannel::bind(harness->component());
        const auto inited = awaitTask(NativeAudioUtil::init());
        ASSERT_TRUE(inited.isOk() && inited.value());
        NativeAudioUtil::setupCallbacks();
        bus = fw::Registry::instance().putPermanent(std::make_unique<SessionEventBus>());
        member(memberData(true, true));
        gift(0);
    }
    void TearDown() override {
        if (!harness) return;
        stopTone();
        if (session()) router().replaceAll(route::home);
        RecordTranscribeLogic::defaultTimings() = {};
        flush();
        awaitTask(AudioService::instance().close());
        NativeApplicationUtil::resetForTesting();
        NativeAudioUtil::removeCallbacks();
        HostChannel::bind(nullptr);
        HomeCardTest::TearDown();
        harness.reset();
    }

    RecordTranscribeLogic* session() const { return fw::Registry::instance().find<RecordTranscribeLogic>(); }

    // From the card to a running session: the screen builds the controller;
    // with live text its one speech session is open once this returns (as
    // `speechOpen` says; by default, at the simulator's speech service).
    RecordTranscribeLogic* start(bool live, live::Timings timings = {}, std::function<bool()> speechOpen = {}) {
        if (!speechOpen) speechOpen = [this] { return sim().speech().openNow() == 1; };
        RecordTranscribeLogic::defaultTimings() = timings;
        openHome();
        logic()->state.transcribeRealTime.set(live);
        const int asts = astRequests();
        press(CardType::transcribe);
        if (!waitRoute(route::recordTranscribe)) return nullptr;
        flush();
        RecordTranscribeLogic* s = session();
        if (!s) return nullptr;
        awaitTask(s->initProjectAndJsonInfo());
        if (!QTest::qWaitFor([&] { return page() && page()->contentShown(); }, 5000)) return nullptr;
        if (live && !QTest::qWaitFor([&] { return astRequests() == asts + 1 && speechOpen(); }, 10000)) return nullptr;
        settle();
        return s;
    }
    RecordTranscribePage* page() const {
        return frame() ? qobject_cast<RecordTranscribePage*>(frame()->page()) : nullptr;
    }
    std::int64_t projectId() const { return session() ? session()->state.projectDbId : lastId; }

    // A tone into the speaker sink, on a thread of its own.
    void playTone(double seconds, double hz = 440) {
        stopTone();
        toneDone = false;
        tone = std::thread([this, seconds, hz] {
            ::playTone("sv_speaker", hz, seconds);
            toneDone = true;
        });
    }
    bool waitTone() {
        const bool done = QTest::qWaitFor([&] { return toneDone.load(); }, 20000);
        stopTone();
        return done;
    }
    void stopTone() {
        if (tone.joinable()) tone.join();
    }
    bool waitPcm(std::int64_t bytes) {
        return QTest::qWaitFor([&] { return session() && session()->totalPcmBytes() >= bytes; }, 15000);
    }
    // Ends and waits for "/home".
    bool waitHome(int ms = 15000) { return waitRoute(route::home, ms); }

    // Two hundred one-line pieces: enough to scroll any transcript list.
    static std::vector<tovmar::Segment> manyLines() {
        std::vector<tovmar::Segment> many;
        for (int i = 0; i < 200; ++i) many.push_back({QStringLiteral(" line %1\n").arg(i), {}});
        return many;
    }
    // A page's thin bar follows its transcript list and moves it when dragged.
    static void expectBarFollows(QScrollBar* bar, transcript::TranscriptScrollPosition& position) {
        ASSERT_GT(bar->maximum(), 0);
        EXPECT_TRUE(bar->isVisible());
        position.jumpTo(40);
        EXPECT_EQ(bar->value(), 40);
        emit bar->sliderMoved(80);
        EXPECT_EQ(position.value(), 80);
    }

    int astRequests() const { return requests(kAst); }
    std::vector<quarn::FileInfo> files(std::int64_t id) const {
        return awaitTask(QuarnUtil::findByProjectInfoId(id)).value();
    }
    static QString fileOf(const std::vector<quarn::FileInfo>& list, const QString& suffix) {
        for (const auto& f : list)
            if (f.filePath.endsWith(suffix)) return f.filePath;
        return {};
    }
    std::vector<std::string> eventIds() {
        std::vector<std::string> ids;
        for (const auto& e : usage->events()) ids.push_back(e.id);
        return ids;
    }
    static int countOf(const std::vector<std::string>& ids, const std::string& id) {
        return int(std::count(ids.begin(), ids.end(), id));
    }

    // One row of a live screen's exit dialog: the control pressed, the
    // event it reports, whether the session ends and keeps its project.
    struct ExitRow {
        QString control;  // "closeIcon" or a button text
        std::string event;
        bool ends;
        bool projectKept;
    };
    struct ExitScreen {
        std::function<live::LiveSessionLogic*()> start;  // a running session
        std::function<live::LiveSessionPage*()> page;
        std::function<std::int64_t()> projectId;
        std::function<bool()> isRecording;
        QString route;
        std::string backEvent;
        size_t savedFiles;
    };
    // This screen and the rows of its exit dialog.
    ExitScreen transcribeExitScreen() {
        return {[this] { return static_cast<live::LiveSessionLogic*>(start(false)); },
                [this] { return static_cast<live::LiveSessionPage*>(page()); },
                [this] { return projectId(); },
                [this] { return session() && session()->state.isRecording(); },
                route::recordTranscribe,
                "FD2504003001",
                3u};
    }
    static inline const std::vector<ExitRow> kTranscribeExitRows = {
        {"取消", "FD2504003002", false, true},
        {"closeIcon", "FD2504003003", false, true},
        {"退出", "FD2504003004", true, false},
        {"保存并退出", "FD2504003005", true, true},
    };

    // What opens the dialog: the page's back arrow, or the window's close
    // where no tray keeps the program (the exit guard asks as for
    // ExitGuard::Request::windowClosed, and answers whether the program may end).
    enum class ExitOpener { backArrow, windowClose };
    // Each row on a running session (a new one after each end): the back
    // click's event (not for a window close), the row's event, what is left
    // of the project and, for a window close, the guard's answer.
    void exitDialogTable(const ExitScreen& screen, const std::vector<ExitRow>& rows,
                         ExitOpener opener = ExitOpener::backArrow) {
        bool running = false;
        for (const ExitRow& row : rows) {
            SCOPED_TRACE(row.control.toStdString());
            if (!running) {
                ASSERT_NE(screen.start(), nullptr);
            }
            running = true;
            const std::int64_t id = screen.projectId();
            const auto before = eventIds();
            ASSERT_NE(screen.page()->findChild<QWidget*>("backButton"), nullptr);
            // Shared: the guard's round may outlive a failed step of this row.
            auto answer = std::make_shared<std::optional<bool>>();
            const std::optional<bool>& allowed = *answer;
            if (opener == ExitOpener::backArrow) {
                screen.page()->openExitDialog();
            } else {
                auto ask = [](std::shared_ptr<std::optional<bool>> to) -> QCoro::Task<void> {
                    *to = co_await NativeApplicationUtil::exitGuard().allowExit(ExitGuard::Request::windowClosed);
                };
                fw::startTask(ask(answer), "test");
            }
            ASSERT_TRUE(waitDialog());
            EXPECT_EQ(dialogTitle(), "退出录音");
            settle(50);
            EXPECT_FALSE(allowed.has_value()) << "the guard waits for the user's answer";
            answerDialog(row.control);
            if (opener == ExitOpener::windowClose) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return allowed.has_value(); }, 15000));
                EXPECT_EQ(allowed.value_or(!row.ends), row.ends) << "the program ends only when the user leaves";
                if (row.ends) {
                    EXPECT_TRUE(project(id) ? project(id)->complete : true) << "the end is over first";
                }
            }
            if (row.ends) {
                ASSERT_TRUE(waitHome());
                settle(300);
                EXPECT_EQ(bool(project(id)), row.projectKept);
                if (row.projectKept) {
                    EXPECT_TRUE(project(id)->complete);
                    EXPECT_EQ(files(id).size(), screen.savedFiles);
                }
                running = false;
            } else {
                settle(300);
                EXPECT_EQ(router().currentName(), screen.route);
                EXPECT_TRUE(screen.isRecording()) << "the recording goes on";
            }
            const auto after = eventIds();
            EXPECT_EQ(countOf(after, screen.backEvent),
                      countOf(before, screen.backEvent) + (opener == ExitOpener::backArrow ? 1 : 0));
            EXPECT_EQ(countOf(after, row.event), countOf(before, row.event) + 1);
        }
    }

    // The host's capture devices; empty for the server's own.
    CaptureSourceFactory captureSources;
    std::unique_ptr<AudioChannelHarness> harness;
    SessionEventBus* bus = nullptr;
    std::thread tone;
    std::atomic<bool> toneDone{false};
    std::int64_t lastId = 0;
};

}  // namespace record_transcribe
