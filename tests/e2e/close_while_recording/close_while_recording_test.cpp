// A live transcription on a desktop without a tray (stock GNOME): the close
// glyph is the only way out the window offers, and a click on it is no
// choice to end the recording. It asks what the page's back arrow asks
// ("退出录音"); cancelled, the recording goes on; confirmed, the recording is
// saved and the program ends with code 0; on a bare X server and on GNOME's
// compositor. Beside Xfce's panel and its tray the close glyph hides the
// window instead, and the recording goes on.

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/e2e/main_road/road_checks.h"
#include "tests/e2e/main_road/road_session.h"
#include "tests/e2e/wayland_desktop/nested_desktop.h"
#include "tests/e2e/wayland_desktop/xfce_desktop.h"
#include "tests/support/x_screen_grab.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kWaitMs = 30000;

class CloseWhileRecording : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_road.startServices(why)) << why;
        m_road.startSonvale();
    }
    void TearDown() override { m_road.stopAll(); }

    const RoadScreen& screen() const { return m_road.screen(); }
    Json projects() const { return queryRows(m_road.database(), "SELECT * FROM ProjectInfo ORDER BY id"); }
    // The close glyph, then the question over the page.
    bool closeAndAsk() const {
        return screen().clickWidget("hideButton") && screen().waitFor("dialogButton_取消", kWaitMs).has_value() &&
               screen().find("dialogButton_保存并退出").has_value();
    }

    // Asked and cancelled, the recording goes on; asked again and
    // confirmed, it is saved and the program ends.
    void askCancelThenConfirm() {
        ASSERT_TRUE(m_road.signInByPassword()) << m_road.diagnostics();
        ASSERT_TRUE(m_road.startFromCard("transcribeCard", "recordTranscribePage")) << m_road.diagnostics();
        auto& speech = m_road.sim().speech();
        ASSERT_TRUE(QTest::qWaitFor([&] { return speech.openNow() > 0; }, kWaitMs)) << "no speech session opened";

        // Asked, and cancelled: the recording goes on, the program stays.
        ASSERT_TRUE(closeAndAsk()) << m_road.diagnostics();
        screen().shot("1_asked");
        ASSERT_TRUE(screen().clickWidget("dialogButton_取消"));
        ASSERT_TRUE(screen().waitGone("dialogButton_取消"));
        const auto elapsed = [&] {
            const auto shown = screen().find("recordDuration");
            return shown ? shown->text : QString();
        };
        const QString before = elapsed();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !elapsed().isEmpty() && elapsed() != before; }, kWaitMs))
            << "the recording's time stands still after the cancel: " << before.toStdString();
        EXPECT_EQ(m_road.sonvale().state(), QProcess::Running);
        EXPECT_TRUE(screen().find("recordTranscribePage").has_value());
        EXPECT_GT(speech.openNow(), 0);
        EXPECT_TRUE(projects().empty() || projects().back().value("duration", 0) == 0)
            << "saved before it was asked to";

        // Asked again, and confirmed: saved, then the program ends.
        ASSERT_TRUE(closeAndAsk()) << m_road.diagnostics();
        ASSERT_TRUE(screen().clickWidget("dialogButton_保存并退出"));
        ASSERT_TRUE(waitForExit(m_road.sonvale(), kWaitMs)) << m_road.diagnostics();
        EXPECT_EQ(m_road.sonvale().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_road.sonvale().exitCode(), 0) << m_road.output().right(2000).toStdString();
        EXPECT_TRUE(m_road.output().contains("close without a tray: exit requested") ||
                    m_road.componentLog().contains("windowOnClose received"))
            << m_road.componentLog().right(2000).toStdString();

        const Json rows = projects();
        ASSERT_EQ(rows.size(), 1u) << rows.dump();
        EXPECT_EQ(rows.back()["scene"], "transcribe");
        EXPECT_GT(rows.back()["duration"].get<std::int64_t>(), 0) << "the recording was not saved";
        const QString folder = QString::fromStdString(rows.back()["path"].get<std::string>());
        const auto length = wavLength(
            QDir(folder).filePath(QString::fromStdString(rows.back()["fileName"].get<std::string>()) + ".wav"));
        ASSERT_TRUE(length) << "no WAV in " << folder.toStdString();
        EXPECT_GT(length->ms(), 0);
    }

    RoadSession m_road{"close_while_recording"};
};

class CloseWhileRecordingOnMutter : public CloseWhileRecording {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_road.startServices(why)) << why;
        m_desktop =
            std::make_unique<NestedDesktop>(m_road.home("mutter"), NestedDesktop::Compositor::mutter, m_road.display());
        if (!m_desktop->start(true, why)) GTEST_SKIP() << why;
        // The road's input and the inspection seam's places are the X
        // screen's: they match mutter's where its output lies at the corner.
        ASSERT_EQ(m_desktop->outputOrigin(), QPoint(0, 0));
        m_road.extraEnvironment.insert("DISPLAY", m_desktop->xwaylandDisplay());
        m_road.startSonvale();
    }
    void TearDown() override {
        m_road.stopAll();
        m_desktop.reset();
    }

    std::unique_ptr<NestedDesktop> m_desktop;
};

}  // namespace

TEST_F(CloseWhileRecording, TheCloseGlyphAsksAndEndsOnlyWhenConfirmedWithTheRecordingSaved) { askCancelThenConfirm(); }

// The same on GNOME's compositor (mutter nested in the road's display, the
// program an X client of its XWayland), which has no tray either.
TEST_F(CloseWhileRecordingOnMutter, TheCloseGlyphAsksAndEndsOnlyWhenConfirmedWithTheRecordingSaved) {
    // mutter shows a new window with an animation and gives it input once
    // shown: the first click waits until the screen shows the window's
    // strip where the program says the window is.
    ASSERT_TRUE(screen().waitFor("authPage", 40000)) << m_road.diagnostics();
    const auto stripShown = [&] {
        const auto window = screen().find("VetraWindow");
        const QImage shown = grabXScreen(m_road.display());
        if (!window || shown.isNull()) return false;
        const QPoint at = window->rect.topLeft() + QPoint(300, 4);
        return shown.rect().contains(at) && (shown.pixel(at) & 0xffffff) == (qRgb(184, 192, 210) & 0xffffff);
    };
    ASSERT_TRUE(QTest::qWaitFor(stripShown, kWaitMs)) << "mutter does not show the window where the program put it";
    askCancelThenConfirm();
}

namespace {

// The same recording beside Xfce's panel and its tray (xfwm4 on the same
// display, the program on the panel's bus): the close glyph hides the
// window and the recording goes on; the icon's left click shows it again,
// and an end by SIGTERM (the session's end) saves it.
class CloseWhileRecordingBesideATray : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_road.startServices(why)) << why;
        m_desktop = std::make_unique<XfceDesktop>(m_road.home("xfce"), XfceDesktop::Panel::withTray, m_road.display());
        if (!m_desktop->start(false, why)) GTEST_SKIP() << why;
        m_road.extraEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", m_desktop->trayBus());
        m_road.startSonvale();
    }
    void TearDown() override {
        m_road.stopAll();
        m_desktop.reset();
    }

    const RoadScreen& screen() const { return m_road.screen(); }
    bool shown() const { return !m_desktop->windows().empty(); }

    RoadSession m_road{"close_while_recording_beside_a_tray"};
    std::unique_ptr<XfceDesktop> m_desktop;
};

}  // namespace

TEST_F(CloseWhileRecordingBesideATray, TheCloseGlyphHidesTheWindowAndTheRecordingGoesOnUntilSaved) {
    ASSERT_TRUE(m_road.signInByPassword()) << m_road.diagnostics();
    ASSERT_TRUE(m_road.startFromCard("transcribeCard", "recordTranscribePage")) << m_road.diagnostics();
    auto& speech = m_road.sim().speech();
    ASSERT_TRUE(QTest::qWaitFor([&] { return speech.openNow() > 0; }, kWaitMs)) << "no speech session opened";
    // Audio the speech service has received: it keeps coming while the recording goes on.
    const auto framesReceived = [&] {
        size_t frames = 0;
        for (const auto& c : speech.connections()) frames += c.binaryFrames.size();
        return frames;
    };
    ASSERT_TRUE(screen().clickWidget("hideButton"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(); }, kWaitMs)) << "the close glyph left the window shown";
    EXPECT_FALSE(screen().find("dialogButton_取消").has_value()) << "beside a tray the close glyph asks nothing";
    screen().shot("1_hidden");
    const size_t hiddenAt = framesReceived();
    std::optional<QPoint> icon;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (icon = m_desktop->trayIcon()).has_value(); }, kWaitMs))
        << "the panel shows no icon of the program";
    // The recording goes on while hidden: its audio still reaches the service.
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesReceived() >= hiddenAt + 50; }, kWaitMs))
        << "the audio stopped while hidden: " << framesReceived() - hiddenAt << " frames";
    ASSERT_TRUE(screen().click(*icon));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(); }, kWaitMs)) << "the tray's left click did not show the window";
    screen().shot("2_shown_from_tray");
    EXPECT_TRUE(screen().find("recordTranscribePage").has_value());
    EXPECT_GT(speech.openNow(), 0) << "the speech session ended while the window was hidden";
    EXPECT_EQ(m_road.sonvale().state(), QProcess::Running);

    // The session's end: saved without a question.
    EXPECT_EQ(m_road.terminateSonvale(), 0) << m_road.output().right(2000).toStdString();
    const Json rows = queryRows(m_road.database(), "SELECT * FROM ProjectInfo ORDER BY id");
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_GT(rows.back()["duration"].get<std::int64_t>(), 0) << "the recording was not saved";
    const QString folder = QString::fromStdString(rows.back()["path"].get<std::string>());
    const auto length =
        wavLength(QDir(folder).filePath(QString::fromStdString(rows.back()["fileName"].get<std::string>()) + ".wav"));
    ASSERT_TRUE(length) << "no WAV in " << folder.toStdString();
    EXPECT_GT(length->ms(), 0);
}
