// The session store (automatic sign-in, saving and clearing) and the session
// checker's forced sign-out, against the cloud simulator's account service,
// with the 30 s check and the 300 ms pause on the fake clock.

#include <QTest>

#include <qcoro/qcorotimer.h>

#include "app/components/dialog_utils.h"
#include "app/components/modal_dialog.h"
#include "app/framework/callback_awaiter.h"
#include "app/framework/task.h"
#include "app/services/usb/transfer_file_manage.h"
#include "session_fixture.h"

namespace session_test {
namespace {

// --- automatic sign-in --------------------------------------------------------

enum class Stored { nothing, empty, blanks, tampered, plainSession, valid, revoked, transportFailure };

// One row of the table: what the preferences hold at the start, whether the sign-in succeeds, and
// how far it gets. With 0 requests the stored values were refused without asking the service; with
// 1 the service had the say.
struct AutoLoginCase {
    const char* name;
    Stored stored;
    bool expected;
    int requests;  // checks sent to the service
};

class TryAutoLoginTest : public SessionFixture, public ::testing::WithParamInterface<AutoLoginCase> {};

TEST_P(TryAutoLoginTest, OnlyAConfirmedStoredSessionSignsIn) {
    const AutoLoginCase c = GetParam();
    // The service has a real session in every row, so a row that fails without a request fails for
    // what is stored.
    const SignedIn s = signInAtService();
    switch (c.stored) {
        case Stored::nothing:
            break;
        case Stored::empty:
            // Clearing leaves empty strings under the keys, unlike the row before, where this test
            // has stored nothing.
            awaitTask(LoginSessionManager::clearSession());
            break;
        case Stored::blanks:
            PrefUtil::setValue<QString>("userId", "   ");
            // Sealed properly, so it opens, and the blanks inside are what has to be refused.
            LoginSessionManager::writeProtected("session", "  ");
            break;
        case Stored::tampered: {
            awaitTask(LoginSessionManager::saveSession(kPhone, s.session, s.sign, s.userId));
            QString sealed = *PrefUtil::getValue<QString>("session");
            // Swaps one character for a different one, so the sealed text no longer opens and no
            // request goes out.
            sealed[sealed.size() - 4] = sealed[sealed.size() - 4] == 'A' ? 'B' : 'A';
            PrefUtil::setValue<QString>("session", sealed);
            break;
        }
        case Stored::plainSession:
            PrefUtil::setValue<QString>("userId", s.userId);
            // The session itself is good, but it is stored without being sealed. It reads as
            // absent, so it is not sent even though the service would accept it.
            PrefUtil::setValue<QString>("session", s.session);
            break;
        case Stored::valid:
            awaitTask(LoginSessionManager::saveSession(kPhone, s.session, s.sign, s.userId));
            break;
        case Stored::revoked:
            awaitTask(LoginSessionManager::saveSession(kPhone, s.session, s.sign, s.userId));
            // Revoked after it was saved: the stored values still open, and it takes the answer of
            // the service to refuse them.
            account().revokeSessions();
            break;
        case Stored::transportFailure:
            awaitTask(LoginSessionManager::saveSession(kPhone, s.session, s.sign, s.userId));
            account().setFault(kCheckPath, {cloudsim::AccountFault::Kind::drop});
            break;
    }
    // prefsFile flushes first, so writes still pending from the set-up are in this copy and cannot
    // pass for changes made by tryAutoLogin. The comparison below covers the successful row too.
    const QByteArray before = prefsFile();
    EXPECT_EQ(awaitTask(LoginSessionManager::tryAutoLogin()), c.expected);
    EXPECT_EQ(checks(), c.requests);
    EXPECT_EQ(SessionChecker::instance().isRunning(), c.expected);
    // A failed automatic sign-in leaves the stored preferences as they are.
    EXPECT_EQ(prefsFile(), before);
    if (c.expected) {
        EXPECT_EQ(UserInfo::instance().userId, s.userId);
        EXPECT_EQ(UserInfo::instance().session, s.session);
        EXPECT_EQ(UserInfo::instance().phone, QString(kPhone));
    } else {
        EXPECT_FALSE(UserInfo::instance().session.has_value());
    }
    EXPECT_TRUE(logLines(s.session).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, TryAutoLoginTest,
                         ::testing::Values(AutoLoginCase{"missing", Stored::nothing, false, 0},
                                           AutoLoginCase{"empty", Stored::empty, false, 0},
                                           AutoLoginCase{"blanks", Stored::blanks, false, 0},
                                           AutoLoginCase{"tampered", Stored::tampered, false, 0},
                                           AutoLoginCase{"plainSession", Stored::plainSession, false, 0},
                                           AutoLoginCase{"confirmed000000", Stored::valid, true, 1},
                                           AutoLoginCase{"ended020002", Stored::revoked, false, 1},
                                           AutoLoginCase{"transportFailure", Stored::transportFailure, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionFixture, SaveSessionStoresNoEncodingOfTheCredentialsAndBothReadBack) {
    const SignedIn s = signInAtService();
    awaitTask(LoginSessionManager::saveSession(kPhone, s.session, s.sign, s.userId));
    const QByteArray file = prefsFile();
    for (const QString& secret : {s.session, s.sign}) {
        // A byte array contains the empty one by definition, so an empty secret would fail the
        // search below with a misleading message.
        ASSERT_FALSE(secret.isEmpty());
        const QByteArray utf8 = secret.toUtf8();
        // The raw bytes and five encodings that need no key to undo: both Base64 alphabets, hex,
        // percent encoding, and the UTF-16 code units taken as two bytes apiece.
        for (const QByteArray& form :
             {utf8, utf8.toBase64(), utf8.toBase64(QByteArray::Base64UrlEncoding), utf8.toHex(),
              utf8.toPercentEncoding(), QByteArray(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)})
            EXPECT_FALSE(file.contains(form)) << form.constData();
    }
    EXPECT_TRUE(file.contains(s.userId.toUtf8()));
    EXPECT_TRUE(file.contains(kPhone));
    EXPECT_EQ(LoginSessionManager::readProtected("session"), s.session);
    EXPECT_EQ(LoginSessionManager::readProtected("sign"), s.sign);
    EXPECT_EQ(logLines("saveSession userId: " + s.userId).size(), 1);
    EXPECT_TRUE(logLines(s.session).isEmpty());
    EXPECT_TRUE(logLines(s.sign).isEmpty());

    awaitTask(LoginSessionManager::clearSession());
    // The keys stay, with empty strings as values: an absent value would be nullopt and would not
    // equal "".
    for (const char* key : {"userId", "session", "sign", "phone"}) EXPECT_EQ(PrefUtil::getValue<QString>(key), "");
}

// --- the session check and the forced sign-out -------------------------------

// What the pages and the test can see at each moment of a forced sign-out.
struct Moment {
    bool timerRunning, sessionInUser, sessionStored;
    QString route;
};

// Takes a snapshot at two points of a sign-out: when the flag is raised (heard) and when the route
// becomes "/auth" (routes). The tests read the order of the steps from what was still in place in
// the snapshots, and the size of the vectors tells how often a step ran.
class ForcedSignOutTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        bus->sessionExpired.bindTo(bus, [this](bool expired) {
            // A new sign-in sets the flag back to false, and that change must not count as an
            // expiry.
            if (expired) heard.push_back(now());
        });
        connect();
    }
    void connect() {
        // The bus is the context object, so the connection ends with it. It exists only after the
        // base SetUp has run.
        QObject::connect(&router(), &fw::Router::routeChanged, bus, [this](const QString& name) {
            if (name == "/auth") routes.push_back(now());
        });
    }
    Moment now() {
        // Clearing stores an empty string, so a session that is empty and one that was never
        // stored both count as not stored.
        return {SessionChecker::instance().isRunning(), UserInfo::instance().session.has_value(),
                !PrefUtil::getValue<QString>("session").value_or("").isEmpty(), router().currentName()};
    }
    // Moves the fake clock to the next check and waits for its answer.
    void tick(int answers) {
        // answers is the total of checks since the test began, not the number for this tick: the
        // second tick of a test passes 2. Signing in sends no check of its own.
        clock.advance(SessionChecker::kIntervalMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return checks() >= answers; }, 5000));
        // checks() counts requests as the service receives them, so the answer may still be on its
        // way. This is real time, which the fake clock does not move.
        QTest::qWait(100);
        flush();
    }
    std::vector<Moment> heard, routes;
};

// The pause splits the sign-out in two. Up to the flag the session is still there for pages that
// have work to finish; after the pause it is cleared first and the routes are replaced next.
TEST_F(ForcedSignOutTest, EndedSessionRunsTheSevenStepsOnceInOrder) {
    signIn();
    open("/settings");
    MemberData member;
    member.level = 1;
    LoginSessionManager::setMemberData(member);
    // Turns false when the dialog is destroyed, so false at the end means that the dialog is gone,
    // not that somebody answered it.
    bool answered = true;
    ModalDialog* dialog = DialogUtils::showAgreementDialog(root, [] {});
    ASSERT_NE(dialog, nullptr);
    QObject::connect(dialog, &QObject::destroyed, [&] { answered = false; });

    tick(1);  // still valid: nothing happens
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(SessionChecker::instance().isRunning());

    account().revokeSessions();
    tick(2);
    ASSERT_EQ(heard.size(), 1u);
    // Timer stopped, then the flag, with the session still in place.
    EXPECT_FALSE(heard[0].timerRunning);
    EXPECT_TRUE(heard[0].sessionInUser);
    EXPECT_TRUE(heard[0].sessionStored);
    EXPECT_EQ(router().currentName(), "/settings");

    // One millisecond short of the pause, where nothing may have been cleared yet; the single
    // millisecond after it has to bring the whole second half.
    clock.advance(SessionChecker::kSignOutPauseMs - 1);
    flush();
    EXPECT_TRUE(UserInfo::instance().session.has_value());
    EXPECT_TRUE(routes.empty());

    clock.advance(1);
    flush();
    ASSERT_EQ(routes.size(), 1u);
    // Cleared before the routes were replaced.
    EXPECT_FALSE(routes[0].sessionInUser);
    EXPECT_FALSE(routes[0].sessionStored);
    EXPECT_EQ(router().currentName(), "/auth");
    EXPECT_FALSE(router().currentArgument().isValid());
    EXPECT_FALSE(UserInfo::instance().userId.has_value());
    // The phone stays in memory, although the stored one is emptied with the other keys below.
    EXPECT_EQ(UserInfo::instance().phone, QString(kPhone));
    for (const char* key : {"userId", "session", "sign", "phone"}) EXPECT_EQ(PrefUtil::getValue<QString>(key), "");
    EXPECT_FALSE(LoginSessionManager::memberData().value().has_value());
    flush();
    EXPECT_FALSE(answered);  // the open dialog went with the route reset
    EXPECT_FALSE(SessionChecker::instance().isRunning());

    // No more checks while signed out.
    clock.advance(SessionChecker::kIntervalMs * 3);
    QTest::qWait(100);
    // Had the timer run on, three more intervals would have brought the total from 2 to 5.
    EXPECT_EQ(checks(), 2);
    EXPECT_EQ(logLines("session expired, signing out").size(), 1);
}

// Only "020002" ends a session: an error of the service or of the
// connection keeps the user signed in, however often it comes.
TEST_F(ForcedSignOutTest, AnyOtherAnswerKeepsTheUserSignedIn) {
    signIn();
    open("/settings");
    using Kind = cloudsim::AccountFault::Kind;
    // The first two carry a code other than "020002"; the others stand for answers that bring no
    // usable code at all.
    const cloudsim::AccountFault faults[] = {
        {Kind::code, "020001", "参数错误"},
        {Kind::code, "500000", "系统繁忙"},
        {Kind::page502},
        {Kind::undecryptable},
        {Kind::notJson},
        {Kind::noTextCode},
        {Kind::drop},
    };
    int answers = 0;
    for (const cloudsim::AccountFault& fault : faults) {
        account().setFault(kCheckPath, fault);
        // The total goes up by one for each of the seven faults, so this also shows that the
        // checker goes on after every one of them.
        tick(++answers);
        EXPECT_TRUE(heard.empty()) << int(fault.kind) << " " << fault.code;
    }
    // Runs out the pause as well, so a sign-out begun by the last answer would show up in the
    // checks below.
    clock.advance(SessionChecker::kSignOutPauseMs);
    flush();
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(routes.empty());
    EXPECT_EQ(router().currentName(), "/settings");
    EXPECT_TRUE(UserInfo::instance().session.has_value());
    EXPECT_FALSE(PrefUtil::getValue<QString>("session").value_or("").isEmpty());
    EXPECT_TRUE(SessionChecker::instance().isRunning());
}

// The forced sign-out also ends the transfer to the recorder that runs.
TEST_F(ForcedSignOutTest, TheForcedSignOutAbortsTheTransferToTheRecorder) {
    const auto project = storedProject();
    ASSERT_TRUE(project);
    signIn();
    open("/settings");
    // Shared with the transfer, which is a coroutine of its own and may outlive the body of this
    // test.
    auto aborted = std::make_shared<bool>(false);
    // Polls in real time and has no other way to end than the abort, so the flag it sets proves
    // that the abort arrived.
    Transfer2Recorder transfer = [aborted](QObject*, quarn::ProjectInfo,
                                           std::shared_ptr<UsbTransferFileAbortController> c) -> QCoro::Task<void> {
        while (!c->abortRequested()) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        *aborted = true;
    };
    TransferFileManage::instance().add(std::make_shared<TransferFileTask>(
        project->id, std::make_shared<UsbTransferFileAbortController>(), nullptr, transfer));
    // Waits until the transfer runs, so that the sign-out meets a running transfer and not one
    // still queued.
    ASSERT_TRUE(QTest::qWaitFor([&] { return TransferFileManage::instance().isTaskTransfering(project->id); }, 3000));

    account().revokeSessions();
    tick(1);
    clock.advance(SessionChecker::kSignOutPauseMs);
    flush();
    ASSERT_EQ(router().currentName(), "/auth");
    EXPECT_TRUE(QTest::qWaitFor([&] { return *aborted; }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return TransferFileManage::instance().size() == 0; }, 3000));
    // storedProject opened the database inside the private home, so it is closed before TearDown
    // leaves that home.
    QuarnUtil::closeQuarn();
}

TEST_F(ForcedSignOutTest, OverlappingChecksSignOutOnlyOnce) {
    signIn();
    open("/settings");
    account().revokeSessions();
    // The delay keeps the first check unanswered while the second is sent, so both come back with
    // the ended session.
    account().setFault(kCheckPath, {cloudsim::AccountFault::Kind::delay, "", "", "{}", 600});
    // Two checks in flight at once.
    clock.advance(SessionChecker::kIntervalMs);
    clock.advance(SessionChecker::kIntervalMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return checks() >= 2 && !heard.empty(); }, 5000));
    // Real time for the second delayed answer to arrive while the pause of the first sign-out has
    // not yet run on the fake clock.
    QTest::qWait(800);
    clock.advance(SessionChecker::kSignOutPauseMs);
    QTest::qWait(200);
    // A second sign-out started by the later answer would have a pause of its own; running it out
    // too would turn it into a second entry below.
    clock.advance(SessionChecker::kSignOutPauseMs);
    flush();
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(routes.size(), 1u);
    EXPECT_EQ(logLines("session expired, signing out").size(), 1);
    EXPECT_EQ(logLines("clearSession").size(), 1);
}

TEST_F(ForcedSignOutTest, ASecondForcedSignOutAfterANewSignInReachesThePagesAgain) {
    signIn();
    account().revokeSessions();
    tick(1);
    clock.advance(SessionChecker::kSignOutPauseMs);
    flush();
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_EQ(router().currentName(), "/auth");

    signIn();  // resets the flag and restarts the checker
    EXPECT_FALSE(bus->sessionExpired.value());
    EXPECT_TRUE(SessionChecker::instance().isRunning());
    open("/settings");
    account().revokeSessions();
    // The count carries over from before the new sign-in, so this check is the second.
    tick(2);
    clock.advance(SessionChecker::kSignOutPauseMs);
    flush();
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(routes.size(), 2u);
}

// A stand-in for a recording page: on the flag it saves for 1 s, in work
// that holds what it needs by value, as the live sessions must, since the
// routes are replaced (and the page released) 300 ms after the flag.
class SavingPage : public fw::Controller {
public:
    explicit SavingPage(SessionEventBus* bus, std::vector<QString>* saved) {
        // The binding belongs to the page and the save does not: once started, it goes on without
        // it.
        bus->sessionExpired.bindTo(this, [saved](bool expired) {
            if (!expired) return;
            // Read at the moment of the flag: the user is cleared 300 ms later, well before the
            // save ends at 1000 ms.
            const QString owner = UserInfo::instance().userId.value_or("");
            // Takes its values as parameters, which are copied into the coroutine's frame.
            // Captures would live in the lambda object, which is gone once this callback returns
            // and the coroutine is still suspended.
            const auto save = [](QString owner, std::vector<QString>* saved) -> QCoro::Task<void> {
                // A timer of the framework's clock, so the test moves the save forward with
                // clock.advance instead of waiting for a real second.
                auto timer = std::shared_ptr<fw::ClockTimer>(fw::Clock::instance().createTimer());
                std::function<void(std::function<void(bool)>)> start = [timer](std::function<void(bool)> done) {
                    timer->start(1000, false, [done] { done(true); });
                };
                co_await fw::awaitCallback<bool>(std::move(start));
                // The vector belongs to the test, not to the page, so the pointer still holds
                // after the page is released.
                saved->push_back(owner);
            };
            fw::startTask(save(owner, saved), "savingPage");
        });
    }
};

TEST_F(ForcedSignOutTest, ARecordingSavedOnTheFlagCompletesAfterItsPageIsReleased) {
    const SignedIn s = signIn();
    open("/settings");
    std::vector<QString> saved;
    // A QPointer turns null when the page is destroyed, so the check below can accept either a
    // deleted page or one that is closed but not yet deleted.
    QPointer<SavingPage> page = fw::Registry::instance().put(std::make_unique<SavingPage>(bus, &saved));
    account().revokeSessions();
    tick(1);
    ASSERT_EQ(heard.size(), 1u);
    clock.advance(SessionChecker::kSignOutPauseMs);
    flush();
    EXPECT_EQ(router().currentName(), "/auth");
    EXPECT_TRUE(page.isNull() || page->isClosed());
    EXPECT_TRUE(saved.empty());
    // 300 of the 1000 ms have passed, so the remaining 700 bring the save exactly to its end. It
    // was still empty at 300, which shows that it finished after the sign-out.
    clock.advance(1000 - SessionChecker::kSignOutPauseMs);
    flush();
    EXPECT_EQ(saved, std::vector<QString>{s.userId});
}

TEST_F(ForcedSignOutTest, ASignOutFromTheSettingsLeavesTheCheckerTickingWithoutRequests) {
    signIn();
    // Empties the user in memory without stopping the checker. Two intervals then pass with the
    // count still at 0: a tick that finds no session asks the service nothing and raises no flag.
    UserInfo::instance().clear();
    clock.advance(SessionChecker::kIntervalMs * 2);
    QTest::qWait(100);
    EXPECT_EQ(checks(), 0);
    EXPECT_TRUE(SessionChecker::instance().isRunning());
    EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace session_test
