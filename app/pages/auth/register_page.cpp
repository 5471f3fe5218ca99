/*
 * Builds the screen and wires it to its controller in both directions. Each edit is copied from a
 * field into the controller, whose observables in turn refresh the send button. The mode is set
 * from the route argument before any widget is made, because the title and the button text depend
 * on it. Clicks start the controller's coroutines as tasks, so the handlers return without waiting
 * for the network.
 */
#include "app/pages/auth/register_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/hover_input_field.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/task.h"
#include "app/pages/auth/auth_scaffold.h"
#include "app/pages/auth/code_box.h"
#include "app/pages/auth/register_logic.h"

namespace {

// The back row: a tap anywhere on it goes back.
class BackRow : public QWidget {
public:
    // Hands the title label back through the reference, so the page can keep a pointer to a child
    // it did not create itself.
    BackRow(const QString& title, QLabel*& label, QWidget* parent) : QWidget(parent) {
        setObjectName("backRow");
        setCursor(Qt::PointingHandCursor);
        auto line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(new AssetImage("assets/icons/common/register_back.png", QSize(16, 16), this));
        label = new QLabel(title, this);
        label->setObjectName("registerTitle");
        label->setFont(ComponentStyle::appFont(18, QFont::Bold));
        line->addWidget(label);
        line->addStretch();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) fw::Router::instance().back();
    }
};

// Both password fields come from here, so they share one set of rules: hidden text, at most 16
// characters and the strict input rules.
HoverInputField* passwordInput(const QString& hint, const char* name, QWidget* parent) {
    HoverInputField::Options o;
    o.hint = hint;
    o.maxLength = 16;
    o.obscureText = true;
    o.passwordMode = true;
    o.strictRules = true;
    auto field = new HoverInputField(o, parent);
    field->setObjectName(name);
    return field;
}

}  // namespace

RegisterPage::RegisterPage(QWidget* parent) : QWidget(parent) {
    setObjectName("registerPage");
    auto& registry = fw::Registry::instance();
    m_logic = registry.find<RegisterLogic>();
    // An already registered controller is reused; otherwise the registry takes ownership of a new
    // one. The page holds a plain pointer either way and must not delete it.
    if (!m_logic) m_logic = registry.put(std::make_unique<RegisterLogic>());
    // A missing or non-numeric argument converts to 0, which selects the password reset.
    m_logic->setMode(fw::Router::instance().currentArgument().toInt());
    // The texts follow the mode that submit runs.
    const bool registration = m_logic->mode == RegisterMode::registerAccount;

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto scaffold = new AuthScaffold(this);
    layout->addWidget(scaffold);
    QWidget* card = scaffold->card();
    QVBoxLayout* column = scaffold->column();
    column->setSpacing(4);
    m_back = new BackRow(registration ? QStringLiteral("注册账号") : QStringLiteral("忘记密码"), m_title, card);
    column->addWidget(m_back);
    column->addSpacing(20);

    HoverInputField::Options phone;
    phone.hint = QStringLiteral("请输入手机号");
    // Limits typing to digits and length only; whether 11 digits form a phone number is decided by
    // isPhoneValid.
    phone.validator = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,11}"));
    phone.maxLength = 11;
    m_phone = new HoverInputField(phone, card);
    m_phone->setObjectName("phoneField");
    // The phone goes into an observable because the send button depends on it. The passwords and
    // the code are plain strings, as nothing on this page reacts to their changes and they are
    // read on submit.
    connect(m_phone->lineEdit(), &QLineEdit::textChanged, this,
            [this](const QString& text) { m_logic->phoneNumber.set(text); });
    column->addWidget(m_phone);
    m_password = passwordInput(QStringLiteral("请输入密码"), "passwordField", card);
    connect(m_password->lineEdit(), &QLineEdit::textChanged, this,
            [this](const QString& text) { m_logic->password = text; });
    column->addWidget(m_password);
    m_confirm = passwordInput(QStringLiteral("请确认密码"), "confirmField", card);
    connect(m_confirm->lineEdit(), &QLineEdit::textChanged, this,
            [this](const QString& text) { m_logic->confirmPassword = text; });
    column->addWidget(m_confirm);
    // The task is created on each click, and sendVerifyCode itself drops clicks that come too
    // early, so no check is needed here.
    m_codeBox = new CodeBox([this] { fw::startTask(m_logic->sendVerifyCode(), RegisterLogic::kTag); }, card);
    connect(m_codeBox->field(), &QLineEdit::textChanged, this,
            [this](const QString& text) { m_logic->verifyCode = text; });
    column->addWidget(m_codeBox);
    column->addSpacing(12);

    CorvaneElevatedButton::Options o;
    o.type = CorvaneElevatedButtonType::primary;
    o.backgroundColor = ThemeUtil::getColor(ThemeColor::auth_page_blue);
    o.style.fixedSize = QSize(300, 40);
    m_submit = new CorvaneElevatedButton(
        registration ? QStringLiteral("注册") : QStringLiteral("确定"), [this] { pressSubmit(); }, o, card);
    m_submit->setObjectName("submitButton");
    column->addWidget(m_submit);

    // The send button depends on these three values, and a change to any one redraws it from all
    // three. Bound after the code box is built, since the handler writes to it.
    fw::bind(m_logic->countdown.countdown, this, [this](int) { showSendState(); });
    fw::bind(m_logic->codeSent, this, [this](bool) { showSendState(); });
    fw::bind(m_logic->phoneNumber, this, [this](const QString&) { showSendState(); });
}

// Gives no message when a field fails, for example with a code of 5 digits. That the two passwords
// are equal is not tested here: submit does that and warns, so two valid but different passwords
// do start the task.
void RegisterPage::pressSubmit() {
    if (!m_logic->isPhoneValid() || !m_logic->isPwdValid() || m_logic->verifyCode.size() != 6 ||
        !m_logic->isConfirmPwdValid())
        return;
    fw::startTask(m_logic->submit(), RegisterLogic::kTag);
}

void RegisterPage::showSendState() {
    // Reads the current values instead of the one that changed. With a valid phone, a sent code
    // and the countdown at 59 the button shows "59s" and is disabled; at 0 it is enabled with the
    // ask-again label.
    m_codeBox->showSendState(m_logic->countdown.countdown.value(), m_logic->codeSent.value(), m_logic->isPhoneValid());
}

#include "moc_register_page.cpp"
