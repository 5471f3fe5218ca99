// A modal dialog takes the window's keyboard: keys typed as a user types
// them (through the window, to whatever has the focus) stay in the dialog,
// Tab wraps around its controls, Escape is its close icon, Enter its primary
// button, every Tab stop shows its focus, nothing behind it
// is pressed or typed into, and the focus goes back where it was.

#include <QLineEdit>
#include <QPointer>

#include "app/components/buttons.h"
#include "app/components/dialog_layouts.h"
#include "app/components/dialog_utils.h"
#include "app/components/modal_dialog.h"
#include "component_fixture.h"
#include "tests/support/focus_paint.h"

namespace {

using Trace = std::vector<QString>;

class DialogKeyboardTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        page = new QWidget(root);
        page->setGeometry(root->rect());
        field = new QLineEdit(page);
        field->setObjectName("fieldBehind");
        field->setGeometry(20, 20, 200, 30);
        opener = new CorvaneElevatedButton("打开", [this] {
            ++openerPresses;
            answer = answerOf(DialogUtils::showCommonDialog("a.wav", note("cancel"), note("keepBoth"), note("replace")),
                              &trace);
        });
        opener->setParent(page);
        opener->setGeometry(20, 80, 100, 36);
        page->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    DialogUtils::Action note(const char* name) {
        return [this, name] { trace.push_back(name); };
    }
    // Keys as the window system delivers them: to the window, which hands
    // them to its focused widget.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window->windowHandle(), key, modifiers);
        flush();
    }
    void type(const QString& text) {
        for (const QChar c : text) QTest::keyClick(window->windowHandle(), c.toLatin1());
        flush();
    }
    QWidget* focus() const { return window->focusWidget(); }
    ModalDialog* dialog() const {
        for (QWidget* w : layer->entries())
            if (auto d = qobject_cast<ModalDialog*>(w); d && !d->isClosed()) return d;
        return nullptr;
    }
    static bool inside(const QWidget* scope, const QWidget* w) { return w && (scope == w || scope->isAncestorOf(w)); }

    QWidget* page = nullptr;
    QLineEdit* field = nullptr;
    CorvaneElevatedButton* opener = nullptr;
    int openerPresses = 0;
    Trace trace;
    std::shared_ptr<std::optional<bool>> answer;
};

TEST_F(DialogKeyboardTest, SpaceOnTheOpenerOpensOneDialogWhichThenHasTheKeys) {
    opener->setFocus();
    press(Qt::Key_Space);
    ASSERT_EQ(openerPresses, 1);
    ModalDialog* d = dialog();
    ASSERT_TRUE(d);
    EXPECT_TRUE(inside(d, focus())) << "focus moved into the dialog";

    // Even sent straight at the opener, keys behind the dialog are dropped.
    QTest::keyClick(opener, Qt::Key_Space);
    QTest::keyClick(opener, Qt::Key_Return);
    flush();
    EXPECT_EQ(openerPresses, 1);

    // The focus starts on the button Enter presses (the filled "替换"), and
    // Space presses the focused button.
    EXPECT_EQ(focus(), d->primaryButton());
    press(Qt::Key_Space);
    EXPECT_EQ(openerPresses, 1);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(trace, (Trace{"replace", "answer"}));
    EXPECT_EQ(focus(), opener) << "focus went back to the opener";
}

TEST_F(DialogKeyboardTest, TabAndShiftTabCycleThroughTheDialogsControlsOnly) {
    field->setFocus();
    opener->click();
    ModalDialog* d = dialog();
    ASSERT_TRUE(d);
    std::vector<QWidget*> stops;
    for (const char* name : {"dialogButton_取消", "dialogButton_保存两者", "dialogButton_替换", "closeIcon"})
        stops.push_back(d->findChild<QWidget*>(name));
    ASSERT_EQ(focus(), stops[2]) << "the focus starts on the button Enter presses";
    stops[0]->setFocus(Qt::TabFocusReason);

    // Forward twice round, then back twice round: always the next stop, wrapping.
    const int n = int(stops.size());
    for (int i = 1; i <= 2 * n; ++i) {
        press(Qt::Key_Tab);
        EXPECT_EQ(focus(), stops[i % n]) << "tab " << i;
    }
    for (int i = 1; i <= 2 * n; ++i) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focus(), stops[(2 * n - i) % n]) << "shift+tab " << i;
    }
    EXPECT_EQ(dialog(), d);
    EXPECT_EQ(openerPresses, 1);
}

TEST_F(DialogKeyboardTest, TypingNeverReachesAFieldBehindTheDialog) {
    field->setFocus();
    type("ab");
    ASSERT_EQ(field->text(), "ab");
    opener->click();
    ASSERT_TRUE(dialog());
    type("cd");
    QTest::keyClicks(field, "ef");  // straight at the field
    flush();
    EXPECT_EQ(field->text(), "ab");

    // Focus pushed behind the dialog comes straight back into it.
    field->setFocus();
    flush();
    EXPECT_TRUE(inside(dialog(), focus()));
    type("gh");
    EXPECT_EQ(field->text(), "ab");

    // Closed: the field has the focus again and takes the keys.
    dialog()->close(false);
    flush();
    EXPECT_EQ(focus(), field);
    type("ij");
    EXPECT_EQ(field->text(), "abij");
}

// Escape does what the close icon does; a dialog without one stays open.
// Enter presses the dialog's primary button, never anything behind it; a
// dialog without a button to press stays.
struct EscapeCase {
    const char* name;
    std::function<void(QWidget* context, Trace* trace)> open;
    bool closes;
    Trace trace;  // actions, the close and the answer, in order
    bool enterCloses;
    Trace enterTrace;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<EscapeCase>& dialogCases() {
    static const std::vector<EscapeCase> cases{
        // The close icon of the clash runs "取消"'s action, then closes;
        // Enter runs the filled "替换".
        EscapeCase{"nameClash",
                   [](QWidget*, Trace* t) {
                       answerOf(DialogUtils::showCommonDialog(
                           "x", [t] { t->push_back("cancel"); }, [t] { t->push_back("keepBoth"); },
                           [t] { t->push_back("replace"); }));
                   },
                   true,
                   {"cancel", "closed", "answer"},
                   true,
                   {"closed", "replace", "answer"}},
        EscapeCase{"usbBreak",
                   [](QWidget* c, Trace* t) { DialogUtils::showUsbBreakDialog(c, [t] { t->push_back("confirm"); }); },
                   true,
                   {"confirm", "closed", "answer"},
                   true,
                   {"closed", "confirm", "answer"}},
        // Its filled button is "取消": Enter never signs out.
        EscapeCase{"logout",
                   [](QWidget* c, Trace* t) { DialogUtils::showLogoutDialog(c, [t] { t->push_back("logout"); }); },
                   true,
                   {"closed", "answer"},
                   true,
                   {"closed", "answer"}},
        // Its actions are the caller's; with none Enter has nothing to press.
        EscapeCase{"confirmDialog",
                   [](QWidget* c, Trace* t) {
                       showDialog(c,
                                  new ConfirmDialog(ConfirmDialogType::info, "退出", "?", {}, true,
                                                    [t] { t->push_back("onClose"); }),
                                  confirmDialogLook(), false);
                   },
                   true,
                   {"closed", "onClose", "answer"},
                   false,
                   {}},
        // The forced-update prompt has no close icon: Escape does nothing;
        // Enter installs, and the prompt stays.
        EscapeCase{"foreDialog",
                   [](QWidget* c, Trace* t) {
                       showDialog(c, new ForeDialog([t] { t->push_back("install"); }), foreDialogLook(), false);
                   },
                   false,
                   {},
                   false,
                   {"install"}}};
    return cases;
}

class DialogEscapeTest : public DialogKeyboardTest, public ::testing::WithParamInterface<EscapeCase> {
protected:
    // Opens the case's dialog from the field and presses `key`.
    void openAndPress(Qt::Key key) {
        field->setFocus();
        GetParam().open(page, &trace);
        flush();
        ModalDialog* d = dialog();
        ASSERT_TRUE(d);
        QObject::connect(d, &ModalDialog::closed, d, [this] { trace.push_back("closed"); });
        answerOf(d->result(), &trace);
        for (QWidget* stop : OverlayLayer::tabStops(d))
            EXPECT_TRUE(paintsFocus(stop)) << stop->objectName().toStdString() << ": a Tab stop shows its focus";
        press(key);
    }
};

TEST_P(DialogEscapeTest, EscapeActsAsTheCloseIcon) {
    const auto& c = GetParam();
    openAndPress(Qt::Key_Escape);
    EXPECT_EQ(dialog() == nullptr, c.closes);
    EXPECT_EQ(trace, c.trace);
    if (c.closes) {
        EXPECT_EQ(focus(), field);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogEscapeTest, ::testing::ValuesIn(dialogCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class DialogEnterTest : public DialogEscapeTest {};

TEST_P(DialogEnterTest, EnterPressesThePrimaryButton) {
    const auto& c = GetParam();
    openAndPress(Qt::Key_Return);
    EXPECT_EQ(dialog() == nullptr, c.enterCloses);
    EXPECT_EQ(trace, c.enterTrace);
    EXPECT_EQ(openerPresses, 0);
    EXPECT_EQ(field->text(), "");
    if (c.enterCloses) {
        EXPECT_EQ(focus(), field);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogEnterTest, ::testing::ValuesIn(dialogCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogKeyboardTest, StackedDialogsHandTheFocusBackInTurn) {
    field->setFocus();
    opener->click();
    QPointer<ModalDialog> first = dialog();
    ASSERT_TRUE(first);
    press(Qt::Key_Tab);
    QWidget* inFirst = focus();
    ASSERT_TRUE(inside(first, inFirst));

    QPointer<ModalDialog> second = DialogUtils::showNoVipDialog(page);
    flush();
    ASSERT_TRUE(second);
    EXPECT_TRUE(inside(second, focus()));
    press(Qt::Key_Tab);
    EXPECT_TRUE(inside(second, focus())) << "the upper dialog has the keys";
    QTest::keyClick(inFirst, Qt::Key_Space);  // the lower one hears nothing
    flush();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isClosed());

    press(Qt::Key_Escape);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(focus(), inFirst);
    press(Qt::Key_Escape);
    EXPECT_TRUE(!first || first->isClosed()) << "closed, and perhaps deleted already";
    EXPECT_EQ(focus(), field);
}

TEST_F(DialogKeyboardTest, ClosingAllStackedDialogsGivesTheFocusBackToWhereItWasFirst) {
    opener->setFocus();
    press(Qt::Key_Space);
    DialogUtils::showNoVipDialog(page);
    flush();
    ASSERT_EQ(layer->entries().size(), 2u);
    layer->closeAll();  // as a route reset does
    flush();
    EXPECT_EQ(focus(), opener);
}

// However a dialog ends, the focus comes back; a dialog without controls
// holds the keys itself.
struct EndCase {
    const char* name;
    std::function<void(ModalDialog* d, OverlayLayer* layer)> end;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DialogEndTest : public DialogKeyboardTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DialogEndTest, GivesTheFocusBack) {
    field->setFocus();
    auto body = new QWidget;
    body->setFixedSize(200, 100);
    ModalDialog* d = showDialog(page, body, DialogLook{}, false);
    flush();
    ASSERT_TRUE(d);
    EXPECT_EQ(focus(), d);
    type("x");
    EXPECT_TRUE(field->text().isEmpty());
    GetParam().end(d, layer);
    flush();
    EXPECT_EQ(focus(), field);
}

INSTANTIATE_TEST_SUITE_P(Ends, DialogEndTest,
                         ::testing::Values(EndCase{"closed", [](ModalDialog* d, OverlayLayer*) { d->close(true); }},
                                           EndCase{"deleted", [](ModalDialog* d, OverlayLayer*) { delete d; }},
                                           EndCase{"closedWithTheRest",
                                                   [](ModalDialog*, OverlayLayer* l) { l->closeAll(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
