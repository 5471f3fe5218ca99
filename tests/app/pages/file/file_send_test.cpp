// The file library's send of a recording to a simulated recorder: the row
// menu's refusal while the queue runs, the queue step's refusals, the exit
// check that lives exactly as long as the send (whoever else holds one), and
// a send that outlives the page that started it.
#include <QWidget>

#include <QAbstractButton>
#include <QSignalSpy>

#include <set>

#include "app/components/modal_dialog.h"
#include "app/components/overlay_layer.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "app/pages/file/file_dialogs.h"
#include "app/pages/file/file_logic.h"
#include "app/pages/file/file_page.h"
#include "app/pages/file/file_table.h"
#include "app/pages/file/file_texts.h"
#include "app/services/host/native_application_util.h"
#include "app/services/usb/recorder_send.h"
#include "app/services/usb/transfer_file_manage.h"
#include "tests/app/pages/file/file_test_window.h"
#include "tests/app/services/usb/transfer_fixture.h"
#include "tests/support/usage_events.h"

namespace {

// Joins the transfer simulator of the base fixture with a shown window, so a send's toasts and
// questions have somewhere to land. Tests start sends either through runStep, which records the
// outcome in failure and stepDone, or through FileLogic and the queue.
class FileLogicSendTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        // The hooks are global to RecorderSend, so TearDown clears them again and no later test
        // inherits them.
        RecorderSend::setHooks(FileLogic::recorderSendHooks());  // as start-up does
        shown = std::make_unique<ShownWindow>();
        root = shown->root;
    }
    void TearDown() override {
        // The queue must be idle before the window and the hooks go, because a running send can
        // still use both. It is an EXPECT, so the cleanup below happens even after a timeout.
        EXPECT_TRUE(QTest::qWaitFor([] { return !TransferFileManage::instance().isRunning(); }, 10000));
        // Destroys the window together with root, which dangles from here on.
        shown.reset();
        RecorderSend::clearHooks();
        TransferTest::TearDown();
    }
    static ExitGuard& exitGuard() { return NativeApplicationUtil::exitGuard(); }
    QStringList shownToasts() const { return shown->toasts(); }
    // The queue step run in the background; `failure` gets the error passed on.
    QCoro::Task<void> runStep(quarn::ProjectInfo project, std::shared_ptr<UsbTransferFileAbortController> controller,
                              QObject* context) {
        // The exception is caught here so the task itself ends normally and the test can read the
        // text later. QCoro tasks start at once, so the step runs up to its first suspension
        // inside the call to runStep.
        try {
            co_await RecorderSend::run(context, std::move(project), std::move(controller));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Reached after success and after a caught error alike; tests wait on this flag and then
        // look at failure to tell the two apart.
        stepDone = true;
    }

    std::unique_ptr<ShownWindow> shown;
    QWidget* root = nullptr;
    std::optional<std::string> failure;
    bool stepDone = false;
    // Holds the tasks of sends that run while the test spins the event loop. They write into this
    // fixture, so each must finish before the fixture is destroyed.
    std::vector<QCoro::Task<void>> steps;
};

struct RefusalCase {
    const char* name;
    bool recorder;
    // The transferProgress stored before the step runs. In these tests 0 is unsent, 1 is sending,
    // 2 is sent and -1 follows an abort.
    int64_t progress;
    const char* toast;
};
// GoogleTest finds this by argument lookup and prints the case name in place of the struct's raw
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
class FileLogicSendRefusalTest : public FileLogicSendTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FileLogicSendRefusalTest, TheStepRefusesAndLeavesTheRecordAsItWas) {
    const auto project = link.addProject("rec", pcmOf(kChunk), GetParam().progress);
    if (!GetParam().recorder) {
        // Both the selection and the list are emptied, so neither can still supply a recorder.
        link.state->updateSelectedDevice(std::nullopt);
        link.state->updateDeviceList({});
    }
    awaitTask(RecorderSend::run(nullptr, project, std::make_shared<UsbTransferFileAbortController>()));
    EXPECT_EQ(shownToasts(), QStringList{QString::fromUtf8(GetParam().toast)});
    const auto after = link.project(project.id);
    EXPECT_EQ(after.transferProgress, GetParam().progress);
    // An unchanged updateTime rules out a write that merely stored the same progress value again.
    EXPECT_EQ(after.updateTime, project.updateTime);
    EXPECT_TRUE(sim->commands().empty());
    EXPECT_TRUE(exitGuard().empty());
}

// The rows differ in what stops them: the first has no recorder and progress 0, the second has a
// recorder but progress 1. The names become part of the test names, so they must stay plain
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, FileLogicSendRefusalTest,
                         ::testing::Values(RefusalCase{"noRecorder", false, 0, "请先连接设备"},
                                           RefusalCase{"transferring", true, 1, "该文件正在传输中"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileLogicSendTest, ASendIsByteExactAndItsExitCheckLastsAsLongAsTheSend) {
    // Three full chunks plus 17 bytes: the length is no multiple of kChunk, so a dropped or padded
    // tail would fail the byte comparison below.
    const QByteArray pcm = pcmOf(kChunk * 3 + 17);
    const auto project = link.addProject("exact", pcm);
    sim->scriptPcm(std::vector<ostrasim::ReplyFault>(4, {Fault::Late, 30}));
    steps.push_back(runStep(project, std::make_shared<UsbTransferFileAbortController>(), nullptr));
    // A received frame proves the send is under way; checking the guard earlier could look before
    // the send has begun.
    ASSERT_TRUE(sim->waitForPcmFrames(1, 5s));
    EXPECT_FALSE(exitGuard().empty()) << "a tray exit during the send must ask first";
    ASSERT_TRUE(QTest::qWaitFor([&] { return stepDone; }, 10000));
    EXPECT_FALSE(failure);
    EXPECT_TRUE(exitGuard().empty());
    ASSERT_EQ(sim->transfers().size(), 1u);
    EXPECT_EQ(bytesOf(sim->transfers()[0].pcm), pcm);
    EXPECT_EQ(link.project(project.id).transferProgress, 2);
}

TEST_F(FileLogicSendTest, AFailedOrAbortedSendIsPassedOnAndTakesItsCheckAlong) {
    // An abort controller that served a send already cannot serve this one.
    const auto first = link.addProject("first", pcmOf(kChunk));
    auto used = std::make_shared<UsbTransferFileAbortController>();
    awaitTask(runStep(first, used, nullptr));
    // The first send has to succeed, otherwise the text checked below might come from it and not
    // from the reused controller.
    ASSERT_FALSE(failure);
    const auto second = link.addProject("second", pcmOf(kChunk));
    awaitTask(runStep(second, used, nullptr));
    EXPECT_EQ(failure, "the abort controller already serves another send");
    EXPECT_TRUE(exitGuard().empty());

    // Both results are left over from the runs above. With stepDone still true the later wait
    // would return at once, before the abort had reached the step.
    failure.reset();
    stepDone = false;
    const auto project = longRecording("long");
    auto controller = std::make_shared<UsbTransferFileAbortController>();
    steps.push_back(runStep(project, controller, nullptr));
    ASSERT_TRUE(sim->waitForPcmFrames(2, 5s));
    EXPECT_FALSE(exitGuard().empty());
    awaitTask(controller->abort());
    // abort() and the step are separate tasks, so the end of one does not show that runStep has
    // already stored its failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stepDone; }, 5000));
    EXPECT_EQ(failure, abortedText(project.id));
    EXPECT_TRUE(exitGuard().empty());
}

TEST_F(FileLogicSendTest, TheRowMenuWaitsWhileAnyTransferRuns) {
    // Created before the first send, so that the event of the accepted send is captured.
    UsageEvents events;
    const auto first = longRecording("first");
    const auto second = link.addProject("second", pcmOf(kChunk));
    FileLogic logic;
    QWidget page;
    EXPECT_TRUE(logic.sendToRecorder(&page, first));
    ASSERT_TRUE(sim->waitForPcmFrames(1, 5s));
    // The refusal shows in three places: the false result, a queue still holding one entry, and
    // the toast on the shown window, although page is a separate widget.
    EXPECT_FALSE(logic.sendToRecorder(&page, second));
    EXPECT_EQ(TransferFileManage::instance().size(), 1u);
    EXPECT_EQ(shownToasts(), QStringList{"等待传输"});
    // Ends the long send here; otherwise TearDown would have to wait for it to run out.
    awaitTask(TransferFileManage::instance().abortAllTasks());
    const auto sent = events.events();
    ASSERT_EQ(sent.size(), 1u) << "a refused send is not reported";
    EXPECT_EQ(sent[0].id, "FD2506006001");
    EXPECT_EQ(sent[0].udmap["fileId"], first.fileId.toStdString());
    EXPECT_EQ(link.project(second.id).transferProgress, 0);
}

TEST_F(FileLogicSendTest, TheSendOutlivesItsPageAndAsksOverTheWindowOnceThePageIsGone) {
    const auto project = link.addProject("outlives", pcmOf(kChunk * 6));
    // The late replies keep the send running while the page is deleted and the exit question is
    // asked and answered.
    sim->scriptPcm(std::vector<ostrasim::ReplyFault>(7, {Fault::Late, 40}));
    auto* page = new QWidget(root);
    // The registry owns the logic, so the remove call below really destroys it in the middle of
    // the send.
    auto* logic = fw::Registry::instance().put(std::make_unique<FileLogic>());
    ASSERT_TRUE(logic->sendToRecorder(page, project));
    ASSERT_TRUE(sim->waitForPcmFrames(1, 5s));
    delete page;
    fw::Registry::instance().remove<FileLogic>();
    // Carries out pending deleteLater() calls now, so no leftover of the page or its logic is
    // alive when the question is asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A tray exit now: the question shows over the main window.
    std::optional<bool> allowed;
    auto asked = exitGuard().allowExit().then([&](bool ok) { allowed = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->findChild<ModalDialog*>() != nullptr; }, 2000));
    // Closing with false declines the exit, and the send must then run on to its normal end.
    root->findChild<ModalDialog*>()->close(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return allowed.has_value(); }, 2000));
    EXPECT_FALSE(*allowed);

    ASSERT_TRUE(QTest::qWaitFor([] { return !TransferFileManage::instance().isRunning(); }, 10000));
    EXPECT_EQ(link.project(project.id).transferProgress, 2);
    EXPECT_TRUE(exitGuard().empty());
}

TEST_F(FileLogicSendTest, AnotherOwnersCheckSetDuringTheSendIsKept) {
    const auto project = link.addProject("shared", pcmOf(kChunk * 4));
    sim->scriptPcm(std::vector<ostrasim::ReplyFault>(5, {Fault::Late, 30}));
    steps.push_back(runStep(project, std::make_shared<UsbTransferFileAbortController>(), nullptr));
    ASSERT_TRUE(sim->waitForPcmFrames(1, 5s));
    int session = 0;  // a live session's check, set while the send runs
    // The guard tells owners apart by address, so &session serves purely as a key. The lambda
    // captures nothing, so its coroutine does not depend on the lambda staying alive.
    exitGuard().set(&session, []() -> QCoro::Task<bool> { co_return true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stepDone; }, 10000));
    EXPECT_TRUE(exitGuard().has(&session)) << "a tray exit must still save the recording";
    // The guard outlives this test, so the key must be removed before session goes out of scope.
    exitGuard().clear(&session);
    EXPECT_TRUE(exitGuard().empty());
}

// The page over the same database, while the simulated recorder receives.
class FilePageSendTest : public FileLogicSendTest {
protected:
    // Needs at least one project in the database beforehand, since showFilePage waits for a total
    // above zero. The page is a child of root and is destroyed with the window.
    FilePage* openPage() {
        auto* page = showFilePage(root);
        QTest::qWait(50);
        return page;
    }
    ModalDialog* dialog() const { return topDialog(root); }
    // Finds the button by object name, the prefix plus its label: press("删除") looks for
    // "dialogButton_删除". A failed ASSERT leaves only this helper, and the calling test goes on.
    void press(const QString& button) {
        ASSERT_TRUE(dialog());
        auto* b = dialog()->findChild<QAbstractButton*>("dialogButton_" + button);
        ASSERT_TRUE(b) << button.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
};

TEST_F(FilePageSendTest, TheRowsIconAndProgressFollowARealTransferWithoutAReload) {
    const auto project = link.addProject("followed", pcmOf(kChunk * 8));
    sim->scriptPcm(std::vector<ostrasim::ReplyFault>(9, {Fault::Late, 40}));
    FilePage* page = openPage();
    FileLogic* logic = page->logic();
    int searches = 0;
    // Installed after the page has loaded, so the first listing is not counted and any later list
    // query is.
    countSearches(*logic, &searches);
    QSignalSpy changed(page->table()->listModel(), &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(logic->sendToRecorder(page, logic->state.projects[0]));
    std::set<QString> icons;
    std::set<std::int64_t> percents;
    // The condition doubles as a sampler: each poll notes the icon and, in state 1, the
    // percentage, until the row reaches 2. The nine late replies leave time for the states in
    // between to be seen.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& row = logic->state.projects[0];
            icons.insert(file_text::transferIcon(row.transferProgress));
            if (row.transferProgress == 1) percents.insert(row.transferPercent);
            return row.transferProgress == 2;
        },
        15000));
    EXPECT_TRUE(icons.count("assets/icons/file/icon_transferring.png"));
    EXPECT_TRUE(icons.count("assets/icons/file/icon_transferred.png"));
    EXPECT_FALSE(percents.empty()) << "the progress text showed while sending";
    // At least three signals, so more than one change to sending and one to sent.
    EXPECT_GT(changed.count(), 2);
    EXPECT_EQ(searches, 0) << "no reload";
    EXPECT_EQ(link.project(project.id).transferProgress, 2);
}

TEST_F(FilePageSendTest, TheTransferringNoticesAbortTheSendBeforeRenamingOrDeleting) {
    const auto renamed = longRecording("renamed");
    FilePage* page = openPage();
    FileLogic* logic = page->logic();
    ASSERT_TRUE(logic->sendToRecorder(page, logic->state.projects[0]));
    ASSERT_TRUE(sim->waitForPcmFrames(2, 5s));
    // openRename is handed this row, so the row itself must show 1 before the call; frames
    // reaching the recorder do not prove that yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logic->state.projects[0].transferProgress == 1; }, 5000));
    page->openRename(logic->state.projects[0]);
    press("继续重命名");
    // The notice may still be uppermost for a moment, so the wait looks for the rename content and
    // not just for a dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() && dialog()->findChild<RenameDialogContent*>(); }, 5000));
    EXPECT_FALSE(TransferFileManage::instance().isRunning());
    EXPECT_EQ(link.project(renamed.id).transferProgress, -1) << "aborted before the rename";
    dialog()->close(false);

    const auto deleted = link.addProject("deleted", pcmOf(kChunk * 200));
    sim->scriptPcm(std::vector<ostrasim::ReplyFault>(200, {Fault::Late, 20}));
    // The record was added behind the open page's back; relisting gives it a row that can be sent.
    awaitTask(logic->initProjects());
    QTest::qWait(50);
    const int row = logic->state.rowOf(deleted.id);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(logic->sendToRecorder(page, logic->state.projects[row]));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return logic->state.projects[logic->state.rowOf(deleted.id)].transferProgress == 1; }, 5000));
    page->openRowDelete(logic->state.projects[logic->state.rowOf(deleted.id)]);
    press("删除");
    ASSERT_TRUE(QTest::qWaitFor([&] { return logic->state.rowOf(deleted.id) < 0; }, 5000));
    EXPECT_FALSE(TransferFileManage::instance().isRunning());
    auto gone = awaitTask(QuarnUtil::findProjectById(deleted.id));
    // The outer check says the lookup succeeded, the inner one that it found nothing, so a
    // database error cannot pass for a deletion.
    EXPECT_TRUE(gone && !gone.value());
}

}  // namespace
