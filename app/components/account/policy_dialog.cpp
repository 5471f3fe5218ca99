/*
 * Shows an agreement text in a dialog body that switches between three stacked pages: a spinner,
 * the text and a reload area. The constructor builds the pages and starts fetch(), a coroutine
 * that checks the network, asks BusinessApi for the text and stores the outcome. That outcome
 * lives in m_loading and m_failure; view() derives the page from them and showState() applies it,
 * so a change to either needs a showState() call after it. Both open() and show() place the body
 * in a ModalDialog on an overlay layer.
 */
#include "app/components/account/policy_dialog.h"

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/api/business_api.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/modal_dialog.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/components/toast_util.h"
#include "app/config/theme_util.h"
#include "app/framework/clock.h"
#include "app/framework/task.h"
#include "app/utils/log_util.h"
#include "app/utils/network_util.h"
#include "app/utils/webbrowser_util.h"

namespace {

// A circular progress indicator: an arc turning on the component's clock.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent), m_timer(fw::Clock::instance().createTimer()) {
        setFixedSize(36, 36);
        // Each tick adds 30 degrees, so 12 ticks make a full turn and the modulo brings 330 + 30
        // back to 0.
        m_timer->start(50, true, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(ThemeUtil::getColor(ThemeColor::auth_page_blue), 3.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign
        // therefore turns the arc clockwise, and 270 * 16 leaves a quarter of the circle open. The
        // 3 pixel inset leaves room for half of the 3.5 pixel pen on each side.
        p.drawArc(rect().adjusted(3, 3, -3, -3), -m_angle * 16, 270 * 16);
    }

private:
    std::unique_ptr<fw::ClockTimer> m_timer;
    int m_angle = 0;
};

// Prefers the overlay layer around the context and falls back to the root layer, both for a null
// context and for one that has no layer. The result can still be null, which open() checks.
OverlayLayer* layerFor(QWidget* context) {
    if (context)
        if (OverlayLayer* layer = OverlayLayer::of(context)) return layer;
    return OverlayLayer::rootLayer();
}

}  // namespace

QVariant OfflineTextBrowser::loadResource(int, const QUrl&) { return {}; }

PolicyDialog::PolicyDialog(QString agreementKey, QString title, bool isAuthPage, QWidget* parent)
    : QWidget(parent), m_key(std::move(agreementKey)), m_isAuthPage(isAuthPage) {
    setObjectName("policyDialog");
    setFixedSize(kBodySize);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(0);
    auto heading = new QLabel(title, this);
    heading->setObjectName("policyTitle");
    heading->setFont(ComponentStyle::appFont(18, QFont::Bold));
    column->addWidget(heading);
    column->addSpacing(12);

    auto body = new QWidget(this);
    // The order of the addWidget() calls below sets the page numbers that showState() uses: 0
    // spinner, 1 text, 2 reload. A page added between them would shift those numbers.
    m_stack = new QStackedLayout(body);
    auto spinnerArea = new QWidget(body);
    auto spinnerLayout = new QVBoxLayout(spinnerArea);
    m_spinner = new Spinner(spinnerArea);
    m_spinner->setObjectName("policySpinner");
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerArea);

    m_browser = new OfflineTextBrowser(body);
    m_browser->setObjectName("policyText");
    // A Tab stop, so that the keys scroll it: a reader hears what it holds.
    m_browser->setAccessibleName(title);
    // With link opening off, a click does not make the browser navigate away from the text; it
    // still emits anchorClicked, which onLink() handles.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    m_browser->setFrameShape(QFrame::NoFrame);
    m_browser->setFont(ComponentStyle::appFont(14));
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { onLink(url); });
    m_stack->addWidget(m_browser);

    m_reloadArea = new QWidget(body);
    auto reloadColumn = new QVBoxLayout(m_reloadArea);
    reloadColumn->addStretch();
    auto failed = new QLabel(QStringLiteral("加载失败。请重新尝试。"), m_reloadArea);
    failed->setFont(ComponentStyle::appFont(14));
    reloadColumn->addWidget(failed, 0, Qt::AlignHCenter);
    reloadColumn->addSpacing(10);
    CorvaneElevatedButton::Options look;
    look.type = CorvaneElevatedButtonType::primary;
    look.backgroundColor = ThemeUtil::getColor(ThemeColor::feedback_dialog_sure_btn_bg);
    auto button = new CorvaneElevatedButton(
        QStringLiteral("重新加载"), [this] { reload(); }, look, m_reloadArea);
    button->setObjectName("policyReload");
    m_reload = button;
    reloadColumn->addWidget(button, 0, Qt::AlignHCenter);
    reloadColumn->addStretch();
    m_stack->addWidget(m_reloadArea);
    column->addWidget(body, 1);

    m_close = new HoverCloseButton([this] { ModalDialog::closeFrom(this, false); }, this);
    m_close->setObjectName("closeIcon");
    m_close->setFixedSize(16, 16);
    m_close->move(width() - 16 - 16, 16);
    m_close->raise();

    // Comes after all pages exist: fetch() works on m_stack and m_browser, and a QCoro task starts
    // running as soon as it is called.
    showState();
    fw::startTask(fetch(), kTag);
}

// Loading is tested first, so a failure counts only once no fetch is pending. With neither set,
// the text page is shown.
PolicyDialog::View PolicyDialog::view() const {
    if (m_loading) return View::loading;
    if (!m_failure) return View::content;
    return View::reload;
}

void PolicyDialog::showState() {
    switch (view()) {
        case View::loading:
            m_stack->setCurrentIndex(0);
            break;
        case View::content:
            m_stack->setCurrentIndex(1);
            break;
        case View::reload:
            m_stack->setCurrentIndex(2);
            break;
    }
}

// Does nothing while m_loading is set, so two fetches do not run side by side. The old failure
// must be cleared here, because a successful fetch() does not reset it and view() would go on
// answering reload.
void PolicyDialog::reload() {
    if (m_loading) return;
    m_failure.reset();
    m_loading = true;
    showState();
    fw::startTask(fetch(), kTag);
}

// The dialog can be destroyed while a co_await is pending, so the guard is tested after each wait
// before any member is touched.
QCoro::Task<void> PolicyDialog::fetch() {
    fw::LifeGuard guard(this);
    const bool online = co_await NetworkUtil::isNetworkAvailable();
    if (!guard) co_return;
    if (!online) {
        // The indicator stays until the user closes the dialog.
        ToastUtil::showWarning(QStringLiteral("无网络，请检查网络后重试"));
        // m_loading is still true on this path, so view() keeps answering loading and reload()
        // returns at once.
        co_return;
    }
    const auto reply = co_await BusinessApi::getAgreement(m_key, m_isAuthPage);
    if (!reply) {
        const QString error = QString::fromStdString(reply.error());
        // Logging may come before the guard test because it uses just the local error and the
        // static kTag, nothing of the dialog object.
        LogUtil::info(kTag, QStringLiteral("加载失败：") + error);
        if (!guard) co_return;
        m_failure = error;
        m_loading = false;
        showState();
        co_return;
    }
    if (!guard) co_return;
    // The text is put into the browser before the page is switched, so the text page appears
    // already filled.
    m_content = reply.value().value;
    m_browser->setHtml(m_content);
    m_loading = false;
    showState();
}

void PolicyDialog::onLink(const QUrl& url) {
    const QString target = url.toString();
    // Whitespace counts as empty for this test, but a link that passes it is handed on untrimmed.
    if (target.trimmed().isEmpty()) {
        ToastUtil::showWarning(QStringLiteral("无效的URL"));
        return;
    }
    NativeUrlLauncher::openUrlonDefaultBrowser(target);
}

ModalDialog* PolicyDialog::open(QWidget* context, QString agreementKey, QString title, bool isAuthPage) {
    // The layer is looked up before the body is made, since constructing a PolicyDialog already
    // starts a fetch. Without a layer nothing is built.
    OverlayLayer* layer = layerFor(context);
    if (!layer) return nullptr;
    auto body = new PolicyDialog(std::move(agreementKey), std::move(title), isAuthPage);
    return ModalDialog::show(layer, body, DialogLook{.radius = 9});
}

QCoro::Task<void> PolicyDialog::show(QWidget* context, QString agreementKey, QString title, bool isAuthPage) {
    ModalDialog* dialog = open(context, std::move(agreementKey), std::move(title), isAuthPage);
    co_await ModalDialog::resultOf(dialog);
}

#include "moc_policy_dialog.cpp"
