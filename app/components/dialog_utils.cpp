/*
 * Builds the program's shared modal dialogs and shows each one through showDialog with taps
 * outside disabled. Message dialogs go through showCommon, which turns a list of buttons into a
 * CommonDialog; logout and agreement lay out their own column from DialogParts; the update,
 * feedback, comparison and guide dialogs take a finished widget from the caller's factory through
 * showBody. The two question entries are coroutines that wait on ModalDialog::resultOf and give a
 * bool. The only state kept here is the usage reporter, which the logout dialog's cancel button
 * calls.
 */
#include "app/components/dialog_utils.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/api/report/log_report_utils.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/dialog_layouts.h"
#include "app/components/modal_dialog.h"
#include "app/components/overlay_layer.h"
#include "app/config/style/controls_style.h"
#include "app/config/theme_util.h"

namespace {

// The static is built on first use, so it does not depend on the start-up order of other globals.
// It is returned by reference because setUsageReporter assigns through it.
DialogUtils::UsageReporter& reporter() {
    static DialogUtils::UsageReporter report = [](const QString& id) { LogReportUtils::settingReportLog(id); };
    return report;
}

ModalDialog* showCommon(QWidget* context, const QString& title, const QString& message, DialogIconType icon,
                        std::vector<DialogActionButton> actions, std::function<void()> onClose) {
    // `actions` and `onClose` are moved into the content, so neither may be used after this line.
    // The content has no parent until showDialog takes it.
    auto content =
        new CommonDialog(title, message, icon, std::move(actions), DialogActionAlign::right, std::move(onClose));
    return showDialog(context, content, commonDialogLook(), false);
}

// One "知道了" notice: the button closes, then runs `action`; the close icon only closes.
ModalDialog* showNotice(QWidget* context, const QString& title, const QString& message, DialogUtils::Action action) {
    // The button leaves `result` at false, so code that waits on the returned dialog gets false
    // from the button and the close icon alike. Only `action` tells the two apart.
    return showCommon(context, title, message, DialogIconType::info,
                      {{QStringLiteral("知道了"), std::move(action), true}}, {});
}

// `run` is all that a click does: nothing here closes the dialog, so each caller's `run` has to
// call ModalDialog::closeFrom itself. The object name is built from the visible text, such as
// "dialogButton_取消", and changes whenever the label does.
CorvaneElevatedButton* dialogButton(const QString& text, CorvaneElevatedButtonType type, std::function<void()> run) {
    CorvaneElevatedButton::Options options;
    options.type = type;
    auto button = new CorvaneElevatedButton(text, std::move(run), options);
    button->setObjectName("dialogButton_" + text);
    return button;
}

// A body of another part of the program in a white card.
ModalDialog* showBody(QWidget* context, const DialogUtils::BodyFactory& body, DialogLook look) {
    // Calling an empty std::function would throw, so an empty factory counts as one that returned
    // null: no dialog is shown and the caller gets null.
    QWidget* content = body ? body() : nullptr;
    if (!content) return nullptr;
    return showDialog(context, content, std::move(look), false);
}

}  // namespace

void DialogUtils::setUsageReporter(UsageReporter report) {
    // An empty `report` puts the default back instead of being stored, so reporter() can be called
    // without a check.
    reporter() = report ? std::move(report) : [](const QString& id) { LogReportUtils::settingReportLog(id); };
}

ModalDialog* DialogUtils::showUsbBreakDialog(QWidget* context, Action onConfirm) {
    // Both ways out must run onConfirm, so it is copied into the button and into the close
    // handler; moving it into one could leave the other empty.
    return showCommon(context, QStringLiteral("提示"), QStringLiteral("设备连接异常，已自动保存录音"),
                      DialogIconType::info, {{QStringLiteral("知道了"), onConfirm, true}}, onConfirm);
}

// "保存两者" and "替换" both answer true, so the bool alone cannot tell them apart; the callbacks carry
// that choice. A coroutine keeps only the reference to `message`, so it must be read before the
// first co_await, while the caller's string still exists.
QCoro::Task<bool> DialogUtils::showCommonDialog(const QString& message, Action onCancel, Action onKeepBoth,
                                                Action onReplace) {
    // The close icon acts as "取消": the cancel action, then the answer false.
    ModalDialog* dialog = showCommon(nullptr, QStringLiteral("提示"), message, DialogIconType::info,
                                     {{QStringLiteral("取消"), onCancel, false, false},
                                      {QStringLiteral("保存两者"), onKeepBoth, false, true},
                                      {QStringLiteral("替换"), onReplace, true, true}},
                                     onCancel);
    co_return co_await ModalDialog::resultOf(dialog);
}

// Neither button has an action: the caller acts on the awaited bool. "退出" gives true, while "取消"
// and the close icon give false.
QCoro::Task<bool> DialogUtils::showAppExitWhenTransFileDialog(QWidget* context) {
    ModalDialog* dialog =
        showCommon(context, QStringLiteral("退出"), QStringLiteral("文件传输中，关闭会导致文件传输中断，是否退出？"),
                   DialogIconType::warn,
                   {{QStringLiteral("取消"), {}, false, false}, {QStringLiteral("退出"), {}, true, true}}, {});
    co_return co_await ModalDialog::resultOf(dialog);
}

// Neither button sets a result, so both answer false and the choice shows only in which callback
// runs.
ModalDialog* DialogUtils::showTransferExpire(QWidget* context, Action onQuit, Action onContinue) {
    return showCommon(
        context, QStringLiteral("会员权益到期，转写功能暂停"),
        QStringLiteral("请至Corvane录音笔App开通录音笔会员服务。您可以选择继续录制纯音频文件。"), DialogIconType::info,
        {{QStringLiteral("退出"), std::move(onQuit), false}, {QStringLiteral("继续录音"), std::move(onContinue), true}},
        {});
}

ModalDialog* DialogUtils::showMembershipBenefitsExpire(QWidget* context, Action onPressed) {
    return showNotice(context, QStringLiteral("会员权益已到期"),
                      QStringLiteral("如继续使用，请至Corvane录音笔App续费录音笔会员服务。"), std::move(onPressed));
}

ModalDialog* DialogUtils::showNoVipDialog(QWidget* context, Action onPressed) {
    return showNotice(context, QStringLiteral("暂无会员权益"), QStringLiteral("请开通录音笔会员服务或购买时长"),
                      std::move(onPressed));
}

ModalDialog* DialogUtils::showClaimMembershipBenefits(QWidget* context, Action onConfirm) {
    return showNotice(context, QStringLiteral("当前账号还未领取硬件权益"),
                      QStringLiteral("如继续使用，请至Corvane录音笔App领取硬件权益。"), std::move(onConfirm));
}

ModalDialog* DialogUtils::showLogoutDialog(QWidget* context, Action onLogout) {
    auto content = new QWidget;
    content->setObjectName("logoutDialog");
    content->setFixedWidth(CommonDialog::kWidth);
    auto column = new QVBoxLayout(content);
    column->setContentsMargins(32, 28, 32, 32);
    // With spacing 0 the vertical gaps are just the explicit ones: 20 under the title and 24 above
    // the buttons.
    column->setSpacing(0);
    column->addWidget(DialogParts::titleRow(dialogIconAsset(DialogIconType::warn), 24, QStringLiteral("退出登录"), 16,
                                            QFont::Bold, controls_style::kDialogTitle, 24));
    column->addSpacing(20);
    auto message = ComponentStyle::plainLabel(QStringLiteral("退出登录后，将无法使用本程序中的所有功能。"), 14,
                                              controls_style::kLogoutMessage, content);
    message->setObjectName("dialogMessage");
    message->setWordWrap(true);
    // The left margin of 32 is the title icon's 24 plus the gap of 8 after it, so the message
    // starts under the title's text. Change it together with the icon size.
    message->setContentsMargins(32, 0, 0, 0);
    column->addWidget(message);
    column->addSpacing(24);
    // The handlers hold a QPointer, which turns null when the content is destroyed, so a late call
    // does nothing instead of using a dead widget.
    QPointer<QWidget> self(content);
    auto cancel = dialogButton(QStringLiteral("取消"), CorvaneElevatedButtonType::primary, [self] {
        // Reported before closing, so the event does not depend on the content still being there.
        // The close icon also answers false but sends no event.
        reporter()(QStringLiteral("FD2508002002"));
        if (self) ModalDialog::closeFrom(self, false);
    });
    auto logout = dialogButton(QStringLiteral("退出登录"), CorvaneElevatedButtonType::info, [self, onLogout] {
        // onLogout is handed to closeFrom rather than called here, so it runs once the dialog has
        // closed and before the answer true goes out.
        if (self) ModalDialog::closeFrom(self, true, onLogout);
    });
    column->addWidget(DialogParts::actionRow({cancel, logout}, 12));
    // The icon's 24-wide area lies 16 to 40 from the right edge. The title's text ends 32 + 24 =
    // 56 from that edge, so a long title cannot run under it.
    DialogParts::placeCloseIcon(content, 16, 16, [self] {
        if (self) ModalDialog::closeFrom(self, false);
    });
    return showDialog(context, content, commonDialogLook(), false);
}

ModalDialog* DialogUtils::showAgreementDialog(QWidget* context, Action onAgree) {
    auto content = new QWidget;
    content->setObjectName("agreementDialog");
    content->setFixedWidth(CommonDialog::kWidth);
    auto column = new QVBoxLayout(content);
    column->setContentsMargins(32, 28, 32, 32);
    column->setSpacing(0);
    column->addWidget(DialogParts::titleRow(dialogIconAsset(DialogIconType::info), 24,
                                            QStringLiteral("平台协议及隐私协议"), 16, QFont::Bold,
                                            controls_style::kDialogTitle, 24));
    column->addSpacing(16);
    // Our own fixed texts, coloured piece by piece; nothing from outside.
    const auto span = [](const QString& text, const QColor& c) {
        // Chained arg() calls fill the lowest marker left, so the text goes in last: a "%1" inside
        // it would no longer be replaced. Escaping keeps characters such as "<" from being read as
        // markup.
        return QString("<span style=\"color:rgba(%1,%2,%3,%4)\">%5</span>")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alpha())
            .arg(text.toHtmlEscaped());
    };
    const QColor rest = controls_style::kDialogMessage;
    const QColor name = ThemeUtil::getColor(ThemeColor::auth_page_black);
    auto paragraph = new QLabel(content);
    paragraph->setObjectName("dialogMessage");
    paragraph->setTextFormat(Qt::RichText);
    paragraph->setText(span(QStringLiteral("登录即代表你已阅读并同意 "), rest) +
                       span(QStringLiteral("平台协议"), name) + span(QStringLiteral(" 和 "), rest) +
                       span(QStringLiteral("隐私协议"), name));
    paragraph->setFont(ComponentStyle::appFont(14));
    paragraph->setWordWrap(true);
    paragraph->setAlignment(Qt::AlignCenter);
    // The two agreement names differ from the other words in colour only; they are not links, and
    // the text cannot be selected.
    paragraph->setTextInteractionFlags(Qt::NoTextInteraction);
    column->addWidget(paragraph);
    column->addSpacing(24);
    QPointer<QWidget> self(content);
    auto cancel = dialogButton(QStringLiteral("取消"), CorvaneElevatedButtonType::info, [self] {
        if (self) ModalDialog::closeFrom(self, false);
    });
    auto agree = dialogButton(QStringLiteral("同意"), CorvaneElevatedButtonType::primary, [self, onAgree] {
        if (self) ModalDialog::closeFrom(self, true, onAgree);
    });
    column->addWidget(DialogParts::actionRow({cancel, agree}, 8));
    DialogParts::placeCloseIcon(content, 8, 8, [self] {
        if (self) ModalDialog::closeFrom(self, false);
    });
    return showDialog(context, content, DialogLook{.radius = 12}, false);
}

QCoro::Task<void> DialogUtils::openUpdateWindow(BodyFactory body) {
    // The pointer from showBody is dropped, so the finished task does not tell the caller whether
    // a dialog appeared, for instance when the factory returned null.
    showBody(nullptr, body, DialogLook{.radius = 8, .fixedSize = QSize(620, 444)});
    co_return;
}

ModalDialog* DialogUtils::showFeedbackDialog(QWidget* context, BodyFactory body) {
    return showBody(context, body, DialogLook{.radius = 8, .width = 408});
}

// Like the usage guide, this passes no context and sets only the radius, so it shows over the root
// window with the look's default sizing.
ModalDialog* DialogUtils::showEquityComparisonDialog(BodyFactory body) {
    return showBody(nullptr, body, DialogLook{.radius = 12});
}

ModalDialog* DialogUtils::showUserGuideDialog(BodyFactory body) {
    return showBody(nullptr, body, DialogLook{.radius = 9});
}
