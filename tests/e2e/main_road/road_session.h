#pragma once
// One whole-program run for the road tests: Xvfb, the test process's
// private sound server (tests/support/sound_server.h; the speaker sink
// "sv_speaker" and the microphone "sv_mic"), the cloud simulator and a
// simulated recorder in the test process, and the real sonvale in a private
// home with its inspection seam on, started and stopped as a user would.
// PULSE_SERVER names that server in this process, so sonvale and the players
// and recorders the test starts use it too.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <memory>

#include "tests/e2e/main_road/road_screen.h"
#include "tests/support/pulse_server.h"
#include "tests/support/service_process.h"
#include "tests/support/sonvale_home.h"
#include "tools/cloud-sim/account_service.h"
#include "tools/cloud-sim/cloud_sim.h"
#include "tools/ostra-sim/ostra_simulator.h"

inline constexpr char kPhone[] = "13800138000";
inline constexpr char kPassword[] = "sonvale123";
// The component's log line that ends a start, before the route it shows.
inline constexpr char kStartedLine[] = "main: started at ";

class RoadSession {
public:
    // Where screenshots go: SV_ROAD_SHOTS when set (kept), else the private home (removed).
    explicit RoadSession(const QString& shotName) {
        const QString kept = qEnvironmentVariable("SV_ROAD_SHOTS");
        m_shots = kept.isEmpty() ? m_dir.filePath("shots") : QDir(kept).filePath(shotName);
        QDir().mkpath(m_shots);
    }
    ~RoadSession() { stopAll(); }

    // Everything but sonvale; false with a reason in `why`.
    bool startServices(std::string& why) {
        if (!m_dir.isValid() || !prepareSonvaleHome(m_dir.path())) {
            why = "no private home";
            return false;
        }
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            why = "no sound server (the suite's test main starts one)";
            return false;
        }
        // SV_ROAD_DISPLAY may fix the display number (a shared machine);
        // otherwise Xvfb takes a free one.
        QString display = qEnvironmentVariable("SV_ROAD_DISPLAY");
        // No key repeat ("-r"): xdotool presses and releases each key of a
        // text, and when it or the server stalls past the repeat delay on a
        // loaded machine the server would type that key again. A fixed
        // display gets startXvfb's -noreset too, for the same reason.
        const bool started =
            display.isEmpty()
                ? startXvfb(m_xvfb, display, "1400x900x24", {"-r"})
                : startFixedDisplay(display, {"-nolisten", "tcp", "-noreset", "-r", "-screen", "0", "1400x900x24"});
        if (!started) {
            why = "Xvfb did not start";
            return false;
        }
        m_display = ":" + display;
        if (!m_sim.start()) {
            why = "cloud-sim did not start";
            return false;
        }
        m_sim.account().addUser(kPhone, kPassword);
        QDir(m_dir.path()).mkpath("ports");
        QDir(m_dir.path()).mkpath("links");
        ostrasim::Options options;
        options.name = "ostra-1";
        options.portsFolder = m_dir.filePath("ports").toStdString();
        options.linkFolder = m_dir.filePath("links").toStdString();
        options.device.bleName = "Ostra";
        m_recorder = std::make_unique<ostrasim::OstraSimulator>(options);
        if (!m_recorder->start(&why)) return false;
        QFile config(m_dir.filePath("services.json"));
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(QByteArray::fromStdString(m_sim.servicesConfig()));
        m_screen = std::make_unique<RoadScreen>(m_display, m_dir.filePath("inspect.sock"), m_shots);
        return true;
    }

    void startSonvale() {
        auto env = sonvaleEnvironment(m_dir.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", m_display);
        env.insert("SONVALE_INSPECT_SOCKET", m_dir.filePath("inspect.sock"));
        env.insert("LC_ALL", "en_US.UTF-8");
        env.remove("SONVALE_FIRST_ROUTE");
        env.remove("XDG_CURRENT_DESKTOP");
        env.remove("DESKTOP_SESSION");
        env.insert(extraEnvironment);
        m_sonvale.setProcessEnvironment(env);
        m_sonvale.setProcessChannelMode(QProcess::MergedChannels);
        m_sonvale.setStandardOutputFile(m_dir.filePath("sonvale.out"), QIODevice::Append);
        m_sonvale.start(SONVALE_PATH, {});
        ASSERT_TRUE(m_sonvale.waitForStarted(10000));
    }

    // SIGTERM, the way a session manager ends the program; its exit code.
    int terminateSonvale(int waitMs = 30000) {
        ::kill(static_cast<pid_t>(m_sonvale.processId()), SIGTERM);
        if (!m_sonvale.waitForFinished(waitMs)) return -1;
        return m_sonvale.exitStatus() == QProcess::NormalExit ? m_sonvale.exitCode() : -2;
    }

    // Signs in by password from the sign-in screen and waits for home.
    bool signInByPassword() const {
        const RoadScreen& s = *m_screen;
        return s.waitFor("authPage", 40000) && s.clickItem("authTabs", "密码登录") && s.waitFor("passwordField") &&
               s.fill("accountField", kPhone) && s.fill("passwordField", kPassword) && s.clickWidget("agreementBox") &&
               s.clickWidget("passwordLoginButton") && s.waitFor("homePage", 30000);
    }

    // Starts a live session from the card named `cardName` and waits for its page.
    bool startFromCard(const QString& cardName, const QString& pageName) const {
        return clickCardStart(cardName) && m_screen->waitFor(pageName, 30000);
    }
    // Clicks the start button of the card named `cardName`.
    bool clickCardStart(const QString& cardName) const {
        const RoadScreen& s = *m_screen;
        const auto card = s.waitFor(cardName);
        if (!card) return false;
        for (const auto& w : s.widgets())
            if (w.name == "cardStartButton" && card->rect.contains(w.rect)) return s.click(w.rect);
        return false;
    }

    // How many starts the component's log records as complete ("started at <route>").
    qsizetype startsLogged() const { return componentLog().count(kStartedLine); }
    // Waits until the component logs the end of one more start than `before`
    // and returns the route it started at, or an empty string when the
    // program ended first or `hangMs` passed. The start's own signal, not a
    // guess at how long a loaded machine may take; `hangMs` only tells a
    // hang from a slow start.
    QString waitForStart(qsizetype before, int hangMs = 60000) {
        QString route;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                const QByteArray log = componentLog();
                if (log.count(kStartedLine) > before) {
                    qsizetype at = -1;
                    for (qsizetype n = 0; n <= before; ++n) at = log.indexOf(kStartedLine, at + 1);
                    const qsizetype from = at + qsizetype(std::strlen(kStartedLine));
                    route = QString::fromUtf8(log.mid(from, log.indexOf('\n', from) - from)).trimmed();
                    return true;
                }
                return m_sonvale.state() == QProcess::NotRunning;
            },
            hangMs));
        return route;
    }

    QString support(const QString& relative = {}) const {
        return QDir(m_dir.filePath("share/sonvale")).filePath(relative);
    }
    QString database() const { return support("database/default.sqlite"); }
    QString home(const QString& relative) const { return m_dir.filePath(relative); }
    QByteArray output() const {
        QFile f(m_dir.filePath("sonvale.out"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The component's log: every desktop_<date>.log of the run, oldest first.
    QByteArray componentLog() const {
        QByteArray all;
        const QDir logs(support("logs"));
        for (const QString& name : logs.entryList({"desktop_*.log"}, QDir::Files, QDir::Name)) {
            QFile f(logs.filePath(name));
            if (f.open(QIODevice::ReadOnly)) all += f.readAll();
        }
        return all;
    }

    // What a failed step needs to be understood: the pages and toasts on
    // screen, every request the cloud simulator answered, then the ends of
    // the component's log and of the host's output.
    std::string diagnostics(qsizetype logTail = 30000) const {
        std::string out = "on screen:";
        if (m_screen)
            for (const auto& w : m_screen->widgets())
                if (w.name.endsWith("Page") || w.name == "toast")
                    out += " " + w.name.toStdString() + (w.text.isEmpty() ? "" : " \"" + w.text.toStdString() + "\"");
        out += "\nrequests answered:\n";
        for (const auto& r : m_sim.received())
            out += "  " + r.service + " " + r.method + " " + r.path + " -> " + std::to_string(r.status) +
                   (r.problem.empty() ? "" : " (" + r.problem + ")") + "\n";
        out += "component log:\n" + componentLog().right(logTail).toStdString();
        out += "\nhost output:\n" + output().right(logTail).toStdString();
        return out;
    }

    // Why a started sonvale shows no page: how it ended, or, still running,
    // every thread's stack (the host's and the component's, one process),
    // so a start that hangs says where.
    std::string startDiagnostics() {
        if (m_sonvale.state() == QProcess::NotRunning || m_sonvale.waitForFinished(0))
            return "sonvale ended, exit code " + std::to_string(m_sonvale.exitCode()) +
                   (m_sonvale.exitStatus() == QProcess::CrashExit ? " (crashed)" : "") + "\nhost output:\n" +
                   output().right(3000).toStdString();
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start("gdb", {"-p", QString::number(m_sonvale.processId()), "-batch", "-ex", "thread apply all bt"});
        if (!gdb.waitForFinished(60000)) gdb.kill();
        return "sonvale runs and shows nothing; its threads:\n" + gdb.readAll().right(60000).toStdString() + "\n" +
               xServerState() + "\nhost output:\n" + output().right(3000).toStdString();
    }

    nlohmann::ordered_json preferences() const {
        QFile f(support("shared_preferences.json"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        auto j = nlohmann::ordered_json::parse(f.readAll().toStdString(), nullptr, false);
        return j.is_discarded() ? nlohmann::ordered_json{} : j;
    }

    // Added to sonvale's environment at its start (a private accessibility bus).
    QProcessEnvironment extraEnvironment;

    const RoadScreen& screen() const { return *m_screen; }
    cloudsim::CloudSim& sim() { return m_sim; }
    const cloudsim::CloudSim& sim() const { return m_sim; }
    ostrasim::OstraSimulator& recorder() { return *m_recorder; }
    QProcess& sonvale() { return m_sonvale; }
    const QString& display() const { return m_display; }

    void stopAll() {
        stop(m_sonvale);
        if (m_recorder) m_recorder->unplug();
        m_sim.stop();
        stop(m_xvfb);
    }

private:
    // Whether the X server runs, sleeps or is stopped, where it waits (in
    // the kernel and in its own code), whether a new client gets an answer
    // now, and every socket between it and its clients with the bytes
    // queued on each end and the process that holds it: a start can hang
    // in its first call to the display, and this tells a stuck server from
    // one that ignores that client (a grab held by another client).
    std::string xServerState() const {
        if (m_xvfb.state() != QProcess::Running) return "X server: not ours or not running";
        const QString pid = QString::number(m_xvfb.processId());
        const QString proc = "/proc/" + pid;
        QFile status(proc + "/status"), wchan(proc + "/wchan"), stack(proc + "/stack");
        QByteArray state;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("State:")) state = line.mid(6).trimmed();
        const QByteArray waits = wchan.open(QIODevice::ReadOnly) ? wchan.readAll() : QByteArray("?");
        std::string out = "X server " + m_display.toStdString() + ": " + state.toStdString() + ", waits in " +
                          waits.toStdString() + "\nits kernel stack:\n" +
                          (stack.open(QIODevice::ReadOnly) ? stack.readAll().toStdString() : "?");
        out += "a new client now: " + std::string(xClientAnswers(m_display) ? "answered" : "no answer within 10 s");
        const QString program = m_sonvale.state() == QProcess::Running ? QString::number(m_sonvale.processId()) : "";
        out += "\nits sockets and their peers, and sonvale's (Recv-Q Send-Q):\n" + xServerSockets(pid, program);
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start("gdb", {"-p", pid, "-batch", "-ex", "thread apply all bt"});
        if (!gdb.waitForFinished(60000)) gdb.kill();
        return out + "its threads:\n" + gdb.readAll().right(20000).toStdString();
    }
    // The lines of `ss -xp` for the server's unix sockets, for the sockets
    // at their other ends and for those of the process `programPid`.
    static std::string xServerSockets(const QString& serverPid, const QString& programPid) {
        QProcess ss;
        ss.start("ss", {"-xapn"});
        if (!ss.waitForFinished(10000)) return "ss did not answer\n";
        const QList<QByteArray> lines = ss.readAllStandardOutput().split('\n');
        // ss -x: Netid State Recv-Q Send-Q Local-path Local-inode Peer-path Peer-inode [Process]
        QSet<QByteArray> peers;
        const QByteArray owner = "pid=" + serverPid.toUtf8() + ",";
        const QByteArray program = programPid.isEmpty() ? QByteArray("\n") : "pid=" + programPid.toUtf8() + ",";
        for (const QByteArray& line : lines) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 8 && line.contains(owner)) peers.insert(f[7]);
        }
        std::string out;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (line.contains(owner) || line.contains(program) || (f.size() >= 8 && peers.contains(f[5])))
                out += "  " + line.simplified().toStdString() + "\n";
        }
        return out;
    }

    bool startFixedDisplay(const QString& number, const QStringList& args) {
        m_xvfb.start("Xvfb", QStringList{":" + number} + args);
        if (!m_xvfb.waitForStarted(5000)) return false;
        // An Xvfb that ends at once found the display taken: never drive another's screen.
        return QTest::qWaitFor(
                   [&] {
                       return m_xvfb.state() != QProcess::Running ||
                              runOnDisplay(":" + number, "xdpyinfo", {}).contains("screen #0");
                   },
                   10000) &&
               m_xvfb.state() == QProcess::Running;
    }

    QTemporaryDir m_dir;
    QString m_shots, m_display;
    QProcess m_xvfb, m_sonvale;
    cloudsim::CloudSim m_sim;
    std::unique_ptr<ostrasim::OstraSimulator> m_recorder;
    std::unique_ptr<RoadScreen> m_screen;
};
