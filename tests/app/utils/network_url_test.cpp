/*
 * Checks which addresses are handed to a browser and how reachability is decided, with test
 * doubles standing in for the system. The recording handler keeps each address it is given, so a
 * refusal shows as an empty list. The fake probe answers pings later through the event loop, which
 * the reachability test runs until its coroutine has stored a result.
 */
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/utils/network_util.h"
#include "app/utils/webbrowser_util.h"

namespace {

class RecordingHandler : public UrlHandler {
public:
    bool open(const QString& url, QString* error) override {
        opened << url;
        if (fail && error) *error = "no handler";
        return !fail;
    }
    QStringList opened;
    bool fail = false;
};

struct UrlCase {
    const char* address;
    bool accepted;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.address; }

class UrlOpenerTest : public ::testing::TestWithParam<UrlCase> {
protected:
    void SetUp() override { NativeUrlLauncher::setHandler(&m_handler); }
    // The pointer leads into this fixture, so it is withdrawn before m_handler is destroyed.
    void TearDown() override { NativeUrlLauncher::setHandler(nullptr); }
    RecordingHandler m_handler;
};

TEST_P(UrlOpenerTest, OnlyHttpAndHttpsAreHandedOverWhole) {
    EXPECT_EQ(NativeUrlLauncher::openUrlonDefaultBrowser(GetParam().address), GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_EQ(m_handler.opened, QStringList{GetParam().address});
    } else {
        EXPECT_TRUE(m_handler.opened.isEmpty());
    }
}

// The scheme is compared without regard to case, and an accepted address arrives as written,
// capitals and query included. An address without a scheme or with a space in its host never
// reaches the handler.
INSTANTIATE_TEST_SUITE_P(
    Addresses, UrlOpenerTest,
    ::testing::Values(UrlCase{"https://example.com/a?b=1&c=2", true}, UrlCase{"HTTPS://EXAMPLE.COM", true},
                      UrlCase{"http://127.0.0.1:8080/", true}, UrlCase{"ftp://example.com/file", false},
                      UrlCase{"mailto:someone@example.com", false}, UrlCase{"file:///etc/passwd", false},
                      UrlCase{"javascript:alert(1)", false}, UrlCase{"example.com", false}, UrlCase{"", false},
                      UrlCase{"-–help", false}, UrlCase{"http://exa mple.com", false}));

TEST(UrlOpenerFailureTest, AHandlerThatFailsAnswersFalse) {
    RecordingHandler handler;
    handler.fail = true;
    NativeUrlLauncher::setHandler(&handler);
    EXPECT_FALSE(NativeUrlLauncher::openUrlonDefaultBrowser("https://example.com"));
    NativeUrlLauncher::setHandler(nullptr);
}

// Pings answer on the event loop after a delay, as child processes do.
class FakeProbe : public ReachabilityProbe {
public:
    bool hasActiveNetworkInterface() override { return active; }
    void quickPing(const QString& host, std::function<void(bool)> done) override {
        pinged << host;
        const auto [ok, delay] = answers.value(host, {false, 0});
        // Even a zero delay goes through the event loop, so done never runs inside quickPing. The
        // init-capture copies ok because C++17 does not let a lambda capture a structured binding
        // directly.
        QTimer::singleShot(delay, qApp, [done, ok = ok] { done(ok); });
    }
    bool active = true;
    QMap<QString, std::pair<bool, int>> answers;
    QStringList pinged;
};

struct ReachCase {
    const char* name;
    bool active;
    std::pair<bool, int> first, second;
    bool expected;
    int expectedPings;
};

void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

class ReachabilityTest : public ::testing::TestWithParam<ReachCase> {};

// (A braced list inside a coroutine trips this compiler, so the hosts come in.)
QCoro::Task<void> check(ReachabilityProbe& probe, QStringList hosts, std::optional<bool>& result) {
    // probe and result are references, so both must outlive the coroutine. While result is empty,
    // the waiting test knows that no answer has come.
    result = co_await NetworkUtil::isNetworkAvailable(probe, hosts);
}

TEST_P(ReachabilityTest, AnswersFromInterfacesAndPings) {
    const auto& c = GetParam();
    FakeProbe probe;
    probe.active = c.active;
    probe.answers = {{"one", c.first}, {"two", c.second}};
    std::optional<bool> result;
    auto task = check(probe, QStringList{"one", "two"}, result);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
    EXPECT_EQ(*result, c.expected);
    // Both hosts are asked even when one of them answers yes, and neither when no interface is
    // active.
    EXPECT_EQ(probe.pinged.size(), c.expectedPings);
}

// One success is enough in either order: in the third case the no at 0 ms must not decide before
// the yes at 50 ms. A negative result needs both answers, here at 10 and 30 ms.
INSTANTIATE_TEST_SUITE_P(Cases, ReachabilityTest,
                         ::testing::Values(ReachCase{"no interface", false, {true, 0}, {true, 0}, false, 0},
                                           ReachCase{"first down second up", true, {false, 0}, {true, 20}, true, 2},
                                           ReachCase{"first slow but up", true, {true, 50}, {false, 0}, true, 2},
                                           ReachCase{"both down", true, {false, 10}, {false, 30}, false, 2}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the spaces are replaced.
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

TEST(NetworkTypeTest, AdapterDescriptions) {
    // Case and surrounding spaces do not matter, and a description without a wireless word, even
    // an empty one, counts as wired.
    EXPECT_EQ(NetworkUtil::networkTypeFrom("Intel(R) Wi-Fi 6 AX201"), "wireless");
    EXPECT_EQ(NetworkUtil::networkTypeFrom("  WIRELESS wlp2s0 "), "wireless");
    EXPECT_EQ(NetworkUtil::networkTypeFrom("Realtek PCIe GbE"), "wired");
    EXPECT_EQ(NetworkUtil::networkTypeFrom(""), "wired");
    // The real adapter differs between machines, so only the set of possible answers is checked.
    const QString real = NetworkUtil::getNetworkType();
    EXPECT_TRUE(real == "wireless" || real == "wired" || real == "unknown") << real.toStdString();
}

}  // namespace
