#pragma once
// A shown 1100 × 668 window whose root carries the overlay layer, the built
// theme and a fake clock, plus mouse helpers for hover and clicks.

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/components/overlay_layer.h"
#include "app/config/theme_util.h"
#include "app/framework/fake_clock.h"
#include "app/framework/task.h"

// The centre of `w` in the coordinates of `ancestor`.
inline QPoint centreIn(QWidget* w, const QWidget* ancestor) { return w->mapTo(ancestor, w->rect().center()); }

class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThemeUtil::buildTheme();
        OverlayLayer::resetForTesting();
        QCoreApplication::processEvents();
        window = std::make_unique<QWidget>();
        window->resize(1100, 668);
        root = new QWidget(window.get());
        root->setGeometry(0, 0, 1100, 668);
        window->show();
        layer = OverlayLayer::install(root);
    }
    void TearDown() override {
        window.reset();
        OverlayLayer::resetForTesting();
        QCoreApplication::processEvents();
    }
    void flush() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    static void enter(QWidget* w) {
        QEnterEvent event(QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)), w->mapToGlobal(QPointF(1, 1)));
        QApplication::sendEvent(w, &event);
    }
    static void leave(QWidget* w) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(w, &event);
    }
    static void click(QWidget* w, QPoint at = {}) {
        QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
    }
    // A click where a user would click: at a point of the root, on whatever
    // lies uppermost there (overlay entries included).
    void tapAt(QPoint inRoot) {
        QWidget* target = root->childAt(inRoot);
        if (!target) target = root;
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, inRoot));
        flush();
    }
    template <typename T>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    fw::FakeClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0))};
    fw::FakeClock::Installed installed{clock};
    std::unique_ptr<QWidget> window;
    QWidget* root = nullptr;
    OverlayLayer* layer = nullptr;
};

// Keeps a question's answer once the task completes; with a trace, notes
// "answer" there at that moment.
inline std::shared_ptr<std::optional<bool>> answerOf(QCoro::Task<bool>&& task, std::vector<QString>* trace = nullptr) {
    auto out = std::make_shared<std::optional<bool>>();
    fw::startTask(
        [](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> o,
           std::vector<QString>* trace) -> QCoro::Task<void> {
            *o = co_await std::move(t);
            if (trace) trace->push_back("answer");
        }(std::move(task), out, trace),
        "test");
    return out;
}
