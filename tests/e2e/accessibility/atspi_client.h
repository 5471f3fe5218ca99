#pragma once
// What a screen reader sees of a program: a private session bus, the
// accessibility bus that at-spi2-core's launcher starts on it (with its
// registry), and a small client of that bus (QtDBus) that finds an
// application by name and lists the objects it shows: role, name, states,
// place on screen. Every call has a time-out; nothing waits on luck.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <optional>
#include <vector>

namespace atspi {

// The states of AT-SPI's StateType that the tests read.
enum State : int { checked = 4, enabled = 8, focusable = 11, focused = 12, showing = 25, visible = 30 };

struct Ref {
    QString bus;
    QString path;
    bool operator==(const Ref&) const = default;
};

struct Node {
    Ref ref;
    QString role;  // the role's name, "push button", "check box", …
    QString name;
    QString description;
    quint64 states = 0;
    QRect extents;  // on the screen
    int depth = 0;
    bool has(State s) const { return states & (quint64(1) << s); }
};

// The roles of what a user operates.
inline bool isOperableRole(const QString& role) {
    static const QSet<QString> roles{"push button",  "check box", "combo box", "link",       "toggle button",
                                     "radio button", "page tab",  "menu item", "text",       "password text",
                                     "entry",        "list item", "slider",    "spin button"};
    return roles.contains(role);
}

// A private session bus and the accessibility bus on it.
class Buses {
public:
    ~Buses() {
        for (QProcess* p : {&m_launcher, &m_session}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // False with a reason in `why`.
    bool start(const QString& display, std::string& why) {
        m_session.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!m_session.waitForStarted(5000) ||
            !QTest::qWaitFor([&] { return m_session.canReadLine() || m_session.state() != QProcess::Running; },
                             10000) ||
            !m_session.canReadLine()) {
            why = "no private session bus";
            return false;
        }
        m_sessionAddress = QString::fromUtf8(m_session.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_sessionAddress);
        env.insert("DISPLAY", display);
        m_launcher.setProcessEnvironment(env);
        m_launcher.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
        if (!m_launcher.waitForStarted(5000)) {
            why = "at-spi-bus-launcher did not start";
            return false;
        }
        QDBusConnection session = QDBusConnection::connectToBus(m_sessionAddress, "sv_a11y_session");
        // The launcher answers the accessibility bus's address once it runs.
        QTest::qWaitFor(
            [&] {
                QDBusMessage call =
                    QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
                const QDBusMessage reply = session.call(call, QDBus::Block, 2000);
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    m_a11yAddress = reply.arguments().first().toString();
                return !m_a11yAddress.isEmpty();
            },
            20000);
        if (m_a11yAddress.isEmpty()) {
            why = "the accessibility bus has no address";
            return false;
        }
        return true;
    }

    const QString& sessionAddress() const { return m_sessionAddress; }
    const QString& a11yAddress() const { return m_a11yAddress; }

private:
    QProcess m_session, m_launcher;
    QString m_sessionAddress, m_a11yAddress;
};

class Client {
public:
    explicit Client(const QString& address) : m_bus(QDBusConnection::connectToBus(address, "sv_a11y_client")) {}

    bool connected() const { return m_bus.isConnected(); }

    // The application registered as `name` (its root object), once it is there.
    std::optional<Ref> application(const QString& name, int timeoutMs) const {
        std::optional<Ref> found;
        QTest::qWaitFor(
            [&] {
                const auto apps = children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
                for (const Ref& app : apps)
                    if (property(app, "Name").compare(name, Qt::CaseInsensitive) == 0) found = app;
                // The private bus holds one program: its name may be its display name.
                if (!found && apps.size() == 1) found = apps.front();
                return found.has_value();
            },
            timeoutMs);
        return found;
    }

    // The names of the applications on the bus (for a failure's message).
    QStringList applicationNames() const {
        QStringList names;
        for (const Ref& app : children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
            names << property(app, "Name") + " (" + app.bus + ")";
        return names;
    }

    // Every object the application shows, depth first in the tree's order.
    std::vector<Node> showing(const Ref& app) const {
        std::vector<Node> out;
        for (const Ref& window : children(app)) walk(window, 0, out);
        return out;
    }

    // The deepest shown object with the focus. The focusable objects of the
    // last full walk are asked first (a walk costs a few calls per object);
    // when none of them has it, the screen has changed and is walked again.
    std::optional<Node> focused(const Ref& app) const {
        for (int round = 0; round < 2; ++round) {
            if (round == 1 || m_focusable.empty()) {
                m_focusable.clear();
                for (const Node& n : showing(app))
                    if (n.has(State::focusable) || n.has(State::focused)) m_focusable.push_back(n.ref);
            }
            std::optional<Ref> found;
            for (const Ref& ref : m_focusable)
                if (stateOf(ref) & (quint64(1) << State::focused)) found = ref;
            if (found) return describe(*found);
        }
        return std::nullopt;
    }

    Node describe(const Ref& ref, int depth = 0) const {
        Node n;
        n.ref = ref;
        n.depth = depth;
        n.role = call(ref, "org.a11y.atspi.Accessible", "GetRoleName").value(0).toString();
        n.name = property(ref, "Name");
        n.description = property(ref, "Description");
        n.states = stateOf(ref);
        const QList<QVariant> box = call(ref, "org.a11y.atspi.Component", "GetExtents", {uint(0)});
        if (!box.isEmpty()) {
            const QDBusArgument arg = box.first().value<QDBusArgument>();
            int x = 0, y = 0, w = 0, h = 0;
            arg.beginStructure();
            arg >> x >> y >> w >> h;
            arg.endStructure();
            n.extents = QRect(x, y, w, h);
        }
        return n;
    }

private:
    quint64 stateOf(const Ref& ref) const {
        const QList<QVariant> state = call(ref, "org.a11y.atspi.Accessible", "GetState");
        if (state.isEmpty()) return 0;
        const auto words = qdbus_cast<QList<uint>>(state.first());
        return words.size() >= 2 ? quint64(words[0]) | (quint64(words[1]) << 32) : 0;
    }

    void walk(const Ref& ref, int depth, std::vector<Node>& out) const {
        if (depth > 40 || !(stateOf(ref) & (quint64(1) << State::showing))) return;
        Node n = describe(ref, depth);
        out.push_back(n);
        for (const Ref& child : children(ref)) walk(child, depth + 1, out);
    }

    std::vector<Ref> children(const Ref& ref) const {
        std::vector<Ref> out;
        const QList<QVariant> reply = call(ref, "org.a11y.atspi.Accessible", "GetChildren");
        if (reply.isEmpty()) return out;
        const QDBusArgument arg = reply.first().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString bus;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> bus >> path;
            arg.endStructure();
            out.push_back({bus, path.path()});
        }
        arg.endArray();
        return out;
    }

    QString property(const Ref& ref, const QString& name) const {
        const QList<QVariant> reply =
            call(ref, "org.freedesktop.DBus.Properties", "Get", {QStringLiteral("org.a11y.atspi.Accessible"), name});
        return reply.isEmpty() ? QString() : reply.first().value<QDBusVariant>().variant().toString();
    }

    QList<QVariant> call(const Ref& ref, const QString& interface, const QString& method,
                         const QList<QVariant>& args = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(ref.bus, ref.path, interface, method);
        message.setArguments(args);
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments();
    }

    QDBusConnection m_bus;
    mutable std::vector<Ref> m_focusable;
};

}  // namespace atspi
