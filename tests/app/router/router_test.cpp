// The route table, the page frame on every route, navigation with its
// arguments, the overlay on a replaced stack, and the navigation bar's
// items: the file controller's binding, the settings report, the dimmed bar
// and the device popup.

#include <QPainter>
#include <QPointer>

#include "app/components/assets.h"
#include "app/components/dialog_utils.h"
#include "app/components/modal_dialog.h"
#include "app/framework/task.h"
#include "app/models/usb/device_state.h"
#include "app/pages/file/file_logic.h"
#include "app/pages/home/device/device_view.h"
#include "app/pages/home/device/multi_device_dialog.h"
#include "app/pages/home/device/selectable_hover_list_item.h"
#include "app/router/left_button_group.h"
#include "tests/app/router/app_window_fixture.h"
#include "tests/support/theme_contrast.h"
#include "tests/support/usage_events.h"

namespace {

// Expected colour of the margin beside the panel on undimmed routes. For the dimmed ones the frame
// test passes it through dimmed() first.
const QColor kPrimary(0xB8, 0xC0, 0xD2);
// The routes whose pages are built; the others show a placeholder.
const QStringList kBuiltRoutes{"/home",
                               "/file",
                               "/auth",
                               "/register",
                               "/recordTranscribe",
                               "/recordTranslation",
                               "/detailTranscribe",
                               "/detailTranslation",
                               "/settings",
                               "/development"};
const QColor kScaffold(0xEE, 0xF1, 0xF7);

// The layer's red is 0, so red has no second term. For kPrimary (184, 192, 210) this gives 73.6,
// 76.8 + 6 and 84 + 13.2, rounded to (74, 83, 97).
QColor dimmed(const QColor& c) {
    // #000A16 at 60 % over c.
    return QColor(qRound(c.red() * 0.4), qRound(c.green() * 0.4 + 0x0A * 0.6), qRound(c.blue() * 0.4 + 0x16 * 0.6));
}

// Compares channel by channel with a tolerance of 2, so that rounding in the painted blend does
// not fail a test. Alpha is not compared.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

// Only the path, name and serial number differ between test recorders. Battery and storage are
// fixed at 64 and at 1024 used of 2048, so a test can tell devices apart by sn alone.
usb::DeviceInfo recorder(const std::string& path, const std::string& name, const std::string& sn) {
    usb::DeviceInfo d;
    d.path = path;
    d.name = name;
    d.sn = sn;
    d.useBattery = 64;
    d.storageTotal = 2048;
    d.storageUsed = 1024;
    return d;
}

}  // namespace

// The vector comparison fixes the names, their number and their order at once, so adding or moving
// a route means changing this list too.
TEST(AppPagesTest, TheTableHoldsTheTenRoutesInOrderAndTheBuiltPagesHaveTheirs) {
    const std::vector<QString> expected{"/auth",
                                        "/register",
                                        "/home",
                                        "/file",
                                        "/settings",
                                        "/development",
                                        "/detailTranscribe",
                                        "/detailTranslation",
                                        "/recordTranscribe",
                                        "/recordTranslation"};
    EXPECT_EQ(AppPages::names(), expected);
    // The comparison works both ways: a page built for a route missing from kBuiltRoutes fails
    // here, and so does a listed route without a page.
    for (const CustomGetPage& page : AppPages::routes())
        EXPECT_EQ(bool(page.page), kBuiltRoutes.contains(page.name)) << page.name.toStdString();
    EXPECT_EQ(AppPages::find("/privacy"), nullptr);
}

// One row of the frame table. A bare frame has neither bar nor panel, so its test returns before
// selected is read; dimmed is checked for both kinds.
struct FrameCase {
    const char* route;
    bool bare;
    bool dimmed;
    const char* selected;  // the navigation item shown as selected, "" for none
};

// AppWindowTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class FrameTableTest : public AppWindowTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTableTest, EachRouteGetsItsFrame) {
    const FrameCase c = GetParam();
    // A failed ASSERT inside open() leaves open() but not this test. The check of the frame's own
    // route below is what notices that another page is still shown.
    open(c.route);
    PageFrame* f = frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->route(), c.route);
    EXPECT_EQ(f->isBare(), c.bare);
    EXPECT_EQ(f->isDimmed(), c.dimmed);
    EXPECT_EQ(f->findChild<WindowsBar*>()->height(), 0);
    ASSERT_NE(f->page(), nullptr);
    if (!kBuiltRoutes.contains(c.route)) {
        EXPECT_FALSE(logLines(QString(c.route) + " has no page yet").isEmpty());
    }

    // The margin at the bottom right shows the background behind the panel.
    const QColor corner = f->grab().toImage().pixelColor(f->width() - 3, f->height() - 3);
    // From here bare and panelled frames part: a bare one must have no bar and no panel, and the
    // checks after this block would dereference both.
    if (c.bare) {
        EXPECT_EQ(f->navigationBar(), nullptr);
        EXPECT_EQ(f->panel(), nullptr);
        // The account screens' background picture covers the whole frame.
        if (!f->page()->findChild<QWidget*>("authBackground")) {
            EXPECT_TRUE(near(corner, kScaffold)) << corner.name().toStdString();
        }
        return;
    }
    LeftButtonGroup* bar = f->navigationBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(f->panel(), nullptr);
    EXPECT_EQ(bar->width(), PageFrame::kBarWidth);
    EXPECT_EQ(bar->height(), f->height());
    // The panel starts after the 72 px bar and leaves 8 px free on the right and at the bottom. In
    // a frame of 1100 × 636 that is 1020 × 628 at (72, 0), so the corner pixel sampled above, 3 px
    // in from both edges, lies in the margin.
    EXPECT_EQ(f->panel()->geometry(), QRect(72, 0, f->width() - 72 - 8, f->height() - 8));
    EXPECT_EQ(bar->isDimmed(), c.dimmed);
    EXPECT_TRUE(near(corner, c.dimmed ? dimmed(kPrimary) : kPrimary)) << corner.name().toStdString();
    // An empty selected matches none of the four names, so on such a route every item has to be
    // unselected.
    for (const char* item : {"home", "file", "settings", "device"})
        EXPECT_EQ(bar->item(item)->isSelected(), QString(item) == c.selected) << item;
}

// The generator builds the test name from the route without its leading slash, because a slash is
// not allowed in a test name: "/auth" becomes "auth".
INSTANTIATE_TEST_SUITE_P(Routes, FrameTableTest,
                         ::testing::Values(FrameCase{"/auth", true, false, ""}, FrameCase{"/register", true, false, ""},
                                           FrameCase{"/home", false, false, "home"},
                                           FrameCase{"/file", false, false, "file"},
                                           FrameCase{"/settings", false, false, "settings"},
                                           FrameCase{"/development", false, false, ""},
                                           FrameCase{"/detailTranscribe", false, true, "file"},
                                           FrameCase{"/detailTranslation", false, true, "file"},
                                           FrameCase{"/recordTranscribe", false, true, "home"},
                                           FrameCase{"/recordTranslation", false, true, "home"}),
                         [](const auto& info) { return std::string(info.param.route + 1); });

class RouterTest : public AppWindowTest {};

TEST_F(RouterTest, PushAndBackKeepThePageBeneathAndTheArguments) {
    router().replaceAll("/auth", 1);
    flush();
    // A QPointer turns null when its widget is destroyed, so after back() the test can tell a kept
    // frame from one that was built anew.
    QPointer<QWidget> signIn = view->currentFrame();
    ASSERT_TRUE(router().push("/register", 2));
    flush();
    EXPECT_EQ(router().currentArgument(), QVariant(2));
    // Both entries keep a frame while the second is on top; after back() the count has to fall to
    // one again.
    EXPECT_EQ(view->frameCount(), 2u);
    EXPECT_NE(view->currentFrame(), signIn.data());

    ASSERT_TRUE(router().back());
    flush();
    EXPECT_EQ(router().currentName(), "/auth");
    EXPECT_EQ(router().currentArgument(), QVariant(1));
    ASSERT_FALSE(signIn.isNull());
    EXPECT_EQ(view->currentFrame(), signIn.data());
    EXPECT_EQ(view->frameCount(), 1u);
    // The last entry cannot be popped. back() reports this with false, and the name check further
    // down shows that "/auth" is still current.
    EXPECT_FALSE(router().back());

    EXPECT_FALSE(router().replace("/nowhere"));
    EXPECT_EQ(router().currentName(), "/auth");
}

TEST_F(RouterTest, ReplacingTheStackClosesOpenDialogsAndPopups) {
    open("/home");
    QPointer<ModalDialog> dialog = DialogUtils::showUsbBreakDialog(root, [] {});
    // The coroutine and the test share ownership of the result, so the place it writes to still
    // exists if the dialog finishes after this function has returned.
    auto answer = std::make_shared<std::optional<bool>>();
    // Dialog and result are passed as parameters, not captured. A coroutine copies its parameters
    // into its own frame, while captures would live in the lambda object, a temporary that is gone
    // after this statement.
    fw::startTask(
        [](QPointer<ModalDialog> d, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            *out = co_await ModalDialog::resultOf(d);
        }(dialog, answer),
        "test");
    ASSERT_FALSE(dialog.isNull());

    ASSERT_TRUE(router().push("/settings"));
    flush();
    EXPECT_FALSE(dialog.isNull()) << "a push keeps what is open";

    // open() goes through replaceAll, unlike the push above, and that is what must close the
    // dialog.
    open("/file");
    EXPECT_TRUE(dialog.isNull());
    // The waiting task may resume some turns of the event loop later, so the result is polled.
    // Having a value shows that the wait ended at all; the value false shows that closing this way
    // is not a confirmation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, 2000));
    EXPECT_FALSE(**answer);
}

TEST_F(RouterTest, TheFileItemBindsOneControllerToTheFileRoute) {
    open("/home");
    clickThrough(frame()->navigationBar()->item("file")->square());
    // The route is polled because the change need not be finished when the click returns. The
    // flush afterwards lets the view settle before the frame is read again.
    ASSERT_TRUE(QTest::qWaitFor([] { return router().currentName() == "/file"; }, 2000));
    flush();
    QPointer<FileLogic> logic = fw::Registry::instance().find<FileLogic>();
    ASSERT_FALSE(logic.isNull()) << "it outlives the home route it was registered from";
    EXPECT_FALSE(logic->isClosed());
    // The entry's id tells a kept "/file" entry from a new one of the same name, which
    // currentName() could not.
    const int fileEntry = router().current()->id;

    // A second tap while the library is shown: the same controller and page.
    QPointer<QWidget> page = view->currentFrame();
    clickThrough(frame()->navigationBar()->item("file")->square());
    // Nothing is expected to happen, so there is no condition to poll. The pause gives a late
    // second navigation time to show up before the ids are compared.
    QTest::qWait(50);
    flush();
    EXPECT_EQ(fw::Registry::instance().find<FileLogic>(), logic.data());
    EXPECT_EQ(router().current()->id, fileEntry);
    EXPECT_EQ(view->currentFrame(), page.data());

    // It is the "/file" route's: leaving the route releases it.
    clickThrough(frame()->navigationBar()->item("home")->square());
    flush();
    EXPECT_EQ(router().currentName(), "/home");
    EXPECT_TRUE(logic.isNull());
    EXPECT_EQ(fw::Registry::instance().find<FileLogic>(), nullptr);
}

TEST_F(RouterTest, TheSettingsItemChangesTheRouteThenReports) {
    // Created before the first click, so the list of ids below covers the whole walk from home to
    // settings.
    UsageEvents usage;
    open("/home");
    clickThrough(frame()->navigationBar()->item("home")->square());
    flush();
    clickThrough(frame()->navigationBar()->item("file")->square());
    ASSERT_TRUE(QTest::qWaitFor([] { return router().currentName() == "/file"; }, 2000));
    flush();
    // Home sends nothing; the library's sort control applies the stored
    // sort field once, which reports it.
    EXPECT_EQ(usage.ids(), std::vector<std::string>{"FD2506003002"});

    clickThrough(frame()->navigationBar()->item("settings")->square());
    flush();
    EXPECT_EQ(router().currentName(), "/settings");
    EXPECT_TRUE(frame()->navigationBar()->item("settings")->isSelected());
    const auto events = usage.events();
    // Fatal, because events[1] is read next. Entry 0 is the sort report from the visit to the
    // library, entry 1 the one the settings click adds.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].id, "FD2508001001");
    EXPECT_EQ(events[1].udmap["account"], UsageEvents::kPhone);
}

TEST_F(RouterTest, TheDimmedBarTakesNoInput) {
    for (const char* route : {"/recordTranscribe", "/detailTranslation"}) {
        open(route);
        const int entry = router().current()->id;
        for (const char* item : {"home", "file", "settings", "device"}) {
            NavIcon* icon = frame()->navigationBar()->item(item);
            // The centre of the square in root coordinates. The same point serves for the hit
            // test, the click and the hover, so all three meet whatever covers the item there.
            const QPoint at = icon->square()->mapTo(root, icon->square()->rect().center());
            EXPECT_EQ(topmostAt(at)->objectName(), "dimLayer") << route << " " << item;
            clickThrough(icon->square());
            enter(topmostAt(at));
            QTest::qWait(20);
            flush();
            EXPECT_EQ(router().current()->id, entry) << route << " " << item;
            // The enter event went to the covering layer, so the picture must still be the one
            // without hover, whether or not the item is selected.
            EXPECT_EQ(icon->picture(), navIconPicture(item, icon->isSelected(), false));
        }
    }
}

TEST_F(RouterTest, TheKeyboardNeverReachesTheDimmedBar) {
    open("/home");
    // A control on an undimmed route: without it, the checks below would also pass if the items
    // were disabled everywhere.
    EXPECT_TRUE(frame()->navigationBar()->item("file")->isEnabled()) << "only the dimmed bar is shut";
    for (const char* route : {"/recordTranscribe", "/detailTranscribe"}) {
        open(route);
        const int entry = router().current()->id;
        LeftButtonGroup* bar = frame()->navigationBar();
        for (const char* item : {"home", "file", "settings", "device"}) {
            NavIcon* icon = bar->item(item);
            // Neither the item nor its square can be given the focus.
            icon->setFocus();
            icon->square()->setFocus();
            // The focus may be nowhere at all or on a widget outside the bar; both are fine. Only
            // a focus widget inside the bar fails, hence the null test before isAncestorOf.
            QWidget* focus = window->focusWidget();
            EXPECT_FALSE(focus && bar->isAncestorOf(focus)) << route << " " << item;
            // The keys are sent to the square directly, without regard to focus, so this covers
            // the case that the focus checks above leave open.
            for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(icon->square(), key);
            flush();
            EXPECT_EQ(router().current()->id, entry) << route << " " << item;
        }
    }
}

TEST_F(RouterTest, NavigationPicturesFollowSelectionAndHover) {
    // The two marks in the file name are independent: "_hover" for the pointer and "_y" for the
    // selection, in that order when both apply.
    EXPECT_EQ(navIconPicture("home", true, false), "assets/icons/navigation/home_y.svg");
    EXPECT_EQ(navIconPicture("home", true, true), "assets/icons/navigation/home_hover_y.svg");
    EXPECT_EQ(navIconPicture("file", false, false), "assets/icons/navigation/file.svg");
    EXPECT_EQ(navIconPicture("file", false, true), "assets/icons/navigation/file_hover.svg");

    open("/home");
    NavIcon* file = frame()->navigationBar()->item("file");
    // Enter and leave events are sent by hand, so the result does not depend on where the real
    // pointer is.
    enter(file->square());
    EXPECT_EQ(file->picture(), "assets/icons/navigation/file_hover.svg");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(file->square(), &leave);
    EXPECT_EQ(file->picture(), "assets/icons/navigation/file.svg");
}

// The bar is the theme's primary colour, pale in the light theme and
// near-black in the dark one; an item that is not selected has no square of
// its own behind its lines, so they must stand out from both.
TEST(NavIconPictureTest, UnselectedItemsStandOutFromTheBarOnBothThemes) {
    // This test has no window fixture, so it has to build the theme itself before asking for its
    // two variants.
    ThemeUtil::buildTheme();
    const auto [light, dark] = ThemeUtil::getThemeData();
    for (const QColor& bar : {light.primary, dark.primary})
        for (const char* item : {"home", "file", "settings", "device"})
            for (bool hovered : {false, true}) {
                QImage square(32, 32, QImage::Format_RGB32);
                square.fill(bar);
                QPainter p(&square);
                p.setRenderHint(QPainter::Antialiasing);
                // The picture is laid out 32 wide and 54 high, but the image has 32 rows, so
                // whatever falls below row 31 is clipped and does not count towards the contrast.
                Assets::paint(p, navIconPicture(item, false, hovered), QRectF(0, 0, 32, 54));
                // Painting is finished before the pixels are read.
                p.end();
                EXPECT_GE(strongestContrast(square, bar), 3.0)
                    << item << (hovered ? " hovered" : "") << " on " << bar.name().toStdString();
            }
}

// With 20 and 32 the turning point is 312, which is 260 beyond their sum of 52. Exactly 312 still
// opens to the right; one pixel less switches to the left.
TEST(DevicePopupPositionTest, LeftOnlyWhenThePopupWouldPassTheRightEdge) {
    EXPECT_EQ(devicePopupPositionFor(20, 32, 1100), DevicePopupPosition::rightBottom);
    EXPECT_EQ(devicePopupPositionFor(20, 32, 312), DevicePopupPosition::rightBottom);
    EXPECT_EQ(devicePopupPositionFor(20, 32, 311), DevicePopupPosition::left);
}

class NavDeviceTest : public AppWindowTest {
protected:
    // The registry takes ownership and state is only a borrowed pointer, valid until the base
    // TearDown clears the registry. The entry is permanent, so replacing the route stack in open()
    // does not release it.
    void SetUp() override {
        AppWindowTest::SetUp();
        state = fw::Registry::instance().putPermanent(std::make_unique<DeviceState>());
    }
    UsageEvents usage;
    // Clicks the device item through whatever covers it and returns the first device popup on the
    // overlay layer, or null when none opened.
    DeviceView* tapDevice() {
        clickThrough(frame()->navigationBar()->item("device")->square());
        flush();
        auto views = overlayEntries<DeviceView>();
        return views.empty() ? nullptr : views.front();
    }
    DeviceState* state = nullptr;
};

// The state object is registered but has received no device list, which is the case under test.
TEST_F(NavDeviceTest, TheDeviceItemDoesNothingWithoutARecorder) {
    open("/home");
    EXPECT_EQ(tapDevice(), nullptr);
}

TEST_F(NavDeviceTest, ThePopupOpensBesideTheItemAndItsSwitchSelectsAnotherRecorder) {
    state->updateDeviceList({recorder("/dev/sim-a", "Ostra A", "SN-A"), recorder("/dev/sim-b", "Ostra B", "SN-B")});
    open("/home");
    // This local hides the fixture's route view of the same name; frame() still uses the member.
    DeviceView* view = tapDevice();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->popup(), nullptr);
    NavIcon* item = frame()->navigationBar()->item("device");
    const QPoint corner = item->mapTo(root, QPoint(0, 0));
    EXPECT_EQ(view->spec().position, DevicePopupPosition::rightBottom);
    EXPECT_EQ(view->spec().anchorOffset, corner - QPoint(0, 20));
    EXPECT_EQ(view->spec().device.sn, "SN-A") << "nothing selected: the first recorder";
    QWidget* card = view->popup()->findChild<QWidget*>("devicePopup");
    // The card stands 18 px to the right of the item. Its top is 278 above the anchor's y plus the
    // item's height, and it is 278 high, so its bottom edge ends 20 px above the bottom of the
    // item.
    EXPECT_EQ(card->geometry(),
              QRect(corner.x() + item->width() + 18, corner.y() - 20 + item->height() - 278, 268, 278));

    QWidget* link = card->findChild<QWidget*>("popupSwitchLink");
    ASSERT_NE(link, nullptr);
    // The link is active here with two recorders in the list, so there is another one to switch
    // to.
    EXPECT_TRUE(link->property("active").toBool());
    click(link);
    flush();
    auto dialogs = overlayEntries<ModalDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(overlayEntries<DeviceView>().empty()) << "the popup gives way to the dialog";
    auto content = qobject_cast<MultiDeviceDialogContent*>(dialogs.front()->content());
    ASSERT_NE(content, nullptr);
    // Index 1 is the second recorder passed in above. It is highlighted first and then confirmed,
    // and the selection is read after both steps.
    content->highlight(content->devices()[1]);
    content->confirm();
    flush();
    EXPECT_EQ(state->selectedDevice()->sn, "SN-B");
    // Exactly one line: a switch that ran twice would leave the right recorder selected and be
    // seen only here.
    EXPECT_EQ(logLines("DeviceView: 切换到设备: Ostra B").size(), 1);
}
