// The first-launch usage report, end to end: the real sonvale with its real
// component, a private home, and the services configuration pointing at a
// cloud simulator started here, which opens the report's envelope with its
// private key. The first start sends "FD2501001001" once; the second start of
// the same home sends nothing. Logging is switched on by the flag file so the
// test can see when a start has finished and when the report's answer came.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

#include "app/packages/lib_account_api/device_util.h"
#include "app/utils/network_util.h"
#include "tests/support/sonvale_home.h"
#include "tools/cloud-sim/cloud_sim.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kStartMs = 30000;

class FirstLaunchReport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_sim.start());
        for (const char* folder : {"runtime", "share", "config", "ports"}) QDir(m_dir.path()).mkpath(folder);
        QFile::setPermissions(m_dir.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(m_dir.filePath("services.json"), QByteArray::fromStdString(m_sim.servicesConfig()));
        writeFile(supportPath("database/flag.json"), "{\"log_enable\": 1}");
    }
    void TearDown() override {
        if (m_host.state() != QProcess::NotRunning) {
            m_host.kill();
            m_host.waitForFinished(5000);
        }
        m_sim.stop();
    }

    QString supportPath(const QString& relative) const { return m_dir.filePath("share/sonvale/" + relative); }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    void startHost() {
        auto env = sonvaleEnvironment(m_dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        m_host.setProcessEnvironment(env);
        m_host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_host.setStandardOutputFile(QProcess::nullDevice());
        m_host.start(SONVALE_PATH, {});
        ASSERT_TRUE(m_host.waitForStarted(10000));
    }

    // SIGTERM takes the orderly way out, which ends with exit code 0.
    void stopHost() {
        ::kill(static_cast<pid_t>(m_host.processId()), SIGTERM);
        ASSERT_TRUE(m_host.waitForFinished(15000));
        EXPECT_EQ(m_host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_host.exitCode(), 0);
    }

    // The component's log of every day so far (it is flushed each second).
    QString componentLog() const {
        QString text;
        const QDir logs(supportPath("logs"));
        for (const QString& name : logs.entryList({"desktop_*.log"}, QDir::Files, QDir::Name)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // The preference "firstStartUpTIme" as the component stored it.
    QString storedFirstStart() const {
        QFile file(supportPath("shared_preferences.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        const Json stored = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (!stored.is_object()) return {};
        return QString::fromStdString(stored.value("firstStartUpTIme", ""));
    }

    bool waitForLogCount(const QString& text, qsizetype count) const {
        return QTest::qWaitFor([&] { return componentLog().count(text) >= count; }, kStartMs);
    }

    // The reports alone: the update check after the first frame asks the same simulator.
    std::vector<cloudsim::Received> eventRequests() const {
        auto received = m_sim.received();
        std::erase_if(received, [](const cloudsim::Received& r) { return r.service != "event"; });
        return received;
    }

    QTemporaryDir m_dir;
    cloudsim::CloudSim m_sim;
    QProcess m_host;
};

const QString kStarted = QStringLiteral("main: started at /");
const QString kAnswer = QStringLiteral("LogReportUtils: 埋点返回: ");

// The exact report of a first start with nobody signed in, with the values
// that only the sending process knows (its clock) taken from what arrived.
Json expectedReport(const std::string& appId, const std::string& clientTs, const std::string& time,
                    const std::string& sid) {
    const std::string version = DeviceUtil::getVersionName().toStdString();
    const auto orUnknown = [](const QString& v) { return v.isEmpty() ? std::string("unknown") : v.toStdString(); };
    const Json header{
        {"platform", "linux"},
        {"app_ver", orUnknown(DeviceUtil::getVersionName())},
        {"os_release", DeviceUtil::getOSVersion().toStdString()},
        {"client_ts", clientTs},
        {"appid", appId},
        {"duid", orUnknown(DeviceUtil::getDeviceId())},
        {"net_type", NetworkUtil::getNetworkType().toStdString()},
        {"udp",
         {{"cpu", DeviceUtil::getCpuModel().toStdString()}, {"memory", DeviceUtil::getMemoryInfo().toStdString()}}}};
    const Json event{{"id", "FD2501001001"}, {"udmap", {{"time", time}, {"version", version}}}, {"sid", sid}};
    return Json{{"header", header}, {"body", Json::array({Json{{"event", Json::array({event})}}})}};
}

// A millisecond text of the window [from, to].
void expectMillisWithin(const std::string& text, const QDateTime& from, const QDateTime& to, const char* what) {
    bool ok = false;
    const qint64 ms = QString::fromStdString(text).toLongLong(&ok);
    ASSERT_TRUE(ok) << what << ": " << text;
    EXPECT_GE(ms, from.toMSecsSinceEpoch()) << what;
    EXPECT_LE(ms, to.toMSecsSinceEpoch()) << what;
}

// A "yyyy-MM-dd HH:mm:ss" local time of the window [from, to] (whole seconds).
void expectLocalTimeWithin(const QString& text, const QDateTime& from, const QDateTime& to, const char* what) {
    const QDateTime at = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(at.isValid()) << what << ": " << text.toStdString();
    EXPECT_GE(at, from.addMSecs(-from.time().msec())) << what;
    EXPECT_LE(at, to) << what;
}

}  // namespace

TEST_F(FirstLaunchReport, TheFirstStartSendsItOnceAndItDecryptsToItsExactBody) {
    const QDateTime before = QDateTime::currentDateTime();
    startHost();
    ASSERT_TRUE(m_sim.waitForRequests(1, std::chrono::milliseconds(kStartMs)));
    ASSERT_TRUE(waitForLogCount(kAnswer, 1)) << componentLog().toStdString();
    ASSERT_TRUE(waitForLogCount(kStarted, 1)) << componentLog().toStdString();
    const QDateTime after = QDateTime::currentDateTime();

    const auto received = eventRequests();
    ASSERT_EQ(received.size(), 1u);
    const cloudsim::Received& r = received.front();
    EXPECT_EQ(r.service, "event");
    EXPECT_TRUE(r.problem.empty()) << r.problem;
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("net_type"), NetworkUtil::getNetworkType().toStdString());
    EXPECT_EQ(r.header("udp"), "{cpu: " + DeviceUtil::getCpuModel().toStdString() +
                                   ", memory: " + DeviceUtil::getMemoryInfo().toStdString() + "}");

    const Json arrived = Json::parse(r.report, nullptr, false);
    ASSERT_TRUE(arrived.is_object()) << r.report;
    const std::string clientTs = arrived["header"].value("client_ts", "");
    const Json& event = arrived["body"][0]["event"][0];
    const std::string time = event["udmap"].value("time", "");
    const std::string sid = event.value("sid", "");
    expectMillisWithin(clientTs, before, after, "client_ts");
    expectMillisWithin(sid, before, after, "sid");
    expectLocalTimeWithin(QString::fromStdString(time), before, after, "time");
    EXPECT_EQ(r.report, expectedReport(m_sim.secrets().eventAppId, clientTs, time, sid).dump());

    // The simulator's answer is what the component logged; the body never is.
    const QString log = componentLog();
    EXPECT_TRUE(log.contains(kAnswer + "{\"code\":\"000000\"")) << log.toStdString();
    EXPECT_FALSE(log.contains("FD2501001001"));
    stopHost();

    const QString firstStart = storedFirstStart();
    expectLocalTimeWithin(firstStart, before, after, "firstStartUpTIme");

    // The same home again: the start completes, and nothing is reported.
    m_sim.clearReceived();
    startHost();
    ASSERT_TRUE(waitForLogCount(kStarted, 2)) << componentLog().toStdString();
    // A report would have been started well before the start finished; give
    // one that was wrongly started time to arrive.
    QTest::qWait(1500);
    EXPECT_TRUE(eventRequests().empty()) << eventRequests().front().target;
    EXPECT_EQ(componentLog().count(kAnswer), 1);
    stopHost();

    EXPECT_EQ(storedFirstStart().toStdString(), firstStart.toStdString()) << "stored once";
}
