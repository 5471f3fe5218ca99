// The inspection seam: silent without SONVALE_INSPECT_SOCKET; with it, each
// line asked is answered with the visible named widgets, their global
// rectangles and texts, the tabs of a tab bar as items, and the parts a
// widget reports through its inspectionItems() as items.

#include <QLabel>
#include <QLocalSocket>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runner/window/ui_probe.h"

namespace {

using Json = nlohmann::ordered_json;

// Starts the probe on a real window and questions it over a local socket as an outside tool would,
// with client and server sharing one thread. The fixture builds widgets that should appear in the
// answer and two that should not, a hidden one and an unnamed one. A test sets the environment
// variable, calls startFromEnvironment(), then compares the JSON from ask() with the live widgets'
// geometry. Failure to connect or to get a full line yields a null value, and malformed text a
// discarded one, so callers check for "widgets" before looking inside.
Json ask(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000)) return {};
    socket.write("describe\n");
    QByteArray line;
    // The server answers from this same thread, so the event loop has to turn here; a blocking
    // read on the client would starve it. Pieces are gathered until the newline that ends an
    // answer.
    if (!QTest::qWaitFor(
            [&] {
                line += socket.readAll();
                return line.endsWith('\n');
            },
            5000))
        return {};
    return Json::parse(line.toStdString(), nullptr, false);
}

// The result points into the answer and is valid only while that lives. The answer must hold
// "widgets", because operator[] on a const value does not add a missing key.
const Json* named(const Json& answer, const std::string& name) {
    for (const auto& w : answer["widgets"])
        if (w["name"] == name) return &w;
    return nullptr;
}

// A widget that paints two parts of its own and reports them.
class PaintedParts : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Q_INVOKABLE lets the method be called by name through the meta-object, without knowing the
    // class. The rectangles are relative to this widget.
    Q_INVOKABLE QVariantList inspectionItems() const {
        return {QVariantMap{{"text", "早上好"}, {"highlighted", false}, {"x", 0}, {"y", 0}, {"w", 30}, {"h", 20}},
                QVariantMap{{"text", "second"}, {"highlighted", true}, {"x", 40}, {"y", 5}, {"w", 50}, {"h", 20}}};
    }
};

class UiProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        auto column = new QVBoxLayout(&m_window);
        m_label = new QLabel("第一段 text", &m_window);
        m_label->setObjectName("greeting");
        column->addWidget(m_label);
        auto tabs = new QTabBar(&m_window);
        tabs->setObjectName("tabs");
        tabs->addTab("验证码登录");
        tabs->addTab("密码登录");
        column->addWidget(tabs);
        m_parts = new PaintedParts(&m_window);
        m_parts->setObjectName("parts");
        m_parts->setMinimumSize(100, 40);
        column->addWidget(m_parts);
        auto hidden = new QLabel("never seen", &m_window);
        hidden->setObjectName("hiddenLabel");
        // An explicit hide() keeps the label hidden when the window is shown; otherwise show()
        // would reveal it along with the other children.
        hidden->hide();
        column->addWidget(new QLabel("no name", &m_window));
        // Away from the screen's origin, window coordinates cannot pass for global ones.
        m_window.move(40, 30);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    // The variable belongs to the whole process and would otherwise reach the next test.
    void TearDown() override { qunsetenv("SONVALE_INSPECT_SOCKET"); }

    QTemporaryDir m_dir;
    QWidget m_window;
    QLabel* m_label = nullptr;
    PaintedParts* m_parts = nullptr;
    // Declared last and so destroyed first: whatever the probe parented to it goes before the
    // window and the folder holding the socket.
    QObject m_owner;
};

}  // namespace

TEST_F(UiProbeTest, NothingListensWithoutTheVariable) {
    // The variable may also come from the environment the tests were started in.
    qunsetenv("SONVALE_INSPECT_SOCKET");
    ui_probe::startFromEnvironment(&m_owner);
    EXPECT_TRUE(m_owner.findChildren<QObject*>().isEmpty());
}

TEST_F(UiProbeTest, EachLineIsAnsweredWithTheVisibleNamedWidgets) {
    const QString path = m_dir.filePath("inspect.sock");
    // Has to be set before startFromEnvironment() is called.
    qputenv("SONVALE_INSPECT_SOCKET", path.toLocal8Bit());
    ui_probe::startFromEnvironment(&m_owner);
    const Json answer = ask(path);
    ASSERT_TRUE(answer.contains("widgets")) << answer.dump();

    const Json* greeting = named(answer, "greeting");
    ASSERT_TRUE(greeting);
    EXPECT_EQ((*greeting)["class"], "QLabel");
    EXPECT_EQ((*greeting)["text"], "第一段 text");
    const QPoint origin = m_label->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ((*greeting)["x"], origin.x());
    EXPECT_EQ((*greeting)["y"], origin.y());
    EXPECT_EQ((*greeting)["w"], m_label->width());

    const Json* tabs = named(answer, "tabs");
    ASSERT_TRUE(tabs);
    // The size is asserted first, since indexing a const array past its end is undefined.
    ASSERT_EQ((*tabs)["items"].size(), 2u);
    EXPECT_EQ((*tabs)["items"][1]["text"], "密码登录");
    // Tab widths vary with font and style, so only the left-to-right order is checked.
    EXPECT_GT((*tabs)["items"][1]["x"].get<int>(), (*tabs)["items"][0]["x"].get<int>());

    // Reported parts keep their values and get global rectangles.
    const Json* parts = named(answer, "parts");
    ASSERT_TRUE(parts);
    ASSERT_EQ((*parts)["items"].size(), 2u) << parts->dump();
    const Json& second = (*parts)["items"][1];
    // The second part reports 40, 5 within its widget, so its global corner is that point mapped
    // through the widget.
    const QPoint partsOrigin = m_parts->mapToGlobal(QPoint(40, 5));
    EXPECT_EQ(second["x"], partsOrigin.x());
    EXPECT_EQ(second["y"], partsOrigin.y());
    EXPECT_EQ(second["w"], 50);
    EXPECT_EQ(second["text"], "second");
    EXPECT_EQ(second["highlighted"], true);
    EXPECT_EQ((*parts)["items"][0]["text"], "早上好");
    EXPECT_EQ((*parts)["items"][0]["highlighted"], false);

    EXPECT_FALSE(named(answer, "hiddenLabel")) << "a hidden widget is not on the screen";
    for (const auto& w : answer["widgets"]) EXPECT_NE(w["name"], "") << "unnamed widgets are left out";

    // A second question on a new connection gets a fresh answer.
    m_label->setText("changed");
    // The answer is a temporary that lives until the end of this statement, so the pointer into it
    // must not be kept.
    EXPECT_EQ((*named(ask(path), "greeting"))["text"], "changed");
}

#include "ui_probe_test.moc"
