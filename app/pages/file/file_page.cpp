/*
 * Builds the library page from a title bar (filters, count, search), a table header and a body
 * that shows either the table or an empty picture. Input goes one way, from the widgets into the
 * shared FileLogic, mostly as coroutines started with fw::startTask; results come back through its
 * bound state fields and signals, which repaint or refill the widgets. The constructor must obtain
 * FileLogic before it calls the builders, because they read its state and bind to it. The first
 * load is queued on the event loop, so the bindings and row signals are connected before rows can
 * arrive. Widgets and callbacks hold FileLogic by guarded pointer and test it when they run.
 */
#include "app/pages/file/file_page.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/components/accessible.h"
#include "app/components/assets.h"
#include "app/components/buttons.h"
#include "app/components/clickable.h"
#include "app/components/component_style.h"
#include "app/config/style/file_style.h"
#include "app/config/theme_util.h"
#include "app/framework/registry.h"
#include "app/framework/task.h"
#include "app/l10n/app_localizations.h"
#include "app/pages/file/file_dialogs.h"
#include "app/pages/file/file_selection_bar.h"
#include "app/pages/file/file_table.h"
#include "app/pages/file/file_texts.h"
#include "app/pages/file/file_time_dropdown.h"
#include "app/pages/project_actions/delete_dialog.h"

namespace {

// A widget that tells `onHover` when the pointer enters or leaves it.
class HoverArea : public QWidget {
public:
    // `onHover` may be empty: the search box passes none and uses the widget just for its
    // painting.
    explicit HoverArea(std::function<void(bool)> onHover, QWidget* parent = nullptr)
        : QWidget(parent), m_onHover(std::move(onHover)) {
        // With this attribute Qt also repaints the widget when the pointer enters or leaves, so a
        // picture that depends on hover is drawn afresh.
        setAttribute(Qt::WA_Hover);
    }
    // Set by the builder after construction, since the function usually needs the widget's own
    // rectangle. It may capture the widget by raw pointer because the widget owns it. While it is
    // unset nothing is drawn.
    std::function<void(QPainter&)> paint;

protected:
    void enterEvent(QEnterEvent*) override {
        if (m_onHover) m_onHover(true);
    }
    void leaveEvent(QEvent*) override {
        if (m_onHover) m_onHover(false);
    }
    void paintEvent(QPaintEvent*) override {
        if (!paint) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
    }

private:
    std::function<void(bool)> m_onHover;
};

// A filter button of the title bar, checked while the filter is its value:
// one of a group, so a reader hears a radio button with its state.
class FilterButton : public QWidget {
public:
    // `value` is the key compared with the state and passed to the controller; `label` is the
    // translated text. Keeping them apart lets the wording change without touching the filter.
    FilterButton(FileLogic* logic, QString value, QString label)
        : m_logic(logic), m_value(std::move(value)), m_clickable(this, [this] {
              // The tap changes nothing in the button itself. Its look follows
              // state.currentFilterButton, so it turns checked when the controller sets that
              // field.
              if (m_logic) fw::startTask(m_logic->updateButtonFilter(m_value), FileLogic::kTag);
          }) {
        setObjectName("filter_" + m_value);
        m_label = std::move(label);
        // 16 of room on both sides of the text, and no narrower than 72: a text 50 wide gives 82,
        // one 30 wide gives 62 and is raised to 72. The size is fixed here, so the heavier font of
        // the checked state does not shift the row.
        const int width = QFontMetrics(ComponentStyle::appFont(14)).horizontalAdvance(m_label) + 32;
        setFixedSize(std::max(72, width), 32);
        setCursor(Qt::PointingHandCursor);
        Accessible::describe(this, QAccessible::RadioButton, m_label);
        // The buttons listen to the same field, so one change unchecks the old button and checks
        // the new one without either knowing the other.
        fw::bind(logic->state.currentFilterButton, this, [this](const QString& current) {
            Accessible::setChecked(this, current == m_value);
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // With the controller gone the button still paints, as unchecked.
        const bool checked = m_logic && m_logic->state.currentFilterButton() == m_value;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::getColor(checked ? ThemeColor::file_header_button_checked_background
                                               : ThemeColor::file_header_button_not_checked_background));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        p.setPen(ThemeUtil::getColor(checked ? ThemeColor::file_header_button_checked_font
                                             : ThemeColor::file_header_button_not_checked_font));
        p.setFont(ComponentStyle::appFont(14, checked ? QFont::Medium : QFont::Normal));
        p.drawText(rect(), Qt::AlignCenter, m_label);
    }

private:
    QPointer<FileLogic> m_logic;
    QString m_value;
    QString m_label;
    Clickable m_clickable;
};

// How many selected projects count under the current filter.
int countedSelected(const FileState& s) {
    // With 5 projects selected, 2 of them of the "transcribe" scene, this gives 5 under "all" and
    // 2 under "transcribe". The header's title and check box both use this number, so they agree.
    const QString filter = s.currentFilterButton();
    if (filter == "all") return int(s.selectedProjects().size());
    int n = 0;
    for (const auto& p : s.selectedProjects()) n += p.isScene(filter);
    return n;
}

// The header's check box (blank and tapless while neither hovered nor
// selected). With the keyboard on it, it shows as when hovered and Space
// ticks every row.
class HeaderCheckBox : public QWidget {
public:
    // Pointer and keyboard have different conditions: a tap needs a visible box, while a key needs
    // at least one listed row.
    explicit HeaderCheckBox(FileLogic* logic)
        : m_logic(logic),
          m_clickable(this,
                      [this] {
                          if (m_logic && check() != file_text::HeaderCheck::blank) toggle();
                      },
                      {.onKey = [this] {
                          // An empty list has nothing to tick, so the key is ignored there.
                          if (m_logic && !m_logic->state.projects.empty()) toggle();
                      }}) {
        setObjectName("headerCheckBox");
        setFixedSize(file_table::kCheckCell, FilePage::kHeaderHeight);
        Accessible::describe(this, QAccessible::CheckBox,
                             AppLocalizations::pick(QStringLiteral("全选"), QStringLiteral("Select all")));
        Accessible::setChecked(this, false);
    }
    // Needs a live m_logic, which the callers test first. The selection is compared with the rows
    // listed so far, not with totalCount: with 20 of 45 projects loaded and all 20 selected, it
    // passes 20 and 20.
    file_text::HeaderCheck check() const {
        const auto& s = m_logic->state;
        return file_text::headerCheck(countedSelected(s), int(s.projects.size()),
                                      s.isHeaderHover() || Accessible::showsFocus(this));
    }
    // The selection changed: a new picture and state.
    void refresh() {
        // The state told to a reader comes from isSelectAll, the one toggle() flips, while the
        // picture comes from check() at the next paint.
        if (m_logic) Accessible::setChecked(this, m_logic->state.isSelectAll());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_logic) return;
        const QString icon = file_text::headerCheckIcon(check());
        // The cursor is set along with the picture, because whether the box is blank is worked out
        // here; a blank box must not look clickable.
        setCursor(icon.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        if (icon.isEmpty()) return;
        QPainter p(this);
        Assets::paint(p, icon, QRectF((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16));
    }

private:
    // Callers have tested m_logic before they get here.
    void toggle() { m_logic->toggleSelectAll(!m_logic->state.isSelectAll()); }

    QPointer<FileLogic> m_logic;
    Clickable m_clickable;
};

}  // namespace

FilePage::FilePage(QWidget* parent) : QWidget(parent) {
    setObjectName("filePage");
    auto& registry = fw::Registry::instance();
    m_logic = registry.find<FileLogic>();
    // The page and the menu buttons look up the same instance, and whichever is built first
    // registers it. The registry takes ownership; the page keeps a guarded pointer.
    if (!m_logic) m_logic = registry.put(std::make_unique<FileLogic>());

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 0);
    layout->setSpacing(16);
    layout->addWidget(buildTitleBar());
    auto table = new QWidget(this);
    auto tableLayout = new QVBoxLayout(table);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSpacing(0);
    tableLayout->addWidget(buildHeader());
    m_body = new QStackedWidget(table);
    m_empty = buildEmptyState();
    FileTable::RowActions actions;
    // The row actions are handed to the table and run later, so they reach the page through a
    // guarded pointer.
    QPointer<FilePage> self(this);
    actions.rename = [self](const FileRow& p) {
        if (self) self->openRename(p);
    };
    actions.remove = [self](const FileRow& p) {
        if (self) self->openRowDelete(p);
    };
    m_table = new FileTable(m_logic, std::move(actions), m_body);
    // A stacked widget shows the first page added to it, so the empty state is current until
    // chooseBody picks one.
    m_body->addWidget(m_empty);
    m_body->addWidget(m_table);
    tableLayout->addWidget(m_body, 1);
    layout->addWidget(table, 1);

    // The bar is in no layout: placeBar positions it over the page. That is why the table is asked
    // for bottom room of the bar's height while something is selected.
    m_bar = new FileSelectionBar(this, m_logic, this);
    fw::bind(m_logic->state.hasSelection, m_table,
             [this](bool on) { m_table->setBottomRoom(on ? FileSelectionBar::kHeight : 0); });
    // The count follows the first rows from the worker: rows already listed
    // are shown while it is on its way (settled, no rows and a count of 0
    // go together).
    auto chooseBody = [this] {
        // Both must be zero. A count of 0 with 20 rows listed shows the table, and so does a count
        // of 45 with the rows just emptied by a reset.
        const bool empty = m_logic->state.totalCount() == 0 && m_logic->state.projects.empty();
        m_body->setCurrentWidget(empty ? m_empty : m_table);
    };
    fw::bind(m_logic->state.totalCount, this, [chooseBody](std::int64_t) { chooseBody(); });
    // The row signals are needed beside the count: when the last row goes after the count has
    // already reached 0, the count does not change again and rowRemoved makes the switch.
    connect(m_logic.data(), &FileLogic::rowsReset, this, chooseBody);
    connect(m_logic.data(), &FileLogic::rowsAppended, this, chooseBody);
    connect(m_logic.data(), &FileLogic::rowRemoved, this, chooseBody);
    // After the first frame, as the page's own load request.
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_logic) fw::startTask(self->m_logic->initProjects(), FileLogic::kTag);
    });
}

bool FilePage::showsEmptyState() const { return m_body->currentWidget() == m_empty; }

void FilePage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::getColor(ThemeColor::file_background));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void FilePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBar();
}

void FilePage::placeBar() {
    if (!m_bar) return;
    m_bar->place(size());
    // Raised as well as placed, so that no sibling widget covers the bar.
    m_bar->raise();
}

QWidget* FilePage::buildTitleBar() {
    auto bar = new QWidget(this);
    bar->setObjectName("fileTitleBar");
    bar->setFixedHeight(32);
    auto row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new FilterButton(m_logic, "all", AppLocalizations::pick("全部", "all")));
    row->addWidget(new FilterButton(m_logic, "transcribe", AppLocalizations::pick("录音转写", "transcribe file")));
    row->addWidget(new FilterButton(m_logic, "translation", AppLocalizations::pick("同声转译", "translation file")));
    row->addStretch(1);
    auto count = ComponentStyle::plainLabel({}, 14, ThemeUtil::getColor(ThemeColor::file_header_tip_total_front), bar);
    count->setObjectName("fileCount");
    fw::bind(m_logic->state.totalCount, count, [count](std::int64_t total) {
        count->setText(AppLocalizations::pick(QString("共%1个").arg(total), QString("all %1 size").arg(total)));
    });
    row->addWidget(count);
    row->addSpacing(8);

    auto box = new HoverArea({}, bar);
    box->setObjectName("searchBox");
    box->setFixedSize(kSearchBox);
    box->paint = [box](QPainter& p) {
        // The rectangle is inset by half a pixel so that the 1-wide pen, centred on its edge,
        // fills whole pixels: the left border runs from 0 to 1 rather than from -0.5 to 0.5.
        p.setPen(QPen(file_style::kSearchBoxBorder, 1));
        p.setBrush(file_style::kSearchBoxSurface);
        p.drawRoundedRect(QRectF(box->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    };
    auto inBox = new QHBoxLayout(box);
    inBox->setContentsMargins(10, 0, 8, 0);
    inBox->setSpacing(6);
    inBox->addWidget(new AssetImage("assets/icons/file/search.svg", QSize(16, 16)));
    m_search = new QLineEdit(box);
    m_search->setObjectName("searchEdit");
    m_search->setFrame(false);
    m_search->setFont(ComponentStyle::appFont(14));
    m_search->setPlaceholderText(AppLocalizations::pick("请输入文件名称", "please input the filename"));
    m_search->setAccessibleName(m_search->placeholderText());
    // The field must be see-through, or its own background would cover the surface painted by the
    // box.
    m_search->setStyleSheet("QLineEdit { background: transparent; }");
    inBox->addWidget(m_search, 1);
    QPointer<FileLogic> logic(m_logic);
    auto clear =
        new ClickableSvgWidget({"assets/icons/common/icon_close.png", "assets/icons/common/icon_close.png", 14, 14,
                                [logic] {
                                    if (logic) logic->inputOnClear();
                                },
                                QString(), ArrowDirection::top});
    clear->setObjectName("searchClear");
    clear->setName(AppLocalizations::pick(QStringLiteral("清除"), QStringLiteral("Clear")));
    inBox->addWidget(clear);
    // The field's controller lives in FileLogic: text in both directions,
    // and every change of text or cursor restarts the search pause.
    connect(m_search, &QLineEdit::textChanged, this, [logic](const QString& text) {
        if (!logic) return;
        // The text is stored before the change handler runs. The searchKey binding below writes
        // searchText() back into the field when the two differ, so a key change made while the
        // stored text was older would undo the typing.
        logic->setSearchText(text);
        logic->inputOnTextChanged(text);
    });
    connect(m_search, &QLineEdit::cursorPositionChanged, this, [logic] {
        if (logic) logic->searchFieldChanged();
    });
    fw::bind(m_logic->state.searchKey, clear, [this, clear](const QString& key) {
        // A blank of the same place while there is nothing to clear.
        clear->setVisible(!key.isEmpty());
        // This is the way from controller to field, for instance after a clear. The comparison
        // matters: setText moves the cursor to the end and drops the selection and undo history,
        // which would disturb someone typing.
        if (m_logic && m_search->text() != m_logic->searchText()) m_search->setText(m_logic->searchText());
    });
    // sizePolicy() returns a copy, so the changed policy has to be set back on the button.
    QSizePolicy keepPlace = clear->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    clear->setSizePolicy(keepPlace);
    row->addWidget(box);
    return bar;
}

QWidget* FilePage::buildHeader() {
    auto header = new HoverArea([this](bool on) {
        if (m_logic) m_logic->setHeaderHover(on);
    });
    header->setObjectName("fileTableHeader");
    header->setFixedHeight(kHeaderHeight);
    header->paint = [header](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::getColor(ThemeColor::file_table_header_background));
        p.drawRoundedRect(QRectF(header->rect()), 4, 4);
    };
    auto row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto check = new HeaderCheckBox(m_logic);
    row->addWidget(check);
    auto title = new QLabel(header);
    title->setObjectName("headerTitle");
    title->setTextFormat(Qt::RichText);  // only our own texts and a number
    title->setFont(ComponentStyle::appFont(14, QFont::Medium));
    title->setStyleSheet(QString("color: %1;").arg(ComponentStyle::css(file_style::kHeaderText)));
    // The title takes the width left over by the fixed columns to its right.
    row->addWidget(title, 1);
    auto duration = ComponentStyle::plainLabel(AppLocalizations::pick("时长/大小", "duration"), 14,
                                               file_style::kHeaderText, header, QFont::Medium);
    // The width is the table's own constant, which keeps the heading in line with its column.
    duration->setFixedWidth(file_table::kDurationColumn);
    row->addWidget(duration);
    row->addSpacing(file_table::kGap);
    auto sortColumn = new QWidget(header);
    sortColumn->setFixedWidth(168);
    auto sortRow = new QHBoxLayout(sortColumn);
    sortRow->setContentsMargins(0, 0, 0, 0);
    sortRow->setSpacing(4);
    QPointer<FileLogic> logic(m_logic);
    m_sort = new FileTimeDropdown(
        [logic](const FileTimeDropdownItem& item) {
            // sortByTime takes the item by value, so the coroutine may go on after the dropdown's
            // reference has ended.
            if (logic) fw::startTask(logic->sortByTime(item), FileLogic::kTag);
        },
        m_logic->getFileTimeList(), m_logic->loadSortByTime(), sortColumn);
    sortRow->addWidget(m_sort);
    auto direction = new HoverArea([logic](bool on) {
        if (logic) logic->setSortHover(on);
    });
    direction->setObjectName("sortDirection");
    direction->setFixedSize(18, 28);
    direction->setCursor(Qt::PointingHandCursor);
    direction->paint = [direction, logic](QPainter& p) {
        // Tint and arrow are read from the state while painting, so a change shows after
        // direction->update(), which refresh below calls.
        if (!logic) return;
        if (logic->state.isSortHover()) p.fillRect(direction->rect(), file_style::kSortHoverTint);
        Assets::paint(p, logic->state.isDesc() ? "assets/icons/file/icon_desc.png" : "assets/icons/file/icon_asc.png",
                      QRectF(direction->rect()));
    };
    sortRow->addWidget(direction);
    sortRow->addStretch();
    row->addWidget(sortColumn);
    row->addSpacing(90);

    // A tap on the direction button flips the order.
    struct Tap : QObject {
        QPointer<FileLogic> logic;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonRelease && logic) fw::startTask(logic->sortType(), FileLogic::kTag);
            // The event is watched, not consumed: the widget and its other filters still receive
            // it.
            return false;
        }
    };
    auto tap = new Tap;
    tap->logic = m_logic;
    tap->setParent(direction);
    direction->installEventFilter(tap);
    // By keyboard: a tab stop whose Space or Enter flips the order too.
    auto keys = new Clickable(direction, Clickable::Options{.onKey = [logic] {
                                  if (logic) fw::startTask(logic->sortType(), FileLogic::kTag);
                              }});
    // The direction button owns both helpers, so they end with it.
    keys->setParent(direction);
    Accessible::describe(direction, QAccessible::Button,
                         AppLocalizations::pick(QStringLiteral("排序方向"), QStringLiteral("Sort order")));

    // One function redraws everything in the header that depends on the state. It is cheap enough
    // to run for changes that touch a single part, and it spares the bindings from knowing which
    // part that is.
    const auto refresh = [title, check, direction, logic] {
        if (!logic) return;
        // Counted under the current filter, so with 5 selected and 2 matching the title says 2,
        // and with none matching it falls back to the column name.
        const int n = countedSelected(logic->state);
        // The label is in rich text mode, so the plain column name is escaped before it is set.
        title->setText(n == 0 ? AppLocalizations::pick("文件名", "filename").toHtmlEscaped()
                              : QString("已选中 <span style=\"color:%1\">%2</span> 项")
                                    .arg(file_style::kSelectedCountText.name())
                                    .arg(n));
        check->refresh();
        Accessible::setValue(direction, logic->state.isDesc() ? AppLocalizations::pick("降序", "descending")
                                                              : AppLocalizations::pick("升序", "ascending"));
        direction->update();
    };
    // Run once by hand so that the title has its text before any state changes.
    refresh();
    fw::bind(m_logic->state.selectedProjects, title, [refresh](const auto&) { refresh(); });
    fw::bind(m_logic->state.isHeaderHover, title, [refresh](bool) { refresh(); });
    fw::bind(m_logic->state.isSortHover, title, [refresh](bool) { refresh(); });
    fw::bind(m_logic->state.isDesc, title, [refresh](bool) { refresh(); });
    // Needed besides the bindings: the counted number also depends on the filter and the listed
    // rows, which are not bound here.
    connect(m_logic, &FileLogic::pageChanged, title, refresh);
    return header;
}

QWidget* FilePage::buildEmptyState() {
    auto empty = new QWidget(this);
    empty->setObjectName("fileEmptyState");
    auto column = new QVBoxLayout(empty);
    // Stretches of 2 above and 3 below put the picture a little over the middle: 500 of spare
    // height splits into 200 and 300.
    column->addStretch(2);
    column->addWidget(new AssetImage("assets/icons/file/icon_file_list_empty.png", QSize(80, 80)), 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto text = ComponentStyle::plainLabel(QStringLiteral("暂无数据"), 14, file_style::kEmptyText, empty);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(3);
    return empty;
}

// The row may be older than the database, so the record is read again. The dialog is then chosen
// by the current transfer progress and given the current name; a project that is gone opens
// nothing.
void FilePage::openRename(const FileRow& row) {
    const auto stored = FileLogic::storedRecord(row.id);
    if (!stored) return;
    const FileRow project(*stored);
    if (project.transferProgress == 1)
        file_dialogs::showTransferringRenameDialog(this, m_logic, project);
    else
        file_dialogs::showRenameDialog(this, m_logic, project);
}

// Reads the record again as openRename does. Without a running transfer, nothing is deleted until
// the confirm dialog calls back.
void FilePage::openRowDelete(const FileRow& row) {
    const auto stored = FileLogic::storedRecord(row.id);
    if (!stored) return;
    const FileRow project(*stored);
    if (project.transferProgress == 1) {
        file_dialogs::showTransferringDeleteDialog(this, m_logic, project, false);
        return;
    }
    // The callback runs later, so it holds a guarded controller and its own copy of the row, and
    // nothing of the page.
    QPointer<FileLogic> logic(m_logic);
    file_dialogs::showDeleteConfirmDialog(this, 1, project.fileName, [logic, project] {
        if (logic) fw::startTask(logic->deleteProject(project), FileLogic::kTag);
    });
}

#include "moc_file_page.cpp"
