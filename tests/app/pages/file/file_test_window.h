#pragma once
// Pieces the file library's tests share: a shown 1100 × 668 window whose
// root carries the overlay layer (toasts and dialogs land there) with the
// theme built, the library page placed on it, its uppermost dialog, and a
// count of a controller's list queries that still reach the database.

#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "app/components/modal_dialog.h"
#include "app/components/overlay_layer.h"
#include "app/config/theme_util.h"
#include "app/pages/file/file_logic.h"
#include "app/pages/file/file_page.h"

struct ShownWindow {
    ShownWindow() {
        ThemeUtil::buildTheme();
        OverlayLayer::resetForTesting();
        window = std::make_unique<QWidget>();
        window->resize(1100, 668);
        root = new QWidget(window.get());
        root->setGeometry(0, 0, 1100, 668);
        window->show();
        OverlayLayer::install(root);
    }
    ~ShownWindow() {
        window.reset();
        OverlayLayer::resetForTesting();
    }
    QStringList toasts() const {
        QStringList out;
        for (QWidget* w : root->findChildren<QWidget*>("toast", Qt::FindDirectChildrenOnly))
            out << w->property("text").toString();
        return out;
    }

    std::unique_ptr<QWidget> window;
    QWidget* root = nullptr;
};

// The library page where the frame puts it, once its first page is listed.
inline FilePage* showFilePage(QWidget* root) {
    auto* page = new FilePage(root);
    page->setGeometry(72, 32, 1020, 628);
    page->show();
    // The rows, then the count beside them.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return page->logic()->state.currentPage > 0 && page->logic()->state.totalCount() > 0; }, 5000));
    return page;
}

// The uppermost dialog still open over `root`, or null.
inline ModalDialog* topDialog(QWidget* root) {
    ModalDialog* top = nullptr;
    for (auto* d : root->findChildren<ModalDialog*>(Qt::FindDirectChildrenOnly))
        if (!d->isClosed()) top = d;
    return top;
}

inline void countSearches(FileLogic& logic, int* count) {
    auto database = FileQueries::database();
    logic.queries().searchProjects = [count, database](QString key, bool desc, quarn::PageCursor after, QString sort,
                                                       QString scene) {
        ++*count;
        return database.searchProjects(key, desc, after, sort, scene);
    };
}
