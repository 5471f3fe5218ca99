// PolicyDialog's states against the cloud simulator's business service, the
// request without a session, the links, and the benefit comparison.

#include <QTextBrowser>

#include "app/components/account/equity_comparison_dialog.h"
#include "app/components/account/policy_dialog.h"
#include "app/utils/webbrowser_util.h"
#include "auth_fixture.h"

namespace auth_test {
namespace {

// Takes PolicyDialog through its loading, content and reload views by choosing what the simulator
// answers for the agreement path. Opening the dialog or clicking reload starts a request, so a
// test sets the reply first and then waits for the view to change. Link clicks end in the
// fixture's recording handler, where the addresses can be compared. The last test leaves the
// network out and checks EquityComparisonDialog, which shares the modal frame and the closing
// rules.
constexpr const char* kAgreement = "/vantic/v1/introduction/info/pc-service-agreement";

class RecordingHandler : public UrlHandler {
public:
    QStringList opened;
    // Returns true after recording, so the caller sees a successful launch. The second argument is
    // left untouched.
    bool open(const QString& url, QString*) override {
        opened << url;
        return true;
    }
};

class PolicyDialogTest : public AuthFixture {
protected:
    void SetUp() override {
        AuthFixture::SetUp();
        NativeUrlLauncher::setHandler(&handler);
        open("/settings");
    }
    void TearDown() override {
        // The handler is a member of the fixture, so the launcher has to drop its pointer before
        // the fixture is destroyed.
        NativeUrlLauncher::setHandler(nullptr);
        AuthFixture::TearDown();
    }
    // Looks the widget up afresh on each call, because the dialog can be gone after a click. The
    // result is null when no dialog is open or the open one holds no PolicyDialog.
    PolicyDialog* body() const {
        ModalDialog* d = dialog();
        return d ? d->findChild<PolicyDialog*>() : nullptr;
    }
    int agreementRequests() {
        int n = 0;
        for (const auto& r : sim().received())
            if (r.path == kAgreement) ++n;
        return n;
    }
    RecordingHandler handler;
};

TEST_F(PolicyDialogTest, LoadsTheTextWithoutTheSessionAndRendersNothingRemote) {
    // A session is present on purpose: the empty r.session checked below then shows that the
    // request leaves it out, not that there was none to send.
    UserInfo::instance().session = QStringLiteral("sess-still-signed-in-0123456789");
    UserInfo::instance().userId = QStringLiteral("1001");
    sim().setReply(
        "GET", kAgreement,
        {200,
         R"({"code":"000000","success":true,"desc":"ok","data":{"value":)"
         R"("<p>条款</p><img src='http://127.0.0.1:1/x.png'><a href='https://example.org/t'>t</a><a href=''>e</a>"}})"});
    PolicyDialog::open(root, "pc-service-agreement", "服务协议", true);
    ASSERT_NE(body(), nullptr);
    // The reply is handled by the event loop, which the wait below runs, so the view is still
    // loading here.
    EXPECT_EQ(body()->view(), PolicyDialog::View::loading);
    ASSERT_TRUE(QTest::qWaitFor([&] { return body()->view() == PolicyDialog::View::content; }, 10000));
    EXPECT_TRUE(body()->browser()->toPlainText().contains("条款"));
    // An invalid variant means the browser supplies no data for the image named in the text.
    EXPECT_FALSE(
        body()->browser()->loadResource(QTextDocument::ImageResource, QUrl("http://127.0.0.1:1/x.png")).isValid());
    // Without this flag the session check would pass unnoticed if no request had been made at all.
    bool sawRequest = false;
    for (const auto& r : sim().received())
        if (r.path == kAgreement) {
            sawRequest = true;
            EXPECT_EQ(r.session, "");
        }
    EXPECT_TRUE(sawRequest);

    // Emitting the signal stands in for a mouse click on the rendered link. The empty QUrl further
    // down plays the link with the empty href: it brings a toast, and the handler's list stays at
    // one entry.
    emit body()->browser()->anchorClicked(QUrl("https://example.org/t"));
    EXPECT_EQ(handler.opened, QStringList{"https://example.org/t"});
    emit body()->browser()->anchorClicked(QUrl());
    EXPECT_TRUE(toasts().contains("无效的URL"));
    EXPECT_EQ(handler.opened.size(), 1);
}

TEST_F(PolicyDialogTest, AFailedFetchOffersReloadWhichShowsTheText) {
    sim().setReply("GET", kAgreement, {500, R"({"code":"500","desc":"down"})"});
    PolicyDialog::open(root, "pc-service-agreement", "服务协议", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return body()->view() == PolicyDialog::View::reload; }, 10000));
    EXPECT_TRUE(body()->failure().has_value());
    EXPECT_FALSE(logLines("加载失败：").isEmpty());
    // The new reply has to be in place before the click, which starts the second request.
    sim().setReply("GET", kAgreement,
                   {200, R"({"code":"000000","success":true,"desc":"ok","data":{"value":"<p>第二次</p>"}})"});
    click(body()->reloadButton());
    EXPECT_EQ(body()->view(), PolicyDialog::View::loading);
    ASSERT_TRUE(QTest::qWaitFor([&] { return body()->view() == PolicyDialog::View::content; }, 10000));
    EXPECT_TRUE(body()->browser()->toPlainText().contains("第二次"));
}

TEST_F(PolicyDialogTest, WithoutANetworkTheIndicatorStaysAndTheCloseIconCloses) {
    probe.online = false;
    ModalDialog* d = PolicyDialog::open(root, "pc-privacy-agreement", "隐私协议", true);
    ASSERT_TRUE(waitToast("无网络，请检查网络后重试"));
    // Being offline keeps the loading view, unlike a failed fetch, which switches to reload.
    EXPECT_EQ(body()->view(), PolicyDialog::View::loading);
    EXPECT_EQ(agreementRequests(), 0);
    // A tap outside leaves it open.
    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3));
    flush();
    ASSERT_NE(dialog(), nullptr);
    click(body()->closeButton());
    flush();
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(PolicyDialogTest, AnAnswerAfterClosingChangesNothing) {
    sim().setReply("GET", kAgreement,
                   {200, R"({"code":"000000","success":true,"desc":"ok","data":{"value":"<p>late</p>"}})"});
    PolicyDialog::open(root, "pc-service-agreement", "服务协议", true);
    // Closes without waiting for the content view, so the answer can come when no dialog is left.
    // The pause below gives it time to arrive.
    click(body()->closeButton());
    flush();
    settle(500);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(logLines("加载失败").isEmpty());
}

TEST_F(PolicyDialogTest, TheBenefitComparisonShowsItsPictureAndCloses) {
    ModalDialog* d = EquityComparisonDialog::show();
    ASSERT_NE(d, nullptr);
    // This local hides the fixture's body(), which searches for a PolicyDialog and would return
    // null for this dialog.
    auto body = d->findChild<EquityComparisonDialog*>();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->width(), EquityComparisonDialog::kWidth);
    EXPECT_NE(body->findChild<QWidget*>("benefitPicture"), nullptr);
    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3));
    flush();
    ASSERT_NE(dialog(), nullptr);
    click(body->closeButton());
    flush();
    EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace auth_test
