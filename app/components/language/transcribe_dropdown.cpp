/*
 * Resolves the first language and tab from a group and a code, then lays out a drop-down panel
 * with a tab bar over the rows of one group. The picker's m_tab ties this together: a tab click or
 * a sideways step goes through showTab, which stores the tab and rebuilds the panel, and
 * buildPanel picks the rows from it. The tab widgets hold no shown or hovered flag; they ask the
 * picker when they paint. listHeight gives the wanted height, from which buildPanel decides
 * whether to open below or above the field.
 */
#include "app/components/language/transcribe_dropdown.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/components/accessible.h"
#include "app/components/component_style.h"
#include "app/config/style/controls_style.h"

namespace {

// listHeight counts this space and buildPanel inserts it between tabs and rows, so both must use
// the same value.
constexpr int kTabGap = 8;

// An unknown name gets the Chinese label, just as rowsOf falls back to the Chinese rows.
QString tabText(const QString& tab) {
    if (tab == "foreign") return QStringLiteral("外语");
    if (tab == "ethnic") return QStringLiteral("民族语");
    return QStringLiteral("中文");
}

class Tab : public DropdownRow {
public:
    // The base initialiser runs first, so the row's name is built from `tab` before the member
    // initialiser moves from it.
    Tab(TranscribeDropdown* owner, QString tab, QWidget* parent)
        : DropdownRow(
              "languageTab_" + tab,
              [this] {
                  if (m_owner) m_owner->showTab(m_tab);
              },
              [this](bool over) { showHover(over); }, parent),
          m_owner(owner),
          m_tab(std::move(tab)) {
        setFixedSize(TranscribeDropdown::kTabWidth, TranscribeDropdown::kTabHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_owner) return;
        const bool shown = m_owner->shownTab() == m_tab;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(shown || m_owner->hoveredTab() == m_tab ? controls_style::kPickerTabActive
                                                         : controls_style::kPickerTabIdle);
        p.setFont(ComponentStyle::appFont(14));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, tabText(m_tab));
        // With a 69 by 28 tab the bar starts at x = 20 (41 / 2 rounded down) and y = 26.
        if (shown) p.fillRect(QRect((width() - 28) / 2, height() - 2, 28, 2), controls_style::kPickerTabBar);
    }

private:
    // The tab bar draws the hovered tab from its owner's hovered tab.
    void showHover(bool over) {
        // A leave clears the hover only while it is still this tab's, so one that arrives after
        // another tab's enter doesn't wipe the newer hover.
        if (!m_owner) return;
        if (over)
            m_owner->setHoveredTab(m_tab);
        else if (m_owner->hoveredTab() == m_tab)
            m_owner->setHoveredTab({});
    }

    QPointer<TranscribeDropdown> m_owner;
    QString m_tab;
};

}  // namespace

// The values fill the struct by position, so their order must follow the declaration: chinese,
// foreign, ethnic.
TranscribeDropdown::Lists TranscribeDropdown::Lists::fromUtil() {
    const auto& util = TransLanguageUtil::instance();
    return {util.getChineseTransLanguages(), util.getForeignTransLanguages(), util.getEthnicTransLanguages()};
}

TranscribeDropdown::Selection TranscribeDropdown::initialSelection(const Lists& lists, const QString& group,
                                                                   const QString& code,
                                                                   std::optional<int> languageType) {
    Selection selection{"chinese", std::nullopt};
    if (!lists.chinese.empty()) selection.language = lists.chinese.front();
    if (group.isEmpty() || code.isEmpty()) return selection;
    selection.tab = group;
    // All three lists are searched, not just that of `group`, and code and languageType must both
    // match. The tab stays on `group` even when the match lies in another list; without a match
    // the first Chinese language stays selected.
    for (const auto* list : {&lists.chinese, &lists.foreign, &lists.ethnic})
        for (const auto& language : *list)
            if (language.code == code && language.languageType == languageType) {
                selection.language = language;
                return selection;
            }
    return selection;
}

// There is one gap fewer than there are rows: for 6 rows, 6 * 28 + 28 + 8 + 12 + 5 * 2 = 226.
int TranscribeDropdown::listHeight(int visibleRows) {
    return visibleRows * kRowHeight + kTabHeight + kTabGap + 12 + (visibleRows - 1) * kRowGap;
}

// The inner max keeps the upper bound from going below 0, which std::clamp doesn't allow. With 6
// rows, a window 600 high and the field's bottom at 500, the 226 wanted shrink to 92.
int TranscribeDropdown::panelHeight(int visibleRows, int windowHeight, int fieldBottom) {
    return std::clamp(listHeight(visibleRows), 0, std::max(0, windowHeight - fieldBottom - 8));
}

TranscribeDropdown::TranscribeDropdown(const QString& group, const QString& code, std::optional<int> languageType,
                                       int visibleRows, OnChanged onChanged, int fieldWidth, QWidget* parent)
    : TranscribeDropdown(Lists::fromUtil(), group, code, languageType, visibleRows, std::move(onChanged), fieldWidth,
                         parent) {}

// The order of initialisation matters: the base reads `lists` before it is moved into m_lists, and
// m_tab is then worked out from m_lists, which must therefore stay declared before m_tab.
TranscribeDropdown::TranscribeDropdown(Lists lists, const QString& group, const QString& code,
                                       std::optional<int> languageType, int visibleRows, OnChanged onChanged,
                                       int fieldWidth, QWidget* parent)
    : LanguageField(fieldWidth, initialSelection(lists, group, code, languageType).language, std::move(onChanged),
                    parent),
      m_lists(std::move(lists)),
      m_visibleRows(visibleRows),
      m_tab(initialSelection(m_lists, group, code, languageType).tab) {
    setObjectName("transcribeDropdown");
}

const std::vector<TransLanguage>& TranscribeDropdown::rowsOf(const QString& tab) const {
    if (tab == "foreign") return m_lists.foreign;
    if (tab == "ethnic") return m_lists.ethnic;
    return m_lists.chinese;
}

// The tab is stored before the rebuild because buildPanel reads m_tab to choose its rows.
void TranscribeDropdown::showTab(const QString& tab) {
    m_tab = tab;
    rebuildPanel();
}

bool TranscribeDropdown::moveSideways(int step) {
    // indexOf gives -1 for a tab that isn't in kTabs; such a tab counts as the first.
    const qsizetype at = std::max<qsizetype>(0, kTabs.indexOf(m_tab));
    // On the last tab a step of 1 gives clamp(3, 0, 2) = 2, so nothing is rebuilt or announced.
    const qsizetype next = std::clamp<qsizetype>(at + step, 0, kTabs.size() - 1);
    if (next != at) {
        showTab(kTabs[next]);
        Accessible::announce(this, tabText(m_tab));
    }
    return true;
}

// Both the tab that loses the hover and the one that gains it need a repaint, so the panel's child
// widgets are all updated. Without a panel the name is just stored.
void TranscribeDropdown::setHoveredTab(const QString& tab) {
    m_hoveredTab = tab;
    if (QWidget* p = panel())
        for (auto child : p->findChildren<QWidget*>()) child->update();
}

QRect TranscribeDropdown::buildPanel(QWidget* panel) {
    const int fieldTop = fieldTopInWindow();
    const int fieldBottom = fieldTop + kFieldHeight;
    const int wanted = listHeight(m_visibleRows);
    // A field low in the window (the home card's at the default size) has
    // no room below for the whole list with its shadow: it opens upwards
    // where that room is, so its last rows and shadow stay in the window.
    const bool upwards =
        wanted > windowHeight() - fieldBottom - 8 - kShadowRoom && fieldTop - 8 - kShadowRoom >= wanted;
    const int height = upwards ? wanted : panelHeight(m_visibleRows, windowHeight(), fieldBottom);
    auto column = new QVBoxLayout(panel);
    // The right margin is 0 so that the rows can reach the panel's right edge; the tab bar adds
    // the side padding back for itself.
    column->setContentsMargins(kPanelSidePadding, kPanelTopPadding, 0, kPanelBottomPadding);
    column->setSpacing(0);
    auto tabs = new QHBoxLayout();
    tabs->setContentsMargins(0, 0, kPanelSidePadding, 0);
    tabs->setSpacing(0);
    for (const QString& tab : kTabs) {
        tabs->addStretch(1);
        tabs->addWidget(new Tab(this, tab, panel));
    }
    tabs->addStretch(1);
    column->addLayout(tabs);
    column->addSpacing(kTabGap);
    const auto& rows = rowsOf(m_tab);
    // The ethnic rows are laid out directly, without a scroll area, and the stretch after them
    // keeps them at the top when there is height to spare.
    if (m_tab == "ethnic") {
        auto rowColumn = new QVBoxLayout();
        rowColumn->setSpacing(kRowGap);
        for (const auto& language : rows) rowColumn->addWidget(makeRow(language, panel));
        rowColumn->addStretch(1);
        column->addLayout(rowColumn, 1);
    } else {
        column->addWidget(makeScrolledRows(rows, panel), 1);
    }
    // QRect's right and bottom are the last pixels inside, hence the added 1: the right edges line
    // up and the gap to the field is exactly 8 either way.
    const QPoint topLeft = upwards ? box().topRight() + QPoint(1 - kPanelWidth, -8 - height)
                                   : box().bottomRight() + QPoint(1 - kPanelWidth, 1 + 8);
    return QRect(topLeft, QSize(kPanelWidth, height));
}

#include "moc_transcribe_dropdown.cpp"
