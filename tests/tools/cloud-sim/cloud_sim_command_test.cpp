// The cloud-sim command as people run it: its fault and order-script options
// take effect on the offline order flow that the application's own service
// clients run against the process, and a bad option ends it with the reason.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/api/business_api.h"
#include "app/api/http_util.h"
#include "app/api/kiv_api.h"
#include "app/api/service_settings.h"
#include "app/packages/lib_account_api/user_info.h"
#include "tests/support/await_task.h"

namespace {

// Each test calls start() first: it launches the simulator and sets up the process-wide settings,
// user and HTTP singletons that the service clients read. upload() then yields the object id that
// order() needs, and a failed step leaves its name and code in m_code.
class CloudSimCommand : public ::testing::Test {
protected:
    void TearDown() override {
        UserInfo::instance().clear();
        UserInfo::instance().phone.reset();
        // A test that never called start(), or whose process has already ended, has nothing to
        // terminate.
        if (m_sim.state() != QProcess::NotRunning) {
            m_sim.terminate();
            m_sim.waitForFinished(5000);
        }
    }
    // Starts the command with options and points the application at it.
    void start(QStringList options) {
        const QString config = m_dir.filePath("services.json");
        m_sim.setProgram(QStringLiteral(CLOUD_SIM_PROGRAM));
        m_sim.setArguments(options << "--config-out" << config);
        m_sim.start();
        ASSERT_TRUE(m_sim.waitForStarted(5000));
        // The configuration file appearing is the sign that the simulator is up, so the reload
        // below must come after this wait. Only existence is checked here; the loadError check
        // catches a file that did not load.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(config); }, 10000))
            << m_sim.readAllStandardError().toStdString();
        qputenv("SONVALE_CONFIG", config.toUtf8());
        ServiceSettings::reload();
        ASSERT_TRUE(ServiceSettings::current().loadError.isEmpty());
        UserInfo::instance().session = "sess-0123456789abcdef0123456789";
        UserInfo::instance().userId = "1000001";
        UserInfo::instance().phone = "13800000000";
        // HttpUtil is one object for the whole process, so sources and timeouts set earlier in it
        // are replaced before the first request.
        HttpUtil::instance().sources() = HttpUtil::defaultSources();
        HttpUtil::instance().setTimeouts({});
        QFile audio(m_dir.filePath("a.wav"));
        ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
        // Seven bytes, the size that upload() and order() state as 7. The QFile closes when
        // start() returns, which flushes them to disk before upload() measures the file.
        audio.write("RIFFabc");
    }
    // Grant, upload and callback of the audio file; the object id, or empty
    // when a step failed (its code in m_code).
    QString upload() {
        const QString path = m_dir.filePath("a.wav");
        const auto grant = awaitTask(BusinessApi::getAuthorization({QFileInfo(path).size(), "4", "a.wav"}));
        // The checks go from outside in: a reply arrived, it reports success, it carries data. The
        // dereference below relies on all three.
        if (!grant || !grant.value().isSuccess() || !grant.value().data) return fail(grant, "grant");
        const AuthorizationResponse& g = *grant.value().data;
        const auto stored = awaitTask(KivApi::uploadFile(path, KivApi::grantFields(g), g.url, KivApi::grantQuery(g)));
        if (!stored || !stored.value().isSuccess() || !stored.value().data) return fail(stored, "upload");
        UploadCallbackRequest callback;
        callback.cloudFileDTOS.push_back({"a.wav", stored.value().data->objectId, "1", 7, 1000});
        const auto registered = awaitTask(BusinessApi::uploadCallback(callback));
        // No data check here, since nothing is read from this reply but its success.
        if (!registered || !registered.value().isSuccess()) return fail(registered, "callback");
        return stored.value().data->objectId;
    }
    // Gives an empty id when no reply or no order body came; unlike upload(), it leaves m_code as
    // it was.
    QString order(const QString& objectId) {
        OrderCreateRequest order;
        order.files.push_back({"a.wav", 7, 1000, objectId});
        const auto created = awaitTask(BusinessApi::createIstOrder(order));
        if (!created || !created.value().biz) return {};
        return created.value().biz->orderId;
    }
    // A template because each step's reply has its own type. Without a reply the code is the
    // task's error text; otherwise it is the service's code. The empty string returned lets
    // upload() end with it directly.
    template <typename R>
    QString fail(const R& reply, const QString& step) {
        m_code = step + ": " + (reply ? reply.value().code : QString::fromStdString(reply.error()));
        return {};
    }

    // Declared before m_sim and so destroyed after it: the folder outlasts the process that uses
    // it.
    QTemporaryDir m_dir;
    QProcess m_sim;
    QString m_code;
};

}  // namespace

TEST_F(CloudSimCommand, FaultOptionsSpoilTheirStepAsOftenAsGiven) {
    // The trailing 1 limits the refusal to one grant. The first upload() stops there, so the
    // callback fault is first met by the second.
    start({"--fault", "authorization:refuse:300001:1", "--fault", "callback:500"});
    EXPECT_TRUE(upload().isEmpty());
    EXPECT_EQ(m_code, "grant: 300001");
    EXPECT_TRUE(upload().isEmpty()) << "the refusal was for one request only";
    EXPECT_TRUE(m_code.startsWith("callback: ")) << m_code.toStdString();
    EXPECT_FALSE(m_code.contains("300001"));
}

TEST_F(CloudSimCommand, OrderScriptsAnswerTheirOrdersInTurn) {
    const QString transcript = m_dir.filePath("t.json");
    QFile file(transcript);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"datalist":[{"startTime":0,"endTime":1,"content":"hi","si":1}]})");
    file.close();
    // The transcript must be on disk by now, as the command exits when it cannot read one.
    start({"--order", "fail=300002", "--default-order", "ready-after=1,transcript=" + transcript});
    const QString objectId = upload();
    ASSERT_FALSE(objectId.isEmpty()) << m_code.toStdString();
    // Declarators are evaluated left to right, so `first` takes the --order script and `second`
    // falls to the default.
    const QString first = order(objectId), second = order(objectId);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    const auto failed = awaitTask(BusinessApi::getIstOrderResult(first));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed.value().code, "300002");
    // With ready-after=1 the first poll answers 300008 and the second 000000 with the transcript.
    const QStringList expected{"300008", "000000"};
    for (const QString& code : expected) {
        const auto polled = awaitTask(BusinessApi::getIstOrderResult(second));
        ASSERT_TRUE(polled);
        EXPECT_EQ(polled.value().code, code);
        if (code == "000000") {
            ASSERT_TRUE(polled.value().biz && polled.value().biz->transcriptResult);
            // Compared as text, so key order counts: startTime must still precede content, as in
            // the file.
            EXPECT_EQ(polled.value().biz->transcriptResult->dump(),
                      R"({"datalist":[{"startTime":0,"endTime":1,"content":"hi","si":1}]})");
        }
    }
}

TEST_F(CloudSimCommand, ABadOptionEndsItWithTheReason) {
    const struct {
        QStringList options;
        const char* reason;
    } cases[] = {
        {{"--fault", "upload:melt"}, "cloud-sim: no fault \"melt\""},
        {{"--order", "ready-after=x"}, "cloud-sim: \"x\" is not a number of polls"},
        {{"--default-order", "transcript=/nonexistent/t.json"}, "cloud-sim: cannot read /nonexistent/t.json"},
        {{"--fault"}, "cloud-sim: unknown option or missing value: --fault"},
        {{"--bogus"}, "cloud-sim: unknown option or missing value: --bogus"},
    };
    for (const auto& c : cases) {
        QProcess sim;
        sim.start(QStringLiteral(CLOUD_SIM_PROGRAM), c.options);
        ASSERT_TRUE(sim.waitForFinished(10000)) << c.reason;
        EXPECT_EQ(sim.exitCode(), 2) << c.reason;
        const QString error = QString::fromUtf8(sim.readAllStandardError());
        // The reason has to open the output; the usage text may stand anywhere in it.
        EXPECT_TRUE(error.startsWith(c.reason)) << error.toStdString();
        EXPECT_TRUE(error.contains("usage: cloud-sim")) << error.toStdString();
    }
}
