#pragma once
// What a screen reader sees of a program: a private session bus, the
// accessibility bus that at-spi2-core's launcher starts on it (with its
// registry), and a small client of that bus (QtDBus) that finds an
// application by name and lists the objects it shows: role, name, states,
// place on screen. Every call has a time-out; nothing waits on luck.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>
#include <vector>

namespace atspi {

// A connection to the bus at `address`, tried for up to 10 s: a bus the
// launcher just named may not take connections yet on a loaded machine.
inline QDBusConnection connectWithin(const QString& address, const QString& name) {
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    for (int tries = 0; !bus.isConnected() && tries < 100; ++tries) {
        QDBusConnection::disconnectFromBus(name);  // a failed one stays cached under its name
        QTest::qWait(100);
        bus = QDBusConnection::connectToBus(address, name);
    }
    return bus;
}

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
    Ref parent;  // the object that holds it (empty for a window)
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
        // The launcher puts its socket in the runtime folder, named by the
        // display: in a shared one, a launcher of an earlier run on the same
        // display number removes it as it ends.
        if (!m_runtime.isValid()) {
            why = "no private runtime folder for the accessibility bus";
            return false;
        }
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        m_launcher.setProcessEnvironment(env);
        m_launcher.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
        if (!m_launcher.waitForStarted(5000)) {
            why = "at-spi-bus-launcher did not start";
            return false;
        }
        QDBusConnection session = QDBusConnection::connectToBus(m_sessionAddress, "sv_a11y_session");
        // The launcher answers the accessibility bus's address once it runs.
        (void)QTest::qWaitFor(
            [&] {
                QDBusMessage call =
                    QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
                // Asked before this launcher owns the name, the bus would
                // start one of its own (its service file, without the private
                // folder: its socket ~/.cache/at-spi/bus, one for the whole
                // machine, which another run's launcher removes as it ends),
                // and this one would end.
                call.setAutoStartService(false);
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
    // What a program started beside these buses needs to register on them.
    // The bridge finds the accessibility bus through the session bus
    // (org.a11y.Bus); Qt 6.4 given AT_SPI_BUS_ADDRESS connects but never
    // registers the application.
    void exposeTo(QProcessEnvironment& env) const {
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_sessionAddress);
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    // Whether the launcher still runs (for a failure's message).
    bool launcherRuns() const { return m_launcher.state() == QProcess::Running; }

private:
    QTemporaryDir m_runtime;  // private: mode 0700, as a runtime folder must be
    QProcess m_session, m_launcher;
    QString m_sessionAddress, m_a11yAddress;
};

class Client {
public:
    explicit Client(const QString& address) : m_bus(connectWithin(address, "sv_a11y_client")) {}

    bool connected() const { return m_bus.isConnected(); }
    // Why it is not connected (for a failure's message).
    QString error() const { return m_bus.lastError().message(); }

    // The application registered as `name` (its root object), once it is there.
    std::optional<Ref> application(const QString& name, int timeoutMs) const {
        std::optional<Ref> found;
        (void)QTest::qWaitFor(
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
    // A tab bar's current tab says it has the focus whether or not its bar
    // has it (Qt's tab interface): its word counts only while its bar has it.
    std::optional<Node> focused(const Ref& app) const {
        for (int round = 0; round < 2; ++round) {
            if (round == 1 || m_focusable.empty()) {
                m_focusable.clear();
                for (const Node& n : showing(app))
                    if (n.has(State::focusable) || n.has(State::focused)) m_focusable.push_back(n);
            }
            std::optional<Ref> found;
            for (const Node& n : m_focusable) {
                if (!(stateOf(n.ref) & (quint64(1) << State::focused))) continue;
                if (n.role == "page tab" && !(stateOf(n.parent) & (quint64(1) << State::focused)) &&
                    describe(n.parent).role == "page tab list")
                    continue;
                found = n.ref;
            }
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

    void walk(const Ref& ref, int depth, std::vector<Node>& out, const Ref& parent = {}) const {
        if (depth > 40 || !(stateOf(ref) & (quint64(1) << State::showing))) return;
        Node n = describe(ref, depth);
        n.parent = parent;
        out.push_back(n);
        for (const Ref& child : children(ref)) walk(child, depth + 1, out, ref);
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
    mutable std::vector<Node> m_focusable;
};

// What a screen reader hears: the events of the kinds it registers for
// ("object:property-change:accessible-name", "object:state-changed:showing"),
// as they arrive. An application sends an event only while someone has
// registered for its kind, so `listen` registers with the bus's registry
// first. Test thread only; events arrive while the test's loop runs.
class EventListener : public QObject {
    Q_OBJECT
public:
    struct Event {
        QString member;  // "PropertyChange", "StateChanged", …
        QString detail;  // "accessible-name", "showing", …
        int detail1 = 0;
        QString sender;  // the bus name of the application that sent it
        QString path;    // the object it is about
        QString text;    // the event's data as text (a new name)
    };

    explicit EventListener(const QString& address) : m_bus(connectWithin(address, "sv_a11y_events")) {}

    // False when the registry takes none of the kinds. Qt's bridge reads
    // the kinds once, as the application starts (it misses the registry's
    // later news), so a listener registers before the program starts, as a
    // screen reader that runs already does.
    bool listen(const QStringList& kinds) {
        for (const QString& member : {QStringLiteral("PropertyChange"), QStringLiteral("StateChanged")})
            m_bus.connect(QString(), QString(), "org.a11y.atspi.Event.Object", member, this,
                          SLOT(onEvent(QDBusMessage)));
        bool any = false;
        for (const QString& kind : kinds) {
            QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                               "org.a11y.atspi.Registry", "RegisterEvent");
            call.setArguments({kind});
            any = m_bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage || any;
        }
        return any;
    }

    // What was heard, one line per event, for a failure's message.
    std::string heard() const {
        std::string out;
        for (const Event& e : m_events)
            out += "\n  " + (e.member + ":" + e.detail + " " + e.path + " \"" + e.text + "\"").toStdString();
        return out.empty() ? " nothing" : out;
    }
    const std::vector<Event>& events() const { return m_events; }
    // Waits for an event that `matches`; the first such, or none after `timeoutMs`.
    std::optional<Event> waitFor(const std::function<bool(const Event&)>& matches, int timeoutMs) const {
        std::optional<Event> found;
        (void)QTest::qWaitFor(
            [&] {
                for (const Event& e : m_events)
                    if (matches(e)) found = e;
                return found.has_value();
            },
            timeoutMs);
        return found;
    }

private slots:
    void onEvent(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        Event e;
        e.member = message.member();
        e.sender = message.service();
        e.path = message.path();
        if (args.size() > 0) e.detail = args[0].toString();
        if (args.size() > 1) e.detail1 = args[1].toInt();
        if (args.size() > 3) {
            QVariant data = args[3].value<QDBusVariant>().variant();
            if (data.canConvert<QDBusVariant>()) data = data.value<QDBusVariant>().variant();
            e.text = data.toString();
        }
        // Qt's name event carries the object, not the name: the name is
        // read at once, before a later change replaces it.
        if (e.detail == "accessible-name") {
            QDBusMessage get =
                QDBusMessage::createMethodCall(e.sender, e.path, "org.freedesktop.DBus.Properties", "Get");
            get.setArguments({QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
            const QDBusMessage reply = m_bus.call(get, QDBus::Block, 5000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                e.text = reply.arguments().first().value<QDBusVariant>().variant().toString();
        }
        m_events.push_back(e);
    }

private:
    QDBusConnection m_bus;
    std::vector<Event> m_events;
};

}  // namespace atspi
