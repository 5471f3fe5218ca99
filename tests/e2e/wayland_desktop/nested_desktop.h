#pragma once
// The compositors of GNOME (mutter) and KDE Plasma (KWin) for whole-program
// tests, each nested in a private Xvfb (its output is one X window there, so
// xdotool's X input reaches it and a grab of the Xvfb screen shows what it
// draws), with its XWayland when asked. Each gets a session bus of its own
// and a second one as its system bus (mutter wants both). Neither tells a test where it
// put a Wayland window, so the program's window is found where a user sees
// it: the title strip's colour across a row of the screen. KWin runs from a
// copy of its binary that keeps its name: the installed one carries a file
// capability that a container may refuse to exec. Every wait has a deadline.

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

class NestedDesktop : public TestDesktop {
public:
    enum class Compositor { mutter, kwin };

    // Nested in an X display of the caller's when `display` is given, else in an Xvfb of its own.
    NestedDesktop(QString folder, Compositor compositor, QString display = {})
        : m_folder(std::move(folder)), m_compositor(compositor), m_xDisplay(std::move(display)) {}
    ~NestedDesktop() override {
        stopAll();
        if (m_setAuthority && m_oldAuthority) qputenv("XAUTHORITY", *m_oldAuthority);
        if (m_setAuthority && !m_oldAuthority) qunsetenv("XAUTHORITY");
    }

    bool start(bool xwayland, std::string& why) override {
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QString display, sessionBus, systemBus;
        if (m_xDisplay.isEmpty()) {
            if (!startXvfb(m_xvfb, display, "1600x1000x24")) {
                why = "Xvfb did not start";
                return false;
            }
            m_xDisplay = ":" + display;
        } else {
            // Smaller than a caller's screen (which may be no larger than
            // the usual output), so the pointer can enter it from outside.
            m_output -= QSize(100, 100);
        }
        if (!startService(m_sessionBus, "dbus-daemon", {"--session", "--nofork", "--print-address=1"}, sessionBus) ||
            !startService(m_systemBus, "dbus-daemon", {"--session", "--nofork", "--print-address=1"}, systemBus)) {
            why = "dbus-daemon did not start";
            return false;
        }
        static int serial = 0;
        m_socket = QString("sv-%1-%2-%3").arg(name()).arg(QCoreApplication::applicationPid()).arg(++serial);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_xDisplay);
        env.insert("XDG_RUNTIME_DIR", runtimeFolder());
        env.insert("XDG_CONFIG_HOME", m_folder + "/" + name() + "-config");
        env.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", systemBus);
        env.insert("MUTTER_DEBUG_DUMMY_MODE_SPECS", QString("%1x%2").arg(m_output.width()).arg(m_output.height()));
        env.insert("GSETTINGS_BACKEND", "memory");
        env.remove("WAYLAND_DISPLAY");
        m_compositorProcess.setProcessEnvironment(env);
        m_compositorProcess.setProcessChannelMode(QProcess::MergedChannels);
        m_compositorProcess.setStandardOutputFile(logPath());
        const auto [program, args] = command(xwayland);
        m_compositorProcess.start(program, args);
        if (!m_compositorProcess.waitForStarted(5000)) {
            why = name().toStdString() + " is not installed (scripts/setup installs it)";
            return false;
        }
        const bool ready = QTest::qWaitFor(
            [&] {
                return m_compositorProcess.state() == QProcess::Running &&
                       QFile::exists(runtimeFolder() + "/" + m_socket) && outputOrigin().has_value() &&
                       (!xwayland || !xwaylandFromLog().isEmpty());
            },
            20000);
        if (!ready) {
            why = name().toStdString() + " did not start: " + log().right(2000).toStdString();
            return false;
        }
        if (xwayland) m_xwaylandDisplay = xwaylandFromLog();
        if (xwayland && m_compositor == Compositor::mutter) {
            // Its XWayland takes only clients with the cookie mutter wrote;
            // the program and the X tools of the test inherit it.
            const QStringList cookies =
                QDir(runtimeFolder()).entryList({".mutter-Xwaylandauth.*"}, QDir::Files | QDir::Hidden, QDir::Time);
            if (cookies.isEmpty()) {
                why = "mutter wrote no XWayland cookie";
                return false;
            }
            m_oldAuthority =
                qEnvironmentVariableIsSet("XAUTHORITY") ? std::optional(qgetenv("XAUTHORITY")) : std::nullopt;
            m_setAuthority = true;
            qputenv("XAUTHORITY", QDir(runtimeFolder()).filePath(cookies.front()).toLocal8Bit());
        }
        // As for weston: the pointer enters mutter's window once, from outside.
        const QPoint origin = *outputOrigin();
        const auto n = [](int v) { return QString::number(v); };
        runOnDisplay(m_xDisplay, "xdotool",
                     {"mousemove", n(origin.x() + m_output.width() + 50), n(origin.y() + m_output.height() + 50),
                      "sleep", "0.2", "mousemove", n(origin.x() + m_output.width() / 2),
                      n(origin.y() + m_output.height() - 20), "sleep", "0.2"});
        return true;
    }

    void stopAll() {
        stop(m_compositorProcess);
        stop(m_systemBus);
        stop(m_sessionBus);
        stop(m_xvfb);
    }

    const QString& xDisplay() const override { return m_xDisplay; }
    const QString& xwaylandDisplay() const override { return m_xwaylandDisplay; }
    const QString& socket() const override { return m_socket; }
    QString runtimeFolder() const override { return m_folder + "/runtime"; }
    bool iconifies(bool) const override { return true; }

    // The program's window as shown on the compositor's output, in the output's
    // space: the first row that carries the strip's colour over most of a
    // window's width starts the window (the strip is its top edge), and the
    // run's length is its width. The height is the program's to tell.
    std::vector<SceneView> windows() const override {
        // KWin without compositing (as here) may leave a gone window's
        // pixels on its output: its XWayland tells whether an X window is shown.
        if (m_compositor == Compositor::kwin && !m_xwaylandDisplay.isEmpty())
            return programWindowsOn(m_xwaylandDisplay);
        const auto origin = outputOrigin();
        if (!origin) return {};
        const QImage screen = screenImage(m_xDisplay).copy(QRect(*origin, m_output));
        if (screen.isNull()) return {};
        const QRgb strip = qRgb(184, 192, 210);  // title_colors::kStrip of the host
        constexpr int kLeastRun = 600;           // below the window's least width
        for (int y = 0; y < screen.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
            for (int x = 0, run = 0; x <= screen.width(); ++x) {
                if (x < screen.width() && (row[x] & 0xffffff) == (strip & 0xffffff)) {
                    ++run;
                    continue;
                }
                if (run >= kLeastRun) return {{"top-level window on " + name(), QRect(x - run, y, run, 0)}};
                run = 0;
            }
        }
        return {};
    }
    std::vector<SceneView> views() const override { return windows(); }
    // Neither compositor draws a panel (GNOME Shell's top bar is the
    // shell's, Plasma's the plasmashell's).
    std::optional<QRect> panel() const override { return QRect(); }
    std::optional<QPoint> outputOrigin() const override {
        return childOrigin(m_xDisplay, m_compositor == Compositor::mutter
                                           ? "\"mutter\": \\(\\)\\s+\\d+x\\d+"
                                           : "\"KDE Wayland Compositor[^\n]*\\s\\d+x\\d+");
    }
    QString log() const { return fileText(logPath()); }

private:
    QString name() const { return m_compositor == Compositor::mutter ? "mutter" : "kwin"; }
    QString logPath() const { return m_folder + "/" + name() + ".log"; }
    QString tellPath() const { return m_folder + "/kwin-x11"; }
    // The program and its arguments.
    std::pair<QString, QStringList> command(bool xwayland) const {
        if (m_compositor == Compositor::mutter) {
            QStringList args{"--nested", "--wayland-display=" + m_socket};
            if (!xwayland) args << "--no-x11";
            return {"mutter", args};
        }
        const QString copy = m_folder + "/kwin/kwin_wayland";
        QDir().mkpath(m_folder + "/kwin");
        QFile::copy("/usr/bin/kwin_wayland", copy);
        QStringList args{"--x11-display", m_xDisplay,
                         "--socket",      m_socket,
                         "--width",       QString::number(m_output.width()),
                         "--height",      QString::number(m_output.height())};
        if (xwayland) {
            // KWin names its XWayland display only to the programs it starts.
            const QString tell = m_folder + "/kwin/tell-display";
            QFile script(tell);
            if (script.open(QIODevice::WriteOnly))
                script.write(QString("#!/bin/sh\necho \"$DISPLAY\" > '%1.part' && mv '%1.part' '%1'\n")
                                 .arg(tellPath())
                                 .toUtf8());
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            args << "--xwayland" << tell;
        }
        return {copy, args};
    }
    QString xwaylandFromLog() const {
        if (m_compositor == Compositor::kwin) return fileText(tellPath()).trimmed();
        const auto found = QRegularExpression("Using public X11 display (:\\d+)").match(log());
        return found.hasMatch() ? found.captured(1) : QString();
    }

    QString m_folder;
    Compositor m_compositor;
    QProcess m_xvfb, m_sessionBus, m_systemBus, m_compositorProcess;
    QString m_xDisplay, m_xwaylandDisplay, m_socket;
    QSize m_output{kOutputWidth, kOutputHeight};
    std::optional<QByteArray> m_oldAuthority;
    bool m_setAuthority = false;
};
