/*
 * Tests the border and message rules of input fields twice, first as plain functions and then
 * through the widgets that use them. The rule functions take focus, hover and content, return a
 * border look and update the state passed to them; the tables compare both results. The widget
 * tests move real keyboard focus, type and hover, then read the border colour name and the error
 * line. Everything turns on a touched flag that the first focus sets and that is not cleared
 * afterwards, because errors show only once it is set. The widget tests need an active window, as
 * focus does not reach a widget without one.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/components/hover_input_field.h"
#include "component_fixture.h"

namespace {

// --- the field's state machine ---------------------------------------------

struct FieldCase {
    const char* name;
    HoverFieldState before;
    HoverFieldInput input;
    BorderLook look;
    HoverFieldState after;
};

// Needs no widget and no window, as the rules are a plain function of state and input.
class HoverFieldRulesTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(HoverFieldRulesTest, WorksOutBorderAndMessage) {
    const auto& c = GetParam();
    // Works on a copy because the parameter is const and the function changes the state it is
    // given.
    HoverFieldState state = c.before;
    // This call also updates the state, so it has to come before the three checks below.
    EXPECT_EQ(evaluateHoverField(state, c.input), c.look);
    EXPECT_EQ(state.touched, c.after.touched);
    EXPECT_EQ(state.invalid, c.after.invalid);
    EXPECT_EQ(state.errorText, c.after.errorText);
}

// Serves as both start and expected end in cases where an untouched field must stay exactly as it
// was.
const HoverFieldState kFresh{};
// A state that has had the focus; the defaults stand for valid and without a message.
HoverFieldState touched(bool invalid = false, QString error = {}) { return {true, invalid, std::move(error)}; }
// The braces fill the members by position: focused, hovered, password or not, strict or not, then
// the text. Reordering the struct would silently change the meaning of the flags.
HoverFieldInput phone(QString text, bool focused = false, bool hovered = false) {
    return {focused, hovered, false, false, std::move(text)};
}
// Takes no hover flag, so the hover cases in the table are all phone fields.
HoverFieldInput password(QString text, bool strict, bool focused = false) {
    return {focused, false, true, strict, std::move(text)};
}

const QString kEnterPhone = QString::fromUtf8("请输入手机号");
const QString kBadPhone = QString::fromUtf8("手机号格式不正确，请重新输入");
const QString kLength = QString::fromUtf8("请输入6-16位密码");
const QString kEnterPassword = QString::fromUtf8("请输入密码");
const QString kKinds = QString::fromUtf8("密码需满足“包含字母、数字、特殊字符的2种”");

using L = BorderLook;

// Focus beats hover, hover beats the content, and content counts only once touched. At the limits,
// abcdefgh123456789 is 8 + 9 = 17 characters, one over the maximum of 16. The six letters of
// abcdef are long enough but of one kind, so they get the message about kinds.
INSTANTIATE_TEST_SUITE_P(
    Table, HoverFieldRulesTest,
    ::testing::Values(
        FieldCase{"neverFocusedEmptyPhone", kFresh, phone(""), L::normal, kFresh},
        FieldCase{"focusMarksTouchedAndClearsTheMessage", touched(true, kEnterPhone), phone("", true), L::focus,
                  touched(true)},
        FieldCase{"focusWinsOverContent", kFresh, phone("13812345678", true, true), L::focus, touched(false)},
        FieldCase{"emptyPhoneAfterFocus", touched(), phone(""), L::error, touched(true, kEnterPhone)},
        FieldCase{"malformedPhone", touched(), phone("1381234"), L::error, touched(true, kBadPhone)},
        // A valid entry leaves the message as it was.
        FieldCase{"validPhoneKeepsTheMessage", touched(true, "x"), phone("13812345678"), L::normal,
                  touched(false, "x")},
        // Hover changes the border only: the message and validity stay.
        FieldCase{"hoverOverAnInvalidField", touched(true, kBadPhone), phone("138", false, true), L::hover,
                  touched(true, kBadPhone)},
        FieldCase{"hoverBeforeFocus", kFresh, phone("", false, true), L::hover, kFresh},
        FieldCase{"strictEmpty", touched(), password("", true), L::error, touched(true, kLength)},
        FieldCase{"laxEmpty", touched(), password("", false), L::error, touched(true, kEnterPassword)},
        FieldCase{"strictSixLettersOnly", touched(), password("abcdef", true), L::error, touched(true, kKinds)},
        FieldCase{"strictTooShort", touched(), password("ab1!", true), L::error, touched(true, kLength)},
        FieldCase{"strictTooLong", touched(), password("abcdefgh123456789", true), L::error, touched(true, kLength)},
        // Sign-in screen: error border, no message.
        FieldCase{"laxTooShort", touched(true, "x"), password("abcd", false), L::error, touched(true)},
        FieldCase{"validPasswordKeepsTheMessage", touched(true, "x"), password("abc123", true), L::normal,
                  touched(false, "x")},
        FieldCase{"passwordNeverFocused", kFresh, password("", true), L::normal, kFresh}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HoverContainerRulesTest, ErrorShowsOnlyOnceTouched) {
    struct Case {
        bool touched, focused, hovered, error;
        BorderLook look;
        bool touchedAfter;
    };
    for (const Case& c :
         {Case{false, false, false, true, L::normal, false},  // error flag before the first focus
          Case{false, true, false, true, L::focus, true},     // focus wins and marks touched
          Case{true, false, true, true, L::hover, true},      // then hover
          Case{true, false, false, true, L::error, true}, Case{true, false, false, false, L::normal, true}}) {
        // A copy, because the function sets the flag through its argument when the container has
        // the focus.
        bool t = c.touched;
        // The flags are printed on failure because the cases share one loop and have no names of
        // their own.
        EXPECT_EQ(evaluateHoverContainer(t, c.focused, c.hovered, c.error), c.look)
            << c.touched << c.focused << c.hovered << c.error;
        EXPECT_EQ(t, c.touchedAfter);
    }
}

// Pins the default names, which the widget tests below rely on when they compare colours.
TEST(BorderColorNamesTest, PicksTheNameOfEachLook) {
    const BorderColorNames names;
    EXPECT_EQ(names.pick(L::normal), ThemeColor::auth_page_input_border);
    EXPECT_EQ(names.pick(L::hover), ThemeColor::settings_page_blue_border);
    EXPECT_EQ(names.pick(L::focus), ThemeColor::auth_page_blue);
    EXPECT_EQ(names.pick(L::error), ThemeColor::auth_page_input_error);
}

// --- the widgets -------------------------------------------------------------

class HoverFieldWidgetTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        // Somewhere for the focus to go: a field shows its error only after losing the focus to
        // another widget.
        other = new QLineEdit(root);
        other->setGeometry(10, 600, 100, 30);
        other->show();
        window->activateWindow();
        // A fatal failure in SetUp makes the test framework skip the test body, so no focus check
        // runs in a window that never became active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The password flag sets the hint and the hidden echo as well, so a password field starts
    // obscured. Strict rules have to be asked for.
    HoverInputField* make(bool passwordMode, bool strict = false) {
        HoverInputField::Options options;
        options.hint = passwordMode ? "请输入密码" : "请输入手机号";
        options.passwordMode = passwordMode;
        options.obscureText = passwordMode;
        options.strictRules = strict;
        auto field = new HoverInputField(options, root);
        field->setGeometry(100, 100, 300, 60);
        field->show();
        return field;
    }
    void focusIn(HoverInputField* f) {
        // Goes to the inner line edit, which is the widget that takes the text. Events are
        // processed before returning, so callers can read the new border directly.
        f->lineEdit()->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
    }
    void focusOut() {
        other->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
    }
    QWidget* box(HoverInputField* f) const { return f->findChild<QWidget*>("fieldBox"); }
    // Reads the label's text whether or not it is visible, so an empty string means that no
    // message is set.
    QString shownError(HoverInputField* f) const { return f->findChild<QLabel*>("errorLine")->text(); }

    QLineEdit* other = nullptr;
};

TEST_F(HoverFieldWidgetTest, AnEmptyPhoneFieldComplainsOnlyAfterItHadTheFocus) {
    auto f = make(false);
    EXPECT_EQ(f->borderColorName(), ThemeColor::auth_page_input_border);
    EXPECT_EQ(shownError(f), "");
    focusIn(f);
    EXPECT_EQ(f->borderColorName(), ThemeColor::auth_page_blue);
    focusOut();
    EXPECT_EQ(f->borderColorName(), ThemeColor::auth_page_input_error);
    EXPECT_EQ(shownError(f), kEnterPhone);
    // Under the mouse: hover colour, the message stays.
    enter(box(f));
    EXPECT_EQ(f->borderColorName(), ThemeColor::settings_page_blue_border);
    EXPECT_EQ(shownError(f), kEnterPhone);
    leave(box(f));
    // Focus again: the message goes while typing.
    focusIn(f);
    QTest::keyClicks(f->lineEdit(), "13812345678");
    // The message goes because the field has the focus, not because the number is valid:
    // validation alone leaves an old message in place.
    EXPECT_EQ(shownError(f), "");
    EXPECT_EQ(f->borderColorName(), ThemeColor::auth_page_blue);
    focusOut();
    EXPECT_EQ(f->borderColorName(), ThemeColor::auth_page_input_border);
    EXPECT_EQ(shownError(f), "");
    // The error line keeps its height when empty.
    EXPECT_GE(f->findChild<QLabel*>("errorLine")->height(), 20);
    EXPECT_GE(box(f)->height(), 40);
}

TEST_F(HoverFieldWidgetTest, StrictPasswordMessagesAfterLosingFocus) {
    auto f = make(true, true);
    focusIn(f);
    QTest::keyClicks(f->lineEdit(), "abcdef");
    focusOut();
    EXPECT_EQ(shownError(f), kKinds);
    focusIn(f);
    // Typing adds to the text already there. Without this the field would hold abcdefabcd, ten
    // letters, and complain about kinds again instead of length.
    f->lineEdit()->clear();
    QTest::keyClicks(f->lineEdit(), "abcd");
    focusOut();
    // abcd breaks both rules, being too short and of one kind. The length message therefore has to
    // be the one checked first.
    EXPECT_EQ(shownError(f), kLength);
    EXPECT_EQ(f->borderColorName(), ThemeColor::auth_page_input_error);
}

TEST_F(HoverFieldWidgetTest, TheEyeTogglesTheEchoAndShowsItsHoverImage) {
    auto f = make(true);
    EXPECT_TRUE(f->isObscured());
    EXPECT_EQ(f->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f->trailingImage(), "assets/images/auth/close_eye.png");
    // The mouse stays over the button through the click, so the test passes through all four
    // images: closed, closed hovered, open hovered, open.
    enter(f->trailingButton());
    EXPECT_EQ(f->trailingImage(), "assets/images/auth/close_eye_hover.png");
    click(f->trailingButton());
    EXPECT_FALSE(f->isObscured());
    EXPECT_EQ(f->lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(f->trailingImage(), "assets/images/auth/open_eye_hover.png");
    leave(f->trailingButton());
    EXPECT_EQ(f->trailingImage(), "assets/images/auth/open_eye.png");
    // The eye never takes the focus from the text.
    EXPECT_EQ(f->trailingButton()->focusPolicy(), Qt::NoFocus);
}

TEST_F(HoverFieldWidgetTest, ThePhoneFieldShowsAClearButtonOnlyWithText) {
    auto f = make(false);
    EXPECT_FALSE(f->trailingButton()->isVisible());
    focusIn(f);
    QTest::keyClicks(f->lineEdit(), "138");
    EXPECT_TRUE(f->trailingButton()->isVisible());
    EXPECT_EQ(f->trailingImage(), "assets/icons/common/icon_close.png");
    click(f->trailingButton());
    // Clearing the text also hides the button under the mouse, and the focus must still be in the
    // line edit afterwards so that typing can go on.
    EXPECT_EQ(f->lineEdit()->text(), "");
    EXPECT_FALSE(f->trailingButton()->isVisible());
    EXPECT_TRUE(f->lineEdit()->hasFocus());
}

TEST_F(HoverFieldWidgetTest, ContainerReportsFocusAndShowsTheOwnersErrorOnceTouched) {
    std::vector<bool> focusReports;
    auto row = new QWidget;
    auto edit = new QLineEdit(row);
    (new QHBoxLayout(row))->addWidget(edit);
    HoverContainer::Options options;
    options.error = true;  // set before the first focus: no error look yet
    // Records each change rather than just the latest one, so repeated reports would show up.
    options.onFocusChanged = [&](bool f) { focusReports.push_back(f); };
    auto container = new HoverContainer(row, options, root);
    container->move(100, 300);
    container->show();
    EXPECT_EQ(container->borderColorName(), ThemeColor::auth_page_input_border);
    edit->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(container->borderColorName(), ThemeColor::auth_page_blue);
    EXPECT_TRUE(container->isTouched());
    focusOut();
    EXPECT_EQ(container->borderColorName(), ThemeColor::auth_page_input_error);
    // The container stays touched, so this shows that the border follows the owner's flag at once,
    // with no further focus change.
    container->setError(false);
    EXPECT_EQ(container->borderColorName(), ThemeColor::auth_page_input_border);
    // Exactly one gain and one loss: changing the error flag reports nothing.
    EXPECT_EQ(focusReports, (std::vector<bool>{true, false}));
    // Without a name, findChild() takes the first child widget it meets; its width must be 300
    // although the test set none.
    EXPECT_EQ(container->findChild<QWidget*>()->width(), 300);
}

}  // namespace
