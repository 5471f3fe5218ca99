// The real sonvale on weston's desktop shell, driven by a user's pointer:
// as a Wayland client and as an X client of XWayland; the same on GNOME's
// compositor (mutter) and on KDE's (KWin); and on Xfce's window manager
// (xfwm4) as an X client. It opens in the free
// area (not under the panel), the strip drags it, a glyph still works after
// the drag, a double click on the strip maximises and restores, the minimise
// glyph hides it and a second start brings it back (from a terminal and
// from launchers that pass a token in either variable),
// an in-window popup opens where the window really is, and the close glyph
// ends the program cleanly; and the window names its desktop file (the app
// id, WM_CLASS). weston tells where it put the window; the inspection seam
// tells where the widgets lie inside it.

#include <QDate>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/e2e/main_road/road_screen.h"
#include "tests/e2e/wayland_desktop/nested_desktop.h"
#include "tests/e2e/wayland_desktop/weston_desktop.h"
#include "tests/e2e/wayland_desktop/xfce_desktop.h"
#include "tests/support/service_process.h"
#include "tests/support/sonvale_home.h"
#include "tests/support/x_screen_grab.h"

namespace {

constexpr int kDesktopWaitMs = 20000;

enum class DesktopClient { wayland, xwayland };
enum class DesktopKind { weston, mutter, kwin, xfce };

struct DesktopCase {
    const char* name;
    DesktopClient client;
    DesktopKind desktop = DesktopKind::weston;
    bool panelWithTray = false;  // Xfce's panel beside its window manager
};

void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

class WaylandDesktop : public ::testing::TestWithParam<DesktopCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(prepareSonvaleHome(m_dir.path()));
        if (GetParam().desktop == DesktopKind::xfce)
            m_desktop = std::make_unique<XfceDesktop>(
                m_dir.path(), GetParam().panelWithTray ? XfceDesktop::Panel::withTray : XfceDesktop::Panel::none);
        else if (GetParam().desktop == DesktopKind::mutter)
            m_desktop = std::make_unique<NestedDesktop>(m_dir.path(), NestedDesktop::Compositor::mutter);
        else if (GetParam().desktop == DesktopKind::kwin)
            m_desktop = std::make_unique<NestedDesktop>(m_dir.path(), NestedDesktop::Compositor::kwin);
        else
            m_desktop = std::make_unique<WestonDesktop>(m_dir.path());
        std::string why;
        if (!m_desktop->start(GetParam().client == DesktopClient::xwayland, why)) GTEST_SKIP() << why;
        // The desktop's bus where its panel shows a tray; else a bus of its
        // own with no tray on it: the close glyph ends the program.
        m_busAddress = m_desktop->trayBus();
        if (m_busAddress.isEmpty()) {
            ASSERT_TRUE(
                startService(m_bus, "dbus-daemon", {"--session", "--nofork", "--print-address=1"}, m_busAddress));
        }
        // SV_ROAD_SHOTS keeps the screenshots, as for the main road.
        const QString kept = qEnvironmentVariable("SV_ROAD_SHOTS");
        m_shots = kept.isEmpty() ? m_dir.filePath("shots") : QDir(kept).filePath(QString("desktop_") + GetParam().name);
        QDir().mkpath(m_shots);
        m_screen = std::make_unique<RoadScreen>(m_desktop->xDisplay(), m_dir.filePath("inspect.sock"), m_shots);
    }
    void TearDown() override {
        stop(m_second);
        stop(m_sonvale);
        stop(m_bus);
        m_desktop.reset();
    }

    QProcessEnvironment environment() const {
        auto env = sonvaleEnvironment(m_dir.path());
        env.insert("XDG_RUNTIME_DIR", m_desktop->runtimeFolder());
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        env.insert("SONVALE_INSPECT_SOCKET", m_dir.filePath("inspect.sock"));
        env.insert("SONVALE_FIRST_ROUTE", "/file");
        env.insert("LC_ALL", "en_US.UTF-8");
        env.remove("XDG_CURRENT_DESKTOP");
        env.remove("DESKTOP_SESSION");
        env.remove("XDG_ACTIVATION_TOKEN");
        env.remove("DESKTOP_STARTUP_ID");
        if (GetParam().client == DesktopClient::wayland) {
            env.insert("QT_QPA_PLATFORM", "wayland");
            env.insert("WAYLAND_DISPLAY", m_desktop->socket());
            env.remove("DISPLAY");
        } else {
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.insert("DISPLAY", m_desktop->xwaylandDisplay());
            env.remove("WAYLAND_DISPLAY");
        }
        return env;
    }

    void start(QProcess& p) {
        auto env = environment();
        if (&p == &m_second)
            for (const QString& key : m_secondEnvironment.keys()) env.insert(key, m_secondEnvironment.value(key));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(SONVALE_PATH, {});
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    // Where the window itself lies on the desktop's output (the view may
    // carry a frame's margins around it), its size as the program knows it.
    std::optional<QRect> windowPlace() const {
        const auto shown = m_desktop->windows();
        const auto self = m_screen->find("VetraWindow");
        if (shown.size() != 1 || !self) return std::nullopt;
        const QRect view = shown.front().rect;
        const QSize size = self->rect.size();
        // A desktop that shows only the window's top edge (mutter's Wayland).
        if (view.height() == 0) return QRect(view.topLeft(), size);
        return QRect(view.topLeft() + QPoint((view.width() - size.width()) / 2, (view.height() - size.height()) / 2),
                     size);
    }
    // Waits until the window lies at `wanted`'s place (and size, when given).
    bool waitForPlace(const std::function<bool(const QRect&)>& wanted, int ms = kDesktopWaitMs) const {
        return QTest::qWaitFor(
            [&] {
                const auto place = windowPlace();
                return place && wanted(*place);
            },
            ms);
    }

    // The widget's rectangle on the X screen: the seam reports where Qt
    // believes it is, which on Wayland (and on XWayland after a move) is not
    // where weston shows it.
    std::optional<QRect> onScreen(const QString& name) const {
        const auto window = windowPlace();
        const auto self = m_screen->find("VetraWindow");
        const auto widget = m_screen->find(name);
        const auto origin = m_desktop->outputOrigin();
        if (!window || !self || !widget || !origin) return std::nullopt;
        return widget->rect.translated(window->topLeft() - self->rect.topLeft() + *origin);
    }
    bool clickOn(const QString& name) const {
        QRect at;
        const bool found = QTest::qWaitFor(
            [&] {
                const auto r = onScreen(name);
                if (r) at = *r;
                return r.has_value();
            },
            kDesktopWaitMs);
        return found && m_screen->click(at);
    }
    // The screen as the user sees it now, kept as <shots>/<name>.png.
    QImage grab(const QString& name) const {
        const QImage shown = grabXScreen(m_desktop->xDisplay());
        shown.save(m_shots + "/" + name + ".png");
        return shown;
    }
    // The messages under the window's tag in today's host log, in order.
    QStringList windowLines() const {
        QFile f(m_dir.filePath("share/sonvale/logs/native_" + QDate::currentDate().toString("yyyy-MM-dd") + ".log"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out;
        const QByteArray marker = "[VetraWindow] ";
        for (const QByteArray& line : f.readAll().split('\n')) {
            const int at = line.indexOf(marker);
            if (at >= 0) out << QString::fromUtf8(line.mid(at + marker.size())).trimmed();
        }
        return out;
    }
    QString describe() const {
        QString out;
        for (const auto& v : m_desktop->views())
            out += v.description +
                   QString(" @%1,%2 %3x%4\n").arg(v.rect.x()).arg(v.rect.y()).arg(v.rect.width()).arg(v.rect.height());
        return out;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TestDesktop> m_desktop;
    std::unique_ptr<RoadScreen> m_screen;
    QProcess m_bus, m_sonvale, m_second;
    QString m_busAddress, m_shots;
    QProcessEnvironment m_secondEnvironment;  // what a second start's launcher adds
};

}  // namespace

TEST_P(WaylandDesktop, OpensInTheFreeAreaDragsRestoresAndEndsAsAUserExpects) {
    ASSERT_NO_FATAL_FAILURE(start(m_sonvale));
    ASSERT_TRUE(m_screen->waitFor("filePage", 40000)) << m_sonvale.readAll().toStdString();

    // 1. Placed on the output, clear of the panel.
    ASSERT_TRUE(waitForPlace([](const QRect&) { return true; })) << describe().toStdString();
    const QRect first = *windowPlace();
    const QRect panel = m_desktop->panel().value_or(QRect());
    const QRect output(0, 0, TestDesktop::kOutputWidth, TestDesktop::kOutputHeight);
    EXPECT_TRUE(output.contains(first)) << describe().toStdString();
    EXPECT_GE(first.top(), panel.bottom() + 1) << "the window opens under the panel: " << describe().toStdString();
    grab("1_started");

    // 2. The strip drags the window.
    const auto strip = onScreen("titleStrip");
    ASSERT_TRUE(strip);
    const QPoint grip(strip->left() + 300, strip->center().y());
    const QPoint by(-120, 90);
    const auto n = [](int v) { return QString::number(v); };
    // The move begins once the pointer has travelled the drag distance (a
    // press alone must leave a double click possible): the first step just
    // passes it, and where the window system moves from where the pointer
    // is then, the window lags the pointer by that step.
    const QPoint firstStep(-(QGuiApplication::styleHints()->startDragDistance() + 2), 0);
    ASSERT_TRUE(m_screen->xdotool({"mousemove", n(grip.x()), n(grip.y()), "sleep", "0.2", "mousedown", "1", "sleep",
                                   "0.1", "mousemove", n(grip.x() + firstStep.x()), n(grip.y()), "sleep", "0.1"}));
    for (int step = 1; step <= 6; ++step)
        m_screen->xdotool(
            {"mousemove", n(grip.x() + by.x() * step / 6), n(grip.y() + by.y() * step / 6), "sleep", "0.05"});
    ASSERT_TRUE(m_screen->xdotool({"sleep", "0.2", "mouseup", "1"}));
    EXPECT_TRUE(waitForPlace([&](const QRect& r) {
        return (r.topLeft() - (first.topLeft() + by)).manhattanLength() <= firstStep.manhattanLength() + 4;
    })) << "dragged from "
        << grip.x() << "," << grip.y() << " of a window at " << first.x() << "," << first.y() << ":\n"
        << describe().toStdString();
    grab("2_dragged");

    // 3. A glyph after the drag: maximise fills the free area, then restore.
    ASSERT_TRUE(clickOn("maximiseButton"));
    EXPECT_TRUE(waitForPlace([&](const QRect& r) {
        return r.width() == output.width() && r.top() <= panel.bottom() + 1;
    })) << describe().toStdString();
    grab("3_maximised");
    ASSERT_TRUE(clickOn("maximiseButton"));
    EXPECT_TRUE(waitForPlace([&](const QRect& r) { return r.size() == first.size(); })) << describe().toStdString();

    // 3b. The same by a double click on the strip, as the desktop's own title bars do.
    const auto doubleClickStrip = [&] {
        const auto at = onScreen("titleStrip");
        // As a hand clicks: each press held a moment.
        return at && m_screen->xdotool({"mousemove", n(at->left() + 300), n(at->center().y()), "sleep", "0.2",
                                        "mousedown", "1", "sleep", "0.06", "mouseup", "1", "sleep", "0.08", "mousedown",
                                        "1", "sleep", "0.06", "mouseup", "1"});
    };
    // xdotool's pauses are its own: starved of the processor on a busy
    // machine, it may part the clicks by more than the double-click time,
    // and the window rightly takes two single clicks. A strip that never
    // answers a double click fails every try.
    const auto toggleByDoubleClick = [&](const std::function<bool(const QRect&)>& wanted) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!doubleClickStrip()) return false;
            if (waitForPlace(wanted, 8000)) return true;
        }
        return false;
    };
    EXPECT_TRUE(toggleByDoubleClick([&](const QRect& r) { return r.width() == output.width(); }))
        << "a double click on the strip did not maximise: " << describe().toStdString();
    grab("3b_maximised_by_double_click");
    EXPECT_TRUE(toggleByDoubleClick([&](const QRect& r) { return r.size() == first.size(); }))
        << "a second double click did not restore: " << describe().toStdString();

    // 4. A popup opens in the window, under its field, where the window really is.
    const QImage before = grab("4_before_popup");
    ASSERT_TRUE(clickOn("fileTimeDropdown"));
    ASSERT_TRUE(m_screen->waitFor("sortListLayer"));
    const auto field = onScreen("fileTimeDropdown");
    const auto window = windowPlace();
    std::optional<QRect> option;
    for (const auto& w : m_screen->widgets())
        if (w.name.startsWith("sortOption_") && !option) option = onScreen(w.name);
    ASSERT_TRUE(field && window && option);
    EXPECT_GE(option->top(), field->bottom() - 2);
    EXPECT_LE(option->top(), field->bottom() + 40);
    EXPECT_TRUE(window->translated(*m_desktop->outputOrigin()).contains(*option));
    // The compositor shows the popup at its next frame after the program has it.
    int changed = 0;
    const auto drawn = [&] {
        const QImage after = grabXScreen(m_desktop->xDisplay());
        changed = 0;
        for (int y = option->top(); y <= option->bottom(); y += 2)
            for (int x = option->left(); x <= option->right(); x += 2)
                if (before.pixel(x, y) != after.pixel(x, y)) ++changed;
        return changed > 20;
    };
    EXPECT_TRUE(QTest::qWaitFor(drawn, kDesktopWaitMs))
        << "nothing was drawn where the popup's first entry lies (" << changed << " points changed)";
    grab("4_popup");
    ASSERT_TRUE(m_screen->key("Escape"));
    if (m_screen->find("sortListLayer")) {
        ASSERT_TRUE(clickOn("fileCount"));
    }
    ASSERT_TRUE(m_screen->waitGone("sortListLayer"));

    // 5. Minimised by its glyph, brought back by a second start. weston's
    // XWayland window manager has no iconic state (it ignores the request
    // to iconify), so there the window stays and the second start's request
    // must still reach it and leave it shown; xfwm4 iconifies.
    const bool iconifies = m_desktop->iconifies(GetParam().client == DesktopClient::xwayland);
    const auto beforeMinimise = windowPlace();
    ASSERT_TRUE(beforeMinimise) << describe().toStdString();
    ASSERT_TRUE(clickOn("minimiseButton"));
    if (iconifies) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_desktop->windows().empty(); }, kDesktopWaitMs))
            << describe().toStdString();
    }
    grab("5_minimised");
    // From a terminal (no token), then from launchers that pass one in
    // either variable (an older GLib sets only DESKTOP_STARTUP_ID).
    const std::pair<const char*, const char*> launches[] = {
        {nullptr, nullptr}, {"XDG_ACTIVATION_TOKEN", "sv-token-1"}, {"DESKTOP_STARTUP_ID", "sv-launcher-2_TIME0"}};
    int restores = 0;
    for (const auto& [variable, token] : launches) {
        SCOPED_TRACE(variable ? variable : "no token");
        if (restores > 0) {
            ASSERT_TRUE(clickOn("minimiseButton"));
            if (iconifies) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return m_desktop->windows().empty(); }, kDesktopWaitMs))
                    << describe().toStdString();
            }
        }
        m_secondEnvironment = {};
        if (variable) m_secondEnvironment.insert(variable, token);
        ASSERT_NO_FATAL_FAILURE(start(m_second));
        ASSERT_TRUE(waitForExit(m_second, kDesktopWaitMs));
        EXPECT_EQ(m_second.exitCode(), 0);
        ++restores;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return windowLines().count("restore requested by another instance") == restores; }, kDesktopWaitMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_desktop->windows().size() == 1; }, kDesktopWaitMs))
            << "the second start did not bring the window back: " << describe().toStdString();
        // An X window comes back where it was (a Wayland one where its
        // compositor puts a new window).
        if (GetParam().client == DesktopClient::xwayland) {
            EXPECT_TRUE(waitForPlace([&](const QRect& r) { return r == *beforeMinimise; }))
                << "it was at " << beforeMinimise->x() << "," << beforeMinimise->y() << ": "
                << describe().toStdString();
        }
    }
    m_secondEnvironment = {};
    grab("6_restored");

    // 6. With a tray, the close glyph hides the window to it and a left
    // click on the icon shows it again, as the panel's other items do.
    ASSERT_TRUE(clickOn("hideButton"));
    if (!m_desktop->trayBus().isEmpty()) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_desktop->windows().empty(); }, kDesktopWaitMs))
            << describe().toStdString();
        EXPECT_EQ(m_sonvale.state(), QProcess::Running) << "the close glyph ended the program beside a tray";
        grab("7_hidden_to_tray");
        std::optional<QPoint> icon;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (icon = m_desktop->trayIcon()).has_value(); }, kDesktopWaitMs))
            << "the panel shows no icon of the program";
        ASSERT_TRUE(m_screen->click(*icon));
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_desktop->windows().size() == 1; }, kDesktopWaitMs))
            << "a left click on the tray icon did not show the window: " << describe().toStdString();
        grab("8_shown_from_tray");
        EXPECT_TRUE(m_screen->waitFor("filePage")) << "the shown window lost its page";
        m_sonvale.terminate();
    }
    // Without one, the close glyph ends the program cleanly (and with one, SIGTERM).
    ASSERT_TRUE(waitForExit(m_sonvale, kDesktopWaitMs)) << describe().toStdString();
    EXPECT_EQ(m_sonvale.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_sonvale.exitCode(), 0) << m_sonvale.readAll().right(3000).toStdString();
    EXPECT_EQ(windowLines().value(windowLines().size() - 1), "Shutdown proc finish");
    EXPECT_TRUE(QDir(m_dir.filePath("share/CorvaneRecorder/crash")).isEmpty()) << "a crash report was written";
}

// The window names the installed desktop file as desktops match windows to
// launchers: a Wayland client by its app id (weston: "top-level window
// '<title>' of <app id>, ..."), an X client by WM_CLASS's instance.
TEST_P(WaylandDesktop, TheWindowNamesItsDesktopFile) {
    const QString appId = QStringLiteral(SONVALE_DESKTOP_APP_ID);
    const bool wayland = GetParam().client == DesktopClient::wayland;
    if (wayland && GetParam().desktop != DesktopKind::weston)
        GTEST_SKIP() << "this compositor tells a test no window's app id";
    ASSERT_NO_FATAL_FAILURE(start(m_sonvale));
    const auto seen = [&]() -> QString {
        if (wayland) {
            static const QRegularExpression of("top-level window '.*' of ([^\\s,]+)");
            for (const auto& v : m_desktop->windows())
                if (const auto m = of.match(v.description); m.hasMatch()) return m.captured(1);
            return {};
        }
        const QString display = m_desktop->xwaylandDisplay();
        const QString window =
            runOnDisplay(display, "xdotool",
                         {"search", "--onlyvisible", "--pid", QString::number(m_sonvale.processId())})
                .section('\n', 0, 0);
        return window.isEmpty() ? QString() : runOnDisplay(display, "xprop", {"-id", window, "-notype", "WM_CLASS"});
    };
    const QString wanted = wayland ? appId : QString("WM_CLASS = \"%1\", \"sonvale\"").arg(appId);
    QString last;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            last = seen();
            return last == wanted;
        },
        kDesktopWaitMs))
        << "seen: " << last.toStdString() << "\n"
        << describe().toStdString();
    m_sonvale.terminate();
    ASSERT_TRUE(waitForExit(m_sonvale, kDesktopWaitMs));
    EXPECT_EQ(m_sonvale.exitCode(), 0) << m_sonvale.readAll().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Clients, WaylandDesktop,
                         ::testing::Values(DesktopCase{"wayland", DesktopClient::wayland},
                                           DesktopCase{"xwayland", DesktopClient::xwayland},
                                           DesktopCase{"mutter_wayland", DesktopClient::wayland, DesktopKind::mutter},
                                           DesktopCase{"mutter_xwayland", DesktopClient::xwayland, DesktopKind::mutter},
                                           DesktopCase{"kwin_wayland", DesktopClient::wayland, DesktopKind::kwin},
                                           DesktopCase{"kwin_xwayland", DesktopClient::xwayland, DesktopKind::kwin},
                                           DesktopCase{"xfce", DesktopClient::xwayland, DesktopKind::xfce},
                                           DesktopCase{"xfce_panel", DesktopClient::xwayland, DesktopKind::xfce, true}),
                         [](const ::testing::TestParamInfo<DesktopCase>& info) {
                             return std::string(info.param.name);
                         });
