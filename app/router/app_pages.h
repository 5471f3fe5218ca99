#pragma once
// The route table of the component, AppPages::routes, and the route groups
// that the page frame and the navigation bar go by. Every route's page is
// built inside the frame (CustomGetPage::build); a route whose page is not
// built yet shows the empty frame and logs that it has no page. The table is
// fixed for the process. UI thread only (build); the rest is pure.

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/constants/routes.h"

// The navigation bar's items that can show as selected.
enum class NavItem { none, home, file, settings };

// One route of the table: its name and its page. The page registers its
// controller in the registry when it is built, so the controller belongs to
// the route's entry and goes when the entry is removed.
struct CustomGetPage {
    using PageFactory = std::function<QWidget*()>;

    QString name;
    PageFactory page;  // null while the route's page is not built

    // The page wrapped in the frame (see PageFrame).
    QWidget* build() const;
};

class AppPages {
public:
    static const std::vector<CustomGetPage>& routes();
    static const CustomGetPage* find(const QString& name);
    static std::vector<QString> names();

    // "/auth" and "/register": no navigation bar and no panel.
    static bool isBare(const QString& name);
    // The live sessions and the reviews: the bar is dimmed and takes no input.
    static bool isDimmed(const QString& name);
    static NavItem selectedItem(const QString& name);
};
