#pragma once
// A Wayland desktop for whole-program tests: Xvfb, and weston's desktop
// shell nested in it through weston's X11 back end, with XWayland when asked.
// weston's output is one X window on the Xvfb screen, so X input sent there
// with xdotool reaches weston as a seat's pointer and keyboard, and a grab of
// the Xvfb screen shows what weston draws. Where weston put each window is
// read from weston's own scene graph (weston-debug), since a Wayland client
// cannot know it. Every wait has a deadline.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <vector>

#include "tests/support/service_process.h"
#include "tests/support/x_screen_grab.h"

struct SceneView {
    QString description;  // weston's: role, PID, "top-level window '<title>' of <app id>"
    QRect rect;           // in weston's global space, any frame margins included
};

// What the desktop suite needs of a desktop: its start, the displays the
// program and the input use, where it shows the program's windows.
class TestDesktop {
public:
    static constexpr int kOutputWidth = 1400;
    static constexpr int kOutputHeight = 900;

    virtual ~TestDesktop() = default;
    // False with the desktop's last words in `why`.
    virtual bool start(bool xwayland, std::string& why) = 0;
    // The Xvfb display that shows the desktop and takes the input.
    virtual const QString& xDisplay() const = 0;
    // The X display of the program as an X client.
    virtual const QString& xwaylandDisplay() const = 0;
    // The Wayland socket (none for an X desktop).
    virtual const QString& socket() const = 0;
    virtual QString runtimeFolder() const = 0;
    // Every view shown, and the program's windows among them (a minimised one is not shown).
    virtual std::vector<SceneView> views() const = 0;
    virtual std::vector<SceneView> windows() const = 0;
    // The panel (an empty rectangle for none).
    virtual std::optional<QRect> panel() const = 0;
    // Where the desktop's output lies on the Xvfb screen.
    virtual std::optional<QPoint> outputOrigin() const = 0;
    // Whether the minimise glyph takes the window off the screen.
    virtual bool iconifies(bool xClient) const = 0;
    // The session bus whose tray (a StatusNotifierWatcher) the desktop's
    // panel shows; empty where the desktop shows no tray.
    virtual QString trayBus() const { return {}; }
    // Where the panel shows the program's tray icon, in the Xvfb screen's space.
    virtual std::optional<QPoint> trayIcon() const { return std::nullopt; }

protected:
    // Where the X server of `display` shows the program's viewable windows
    // (frameless, so each window is its view).
    static std::vector<SceneView> programWindowsOn(const QString& display) {
        std::vector<SceneView> out;
        const QString ids = runOnDisplay(display, "xdotool", {"search", "--onlyvisible", "--class", "^sonvale$"});
        static const QRegularExpression place(
            "Absolute upper-left X:\\s+(-?\\d+).*Absolute upper-left Y:\\s+(-?\\d+).*"
            "Width:\\s+(\\d+).*Height:\\s+(\\d+)",
            QRegularExpression::DotMatchesEverythingOption);
        for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
            const auto found = place.match(runOnDisplay(display, "xwininfo", {"-id", id}));
            if (!found.hasMatch()) continue;
            out.push_back({"top-level window " + id, QRect(found.captured(1).toInt(), found.captured(2).toInt(),
                                                           found.captured(3).toInt(), found.captured(4).toInt())});
        }
        return out;
    }
    // Where the Xvfb screen of `display` shows the root window child that
    // matches `pattern` (a compositor's output), from xwininfo's tree.
    static std::optional<QPoint> childOrigin(const QString& display, const QString& pattern) {
        const QString tree = runOnDisplay(display, "xwininfo", {"-root", "-children"});
        const auto found = QRegularExpression(pattern + "\\+(-?\\d+)\\+(-?\\d+)").match(tree);
        if (!found.hasMatch()) return std::nullopt;
        return QPoint(found.captured(1).toInt(), found.captured(2).toInt());
    }
    // The Xvfb screen of `display` as shown now.
    static QImage screenImage(const QString& display) { return grabXScreen(display); }
    static QString fileText(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

class WestonDesktop : public TestDesktop {
public:
    explicit WestonDesktop(QString folder) : m_folder(std::move(folder)) {}
    ~WestonDesktop() override { stopAll(); }

    bool start(bool xwayland, std::string& why) override {
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QString display;
        if (!startXvfb(m_xvfb, display, "1600x1000x24")) {
            why = "Xvfb did not start";
            return false;
        }
        m_xDisplay = ":" + display;
        static int serial = 0;
        m_socket = QString("sv-wayland-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_xDisplay);
        env.insert("XDG_RUNTIME_DIR", runtimeFolder());
        env.remove("WAYLAND_DISPLAY");
        m_weston.setProcessEnvironment(env);
        m_weston.setProcessChannelMode(QProcess::MergedChannels);
        m_weston.setStandardOutputFile(logPath());
        QStringList args{"--backend=x11-backend.so",
                         "--shell=desktop-shell.so",
                         "--socket=" + m_socket,
                         QString("--width=%1").arg(kOutputWidth),
                         QString("--height=%1").arg(kOutputHeight),
                         "--idle-time=0",  // no screen lock during the run
                         "--no-config",
                         "--debug"};  // the scene graph for weston-debug
        if (xwayland) args << "--xwayland";
        m_weston.start("weston", args);
        if (!m_weston.waitForStarted(5000)) {
            why = "weston is not installed (scripts/setup installs it)";
            return false;
        }
        // Ready once the shell has put up its panel.
        const bool ready =
            QTest::qWaitFor([&] { return m_weston.state() == QProcess::Running && panel().has_value(); }, 20000);
        if (!ready) {
            why = "weston did not start: " + log().right(2000).toStdString();
            return false;
        }
        if (xwayland) {
            const auto found = QRegularExpression("xserver listening on display (:\\d+)").match(log());
            if (!found.hasMatch()) {
                why = "weston started no XWayland: " + log().right(2000).toStdString();
                return false;
            }
            m_xwaylandDisplay = found.captured(1);
        }
        const auto origin = outputOrigin();
        if (!origin) {
            why = "weston's output window is not on the X screen";
            return false;
        }
        // The X pointer starts inside weston's window, so weston saw it enter
        // nowhere and would take the first press at the corner (its panel's
        // launcher): it enters once, from outside.
        const auto n = [](int v) { return QString::number(v); };
        runOnDisplay(
            m_xDisplay, "xdotool",
            {"mousemove", n(origin->x() + kOutputWidth + 50), n(origin->y() + kOutputHeight + 50), "sleep", "0.2",
             "mousemove", n(origin->x() + kOutputWidth / 2), n(origin->y() + kOutputHeight - 20), "sleep", "0.2"});
        return true;
    }

    void stopAll() {
        stop(m_weston);
        stop(m_xvfb);
    }

    // The Xvfb display that shows weston's output and takes the input.
    const QString& xDisplay() const override { return m_xDisplay; }
    // weston's XWayland display (with --xwayland).
    const QString& xwaylandDisplay() const override { return m_xwaylandDisplay; }
    const QString& socket() const override { return m_socket; }
    QString runtimeFolder() const override { return m_folder + "/runtime"; }
    // weston's XWayland window manager has no iconic state.
    bool iconifies(bool xClient) const override { return !xClient; }

    // Every view weston shows now, uppermost layer first.
    std::vector<SceneView> views() const override {
        QProcess debug;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtimeFolder());
        env.insert("WAYLAND_DISPLAY", m_socket);
        debug.setProcessEnvironment(env);
        debug.start("weston-debug", {"scene-graph"});
        if (!debug.waitForFinished(5000)) {
            debug.kill();
            debug.waitForFinished(2000);
            return {};
        }
        std::vector<SceneView> out;
        static const QRegularExpression viewLine("^\\s*View \\d+ \\((.*)\\):\\s*$");
        static const QRegularExpression place("position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)");
        for (const QString& line : QString::fromUtf8(debug.readAllStandardOutput()).split('\n')) {
            if (const auto v = viewLine.match(line); v.hasMatch()) {
                out.push_back({v.captured(1), {}});
            } else if (const auto p = place.match(line); p.hasMatch() && !out.empty() && out.back().rect.isNull()) {
                const QPoint from(p.captured(1).toInt(), p.captured(2).toInt());
                const QPoint to(p.captured(3).toInt(), p.captured(4).toInt());
                out.back().rect = QRect(from, QSize(to.x() - from.x(), to.y() - from.y()));
            }
        }
        return out;
    }

    // The shell's panel along the top of the output.
    std::optional<QRect> panel() const override {
        for (const auto& v : views())
            if (v.description.contains("panel for output")) return v.rect;
        return std::nullopt;
    }

    // The application windows that are shown (a minimised one is not),
    // weston's own clients (its terminal) left out.
    std::vector<SceneView> windows() const override {
        std::vector<SceneView> out;
        for (const auto& v : views())
            if (v.description.contains("top-level window") && !v.description.contains("org.freedesktop.weston"))
                out.push_back(v);
        return out;
    }

    // Where weston's output lies on the Xvfb screen.
    std::optional<QPoint> outputOrigin() const override {
        return childOrigin(m_xDisplay, "\"Weston Compositor[^\n]*\\s\\d+x\\d+");
    }

    QString log() const { return fileText(logPath()); }

private:
    QString logPath() const { return m_folder + "/weston.log"; }

    QString m_folder;
    QProcess m_xvfb, m_weston;
    QString m_xDisplay, m_xwaylandDisplay, m_socket;
};
