// The live translation with its PCM streamed to a simulated recorder on a
// real pseudo-terminal: "退出" ends the speech session before it tells the
// recorder the stream's exit, and no project is left. The order is the
// program's own, taken when it sends the exit: the two simulators hear the
// close and the exit on two threads of their own, in either order.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

#include "app/framework/task.h"
#include "app/preferences/pref_util.h"
#include "app/services/usb/usb_log.h"
#include "runner/serial/usb_exports.h"
#include "tests/app/pages/record_translation/translation_fixture.h"
#include "tools/ostra-sim/sim_environment.h"

namespace record_translation {
namespace {

// What the speech service and the recorder saw, in one order.
class SeenOrder {
public:
    void add(std::string line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    // The index of the first line holding every part, or -1.
    int indexOf(std::initializer_list<std::string> parts) const {
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < m_lines.size(); ++i) {
            bool all = true;
            for (const auto& p : parts) all = all && m_lines[i].find(p) != std::string::npos;
            if (all) return int(i);
        }
        return -1;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class TranslationRecorderTest : public TranslationTest {
protected:
    void SetUp() override {
        TranslationTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setFfiWindowHandle(reinterpret_cast<void*>(0x1));
        std::string error;
        recorder = env.plug("rec", {}, &error);
        ASSERT_TRUE(recorder) << error;
        selectRecorderAt(recorder->path());
        // The stream to the recorder is a preference of its own.
        ASSERT_TRUE(prefs.isValid());
        qputenv("XDG_DATA_HOME", prefs.path().toUtf8());
        PrefUtil::resetForTesting();
        ASSERT_TRUE(PrefUtil::initPref());
        ASSERT_TRUE(PrefUtil::setValue("recorderIsRealSendToDevice", true));
        sim().speech().setObserver([this](const std::string& line) { seen.add("speech: " + line); });
        recorder->setLogger([this](const std::string& line) { seen.add("recorder: " + line); });
        // On the UI thread, as the exit command goes out: whether the speech
        // session was still open then, as the program knows it.
        UsbLog::setSink([this](UsbLogLevel, const QString&, const QString& message) {
            if (!message.contains("begin send 72028") || !message.contains("\"ctrl\":4")) return;
            if (RecordTranslationLogic* logic = translation()) speechOpenAtExit.push_back(logic->speechConnected());
        });
    }
    void TearDown() override {
        UsbLog::setSink({});
        if (harness) {
            sim().speech().setObserver({});
            if (recorder) recorder->setLogger({});
        }
        TranslationTest::TearDown();
        PrefUtil::resetForTesting();
        qunsetenv("XDG_DATA_HOME");
        if (recorder) {
            const auto violations = recorder->violations();
            EXPECT_TRUE(violations.empty()) << violations.front();
        }
        recorder.reset();
    }

    ostrasim::SimEnvironment env;
    std::unique_ptr<ostrasim::OstraSimulator> recorder;
    QTemporaryDir prefs;
    SeenOrder seen;
    std::vector<bool> speechOpenAtExit;  // one per exit command sent
};

TEST_F(TranslationRecorderTest, LiveTranslationExitEndsTheSpeechSessionBeforeTheRecorderStream) {
    auto* s = startTranslation(true);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->state.pcmSendReady; }, 10000)) << "the recorder took the stream";
    playTone(3.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->pcmFrames() >= 2; }, 10000)) << "PCM reaches the recorder";
    const int session = sim().speech().connections().back().id;
    const std::int64_t id = translationProjectId();

    fw::startTask(s->onExist(), "test");
    ASSERT_TRUE(waitHome());
    ASSERT_TRUE(waitTone());
    settle(300);

    EXPECT_EQ(speechOpenAtExit, std::vector<bool>{false}) << "the speech session ends before the recorder stream";
    const std::string closedByClient = "speech: speech session " + std::to_string(session) + " closed by client";
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.indexOf({closedByClient}) >= 0; }, 10000))
        << "the speech service saw the program close the session";
    EXPECT_GE(seen.indexOf({"recorder: <- ", "\"opt\":72028", "\"ctrl\":4"}), 0) << "the recorder heard the exit";
    const auto transfers = recorder->transfers();
    ASSERT_FALSE(transfers.empty());
    EXPECT_EQ(transfers.back().controls.back(), 4);
    EXPECT_FALSE(transfers.back().pcm.empty());
    EXPECT_FALSE(project(id)) << "no project left";
    EXPECT_EQ(sim().speech().openNow(), 0);
}

}  // namespace
}  // namespace record_translation
