#pragma once
// The component's window as start-up builds it: a shown 1100 × 636 root
// (the host's window below its title strip) holding the route view, the
// overlay layer on it, the built theme, the route table in the router, a
// fake clock, and the component's log written to a temporary folder so a
// test can read its lines. Mouse helpers click a widget where it is, or
// whatever lies on top at a point of the root.

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "app/components/overlay_layer.h"
#include "app/config/theme_util.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/framework/router.h"
#include "app/router/app_pages.h"
#include "app/router/custom_get_page.h"
#include "app/router/route_view.h"
#include "app/utils/log_util.h"

class AppWindowTest : public ::testing::Test {
protected:
    static constexpr QSize kRootSize{1100, 636};

    void SetUp() override {
        LogUtil::resetForTesting();
        LogUtil::init(m_logDir.path(), true);
        ThemeUtil::buildTheme();
        OverlayLayer::resetForTesting();
        router().setRouteNames(AppPages::names());
        // A fresh stack, so nothing built from here on is registered for the
        // process by mistake.
        router().replaceAll(route::auth);
        window = std::make_unique<QWidget>();
        window->resize(kRootSize);
        root = new QWidget(window.get());
        root->setGeometry(QRect(QPoint(0, 0), kRootSize));
        view = new RouteView(router(), root);
        view->setGeometry(root->rect());
        layer = OverlayLayer::install(root);
        window->show();
        flush();
    }
    void TearDown() override {
        window.reset();
        OverlayLayer::resetForTesting();
        fw::Registry::instance().clear();
        flush();
        LogUtil::resetForTesting();
    }

    static fw::Router& router() { return fw::Router::instance(); }
    static void flush() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Replaces the whole stack and lets the view settle.
    void open(const QString& name) {
        ASSERT_TRUE(router().replaceAll(name)) << name.toStdString();
        flush();
    }
    PageFrame* frame() const { return qobject_cast<PageFrame*>(view->currentFrame()); }

    static void click(QWidget* w, QPoint at = {}) {
        QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
    }
    static void enter(QWidget* w) {
        QEnterEvent event(QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)), w->mapToGlobal(QPointF(1, 1)));
        QApplication::sendEvent(w, &event);
    }
    // The topmost widget at `point` of the root, as a pointer would find it.
    QWidget* topmostAt(QPoint point) const { return root->childAt(point); }
    // Clicks whatever lies on top at the centre of `target`.
    void clickThrough(QWidget* target) {
        const QPoint at = target->mapTo(root, target->rect().center());
        QWidget* top = topmostAt(at);
        ASSERT_NE(top, nullptr);
        click(top, top->mapFrom(root, at));
    }

    QStringList logLines(const QString& part) const {
        LogUtil::flush();
        QFile file(LogUtil::currentFilePath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split("\r\n").filter(part);
    }

    template <typename T>
    std::vector<T*> overlayEntries() const {
        std::vector<T*> out;
        for (QWidget* w : layer->entries())
            if (auto t = qobject_cast<T*>(w)) out.push_back(t);
        return out;
    }

    QTemporaryDir m_logDir;
    fw::FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(9, 0))};
    fw::FakeClock::Installed installed{clock};
    std::unique_ptr<QWidget> window;
    QWidget* root = nullptr;
    RouteView* view = nullptr;
    OverlayLayer* layer = nullptr;
};
