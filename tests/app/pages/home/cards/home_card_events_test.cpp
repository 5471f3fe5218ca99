// The cards' usage events, decrypted from the cloud simulator's event
// collection, with a simulated recorder attached through the real port
// monitor: each carries the account, model "os1" and the recorder's SN.

#include "app/components/buttons.h"
#include "app/components/common_dropdown.h"
#include "app/services/usb/usb_service.h"
#include "tests/app/pages/home/cards/card_fixture.h"
#include "tests/app/pages/home/in_process_host.h"
#include "tests/app/services/usb/usb_link_fixture.h"

using namespace std::chrono_literals;

namespace home_cards {
namespace {

// Drives one scenario through both home cards and checks the usage events that come out. Account,
// network probe and language list are set on process-wide singletons before the host and the page
// exist, then a simulated recorder is plugged in and awaited. Each card gets a new mode and has
// its switch turned off and on; the collected events are then checked for shared fields and for
// their counts. A second visit to the home page tests repeated reporting, and the end of the test
// puts the singletons back.
class HomeCardEventsTest : public AppWindowTest {};

TEST_F(HomeCardEventsTest, EveryCardEventCarriesTheSelectedRecorder) {
    UsageEvents usage;
    usage.sim().setReply("GET", "/vantic/v1/member/user", {200, envelope(memberData(true, true))});
    UserInfo::instance().session = QStringLiteral("sess-0123456789abcdef0123456789");
    UserInfo::instance().userId = QStringLiteral("1000001");
    FakeProbe probe;
    NetworkUtil::setProbe(&probe);
    TransLanguageUtil::instance().resetForTesting();
    ASSERT_TRUE(TransLanguageUtil::instance().load());
    UsbLink link;
    UsbService::instance().setDelays({20ms, 10000ms});
    InProcessHost host;
    auto recorder = link.plug("rec1", {.sn = "OS1EVT00001", .bleName = "Ostra One"});
    ASSERT_TRUE(awaitTask(UsbService::instance().init()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.state->deviceList().size() == 1; }, 10000));

    open(route::home);
    auto page = qobject_cast<HomePage*>(frame()->page());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->transcribeCard() != nullptr; }, 5000));
    auto logic = fw::Registry::instance().find<HomeBasicCardLogic>();
    // The membership reply grants the benefit, so initSwitch turns the switches on. Without this
    // wait the first click below could find a switch still off and ask for the opposite change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logic->state.transcribeRealTime(); }, 10000)) << "initSwitch";
    QTest::qWait(100);
    for (QWidget* cardWidget : {page->transcribeCard(), page->translationCard()}) {
        auto modes = cardWidget->findChild<CommonDropdown*>("modeList");
        modes->choose({"media", "音视频模式", "", ""});
        auto toggle = cardWidget->findChild<CommonSwitch*>("realTimeSwitch");
        click(toggle);  // off
        QTest::qWait(50);
        click(toggle);  // on, after the membership check
        ASSERT_TRUE(QTest::qWaitFor([&] { return toggle->value(); }, 10000));
    }

    const auto events = usage.events();
    std::map<std::string, int> seen;
    for (const auto& e : events) {
        // A position of 0 means the id begins with the prefix; events outside the two card groups
        // are skipped.
        if (e.id.rfind("FD2504", 0) != 0 && e.id.rfind("FD2505", 0) != 0) continue;
        ++seen[e.id];
        EXPECT_EQ(e.udmap["model"], "os1") << e.id;
        EXPECT_EQ(e.udmap["sn"], "OS1EVT00001") << e.id;
        EXPECT_EQ(e.udmap["account"], UsageEvents::kPhone) << e.id;
        if (e.id == "FD2504001001" || e.id == "FD2505001001") {
            EXPECT_EQ(e.udmap["sceneMode"], "音视频模式");
        }
        if (e.id == "FD2504001002") {
            EXPECT_EQ(e.udmap["language"], "普通话");
        }
        if (e.id == "FD2505001002") {
            EXPECT_EQ(e.udmap["language"], "英语");
        }
    }
    // Looking up an id that never arrived inserts a zero, so a missing event fails here just as a
    // repeated one does.
    for (const char* id : {"FD2504001001", "FD2504001002", "FD2504001003", "FD2504001004", "FD2505001001",
                           "FD2505001002", "FD2505001003", "FD2505001004"})
        EXPECT_EQ(seen[id], 1) << id;
    EXPECT_EQ(logLines("transcribe language changed: cn").size(), 1);

    // Each display of the home page reports the picker's language again.
    open(route::settings);
    open(route::home);
    QTest::qWait(100);
    // The ids cover the whole test: one report from the first display and one from the return make
    // two.
    const auto ids = usage.ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2504001002"), 2);

    recorder->unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page != nullptr && link.state->deviceList().empty(); }, 10000));
    host.channel->shutdown();
    // The probe is a local object, so the pointer to it is dropped before the scope ends.
    NetworkUtil::setProbe(nullptr);
    UserInfo::instance().clear();
    TransLanguageUtil::instance().resetForTesting();
}

}  // namespace
}  // namespace home_cards
