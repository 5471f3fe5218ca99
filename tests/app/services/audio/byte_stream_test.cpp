// The live audio's byte streams on a real event loop: buffers reach the
// listeners of the moment whole and in the order added, across streams too;
// never inside add(); an end drops what is still on its way; and a burst of
// buffers on several streams costs one posted event.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/services/audio/byte_stream.h"

namespace {

bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

// Counts the events posted to the application object (the streams' deliveries go there).
class PostedCounter : public QObject {
public:
    PostedCounter() { QCoreApplication::instance()->installEventFilter(this); }
    int posted = 0;

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        if (target == QCoreApplication::instance() && e->type() == QEvent::MetaCall) ++posted;
        return false;
    }
};

}  // namespace

// Two streams fed in turn, as the capture feeds PCM and Opus: each buffer is
// its own call (an Opus listener takes one packet a call), in the order
// added, never inside add().
TEST(ByteStreamTest, BuffersArriveWholeInTheOrderAddedAcrossStreams) {
    auto pcm = ByteStream::create();
    auto opus = ByteStream::create();
    std::vector<std::string> heard;
    auto a = pcm->listen([&](const QByteArray& b) { heard.push_back("pcm " + b.toStdString()); });
    auto b = opus->listen([&](const QByteArray& p) { heard.push_back("opus " + p.toStdString()); });
    for (int chunk = 0; chunk < 3; ++chunk) {
        pcm->add(QByteArray::number(chunk));
        opus->add(QByteArray::number(chunk));
    }
    EXPECT_TRUE(heard.empty()) << "add() never calls a listener";
    ASSERT_TRUE(waitFor([&] { return heard.size() == 6; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"pcm 0", "opus 0", "pcm 1", "opus 1", "pcm 2", "opus 2"}));
}

TEST(ByteStreamTest, ABurstOnSeveralStreamsCostsOnePostedEvent) {
    auto pcm = ByteStream::create();
    auto opus = ByteStream::create();
    int heard = 0;
    auto a = pcm->listen([&](const QByteArray&) { ++heard; });
    auto b = opus->listen([&](const QByteArray&) { ++heard; });
    PostedCounter counter;
    pcm->add("p");
    opus->add("o");
    pcm->add("p");
    ASSERT_TRUE(waitFor([&] { return heard == 3; }));
    EXPECT_EQ(counter.posted, 1);
}

// What a listener does while it hears a buffer: add to its stream (heard on
// a later turn, after what was already on its way), subscribe another
// listener (which hears only later buffers), cancel a listener not yet
// called (which hears nothing more), or close the stream (nobody hears the
// rest, everybody hears the end).
TEST(ByteStreamTest, WhatAListenerDoesWhileItHearsABuffer) {
    struct Case {
        const char* name;
        const char* action;  // what the first listener does on "1"
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"adds again", "add", {"first 1", "second 1", "first 2", "second 2", "first again", "second again"}},
        {"subscribes", "subscribe", {"first 1", "second 1", "first 2", "second 2", "third 2"}},
        {"cancels the second", "cancel", {"first 1", "first 2"}},
        {"closes", "close", {"first 1", "first done", "second done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = ByteStream::create();
        std::vector<std::string> heard;
        EventSubscription second, third;
        const std::string action = c.action;
        auto first = stream->listen(
            [&](const QByteArray& b) {
                heard.push_back("first " + b.toStdString());
                if (b != "1") return;
                if (action == "add") stream->add("again");
                if (action == "subscribe")
                    third = stream->listen([&](const QByteArray& t) { heard.push_back("third " + t.toStdString()); });
                if (action == "cancel") second.cancel();
                if (action == "close") stream->close();
            },
            [&] { heard.push_back("first done"); });
        second = stream->listen([&](const QByteArray& b) { heard.push_back("second " + b.toStdString()); },
                                [&] { heard.push_back("second done"); });
        stream->add("1");
        stream->add("2");
        ASSERT_TRUE(waitFor([&] { return heard.size() >= c.expected.size(); }));
        QTest::qWait(20);
        EXPECT_EQ(heard, c.expected);
    }
}

// The end: buffers still on their way are dropped, every listener hears the
// end once, a late listener hears only the end, and a stream that goes away
// with buffers on their way delivers nothing.
TEST(ByteStreamTest, AnEndDropsWhatIsOnItsWay) {
    auto stream = ByteStream::create();
    std::vector<std::string> heard;
    auto early = stream->listen([&](const QByteArray& b) { heard.push_back("early " + b.toStdString()); },
                                [&] { heard.push_back("early done"); });
    stream->add("lost");
    stream->close();
    stream->add("after");
    EXPECT_TRUE(stream->isClosed());
    EXPECT_EQ(stream->listenerCount(), 0u);
    auto late = stream->listen([&](const QByteArray& b) { heard.push_back("late " + b.toStdString()); },
                               [&] { heard.push_back("late done"); });
    ASSERT_TRUE(waitFor([&] { return heard.size() == 2; }));
    QTest::qWait(20);
    EXPECT_EQ(heard, (std::vector<std::string>{"early done", "late done"}));

    auto gone = ByteStream::create();
    int goneHeard = 0;
    auto sub = gone->listen([&](const QByteArray&) { ++goneHeard; });
    gone->add("x");
    gone.reset();
    auto after = ByteStream::create();
    bool afterHeard = false;
    auto afterSub = after->listen([&](const QByteArray&) { afterHeard = true; });
    after->add("y");
    ASSERT_TRUE(waitFor([&] { return afterHeard; }));
    EXPECT_EQ(goneHeard, 0);
}

// A listener that waits in a nested event loop (a modal dialog) does not
// lose or reorder what comes behind it.
TEST(ByteStreamTest, ANestedEventLoopInsideAListenerKeepsTheOrder) {
    auto stream = ByteStream::create();
    std::vector<std::string> heard;
    auto sub = stream->listen([&](const QByteArray& b) {
        heard.push_back(b.toStdString());
        if (b != "modal") return;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        heard.push_back("modal ends");
    });
    stream->add("modal");
    stream->add("behind");
    ASSERT_TRUE(waitFor([&] { return heard.size() == 3; }));
    stream->add("later");
    ASSERT_TRUE(waitFor([&] { return heard.size() == 4; }));
    // Behind the modal buffer: heard inside its wait (as a queued delivery
    // always was) or after it, never before it and never lost.
    EXPECT_EQ(heard.front(), "modal");
    EXPECT_EQ(heard.back(), "later");
    EXPECT_NE(std::find(heard.begin(), heard.end(), "behind"), heard.end());
}
