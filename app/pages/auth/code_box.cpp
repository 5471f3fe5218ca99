/*
 * Builds the code entry row with its send button and error line, and a small clickable text.
 * Typing and focus changes both end in the same error flag, which is passed to the bordered
 * container, while the message under the row goes through one setter that also announces it. The
 * box judges a code by its length alone and never sends anything itself: a click runs the callback
 * given at construction, and the owning screen reports countdown, sent flag and phone validity
 * back through showSendState.
 */
#include "app/pages/auth/code_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/components/accessible.h"
#include "app/components/component_style.h"
#include "app/components/hover_input_field.h"
#include "app/config/theme_util.h"

namespace {}  // namespace

CodeBox::CodeBox(std::function<void()> onSend, QWidget* parent) : QWidget(parent) {
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto row = new QWidget();
    auto line = new QHBoxLayout(row);
    line->setContentsMargins(12, 0, 8, 0);
    line->setSpacing(8);
    m_field = new QLineEdit(row);
    m_field->setObjectName("codeField");
    m_field->setPlaceholderText(QStringLiteral("请输入验证码"));
    m_field->setAccessibleName(m_field->placeholderText());
    // The pattern also matches an empty text, so the field can be emptied again.
    m_field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), m_field));
    m_field->setMaxLength(6);
    m_field->setFrame(false);
    m_field->setFont(ComponentStyle::appFont(14));
    m_field->setMinimumHeight(38);
    line->addWidget(m_field, 1);
    auto divider = new QWidget(row);
    divider->setFixedSize(1, 16);
    divider->setAutoFillBackground(true);
    divider->setStyleSheet("background: " + ThemeUtil::getColor(ThemeColor::auth_page_divider).name() + ";");
    line->addWidget(divider);
    m_send = new QPushButton(QStringLiteral("发送验证码"), row);
    m_send->setObjectName("sendCodeButton");
    m_send->setFlat(true);
    m_send->setCursor(Qt::PointingHandCursor);
    // A click keeps the focus where it was: held here, the countdown's
    // disabling would pass it on and the box would report an empty code
    // that nobody had begun to type.
    m_send->setFocusPolicy(Qt::TabFocus);
    m_send->setFont(ComponentStyle::appFont(14));
    m_send->setMinimumWidth(80);
    connect(m_send, &QPushButton::clicked, this, [onSend = std::move(onSend)] {
        // The callback may be empty, and calling an empty std::function would throw.
        if (onSend) onSend();
    });
    line->addWidget(m_send);

    HoverContainer::Options options;
    // The container starts with the flag's initial value, so it and m_codeError agree before the
    // first edit.
    options.error = m_codeError;
    options.onFocusChanged = [this](bool focused) { onFocusChanged(focused); };
    m_container = new HoverContainer(row, options, this);
    column->addWidget(m_container);
    m_errorLine = new QLabel(this);
    m_errorLine->setObjectName("codeErrorText");
    m_errorLine->setFont(ComponentStyle::appFont(12));
    m_errorLine->setStyleSheet("color: " + ComponentStyle::css(ThemeUtil::getColor(ThemeColor::auth_page_input_error)) +
                               ";");
    m_errorLine->setMinimumHeight(16);
    column->addWidget(m_errorLine);
    // Connected once the container and the error line exist, since the handler writes to both.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) { onTextChanged(text); });
    // With no phone known yet the button starts disabled, showing the first-request label, until
    // the screen reports a valid number.
    showSendState(0, false, false);
}

// A running countdown wins over the sent flag: (42, true) gives "42s", (0, true) the ask-again
// label and (0, false) the first-request label.
QString CodeBox::sendLabel(int countdown, bool codeSent) {
    if (countdown >= 1) return QString::number(countdown) + "s";
    return codeSent ? QStringLiteral("重新获取") : QStringLiteral("发送验证码");
}

void CodeBox::showSendState(int countdown, bool codeSent, bool phoneValid) {
    const bool enabled = phoneValid && countdown == 0;
    m_send->setText(sendLabel(countdown, codeSent));
    m_send->setEnabled(enabled);
    // The colour follows the same flag as the enabling, so the button is blue exactly when it can
    // be pressed.
    const QColor text = ThemeUtil::getColor(enabled ? ThemeColor::auth_page_blue : ThemeColor::auth_page_gray);
    m_send->setStyleSheet("QPushButton { border: none; background: transparent; color: " + ComponentStyle::css(text) +
                          "; }");
}

void CodeBox::clear() {
    // Clearing a non-empty field emits textChanged, which sets m_codeError again; on an already
    // empty field nothing is emitted and the flag stays as it was.
    m_field->clear();
    setErrorText({});
}

// Gaining focus hides the message but leaves the flag and the border state alone. Losing it judges
// the text: 6 digits pass, 0 digits ask for a code, and 1 to 5 digits are called wrong. Whether
// six digits are the right code is learned only from the server on submit.
void CodeBox::onFocusChanged(bool focused) {
    if (focused) {
        setErrorText({});
        return;
    }
    const int digits = int(m_field->text().size());
    if (digits == 6) {
        m_codeError = false;
        setErrorText({});
    } else {
        m_codeError = true;
        setErrorText(digits == 0 ? QStringLiteral("请填写验证码") : QStringLiteral("验证码错误"));
    }
    m_container->setError(m_codeError);
}

// While typing, only the flag and the border follow the length: "123" keeps the error set without
// any message, and the sixth digit removes it. The message waits for the focus to leave.
void CodeBox::onTextChanged(const QString& text) {
    setErrorText({});
    m_codeError = text.size() != 6;
    m_container->setError(m_codeError);
}

void CodeBox::setErrorText(const QString& text) {
    // Compared before the new text is stored, so a message already showing is not spoken twice.
    // Focus and typing reset the text to empty in between, so the same mistake made again is
    // announced again.
    if (!text.isEmpty() && text != m_codeErrorText) Accessible::announce(this, text);
    m_codeErrorText = text;
    m_errorLine->setText(text);
}

LinkText::LinkText(const QString& text, ThemeColor color, std::function<void()> onClick, QWidget* parent)
    : QWidget(parent),
      m_label(new QLabel(text, this)),
      m_pointer(this, std::move(onClick),
                {.pointingCursor = true, .focusColor = ThemeUtil::getColor(color), .focusRadius = 2}) {
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    m_label->setFont(ComponentStyle::appFont(12));
    m_label->setStyleSheet("color: " + ComponentStyle::css(ThemeUtil::getColor(color)) + ";");
    // The widget is a plain QWidget, so its role and name must be given for a screen reader to
    // present it as a link.
    Accessible::describe(this, QAccessible::Link, text);
}

QString LinkText::text() const { return m_label->text(); }

#include "moc_code_box.cpp"
