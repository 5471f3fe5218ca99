#pragma once
// Xfce for whole-program tests: xfwm4 on a private Xvfb, the program as its
// X client, and when asked Xfce's panel along the top with its tray (the
// systray plugin, which hosts StatusNotifierItems on a session bus of the
// desktop's own). The panel's layout is written beforehand, so its first
// start asks nothing. Where xfwm4 put the program's window is the X
// server's answer (the window is frameless, so the window is the view); a
// minimised window is not viewable. Every wait has a deadline.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTest>

#include <optional>
#include <vector>

#include "tests/e2e/wayland_desktop/weston_desktop.h"
#include "tests/support/service_process.h"

class XfceDesktop : public TestDesktop {
public:
    enum class Panel { none, withTray };

    // On an X display of the caller's when `display` is given, else on an
    // Xvfb of its own.
    explicit XfceDesktop(QString folder, Panel panel = Panel::none, QString display = {})
        : m_folder(std::move(folder)), m_withPanel(panel == Panel::withTray), m_xDisplay(std::move(display)) {}
    ~XfceDesktop() override { stopAll(); }

    bool start(bool, std::string& why) override {
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QString display;
        if (m_xDisplay.isEmpty()) {
            if (!startXvfb(m_xvfb, display, QString("%1x%2x24").arg(kOutputWidth).arg(kOutputHeight))) {
                why = "Xvfb did not start";
                return false;
            }
            m_xDisplay = ":" + display;
        }
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_xDisplay);
        env.insert("XDG_RUNTIME_DIR", runtimeFolder());
        env.insert("XDG_CONFIG_HOME", m_folder + "/xfce-config");
        if (m_withPanel) {
            writePanelLayout();
            // The bus daemon starts Xfce's settings store, which reads the layout.
            m_bus.setProcessEnvironment(env);
            if (!startService(m_bus, "dbus-daemon", {"--session", "--nofork", "--print-address=1"}, m_busAddress)) {
                why = "dbus-daemon did not start";
                return false;
            }
            env.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        }
        m_wm.setProcessEnvironment(env);
        m_wm.setProcessChannelMode(QProcess::MergedChannels);
        m_wm.setStandardOutputFile(m_folder + "/xfwm4.log");
        // No compositing: nothing to gain on Xvfb, and it keeps frames exact.
        m_wm.start("xfwm4", {"--display", m_xDisplay, "--compositor=off", "--sm-client-disable"});
        if (!m_wm.waitForStarted(5000)) {
            why = "xfwm4 is not installed (scripts/setup installs it)";
            return false;
        }
        // Ready once it manages the screen: it names itself on the root window.
        const bool ready = QTest::qWaitFor(
            [&] {
                return m_wm.state() == QProcess::Running &&
                       runOnDisplay(m_xDisplay, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
            },
            20000);
        if (!ready) {
            why = "xfwm4 did not start";
            return false;
        }
        return !m_withPanel || startPanel(env, why);
    }

    void stopAll() {
        stop(m_panel);
        stop(m_wm);
        stop(m_bus);
        stop(m_xvfb);
    }

    const QString& xDisplay() const override { return m_xDisplay; }
    const QString& xwaylandDisplay() const override { return m_xDisplay; }
    const QString& socket() const override { return m_none; }
    QString runtimeFolder() const override { return m_folder + "/runtime"; }
    bool iconifies(bool) const override { return true; }

    // The program's viewable windows.
    std::vector<SceneView> windows() const override { return views(); }
    std::vector<SceneView> views() const override { return programWindowsOn(m_xDisplay); }
    // The panel's window across the top (its other windows are small),
    // where it lies on the screen: xfwm4 holds it in a frame of its own.
    std::optional<QRect> panel() const override {
        if (!m_withPanel) return QRect();
        static const QRegularExpression bar(
            "\"xfce4-panel\": \\(\"xfce4-panel\" \"Xfce4-panel\"\\)\\s+(\\d+)x(\\d+)"
            "\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)");
        for (auto it = bar.globalMatch(runOnDisplay(m_xDisplay, "xwininfo", {"-root", "-tree"})); it.hasNext();) {
            const auto found = it.next();
            if (found.captured(1).toInt() >= kOutputWidth)
                return QRect(found.captured(3).toInt(), found.captured(4).toInt(), found.captured(1).toInt(),
                             found.captured(2).toInt());
        }
        return std::nullopt;
    }
    QString trayBus() const override { return m_busAddress; }
    // The program's icon (its blue square) in the panel, where the panel has drawn it.
    std::optional<QPoint> trayIcon() const override {
        const auto bar = panel();
        if (!m_withPanel || !bar || bar->isEmpty()) return std::nullopt;
        const QImage shown = screenImage(m_xDisplay).copy(*bar);
        if (shown.isNull()) return std::nullopt;
        const QRgb icon = qRgb(58, 102, 230);  // the host's icon background
        QRect seen;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if ((shown.pixel(x, y) & 0xffffff) == (icon & 0xffffff)) seen |= QRect(x, y, 1, 1);
        if (seen.width() < 8 || seen.height() < 8) return std::nullopt;
        return seen.center() + bar->topLeft();
    }
    std::optional<QPoint> outputOrigin() const override { return QPoint(0, 0); }
    QString log() const { return fileText(m_folder + "/xfwm4.log"); }

private:
    // One panel across the top holding the tray alone.
    void writePanelLayout() const {
        const QString folder = m_folder + "/xfce-config/xfce4/xfconf/xfce-perchannel-xml";
        QDir().mkpath(folder);
        QFile layout(folder + "/xfce4-panel.xml");
        if (!layout.open(QIODevice::WriteOnly)) return;
        layout.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)");
    }
    bool startPanel(const QProcessEnvironment& env, std::string& why) {
        m_panel.setProcessEnvironment(env);
        m_panel.setProcessChannelMode(QProcess::MergedChannels);
        m_panel.setStandardOutputFile(m_folder + "/xfce4-panel.log");
        m_panel.start("xfce4-panel", {"--sm-client-disable"});
        if (!m_panel.waitForStarted(5000)) {
            why = "xfce4-panel is not installed (scripts/setup installs it)";
            return false;
        }
        // Ready once the panel spans the screen and its tray listens on the bus.
        const auto trayListens = [&] {
            QProcess ask;
            ask.setProcessEnvironment(env);
            ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                    "org.freedesktop.DBus.NameHasOwner", "string:org.kde.StatusNotifierWatcher"});
            return ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true");
        };
        if (!QTest::qWaitFor([&] { return m_panel.state() == QProcess::Running && panel() && trayListens(); }, 20000)) {
            why = "xfce4-panel did not start: " + fileText(m_folder + "/xfce4-panel.log").right(2000).toStdString();
            return false;
        }
        return true;
    }

    QString m_folder;
    bool m_withPanel;
    QProcess m_xvfb, m_bus, m_wm, m_panel;
    QString m_xDisplay, m_none, m_busAddress;
};
