// The self-drawn controls without a mouse: each is a Tab stop that Space
// and Enter press, shows its focus only while the keyboard is in use, and
// tells Qt's accessibility a role, a name and its state; the dropdown opens,
// moves and chooses with the keys; Escape closes a popup; a dialog's focus
// starts on the button Enter presses; a toast is said as an alert.

#include <QAccessible>
#include <QLineEdit>

#include <algorithm>
#include <functional>

#include "app/components/accessible.h"
#include "app/components/buttons.h"
#include "app/components/common_dropdown.h"
#include "app/components/dialog_utils.h"
#include "app/components/modal_dialog.h"
#include "app/components/tap_catcher.h"
#include "app/components/toast_util.h"
#include "component_fixture.h"
#include "tests/support/focus_paint.h"

namespace {

// One control: what builds it (its action counting into `presses`), the
// widget that is the Tab stop, and what a screen reader must hear.
struct KeyboardControlCase {
    const char* name;
    // Builds the control under the given parent and adds one to the counter for each press.
    std::function<QWidget*(QWidget* parent, int* presses)> make;
    // A separate step because the Tab stop can be a widget inside the control, as with the SVG
    // icon.
    std::function<QWidget*(QWidget* control)> stop;
    QAccessible::Role role;
    bool checkable;
};

// Makes the test framework print the case name; without it the output would be the raw bytes of
// the struct.
void PrintTo(const KeyboardControlCase& c, std::ostream* os) { *os << c.name; }

QWidget* theControl(QWidget* w) { return w; }

// The table holds only functions, so listing the cases creates no widget. That matters because the
// list is read when tests are registered, while widgets can exist only once the application object
// does.
const std::vector<KeyboardControlCase>& keyboardControlCases() {
    static const std::vector<KeyboardControlCase> cases{
        {"checkbox",
         [](QWidget* parent, int* presses) {
             auto box = new ImageCheckbox(
                 false, [presses](bool) { ++*presses; }, {}, parent);
             // The box has no text of its own to be named by, and the screen reader test demands a
             // name that is not empty.
             box->setAccessibleName("同意");
             return box;
         },
         theControl, QAccessible::CheckBox, true},
        {"switch",
         [](QWidget* parent, int* presses) {
             auto toggle = new CommonSwitch(
                 true, [presses](bool) { ++*presses; }, parent);
             toggle->setAccessibleName("实时");
             return toggle;
         },
         theControl, QAccessible::CheckBox, true},
        {"svgIcon",
         [](QWidget* parent, int* presses) {
             return new ClickableSvgWidget({"assets/icons/home/info.svg", "assets/icons/home/info_hover.svg", 24, 24,
                                            [presses] { ++*presses; }, "设备信息"},
                                           parent);
         },
         [](QWidget* w) { return static_cast<ClickableSvgWidget*>(w)->control(); }, QAccessible::Button, false},
        {"closeIcon",
         [](QWidget* parent, int* presses) { return new HoverCloseButton([presses] { ++*presses; }, parent); },
         theControl, QAccessible::Button, false},
    };
    return cases;
}

class KeyboardControlTest : public ComponentTest, public ::testing::WithParamInterface<KeyboardControlCase> {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        // Created before the control because Qt's default Tab order follows creation order. That
        // makes the control the next stop after the field.
        field = new QLineEdit(root);
        field->setGeometry(20, 20, 200, 30);
        // The counter is a member, so the pointer held by the control's action stays valid for the
        // whole test.
        control = GetParam().make(root, &presses);
        control->move(300, 300);
        control->show();
        stop = GetParam().stop(control);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    QLineEdit* field = nullptr;
    QWidget* control = nullptr;
    QWidget* stop = nullptr;
    int presses = 0;
};

TEST_P(KeyboardControlTest, TabReachesItAndSpaceOrEnterPressesItOnce) {
    field->setFocus(Qt::TabFocusReason);
    // The key goes to the window, not to a widget, so it takes Qt's normal route to whatever has
    // the focus.
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    flush();
    // Fatal on purpose: with the focus elsewhere, the key presses below would say nothing about
    // this control.
    ASSERT_EQ(window->focusWidget(), stop) << "the next Tab stop after the field";
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        const int before = presses;
        QTest::keyClick(window->windowHandle(), key);
        flush();
        EXPECT_EQ(presses, before + 1) << "key " << key;
    }
    // A key held down presses once.
    QTest::sendKeyEvent(QTest::KeyAction::Press, stop, Qt::Key_Space, ' ', Qt::NoModifier);
    // The last argument marks the event as an auto-repeat, which is what a held key sends after
    // its first press.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QCoreApplication::sendEvent(stop, &repeat);
    // Three keys in the loop plus the first press of the held key make 4; the repeat adds nothing.
    EXPECT_EQ(presses, 4);
}

TEST_P(KeyboardControlTest, TheRingShowsForTheKeyboardOnlyNotAfterAMousePress) {
    EXPECT_TRUE(paintsFocus(stop));
    // The same focus, the pointer used last: no ring.
    const QImage ringed = stop->grab().toImage();
    QTest::mouseClick(field, Qt::LeftButton);
    // A neutral focus reason, so the ring can be decided only by which device was used last.
    stop->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(stop->hasFocus());
    EXPECT_NE(stop->grab().toImage(), ringed);
    stop->clearFocus();
    const QImage plain = stop->grab().toImage();
    stop->setFocus(Qt::OtherFocusReason);
    // Two comparisons are needed. The first shows that the picture differs from the ringed one,
    // and this one shows that it equals the unfocused one, so no fainter mark is left.
    EXPECT_EQ(stop->grab().toImage(), plain);
}

TEST_P(KeyboardControlTest, AScreenReaderHearsItsRoleNameAndState) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(stop);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), GetParam().role);
    // Only its presence is checked, as the wording differs from control to control.
    EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(iface->state().focusable);
    EXPECT_EQ(bool(iface->state().checkable), GetParam().checkable);
    if (GetParam().checkable) {
        const bool was = iface->state().checked;
        // Just one of these two casts succeeds for a checkable control; the other gives null and
        // is skipped.
        if (auto box = qobject_cast<ImageCheckbox*>(control)) box->setValue(!was);
        if (auto toggle = qobject_cast<CommonSwitch*>(control)) toggle->setValue(!was);
        // Reads the state again through the interface fetched earlier, so it must be live and not
        // a snapshot.
        EXPECT_NE(bool(iface->state().checked), was) << "the state follows the value";
    }
    // The reader's press is the control's click.
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    flush();
    // For checkable controls this also shows that setValue() above did not run the action, since
    // the count would then be 2.
    EXPECT_EQ(presses, 1);
}

INSTANTIATE_TEST_SUITE_P(Controls, KeyboardControlTest, ::testing::ValuesIn(keyboardControlCases()),
                         [](const auto& info) { return std::string(info.param.name); });

const DropdownItem kKeyMeeting{"meeting", "会议模式", "assets/icons/home/check.svg", "assets/icons/home/check.svg"};
const DropdownItem kKeyMedia{"media", "音视频模式", "assets/icons/home/down.svg", "assets/icons/home/check.svg"};
const DropdownItem kKeyThird{"third", "第三项", "assets/icons/home/down.svg", "assets/icons/home/check.svg"};

struct DropdownOpenKey {
    const char* name;
    Qt::Key key;
    // Needed for Alt+Down, as a case names one key and the modifiers held with it.
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const DropdownOpenKey& k, std::ostream* os) { *os << k.name; }

class DropdownKeysTest : public ComponentTest, public ::testing::WithParamInterface<DropdownOpenKey> {
protected:
    CommonDropdown* make() {
        auto d = new CommonDropdown(
            {kKeyMeeting, kKeyMedia, kKeyThird}, "meeting",
            [this](const DropdownItem& item) { chosen.push_back(item.value); }, root);
        // The dropdown's accessible name; the test below expects to hear it back, separate from
        // the selected value.
        d->setLabel("录音模式");
        d->move(300, 200);
        d->show();
        window->activateWindow();
        // Not an ASSERT, because those return without a value and cannot be used in a function
        // that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        d->setFocus(Qt::TabFocusReason);
        return d;
    }
    // Sent to the window like the keys above, then flushed so that the list has opened, moved or
    // closed before the next check.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window->windowHandle(), key, modifiers);
        flush();
    }
    std::vector<QString> chosen;
};

// The rows are meeting, media and third, with meeting selected. Down goes to media, two more reach
// third and stay there, Up returns to media, and Enter takes it.
TEST_P(DropdownKeysTest, OpensWithTheKeyMovesWithTheArrowsAndChoosesWithEnter) {
    CommonDropdown* d = make();
    ASSERT_TRUE(d->hasFocus());
    EXPECT_TRUE(paintsFocus(d));
    press(GetParam().key, GetParam().modifiers);
    ASSERT_TRUE(d->isOpen());
    press(Qt::Key_Down);
    // Also shows that the opening key does not move the highlight itself. If Alt+Down counted as a
    // step too, this would already be the third row.
    EXPECT_EQ(d->hoveredValue(), "media") << "one below the selected one";
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(d->hoveredValue(), "third") << "the last row stays";
    press(Qt::Key_Up);
    EXPECT_EQ(d->hoveredValue(), "media");
    press(Qt::Key_Return);
    EXPECT_FALSE(d->isOpen());
    EXPECT_EQ(chosen, std::vector<QString>{"media"});
    EXPECT_EQ(d->selectedValue(), "media");

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(d);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::ComboBox);
    EXPECT_EQ(iface->text(QAccessible::Name), "录音模式");
    // The reader hears the item's label, not its internal value media.
    EXPECT_EQ(iface->text(QAccessible::Value), "音视频模式");
}

TEST_P(DropdownKeysTest, EscapeClosesTheListWithoutAChoice) {
    CommonDropdown* d = make();
    press(GetParam().key, GetParam().modifiers);
    ASSERT_TRUE(d->isOpen());
    // Moves the highlight off the selected row first, so Escape has something to discard.
    press(Qt::Key_Down);
    press(Qt::Key_Escape);
    EXPECT_FALSE(d->isOpen());
    EXPECT_EQ(d->listLayer(), nullptr);
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(d->selectedValue(), "meeting");
}

INSTANTIATE_TEST_SUITE_P(Keys, DropdownKeysTest,
                         ::testing::Values(DropdownOpenKey{"enter", Qt::Key_Return, Qt::NoModifier},
                                           DropdownOpenKey{"space", Qt::Key_Space, Qt::NoModifier},
                                           DropdownOpenKey{"altDown", Qt::Key_Down, Qt::AltModifier}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComponentTest, EscapeClosesAPopupOpenedByTheMouseWhereverTheFocusIs) {
    auto field = new QLineEdit(root);
    field->setGeometry(20, 20, 200, 30);
    field->show();
    // An empty callback is enough here, as the test never chooses a row.
    auto d = new CommonDropdown({kKeyMeeting, kKeyMedia}, "meeting", {}, root);
    d->move(300, 200);
    d->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The focus sits outside the dropdown, so the Escape below cannot reach the list simply by
    // being sent to the focused widget.
    field->setFocus();
    // (20, 16) is a point well inside the field, near its left end and about half its height.
    click(d, QPoint(20, 16));
    flush();
    ASSERT_TRUE(d->isOpen());
    ASSERT_TRUE(field->hasFocus()) << "a press moves no focus onto the field";
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    flush();
    EXPECT_FALSE(d->isOpen());
    // With nothing open Escape goes on to the focused widget as before.
    QTest::keyClick(window->windowHandle(), Qt::Key_A);
    // The letter lands in the field, so closing the popup has left the focus there and no longer
    // holds back keys. It is lower case because no Shift was sent.
    EXPECT_EQ(field->text(), "a");
}

TEST_F(ComponentTest, TheDialogsFocusIsOnTheButtonEnterPressesAndEnterPressesTheFocusedOne) {
    std::vector<QString> trace;
    // The dialog is opened from a button's action, as in normal use, and each of its three
    // callbacks leaves its own word in the trace.
    auto opener = new CorvaneElevatedButton("打开", [&] {
        DialogUtils::showCommonDialog(
            "a.wav", [&] { trace.push_back("cancel"); }, [&] { trace.push_back("keepBoth"); },
            [&] { trace.push_back("replace"); });
    });
    opener->setParent(root);
    // Giving a widget a new parent hides it, so it has to be shown after that.
    opener->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    opener->setFocus(Qt::TabFocusReason);
    // Opens the dialog by key so that the keyboard counts as the device in use when the dialog
    // places its focus.
    QTest::keyClick(window->windowHandle(), Qt::Key_Space);
    flush();
    QWidget* focus = window->focusWidget();
    // The dialog has to have taken the focus before its name can be read; a null here would crash
    // the next check.
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName(), "dialogButton_替换") << "the ring is where Enter acts";
    // Tab onto "取消": Enter now presses it, not the filled button.
    for (int i = 0; i < 8 && window->focusWidget()->objectName() != "dialogButton_取消"; ++i)
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    // The loop above gives up after eight Tabs, so a button that cannot be reached fails here
    // instead of looping for ever.
    ASSERT_EQ(window->focusWidget()->objectName(), "dialogButton_取消");
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    flush();
    // A single entry means that Enter pressed the focused button alone and the filled one did not
    // act as well.
    EXPECT_EQ(trace, std::vector<QString>{"cancel"});
}

TEST_F(ComponentTest, AToastIsSaidThroughTheWindowsStatusObject) {
    // The alert events reach a bridge only where the platform has one (the
    // accessibility suite reads them over AT-SPI); here the status object.
    ToastUtil::showWarning("磁盘空间已满", std::chrono::seconds(3));
    EXPECT_EQ(Accessible::lastAnnouncement(root), "磁盘空间已满");
    // Looked up under the window, not under root, by its object name.
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(window->findChild<QWidget*>("announcer"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::Notification);
    EXPECT_EQ(status->text(QAccessible::Name), "磁盘空间已满");
    ToastUtil::showInfo("已复制");
    // Uses the interface fetched before the second toast, so the new text must replace the old on
    // the same object, even though the first toast was given three seconds.
    EXPECT_EQ(status->text(QAccessible::Name), "已复制");
}

}  // namespace
