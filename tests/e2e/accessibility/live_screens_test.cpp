// Home and the live session pages as a keyboard and screen-reader user
// meets them: every control of the screen's list (written from the screen)
// is in the tree with a role and a name, Tab visits them in reading order,
// the live transcript reads as a list of its pieces, and what the program
// says (a toast, a recording's start and end, a new final line) reaches the
// accessibility bus as an event a reader hears.

#include <map>

#include "tests/e2e/accessibility/accessibility_fixture.h"

namespace {

// Home in reading order: the navigation rail top to bottom, then the page
// from the top: the usage guide, the recorder's card, and each card from
// its title down, the transcription's on the left first.
const std::vector<Control> kHome = framed({{"page tab", "已连接设备"},
                                           {"push button", "Usage Guide"},
                                           {"push button", "设备信息"},
                                           {"push button", "action transcribe"},
                                           {"combo box", "mode"},
                                           {"combo box", "language"},
                                           {"check box", "录音实时转文字"},
                                           {"push button", "action translation"},
                                           {"combo box", "mode"},
                                           {"push button", "Swap the languages"},
                                           {"combo box", "转译语言"},
                                           {"check box", "录音实时转文字"}});

// The names of the Tab stops among `controls` from `from` on (a list that
// only shows text is read, not operated).
std::vector<QString> stopsOf(const std::vector<Control>& controls, std::size_t from) {
    std::vector<QString> names;
    for (std::size_t i = from; i < controls.size(); ++i)
        if (atspi::isOperableRole(controls[i].role)) names.push_back(controls[i].name);
    return names;
}

class LiveScreens : public Accessibility {
protected:
    void signIn() { ASSERT_TRUE(m_road.signInByPassword()) << m_road.diagnostics(); }
};

TEST_F(LiveScreens, HomeNamesEveryControlAndTabReadsItInOrder) {
    signIn();
    checkScreen("home", kHome);
    // A name two controls share (more often than the list has it) does not
    // tell a reader which is which; the recorder card's pale switch is one.
    const auto nodes = treeWhen([](const auto& shown) { return holds(shown, {"push button", "Switch recorder"}); });
    EXPECT_TRUE(holds(nodes, {"push button", "Switch recorder"})) << "the recorder card's switch is not named";
    std::map<QString, int> heard, listed;
    for (const atspi::Node& n : nodes)
        if (atspi::isOperableRole(n.role)) ++heard[n.name];
    for (const Control& c : kHome) ++listed[c.name];
    for (const auto& [name, count] : heard)
        EXPECT_LE(count, std::max(1, listed[name]))
            << "home: " << count << " controls called \"" << name.toStdString() << "\"";
    // The title glyphs are their own round; from the navigation on.
    const auto visited = tabRound("录音");
    expectInOrder(visited, stopsOf(kHome, kTitleGlyphs.size()), "home");
    screen().shot("home_focus_round");
}

struct LivePage {
    const char* name;
    QString card;
    QString page;
    std::vector<Control> controls;
};

void PrintTo(const LivePage& p, std::ostream* os) { *os << p.name; }

class LivePages : public LiveScreens, public ::testing::WithParamInterface<LivePage> {};

TEST_P(LivePages, NameEveryControlTabReadsThemInOrderAndTheTranscriptIsAList) {
    const LivePage& p = GetParam();
    signIn();
    ASSERT_TRUE(m_road.startFromCard(p.card, p.page)) << m_road.diagnostics();
    // The transcript's items are its final pieces, each its time and text.
    const auto withItem = treeWhen([](const auto& shown) {
        return std::any_of(shown.begin(), shown.end(),
                           [](const atspi::Node& n) { return n.role == "list item" && !n.name.trimmed().isEmpty(); });
    });
    const auto item =
        std::find_if(withItem.begin(), withItem.end(), [](const atspi::Node& n) { return n.role == "list item"; });
    ASSERT_NE(item, withItem.end()) << p.name << ": the transcript has no items in the tree";
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d ").match(item->name).hasMatch())
        << "an item starts with its time: " << item->name.toStdString();
    checkScreen(p.name, with(p.controls));
    const auto visited = tabRound(p.controls.front().name);
    expectInOrder(visited, stopsOf(p.controls, 0), p.name);
    screen().shot(QString(p.name) + "_focus_round");
    ASSERT_TRUE(tabTo("结束录音"));
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("homePage", kWaitMs)) << m_road.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Accessibility, LivePages,
                         ::testing::Values(LivePage{"live transcription",
                                                    "transcribeCard",
                                                    "recordTranscribePage",
                                                    {{"push button", "返回"},
                                                     {"combo box", "language"},
                                                     {"push button", "字体大小"},
                                                     {"list", "Transcript"},
                                                     {"push button", "取消静音"},
                                                     {"push button", "暂停录音"},
                                                     {"push button", "结束录音"}}},
                                           LivePage{"live translation",
                                                    "translationCard",
                                                    "recordTranslationPage",
                                                    {{"push button", "返回"},
                                                     {"push button", "Swap the languages"},
                                                     {"combo box", "转译语言"},
                                                     {"push button", "字体大小"},
                                                     {"list", "Transcript"},
                                                     {"list", "Translation"},
                                                     {"push button", "取消静音"},
                                                     {"push button", "暂停录音"},
                                                     {"push button", "结束录音"}}}),
                         [](const auto& info) {
                             QString name = QString(info.param.name);
                             return name.replace(' ', '_').toStdString();
                         });

// A reader that listens to every object event (Qt's bridge sends name
// changes only to such a one or to one that asks for names).
class Announcements : public LiveScreens {
protected:
    QStringList eventKinds() const override { return {"object:"}; }
};

TEST_F(Announcements, AToastARecordingAndAFinalLineAreSaidOnTheBus) {
    atspi::EventListener& listener = *m_listener;
    const auto said = [&](const std::function<bool(const QString&)>& text) {
        return listener.waitFor(
            [&](const atspi::EventListener::Event& e) {
                if (e.member != "PropertyChange" || e.detail != "accessible-name" || !text(e.text)) return false;
                return m_client->describe({e.sender, e.path}).role == "notification";
            },
            kWaitMs);
    };

    // A wrong password: the toast that says so is said.
    ASSERT_TRUE(fillPasswordSignIn("wrong-password"));
    screen().key("Return");
    const auto toast = screen().waitFor("toast", kWaitMs);
    ASSERT_TRUE(toast) << "no toast after a wrong password";
    EXPECT_TRUE(said([&](const QString& t) { return t == toast->text; }))
        << "the toast \"" << toast->text.toStdString() << "\" was not said; heard:" << listener.heard();

    // The right password; then a recording's start, a final line and the end.
    ASSERT_TRUE(tabTo("请输入密码"));
    screen().key("ctrl+a");
    screen().key("BackSpace");
    screen().type(kPassword);
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("homePage", kWaitMs)) << m_road.diagnostics();
    ASSERT_TRUE(m_road.startFromCard("transcribeCard", "recordTranscribePage")) << m_road.diagnostics();
    EXPECT_TRUE(said([](const QString& t) { return t == "Recording started"; }))
        << "the start was not said; heard:" << listener.heard();
    // A final line: said, and an item of the transcript reads it.
    QString line;
    const bool lineSaid = QTest::qWaitFor(
        [&] {
            const auto shown = m_client->showing(m_app);
            for (const auto& e : listener.events())
                for (const atspi::Node& n : shown)
                    if (e.detail == "accessible-name" && !e.text.isEmpty() && n.role == "list item" &&
                        n.name.endsWith(e.text))
                        line = e.text;
            return !line.isEmpty();
        },
        kWaitMs);
    EXPECT_TRUE(lineSaid) << "no final line of the transcript was said; heard:" << listener.heard();
    ASSERT_TRUE(tabTo("结束录音"));
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("homePage", kWaitMs)) << m_road.diagnostics();
    EXPECT_TRUE(said([](const QString& t) { return t == "Recording ended"; }))
        << "the end was not said; heard:" << listener.heard();
}

}  // namespace
