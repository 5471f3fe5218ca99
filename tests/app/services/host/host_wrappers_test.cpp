// The wrappers of "native_application_factory" and "background_activity_factory":
// what each sends, how each host answer (success, error, not implemented, no
// host at all) comes back, and what is logged.

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/main/startup_sequence.h"
#include "app/services/host/background_activity_util.h"
#include "app/services/host/native_application_util.h"
#include "tests/app/services/host/host_fixture.h"

namespace {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodReply;

// Turns each wrapper's outcome into text, so that one table can compare calls with different
// result types. A row scripts the host's reply, or unbinds the host, before runOp makes the call;
// sentBy then tells which channel and method the host should have recorded. The later tests look
// at the arguments instead: the map that init sends, the reason that begin sends, and the texts
// that the start-up step picks for the chosen language.
enum class Op { Init, Usage, MonitorSource, Exit, Begin, End };

// One wrapper call, its outcome as text.
QCoro::Task<QString> runOp(Op op) {
    auto failed = [](const std::string& e) { return "fail: " + QString::fromStdString(e); };
    // A call that succeeds without usable text becomes "none", which keeps it apart from a failed
    // call.
    auto usageText = [](const std::optional<QString>& u) { return u ? "usage: " + *u : QStringLiteral("none"); };
    switch (op) {
        case Op::Init: {
            auto r =
                co_await NativeApplicationUtil::init("smart recorder", "About Us", "update", "set up", "open", "exit");
            co_return r ? QStringLiteral("ok") : failed(r.error());
        }
        case Op::Usage: {
            auto r = co_await NativeApplicationUtil::getResourceUsage();
            co_return r ? usageText(r.value()) : failed(r.error());
        }
        case Op::MonitorSource: {
            // The first call returns the source and the second runs it. The temporary source lives
            // to the end of the full expression, so it is still there while the task is awaited.
            auto r = co_await NativeApplicationUtil::monitorUsageSource()();
            co_return r ? usageText(r.value()) : failed(r.error());
        }
        case Op::Exit: {
            auto r = co_await NativeApplicationUtil::exitApplication();
            co_return r ? QStringLiteral("ok") : failed(r.error());
        }
        case Op::Begin:
            // Begin and end hand back no outcome, so "done" says only that they completed; a host
            // failure shows in the log line alone.
            co_await BackgroundActivityUtil::beginBackgroundTask();
            co_return QStringLiteral("done");
        case Op::End:
            co_await BackgroundActivityUtil::endBackgroundTask();
            co_return QStringLiteral("done");
    }
    co_return QString();
}

struct Sent {
    const char* channel;
    const char* method;
};

// MonitorSource shares Usage's entry because the source must end in the same host call.
Sent sentBy(Op op) {
    switch (op) {
        case Op::Init:
            return {"native_application_factory", "init"};
        case Op::Usage:
        case Op::MonitorSource:
            return {"native_application_factory", "getResourceUsage"};
        case Op::Exit:
            return {"native_application_factory", "eventByExit"};
        case Op::Begin:
            return {"background_activity_factory", "beginBackgroundTask"};
        case Op::End:
            return {"background_activity_factory", "endBackgroundTask"};
    }
    return {};
}

// An empty reply unbinds the host, which is not the same as MethodReply::success(), where a host
// answers with null.
struct WrapperCase {
    const char* name;
    Op op;
    std::optional<MethodReply> reply;  // none: no host bound at all
    const char* outcome;
    const char* logLine;  // expected in the component's log ("" for none)
};

void PrintTo(const WrapperCase& c, std::ostream* os) { *os << c.name; }

// Must stay above the table: globals in one file are initialised in order, and the table copies
// this value.
const MethodReply kUsage = MethodReply::success("Memory: 154.32 MB | CPU: 3.75 %");

// The wrappers that return a result put method, code and message in the failure: error("ERROR",
// "counters gone") becomes "getResourceUsage: ERROR: counters gone". The background ones log only
// the message, so NATIVE_ERROR does not appear in its line. UsageNotText answers with the number
// 5: a success, but no text, hence "none".
const WrapperCase kWrapperCases[] = {
    {"InitSucceeds", Op::Init, MethodReply::success(true), "ok", "[INFO] nativeApplicationUtil: init, logPath: "},
    {"InitRefused", Op::Init, MethodReply::error("ERROR", "missing argument 'menuSettings'"),
     "fail: init: ERROR: missing argument 'menuSettings'", ""},
    {"InitWithoutHost", Op::Init, std::nullopt, "fail: init: NO_HOST: no host channel is bound", ""},
    {"UsageText", Op::Usage, kUsage, "usage: Memory: 154.32 MB | CPU: 3.75 %", ""},
    {"UsageNotText", Op::Usage, MethodReply::success(int32_t(5)), "none", ""},
    {"UsageNotImplemented", Op::Usage, MethodReply::notImplemented(), "fail: getResourceUsage: not implemented", ""},
    {"MonitorSourceText", Op::MonitorSource, kUsage, "usage: Memory: 154.32 MB | CPU: 3.75 %", ""},
    {"MonitorSourceFailure", Op::MonitorSource, MethodReply::error("ERROR", "counters gone"),
     "fail: getResourceUsage: ERROR: counters gone", ""},
    {"ExitSent", Op::Exit, MethodReply::success(), "ok", ""},
    {"ExitWithoutHost", Op::Exit, std::nullopt, "fail: eventByExit: NO_HOST: no host channel is bound", ""},
    {"BeginSucceeds", Op::Begin, MethodReply::success(), "done",
     "[INFO] BackgroundActivityUtil: Requested to begin background activity for: send file"},
    {"BeginNativeError", Op::Begin, MethodReply::error("NATIVE_ERROR", "no keep-awake service on the bus"), "done",
     "[ERROR] BackgroundActivityUtil: Failed to begin background task: 'no keep-awake service on the bus'."},
    {"BeginWithoutHost", Op::Begin, std::nullopt, "done",
     "[ERROR] BackgroundActivityUtil: Failed to begin background task: 'no host channel is bound'."},
    {"EndSucceeds", Op::End, MethodReply::success(), "done",
     "[INFO] BackgroundActivityUtil: Requested to end background activity."},
    {"EndNotImplemented", Op::End, MethodReply::notImplemented(), "done",
     "[ERROR] BackgroundActivityUtil: Failed to end background task: 'not implemented'."},
};

class WrapperTest : public HostFixture, public ::testing::WithParamInterface<WrapperCase> {};

TEST_P(WrapperTest, SendsItsCallAndReportsTheHostsAnswer) {
    const WrapperCase& c = GetParam();
    const Sent sent = sentBy(c.op);
    // The fixture has already bound a host, so a row without a reply has to unbind it. The host
    // object itself stays alive, and its empty call list shows that nothing was sent.
    if (c.reply)
        host->answer(sent.channel, sent.method, *c.reply);
    else
        HostChannel::bind(nullptr);

    EXPECT_EQ(await(runOp(c.op)), QString::fromUtf8(c.outcome));
    if (c.reply) {
        // Exactly one call also rules out a retry or an extra message.
        ASSERT_EQ(host->calls().size(), 1u);
        EXPECT_EQ(host->calls()[0].channel, sent.channel);
        EXPECT_EQ(host->calls()[0].method, sent.method);
    } else {
        EXPECT_TRUE(host->calls().empty());
    }
    // Matched as a part of the log, so the init row can stop before the path, which depends on the
    // test's folder.
    if (*c.logLine) {
        EXPECT_TRUE(logText().contains(c.logLine)) << logText().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WrapperTest, ::testing::ValuesIn(kWrapperCases),
                         [](const auto& info) { return std::string(info.param.name); });

class WrapperArgumentsTest : public HostFixture {};

TEST_F(WrapperArgumentsTest, InitCarriesTheLogSettingsAndTheSixTextsTheHostReads) {
    ASSERT_EQ(await(runOp(Op::Init)), "ok");
    // The whole map is compared, so a missing or an additional key fails as well. logEnable is
    // true because the fixture's flag file holds log_enable 1.
    const EncodableValue expected = EncodableMap{
        {"logPath", QDir(support()).filePath("logs").toStdString()},
        {"logEnable", true},
        {"applicationName", "smart recorder"},
        {"menuAbout", "About Us"},
        {"menuUpdate", "update"},
        {"menuSettings", "set up"},
        {"menuOpen", "open"},
        {"menuExit", "exit"},
        {"menuAboutCopyrightTip", NativeApplicationUtil::kCopyrightTip},
        // The interface's language, Chinese until start-up chooses.
        {"language", "zh"},
    };
    ASSERT_EQ(host->calls().size(), 1u);
    EXPECT_EQ(host->calls()[0].arguments, expected);

    // The switch is read anew: off in the flag file, off on the wire.
    write(path("database/flag.json"), "{\"log_enable\": 0}");
    // Runs without a reset in between, so a switch remembered from the first init would still send
    // true.
    ASSERT_EQ(await(runOp(Op::Init)), "ok");
    EXPECT_EQ(host->calls()[1].arguments.boolAt("logEnable"), false);
}

TEST_F(WrapperArgumentsTest, OnlyBeginCarriesAReason) {
    ASSERT_EQ(await(runOp(Op::Begin)), "done");
    ASSERT_EQ(await(runOp(Op::End)), "done");
    ASSERT_EQ(host->calls().size(), 2u);
    EXPECT_EQ(host->calls()[0].arguments, EncodableValue(EncodableMap{{"reason", "send file"}}));
    // End passes null, not an empty map.
    EXPECT_TRUE(host->calls()[1].arguments.isNull());
}

}  // namespace

namespace {

// The language is at once the stored preference, the value expected on the wire and the test's
// name suffix.
struct StartupTextsCase {
    const char* language;
    const char* applicationName;
    const char* menuOpen;
    const char* menuExit;
};

void PrintTo(const StartupTextsCase& c, std::ostream* os) { *os << c.language; }

class StartupStepTest : public HostFixture, public ::testing::WithParamInterface<StartupTextsCase> {};

TEST_P(StartupStepTest, TheStartupStepSendsTheTrayTextsAndTheUiLanguage) {
    ASSERT_TRUE(PrefUtil::initPref());
    // Stored before findLanguage runs, so that the preference and not the system's locale decides.
    PrefUtil::setValue<QString>("language", GetParam().language);
    // French matches neither case, so a fallback to the system's language could not pass
    // unnoticed.
    startup::findLanguage("fr_FR");
    const auto steps = StartupSequence::standardSteps();
    // Looked up by name, so the test does not depend on the step's place in the sequence.
    const auto step =
        std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.name == "nativeApplication"; });
    ASSERT_NE(step, steps.end());
    const auto result = await(step->run());
    ASSERT_TRUE(result && result->isOk());
    ASSERT_EQ(host->count("init"), 1);
    // Taking entry 0 relies on init being the first call that the host receives in this test.
    const EncodableValue& args = host->calls()[0].arguments;
    EXPECT_EQ(args.stringAt("applicationName"), GetParam().applicationName);
    EXPECT_EQ(args.stringAt("menuOpen"), GetParam().menuOpen);
    EXPECT_EQ(args.stringAt("menuExit"), GetParam().menuExit);
    // The host names its title glyphs in it, not in the system's (French here).
    EXPECT_EQ(args.stringAt("language"), GetParam().language);
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    QLocale::setDefault(QLocale::c());
}

INSTANTIATE_TEST_SUITE_P(Languages, StartupStepTest,
                         ::testing::Values(StartupTextsCase{"zh", "Corvane录音笔", "打开", "退出"},
                                           StartupTextsCase{"en", "smart recorder", "open", "exit"}),
                         [](const auto& info) { return std::string(info.param.language); });

}  // namespace
