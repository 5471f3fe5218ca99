// The update prompt and the update window, offscreen: what each download
// status shows and offers, the delayed cancel, a window opened during a
// download, the notice leading to the window, the install prompt that stays
// when there is nothing to install, the scrolling change log, and both
// without an installer command (the system's packages bring the version).

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <optional>

#include "app/components/dialog_layouts.h"
#include "app/components/modal_dialog.h"
#include "app/framework/registry.h"
#include "app/l10n/app_localizations.h"
#include "app/pages/settings/update_dialog.h"
#include "app/pages/settings/update_dialog_window.h"
#include "app/services/update/app_updater.h"
#include "tests/app/components/component_fixture.h"
#include "tests/support/configured_installer.h"
#include "tests/support/double_click.h"

namespace {

// Gives each test a fresh updater, an installer command and one package to offer. Tests drive the
// download by setting values on the controller, so no real download is needed to reach a status.
class UpdateDialogsTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        installer.emplace();
        fw::Registry::instance().clear();
        AppUpdater::instance().resetForTesting();
        AppUpdater::setWindows(UpdateDialogWindow::updateWindows());  // as start-up does
        // Fetched after the registry and the updater have been reset, so it is the controller that
        // windows opened later in the test will follow.
        controller = DownloadController::shared();
        data.pkgName = "Sonvale_Setup.exe";
        data.newAppVer = "2";
        data.newAppVerName = "1.1.0";
        data.changeLog = "修复已知问题";
    }
    // Goes backwards through the set-up: the updater lets go of its windows first, then open
    // dialogs are closed and flushed, and the installer goes only after that. The base class comes
    // last, because the layer used here belongs to it.
    void TearDown() override {
        AppUpdater::clearWindows();
        AppUpdater::instance().resetForTesting();
        layer->closeAll();
        flush();
        fw::Registry::instance().clear();
        flush();
        installer.reset();
        ComponentTest::TearDown();
    }
    // Opening is a task, so it is started without waiting for its result; the flush lets it run
    // far enough to build the window. Returns null if no window appeared.
    UpdateDialogWindow* openWindow(UpdateDialogWindow::Actions actions = {}) {
        fw::startTask(UpdateDialogWindow::open(data, std::move(actions)), "test");
        flush();
        return find<UpdateDialogWindow>("updateDialogWindow");
    }
    // Lists the labels of the visible buttons from left to right. findChildren follows the object
    // tree and not the layout, so the buttons are sorted by x in the dialog's coordinates. Names
    // are cut after the 13 characters of "dialogButton_": "dialogButton_取消" gives "取消".
    // isVisibleTo leaves out buttons hidden inside the dialog even if the dialog itself is not on
    // screen.
    QStringList buttonsOf(QWidget* dialog) {
        QStringList names;
        auto all = dialog->findChildren<QAbstractButton*>();
        std::sort(all.begin(), all.end(), [dialog](QWidget* a, QWidget* b) {
            return a->mapTo(dialog, QPoint()).x() < b->mapTo(dialog, QPoint()).x();
        });
        for (QAbstractButton* b : all)
            if (b->isVisibleTo(dialog) && b->objectName().startsWith("dialogButton_")) names << b->objectName().mid(13);
        return names;
    }
    // Finds a button by its label and does not look at visibility; null if there is none.
    QAbstractButton* button(QWidget* dialog, const QString& text) {
        return dialog->findChild<QAbstractButton*>("dialogButton_" + text);
    }
    // The label must exist, as the pointer is used unchecked.
    QString labelText(QWidget* dialog, const char* name) { return dialog->findChild<QLabel*>(name)->text(); }

    // Optional so that a derived fixture can drop the installer early; resetting it again in
    // TearDown does nothing.
    std::optional<ConfiguredInstaller> installer;
    // Not owned: the shared controller is only borrowed for the test.
    DownloadController* controller = nullptr;
    AppUpdateData data;
};

// One download status and the window it must give. underBar counts only when showsProgress is
// true; otherwise the change log is checked in its place.
struct StatusCase {
    const char* name;
    DownloadStatus status;
    QString statusLine;
    bool showsProgress;
    QString underBar;
    QStringList buttons;
};

class UpdateWindowStatusTable : public UpdateDialogsTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(UpdateWindowStatusTable, ShowsTheStatusAndItsButtons) {
    const StatusCase& c = GetParam();
    // Progress, time and status are all set before the window opens, so it has to take over a
    // state it never saw change.
    controller->updateProgress(0.4);
    // 61,000 ms are 61 seconds, shown as 1 minute 1 second while downloading. In the error row the
    // same time is left on the controller, but the paused text must replace it.
    controller->updateTimeLeft(std::chrono::milliseconds(61'000));
    controller->updateStatus(c.status);
    UpdateDialogWindow* window = openWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ModalDialog::of(window)->card()->size(), QSize(620, 444));
    EXPECT_EQ(labelText(window, "updateWindowTitle"), "Corvane录音笔 1.1.0");
    EXPECT_EQ(labelText(window, "updateWindowStatus"), c.statusLine);
    auto* middle = window->findChild<QStackedWidget*>();
    // Looks only inside the page now on top of the stack. A search through the whole window could
    // find a progress bar on a page that is not shown.
    EXPECT_EQ(middle->currentWidget()->findChild<UpdateProgressBar*>() != nullptr, c.showsProgress);
    if (c.showsProgress) {
        EXPECT_EQ(labelText(window, "updateWindowTimeLeft"), c.underBar);
        EXPECT_DOUBLE_EQ(window->findChild<UpdateProgressBar*>()->value(), 0.4);
    } else {
        EXPECT_EQ(labelText(window, "updateWindowChangeLog"), "修复已知问题");
    }
    EXPECT_EQ(buttonsOf(window), c.buttons);
    for (const QString& name : c.buttons) EXPECT_EQ(button(window, name)->width(), 120) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, UpdateWindowStatusTable,
    ::testing::Values(
        StatusCase{"init", DownloadStatus::init, "更新日志", false, "", {"跳过此版本", "安装更新包"}},
        StatusCase{
            "downloading", DownloadStatus::downloading, "正在下载安装包", true, "剩余下载时间: 1 分 1 秒", {"取消"}},
        StatusCase{"completed",
                   DownloadStatus::completed,
                   "安装包已下载，请重启应用完成更新",
                   false,
                   "",
                   {"下次再说", "重启更新"}},
        StatusCase{"error", DownloadStatus::error, "网络异常，已暂停下载", true, "已暂停", {"取消", "重试"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateDialogsTest, EachButtonRunsItsAction) {
    std::vector<QString> trace;
    // Makes a callback that appends its own word to the trace. The word is copied into the
    // closure, while the trace is shared by reference, so the order of calls across all callbacks
    // is kept.
    const auto note = [&trace](const char* what) { return [&trace, what] { trace.push_back(what); }; };
    // The order is start, install, cancel, downloaded; the last one runs when a finished update is
    // put off.
    UpdateDialogWindow::Actions actions{note("start"), note("install"), note("cancel"), note("downloaded")};
    UpdateDialogWindow* window = openWindow(actions);
    click(button(window, "安装更新包"));
    EXPECT_EQ(trace, std::vector<QString>{"start"});
    EXPECT_NE(find<UpdateDialogWindow>("updateDialogWindow"), nullptr) << "the window stays and follows the status";
    // Moves the open window on to its finished state, where the install and later buttons replace
    // the first pair.
    controller->updateDownLoadFinished();
    flush();
    click(button(window, "重启更新"));
    EXPECT_EQ(trace, (std::vector<QString>{"start", "install"}));
    click(button(window, "下次再说"));
    flush();
    EXPECT_EQ(trace, (std::vector<QString>{"start", "install", "downloaded"}));
    EXPECT_EQ(find<UpdateDialogWindow>("updateDialogWindow"), nullptr);

    // A second window, opened in the error state with the same trace. Retry runs the start action
    // again, so the trace ends in "start" once more.
    controller->updateStatus(DownloadStatus::error);
    window = openWindow(actions);
    click(button(window, "重试"));
    EXPECT_EQ(trace.back(), "start");
    click(button(window, "取消"));
    flush();
    EXPECT_EQ(find<UpdateDialogWindow>("updateDialogWindow"), nullptr);
    // Had the cancel action run, the trace would now end in "cancel".
    EXPECT_EQ(trace.back(), "start") << "取消 after an error only closes";
}

// The start action changes the status within the first click, and the cancel button then takes the
// place of the one pressed. The second half of a double click lands on it and must be ignored.
// Checked from both states that offer a start.
TEST_F(UpdateDialogsTest, ADoubleClickStartsTheDownloadOnceAndNeverCancelsIt) {
    for (const auto& [from, label] : {std::pair{DownloadStatus::init, QStringLiteral("安装更新包")},
                                      std::pair{DownloadStatus::error, QStringLiteral("重试")}}) {
        controller->updateStatus(from);
        int starts = 0, cancels = 0;
        // The callbacks hold references to the two counters of this pass, so the window has to be
        // closed before the pass ends.
        UpdateDialogWindow* window_ = openWindow({[&] {
                                                      ++starts;
                                                      controller->updateStatus(DownloadStatus::downloading);
                                                  },
                                                  {},
                                                  [&] { ++cancels; },
                                                  {}});
        ASSERT_TRUE(window_);
        // Worked out before the click, because the button is no longer there afterwards.
        const QPoint at = centreIn(button(window_, label), window.get());
        // Becomes null if the window is destroyed, so the check below is valid even when the
        // second click has closed it.
        const QPointer<UpdateDialogWindow> shown(window_);
        doubleClickAt(window.get(), at);
        ASSERT_TRUE(shown) << label.toStdString() << ": the second click cancelled and closed the window";
        QAbstractButton* cancel = button(window_, "取消");
        ASSERT_TRUE(cancel);
        // Makes sure the test still tests something: if the layout moved the cancel button
        // elsewhere, the second click would miss it and the counts below would pass for the wrong
        // reason.
        EXPECT_TRUE(cancel->rect().contains(cancel->mapFrom(window.get(), at))) << "取消 took the button's place";
        // A cancel would only run after the delay, so the count is read 100 ms past it. Read at
        // once, it would be 0 in either case.
        QTest::qWait(UpdateDialogWindow::kCancelDelayMs + 100);
        EXPECT_EQ(starts, 1) << label.toStdString();
        EXPECT_EQ(cancels, 0) << label.toStdString();
        EXPECT_NE(find<UpdateDialogWindow>("updateDialogWindow"), nullptr) << label.toStdString();
        layer->closeAll();
        flush();
    }
}

TEST_F(UpdateDialogsTest, CancelDuringADownloadClosesFirstThenCancels300MsLater) {
    controller->updateStatus(DownloadStatus::downloading);
    bool cancelled = false;
    UpdateDialogWindow* window = openWindow({{}, {}, [&cancelled] { cancelled = true; }, {}});
    // Started before the click, so the measured time covers the whole delay and cannot come out
    // too short.
    QElapsedTimer elapsed;
    elapsed.start();
    click(button(window, "取消"));
    flush();
    // The window is gone while the cancel is still pending, so the callback must not depend on the
    // window being alive.
    EXPECT_EQ(find<UpdateDialogWindow>("updateDialogWindow"), nullptr);
    EXPECT_FALSE(cancelled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled; }, 3000));
    EXPECT_GE(elapsed.elapsed(), UpdateDialogWindow::kCancelDelayMs);
}

TEST_F(UpdateDialogsTest, AWindowOpenedDuringADownloadShowsItsProgressAtOnce) {
    controller->updateStatus(DownloadStatus::downloading);
    controller->updateProgress(0.5);
    // 59,000 ms stay under a minute, so the text has seconds only. Further down, 400 ms are less
    // than a second and leave the line empty.
    controller->updateTimeLeft(std::chrono::milliseconds(59'000));
    UpdateDialogWindow* window = openWindow();
    auto* bar = window->findChild<UpdateProgressBar*>();
    EXPECT_DOUBLE_EQ(bar->value(), 0.5);
    EXPECT_EQ(labelText(window, "updateWindowTimeLeft"), "剩余下载时间: 59 秒");
    // No flush follows: a change on the controller must reach the open window within the call.
    controller->updateProgress(0.75);
    controller->updateTimeLeft(std::chrono::milliseconds(400));
    EXPECT_DOUBLE_EQ(bar->value(), 0.75);
    EXPECT_EQ(labelText(window, "updateWindowTimeLeft"), "");
}

TEST_F(UpdateDialogsTest, TheNoticeInstallOpensTheWindowInItsFirstView) {
    // The notice takes its version from the package handed over here, which is why it must come
    // before showUpdateNotice().
    AppUpdater::instance().initialize(UpdatePackageInfo::from(data));
    AppUpdater::instance().showUpdateNotice();
    flush();
    auto* notice = find<UpdateDialog>("updateDialog");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(labelText(notice, "dialogTitle"), "发现新版本 v1.1.0");
    click(button(notice, "安装"));
    flush();
    EXPECT_EQ(find<UpdateDialog>("updateDialog"), nullptr);
    UpdateDialogWindow* window = find<UpdateDialogWindow>("updateDialogWindow");
    ASSERT_NE(window, nullptr);
    // Installing from the notice leads only to the change log; the download waits for the window's
    // own button.
    EXPECT_EQ(labelText(window, "updateWindowStatus"), "更新日志");
    // If the updater reported to another controller, the window would stay in its first view while
    // the download ran.
    EXPECT_EQ(AppUpdater::instance().downloadController(), controller) << "the manager reports to the window";
}

TEST_F(UpdateDialogsTest, TheNoticeCancelAndCloseIconOnlyClose) {
    for (const char* way : {"取消", "close"}) {
        // The confirm callback fails the test if it is reached at all, so both ways out are shown
        // to close without confirming.
        UpdateDialog::show("1.1.0", "log", [](QWidget*) { FAIL() << "confirmed"; });
        flush();
        auto* notice = find<UpdateDialog>("updateDialog");
        ASSERT_NE(notice, nullptr);
        // The close icon has no label and is found by its object name; the cancel button is found
        // by its text.
        QWidget* target = QString(way) == "close" ? notice->findChild<QWidget*>("closeIcon") : button(notice, way);
        ASSERT_NE(target, nullptr) << way;
        click(target);
        flush();
        EXPECT_EQ(find<UpdateDialog>("updateDialog"), nullptr) << way;
    }
}

TEST_F(UpdateDialogsTest, TheInstallPromptStaysWhenThePackageIsMissing) {
    AppUpdater::instance().initialize(UpdatePackageInfo::from(data));
    AppUpdater::instance().showInstallPrompt(false);
    flush();
    auto* prompt = find<UpdateDialog>("updateDialog");
    ASSERT_NE(prompt, nullptr);
    click(button(prompt, "安装"));
    // Gives the work started by the click time to end, so a prompt that closed a little later
    // would be noticed too.
    QTest::qWait(100);
    flush();
    // Compared with the first pointer, so a prompt that was closed and opened anew does not pass.
    // isClosed() covers one that is closed but not yet deleted.
    EXPECT_EQ(find<UpdateDialog>("updateDialog"), prompt);
    EXPECT_FALSE(ModalDialog::of(prompt)->isClosed());
}

TEST_F(UpdateDialogsTest, OnlyOneForcedPromptIsOpenAtATime) {
    data.installStrategy.force = "2";
    AppUpdater::instance().initialize(UpdatePackageInfo::from(data));
    AppUpdater::instance().showInstallPrompt(true);
    // Called again before any flush, so the second call has to notice a prompt that has only just
    // been asked for.
    AppUpdater::instance().showInstallPrompt(true);
    flush();
    EXPECT_EQ(window->findChildren<ForeDialog*>().size(), 1);
}

TEST_F(UpdateDialogsTest, ALongChangeLogScrollsIn132Pixels) {
    // Thirty lines are well over the fixed height, and a maximum above 0 shows that the text
    // overflows and scrolls instead of stretching the dialog. No confirm callback is needed, as
    // nothing is pressed.
    UpdateDialog::show("1.1.0", QString("修复已知问题，提升转写稳定性。\n").repeated(30), {});
    flush();
    auto* scroll = find<QScrollArea>("updateDialogScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->height(), UpdateDialog::kChangeLogHeight);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(find<UpdateDialog>("updateDialog")->width(), UpdateDialog::kWidth);
}

// Without an installer nothing can be downloaded or installed here: the
// notice and the window say which version is out and that the system's
// packages bring it, in the interface language, and offer no download.
struct NoInstallerCase {
    const char* name;
    bool chinese;
    QString packagesLine;
    QString understood;
    friend void PrintTo(const NoInstallerCase& c, std::ostream* os) { *os << c.name; }
};

// Runs each test once per interface language, with the installer command taken away again.
class UpdateDialogsWithoutInstaller : public UpdateDialogsTest, public ::testing::WithParamInterface<NoInstallerCase> {
protected:
    void SetUp() override {
        UpdateDialogsTest::SetUp();
        // The base set-up has just configured an installer, so it is removed after that call. The
        // language is set here too, before a dialog is built with its texts.
        installer.reset();
        AppLocalizations::setCurrent(language(GetParam().chinese));
    }
    void TearDown() override {
        // Back to Chinese, since the other tests compare Chinese texts and the current language
        // outlives the fixture.
        AppLocalizations::setCurrent(language(true));
        UpdateDialogsTest::TearDown();
    }
    // The objects are static, so the reference handed to setCurrent() stays valid after the test.
    // The cast gives both branches the common base type; two different derived classes would not
    // compile in one conditional expression.
    static const AppLocalizations& language(bool chinese) {
        static const AppLocalizationsZh zh;
        static const AppLocalizationsEn en;
        return chinese ? static_cast<const AppLocalizations&>(zh) : en;
    }
};

TEST_P(UpdateDialogsWithoutInstaller, TheNoticeSaysTheSystemsPackagesBringTheVersion) {
    const NoInstallerCase& c = GetParam();
    AppUpdater::instance().initialize(UpdatePackageInfo::from(data));
    AppUpdater::instance().showUpdateNotice();
    flush();
    auto* notice = find<UpdateDialog>("updateDialog");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(labelText(notice, "updateDialogSystemPackages"), c.packagesLine);
    EXPECT_EQ(buttonsOf(notice), QStringList{c.understood}) << "nothing to install from here";
    // Acknowledging ends it: the notice closes and, unlike the install button, does not lead on to
    // the update window.
    click(button(notice, c.understood));
    flush();
    EXPECT_EQ(find<UpdateDialog>("updateDialog"), nullptr);
    EXPECT_EQ(find<UpdateDialogWindow>("updateDialogWindow"), nullptr);
}

TEST_P(UpdateDialogsWithoutInstaller, TheWindowOffersNoDownload) {
    int starts = 0;
    UpdateDialogWindow::Actions actions;
    // Only the start action is set, as it is the one that must stay unused; the window has to cope
    // with the other callbacks being empty.
    actions.onStart = [&starts] { ++starts; };
    UpdateDialogWindow* window = openWindow(actions);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(labelText(window, "updateWindowStatus"), GetParam().packagesLine);
    // Skipping is all that is left, so the install button seen with an installer must be absent
    // and not merely disabled.
    EXPECT_EQ(buttonsOf(window), QStringList{"跳过此版本"});
    click(button(window, "跳过此版本"));
    flush();
    EXPECT_EQ(find<UpdateDialogWindow>("updateDialogWindow"), nullptr);
    EXPECT_EQ(starts, 0);
}

// Each row pairs a language with the exact sentence and button text expected in it. The version in
// the sentence comes from newAppVerName, 1.1.0, not from the "2" of newAppVer.
INSTANTIATE_TEST_SUITE_P(
    Languages, UpdateDialogsWithoutInstaller,
    ::testing::Values(NoInstallerCase{"Chinese", true, "新版本 v1.1.0 已发布，请通过系统的软件包更新", "知道了"},
                      NoInstallerCase{"English", false, "Version 1.1.0 is out; it comes through the system's packages",
                                      "OK"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
