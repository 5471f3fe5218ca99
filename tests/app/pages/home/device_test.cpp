// The device popup, the switch dialog and the home device card: where the
// popup goes, what its rows and bars show, the refresh against a simulated
// recorder, and the switch with its usage events.

#include <QAccessible>
#include <QLabel>

#include "app/components/buttons.h"
#include "app/components/modal_dialog.h"
#include "app/components/overlay_layer.h"
#include "app/config/style/home_style.h"
#include "app/l10n/app_localizations.h"
#include "app/pages/home/device/device_details.h"
#include "app/pages/home/device/device_info_card.h"
#include "app/pages/home/device/device_view.h"
#include "app/pages/home/device/multi_device_dialog.h"
#include "app/pages/home/device/selectable_hover_list_item.h"
#include "app/pages/home/home_page.h"
#include "app/services/usb/usb_service.h"
#include "tests/app/router/app_window_fixture.h"
#include "tests/app/services/usb/usb_link_fixture.h"
#include "tests/support/usage_events.h"

using namespace std::chrono_literals;

namespace {

// Builds a recorder as the device list holds it. Storage figures are in megabytes, so the default
// 1024 of 2048 reads "1.00 GB / 2.00 GB". The version is the same for each recorder built here;
// tests tell recorders apart by serial number, name and path.
usb::DeviceInfo recorder(const std::string& path, const std::string& name, const std::string& sn, int64_t battery = 64,
                         int64_t used = 1024, int64_t total = 2048) {
    usb::DeviceInfo d;
    d.path = path;
    d.name = name;
    d.sn = sn;
    d.version = "1.2.3";
    d.useBattery = battery;
    d.storageUsed = used;
    d.storageTotal = total;
    return d;
}

// Reads the text a named descendant shows: a QLabel's own text, or else the "text" property of a
// widget that draws its text itself. The name must exist under `in`, since the second lookup is
// dereferenced without a null check; a mistyped name crashes the test instead of failing it.
QString labelText(QWidget* in, const char* name) {
    if (auto label = in->findChild<QLabel*>(name)) return label->text();
    return in->findChild<QWidget*>(name)->property("text").toString();
}

}  // namespace

// One placement: the anchor's top left and size and the window's size go in, the popup's top left
// comes out. The popup's own size is not part of a case, because it is the same 268 x 278 in all
// of them.
struct PlacementCase {
    const char* name;
    DevicePopupPosition position;
    QPoint anchor;
    QSize anchorSize;
    QSize window;
    QPoint expected;
};

class PopupPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PopupPlacementTest, PlacesThePopupBesideItsAnchorInsideTheWindow) {
    const PlacementCase c = GetParam();
    EXPECT_EQ(devicePopupGeometry(c.position, c.anchor, c.anchorSize, c.window), QRect(c.expected, QSize(268, 278)));
}

// The sums behind the table: rightBottom gives x = 20 + 32 + 18 = 70 and y = 562 + 54 - 278 = 338.
// An anchor at 600 would give y 376 and a bottom of 654, past 624, hence 636 - 290 = 346. In a
// window 250 high that rule gives -40, so the top margin of 12 wins. At the right edge x stops at
// 1100 - 268 - 12 = 820. On the left, x = 900 - 18 - 268 = 614, and an anchor at 100 would give
// -186, so 12.
INSTANTIATE_TEST_SUITE_P(
    Table, PopupPlacementTest,
    ::testing::Values(
        // The navigation bar's device item: bottoms aligned, 18 to the right.
        PlacementCase{"rightBottom", DevicePopupPosition::rightBottom, {20, 562}, {32, 54}, {1100, 636}, {70, 338}},
        // Its bottom would come within 12 of the window's bottom: moved up to H - 290.
        PlacementCase{
            "movedUpNearTheBottom", DevicePopupPosition::rightBottom, {20, 600}, {32, 54}, {1100, 636}, {70, 346}},
        PlacementCase{"neverAbove12", DevicePopupPosition::rightBottom, {20, 240}, {32, 54}, {1100, 250}, {70, 12}},
        PlacementCase{
            "keptFromTheRightEdge", DevicePopupPosition::rightBottom, {1000, 300}, {32, 54}, {1100, 636}, {820, 76}},
        // The home card: 18 below an anchor 10 above the strip, so 8 below it.
        PlacementCase{"bottomRight", DevicePopupPosition::bottomRight, {100, 80}, {0, 36}, {1100, 636}, {100, 134}},
        PlacementCase{"left", DevicePopupPosition::left, {900, 300}, {32, 54}, {1100, 636}, {614, 76}},
        PlacementCase{
            "leftKeptFromTheLeftEdge", DevicePopupPosition::left, {100, 300}, {32, 54}, {1100, 636}, {12, 76}}),
    [](const auto& info) { return std::string(info.param.name); });

// One row serves both kinds of bar, and the sign of `total` picks which: below zero it is a
// battery, zero and above a storage bar. Zero therefore stays a storage case, which the rows with
// no capacity rely on.
struct BarCase {
    const char* name;
    int64_t used;
    int64_t total;  // < 0: a battery of `used` percent
    QColor color;
    double fill;
    // Compared for storage rows that give one; an empty string skips the check. It must not be
    // null, as its first character is read.
    const char* text;
};

class BarColourTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(BarColourTest, ColourFillAndText) {
    const BarCase c = GetParam();
    // Battery rows end here, so their text field is not looked at.
    if (c.total < 0) {
        EXPECT_EQ(batteryBarColor(c.used), c.color);
        EXPECT_DOUBLE_EQ(batteryFill(c.used), c.fill);
        return;
    }
    EXPECT_EQ(storageBarColor(c.used, c.total), c.color);
    EXPECT_DOUBLE_EQ(storageFill(c.used, c.total), c.fill);
    if (*c.text) {
        EXPECT_EQ(storageText(c.used, c.total), c.text);
    }
}

// The rows sit on both sides of each threshold. A battery is green from 20, orange from 10 to 19
// and red below. Storage is blue up to and including 80 %, orange above it (801 of 1000) and red
// once full; 1200 of 1000 is capped at a fill of 1.0. A total of zero gives an empty blue bar, not
// a division by zero. The text still says MB at 1000 and changes to GB at 1024.
INSTANTIATE_TEST_SUITE_P(
    Table, BarColourTest,
    ::testing::Values(BarCase{"battery100", 100, -1, home_style::kDeviceGreen, 1.0, ""},
                      BarCase{"battery20", 20, -1, home_style::kDeviceGreen, 0.2, ""},
                      BarCase{"battery19", 19, -1, home_style::kDeviceOrange, 0.19, ""},
                      BarCase{"battery10", 10, -1, home_style::kDeviceOrange, 0.1, ""},
                      BarCase{"battery9", 9, -1, home_style::kDeviceRed, 0.09, ""},
                      BarCase{"batteryUnknown", 0, -1, home_style::kDeviceRed, 0.0, ""},
                      BarCase{"storage80", 800, 1000, home_style::kDeviceBlue, 0.8, "800.00 MB / 1000.00 MB"},
                      BarCase{"storageAbove80", 801, 1000, home_style::kDeviceOrange, 0.801, ""},
                      BarCase{"storageFull", 1000, 1000, home_style::kDeviceRed, 1.0, ""},
                      BarCase{"storageOverfull", 1200, 1000, home_style::kDeviceRed, 1.0, ""},
                      BarCase{"storageGigabytes", 1024, 2048, home_style::kDeviceBlue, 0.5, "1.00 GB / 2.00 GB"},
                      BarCase{"storageZeroTotal", 0, 0, home_style::kDeviceBlue, 0.0, "0.00 MB / 0.00 MB"},
                      BarCase{"storageUsedOfZero", 5, 0, home_style::kDeviceBlue, 0.0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The application window with a device state of its own. Tests change the state through
// updateDeviceList and updateSelectedDevice, act on the widgets, then read back the overlay
// entries, the state and the usage events.
class DeviceScreensTest : public AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        // The registry takes ownership; `state` is a borrowed pointer and must be set again by a
        // test that removes the registered state.
        state = fw::Registry::instance().putPermanent(std::make_unique<DeviceState>());
    }
    // Opens the popup as an anchored overlay entry and lets it settle. A switch made through it is
    // written to the shared state. Closing destroys the view, so callers that close it, or check
    // that it stayed open, hold the result in a QPointer.
    DeviceView* showPopup(const usb::DeviceInfo& device, bool showSwitch) {
        DeviceView::Spec spec;
        spec.devices = state->deviceList();
        spec.device = device;
        spec.anchorOffset = {20, 542};
        spec.anchorSize = {32, 54};
        spec.showSwitch = showSwitch;
        spec.onSwitch = [this](const usb::DeviceInfo& d) { state->updateSelectedDevice(d); };
        DeviceView* view = DeviceView::show(spec, root);
        flush();
        return view;
    }
    // Looks for the switch dialog among the overlay's entries anew on each call, so null doubles
    // as the check that it is closed. The first modal dialog decides: if its content is of another
    // type the result is null as well.
    MultiDeviceDialogContent* dialog() const {
        for (QWidget* w : layer->entries())
            if (auto d = qobject_cast<ModalDialog*>(w)) return qobject_cast<MultiDeviceDialogContent*>(d->content());
        return nullptr;
    }
    // Texts of the toasts now in the overlay, in the order of its entries.
    std::vector<QString> toasts() const {
        std::vector<QString> out;
        for (QWidget* w : layer->entries())
            if (w->objectName() == "toast") out.push_back(w->property("text").toString());
        return out;
    }

    // Gathers events over a whole test without being reset, so later checks count on top of
    // earlier ones.
    UsageEvents usage;
    DeviceState* state = nullptr;
};

TEST_F(DeviceScreensTest, ThePopupShowsTheRecorderAndATapClosesIt) {
    // The values sit on the thresholds: 19 % is the highest orange battery, and 800 of 1000 is
    // exactly 80 %, still blue.
    state->updateDeviceList({recorder("/dev/sim-a", "Ostra A", "SN-A", 19, 800, 1000)});
    QPointer<DeviceView> view = showPopup(state->deviceList().front(), false);
    ASSERT_FALSE(view.isNull());
    QWidget* popup = view->popup();
    ASSERT_NE(popup, nullptr);
    // popup() is the entry that fills the window; the visible card is its child "devicePopup",
    // which is what gets clicked below.
    EXPECT_EQ(popup->geometry(), root->rect()) << "the entry covers the window";
    EXPECT_EQ(labelText(popup, "popupName"), "Ostra A");
    EXPECT_EQ(labelText(popup, "batteryText"), "电量：19%");
    EXPECT_EQ(labelText(popup, "storageText"), "存储：800.00 MB / 1000.00 MB");
    EXPECT_EQ(labelText(popup, "snText"), "SN号：SN-A");
    EXPECT_EQ(labelText(popup, "versionText"), "软件版本：1.2.3");
    auto battery = popup->findChild<UsageBar*>("batteryBar");
    EXPECT_EQ(battery->width(), 236);
    EXPECT_EQ(battery->color(), home_style::kDeviceOrange);
    EXPECT_DOUBLE_EQ(battery->fill(), 0.19);
    EXPECT_EQ(popup->findChild<UsageBar*>("storageBar")->color(), home_style::kDeviceBlue);
    EXPECT_EQ(popup->findChild<QWidget*>("popupSwitchLink"), nullptr) << "no switch link when not offered";

    // A tap on the card itself closes it, as a tap anywhere does.
    click(popup->findChild<QWidget*>("devicePopup"), {30, 200});
    flush();
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(overlayEntries<DeviceView>().empty());
    EXPECT_TRUE(usage.events().empty());
}

TEST_F(DeviceScreensTest, WithOneRecorderThePaleSwitchLinkDoesNothing) {
    state->updateDeviceList({recorder("/dev/sim-a", "Ostra A", "SN-A")});
    QPointer<DeviceView> view = showPopup(state->deviceList().front(), true);
    QWidget* link = view->popup()->findChild<QWidget*>("popupSwitchLink");
    ASSERT_NE(link, nullptr);
    // The link is there because it was asked for, but a single recorder leaves it inactive. A
    // click on it is swallowed: it neither opens the dialog nor closes the popup, unlike a tap
    // elsewhere on the card.
    EXPECT_FALSE(link->property("active").toBool());
    click(link);
    flush();
    EXPECT_FALSE(view.isNull()) << "the popup stays open";
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(usage.events().empty());
}

// The popup's switch link to a keyboard and a reader: named for what it
// switches; with two recorders a Tab stop that Enter presses (the switch
// dialog opens), with one none.
TEST_F(DeviceScreensTest, TheSwitchLinkIsNamedAndATabStopOnlyWhenItActs) {
    for (const bool two : {false, true}) {
        SCOPED_TRACE(two ? "two recorders" : "one recorder");
        std::vector<usb::DeviceInfo> devices{recorder("/dev/sim-a", "Ostra A", "SN-A")};
        if (two) devices.push_back(recorder("/dev/sim-b", "Ostra B", "SN-B"));
        state->updateDeviceList(devices);
        QPointer<DeviceView> view = showPopup(state->deviceList().front(), true);
        ASSERT_FALSE(view.isNull());
        QWidget* link = view->popup()->findChild<QWidget*>("popupSwitchLink");
        ASSERT_NE(link, nullptr);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(link);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Link);
        EXPECT_EQ(iface->text(QAccessible::Name), AppLocalizations::current().switchRecorder());
        EXPECT_EQ(link->focusPolicy() != Qt::NoFocus, two);
        // The key goes straight to the link whether or not it has focus, so the round with one
        // recorder proves that the link itself ignores Enter, not merely that Tab cannot reach it.
        QTest::keyClick(link, Qt::Key_Return);
        flush();
        EXPECT_EQ(dialog() != nullptr, two) << "Enter presses it only when it acts";
        // Clears this round's popup and dialog; otherwise dialog() could find a leftover in the
        // next round.
        layer->closeAll();
        flush();
    }
}

// Takes the open card through no recorder, one and two. The card follows the state while it is
// shown: updating the list is enough to bring up the icon and to enable the button, with no
// explicit selection and no reopening of the page.
TEST_F(DeviceScreensTest, TheCardOffersSwitchingOnlyWithTwoRecorders) {
    open("/home");
    auto card = frame()->page()->findChild<DeviceInfoCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->infoIcon()->isVisibleTo(card)) << "nothing selected, no information icon";
    EXPECT_FALSE(card->switchButton()->isEnabled());

    state->updateDeviceList({recorder("/dev/sim-a", "Ostra A", "SN-A")});
    EXPECT_TRUE(card->infoIcon()->isVisibleTo(card));
    EXPECT_FALSE(card->switchButton()->isEnabled());
    EXPECT_EQ(card->switchButton()->textColor(), QColor(0x9E, 0x9E, 0x9E, 128));
    click(card->switchButton());
    flush();
    EXPECT_EQ(dialog(), nullptr);

    state->updateDeviceList({recorder("/dev/sim-a", "Ostra A", "SN-A"), recorder("/dev/sim-b", "Ostra B", "SN-B")});
    EXPECT_TRUE(card->switchButton()->isEnabled());
    EXPECT_EQ(card->switchButton()->textColor(), QColor(0x05, 0x71, 0xE7));
    // Checked before the second click, so it shows that the click on the disabled button sent no
    // event either.
    EXPECT_TRUE(usage.events().empty());
    click(card->switchButton());
    flush();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(usage.ids(), std::vector<std::string>{"FD2503002002"});
}

TEST_F(DeviceScreensTest, TheCardsInformationIconOpensThePopupBelowTheStrip) {
    state->updateDeviceList({recorder("/dev/sim-a", "Ostra A", "SN-A"), recorder("/dev/sim-b", "Ostra B", "SN-B")});
    open("/home");
    auto card = frame()->page()->findChild<DeviceInfoCard*>();
    clickThrough(card->infoIcon());
    flush();
    auto views = overlayEntries<DeviceView>();
    ASSERT_EQ(views.size(), 1u);
    const QPoint strip = card->mapTo(root, QPoint(0, 0));
    QWidget* popup = views.front()->popup()->findChild<QWidget*>("devicePopup");
    // The strip is 36 high and the popup starts 8 below it, the same distance as the "bottomRight"
    // placement: 80 + 36 + 18 = 134 for a strip whose top is at 90.
    EXPECT_EQ(popup->pos(), strip + QPoint(0, 36 + 8));
    // No link even with two recorders: the card has a switch button of its own.
    EXPECT_EQ(popup->findChild<QWidget*>("popupSwitchLink"), nullptr);
    EXPECT_EQ(views.front()->shown().sn, "SN-A");
}

TEST_F(DeviceScreensTest, CancelAndTheCloseIconLeaveTheSelection) {
    state->updateDeviceList({recorder("/dev/sim-a", "Ostra A", "SN-A"), recorder("/dev/sim-b", "Ostra B", "SN-B")});
    state->updateSelectedDevice(state->deviceList().front());
    ASSERT_NE(MultiDeviceDialogContent::show(
                  state->deviceList(), [this](const auto& d) { state->updateSelectedDevice(d); }, root),
              nullptr);
    flush();
    MultiDeviceDialogContent* content = dialog();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->size(), QSize(536, 480));
    auto rows = content->findChildren<SelectableHoverListItem*>();
    // The rows are taken in the order they were created, which is the order of the device list;
    // the indexes below depend on it.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0]->isSelected());
    EXPECT_FALSE(rows[1]->isSelected());
    EXPECT_EQ(rows[0]->size(), QSize(208, 28));
    EXPECT_EQ(rows[0]->targetBackground(), QColor(0xE8, 0xF4, 0xFF));

    // A click on a row moves the highlight and the details beside it, not the selection. That is
    // why the state still holds SN-A after Cancel, although SN-B was highlighted.
    click(rows[1]);
    flush();
    EXPECT_EQ(content->highlighted()->sn, "SN-B");
    EXPECT_EQ(labelText(content, "detailsName"), "Ostra B");
    click(content->findChild<QWidget*>("switchCancel"));
    flush();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(state->selectedDevice()->sn, "SN-A");
    EXPECT_EQ(usage.ids(), std::vector<std::string>{"FD2503002005"});

    // The close icon and a tap outside send nothing.
    MultiDeviceDialogContent::show(state->deviceList(), {}, root);
    flush();
    click(dialog()->findChild<QWidget*>("closeIcon"));
    flush();
    EXPECT_EQ(dialog(), nullptr);
    ModalDialog* outside = MultiDeviceDialogContent::show(state->deviceList(), {}, root);
    flush();
    // A point in the corner of the dialog's overlay entry, away from the 536 x 480 content in it.
    click(outside, {5, 5});
    flush();
    EXPECT_EQ(dialog(), nullptr);
    // Still the one event from Cancel.
    EXPECT_EQ(usage.events().size(), 1u);
}

// One long run in four parts: a failed switch, the retry, a plain switch and a failure with
// nothing left. Events pile up across them, so the indexes and counts build on the parts before.
TEST_F(DeviceScreensTest, ConfirmSwitchesAndAGoneRecorderFallsBack) {
    const auto a = recorder("/dev/sim-a", "Ostra A", "SN-A");
    const auto b = recorder("/dev/sim-b", "Ostra B", "SN-B");
    state->updateDeviceList({a, b});
    state->updateSelectedDevice(a);
    std::vector<std::string> switched;
    auto onSwitch = [&](const usb::DeviceInfo& d) {
        switched.push_back(d.sn);
        state->updateSelectedDevice(d);
    };

    // The highlighted recorder is unplugged before Confirm.
    MultiDeviceDialogContent::show(state->deviceList(), onSwitch, root);
    flush();
    MultiDeviceDialogContent* content = dialog();
    content->highlight(b);
    // The dialog was opened with both recorders and keeps B highlighted; Confirm has to notice
    // that the connected list has changed since.
    state->updateDeviceList({a});
    click(content->findChild<QWidget*>("switchConfirm"));
    flush();
    EXPECT_EQ(toasts(), std::vector<QString>{"切换失败"});
    ASSERT_EQ(dialog(), content) << "the dialog stays open";
    EXPECT_TRUE(switched.empty());
    EXPECT_EQ(content->highlighted()->sn, "SN-A") << "the first connected recorder";
    // After the failure the dialog takes the lost recorder as the one switched from, though the
    // state still has A selected. The failure event below was sent with A as `beforeSn`; the
    // retry's event then carries B.
    EXPECT_EQ(content->before()->sn, "SN-B");
    ASSERT_EQ(content->findChildren<SelectableHoverListItem*>().size(), 1u) << "the list is refilled";
    auto events = usage.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, "FD2503002004");
    EXPECT_EQ(events[0].udmap["model"], "os1");
    EXPECT_EQ(events[0].udmap["afterSn"], "SN-A");
    EXPECT_EQ(events[0].udmap["beforeSn"], "SN-A");
    EXPECT_EQ(events[0].udmap["account"], UsageEvents::kPhone);
    EXPECT_EQ(events[0].udmap["reason"], "设备SN-B已被移除");

    // Confirm again: the remaining recorder is switched to.
    click(content->findChild<QWidget*>("switchConfirm"));
    flush();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(switched, std::vector<std::string>{"SN-A"});
    // `events` is a copy, so it has to be fetched again after each action.
    events = usage.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].id, "FD2503002003");
    EXPECT_EQ(events[1].udmap["afterSn"], "SN-A");
    EXPECT_EQ(events[1].udmap["beforeSn"], "SN-B");

    // A plain switch from A to B.
    state->updateDeviceList({a, b});
    MultiDeviceDialogContent::show(state->deviceList(), onSwitch, root);
    // A new dialog starts from the selected recorder again, so `beforeSn` is SN-A here and not the
    // SN-B left over from the failure.
    flush();
    dialog()->highlight(b);
    click(dialog()->findChild<QWidget*>("switchConfirm"));
    flush();
    EXPECT_EQ(state->selectedDevice()->sn, "SN-B");
    events = usage.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].id, "FD2503002003");
    EXPECT_EQ(events[2].udmap["afterSn"], "SN-B");
    EXPECT_EQ(events[2].udmap["beforeSn"], "SN-A");

    // With nothing connected, Confirm after the failure has nothing to do.
    state->updateDeviceList({b});
    state->updateSelectedDevice(b);
    MultiDeviceDialogContent::show(state->deviceList(), onSwitch, root);
    flush();
    content = dialog();
    state->updateDeviceList({});
    // Called directly instead of through the button; the checks that follow need no flush, as
    // confirm() does its work before it returns.
    content->confirm();
    EXPECT_FALSE(content->highlighted().has_value());
    EXPECT_FALSE(content->findChild<QWidget*>("deviceDetails")->isVisibleTo(content));
    content->confirm();
    // Three events from the earlier parts and one from the first confirm; the second confirm, with
    // nothing highlighted, adds none.
    EXPECT_EQ(usage.events().size(), 4u);
    EXPECT_EQ(usage.events()[3].udmap["afterSn"], "");
}

TEST_F(DeviceScreensTest, ThePopupRefreshesFromTheRecorderEveryThreeSeconds) {
    // The state from SetUp has to go first, because the USB link brings its own. Until `state` is
    // set again below it points at the removed object and must not be used.
    fw::Registry::instance().remove<DeviceState>();
    UsbLink link;
    state = link.state;
    UsbService::instance().setDelays({20ms, 10000ms});
    auto sim = link.plug(
        "rec", {.sn = "OS1A0000009", .bleName = "Ostra Sim", .storageTotal = 32000, .storageUsed = 1200, .batCap = 64});
    UsbService::instance().onDeviceChanged(sim->path(), true);
    // The exchange with the simulated recorder takes real time, so it is waited for; advancing the
    // fake clock drives the popup's refresh timer alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->deviceList().size() == 1; }, 10000))
        << link.log.join('\n').toStdString();

    QPointer<DeviceView> view = showPopup(state->deviceList().front(), true);
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(labelText(view->popup(), "batteryText"), "电量：64%");
    // Counts the battery queries the recorder has received since it was plugged in. A command
    // without an "opt" counts as 0 and is passed over.
    auto batteryCommands = [&] {
        size_t n = 0;
        for (const auto& c : sim->commands()) n += c.value("opt", 0) == 62014;
        return n;
    };
    // Both queries must have arrived before the recorder's values change; otherwise the opening
    // refresh could fetch the new ones and the timer would go untested. The count holds at two
    // because the fake clock has not moved.
    ASSERT_TRUE(QTest::qWaitFor([&] { return batteryCommands() == 2; }, 5000))
        << "the attach's and the opening refresh";

    // Both bars should turn orange: 15 % lies between 10 and 19, and 31000 of 32000 is about 97 %,
    // above 80 % but not full.
    sim->setDevice(
        {.sn = "OS1A0000009", .bleName = "Ostra Sim", .storageTotal = 32000, .storageUsed = 31000, .batCap = 15});
    clock.advance(DeviceView::kRefreshMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return labelText(view->popup(), "batteryText") == "电量：15%"; }, 5000));
    EXPECT_EQ(view->popup()->findChild<UsageBar*>("batteryBar")->color(), home_style::kDeviceOrange);
    EXPECT_EQ(view->popup()->findChild<UsageBar*>("storageBar")->color(), home_style::kDeviceOrange);
    EXPECT_EQ(state->deviceList().front().useBattery, 15) << "the refresh lands in the device state";

    view->closePopup();
    flush();
    // Counted after the close, so that a query from the refreshes before it is not taken for a new
    // one.
    const size_t before = batteryCommands();
    clock.advance(3 * DeviceView::kRefreshMs);
    // Real time for a query to reach the recorder, had one been sent; without it the count would
    // be compared too early to show anything.
    QTest::qWait(300);
    EXPECT_EQ(batteryCommands(), before) << "a closed popup refreshes no more";
    EXPECT_TRUE(sim->violations().empty());
}
