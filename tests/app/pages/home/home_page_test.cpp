// The home page: the connect notice and the card area follow the recorders
// that the host's real port monitor reports (simulated recorders plugged
// into a private virtual-ports folder, the channel "native_usb_factory"
// served in this process as the host serves it), its layout, and the
// usage-guide button.

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "app/components/modal_dialog.h"

#include "app/pages/home/device/device_info_card.h"
#include "app/pages/home/home_logic.h"
#include "app/pages/home/home_page.h"
#include "app/services/usb/usb_service.h"
#include "tests/app/pages/home/in_process_host.h"
#include "tests/app/router/app_window_fixture.h"
#include "tests/app/services/usb/usb_link_fixture.h"
#include "tests/support/theme_contrast.h"
#include "tests/support/usage_events.h"

using namespace std::chrono_literals;

// Opens routes in a test window, changes the recorder list or clicks, and then reads the page's
// widgets. Recorders come in two ways: through the in-process host and UsbService, or straight
// from updateDeviceList() on a DeviceState that the test put in the registry before opening the
// page. page() looks the page up again at each call and gives null when there is no frame or
// another page is shown, so a pointer taken from it belongs to the page open at that moment.
class HomePageTest : public AppWindowTest {
protected:
    HomePage* page() const { return frame() ? qobject_cast<HomePage*>(frame()->page()) : nullptr; }
};

TEST_F(HomePageTest, NoticeAndCardsFollowRecordersPluggedAndUnplugged) {
    UsageEvents usage;  // the attach reports go to the loopback simulator
    UsbLink link;
    UsbService::instance().setDelays({20ms, 10000ms});
    InProcessHost host;
    // Plugged before init(), so the monitor has a recorder to report from the start.
    auto first = link.plug("rec1", {.sn = "OS1A0000001", .bleName = "Ostra One"});
    ASSERT_TRUE(awaitTask(UsbService::instance().init())) << "the host's port monitor starts";
    open("/home");
    ASSERT_NE(page(), nullptr);
    // The report arrives through the event loop, so the list is polled for up to 10 seconds, and
    // the link's log is printed if it never comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.state->deviceList().size() == 1; }, 10000))
        << link.log.join('\n').toStdString();
    EXPECT_TRUE(page()->showsCards()) << "a recorder present at start shows the cards";
    EXPECT_EQ(link.state->selectedDevice()->sn, "OS1A0000001");

    first->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->showsCards(); }, 10000));
    EXPECT_TRUE(link.state->deviceList().empty());

    auto second = link.plug("rec2", {.sn = "OS1A0000002", .bleName = "Ostra Two"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->showsCards(); }, 10000)) << link.log.join('\n').toStdString();
    // rec1 returns while rec2 is listed, which makes rec1 the newcomer. The selection check below
    // can then tell keeping the old choice from taking the latest arrival.
    ASSERT_TRUE(first->replug());
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.state->deviceList().size() == 2; }, 10000));
    auto card = page()->findChild<DeviceInfoCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->switchButton()->isEnabled()) << "two recorders: switching is possible";
    EXPECT_EQ(link.state->selectedDevice()->sn, "OS1A0000002") << "a second recorder does not move the selection";

    // Removing the selected recorder moves the selection to the one that is left, and with one
    // recorder there is nothing to switch to. The same card pointer is read again, so the card has
    // to survive the change of the list.
    second->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.state->deviceList().size() == 1; }, 10000));
    EXPECT_TRUE(page()->showsCards());
    EXPECT_FALSE(card->switchButton()->isEnabled());
    EXPECT_EQ(link.state->selectedDevice()->sn, "OS1A0000001");
    first->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->showsCards(); }, 10000));
    // The channel is shut down here, before InProcessHost's destructor unbinds the messenger and
    // drops the channel.
    host.channel->shutdown();
}

TEST_F(HomePageTest, TheLayoutKeepsItsSizesAndTheFeatureCardPlaces) {
    // The state is registered before the page opens, and the returned pointer lets the test change
    // the list by hand, without a host or a port monitor.
    auto state = fw::Registry::instance().putPermanent(std::make_unique<DeviceState>());
    open("/home");
    HomePage* home = page();
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(home->showsCards());
    EXPECT_GE(home->findChild<QWidget*>("connectNotice")->width(), 653);
    EXPECT_EQ(home->findChild<QLabel*>("connectNoticeText")->text(), "开启内录功能，需要先连接CorvaneAI录音笔Ostra");
    QWidget* guide = home->findChild<QWidget*>("usageGuide");
    // The button hangs from the right edge: on a page 1000 wide it would start at x = 1000 - 24 -
    // 88 = 888 and leave 24 free.
    EXPECT_EQ(guide->geometry(), QRect(home->width() - 24 - 88, 24, 88, 32));

    usb::DeviceInfo recorder;
    recorder.path = "/dev/sim-a";
    // The list change takes effect at once, so the checks follow without running the event loop.
    state->updateDeviceList({recorder});
    EXPECT_TRUE(home->showsCards());
    for (const char* slot : {"transcribeCardSlot", "translationCardSlot"})
        EXPECT_EQ(home->findChild<QWidget*>(slot)->size(), HomePage::kFeatureCardSize) << slot;
    auto card = home->findChild<DeviceInfoCard*>();
    const QWidget* transcribe = home->findChild<QWidget*>("transcribeCardSlot");
    const QWidget* translation = home->findChild<QWidget*>("translationCardSlot");
    const QWidget* images = home->findChild<QWidget*>("deviceImages");
    EXPECT_EQ(card->size(), DeviceInfoCard::kSize);
    EXPECT_EQ(card->pos().x(), 80);
    // 36 + 24 = 60, the same offset from the card's top that the translation card and the pictures
    // have, so the three share one top edge.
    EXPECT_EQ(transcribe->pos(), card->pos() + QPoint(0, 36 + 24));
    // The left margin, one feature card and one gap give x = 80 + 268 + 24 = 372.
    EXPECT_EQ(translation->pos(), QPoint(80 + 268 + 24, card->pos().y() + 60));
    EXPECT_EQ(images->width(), 410);
    EXPECT_EQ(images->pos().y(), card->pos().y() + 60);
    // 80 + 268 + 24 + 268 + 24 + 410 is wider than the panel: it scrolls sideways.
    auto scroll = home->findChild<QScrollArea*>("homeCards");
    // The row ends at 1074; a scroll maximum above 0 means that the content is wider than the
    // viewport.
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);

    // The page's controller follows the list and stops at its close.
    HomeLogic* logic = home->logic();
    state->updateDeviceList({});
    EXPECT_FALSE(logic->hasDevice());
    // Leaving the page takes its HomeLogic out of the registry. `home` and `logic` came from the
    // closed page and are not read after this.
    open("/settings");
    state->updateDeviceList({recorder});
    EXPECT_EQ(fw::Registry::instance().find<HomeLogic>(), nullptr);
}

// The notice's two texts stand on the scaffold colour, which is near-black
// in the dark theme: they keep to the contrast that text needs on both.
TEST_F(HomePageTest, TheConnectNoticeReadsOnBothThemes) {
    fw::Registry::instance().putPermanent(std::make_unique<DeviceState>());
    for (int themeMode : {1, 2}) {
        ThemeModeScope theme(themeMode);
        const QColor scaffold = ThemeUtil::themeFor(themeMode, false).scaffoldBackground;
        open("/home");
        HomePage* home = page();
        ASSERT_NE(home, nullptr);
        ASSERT_FALSE(home->showsCards());
        const QImage shown = home->grab().toImage();
        for (const char* name : {"connectNoticeTitle", "connectNoticeText"}) {
            const QWidget* label = home->findChild<QWidget*>(name);
            ASSERT_NE(label, nullptr) << name;
            // The picture covers the whole page, so the label's rectangle is mapped into the
            // page's coordinates before the crop.
            const QRect box(label->mapTo(home, QPoint(0, 0)), label->size());
            EXPECT_GE(strongestContrast(shown.copy(box), scaffold), 4.5) << name << " in theme mode " << themeMode;
        }
        // The next pass then comes to the home page from another route, under the other theme.
        open("/settings");
    }
}

TEST_F(HomePageTest, TheUsageGuideReportsThenOpensTheGuide) {
    UsageEvents usage;
    open("/home");
    int built = 0;
    // The guide body is static and outlives this page, while the function captures a local by
    // reference, so it is cleared again as soon as the click has been handled.
    HomePage::setUserGuideBody([&built] {
        ++built;
        return new QWidget();
    });
    click(page()->findChild<QWidget*>("usageGuide"));
    flush();
    HomePage::setUserGuideBody({});
    EXPECT_EQ(built, 1);
    EXPECT_EQ(overlayEntries<ModalDialog>().size(), 1u);
    const auto events = usage.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, "FD2503001001");
    EXPECT_EQ(events[0].udmap["account"], UsageEvents::kPhone);

    // Without a guide body the event still goes and nothing opens.
    open("/home");
    click(page()->findChild<QWidget*>("usageGuide"));
    flush();
    EXPECT_TRUE(overlayEntries<ModalDialog>().empty());
    // The count runs over both clicks: one event from the first and one from this.
    EXPECT_EQ(usage.events().size(), 2u);
    EXPECT_EQ(logLines("the usage guide has no body yet").size(), 1);
}
