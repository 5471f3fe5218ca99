// Clicks through the window system's path over dialogs: a click acts only
// on the widget it was pressed on, so a double click on a button that closes
// its dialog, or a press held while the dialog closes, never reaches what
// lay behind it; a double click on one widget still counts as two clicks.
#include <QHBoxLayout>

#include "app/components/buttons.h"
#include "app/components/modal_dialog.h"
#include "component_fixture.h"
#include "tests/support/double_click.h"

namespace {

class ClickGuardTest : public ComponentTest {
protected:
    // A dialog with one button; behind it, under that button, a switch that
    // acts on any release over it (as a row of a list does).
    void build(bool buttonCloses) {
        auto content = new QWidget;
        content->setFixedSize(300, 160);
        auto row = new QHBoxLayout(content);
        button = new CorvaneElevatedButton("ok",
                                           [this, buttonCloses] {
                                               ++presses;
                                               if (buttonCloses) ModalDialog::closeFrom(button, true);
                                           },
                                           {});
        row->addWidget(button);
        addSwitch();
        dialog = ModalDialog::show(layer, content);
        flush();
        at = centreIn(button, window.get());
        behind->move(root->mapFrom(window.get(), at) - QPoint(behind->width() / 2, behind->height() / 2));
    }

    // The switch on the root, counting its changes.
    void addSwitch() {
        behind = new CommonSwitch(
            false,
            [this](bool on) {
                ++changes;
                behind->setValue(on);
            },
            root);
        behind->show();
    }

    CorvaneElevatedButton* button = nullptr;
    CommonSwitch* behind = nullptr;
    ModalDialog* dialog = nullptr;
    QPoint at;
    int presses = 0;
    int changes = 0;
};

TEST_F(ClickGuardTest, ADoubleClickActsOnlyWhereEachOfItsClicksWasPressed) {
    struct Case {
        const char* name;
        bool buttonCloses;
        int presses;
    };
    for (const Case& c : {Case{"the button closes its dialog", true, 1}, Case{"the dialog stays", false, 2}}) {
        presses = changes = 0;
        build(c.buttonCloses);
        const QPointer<ModalDialog> shown(dialog);
        doubleClickAt(window.get(), at);
        EXPECT_EQ(presses, c.presses) << c.name;
        EXPECT_EQ(changes, 0) << c.name << ": the second click reached what lay behind";
        if (shown) shown->close(false);
        flush();
        delete behind;
    }
}

TEST_F(ClickGuardTest, ADoubleClickOnOneWidgetWithoutADialogCountsTwice) {
    addSwitch();
    behind->move(100, 100);
    doubleClickAt(window.get(), behind->mapTo(window.get(), behind->rect().center()));
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(behind->value());
}

TEST_F(ClickGuardTest, APressHeldWhileItsDialogClosesReleasesOnNothing) {
    build(true);
    pressThenReleaseAt(window.get(), at, [this] { dialog->close(false); });
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(changes, 0) << "the release reached what the closed dialog uncovered";
    // The next click behind the dialog is a click of its own.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_EQ(changes, 1);
}

}  // namespace
