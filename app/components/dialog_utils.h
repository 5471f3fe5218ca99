#pragma once
// The shared modal dialogs. UI thread only; never blocks and runs no nested
// event loop. Each entry shows its dialog over the window of `context` (null:
// the application's root window) and returns at once; the entries that
// answer complete when the user answers (a button or the close icon). A
// dialog destroyed without an answer (the root route replaced, teardown)
// completes with false. Before the root window exists nothing is shown, the
// entries answer null and the questions false. None closes on a tap outside.
// Texts are fixed Chinese texts; the clash message is shown as plain text.

#include <QString>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class ModalDialog;

class DialogUtils {
public:
    using Action = std::function<void()>;
    // Builds the body of a dialog that another part of the program owns; the
    // body closes its dialog with ModalDialog::closeFrom(body, false).
    using BodyFactory = std::function<QWidget*()>;

    // "提示" / "设备连接异常，已自动保存录音": "知道了" closes, then onConfirm;
    // the close icon runs onConfirm, then closes.
    static ModalDialog* showUsbBreakDialog(QWidget* context, Action onConfirm);
    // "退出登录": "取消" reports FD2508002002 and closes; "退出登录" closes,
    // then onLogout; the close icon only closes.
    static ModalDialog* showLogoutDialog(QWidget* context, Action onLogout);
    // "平台协议及隐私协议": "取消" and the close icon close; "同意" closes, then onAgree.
    static ModalDialog* showAgreementDialog(QWidget* context, Action onAgree);
    // "提示" with the message and the buttons "取消" (false, then onCancel),
    // "保存两者" (true, then onKeepBoth) and "替换" (true, then onReplace); the
    // close icon acts as "取消".
    static QCoro::Task<bool> showCommonDialog(const QString& message, Action onCancel, Action onKeepBoth,
                                              Action onReplace);
    // The question asked when the user exits during a transfer to the
    // recorder; true means exit.
    static QCoro::Task<bool> showAppExitWhenTransFileDialog(QWidget* context = nullptr);
    // "会员权益到期，转写功能暂停": "退出" closes, then onQuit; "继续录音"
    // closes, then onContinue; the close icon only closes.
    static ModalDialog* showTransferExpire(QWidget* context, Action onQuit, Action onContinue);
    // The three membership notices: "知道了" closes, then the action if any;
    // the close icon only closes.
    static ModalDialog* showMembershipBenefitsExpire(QWidget* context, Action onPressed = {});
    static ModalDialog* showNoVipDialog(QWidget* context, Action onPressed = {});
    static ModalDialog* showClaimMembershipBenefits(QWidget* context, Action onConfirm);
    // The update window: the body (built with the update data and its four
    // actions by the update flow) at exactly 620 × 444, corner radius 8.
    // Completes as soon as the dialog is shown.
    static QCoro::Task<void> openUpdateWindow(BodyFactory body);
    // The feedback body, 408 wide, corner radius 8.
    static ModalDialog* showFeedbackDialog(QWidget* context, BodyFactory body);
    // The benefit comparison and the usage guide, whose bodies carry their
    // own close icons.
    static ModalDialog* showEquityComparisonDialog(BodyFactory body);
    static ModalDialog* showUserGuideDialog(BodyFactory body);

    // Where usage events go (LogReportUtils::settingReportLog unless a test
    // listens instead).
    using UsageReporter = std::function<void(const QString& eventId)>;
    static void setUsageReporter(UsageReporter reporter);
};
