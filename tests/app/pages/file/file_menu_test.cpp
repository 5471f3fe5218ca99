// The library's pop-up menus and the sort dropdown in a shown window: where
// a menu opens, the submenu's 150 ms crossing and its keys back, the order of a choice, the
// review pages' download menu, the dropdown's first announcement and its
// repeated choice, and taps outside.
#include <QLabel>
#include <QVBoxLayout>

#include "app/framework/registry.h"
#include "app/pages/file/file_logic.h"
#include "app/pages/file/file_menus.h"
#include "app/pages/file/file_time_dropdown.h"
#include "app/pages/project_actions/action_menus.h"
#include "tests/app/components/component_fixture.h"

namespace {

using namespace file_menu;

class FileMenuTest : public ComponentTest {
protected:
    // The menus register a FileLogic in the process-wide registry, so it is removed after each
    // test; otherwise the next test could find a controller with this one's menu state.
    void TearDown() override {
        fw::Registry::instance().remove<FileLogic>();
        ComponentTest::TearDown();
    }
    QWidget* page() {
        auto page = new QWidget(root);
        page->setGeometry(root->rect());
        page->show();
        return page;
    }
    // A row menu of `entries` whose button box sits at `top`.
    CustomPopupMenu* menuAt(int top, int entries, bool alignLeft = false) {
        // The builder runs when the panel is made, after this call has returned, so it captures
        // `entries` by value. The same number is passed to the menu as its entry count, from which
        // the panel's height follows: 4 entries give the 156 px checked below. Each item gets the
        // menu's own `close`, so clicking it closes the menu.
        auto menu = new CustomPopupMenu(
            new QLabel("…"),
            [entries](CustomPopupMenu::Close close) {
                auto column = new QWidget;
                auto layout = new QVBoxLayout(column);
                layout->setContentsMargins(0, 0, 0, 0);
                for (int i = 0; i < entries; ++i)
                    layout->addWidget(new HoverMenuItem(QString("entry %1").arg(i), "", close));
                return column;
            },
            entries, alignLeft, page());
        // The fixed x of 700 is what the placement checks count from: the panel's left edge is at
        // 500 by default and at 700 with `alignLeft`.
        menu->move(700, top);
        menu->show();
        flush();
        return menu;
    }
};

struct MenuPlacementCase {
    // Pixels from the bottom edge of the button box to y = 668, the lower limit passed to menuTop.
    int roomBelow;
    bool downwards;
};

class FileMenuPlacementTest : public FileMenuTest, public ::testing::WithParamInterface<MenuPlacementCase> {};

TEST_P(FileMenuPlacementTest, AFourEntryMenuOpensDownwardsOnlyWithMoreThan156Below) {
    // Works back from the room wanted: with 157 below, the button box ends at 511 and the panel
    // opens down from 511 - 51 = 460. With 156 the box ends at 512 and the panel opens upwards
    // instead, its top 105 px above the button's.
    const int top = 668 - GetParam().roomBelow - kButtonBox;
    // The bare calculation is checked first, then the same rule on the real panel, so a failure
    // tells the arithmetic from the way the menu applies it.
    EXPECT_EQ(menuTop(top, kButtonBox, 668, 156) == top + kButtonBox - 51, GetParam().downwards);
    auto menu = menuAt(top, 4);
    menu->showPopupMenu();
    ASSERT_TRUE(menu->panel());
    const QRect panel = menu->panel()->geometry();
    EXPECT_EQ(panel.size(), QSize(220, 156));
    EXPECT_EQ(panel.left(), 700 - 200);
    EXPECT_EQ(panel.top(), GetParam().downwards ? top + kButtonBox - 51 : top - 156 + 51);
}

// 156 and 157 stand on either side of the limit: room exactly equal to the panel's height is not
// enough. 400 and 20 are plain cases well away from it.
INSTANTIATE_TEST_SUITE_P(Room, FileMenuPlacementTest,
                         ::testing::Values(MenuPlacementCase{156, false}, MenuPlacementCase{157, true},
                                           MenuPlacementCase{400, true}, MenuPlacementCase{20, false}));

TEST_F(FileMenuTest, EveryCloseClearsTheLibrarysMenuFieldsAndATapOutsideCloses) {
    auto menu = menuAt(100, 2, true);
    auto* logic = fw::Registry::instance().find<FileLogic>();
    ASSERT_TRUE(logic) << "the menu registers the library's controller";
    QTest::mouseClick(menu, Qt::LeftButton);
    ASSERT_TRUE(menu->isOpen());
    EXPECT_EQ(menu->panel()->geometry().left(), 700);
    // The id is set by hand so that there is something to clear. Without it menuProjectId() could
    // be 0 all along and the check after the close would prove nothing.
    logic->menuOpened(42);
    tapAt(QPoint(100, 600));
    EXPECT_FALSE(menu->isOpen());
    EXPECT_FALSE(logic->state.isMenuOpen());
    EXPECT_EQ(logic->state.menuProjectId(), 0);

    // The same clearing is checked for the second way out, an entry's close action, with a
    // different id so that a value left from the first round cannot pass.
    QTest::mouseClick(menu, Qt::LeftButton);
    logic->menuOpened(7);
    auto entry = menu->panel()->findChild<HoverMenuItem*>("menuItem_entry 1");
    ASSERT_TRUE(entry);
    QTest::mouseClick(entry, Qt::LeftButton);  // the entry calls the close action
    flush();
    EXPECT_FALSE(menu->isOpen());
    EXPECT_EQ(logic->state.menuProjectId(), 0);
    QTest::mouseClick(menu, Qt::LeftButton);
    QTest::mouseClick(menu, Qt::LeftButton);  // the button closes an open menu
    EXPECT_FALSE(menu->isOpen());
}

TEST_F(FileMenuTest, TheSubmenuSurvivesACrossingShorterThan150MsAndAChoiceClosesBothInOrder) {
    // Both callbacks write to one list, so their order can be compared as well as their number.
    std::vector<QString> trace;
    auto owner = menuAt(100, 1);
    owner->showPopupMenu();
    auto item = new HoverSubMenuItem(
        "assets/icons/file/download.svg", "下载", {"音频+文档", "音频", "文档"},
        {"download_all", "download_audio", "download_doc"}, [&](const QString& v) { trace.push_back("select " + v); },
        [&] {
            trace.push_back("close menu");
            owner->hideMenu();
        },
        owner->panel());
    item->setGeometry(6, 3, 208, 36);
    item->show();
    enter(item);
    ASSERT_TRUE(item->subMenu());
    const QPoint entryCorner = item->mapTo(root, QPoint(0, 0));
    // The submenu opens to the left of its entry with the tops level: 220 px of its own width plus
    // a 12 px gap puts its left edge 232 px left of the entry's.
    EXPECT_EQ(item->subMenu()->geometry().topLeft(), entryCorner - QPoint(220 + 12, 0));
    EXPECT_EQ(item->subMenu()->width(), 220);

    // Leaving the entry starts the 150 ms countdown, and entering the submenu at 149 ms has to
    // cancel it. The further 200 ms show that the close was dropped and not merely put off.
    leave(item);
    clock.advance(149);
    enter(item->subMenu());
    clock.advance(200);
    EXPECT_TRUE(item->subMenu()) << "crossed the gap in time";
    // Leaving the submenu starts a full new countdown: still open at 149 ms, closed by the one
    // millisecond that makes 150.
    leave(item->subMenu());
    clock.advance(149);
    EXPECT_TRUE(item->subMenu());
    clock.advance(1);
    EXPECT_FALSE(item->subMenu()) << "left both for 150 ms";

    // Labels and values are paired by position, so 音频, the second label, must report the second
    // value, download_audio.
    enter(item);
    auto audio = item->subMenu()->findChild<HoverMenuItem*>("menuItem_音频");
    ASSERT_TRUE(audio);
    QTest::mouseClick(audio, Qt::LeftButton);
    flush();
    // The choice is reported before the menu closes. Comparing the whole list also shows that each
    // callback ran exactly once.
    EXPECT_EQ(trace, (std::vector<QString>{"select download_audio", "close menu"}));
    EXPECT_FALSE(owner->isOpen());
}

namespace {

// A key that leaves the download submenu for its entry.
struct SubmenuBackCase {
    // Serves both as the printed parameter and as the test's name suffix, so it must be unique and
    // keep to characters GoogleTest accepts in a name.
    const char* name;
    Qt::Key key;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SubmenuBackCase; without it a failure would print the struct's raw bytes.
void PrintTo(const SubmenuBackCase& c, std::ostream* os) { *os << c.name; }

class SubmenuKeyBack : public FileMenuTest, public ::testing::WithParamInterface<SubmenuBackCase> {};

}  // namespace

// By the keyboard: Left on the download entry opens its submenu with the
// keys on its first entry; Escape, Left or Right there closes only the
// submenu, the keys back on the entry and the menu still open; Escape
// then closes the menu.
TEST_P(SubmenuKeyBack, TheKeysGoBackToTheEntryAndTheMenuStays) {
    auto owner = menuAt(100, 1);
    owner->showPopupMenu();
    auto item = new HoverSubMenuItem(
        "assets/icons/file/download.svg", "下载", {"音频+文档", "音频", "文档"},
        {"download_all", "download_audio", "download_doc"}, {}, [owner] { owner->hideMenu(); }, owner->panel());
    item->setGeometry(6, 3, 208, 36);
    item->show();
    // Qt hands key presses to the focus widget of the active window, so the window has to be
    // active before focus and keys mean anything here.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    item->setFocus(Qt::TabFocusReason);
    // Keys are sent to the window and not to a widget, so that Qt's focus decides who receives
    // them. That makes each later press a test of where the focus really is.
    QTest::keyClick(window->windowHandle(), Qt::Key_Left);
    flush();
    ASSERT_TRUE(item->subMenu());
    ASSERT_TRUE(item->subMenu()->isAncestorOf(window->focusWidget())) << "the keys are in the submenu";
    QTest::keyClick(window->windowHandle(), Qt::Key_Down);
    flush();
    ASSERT_TRUE(item->subMenu()->isAncestorOf(window->focusWidget())) << "Down moves within the submenu";

    QTest::keyClick(window->windowHandle(), GetParam().key);
    flush();
    EXPECT_FALSE(item->subMenu()) << "the submenu is closed";
    EXPECT_EQ(window->focusWidget(), item) << "the keys are back on the entry";
    ASSERT_TRUE(owner->isOpen()) << "the menu stays";
    // The same key that closed only the submenu in the Escape case now closes the menu, because
    // the focus has moved back to the entry.
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    flush();
    EXPECT_FALSE(owner->isOpen()) << "Escape on the entry closes the menu";
}

INSTANTIATE_TEST_SUITE_P(Keys, SubmenuKeyBack,
                         ::testing::Values(SubmenuBackCase{"Escape", Qt::Key_Escape},
                                           SubmenuBackCase{"Left", Qt::Key_Left},
                                           SubmenuBackCase{"Right", Qt::Key_Right}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileMenuTest, TheReviewDownloadMenuKeepsItsFirstEntriesAndLinesUpUnderTheIcon) {
    QString chosen;
    // The two menus differ only in the flag: false offers all three kinds, true leaves 音频 alone.
    auto full = new FileDownloadOverlayMenu([&](const QString& kind) { chosen = kind; }, false, page());
    auto bare = new FileDownloadOverlayMenu([&](const QString& kind) { chosen = kind; }, true, page());
    full->move(900, 40);
    bare->move(900, 300);
    full->show();
    bare->show();
    flush();
    EXPECT_EQ(full->values(), (QStringList{"download_all", "download_audio", "download_doc"}));
    EXPECT_EQ(bare->items(), QStringList{"音频"});
    EXPECT_EQ(bare->values(), QStringList{"download_audio"});

    bare->showOverlay();
    ASSERT_TRUE(bare->panel());
    // The icon is taken as the 24 px square at the control's top left corner, in the root's
    // coordinates like the panel's geometry.
    const QRect icon(bare->mapTo(root, QPoint(0, 0)), QSize(24, 24));
    EXPECT_EQ(bare->panel()->geometry().right(), icon.right());
    // QRect::bottom() is the last row inside the rectangle, so the 1 steps to the true edge before
    // the 4 px gap: an icon from 300 ends at 323 and the panel starts at 328.
    EXPECT_EQ(bare->panel()->geometry().top(), icon.bottom() + 1 + 4);
    QTest::mouseClick(bare->panel()->findChild<HoverMenuItem*>("menuItem_音频"), Qt::LeftButton);
    flush();
    EXPECT_EQ(chosen, "download_audio");
    EXPECT_FALSE(bare->isOpen());
}

TEST_F(FileMenuTest, TheSortDropdownAnnouncesOnceAfterItsFirstFrameAndRepeatsAChoice) {
    std::vector<QString> heard;
    const std::vector<FileTimeDropdownItem> options = {
        {"createTime", "创建时间"}, {"updateTime", "修改时间"}, {"lastOpenTime", "打开时间"}};
    // Index 1 is the initial option, which is why updateTime is the value announced without any
    // click.
    auto dropdown = new FileTimeDropdown([&](const FileTimeDropdownItem& item) { heard.push_back(item.value); },
                                         options, 1, page());
    dropdown->move(600, 200);
    dropdown->show();
    EXPECT_TRUE(heard.empty()) << "not before the first frame";
    flush();
    flush();
    EXPECT_EQ(heard, std::vector<QString>{"updateTime"});
    EXPECT_EQ(dropdown->height(), 37);

    QTest::mouseClick(dropdown, Qt::LeftButton);
    ASSERT_TRUE(dropdown->listLayer());
    EXPECT_EQ(dropdown->arrowImage(), "assets/images/settings/arrow_up.png");
    auto panel = dropdown->listLayer()->findChild<QWidget*>("sortListPanel");
    ASSERT_TRUE(panel);
    // The control is 37 px high, so an offset of 38 leaves one pixel between it and the list.
    EXPECT_EQ(panel->geometry().topLeft(), dropdown->mapTo(root, QPoint(0, 38)));
    EXPECT_EQ(panel->width(), 120);
    QTest::mouseClick(dropdown->listLayer()->findChild<QWidget*>("sortOption_修改时间"), Qt::LeftButton);
    flush();
    EXPECT_EQ(heard, (std::vector<QString>{"updateTime", "updateTime"})) << "the current option again";
    EXPECT_FALSE(dropdown->isOpen());

    // Closing by a tap outside is no choice: the size check at the end still finds two
    // announcements.
    QTest::mouseClick(dropdown, Qt::LeftButton);
    tapAt(QPoint(50, 600));
    EXPECT_FALSE(dropdown->isOpen());
    EXPECT_FALSE(dropdown->listLayer());
    QTest::mouseClick(dropdown, Qt::LeftButton);
    QWidget* list = dropdown->listLayer();
    ASSERT_TRUE(list);
    // A QPointer turns null when its object is destroyed, so it can be tested after the delete,
    // where the raw `list` could not be used.
    QPointer<QWidget> watch(list);
    delete dropdown;  // the list goes with the control
    flush();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
