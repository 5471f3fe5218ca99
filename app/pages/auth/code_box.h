#pragma once
// The verification-code box of the sign-in and registration screens: the
// code field (digits only, up to 6; Enter does nothing), a divider and the
// send-code button in one bordered HoverContainer, with the error line
// under it. It keeps `codeError` (initially true) and `codeErrorText`
// (initially empty) by the screens' focus and change rules. UI thread only.

#include <QString>
#include <QWidget>

#include <functional>

#include "app/components/clickable.h"
#include "app/config/style/theme_colors.h"

class HoverContainer;
class QLabel;
class QLineEdit;
class QPushButton;

class CodeBox : public QWidget {
    Q_OBJECT
public:
    CodeBox(std::function<void()> onSend, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QPushButton* sendButton() const { return m_send; }
    QLabel* errorLine() const { return m_errorLine; }
    HoverContainer* container() const { return m_container; }
    bool codeError() const { return m_codeError; }
    QString codeErrorText() const { return m_codeErrorText; }

    // The button's label, colour and enabling: "Ns" while counting, else
    // "重新获取" after a code was requested, "发送验证码" before; enabled only
    // for a valid phone and no countdown.
    void showSendState(int countdown, bool codeSent, bool phoneValid);
    static QString sendLabel(int countdown, bool codeSent);
    // Empties the field and the error line.
    void clear();

private:
    void onFocusChanged(bool focused);
    void onTextChanged(const QString& text);
    void setErrorText(const QString& text);

    QLineEdit* m_field;
    QPushButton* m_send;
    QLabel* m_errorLine;
    HoverContainer* m_container;
    bool m_codeError = true;
    QString m_codeErrorText;
};

// A text that acts as a link: the pointing hand, a click runs the action.
class LinkText : public QWidget {
    Q_OBJECT
public:
    LinkText(const QString& text, ThemeColor color, std::function<void()> onClick, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* m_label;
    Clickable m_pointer;  // a click, Space or Enter follows the link
};
