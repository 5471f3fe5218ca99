#pragma once
// The file library page's controller. The navigation bar registers it for
// the "/file" route and awaits initProjects before it opens the page. The
// library itself (paging, search, rename, transfer) comes with the file
// library; until then initProjects completes at once with nothing loaded.
// UI thread only; never blocks.

#include <qcoro/qcorotask.h>

#include "app/framework/controller.h"

class FileLogic : public fw::Controller {
    Q_OBJECT
public:
    // Clears what was loaded and loads the first page; completes when done.
    QCoro::Task<void> initProjects();
};
