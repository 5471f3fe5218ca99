// The real sonvale on weston's desktop shell names the installed desktop
// file as a desktop matches windows to launchers: as a Wayland client by its
// app id, as an X client of XWayland by WM_CLASS's instance. SIGTERM then
// ends it with code 0.

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/e2e/wayland_desktop/weston_desktop.h"
#include "tests/support/service_process.h"
#include "tests/support/sonvale_home.h"

namespace {

constexpr int kIdentityWaitMs = 40000;
const QString kDesktopAppId = QStringLiteral(SONVALE_DESKTOP_APP_ID);

struct IdentityCase {
    const char* name;
    bool wayland;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class DesktopIdentity : public ::testing::TestWithParam<IdentityCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(prepareSonvaleHome(m_dir.path()));
        m_desktop = std::make_unique<WestonDesktop>(m_dir.path());
        std::string why;
        if (!m_desktop->start(!GetParam().wayland, why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        stop(m_sonvale);
        m_desktop.reset();
    }

    void start() {
        auto env = sonvaleEnvironment(m_dir.path());
        env.insert("XDG_RUNTIME_DIR", m_desktop->runtimeFolder());
        env.remove("XDG_ACTIVATION_TOKEN");
        env.remove("RESOURCE_NAME");
        if (GetParam().wayland) {
            env.insert("QT_QPA_PLATFORM", "wayland");
            env.insert("WAYLAND_DISPLAY", m_desktop->socket());
            env.remove("DISPLAY");
        } else {
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.insert("DISPLAY", m_desktop->xwaylandDisplay());
            env.remove("WAYLAND_DISPLAY");
        }
        m_sonvale.setProcessEnvironment(env);
        m_sonvale.setProcessChannelMode(QProcess::MergedChannels);
        m_sonvale.start(SONVALE_PATH, {});
        ASSERT_TRUE(m_sonvale.waitForStarted(10000));
    }

    // The app id of the one application window weston shows ("top-level
    // window '<title>' of <app id>"), empty while there is none.
    QString waylandAppId() const {
        static const QRegularExpression of("top-level window '.*' of ([^\\s,]+)");
        for (const auto& v : m_desktop->windows())
            if (const auto m = of.match(v.description); m.hasMatch()) return m.captured(1);
        return {};
    }
    // WM_CLASS of the program's mapped X window, empty while there is none.
    QString x11Class() const {
        const QString display = m_desktop->xwaylandDisplay();
        const QString window =
            runOnDisplay(display, "xdotool",
                         {"search", "--onlyvisible", "--pid", QString::number(m_sonvale.processId())})
                .section('\n', 0, 0);
        if (window.isEmpty()) return {};
        return runOnDisplay(display, "xprop", {"-id", window, "-notype", "WM_CLASS"});
    }

    QTemporaryDir m_dir;
    std::unique_ptr<WestonDesktop> m_desktop;
    QProcess m_sonvale;
};

}  // namespace

TEST_P(DesktopIdentity, TheWindowNamesTheDesktopFile) {
    ASSERT_NO_FATAL_FAILURE(start());
    QString seen;
    const QString wanted =
        GetParam().wayland ? kDesktopAppId : QString("WM_CLASS = \"%1\", \"sonvale\"").arg(kDesktopAppId);
    const bool named = QTest::qWaitFor(
        [&] {
            seen = GetParam().wayland ? waylandAppId() : x11Class();
            return seen == wanted;
        },
        kIdentityWaitMs);
    EXPECT_TRUE(named) << "seen: " << seen.toStdString() << "\n" << m_sonvale.readAll().right(3000).toStdString();

    m_sonvale.terminate();
    ASSERT_TRUE(waitForExit(m_sonvale, kIdentityWaitMs));
    EXPECT_EQ(m_sonvale.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_sonvale.exitCode(), 0) << m_sonvale.readAll().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Clients, DesktopIdentity,
                         ::testing::Values(IdentityCase{"wayland", true}, IdentityCase{"xwayland", false}),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) {
                             return std::string(info.param.name);
                         });
