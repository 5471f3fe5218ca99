#pragma once
// The sign-in screen ("/auth"): the SMS-code tab and the password tab (the
// route argument picks the first: 0 or none code, 1 password), the
// agreement row, and the links to registration and password reset. The
// number typed on one tab is carried to the other. 登录 checks the input,
// then the agreement box (opening the agreement dialog when it is not
// ticked), then signs in through AuthLogic. UI thread only.

#include <QWidget>

#include <functional>
#include <vector>

class AuthLogic;
class CodeBox;
class CorvaneElevatedButton;
class HoverInputField;
class ImageCheckbox;
class QStackedWidget;
class QTabBar;

class AuthPage : public QWidget {
    Q_OBJECT
public:
    explicit AuthPage(QWidget* parent = nullptr);
    // One piece per font this screen is drawn in: each makes that font on
    // the calling thread and measures the screen's texts in it, so a UI
    // thread that runs them before building the screen (fw::addWaitWork)
    // finds its fonts loaded and its glyphs measured. Measuring changes no
    // layout; only the time the building takes.
    static std::vector<std::function<void()>> fontPreparation();

    AuthLogic* logic() const { return m_logic; }
    QTabBar* tabs() const { return m_tabs; }
    HoverInputField* phoneField() const { return m_phone; }
    CodeBox* codeBox() const { return m_codeBox; }
    HoverInputField* accountField() const { return m_account; }
    HoverInputField* passwordField() const { return m_password; }
    CorvaneElevatedButton* codeLoginButton() const { return m_codeLogin; }
    CorvaneElevatedButton* passwordLoginButton() const { return m_pwdLogin; }
    ImageCheckbox* agreementBox() const { return m_agreementBox; }
    bool agreed() const { return m_agreed; }
    QWidget* findLink(const char* name) const;

private:
    QWidget* buildCodeTab();
    QWidget* buildPasswordTab();
    QWidget* buildAgreementRow();
    void onTabChanged(int index);
    void pressLogin();
    void enterPressed();
    void setAgreed(bool agreed);
    void showSendState();

    AuthLogic* m_logic;
    QTabBar* m_tabs;
    QStackedWidget* m_forms;
    HoverInputField* m_phone;
    CodeBox* m_codeBox;
    HoverInputField* m_account;
    HoverInputField* m_password;
    CorvaneElevatedButton* m_codeLogin;
    CorvaneElevatedButton* m_pwdLogin;
    ImageCheckbox* m_agreementBox;
    bool m_agreed = false;
};
