// The main window with an in-process component on the real engine: first
// frame, the application channel's methods and argument errors, the tray,
// the exit and its shutdown order, the window-thread task queue, closing with
// and without a desktop tray, maximising and restoring, where the window
// starts and how the pointer's place is read.

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "runner/logging/logger.h"
#include "runner/window/application_channel.h"
#include "runner/window/keep_awake.h"
#include "runner/window/single_instance.h"
#include "runner/window/title_strip.h"
#include "runner/window/vetra_window.h"
#include "tests/runner/window/component_harness.h"
#include "tests/support/double_click.h"

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr const char* kApp = ApplicationChannel::kName;

class WindowTest : public ::testing::Test {
protected:
    void start(HostParts parts = {}) {
        // No desktop bus in these tests: the background channel is not their subject.
        parts.keepAwake = [] {
            return std::make_unique<DbusKeepAwake>(QDBusConnection("none"), QDBusConnection("none"));
        };
        window = std::make_unique<VetraWindow>(engine::EngineProject{}, std::move(parts), dir.path().toStdString());
        window->setComponentEntry(&captureApi);
        auto created = window->create();
        ASSERT_TRUE(created.isOk()) << created.error();
        component = std::make_unique<harness::Component>();
    }
    // The component's first frame, and the window shown for it.
    void showFirstFrame() {
        component->firstFrame();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
    }
    void TearDown() override {
        component.reset();
        window.reset();
        Logger::instance().init("", false);
    }

    QString logFolder() const { return dir.filePath("logs"); }

    EncodableMap initArgs(bool logEnable = true) const {
        return EncodableMap{{"logPath", logFolder().toStdString()},
                            {"logEnable", logEnable},
                            {"applicationName", "smart recorder"},
                            {"menuAbout", "about"},
                            {"menuUpdate", "update"},
                            {"menuSettings", "settings"},
                            {"menuOpen", "open"},
                            {"menuExit", "exit"},
                            {"menuAboutCopyrightTip", "(c) Corvane"}};
    }

    // The messages logged under the window's tag, in order.
    QStringList windowLines() const {
        Logger::instance().flush();
        QFile f(QString::fromStdString(Logger::instance().filePath()));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out;
        const QByteArray marker = "[VetraWindow] ";
        for (const QByteArray& line : f.readAll().split('\n')) {
            const int at = line.indexOf(marker);
            if (at >= 0) out << QString::fromUtf8(line.mid(at + marker.size())).trimmed();
        }
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<VetraWindow> window;
    std::unique_ptr<harness::Component> component;
};

}  // namespace

TEST_F(WindowTest, StaysHiddenUntilTheFirstFrame) {
    start();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->trayIcon(), nullptr);  // the tray comes with "init"
    EXPECT_GE(window->minimumWidth(), HostWindow::kMinimumWidth);
    EXPECT_GE(window->minimumHeight(), HostWindow::kMinimumHeight);
    QTest::qWait(50);
    EXPECT_FALSE(window->isVisible());
    component->firstFrame();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
}

namespace {

// Records, for the widgets of one window, the layout passes that reach them
// after the window's first paint: each may move what that paint drew.
class LayoutAfterPaintWatch : public QObject {
public:
    explicit LayoutAfterPaintWatch(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~LayoutAfterPaintWatch() override { qApp->removeEventFilter(this); }
    bool painted() const { return m_painted; }
    int layoutsAfterPaint() const { return m_layoutsAfterPaint; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!object->isWidgetType() || static_cast<QWidget*>(object)->window() != m_window) return false;
        if (event->type() == QEvent::Paint) m_painted = true;
        if (event->type() == QEvent::LayoutRequest && m_painted) ++m_layoutsAfterPaint;
        return false;
    }

private:
    QWidget* m_window;
    bool m_painted = false;
    int m_layoutsAfterPaint = 0;
};

}  // namespace

// A page is built while the window is hidden, boxes in boxes with layouts
// of their own; each settles as it is first shown. That has happened before
// the first paint, so the first frame is the final one and is not painted
// and sent a second time.
TEST_F(WindowTest, TheFirstFrameIsDrawnWithItsLayoutsSettled) {
    start();
    auto* page = new QWidget(window->contentArea());
    auto* pageLayout = new QVBoxLayout(page);
    for (int i = 0; i < 3; ++i) {
        auto* card = new QWidget(page);
        auto* cardLayout = new QHBoxLayout(card);
        cardLayout->addWidget(new QLabel(QStringLiteral("Sign in %1").arg(i), card));
        cardLayout->addWidget(new QLineEdit(card));
        pageLayout->addWidget(card);
    }
    window->contentArea()->layout()->addWidget(page);
    LayoutAfterPaintWatch watch(window.get());
    showFirstFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.painted(); }, 5000));
    // What would follow the paint comes in the next turns of the event loop.
    QTest::qWait(200);
    EXPECT_EQ(watch.layoutsAfterPaint(), 0);
}

// ---- "init" --------------------------------------------------------------

namespace {

struct InitCase {
    const char* name;
    std::function<void(EncodableMap&)> change;  // applied to valid arguments
    bool notAMap;
    const char* code;     // empty: success
    const char* message;  // checked when set
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class InitArguments : public WindowTest, public ::testing::WithParamInterface<InitCase> {};

}  // namespace

TEST_P(InitArguments, StartTrayAndLogOnlyWhenAllAreRight) {
    const auto& c = GetParam();
    start();
    showFirstFrame();
    EncodableMap args = initArgs();
    if (c.change) c.change(args);
    const auto reply = component->call(kApp, "init", c.notAMap ? EncodableValue("logPath") : EncodableValue(args));
    if (!*c.code) {
        ASSERT_TRUE(reply.isSuccess()) << reply.errorCode << " " << reply.errorMessage;
        EXPECT_EQ(reply.value, EncodableValue(true));
        ASSERT_NE(window->trayIcon(), nullptr);
        return;
    }
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.errorCode, c.code);
    if (c.message) {
        EXPECT_EQ(reply.errorMessage, c.message);
    }
    EXPECT_EQ(window->trayIcon(), nullptr);
    EXPECT_TRUE(Logger::instance().filePath().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitArguments,
    ::testing::Values(
        InitCase{"complete", {}, false, "", nullptr},
        InitCase{"not_a_map", {}, true, "INVALID_ARGS", "Missing arguments"},
        InitCase{"log_enable_as_number", [](EncodableMap& m) { m[EncodableValue("logEnable")] = int32_t(1); }, false,
                 "INVALID_ARGS", "logEnable should be bool"},
        InitCase{"log_enable_missing", [](EncodableMap& m) { m.erase(EncodableValue("logEnable")); }, false,
                 "INVALID_ARGS", "logEnable should be bool"},
        InitCase{"menu_settings_missing", [](EncodableMap& m) { m.erase(EncodableValue("menuSettings")); }, false,
                 "ERROR", nullptr},
        InitCase{"log_path_not_text", [](EncodableMap& m) { m[EncodableValue("logPath")] = int32_t(3); }, false,
                 "ERROR", nullptr},
        InitCase{"copyright_tip_missing", [](EncodableMap& m) { m.erase(EncodableValue("menuAboutCopyrightTip")); },
                 false, "ERROR", nullptr},
        InitCase{"language_not_text", [](EncodableMap& m) { m[EncodableValue("language")] = int32_t(1); }, false,
                 "INVALID_ARGS", "argument 'language' should be a string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, InitBuildsTheTrayAndStartsTheLog) {
    start();
    showFirstFrame();
    ASSERT_TRUE(component->call(kApp, "init", initArgs()).isSuccess());
    ASSERT_NE(window->trayIcon(), nullptr);
    EXPECT_EQ(window->trayIcon()->toolTip(), "smart recorder");
    ASSERT_EQ(window->trayMenu()->actions().size(), 2);
    EXPECT_EQ(window->trayMenu()->actions()[0]->text(), "open");
    EXPECT_EQ(window->trayMenu()->actions()[1]->text(), "exit");
    EXPECT_TRUE(windowLines().contains("[ApplicationFactory] init called with logPath = " + logFolder()));

    // Again, with the log off and an over-long tip: the tray follows, the log stops.
    EncodableMap again = initArgs(false);
    again[EncodableValue("applicationName")] = std::string(130, 'x');
    again[EncodableValue("menuOpen")] = "打开";
    ASSERT_TRUE(component->call(kApp, "init", again).isSuccess());
    EXPECT_EQ(window->trayIcon()->toolTip(), QString(HostWindow::kTrayTipLength, 'x'));
    EXPECT_EQ(window->trayMenu()->actions()[0]->text(), "打开");
    EXPECT_TRUE(Logger::instance().filePath().empty());
}

namespace {

// The title glyphs as a reader hears them: minimise, maximise (restore
// while maximised), close.
QStringList glyphNames(const VetraWindow& window) {
    const TitleStrip* strip = window.titleStrip();
    return {strip->minimiseButton()->accessibleName(), strip->maximiseButton()->accessibleName(),
            strip->hideButton()->accessibleName()};
}

struct GlyphLanguageCase {
    const char* language;  // as "init" names it
    QStringList names;
    QString restore;  // the maximise glyph's name while maximised
};

void PrintTo(const GlyphLanguageCase& c, std::ostream* os) { *os << c.language; }

class GlyphLanguage : public WindowTest, public ::testing::WithParamInterface<GlyphLanguageCase> {};

const GlyphLanguageCase kGlyphLanguages[] = {
    {"zh", {"最小化", "最大化", "关闭"}, "还原"},
    {"en", {"Minimise", "Maximise", "Close"}, "Restore"},
};

}  // namespace

// The title glyphs are named in the interface's language that "init"
// gives, whatever the system's, and follow a later "init" that names
// another; the restore glyph too.
TEST_P(GlyphLanguage, TheTitleGlyphsAreNamedInTheInterfacesLanguage) {
    const GlyphLanguageCase& c = GetParam();
    const GlyphLanguageCase& other = c.names == kGlyphLanguages[0].names ? kGlyphLanguages[1] : kGlyphLanguages[0];
    start();
    showFirstFrame();
    EncodableMap args = initArgs();
    args[EncodableValue("language")] = std::string(other.language);
    ASSERT_TRUE(component->call(kApp, "init", args).isSuccess());
    EXPECT_EQ(glyphNames(*window), other.names);
    args[EncodableValue("language")] = std::string(c.language);
    ASSERT_TRUE(component->call(kApp, "init", args).isSuccess());
    EXPECT_EQ(glyphNames(*window), c.names);
    window->titleStrip()->maximiseButton()->click();
    ASSERT_TRUE(window->isMaximized());
    EXPECT_EQ(window->titleStrip()->maximiseButton()->accessibleName(), c.restore);
    // An "init" that names none keeps the language it has.
    args.erase(EncodableValue("language"));
    ASSERT_TRUE(component->call(kApp, "init", args).isSuccess());
    EXPECT_EQ(window->titleStrip()->hideButton()->accessibleName(), c.names.back());
}

INSTANTIATE_TEST_SUITE_P(Languages, GlyphLanguage, ::testing::ValuesIn(kGlyphLanguages),
                         [](const auto& info) { return std::string(info.param.language); });

// A start's "init" comes before its first frame; the tray it asks for
// waits for the shown window, with the texts of the last "init".
TEST_F(WindowTest, TheTrayOfAnInitBeforeTheFirstFrameComesWithTheShownWindow) {
    start();
    ASSERT_TRUE(component->call(kApp, "init", initArgs()).isSuccess());
    EncodableMap again = initArgs();
    again[EncodableValue("menuOpen")] = "打开";
    ASSERT_TRUE(component->call(kApp, "init", again).isSuccess());
    EXPECT_TRUE(windowLines().contains("[ApplicationFactory] init called with logPath = " + logFolder()))
        << "the log does not wait";
    QTest::qWait(20);
    EXPECT_EQ(window->trayIcon(), nullptr);
    showFirstFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->trayIcon() != nullptr; }, 5000));
    EXPECT_EQ(window->trayIcon()->toolTip(), "smart recorder");
    ASSERT_EQ(window->trayMenu()->actions().size(), 2);
    EXPECT_EQ(window->trayMenu()->actions()[0]->text(), "打开");
}

TEST_F(WindowTest, TrayExitIsHandedToTheApplication) {
    start();
    showFirstFrame();
    ASSERT_TRUE(component->call(kApp, "init", initArgs()).isSuccess());
    std::vector<std::string> received;
    component->channel(kApp).setMethodCallHandler([&](const engine::MethodCall& call, engine::MethodResult result) {
        received.push_back(call.method);
        result.success();
    });
    window->trayMenu()->actions()[1]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    EXPECT_EQ(received, std::vector<std::string>{"menuOnExit"});
    EXPECT_FALSE(window->isDestroyed());  // only the application ends the program
}

// A left click on the tray icon shows the window, as the menu's "open"
// does; no menu of the program's own opens at the pointer's last place.
TEST_F(WindowTest, ALeftClickOnTheTrayShowsAndRaisesTheWindow) {
    start();
    showFirstFrame();
    ASSERT_TRUE(component->call(kApp, "init", initArgs()).isSuccess());
    ASSERT_NE(window->trayIcon(), nullptr);
    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "hidden to the tray");
        if (minimised)
            window->showMinimized();
        else
            window->hide();
        emit window->trayIcon()->activated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible() && !window->isMinimized(); }, 2000));
        EXPECT_FALSE(window->trayMenu()->isVisible());
    }
}

// own time; one that does not, or a second signal, ends the window anyway.
struct RequestCase {
    const char* name;
    bool answers;      // the application sends "eventByExit"
    bool signalTwice;  // a second request comes at once
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ShutdownRequestTest : public WindowTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ShutdownRequestTest, TheApplicationHearsItAndTheWindowEndsEitherWay) {
    const RequestCase& c = GetParam();
    start();
    ASSERT_TRUE(component->call(kApp, "init", initArgs()).isSuccess());
    std::vector<std::string> received;
    component->channel(kApp).setMethodCallHandler([&](const engine::MethodCall& call, engine::MethodResult result) {
        received.push_back(call.method);
        result.success();
    });
    window->requestShutdown(300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    EXPECT_EQ(received, std::vector<std::string>{"eventByShutdown"});
    if (c.signalTwice) {
        window->requestShutdown(300);
        EXPECT_TRUE(window->isDestroyed());
        return;
    }
    EXPECT_FALSE(window->isDestroyed()) << "the application decides first";
    if (c.answers) {
        EXPECT_TRUE(component->call(kApp, "eventByExit").isSuccess());
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->isDestroyed(); }, 5000));
        EXPECT_FALSE(windowLines().join("|").contains("did not end in time"));
        return;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isDestroyed(); }, 5000));
    EXPECT_TRUE(windowLines().join("|").contains("shutdown: the application did not end in time"));
}

TEST_F(WindowTest, AShutdownBeforeTheApplicationListensEndsAtOnce) {
    start();
    ASSERT_TRUE(component->call(kApp, "init", initArgs()).isSuccess());  // the log only; no handler yet
    window->requestShutdown(60000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isDestroyed(); }, 5000));
    EXPECT_TRUE(windowLines().join("|").contains("no application handler"));
}

INSTANTIATE_TEST_SUITE_P(Ways, ShutdownRequestTest,
                         ::testing::Values(RequestCase{"applicationExits", true, false},
                                           RequestCase{"applicationSilent", false, false},
                                           RequestCase{"secondSignal", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ResourceUsageStartsWithNoProcessorShare) {
    start();
    const std::regex first(R"(Memory: [0-9.]+ MB \| CPU: 0 %)");
    const std::regex later(R"(Memory: [0-9.]+ MB \| CPU: [0-9.e+-]+ %)");
    for (const auto& pattern : {first, later}) {
        const auto reply = component->call(kApp, "getResourceUsage");
        ASSERT_TRUE(reply.isSuccess());
        const auto* text = reply.value.getIf<std::string>();
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(std::regex_match(*text, pattern)) << *text;
    }
}

TEST_F(WindowTest, UnknownMethodsAreNotImplementedOnBothChannels) {
    start();
    for (const char* channel : {kApp, "background_activity_factory"})
        EXPECT_TRUE(component->call(channel, "menuAbout").isNotImplemented()) << channel;
}

// ---- exit and shutdown ---------------------------------------------------

namespace {

struct ShutdownCase {
    const char* name;
    bool withParts;
    bool recorderExists;
    QStringList lines;  // after "receive eventByExit"
};

void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class ExitShutdown : public WindowTest, public ::testing::WithParamInterface<ShutdownCase> {};

}  // namespace

TEST_P(ExitShutdown, StopsPartsInOrderAndLogsEachStep) {
    const auto& c = GetParam();
    std::vector<std::string> events;
    HostParts parts;
    if (c.withParts) {
        parts.setWindowHandle = [&](QWidget* w) { events.push_back(w == window.get() ? "handle" : "wrong handle"); };
        auto part = [&](const std::string& name, bool hasWork) {
            return [&, name, hasWork](engine::BinaryMessenger&, engine::TaskQueue& queue) {
                events.push_back(name + " created");
                EXPECT_EQ(&queue, &window->windowQueue());
                return HostPart{
                    std::make_shared<int>(0), [hasWork] { return hasWork; },
                    [&, name] {
                        // Stopped while the engine still runs.
                        events.push_back(name + (window->engineHost()->isShutDown() ? " late" : " stopped"));
                    }};
            };
        };
        parts.audio = part("audio", c.recorderExists);
        parts.usb = part("usb", true);
    }
    start(std::move(parts));
    ASSERT_TRUE(component->call(kApp, "init", initArgs()).isSuccess());

    const auto reply = component->call(kApp, "eventByExit");
    EXPECT_TRUE(reply.isSuccess());
    EXPECT_TRUE(reply.value.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isDestroyed(); }, 5000));
    EXPECT_TRUE(window->engineHost()->isShutDown());
    EXPECT_EQ(window->trayIcon(), nullptr);
    EXPECT_FALSE(window->isVisible());

    QStringList lines = windowLines();
    const qsizetype from = lines.indexOf("receive eventByExit");
    ASSERT_GE(from, 0) << lines.join("|").toStdString();
    EXPECT_EQ(lines.mid(from + 1), c.lines);

    if (c.withParts) {
        std::vector<std::string> expected{"handle", "audio created", "usb created", "usb stopped"};
        if (c.recorderExists) expected.push_back("audio stopped");
        EXPECT_EQ(events, expected);
    }

    // The window thread takes no more work.
    bool ran = false;
    window->postToWindowThread([&] { ran = true; });
    QTest::qWait(50);
    EXPECT_FALSE(ran);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ExitShutdown,
    ::testing::Values(ShutdownCase{"no_parts",
                                   false,
                                   false,
                                   {"Shutdown proc start", "Stopping Vetra controller.....", "Shutdown proc finish"}},
                      ShutdownCase{"recorder_running",
                                   true,
                                   true,
                                   {"Shutdown proc start", "Stopping USB factory....", "USB factory stopped",
                                    "Stopping audio factory.....", "Audio factory stopped",
                                    "Stopping Vetra controller.....", "Shutdown proc finish"}},
                      ShutdownCase{"audio_never_initialised",
                                   true,
                                   false,
                                   {"Shutdown proc start", "Stopping USB factory....", "USB factory stopped",
                                    "Stopping Vetra controller.....", "Shutdown proc finish"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- window-thread task queue ---------------------------------------------

TEST_F(WindowTest, TasksFromTwoThreadsRunInQueueOrderOnePerEvent) {
    start();
    std::mutex entering;
    std::vector<int> entered;
    std::vector<int> ran;
    std::vector<size_t> leftWhenRun;
    bool allOnWindowThread = true;
    auto poster = [&](int first) {
        for (int i = first; i < first + 5; ++i) {
            // Held across the post, so `entered` is the queue's own order.
            std::lock_guard lock(entering);
            entered.push_back(i);
            window->postToWindowThread([&, i] {
                allOnWindowThread = allOnWindowThread && QThread::currentThread() == window->thread();
                ran.push_back(i);
                leftWhenRun.push_back(window->windowQueue().pending());
            });
        }
    };
    std::thread a(poster, 0);
    std::thread b(poster, 100);
    a.join();
    b.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 10; }, 5000));
    QTest::qWait(20);
    EXPECT_EQ(ran, entered);
    EXPECT_TRUE(allOnWindowThread);
    // One task per event: each run leaves exactly one fewer behind.
    EXPECT_EQ(leftWhenRun, (std::vector<size_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

// ---- hiding, maximising, restoring ------------------------------------------

namespace {

// The two ways a user closes the window: the close glyph of the title strip
// and the window system's close (Alt+F4, the taskbar).
struct CloseCase {
    const char* name;
    std::function<void(HostWindow&)> close;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

const CloseCase kCloses[] = {
    {"closeGlyph", [](HostWindow& w) { w.titleStrip()->hideButton()->click(); }},
    {"windowSystemClose", [](HostWindow& w) { w.close(); }},
};

class CloseTest : public WindowTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    // Shown, initialised, with the application's calls noted in `received`.
    void startShown(bool tray) {
        start();
        window->setTrayAvailability([tray] { return tray; });
        ASSERT_TRUE(component->call(kApp, "init", initArgs()).isSuccess());
        component->channel(kApp).setMethodCallHandler(
            [this](const engine::MethodCall& call, engine::MethodResult result) {
                received.push_back(call.method);
                result.success();
            });
        component->firstFrame();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
    }
    std::vector<std::string> received;
};

}  // namespace

TEST_P(CloseTest, WithATrayHidesTheWindowAndKeepsTheProgram) {
    startShown(true);
    GetParam().close(*window);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
    QTest::qWait(50);
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(window->isDestroyed());

    window->restoreToFront();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible() && !window->isMinimized(); }, 2000));
}

// Without a tray a hidden window could not be reached and a minimised one
// never ended: closing asks the application to exit (it may ask the user).
TEST_P(CloseTest, WithoutATrayAsksTheApplicationToExitWhichEndsTheProgram) {
    startShown(false);
    GetParam().close(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    EXPECT_EQ(received, std::vector<std::string>{"windowOnClose"});
    // The application decides (its exit guard may keep the program).
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->isDestroyed());
    EXPECT_TRUE(windowLines().contains("close without a tray: exit requested"))
        << windowLines().join("|").toStdString();

    EXPECT_TRUE(component->call(kApp, "eventByExit").isSuccess());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isDestroyed(); }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseTest, ::testing::ValuesIn(kCloses),
                         [](const auto& info) { return std::string(info.param.name); });

// A bare host window without a tray and without the exit path only minimises.
TEST(HostWindowClose, WithoutATrayOrAnExitPathMinimises) {
    QTemporaryDir dir;
    HostWindow host(dir.path().toStdString());
    host.setTrayAvailability([] { return false; });
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    host.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.isMinimized(); }, 2000));
    EXPECT_FALSE(host.isDestroyed());
}

TEST_F(WindowTest, MaximiseButtonTogglesAndShowsTheRestoreGlyph) {
    start();
    component->firstFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
    TitleButton* button = window->titleStrip()->maximiseButton();
    button->click();
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(button->glyph(), TitleButton::Glyph::Restore);
    button->click();
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(button->glyph(), TitleButton::Glyph::Maximise);
}

namespace {

struct StripDoubleClickCase {
    const char* name;
    std::function<QPoint(VetraWindow&)> at;  // in the window
    bool toggles;
};

void PrintTo(const StripDoubleClickCase& c, std::ostream* os) { *os << c.name; }

const StripDoubleClickCase kStripDoubleClicks[] = {
    {"OnTheStrip", [](VetraWindow&) { return QPoint(300, 16); }, true},
    {"NearItsLeftEnd", [](VetraWindow&) { return QPoint(40, 28); }, true},
    // Two clicks on the minimise glyph: it minimises, nothing more.
    {"OnAGlyph", [](VetraWindow& w) { return w.titleStrip()->minimiseButton()->mapTo(&w, QPoint(16, 16)); }, false},
    {"BelowTheStrip", [](VetraWindow&) { return QPoint(300, 200); }, false},
};

class StripDoubleClick : public WindowTest, public ::testing::WithParamInterface<StripDoubleClickCase> {};

}  // namespace

// The title strip maximises and restores on a double click, as every
// desktop's own title bars do; the glyphs and the content do not.
TEST_P(StripDoubleClick, MaximisesAndRestoresOnlyOnTheStrip) {
    start();
    showFirstFrame();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QPoint at = GetParam().at(*window);
    doubleClickAt(window.get(), at);
    EXPECT_EQ(window->isMaximized(), GetParam().toggles);
    EXPECT_EQ(window->titleStrip()->maximiseButton()->glyph(),
              GetParam().toggles ? TitleButton::Glyph::Restore : TitleButton::Glyph::Maximise);
    if (!GetParam().toggles) return;
    doubleClickAt(window.get(), at);
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->titleStrip()->maximiseButton()->glyph(), TitleButton::Glyph::Maximise);
}

INSTANTIATE_TEST_SUITE_P(Places, StripDoubleClick, ::testing::ValuesIn(kStripDoubleClicks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, TwoSeparateClicksOnTheStripDoNotMaximise) {
    start();
    showFirstFrame();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(300, 16));
    QTest::lastMouseTimestamp += 2000;  // well past the double-click time
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(300, 16));
    EXPECT_FALSE(window->isMaximized());
}

// A press that dragged the window is no first click: pressed again where it
// began, the strip does not maximise.
TEST_F(WindowTest, APressThatDraggedIsNoFirstClickOfADoubleClick) {
    start();
    showFirstFrame();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QPoint at(300, 16);
    QTest::mousePress(window.get(), Qt::LeftButton, {}, at);
    QTest::mouseMove(window.get(), at + QPoint(40, 0));
    QTest::mouseMove(window.get(), at);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, at);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(window->isMaximized());
}

// Gone from the screen under the pointer (minimised by its glyph, hidden by
// the close glyph to the tray), the window may never hear that the pointer
// left a glyph (KWin on Wayland sends no leave): back on screen, no glyph
// is drawn hovered, and the pointer coming over one shows its hover again.
TEST_F(WindowTest, AGlyphComesBackWithoutItsHoverLook) {
    start();
    showFirstFrame();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    TitleButton* hide = window->titleStrip()->hideButton();
    const QPoint over = hide->mapTo(window.get(), QPoint(16, 16));
    QTest::mouseMove(window.get(), over);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hide->hovered(); }, 2000));
    window->hide();
    window->restoreToFront();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 2000));
    EXPECT_FALSE(hide->hovered());
    QTest::mouseMove(window.get(), QPoint(500, 300));
    QTest::mouseMove(window.get(), over);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hide->hovered(); }, 2000));
    QTest::mouseMove(window.get(), QPoint(500, 300));
}

TEST_F(WindowTest, ButtonsShowTheirHoverLookOnlyUnderThePointer) {
    start();
    component->firstFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    TitleButton* hide = window->titleStrip()->hideButton();
    TitleButton* minimise = window->titleStrip()->minimiseButton();
    QTest::mouseMove(window.get(), window->mapFromGlobal(hide->mapToGlobal(QPoint(16, 16))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return hide->hovered(); }, 2000));
    EXPECT_FALSE(minimise->hovered());
    QTest::mouseMove(window.get(), QPoint(500, 300));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hide->hovered(); }, 2000));
}

TEST_F(WindowTest, BordersShowTheResizePointerOverTheContent) {
    start();
    component->firstFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const auto pointer = [] {
        const QCursor* c = QGuiApplication::overrideCursor();
        return c ? c->shape() : Qt::ArrowCursor;
    };
    const int w = window->width();
    const int h = window->height();
    const std::pair<QPoint, Qt::CursorShape> steps[] = {
        {{1, 300}, Qt::SizeHorCursor},     {{w - 2, h - 2}, Qt::SizeFDiagCursor}, {{500, h - 1}, Qt::SizeVerCursor},
        {{w - 1, 1}, Qt::SizeBDiagCursor}, {{500, 300}, Qt::ArrowCursor},         {{500, 10}, Qt::ArrowCursor}};
    for (const auto& [pos, shape] : steps) {
        QTest::mouseMove(window.get(), pos);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pointer() == shape; }, 2000)) << pos.x() << "," << pos.y();
    }
}

TEST_F(WindowTest, ASecondInstancesSignalBringsTheWindowBack) {
    start();
    ASSERT_TRUE(component->call(kApp, "init", initArgs()).isSuccess());
    component->firstFrame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
    window->hide();
    bool signalled = false;
    std::thread second([&] { signalled = signalRunningInstance(dir.path().toStdString()); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 5000));
    second.join();
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(windowLines().contains("restore requested by another instance"));
}

TEST(HostWindowPlace, CentresInTheFreeAreaAndKeepsTheStripInReach) {
    struct Case {
        const char* what;
        QRect available;
        QPoint origin;
    };
    const QSize size(HostWindow::kMinimumWidth, HostWindow::kMinimumHeight);
    const Case cases[] = {
        {"a free screen", {0, 0, 1400, 900}, {150, 116}},
        {"a panel along the top", {0, 32, 1400, 868}, {150, 132}},
        {"a dock on the left of a second screen", {1920 + 64, 0, 1856, 1080}, {1920 + 64 + 378, 206}},
        {"smaller than the window", {0, 27, 1024, 741}, {0, 63}},
        {"far smaller than the window", {10, 40, 800, 560}, {10, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HostWindow::centredOrigin(c.available, size), c.origin);
    }
}

TEST(HostWindowPlace, StartsCentredInTheScreensFreeArea) {
    QTemporaryDir dir;
    HostWindow host(dir.path().toStdString());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(host.pos(), HostWindow::centredOrigin(available, host.size()));
    EXPECT_EQ(host.size(), QSize(HostWindow::kMinimumWidth, HostWindow::kMinimumHeight));
}

// Where the window system moved the window without telling Qt, the pointer's
// global place disagrees with the window's: the zones follow the event's own.
TEST_F(WindowTest, ZonesFollowThePointersPlaceInTheWindowNotTheGlobalOne) {
    start();
    showFirstFrame();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const auto pointer = [] {
        const QCursor* c = QGuiApplication::overrideCursor();
        return c ? c->shape() : Qt::ArrowCursor;
    };
    TitleButton* minimise = window->titleStrip()->minimiseButton();
    const QPoint inside(minimise->width() / 2, minimise->height() / 2);
    // Qt's idea of the window lies this far from where it really is.
    const QPoint stale(window->width() - minimise->mapTo(window.get(), inside).x() - 2, 0);
    for (QWidget* target : {static_cast<QWidget*>(minimise), window->contentArea()}) {
        const QPoint local = target == minimise ? inside : QPoint(target->width() - 40, 300);
        const QPointF global = target->mapToGlobal(QPointF(local)) + stale;
        QMouseEvent move(QEvent::MouseMove, QPointF(local), global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        EXPECT_EQ(pointer(), Qt::ArrowCursor) << target->objectName().toStdString();
    }
    // And a border is still a border.
    const QPoint border(window->width() - 2, 300);
    QMouseEvent move(QEvent::MouseMove, QPointF(border), window->mapToGlobal(QPointF(border)) - stale, Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &move);
    EXPECT_EQ(pointer(), Qt::SizeHorCursor);
    QMouseEvent away(QEvent::MouseMove, QPointF(500, 300), window->mapToGlobal(QPointF(500, 300)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &away);
}
