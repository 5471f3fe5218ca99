// The file library's menus, sort list, dialogs and selection bar.

#include <QVBoxLayout>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/components/buttons.h"
#include "app/framework/registry.h"
#include "app/pages/file/file_dialogs.h"
#include "app/pages/file/file_logic.h"
#include "app/pages/file/file_menus.h"
#include "app/pages/file/file_selection_bar.h"
#include "app/pages/file/file_time_dropdown.h"
#include "app/pages/project_actions/action_menus.h"
#include "app/pages/project_actions/delete_dialog.h"
#include "tools/gallery/gallery.h"

using gallery::Gallery;

namespace {

// The file library's menus, sort list, dialogs and selection bar over a
// controller holding three listed projects (no database).
quarn::ProjectInfo galleryProject(std::int64_t id, const QString& name, const QString& summary) {
    // Fills only the members the scenes need and leaves the rest at their defaults. The file id is
    // derived from the number, so 3 becomes "gallery-3" and distinct numbers give distinct ids.
    quarn::ProjectInfo p;
    p.id = id;
    p.fileName = name;
    p.fileId = QString("gallery-%1").arg(id);
    p.summary = summary;
    p.scene = "transcribe";
    return p;
}

// Passed to the popup menu as a function, not called here. The menu supplies the close callback,
// and each entry gets it.
QWidget* rowMenuItems(CustomPopupMenu::Close close) {
    auto column = new QWidget;
    auto layout = new QVBoxLayout(column);
    layout->setContentsMargins(file_menu::kEntryMargin, 0, file_menu::kEntryMargin, 0);
    // The gap is what a slot has left over beyond its entry. One more gap is added above the first
    // entry and none below the last, so four entries of the standard height fill exactly four
    // slots, the count given to the popup menu.
    layout->setSpacing(file_menu::kSlotHeight - file_menu::kEntryHeight);
    layout->addSpacing(file_menu::kSlotHeight - file_menu::kEntryHeight);
    // Labels and keys are matched by position, so the two lists must keep the same length and
    // order: the first label goes with download_all.
    layout->addWidget(new HoverSubMenuItem("assets/icons/file/download.svg", "下载", {"音频+文档", "音频", "文档"},
                                           {"download_all", "download_audio", "download_doc"}, {}, close));
    layout->addWidget(new HoverMenuItem("重命名", "assets/icons/file/rename.svg", close));
    layout->addWidget(new HoverMenuItem("音频导入录音笔", "assets/icons/file/import.svg", close));
    layout->addWidget(new HoverMenuItem("删除", "assets/icons/file/delete.svg", close));
    return column;
}

void fileLibrary(Gallery& g) {
    auto& registry = fw::Registry::instance();
    // The registry takes ownership and the raw pointer is only borrowed. It is used by the scenes
    // below until the logic is removed at the end.
    auto* logic = registry.put(std::make_unique<FileLogic>());
    Gallery::flush();  // its first load finds no database and lists nothing
    // The second project has an empty summary, the other two have text. The lambdas below refer to
    // this list by reference, so it has to outlive them.
    const std::vector<quarn::ProjectInfo> listed = {
        galleryProject(1, "周会纪要 产品评审", "产品评审：交互稿第三版通过。"),
        galleryProject(2, "2026_12_14 16:05_内录_音视频模式_录音", ""),
        galleryProject(3, "客户访谈 上海", "Customer interview.")};
    // Draws on the current page, so the caller opens a new one first, unlike the selection bar
    // helper further down. The 4 must match the number of entries that rowMenuItems adds.
    const auto menuAt = [&](const char* name, int top, bool hoverDownload) {
        auto menu = g.place(new CustomPopupMenu(new AssetImage("assets/icons/file/more_open.svg", QSize(28, 28)),
                                                rowMenuItems, 4, false),
                            900, top);
        g.caption(QString("CustomPopupMenu, button at y %1").arg(top), 40, 40);
        menu->showPopupMenu();
        if (hoverDownload)
            if (auto item = menu->panel()->findChild<HoverSubMenuItem*>()) {
                // The item is hovered before its submenu is asked for, and the submenu is checked
                // for null, so the first entry is highlighted only if the submenu exists by then.
                Gallery::hover(item);
                if (item->subMenu())
                    if (auto entry = item->subMenu()->findChild<HoverMenuItem*>()) Gallery::hover(entry);
            }
        g.save(name);
    };
    g.page();
    menuAt("file_row_menu", 160, false);
    g.page();
    menuAt("file_row_menu_submenu", 160, true);
    g.page();
    // The 28-pixel button ends at y 588, just 80 above the 668 that the selection bar uses as its
    // bottom edge, so there is little room for the menu below it.
    menuAt("file_row_menu_upwards", 560, true);

    g.page();
    g.caption("FileDownloadOverlayMenu (with a transcript / without)", 40, 40);
    auto review = g.place(new FileDownloadOverlayMenu({}, false), 700, 100);
    g.place(new FileDownloadOverlayMenu({}, true), 1000, 100);
    // Only the first of the two menus is opened; the other stays closed beside it for comparison.
    review->showOverlay();
    g.save("file_review_download_menu");

    g.page();
    g.caption("FileTimeDropdown closed, hovered, open", 40, 40);
    g.place(new FileTimeDropdown({}, logic->getFileTimeList(), 1), 100, 100);
    Gallery::hover(g.place(new FileTimeDropdown({}, logic->getFileTimeList(), 0), 300, 100));
    auto open = g.place(new FileTimeDropdown({}, logic->getFileTimeList(), 1), 500, 100);
    // A toggle opens the list only because the dropdown starts out closed; a second call would
    // close it again.
    open->toggle();
    g.save("file_sort_dropdown");

    const auto bar = [&](const char* name, std::vector<quarn::ProjectInfo> selected) {
        QWidget* page = g.page();
        // The rows are listed before some of them are selected, so the selection refers to
        // projects the controller already holds.
        logic->state.setRows({listed.begin(), listed.end()});
        logic->state.selectedProjects.set({selected.begin(), selected.end()});
        // Subtracting the bar's height puts its bottom edge at 668 whatever that height is; the
        // width then follows the page.
        auto b = g.place(new FileSelectionBar(nullptr, logic), 0, 668 - FileSelectionBar::kHeight);
        b->resize(page->width(), FileSelectionBar::kHeight);
        b->setVisible(true);
        // The bar may have no download menu for a given selection, hence the check.
        if (b->downloadMenu()) b->downloadMenu()->showPopupMenu();
        g.save(name);
        // The controller is shared by the scenes, so the selection is cleared after the picture to
        // keep it out of the next ones.
        logic->state.selectedProjects.set({});
    };
    bar("file_selection_bar_one", {listed[0]});
    bar("file_selection_bar_two", {listed[0], listed[1]});

    const std::pair<const char*, std::function<void(QWidget*)>> dialogs[] = {
        {"file_rename_dialog", [&](QWidget* p) { file_dialogs::showRenameDialog(p, logic, listed[0]); }},
        {"file_rename_dialog_error",
         [&](QWidget* p) {
             // The text is cleared after the dialog has opened, so the picture shows the state
             // following an edit to an empty name. If no dialog is returned, the step is skipped.
             if (auto d = file_dialogs::showRenameDialog(p, logic, listed[0]))
                 d->findChild<RenameDialogContent*>()->edit()->clear();
         }},
        {"file_delete_confirm",
         [&](QWidget* p) { file_dialogs::showDeleteConfirmDialog(p, 1, listed[0].fileName, {}); }},
        {"file_delete_confirm_many", [&](QWidget* p) { file_dialogs::showDeleteConfirmDialog(p, 3, {}, {}); }},
        {"file_transferring_rename_notice",
         [&](QWidget* p) { file_dialogs::showTransferringRenameDialog(p, logic, listed[0]); }},
        {"file_transferring_delete_notice",
         [&](QWidget* p) { file_dialogs::showTransferringDeleteDialog(p, logic, listed[0], false); }},
        {"file_transferring_delete_multiple_notice",
         [&](QWidget* p) {
             file_dialogs::showTransferringDeleteMultipleDialog(p, logic, {FileRow(listed[0]), FileRow(listed[1])});
         }},
    };
    for (const auto& [name, show] : dialogs) {
        QWidget* page = g.page();
        // The list is set afresh for each dialog, so each starts from the same three rows.
        logic->state.setRows({listed.begin(), listed.end()});
        show(page);
        g.save(name);
    }
    // The dialogs above were given the raw logic pointer. A new page is opened first and the logic
    // removed after it; in the reverse order the logic would go while the page with the last
    // dialog was still current.
    g.page();
    registry.remove<FileLogic>();
}

}  // namespace

void gallery::fileLibraryScenes(Gallery& g) { fileLibrary(g); }
