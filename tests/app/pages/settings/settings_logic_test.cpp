// The settings controller against the cloud simulator: the manual update
// check's outcomes, the download hand-over, the automatic-update switch,
// the membership refresh, the sign-out (with a silent account service on
// the fake clock) and the pure rules (contact kinds, expiry dates).

#include <QAbstractButton>
#include <QLabel>

#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/packages/lib_account_api/device_util.h"
#include "app/pages/settings/update_dialog_window.h"
#include "app/services/host/native_application_util.h"
#include "app/utils/file_util.h"
#include "tests/app/pages/settings/settings_fixture.h"

namespace {

using settings_test::SettingsFixture;

// Runs the settings controller against the simulator and checks its state, saved preferences,
// toasts and reported events. A check stores a newer offer and sets the version status;
// immediateUpdate then starts a download that outlives its own task, so tests wait first for a
// package request and then for the download's end. The DownloadController is shared and carries
// its state from one package to the next. The sign-out tests add a local state to be cleared and,
// where a time limit matters, move the fake clock instead of waiting. The last tests call static
// rules that need no fixture.
class SettingsLogicTest : public SettingsFixture {
protected:
    void check(SettingsLogic* logic) {
        awaitTask(logic->checkUpdate());
        flush();
    }
    // A manual check that finds `version`, then "立即更新" to the end of
    // its download.
    void downloadThroughImmediateUpdate(SettingsLogic* logic, const char* version) {
        offer(version);
        check(logic);
        // Package requests add up over a test, so the count is taken just before the start;
        // otherwise an earlier download would satisfy the wait below.
        const size_t before = update().packageRequests(kPackage);
        awaitTask(logic->immediateUpdate());
        // The request has to be seen first: before the download begins nothing is downloading, and
        // waitDownloadEnd would return at once. A failed assertion here only leaves this helper,
        // so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QTest::qWaitFor([&] { return update().packageRequests(kPackage) > before; }, 5000));
        ASSERT_TRUE(waitDownloadEnd());
        ASSERT_EQ(DownloadController::shared()->status(), DownloadStatus::completed);
    }
};

struct CheckCase {
    const char* name;
    const char* offeredVersion;  // nullptr: nothing offered
    int replyStatus;             // 0: the service's own answer
    const char* replyBody;
    VersionStatus status;
    const char* keptCode;  // nullptr: nothing kept
    const char* toastPrefix;
    // googletest prints a parameter through this, so a failing case shows its name instead of raw
    // bytes.
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class ManualCheckTest : public SettingsLogicTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ManualCheckTest, ReplyGivesItsRowState) {
    const CheckCase& c = GetParam();
    SettingsLogic* logic = registerLogic();
    if (c.offeredVersion) offer(c.offeredVersion);
    // A set reply takes the place of the update service's own answer, so rows with a status need
    // no offer.
    if (c.replyStatus) sim().setReply("POST", cloudsim::kUpdateCheckPath, {c.replyStatus, c.replyBody});
    check(logic);
    EXPECT_EQ(logic->versionStatus(), c.status);
    // The kept code tells apart outcomes that share a row state: "NothingNewer" and "SameVersion"
    // both end in noUpdate, but only the first leaves a response behind.
    if (c.keptCode) {
        ASSERT_TRUE(logic->latestResponse.has_value());
        EXPECT_EQ(logic->latestResponse->code, c.keptCode);
    } else {
        EXPECT_FALSE(logic->latestResponse.has_value());
    }
    if (c.toastPrefix) {
        // Only the start is compared, because the text after "exception " depends on the parser's
        // message.
        const QString prefix = QString::fromUtf8(c.toastPrefix);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (const QString& t : toasts())
                    if (t.startsWith(prefix)) return true;
                return false;
            },
            3000))
            << toasts().join("|").toStdString();
    }
    // Every outcome in the table reports the manual check once, failures included.
    EXPECT_EQ(ids(), std::vector<std::string>{"FD2508006003"});
}

// The running build is version "1", so an offered "1" is not newer and "2" is. Failures are kept
// under three kinds of code: the service's own ("300001"), the HTTP status as text ("503"), and
// "-1" for a 200 reply whose body cannot be parsed.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ManualCheckTest,
    ::testing::Values(CheckCase{"NothingNewer", nullptr, 0, "", VersionStatus::noUpdate, "300012", nullptr},
                      CheckCase{"SameVersion", "1", 0, "", VersionStatus::noUpdate, nullptr, nullptr},
                      CheckCase{"Newer", "2", 0, "", VersionStatus::hasUpdate, "000000", nullptr},
                      CheckCase{"ServiceCode", nullptr, 200, R"({"code":"300001","message":"参数错误"})",
                                VersionStatus::checkFail, "300001", "参数错误"},
                      CheckCase{"HttpStatus", nullptr, 503, "busy", VersionStatus::checkFail, "503",
                                "请求失败，状态码：503"},
                      CheckCase{"Transport", nullptr, 200, "not json", VersionStatus::checkFail, "-1", "exception "}),
    [](const auto& info) { return std::string(info.param.name); });

// The network test comes before everything else in a check: the row state stays normal, and
// neither a request nor an event goes out.
TEST_F(SettingsLogicTest, WithoutNetworkTheCheckOnlyWarns) {
    SettingsLogic* logic = registerLogic();
    probe.online = false;
    check(logic);
    EXPECT_EQ(logic->versionStatus(), VersionStatus::normal);
    EXPECT_TRUE(waitToast("无网络，请检查网络后重试"));
    EXPECT_EQ(updateChecks(), 0);
    EXPECT_TRUE(ids().empty());
}

// The first check keeps "300012". The second gets a valid answer offering "1", which equals the
// running version, so the row says noUpdate but the stored response is left alone. That stored
// response carries no package, hence no latest version data.
TEST_F(SettingsLogicTest, ANotNewerReplyKeepsTheEarlierOne) {
    SettingsLogic* logic = registerLogic();
    check(logic);
    ASSERT_EQ(logic->latestResponse->code, "300012");
    offer("1");
    check(logic);
    EXPECT_EQ(logic->versionStatus(), VersionStatus::noUpdate);
    EXPECT_EQ(logic->latestResponse->code, "300012");
    EXPECT_FALSE(logic->getLatestVersionData().has_value());
    // Exactly one line, since only the second check had a version to compare.
    EXPECT_EQ(logLines("current version: 1, latest version: 1").size(), 1);
}

TEST_F(SettingsLogicTest, ImmediateUpdateDownloadsAndTheNextCheckFindsTheInstaller) {
    SettingsLogic* logic = registerLogic();
    offer("2");
    check(logic);
    ASSERT_EQ(logic->versionStatus(), VersionStatus::hasUpdate);
    ASSERT_EQ(logic->getLatestVersionData()->newAppVer, "2");
    // Finding an optional update fetches nothing; the package is requested only after
    // immediateUpdate.
    EXPECT_EQ(update().packageRequests(kPackage), 0u);

    awaitTask(logic->immediateUpdate());
    ASSERT_TRUE(QTest::qWaitFor([&] { return update().packageRequests(kPackage) > 0; }, 5000));
    ASSERT_TRUE(waitDownloadEnd());
    auto* controller = fw::Registry::instance().find<DownloadController>();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->status(), DownloadStatus::completed);
    EXPECT_FALSE(updater().forceUpdate());

    // The offer is the same as before, but the package is now on disk, so the row changes from
    // hasUpdate to downloaded.
    check(logic);
    EXPECT_EQ(logic->versionStatus(), VersionStatus::downloaded);
}

TEST_F(SettingsLogicTest, AForcedPackageStartsDownloadingAtOnce) {
    SettingsLogic* logic = registerLogic();
    // Force "2" makes the check start the download itself; immediateUpdate is not called in this
    // test. With the default "0" the check would stop at the offer.
    offer("2", "2");
    check(logic);
    EXPECT_EQ(logic->versionStatus(), VersionStatus::hasUpdate);
    EXPECT_TRUE(QTest::qWaitFor([&] { return update().packageRequests(kPackage) > 0; }, 5000));
    EXPECT_TRUE(waitDownloadEnd());
}

TEST_F(SettingsLogicTest, ImmediateUpdateWithoutNetworkStartsNothing) {
    SettingsLogic* logic = registerLogic();
    offer("2");
    check(logic);
    // The network goes only after the check, so the offer is known and the refusal comes from
    // immediateUpdate itself.
    probe.online = false;
    awaitTask(logic->immediateUpdate());
    EXPECT_TRUE(waitToast("网络连接失败，请检查网络"));
    // Real time for a wrongly started download to reach the simulator before the count is read.
    QTest::qWait(200);
    EXPECT_EQ(update().packageRequests(kPackage), 0u);
    EXPECT_FALSE(updater().isDownloading());
}

// The shared controller outlives each package: after one was downloaded, the
// window for a newer one must offer to download it, not to install a file
// that is not there.
TEST_F(SettingsLogicTest, ANewerPackageAfterADownloadStartsAfresh) {
    SettingsLogic* logic = registerLogic();
    ASSERT_NO_FATAL_FAILURE(downloadThroughImmediateUpdate(logic, "2"));
    DownloadController* controller = DownloadController::shared();

    offer("3");
    check(logic);
    EXPECT_EQ(logic->versionStatus(), VersionStatus::hasUpdate);
    // The finished download of "2" left the controller completed; the check that finds "3" has to
    // put status, progress and remaining time back to their starting values.
    EXPECT_EQ(controller->status(), DownloadStatus::init);
    EXPECT_EQ(controller->progress(), 0.0);
    EXPECT_EQ(controller->timeLeftText(), "");
    // The window takes its heading from the shared controller, so "更新日志" shows that it no longer
    // sees a finished download.
    UpdateDialogWindow window(*logic->getLatestVersionData(), {});
    EXPECT_EQ(window.findChild<QLabel*>("updateWindowStatus")->text(), "更新日志");

    awaitTask(logic->immediateUpdate());
    ASSERT_TRUE(QTest::qWaitFor([&] { return update().packageRequests(kPackage) > 1; }, 5000));
    ASSERT_TRUE(waitDownloadEnd());
    EXPECT_EQ(controller->status(), DownloadStatus::completed);
    // Both offers use the same package name, so the file name cannot tell them apart; the saved
    // version records which one was downloaded.
    EXPECT_EQ(PrefUtil::getPlainText("downloaded_version"), QString("3"));
    check(logic);
    EXPECT_EQ(logic->versionStatus(), VersionStatus::downloaded);
}

// An empty file is never an installer: it is not fetched at all, and the
// user is told why in the language in use.
TEST_F(SettingsLogicTest, AnEmptyPackageIsRefusedAtOnce) {
    const AppLocalizationsZh chinese;
    const AppLocalizationsEn english;
    struct Case {
        const AppLocalizations* language;
        const char* force;
        const char* toast;
    } cases[] = {
        {&chinese, "2", "安装包为空，无法更新"},  // a forced package: the check's own download
        {&english, "0", "The update package is empty and cannot be installed"},  // "立即更新"
    };
    SettingsLogic* logic = registerLogic();
    for (const Case& c : cases) {
        AppLocalizations::setCurrent(*c.language);
        cloudsim::UpdateOffer o;
        o.force = c.force;
        update().offer(cloudsim::UpdatePackage{.name = kPackage, .bytes = std::string()}, o);
        check(logic);
        // A forced package has already been tried by the check; the optional one is tried only
        // when the user asks for it.
        if (c.force[0] == '0') awaitTask(logic->immediateUpdate());
        EXPECT_TRUE(waitToast(QString::fromUtf8(c.toast), 3000)) << c.toast << " " << toasts().join("|").toStdString();
        EXPECT_FALSE(updater().isDownloading());
        // Closes whatever the round left open, so the next language starts from a clean layer.
        layer->closeAll();
        flush();
    }
    // The current language is global, so it is put back to Chinese before the test ends.
    AppLocalizations::setCurrent(chinese);
    EXPECT_EQ(update().packageRequests(kPackage), 0u);
    // The refusal is recorded as an error on the shared controller, although no request was made.
    EXPECT_EQ(DownloadController::shared()->status(), DownloadStatus::error);
    EXPECT_FALSE(QFile::exists(FileUtil::supportDir() + "/" + kPackage + ".exe"));
}

// "重启更新" with a downloaded package and no installer that can start:
// the user is told in the language in use, and the window stays open with
// its buttons, so it can be closed or tried again.
TEST_F(SettingsLogicTest, AnInstallerThatCannotStartIsToldAndTheWindowStays) {
    static const AppLocalizationsZh chinese;
    static const AppLocalizationsEn english;
    struct Case {
        const AppLocalizations* language;
        const char* command;  // nullptr: none configured
        const char* toast;
    } cases[] = {
        {&chinese, nullptr, "无法启动安装程序，请通过系统的软件包更新"},
        {&english, nullptr, "No installer can be started here; update through the system's packages"},
        {&chinese, "/nonexistent/installer", "安装程序未能启动，请稍后重试"},
        {&english, "/nonexistent/installer", "The installer did not start; try again later"},
    };
    SettingsLogic* logic = registerLogic();
    ASSERT_NO_FATAL_FAILURE(downloadThroughImmediateUpdate(logic, "2"));
    UpdateDialogWindow::Actions actions;
    actions.onInstall = [logic] { fw::startTask(logic->install(), "test"); };
    // Started and not awaited, because the window has to stay open while the loop below presses
    // its button.
    fw::startTask(UpdateDialogWindow::open(*logic->getLatestVersionData(), actions), "test");
    flush();
    auto* window = root->findChild<UpdateDialogWindow*>("updateDialogWindow");
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        AppLocalizations::setCurrent(*c.language);
        // An empty installer stands for a machine with no command configured; a path that does not
        // exist stands for a command that fails to start. The two give different messages.
        if (c.command)
            installer.emplace(QString::fromUtf8(c.command));
        else
            installer.reset();
        // The object name keeps the Chinese label in either language, so the lookup works after
        // the switch to English.
        auto* restart = window->findChild<QAbstractButton*>("dialogButton_重启更新");
        ASSERT_NE(restart, nullptr) << c.toast;
        click(restart);
        EXPECT_TRUE(waitToast(QString::fromUtf8(c.toast), 3000)) << c.toast << " " << toasts().join("|").toStdString();
        // The same pointer as before the click: the window was neither closed nor replaced.
        EXPECT_EQ(root->findChild<UpdateDialogWindow*>("updateDialogWindow"), window) << c.toast;
        // The application may begin to exit only once an installer has started; a failed start
        // must leave it running.
        EXPECT_FALSE(NativeApplicationUtil::exitInProgress()) << c.toast;
    }
    AppLocalizations::setCurrent(chinese);
    // The download is stored under the package name plus ".exe", so the file here ends in
    // "Sonvale_Setup_1.1.0.exe.exe".
    EXPECT_TRUE(QFile::exists(FileUtil::supportDir() + "/" + kPackage + ".exe")) << "the verified package stays";
    EXPECT_NE(window->findChild<QAbstractButton*>("dialogButton_下次再说"), nullptr);
}

// Switching on saves the choice and checks at once. Switching off saves the choice but leaves the
// periodic check running, so one interval on the fake clock brings the count from 1 to 2.
TEST_F(SettingsLogicTest, AutoUpdateOnChecksAtOnceAndOffStopsNothing) {
    SettingsLogic* logic = registerLogic();
    EXPECT_FALSE(logic->autoUpdate());
    awaitTask(logic->setAutoUpdate(true));
    EXPECT_TRUE(PrefUtil::getValue<bool>("autoUpdate").value_or(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return updateChecks() == 1; }, 5000));

    awaitTask(logic->setAutoUpdate(false));
    EXPECT_FALSE(logic->autoUpdate());
    // The fallback is the opposite of the expected value, so a preference that was never written
    // fails the test, as it does for the true case above.
    EXPECT_FALSE(PrefUtil::getValue<bool>("autoUpdate").value_or(true));
    clock.advance(AppUpdater::kCheckIntervalMs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return updateChecks() == 2; }, 5000));
    // Only the two switch events are reported; the automatic checks do not add the manual check's
    // event.
    EXPECT_EQ(sortedIds(), (std::vector<std::string>{"FD2508006001", "FD2508006002"}));
}

TEST_F(SettingsLogicTest, StartReadsTheSwitchesTheVersionAndTheMembership) {
    // Preferences must be in place before registration, because the controller reads them as it
    // starts.
    PrefUtil::setValue<bool>("autoUpdate", true);
    PrefUtil::setValue<bool>("recorderIsRealSendToDevice", true);
    signIn();
    SettingsLogic* logic = registerLogic();
    EXPECT_TRUE(logic->autoUpdate());
    EXPECT_TRUE(logic->recorderIsRealSendToDevice());
    EXPECT_EQ(logic->versionName(), DeviceUtil::getVersionName());
    // The membership comes from the service after registration returns, so it is awaited, while
    // the switches are readable at once.
    ASSERT_TRUE(QTest::qWaitFor([] { return LoginSessionManager::memberData().value().has_value(); }, 5000));
    EXPECT_EQ(LoginSessionManager::memberData().value()->privilegeName, "member");

    logic->setRecorderIsRealSendToDevice(false);
    EXPECT_FALSE(PrefUtil::getValue<bool>("recorderIsRealSendToDevice").value_or(true));
}

TEST_F(SettingsLogicTest, AFailedMembershipRefreshKeepsTheShownOne) {
    signIn();
    MemberData shown;
    shown.privilegeName = "earlier";
    LoginSessionManager::setMemberData(shown);
    // Set before registration, because registering already starts a refresh; a good reply there
    // would replace "earlier" before the explicit call.
    sim().setReply("GET", "/vantic/v1/member/user", {500, "down"});
    SettingsLogic* logic = registerLogic();
    awaitTask(logic->getUserInfo());
    ASSERT_TRUE(LoginSessionManager::memberData().value().has_value());
    EXPECT_EQ(LoginSessionManager::memberData().value()->privilegeName, "earlier");
}

TEST_F(SettingsLogicTest, TheUpdateNoticeRegistersTheControllerUnlessOneIs) {
    // These two hooks let the updater create a controller and open real windows when no settings
    // page has done so.
    AppUpdater::setSettingsRegistration(SettingsLogic::settingsRegistration());
    AppUpdater::setWindows(UpdateDialogWindow::updateWindows());
    offer("2");
    // The offer is fetched through the API directly, so no controller is registered before the
    // notice is shown.
    const AppUpdateResponse response = awaitTask(UpdateApi::checkUpdate());
    updater().initialize(UpdatePackageInfo::from(*UpdateApi::getLatestAppData(response)));
    EXPECT_EQ(fw::Registry::instance().find<SettingsLogic>(), nullptr);
    updater().showUpdateNotice();
    SettingsLogic* first = fw::Registry::instance().find<SettingsLogic>();
    ASSERT_NE(first, nullptr);
    // A mark on the first controller: if a later notice or registration replaced it, the status
    // would be lost.
    first->versionStatus.set(VersionStatus::hasUpdate);
    layer->closeAll();
    updater().showUpdateNotice();
    EXPECT_EQ(fw::Registry::instance().find<SettingsLogic>(), first);
    // Registering again hands back the existing controller and drops the new one.
    EXPECT_EQ(registerLogic(), first);
    EXPECT_EQ(first->versionStatus(), VersionStatus::hasUpdate);
    // The hooks are static and outlive the fixture, so they are cleared for the tests that follow.
    AppUpdater::setSettingsRegistration({});
    AppUpdater::clearWindows();
}

class LogOutTest : public SettingsLogicTest {
protected:
    // Each value differs from the one a sign-out leaves, such as "createTime" against
    // "updateTime", so a reset that did not happen is noticed.
    void setFileLibraryPrefs() {
        PrefUtil::setValue<QString>("timeSort", "createTime");
        PrefUtil::setValue<QString>("fileTypeFilter", "transcribe");
        PrefUtil::setValue<bool>("isDesc", false);
    }
    void expectSignedOut() {
        EXPECT_EQ(router().currentName(), "/auth");
        EXPECT_EQ(PrefUtil::getValue<QString>("timeSort"), "updateTime");
        EXPECT_EQ(PrefUtil::getValue<QString>("fileTypeFilter"), "all");
        EXPECT_EQ(PrefUtil::getValue<bool>("isDesc"), true);
        // The saved credentials are overwritten with empty strings, while the in-memory ones below
        // have no value at all.
        for (const char* key : {"userId", "session", "sign"}) EXPECT_EQ(PrefUtil::getValue<QString>(key), "") << key;
        EXPECT_FALSE(UserInfo::instance().session.has_value());
        EXPECT_FALSE(UserInfo::instance().userId.has_value());
        EXPECT_FALSE(LoginSessionManager::memberData().value().has_value());
        EXPECT_FALSE(SettingsLogic::isLoggingOut());
    }
};

// Without a session logOut returns before any step: the route and the sort preference stay, and
// the service is not asked.
TEST_F(LogOutTest, WithoutASessionNothingHappens) {
    open("/settings");
    setFileLibraryPrefs();
    SettingsLogic* logic = registerLogic();
    awaitTask(logic->logOut());
    EXPECT_EQ(router().currentName(), "/settings");
    EXPECT_EQ(PrefUtil::getValue<QString>("timeSort"), "createTime");
    EXPECT_EQ(requestsTo("/logout/exit"), 0);
}

TEST_F(LogOutTest, ASignOutTellsTheServiceAndClearsEverythingLocal) {
    // Keeps the session and user id, since the sign-out erases the local copies and they are
    // needed to ask the service afterwards.
    const auto s = signIn();
    open("/settings");
    setFileLibraryPrefs();
    PrefUtil::setValue<bool>("autoUpdate", true);
    SettingsLogic* logic = registerLogic();
    // The membership has to be there first, or finding it absent after the sign-out would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitFor([] { return LoginSessionManager::memberData().value().has_value(); }, 5000));
    awaitTask(logic->logOut());
    flush();
    expectSignedOut();
    EXPECT_EQ(requestsTo("/logout/exit"), 1);
    // The service ended the session.
    EXPECT_NE(awaitTask(AccountVetraSdk::instance().checkSession(s.session, s.userId)).value("code").toString(),
              "000000");
    // Nothing else is reset.
    EXPECT_EQ(PrefUtil::getValue<bool>("autoUpdate"), true);
    EXPECT_EQ(UserInfo::instance().phone, QString(kPhone));
}

TEST_F(LogOutTest, ASilentServiceHoldsTheSignOutFiveSecondsAtMost) {
    signIn();
    open("/settings");
    setFileLibraryPrefs();
    // Only the bound can end the wait.
    AccountAPI::getInstance().setTimeouts({2000, 600000});
    account().setFault("/logout/exit", {cloudsim::AccountFault::Kind::noAnswer});
    SettingsLogic* logic = registerLogic();
    fw::startTask(logic->logOut(), "test");
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo("/logout/exit") == 1; }, 5000));
    // A second press while it runs does nothing.
    fw::startTask(logic->logOut(), "test");
    // Real time for a second request to show up, before the fake clock moves at all.
    QTest::qWait(300);
    // One millisecond short of the limit the user must still be on the settings page with the
    // sign-out running; the single millisecond added next releases it.
    clock.advance(SettingsLogic::kLogoutWaitMs - 1);
    QTest::qWait(100);
    EXPECT_EQ(router().currentName(), "/settings");
    EXPECT_TRUE(SettingsLogic::isLoggingOut());
    clock.advance(1);
    ASSERT_TRUE(waitRoute("/auth", 3000));
    // The route changes before the running flag falls, so the flag is awaited separately before
    // the final state is checked.
    ASSERT_TRUE(QTest::qWaitFor([] { return !SettingsLogic::isLoggingOut(); }, 3000));
    flush();
    expectSignedOut();
    EXPECT_EQ(requestsTo("/logout/exit"), 1);
}

TEST_F(LogOutTest, AMembershipArrivingAfterTheSignOutIsDropped) {
    signIn();
    // Lets the sign-in's own membership arrive, so the delayed reply set below can only belong to
    // the refresh the controller starts.
    ASSERT_TRUE(QTest::qWaitFor([] { return LoginSessionManager::memberData().value().has_value(); }, 5000));
    open("/settings");
    sim().setReply(
        "GET", "/vantic/v1/member/user",
        {200, R"({"code":"000000","data":{"level":1,"privilegeName":"late"}})", std::chrono::milliseconds(800)});
    SettingsLogic* logic = registerLogic();  // its refresh is under way
    awaitTask(logic->logOut());
    EXPECT_FALSE(LoginSessionManager::memberData().value().has_value());
    // Longer than the reply's 800 ms delay, so the late membership has come in by the time it is
    // checked again; it must not bring back data for a user who has left.
    QTest::qWait(1200);
    flush();
    EXPECT_FALSE(LoginSessionManager::memberData().value().has_value());
}

// Surrounding blanks are ignored when the kind is decided. Eleven digits such as "13800138000"
// count as a phone number and not as a QQ number, five digits are enough for QQ, and a leading
// zero turns eight digits into an error.
TEST(SettingsRulesTest, ContactKinds) {
    struct Case {
        const char* contact;
        InputType type;
    } cases[] = {
        {"user@example.com", InputType::email},
        {"  user@example.com  ", InputType::email},
        {"13800138000", InputType::phone},
        {" 13800138000 ", InputType::phone},
        {"12345678", InputType::qq},
        {"01234567", InputType::error},
        {"", InputType::error},
        {"   ", InputType::error},
        {"hello", InputType::error},
        {"12345", InputType::qq},
    };
    for (const Case& c : cases) EXPECT_EQ(SettingsLogic::_detectInputType(c.contact), c.type) << c.contact;
}

TEST(SettingsRulesTest, ExpiryDates) {
    // A missing expiry gives this fixed far-off date, written in the Chinese style unlike the
    // dashed form used for real timestamps.
    EXPECT_EQ(SettingsLogic::formatTimestamp(std::nullopt), "2099年12月31日");
    // Midnight in local time, so the result does not depend on the machine's time zone. One
    // millisecond less is 23:59:59.999 on the day before, which must give "2025-12-31".
    const qint64 newYear = QDateTime(QDate(2026, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    EXPECT_EQ(SettingsLogic::formatTimestamp(newYear), "2026-01-01");
    EXPECT_EQ(SettingsLogic::formatTimestamp(newYear - 1), "2025-12-31");
    // The last minute of the day still belongs to that day, and the single-digit day is padded to
    // "09".
    const qint64 autumn = QDateTime(QDate(2027, 10, 9), QTime(23, 59)).toMSecsSinceEpoch();
    EXPECT_EQ(SettingsLogic::formatTimestamp(autumn), "2027-10-09");
}

}  // namespace
