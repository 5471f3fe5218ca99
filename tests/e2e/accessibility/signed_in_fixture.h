#pragma once
// The fixture of the cases that walk the screens signed in: the real
// sonvale under Xvfb, its accessibility bridge on a private AT-SPI bus, a
// reader of it (ScreenReaderView) and the helpers that set a screen up
// through the pointer (one short recording, the library with its row).
// What the cases check goes through real X key events only.

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/e2e/accessibility/atspi_client.h"
#include "tests/e2e/accessibility/screen_reader_view.h"
#include "tests/e2e/main_road/road_session.h"

namespace signed_in {

using atspi::Heard;
using atspi::Node;

inline constexpr int kWaitMs = 30000;

inline const std::vector<Heard> kWindow{{"push button", "Minimise"}, {"push button", "Maximise"},
                                        {"push button", "Close"},    {"page tab", "录音"},
                                        {"page tab", "文件"},        {"page tab", "set up"}};

inline std::vector<Heard> inWindow(const std::vector<Heard>& screenControls) {
    std::vector<Heard> all = kWindow;
    all.insert(all.end(), screenControls.begin(), screenControls.end());
    return all;
}

class SignedInReader : public ::testing::Test {
protected:
    // `shotName`: the folder of its screenshots under SV_ROAD_SHOTS.
    explicit SignedInReader(const char* shotName) : m_road(shotName) {}

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_road.startServices(why)) << why;
        ASSERT_TRUE(m_buses.start(m_road.display(), why)) << why;
        m_buses.exposeTo(m_road.extraEnvironment);
        m_road.startSonvale();
        ASSERT_TRUE(m_road.signInByPassword()) << m_road.diagnostics();
        m_client = std::make_unique<atspi::Client>(m_buses.a11yAddress());
        ASSERT_TRUE(m_client->connected())
            << "no connection to the accessibility bus at " << m_buses.a11yAddress().toStdString() << ": "
            << m_client->error().toStdString() << (m_buses.launcherRuns() ? "" : " (its launcher has ended)");
        const auto app = m_client->application("sonvale", kWaitMs);
        ASSERT_TRUE(app) << "sonvale never appeared on the accessibility bus; there: "
                         << m_client->applicationNames().join(", ").toStdString();
        m_view = std::make_unique<atspi::ScreenReaderView>(*m_client, *app, screen());
    }
    void TearDown() override { m_road.stopAll(); }

    const RoadScreen& screen() const { return m_road.screen(); }
    const atspi::ScreenReaderView& reader() const { return *m_view; }

    // One short recording, ended and saved; its name in the library.
    QString recordOne() {
        if (!m_road.startFromCard("transcribeCard", "recordTranscribePage")) return {};
        // A few seconds of sound, so the review's slider has room to move.
        const auto& speech = m_road.sim().speech();
        const auto heard = [&] {
            std::size_t samples = 0;
            for (const auto& c : speech.connections()) samples += c.samples;
            return samples;
        };
        if (!QTest::qWaitFor([&] { return heard() >= 3 * 16000; }, kWaitMs)) return {};
        if (!screen().clickWidget("endButton") || !screen().waitFor("homePage", kWaitMs)) return {};
        return libraryWithOneRow();
    }
    // The library, through its navigation tab, once it lists a row; that row's name.
    QString libraryWithOneRow() const {
        if (!screen().clickWidget("nav_file") || !screen().waitFor("filePage", kWaitMs)) return {};
        QString name;
        screen().waitUntil(
            [&](const std::vector<ShownWidget>& all) {
                for (const auto& w : all)
                    if (w.name == "fileTable" && !w.items.empty()) name = w.items.front().text;
                return !name.isEmpty();
            },
            kWaitMs);
        return name;
    }
    // The first shown object of `role`, its name aside.
    std::optional<Node> firstOf(const QString& role) const {
        const auto nodes = reader().treeWhen([&](const std::vector<Node>& shown) {
            return std::any_of(shown.begin(), shown.end(), [&](const Node& n) { return n.role == role; });
        });
        for (const Node& n : nodes)
            if (n.role == role) return n;
        return std::nullopt;
    }
    bool shows(const Heard& c, bool wanted = true) const {
        return QTest::qWaitFor([&] { return reader().find(c).has_value() == wanted; }, kWaitMs);
    }
    // Presses `key` and waits for the focus to land on `name`.
    bool keyTo(const QString& key, const QString& name) const {
        screen().key(key);
        return QTest::qWaitFor([&] { return reader().focusIs(name); }, 10000);
    }
    // One round of Tab (`visited`) holds `expected` in this order; a name
    // listed twice may be one stop.
    static void expectTabOrder(const std::vector<QString>& visited, const std::vector<QString>& expected,
                               const char* screenName) {
        atspi::expectTabOrder(visited, expected, screenName, atspi::Repeats::oneStop);
    }
    std::string focusNow() const {
        const auto f = reader().focus();
        return (f ? atspi::said(*f).toStdString() : std::string("nothing")) +
               "; walked: " + reader().trail().toStdString();
    }

    RoadSession m_road;
    atspi::Buses m_buses;
    std::unique_ptr<atspi::Client> m_client;
    std::unique_ptr<atspi::ScreenReaderView> m_view;
};

}  // namespace signed_in
