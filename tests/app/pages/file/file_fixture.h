#pragma once
// The file library's test home: a private support folder with the
// preferences and a real database in it (project times from a fake clock
// that the fixture advances one minute per project), a shown 1100 × 668
// window whose root carries the overlay layer (toasts and dialogs land
// there), the usage events read back from the cloud simulator, and helpers
// to seed projects with their folders.

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/components/overlay_layer.h"
#include "app/config/theme_util.h"
#include "app/framework/fake_clock.h"
#include "app/framework/registry.h"
#include "app/models/quarn/quarn_util.h"
#include "app/pages/file/file_logic.h"
#include "app/preferences/pref_util.h"
#include "app/utils/file_util.h"
#include "tests/app/pages/file/file_test_window.h"
#include "tests/support/await_task.h"
#include "tests/support/temp_home.h"
#include "tests/support/usage_events.h"

class FileFixture : public ::testing::Test {
protected:
    using ProjectInfo = quarn::ProjectInfo;

    void SetUp() override {
        ASSERT_TRUE(m_tmp.enter());
        ASSERT_TRUE(PrefUtil::initPref());
        ASSERT_TRUE(awaitTask(QuarnUtil::initQuarn(support(), [] { return fw::Clock::instance().now(); })));
        shown = std::make_unique<ShownWindow>();
        window = shown->window.get();
        root = shown->root;
        events = std::make_unique<UsageEvents>();
    }
    void TearDown() override {
        events.reset();
        shown.reset();
        fw::Registry::instance().remove<FileLogic>();
        flush();
        QuarnUtil::closeQuarn();
        m_tmp.leave();
    }

    static void flush() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Lets queued watcher deliveries run.
    static void settle() {
        for (int i = 0; i < 3; ++i) flush();
    }

    QString support() const { return FileUtil::supportDir(); }
    QString dayFolder() const { return support() + "/file/2026/12/01"; }

    // A stored project with its folder; each one a minute newer than the last.
    ProjectInfo seed(const QString& name, const QString& scene = "transcribe", const QString& summary = "") {
        clock.advance(60'000);
        ProjectInfo p;
        p.fileName = name;
        p.fileId = "f-" + name;
        p.scene = scene;
        p.mode = "meeting";
        p.summary = summary;
        p.duration = 65'000;
        p.size = 2048;
        p.path = dayFolder() + "/" + FileUtil::sanitizeFileName(name);
        EXPECT_TRUE(QDir().mkpath(p.path));
        EXPECT_TRUE(awaitTask(QuarnUtil::insertProject(p)));
        return p;
    }
    std::vector<ProjectInfo> seedMany(int n, const QString& prefix = "rec") {
        std::vector<ProjectInfo> out;
        for (int i = 0; i < n; ++i) out.push_back(seed(QString("%1%2").arg(prefix).arg(i, 3, 10, QChar('0'))));
        return out;
    }
    ProjectInfo stored(std::int64_t id) {
        auto found = awaitTask(QuarnUtil::findProjectById(id));
        return found && found.value() ? *found.value() : ProjectInfo{};
    }

    // The controller as the route registers it; its onReady load has run.
    FileLogic* registerLogic() {
        auto* logic = fw::Registry::instance().put(std::make_unique<FileLogic>());
        // The rows, then the count beside them (or the empty list).
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (logic->state.currentPage > 0 && logic->state.totalCount() > 0) || !logic->state.hasMore(); },
            5000));
        settle();
        return logic;
    }

    QStringList toasts() const { return shown->toasts(); }
    // The names of records or of listed rows.
    template <class Rows>
    static QStringList names(const Rows& projects) {
        QStringList out;
        for (const auto& p : projects) out << p.fileName;
        return out;
    }
    // The events of the library and the review opening, sorted: each report
    // travels on a thread of its own, so they may arrive in any order.
    std::vector<std::string> fileEvents() {
        std::vector<std::string> out;
        for (const auto& id : events->ids())
            if (id.rfind("FD2506", 0) == 0 || id.rfind("FD2507", 0) == 0) out.push_back(id);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Waits until the library's events hold `id`: a delete reports once the
    // list has loaded again, so a wait for the emptied list can be ahead of it.
    bool waitForFileEvent(const std::string& id, int timeoutMs = 5000) {
        return QTest::qWaitFor(
            [&] {
                const auto ids = fileEvents();
                return std::find(ids.begin(), ids.end(), id) != ids.end();
            },
            timeoutMs);
    }

    static void enter(QWidget* w, QPoint at = {1, 1}) {
        QEnterEvent event(at, w->mapToGlobal(QPointF(at)), w->mapToGlobal(QPointF(at)));
        QApplication::sendEvent(w, &event);
    }
    // A click where a user would click: on whatever lies uppermost at that
    // point of the root (overlay entries included).
    void tapAt(QPoint inRoot) {
        QWidget* target = root->childAt(inRoot);
        if (!target) target = root;
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(root, inRoot));
        settle();
    }
    static void leave(QWidget* w) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(w, &event);
    }

    TempHome m_tmp;
    fw::FakeClock clock{QDateTime(QDate(2026, 12, 1), QTime(9, 0))};
    fw::FakeClock::Installed installed{clock};
    std::unique_ptr<ShownWindow> shown;
    QWidget* window = nullptr;
    QWidget* root = nullptr;
    std::unique_ptr<UsageEvents> events;
};
