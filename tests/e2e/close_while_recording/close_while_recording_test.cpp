// A live transcription on a desktop without a tray (stock GNOME): the close
// glyph is the only way out the window offers, and a click on it is no
// choice to end the recording. It asks what the page's back arrow asks
// ("退出录音"); cancelled, the recording goes on; confirmed, the recording is
// saved and the program ends with code 0.

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/e2e/main_road/road_checks.h"
#include "tests/e2e/main_road/road_session.h"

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

    RoadSession m_road{"close_while_recording"};
};

}  // namespace

TEST_F(CloseWhileRecording, TheCloseGlyphAsksAndEndsOnlyWhenConfirmedWithTheRecordingSaved) {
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
    EXPECT_TRUE(projects().empty() || projects().back().value("duration", 0) == 0) << "saved before it was asked to";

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
    const auto length =
        wavLength(QDir(folder).filePath(QString::fromStdString(rows.back()["fileName"].get<std::string>()) + ".wav"));
    ASSERT_TRUE(length) << "no WAV in " << folder.toStdString();
    EXPECT_GT(length->ms(), 0);
}
