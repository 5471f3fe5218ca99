/*
 * Runs the application's start-up steps, singly or as the whole standard table, and checks what
 * they leave behind: files and their modes, preferences, log lines, account options and interface
 * texts. Most tests hand a StartupSequence to runToEnd, which turns the event loop until the
 * coroutine has stored its result. Work put off until the first frame waits for a call of
 * runPostFrameCallbacks, so checks before and after that call tell the two phases apart.
 * Preferences, log, database, updater and account client are shared by the whole process, so
 * fixtures and tests that start twice close or reset them in between.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>
#include <stdexcept>

#include "app/api/report/log_report_utils.h"
#include "app/framework/fake_clock.h"
#include "app/l10n/app_localizations.h"
#include "app/main/startup_sequence.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/usb/device_state.h"
#include "app/models/usb/native_usb_util.h"
#include "app/packages/lib_account_api/account/account_api.h"
#include "app/services/update/app_updater.h"
#include "app/store/store.h"
#include "tests/app/services/host/scripted_host.h"
#include "tests/support/file_mode.h"
#include "tests/support/temp_home.h"

namespace {

using StepResult = engine::Result<bool>;

// Both parameters are references that the coroutine keeps using after it suspends, so the sequence
// and the result must outlive the task. The optional stays empty until run() has finished, which
// is how the caller knows that it is done.
QCoro::Task<void> runInto(StartupSequence& sequence, std::optional<StepResult>& out) { out = co_await sequence.run(); }

// Lets an ordinary test body wait for a coroutine. The wait processes events, which steps that
// sleep need in order to go on. After 5000 ms without a result the expectation fails and the
// optional comes back empty.
std::optional<StepResult> runToEnd(StartupSequence& sequence) {
    std::optional<StepResult> result;
    auto task = runInto(sequence, result);
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    return result;
}

struct OrderCase {
    int failingStep;  // -1: none
    // Names in the order the steps ran, with the failing one included, since a step records its
    // name before it throws.
    std::vector<QString> expectedRun;
    // The step's name, a colon and the exception's text; empty when no step fails.
    const char* expectedError;
};

// GoogleTest finds this overload by argument type and uses it to show the case in a failure
// message.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << "failing " << c.failingStep; }

class StartupOrderTest : public ::testing::TestWithParam<OrderCase> {};

// With failingStep 1, step0 and step1 record their names, step1 throws, step2 never starts, and
// the error reads "step1: disk gone".
TEST_P(StartupOrderTest, StepsRunOneAfterAnotherAndAFailureEndsTheSequence) {
    std::vector<QString> ran;
    std::vector<StartupStep> steps;
    for (int i = 0; i < 3; ++i) {
        const QString name = QString("step%1").arg(i);
        const bool fails = i == GetParam().failingStep;
        // A coroutine lambda reads its captures through the lambda object, not from copies in its
        // own frame, so the object stored in the step has to stay alive past the sleep. The name
        // and the flag are captured by value because both are locals of one loop pass.
        steps.push_back({name, [&ran, name, fails]() -> QCoro::Task<StepResult> {
                             // Each step waits on the loop, so order is not an accident of synchrony.
                             co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                             ran.push_back(name);
                             // Throws instead of returning a failed result, so the case also shows
                             // that the sequence catches an exception and puts the step's name in
                             // front of its text.
                             if (fails) throw std::runtime_error("disk gone");
                             co_return StepResult::ok(true);
                         }});
    }
    StartupSequence sequence(std::move(steps));
    const auto result = runToEnd(sequence);
    ASSERT_TRUE(result);
    EXPECT_EQ(ran, GetParam().expectedRun);
    // The error is read for a successful run too, where it has to equal the empty text.
    EXPECT_EQ(result->error(), GetParam().expectedError);
    EXPECT_EQ(result->isOk(), GetParam().failingStep < 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupOrderTest,
                         ::testing::Values(OrderCase{-1, {"step0", "step1", "step2"}, ""},
                                           OrderCase{0, {"step0"}, "step0: disk gone"},
                                           OrderCase{1, {"step0", "step1"}, "step1: disk gone"}));

// Gives each test a temporary home, a scripted host behind the USB channel and a clock set to a
// fixed time, and undoes the process-wide parts of that afterwards.
class StartupTest : public TempSupport {
protected:
    ScriptedHost m_host;  // answers the application channel's "init"
    // The first start reports itself; with no services configured the
    // report fails at once and stays on this machine.
    void SetUp() override {
        // The base is set up first and torn down last, so the temporary home surrounds all that
        // the fixture and the test do.
        TempSupport::SetUp();
        qputenv("SONVALE_CONFIG", m_tmp.filePath("no-services.json").toUtf8());
        ServiceSettings::reload();
        NativeUsbUtil::bindChannel(m_host.component());
    }
    void TearDown() override {
        // The binding is taken back before m_host is destroyed with the fixture.
        NativeUsbUtil::bindChannel(nullptr);
        // What a test's start left for its first frame runs here, so that it
        // never lands in a later test; the update check it starts holds a
        // timer of this test's clock.
        startup::runPostFrameCallbacks();
        AppUpdater::instance().resetForTesting();
        // Waits for reports under way, including one that the callbacks above have just started,
        // before the configuration they run with is taken away.
        EXPECT_TRUE(QTest::qWaitFor([] { return LogReportUtils::pendingReports() == 0; }, 5000));
        qunsetenv("SONVALE_CONFIG");
        ServiceSettings::reload();
        TempSupport::TearDown();
    }
    // The tests find this moment again in the stored first start, 2025-03-14 08:30:00, and its
    // date in the name of the log file.
    fw::FakeClock m_clock{QDateTime({2025, 3, 14}, {8, 30, 0})};
    // Declared after the clock it refers to, so that it is destroyed first.
    fw::FakeClock::Installed m_installed{m_clock};
};

// The whole list is compared, so adding, removing, renaming or moving a step fails here. Other
// tests pick steps out of the table by these names, and a new name has to be changed there as
// well.
TEST_F(StartupTest, TheStandardTableHasSeventeenNamedStepsInOrder) {
    std::vector<QString> names;
    for (const auto& s : StartupSequence::standardSteps()) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<QString>{"dateFormatting", "preferences", "logging", "store", "firstLaunch",
                                           "database", "interruptedRenames", "interruptedDeletes",
                                           "recordingRecovery", "language", "nativeApplication", "audio",
                                           "theme", "speechLanguages", "offlineQueue", "usb", "accountClient",
                                           "updateCheck", "monitor", "systemInfo"}));
}

// The account step alone, with the configuration given.
class AccountStepTest : public ::testing::Test {
protected:
    // The environment variable, the settings read from it and the account client belong to the
    // process, so they are reset before another test can see them.
    void TearDown() override {
        qunsetenv("SONVALE_CONFIG");
        ServiceSettings::reload();
        AccountAPI::getInstance().reset();
    }
    // Stores the text as a services file, points SONVALE_CONFIG at it and runs the accountClient
    // step without the steps that come before it in the table.
    std::optional<StepResult> runAccountStep(const QByteArray& config) {
        QFile file(m_dir.filePath("services.json"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config);
        // Closed before the reload, so that buffered text has reached the file by the time it is
        // read.
        file.close();
        qputenv("SONVALE_CONFIG", file.fileName().toUtf8());
        ServiceSettings::reload();
        std::vector<StartupStep> steps;
        // The step is found by name. After a renaming nothing would match, and the sequence would
        // run without any step.
        for (auto& s : StartupSequence::standardSteps())
            if (s.name == "accountClient") steps.push_back(s);
        StartupSequence sequence(std::move(steps));
        return runToEnd(sequence);
    }
    QTemporaryDir m_dir;
};

TEST_F(AccountStepTest, AMissingKeyEndsTheStartNamingTheKeyNotAValue) {
    const auto result = runAccountStep(R"({"accountHost":"http://127.0.0.1:9","accessKeyId":"idvalue1234567890",
                                          "accountAppId":"APP12345"})");
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    // The message has the step's name first and then the configuration key that is missing.
    EXPECT_NE(result->error().find("accountClient: accessKeySecret"), std::string::npos) << result->error();
    // A failed start is both logged and shown to the user, so no configured value may appear in
    // its message.
    EXPECT_EQ(result->error().find("idvalue1234567890"), std::string::npos);
}

// Follows the values from the configuration file into the options of the account client. Some
// arrive changed: the host loses its trailing slash, and the encryption secret is a 16-character
// half of the 32-character accessKeySecret.
TEST_F(AccountStepTest, OneSetOfOptionsFromTheConfiguration) {
    const auto result = runAccountStep(R"({"accountHost":"http://127.0.0.1:9/","accessKeyId":"idvalue123456789",
                                          "accessKeySecret":"0123456789abcdef0123456789abcdef","accountAppId":"APP12345"})");
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error();
    const auto& options = AccountAPI::getInstance().configOptions();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->url, QString("http://127.0.0.1:9"));
    EXPECT_EQ(options->accessKeyId, QString("idvalue123456789"));
    EXPECT_EQ(options->encryptKeySecret(), QString("0123456789abcdef"));
    EXPECT_EQ(options->requestBase.appId, "APP12345");
    // value_or("") lets a missing value and an empty one fail in the same way.
    EXPECT_FALSE(options->requestBase.versionName.value_or("").isEmpty());
    EXPECT_FALSE(options->requestBase.ua.value_or("").isEmpty());
}

// An empty object has no accountAppId, and the step succeeds. With an application id but no
// secret, as in the first test of this fixture, the step fails.
TEST_F(AccountStepTest, WithoutAnApplicationIdTheStartGoesOn) {
    const auto result = runAccountStep("{}");
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error();
}

// Starts twice in one home. The first start has to create folders, files and defaults; the second
// has to find them, keep the date of the first start and obey the edited logging flag.
TEST_F(StartupTest, AFirstStartInAnEmptyHomeLeavesItsFilesAndLogsWhenEnabled) {
    StartupSequence first(StartupSequence::standardSteps());
    ASSERT_TRUE(runToEnd(first)->isOk());
    for (const char* folder : {"database", "audio", "logs", "file"}) EXPECT_TRUE(QFileInfo(path(folder)).isDir());
    // Compared byte for byte, indentation included. This is the default that the start itself
    // writes, with logging switched off.
    EXPECT_EQ(readAll(path("database/flag.json")), "{\n  \"log_enable\": 0\n}");
    EXPECT_EQ(PrefUtil::getValue<QString>("firstStartUpTIme"), "2025-03-14 08:30:00");
    EXPECT_TRUE(LogUtil::currentFilePath().isEmpty()) << "logging is off by default";

    EXPECT_TRUE(QuarnUtil::isOpen());
    EXPECT_TRUE(QFileInfo(path("database/default.sqlite")).isFile());
    EXPECT_TRUE(DeviceState::find()) << "the store registers the device state";
    EXPECT_EQ(m_host.count("startUsbChangedMonitor"), 1) << "the usb step starts the host's port monitor";

    // Second start, with logging switched on by hand. The first one ended,
    // and as it ended (AppMain::shutdown) it stored its preferences.
    write(path("database/flag.json"), "{\"log_enable\": 1}");
    // These four calls stand for the end of the process. The held preferences are released before
    // the reset drops what is in memory; otherwise the date of the first start could be lost and
    // the check for "stored once" would fail.
    QuarnUtil::closeQuarn();
    PrefUtil::releaseWrites();
    PrefUtil::resetForTesting();
    LogUtil::resetForTesting();
    // The second start happens at 08:31:00, so a first-start date stored again would differ from
    // the 08:30:00 expected below.
    m_clock.advance(60000);
    StartupSequence second(StartupSequence::standardSteps());
    ASSERT_TRUE(runToEnd(second)->isOk());
    EXPECT_EQ(PrefUtil::getValue<QString>("firstStartUpTIme"), "2025-03-14 08:30:00") << "stored once";
    // Flushed first, because an entry still waiting in memory would make the absence checked next
    // prove nothing.
    LogUtil::flush();
    EXPECT_FALSE(readAll(path("logs/desktop_2025-03-14.log")).contains("\nstartTime: "))
        << "the system facts are gathered after the first frame";
    // Half a second goes by before the callbacks run, yet the log must say 08:31:00.000: startTime
    // is the moment of the start, not the moment when the facts are gathered.
    m_clock.advance(500);
    startup::runPostFrameCallbacks();
    // The update check started there holds a timer of this test's clock.
    AppUpdater::instance().resetForTesting();
    LogUtil::flush();
    const QByteArray log = readAll(path("logs/desktop_2025-03-14.log"));
    EXPECT_TRUE(log.contains("[INFO] main: ================")) << log.toStdString();
    EXPECT_TRUE(log.contains("\nstartTime: 2025-03-14 08:31:00.000\n"));
    EXPECT_TRUE(log.contains("deviceId: "));
    QuarnUtil::closeQuarn();
}

// A first start writes its preferences once its first frame is drawn: the
// defaults and the first launch's date in one synced write.
TEST_F(StartupTest, AFirstStartWritesItsPreferencesOnceAfterItsFirstFrame) {
    const QString file = PrefUtil::storeFilePath();
    const std::vector<StartupStep> all = StartupSequence::standardSteps();
    // Each step gets a sequence of its own, so that the missing file can be checked after every
    // one of them and a failure names the step that wrote too early.
    for (const char* name : {"preferences", "logging", "store", "firstLaunch"}) {
        std::vector<StartupStep> one;
        for (const StartupStep& s : all)
            if (s.name == QLatin1String(name)) one.push_back(s);
        // Guards against a renamed step: an empty sequence would write nothing and pass the check
        // below without testing anything.
        ASSERT_EQ(one.size(), 1u) << name;
        StartupSequence sequence(std::move(one));
        ASSERT_TRUE(runToEnd(sequence)->isOk()) << name;
        EXPECT_FALSE(QFileInfo::exists(file)) << "after " << name;
    }
    startup::runPostFrameCallbacks();
    AppUpdater::instance().resetForTesting();  // the update check started there holds this test's clock
    // Makes sure that the write let go by the callbacks has reached the file before it is read.
    ASSERT_TRUE(PrefUtil::flush());
    const QByteArray written = readAll(file);
    EXPECT_TRUE(written.contains("\"firstStartUpTIme\": \"2025-03-14 08:30:00\"")) << written.toStdString();
    EXPECT_TRUE(written.contains("\"supportPath\"")) << written.toStdString();
    // Not held any more: a later change goes to the file by itself.
    ASSERT_TRUE(PrefUtil::setValue<QString>("fileTypeFilter", "audio"));
    // No callbacks run before this flush, so the change can reach the file only if the hold from
    // the first start is really over.
    ASSERT_TRUE(PrefUtil::flush());
    EXPECT_TRUE(readAll(file).contains("\"fileTypeFilter\": \"audio\""));
}

// The first start's report leaves once its first frame is drawn: gathering
// what it reports and starting its worker must not hold that frame up.
TEST_F(StartupTest, TheFirstStartReportsOnceAfterItsFirstFrame) {
    // A reference to the table that the reports themselves use, so the original function is saved
    // here and put back at the end.
    auto& sources = LogReportUtils::sources();
    const auto savedSettings = sources.settings;
    int settingsReads = 0;  // a report reads the services settings as it starts
    // Counts the read and then passes it on, so the report still gets the settings of the fixture.
    sources.settings = [&settingsReads, savedSettings] {
        ++settingsReads;
        return savedSettings();
    };
    ASSERT_TRUE(PrefUtil::initPref());
    EXPECT_TRUE(startup::checkFirstLaunch());
    EXPECT_EQ(PrefUtil::getValue<QString>("firstStartUpTIme"), "2025-03-14 08:30:00");
    EXPECT_EQ(settingsReads, 0) << "nothing is sent before the first frame";
    EXPECT_EQ(LogReportUtils::pendingReports(), 0);
    startup::runPostFrameCallbacks();
    EXPECT_EQ(LogReportUtils::pendingReports(), 1) << "sent once the first frame is drawn";
    // Kept as a baseline instead of a fixed number, since one report may read the settings more
    // than once.
    const int afterFirstFrame = settingsReads;
    EXPECT_GT(afterFirstFrame, 0);
    // The date stored by the first call makes this one an ordinary start, so the callbacks run
    // next must not add a read of the settings.
    EXPECT_FALSE(startup::checkFirstLaunch());
    startup::runPostFrameCallbacks();
    EXPECT_EQ(settingsReads, afterFirstFrame) << "a later start sends no report";
    // The replacement refers to the local settingsReads, so it has to be gone before this function
    // returns and TearDown runs the callbacks again.
    sources.settings = savedSettings;
}

// The session and the recordings are the user's alone: after start-up the
// support folder is 0700 and the preferences, the database with its WAL and
// SHM files and the logs are 0600, under the usual umask of 022.
TEST_F(StartupTest, TheSupportFolderAndItsFilesAreTheUsersAlone) {
    // Under 022 a file created with the common mode 0666 comes out as 0644, so the 0600 expected
    // below shows that the program narrows the mode itself. The mask belongs to the process and is
    // restored at the end.
    const mode_t savedMask = ::umask(022);
    write(path("database/flag.json"), "{\"log_enable\": 1}");
    StartupSequence first(StartupSequence::standardSteps());
    ASSERT_TRUE(runToEnd(first)->isOk());
    startup::runPostFrameCallbacks();  // the preferences are written after the first frame
    AppUpdater::instance().resetForTesting();
    PrefUtil::flush();
    LogUtil::flush();
    // SQLite normally removes the WAL and SHM files when the last connection closes, so their
    // modes are checked while the database is still open.
    const QStringList privateFiles{"shared_preferences.json", "database/default.sqlite", "database/default.sqlite-wal",
                                   "database/default.sqlite-shm", "logs/desktop_2025-03-14.log"};
    EXPECT_EQ(fileMode(support()), 0700);
    for (const QString& file : privateFiles) EXPECT_EQ(fileMode(path(file)), 0600) << file.toStdString();

    // What an earlier version left readable is tightened at the next start,
    // also files the program no longer writes.
    QuarnUtil::closeQuarn();
    PrefUtil::resetForTesting();
    LogUtil::resetForTesting();
    write(path("database/default.sqlite-wal"), "");  // an empty log and index are valid leftovers
    write(path("database/default.sqlite-shm"), "");
    write(path("logs/desktop_2025-03-13.log"), "yesterday\n");
    write(path("logs/monitor.log"), "");
    const QStringList leftovers = privateFiles + QStringList{"logs/desktop_2025-03-13.log", "logs/monitor.log"};
    for (const QString& file : leftovers) ASSERT_TRUE(setFileMode(path(file), 0644));
    ASSERT_TRUE(setFileMode(support(), 0755));
    StartupSequence second(StartupSequence::standardSteps());
    // No callbacks are run after this start, so the modes must have been tightened by the steps
    // themselves.
    ASSERT_TRUE(runToEnd(second)->isOk());
    EXPECT_EQ(fileMode(support()), 0700);
    for (const QString& file : leftovers) EXPECT_EQ(fileMode(path(file)), 0600) << file.toStdString();
    QuarnUtil::closeQuarn();
    ::umask(savedMask);
}

// A rename that an ended process left half done is undone by the step
// after "database", before anything reads the projects.
TEST_F(StartupTest, TheStepAfterTheDatabaseUndoesARenameLeftHalfDone) {
    ASSERT_TRUE(PrefUtil::initPref());
    const QString folder = path("file/2025/03/14/meeting");
    std::int64_t id = 0;
    {
        // The block ends this store before the "database" step opens the same files, as the end of
        // a process would.
        auto opened = quarn::QuarnStore::open(support());
        ASSERT_TRUE(opened) << opened.error();
        quarn::QuarnStore& store = *opened.value();
        quarn::ProjectInfo project;
        project.fileName = "meeting";
        project.path = folder;
        project.scene = "transcribe";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(store.insertProject(project));
        // The insert has filled in the id, which ties the file's row to the project and finds the
        // project again after the repair.
        id = project.id;
        quarn::FileInfo wav;
        wav.projectInfoId = id;
        wav.fileName = "meeting.wav";
        wav.filePath = folder + "/meeting.wav";
        wav.fileType = "audio";
        wav.audioType = QString("mono_wav");
        write(wav.filePath, "RIFF");
        ASSERT_TRUE(store.insertFileInfo(project, wav));
        // The process ends once the file has its new name, before the commit.
        struct Ended {};
        // The rename calls this hook at the points it reaches, and the throw cuts it off at
        // FileRenamed. Ended does not derive from std::exception, so a handler for that type would
        // not catch it.
        store.renameSteps().reached = [](quarn::RenamePoint point) {
            if (point == quarn::RenamePoint::FileRenamed) throw Ended{};
        };
        EXPECT_THROW(store.renameFileName(project, "renamed"), Ended);
    }
    ASSERT_TRUE(QFileInfo(path("file/2025/03/14/renamed/renamed.wav")).isFile()) << "left half done";

    std::vector<StartupStep> steps;
    // Copied in the order of the table, so "database" has opened the store before
    // "interruptedRenames" works on it.
    for (auto& s : StartupSequence::standardSteps())
        if (s.name == "database" || s.name == "interruptedRenames") steps.push_back(s);
    ASSERT_EQ(steps.size(), 2u);
    StartupSequence sequence(std::move(steps));
    ASSERT_TRUE(runToEnd(sequence)->isOk());
    // The content shows that the renamed file itself came back, not an empty one under the old
    // name.
    EXPECT_EQ(readAll(folder + "/meeting.wav"), "RIFF");
    EXPECT_FALSE(QFileInfo::exists(path("file/2025/03/14/renamed")));
    const auto stored = QuarnUtil::store()->findProjectById(id);
    // The first test asks whether the query worked, the second whether it found a project.
    ASSERT_TRUE(stored && stored.value());
    EXPECT_EQ(stored.value()->path, folder);
    EXPECT_EQ(stored.value()->fileName, "meeting");
    QuarnUtil::closeQuarn();
}

// The name of the system locale is passed in, so the outcome doesn't depend on the machine running
// the test. The preference "en" wins over a Chinese system, while "system" follows it.
TEST_F(StartupTest, LanguageStepFollowsThePreferenceAndTheSystemLocale) {
    ASSERT_TRUE(PrefUtil::initPref());
    PrefUtil::setValue<QString>("language", "en");
    startup::findLanguage("zh_CN");
    EXPECT_FALSE(AppLocalizations::current().isChinese());
    EXPECT_EQ(QLocale().language(), QLocale::English);
    PrefUtil::setValue<QString>("language", "system");
    startup::findLanguage("zh_TW");
    EXPECT_TRUE(AppLocalizations::current().isChinese());
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
    EXPECT_EQ(nativeInitTexts(true).settings, "设置");
    // The argument alone chooses the texts: Chinese is the current language here, and false still
    // gives the English ones.
    EXPECT_EQ(nativeInitTexts(false).settings, "set up");
    // The default locale belongs to the process, and findLanguage has changed it.
    QLocale::setDefault(QLocale::c());
}

TEST_F(StartupTest, QtsOwnDialogsSpeakTheInterfaceLanguage) {
    ASSERT_TRUE(PrefUtil::initPref());
    // Looks the text up anew at each call, so it shows the translations installed at that moment.
    const auto lookIn = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
    // The cases alternate between Chinese and English, so each switch also has to get rid of what
    // the case before it loaded.
    struct Case {
        const char* preference;
        const char* system;
        const char* expected;
    };
    // Chinese of any region gives the interface's simplified texts.
    for (const Case& c : {Case{"system", "zh_TW", "查找范围："}, Case{"en", "zh_CN", "Look in:"},
                          Case{"zh", "fr_FR", "查找范围："}, Case{"system", "de_DE", "Look in:"}}) {
        SCOPED_TRACE(std::string(c.preference) + " " + c.system);
        PrefUtil::setValue<QString>("language", c.preference);
        startup::findLanguage(c.system);
        EXPECT_EQ(lookIn(), QString::fromUtf8(c.expected)) << "qt6-translations-l10n is installed by scripts/setup";
    }
    // Leaves the untranslated source texts in place for later tests.
    startup::loadToolkitTranslations(QLocale::c());
    EXPECT_EQ(lookIn(), "Look in:");
    QLocale::setDefault(QLocale::c());
}

// An absent value means that the preference was never set, which is a different case from a stored
// empty text. PrintTo keeps the two apart by putting quotes around stored texts.
struct ScaleCase {
    std::optional<QString> stored;
    double expected;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << (c.stored ? "\"" + c.stored->toStdString() + "\"" : "unset");
}

class WindowScaleTest : public TempSupport, public ::testing::WithParamInterface<ScaleCase> {};

// A stored text counts only if it gives a positive number. "nan" needs a case of its own because
// number parsers may accept it, and comparing it with zero is false either way.
TEST_P(WindowScaleTest, ScaleControllerReadsThePreference) {
    ASSERT_TRUE(PrefUtil::initPref());
    if (GetParam().stored) PrefUtil::setValue<QString>("windowScale", *GetParam().stored);
    ScaleController controller;
    controller.onInit();
    EXPECT_DOUBLE_EQ(controller.scale(), GetParam().expected);
}

// Spaces around a number are tolerated, so " 1.5 " gives 1.5, while the unusable texts all end at
// 1.0.
INSTANTIATE_TEST_SUITE_P(Values, WindowScaleTest,
                         ::testing::Values(ScaleCase{std::nullopt, 1.0}, ScaleCase{"1.25", 1.25},
                                           ScaleCase{" 1.5 ", 1.5}, ScaleCase{"big", 1.0}, ScaleCase{"", 1.0},
                                           ScaleCase{"0", 1.0}, ScaleCase{"-2", 1.0}, ScaleCase{"nan", 1.0}));

}  // namespace
