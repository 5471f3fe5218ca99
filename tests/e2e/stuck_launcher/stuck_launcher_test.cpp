// The real program started on a private session bus with at-spi's bus
// launcher on it, once answering and once stopped (SIGSTOP: it owns its
// name and answers nothing, as a launcher stuck after its display went).
// Qt's accessibility bridge asks the launcher twice, 25 s each, before the
// first widget; the stopped launcher so held the start for 50 s with nothing
// on screen. Now the start goes on without accessibility after the host's
// own bounded question, and says so; an answering launcher changes nothing.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>

#include "tests/e2e/main_road/road_session.h"
#include "tests/support/service_process.h"

namespace {

constexpr char kWithout[] = "the accessibility bus launcher does not answer; starting without it";

struct LauncherCase {
    const char* name;
    bool stopped;
};

// A private session bus with at-spi's launcher on it, as a desktop session
// has it before anyone asked for the accessibility bus (so the display has
// no AT_SPI_BUS property yet, and the bridge asks the launcher).
class LauncherBus {
public:
    ~LauncherBus() {
        if (m_launcher.state() != QProcess::NotRunning) ::kill(pid_t(m_launcher.processId()), SIGCONT);
        stop(m_launcher);
        stop(m_session);
    }
    bool start(const QString& display, std::string& why) {
        if (!startService(m_session, "dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"},
                          m_address)) {
            why = "no private session bus";
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
        env.insert("DISPLAY", display);
        m_launcher.setProcessEnvironment(env);
        m_launcher.start("/usr/libexec/at-spi-bus-launcher", {});
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, "sv_stuck_launcher_bus");
        const bool owned =
            m_launcher.waitForStarted(5000) &&
            QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered("org.a11y.Bus").value(); }, 20000);
        QDBusConnection::disconnectFromBus("sv_stuck_launcher_bus");
        if (!owned) why = "at-spi-bus-launcher did not take its name";
        return owned;
    }
    bool stopLauncher() { return ::kill(pid_t(m_launcher.processId()), SIGSTOP) == 0; }
    const QString& address() const { return m_address; }

private:
    QProcess m_session, m_launcher;
    QString m_address;
};

class StuckLauncher : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(StuckLauncher, TheStartNeverWaitsOnTheAccessibilityLauncher) {
    RoadSession road("stuck_launcher");
    std::string why;
    ASSERT_TRUE(road.startServices(why)) << why;
    LauncherBus bus;
    ASSERT_TRUE(bus.start(road.display(), why)) << why;
    if (GetParam().stopped) {
        ASSERT_TRUE(bus.stopLauncher());
    }
    road.extraEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());

    const qsizetype before = road.startsLogged();
    QElapsedTimer clock;
    clock.start();
    road.startSonvale();
    // Past the 50 s the old start took, so that it shows as slow, not as a hang.
    const QString route = road.waitForStart(before, 90000);
    const qint64 startMs = clock.elapsed();
    ASSERT_FALSE(route.isEmpty()) << road.startDiagnostics();
    std::printf("started at %s in %lld ms\n", qPrintable(route), static_cast<long long>(startMs));
    EXPECT_TRUE(road.screen().waitFor("authPage", 30000)) << road.diagnostics();
    EXPECT_EQ(road.output().contains(kWithout), GetParam().stopped) << road.output().right(3000).toStdString();
    // The host's question waits 5 s at most; the bridge's first one alone is 25 s.
    EXPECT_LT(startMs, 25000) << "the start waited on the launcher";
}

INSTANTIATE_TEST_SUITE_P(Launchers, StuckLauncher,
                         ::testing::Values(LauncherCase{"Answering", false}, LauncherCase{"Stopped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
