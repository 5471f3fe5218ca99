// The update manager against the simulator's update service, with real
// files in a private support folder and the fake clock driving the 300 s
// check: which check shows what, download and verification, reuse of a
// valid file, the digest cap, cancelling, failures, refused names, the
// progress rules and the hand-off to the installer.

#include <QDirIterator>
#include <QFileInfo>

#include "app/services/host/native_application_util.h"
#include "tests/app/services/host/scripted_host.h"
#include "tests/app/services/update/update_sim_fixture.h"

namespace {

using cloudsim::UpdatePackage;
using Delivery = UpdatePackage::Delivery;

// The updater appends another ".exe" when it saves the package, so on disk this becomes
// Sonvale_Setup_1.1.0.exe.exe. Requests are counted under the plain name, files are looked up
// under the longer one.
const std::string kName = "Sonvale_Setup_1.1.0.exe";

// The same size gives the same bytes on every run, so files can be compared in full. The i / 7
// term keeps the pattern from repeating every 256 bytes: index 7 gives 917 + 1 = 918, which is 150
// after the mask.
std::string packageBytes(size_t size = 300 * 1024) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

// Holds the shared download controller, the package bytes and one counter per kind of message. The
// updater is a singleton, so a test drives it through offer() and a check, or through
// prepareInitialized() when the check itself is not the subject.
class AppUpdaterTest : public UpdateSimFixture {
protected:
    void SetUp() override {
        UpdateSimFixture::SetUp();
        // Packages are fetched only for an installer to hand them to.
        configure({{"installerCommand", "/bin/true"}});
        // Must come after the base SetUp, which resets the updater. The second callback sorts
        // prompts by its flag, so a forced prompt is not counted in prompts and an optional one
        // not in forcedPrompts.
        updater().setPrompts({[this] { ++notices; }, [this](bool forced) { (forced ? forcedPrompts : prompts)++; }});
        // The stall limit has to stay well below the 10 s that waitFor allows, or a stalled
        // download would fail settle() before the updater gave up on it.
        updater().setTimeouts({.connectMs = 2000, .stallMs = 2000});
        controller = DownloadController::shared();
        updater().setDownloadController(controller);
    }
    AppUpdater& updater() { return AppUpdater::instance(); }

    // Version and force are text, as the service sends them. A force of "2" is the value that
    // makes an update forced; "0" leaves it optional.
    void offer(Delivery delivery = Delivery::whole, const char* version = "2", const char* force = "0",
               std::string name = kName) {
        cloudsim::UpdateOffer o;
        o.versionCode = version;
        o.force = force;
        // The line break and the non-ASCII text are there for the hand-off test, which expects
        // this log to reach the installer unchanged as a single argument.
        o.changeLog = "第一行\n第二行";
        update().offer(
            UpdatePackage{.name = name, .bytes = bytes, .delivery = delivery, .throttleBytes = 8192, .throttleMs = 30},
            o);
    }
    // One periodic check and whatever download it starts, to its end.
    void checkAndSettle() {
        await(updater().checkUpdate());
        settle();
    }
    // With no download running the first wait ends at once. The extra 20 ms runs the event loop
    // for work queued behind the end of the download, such as prompts or the removal of part
    // files.
    void settle() {
        EXPECT_TRUE(waitFor([this] { return !updater().isDownloading(); }));
        QTest::qWait(20);
    }
    QString installer() const { return path(QString::fromStdString(kName) + ".exe"); }
    // Looks at plain files directly in the support folder. Subfolders are not searched, and a
    // folder whose name ends in .part is not reported.
    QStringList strayFiles() const {
        QStringList found;
        QDirIterator it(support(), {"*.part"}, QDir::Files);
        while (it.hasNext()) found << it.next();
        return found;
    }
    // Asks the service directly and hands the result to the updater, so no check runs in the
    // updater and no notice or prompt is counted beforehand. The failing ASSERT leaves just this
    // helper, not the calling test.
    void prepareInitialized(Delivery delivery = Delivery::whole, const char* force = "0") {
        offer(delivery, "2", force);
        const AppUpdateResponse response = await(UpdateApi::checkUpdate());
        ASSERT_EQ(response.code, "000000");
        // The dereference relies on the offer holding an installer name and a decimal version;
        // with anything else the choice is empty.
        auto info = UpdatePackageInfo::from(*UpdateApi::getLatestAppData(response));
        info.downloadController = controller;
        updater().initialize(info);
    }

    std::string bytes = packageBytes();
    DownloadController* controller = nullptr;
    // Nothing sets these back within a test, so an expectation at the end covers every check made
    // since SetUp.
    int notices = 0, prompts = 0, forcedPrompts = 0;
};

struct UpdateCheckCase {
    bool autoUpdate, forced, newer, noticeFlag;
};

class AppUpdaterCheckTable : public AppUpdaterTest, public ::testing::WithParamInterface<UpdateCheckCase> {};

// Runs the check at start and one periodic check for each combination of the four flags. For an
// automatic, optional, newer offer with the notice flag on, this expects one package request, one
// prompt, no notice, and the flag off afterwards.
TEST_P(AppUpdaterCheckTable, TwoPeriodicChecksShowWhatTheyShould) {
    const UpdateCheckCase c = GetParam();
    PrefUtil::setValue<bool>("autoUpdate", c.autoUpdate);
    PrefUtil::setValue<bool>("shouldShowUpdateNotice", c.noticeFlag);
    // The app reports itself as build 1, so "2" is newer and "1" is the same version.
    offer(Delivery::whole, c.newer ? "2" : "1", c.forced ? "2" : "0");
    await(updater().startAutoUpdateChecker());
    settle();
    // The timer follows the fake clock, so the second check comes without waiting 300 s. The
    // request count below includes the check made at start, hence 2.
    m_clock.advance(AppUpdater::kCheckIntervalMs);  // the second check
    EXPECT_TRUE(waitFor([this] { return update().checkRequests() == 2; }));
    const bool downloads = (c.autoUpdate || c.forced) && c.newer;
    // At most one although two checks run: showing the notice turns the flag off, and the second
    // check then finds it off. The whole && chain is the condition of the ?: here.
    const int wantNotices = !c.autoUpdate && !c.forced && c.newer && c.noticeFlag ? 1 : 0;
    // Forced prompts ignore the notice flag and come at both checks, even though the second check
    // reuses the file fetched by the first.
    const int wantForced = downloads && c.forced ? 2 : 0;
    const int wantPrompts = downloads && !c.forced && c.noticeFlag ? 1 : 0;
    // The second reply is handled some time after the request arrived: wait
    // for what it should show, then a little for anything extra.
    waitFor([&] { return notices >= wantNotices && forcedPrompts >= wantForced && prompts >= wantPrompts; });
    QTest::qWait(100);
    settle();

    EXPECT_EQ(checkGets(kName), downloads ? 1u : 0u) << "a valid file is not fetched again";
    EXPECT_EQ(QFile::exists(installer()), downloads);
    EXPECT_EQ(notices, wantNotices);
    EXPECT_EQ(forcedPrompts, wantForced) << "a forced prompt at every check";
    EXPECT_EQ(prompts, wantPrompts);
    const bool shown = notices + prompts > 0;
    // Only a notice or an optional prompt uses up the flag. In the automatic, forced, newer case
    // with the flag on, two forced prompts appear and the flag is still true at the end.
    EXPECT_EQ(PrefUtil::getValue<bool>("shouldShowUpdateNotice"), c.noticeFlag && !shown);
}

// Each of the four low bits is one flag, the highest being autoUpdate. For example 13 is binary
// 1101: automatic, forced, not newer, flag on, which the suite below names autoForcedSameNoticeOn.
std::vector<UpdateCheckCase> allCheckCases() {
    std::vector<UpdateCheckCase> cases;
    for (int bits = 0; bits < 16; ++bits)
        cases.push_back({bool(bits & 8), bool(bits & 4), bool(bits & 2), bool(bits & 1)});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, AppUpdaterCheckTable, ::testing::ValuesIn(allCheckCases()), [](const auto& info) {
    const UpdateCheckCase& c = info.param;
    return std::string(c.autoUpdate ? "auto" : "manual") + (c.forced ? "Forced" : "Optional") +
           (c.newer ? "Newer" : "Same") + (c.noticeFlag ? "NoticeOn" : "NoticeOff");
});

// Without an installer command a package could only be downloaded, never
// installed: no check fetches one, forced or automatic, and the one notice
// of the run points to the system's packages.
struct NoInstallerCheckCase {
    const char* name;
    bool autoUpdate, forced;
    // GoogleTest finds this by argument-dependent lookup and prints the case name in failure
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const NoInstallerCheckCase& c, std::ostream* os) { *os << c.name; }
};

class AppUpdaterWithoutInstaller : public AppUpdaterTest, public ::testing::WithParamInterface<NoInstallerCheckCase> {};

TEST_P(AppUpdaterWithoutInstaller, NoCheckDownloadsAndOneNoticeIsShown) {
    const NoInstallerCheckCase& c = GetParam();
    // configure() starts from the simulator's own settings on every call, so an empty change set
    // drops the installer command that SetUp added.
    configure({});
    PrefUtil::setValue<bool>("autoUpdate", c.autoUpdate);
    offer(Delivery::whole, "2", c.forced ? "2" : "0");
    await(updater().startAutoUpdateChecker());
    m_clock.advance(AppUpdater::kCheckIntervalMs);  // the second check
    EXPECT_TRUE(waitFor([this] { return update().checkRequests() == 2; }));
    await(updater().checkAndStartDownload());  // the window's and the settings page's way
    // The result is not checked here because the count below must be exactly one. The pause that
    // follows gives a surplus notice time to show up.
    waitFor([this] { return notices >= 1; });
    QTest::qWait(100);
    settle();
    EXPECT_EQ(checkGets(kName), 0u);
    EXPECT_FALSE(QFile::exists(installer()));
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(prompts + forcedPrompts, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AppUpdaterWithoutInstaller,
                         ::testing::Values(NoInstallerCheckCase{"manualOptional", false, false},
                                           NoInstallerCheckCase{"autoOptional", true, false},
                                           NoInstallerCheckCase{"manualForced", false, true},
                                           NoInstallerCheckCase{"autoForced", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppUpdaterTest, DownloadsVerifiesWithAnUpperCaseSignAndPrompts) {
    prepareInitialized();
    auto info = updater().package();
    // The digest is hexadecimal text, so a service may send it in either case. The package has to
    // be initialized again for the changed sign to take effect.
    info.sign = info.sign.toUpper();
    info.downloadController = controller;
    updater().initialize(info);
    std::vector<DownloadStatus> seen;
    controller->status.listen([&](DownloadStatus s) { seen.push_back(s); });
    await(updater().checkAndStartDownload());
    settle();
    // Comparing the whole list also rules out a passing error state, a second download and a
    // repeated completed.
    EXPECT_EQ(seen, (std::vector<DownloadStatus>{DownloadStatus::downloading, DownloadStatus::completed}));
    EXPECT_EQ(controller->timeLeftText(), "下载完成");
    EXPECT_EQ(TempSupport::readAll(installer()).toStdString(), bytes);
    EXPECT_EQ(PrefUtil::getPlainText("downloaded_version"), QString("2"));
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(PrefUtil::getValue<bool>("shouldShowUpdateNotice"), false);
    EXPECT_TRUE(strayFiles().isEmpty());
    EXPECT_TRUE(await(updater().downloadedLatestVersion()));
}

TEST_F(AppUpdaterTest, AValidFileIsReusedAndAWrongOneFetchedAgain) {
    prepareInitialized();
    struct Case {
        const char* name;
        std::string onDisk;
        size_t gets;
    };
    // One flipped bit keeps the length at 307200, so the digest alone can tell this file from the
    // valid one. The wrongLength case is one byte shorter.
    std::string altered = bytes;
    altered[10] = static_cast<char>(altered[10] ^ 1);
    for (const Case& c :
         {Case{"valid", bytes, 0}, Case{"wrongLength", bytes.substr(1), 1}, Case{"wrongDigest", altered, 1}}) {
        // The request counter runs on across the cases, so each case is judged by its difference.
        const size_t before = checkGets(kName);
        write(installer(), QByteArray::fromStdString(c.onDisk));
        // The remembered version matches the offer in each case, which leaves the content of the
        // file to decide whether it is fetched again.
        PrefUtil::setPlainText("downloaded_version", "2");
        await(updater().checkAndStartDownload());
        settle();
        EXPECT_EQ(checkGets(kName) - before, c.gets) << c.name;
        EXPECT_EQ(TempSupport::readAll(installer()).toStdString(), bytes) << c.name;
        EXPECT_EQ(controller->status(), DownloadStatus::completed) << c.name;
    }
}

// The bytes arrive in full but do not match the announced digest. After the last permitted attempt
// neither the file nor the remembered version may stay, or a later run could take the package for
// downloaded.
TEST_F(AppUpdaterTest, ADigestThatNeverMatchesStopsAfterThreeDownloads) {
    prepareInitialized(Delivery::wrongBytes);
    await(updater().checkAndStartDownload());
    settle();
    EXPECT_EQ(checkGets(kName), size_t(AppUpdater::kMaxDownloads));
    EXPECT_EQ(controller->status(), DownloadStatus::error);
    EXPECT_FALSE(QFile::exists(installer()));
    EXPECT_FALSE(PrefUtil::getPlainText("downloaded_version").has_value());
    EXPECT_TRUE(strayFiles().isEmpty());
    EXPECT_EQ(prompts + forcedPrompts, 0);
}

TEST_F(AppUpdaterTest, CancellingMidDownloadLeavesNothingAndANewDownloadIsUnharmed) {
    prepareInitialized(Delivery::throttled);
    await(updater().checkAndStartDownload());
    // At 8192 bytes a step, two steps make 16384 of 307200 bytes, a progress of about 0.053. The
    // cancel therefore falls early in a transfer that needs 38 steps.
    ASSERT_TRUE(waitFor([this] { return controller->progress() > 0.05; }));
    // The version is remembered while the download is still running, not when it ends, so
    // cancelling has to take the entry back.
    EXPECT_EQ(PrefUtil::getPlainText("downloaded_version"), QString("2"));
    updater().cancelDownload();
    EXPECT_FALSE(updater().isDownloading());
    // Started again at once, while the cancelled one is still being cleaned up.
    update().setDelivery(kName, Delivery::whole);
    await(updater().checkAndStartDownload());
    settle();
    EXPECT_EQ(controller->status(), DownloadStatus::completed);
    EXPECT_EQ(TempSupport::readAll(installer()).toStdString(), bytes);
    // File and entry have the same names for both downloads. Late cleaning up by the cancelled one
    // must not delete what the new one has written.
    EXPECT_EQ(PrefUtil::getPlainText("downloaded_version"), QString("2"));
    EXPECT_TRUE(strayFiles().isEmpty());
}

TEST_F(AppUpdaterTest, CancellingResetsTheControllerAndRemovesFileAndKey) {
    prepareInitialized(Delivery::throttled);
    await(updater().checkAndStartDownload());
    ASSERT_TRUE(waitFor([this] { return controller->progress() > 0.05; }));
    updater().cancelDownload();
    // The updater stops counting as downloading at once; the download's own
    // end, which resets the controller, comes when its reply has finished.
    EXPECT_TRUE(waitFor([this] { return controller->status() == DownloadStatus::init; }));
    settle();
    EXPECT_EQ(controller->status(), DownloadStatus::init);
    EXPECT_EQ(controller->progress(), 0.0);
    EXPECT_EQ(controller->timeLeft(), std::chrono::milliseconds(0));
    EXPECT_FALSE(QFile::exists(installer()));
    EXPECT_FALSE(PrefUtil::getPlainText("downloaded_version").has_value());
    EXPECT_TRUE(strayFiles().isEmpty());
}

// Part files a killed download left: the start removes every updater
// part file, a new download and a cleared cache those of its package;
// other files, folders and links are left alone.
TEST_F(AppUpdaterTest, StalePartFilesGoAtStartAndOnEveryNewDownload) {
    const QString ours = QString::fromStdString(kName) + ".exe";
    // An updater part file is a package name ending in .exe, a dot, six letters or digits, and
    // .part. The third name fits the pattern but belongs to another package.
    const QStringList stale = {ours + ".a1B2c3.part", ours + ".ZZ9zz9.part", "Older_Setup_1.0.exe.q1w2e3.part"};
    // Each of these misses the pattern in one way or another: no .exe name, no random part, a
    // random part of eight characters, or a name ending in .jpg.
    const QStringList kept = {"notes.part", ours + ".part", ours + ".toolong1.part", "photo.jpg.a1B2c3.part"};
    const auto lay = [&](const QStringList& names) {
        for (const QString& name : names) write(path(name), QByteArray(64 * 1024, 'p'));
    };
    // Keeps the order of the names it is given, so the result can be compared directly with the
    // list that was laid out.
    const auto present = [&](const QStringList& names) {
        QStringList found;
        for (const QString& name : names)
            if (QFileInfo::exists(path(name))) found << name;
        return found;
    };
    // The folder and the link carry names that do fit the pattern, so their kind is the one thing
    // that keeps them from being removed.
    QDir().mkpath(path("folder.exe.abcdef.part"));
    QFile::link(path("notes.part"), path("link.exe.abcdef.part"));

    // At start: the package is not known yet; every updater part goes.
    lay(stale);
    lay(kept);
    offer();
    await(updater().startAutoUpdateChecker());
    settle();
    EXPECT_TRUE(present(stale).isEmpty()) << present(stale).join(", ").toStdString();
    EXPECT_EQ(present(kept), kept);
    EXPECT_TRUE(QFileInfo(path("folder.exe.abcdef.part")).isDir());
    EXPECT_TRUE(QFileInfo(path("link.exe.abcdef.part")).isSymLink());

    // A new download: those of its package go before it writes its own.
    prepareInitialized();
    lay(stale);
    await(updater().checkAndStartDownload());
    settle();
    EXPECT_EQ(controller->status(), DownloadStatus::completed);
    // The part of the older package survives here, unlike at the start, because a new download
    // clears the parts of its own package and no others.
    EXPECT_EQ(present(stale), QStringList{"Older_Setup_1.0.exe.q1w2e3.part"});
    EXPECT_EQ(present(kept), kept);

    // Clearing the cache: the package and its parts.
    lay(stale);
    updater().clearCache();
    EXPECT_FALSE(QFile::exists(installer()));
    EXPECT_EQ(present(stale), QStringList{"Older_Setup_1.0.exe.q1w2e3.part"});
    EXPECT_EQ(present(kept), kept);
}

TEST_F(AppUpdaterTest, AnUnknownTotalLeavesProgressAlone) {
    prepareInitialized(Delivery::chunked);
    int partial = 0;  // Qt gives the total only once the last byte is in
    // Adds one for each reported value below 1.0. Any such value would be a fraction worked out
    // from a total that was not known.
    controller->progress.listen([&](double value) { partial += value < 1.0; });
    await(updater().checkAndStartDownload());
    settle();
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(controller->status(), DownloadStatus::completed) << "chunked bytes still verify";
}

struct FailureCase {
    const char* name;
    Delivery delivery;
};

class AppUpdaterFailureTest : public AppUpdaterTest, public ::testing::WithParamInterface<FailureCase> {};

// Covers failures of the transfer itself, as opposed to a wrong digest. The stalled case takes
// about the 2 s stall limit before it ends.
TEST_P(AppUpdaterFailureTest, EndsInError) {
    prepareInitialized(GetParam().delivery);
    await(updater().checkAndStartDownload());
    settle();
    EXPECT_EQ(controller->status(), DownloadStatus::error);
    EXPECT_FALSE(QFile::exists(installer()));
    EXPECT_TRUE(strayFiles().isEmpty());
    EXPECT_EQ(prompts + forcedPrompts, 0);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, AppUpdaterFailureTest,
                         ::testing::Values(FailureCase{"closedMidBody", Delivery::closeMidBody},
                                           FailureCase{"notFound", Delivery::notFound},
                                           FailureCase{"stalledMidBody", Delivery::stallMidBody}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppUpdaterTest, APackageNameThatIsNoPlainFileNameIsRefused) {
    PrefUtil::setValue<bool>("autoUpdate", true);
    for (const std::string name : {"../evil.exe", "a/b.exe", "..\\evil.exe"}) {
        offer(Delivery::whole, "2", "0", name);
        checkAndSettle();
        EXPECT_EQ(checkGets(name), 0u) << name;
    }
    // With automatic updates off, a newer optional offer would normally bring a notice. The
    // refused name must suppress that too, and the sum below covers all four offers.
    PrefUtil::setValue<bool>("autoUpdate", false);
    offer(Delivery::whole, "2", "0", "../evil.exe");
    checkAndSettle();
    EXPECT_EQ(notices + prompts + forcedPrompts, 0);
    // Covers the empty name, bare separators, the two dot names and control characters including
    // DEL. Spaces and inner dots remain allowed, as the last line shows.
    for (const char* name : {"", "/", "\\", "..", ".", "a\nb.exe", "a\x01.exe", "x.exe\x7f"})
        EXPECT_FALSE(AppUpdater::isSafePackageName(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(AppUpdater::isSafePackageName("Sonvale Setup 1.1.exe"));
}

TEST(AppUpdaterRules, TimeLeftTextAndProgressStayFinite) {
    using std::chrono::milliseconds;
    EXPECT_EQ(DownloadController::formatTimeLeft(milliseconds(400)), "");
    EXPECT_EQ(DownloadController::formatTimeLeft(milliseconds(59'000)), "剩余下载时间: 59 秒");
    EXPECT_EQ(DownloadController::formatTimeLeft(milliseconds(61'000)), "剩余下载时间: 1 分 1 秒");
    EXPECT_EQ(AppUpdater::progressFraction(5, 0), 1.0) << "a size of 0";
    EXPECT_EQ(AppUpdater::progressFraction(0, 0), 1.0);
    EXPECT_EQ(AppUpdater::progressFraction(25, 100), 0.25);
    EXPECT_FALSE(AppUpdater::timeLeft(0, 100, 1000).has_value()) << "no speed yet";
    EXPECT_FALSE(AppUpdater::timeLeft(10, 100, 0).has_value()) << "no time yet";
    EXPECT_EQ(AppUpdater::timeLeft(50, 100, 1000), milliseconds(1000));
    EXPECT_EQ(AppUpdater::timeLeft(40, 100, 1000), milliseconds(2000)) << "1.5 s rounds away from zero";
    DownloadController c;
    // Values that are not finite must not reach the progress display: NaN ends as 0 and positive
    // infinity as 1.
    c.updateProgress(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(c.progress(), 0.0);
    c.updateProgress(std::numeric_limits<double>::infinity());
    EXPECT_EQ(c.progress(), 1.0);
    EXPECT_FALSE(AppUpdater::isNewer("1", "1"));
    // Builds compare as numbers; as text "9" would sort after "10". Text that is not a decimal
    // number on either side gives false, so such an offer is not taken as an update.
    EXPECT_TRUE(AppUpdater::isNewer("9", "10"));
    EXPECT_TRUE(AppUpdater::isNewer("", "1")) << "an empty build number counts as 0";
    EXPECT_FALSE(AppUpdater::isNewer("1", "2a"));
    EXPECT_FALSE(AppUpdater::isNewer("x", "2"));
}

// The hand-off: a script stands in for the installer and records its argv.
class AppUpdaterInstallTest : public AppUpdaterTest {
protected:
    void SetUp() override {
        AppUpdaterTest::SetUp();
        NativeApplicationUtil::resetForTesting();
        host = std::make_unique<ScriptedHost>();
        script = m_config.filePath("installer.sh");
        record = m_config.filePath("argv");
        // Writes each argument followed by a NUL, so line breaks inside an argument survive. The
        // rename at the end means that a record file which exists is also complete.
        write(script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + record.toUtf8() + ".tmp\"\nmv \"" + record.toUtf8() +
                          ".tmp\" \"" + record.toUtf8() + "\"\n");
        QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Replaces /bin/true from the base SetUp. Each test then starts with a verified package on
        // disk and the controller at completed.
        configure({{"installerCommand", script.toStdString()}});
        prepareInitialized();
        await(updater().checkAndStartDownload());
        settle();
        ASSERT_EQ(controller->status(), DownloadStatus::completed);
    }
    void TearDown() override {
        // The application state is reset while the scripted host still exists, and the host goes
        // before the base fixture is torn down.
        NativeApplicationUtil::resetForTesting();
        host.reset();
        AppUpdaterTest::TearDown();
    }
    QStringList recordedArgs() {
        waitFor([this] { return QFile::exists(record); }, 3000);
        QStringList args = QString::fromUtf8(TempSupport::readAll(record)).split(QChar(0));
        // The NUL after the last argument leaves one empty piece when splitting. Just that one is
        // removed, so an empty last argument would still be seen.
        if (!args.isEmpty() && args.back().isEmpty()) args.removeLast();
        return args;
    }
    bool install() { return await(updater().installUpdate()); }

    std::unique_ptr<ScriptedHost> host;
    QString script, record;
};

TEST_F(AppUpdaterInstallTest, TheVerifiedPackageGoesToTheInstallerThenTheAppExits) {
    EXPECT_TRUE(install());
    EXPECT_EQ(recordedArgs(), (QStringList{installer(), "update", "2", "第一行\n第二行"}));
    ScriptedHost::settle();
    EXPECT_EQ(host->count("eventByExit"), 1);
}

TEST_F(AppUpdaterInstallTest, AGuardAnsweringFalseStartsNothing) {
    int asked = 0;
    // The exit guard is asked before the installer starts. Its refusal has to stop the whole
    // hand-off, not merely the exit that would follow.
    NativeApplicationUtil::exitGuard().set(this, [&asked]() -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    });
    EXPECT_FALSE(install());
    EXPECT_EQ(asked, 1);
    // Gives a script started by mistake time to write its record, as an immediate look could miss
    // it.
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_EQ(host->count("eventByExit"), 0);
}

TEST_F(AppUpdaterInstallTest, AMissingOrAlteredFileStartsNothing) {
    // The file was valid when the download completed and is changed afterwards, with its length
    // kept. This shows that installing verifies the digest again instead of relying on the earlier
    // result.
    QByteArray altered = TempSupport::readAll(installer());
    altered[100] = static_cast<char>(altered[100] ^ 1);
    write(installer(), altered);
    EXPECT_FALSE(install()) << "altered";
    QFile::remove(installer());
    EXPECT_FALSE(install()) << "missing";
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_EQ(host->count("eventByExit"), 0);
}

TEST_F(AppUpdaterInstallTest, WithoutAnInstallerCommandNothingStarts) {
    configure({});
    EXPECT_FALSE(install());
    EXPECT_EQ(host->count("eventByExit"), 0);
    EXPECT_TRUE(QFile::exists(installer())) << "the verified package stays";
}

TEST_F(AppUpdaterInstallTest, AnInstallerThatCannotStartKeepsTheAppRunning) {
    configure({{"installerCommand", "/nonexistent/installer"}});
    EXPECT_FALSE(install());
    EXPECT_EQ(host->count("eventByExit"), 0);
    // A failed start must not leave the application marked as exiting, since it keeps running.
    EXPECT_FALSE(NativeApplicationUtil::exitInProgress());
}

}  // namespace
