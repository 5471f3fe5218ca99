// The real sonvale with the real component under Xvfb, against a cloud
// simulator that offers a forced package: the package is downloaded and
// verified, the forced prompt appears, and its "安装" starts the configured
// installer with the package, "update", the version code and the change log
// (line breaks kept in one argument); then the program ends with code 0
// through the host's shutdown.

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include "tests/support/service_process.h"
#include "tests/support/sonvale_home.h"
#include "tools/cloud-sim/cloud_sim.h"
#include "tools/cloud-sim/update_service.h"

namespace {

// Each polling step of the test gets this limit afresh, so the 30 s bounds one step and not the
// whole run.
constexpr int kUpdateWaitMs = 30000;
const char* const kPackage = "Sonvale_Setup_1.1.0.exe";
const char* const kChangeLog = "1. 修复已知问题\n2. 提升转写稳定性";

// SetUp readies the display, the simulator, the recording installer and the configuration, but the
// program starts only when a test calls startSonvale(), which needs all of them in place.
class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QString display;
        ASSERT_TRUE(startXvfb(m_xvfb, display));
        m_display = ":" + display;

        // The fixed seed gives the same 262144 package bytes on every run, so a failure can be
        // repeated.
        std::mt19937 random(7);
        std::string bytes(256 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        cloudsim::UpdateOffer offer;
        offer.force = "2";
        offer.changeLog = kChangeLog;
        m_sim.update().offer({.name = kPackage, .bytes = bytes}, offer);
        ASSERT_TRUE(m_sim.start());

        m_record = m_dir.filePath("installer-argv");
        const QString script = m_dir.filePath("installer.sh");
        QFile out(script);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // A NUL ends each argument, since an argument can hold line breaks but never a NUL. The
        // output goes to a .tmp file and is then renamed, so once the record exists it is complete
        // and the test can poll for its existence alone.
        out.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + m_record.toUtf8() + ".tmp\"\nmv \"" + m_record.toUtf8() +
                  ".tmp\" \"" + m_record.toUtf8() + "\"\n");
        out.close();
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        auto config = nlohmann::ordered_json::parse(m_sim.servicesConfig());
        config["installerCommand"] = script.toStdString();
        QFile services(m_dir.filePath("services.json"));
        ASSERT_TRUE(services.open(QIODevice::WriteOnly));
        // The text may stay buffered until the QFile is destroyed at the end of SetUp, which still
        // comes before the program reads it.
        services.write(QByteArray::fromStdString(config.dump()));

        ASSERT_TRUE(prepareSonvaleHome(m_dir.path()));
    }
    void TearDown() override {
        // The program goes first, while the simulator and the display it uses are still up.
        stop(m_sonvale);
        m_sim.stop();
        stop(m_xvfb);
    }

    // This path must match XDG_DATA_HOME in startSonvale(), under which the program keeps its
    // "sonvale" folder.
    QString support(const QString& relative = {}) const {
        return QDir(m_dir.filePath("share/sonvale")).filePath(relative);
    }
    // A log that does not exist yet reads as empty, so a wait can poll it from the moment the
    // program starts.
    QByteArray readLog(const QString& name) const {
        QFile f(support("logs/" + name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString today() const { return QDate::currentDate().toString("yyyy-MM-dd"); }
    QString x11(const QString& program, const QStringList& args) const {
        return runOnDisplay(m_display, program, args);
    }
    void startSonvale() {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", m_display);
        env.insert("SONVALE_CONFIG", m_dir.filePath("services.json"));
        env.insert("SONVALE_FIRST_ROUTE", "/home");
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
        env.insert("XDG_DATA_HOME", m_dir.filePath("share"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("LC_ALL", "en_US.UTF-8");
        m_sonvale.setProcessEnvironment(env);
        m_sonvale.setProcessChannelMode(QProcess::MergedChannels);
        m_sonvale.start(SONVALE_PATH, {});
        ASSERT_TRUE(m_sonvale.waitForStarted(10000));
    }

    // Declared first and so destroyed last: the folder outlives the processes and the simulator.
    QTemporaryDir m_dir;
    QProcess m_xvfb, m_sonvale;
    QString m_display, m_record;
    cloudsim::CloudSim m_sim;
};

}  // namespace

TEST_F(UpdateInstall, AForcedPackageIsVerifiedHandedToTheInstallerAndTheProgramEnds) {
    startSonvale();
    const QString desktopLog = "desktop_" + today() + ".log";
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLog(desktopLog).contains("AppUpdater: install prompt, forced"); },
                                kUpdateWaitMs))
        << readLog(desktopLog).toStdString() << m_sonvale.readAll().toStdString();
    EXPECT_EQ(m_sim.update().packageRequests(kPackage), 1u);
    // The stored file gets a further suffix, so the expected name is
    // "Sonvale_Setup_1.1.0.exe.exe".
    const QString installer = support(QString(kPackage) + ".exe");
    ASSERT_TRUE(QFile::exists(installer));

    QString id;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // xdotool prints one window id per line; the first is taken, and no output means no
            // visible window yet.
            id = x11("xdotool", {"search", "--onlyvisible", "--class", "^sonvale$"}).section('\n', 0, 0);
            return !id.isEmpty();
        },
        kUpdateWaitMs));
    const QString shell = x11("xdotool", {"getwindowgeometry", "--shell", id});
    // The output has lines such as WIDTH=1280 and HEIGHT=800; the text after the key up to the
    // line break is the number. That size would put the click at 640 + 128 = 768, 400 + 54 = 454.
    const int width = shell.section("WIDTH=", 1).section('\n', 0, 0).toInt();
    const int height = shell.section("HEIGHT=", 1).section('\n', 0, 0).toInt();
    // "安装" sits at the lower right of the prompt, which is centred on the page.
    const QString x = QString::number(width / 2 + 128), y = QString::number(height / 2 + 54);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The record is checked before each click, so clicking ends once the installer has
            // run; a click that has no effect is repeated after a second.
            if (QFile::exists(m_record)) return true;
            x11("xdotool", {"mousemove", "--window", id, x, y, "click", "1"});
            QTest::qWait(1000);
            return QFile::exists(m_record);
        },
        kUpdateWaitMs))
        << readLog(desktopLog).toStdString();

    QFile record(m_record);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    QStringList args = QString::fromUtf8(record.readAll()).split(QChar(0));
    // The last NUL leaves an empty piece after it: four arguments split into five pieces, and the
    // fifth is dropped.
    if (!args.isEmpty() && args.back().isEmpty()) args.removeLast();
    EXPECT_EQ(args, (QStringList{installer, "update", "2", QString::fromUtf8(kChangeLog)}));

    ASSERT_TRUE(QTest::qWaitFor([&] { return m_sonvale.state() == QProcess::NotRunning; }, kUpdateWaitMs));
    EXPECT_EQ(m_sonvale.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_sonvale.exitCode(), 0) << m_sonvale.readAll().toStdString();
    const QByteArray hostLog = readLog("native_" + today() + ".log");
    const qsizetype exitAt = hostLog.indexOf("[VetraWindow] receive eventByExit");
    // indexOf gives -1 for missing text, so this also guards the two searches below, which start
    // at exitAt and fail on -1 too.
    ASSERT_GE(exitAt, 0) << hostLog.toStdString();
    EXPECT_GT(hostLog.indexOf("[VetraWindow] Shutdown proc start", exitAt), exitAt);
    EXPECT_GT(hostLog.indexOf("[VetraWindow] Shutdown proc finish", exitAt), exitAt);
}
