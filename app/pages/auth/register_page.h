#pragma once
// The registration and password-reset screen ("/register", argument 2
// registration, 1 reset): the back row, the phone, the new password twice,
// the code box and the submit button, whose texts follow the mode the
// controller runs. Submit does nothing until every field passes. UI thread
// only.

#include <QWidget>

class CodeBox;
class CorvaneElevatedButton;
class HoverInputField;
class QLabel;
class RegisterLogic;

class RegisterPage : public QWidget {
    Q_OBJECT
public:
    explicit RegisterPage(QWidget* parent = nullptr);

    RegisterLogic* logic() const { return m_logic; }
    QLabel* title() const { return m_title; }
    QWidget* backRow() const { return m_back; }
    HoverInputField* phoneField() const { return m_phone; }
    HoverInputField* passwordField() const { return m_password; }
    HoverInputField* confirmField() const { return m_confirm; }
    CodeBox* codeBox() const { return m_codeBox; }
    CorvaneElevatedButton* submitButton() const { return m_submit; }

private:
    void pressSubmit();
    void showSendState();

    RegisterLogic* m_logic;
    QLabel* m_title;
    QWidget* m_back;
    HoverInputField* m_phone;
    HoverInputField* m_password;
    HoverInputField* m_confirm;
    CodeBox* m_codeBox;
    CorvaneElevatedButton* m_submit;
};
