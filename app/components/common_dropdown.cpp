/*
 * Draws a selection field and fills its drop-down list with one row for each item when the base
 * class asks for it. Rows keep no hover or selection state: they read both from the field while
 * painting, so the mouse and the arrow keys move one shared highlight. Items are told apart by
 * their value, which also forms the object name by which the keyboard code finds a row. Mouse and
 * keyboard choices both end in choose(), which updates the selection and the accessible texts,
 * reports the item and then removes the list.
 */
#include "app/components/common_dropdown.h"
#include "app/components/popup_panel.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/components/accessible.h"
#include "app/components/assets.h"
#include "app/components/component_style.h"
#include "app/components/layer_link.h"
#include "app/config/style/controls_style.h"
#include "app/config/theme_util.h"

namespace {

constexpr int kPanelMargin = 6;

class Row : public DropdownRow {
public:
    // The base class is initialised before the members, so item.value is still intact when the
    // object name is built, although m_item takes the item over afterwards.
    Row(CommonDropdown* owner, DropdownItem item)
        : DropdownRow(
              "dropdownRow_" + item.value,
              [this] {
                  if (m_owner) m_owner->choose(m_item);
              },
              [this](bool over) { showHover(over); }),
          m_owner(owner),
          m_item(std::move(item)) {
        setFixedHeight(CommonDropdown::kRowHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const bool selected = m_owner && m_owner->selectedValue() == m_item.value;
        const bool hovered = m_owner && m_owner->hoveredValue() == m_item.value;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Selected wins over hovered, so the selected row looks the same with the pointer on it.
        p.setBrush(selected  ? controls_style::kRowSelectedBackground
                   : hovered ? controls_style::kRowHoveredBackground
                             : controls_style::kRowBackground);
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        Assets::paint(p, selected ? m_item.selectedIcon : m_item.icon, QRectF(8, (height() - 16) / 2.0, 16, 16));
        p.setPen(selected ? controls_style::kRowSelectedText : controls_style::kRowText);
        p.setFont(ComponentStyle::appFont(14));
        p.drawText(rect().adjusted(8 + 16 + 6, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   m_item.label);
    }

private:
    // The list draws the hovered row from its owner's hovered value.
    void showHover(bool over) {
        if (!m_owner) return;
        // A leaving pointer clears the highlight only while it is still on this row. If an arrow
        // key has moved it to another row in the meantime, that row keeps it.
        if (over)
            m_owner->setHoveredValue(m_item.value);
        else if (m_owner->hoveredValue() == m_item.value)
            m_owner->setHoveredValue({});
    }

    // Becomes null when the field is destroyed, so each use checks it first.
    QPointer<CommonDropdown> m_owner;
    DropdownItem m_item;
};

class DropdownPanel : public PopupPanel {
public:
    DropdownPanel() : PopupPanel("dropdownPanel", 8, controls_style::kDropdownShadow, 6) {}
};

}  // namespace

CommonDropdown::CommonDropdown(std::vector<DropdownItem> items, const QString& initialValue,
                               std::function<void(const DropdownItem&)> onChanged, QWidget* parent)
    : DropdownField(kFieldSize, "dropdownLayer", parent),
      m_items(std::move(items)),
      m_selected(initialValue),
      m_onChanged(std::move(onChanged)) {
    describe();
}

CommonDropdown::~CommonDropdown() = default;

std::optional<DropdownItem> CommonDropdown::selectedItem() const {
    for (const auto& item : m_items)
        if (item.value == m_selected) return item;
    return std::nullopt;
}

void CommonDropdown::setHoveredValue(const QString& value) {
    m_hoveredValue = value;
    if (QWidget* list = listLayer()) {
        list->update();
        // Every row is repainted, because the one that loses the highlight changes as well as the
        // one that gains it.
        for (auto row : list->findChildren<QWidget*>()) row->update();
    }
}

void CommonDropdown::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintField(p);
    const QRectF field(box());
    if (const auto item = selectedItem()) {
        Assets::paint(p, item->icon, QRectF(field.left() + 6, (height() - 16) / 2.0, 16, 16));
        p.setPen(controls_style::kFieldText);
        p.setFont(ComponentStyle::appFont(14));
        // In a box 220 wide the label starts at 28 and is 164 wide. It ends at 192, which leaves 6
        // before the arrow at 198.
        p.drawText(QRectF(field.left() + 6 + 16 + 6, 0, field.width() - 6 - 16 - 6 - 16 - 12, height()),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, item->label);
    }
    Assets::paint(p, arrowImage(), QRectF(field.right() - 6 - 16, (height() - 16) / 2.0, 16, 16));
}

void CommonDropdown::fillList(QWidget* layer) {
    auto panel = new DropdownPanel;
    panel->setParent(layer);
    const int rows = int(m_items.size());
    // Two rows need 2 * 28 + 2 = 58, or 70 with both margins, and fit under the limit of 72. Three
    // need 88 + 12 = 100, so the panel stays at 72 and scrolls. The max() keeps an empty list from
    // counting a gap of -2.
    const int content = rows * kRowHeight + std::max(0, rows - 1) * kRowGap;
    panel->setFixedSize(kFieldSize.width(), std::min(kListMaxHeight, content + 2 * kPanelMargin));

    auto scroll = new QScrollArea(panel);
    scroll->setObjectName("dropdownScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // A thin thumb without arrows, as desktop lists show.
    scroll->setStyleSheet(ComponentStyle::thinScrollAreaSheet(controls_style::kDropdownScrollHandleCss, 4, "0"));
    auto inner = new QWidget;
    auto column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowGap);
    for (const auto& item : m_items) column->addWidget(new Row(this, item));
    // The scroll area stretches its content to the viewport; this takes up the spare height, so
    // the rows stay together at the top.
    column->addStretch();
    scroll->setWidget(inner);
    auto outer = new QVBoxLayout(panel);
    outer->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    outer->addWidget(scroll);
    new AnchorTracker(panel, this, QPoint(kGlow, kGlow + kListOffset));
    // A child added to a parent that is already visible stays hidden until it is shown.
    panel->show();
}

void CommonDropdown::close() {
    // Without a highlight the arrow keys count from the selection again.
    m_hoveredValue.clear();
    DropdownField::close();
}

void CommonDropdown::setLabel(const QString& label) {
    m_label = label;
    describe();
}

// Has to run after each change of the selection or the label, because the accessible texts are
// copies and do not follow the members.
void CommonDropdown::describe() {
    const auto item = selectedItem();
    const QString value = item ? item->label : QString();
    Accessible::describe(this, QAccessible::ComboBox, m_label.isEmpty() ? value : m_label);
    Accessible::setValue(this, value);
}

void CommonDropdown::moveHighlight(int step) {
    if (m_items.empty()) return;
    // The first arrow key after opening starts from the selection, later ones from the highlight.
    const QString from = m_hoveredValue.isEmpty() ? m_selected : m_hoveredValue;
    int at = -1;
    for (int i = 0; i < int(m_items.size()); ++i)
        if (m_items[std::size_t(i)].value == from) at = i;
    // The highlight stops at the ends and does not wrap: with three items, a step of 1 from index
    // 2 stays at 2. When nothing matches, a step down starts at the first item and a step up at
    // the last.
    at = at < 0 ? (step > 0 ? 0 : int(m_items.size()) - 1) : std::clamp(at + step, 0, int(m_items.size()) - 1);
    const QString value = m_items[std::size_t(at)].value;
    setHoveredValue(value);
    if (QWidget* list = listLayer()) {
        auto row = list->findChild<QWidget*>("dropdownRow_" + value);
        auto scroll = list->findChild<QScrollArea*>("dropdownScroll");
        // Scrolls only as far as needed to show the whole row; with the margins at 0 a row already
        // in view does not move.
        if (row && scroll) scroll->ensureWidgetVisible(row, 0, 0);
    }
}

void CommonDropdown::chooseHighlighted() {
    for (const auto& item : m_items)
        if (!m_hoveredValue.isEmpty() && item.value == m_hoveredValue) return choose(item);
    close();
}

// The selection and its accessible texts are up to date before m_onChanged runs, so the callback
// can read them from the field. It runs even if the chosen item was selected already. The item may
// be a member of the row that was clicked, so the list must not be removed before the item has
// been read.
void CommonDropdown::choose(const DropdownItem& item) {
    m_selected = item.value;
    describe();
    markClosed();
    const DropdownItem chosen = item;  // the row goes with the list
    if (m_onChanged) m_onChanged(chosen);
    removeList();
}

#include "moc_common_dropdown.cpp"
