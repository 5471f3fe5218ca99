// The settings page offscreen: the highlight rule (pure, as a table) and the
// navigator on the page, the account section's membership variants, the
// version row per state, the check boxes (only the box reacts), the links'
// events read back from the cloud simulator, and the sign-out order with a
// transfer to the recorder running.

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <qcoro/qcorotimer.h>

#include "app/components/account/equity_comparison_dialog.h"
#include "app/components/account/policy_dialog.h"
#include "app/components/buttons.h"
#include "app/config/theme_util.h"
#include "app/models/quarn/quarn_util.h"
#include "app/pages/settings/feedback_dialog.h"
#include "app/pages/settings/section_highlight.h"
#include "app/pages/settings/settings_page.h"
#include "app/pages/settings/user_guide_dialog.h"
#include "app/services/usb/transfer_file_manage.h"
#include "tests/app/pages/settings/settings_fixture.h"

namespace {

using settings_test::SettingsFixture;

// Each span is a section's top relative to the window's top edge, then its height. The rows fix
// the rule: the top nearest to the edge wins, above or below it, so 10 beats -300; at equal
// distance, as with -50 and 50, the later section wins. A section whose bottom is above the edge
// drops out: top -40 with height 30 ends at -10, so the one at 400 is chosen. A section with no
// position yet is skipped.
TEST(SectionHighlightTest, NearestTheTopEdgeWins) {
    struct Case {
        const char* name;
        std::vector<SectionSpan> spans;
        bool scrolling;
        std::optional<int> expected;
        // The default keeps the ordinary rows short; the three rows that end in true set it. At
        // the end of the scroll the nearest top no longer decides: of tops -500, -20, 280 and 400
        // the last one still in view, index 3, is taken. A section that has been passed is left
        // out there too, and a running tap scroll still yields nothing.
        bool atEnd = false;
    } cases[] = {
        {"at the top", {{40, 300}, {380, 100}, {520, 100}}, false, 0},
        {"+10 below, -300 above a taller one", {{-300, 400}, {10, 100}, {150, 100}}, false, 1},
        {"a tie goes to the later", {{-50, 200}, {50, 100}}, false, 1},
        {"straddling the top edge", {{-20, 30}, {40, 100}}, false, 0},
        {"passed by more than its height", {{-40, 30}, {400, 100}}, false, 1},
        {"below the window", {{-400, 100}, {700, 100}}, false, std::nullopt},
        {"not laid out", {{std::nullopt, 100}, {200, 100}}, false, 1},
        {"while a tap scrolls", {{40, 300}}, true, std::nullopt},
        {"at the end the last in the window", {{-500, 400}, {-20, 300}, {280, 100}, {400, 100}}, false, 3, true},
        {"at the end one passed is left out", {{-500, 400}, {-20, 300}, {-150, 100}}, false, 1, true},
        {"at the end while a tap scrolls", {{-20, 300}, {400, 100}}, true, std::nullopt, true},
    };
    // With 636 passed here a top at 400 still counts, while one at 700 does not. The row's name
    // goes into the message, since the values alone would not say which row failed.
    for (const Case& c : cases) EXPECT_EQ(highlightedSection(c.spans, 636, c.scrolling, c.atEnd), c.expected) << c.name;
}

// Adds to the fixture the steps the page's tests share. The finders go by object name, so renaming
// a widget in the page breaks them.
class SettingsPageTest : public SettingsFixture {
protected:
    // The phone number is stored before the route opens, so the page has it from its first build.
    // The result may be null if the route did not lead to the page; tests that go on to use it
    // heavily assert that first.
    SettingsPage* openSettings() {
        UserInfo::instance().phone = QString(kPhone);
        openRoute("/settings");
        settle(50);
        return page<SettingsPage>();
    }
    // Collects the text of each label with this object name, at any depth below the given widget.
    // Comparing the whole list also catches a label that is absent or shown twice, which looking
    // up a single one would not.
    static QStringList texts(QWidget* in, const char* name) {
        QStringList out;
        for (QLabel* l : in->findChildren<QLabel*>(name)) out << l->text();
        return out;
    }
    // Looks the body up on each call instead of keeping a pointer, because the section can be
    // rebuilt while a test runs.
    static QWidget* account(SettingsPage* p) { return p->findChild<QWidget*>("accountBody"); }
};

TEST_F(SettingsPageTest, APageBuiltBeforeTheWindowShowsHighlightsTheFirstSectionOnceShown) {
    // As at a start on "/settings": the route is built before the first frame.
    window->hide();
    UserInfo::instance().phone = QString(kPhone);
    openRoute("/settings");
    settle(50);
    SettingsPage* p = page<SettingsPage>();
    ASSERT_NE(p, nullptr);
    // No scroll and no tap follows, so the highlight can only come from the page being shown and
    // laid out. While the window was hidden the sections had no place in view to judge by.
    window->show();
    settle(50);
    EXPECT_EQ(p->currentSection(), "我的账号");
}

TEST_F(SettingsPageTest, TheNavigatorFollowsTheScrollAndHoldsATappedSection) {
    SettingsPage* p = openSettings();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->logic(), nullptr);
    EXPECT_EQ(p->currentSection(), "我的账号");
    EXPECT_TRUE(p->navigator()->entry("我的账号")->property("current").toBool());
    // 32 below the top and 121 from the right edge.
    EXPECT_EQ(p->navigator()->y(), SettingsPage::kNavigatorTop);
    // QRect::right() is x + width - 1, the last pixel inside, hence the extra -1 for the gap. On a
    // page 1000 wide with right() at 878 the gap is 1000 - 878 - 1 = 121.
    EXPECT_EQ(p->width() - p->navigator()->geometry().right() - 1, SettingsPage::kNavigatorRight);

    // The tapped entry becomes current at once, before the scroll arrives. Without that hold the
    // highlight would run through the sections passed on the way.
    click(p->navigator()->entry("关于我们"));
    EXPECT_EQ(p->currentSection(), "关于我们");
    EXPECT_TRUE(p->isScrollingToSection());
    // The scroll's own duration plus 150 ms of slack, so the check does not race its last step.
    settle(SettingsPage::kScrollMs + 150);
    EXPECT_FALSE(p->isScrollingToSection());
    // The bar stops at its maximum because the last section cannot be brought up to the top edge.
    // The tapped section must still be current there, after the hold has ended.
    EXPECT_EQ(p->currentSection(), "关于我们");
    QScrollBar* bar = p->scrollArea()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());

    // The next scroll by the user applies the rule again.
    bar->setValue(0);
    flush();
    EXPECT_EQ(p->currentSection(), "我的账号");

    // Scrolled by the user to the end, where the last sections cannot reach
    // the top: the last one, which is in view, is marked.
    bar->setValue(bar->maximum());
    flush();
    EXPECT_EQ(p->currentSection(), "关于我们");
}

// Both lists are SettingsNavigator widgets, so one loop checks them with the same steps. The guide
// is opened over the page, which keeps both alive for the whole test.
TEST_F(SettingsPageTest, TheNavigatorAndTheGuidesOutlineColourOnlyTheCurrentEntryWhereverThePointerWent) {
    SettingsPage* p = openSettings();
    ASSERT_NE(p, nullptr);
    DialogUtils::showUserGuideDialog(UserGuideDialog::factory());
    flush();
    auto* guide = root->findChild<UserGuideDialog*>();
    ASSERT_NE(guide, nullptr);
    const QColor currentColour = ThemeUtil::getColor(ThemeColor::settings_page_nav_select_text);
    const QColor otherColour = ThemeUtil::getColor(ThemeColor::settings_page_nav_text);
    // If the theme gave both roles the same colour, the comparisons below would pass whatever was
    // drawn.
    ASSERT_NE(currentColour, otherColour);
    // No real pointer moves here, so the leave event is made by hand. sendEvent delivers it before
    // returning, which is why an event on the stack is enough.
    const auto leaveEntry = [](QWidget* w) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(w, &event);
    };
    struct Case {
        const char* name;
        SettingsNavigator* navigator;
        QStringList entries;
    };
    for (const Case& c : {Case{"navigator", p->navigator(), SettingsPage::sectionNames()},
                          Case{"outline", guide->outline(), UserGuideDialog::sectionTitles()}}) {
        // Each entry drawn in the colour of what it is, by its text's palette.
        const auto expectDrawn = [&](const QString& when) {
            // Goes through all entries after each step, not only the hovered one, so a colour left
            // behind on an entry visited earlier is caught as well.
            for (const QString& name : c.entries) {
                const QColor drawn =
                    c.navigator->entry(name)->findChild<QLabel*>()->palette().color(QPalette::WindowText);
                EXPECT_EQ(drawn, name == c.navigator->current() ? currentColour : otherColour)
                    << c.name << ": " << name.toStdString() << " " << when.toStdString();
            }
        };
        // Hovering must not change which entry is current; the expected colour is therefore taken
        // from current() each time and not from the pointer's place.
        for (const QString& name : c.entries) {
            enter(c.navigator->entry(name));
            expectDrawn("while " + name + " is hovered");
            leaveEntry(c.navigator->entry(name));
            expectDrawn("after leaving " + name);
        }
    }
}

TEST_F(SettingsPageTest, ASectionJustBelowTheTopWinsOverATallerOneAbove) {
    SettingsPage* p = openSettings();
    QWidget* transfer = p->section("传输设置");
    QScrollBar* bar = p->scrollArea()->verticalScrollBar();
    // The section's present distance from the window's top. Moving the bar by that distance less
    // 10 leaves the section 10 pixels below the edge: from 380 the bar moves 370.
    const int toTop = transfer->mapTo(p->window(), QPoint(0, 0)).y();
    bar->setValue(bar->value() + toTop - 10);
    flush();
    // A scroll bar clamps its value to its range. If the page were too short to scroll this far,
    // the section would stop elsewhere and the highlight check would test another situation, so
    // the test ends here.
    ASSERT_EQ(transfer->mapTo(p->window(), QPoint(0, 0)).y(), 10);
    EXPECT_EQ(p->currentSection(), "传输设置");
}

// One membership state and what the account section must show for it. The rows "none" and
// "noLevel" hold the same values; the test tells them apart by name.
struct MemberCase {
    const char* name;
    std::optional<qint64> level;
    bool expired;
    std::optional<qint64> expireTime;
    const char* icon;  // nullptr: no membership row
    const char* validity;
    // googletest finds this by argument lookup and prints the row's name in place of the raw bytes
    // of the struct.
    friend void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.name; }
};

class MembershipRowTest : public SettingsPageTest, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(MembershipRowTest, ShowsItsVariant) {
    const MemberCase& c = GetParam();
    SettingsPage* p = openSettings();
    std::optional<MemberData> member;
    // "none" passes an empty optional, so there is no membership at all; "noLevel" passes a
    // membership whose level is unset. Both must end without a row.
    if (std::string(c.name) != "none") {
        member.emplace();
        member->level = c.level;
        member->isExpire = c.expired;
        member->expireTime = c.expireTime;
        member->privilegeName = "专业版";
    }
    // Set after the page is open, so the test also shows that the section reacts to a change and
    // does not only read the state when it is built.
    LoginSessionManager::setMemberData(member);
    flush();
    QWidget* body = account(p);
    EXPECT_EQ(texts(body, "phone"), QStringList{"138****0001"});
    auto signOut = body->findChild<CorvaneElevatedButton*>("signOut");
    ASSERT_NE(signOut, nullptr);
    QWidget* row = body->findChild<QWidget*>("membershipRow");
    // Without a membership row the phone number and the sign-out button stand on one line: their
    // vertical centres, measured in the body's coordinates, must be equal. The checks below need
    // the row, hence the early return.
    if (!c.icon) {
        EXPECT_EQ(row, nullptr);
        QLabel* phone = body->findChild<QLabel*>("phone");
        EXPECT_EQ(phone->mapTo(body, QPoint(0, 0)).y() + phone->height() / 2,
                  signOut->mapTo(body, QPoint(0, 0)).y() + signOut->height() / 2);
        return;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<AssetImage*>("membershipIcon")->asset(), c.icon);
    EXPECT_EQ(texts(row, "privilegeName"), QStringList{"专业版"});
    EXPECT_EQ(texts(row, "validity"), QStringList{QString::fromUtf8(c.validity)});

    auto links = row->findChildren<SettingsLink*>();
    // Asserted and not just expected, because links[0] is read next and would be out of range on
    // an empty list.
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0]->text(), "权益对比");
    click(links[0]);
    flush();
    EXPECT_FALSE(root->findChildren<EquityComparisonDialog*>().isEmpty());
}

// The visitor and the member carry no expiry time and still show the 2099 date; the expired row
// shows its own text instead of a date. The last argument turns the name into a test name, where
// googletest allows no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Variants, MembershipRowTest,
    ::testing::Values(MemberCase{"none", std::nullopt, false, std::nullopt, nullptr, ""},
                      MemberCase{"noLevel", std::nullopt, false, std::nullopt, nullptr, ""},
                      MemberCase{"visitor", 0, false, std::nullopt, "assets/images/settings/icon_tourist.png",
                                 "有效期至2099年12月31日"},
                      MemberCase{"expired", 1, true, 1767225600000, "assets/images/settings/icon_expire.png",
                                 "权益已到期"},
                      MemberCase{"member", 1, false, std::nullopt, "assets/images/settings/icon_member.png",
                                 "有效期至2099年12月31日"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsPageTest, TheVersionRowFollowsTheStatus) {
    SettingsPage* p = openSettings();
    SettingsLogic* logic = p->logic();
    logic->versionName.set("1.0.3");
    AppUpdateResponse response;
    response.code = "000000";
    AppUpdateData data;
    data.pkgName = "Sonvale_Setup_1.1.0.exe";
    // The row shows newAppVer, so "7" is expected below and not the "1.1.0" of newAppVerName. The
    // two differ here so that a mix-up is seen.
    data.newAppVer = "7";
    data.newAppVerName = "1.1.0";
    response.data = std::vector<AppUpdateData>{data};
    logic->latestResponse = response;
    // Looked up once and used for all statuses: the row widget itself stays, and only the labels
    // and links inside it are replaced.
    QWidget* row = p->findChild<QWidget*>("versionRow");
    // The texts are compared exactly, blanks included: checkFail has one blank after the colon
    // where the other lines with the current version have two.
    struct Case {
        VersionStatus status;
        QStringList texts;
        const char* link;  // nullptr: none
    } cases[] = {
        {VersionStatus::normal, {"当前版本:  1.0.3"}, "检查更新"},
        {VersionStatus::check, {"当前版本:  1.0.3", "检查中..."}, nullptr},
        {VersionStatus::checkFail, {"当前版本: 1.0.3"}, "检查更新"},
        {VersionStatus::noUpdate, {"当前已是最新版本:  1.0.3"}, nullptr},
        {VersionStatus::hasUpdate, {"检测到新版本: 7 ", "（当前版本:  1.0.3）"}, "立即更新"},
        {VersionStatus::downloaded, {"已下载新版本: 7 ", "（当前版本:  1.0.3）"}, "重启更新"},
    };
    for (const Case& c : cases) {
        logic->versionStatus.set(c.status);
        flush();
        QStringList shown;
        for (QLabel* l : row->findChildren<QLabel*>("versionText")) shown << l->text();
        EXPECT_EQ(shown, c.texts) << int(c.status);
        QStringList links;
        for (SettingsLink* l : row->findChildren<SettingsLink*>()) links << l->text();
        // The null link is turned into an empty list first, because building a QString from it
        // would give a list with one empty entry instead of none.
        EXPECT_EQ(links, c.link ? QStringList{c.link} : QStringList{}) << int(c.status);
    }
}

// The row is rebuilt when the status changes, so the reply it names must
// already be stored then: a newer package, then the same one downloaded.
TEST_F(SettingsPageTest, ACheckShowsTheVersionItFound) {
    SettingsPage* p = openSettings();
    SettingsLogic* logic = p->logic();
    logic->versionName.set("1.0.3");
    offer("2");
    QWidget* row = p->findChild<QWidget*>("versionRow");
    // Flushes before reading, so the labels are those built for the new status.
    const auto shown = [&] {
        flush();
        QStringList out;
        for (QLabel* l : row->findChildren<QLabel*>("versionText")) out << l->text();
        return out;
    };
    awaitTask(logic->checkUpdate());
    EXPECT_EQ(shown(), (QStringList{"检测到新版本: 2 ", "（当前版本:  1.0.3）"}));

    awaitTask(logic->immediateUpdate());
    // Waits for the package to be requested before waiting for the end; otherwise the second wait
    // could be asked about a download that has not begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return update().packageRequests(kPackage) > 0; }, 5000));
    ASSERT_TRUE(waitDownloadEnd());
    // The same version is on offer, but its package is now on disk, so the check must end in the
    // downloaded text and not announce the version again.
    awaitTask(logic->checkUpdate());
    EXPECT_EQ(shown(), (QStringList{"已下载新版本: 2 ", "（当前版本:  1.0.3）"}));
}

TEST_F(SettingsPageTest, OnlyTheBoxesToggleAndEachReportsItsEvent) {
    SettingsPage* p = openSettings();
    SettingsLogic* logic = p->logic();
    // The labels beside the boxes are plain text: clicking them must neither change a setting nor
    // send an event. The list of ids at the end would show an extra one.
    click(p->findChild<QLabel*>("autoUpdateLabel"));
    click(p->findChild<QLabel*>("sendToDeviceLabel"));
    flush();
    EXPECT_FALSE(logic->autoUpdate());
    EXPECT_FALSE(logic->recorderIsRealSendToDevice());

    auto sendBox = p->findChild<ImageCheckbox*>("sendToDeviceBox");
    click(sendBox);
    EXPECT_TRUE(sendBox->value());
    // The click must reach the stored preference too, not just the box, or the choice would be
    // lost at the next start.
    EXPECT_TRUE(PrefUtil::getValue<bool>("recorderIsRealSendToDevice").value_or(false));
    click(sendBox);
    EXPECT_FALSE(sendBox->value());

    auto autoBox = p->findChild<ImageCheckbox*>("autoUpdateBox");
    click(autoBox);
    flush();
    EXPECT_TRUE(autoBox->value());
    // Switching it on checks at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return updateChecks() == 1; }, 5000));
    // Each report travels on its own thread: the arrival order is not theirs.
    EXPECT_EQ(sortedIds(), (std::vector<std::string>{"FD2508006001", "FD2508008001", "FD2508008002"}));
}

TEST_F(SettingsPageTest, TheLinksOpenTheirDialogsAndReport) {
    SettingsPage* p = openSettings();
    // The expected number comes from the current service settings, so the test holds whichever
    // number is configured.
    EXPECT_EQ(texts(p, "hotline"), QStringList{"客服热线: " + ServiceSettings::current().serviceHotline});
    click(p->findChild<SettingsLink*>("guideLink"));
    flush();
    EXPECT_EQ(root->findChildren<UserGuideDialog*>().size(), 1);
    // Each dialog is closed before the next link is clicked, so a count of 1 means that this click
    // opened one and that no earlier one was left over.
    layer->closeAll();
    flush();
    click(p->findChild<SettingsLink*>("feedbackLink"));
    flush();
    EXPECT_EQ(root->findChildren<FeedbackDialogWidget*>().size(), 1);
    layer->closeAll();
    flush();
    // The keys are the object names of the links. All three open the same dialog type, and the ids
    // at the end tell the three apart.
    for (const char* key : {"pc-service-agreement", "pc-privacy-agreement", "pc-opensource-agreement"}) {
        click(p->findChild<SettingsLink*>(key));
        flush();
        EXPECT_EQ(root->findChildren<PolicyDialog*>().size(), 1) << key;
        layer->closeAll();
        flush();
    }
    EXPECT_EQ(sortedIds(), (std::vector<std::string>{"FD2508004001", "FD2508005001", "FD2508007001", "FD2508007002",
                                                     "FD2508007003"}));
}

TEST_F(SettingsPageTest, SignOutAbortsTheTransferReportsThenSignsOut) {
    const auto stored = storedProject();
    ASSERT_TRUE(stored);
    const quarn::ProjectInfo project = *stored;
    signIn();
    SettingsPage* p = openSettings();
    // A transfer that runs until it is aborted, and notes what it saw then.
    struct Seen {
        bool aborted = false;
        QString route;
        // Starts at -1 so that a recorded 0 cannot be confused with a transfer that never noted
        // anything.
        int logoutRequests = -1;
    };
    // Shared between the test and the transfer's closure, since the transfer writes it while the
    // test is waiting.
    auto seen = std::make_shared<Seen>();
    auto controller = std::make_shared<UsbTransferFileAbortController>();
    // A coroutine lambda: its captures live in the closure and not in the coroutine's frame, so
    // the closure must outlive the run. The controller is a by-value parameter and is kept in the
    // frame.
    Transfer2Recorder transfer = [this, seen](QObject*, quarn::ProjectInfo,
                                              std::shared_ptr<UsbTransferFileAbortController> c) -> QCoro::Task<void> {
        while (!c->abortRequested()) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // Reached only once the abort has been requested. What is noted here is the state at that
        // moment, which is how the order of the sign-out steps can be checked later.
        seen->aborted = true;
        seen->route = router().currentName();
        seen->logoutRequests = requestsTo("/logout/exit");
    };
    TransferFileManage::instance().add(std::make_shared<TransferFileTask>(project.id, controller, nullptr, transfer));
    // The sign-out must meet a running transfer; without this wait the click could come before the
    // task has started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return TransferFileManage::instance().isTaskTransfering(project.id); }, 3000));

    // The account section is built again when the membership arrives, so
    // the button is looked up afresh until the page has settled.
    const auto signOut = [&] { return account(p)->findChild<CorvaneElevatedButton*>("signOut"); };
    // The button can be absent between two builds of the section, so the pointer is tested before
    // it is asked for visibility.
    ASSERT_TRUE(QTest::qWaitFor([&] { return signOut() && signOut()->isVisible(); }, 3000));
    click(signOut());
    flush();
    ModalDialog* confirm = dialog();
    ASSERT_NE(confirm, nullptr);
    auto buttons = confirm->findChildren<CorvaneElevatedButton*>();
    CorvaneElevatedButton* logout = nullptr;
    // The confirmation can hold several buttons of this type, so the right one is picked by its
    // text.
    for (auto* b : buttons)
        if (b->text() == "退出登录") logout = b;
    ASSERT_NE(logout, nullptr);
    click(logout);
    ASSERT_TRUE(waitRoute("/auth"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->aborted; }, 3000));
    // Still on the settings page and with no logout request sent: the abort came before both. The
    // single request counted below was therefore made afterwards.
    EXPECT_EQ(seen->route, "/settings");
    EXPECT_EQ(seen->logoutRequests, 0);
    EXPECT_EQ(TransferFileManage::instance().size(), 0u);
    EXPECT_EQ(requestsTo("/logout/exit"), 1);
    EXPECT_FALSE(UserInfo::instance().session.has_value());
    EXPECT_EQ(sortedIds(), (std::vector<std::string>{"FD2508002001", "FD2508002003"}));
    QuarnUtil::closeQuarn();
}

}  // namespace
