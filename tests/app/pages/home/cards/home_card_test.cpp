// The home feature cards against the cloud simulator's business service,
// a fake network probe, a real database and real folders: the start flow
// row by row, the real-time switch, initSwitch, both translation
// directions, a failed project creation, the one-flow-at-a-time rule and
// the automatic restart.

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "app/components/buttons.h"
#include "app/components/common_dropdown.h"
#include "app/components/component_style.h"
#include "app/components/language/translation_dropdown.h"
#include "app/pages/home/cards/feature_chip.h"
#include "tests/app/pages/home/cards/card_fixture.h"
#include "tests/support/focus_paint.h"

namespace home_cards {
namespace {

using Member = std::optional<Json>;

// The rows run in sequence over one database and one folder tree, so results are compared with
// counts taken just before the press instead of with fixed totals. A row sets the network, both
// replies and the switch, presses the transcription card, answers the dialog if one is expected,
// and waits for the flow to end. A row that starts must add exactly one project and one folder; a
// row that stops must add neither and stay on the home route.
TEST_F(HomeCardTest, TheStartFlowFollowsTheNetworkTheGiftAndTheMembership) {
    struct Row {
        const char* what;
        bool online;
        bool r;                   // the switch before the press
        std::optional<int> gift;  // benefit status; none: no data
        Member member;            // none: no membership data
        const char* failingPath;  // a request that fails, or null
        QString title;            // the dialog shown, or empty
        QString control;          // what the user presses in it
        bool starts;              // a project and the session route
        bool liveAfter;           // R afterwards (and in the route)
        QString toast;
    };
    // The first flag gives the membership level and the second the live benefit. Dropping the
    // first leads to the dialog about having no membership, dropping the second to the one about
    // expiry.
    const Json full = memberData(true, true);
    const Json noLevel = memberData(false, true);
    const Json noAst = memberData(true, false);
    // The gift question comes before the membership question, and acknowledging it starts the
    // session without a second dialog, even with no membership data and the switch on. In the
    // membership dialogs the button's effect depends on the data: with no level it turns the
    // switch off and starts, with no data at all it neither starts nor touches the switch. The
    // close icon stops the flow and leaves the switch as it was.
    const std::vector<Row> rows{
        {"no network", false, true, 0, full, nullptr, "", "", true, false, "网络连接失败，请检查网络"},
        {"gift unclaimed, switch off, 知道了", true, false, 1, noLevel, nullptr, "当前账号还未领取硬件权益", "知道了",
         true, false, ""},
        {"gift unclaimed, switch on, no data, 知道了", true, true, 1, std::nullopt, nullptr, "当前账号还未领取硬件权益",
         "知道了", true, true, ""},
        {"gift unclaimed, close icon", true, true, 1, noLevel, nullptr, "当前账号还未领取硬件权益", "closeIcon", false,
         true, ""},
        {"gift claimed with a level: no claim dialog", true, false, 1, full, nullptr, "", "", true, false, ""},
        {"switch off starts at once", true, false, 0, std::nullopt, nullptr, "", "", true, false, ""},
        {"switch on, no membership data", true, true, 0, std::nullopt, nullptr, "暂无会员权益", "知道了", false, true,
         ""},
        {"switch on, no level, 知道了", true, true, 0, noLevel, nullptr, "暂无会员权益", "知道了", true, false, ""},
        {"switch on, no level, close icon", true, true, 0, noLevel, nullptr, "暂无会员权益", "closeIcon", false, true,
         ""},
        {"switch on, benefit expired, 知道了", true, true, 0, noAst, nullptr, "会员权益已到期", "知道了", true, false,
         ""},
        {"switch on, benefit expired, close icon", true, true, 0, noAst, nullptr, "会员权益已到期", "closeIcon", false,
         true, ""},
        {"switch on, live transcription", true, true, 0, full, nullptr, "", "", true, true, ""},
        {"benefits request fails", true, true, 0, full, kGift, "", "", false, true, ""},
        {"membership request fails", true, false, 0, full, kMember, "", "", false, false, ""},
        {"benefits without data", true, false, std::nullopt, full, nullptr, "", "", false, false, ""},
    };
    openHome();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A failing reply from an earlier row would otherwise still answer in this one.
        sim().clearReplies();
        // A row that started a session leaves the router on the recording route, where there is no
        // card to press.
        if (router().currentName() != route::home) openHome();
        probe.online = row.online;
        gift(row.gift);
        member(row.member);
        if (row.failingPath) failing(row.failingPath);
        // The flow itself may turn the switch off, as in the row without a level, so every row
        // sets its own starting value.
        logic()->state.transcribeRealTime.set(row.r);
        const std::int64_t before = projectCount();
        const int folders = int(projectFolders().size());
        const int businessBefore = requests(kGift) + requests(kMember);

        press(CardType::transcribe);
        if (!row.title.isEmpty()) {
            ASSERT_TRUE(waitDialog());
            EXPECT_EQ(dialogTitle(), row.title);
            answerDialog(row.control);
        }
        // A stopped flow changes no route that could be waited for, so the end of the flow is the
        // signal common to both outcomes.
        ASSERT_TRUE(waitFlowEnd());
        flush();
        EXPECT_EQ(dialog(), nullptr);
        if (row.starts) {
            ASSERT_TRUE(waitRoute(route::recordTranscribe));
            // The route carries the project id, the real-time flag and the mode, in that order;
            // the id is used to read the stored project back.
            const QVariantList args = routeArguments();
            ASSERT_EQ(args.size(), 3);
            const auto made = project(args[0].toLongLong());
            ASSERT_TRUE(made);
            EXPECT_EQ(made->scene, "transcribe");
            EXPECT_EQ(made->mode, "meeting");
            EXPECT_EQ(made->srcLanguage, "cn");
            // A transcription has one language, so the target must be unset.
            EXPECT_FALSE(made->transLanguage);
            EXPECT_EQ(made->userId, "1000001");
            EXPECT_EQ(args[1].toBool(), row.liveAfter);
            EXPECT_EQ(args[2].toString(), "meeting");
            EXPECT_EQ(projectCount(), before + 1);
            EXPECT_EQ(projectFolders().size(), folders + 1);
            // Folders of earlier rows match this filter too, so it checks the naming; the count
            // above is what shows that a folder was added.
            EXPECT_TRUE(projectFolders().filter("_内录_会议模式_录音").size() > 0);
        } else {
            EXPECT_EQ(router().currentName(), route::home);
            EXPECT_EQ(projectCount(), before);
            EXPECT_EQ(projectFolders().size(), folders);
        }
        EXPECT_EQ(logic()->state.transcribeRealTime(), row.liveAfter);
        if (!row.toast.isEmpty()) {
            EXPECT_TRUE(toasts().contains(row.toast)) << toasts().join(",").toStdString();
        }
        if (!row.online) {
            // Offline the flow must stop asking before it reaches the business service, yet it
            // still starts, with the switch forced off. Online, one gift and one membership
            // request make the count rise by 2. Rows with a failing request are left out of the
            // count.
            EXPECT_EQ(requests(kGift) + requests(kMember), businessBefore) << "no business request offline";
        } else if (!row.failingPath) {
            EXPECT_EQ(requests(kGift) + requests(kMember), businessBefore + 2) << "both requests whatever R is";
        }
    }
    EXPECT_FALSE(logLines("begin transcribe. projectInfo: {").isEmpty());
}

// Runs the same seven cases on both cards. The state is preset to the opposite of what the click
// should ask for, so one click is always a request for the wanted value. Missing data, no level,
// an expired benefit and no network all leave the switch off; a failed request lets it turn on and
// writes a log line.
TEST_F(HomeCardTest, TheSwitchAsksForTheMembershipBeforeItTurnsOn) {
    struct Row {
        const char* what;
        bool wanted;
        bool online;
        Member member;
        bool fail;
        QString dialogTitle;
        bool after;
        QString toast;
    };
    const std::vector<Row> rows{
        {"off", false, true, memberData(true, true), false, "", false, ""},
        {"on without a network", true, false, memberData(true, true), false, "", false, "无网络，请检查网络后重试"},
        {"on, no membership data", true, true, std::nullopt, false, "", false, ""},
        {"on, no level", true, true, memberData(false, true), false, "暂无会员权益", false, ""},
        {"on, benefit expired", true, true, memberData(true, false), false, "会员权益已到期", false, ""},
        {"on, live benefit", true, true, memberData(true, true), false, "", true, ""},
        {"on, the request fails: on, logged", true, true, std::nullopt, true, "", true, ""},
    };
    openHome();
    for (const CardType type : {CardType::transcribe, CardType::translation}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (type == CardType::transcribe ? " transcribe" : " translation"));
            sim().clearReplies();
            probe.online = row.online;
            member(row.member);
            if (row.fail) failing(kMember);
            logic()->realTime(type).set(!row.wanted);
            auto toggle = card(type)->findChild<CommonSwitch*>("realTimeSwitch");
            ASSERT_NE(toggle, nullptr);
            EXPECT_EQ(toggle->value(), !row.wanted);
            // Requests add up over the rows, so the wait below needs this starting count to
            // recognise the request made by the current click.
            const int memberBefore = requests(kMember);
            click(toggle);
            settle(50);
            if (row.wanted) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return probe.checks > 0; }, 5000));
                if (row.online) {
                    ASSERT_TRUE(QTest::qWaitFor([&] { return requests(kMember) > memberBefore; }, 5000));
                }
                // The answer then settles the switch; a loaded machine takes a while.
                (void)QTest::qWaitFor(
                    [&] {
                        // The result of this wait is dropped because the checks further down
                        // repeat its conditions one by one, which tells which of them failed after
                        // a timeout.
                        return logic()->realTime(type)() == row.after && toggle->value() == row.after &&
                               dialogTitle() == row.dialogTitle &&
                               (row.toast.isEmpty() || toasts().contains(row.toast));
                    },
                    5000);
                // Some rows expect the state they already had: with no membership data the switch
                // stays off and no dialog appears, so the wait above succeeds at once. This pause
                // gives a wrong late change time to show.
                settle(300);
            }
            EXPECT_EQ(logic()->realTime(type)(), row.after);
            EXPECT_EQ(toggle->value(), row.after);
            EXPECT_EQ(dialogTitle(), row.dialogTitle);
            if (!row.toast.isEmpty()) {
                EXPECT_TRUE(toasts().contains(row.toast));
            }
            // A dialog left open would supply its title to the next row.
            layer->closeAll();
            flush();
        }
    }
    EXPECT_EQ(logLines("[transcribe_card_view]").size() + logLines("transcribe_card_view").size() > 0, true);
    EXPECT_FALSE(logLines("getUserMembershipInfo error! e: ").isEmpty());
    EXPECT_FALSE(logLines("translation_card_view").isEmpty());
    // Of the six clicks per card that ask for on, two end with the switch on, yet each id is
    // expected once over the whole table. The presets made through the state must not be reported
    // either.
    const auto ids = usage->ids();
    for (const char* id : {"FD2504001003", "FD2504001004", "FD2505001003", "FD2505001004"})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
}

// The first two rows start from the opposite value, which proves that both switches are written.
// The last two start from the value they must keep: without data, or after a failed request,
// initSwitch leaves the state alone.
TEST_F(HomeCardTest, InitSwitchSetsBothSwitchesFromTheLiveBenefit) {
    struct Row {
        const char* what;
        Member member;
        bool fail;
        bool before;
        bool after;
    };
    const std::vector<Row> rows{
        {"live benefit", memberData(true, true), false, false, true},
        {"no live benefit", memberData(true, false), false, true, false},
        {"no membership data", std::nullopt, false, true, true},
        {"request fails", memberData(true, true), true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim().clearReplies();
        member(row.member);
        if (row.fail) failing(kMember);
        // A local controller lets the test await initSwitch directly, and a new one per row keeps
        // an earlier answer from carrying over.
        HomeBasicCardLogic logic;
        logic.state.transcribeRealTime.set(row.before);
        logic.state.translationRealTime.set(row.before);
        awaitTask(logic.initSwitch());
        EXPECT_EQ(logic.state.transcribeRealTime(), row.after);
        EXPECT_EQ(logic.state.translationRealTime(), row.after);
    }
    // The first card registers the controller, whose start runs initSwitch once.
    sim().clearReplies();
    // With the set replies cleared, the simulator's own membership answer turns both switches on.
    openHome();
    EXPECT_TRUE(QTest::qWaitFor([&] { return logic()->state.translationRealTime(); }, 5000));
    EXPECT_TRUE(logic()->state.transcribeRealTime());
    const int asked = requests(kMember);
    // Opening home again builds new cards, so an unchanged request count shows that the start
    // belongs to the controller and not to the card.
    openHome();
    settle();
    EXPECT_EQ(requests(kMember), asked) << "a later card takes the registered controller";
}

// A membership loaded at sign-in reaches the cards through the hook that
// start-up installs: with no controller one is registered (its start reads
// the switches), and an existing one reads them again.
TEST_F(HomeCardTest, ALoadedMembershipReachesTheCards) {
    // The hook is installed by hand here; loading the user information then calls it with no home
    // page open.
    LoginSessionManager::setMembershipListener(HomeBasicCardLogic::membershipListener());
    sim().clearReplies();
    member(memberData(true, false));
    ASSERT_EQ(logic(), nullptr);
    awaitTask(LoginSessionManager::getUserInfo());
    ASSERT_NE(logic(), nullptr) << "registered by the membership";
    // One request comes from loading the user information and the second from the start of the
    // newly registered controller.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests(kMember) == 2; }, 5000)) << "its start asked too";
    settle();
    EXPECT_FALSE(logic()->state.transcribeRealTime());

    // The existing controller has its switches off, so they can turn on only if it asks again
    // after this reply is set.
    member(memberData(true, true));
    awaitTask(LoginSessionManager::getUserInfo());
    EXPECT_TRUE(QTest::qWaitFor([&] { return logic()->state.transcribeRealTime(); }, 5000)) << "asked again";
    EXPECT_TRUE(logic()->state.translationRealTime());
}

// Starts a translation in each direction and reads the stored project back: first cn to en, then,
// after the swap button, en to cn. The order of the widgets on the card and the texts of the pair
// chip must follow the same flag as the stored languages.
TEST_F(HomeCardTest, TranslationsStoreThePairInTheChosenDirection) {
    sim().clearReplies();
    gift(0);
    member(memberData(true, true));
    openHome();
    BasicCardView* translation = card(CardType::translation);
    auto picker = translation->findChild<TranslationDropdown*>();
    ASSERT_NE(picker, nullptr);
    // The language pair arrives after the page is open, so reading it straight away could find it
    // empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logic()->state.otherLanguageCode() == "en"; }, 5000));
    EXPECT_EQ(logic()->state.srcLanguageCode(), "cn");
    EXPECT_EQ(logic()->state.srcLanguageLabel(), "普通话");
    EXPECT_EQ(logic()->state.otherLanguageLabel(), "英语");
    const QWidget* box = translation->findChild<QWidget*>("srcLanguageBox");
    // Both positions are mapped to the card because the two widgets need not share a parent, and
    // their own x values would then not be comparable.
    EXPECT_LT(box->mapTo(translation, QPoint()).x(), picker->mapTo(translation, QPoint()).x()) << "box first";
    EXPECT_TRUE(picker->srcLanguageFirst());

    press(CardType::translation);
    ASSERT_TRUE(waitRoute(route::recordTranslation));
    auto first = project(routeArguments()[0].toLongLong());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->scene, "translation");
    EXPECT_EQ(first->srcLanguage, "cn");
    EXPECT_EQ(first->transLanguage, "en");
    EXPECT_TRUE(projectFolders().filter("_内录_会议模式_同声转译").size() == 1);
    EXPECT_EQ(routeArguments()[1].toBool(), true);

    // The session route replaced the home page, so the card is fetched again rather than used
    // through the old pointer.
    openHome();
    translation = card(CardType::translation);
    const QString keyBefore = translation->marquee()->objectName();
    auto swap = translation->findChild<CorvaneIconButton*>();
    ASSERT_NE(swap, nullptr);
    click(swap->button());
    flush();
    settle();
    EXPECT_FALSE(logic()->state.srcLanguageFirst());
    // The swap may rebuild the language row, so the picker and the box are looked up anew before
    // their positions are compared.
    picker = translation->findChild<TranslationDropdown*>();
    ASSERT_NE(picker, nullptr);
    EXPECT_FALSE(picker->srcLanguageFirst());
    box = translation->findChild<QWidget*>("srcLanguageBox");
    EXPECT_GT(box->mapTo(translation, QPoint()).x(), picker->mapTo(translation, QPoint()).x()) << "picker first";
    // An unchanged key means the chip is updated inside the running marquee. A changed mode label,
    // by contrast, gives the marquee a new name.
    EXPECT_EQ(translation->marquee()->objectName(), keyBefore) << "the direction is not in the marquee's key";
    auto pair = translation->marquee()->findChild<LanguagePairChip*>();
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->source(), "英语");
    EXPECT_EQ(pair->target(), "普通话");

    press(CardType::translation);
    ASSERT_TRUE(waitRoute(route::recordTranslation));
    auto second = project(routeArguments()[0].toLongLong());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->srcLanguage, "en");
    EXPECT_EQ(second->transLanguage, "cn");
    EXPECT_FALSE(logLines("begin translation. projectInfo: {").isEmpty());
}

// The failure must leave nothing half done: no project in the database, no route change, no dialog
// and no toast. The log line is the one trace of it that the test expects. The pause after the end
// of the flow would reveal a late route change.
TEST_F(HomeCardTest, AFailedProjectCreationEndsTheFlowWithoutARouteChange) {
    sim().clearReplies();
    gift(0);
    member(memberData(true, true));
    // "file" is a plain file: no project folder can be made under it.
    QFile blocker(m_support.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    openHome();
    press(CardType::transcribe);
    ASSERT_TRUE(waitFlowEnd());
    settle();
    EXPECT_EQ(router().currentName(), route::home);
    EXPECT_EQ(projectCount(), 0);
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(logLines("the project could not be created: ").isEmpty());
}

// The slow membership reply holds the first flow open while both cards are pressed again. The
// running flag is shared by the cards, so the translation card is refused as well, giving two log
// lines for two presses.
TEST_F(HomeCardTest, APressDuringAStartFlowIsIgnored) {
    pressWithSlowMembership(CardType::transcribe);
    ASSERT_TRUE(logic()->startFlowRunning());
    press(CardType::translation);
    press(CardType::transcribe);
    ASSERT_TRUE(waitRoute(route::recordTranscribe));
    // A queued second start would appear only after the first route change, so the route and the
    // project count are read after a further pause.
    settle(500);
    EXPECT_EQ(router().currentName(), route::recordTranscribe);
    EXPECT_EQ(projectCount(), 1) << "one project, one route change";
    EXPECT_EQ(logLines("start pressed while a start is running: ignored").size(), 2);
}

// The recorder unplugged while the start waits for the membership: no
// project, no session.
TEST_F(HomeCardTest, ARecorderGoneDuringTheChecksStartsNoSession) {
    pressWithSlowMembership(CardType::transcribe);
    ASSERT_TRUE(logic()->startFlowRunning());
    // The list is emptied after the press was accepted but before the membership answer, so a
    // check made only at the press would miss it; the flow has to look at the recorder again
    // before it creates anything.
    devices->updateDeviceList({});
    ASSERT_TRUE(waitFlowEnd());
    settle();
    EXPECT_EQ(router().currentName(), route::home);
    EXPECT_EQ(projectCount(), 0);
    EXPECT_TRUE(projectFolders().isEmpty());
    EXPECT_FALSE(logLines("no recorder is connected any more").isEmpty());
}

// Time is moved by hand, so the one-second wait can be tested to the millisecond. The test follows
// a restart through being scheduled, lost when the cards are rebuilt, scheduled again and run, and
// cancelled by leaving the page, then tries arguments that must not schedule one.
TEST_F(HomeCardTest, TheAutomaticRestartRunsOnceASecondLaterOnTheMatchingCardOnly) {
    sim().clearReplies();
    openHome();
    const int business = requests(kMember) + requests(kGift);
    std::vector<CardType> removed;
    // Records which session controllers the cards ask to have removed. Exactly one entry, for the
    // translation card, is expected after the arrival below.
    HomeBasicCardLogic::setSessionControllerRemover([&](CardType type) { removed.push_back(type); });
    // The value under "from" is the route of the session that ended, and it selects the card that
    // restarts.
    const QVariantMap restart{{"autoRestart", true}, {"from", route::recordTranslation}};
    openHome(restart);
    EXPECT_TRUE(card(CardType::translation)->restartPending());
    EXPECT_FALSE(card(CardType::transcribe)->restartPending());
    EXPECT_EQ(removed, std::vector<CardType>{CardType::translation});
    EXPECT_EQ(logLines("[translation_card] Auto restart triggered from max duration timeout").size() +
                      logLines("translation_card").filter("Auto restart triggered from max duration timeout").size() >
                  0,
              true);
    EXPECT_EQ(card(CardType::translation)->findChild<QLabel*>("cardTitle"), nullptr) << "an empty title";

    // The same arrival builds the cards again (the recorder unplugged and
    // back): the request is consumed, nothing is scheduled twice.
    auto recorders = devices->deviceList();
    devices->updateDeviceList({});
    devices->updateDeviceList(recorders);
    flush();
    EXPECT_FALSE(card(CardType::translation)->restartPending());

    clock.advance(999);
    flush();
    EXPECT_EQ(projectCount(), 0);
    EXPECT_EQ(router().currentName(), route::home);
    // The pending restart went with the first card: start it once more.
    openHome(restart);
    EXPECT_TRUE(card(CardType::translation)->restartPending());
    // The pending restart already counts as a running start, so a press on the other card during
    // the wait is refused and logged.
    press(CardType::transcribe);
    EXPECT_EQ(logLines("start pressed while a start is running: ignored").size(), 1) << "the restart is a start";
    // The full 1000 ms since this arrival have now passed, and the session starts without a press.
    clock.advance(1000);
    ASSERT_TRUE(waitRoute(route::recordTranslation));
    EXPECT_EQ(projectCount(), 1);
    // The totals still equal those taken at the beginning: the restart skips the gift, membership
    // and network checks that a press goes through.
    EXPECT_EQ(requests(kMember) + requests(kGift), business) << "no network or membership check";
    EXPECT_EQ(probe.checks, 0);

    // Leaving "/home" during the wait cancels it.
    openHome(restart);
    EXPECT_TRUE(card(CardType::translation)->restartPending());
    open(route::settings);
    // Three times the wait passes on another page; a timer that had survived would have created a
    // second project.
    clock.advance(3000);
    settle();
    EXPECT_EQ(router().currentName(), route::settings);
    EXPECT_EQ(projectCount(), 1);

    // Other arguments restart nothing.
    for (const QVariant& argument : {QVariant(QVariantMap{{"autoRestart", false}, {"from", route::recordTranslation}}),
                                     QVariant(QVariantMap{{"autoRestart", "true"}, {"from", route::recordTranscribe}}),
                                     QVariant(QVariantList{true, route::recordTranslation})}) {
        openHome(argument);
        EXPECT_FALSE(card(CardType::translation)->restartPending());
        EXPECT_FALSE(card(CardType::transcribe)->restartPending());
    }
}

// Each card's start button shows the keyboard's focus so that it is seen
// on its own blue fill: the ring changes at least as many pixels, clearly,
// as the button's outline is long at half.
TEST_F(HomeCardTest, TheStartButtonsFocusRingStandsOutOfItsFill) {
    openHome();
    window->activateWindow();
    // Keyboard focus is painted as such only in the active window, so measuring earlier could find
    // no ring at all.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    for (const CardType type : {CardType::transcribe, CardType::translation}) {
        QWidget* start = card(type)->startButton();
        ASSERT_NE(start, nullptr);
        // Width plus height is half the outline. A button of 200 by 40 has an outline of 480
        // pixels and would need at least 240 clearly changed ones.
        EXPECT_GE(focusPixelsSeen(start), start->width() + start->height())
            << card(type)->cardTypeName().toStdString() << ": the ring is not seen on the button";
    }
}

// Samples one pixel of the frame over time. Straight after the selection it must still have the
// idle colour, which a frame without an animation would fail, and within two seconds it must come
// close to the selected blue.
TEST_F(HomeCardTest, TheSelectedFrameFadesInRatherThanJumping) {
    openHome();
    BasicCardView* transcribe = card(CardType::transcribe);
    // A pixel on the frame's straight left edge, half-way down.
    const auto edge = [&] { return transcribe->grab().toImage().pixelColor(0, transcribe->height() / 2); };
    const QColor idle = edge();
    logic()->selectedCardType.set(transcribe->cardTypeName());
    EXPECT_EQ(edge(), idle) << "no time has passed yet";
    const QColor selected(0x05, 0x71, 0xE7);
    // Adds up the differences of the three channels. Against the selected (5, 113, 231), a pixel
    // of (15, 120, 235) differs by 10 + 7 + 4 = 21 and counts as near; 40 or more does not.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(edge(), selected); }, 2000)) << edge().name().toStdString();
}

// Checks that a click on a child of the card selects the card too, and that selecting one
// deselects the other. Choosing a mode writes both the value and its label for that card, while
// the other card's mode stays as it was.
TEST_F(HomeCardTest, ACardPressSelectsItsFrameAndTheModeListWritesTheState) {
    openHome();
    BasicCardView* transcribe = card(CardType::transcribe);
    BasicCardView* translation = card(CardType::translation);
    EXPECT_FALSE(transcribe->isSelected());
    click(transcribe->findChild<QWidget*>("chipLine"));
    EXPECT_TRUE(transcribe->isSelected());
    EXPECT_FALSE(translation->isSelected());
    click(translation);
    EXPECT_EQ(logic()->selectedCardType(), "translation");

    auto modes = translation->findChild<CommonDropdown*>("modeList");
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->selectedValue(), "meeting");
    modes->choose({"media", "音视频模式", "", ""});
    EXPECT_EQ(logic()->state.translationMode(), "media");
    EXPECT_EQ(logic()->state.translationModeLabel(), "音视频模式");
    EXPECT_EQ(logic()->state.transcribeMode(), "meeting");
    settle();
    // The marquee's name ends with the mode label, so a new label gives it a new identity.
    EXPECT_TRUE(translation->marquee()->objectName().endsWith("-音视频模式")) << "a new marquee for the new label";
}

// Each CJK font a desktop may have in place of "misans".
class CardFontTest : public HomeCardTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The preferred family is a process-wide setting and would otherwise stay in force for the
    // tests that run afterwards.
    void TearDown() override {
        HomeCardTest::TearDown();
        ComponentStyle::preferCjkFamily({});
    }
};

// Other CJK fonts have other line heights, which could push a row out of the fixed card or clip
// its glyphs. The test checks the outer size, the scroll range and the last row's position, then
// draws each visible text on its own and measures the ink outside its label.
TEST_P(CardFontTest, TheCardsKeepTheirSizeAndEveryRowWithEitherCjkFont) {
    // Qt silently substitutes another font for a missing family, so its absence has to fail here.
    ASSERT_TRUE(QFontDatabase::hasFamily(GetParam())) << GetParam() << ": scripts/setup installs it";
    ComponentStyle::preferCjkFamily(GetParam());
    openHome();
    for (CardType type : {CardType::transcribe, CardType::translation}) {
        BasicCardView* c = card(type);
        ASSERT_NE(c, nullptr);
        SCOPED_TRACE(c->cardTypeName().toStdString());
        EXPECT_EQ(c->size(), QSize(268, 362));
        auto title = c->findChild<QLabel*>("cardTitle");
        ASSERT_NE(title, nullptr);
        // QFontInfo reports the font actually used for drawing, while the label's QFont would
        // merely repeat the requested name.
        EXPECT_EQ(QFontInfo(title->font()).family(), GetParam());
        auto scroll = c->findChild<QScrollArea*>("cardContent");
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "no scroll bar: everything fits";
        auto toggle = c->findChild<QWidget*>("realTimeSwitch");
        ASSERT_NE(toggle, nullptr);
        // The switch's bottom edge, in card coordinates, may reach 362 - 32 = 330 at most.
        EXPECT_LE(toggle->mapTo(c, QPoint(0, toggle->height())).y(), 362 - 32) << "the last row above the margin";
        // Every one-line text's glyphs lie inside its box: drawn unclipped
        // where the label puts its baseline, no visible ink falls outside.
        for (QLabel* label : c->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisible()) continue;
            const QFontMetrics metrics(label->font());
            const QRect text = label->contentsRect();
            const QVariant fitted = label->property("lineBaseline");
            // A label that sets its own baseline provides it as a property; otherwise the line is
            // centred by its metrics. With a box 20 high starting at 0, a font height of 24 and an
            // ascent of 19, the baseline is 0 + (20 - 24) / 2 + 19 = 17.
            const int baseline = fitted.isValid()
                                     ? fitted.toInt()
                                     : text.top() + (text.height() - metrics.height()) / 2 + metrics.ascent();
            constexpr int kPad = 12;
            // The image has 12 spare rows above and below the label, so ink that the label itself
            // would clip stays measurable.
            QImage ink(label->width(), label->height() + 2 * kPad, QImage::Format_ARGB32);
            ink.fill(Qt::transparent);
            QPainter p(&ink);
            p.setFont(label->font());
            p.setPen(Qt::black);
            p.drawText(0, kPad + baseline, label->text());
            p.end();
            int outside = 0, top = ink.height(), bottom = -1;
            for (int y = 0; y < ink.height(); ++y) {
                for (int x = 0; x < ink.width(); ++x) {
                    const int alpha = qAlpha(ink.pixel(x, y));
                    // Rows are converted to label coordinates, so image row 10 becomes -2, two
                    // rows above the box. Alpha below 96 is treated as faint edge smoothing and
                    // does not extend the range.
                    if (alpha >= 96) top = std::min(top, y - kPad), bottom = std::max(bottom, y - kPad);
                    // Keeps the strongest alpha found outside the box, not a pixel count, so one
                    // clearly inked pixel is enough to fail the label.
                    if (y < kPad || y >= kPad + label->height()) outside = std::max(outside, alpha);
                }
            }
            EXPECT_LT(outside, 96) << label->text().toStdString() << ": ink in rows " << top << " to " << bottom
                                   << " of a box " << label->height() << " high";
        }
    }
}

// Each family becomes a test of its own, so a failure names the font.
INSTANTIATE_TEST_SUITE_P(CjkFonts, CardFontTest, ::testing::Values("WenQuanYi Micro Hei", "Noto Sans CJK SC"));

}  // namespace
}  // namespace home_cards
