// Channel traffic across the engine boundary, with an in-process component:
// the host side talks through EngineHost::hostMessenger(), the component side
// through a ComponentMessenger over the EngineApi table, exactly as app.so does.

#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/component_messenger.h"
#include "engine/engine_host.h"
#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"
#include "tests/support/captured_api.h"

using namespace engine;

namespace {

// Runs a host and a component in one process. SetUp has to go in order: run() hands the API table
// to the capturing entry, and the component's messenger is then built on that table. Messages
// between the two sides move only while the event loop runs, hence the qWaitFor calls in the
// tests.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_unique<QWidget>();
        host = std::make_unique<EngineHost>(EngineProject{"", "", {"--flag"}}, root.get());
        ASSERT_TRUE(host->run(&captureApi).isOk());
        component = std::make_unique<ComponentMessenger>(g_capturedApi);
    }
    // The messenger works through the host's table, so it goes first. A test may already have
    // reset it; resetting an empty pointer does nothing.
    void TearDown() override {
        component.reset();
        host.reset();
    }

    // Channels are made on the fly and often die at the end of the statement. A handler set
    // through such a temporary stays in force, because it belongs to the messenger under the
    // channel's name and not to the channel object.
    MethodChannel hostChannel(const std::string& name = "native_audio_factory") {
        return MethodChannel(&host->hostMessenger(), name);
    }
    MethodChannel componentChannel(const std::string& name = "native_audio_factory") {
        return MethodChannel(component.get(), name);
    }

    // Invokes from the component side and waits for the reply.
    MethodReply call(const std::string& method, const EncodableValue& args = {},
                     const std::string& channel = "native_audio_factory") {
        std::optional<MethodReply> reply;
        componentChannel(channel).invokeMethod(method, args, [&](const MethodReply& r) { reply = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
        // After a timeout the caller gets an error with a code of its own, so its checks fail
        // instead of reading an empty optional.
        return reply.value_or(MethodReply::error("TEST_TIMEOUT"));
    }

    // Members are destroyed in reverse order, so the root widget, which the host holds by raw
    // pointer, goes last.
    std::unique_ptr<QWidget> root;
    std::unique_ptr<EngineHost> host;
    std::unique_ptr<ComponentMessenger> component;
};

}  // namespace

TEST_F(ChannelTest, EntryReceivesArgumentsAndRoot) {
    ASSERT_NE(g_capturedApi, nullptr);
    // argc counts the project's arguments alone, with no program name in front, and argv ends with
    // a null pointer as in main.
    EXPECT_EQ(g_capturedApi->argc, 1);
    EXPECT_STREQ(g_capturedApi->argv[0], "--flag");
    EXPECT_EQ(g_capturedApi->argv[1], nullptr);
    EXPECT_EQ(g_capturedApi->root_widget(g_capturedApi->host), root.get());
}

TEST_F(ChannelTest, DispatchAnswersByHandlerOutcome) {
    hostChannel().setMethodCallHandler([](const MethodCall& call, MethodResult result) {
        if (call.method == "echo") return result.success(call.arguments);
        if (call.method == "fail") return result.error("INVALID_ARGS", "path is empty", int32_t(3));
        // The exception must not cross the engine boundary: it comes back as an error with the
        // code "ERROR" and what() as its message.
        if (call.method == "throw") throw std::runtime_error("boom");
        // Once the handler returns, no copy of result is left that could answer, and the caller
        // gets not-implemented instead of waiting forever. A handler that keeps a copy leaves the
        // call pending, as the teardown tests do.
        if (call.method == "drop") return;  // never answers
        result.notImplemented();
    });

    auto echo = call("echo", EncodableMap{{"path", "/tmp/录音.wav"}});
    ASSERT_TRUE(echo.isSuccess());
    EXPECT_EQ(echo.value.stringAt("path"), "/tmp/录音.wav");

    auto failed = call("fail");
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.errorCode, "INVALID_ARGS");
    EXPECT_EQ(failed.errorMessage, "path is empty");
    EXPECT_EQ(failed.errorDetails, EncodableValue(int32_t(3)));

    EXPECT_TRUE(call("unknownMethod").isNotImplemented());

    auto thrown = call("throw");
    ASSERT_TRUE(thrown.isError());
    EXPECT_EQ(thrown.errorCode, "ERROR");
    EXPECT_EQ(thrown.errorMessage, "boom");

    EXPECT_TRUE(call("drop").isNotImplemented());
}

TEST_F(ChannelTest, ChannelWithoutHandlerIsNotImplemented) {
    EXPECT_TRUE(call("init", {}, "no_such_channel").isNotImplemented());

    // The same rule in the other direction: the host calls a channel for which the component has
    // set no handler.
    std::optional<MethodReply> reply;
    hostChannel("native_application_factory").invokeMethod("menuOnExit", {}, [&](const MethodReply& r) { reply = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
    EXPECT_TRUE(reply->isNotImplemented());
}

TEST_F(ChannelTest, MalformedCallBytesAreAnsweredWithAnError) {
    // This handler would answer success, so the error below shows that the bytes were refused
    // before it was reached.
    hostChannel().setMethodCallHandler([](const MethodCall&, MethodResult result) { result.success(); });
    std::optional<MethodReply> reply;
    // send() takes raw bytes, which gets round the encoding that invokeMethod would do; the reply
    // therefore has to be decoded by hand.
    component->send("native_audio_factory", Bytes{0xFF, 0xFF}, [&](const Bytes& b) { reply = decodeReply(b); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
    ASSERT_TRUE(reply->isError());
    EXPECT_EQ(reply->errorCode, "INVALID_ARGS");
}

TEST_F(ChannelTest, DeliveryIsQueuedNeverSynchronous) {
    bool handled = false;
    bool replied = false;
    hostChannel().setMethodCallHandler([&](const MethodCall&, MethodResult result) {
        handled = true;
        result.success();
    });
    componentChannel().invokeMethod("init", {}, [&](const MethodReply&) { replied = true; });
    EXPECT_FALSE(handled);
    // The wait ends once the handler has run. The reply is a separate queued message, so it takes
    // a further turn of the loop to arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }, 5000));
    EXPECT_FALSE(replied) << "the reply must be queued behind the handler's own run";
    ASSERT_TRUE(QTest::qWaitFor([&] { return replied; }, 5000));
}

TEST_F(ChannelTest, EventsSentBeforeAReplyArriveBeforeIt) {
    std::vector<std::string> seen;
    componentChannel().setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
        // An argument that is not an integer would show up as -1 and fail the comparison below.
        seen.push_back(call.method + ":" + std::to_string(call.arguments.asInt64().value_or(-1)));
        result.success();
    });
    // Events and the reply share one queue, so a recorder's data sent before "stopped" can't be
    // overtaken by it. The handler sends 50 events, the answer and one more event, which gives 52
    // entries: indexes 0 to 49, then 50 for the reply and 51 for the late event.
    hostChannel().setMethodCallHandler([this](const MethodCall&, MethodResult result) {
        auto events = hostChannel();
        for (int32_t i = 0; i < 50; ++i) events.invokeMethod("onPcmData", i);
        result.success("stopped");
        events.invokeMethod("onOpusData", int32_t(99));
    });
    componentChannel().invokeMethod(
        "stopRecorder", {}, [&](const MethodReply& r) { seen.push_back("reply:" + *r.value.getIf<std::string>()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 52; }, 5000));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], "onPcmData:" + std::to_string(i));
    EXPECT_EQ(seen[50], "reply:stopped");
    EXPECT_EQ(seen[51], "onOpusData:99");
}

TEST_F(ChannelTest, PendingCallsFailWhenTheChannelIsTornDown) {
    // Keeping a copy of the result holds the call open after the handler has returned.
    std::vector<MethodResult> held;
    hostChannel().setMethodCallHandler([&](const MethodCall&, MethodResult result) { held.push_back(result); });
    std::optional<MethodReply> reply;
    componentChannel().invokeMethod("startRecorder", {}, [&](const MethodReply& r) { reply = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.size() == 1; }, 5000));

    // An empty handler tears the channel down, and calls the old handler still holds are answered
    // with kChannelClosedCode.
    hostChannel().setMethodCallHandler({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
    ASSERT_TRUE(reply->isError());
    EXPECT_EQ(reply->errorCode, kChannelClosedCode);

    // A late answer from the old handler is ignored.
    held.front().success("late");
    // Gives a wrongly sent second reply time to arrive and overwrite the first.
    QTest::qWait(20);
    EXPECT_EQ(reply->errorCode, kChannelClosedCode);
}

TEST_F(ChannelTest, ShutdownCompletesEveryPendingCall) {
    std::vector<MethodResult> held;
    hostChannel().setMethodCallHandler([&](const MethodCall&, MethodResult result) { held.push_back(result); });
    int closed = 0;
    for (int i = 0; i < 3; ++i)
        componentChannel().invokeMethod("init", {}, [&](const MethodReply& r) {
            if (r.isError() && r.errorCode == kChannelClosedCode) ++closed;
        });
    // Stops as soon as one call has been delivered; the others may still be queued. shutdown() has
    // to complete both kinds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.empty(); }, 5000));
    host->shutdown();
    // No event loop runs between shutdown() and this check, so the replies must have been made
    // inside shutdown() itself.
    EXPECT_EQ(closed, 3) << "delivered and still-queued calls both complete";
    // Dropped while closed, which the reply callbacks capture by reference, still exists.
    component.reset();
}

TEST_F(ChannelTest, ShutdownHandsOverAnAnswerStillQueued) {
    std::vector<MethodResult> held;
    hostChannel().setMethodCallHandler([&](const MethodCall&, MethodResult result) { held.push_back(result); });
    std::optional<MethodReply> reply;
    componentChannel().invokeMethod("startUsbChangedMonitor", {}, [&](const MethodReply& r) { reply = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.size() == 1; }, 5000));

    // The call is answered but the answer is not yet delivered. Shutdown must pass on this 7 and
    // not replace it with a channel-closed error.
    held.front().success(int32_t(7));
    ASSERT_FALSE(reply.has_value()) << "the answer waits in the queue";
    host->shutdown();
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->isSuccess());
    EXPECT_EQ(reply->value.asInt64(), 7);
    component.reset();
}

namespace {
// A page that owns an entry lying on the root beside it, as an open menu
// does: the page's end takes the entry with it.
class OwningPage : public QWidget {
public:
    using QWidget::QWidget;
    // Clears itself when the widget is deleted elsewhere, so the destructor then deletes null,
    // which does nothing, instead of deleting twice.
    QPointer<QWidget> entry;
    ~OwningPage() override { delete entry.data(); }
};
}  // namespace

// Deleting one child of the root can delete another, so shutdown can't rely on a list of plain
// pointers taken beforehand.
TEST_F(ChannelTest, ShutdownRemovesChildrenWhoseEndTakesASiblingWithIt) {
    // The table: which sibling the page owns, and whether one comes after it.
    struct Case {
        const char* what;
        int ownedIndex;  // among the root's children made after the page
        int later;       // further children after the page
    };
    // The first case makes one sibling, and the page owns it. The second makes three and the page
    // owns siblings[1], so one sibling on either side has to be removed on its own.
    for (const Case& c : {Case{"the next sibling", 0, 1}, Case{"a sibling between others", 1, 3}}) {
        SCOPED_TRACE(c.what);
        auto localRoot = std::make_unique<QWidget>();
        // This host is never run, so shutdown() must also clear the root when no component was
        // started.
        EngineHost localHost(EngineProject{"", "", {}}, localRoot.get());
        auto page = new OwningPage(localRoot.get());
        std::vector<QPointer<QWidget>> siblings;
        for (int i = 0; i < c.later; ++i) siblings.emplace_back(new QWidget(localRoot.get()));
        page->entry = siblings[c.ownedIndex];
        localHost.shutdown();
        EXPECT_TRUE(localRoot->children().isEmpty());
        for (const auto& s : siblings) EXPECT_TRUE(s.isNull());
    }
}

TEST_F(ChannelTest, ComponentHandlerErrorsReachTheHost) {
    // The roles are swapped here: the component handles the call and the host receives code and
    // message unchanged.
    componentChannel("native_application_factory")
        .setMethodCallHandler([](const MethodCall& call, MethodResult result) {
            if (call.method == "menuOnExit") return result.error("NATIVE_ERROR", "busy");
            result.notImplemented();
        });
    std::optional<MethodReply> reply;
    hostChannel("native_application_factory").invokeMethod("menuOnExit", {}, [&](const MethodReply& r) { reply = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
    ASSERT_TRUE(reply->isError());
    EXPECT_EQ(reply->errorCode, "NATIVE_ERROR");
    EXPECT_EQ(reply->errorMessage, "busy");
}

namespace {
// channel is taken by value because the caller passes a temporary that is gone before the
// coroutine resumes. out is a reference and must outlive the task. The second call is sent only
// after the first reply has arrived, so the order in out is fixed.
QCoro::Task<void> awaitTwo(MethodChannel channel, std::vector<MethodReply>& out) {
    out.push_back(co_await invoke(channel, "echo", int32_t(1)));
    out.push_back(co_await invoke(channel, "missing"));
}
}  // namespace

TEST_F(ChannelTest, CoroutineAwaitsReplies) {
    hostChannel().setMethodCallHandler([](const MethodCall& call, MethodResult result) {
        if (call.method == "echo") return result.success(call.arguments);
        result.notImplemented();
    });
    std::vector<MethodReply> replies;
    // Returns at the first co_await; the event loop below resumes it with each reply.
    auto task = awaitTwo(componentChannel(), replies);
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 2; }, 5000));
    EXPECT_TRUE(replies[0].isSuccess());
    EXPECT_EQ(replies[0].value.asInt64(), 1);
    EXPECT_TRUE(replies[1].isNotImplemented());
}

TEST_F(ChannelTest, FirstFrameRunsNextFrameCallbacksOnce) {
    int shown = 0;
    host->setNextFrameCallback([&] { ++shown; });
    g_capturedApi->first_frame_drawn(g_capturedApi->host);
    // The second report must not run the callback again, since it is used up by the first.
    g_capturedApi->first_frame_drawn(g_capturedApi->host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 5000));
    // Waiting for shown == 1 could end before a second callback arrives; this pause lets one show
    // itself.
    QTest::qWait(20);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(host->firstFrameDrawn());
}
