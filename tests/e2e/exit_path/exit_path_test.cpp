// The real sonvale with the real component, under Xvfb with a desktop tray on
// a private session bus: the close glyph hides to it and its left click
// brings the window back; the tray shows the component's texts, the resource
// monitor gets the host's usage, and the tray's exit item ends the program
// with code 0 and the shutdown lines in order. On a desktop without a tray
// (no watcher on the bus, no X tray) a click on the close glyph ends it the
// same way. With a popup menu, a dialog, a tooltip or a dropdown open, each
// of the three ways (SIGTERM, the close glyph, the tray) ends it as cleanly.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "tests/e2e/exit_path/status_notifier_watcher.h"
#include "tests/e2e/main_road/road_screen.h"
#include "tests/support/service_process.h"
#include "tests/support/sonvale_home.h"

namespace {

constexpr int kWaitMs = 20000;

// A call that keeps the test's loop running, since sonvale may call back
// into this process (the watcher) meanwhile.
QDBusMessage callAndWait(const QDBusConnection& bus, const QDBusMessage& call) {
    QDBusPendingCall pending = bus.asyncCall(call);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, kWaitMs))
        return QDBusMessage::createError("test.Timeout", "no answer in time");
    return pending.reply();
}

struct MenuItem {
    int id;
    QString label;
};

void collectItems(const QDBusArgument& node, std::vector<MenuItem>& out) {
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    if (properties.contains("label")) out.push_back({id, properties.value("label").toString()});
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        collectItems(qvariant_cast<QDBusArgument>(child.variant()), out);
    }
    node.endArray();
    node.endStructure();
}

// The title of the item's ToolTip (icon name, icon pixmaps, title, text).
QString toolTipTitle(const QDBusArgument& tip) {
    QString iconName, title, text;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    while (!tip.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return title;
}

class ExitPath : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QString display, address;
        ASSERT_TRUE(startXvfb(m_xvfb, display)) << m_xvfb.readAllStandardError().toStdString();
        ASSERT_TRUE(startService(m_bus, "dbus-daemon", {"--session", "--nofork", "--print-address=1"}, address));
        m_display = ":" + display;
        m_address = address;
        m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "exitPathTray"));
        ASSERT_TRUE(m_connection->isConnected());
        m_watcher = std::make_unique<StatusNotifierWatcher>(*m_connection);
        if (withTray()) {
            ASSERT_TRUE(m_watcher->publish()) << m_connection->lastError().message().toStdString();
        }

        // Logging on, so both logs and the monitor file are written.
        ASSERT_TRUE(prepareSonvaleHome(m_dir.path()));
    }
    void TearDown() override {
        stop(m_sonvale);
        m_watcher.reset();
        if (m_connection) QDBusConnection::disconnectFromBus("exitPathTray");
        m_connection.reset();
        stop(m_bus);
        stop(m_xvfb);
    }

    // Whether the desktop has a panel with a tray.
    virtual bool withTray() const { return true; }

    QString support(const QString& relative = {}) const {
        return QDir(m_dir.filePath("share/sonvale")).filePath(relative);
    }

    // `route`: the first page (SONVALE_FIRST_ROUTE), with the inspection seam on.
    void startSonvale(const QString& route = {}) {
        auto env = QProcessEnvironment::systemEnvironment();
        if (!route.isEmpty()) {
            env.insert("SONVALE_FIRST_ROUTE", route);
            env.insert("SONVALE_INSPECT_SOCKET", m_dir.filePath("inspect.sock"));
        } else {
            env.remove("SONVALE_FIRST_ROUTE");
        }
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", m_display);
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
        env.insert("XDG_DATA_HOME", m_dir.filePath("share"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("LC_ALL", "en_US.UTF-8");
        env.remove("XDG_CURRENT_DESKTOP");
        env.remove("DESKTOP_SESSION");
        m_sonvale.setProcessEnvironment(env);
        m_sonvale.setProcessChannelMode(QProcess::MergedChannels);
        m_sonvale.start(SONVALE_PATH, {});
        ASSERT_TRUE(m_sonvale.waitForStarted(10000));
    }

    QByteArray readLog(const QString& name) const {
        QFile f(support("logs/" + name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString today() const { return QDate::currentDate().toString("yyyy-MM-dd"); }

    // The messages under the window's tag in the host log, in order.
    QStringList windowLines() const {
        QStringList out;
        const QByteArray marker = "[VetraWindow] ";
        for (const QByteArray& line : readLog("native_" + today() + ".log").split('\n')) {
            const int at = line.indexOf(marker);
            if (at >= 0) out << QString::fromUtf8(line.mid(at + marker.size())).trimmed();
        }
        return out;
    }

    QDBusMessage itemCall(const QString& path, const QString& interface, const QString& method,
                          const QVariantList& args) const {
        // The newest icon: the running program's.
        const QStringList items = m_watcher->items();
        QDBusMessage call =
            QDBusMessage::createMethodCall(items.isEmpty() ? QString() : items.last(), path, interface, method);
        call.setArguments(args);
        return callAndWait(*m_connection, call);
    }

    // The program ends with code 0 through the application's exit: the
    // component logs the exit request, then the window its shutdown in order.
    // `request`: the component's line for what asked (the tray's exit; the
    // close glyph where there is no tray).
    void expectApplicationsExit(const char* request = "onExit menu clicked") {
        ASSERT_TRUE(waitForExit(m_sonvale, kWaitMs)) << windowLines().join("|").toStdString();
        EXPECT_EQ(m_sonvale.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_sonvale.exitCode(), 0) << m_sonvale.readAll().toStdString();

        const QByteArray desktopLog = readLog("desktop_" + today() + ".log");
        EXPECT_TRUE(desktopLog.contains(QByteArray("[INFO] nativeApplicationUtil: ") + request))
            << desktopLog.toStdString();

        QStringList expected = {"receive eventByExit",
                                "Shutdown proc start",
                                "Stopping USB factory....",
                                "USB factory stopped",
                                "Stopping Vetra controller.....",
                                "Shutdown proc finish"};
        const QStringList lines = windowLines();
        if (lines.contains("Stopping audio factory.....")) {
            // Present once the component starts the recorder at start-up.
            expected.insert(4, "Stopping audio factory.....");
            expected.insert(5, "Audio factory stopped");
        }
        const qsizetype from = lines.indexOf("receive eventByExit");
        ASSERT_GE(from, 0) << lines.join("|").toStdString();
        EXPECT_EQ(lines.mid(from), expected);
    }

    // Runs an X client on the test's display; its standard output.
    QString x11(const QString& program, const QStringList& args) const {
        return runOnDisplay(m_display, program, args);
    }

    QTemporaryDir m_dir;
    QProcess m_xvfb, m_bus, m_sonvale;
    QString m_display, m_address;
    std::unique_ptr<QDBusConnection> m_connection;
    std::unique_ptr<StatusNotifierWatcher> m_watcher;
};

}  // namespace

TEST_F(ExitPath, TheTraysExitItemEndsTheProgramWithItsShutdownLinesInOrder) {
    startSonvale();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_watcher->items().isEmpty(); }, kWaitMs))
        << "no tray icon registered: " << m_sonvale.readAll().toStdString();

    // The tray carries the component's English texts.
    const QDBusMessage tip = itemCall("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                      {"org.kde.StatusNotifierItem", "ToolTip"});
    ASSERT_EQ(tip.type(), QDBusMessage::ReplyMessage) << tip.errorMessage().toStdString();
    EXPECT_EQ(toolTipTitle(qvariant_cast<QDBusArgument>(tip.arguments().at(0).value<QDBusVariant>().variant())),
              "smart recorder");
    const QDBusMessage layout = itemCall("/MenuBar", "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList{}});
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    std::vector<MenuItem> items;
    collectItems(qvariant_cast<QDBusArgument>(layout.arguments().at(1)), items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, "open");
    EXPECT_EQ(items[1].label, "exit");

    // The resource monitor's first sample (5 s after start) is the host's usage text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLog("monitor.log").contains("] Memory: "); }, kWaitMs))
        << readLog("monitor.log").toStdString();
    EXPECT_TRUE(readLog("monitor.log").contains(" MB | CPU: ")) << readLog("monitor.log").toStdString();

    // With a tray the close glyph hides the window; a left click on the
    // icon (the item's Activate, as KDE's and Xfce's panels send it) shows
    // it again, without a menu of the program's own.
    const auto shownWindows = [&] { return x11("xdotool", {"search", "--onlyvisible", "--class", "^sonvale$"}); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownWindows().isEmpty(); }, kWaitMs)) << "the window was never shown";
    const QString id = shownWindows().section('\n', 0, 0);
    const QString width = x11("xdotool", {"getwindowgeometry", "--shell", id}).section("WIDTH=", 1).section('\n', 0, 0);
    x11("xdotool", {"mousemove", "--window", id, QString::number(width.toInt() - 16), "16", "click", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownWindows().isEmpty(); }, kWaitMs)) << "the close glyph did not hide";
    EXPECT_EQ(m_sonvale.state(), QProcess::Running);
    const QDBusMessage activated = itemCall("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", {0, 0});
    ASSERT_EQ(activated.type(), QDBusMessage::ReplyMessage) << activated.errorMessage().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownWindows().section('\n', 0, 0) == id; }, kWaitMs))
        << "the left click did not bring the window back: " << shownWindows().toStdString();
    EXPECT_EQ(x11("xdotool", {"search", "--onlyvisible", "--class", "^sonvale$"}).count('\n'), 0)
        << "a window beside the main one opened";

    // Click the tray's exit item, as a panel does.
    const QDBusMessage clicked =
        itemCall("/MenuBar", "com.canonical.dbusmenu", "Event",
                 {items[1].id, QString("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
    ASSERT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    expectApplicationsExit();
}

namespace {

// Stock GNOME: nothing shows a tray.
class ExitPathWithoutTray : public ExitPath {
protected:
    bool withTray() const override { return false; }
};

}  // namespace

TEST_F(ExitPathWithoutTray, TheCloseGlyphEndsTheProgramThroughTheApplicationsExit) {
    startSonvale();
    // The monitor's first sample (5 s after start) comes well after the
    // component's start-up, so its exit handling is in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLog("monitor.log").contains("] Memory: "); }, kWaitMs))
        << m_sonvale.readAll().toStdString();
    EXPECT_TRUE(m_watcher->items().isEmpty());

    QString id;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The component names the window after itself; its class is the program's.
            id = x11("xdotool", {"search", "--onlyvisible", "--class", "^sonvale$"}).section('\n', 0, 0);
            return !id.isEmpty();
        },
        kWaitMs))
        << "the window was never shown";
    const QString width = x11("xdotool", {"getwindowgeometry", "--shell", id}).section("WIDTH=", 1).section('\n', 0, 0);
    ASSERT_FALSE(width.isEmpty());
    // The close glyph: the rightmost 32 × 32 of the title strip.
    x11("xdotool", {"mousemove", "--window", id, QString::number(width.toInt() - 16), "16", "click", "1"});

    expectApplicationsExit("windowOnClose received");
    const QStringList lines = windowLines();
    const qsizetype asked = lines.indexOf("close without a tray: exit requested");
    ASSERT_GE(asked, 0) << lines.join("|").toStdString();
    EXPECT_GT(lines.indexOf("receive eventByExit"), asked) << lines.join("|").toStdString();
}

namespace {

// What lies open over the pages when the program is told to end.
enum class OpenEntry { popupMenu, dialog, tooltip, dropdown };
// How it is told: a session's end, the close glyph on a desktop without a
// tray, the tray's exit item.
enum class EndWay { sigterm, closeGlyph, trayExit };

struct ExitWithCase {
    const char* name;
    OpenEntry open;
    EndWay end;
};

void PrintTo(const ExitWithCase& c, std::ostream* os) { *os << c.name; }

class ExitWithOpen : public ExitPath, public ::testing::WithParamInterface<ExitWithCase> {
protected:
    bool withTray() const override { return GetParam().end != EndWay::closeGlyph; }

    RoadScreen screen() const { return RoadScreen(m_display, m_dir.filePath("inspect.sock"), m_dir.path()); }
    // The program asks the tray watcher (this process) as it starts; until
    // that is over the seam's blocking reads would hold up both sides.
    void startWithTray(const QString& route) {
        // An earlier run's icon stays listed: this run's comes after it.
        const qsizetype before = m_watcher->items().size();
        startSonvale(route);
        if (withTray()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return m_watcher->items().size() > before; }, kWaitMs)) << "no tray icon";
        }
    }
    // The names of the widgets shown, for a failure's message.
    QString shown() const {
        QStringList names;
        for (const auto& w : screen().widgets()) names << w.name;
        return names.join(' ');
    }

    // One project in the library, for its row menu: the program makes the
    // database at its first start, the row goes in after it has ended.
    void seedLibrary() {
        ASSERT_NO_FATAL_FAILURE(startWithTray("/file"));
        ASSERT_TRUE(screen().waitFor("filePage", kWaitMs)) << shown().toStdString();
        ::kill(static_cast<pid_t>(m_sonvale.processId()), SIGTERM);
        ASSERT_TRUE(waitForExit(m_sonvale, kWaitMs));
        ASSERT_EQ(m_sonvale.exitCode(), 0);
        QProcess sqlite;
        sqlite.start("sqlite3", {support("database/default.sqlite"),
                                 "INSERT INTO ProjectInfo (userId, fileName, summary, scene, mode, deleted, complete, "
                                 "createTime, updateTime, lastOpenTime, duration, size, transProgress) VALUES "
                                 "('', 'weekly meeting', '', 'transcribe', 'meeting', 0, 1, 1765900000000, "
                                 "1765900000000, 1765900000000, 60000, 1000, 100)"});
        ASSERT_TRUE(sqlite.waitForFinished(10000));
        ASSERT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
    }

    // Opens the entry as a user does, and waits for it; the name of its widget.
    QString openEntry() {
        const RoadScreen s = screen();
        switch (GetParam().open) {
            case OpenEntry::popupMenu: {
                std::optional<QRect> row;
                s.waitUntil(
                    [&](const std::vector<ShownWidget>& shown) {
                        for (const auto& w : shown)
                            if (w.name == "fileTable" && !w.items.empty() && w.items.front().text == "weekly meeting")
                                row = w.items.front().rect;
                        return row.has_value();
                    },
                    kWaitMs);
                if (!row) return "the library's row";
                // The row's "more" box: centred in the last 108 px of the row.
                s.click(QPoint(row->right() - 54, row->top() + row->height() / 2));
                return "popupMenuLayer";
            }
            case OpenEntry::dialog:
                s.clickWidget("feedbackLink", kWaitMs);
                return "modalDialog";
            case OpenEntry::tooltip:
                if (const auto nav = s.waitFor("nav_settings", kWaitMs)) {
                    const QPoint at = nav->rect.center();
                    s.xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
                }
                return "tooltipBubble";
            case OpenEntry::dropdown:
                s.clickWidget("fileTimeDropdown", kWaitMs);
                return "sortListLayer";
        }
        return {};
    }

    QString route() const {
        switch (GetParam().open) {
            case OpenEntry::dialog:
                return "/settings";
            default:
                return "/file";
        }
    }

    void end() {
        switch (GetParam().end) {
            case EndWay::sigterm:
                ::kill(static_cast<pid_t>(m_sonvale.processId()), SIGTERM);
                break;
            case EndWay::closeGlyph:
                // Straight there: on the way the pointer would close a tooltip.
                if (const auto glyph = screen().find("hideButton")) {
                    const QPoint at = glyph->rect.center();
                    screen().xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
                }
                break;
            case EndWay::trayExit: {
                const QDBusMessage layout =
                    itemCall("/MenuBar", "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList{}});
                std::vector<MenuItem> items;
                if (layout.type() == QDBusMessage::ReplyMessage)
                    collectItems(qvariant_cast<QDBusArgument>(layout.arguments().at(1)), items);
                ASSERT_EQ(items.size(), 2u) << layout.errorMessage().toStdString();
                itemCall("/MenuBar", "com.canonical.dbusmenu", "Event",
                         {items[1].id, QString("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
                break;
            }
        }
    }
};

}  // namespace

TEST_P(ExitWithOpen, EndsWithCodeZeroAndItsShutdownLines) {
    if (GetParam().open == OpenEntry::popupMenu) {
        ASSERT_NO_FATAL_FAILURE(seedLibrary());
    }
    ASSERT_NO_FATAL_FAILURE(startWithTray(route()));
    const QString entry = openEntry();
    ASSERT_TRUE(screen().waitFor(entry, kWaitMs)) << entry.toStdString() << " never opened: " << shown().toStdString();
    screen().shot(QString("open_%1").arg(GetParam().name));
    end();

    ASSERT_TRUE(waitForExit(m_sonvale, kWaitMs)) << windowLines().join("|").toStdString();
    EXPECT_EQ(m_sonvale.exitStatus(), QProcess::NormalExit) << windowLines().join("|").toStdString();
    EXPECT_EQ(m_sonvale.exitCode(), 0) << m_sonvale.readAll().right(3000).toStdString();
    const QStringList lines = windowLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "Shutdown proc finish") << lines.join("|").toStdString();
    EXPECT_TRUE(QDir(m_dir.filePath("share/CorvaneRecorder/crash")).isEmpty()) << "a crash report was written";
}

INSTANTIATE_TEST_SUITE_P(
    EachEntryEachWay, ExitWithOpen,
    ::testing::Values(ExitWithCase{"popup_menu_sigterm", OpenEntry::popupMenu, EndWay::sigterm},
                      ExitWithCase{"popup_menu_close_glyph", OpenEntry::popupMenu, EndWay::closeGlyph},
                      ExitWithCase{"popup_menu_tray", OpenEntry::popupMenu, EndWay::trayExit},
                      ExitWithCase{"dialog_sigterm", OpenEntry::dialog, EndWay::sigterm},
                      ExitWithCase{"dialog_close_glyph", OpenEntry::dialog, EndWay::closeGlyph},
                      ExitWithCase{"dialog_tray", OpenEntry::dialog, EndWay::trayExit},
                      ExitWithCase{"tooltip_sigterm", OpenEntry::tooltip, EndWay::sigterm},
                      ExitWithCase{"tooltip_close_glyph", OpenEntry::tooltip, EndWay::closeGlyph},
                      ExitWithCase{"tooltip_tray", OpenEntry::tooltip, EndWay::trayExit},
                      ExitWithCase{"dropdown_sigterm", OpenEntry::dropdown, EndWay::sigterm},
                      ExitWithCase{"dropdown_close_glyph", OpenEntry::dropdown, EndWay::closeGlyph},
                      ExitWithCase{"dropdown_tray", OpenEntry::dropdown, EndWay::trayExit}),
    [](const ::testing::TestParamInfo<ExitWithCase>& info) { return std::string(info.param.name); });
