// The file library page in a shown window over a real database: the text
// tables (size, speed, duration, highlight), the header check box, paging by
// scrolling, the row menu, and a list that grows by painted rows only.
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>

#include <functional>
#include <set>
#include <utility>

#include "app/framework/callback_awaiter.h"
#include "app/framework/router.h"
#include "app/pages/file/file_menus.h"
#include "app/pages/file/file_page.h"
#include "app/pages/file/file_selection_bar.h"
#include "app/pages/file/file_table.h"
#include "app/pages/file/file_texts.h"
#include "app/utils/date_util.h"
#include "tests/app/pages/file/file_fixture.h"

namespace {

using file_text::HeaderCheck;
using file_text::Span;

TEST(FilePageTextTest, SizeAndSpeedTexts) {
    // The unit is picked before rounding: 1048575 is still below 1048576, so it stays in KB and
    // rounds up to 1024.0KB. Zero has its own size text with two decimals, and a negative value
    // falls in with the plain bytes.
    const std::vector<std::tuple<std::int64_t, QString, QString>> table = {
        {0, "0.00B", "0 B/S"},          {512, "512.0B", "512 B/S"},
        {1023, "1023.0B", "1023 B/S"},  {1024, "1.0KB", "1.0 KB/S"},
        {1536, "1.5KB", "1.5 KB/S"},    {1048575, "1024.0KB", "1024.0 KB/S"},
        {1048576, "1.0MB", "1.0 MB/S"}, {3 * 1048576 + 524288, "3.5MB", "3.5 MB/S"},
        {-5, "-5.0B", "-5 B/S"},
    };
    for (const auto& [value, size, speed] : table) {
        EXPECT_EQ(file_text::sizeText(value), size) << value;
        EXPECT_EQ(file_text::speedText(value), speed) << value;
    }
    // The hours appear only once there are any, and a started second is not counted: 59,999 ms is
    // 59 seconds, not a minute.
    EXPECT_EQ(DurationUtil::formatMilliseconds(3'600'000), "01:00:00");
    EXPECT_EQ(DurationUtil::formatMilliseconds(59'999), "00:59");
}

// A span is a start, a length and whether it matches the key. The spans cover the name from end to
// end without gaps, with offsets into the name as written.
TEST(FilePageTextTest, HighlightSpansNeverOverlapAndKeepTheNamesOwnLengths) {
    struct Case {
        QString name, key;
        std::vector<Span> spans;
    };
    // In "aaa" with key "aa" the search goes on after the match at 0, from offset 2, so the single
    // "a" left is plain. An empty key gives one plain span. The İ rows guard the offsets: lowering
    // that letter can make the text longer, so positions found in a lowered copy would drift from
    // the name, where the second İ is at 9.
    const std::vector<Case> table = {
        {"aAa", "a", {{0, 1, true}, {1, 1, true}, {2, 1, true}}},
        {"aaa", "aa", {{0, 2, true}, {2, 1, false}}},
        {"Plan B", "", {{0, 6, false}}},
        {"weekly Sync", "SYNC", {{0, 7, false}, {7, 4, true}}},
        {"a_b_c", "_", {{0, 1, false}, {1, 1, true}, {2, 1, false}, {3, 1, true}, {4, 1, false}}},
        {QString::fromUtf8("周会纪要 周会"), QString::fromUtf8("周会"), {{0, 2, true}, {2, 3, false}, {5, 2, true}}},
        {QString::fromUtf8("İstanbul İzmir"),
         QString::fromUtf8("İ"),
         {{0, 1, true}, {1, 8, false}, {9, 1, true}, {10, 4, false}}},
        {"none here", "zz", {{0, 9, false}}},
    };
    for (const auto& c : table) EXPECT_EQ(file_text::highlightSpans(c.name, c.key), c.spans) << c.name.toStdString();
}

TEST(FilePageTextTest, HeaderCheckTransferIconAndMoreIcon) {
    // With nothing selected the last argument decides between blank and none. Zero of zero is none
    // and not all, although the two counts are equal.
    EXPECT_EQ(file_text::headerCheck(0, 5, false), HeaderCheck::blank);
    EXPECT_EQ(file_text::headerCheck(0, 5, true), HeaderCheck::none);
    EXPECT_EQ(file_text::headerCheck(2, 5, false), HeaderCheck::some);
    EXPECT_EQ(file_text::headerCheck(5, 5, false), HeaderCheck::all);
    EXPECT_EQ(file_text::headerCheck(0, 0, true), HeaderCheck::none);
    EXPECT_EQ(file_text::headerCheckIcon(HeaderCheck::all), "assets/icons/file/checkbox-y.svg");
    EXPECT_EQ(file_text::transferIcon(0), "");
    EXPECT_EQ(file_text::transferIcon(1), "assets/icons/file/icon_transferring.png");
    EXPECT_EQ(file_text::transferIcon(2), "assets/icons/file/icon_transferred.png");
    EXPECT_EQ(file_text::transferIcon(-1), "assets/icons/file/icon_transfer_error.png");
    // A status outside the known ones takes the transferring icon, the same as 1, and not an empty
    // path.
    EXPECT_EQ(file_text::transferIcon(7), "assets/icons/file/icon_transferring.png");
    // An open menu outranks the pointer: the open icon stays although both other flags are false.
    EXPECT_EQ(file_text::moreIcon(true, false, false), "assets/icons/file/more_open.svg") << "pointer gone";
    EXPECT_EQ(file_text::moreIcon(false, true, true), "assets/icons/file/more_hover.svg");
    EXPECT_EQ(file_text::moreIcon(false, true, false), "assets/icons/file/more.svg");
    EXPECT_FALSE(file_text::hasTranscript(""));
    // The placeholder text counts as no transcript, just like an empty string. summaryText writes
    // that same placeholder for an empty summary, so the two have to agree.
    EXPECT_FALSE(file_text::hasTranscript(QString::fromUtf8("暂无转写")));
    EXPECT_EQ(file_text::summaryText(""), QString::fromUtf8("暂无转写"));
}

class FilePageTest : public FileFixture {
protected:
    FilePage* openPage() {
        auto* page = new FilePage(root);
        page->setGeometry(72, 32, 1020, 628);
        page->show();
        // Ready means that the first page has arrived or that the list has already ended, which
        // lets an empty library through as well. A timeout marks the test as failed but still
        // returns the page.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return page->logic()->state.currentPage > 0 || !page->logic()->state.hasMore(); }, 5000));
        settle();
        return page;
    }
    // Goes to the end as the bar knows it now and then waits for the loading that this starts. The
    // settle before the wait gives the load a chance to begin; otherwise isLoading() could still
    // be false from before.
    static void scrollToEnd(FilePage* page) {
        auto* bar = page->table()->verticalScrollBar();
        bar->setValue(bar->maximum());
        settle();
        // The page comes from the database's worker connection.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page->logic()->state.isLoading(); }, 5000));
        settle();
    }
};

TEST_F(FilePageTest, TwentyFiveProjectsLoadByScrollingAndEndWithNoMore) {
    seedMany(25);
    FilePage* page = openPage();
    FileLogic* logic = page->logic();
    EXPECT_FALSE(page->showsEmptyState());
    // The first page holds 20 of the 25 projects. The model counts one row more, so projectRows()
    // and not rowCount() is the number of projects.
    EXPECT_EQ(page->table()->listModel()->projectRows(), 20);
    EXPECT_EQ(page->table()->listModel()->rowCount(), 21) << "the rows and the load-more item";
    // The bar spans the count: its end is the list's end, where the pages
    // load until the empty one that ends the list.
    scrollToEnd(page);
    EXPECT_EQ(page->table()->listModel()->projectRows(), 25);
    scrollToEnd(page);
    // A scroll bar reports only a change of value. It already stands at its maximum here, so it is
    // moved up by 10 px to make the list look again whether more is to be loaded.
    page->table()->verticalScrollBar()->setValue(page->table()->verticalScrollBar()->maximum() - 10);
    settle();
    EXPECT_FALSE(logic->state.hasMore()) << "an empty page ended the list: \"没有更多了\"";
    EXPECT_EQ(page->table()->listModel()->projectRows(), 25);
    const QString count = page->findChild<QLabel*>("fileCount")->text();
    // The label depends on the interface language, so either wording is accepted.
    EXPECT_TRUE(count == "all 25 size" || count == QString::fromUtf8("共25个")) << count.toStdString();
}

TEST_F(FilePageTest, ANewQueryStartsAtTheTopAndItsEndShowsNoMore) {
    seedMany(60);
    FilePage* page = openPage();
    FileLogic* logic = page->logic();
    QScrollBar* bar = page->table()->verticalScrollBar();
    struct Case {
        const char* name;
        std::function<void()> query;
    };
    // The cases run one after another on the same page, each starting from the list the one before
    // left. Every query still matches all 60 projects, so the row counts below hold for each.
    const std::vector<Case> cases = {
        {"sort direction", [&] { awaitTask(logic->sortType()); }},
        {"type filter", [&] { awaitTask(logic->updateButtonFilter("transcribe")); }},
        {"search",
         [&] {
             logic->inputOnTextChanged("rec");
             awaitTask(logic->initProjects());
         }},
    };
    for (const Case& c : cases) {
        // Loads only in the first case. The later ones start with the list already read to its
        // end, so the loop is skipped and the bar is still down from the round before.
        for (int i = 0; i < 6 && logic->state.hasMore(); ++i) scrollToEnd(page);
        // Guards the check for the top: had the bar been at 0 already, finding it there after the
        // query would show nothing.
        ASSERT_GT(bar->value(), 0) << c.name;
        c.query();
        settle();
        EXPECT_EQ(bar->value(), 0) << c.name << ": the new rows open at the top";
        // The query throws away the pages loaded before and starts again with one page of 20, not
        // with a reload of all 60.
        EXPECT_EQ(page->table()->listModel()->projectRows(), 20) << c.name;
        // After the first 20 rows come two more pages and the empty one that ends the list. The
        // bound keeps a list that never ends from hanging the test.
        for (int i = 0; i < 4 && logic->state.hasMore(); ++i) scrollToEnd(page);
        EXPECT_FALSE(logic->state.hasMore()) << c.name << ": the end of the new rows is reached by scrolling";
        EXPECT_EQ(page->table()->listModel()->projectRows(), 60) << c.name;
    }
}

TEST_F(FilePageTest, AnEmptyLibraryShowsTheEmptyState) {
    FilePage* page = openPage();
    EXPECT_TRUE(page->showsEmptyState());
    EXPECT_FALSE(page->logic()->state.hasMore());
}

TEST_F(FilePageTest, TheHeaderCheckBoxSelectsAllOnItsFirstTapAfterRowsWereTickedOneByOne) {
    seedMany(3);
    FilePage* page = openPage();
    FileLogic* logic = page->logic();
    auto* check = page->findChild<QWidget*>("headerCheckBox");
    ASSERT_TRUE(check);
    QTest::mouseClick(check, Qt::LeftButton);  // blank: no taps
    EXPECT_FALSE(logic->state.hasSelection());

    FileTable* table = page->table();
    for (int row = 0; row < 3; ++row) {
        // Rows are painted and not widgets, so there is no check box to find. partRect gives its
        // place in the viewport's coordinates, and the click goes to the viewport.
        const QRect box = table->partRect(row, &file_table::RowLayout::checkCell);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, box.center());
    }
    EXPECT_EQ(logic->state.selectedProjects().size(), 3u);
    // Three of three ticked is not the same as select-all: the count gives the header its full
    // check mark while the flag stays unset. The next click must therefore set the flag, not read
    // the full mark as a reason to clear.
    EXPECT_FALSE(logic->state.isSelectAll());
    EXPECT_EQ(file_text::headerCheck(3, 3, false), HeaderCheck::all);
    EXPECT_EQ(page->findChild<QLabel*>("headerTitle")->text(),
              QString("已选中 <span style=\"color:#0571e7\">3</span> 项"));
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_TRUE(logic->state.isSelectAll());
    EXPECT_EQ(logic->state.selectedProjects().size(), 3u);
    QTest::mouseClick(check, Qt::LeftButton);
    // The bar is fetched right after the selection is emptied, while it is still sliding, so the
    // attribute is checked before the wait for it to disappear.
    EXPECT_FALSE(logic->state.hasSelection());
    // It slides out, taking no taps meanwhile, and is then gone.
    FileSelectionBar* bar = page->selectionBar();
    EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 2000));
}

TEST_F(FilePageTest, TheSelectionBarSlidesUpToRestAcrossTheBottom) {
    seedMany(2);
    FilePage* page = openPage();
    FileSelectionBar* bar = page->selectionBar();
    EXPECT_FALSE(bar->isVisible());
    page->logic()->toggleProjectSelection(page->logic()->state.projects[0], true);
    // Checked without settling, to catch the bar at the start of its slide: already visible, but
    // lower than its resting place.
    ASSERT_TRUE(bar->isVisible());
    EXPECT_GT(bar->y(), page->height() - FileSelectionBar::kHeight) << "it starts below its place";
    const QRect rest(0, page->height() - FileSelectionBar::kHeight, page->width(), FileSelectionBar::kHeight);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->geometry() == rest; }, 2000));
    // Mouse input is let through only during the slide; once at rest the bar must take clicks
    // again.
    EXPECT_FALSE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(FilePageTest, TheLastRowScrollsClearOfTheSelectionBarAndTakesAClick) {
    seedMany(12);
    FilePage* page = openPage();
    FileLogic* logic = page->logic();
    FileTable* table = page->table();
    FileSelectionBar* bar = page->selectionBar();
    const QRect rest(0, page->height() - FileSelectionBar::kHeight, page->width(), FileSelectionBar::kHeight);
    // The room comes with the bar and goes with it.
    logic->toggleProjectSelection(logic->state.projects[0], true);
    settle();
    // The table keeps its own height and gives up kHeight of its viewport, so the rows are laid
    // out above the bar and not beneath it.
    EXPECT_EQ(table->viewport()->height(), table->height() - FileSelectionBar::kHeight);
    logic->toggleProjectSelection(logic->state.projects[0], false);
    settle();
    EXPECT_EQ(table->viewport()->height(), table->height());

    // The list is read to its end before the bar appears. That is the hard case: the viewport then
    // shrinks under a list already at its maximum, and the last row has to move up with it.
    scrollToEnd(page);
    ASSERT_EQ(table->listModel()->projectRows(), 12);
    logic->toggleProjectSelection(logic->state.projects[0], true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->geometry() == rest; }, 2000));
    settle();
    // visualRect answers in the viewport's coordinates while `rest` is in the page's, so the
    // corner is mapped before the two are compared. Index 11 is the last of the 12 rows.
    const QRect last = table->visualRect(table->listModel()->index(11));
    const QRect lastInPage(table->viewport()->mapTo(page, last.topLeft()), last.size());
    EXPECT_LE(lastInPage.bottom(), rest.top()) << "a list read to its end keeps its last row clear of the bar";
    // Where the pointer finds the row, the row answers.
    const QPoint at = table->viewport()->mapTo(window, table->partRect(11, &file_table::RowLayout::nameCell).center());
    // childAt returns the topmost visible child at the point, so anything lying over the row would
    // be found here in place of the viewport.
    EXPECT_EQ(window->childAt(at), table->viewport());
    QSignalSpy routes(&fw::Router::instance(), &fw::Router::routeChanged);
    // The click goes to the window, and Qt picks the receiver by position. Sent to the viewport
    // directly, it would arrive even with the bar on top.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    settle();
    EXPECT_EQ(routes.count(), 1);
}

TEST_F(FilePageTest, TheRowMenuEmptiesTheSelectionAndOffersTheKindsByTranscript) {
    // The project seeded last is listed first, so "without text" is row 0, whose menu is opened,
    // and "with text" is row 1, which is selected beforehand.
    seed("with text", "transcribe", "a summary");
    seed("without text", "transcribe", QString::fromUtf8("暂无转写"));
    FilePage* page = openPage();
    FileLogic* logic = page->logic();
    logic->toggleProjectSelection(logic->state.projects[1], true);
    ASSERT_TRUE(page->selectionBar()->isVisible());

    FileTable* table = page->table();
    const QRect more = table->partRect(0, &file_table::RowLayout::moreBox);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, more.center());
    ASSERT_TRUE(table->rowMenuPanel());
    EXPECT_EQ(table->rowMenuPanel()->height(), 156);
    EXPECT_FALSE(logic->state.hasSelection()) << "the bar and a row menu are never in use together";
    EXPECT_TRUE(logic->state.isMenuOpen());
    EXPECT_EQ(logic->state.menuProjectId(), logic->state.projects[0].id);
    auto* download = table->rowMenuPanel()->findChild<HoverSubMenuItem*>();
    ASSERT_TRUE(download);
    enter(download);
    ASSERT_TRUE(download->subMenu());
    EXPECT_EQ(download->subMenu()->findChildren<HoverMenuItem*>().size(), 1) << "暂无转写 offers 音频 alone";
    QStringList entries;
    // findChildren searches the whole tree under the panel. The download entry is listed as a menu
    // item too, and the 音频 of its open submenu is not, so the submenu hangs elsewhere than under
    // this panel.
    for (auto* item : table->rowMenuPanel()->findChildren<HoverMenuItem*>()) entries << item->label();
    EXPECT_EQ(entries, (QStringList{"下载", "重命名", "音频导入录音笔", "删除"}));
    tapAt(QPoint(10, 600));
    EXPECT_FALSE(table->rowMenuPanel());
    EXPECT_FALSE(logic->state.isMenuOpen());
    EXPECT_EQ(logic->state.menuProjectId(), 0);
}

TEST_F(FilePageTest, ATapCountsOnlyWhenReleasedOnThePartOfTheRowItWasPressedOn) {
    seedMany(3);
    FilePage* page = openPage();
    FileLogic* logic = page->logic();
    FileTable* table = page->table();
    using file_table::RowLayout;
    // Takes a pointer to one of RowLayout's rectangles, so the cases can name a part of a row and
    // get its centre in the viewport.
    const auto point = [table](int row, QRect RowLayout::*part) { return table->partRect(row, part).center(); };
    QSignalSpy routes(&fw::Router::instance(), &fw::Router::routeChanged);
    struct Case {
        const char* name;
        QPoint press, release;
    };
    const std::vector<Case> table_ = {
        {"row to row", point(0, &RowLayout::nameCell), point(1, &RowLayout::nameCell)},
        {"check box to row", point(0, &RowLayout::checkCell), point(0, &RowLayout::nameCell)},
        {"row to check box", point(0, &RowLayout::nameCell), point(0, &RowLayout::checkCell)},
        {"row to more button", point(0, &RowLayout::nameCell), point(0, &RowLayout::moreCell)},
    };
    for (const Case& c : table_) {
        // Press and release are sent separately, as mouseClick would put both at one point.
        // Settling before the checks gives a wrongly accepted tap time to change the route.
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, c.press);
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, c.release);
        settle();
        EXPECT_EQ(routes.count(), 0) << c.name;
        EXPECT_FALSE(logic->state.hasSelection()) << c.name;
        EXPECT_FALSE(table->rowMenuPanel()) << c.name;
    }
    // The counterpart to the cases above: the same kinds of places do respond when press and
    // release meet, so the earlier silence is not due to points that miss.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, point(1, &RowLayout::checkCell));
    EXPECT_TRUE(logic->state.isSelected(logic->state.projects[1].id)) << "a tap pressed and released in place counts";
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, point(1, &RowLayout::nameCell));
    settle();
    EXPECT_EQ(routes.count(), 1);
}

TEST_F(FilePageTest, AThousandRowsLoadAsPaintedRowsWithoutNewWidgets) {
    seedMany(1000);
    FilePage* page = openPage();
    const auto widgets = [&] { return window->findChildren<QWidget*>().size(); };
    // Counted after the first page is shown, so the page's own widgets are included and only what
    // the further rows add would make a difference.
    const auto before = widgets();
    while (page->logic()->state.hasMore()) awaitTask(page->logic()->loadMoreProjects());
    settle();
    EXPECT_EQ(page->table()->listModel()->projectRows(), 1000);
    EXPECT_EQ(widgets(), before);
    // The row count alone would not notice a project loaded twice in place of another; 1000
    // distinct ids rule that out.
    std::set<std::int64_t> ids;
    for (const auto& p : page->logic()->state.projects) ids.insert(p.id);
    EXPECT_EQ(ids.size(), 1000u);
}

// The scroll bar spans every counted project from the first page on, not
// only the pages loaded: its handle dragged to the bottom, as a hand drags
// it, reaches the last (oldest) project, with the pages loaded on the way.
TEST_F(FilePageTest, TheScrollBarSpansTheWholeCountAndItsBottomReachesTheLastProject) {
    constexpr int kProjects = 3001;
    const auto seeded = seedMany(kProjects);
    FilePage* page = openPage();
    FileLogic* logic = page->logic();
    FileTable* table = page->table();
    // The count arrives apart from the rows, so it needs its own wait; the bar's full range
    // depends on it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logic->state.totalCount() == kProjects; }, 10000));
    settle();
    // Shows that few rows are loaded at this point, so the length measured next can only come from
    // the count.
    ASSERT_LT(table->listModel()->projectRows(), 100);
    QScrollBar* bar = table->verticalScrollBar();
    // For a scroll bar the maximum plus one page step is the length of the whole content, here at
    // least 3001 rows of kRowHeight.
    EXPECT_GE(bar->maximum() + bar->pageStep(), kProjects * file_table::kRowHeight)
        << "the bar spans " << bar->maximum() << " px for " << table->listModel()->projectRows() << " loaded rows";

    // The handle is at the top; the pointer takes it and lets go past the bar's foot.
    const int x = bar->width() / 2;
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(x, 4));
    // Moves in steps of 40 px, as a hand would, and runs 60 px beyond the foot so that the value
    // is held at the maximum whatever the exact size of the handle.
    for (int y = 20; y < bar->height() + 60; y += 40) QTest::mouseMove(bar, QPoint(x, y));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x, bar->height() + 60));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return table->listModel()->projectRows() == kProjects && !logic->state.isLoading(); }, 60000))
        << table->listModel()->projectRows() << " rows loaded";
    settle();
    // Rows arriving during and after the drag must not leave the bar short of the end.
    EXPECT_EQ(bar->value(), bar->maximum());
    // At the end of the list the load-more item fills the bottom of the viewport, so a point 10 px
    // above it lies in the last project's row.
    const QModelIndex shown =
        table->indexAt(QPoint(200, table->viewport()->height() - file_table::kLoadMoreHeight - 10));
    const FileRow* project = table->listModel()->project(shown.row());
    ASSERT_NE(project, nullptr) << "no row under the list's foot: row " << shown.row();
    // seedMany returns the projects in the order they were made and the list shows the newest
    // first, so the first one seeded has to be at the bottom.
    EXPECT_EQ(project->fileName, seeded.front().fileName) << "the oldest project is the last row";
}

// The count comes after the rows (at a million projects, a tenth of a
// second later): it changes the title's label, not the rows, which are
// painted once, with the page.
TEST_F(FilePageTest, TheCountArrivesWithoutRepaintingTheRows) {
    seedMany(25);
    // Built by hand and not by openPage(), since the count query has to be replaced before show()
    // sets the loading off.
    auto* page = new FilePage(root);
    page->setGeometry(72, 32, 1020, 628);
    FileLogic* logic = page->logic();
    std::function<void(bool)> release;  // set once the count is asked
    // A copy of the real queries, captured by value below, so that the replacement can still get
    // the true answer once it is let go.
    auto database = FileQueries::database();
    logic->queries().getTotalProjectNum =
        [&release, database](QString key, QString scene,
                             std::vector<std::int64_t> probes) -> QCoro::Task<engine::Result<quarn::ProjectCount>> {
        // Keeps the callback that resumes the query instead of calling it, which holds the count
        // back until the test decides. Until then `release` is empty, and that is how the wait
        // below knows whether the count has been asked for.
        std::function<void(std::function<void(bool)>)> hold = [&release](std::function<void(bool)> resolve) {
            release = std::move(resolve);
        };
        co_await fw::awaitCallback<bool>(std::move(hold));
        co_return co_await database.getTotalProjectNum(key, scene, probes);
    };
    page->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logic->state.currentPage > 0 && release; }, 5000));
    // Lets the paints due to the first page finish before counting begins, or they would be taken
    // for repaints caused by the count.
    settle();
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            // Returning false passes the event on, so the viewport still paints and is only
            // watched.
            return false;
        }
    } rows;
    page->table()->viewport()->installEventFilter(&rows);
    // Empties `release` before calling what it held, so the waiting query is resumed once and no
    // used callback stays behind.
    std::exchange(release, {})(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logic->state.totalCount() == 25; }, 5000));
    settle();
    const QString count = page->findChild<QLabel*>("fileCount")->text();
    EXPECT_TRUE(count == "all 25 size" || count == QString::fromUtf8("共25个")) << count.toStdString();
    EXPECT_EQ(rows.paints, 0) << "the rows stay as they were painted";
    // `rows` is a local object while the page lives on under `root`, so the filter is taken off
    // before it goes out of scope.
    page->table()->viewport()->removeEventFilter(&rows);
}

TEST_F(FilePageTest, TheTimeColumnShowsTheSortFieldsTime) {
    const auto project = seed("timed");
    FilePage* page = openPage();
    FileLogic* logic = page->logic();
    ProjectInfo opened = stored(logic->state.projects[0].id);
    // One hour, the 3600 seconds added in the check at the end. Without it the opening time would
    // equal the creation time and the column could show either.
    clock.advance(3'600'000);
    ASSERT_TRUE(awaitTask(QuarnUtil::updateLatestOpenTimeProject(opened)));
    settle();
    // Sorting by another field also changes which time getDispDateTime returns, so a project
    // created at 10:00 and opened at 11:00 must now show 11:00.
    awaitTask(logic->sortByTime({"lastOpenTime", "打开时间"}));
    EXPECT_EQ(DateUtil::formatDate(logic->getDispDateTime(logic->state.projects[0])),
              DateUtil::formatDate(project.createTime.addSecs(3600)));
}

}  // namespace
