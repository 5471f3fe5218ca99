#pragma once
// Pieces the file library's tests share: a shown 1100 × 668 window whose
// root carries the overlay layer (toasts and dialogs land there) with the
// theme built, and a count of a controller's list queries that still
// reach the database.

#include <QStringList>
#include <QWidget>

#include <memory>

#include "app/components/overlay_layer.h"
#include "app/config/theme_util.h"
#include "app/pages/file/file_logic.h"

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

inline void countSearches(FileLogic& logic, int* count) {
    auto database = FileQueries::database();
    logic.queries().searchProjects = [count, database](QString key, bool desc, std::int64_t offset, QString sort,
                                                       QString scene) {
        ++*count;
        return database.searchProjects(key, desc, offset, sort, scene);
    };
}
