// Every DialogUtils entry (the feedback dialog and the usage guide with their
// real bodies), the three dialog layouts, the update prompt and the update
// window in each download status.

#include <QPointer>

#include <chrono>
#include <functional>

#include "app/components/account/equity_comparison_dialog.h"
#include "app/components/buttons.h"
#include "app/components/dialog_layouts.h"
#include "app/components/dialog_utils.h"
#include "app/framework/task.h"
#include "app/models/update/download_controller.h"
#include "app/pages/settings/feedback_dialog.h"
#include "app/pages/settings/update_dialog.h"
#include "app/pages/settings/update_dialog_window.h"
#include "app/pages/settings/user_guide_dialog.h"
#include "tools/gallery/gallery.h"

using gallery::Gallery;

namespace {

// The update prompt and the update window in each download status.
void updateDialogs(Gallery& g) {
    // One set of data serves the prompt and the four windows: the prompt takes just the version
    // name and the change log, the windows take the whole structure.
    AppUpdateData data;
    data.pkgName = "Sonvale_Setup_1.1.0.exe";
    data.newAppVer = "2";
    data.newAppVerName = "1.1.0";
    data.changeLog = "1. 新增实时翻译的语言切换\n2. 修复文件传输偶尔中断的问题\n3. 提升转写稳定性";
    g.page();
    UpdateDialog::show(data.newAppVerName, data.changeLog, {});
    g.save("dialog_update_notice");
    // The status is not passed to the window when it opens. It is set on this shared controller,
    // so the controller must be prepared before each window is opened.
    DownloadController* controller = DownloadController::shared();
    const std::pair<const char*, DownloadStatus> windows[] = {
        {"dialog_update_window_init", DownloadStatus::init},
        {"dialog_update_window_downloading", DownloadStatus::downloading},
        {"dialog_update_window_completed", DownloadStatus::completed},
        {"dialog_update_window_error", DownloadStatus::error}};
    for (const auto& [name, status] : windows) {
        g.page();
        // Progress and time left are set on each turn, whatever the status, because the controller
        // is shared between turns: 42 percent, and 75 seconds, which is one minute and 15 seconds.
        controller->updateProgress(0.42);
        controller->updateTimeLeft(std::chrono::seconds(75));
        // The completed case also reports the finished download. The status from the table is set
        // after that, so it is the last word before the window opens.
        if (status == DownloadStatus::completed) controller->updateDownLoadFinished();
        controller->updateStatus(status);
        // open() yields a task, which is started and not awaited: the picture has to be taken
        // while the window is still open.
        fw::startTask(UpdateDialogWindow::open(data, {}), "gallery");
        g.save(name);
    }
}

void dialogs(Gallery& g) {
    using Show = std::function<void(QWidget*)>;
    // Each entry pairs the picture's name with a function that opens one dialog on the page it is
    // given. Entries with an unnamed parameter call functions that take no parent. Empty callbacks
    // are passed where a dialog wants them, since no button is pressed here.
    const std::pair<const char*, Show> scenes[] = {
        {"dialog_usb_break", [](QWidget* p) { DialogUtils::showUsbBreakDialog(p, {}); }},
        {"dialog_logout", [](QWidget* p) { DialogUtils::showLogoutDialog(p, {}); }},
        {"dialog_agreement", [](QWidget* p) { DialogUtils::showAgreementDialog(p, {}); }},
        {"dialog_name_clash",
         [](QWidget*) {
             // The dialog's task yields a bool, while a plain task is started here, so a small
             // coroutine awaits it and drops the answer. The task comes in as a by-value parameter
             // and so lives in the coroutine's frame; a capture would die with the temporary
             // lambda.
             fw::startTask(
                 [](QCoro::Task<bool> t)
                     -> QCoro::Task<void> { co_await std::move(t); }(DialogUtils::showCommonDialog(
                         "Ostra设备已存在名为“会议记录 2026-01-05.wav”的文件，你要使用正在传输的文件进行替换吗？", {},
                         {}, {})),
                 "gallery");
         }},
        {"dialog_exit_during_transfer",
         [](QWidget* p) {
             // The same wrapping as for the name clash, this time with the page passed on as the
             // parent.
             fw::startTask([](QCoro::Task<bool> t) -> QCoro::Task<void> { co_await std::move(t); }(
                                                       DialogUtils::showAppExitWhenTransFileDialog(p)),
                           "gallery");
         }},
        {"dialog_transfer_expire", [](QWidget* p) { DialogUtils::showTransferExpire(p, {}, {}); }},
        {"dialog_benefits_expire", [](QWidget* p) { DialogUtils::showMembershipBenefitsExpire(p); }},
        {"dialog_no_vip", [](QWidget* p) { DialogUtils::showNoVipDialog(p); }},
        {"dialog_claim_benefits", [](QWidget* p) { DialogUtils::showClaimMembershipBenefits(p, {}); }},
        {"dialog_feedback",
         [](QWidget* p) {
             // The dialog receives a factory for its body, not a finished widget. The pointer to
             // the settings logic is null, so the body is built with no logic behind it.
             DialogUtils::showFeedbackDialog(p, FeedbackDialogWidget::factory(QPointer<SettingsLogic>()));
         }},
        {"dialog_equity_comparison", [](QWidget*) { EquityComparisonDialog::show(); }},
        {"dialog_user_guide", [](QWidget*) { DialogUtils::showUserGuideDialog(UserGuideDialog::factory()); }},
        {"common_dialog_without_icon",
         [](QWidget* p) {
             showDialog(p,
                        new CommonDialog("删除文件", "删除后文件将无法恢复，确定删除吗？", DialogIconType::none,
                                         {{"取消", {}, false}, {"删除", {}, true}}),
                        commonDialogLook(), false);
         }},
        {"confirm_dialog_info",
         [](QWidget* p) {
             // The cancel button keeps the default options and only the second button is given the
             // primary type, so the two can be told apart in the picture. They are listed in the
             // order cancel, confirm.
             auto cancel = new CorvaneElevatedButton("取消", [] {}, {});
             CorvaneElevatedButton::Options primary;
             primary.type = CorvaneElevatedButtonType::primary;
             auto ok = new CorvaneElevatedButton(
                 "退出", [] {}, primary);
             showDialog(p, new ConfirmDialog(ConfirmDialogType::info, "退出录音", "确定退出录音吗？", {cancel, ok}),
                        confirmDialogLook(), true);
         }},
        {"confirm_dialog_warning",
         [](QWidget* p) {
             showDialog(p,
                        new ConfirmDialog(ConfirmDialogType::warning, "文件传输中",
                                          "该文件正在传输到录音笔，重命名会中断传输。",
                                          {new CorvaneElevatedButton("知道了", [] {}, {})}),
                        confirmDialogLook(), true);
         }},
        {"confirm_dialog_error",
         [](QWidget* p) {
             // The type has to be set before the button is built, because the options are passed
             // to its constructor.
             CorvaneElevatedButton::Options danger;
             danger.type = CorvaneElevatedButtonType::danger;
             showDialog(p,
                        new ConfirmDialog(ConfirmDialogType::error, "删除文件", "确定删除选中的 3 个文件吗？",
                                          {new CorvaneElevatedButton(
                                              "删除", [] {}, danger)}),
                        confirmDialogLook(), true);
         }},
        {"fore_dialog", [](QWidget* p) { showDialog(p, new ForeDialog([] {}), foreDialogLook(), false); }},
    };
    // The page is created as the argument of the call, so it exists before the dialog opens, even
    // for entries that ignore it.
    for (const auto& [name, show] : scenes) {
        show(g.page());
        g.save(name);
    }
    // These scenes run apart from the table because they need the download controller set up
    // before each picture.
    updateDialogs(g);
}

}  // namespace

// The only function here with a name outside the anonymous namespace; the scenes are reached
// through it.
void gallery::dialogScenes(Gallery& g) { dialogs(g); }
