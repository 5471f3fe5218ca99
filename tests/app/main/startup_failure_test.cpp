// Its own program: the failure path ends the event loop through
// QCoreApplication::exit, which also ends every later loop of the process.
#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "app/main/app_main.h"
#include "tests/support/temp_home.h"

namespace {

class StartupFailureTest : public TempSupport {};

TEST_F(StartupFailureTest, AFailedStepIsLoggedShownPlainlyAndEndsTheProcessWithCodeOne) {
    LogUtil::init(m_tmp.filePath("logs"), true);
    std::vector<StartupStep> steps = StartupSequence::standardSteps();
    steps.insert(steps.begin() + 3, StartupStep{"broken", []() -> QCoro::Task<engine::Result<bool>> {
                                                    co_return engine::Result<bool>::fail("<b>no disk</b>");
                                                }});
    QWidget root;
    bool shown = false;
    QString messageText;
    Qt::TextFormat format = Qt::AutoText;
    // The notice waits for the user; answer it once it shows, however long
    // the steps before it take.
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, &root, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                messageText = box->text();
                format = box->textFormat();
                answer.stop();
                box->accept();
            }
        }
    });
    answer.start();
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, [&loop] { loop.exit(99); });  // a hang, not a slow start
    AppMain::start(
        &root, [&shown] { shown = true; }, std::move(steps));
    const int code = loop.exec();
    EXPECT_EQ(code, AppMain::kStartupFailedExitCode);
    EXPECT_FALSE(shown) << "the host must not show a window for a failed start";
    EXPECT_TRUE(messageText.contains("broken: <b>no disk</b>")) << messageText.toStdString();
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(QFileInfo::exists(PrefUtil::storeFilePath()))
        << "no first frame: the preferences are stored as it fails";
    AppMain::shutdown();
    EXPECT_TRUE(readAll(LogUtil::currentFilePath()).contains("[ERROR] main: start-up failed: broken: <b>no disk</b>"));
}

}  // namespace
