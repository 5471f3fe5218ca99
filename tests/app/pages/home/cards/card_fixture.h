/*
 * Runs the real home page against scripted cloud replies and a temporary database, so a card's
 * start flow can be driven from press to outcome. A test scripts replies with member, gift or
 * failing, calls openHome, presses a card, then waits for a route, a dialog or the end of the
 * flow. Outcomes are read back from the toasts, the route arguments, the request counts and the
 * project records. Much of the state lives in process-wide singletons, so whatever SetUp installs
 * there TearDown has to undo, in an order that keeps it usable while the window closes.
 */
#pragma once
// The home page with its feature cards as a user meets it: the window and
// route view of AppWindowTest, a recorder listed in DeviceState, the
// shipped language lists, a real database and support folder, a signed-in
// user whose business requests and usage events go to one cloud simulator
// (its member/user and privilege/gift replies scripted per case), and a
// fake network probe in place of the public hosts.

#include <QDirIterator>
#include <QLabel>
#include <QTimer>

#include <functional>

#include "app/components/modal_dialog.h"
#include "app/models/language/trans_language.h"
#include "app/models/quarn/quarn_util.h"
#include "app/models/usb/device_state.h"
#include "app/pages/home/cards/basic_card_view.h"
#include "app/pages/home/home_page.h"
#include "app/services/session/login_session_manager.h"
#include "app/utils/file_util.h"
#include "app/utils/network_util.h"
#include "tests/app/router/app_window_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/usage_events.h"

namespace home_cards {

using Json = nlohmann::ordered_json;

// The network as the test wants it; pings answer on the next loop turn.
class FakeProbe : public ReachabilityProbe {
public:
    bool online = true;
    // Counts interface queries only; pings leave it unchanged.
    int checks = 0;
    bool hasActiveNetworkInterface() override {
        ++checks;
        return online;
    }
    void quickPing(const QString&, std::function<void(bool)> done) override {
        // The answer is fixed when the ping starts, so changing online afterwards does not alter a
        // ping already under way. The lambda holds copies and never touches the probe.
        const bool answer = online;
        QTimer::singleShot(0, [done, answer] { done(answer); });
    }
};

// A false flag leaves its entry out instead of writing a zero: memberData(true, false) has level 1
// and an empty memberBenefits, memberData(false, true) has no level key and one "ast" benefit.
inline Json memberData(bool level, bool ast) {
    Json data{{"expirationSoon", false},   {"isExpire", false},    {"memberBenefits", Json::array()},
              {"popVo", Json::object()},   {"privilegeName", "m"}, {"remark", ""},
              {"startTime", 1700000000000}};
    if (level) data["level"] = 1;
    if (ast) data["memberBenefits"].push_back({{"benefitsCode", "ast"}, {"benefitsName", "live"}});
    return data;
}

// Without a value the "data" key is missing altogether, not null, while the reply still reports
// success.
inline std::string envelope(const std::optional<Json>& data) {
    Json body{{"code", "000000"}, {"success", true}, {"desc", "success"}};
    if (data) body["data"] = *data;
    return body.dump();
}

class HomeCardTest : public AppWindowTest {
protected:
    static constexpr const char* kMember = "/vantic/v1/member/user";
    static constexpr const char* kGift = "/vantic/v1/member/privilege/gift";
    static constexpr const char* kSn = "OS1CARD0001";

    void SetUp() override {
        AppWindowTest::SetUp();
        ASSERT_TRUE(m_support.isValid());
        // The database opened next lives in the same temporary folder, which is removed with the
        // fixture, after TearDown has closed the database.
        FileUtil::setSupportPath(m_support.path());
        const quarn::Status opened = awaitTask(QuarnUtil::initQuarn(m_support.path()));
        ASSERT_TRUE(opened) << opened.error();
        TransLanguageUtil::instance().resetForTesting();
        ASSERT_TRUE(TransLanguageUtil::instance().load());
        usage = std::make_unique<UsageEvents>();
        UserInfo::instance().session = QStringLiteral("sess-0123456789abcdef0123456789");
        UserInfo::instance().userId = QStringLiteral("1000001");
        // The probe is a member passed by raw pointer, so TearDown must unset it before the
        // fixture is destroyed.
        NetworkUtil::setProbe(&probe);
        devices = fw::Registry::instance().putPermanent(std::make_unique<DeviceState>());
        usb::DeviceInfo recorder;
        recorder.path = "/dev/sim-card";
        recorder.sn = kSn;
        // The recorder is listed but not selected here; a test that needs a selection calls
        // selectRecorderAt.
        devices->updateDeviceList({recorder});
    }
    // The one attached recorder, at path (a simulator's port), selected.
    void selectRecorderAt(const decltype(usb::DeviceInfo::path)& path) {
        usb::DeviceInfo device;
        device.path = path;
        device.sn = kSn;
        // Replaces the whole list, so the recorder from SetUp is gone and the selected device is
        // one that is listed.
        devices->updateDeviceList({device});
        devices->updateSelectedDevice(device);
    }
    void TearDown() override {
        // Dialogs are closed and their queued work is run while the window still exists.
        layer->closeAll();
        flush();
        // The base teardown comes before the probe, the cloud simulator and the database are taken
        // away, so whatever it shuts down can still reach them.
        AppWindowTest::TearDown();
        NetworkUtil::setProbe(nullptr);
        HomeBasicCardLogic::setSessionControllerRemover({});
        LoginSessionManager::setMembershipListener({});
        usage.reset();
        UserInfo::instance().clear();
        QuarnUtil::closeQuarn();
        FileUtil::setSupportPath({});
        TransLanguageUtil::instance().resetForTesting();
    }

    // Valid only between the creation of usage in SetUp and its reset in TearDown.
    cloudsim::CloudSim& sim() { return usage->sim(); }
    void member(const std::optional<Json>& data) { sim().setReply("GET", kMember, {200, envelope(data)}); }
    // gift(0) sends a data object with status 0, whereas an empty optional sends a success reply
    // with no data at all.
    void gift(const std::optional<int>& status) {
        std::optional<Json> data;
        if (status) data = Json{{"benefitsUrl", ""}, {"status", *status}};
        sim().setReply("GET", kGift, {200, envelope(data)});
    }
    void failing(const char* path) { sim().setReply("GET", path, {500, R"({"code":"500","desc":"down"})"}); }
    // A running total for the whole test, whatever the method; to detect a new request, compare
    // with a count taken earlier, as openHome does.
    int requests(const char* path) const {
        int n = 0;
        for (const auto& r : usage->sim().received())
            if (r.path == path) ++n;
        return n;
    }

    // Null while there is no frame or while another page is showing; card passes that null on.
    HomePage* home() const { return frame() ? qobject_cast<HomePage*>(frame()->page()) : nullptr; }
    BasicCardView* card(CardType type) const {
        HomePage* page = home();
        if (!page) return nullptr;
        return qobject_cast<BasicCardView*>(type == CardType::transcribe ? page->transcribeCard()
                                                                         : page->translationCard());
    }
    HomeBasicCardLogic* logic() const { return fw::Registry::instance().find<HomeBasicCardLogic>(); }
    // Opens "/home" and waits for the first membership request (initSwitch,
    // at the first registration only) to be answered.
    void openHome(const QVariant& argument = {}) {
        const int before = requests(kMember);
        // Read before navigating, because opening the page may register the logic and the first
        // visit could then no longer be recognised.
        const bool first = logic() == nullptr;
        ASSERT_TRUE(router().replaceAll(route::home, argument));
        flush();
        ASSERT_NE(card(CardType::transcribe), nullptr);
        if (first) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return requests(kMember) > before; }, 10000));
            // The simulator has the request at this point, but the page may not have handled the
            // answer yet.
            settle();
        }
        flush();
    }
    // Lets queued work and answers arrive.
    void settle(int ms = 150) {
        QTest::qWait(ms);
        flush();
    }
    // Needs an open home page, since the card is used without a null check.
    void press(CardType type) { click(card(type)->startButton()); }
    // Opens home and presses start while a slow membership answer keeps the
    // flow running.
    void pressWithSlowMembership(CardType type) {
        // Drops replies the caller scripted earlier. The slow one is set only after openHome, so
        // it delays the start flow and not the page's first request.
        sim().clearReplies();
        gift(0);
        openHome();
        sim().setReply("GET", kMember, {200, envelope(memberData(true, true)), std::chrono::milliseconds(400)});
        press(type);
        // 50 ms is well short of the 400 ms reply delay, so the flow is still waiting for its
        // membership answer on return.
        settle(50);
    }
    bool waitRoute(const QString& name, int ms = 10000) {
        return QTest::qWaitFor([&] { return router().currentName() == name; }, ms);
    }
    // Also true at once when no flow has started, so it proves an end only after a press that
    // began one.
    bool waitFlowEnd() {
        return QTest::qWaitFor([&] { return logic() && !logic()->startFlowRunning(); }, 10000);
    }
    ModalDialog* dialog() const {
        auto dialogs = overlayEntries<ModalDialog>();
        return dialogs.empty() ? nullptr : dialogs.back();
    }
    // Empty both when no dialog is open and when the open one has no title label.
    QString dialogTitle() const {
        ModalDialog* d = dialog();
        auto label = d ? d->findChild<QLabel*>("dialogTitle") : nullptr;
        return label ? label->text() : QString();
    }
    bool waitDialog() {
        return QTest::qWaitFor([&] { return dialog() != nullptr; }, 10000);
    }
    void answerDialog(const QString& control) {
        ModalDialog* d = dialog();
        ASSERT_NE(d, nullptr);
        // "closeIcon" is used as the object name as it stands; anything else gets the button
        // prefix, so "ok" looks for "dialogButton_ok".
        QWidget* w = d->findChild<QWidget*>(control == "closeIcon" ? control : "dialogButton_" + control);
        ASSERT_NE(w, nullptr) << control.toStdString();
        click(w);
        flush();
    }
    QStringList toasts() const {
        QStringList out;
        for (QWidget* t : root->findChildren<QWidget*>("toast", Qt::FindDirectChildrenOnly))
            out << t->property("text").toString();
        return out;
    }
    std::int64_t projectCount() const { return awaitTask(QuarnUtil::getTotalProjectNum("", "all")).value(); }
    // An empty result means no such record; a failed query has no value to unwrap and does not
    // come back as empty.
    std::optional<quarn::ProjectInfo> project(std::int64_t id) const {
        return awaitTask(QuarnUtil::findProjectById(id)).value();
    }
    // The project folders made under <support>/file.
    QStringList projectFolders() const {
        QStringList out;
        QDirIterator it(m_support.filePath("file"), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The match is on the whole path, so folders nested inside a matching one are listed
            // too, each by its last name only.
            if (path.contains("_内录_")) out << QFileInfo(path).fileName();
        }
        return out;
    }
    // An argument that is not a list gives an empty list.
    QVariantList routeArguments() const { return router().currentArgument().toList(); }

    QTemporaryDir m_support;
    std::unique_ptr<UsageEvents> usage;
    FakeProbe probe;
    // Owned by the registry; this is only a shortcut to it.
    DeviceState* devices = nullptr;
};

}  // namespace home_cards
