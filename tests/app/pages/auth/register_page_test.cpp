// The registration and password-reset screen offscreen, with Qt Test input,
// against the cloud simulator's account service.

#include "auth_fixture.h"

namespace auth_test {
namespace {

// Plays registration and password reset on RegisterPage from typed input to the resulting route,
// toast, stored password and usage events. The route argument picks the mode; a test then fills
// the fields, requests a code, copies it from the simulator and submits. The phone number has to
// be typed before the code is requested, and the code is looked up under that same number. Faults
// are set on single service paths, so the steps before the faulty one still succeed.
constexpr const char* kNewPhone = "13900000002";

class RegisterPageTest : public AuthFixture {
protected:
    RegisterPage* reg() const { return page<RegisterPage>(); }
    // Puts /auth on the router first, so that going back from /register has a page to land on. A
    // failed ASSERT in this helper records the failure and leaves the helper, but the calling test
    // goes on.
    void open(int argument) {
        openRoute("/auth");
        ASSERT_TRUE(router().push("/register", argument));
        flush();
        ASSERT_NE(reg(), nullptr);
    }
    void fill(const char* phone, const QString& password, const QString& confirm) {
        type(reg()->phoneField(), phone);
        type(reg()->passwordField(), password);
        type(reg()->confirmField(), confirm);
    }
    // The phone field must already hold the same number. A filled msgid shows that the send was
    // answered, and only then is the simulator's last code for that number the one to type.
    void requestCode(const char* phone) {
        click(reg()->codeBox()->sendButton());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !reg()->logic()->msgid.isEmpty(); }, 10000));
        type(reg()->codeBox()->field(), QString::fromStdString(account().lastSmsCode(phone)));
    }
};

// One row of the mode table: the route argument and the title, button text and mode it must lead
// to.
struct TextCase {
    int argument;
    const char* title;
    const char* submit;
    RegisterMode mode;
};

// Joins the page helpers with the parameter source, so a TEST_P body can use both open() and
// GetParam().
class RegisterTextsTest : public RegisterPageTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(RegisterTextsTest, TheTextsFollowTheModeThatSubmitRuns) {
    open(GetParam().argument);
    EXPECT_EQ(reg()->title()->text(), GetParam().title);
    EXPECT_EQ(reg()->submitButton()->text(), GetParam().submit);
    EXPECT_EQ(reg()->logic()->mode, GetParam().mode);
}

// Arguments 1 and 0 both give the reset mode. The last parameter names each case after its
// argument, such as argument2, so two rows with the same argument would clash.
INSTANTIATE_TEST_SUITE_P(Modes, RegisterTextsTest,
                         ::testing::Values(TextCase{2, "注册账号", "注册", RegisterMode::registerAccount},
                                           TextCase{1, "忘记密码", "确定", RegisterMode::forgetPwd},
                                           TextCase{0, "忘记密码", "确定", RegisterMode::forgetPwd}),
                         [](const auto& info) { return "argument" + std::to_string(info.param.argument); });

TEST_F(RegisterPageTest, RegistrationEndsOnThePasswordTabOfSignIn) {
    open(2);
    fill(kNewPhone, "newpass1", "newpass1");
    requestCode(kNewPhone);
    // Read straight after the code arrives, before the countdown has moved on from its first
    // value.
    EXPECT_EQ(reg()->codeBox()->sendButton()->text(), "60s");
    click(reg()->submitButton());
    ASSERT_TRUE(waitRoute("/auth"));
    // Argument 1 opens the sign-in page on its password tab.
    EXPECT_EQ(router().currentArgument(), QVariant(1));
    EXPECT_TRUE(account().hasUser(kNewPhone));
    EXPECT_EQ(account().passwordOf(kNewPhone), "newpass1");
    EXPECT_TRUE(toasts().contains("注册成功"));
    EXPECT_EQ(ids(), std::vector<std::string>{"FD2502003002"});
    // The password must not reach the log in plain text.
    EXPECT_TRUE(logLines("newpass1").isEmpty());
}

TEST_F(RegisterPageTest, AResetEndsOnThePasswordTabWithTheNewPassword) {
    open(1);
    // A reset needs an account that exists, hence kPhone and not the new number.
    fill(kPhone, "changed9", "changed9");
    requestCode(kPhone);
    click(reg()->submitButton());
    ASSERT_TRUE(waitRoute("/auth"));
    EXPECT_EQ(router().currentArgument(), QVariant(1));
    EXPECT_EQ(account().passwordOf(kPhone), "changed9");
    EXPECT_TRUE(toasts().contains("修改成功"));
    EXPECT_EQ(ids(), std::vector<std::string>{"FD2502002002"});
}

TEST_F(RegisterPageTest, MismatchedPasswordsWarnBeforeTheNetworkIsAsked) {
    open(2);
    // Being offline exposes the order of the checks: if the network were asked first, its toast
    // would show up instead of the one about the passwords.
    probe.online = false;
    fill(kNewPhone, "newpass1", "newpass2");
    type(reg()->codeBox()->field(), "123456");
    click(reg()->submitButton());
    ASSERT_TRUE(waitToast("两次输入的密码不一致"));
    EXPECT_FALSE(toasts().contains("网络连接失败，请检查网络"));
    // No code requested: submit says so.
    probe.online = true;
    // Both passwords now match and the network is back, so submit gets as far as the code. The six
    // digits typed above do not count, since none were requested.
    reg()->confirmField()->lineEdit()->setText("newpass1");
    click(reg()->submitButton());
    ASSERT_TRUE(waitToast("请先获取验证码"));
}

TEST_F(RegisterPageTest, AWrongResetCodeWarnsAndReportsNothing) {
    open(1);
    fill(kPhone, "changed9", "changed9");
    click(reg()->codeBox()->sendButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reg()->logic()->msgid.isEmpty(); }, 10000));
    const std::string right = account().lastSmsCode(kPhone);
    // Guarantees a wrong code: normally 000000 is typed, but if that happens to be the right one,
    // 111111 is.
    type(reg()->codeBox()->field(), right == "000000" ? "111111" : "000000");
    click(reg()->submitButton());
    ASSERT_TRUE(waitToast("验证码错误，请重新输入"));
    EXPECT_EQ(router().currentName(), "/register");
    EXPECT_EQ(account().passwordOf(kPhone), kPassword);
    // A wrong code is reported to the user alone; a refused submit, by contrast, also yields a
    // usage event.
    EXPECT_TRUE(ids().empty());
}

TEST_F(RegisterPageTest, ARefusedRegistrationShowsTheSubmitsDescriptionAndReportsIt) {
    // The fault sits on the submit path alone, so sending and checking the code still work and the
    // refusal comes from the last step.
    account().setFault("/register/phone/submit", {cloudsim::AccountFault::Kind::code, "100301", "用户已存在"});
    open(2);
    fill(kNewPhone, "newpass1", "newpass1");
    requestCode(kNewPhone);
    click(reg()->submitButton());
    ASSERT_TRUE(waitToast("用户已存在"));
    const auto events = usage->events();
    // Stops the test here if the list is empty, before events[0] is read.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, "FD2502003003");
    EXPECT_EQ(events[0].udmap["reason"], "用户已存在");
}

TEST_F(RegisterPageTest, ACodeCheckWithoutKeySendsNothingAndWarns) {
    // The check succeeds but its data carries just pukey, so there is nothing to submit with and
    // the page has to stop before the last request.
    account().setFault("/register/phone/checkCode",
                       {cloudsim::AccountFault::Kind::dataObject, "", "", R"({"pukey":"k"})"});
    open(2);
    fill(kNewPhone, "newpass1", "newpass1");
    requestCode(kNewPhone);
    click(reg()->submitButton());
    ASSERT_TRUE(waitToast("验证失败，请稍后重试"));
    EXPECT_EQ(requestsTo("/register/phone/submit"), 0);
}

TEST_F(RegisterPageTest, ASecondTapWhileRegisteringIsIgnored) {
    // The delay holds the first submit inside the code check, which leaves time for a second
    // click.
    account().setFault("/register/phone/checkCode", {cloudsim::AccountFault::Kind::delay, "", "", "{}", 400});
    open(2);
    fill(kNewPhone, "newpass1", "newpass1");
    requestCode(kNewPhone);
    click(reg()->submitButton());
    // Waits until the first submit is under way; otherwise the second click could come too early
    // to test anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reg()->logic()->isSubmitPending(); }));
    click(reg()->submitButton());
    ASSERT_TRUE(waitRoute("/auth"));
    // Waits longer than the 400 delay, so a second run, had one started, would reach the submit
    // path and be counted.
    settle(600);
    EXPECT_EQ(requestsTo("/register/phone/submit"), 1);
    EXPECT_EQ(ids(), std::vector<std::string>{"FD2502003002"});
}

TEST_F(RegisterPageTest, AFailedCodeRequestStartsNoCountdownAndLeavingStopsOne) {
    account().setFault("/register/phone/sendMsgCode", {cloudsim::AccountFault::Kind::code, "100500", "发送失败"});
    open(2);
    type(reg()->phoneField(), kNewPhone);
    click(reg()->codeBox()->sendButton());
    ASSERT_TRUE(waitToast("发送失败"));
    EXPECT_EQ(reg()->codeBox()->sendButton()->text(), "发送验证码");
    EXPECT_TRUE(reg()->codeBox()->sendButton()->isEnabled());
    // With the fault gone the same button succeeds, which also shows that the failed attempt did
    // not lock it.
    account().clearFaults();
    click(reg()->codeBox()->sendButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reg()->logic()->countdown.isRunning(); }, 10000));
    RegisterLogic* logic = reg()->logic();
    // Leaving may delete the logic object or merely close it. The QPointer turns null on deletion,
    // and the check below reads the raw pointer only when it has not.
    QPointer<RegisterLogic> alive(logic);
    click(reg()->backRow());
    flush();
    EXPECT_EQ(router().currentName(), "/auth");
    EXPECT_TRUE(alive.isNull() || (logic->isClosed() && !logic->countdown.isRunning()));
}

TEST_F(RegisterPageTest, ThePasswordFieldTakesSixteenCharacters) {
    open(2);
    // Seventeen characters are typed; the final X is the one that has to be dropped.
    type(reg()->passwordField(), "abcdefgh12345678X");
    EXPECT_EQ(reg()->passwordField()->lineEdit()->text(), "abcdefgh12345678");
}

}  // namespace
}  // namespace auth_test
