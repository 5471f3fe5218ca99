/*
 * Asks the desktop over D-Bus not to go idle, trying the screen saver service first and login1
 * second. A successful acquire leaves its trace in the object, either a cookie or an open
 * descriptor, and release() undoes whichever is there. DesktopKeepAwake wraps this and forwards to
 * it once it exists. When neither way works, the reasons are gathered into one message.
 */
#include "runner/window/keep_awake.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace {

// Per call: an acquire that falls back to login1 makes two calls, so it can block for about 4 s.
constexpr int kTimeoutMs = 2000;
constexpr const char* kWho = "CorvaneRecorder";
constexpr const char* kWhy = "send file";

// Plain method calls: no introspection round trip, and a bounded wait.
QDBusMessage call(QDBusConnection& bus, const char* service, const char* path, const char* interface,
                  const char* method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kTimeoutMs);
}

QDBusMessage screenSaver(QDBusConnection& bus, const char* method, const QVariantList& arguments) {
    return call(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                method, arguments);
}

// The desktop's buses, reached on the first acquire: connecting to both (a
// thread and a round trip each) held the first frame up, and the machine is
// kept awake only while a file goes to the recorder.
class DesktopKeepAwake : public KeepAwake {
public:
    engine::Result<bool> acquire() override {
        if (!m_buses)
            m_buses = std::make_unique<DbusKeepAwake>(QDBusConnection::sessionBus(), QDBusConnection::systemBus());
        return m_buses->acquire();
    }
    // Before the first acquire there is nothing to undo, so this succeeds without connecting to a
    // bus.
    engine::Result<bool> release() override { return m_buses ? m_buses->release() : engine::Result<bool>::ok(true); }

private:
    std::unique_ptr<DbusKeepAwake> m_buses;
};

}  // namespace

DbusKeepAwake::DbusKeepAwake(QDBusConnection session, QDBusConnection system)
    : m_session(std::move(session)), m_system(std::move(system)) {}

DbusKeepAwake::~DbusKeepAwake() {
    // In a destructor this resolves to this class's own release(). Its result is dropped, as there
    // is no caller to return it to.
    if (m_cookie || m_inhibitor) release();
}

std::unique_ptr<KeepAwake> DbusKeepAwake::forDesktop() { return std::make_unique<DesktopKeepAwake>(); }

engine::Result<bool> DbusKeepAwake::acquire() {
    QStringList failures;
    if (m_session.isConnected()) {
        QDBusReply<uint> reply = screenSaver(m_session, "Inhibit", {QString(kWho), QString(kWhy)});
        if (reply.isValid()) {
            // release() has to send this same number back to end the inhibition.
            m_cookie = reply.value();
            return engine::Result<bool>::ok(true);
        }
        failures << "ScreenSaver: " + reply.error().message();
    } else {
        failures << "no session bus";
    }
    if (m_system.isConnected()) {
        QDBusReply<QDBusUnixFileDescriptor> reply =
            call(m_system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                 "Inhibit", {QString("idle"), QString(kWho), QString(kWhy), QString("block")});
        // A valid reply can still carry no usable descriptor, so both are tested and the message
        // below tells the two cases apart.
        if (reply.isValid() && reply.value().isValid()) {
            // The inhibition lasts as long as the descriptor is open; this copy keeps it open
            // after the reply goes out of scope.
            m_inhibitor = reply.value();
            return engine::Result<bool>::ok(true);
        }
        failures << "login1: " + (reply.isValid() ? QString("no inhibitor handle") : reply.error().message());
    } else {
        failures << "no system bus";
    }
    // With neither bus connected the text ends in "(no session bus; no system bus)".
    return engine::Result<bool>::fail("cannot keep the system awake (" + failures.join("; ").toStdString() + ")");
}

engine::Result<bool> DbusKeepAwake::release() {
    // Closing our copy of the handle ends the login1 inhibition.
    m_inhibitor.reset();
    if (!m_cookie) return engine::Result<bool>::ok(true);
    const uint cookie = *m_cookie;
    // Cleared before the call, so that after a failed UnInhibit neither the destructor nor a
    // second release sends the cookie again.
    m_cookie.reset();
    QDBusReply<void> reply = screenSaver(m_session, "UnInhibit", {cookie});
    if (!reply.isValid())
        return engine::Result<bool>::fail("cannot release the wake lock: " + reply.error().message().toStdString());
    return engine::Result<bool>::ok(true);
}
