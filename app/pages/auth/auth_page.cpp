/*
 * Builds the sign-in screen: tabs over a stack of two forms, with one agreement row below that
 * serves both. Edits in the fields are copied to the controller as they happen, and its
 * observables drive the send button and the busy look of the sign-in buttons. A click and the
 * Enter key both end in pressLogin, which checks the input and the agreement before it starts the
 * controller's flow. The tab index, the stack index and the login mode must stay equal, with 0 for
 * the code form and 1 for the password form.
 */
#include "app/pages/auth/auth_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <initializer_list>

#include "app/api/report/log_report_utils.h"
#include "app/components/account/policy_dialog.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/dialog_utils.h"
#include "app/components/hover_input_field.h"
#include "app/config/theme_util.h"
#include "app/constants/routes.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/pages/auth/auth_logic.h"
#include "app/pages/auth/auth_scaffold.h"
#include "app/pages/auth/code_box.h"

namespace {

// The pattern accepts 0 to 11 digits so that a half-typed number can stand; whether the number is
// complete is decided later by the controller's phone check.
HoverInputField* phoneInput(const QString& hint, const char* name, QWidget* parent) {
    HoverInputField::Options o;
    o.hint = hint;
    o.validator = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,11}"));
    o.maxLength = 11;
    auto field = new HoverInputField(o, parent);
    field->setObjectName(name);
    return field;
}

// The screen's own texts: drawn by it, and measured ahead by fontPreparation.
const QString kTitle = QStringLiteral("Corvane录音笔");
const QString kCodeTab = QStringLiteral("验证码登录");
const QString kPasswordTab = QStringLiteral("密码登录");
const QString kPhoneHint = QStringLiteral("请输入手机号");
const QString kAccountHint = QStringLiteral("请输入账号");
const QString kPasswordHint = QStringLiteral("请输入密码");
const QString kSignIn = QStringLiteral("登录");
const QString kRegister = QStringLiteral("注册账号");
const QString kForgotPassword = QStringLiteral("忘记密码");
const QString kAgreePrefix = QStringLiteral("我已阅读并同意 ");
const QString kServiceLink = QStringLiteral("平台协议");
const QString kAnd = QStringLiteral(" 和 ");
const QString kPrivacyLink = QStringLiteral("隐私协议");

// Both forms use the same text and size, so the object name is what tells the two buttons apart.
CorvaneElevatedButton* loginButton(std::function<void()> onPressed, const char* name, QWidget* parent) {
    CorvaneElevatedButton::Options o;
    o.type = CorvaneElevatedButtonType::primary;
    o.style.fixedSize = QSize(300, 40);
    auto button = new CorvaneElevatedButton(kSignIn, std::move(onPressed), o, parent);
    button->setObjectName(name);
    return button;
}

// Measured the way the screen's labels and fields measure their texts; the
// line spacing is that of the font's common-script engine, which the
// layouts and the empty fields ask for.
void measure(const QFont& font, std::initializer_list<QString> texts) {
    const QFontMetrics metrics(font);
    metrics.lineSpacing();
    // The results are dropped on purpose: measuring shapes the text, and that loads the font and
    // any fallback its characters need.
    for (const QString& text : texts) metrics.boundingRect(text);
}

// The argument tells the registration route what it was opened for: the register links pass 2, the
// forgotten-password link 1.
void openRegister(int argument) { fw::Router::instance().push(route::registration, argument); }

}  // namespace

AuthPage::AuthPage(QWidget* parent) : QWidget(parent) {
    setObjectName("authPage");
    auto& registry = fw::Registry::instance();
    m_logic = registry.find<AuthLogic>();
    // The registry takes ownership; the page only uses the controller. One that is already
    // registered is reused with the state it holds.
    if (!m_logic) m_logic = registry.put(std::make_unique<AuthLogic>());

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto scaffold = new AuthScaffold(this);
    layout->addWidget(scaffold);
    QVBoxLayout* column = scaffold->column();

    auto brand = new QHBoxLayout();
    brand->setSpacing(10);
    brand->addWidget(new AssetImage("assets/images/auth/logo.png", QSize(40, 40), scaffold->card()));
    auto title = new QLabel(kTitle, scaffold->card());
    title->setFont(ComponentStyle::appFont(20, QFont::Bold));
    brand->addWidget(title);
    brand->addStretch();
    column->addLayout(brand);
    column->addSpacing(24);

    m_tabs = new QTabBar(scaffold->card());
    m_tabs->setObjectName("authTabs");
    m_tabs->setAccessibleName(QStringLiteral("登录方式"));
    // No base line is drawn under the tabs, and each keeps its own width instead of stretching
    // across the card.
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    // Font and sheet before the tabs: a tab bar measures its tabs as each is
    // added, and tabs added first were measured in the default font too,
    // which loaded that font and its Chinese fallback for nothing.
    m_tabs->setFont(ComponentStyle::appFont(16));
    const QString blue = ThemeUtil::getColor(ThemeColor::auth_page_blue).name();
    // The gray is written as #AARRGGBB to keep its alpha; plain name() would drop it and draw the
    // text opaque.
    const QString gray = ThemeUtil::getColor(ThemeColor::auth_page_gray).name(QColor::HexArgb);
    m_tabs->setStyleSheet(
        "QTabBar::tab { background: transparent; border: none; padding: 4px 0px 6px 0px;"
        " margin-right: 28px; color: " +
        gray + "; } QTabBar::tab:selected { color: " + blue + "; border-bottom: 2px solid " + blue + "; }");
    m_tabs->addTab(kCodeTab);
    m_tabs->addTab(kPasswordTab);
    column->addWidget(m_tabs);
    column->addSpacing(20);

    m_forms = new QStackedWidget(scaffold->card());
    // Added in the order of the tabs, because one index selects both. The stack becomes the parent
    // of each form, which is why the builders create them without one.
    m_forms->addWidget(buildCodeTab());
    m_forms->addWidget(buildPasswordTab());
    column->addWidget(m_forms);
    column->addSpacing(12);
    column->addWidget(buildAgreementRow());

    bool isInt = false;
    // The route argument selects the first form: 1 opens the password form, while 2, a text or no
    // argument opens the code form.
    const int first = fw::Router::instance().currentArgument().toInt(&isInt);
    const int index = isInt && first == 1 ? 1 : 0;
    m_tabs->setCurrentIndex(index);
    m_forms->setCurrentIndex(index);
    m_logic->changeLoginMode(index);
    // Connected after the first index is set, so opening the page does not run onTabChanged, which
    // copies and clears fields. That is also why the login mode is set by hand just above.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int i) { onTabChanged(i); });

    // The send button depends on the countdown, on whether a code was sent and on the phone
    // number. A change in each of them calls the same function, which reads all three afresh.
    fw::bind(m_logic->countdown.countdown, this, [this](int) { showSendState(); });
    fw::bind(m_logic->codeSent, this, [this](bool) { showSendState(); });
    // The sign-in buttons show a sign-in under way and take no press meanwhile.
    fw::bind(m_logic->loginPending, this, [this](bool pending) {
        m_codeLogin->setBusy(pending);
        m_pwdLogin->setBusy(pending);
    });
    fw::bind(m_logic->phoneNumber, this, [this](const QString&) { showSendState(); });
    // Enter in a field of the form presses its sign-in button.
    for (QLineEdit* field : {m_phone->lineEdit(), m_codeBox->field(), m_account->lineEdit(), m_password->lineEdit()})
        connect(field, &QLineEdit::returnPressed, this, [this] { enterPressed(); });
}

// Enter bypasses the button's own click handling, so the disabled and pending states are tested
// here; the input checks are left to pressLogin.
void AuthPage::enterPressed() {
    CorvaneElevatedButton* button = m_forms->currentIndex() == 0 ? m_codeLogin : m_pwdLogin;
    if (button->isEnabled() && !m_logic->loginPending.value()) pressLogin();
}

// Returns separate steps that do not depend on each other, so the caller can spread them out. The
// sizes repeat those set on the widgets, for example 20 bold for the title and 16 for the tabs;
// after a change there, the old size here would prepare a font the screen no longer uses.
std::vector<std::function<void()>> AuthPage::fontPreparation() {
    using ComponentStyle::appFont;
    return {
        [] { measure(appFont(20, QFont::Bold), {kTitle}); },
        [] {
            measure(appFont(16), {kCodeTab, kPasswordTab});
        },
        [] {
            // The code box's hint and button are its own (code_box.cpp).
            measure(appFont(14), {kPhoneHint, QStringLiteral("请输入验证码"), QStringLiteral("发送验证码"),
                                  kAccountHint, kPasswordHint});
        },
        [] { measure(appFont(14, QFont::Medium), {kSignIn}); },
        [] {
            // The agreement row's plain labels are set in size 12 as well; see buildAgreementRow.
            measure(appFont(12), {kRegister, kForgotPassword, kAgreePrefix, kServiceLink, kAnd, kPrivacyLink});
        },
        // Every QLineEdit lays out its empty text in the default font as it
        // is made, before it gets its own: one made and dropped, never shown,
        // loads what those need.
        [] { const QLineEdit probe; },
    };
}

QWidget* AuthPage::buildCodeTab() {
    auto tab = new QWidget();
    auto column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_phone = phoneInput(kPhoneHint, "phoneField", tab);
    // Goes through the setter, since the number is observable: each edit also refreshes the send
    // button, which depends on the number being valid.
    connect(m_phone->lineEdit(), &QLineEdit::textChanged, this,
            [this](const QString& text) { m_logic->setPhoneNumber(text); });
    column->addWidget(m_phone);
    // The request is started as a task and its result is not used here; the button follows through
    // the countdown and codeSent bindings.
    m_codeBox = new CodeBox([this] { fw::startTask(m_logic->getCode(), AuthLogic::kTag); }, tab);
    // A plain member without observers: the code is only read when a sign-in is pressed.
    connect(m_codeBox->field(), &QLineEdit::textChanged, this,
            [this](const QString& text) { m_logic->verifyCode = text; });
    column->addWidget(m_codeBox);
    column->addSpacing(12);
    m_codeLogin = loginButton([this] { pressLogin(); }, "codeLoginButton", tab);
    column->addWidget(m_codeLogin);
    column->addSpacing(14);
    auto links = new QHBoxLayout();
    links->addStretch();
    auto registration = new LinkText(kRegister, ThemeColor::auth_page_blue, [] {
        LogReportUtils::authReportLog("FD2502003001");
        openRegister(2);
    });
    registration->setObjectName("codeRegisterLink");
    links->addWidget(registration);
    links->addStretch();
    column->addLayout(links);
    column->addStretch();
    return tab;
}

// The account field has the same digit limits as the phone field but writes a plain member, as no
// send button depends on it.
QWidget* AuthPage::buildPasswordTab() {
    auto tab = new QWidget();
    auto column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_account = phoneInput(kAccountHint, "accountField", tab);
    connect(m_account->lineEdit(), &QLineEdit::textChanged, this,
            [this](const QString& text) { m_logic->account = text; });
    column->addWidget(m_account);
    HoverInputField::Options o;
    o.hint = kPasswordHint;
    o.obscureText = true;
    o.passwordMode = true;
    m_password = new HoverInputField(o, tab);
    m_password->setObjectName("passwordField");
    connect(m_password->lineEdit(), &QLineEdit::textChanged, this,
            [this](const QString& text) { m_logic->password = text; });
    column->addWidget(m_password);
    column->addSpacing(12);
    m_pwdLogin = loginButton([this] { pressLogin(); }, "passwordLoginButton", tab);
    column->addWidget(m_pwdLogin);
    column->addSpacing(14);
    auto links = new QHBoxLayout();
    links->setSpacing(10);
    links->addStretch();
    // Opens the same registration route as the register link beside it; only the argument differs.
    auto forgot = new LinkText(kForgotPassword, ThemeColor::auth_page_blue, [] {
        LogReportUtils::settingReportLog("FD2502002001");
        openRegister(1);
    });
    forgot->setObjectName("forgotLink");
    links->addWidget(forgot);
    auto divider = new QWidget(tab);
    divider->setFixedSize(1, 12);
    divider->setStyleSheet("background: " + ThemeUtil::getColor(ThemeColor::auth_page_divider).name() + ";");
    links->addWidget(divider);
    auto registration = new LinkText(kRegister, ThemeColor::auth_page_blue, [] {
        LogReportUtils::settingReportLog("FD2502003001");
        openRegister(2);
    });
    registration->setObjectName("passwordRegisterLink");
    links->addWidget(registration);
    links->addStretch();
    column->addLayout(links);
    column->addStretch();
    return tab;
}

QWidget* AuthPage::buildAgreementRow() {
    auto row = new QWidget();
    auto line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(2);
    // Starts unticked. A click reports through setAgreed, the same path the agreement dialog uses,
    // so the box and m_agreed cannot be set apart from each other here.
    m_agreementBox = new ImageCheckbox(
        false, [this](bool value) { setAgreed(value); }, {}, row);
    m_agreementBox->setObjectName("agreementBox");
    // The box has no text of its own, so the sentence that is split over the labels and links
    // beside it is joined again for screen readers.
    m_agreementBox->setAccessibleName(kAgreePrefix + kServiceLink + kAnd + kPrivacyLink);
    line->addWidget(m_agreementBox);
    line->addSpacing(4);
    const auto plain = [row](const QString& text) {
        auto label = new QLabel(text, row);
        label->setFont(ComponentStyle::appFont(12));
        label->setStyleSheet("color: " + ThemeUtil::getColor(ThemeColor::auth_page_gray).name(QColor::HexArgb) + ";");
        return label;
    };
    line->addWidget(plain(kAgreePrefix));
    auto service = new LinkText(kServiceLink, ThemeColor::auth_page_blue, [this] {
        // The dialog is a coroutine; it is started as a task because a click handler cannot wait
        // for it.
        fw::startTask(PolicyDialog::show(this, "pc-service-agreement", QStringLiteral("服务协议"), true), "authPage");
    });
    service->setObjectName("serviceAgreementLink");
    line->addWidget(service);
    line->addWidget(plain(kAnd));
    auto privacy = new LinkText(kPrivacyLink, ThemeColor::auth_page_blue, [this] {
        fw::startTask(PolicyDialog::show(this, "pc-privacy-agreement", QStringLiteral("隐私协议"), true), "authPage");
    });
    privacy->setObjectName("privacyAgreementLink");
    line->addWidget(privacy);
    line->addStretch();
    return row;
}

// Searches the whole widget tree below the page by object name, such as "forgotLink"; nullptr when
// no child has that name.
QWidget* AuthPage::findLink(const char* name) const { return findChild<QWidget*>(QString::fromLatin1(name)); }

// The box is set as well because the call can come from the dialog, where nobody has clicked it.
void AuthPage::setAgreed(bool agreed) {
    m_agreed = agreed;
    m_agreementBox->setValue(agreed);
}

// Carries the number over to the form being opened: 13800000000 typed in the code form appears as
// the account in the password form. Setting the text fires textChanged, so the controller's copy
// follows without a separate write.
void AuthPage::onTabChanged(int index) {
    if (index == 1)
        m_account->lineEdit()->setText(m_phone->lineEdit()->text());
    else
        m_phone->lineEdit()->setText(m_account->lineEdit()->text());
    m_codeBox->clear();
    // Clearing the field also empties the controller's password through textChanged, so a password
    // typed earlier does not survive a change of form.
    m_password->lineEdit()->clear();
    m_forms->setCurrentIndex(index);
    m_logic->changeLoginMode(index);
}

// Incomplete input is dropped without a message, and it is tested before the agreement, so the
// dialog appears only when a sign-in could otherwise start. The code form needs a valid phone and
// a code of 6 characters; the password form needs a valid account and a password that is not
// empty.
void AuthPage::pressLogin() {
    if (m_logic->loginMode == LoginMode::verifyCodeLogin) {
        if (!m_logic->isPhoneValid() || !m_logic->isVerifyCodeValid()) return;
    } else {
        if (!m_logic->isAccountValid() || m_logic->password.isEmpty()) return;
    }
    if (!m_agreed) {
        // The callback only ticks the box and does not go on to sign in: the user presses the
        // button again.
        DialogUtils::showAgreementDialog(this, [this] { setAgreed(true); });
        return;
    }
    // A press that arrives while a sign-in is pending is turned away inside login().
    fw::startTask(m_logic->login(), AuthLogic::kTag);
}

// Takes no arguments and reads the current values, so the order in which the observables change
// does not matter.
void AuthPage::showSendState() {
    m_codeBox->showSendState(m_logic->countdown.countdown.value(), m_logic->codeSent.value(), m_logic->isPhoneValid());
}

#include "moc_auth_page.cpp"
