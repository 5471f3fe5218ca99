// "background_activity_factory" on the real engine and a real, private D-Bus
// daemon per test. The desktop's screen saver is the one part that cannot be
// real here: a stand-in service on that bus records the calls.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "engine/engine_host.h"
#include "runner/logging/logger.h"
#include "runner/window/background_channel.h"
#include "runner/window/keep_awake.h"
#include "tests/runner/window/component_harness.h"

namespace {

constexpr const char* kChannel = BackgroundActivityChannel::kName;

// org.freedesktop.ScreenSaver, as far as inhibiting goes. Lives on its own
// thread and connection, so the channel's blocking calls are really answered
// over the bus.
class ScreenSaverService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Guards `calls`, which the service's thread fills and the test's thread copies.
    std::mutex mutex;
    std::vector<std::string> calls;

public slots:
    // Exported as a bus method because it is a slot and the object is registered with
    // ExportAllSlots. The reply carries the cookie that the caller must give back to UnInhibit.
    uint Inhibit(const QString& application, const QString& reason) {
        std::lock_guard lock(mutex);
        calls.push_back("Inhibit " + application.toStdString() + ": " + reason.toStdString());
        return ++m_cookie;
    }
    void UnInhibit(uint cookie) {
        std::lock_guard lock(mutex);
        calls.push_back("UnInhibit " + std::to_string(cookie));
    }

private:
    // Raised before it is returned, so the first cookie is 41 and the second 42. Starting well
    // above zero makes a caller that sends back 0 or a plain count visible in `calls`.
    uint m_cookie = 40;
};

class BackgroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A bus of this test's own, so parallel runs cannot see each other's service.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        // A machine without the daemon skips these tests instead of failing them. The skip returns
        // from SetUp at once, leaving the pointers below null.
        if (!daemon.waitForStarted(5000)) GTEST_SKIP() << "needs dbus-daemon";
        ASSERT_TRUE(daemon.waitForReadyRead(5000));
        // --print-address=1 writes the address to standard output as a line, and trimming removes
        // the line break that connectToBus could not use.
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "background-test-bus"));
        ASSERT_TRUE(bus->isConnected()) << address.toStdString();
        root = std::make_unique<QWidget>();
        host = std::make_unique<engine::EngineHost>(engine::EngineProject{}, root.get());
        ASSERT_TRUE(host->run(&captureApi).isOk());
        // Built after the host has run, because its constructor reads the API table that the run
        // captures.
        component = std::make_unique<harness::Component>();
    }
    // Also runs after a skipped or failed SetUp, so each step has to cope with what was never
    // created. The channel goes first: closing it can still release an inhibition, which needs the
    // engine, the service and the bus alive. The daemon goes last.
    void TearDown() override {
        channel.reset();
        component.reset();
        host.reset();
        stopService();
        bus.reset();
        // Connection names are shared by the whole process. Left in place, this one would be
        // handed to the next test, still tied to a daemon that has ended.
        QDBusConnection::disconnectFromBus("background-test-bus");
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

    void startService() {
        serviceThread.start();
        service = new ScreenSaverService;
        // Moved before anything is registered, so calls from the bus are handled on the service's
        // thread. The test's thread can then block in a channel call without stopping the answer.
        service->moveToThread(&serviceThread);
        bool ok = false;
        // Blocks until the lambda has run on the service's thread, which makes the captures by
        // reference and the later look at `ok` valid. Called from that same thread it would
        // deadlock.
        QMetaObject::invokeMethod(
            service,
            [&] {
                auto bus = QDBusConnection::connectToBus(address, "screensaver-stand-in");
                // The object is registered before the name, so a caller that finds the service
                // also finds its object.
                ok = bus.registerObject("/org/freedesktop/ScreenSaver", service, QDBusConnection::ExportAllSlots) &&
                     bus.registerService("org.freedesktop.ScreenSaver");
            },
            Qt::BlockingQueuedConnection);
        ASSERT_TRUE(ok);
    }
    // Harmless without a service, and on a second call, because the pointer is cleared. The object
    // is deleted on its own thread, after its connection is dropped, and the thread is ended
    // before the fixture destroys it: destroying a running QThread aborts the program.
    void stopService() {
        if (!service) return;
        QMetaObject::invokeMethod(
            service,
            [&] {
                QDBusConnection::disconnectFromBus("screensaver-stand-in");
                delete service;
            },
            Qt::BlockingQueuedConnection);
        service = nullptr;
        serviceThread.quit();
        serviceThread.wait();
    }
    // Returns a copy made under the lock. The service must be running, as its mutex is used
    // without a check.
    std::vector<std::string> serviceCalls() {
        std::lock_guard lock(service->mutex);
        return service->calls;
    }

    void openChannel(QDBusConnection session) {
        channel.reset();  // the old one releases the channel name first
        // The system bus handle names a connection that was never made, so it is not connected and
        // nothing reaches the machine's real system bus.
        channel = std::make_unique<BackgroundActivityChannel>(
            host->hostMessenger(), std::make_unique<DbusKeepAwake>(session, QDBusConnection("no-system-bus")));
    }
    // Only begin carries arguments; its reason, "send file", is what the service later records.
    engine::MethodReply call(const char* method) {
        return component->call(kChannel, method,
                               std::string(method) == "beginBackgroundTask"
                                   ? engine::EncodableValue(engine::EncodableMap{{"reason", "send file"}})
                                   : engine::EncodableValue());
    }

    std::unique_ptr<QWidget> root;
    std::unique_ptr<engine::EngineHost> host;
    std::unique_ptr<harness::Component> component;
    std::unique_ptr<BackgroundActivityChannel> channel;
    QProcess daemon;
    QString address;
    std::unique_ptr<QDBusConnection> bus;
    QThread serviceThread;
    ScreenSaverService* service = nullptr;
};

}  // namespace

TEST_F(BackgroundTest, BeginAndEndHoldAndReleaseOneInhibitionWithoutNesting) {
    startService();
    openChannel(*bus);
    struct Step {
        const char* method;
        bool activeAfter;
    };
    // begin, begin (skipped), end, end (skipped), begin, end
    const Step steps[] = {{"beginBackgroundTask", true}, {"beginBackgroundTask", true}, {"endBackgroundTask", false},
                          {"endBackgroundTask", false},  {"beginBackgroundTask", true}, {"endBackgroundTask", false}};
    for (const Step& s : steps) {
        const auto reply = call(s.method);
        ASSERT_TRUE(reply.isSuccess()) << s.method << ": " << reply.errorMessage;
        EXPECT_TRUE(reply.value.isNull());
        EXPECT_EQ(channel->active(), s.activeAfter) << s.method;
    }
    // Six calls leave four entries. The second begin and the second end never reach the bus, and
    // each release returns the cookie of its own begin: 41, then 42.
    EXPECT_EQ(serviceCalls(), (std::vector<std::string>{"Inhibit CorvaneRecorder: send file", "UnInhibit 41",
                                                        "Inhibit CorvaneRecorder: send file", "UnInhibit 42"}));
}

TEST_F(BackgroundTest, ReleasesAHeldInhibitionWhenClosed) {
    startService();
    openChannel(*bus);
    ASSERT_TRUE(call("beginBackgroundTask").isSuccess());
    // Destroying the channel must release what it holds, as no end call is made here.
    channel.reset();
    EXPECT_EQ(serviceCalls().back(), "UnInhibit 41");
}

// The desktop's keeper connects to no bus before it is first asked: the
// connections held the first frame up.
TEST_F(BackgroundTest, TheDesktopsBusesAreReachedOnTheFirstBegin) {
    startService();
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Set before the first begin, since Qt reads this variable when it first connects to the
    // session bus. The keeper then reaches this test's daemon instead of the real desktop.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    const QString sessionName = QStringLiteral("qt_default_session_bus");  // QDBusConnection::sessionBus()
    channel = std::make_unique<BackgroundActivityChannel>(host->hostMessenger(), DbusKeepAwake::forDesktop());
    // Looking a connection up by name does not create it. Asking through sessionBus() would
    // connect and spoil the check.
    EXPECT_FALSE(QDBusConnection(sessionName).isConnected()) << "connected before the first begin";
    ASSERT_TRUE(call("beginBackgroundTask").isSuccess());
    EXPECT_TRUE(QDBusConnection(sessionName).isConnected());
    ASSERT_TRUE(call("endBackgroundTask").isSuccess());
    EXPECT_EQ(serviceCalls(), (std::vector<std::string>{"Inhibit CorvaneRecorder: send file", "UnInhibit 41"}));
    // Closed while the variable still points at the private bus.
    channel.reset();
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
}

TEST_F(BackgroundTest, NoServiceOrNoBusIsANativeError) {
    struct Case {
        const char* name;
        QDBusConnection session;
        const char* mentions;
    };
    // The session bus without a screen saver, then no bus at all.
    const Case cases[] = {{"no_service", *bus, "ScreenSaver"},
                          {"no_bus", QDBusConnection("no-session-bus"), "no session bus"}};
    for (const Case& c : cases) {
        // Each case gets a fresh channel, so no state from the previous failure carries over.
        openChannel(c.session);
        const auto reply = call("beginBackgroundTask");
        ASSERT_TRUE(reply.isError()) << c.name;
        EXPECT_EQ(reply.errorCode, "NATIVE_ERROR") << c.name;
        // The text has to say which part is missing, as both cases share one error code.
        EXPECT_NE(reply.errorMessage.find(c.mentions), std::string::npos) << reply.errorMessage;
        EXPECT_FALSE(channel->active());
        // Nothing was started, so ending is the harmless skip.
        EXPECT_TRUE(call("endBackgroundTask").isSuccess()) << c.name;
    }
}

#include "background_channel_test.moc"
