// The dialogs and popups a keyboard user opens from the screens, each walked
// by keys alone in the real sonvale with its accessibility bridge on a
// private AT-SPI bus: the key on its opener opens it with the focus inside,
// its tree holds every control of its list (written from the dialog) with a
// role and a name, Tab goes round its controls in reading order without
// leaving it, and Escape closes it with the focus back on the opener.
// Setting a screen up (a recording, a live session) goes through the
// pointer; what is checked goes through real X key events only.

#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/accessibility/signed_in_fixture.h"

// Named: the suite's files share one unity build.
namespace dialogs {

using atspi::Heard;
using signed_in::kWaitMs;

class Dialogs;

// One dialog or popup: how a user reaches and opens it, what it holds.
struct DialogCase {
    const char* name;
    // Sets the screen up and opens the dialog by keys; false with why.
    std::function<bool(Dialogs&, std::string& why)> open;
    QString widget;               // its widget on the inspection seam
    std::vector<Heard> controls;  // in reading order
    QString opener;               // where the focus is once it is closed; empty: the recording's row
    // Its controls take the focus; a popup of which none acts now (the
    // switch with one recorder) leaves it on the opener.
    bool takesFocus = true;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class Dialogs : public signed_in::SignedInReader, public ::testing::WithParamInterface<DialogCase> {
public:
    Dialogs() : SignedInReader("accessibility_dialogs") {}

    // The settings page through its navigation tab; then Tab to `link`
    // and Enter.
    bool settingsLink(const QString& link, std::string& why) {
        if (!screen().clickWidget("nav_settings") || !screen().waitFor("settingsPage", kWaitMs)) {
            why = "no settings page";
            return false;
        }
        return pressOn(link, "Return", why);
    }
    // Tab to `name`, then `key`.
    bool pressOn(const QString& name, const QString& key, std::string& why) {
        if (!reader().moveTo(name)) {
            why = "Tab never reached \"" + name.toStdString() + "\": " + focusNow();
            return false;
        }
        screen().key(key);
        return true;
    }
    // Home; then Tab to `name` and Enter.
    bool homeControl(const QString& name, std::string& why) {
        if (!screen().waitFor("homePage", kWaitMs)) {
            why = "no home page";
            return false;
        }
        return pressOn(name, "Return", why);
    }
    // A live transcription by the pointer; then its back button by keys.
    bool liveBack(std::string& why) {
        if (!m_road.startFromCard("transcribeCard", "recordTranscribePage")) {
            why = m_road.diagnostics();
            return false;
        }
        return pressOn("返回", "Return", why);
    }
    // One recording; then its row's menu by keys, and the entry `entry`.
    bool rowMenuEntry(const QString& entry, std::string& why) {
        m_project = recordOne();
        if (m_project.isEmpty()) {
            why = m_road.diagnostics();
            return false;
        }
        if (!pressOn(m_project, "shift+F10", why)) return false;
        if (!shows({"menu item", entry}) || !reader().moveTo(entry, "Down")) {
            why = "the row menu has no \"" + entry.toStdString() + "\" by the keys: " + focusNow();
            return false;
        }
        screen().key("Return");
        return true;
    }

    QString m_project;
};

class LanguageList : public signed_in::SignedInReader {
protected:
    LanguageList() : SignedInReader("accessibility_dialogs") {}
    static inline const QString kFirstForeign = "英语";
};

TEST_P(Dialogs, OpenByKeysNameTheirControlsKeepTabInsideAndCloseWithEscape) {
    const DialogCase& c = GetParam();
    std::string why;
    ASSERT_TRUE(c.open(*this, why)) << why;
    const QString opener = c.opener.isEmpty() ? m_project : c.opener;
    if (c.takesFocus) return reader().expectDialog(c.name, c.widget, c.controls, opener);
    ASSERT_TRUE(screen().waitFor(c.widget, kWaitMs)) << "the key did not open it: " << focusNow();
    reader().expectComplete(c.name, c.controls);
    EXPECT_TRUE(reader().focusIs(opener)) << focusNow();
    screen().shot(QString(c.name).replace(' ', '_') + "_open");
    screen().key("Escape");
    EXPECT_TRUE(screen().waitGone(c.widget)) << "Escape does not close it";
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader().focusIs(opener); }, 10000)) << focusNow();
}

// The transcription card's language list by keys: Enter opens it on the
// Chinese tab, Right shows the foreign one, Down and Enter pick its first
// language, which the field then says as its value.
TEST_F(LanguageList, TheKeysReachTheForeignTabAndPickFromIt) {
    ASSERT_TRUE(screen().waitFor("homePage", kWaitMs));
    ASSERT_TRUE(reader().moveTo("language")) << focusNow();
    const auto field = reader().find({"combo box", "language"});
    ASSERT_TRUE(field);
    screen().key("Return");
    ASSERT_TRUE(screen().waitFor("languagePanel")) << "Enter does not open the list";
    screen().key("Right");
    ASSERT_TRUE(screen().waitFor("languageTab_foreign")) << "the list closed";
    screen().shot("language_list_foreign_tab");
    screen().key("Down");
    screen().key("Return");
    EXPECT_TRUE(screen().waitGone("languagePanel")) << "Enter does not pick";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = reader().find({"combo box", "language"});
            return now && now->description == kFirstForeign;
        },
        10000))
        << "the field says \"" <<
        [&] {
            const auto now = reader().find({"combo box", "language"});
            return now ? now->description.toStdString() : std::string("nothing");
        }()
        << "\", not the foreign tab's first language; it said \"" << field->description.toStdString() << "\"";
    EXPECT_TRUE(reader().focusIs("language")) << focusNow();
}

const DialogCase kDialogs[] = {
    {"membership comparison",
     [](Dialogs& d, std::string& why) { return d.settingsLink("权益对比", why); },
     "equityComparisonDialog",
     {{"push button", "Close"}},
     "权益对比"},
    {"open source notice",
     [](Dialogs& d, std::string& why) { return d.settingsLink("开源软件申明", why); },
     "policyDialog",
     {{"push button", "Close"}, {"label", "开源软件申明"}},
     "开源软件申明"},
    {"user guide",
     [](Dialogs& d, std::string& why) { return d.settingsLink("Ostra使用说明", why); },
     "userGuideDialog",
     {{"push button", "Close"},
      {"filler", "使用帮助"},
      {"link", "如何开启电脑内录"},
      {"link", "录音模式"},
      {"link", "录音类型"}},
     "Ostra使用说明"},
    {"live exit question",
     [](Dialogs& d, std::string& why) { return d.liveBack(why); },
     "confirmDialog",
     {{"push button", "Close"}, {"push button", "取消"}, {"push button", "退出"}, {"push button", "保存并退出"}},
     "返回"},
    {"recorder popup",
     [](Dialogs& d, std::string& why) { return d.homeControl("设备信息", why); },
     "devicePopupLayer",
     {{"label", "主控设备"}},
     "设备信息",
     false},
    {"delete confirmation",
     [](Dialogs& d, std::string& why) { return d.rowMenuEntry("删除", why); },
     "confirmDialog",
     {{"push button", "Close"}, {"push button", "取消"}, {"push button", "删除"}},
     ""},
};

INSTANTIATE_TEST_SUITE_P(Accessibility, Dialogs, ::testing::ValuesIn(kDialogs), [](const auto& info) {
    QString name = QString(info.param.name);
    return name.replace(' ', '_').toStdString();
});

}  // namespace dialogs
