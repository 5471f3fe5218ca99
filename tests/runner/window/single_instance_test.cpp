// The single-instance lock and the restore socket, in one process.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <thread>

#include "runner/window/single_instance.h"

// Runs both sides of the single-instance handover inside one process, each test in a temporary
// folder of its own that stands for the runtime folder. Lock states are compared directly, while
// restore requests travel from signalRunningInstance() to a RestoreListener and are counted by a
// QSignalSpy. The listening thread has to keep its event loop turning while a poke is under way,
// so pokes to a live listener come from a second thread.
TEST(SingleInstance, OnlyTheFirstHolderGetsTheLockUntilItLetsGo) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    auto first = std::make_unique<SingleInstanceLock>(folder);
    EXPECT_EQ(first->state(), SingleInstanceLock::State::Acquired);
    {
        // Both holders live in this process, so the lock must conflict between two objects; a
        // POSIX record lock, which belongs to the whole process, would be granted here.
        SingleInstanceLock second(folder);
        EXPECT_EQ(second.state(), SingleInstanceLock::State::HeldElsewhere);
    }
    // The second holder is already gone, so what the third one gets depends on this release alone.
    first.reset();
    SingleInstanceLock third(folder);
    EXPECT_EQ(third.state(), SingleInstanceLock::State::Acquired);
}

TEST(SingleInstance, AnUnusableFolderFailsWithAReason) {
    SingleInstanceLock lock("/nonexistent/runtime");
    EXPECT_EQ(lock.state(), SingleInstanceLock::State::Failed);
    // The reason has to name the lock, so that a log line tells which file could not be used.
    EXPECT_NE(lock.error().find("MyUniqueVetraAppMutex"), std::string::npos) << lock.error();
}

TEST(SingleInstance, EachPokeIsOneRestoreRequest) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    EXPECT_FALSE(signalRunningInstance(folder));  // nobody listens yet

    RestoreListener listener;
    ASSERT_TRUE(listener.listen(folder)) << listener.errorString().toStdString();
    QSignalSpy spy(&listener, &RestoreListener::restoreRequested);
    // The spy is not cleared between rounds, so its count must equal n: a lost poke leaves it
    // short.
    for (int n = 1; n <= 2; ++n) {
        bool ok = false;
        std::thread poke([&] { ok = signalRunningInstance(folder); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == n; }, 5000));
        // Joining first makes the read of ok safe from a data race with the thread that writes it.
        poke.join();
        EXPECT_TRUE(ok);
    }
    listener.close();
    EXPECT_FALSE(signalRunningInstance(folder));
}

TEST(SingleInstance, ThePokeCarriesTheLaunchersActivationToken) {
    struct Case {
        const char* what;
        std::string sent;
        QString heard;
    };
    // A token that is refused costs only the token: the request still arrives, with an empty
    // string. Here "a b\n" is dropped whole, whereas launcherActivationToken() strips such
    // characters.
    const Case cases[] = {{"none", "", ""},
                          {"a compositor's token", "kwin-7_3a9f0c", "kwin-7_3a9f0c"},
                          {"not printable text", "a b\n", ""},
                          {"longer than any compositor makes", std::string(2000, 'x'), ""}};
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    RestoreListener listener;
    ASSERT_TRUE(listener.listen(folder)) << listener.errorString().toStdString();
    QSignalSpy spy(&listener, &RestoreListener::restoreRequested);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spy.clear();
        bool ok = false;
        std::thread poke([&] { ok = signalRunningInstance(folder, c.sent); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 5000));
        poke.join();
        EXPECT_TRUE(ok);
        // Stops before at(0) would index an empty spy if the wait timed out.
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toString(), c.heard);
    }
}

TEST(SingleInstance, TheTokenComesFromEitherVariableCleanedOfWhatTheProtocolRefuses) {
    struct Case {
        const char* what;
        const char* activationToken;
        const char* startupId;
        std::string expected;
    };
    // The limit is inclusive: exactly kMaxTokenLength characters are kept, one more gives no
    // token. Both strings must outlive the table, which stores their c_str() pointers.
    const std::string longest(single_instance::kMaxTokenLength, 'x');
    const std::string tooLong = longest + "x";
    // Cleaning comes before the choice: "  " shrinks to nothing and the startup id is used. An
    // over-long activation token instead ends the search with an empty result, even though
    // "glib-1" is at hand.
    const Case cases[] = {
        {"neither set", nullptr, nullptr, ""},
        {"both empty", "", "", ""},
        {"the activation token", "kwin-7_3a9f0c", nullptr, "kwin-7_3a9f0c"},
        {"the activation token before the startup id", "kwin-7", "glib-1_TIME9", "kwin-7"},
        {"only the startup id, as an older GLib passes it", "", "sonvale-4711-host-sonvale-0_TIME1234",
         "sonvale-4711-host-sonvale-0_TIME1234"},
        {"an empty activation token does not hide the startup id", nullptr, "glib-1_TIME9", "glib-1_TIME9"},
        {"spaces and control characters go", "", " my host-1_TIME9\n", "myhost-1_TIME9"},
        {"only spaces fall through to the startup id", "  ", "glib-1", "glib-1"},
        {"the longest token kept", longest.c_str(), nullptr, longest},
        {"a longer one is no token", tooLong.c_str(), "glib-1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(single_instance::launcherActivationToken(c.activationToken, c.startupId), c.expected);
    }
}

TEST(SingleInstance, AStaleSocketFileDoesNotBlockListening) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    {
        RestoreListener crashed;
        ASSERT_TRUE(crashed.listen(folder));
        // Closing removes the file; leave one behind as a crash would.
    }
    // This must be the very path the listener binds, or the leftover would not be in its way. An
    // ordinary empty file takes the socket's place.
    const std::string stale = folder + "/" + single_instance::kRestoreName;
    ::close(::open(stale.c_str(), O_CREAT | O_WRONLY, 0600));
    RestoreListener listener;
    EXPECT_TRUE(listener.listen(folder)) << listener.errorString().toStdString();
}
