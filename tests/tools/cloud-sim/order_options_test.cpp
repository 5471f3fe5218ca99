// The command line's fault and order-script forms: what each valid form sets
// (defaults where a part is left out) and the reason given for each bad one.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>

#include "tools/cloud-sim/order_options.h"

using namespace cloudsim;

TEST(OrderOptions, ReadsFaults) {
    // A value fills only the field its kind uses: refuse sets code, slow sets delayMs, throttle
    // sets bytesPerSecond. The other columns hold the defaults of 100001, 2000 ms and 1 << 20
    // bytes, and times is -1 when TIMES is left out. An empty value keeps the default and still
    // lets TIMES follow, so "authorization:500::3" sets only times to 3.
    const struct {
        const char* text;
        OrderStep step;
        FaultKind kind;
        std::string code;
        int delayMs;
        std::size_t bytesPerSecond;
        int times;
    } cases[] = {
        {"upload:throttle:65536:2", OrderStep::upload, FaultKind::throttle, "100001", 2000, 65536, 2},
        {"create:refuse:300001", OrderStep::create, FaultKind::refuse, "300001", 2000, 1 << 20, -1},
        {"result:slow", OrderStep::result, FaultKind::slow, "100001", 2000, 1 << 20, -1},
        {"result:slow:150", OrderStep::result, FaultKind::slow, "100001", 150, 1 << 20, -1},
        {"authorization:500::3", OrderStep::authorization, FaultKind::http500, "100001", 2000, 1 << 20, 3},
        {"callback:drop", OrderStep::callback, FaultKind::drop, "100001", 2000, 1 << 20, -1},
        {"upload:silent:", OrderStep::upload, FaultKind::silent, "100001", 2000, 1 << 20, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto option = parseFaultOption(c.text, error);
        // Stops this test before the option is read through below, and prints the parser's reason.
        ASSERT_TRUE(option) << error;
        EXPECT_EQ(option->step, c.step);
        EXPECT_EQ(option->fault.kind, c.kind);
        EXPECT_EQ(option->fault.code, c.code);
        EXPECT_EQ(option->fault.delayMs, c.delayMs);
        EXPECT_EQ(option->fault.bytesPerSecond, c.bytesPerSecond);
        EXPECT_EQ(option->times, c.times);
    }
}

TEST(OrderOptions, RefusesBadFaultsWithTheReason) {
    // Too few and too many fields share one message: "upload" has one field, "upload:drop::1:9"
    // has five. The rows that test TIMES leave the value empty, because drop would otherwise be
    // refused for having a value first.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"upload", "a fault is STEP:KIND[:VALUE[:TIMES]]"},
        {"upload:drop::1:9", "a fault is STEP:KIND[:VALUE[:TIMES]]"},
        {"melt:drop", "no step \"melt\" (authorization, upload, callback, create, result)"},
        {"upload:melt", "no fault \"melt\" (refuse, 500, drop, slow, throttle, silent)"},
        {"upload:none", "no fault \"none\" (refuse, 500, drop, slow, throttle, silent)"},
        {"upload:drop:5", "the fault \"drop\" takes no value"},
        {"result:slow:abc", "\"abc\" is not a valid value for \"slow\""},
        {"result:slow:-5", "\"-5\" is not a valid value for \"slow\""},
        {"upload:throttle:0", "\"0\" is not a valid value for \"throttle\""},
        {"create:refuse:12a", "\"12a\" is not a valid value for \"refuse\""},
        {"upload:drop::0", "TIMES must be a whole number above 0, not \"0\""},
        {"upload:drop::x", "TIMES must be a whole number above 0, not \"x\""},
    };
    for (const auto& c : cases) {
        // A new string for each row, so that a reason left by an earlier row cannot pass for this
        // one's.
        std::string error;
        EXPECT_FALSE(parseFaultOption(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// GoogleTest builds a new fixture for each test, so every test writes into its own empty folder.
class OrderScriptOptions : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = m_dir.filePath(QString::fromStdString(name)).toStdString();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. The text is therefore on disk before a parser opens the path.
        std::ofstream(path) << text;
        return path;
    }
    // The folder and its files go when the fixture does, so a path from file() is good only within
    // its test.
    QTemporaryDir m_dir;
};

TEST_F(OrderScriptOptions, ReadsScriptsAndTheirResultFiles) {
    const std::string transcript = file("t.json", R"({"datalist":[{"startTime":0,"content":"hi"}]})");
    const std::string translation = file("l.json", R"({"datalist":[]})");
    std::string error;
    // One script, split at commas, sets four things at once. The two poll counts differ, 2 and 1,
    // so a parser that mixed them up would be caught.
    const auto full = parseOrderScript(
        "ready-after=2,transcript=" + transcript + ",translation=" + translation + ",translation-after=1", error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(full->readyAfterPolls, 2);
    EXPECT_EQ(full->translationAfterPolls, 1);
    EXPECT_FALSE(full->neverReady);
    // The expected text has startTime before content, as in the file, so this also checks that the
    // keys keep their order instead of being sorted.
    EXPECT_EQ(full->transcript.dump(), R"({"datalist":[{"startTime":0,"content":"hi"}]})");
    ASSERT_TRUE(full->translation);
    EXPECT_EQ(full->translation->dump(), R"({"datalist":[]})");

    const auto never = parseOrderScript("never", error);
    ASSERT_TRUE(never) << error;
    EXPECT_TRUE(never->neverReady);
    // A script that names no translation file leaves the translation unset, which differs from the
    // empty list read above.
    EXPECT_FALSE(never->translation);
    const auto failing = parseOrderScript("fail=300002", error);
    ASSERT_TRUE(failing) << error;
    EXPECT_EQ(failing->failCode, "300002");
}

TEST_F(OrderScriptOptions, RefusesBadScriptsWithTheReason) {
    const std::string notJson = file("bad.json", "{not json");
    // This path is only named and never written, so opening it must fail.
    const std::string missing = m_dir.filePath("missing.json").toStdString();
    // The shared end of the message for an entry that fits no form. The whole entry is quoted
    // before it, as in "never=1", not just the key.
    const std::string forms =
        "is not one of ready-after=N, never, fail=CODE, transcript=FILE, translation=FILE, translation-after=N";
    // Bad poll counts and bad files have messages of their own; every other misfit gets the list
    // of forms. One bad entry refuses the whole script, even after a good one as in
    // "never,translation-after=x". An empty script counts as one empty entry.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"ready-after=", "\"\" is not a number of polls"},
        {"ready-after=-1", "\"-1\" is not a number of polls"},
        {"never,translation-after=x", "\"x\" is not a number of polls"},
        {"transcript=" + missing, "cannot read " + missing},
        {"transcript=" + notJson, notJson + " is not JSON"},
        {"never=1", "\"never=1\" " + forms},
        {"fail=", "\"fail=\" " + forms},
        {"fail=abc", "\"fail=abc\" " + forms},
        {"transcript=", "\"transcript=\" " + forms},
        {"speed=3", "\"speed=3\" " + forms},
        {"", "\"\" " + forms},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseOrderScript(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}
