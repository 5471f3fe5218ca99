// The tray's exit through the channel: "menuOnExit" from the host, the exit
// guard's owners asked in turn, and "eventByExit" only when every one agrees.

#include <QTest>

#include <gtest/gtest.h>

#include <coroutine>
#include <stdexcept>

#include "app/services/host/native_application_util.h"
#include "tests/app/services/host/host_fixture.h"

namespace {

// Judges the exit logic by what can be read back after a host call: which guard lambdas ran, how
// many eventByExit calls the host recorded, and what was logged. ExitPathTest binds the scripted
// host and then needs a successful init, because host calls are handled only from then on. Tests
// set guards under owner addresses, send a method and let the event loop run before they check.
// Table cases use guards that answer at once, while HeldAnswer suspends a guard so that a test can
// act in the middle of a round.
enum class GuardAnswer { Yes, No, Throws };

// One set() call on the guard. The owner is an index into m_owners, so only 0 and 1 are valid.
struct GuardSet {
    int owner;
    GuardAnswer answer;
};

// The sets and then the clears are applied before the one exit request. The asked list is compared
// whole, so an owner missing from it must not have been asked.
struct ExitCase {
    const char* name;
    std::vector<GuardSet> set;  // in this order
    std::vector<int> cleared;   // owners that clear theirs afterwards
    std::vector<int> asked;     // owners asked, in order
    bool exits;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// In ARefusalEndsTheRound owner 0 says No, so asked is {0} and owner 1's Yes is never reached. In
// SettingAgainReplacesTheOwnersGuard both sets use owner 0: a single 0 in asked shows that one
// guard is left, and the exit shows that it is the later one.
const ExitCase kExitCases[] = {
    {"NoGuardExitsAtOnce", {}, {}, {}, true},
    {"OneGuardAllows", {{0, GuardAnswer::Yes}}, {}, {0}, true},
    {"OneGuardRefuses", {{0, GuardAnswer::No}}, {}, {0}, false},
    {"AFailingGuardRefuses", {{0, GuardAnswer::Throws}}, {}, {0}, false},
    {"TwoOwnersBothAllow", {{0, GuardAnswer::Yes}, {1, GuardAnswer::Yes}}, {}, {0, 1}, true},
    {"TheLaterOwnerRefuses", {{0, GuardAnswer::Yes}, {1, GuardAnswer::No}}, {}, {0, 1}, false},
    {"ARefusalEndsTheRound", {{0, GuardAnswer::No}, {1, GuardAnswer::Yes}}, {}, {0}, false},
    {"AnOwnerClearsOnlyItsOwn", {{0, GuardAnswer::No}, {1, GuardAnswer::Yes}}, {0}, {1}, true},
    {"SettingAgainReplacesTheOwnersGuard", {{0, GuardAnswer::No}, {0, GuardAnswer::Yes}}, {}, {0}, true},
    {"AllClearedExitsAtOnce", {{0, GuardAnswer::No}, {1, GuardAnswer::No}}, {1, 0}, {}, true},
};

// A guard answer that the test gives later. Copies share one answer, since
// the coroutine machinery may await a copy.
class HeldAnswer {
public:
    // An answer given before the await lets the coroutine go on without suspending.
    bool await_ready() const { return m_state->value.has_value(); }
    // There is one slot for a waiter: a second coroutine awaiting the same answer would overwrite
    // the first, which would then never resume.
    void await_suspend(std::coroutine_handle<> waiter) { m_state->waiter = waiter; }
    // Needs a stored value, which holds on both ways here: await_ready saw one, or give() stored
    // it before resuming.
    bool await_resume() const { return *m_state->value; }
    bool waiting() const { return bool(m_state->waiter); }
    void give(bool value) {
        m_state->value = value;
        // The slot is emptied before resuming because the coroutine runs on inside this call and
        // may finish there; a handle left behind could be resumed a second time.
        if (auto waiter = std::exchange(m_state->waiter, {})) waiter.resume();
    }

private:
    struct State {
        std::optional<bool> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class ExitPathTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        const auto started = await(NativeApplicationUtil::init("a", "b", "c", "d", "e", "f"));
        // An empty result means that the wait timed out, a failed one that the host refused.
        // Either way the exit tests would run without a handler.
        ASSERT_TRUE(started && started->isOk());
    }
    ExitGuard& guard() { return NativeApplicationUtil::exitGuard(); }
    // Only the address identifies an owner; the int stored there is never read.
    const void* owner(int i) const { return &m_owners[i]; }

    // The tray's exit item, then time for whatever follows.
    void trayExit() {
        host->send("menuOnExit");
        ScriptedHost::settle();
    }

    // Owner 0's check saves for a chosen exit and asks for a window close
    // (answering `answer`); each logs into `asked`.
    void setSavingAndAsking(std::vector<std::string>& asked, const bool& answer) {
        // Both captures are references, so a test can change `answer` between two requests without
        // setting the guard again. The caller's variables must outlive the guard's use.
        guard().set(
            owner(0),
            [&asked]() -> QCoro::Task<bool> {
                asked.push_back("0 saves");
                co_return true;
            },
            [&asked, &answer]() -> QCoro::Task<bool> {
                asked.push_back("0 asks");
                co_return answer;
            });
    }

    int m_owners[2] = {};
};

class ExitTableTest : public ExitPathTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitTableTest, EveryGuardPresentIsAskedAndOnlyAllYesExits) {
    const ExitCase& c = GetParam();
    std::vector<int> asked;
    for (const GuardSet& g : c.set) {
        // The guard runs long after this loop has ended, so `g` is captured by value; `asked`
        // belongs to the test body and can be a reference.
        guard().set(owner(g.owner), [&asked, g]() -> QCoro::Task<bool> {
            // Logged before the throw, so a failing guard still counts as asked.
            asked.push_back(g.owner);
            if (g.answer == GuardAnswer::Throws) throw std::runtime_error("dialog gone");
            co_return g.answer == GuardAnswer::Yes;
        });
    }
    for (int o : c.cleared) guard().clear(owner(o));

    trayExit();
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(host->count("eventByExit"), c.exits ? 1 : 0);
    // The flag stays set once an exit was sent and accepted, and must drop after a refusal, or one
    // No would block every later request.
    EXPECT_EQ(NativeApplicationUtil::exitInProgress(), c.exits) << "a refused exit can be asked for again";
    EXPECT_TRUE(logText().contains("[INFO] nativeApplicationUtil: onExit menu clicked"));
    if (!c.set.empty() && c.set[0].answer == GuardAnswer::Throws) {
        EXPECT_TRUE(logText().contains("[WARNING] nativeApplicationUtil: exit guard failed: dialog gone"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ExitTableTest, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExitPathTest, ASecondRequestWhileTheQuestionIsOpenIsIgnored) {
    // Each round gets its own answer. The pointers keep its address steady when the vector grows.
    std::vector<std::unique_ptr<HeldAnswer>> questions;
    guard().set(owner(0), [&questions]() -> QCoro::Task<bool> {
        questions.push_back(std::make_unique<HeldAnswer>());
        co_return co_await *questions.back();
    });

    trayExit();
    // Arrives while the first round is suspended in its guard, so it must not add a second
    // question.
    trayExit();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0]->waiting());
    EXPECT_TRUE(logText().contains("exit already in progress, request ignored"));

    // The user declines: nothing is sent, and the next request asks again.
    questions[0]->give(false);
    ScriptedHost::settle();
    EXPECT_EQ(host->count("eventByExit"), 0);
    trayExit();
    ASSERT_EQ(questions.size(), 2u);

    // Agreeing after a while sends the exit only then, and once.
    ScriptedHost::settle(100);
    EXPECT_EQ(host->count("eventByExit"), 0);
    questions[1]->give(true);
    ScriptedHost::settle();
    EXPECT_EQ(host->count("eventByExit"), 1);
}

TEST_F(ExitPathTest, GuardsChangedWhileOneIsAskedAreFollowed) {
    HeldAnswer first;
    std::vector<int> asked;
    // Its address serves as a third owner, distinct from both entries of m_owners.
    int lateOwner = 0;
    guard().set(owner(0), [&]() -> QCoro::Task<bool> {
        asked.push_back(0);
        co_return co_await first;
    });
    guard().set(owner(1), [&]() -> QCoro::Task<bool> {
        asked.push_back(1);
        co_return false;
    });

    trayExit();
    // While the first question is open the transfer ends (clearing its own
    // guard) and a new job sets one.
    guard().clear(owner(1));
    guard().set(&lateOwner, [&]() -> QCoro::Task<bool> {
        asked.push_back(2);
        co_return true;
    });
    // The round resumes inside this call and must look at the guards as they are now: owner 1 is
    // gone and the late one answers yes, giving {0, 2}. A list copied at the start would give {0,
    // 1} and a refusal.
    first.give(true);
    ScriptedHost::settle();
    EXPECT_EQ(asked, (std::vector<int>{0, 2}));
    EXPECT_EQ(host->count("eventByExit"), 1);
}

TEST_F(ExitPathTest, TheLogIsOnDiskWhenTheHostReceivesTheExit) {
    QByteArray onDisk;
    host->onCall([&](const ScriptedHost::Call& call) {
        // Reads the file directly, since logText() flushes first and would hide a log that was
        // still buffered when the exit was sent.
        if (call.method == "eventByExit") onDisk = readAll(LogUtil::currentFilePath());
    });
    trayExit();
    ASSERT_EQ(host->count("eventByExit"), 1);
    EXPECT_TRUE(onDisk.contains("onExit menu clicked")) << onDisk.toStdString();
}

TEST_F(ExitPathTest, TheSystemShuttingDownAsksTheGuardAsTheTrayDoes) {
    bool allow = false;
    int asked = 0;
    // One guard serves both requests: `allow` is read through the reference each time it is asked.
    guard().set(owner(0), [&]() -> QCoro::Task<bool> {
        ++asked;
        co_return allow;
    });
    host->send("eventByShutdown");
    ScriptedHost::settle();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(host->count("eventByExit"), 0) << "a refusing guard keeps the program running";
    EXPECT_TRUE(logText().contains("[INFO] nativeApplicationUtil: eventByShutdown received"));

    allow = true;
    host->send("eventByShutdown");
    ScriptedHost::settle();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(host->count("eventByExit"), 1);
}

// With the handler installed even an unknown method gets a null success, unlike the "not
// implemented" that comes back when init was refused.
TEST_F(ExitPathTest, EveryHostCallIsAnsweredWithNull) {
    for (const char* method : {"menuOnExit", "eventByShutdown", "windowOnClose", "somethingElse"}) {
        std::optional<engine::MethodReply> reply;
        host->send(method, &reply);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000)) << method;
        EXPECT_TRUE(reply->isSuccess()) << method;
        EXPECT_TRUE(reply->value.isNull()) << method;
    }
}

// The window closed where no tray keeps the program: the owners that ask
// the user for that case are asked, the others as for the tray's exit.
TEST_F(ExitPathTest, AWindowCloseAsksTheOwnersQuestionAndOnlyAYesExits) {
    std::vector<std::string> asked;
    bool answer = false;
    setSavingAndAsking(asked, answer);
    // This owner has a single check, so the same one is used for a window close. It stays out of
    // the first round because owner 0's no ends that round.
    guard().set(owner(1), [&]() -> QCoro::Task<bool> {
        asked.push_back("1 saves");
        co_return true;
    });

    host->send("windowOnClose");
    ScriptedHost::settle();
    EXPECT_EQ(asked, (std::vector<std::string>{"0 asks"}));
    EXPECT_EQ(host->count("eventByExit"), 0) << "a cancelled question keeps the program";
    EXPECT_FALSE(NativeApplicationUtil::exitInProgress());
    EXPECT_TRUE(logText().contains("[INFO] nativeApplicationUtil: windowOnClose received"));

    answer = true;
    host->send("windowOnClose");
    ScriptedHost::settle();
    // The list is not cleared between the closes: the first entry is from the refused one, the
    // other two from the accepted one.
    EXPECT_EQ(asked, (std::vector<std::string>{"0 asks", "0 asks", "1 saves"}));
    EXPECT_EQ(host->count("eventByExit"), 1);

    // The tray's exit never asks.
    NativeApplicationUtil::resetForTesting();
    const auto started = await(NativeApplicationUtil::init("a", "b", "c", "d", "e", "f"));
    ASSERT_TRUE(started && started->isOk());
    asked.clear();
    // Were the question asked after all, this no would refuse the exit and the count below would
    // stay at 1.
    answer = false;
    setSavingAndAsking(asked, answer);
    trayExit();
    EXPECT_EQ(asked, (std::vector<std::string>{"0 saves"}));
    // The host's record outlives the reset: one exit from the close, one from the tray.
    EXPECT_EQ(host->count("eventByExit"), 2);
}

// While the close's question is open, another close is ignored, but the
// tray's exit or the system's shutdown takes its own way at once; the
// question's later answer then sends nothing more.
TEST_F(ExitPathTest, AChosenExitGoesAheadWhileTheClosesQuestionIsOpen) {
    struct Case {
        const char* name;
        const char* chosen;
        bool answer;
    };
    const Case cases[] = {{"tray, then yes", "menuOnExit", true},
                          {"tray, then cancel", "menuOnExit", false},
                          {"shutdown, then yes", "eventByShutdown", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeApplicationUtil::resetForTesting();
        const auto started = await(NativeApplicationUtil::init("a", "b", "c", "d", "e", "f"));
        ASSERT_TRUE(started && started->isOk());
        // One host serves all the cases and keeps its calls, so exits are counted relative to this
        // number.
        const int exitsBefore = host->count("eventByExit");
        HeldAnswer question;
        int questions = 0, saves = 0;
        guard().set(
            owner(0),
            [&]() -> QCoro::Task<bool> {
                ++saves;
                co_return true;
            },
            [&]() -> QCoro::Task<bool> {
                ++questions;
                co_return co_await question;
            });

        host->send("windowOnClose");
        ScriptedHost::settle();
        host->send("windowOnClose");
        ScriptedHost::settle();
        EXPECT_EQ(questions, 1) << "a second close while asked is ignored";
        EXPECT_TRUE(NativeApplicationUtil::closeQuestionOpen());
        EXPECT_EQ(host->count("eventByExit"), exitsBefore);

        host->send(c.chosen);
        ScriptedHost::settle();
        // The chosen exit runs the saving check although the same owner's question is still
        // suspended.
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(host->count("eventByExit"), exitsBefore + 1);

        // Lets the suspended close finish. In the "yes" cases a close that ignored the exit
        // already sent would send a second one here.
        question.give(c.answer);
        ScriptedHost::settle();
        EXPECT_FALSE(NativeApplicationUtil::closeQuestionOpen());
        EXPECT_EQ(host->count("eventByExit"), exitsBefore + 1) << "the exit is sent once";
    }
}

TEST_F(ExitPathTest, AFailedExitCallLeavesTheRequestOpenForAnotherTry) {
    host->answer("native_application_factory", "eventByExit", engine::MethodReply::error("ERROR", "window gone"));
    trayExit();
    // The refusal comes back over the channel; a slow machine needs more than a settle.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return logText().contains("[ERROR] nativeApplicationUtil: eventByExit: ERROR: window gone"); }, 5000));
    EXPECT_FALSE(NativeApplicationUtil::exitInProgress());
    trayExit();
    // A count of 2 proves that the second request reached the host instead of being ignored as
    // already in progress.
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->count("eventByExit") == 2; }, 5000));
}

// Not built on ExitPathTest, whose SetUp already runs a successful init.
class ExitHandlerTest : public HostFixture {};

TEST_F(ExitHandlerTest, OnlyASuccessfulInitInstallsTheExitHandler) {
    host->answer("native_application_factory", "init", engine::MethodReply::error("INVALID_ARGS", "Missing arguments"));
    const auto started = await(NativeApplicationUtil::init("a", "b", "c", "d", "e", "f"));
    // Asks for a result that is present and failed, so a timed-out wait cannot pass for a refusal.
    ASSERT_TRUE(started && !started->isOk());
    std::optional<engine::MethodReply> reply;
    host->send("menuOnExit", &reply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
    EXPECT_TRUE(reply->isNotImplemented());
    EXPECT_EQ(host->count("eventByExit"), 0);
}

}  // namespace
