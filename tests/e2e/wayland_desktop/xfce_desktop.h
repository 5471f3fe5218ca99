#pragma once
// Xfce's window manager for whole-program tests: xfwm4 on a private Xvfb,
// the program as its X client. Where xfwm4 put the program's window is the
// X server's answer (the window is frameless, so the window is the view);
// a minimised window is not viewable. Every wait has a deadline.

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
    explicit XfceDesktop(QString folder) : m_folder(std::move(folder)) {}
    ~XfceDesktop() override { stopAll(); }

    bool start(bool, std::string& why) override {
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QString display;
        if (!startService(m_xvfb, "Xvfb",
                          {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                           QString("%1x%2x24").arg(kOutputWidth).arg(kOutputHeight)},
                          display)) {
            why = "Xvfb did not start";
            return false;
        }
        m_xDisplay = ":" + display;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_xDisplay);
        env.insert("XDG_RUNTIME_DIR", runtimeFolder());
        env.insert("XDG_CONFIG_HOME", m_folder + "/xfce-config");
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
        return true;
    }

    void stopAll() {
        stop(m_wm);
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
    // No panel is run: its first start asks how to set it up.
    std::optional<QRect> panel() const override { return QRect(); }
    std::optional<QPoint> outputOrigin() const override { return QPoint(0, 0); }
    QString log() const { return fileText(m_folder + "/xfwm4.log"); }

private:
    QString m_folder;
    QProcess m_xvfb, m_wm;
    QString m_xDisplay, m_none;
};
