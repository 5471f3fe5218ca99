#pragma once
// A screen reader's view of one running sonvale, for the cases that walk a
// screen: the tree it shows once a condition holds, which of its operable
// objects have no role or no name, which controls of a list written from the
// screen are missing, and where the keyboard focus goes as keys are pressed
// (real X key events through the road's screen), and a dialog walked by
// keys. Every wait has a time-out.

#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/accessibility/atspi_client.h"
#include "tests/e2e/main_road/road_screen.h"

namespace atspi {

// How a round of Tab must hold a name its expected order lists twice.
enum class Repeats {
    twoStops,  // each listing is a stop of its own (two cards with the same controls)
    oneStop,   // one stop may answer both
};

// The first of `expected` that is not in `visited` after the ones before
// it (Tab did not keep the reading order there); none when all are.
inline std::optional<QString> firstOutOfOrder(const std::vector<QString>& visited, const std::vector<QString>& expected,
                                              Repeats repeats) {
    auto from = visited.begin();
    for (const QString& name : expected) {
        from = std::find(from, visited.end(), name);
        if (from == visited.end()) return name;
        if (repeats == Repeats::twoStops) ++from;
    }
    return std::nullopt;
}

// Fails the test where one round of Tab (`visited`) does not hold
// `expected` in this order; prints the stops for the notes.
inline void expectTabOrder(const std::vector<QString>& visited, const std::vector<QString>& expected,
                           const QString& screenName, Repeats repeats) {
    QStringList stops;
    for (const QString& v : visited) stops << "\"" + v + "\"";
    const QString seen = stops.join(' ');
    std::printf("%s: %zu Tab stops: %s\n", qPrintable(screenName), visited.size(), qPrintable(seen));
    if (const auto missing = firstOutOfOrder(visited, expected, repeats))
        ADD_FAILURE() << screenName.toStdString() << ": Tab did not reach \"" << missing->toStdString()
                      << "\" in reading order; visited " << seen.toStdString();
}

// A control as a reader must hear it.
struct Heard {
    QString role;
    QString name;
};

inline QString said(const Node& n) {
    return QString("%1 \"%2\" at %3,%4").arg(n.role, n.name).arg(n.extents.x()).arg(n.extents.y());
}

inline bool heardIn(const std::vector<Node>& nodes, const Heard& c) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return n.role == c.role && n.name == c.name; });
}

// What a screen's tree lacks.
struct Gaps {
    int operable = 0;
    std::vector<QString> nameless;  // operable without a name, or focusable without a role
    std::vector<Heard> missing;     // of the screen's list
};

// The operable roles, with the menu button (a button that opens a menu).
inline bool isControl(const QString& role) { return isOperableRole(role) || role == "button menu"; }

// The roles of what a reader reads rather than operates.
inline const QSet<QString>& readingRoles() {
    static const QSet<QString> roles{"label", "filler", "scroll pane", "document frame", "paragraph"};
    return roles;
}

inline Gaps gapsOf(const std::vector<Node>& nodes, const std::vector<Heard>& controls) {
    Gaps gaps;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        const bool control = isControl(n.role);
        // A focusable object holding controls is their container (a list,
        // a scroll area, a tab bar), not a control without a role.
        bool holdsControls = false;
        for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > n.depth; ++j)
            holdsControls = holdsControls || isControl(nodes[j].role);
        if (control) ++gaps.operable;
        // A named text the keys scroll (a policy, a guide) is read, not operated.
        const bool namedText = readingRoles().contains(n.role) && !n.name.trimmed().isEmpty();
        if ((!control && n.has(focusable) && !holdsControls && !namedText) || (control && n.name.trimmed().isEmpty()))
            gaps.nameless.push_back(said(n));
    }
    for (const Heard& c : controls)
        if (!heardIn(nodes, c)) gaps.missing.push_back(c);
    return gaps;
}

class ScreenReaderView {
public:
    ScreenReaderView(const Client& client, const Ref& app, const RoadScreen& screen)
        : m_client(client), m_app(app), m_screen(screen) {}

    std::vector<Node> treeWhen(const std::function<bool(const std::vector<Node>&)>& ready, int ms = 30000) const {
        std::vector<Node> nodes;
        (void)QTest::qWaitFor(
            [&] {
                nodes = m_client.showing(m_app);
                return ready(nodes);
            },
            ms);
        return nodes;
    }
    // The tree once every control of `controls` is in it (or the time is up).
    std::vector<Node> treeWith(const std::vector<Heard>& controls) const {
        return treeWhen([&](const std::vector<Node>& shown) {
            return std::all_of(controls.begin(), controls.end(), [&](const Heard& c) { return heardIn(shown, c); });
        });
    }

    // Fails the test on each gap; prints the counts for the notes and keeps a shot.
    void expectComplete(const char* screenName, const std::vector<Heard>& controls) const {
        const Gaps gaps = gapsOf(treeWith(controls), controls);
        std::printf("%s: %d operable objects, %zu without a role or a name\n", screenName, gaps.operable,
                    gaps.nameless.size());
        for (const QString& n : gaps.nameless) ADD_FAILURE() << screenName << ": no role or name: " << n.toStdString();
        for (const Heard& c : gaps.missing)
            ADD_FAILURE() << screenName << ": missing from the tree: " << c.role.toStdString() << " \""
                          << c.name.toStdString() << "\"";
        if (!gaps.missing.empty()) {
            std::string there;
            for (const Node& n : m_client.showing(m_app))
                if (isControl(n.role) || n.has(focusable)) there += "\n  " + said(n).toStdString();
            ADD_FAILURE() << screenName << ": the tree's controls:" << there;
        }
        m_screen.shot(QString(screenName) + "_tree");
    }

    // The focused object; for a list, its focused item. (The client's
    // search may find the list before the items a new model made.)
    // A list's current item says it is focused while the list is not (the
    // keyboard in a menu opened from it): an item counts only while its
    // list has the focus, which a fresh walk tells.
    std::optional<Node> focus() const {
        std::optional<Node> f = m_client.focused(m_app);
        static const QSet<QString> listRoles{"list", "table", "tree", "list item"};
        if (!f || !listRoles.contains(f->role)) return f;
        const std::vector<Node> nodes = m_client.showing(m_app);
        std::optional<Node> real;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i].has(focused)) continue;
            if (nodes[i].role == "list item") {
                std::size_t parent = i;
                while (parent > 0 && nodes[parent].depth >= nodes[i].depth) --parent;
                if (!nodes[parent].has(focused)) continue;
            }
            if (!real || nodes[i].depth >= real->depth) real = nodes[i];
        }
        return real ? real : f;
    }
    bool focusIs(const QString& name) const {
        const auto f = focus();
        return f && f->name == name;
    }
    // Presses `key`; the focused object once it is no longer `before`.
    std::optional<Node> pressAndRead(const QString& key, const std::optional<Node>& before) const {
        m_screen.key(key);
        std::optional<Node> now;
        (void)QTest::qWaitFor(
            [&] {
                now = focus();
                // An object read as it goes (no role yet or any more) is read again.
                return now && !now->role.isEmpty() && (!before || !(now->ref == before->ref));
            },
            5000);
        return now;
    }
    // Presses `key` until the object called `name` has the focus.
    bool moveTo(const QString& name, const QString& key = "Tab", int most = 40) const {
        std::optional<Node> f = focus();
        m_trail.clear();
        for (int i = 0; i < most && !(f && f->name == name); ++i) {
            const std::optional<Node> before = f;
            f = pressAndRead(key, f);
            m_trail += (f ? said(*f) : QString("nothing")) + "; ";
            if (f && before && f->ref == before->ref) break;  // the key moves the focus no more
        }
        return f && f->name == name;
    }
    // Where the last `moveTo` went, for a failure's message.
    const QString& trail() const { return m_trail; }
    // From `first`, one round of Tab: the names in the order the focus
    // visits them, up to `first` again.
    std::vector<QString> tabRound(const QString& first) const {
        std::vector<QString> visited;
        if (!moveTo(first)) {
            const auto f = focus();
            visited.push_back("(not reached; focus on " + (f ? said(*f) : QString("nothing")) + ")");
            return visited;
        }
        // A stop without a name is listed as what it is and where.
        const auto stop = [](const Node& n) { return n.name.isEmpty() ? "(" + said(n) + ")" : n.name; };
        std::optional<Node> f = focus();
        visited.push_back(stop(*f));
        for (int i = 0; i < 60; ++i) {
            f = pressAndRead("Tab", f);
            if (!f || f->name == first) break;
            visited.push_back(stop(*f));
        }
        return visited;
    }
    // A dialog or popup just opened by a key, walked by keys: it shows
    // (`widget` on the inspection seam) with the focus inside, its tree
    // holds `controls` with a role and a name, Tab goes round them in this
    // order without leaving it, and Escape closes it with the focus back on
    // `opener`. Fails the test where not; keeps a shot of its focus.
    void expectDialog(const QString& name, const QString& widget, const std::vector<Heard>& controls,
                      const QString& opener) const {
        const std::string dialog = name.toStdString();
        if (!m_screen.waitFor(widget, 30000)) {
            const auto f = focus();
            ADD_FAILURE() << dialog << ": the key did not open it; the focus on "
                          << (f ? said(*f) : QString("nothing")).toStdString();
            return;
        }
        QSet<QString> names;
        std::vector<QString> order;
        for (const Heard& h : controls) {
            names.insert(h.name);
            order.push_back(h.name);
        }
        // On one of its controls, or (one whose only control is its close
        // icon, which Escape is) on the dialog itself, called by its title.
        const auto inside = [&] {
            const auto f = focus();
            return f && (names.contains(f->name) || (f->role == "dialog" && !f->name.isEmpty()));
        };
        EXPECT_TRUE(QTest::qWaitFor(inside, 10000)) << dialog << ": the focus is not in it but on " << [&] {
            const auto f = focus();
            return (f ? said(*f) : QString("nothing")).toStdString();
        }();
        expectComplete(qPrintable(name), controls);
        const std::vector<QString> visited = tabRound(order.front());
        expectTabOrder(visited, order, name, Repeats::oneStop);
        for (const QString& stop : visited)
            EXPECT_TRUE(names.contains(stop)) << dialog << ": Tab left it for \"" << stop.toStdString() << "\"";
        EXPECT_TRUE(moveTo(order.front())) << dialog << ": " << trail().toStdString();
        m_screen.shot(QString(name).replace(' ', '_') + "_focus");
        m_screen.key("Escape");
        EXPECT_TRUE(m_screen.waitGone(widget)) << dialog << ": Escape does not close it";
        EXPECT_TRUE(QTest::qWaitFor([&] { return focusIs(opener); }, 10000))
            << dialog << ": the focus did not come back to \"" << opener.toStdString() << "\"; it is on " << [&] {
                   const auto f = focus();
                   return (f ? said(*f) : QString("nothing")).toStdString();
               }();
    }

    // A slider's or spin box's number, through the Value interface.
    static std::optional<double> valueOf(const Ref& ref) {
        QDBusMessage get = QDBusMessage::createMethodCall(ref.bus, ref.path, "org.freedesktop.DBus.Properties", "Get");
        get.setArguments({QStringLiteral("org.a11y.atspi.Value"), QStringLiteral("CurrentValue")});
        // The client's own connection, by the name it was opened under.
        const QDBusMessage reply = QDBusConnection("sv_a11y_client").call(get, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        bool ok = false;
        const double v = reply.arguments().first().value<QDBusVariant>().variant().toDouble(&ok);
        return ok ? std::optional<double>(v) : std::nullopt;
    }

    // The first shown object of `role` called `name`.
    std::optional<Node> find(const Heard& c) const {
        for (const Node& n : m_client.showing(m_app))
            if (n.role == c.role && n.name == c.name) return n;
        return std::nullopt;
    }

private:
    const Client& m_client;
    Ref m_app;
    const RoadScreen& m_screen;
    mutable QString m_trail;
};

}  // namespace atspi
