// The file library's dialogs and selection bar on a shown page over a real
// database: the rename dialog's checks and limit, the delete confirmation
// and the transferring notices (records marked as transferring; the abort
// of a real send is in file_send_test), and the bar's buttons and downloads
// into a temporary folder.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>

#include "app/components/modal_dialog.h"
#include "app/framework/router.h"
#include "app/pages/project_actions/download/directory_picker.h"
#include "app/pages/project_actions/download/download_util.h"
#include "app/pages/file/file_dialogs.h"
#include "app/pages/file/file_menus.h"
#include "app/pages/file/file_page.h"
#include "app/pages/file/file_selection_bar.h"
#include "app/pages/file/file_table.h"
#include "tests/app/pages/file/file_fixture.h"
#include "tests/support/double_click.h"

namespace {

// Answers every folder dialog with one folder.
class FolderPicker : public DirectoryPicker {
public:
    // Finishes without suspending, as if the user had chosen at once, and ignores the parent and
    // texts. The counter tells a test how often a folder was asked for.
    QCoro::Task<DirectoryChoice> chooseDirectory(QWidget*, QString, QString) override {
        ++calls;
        co_return DirectoryChoice{DirectoryChoice::Outcome::Chosen, folder, {}};
    }
    QString folder;
    int calls = 0;
};

// Adds a prepared folder picker and short helpers for the topmost dialog and the selection.
// openPage() has to run before logic() or select(), since page is null until then. Row numbers
// index state.projects, where the project seeded last comes first: after seeding alpha and then
// beta, row 0 is beta and row 1 is alpha.
class FileDialogTest : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        DownloadUtil::resetForTesting();
        picker.folder = m_tmp.filePath("exports");
        QDir().mkpath(picker.folder);
        DownloadUtil::setDirectoryPicker(&picker);
    }
    void TearDown() override {
        // The picker is a member of this fixture, so DownloadUtil must let go of its address
        // before the fixture ends.
        DownloadUtil::setDirectoryPicker(nullptr);
        FileFixture::TearDown();
    }
    FilePage* openPage() {
        page = showFilePage(root);
        settle();
        return page;
    }
    FileLogic* logic() const { return page->logic(); }
    ModalDialog* dialog() const { return topDialog(root); }
    // Finds the title by its text: the first label that begins with the delete question or equals
    // the notice heading. It needs an open dialog, and returns an empty string if no label fits.
    QString dialogTitle() const {
        for (auto* label : dialog()->findChildren<QLabel*>())
            if (label->text().startsWith(QString::fromUtf8("是否删除")) || label->text() == "提示")
                return label->text();
        return {};
    }
    // Buttons are found by an object name made of a fixed prefix and their caption, so the caption
    // must match exactly. A missing button fails the test but leaves only this helper.
    void press(const QString& button) {
        auto* b = dialog()->findChild<QAbstractButton*>("dialogButton_" + button);
        ASSERT_TRUE(b) << button.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    // Adds to the selection and does not replace it: select({0}) followed by select({1}) leaves
    // both rows selected.
    void select(std::initializer_list<int> rows) {
        for (int row : rows) logic()->toggleProjectSelection(logic()->state.projects[row], true);
        settle();
    }
    // A project whose stored record says it is being sent.
    ProjectInfo sending(const QString& name) {
        ProjectInfo p = seed(name);
        // Changes the stored record; the local copy is then set to match. A page that is already
        // open keeps its old state until initProjects() loads the list again.
        EXPECT_TRUE(awaitTask(QuarnUtil::updateProjectAttributes(p.id, 0, 10, 1)));
        p.transferProgress = 1;
        return p;
    }

    FolderPicker picker;
    FilePage* page = nullptr;
};

TEST_F(FileDialogTest, RenamingToTheSameNameWithBlanksSucceedsWithoutStoringAnything) {
    const auto project = seed("weekly");
    openPage();
    auto* d = file_dialogs::showRenameDialog(page, logic(), logic()->state.projects[0]);
    ASSERT_TRUE(d);
    auto* content = d->findChild<RenameDialogContent*>();
    // Once trimmed, this is the name the project already has. The dialog reports success and
    // closes, while the unchanged updateTime below shows that nothing was written.
    content->edit()->setText("  weekly  ");
    const QPointer dialog(d);  // a closed dialog deletes itself
    content->confirm();
    settle();
    EXPECT_TRUE(dialog.isNull() || dialog->isClosed());
    EXPECT_EQ(toasts(), QStringList{"文件名修改成功"});
    EXPECT_EQ(stored(project.id).updateTime, project.updateTime);
    // Both outcomes are accepted, because the report travels on its own thread and may not have
    // arrived yet.
    EXPECT_TRUE(fileEvents().empty() || fileEvents() == std::vector<std::string>{"FD2506003002"});
}

TEST_F(FileDialogTest, TheRenameBoxKeepsFiftyCodePointsAndStaysOpenOnBadNames) {
    seed("weekly");
    seed("taken");
    openPage();
    // weekly was seeded first, so it is in row 1, behind taken.
    auto* d = file_dialogs::showRenameDialog(page, logic(), logic()->state.projects[1]);
    auto* content = d->findChild<RenameDialogContent*>();
    EXPECT_EQ(d->card()->width() >= RenameDialogContent::kWidth, true);
    content->edit()->setText(QString("x").repeated(60));
    EXPECT_EQ(content->edit()->text(), QString("x").repeated(50));
    const QString wide = QString::fromUtf8("😀").repeated(30);  // 60 UTF-16 units, 30 code points
    // Doubled, the text has 60 code points in 120 UTF-16 units. It must be cut to 50 emoji, which
    // are 100 units; a limit counted in units would keep just 25.
    content->edit()->setText(wide + wide);
    EXPECT_EQ(content->edit()->text(), QString::fromUtf8("😀").repeated(50));

    // An empty name is marked while typing, by the error state and the red border. Confirming it
    // keeps the dialog open and adds no toast, as the list of two below shows.
    content->edit()->setText("");
    EXPECT_TRUE(content->hasError());
    EXPECT_EQ(content->borderColor(), QColor::fromRgba(0xFFE24D51));
    content->confirm();
    EXPECT_FALSE(d->isClosed());
    // A forbidden character does not set the error state; it is refused on confirm, with a toast.
    content->edit()->setText("a.b");
    EXPECT_FALSE(content->hasError());
    content->confirm();
    content->edit()->setText("taken");
    content->confirm();
    settle();
    EXPECT_FALSE(d->isClosed());
    EXPECT_EQ(toasts(), (QStringList{"文件名称不能包含字符\".\",\"*\",\"/\",\"\\\"", "已存在同名文件。"}));

    content->edit()->setText("fresh");
    const QPointer dialog(d);  // a closed dialog deletes itself
    content->confirm();
    // The rename finishes after confirm() returns, so the new name is awaited in the page's state.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logic()->state.projects[1].fileName == "fresh"; }, 2000));
    EXPECT_TRUE(dialog.isNull() || dialog->isClosed());
}

TEST_F(FileDialogTest, TheBarShowsRenameForOneProjectOnlyAndDeletesThroughTheConfirmation) {
    seed("first");
    seed("second");
    openPage();
    select({0});
    FileSelectionBar* bar = page->selectionBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->objectName(), "selection_bar");
    EXPECT_TRUE(bar->renameButton());
    // Two projects are now selected, and a rename can apply to just one, so the button goes.
    select({1});
    EXPECT_FALSE(bar->renameButton());
    // Row 0 is second, so first in row 1 stays selected. The confirmation below has to name it.
    logic()->toggleProjectSelection(logic()->state.projects[0], false);
    settle();
    ASSERT_TRUE(bar->renameButton());

    bar->remove();
    ASSERT_TRUE(dialog());
    bool named = false;
    for (auto* label : dialog()->findChildren<QLabel*>())
        named |= label->text() == QString::fromUtf8("是否删除：“first”？");
    EXPECT_TRUE(named);
    press("删除");
    // The row disappears once the deletion has run, which is after the click has been handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logic()->state.projects.size() == 1; }, 2000));
    EXPECT_FALSE(logic()->state.hasSelection());
    const auto ids = fileEvents();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2506005002"), 1) << "the bar deletes with batchDelete";
}

TEST_F(FileDialogTest, ADoubleClickOnDeleteDeletesOnceAndOpensNoRowUnderThePointer) {
    // Eight rows fill enough of the table for one to lie beneath the dialog's button, which the
    // check on the viewport confirms.
    seedMany(8);
    openPage();
    // Created after the page is open, so that opening it is not counted and any route seen later
    // comes from the clicks.
    QSignalSpy routes(&fw::Router::instance(), &fw::Router::routeChanged);
    select({0});
    page->selectionBar()->remove();
    ASSERT_TRUE(dialog());
    auto* remove = dialog()->findChild<QAbstractButton*>("dialogButton_删除");
    ASSERT_TRUE(remove);
    // The position is taken in window coordinates while the button still exists. The clicks go to
    // that point and not to the button, so the second one can hit whatever is there once the
    // dialog has closed.
    const QPoint at = remove->mapTo(window, remove->rect().center());
    QWidget* viewport = page->table()->viewport();
    ASSERT_TRUE(viewport->rect().contains(viewport->mapFrom(window, at))) << "a row lies under the button";

    doubleClickAt(window, at);
    // One deletion leaves 7 of the 8 projects; if the second click also deleted, there would be 6.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logic()->state.projects.size() == 7; }, 2000));
    settle();
    EXPECT_FALSE(dialog());
    EXPECT_EQ(routes.count(), 0) << "the second click opened the row under the pointer";
    EXPECT_FALSE(logic()->state.hasSelection());
}

TEST_F(FileDialogTest, TransferringProjectsOpenTheirNoticesWithTheirTitles) {
    seed("idle");
    openPage();
    const auto busy = sending("busy");
    // busy was added after the page had loaded, so the list is read again. It then holds busy in
    // row 0 and idle in row 1.
    awaitTask(logic()->initProjects());
    settle();
    ASSERT_EQ(logic()->state.projects[0].transferProgress, 1);

    // Two selected, one of them transferring: the several-projects notice.
    select({0, 1});
    page->selectionBar()->remove();
    ASSERT_TRUE(dialog());
    // The notice counts the files where the plain confirmation gives a name. It also has an ASCII
    // colon and a space where the other has a full-width colon, so the title tells which dialog
    // opened.
    EXPECT_EQ(dialogTitle(), QString::fromUtf8("是否删除: “2个所选文件”？"));
    press("删除");
    // Confirming removes both projects, the idle one as well as the one being transferred.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logic()->state.projects.empty(); }, 2000));
    auto ids = fileEvents();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2506005002"), 1);

    // One selected and transferring: the one-project notice, then no selection.
    const auto alone = sending("alone");
    awaitTask(logic()->initProjects());
    select({0});
    page->selectionBar()->remove();
    EXPECT_EQ(dialogTitle(), QString::fromUtf8("是否删除: “alone”？"));
    press("删除");
    EXPECT_TRUE(QTest::qWaitFor([&] { return logic()->state.projects.empty(); }, 2000));
    EXPECT_FALSE(logic()->state.hasSelection());
    // The row can vanish before the report arrives, so the event is awaited before the list is
    // read and counted.
    EXPECT_TRUE(waitForFileEvent("FD2506004003"));
    ids = fileEvents();  // reports travel on threads of their own: any order
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "FD2506004003"), 1);
    EXPECT_EQ(busy.fileId, "f-busy");
    EXPECT_EQ(alone.fileId, "f-alone");
}

TEST_F(FileDialogTest, ContinuingARenameOfAProjectGoneMeanwhileOpensNoDialog) {
    const auto busy = sending("busy");
    openPage();
    // A project being transferred gets the notice first; the rename dialog follows when the user
    // chooses to continue.
    page->openRename(logic()->state.projects[0]);
    ASSERT_TRUE(dialog());
    EXPECT_EQ(dialogTitle(), "提示");
    // Deletes the record behind the page's back. The page's state still lists the project, so
    // continuing has to notice that the record is gone and open nothing.
    ASSERT_TRUE(awaitTask(QuarnUtil::deleteProject(busy.id)));
    press("继续重命名");
    settle();
    EXPECT_EQ(dialog(), nullptr);

    // The counterpart with the record still there: continuing now leads to the rename dialog,
    // filled with the current name.
    const auto other = sending("other");
    awaitTask(logic()->initProjects());
    page->openRename(logic()->state.projects[0]);
    press("继续重命名");
    // dialog() is tested first because there may be a moment with none open between the notice and
    // the rename dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() && dialog()->findChild<RenameDialogContent*>(); }, 2000));
    EXPECT_EQ(dialog()->findChild<RenameDialogContent*>()->edit()->text(), other.fileName);
}

TEST_F(FileDialogTest, TheBarDownloadsOneProjectByKindAndSeveralAtOnce) {
    auto a = seed("alpha");
    auto b = seed("beta", "transcribe", "有转写");
    openPage();
    select({1});  // alpha: no transcript
    // A single selected project gets a menu of kinds. With several selected there is no menu, and
    // the plain download button is used instead.
    CustomPopupMenu* menu = page->selectionBar()->downloadMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->width(), 88) << "the 88-wide face fits its box";
    menu->showPopupMenu();
    ASSERT_TRUE(menu->panel());
    EXPECT_EQ(menu->panel()->height(), 39);
    EXPECT_EQ(menu->panel()->geometry().left(), menu->mapTo(root, QPoint(0, 0)).x()) << "left edges aligned";
    QStringList entries;
    for (auto* item : menu->panel()->findChildren<HoverMenuItem*>()) entries << item->label();
    // alpha was seeded without a transcript, so audio is the one kind on offer.
    EXPECT_EQ(entries, QStringList{"音频"});
    QTest::mouseClick(menu->panel()->findChild<HoverMenuItem*>(), Qt::LeftButton);
    // The selection is cleared as part of the download, which makes it the sign to wait for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !logic()->state.hasSelection(); }, 3000));
    EXPECT_EQ(picker.calls, 1);

    // The first download emptied the selection, so both rows have to be chosen here, alpha
    // included.
    select({0, 1});
    EXPECT_FALSE(page->selectionBar()->downloadMenu());
    QTest::mouseClick(page->selectionBar()->downloadButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !logic()->state.hasSelection(); }, 3000));
    const auto sent = events->events();
    // Keeps the download reports and drops other events, so the count covers the two downloads
    // alone.
    std::vector<UsageEvent> downloads;
    for (const auto& e : sent)
        if (e.id == "FD2506005001") downloads.push_back(e);
    ASSERT_EQ(downloads.size(), 2u);
    // Each report travels on a thread of its own: put them in their order.
    std::sort(downloads.begin(), downloads.end(), [](const UsageEvent& x, const UsageEvent& y) {
        return x.udmap["fileNumber"].get<int>() < y.udmap["fileNumber"].get<int>();
    });
    // After sorting by file count the single download comes first. It names its one kind, while
    // the joint download of two files reports audio and documents together.
    EXPECT_EQ(downloads[0].udmap["fileType"], "音频");
    EXPECT_EQ(downloads[0].udmap["fileNumber"], 1);
    EXPECT_EQ(downloads[1].udmap["fileType"], "音频+文档");
    EXPECT_EQ(downloads[1].udmap["fileNumber"], 2);
    // The ids follow the order of the list, with beta from row 0 ahead of alpha.
    EXPECT_EQ(downloads[1].udmap["fileId"], "[f-beta, f-alpha]");
    EXPECT_EQ(a.fileId, "f-alpha");
    EXPECT_EQ(b.fileId, "f-beta");
}

}  // namespace
