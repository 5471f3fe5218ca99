#include "app/main/app_main.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

#include "app/api/report/log_report_utils.h"
#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/config/theme_util.h"
#include "app/constants/routes.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/framework/wait_work.h"
#include "app/l10n/app_localizations.h"
#include "app/main/startup_sequence.h"
#include "app/main/upward_calls.h"
#include "app/models/quarn/image/empty_database_image.h"
#include "app/models/quarn/quarn_util.h"
#include "app/pages/auth/auth_page.h"
#include "app/preferences/pref_util.h"
#include "app/router/app_pages.h"
#include "app/router/route_view.h"
#include "app/store/store.h"
#include "app/utils/file_util.h"
#include "app/utils/http_guard.h"
#include "app/utils/log_util.h"

namespace {

// Runs the work kept for after the first frame once the root's window paints.
// The host shows its window on a task of its own after firstFrameDrawn, so a
// zero timer set at that call fired before the show, and that work held the
// window back. The root itself may be covered by its pages and never get a
// paint of its own, so any widget of its window counts.
class FirstPaintWatch : public QObject {
public:
    explicit FirstPaintWatch(QWidget* root) : QObject(root), m_root(root) {
        qApp->installEventFilter(this);
        QTimer::singleShot(AppMain::kPostFrameFallbackMs, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType() &&
            static_cast<QWidget*>(object)->window() == m_root->window())
            fire();
        return false;
    }

private:
    void fire() {
        if (m_fired) return;
        m_fired = true;
        qApp->removeEventFilter(this);
        // A turn later, once the painted frame has gone to the display.
        QTimer::singleShot(0, m_root, [] { startup::runPostFrameCallbacks(); });
        deleteLater();
    }

    QWidget* m_root;
    bool m_fired = false;
};

}  // namespace

void AppMain::start(QWidget* root, std::function<void()> firstFrameDrawn) {
    // The database step's file work (a first start writes the file) runs
    // beside the steps before it; the support folder is the one the
    // preferences step stores as "supportPath".
    QuarnUtil::openInBackground(FileUtil::supportDir(), quarn::emptyDatabaseImage());
    // The database step waits for that work on the UI thread; the sign-in
    // screen's fonts (the first screen unless a stored session signs in)
    // are made in that wait instead of as the screen is built, each once
    // the pooled font warm-up has let go of Qt's font database.
    for (auto& piece : AuthPage::fontPreparation()) fw::addWaitWork(std::move(piece), ComponentStyle::fontsWarmedUp);
    start(root, std::move(firstFrameDrawn), StartupSequence::standardSteps());
}

void AppMain::start(QWidget* root, std::function<void()> firstFrameDrawn, std::vector<StartupStep> steps) {
    // While the steps run; the first page is the first to need fonts.
    ComponentStyle::warmUpFonts();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { LogUtil::flush(); });
    upward_calls::install(root);
    run(QPointer<QWidget>(root), std::move(firstFrameDrawn), std::move(steps));
}

void AppMain::shutdown() {
    // An end before the first frame still stores what the start changed.
    PrefUtil::releaseWrites();
    PrefUtil::flush();
    // Requests still waiting end now, while what their callers use is alive.
    InFlight::abortAll();
    // A report sent just before exit (a setting, a sign-out) gets a moment to
    // reach the service; a silent one must not hold the exit for long.
    if (!LogReportUtils::waitForReports(kReportDrainMs)) LogUtil::info("main", "exit with a usage report unsent");
    // Nothing may call up into a page or a window that is about to go.
    upward_calls::clear();
    LogUtil::dispose();
}

QCoro::Task<void> AppMain::run(QPointer<QWidget> root, std::function<void()> firstFrameDrawn,
                               std::vector<StartupStep> steps) {
    StartupSequence sequence(std::move(steps));
    const auto started = co_await sequence.run();
    if (!root) co_return;
    if (!started) {
        failStartup(root, QString::fromStdString(started.error()));
        co_return;
    }
    auto& registry = fw::Registry::instance();
    registry.putPermanent(std::make_unique<ScaleController>());
    registry.putPermanent(std::make_unique<SessionEventBus>());

    // The window does not wait for a slow account service: after
    // kFirstRouteWaitMs it opens at sign-in, and a stored session that the
    // service confirms later still signs in.
    std::function<void(QString)> later = [](QString route) {
        if (route != route::home) return;
        auto& router = fw::Router::instance();
        const QString current = router.currentName();
        if (current != route::auth && current != route::registration) return;
        router.replaceAll(route);
        LogUtil::info("main", "signed in automatically, now at " + route);
    };
    const QString initialRoute = co_await startup::initialRouteWithin(kFirstRouteWaitMs, std::move(later));
    if (!root) co_return;
    buildRoot(root);
    fw::Router::instance().replaceAll(initialRoute);
    fw::dropWaitWork();
    LogUtil::info("main", "started at " + initialRoute);
    if (firstFrameDrawn) firstFrameDrawn();
    new FirstPaintWatch(root);
}

void AppMain::buildRoot(QWidget* root) {
    // The routes' frames and pages, on the theme's colours.
    const ThemeData theme = ThemeUtil::themeFor(ThemeUtil::getThemeMode(), ThemeUtil::systemPrefersDark());
    auto& router = fw::Router::instance();
    router.setRouteNames(AppPages::names());
    auto frame = new RouteView(router, root);
    frame->setObjectName("appRoot");
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, theme.scaffoldBackground);
    frame->setPalette(palette);
    if (root->layout()) {
        root->layout()->addWidget(frame);
    } else {
        auto layout = new QVBoxLayout(root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(frame);
    }
    root->window()->setWindowTitle(AppLocalizations::current().appName());
    OverlayLayer::install(root);
}

void AppMain::failStartup(QWidget* root, const QString& error) {
    // No first frame comes: what the start changed is stored now.
    PrefUtil::releaseWrites();
    PrefUtil::flush();
    LogUtil::error("main", "start-up failed: " + error);
    LogUtil::flush();
    std::fprintf(stderr, "app: start-up failed: %s\n", error.toLocal8Bit().constData());
    auto box =
        new QMessageBox(QMessageBox::Critical, AppLocalizations::current().appName(),
                        AppLocalizations::pick("启动失败：", "Start-up failed: ") + error, QMessageBox::Ok, root);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(kStartupFailedExitCode); });
    // Nobody may be there to answer; the process ends either way.
    QTimer::singleShot(kFailureNoticeMs, qApp, [] { QCoreApplication::exit(kStartupFailedExitCode); });
    box->show();
}
