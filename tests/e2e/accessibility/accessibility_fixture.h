#pragma once
// The suite's fixture: the real sonvale under Xvfb with the accessibility
// bridge on, on a private AT-SPI bus, the sign-in page shown and the window
// holding the X focus; what a screen shows to a reader (its tree, checked
// against the screen's list of controls), where the focus is, and Tab
// rounds through real key events (xdotool key).

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/e2e/accessibility/atspi_client.h"
#include "tests/e2e/accessibility/screen_reader_view.h"
#include "tests/e2e/main_road/road_session.h"

inline constexpr int kWaitMs = 30000;

// A control of a screen: the role and the name a reader must hear.
using Control = atspi::Heard;

class Accessibility : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_road.startServices(why)) << why;
        ASSERT_TRUE(m_buses.start(m_road.display(), why)) << why;
        m_buses.exposeTo(m_road.extraEnvironment);
        if (const QStringList kinds = eventKinds(); !kinds.isEmpty()) {
            m_listener = std::make_unique<atspi::EventListener>(m_buses.a11yAddress());
            ASSERT_TRUE(m_listener->listen(kinds)) << "the registry took no event kind";
        }
        m_road.startSonvale();
        // No window manager gives the window the X focus: a press on the
        // page's bare background does (no control is there); the rest is keys.
        ASSERT_TRUE(screen().waitFor("authPage", 40000)) << m_road.diagnostics();
        ASSERT_TRUE(screen().clickWidget("authBackground"));
        m_client = std::make_unique<atspi::Client>(m_buses.a11yAddress());
        ASSERT_TRUE(m_client->connected())
            << "no connection to the accessibility bus at " << m_buses.a11yAddress().toStdString() << ": "
            << m_client->error().toStdString() << (m_buses.launcherRuns() ? "" : " (its launcher has ended)");
        ASSERT_TRUE(screen().waitFor("authPage", 40000)) << m_road.diagnostics();
        const auto app = m_client->application("sonvale", kWaitMs);
        ASSERT_TRUE(app) << "sonvale never appeared on the accessibility bus; there: "
                         << m_client->applicationNames().join(", ").toStdString() << "\n"
                         << m_road.output().right(3000).toStdString();
        m_app = *app;
        m_view = std::make_unique<atspi::ScreenReaderView>(*m_client, m_app, screen());
    }
    void TearDown() override { m_road.stopAll(); }

    const RoadScreen& screen() const { return m_road.screen(); }
    // The kinds of events a case hears (m_listener), none by default.
    virtual QStringList eventKinds() const { return {}; }

    // What the screen shows now: its objects, once `ready` holds.
    std::vector<atspi::Node> treeWhen(const std::function<bool(const std::vector<atspi::Node>&)>& ready) {
        std::vector<atspi::Node> nodes;
        (void)QTest::qWaitFor(
            [&] {
                nodes = m_client->showing(m_app);
                return ready(nodes);
            },
            kWaitMs);
        return nodes;
    }
    static bool holds(const std::vector<atspi::Node>& nodes, const Control& c) { return atspi::heardIn(nodes, c); }
    // The controls of the list the tree lacks; a control the list names
    // twice (one on each of two cards) must be there twice.
    static std::vector<Control> lacking(const std::vector<atspi::Node>& nodes, const std::vector<Control>& controls) {
        std::vector<Control> missing;
        std::vector<bool> used(nodes.size(), false);
        for (const Control& c : controls) {
            bool found = false;
            for (std::size_t i = 0; i < nodes.size() && !found; ++i)
                if (!used[i] && nodes[i].role == c.role && nodes[i].name == c.name) used[i] = found = true;
            if (!found) missing.push_back(c);
        }
        return missing;
    }

    // Every operable object has a role and a name; every control of the
    // screen's list is in the tree. Counts go to the log for the notes.
    void checkScreen(const char* screenName, const std::vector<Control>& controls) {
        const auto nodes = treeWhen([&](const auto& shown) { return lacking(shown, controls).empty(); });
        int operable = 0;
        std::vector<QString> nameless;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const atspi::Node& n = nodes[i];
            const bool control = atspi::isOperableRole(n.role);
            // A focusable object that holds controls is their container (a
            // tab bar, a list, a scroll area), not a control without a role.
            bool holdsControls = false;
            for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > n.depth; ++j)
                holdsControls = holdsControls || atspi::isOperableRole(nodes[j].role);
            const bool focusableWithoutRole = !control && n.has(atspi::focusable) && !holdsControls;
            if (control) ++operable;
            if (focusableWithoutRole || (control && n.name.trimmed().isEmpty())) nameless.push_back(atspi::said(n));
        }
        std::printf("%s: %d operable objects, %zu without a role or a name\n", screenName, operable, nameless.size());
        for (const QString& n : nameless) ADD_FAILURE() << screenName << ": no role or name: " << n.toStdString();
        if (!nameless.empty()) {
            // Which widgets those are, by the host's seam.
            std::string shown;
            for (const atspi::Node& n : nodes)
                if (atspi::said(n) == nameless.front())
                    for (const auto& w : screen().widgets())
                        if (w.rect.contains(n.extents.center()))
                            shown += " " + w.name.toStdString() + "(" + w.className.toStdString() + ")";
            ADD_FAILURE() << "under the first: " << shown;
        }
        const std::vector<Control> missing = lacking(nodes, controls);
        for (const Control& c : missing)
            ADD_FAILURE() << screenName << ": missing from the tree: " << c.role.toStdString() << " \""
                          << c.name.toStdString() << "\"";
        if (!missing.empty()) {
            std::string there;
            for (const atspi::Node& n : nodes)
                if (atspi::isOperableRole(n.role) || n.has(atspi::focusable))
                    there += "\n  " + atspi::said(n).toStdString();
            ADD_FAILURE() << screenName << ": the tree's controls:" << there;
        }
        screen().shot(QString(screenName) + "_tree");
    }

    // By keys on the sign-in page: the password tab, the account and
    // `password`, the agreement ticked (unless `tick` is off); the focus ends
    // in the password field, where Enter signs in. False where a field was
    // not reached.
    bool fillPasswordSignIn(const QString& password, bool tick = true) const {
        if (!tabTo("请输入手机号")) return false;
        screen().key("shift+Tab");  // the tab bar, just above
        screen().key("Right");
        if (!screen().waitFor("passwordField") || !tabTo("请输入账号")) return false;
        screen().type(kPhone);
        if (!tabTo("请输入密码")) return false;
        screen().type(password);
        if (!tick) return true;
        if (!tabTo("我已阅读并同意 平台协议 和 隐私协议")) return false;
        screen().key("space");
        return tabTo("请输入密码");
    }

    std::optional<atspi::Node> focus() const { return m_client->focused(m_app); }
    bool focusIs(const QString& name) const {
        const auto f = focus();
        return f && f->name == name;
    }
    // The focused object after the key, once it has moved off `before`.
    std::optional<atspi::Node> pressAndRead(const QString& key, const std::optional<atspi::Node>& before) const {
        screen().key(key);
        std::optional<atspi::Node> now;
        (void)QTest::qWaitFor(
            [&] {
                now = focus();
                return now && (!before || !(now->ref == before->ref));
            },
            5000);
        return now;
    }
    // Tab until the object called `name` has the focus.
    bool tabTo(const QString& name, int most = 40) const {
        std::optional<atspi::Node> f = focus();
        for (int i = 0; i < most; ++i) {
            if (f && f->name == name) return true;
            f = pressAndRead("Tab", f);
        }
        return f && f->name == name;
    }
    // From the object called `first`, one round of Tab: the names in the
    // order the focus visits them, up to the first again.
    std::vector<QString> tabRound(const QString& first) const { return m_view->tabRound(first); }
    // `expected` appears in `visited` in this order; a name the screen has
    // twice (one on each of two cards) is two stops.
    static void expectInOrder(const std::vector<QString>& visited, const std::vector<QString>& expected,
                              const char* screenName) {
        atspi::expectTabOrder(visited, expected, screenName, atspi::Repeats::twoStops);
    }

    RoadSession m_road{"accessibility"};
    atspi::Buses m_buses;
    std::unique_ptr<atspi::Client> m_client;
    std::unique_ptr<atspi::EventListener> m_listener;
    atspi::Ref m_app;
    std::unique_ptr<atspi::ScreenReaderView> m_view;
};

inline const std::vector<Control> kTitleGlyphs{
    {"push button", "Minimise"}, {"push button", "Maximise"}, {"push button", "Close"}};

inline std::vector<Control> with(std::vector<Control> screenControls) {
    screenControls.insert(screenControls.begin(), kTitleGlyphs.begin(), kTitleGlyphs.end());
    return screenControls;
}

inline const std::vector<Control> kNavigation{{"page tab", "录音"}, {"page tab", "文件"}, {"page tab", "set up"}};

inline std::vector<Control> framed(std::vector<Control> screenControls) {
    std::vector<Control> all = with(kNavigation);
    all.insert(all.end(), screenControls.begin(), screenControls.end());
    return all;
}
