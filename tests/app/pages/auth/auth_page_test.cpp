// The sign-in screen offscreen, with Qt Test input, against the cloud
// simulator's account service and a fake network probe.

#include <QAccessible>
#include <QTabBar>

#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "auth_fixture.h"

namespace auth_test {
namespace {

// Paths as the simulated service records them, used both to set a fault and to count requests.
constexpr const char* kCodeLogin = "/login/phone/checkCode";
constexpr const char* kPwdLogin = "/login/account/byPwd";
constexpr const char* kSendCode = "/login/phone/sendMsgCode";

class AuthPageTest : public AuthFixture {
protected:
    AuthPage* auth() const { return page<AuthPage>(); }
    void agree() {
        // Expects an unticked box, since the click toggles it; call it once for each page opened.
        click(auth()->agreementBox());
        ASSERT_TRUE(auth()->agreed());
    }
    // Types the phone, requests a code and types the code the SMS carried.
    void enterCode() {
        type(auth()->phoneField(), kPhone);
        click(auth()->codeBox()->sendButton());
        // The msgid is set from the service's reply, so once it is there the simulator has a code
        // on record for the line below to fetch.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !auth()->logic()->msgid.isEmpty(); }, 10000));
        type(auth()->codeBox()->field(), QString::fromStdString(account().lastSmsCode(kPhone)));
    }
    void expectSignedIn() {
        // Opening home comes first; the checks after it need a sign-in that has gone through.
        ASSERT_TRUE(waitRoute("/home"));
        ASSERT_TRUE(UserInfo::instance().session.has_value());
        EXPECT_EQ(UserInfo::instance().phone, QString(kPhone));
        EXPECT_TRUE(SessionChecker::instance().isRunning());
        // The protected copy may be written after home has opened, so it is polled for, not read
        // once.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return LoginSessionManager::readProtected("session") == UserInfo::instance().session; }, 5000));
        EXPECT_EQ(PrefUtil::getValue<QString>("userId"), UserInfo::instance().userId);
        // Neither the session nor the password may appear in the log.
        EXPECT_TRUE(logLines(*UserInfo::instance().session).isEmpty());
        EXPECT_TRUE(logLines(kPassword).isEmpty());
        // The sign-in goes on to fetch the membership: a test that ends
        // before it arrives leaves that request hanging past the service.
        ASSERT_TRUE(QTest::qWaitFor([] { return LoginSessionManager::memberData()().has_value(); }, 5000));
    }
};

TEST_F(AuthPageTest, SignInByCodeStoresTheSessionAndOpensHome) {
    openRoute("/auth");
    ASSERT_NE(auth(), nullptr);
    EXPECT_EQ(auth()->tabs()->currentIndex(), 0);
    // Sets the expired flag beforehand, so the check after the sign-in shows that signing in
    // clears it.
    bus->notifySessionExpired();  // a forced sign-out happened before
    enterCode();
    agree();
    click(auth()->codeLoginButton());
    expectSignedIn();
    EXPECT_FALSE(bus->sessionExpired.value());
    EXPECT_EQ(ids(), std::vector<std::string>{"FD2502001001"});
}

TEST_F(AuthPageTest, ArgumentOneOpensThePasswordTabAndSignsInByPassword) {
    openRoute("/auth", 1);
    ASSERT_NE(auth(), nullptr);
    // Route argument 1 selects the second tab, and the logic's mode must follow, since it tells a
    // password sign-in from one by code.
    EXPECT_EQ(auth()->tabs()->currentIndex(), 1);
    EXPECT_EQ(auth()->logic()->loginMode, LoginMode::pwdLogin);
    type(auth()->accountField(), kPhone);
    type(auth()->passwordField(), kPassword);
    agree();
    click(auth()->passwordLoginButton());
    expectSignedIn();
    EXPECT_EQ(requestsTo(kPwdLogin), 1);
    EXPECT_EQ(requestsTo(kCodeLogin), 0);
    EXPECT_EQ(ids(), std::vector<std::string>{"FD2502001002"});
}

TEST_F(AuthPageTest, ARefusedSignInWarnsWithTheDescriptionAndReportsIt) {
    openRoute("/auth", 1);
    type(auth()->accountField(), kPhone);
    type(auth()->passwordField(), "wrong123");
    agree();
    click(auth()->passwordLoginButton());
    // Both conditions are needed: the request is counted before its reply is handled, and "not
    // pending" alone also holds before the sign-in has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(kPwdLogin) == 1 && !auth()->logic()->isLoginPending(); }));
    EXPECT_EQ(account().requests().back().code, "100102");
    EXPECT_EQ(router().currentName(), "/auth");
    EXPECT_FALSE(UserInfo::instance().session.has_value());
    const auto events = usage->events();
    // The refusal is the second event, after one sent earlier in the same attempt, and it must
    // carry a reason that is not empty.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].id, "FD2502001003");
    EXPECT_FALSE(events[1].udmap["reason"].get<std::string>().empty());
    EXPECT_FALSE(toasts().isEmpty());
}

TEST_F(AuthPageTest, TheGuardsRunInOrderInputAgreementCodeNetwork) {
    openRoute("/auth");
    // Invalid input: nothing at all.
    type(auth()->phoneField(), "1381234");
    // The code has its full six digits, so the seven-digit phone number alone is what stops this
    // attempt.
    type(auth()->codeBox()->field(), "123456");
    click(auth()->codeLoginButton());
    settle();
    EXPECT_EQ(dialog(), nullptr);

    // Valid input, box not ticked: the agreement dialog; its 同意 ticks the
    // box and signs nobody in.
    auth()->phoneField()->lineEdit()->setText(kPhone);
    click(auth()->codeLoginButton());
    settle();
    ModalDialog* agreement = dialog();
    ASSERT_NE(agreement, nullptr);
    // Dialog buttons are found by an object name that ends in their label; 同意 means "agree".
    QWidget* agreeButton = agreement->findChild<QWidget*>("dialogButton_同意");
    ASSERT_NE(agreeButton, nullptr);
    click(agreeButton);
    settle();
    EXPECT_TRUE(auth()->agreed());
    // Agreeing in the dialog does not resume the sign-in; the user has to press the button again.
    EXPECT_EQ(requestsTo(kCodeLogin), 0);

    // No code requested yet.
    click(auth()->codeLoginButton());
    // Six digits are in the field, but without a msgid from a request there is nothing to check
    // them against, so the toast asks for a code first.
    ASSERT_TRUE(waitToast("请先获取验证码"));
    EXPECT_EQ(requestsTo(kCodeLogin), 0);

    // A code requested, then the network gone.
    click(auth()->codeBox()->sendButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth()->logic()->msgid.isEmpty(); }, 10000));
    // Taken offline only after the reply, so that the guard for the code is already satisfied and
    // the network is the one left to stop the sign-in.
    probe.online = false;
    click(auth()->codeLoginButton());
    ASSERT_TRUE(waitToast("网络连接失败，请检查网络"));
    EXPECT_EQ(requestsTo(kCodeLogin), 0);
    // Attempts stopped by a guard are not reported as usage either.
    EXPECT_TRUE(usage->ids().empty());
}

TEST_F(AuthPageTest, TheSendButtonCountsDownAndIgnoresTapsMeanwhile) {
    openRoute("/auth");
    QPushButton* send = auth()->codeBox()->sendButton();
    EXPECT_EQ(send->text(), "发送验证码");
    // Disabled until the phone field holds a valid number.
    EXPECT_FALSE(send->isEnabled());
    type(auth()->phoneField(), kPhone);
    EXPECT_TRUE(send->isEnabled());
    click(send);
    // This waits in real time for the countdown to begin; after that the fake clock moves it, so
    // sixty seconds pass at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return send->text() == "60s"; }, 5000));
    EXPECT_FALSE(send->isEnabled());
    clock.advance(1000);
    EXPECT_EQ(send->text(), "59s");
    clock.advance(1000);
    EXPECT_EQ(send->text(), "58s");
    click(send);
    settle();
    // 1000 + 1000 + 58000 ms make up the full 60 seconds, so the button offers a new code.
    clock.advance(58000);
    EXPECT_EQ(send->text(), "重新获取");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_FALSE(auth()->logic()->countdown.isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(kSendCode) == 1; }, 5000));
    // Gives a request from the tap at 58s time to arrive before the count is checked again; it
    // must still be 1.
    settle();
    EXPECT_EQ(requestsTo(kSendCode), 1);

    // Leaving the route stops the countdown.
    click(send);
    ASSERT_TRUE(QTest::qWaitFor([&] { return send->text() == "60s"; }, 5000));
    AuthLogic* logic = auth()->logic();
    // Closing the route may delete the logic or just close it. The guarded pointer allows for
    // both, and the last check tests it before reading the countdown.
    QPointer<AuthLogic> alive(logic);
    openRoute("/home");
    EXPECT_TRUE(alive.isNull() || logic->isClosed());
    EXPECT_EQ(clock.activeTimers() > 0 && alive && logic->countdown.isRunning(), false);
}

// The countdown starts before the code is asked for, so a slow service
// cannot take a second tap, and a refusal leaves it running.
TEST_F(AuthPageTest, TheCountdownStartsBeforeTheCodeIsSent) {
    using Kind = cloudsim::AccountFault::Kind;
    // The delay of 2000 ms is longer than the 1000 ms allowed for the countdown to start, so in
    // the first case it must be running before any reply.
    struct Case {
        const char* name;
        cloudsim::AccountFault fault;
    } cases[] = {
        {"answered late", {Kind::delay, "", "", "{}", 2000}},
        {"refused", {Kind::code, "100001", "发送过于频繁"}},
    };
    for (const Case& c : cases) {
        account().setFault(kSendCode, c.fault);
        // Going through home gives each case a new page without the previous countdown.
        openRoute("/home");
        openRoute("/auth");
        type(auth()->phoneField(), kPhone);
        click(auth()->codeBox()->sendButton());
        EXPECT_TRUE(QTest::qWaitFor([&] { return auth()->logic()->countdown.isRunning(); }, 1000)) << c.name;
        EXPECT_TRUE(auth()->logic()->msgid.isEmpty()) << c.name;
        EXPECT_EQ(auth()->codeBox()->sendButton()->text(), "60s") << c.name;
        if (c.fault.kind == Kind::code) {
            EXPECT_TRUE(waitToast("发送过于频繁"));
            EXPECT_TRUE(auth()->logic()->countdown.isRunning());
        }
        // Requests add up over the loop, so the expected total is the case's index plus one: 1 for
        // the first and 2 for the second.
        EXPECT_TRUE(QTest::qWaitFor([&] { return requestsTo(kSendCode) == int(&c - cases) + 1; }, 5000)) << c.name;
    }
}

TEST_F(AuthPageTest, SwitchingTabsCarriesTheNumberAndEmptiesCodeAndPassword) {
    openRoute("/auth");
    type(auth()->phoneField(), "138");
    type(auth()->codeBox()->field(), "12");
    // Leaving the field with two digits makes the code box name an error; switching tabs must
    // remove that along with the digits.
    auth()->codeBox()->field()->clearFocus();
    auth()->tabs()->setCurrentIndex(1);
    flush();
    EXPECT_EQ(auth()->accountField()->lineEdit()->text(), "138");
    EXPECT_EQ(auth()->passwordField()->lineEdit()->text(), "");
    EXPECT_EQ(auth()->codeBox()->field()->text(), "");
    EXPECT_EQ(auth()->codeBox()->codeErrorText(), "");
    EXPECT_EQ(auth()->logic()->loginMode, LoginMode::pwdLogin);
    // Typed after the number carried over, so "138" plus "00" comes back to the phone tab as
    // "13800".
    type(auth()->accountField(), "00");
    type(auth()->passwordField(), "secret1");
    auth()->tabs()->setCurrentIndex(0);
    flush();
    EXPECT_EQ(auth()->phoneField()->lineEdit()->text(), "13800");
    EXPECT_EQ(auth()->passwordField()->lineEdit()->text(), "");
    // The logic holds its own copy of the password, which must be emptied as well as the field.
    EXPECT_EQ(auth()->logic()->password, "");
    EXPECT_EQ(auth()->logic()->loginMode, LoginMode::verifyCodeLogin);
}

TEST_F(AuthPageTest, TheCodeBoxNamesItsErrorWhenItLosesFocus) {
    openRoute("/auth");
    CodeBox* box = auth()->codeBox();
    struct Case {
        const char* typed;
        const char* error;
        bool codeError;
    };
    // No code asks for one, three digits are called wrong, and six digits pass. The check is on
    // length here, as no code was requested from the service.
    for (const Case& c : {Case{"", "请填写验证码", true}, Case{"123", "验证码错误", true}, Case{"123456", "", false}}) {
        box->field()->clear();
        box->field()->setFocus();
        QTest::keyClicks(box->field(), c.typed);
        // No error is named while the field still has the focus; moving to the phone field
        // triggers the check.
        EXPECT_EQ(box->codeErrorText(), "");
        auth()->phoneField()->lineEdit()->setFocus();
        flush();
        EXPECT_EQ(box->codeErrorText(), c.error) << c.typed;
        EXPECT_EQ(box->codeError(), c.codeError) << c.typed;
    }
}

// A tap on the send button must not count as a visit to the code field: the
// button took the focus, lost it when the countdown disabled it, and the box
// said "请填写验证码" before anything could be typed.
TEST_F(AuthPageTest, RequestingACodeLeavesTheFocusWhereItWasAndNamesNoError) {
    openRoute("/auth");
    type(auth()->phoneField(), kPhone);
    // Remembered so the test can show that neither the tap nor the disabling of the button moves
    // the focus.
    QWidget* typing = QApplication::focusWidget();
    ASSERT_EQ(typing, auth()->phoneField()->lineEdit());
    QPushButton* send = auth()->codeBox()->sendButton();
    click(send);
    ASSERT_TRUE(QTest::qWaitFor([&] { return send->text() == "60s"; }, 5000));
    flush();
    EXPECT_EQ(QApplication::focusWidget(), typing);
    EXPECT_EQ(auth()->codeBox()->codeErrorText(), "");
    // Waits for the reply so that the request does not outlast the test and its service.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth()->logic()->msgid.isEmpty(); }, 10000));
}

// The data is the raw JSON placed in the reply, and the name becomes part of the test's name.
struct BadReplyCase {
    const char* name;
    const char* data;
};

class AuthBadReplyTest : public AuthPageTest, public ::testing::WithParamInterface<BadReplyCase> {};

// Each reply spoils one credential: no session, a userid that is a number and not text, or no
// sign. One such gap rejects the whole reply, so even a session that did arrive is neither kept in
// memory nor stored, and the session checker does not start.
TEST_P(AuthBadReplyTest, AReplyWithoutTextCredentialsStoresNothingAndWarns) {
    account().setFault(kPwdLogin, {cloudsim::AccountFault::Kind::dataObject, "", "", GetParam().data});
    openRoute("/auth", 1);
    type(auth()->accountField(), kPhone);
    type(auth()->passwordField(), kPassword);
    agree();
    click(auth()->passwordLoginButton());
    ASSERT_TRUE(waitToast("登录失败，请稍后重试"));
    EXPECT_EQ(router().currentName(), "/auth");
    EXPECT_FALSE(UserInfo::instance().session.has_value());
    EXPECT_FALSE(PrefUtil::getValue<QString>("session").has_value());
    EXPECT_FALSE(SessionChecker::instance().isRunning());
}

INSTANTIATE_TEST_SUITE_P(Replies, AuthBadReplyTest,
                         ::testing::Values(BadReplyCase{"noSession", R"({"userid":"1001","sign":"s","nickname":"n"})"},
                                           BadReplyCase{"numberUserid", R"({"userid":1001,"session":"x","sign":"s"})"},
                                           BadReplyCase{"noSign", R"({"userid":"1001","session":"x","nickname":"n"})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthPageTest, ADroppedConnectionAfterTheStatusIsNoSignIn) {
    account().setFault(kPwdLogin, {cloudsim::AccountFault::Kind::drop});
    openRoute("/auth", 1);
    type(auth()->accountField(), kPhone);
    type(auth()->passwordField(), kPassword);
    agree();
    click(auth()->passwordLoginButton());
    // The service counts the request although it drops the connection, so the end of the pending
    // state is what shows that the failure was handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(kPwdLogin) == 1 && !auth()->logic()->isLoginPending(); }));
    settle();
    EXPECT_EQ(router().currentName(), "/auth");
    EXPECT_FALSE(UserInfo::instance().session.has_value());
}

// A sign-in that cannot reach the service says so in the language in use;
// a refusal still shows the service's own text.
TEST_F(AuthPageTest, AFailedSignInSaysWhatWentWrong) {
    using Kind = cloudsim::AccountFault::Kind;
    const AppLocalizationsZh chinese;
    const AppLocalizationsEn english;
    struct Case {
        const char* name;
        // The step of the sign-in that fails. The password sign-in first asks for a key at
        // getPuKey, so the silent case never gets as far as the password request.
        const char* path;
        cloudsim::AccountFault fault;
        const AppLocalizations* language;
        const char* toast;
    } cases[] = {
        {"cut off", kPwdLogin, {Kind::drop}, &chinese, "无法连接服务器，请检查网络后重试"},
        {"silent",
         "/login/account/getPuKey",
         {Kind::noAnswer},
         &english,
         "Cannot reach the server. Check the network and try again."},
        {"refused", kPwdLogin, {Kind::code, "100102", "账号或密码错误"}, &chinese, "账号或密码错误"},
    };
    for (const Case& c : cases) {
        // A fault left on the key path by the silent case would keep the next case from reaching
        // its refusal.
        account().clearFaults();
        account().setFault(c.path, c.fault);
        AppLocalizations::setCurrent(*c.language);
        // Home in between gives each case a new page with empty fields.
        openRoute("/home");
        openRoute("/auth", 1);
        type(auth()->accountField(), kPhone);
        type(auth()->passwordField(), kPassword);
        agree();
        click(auth()->passwordLoginButton());
        EXPECT_TRUE(waitToast(QString::fromUtf8(c.toast))) << c.name << ": " << toasts().join("|").toStdString();
        // A failure without a text of its own must not show as a blank toast.
        EXPECT_FALSE(toasts().contains(QString())) << c.name;
        EXPECT_FALSE(UserInfo::instance().session.has_value()) << c.name;
    }
    AppLocalizations::setCurrent(chinese);
}

TEST_F(AuthPageTest, ASecondTapWhileSigningInIsIgnored) {
    // The 500 ms delay keeps the first sign-in pending while the second tap is made.
    account().setFault(kPwdLogin, {cloudsim::AccountFault::Kind::delay, "", "", "{}", 500});
    openRoute("/auth", 1);
    type(auth()->accountField(), kPhone);
    type(auth()->passwordField(), kPassword);
    agree();
    click(auth()->passwordLoginButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth()->logic()->isLoginPending(); }));
    click(auth()->passwordLoginButton());
    expectSignedIn();
    // Longer than the delay, so a second request would have reached the service by the time the
    // counts are read. The key request is counted too, as it would be the first sign of a repeated
    // attempt.
    settle(700);
    EXPECT_EQ(requestsTo(kPwdLogin), 1);
    EXPECT_EQ(requestsTo("/login/account/getPuKey"), 1);
}

TEST_F(AuthPageTest, TheSignInButtonShowsTheSignInUnderWayUntilItsResult) {
    // A slow service, then its refusal: the button is busy all the while,
    // and only then takes presses again.
    account().setFault(kPwdLogin, {cloudsim::AccountFault::Kind::delay, "", "", "{}", 800});
    openRoute("/auth", 1);
    type(auth()->accountField(), kPhone);
    type(auth()->passwordField(), "wrong123");
    agree();
    QPointer<CorvaneElevatedButton> button = auth()->passwordLoginButton();
    // Grabbed before the press, to be compared with the picture of the busy button.
    const QImage idle = button->grab().toImage();
    EXPECT_FALSE(button->isBusy());
    click(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth()->logic()->isLoginPending(); }));
    EXPECT_TRUE(button->isBusy());
    EXPECT_FALSE(button->isEnabled()) << "not pressable while it runs";
    // Both buttons follow the same pending state, so a sign-in cannot be started from the other
    // tab either.
    EXPECT_TRUE(auth()->codeLoginButton()->isBusy()) << "nor the other tab's";
    EXPECT_NE(button->grab().toImage(), idle) << "the work is shown";
    // Pressed while busy; the count of one request at the end shows that this did nothing.
    click(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth()->logic()->isLoginPending(); }, 5000));
    // The page could have been replaced in the meantime, so the guarded pointer is checked before
    // it is used.
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isBusy());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(requestsTo(kPwdLogin), 1);
}

TEST_F(AuthPageTest, TheLinksOpenRegistrationResetAndTheAgreements) {
    openRoute("/auth");
    click(auth()->findLink("codeRegisterLink"));
    flush();
    EXPECT_EQ(router().currentName(), "/register");
    // Both registration links pass 2 and the forgotten-password link passes 1; the argument tells
    // the target page which use it was opened for.
    EXPECT_EQ(router().currentArgument(), QVariant(2));
    router().back();
    flush();
    auth()->tabs()->setCurrentIndex(1);
    click(auth()->findLink("forgotLink"));
    flush();
    EXPECT_EQ(router().currentArgument(), QVariant(1));
    router().back();
    flush();
    click(auth()->findLink("passwordRegisterLink"));
    flush();
    EXPECT_EQ(router().currentArgument(), QVariant(2));
    router().back();
    flush();
    // Reports are posted from workers, so they may arrive in any order.
    std::vector<std::string> received = ids();
    std::sort(received.begin(), received.end());
    // Three taps give three reports, and two of them share an id, so duplicates must be kept in
    // the comparison.
    EXPECT_EQ(received, (std::vector<std::string>{"FD2502002001", "FD2502003001", "FD2502003001"}));

    click(auth()->findLink("privacyAgreementLink"));
    flush();
    ASSERT_NE(dialog(), nullptr);
    auto title = dialog()->findChild<QLabel*>("policyTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "隐私协议");
}

// Keys as the window system delivers them: to the window, then its focus.
class AuthKeyboardTest : public AuthPageTest {
protected:
    void SetUp() override {
        AuthPageTest::SetUp();
        window->activateWindow();
        // Keyboard focus follows the active window, so the tests cannot start until activation has
        // really happened.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        // Sent to the window and not to a widget, so the key takes the real route through focus
        // handling, and Tab can move the focus.
        QTest::keyClick(window->windowHandle(), key, modifiers);
        flush();
    }
    // Tab (or Shift+Tab) until `target` has the focus; false when a round
    // of the window's stops never reached it.
    bool tabTo(const QWidget* target, bool back = false) {
        // The limit ends the search when the target is not a Tab stop. The focus is tested before
        // each press, so a target that already has it costs no key, and the last press is tested
        // after the loop.
        for (int i = 0; i < 40; ++i) {
            if (window->focusWidget() == target) return true;
            // Qt reports Shift+Tab as its own key, Backtab, with the Shift modifier still set.
            press(back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        }
        return window->focusWidget() == target;
    }
};

TEST_F(AuthKeyboardTest, TabAndSpaceTickTheAgreementAndEnterInThePasswordSignsIn) {
    openRoute("/auth", 1);
    auth()->accountField()->lineEdit()->setFocus(Qt::TabFocusReason);
    // Typed into whatever has the focus, so a field that failed to take it would show up here.
    QTest::keyClicks(window->focusWidget(), kPhone);
    ASSERT_TRUE(tabTo(auth()->passwordField()->lineEdit()));
    QTest::keyClicks(window->focusWidget(), kPassword);
    ASSERT_TRUE(tabTo(auth()->agreementBox())) << "the check box is a Tab stop";
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(auth()->agreementBox());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    EXPECT_TRUE(box->text(QAccessible::Name).contains("平台协议"));
    // The accessible state is read before and after the Space key, to show that a screen reader
    // learns of the change.
    EXPECT_FALSE(box->state().checked);
    press(Qt::Key_Space);
    EXPECT_TRUE(auth()->agreed());
    EXPECT_TRUE(box->state().checked);
    // The password field comes before the check box in the Tab order, so the way back is
    // Shift+Tab.
    ASSERT_TRUE(tabTo(auth()->passwordField()->lineEdit(), true));
    press(Qt::Key_Return);
    expectSignedIn();
    EXPECT_EQ(requestsTo(kPwdLogin), 1);
}

TEST_F(AuthKeyboardTest, EnterInTheCodeFieldSignsInAndWithoutTheTickAsksFirst) {
    openRoute("/auth");
    enterCode();
    auth()->codeBox()->field()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    settle();
    ModalDialog* agreement = dialog();
    ASSERT_NE(agreement, nullptr) << "unticked: the agreement dialog";
    ASSERT_NE(window->focusWidget(), nullptr);
    // The focus must already be on the agree button when the dialog opens, because the next Enter
    // goes to whatever holds it.
    EXPECT_EQ(window->focusWidget()->objectName(), "dialogButton_同意") << "the ring is on what Enter does";
    press(Qt::Key_Return);
    settle();
    EXPECT_TRUE(auth()->agreed());
    // As with the mouse, agreeing signs nobody in; a second Enter in the code field is needed, and
    // it sends the one request counted at the end.
    EXPECT_EQ(requestsTo(kCodeLogin), 0);
    auth()->codeBox()->field()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    expectSignedIn();
    EXPECT_EQ(requestsTo(kCodeLogin), 1);
}

TEST_F(AuthKeyboardTest, TheLinksAreTabStopsThatEnterAndSpaceFollow) {
    openRoute("/auth");
    QWidget* registration = auth()->findLink("codeRegisterLink");
    ASSERT_TRUE(tabTo(registration));
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(registration);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->text(QAccessible::Name), "注册账号");
    // Enter is tried on this link and Space on the agreement link below, so both keys are covered.
    press(Qt::Key_Return);
    EXPECT_EQ(router().currentName(), "/register");
    router().back();
    flush();
    ASSERT_TRUE(tabTo(auth()->findLink("privacyAgreementLink")));
    press(Qt::Key_Space);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->findChild<QLabel*>("policyTitle")->text(), "隐私协议");
    // Escape must close the policy dialog without a button press.
    press(Qt::Key_Escape);
    EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace auth_test
