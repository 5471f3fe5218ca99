/*
 * Runs the shared part of a language picker: it paints the field, fills the drop-down panel, moves
 * a keyboard highlight and reports choices. When the list opens, fillList() leads to
 * rebuildPanel(), which creates a panel and has the subclass's buildPanel() fill and measure it.
 * Taps on a row and chooseHighlighted() both end in choose(), which updates the field, closes the
 * list and then calls the owner. The highlight lives in the rows themselves, so a rebuilt panel
 * starts without one.
 */
#include "app/components/language/language_field.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/components/accessible.h"
#include "app/components/assets.h"
#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/components/popup_panel.h"
#include "app/config/style/controls_style.h"

namespace {

// A row of the list. It keeps its own copy of the language, and its current flag is fixed at
// construction, so a change of language shows in the list only with new rows.
class LanguageRow : public DropdownRow {
public:
    // The base class is built before m_language, so language.label is read before the move.
    LanguageRow(LanguageField* owner, TransLanguage language, bool current, QWidget* parent)
        : DropdownRow(
              "languageRow_" + language.label,
              [this] {
                  // The QPointer turns null with the field, so a late tap on a row is ignored.
                  if (m_owner) m_owner->choose(m_language);
              },
              {}, parent),
          m_owner(owner),
          m_language(std::move(language)),
          m_current(current) {
        // The panel's width less both side paddings: 220 - 2 * 6 = 208 px, by 28 high.
        setFixedSize(LanguageField::kPanelWidth - 2 * LanguageField::kPanelSidePadding, LanguageField::kRowHeight);
    }
    const TransLanguage& language() const { return m_language; }
    bool isCurrent() const { return m_current; }
    // The row the field's arrow keys rest on.
    void setHighlighted(bool highlighted) {
        m_highlighted = highlighted;
        update();
    }
    bool isHighlighted() const { return m_highlighted; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_current || m_highlighted) {
            p.setPen(Qt::NoPen);
            // A row that is both current and highlighted keeps the selected colour.
            p.setBrush(m_current ? controls_style::kRowSelectedBackground : controls_style::kRowHoveredBackground);
            p.drawRoundedRect(QRectF(rect()), 3, 3);
        }
        p.setPen(m_current ? controls_style::kRowSelectedText : controls_style::kPickerRowText);
        p.setFont(ComponentStyle::appFont(14));
        p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   m_language.label);
    }

private:
    QPointer<LanguageField> m_owner;
    TransLanguage m_language;
    bool m_current;
    bool m_highlighted = false;
};

// Leaves out rows hidden inside the panel, and gives none for a null panel. LanguageRow declares
// no Q_OBJECT, so dynamic_cast has to tell it from other widgets.
std::vector<LanguageRow*> visibleRows(QWidget* panel) {
    std::vector<LanguageRow*> rows;
    if (!panel) return rows;
    for (QWidget* w : panel->findChildren<QWidget*>())
        if (auto row = dynamic_cast<LanguageRow*>(w); row && row->isVisibleTo(panel)) rows.push_back(row);
    return rows;
}

}  // namespace

LanguageField::LanguageField(int fieldWidth, std::optional<TransLanguage> initial, OnChanged onChanged, QWidget* parent)
    : DropdownField(QSize(fieldWidth, kFieldHeight), "languageListLayer", parent),
      m_current(std::move(initial)),
      m_onChanged(std::move(onChanged)) {
    describe();
}

LanguageField::~LanguageField() = default;

void LanguageField::setLabel(const QString& label) {
    m_label = label;
    describe();
}

void LanguageField::describe() {
    const QString value = m_current ? m_current->label : QString();
    Accessible::describe(this, QAccessible::ComboBox, m_label.isEmpty() ? value : m_label);
    Accessible::setValue(this, value);
}

// A closed list answers null even while m_panel still points at a widget.
QWidget* LanguageField::panel() const { return listLayer() ? m_panel.data() : nullptr; }

void LanguageField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintField(p);
    const QRectF field(box());
    if (m_current) {
        p.setPen(controls_style::kFieldText);
        p.setFont(ComponentStyle::appFont(14));
        // The right inset of 28 px is the arrow's margin, its size and a gap. In a box 200 wide
        // the text may run from 8 to 172 and the arrow covers 176 to 192.
        p.drawText(field.adjusted(8, 0, -8 - 16 - 4, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   m_current->label);
    }
    Assets::paint(p, arrowImage(), QRectF(field.right() - 8 - 16, field.top() + (kFieldHeight - 16) / 2.0, 16, 16));
}

void LanguageField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_firstShown) return;
    m_firstShown = true;
    // The first report: after the first frame, once per picker.
    QTimer::singleShot(0, this, [this] {
        // m_current is read when the timer fires, so a language chosen in between is the one
        // reported. With `this` as context, a field destroyed first reports nothing.
        if (m_current && m_onChanged) m_onChanged(*m_current);
    });
}

int LanguageField::windowHeight() const {
    const OverlayLayer* layer = OverlayLayer::of(this);
    const QWidget* root = layer ? layer->rootWidget() : window();
    return root ? root->height() : height();
}

int LanguageField::fieldTopInWindow() const {
    const OverlayLayer* layer = OverlayLayer::of(this);
    const QWidget* root = layer ? layer->rootWidget() : window();
    // Both points are mapped to the top-level window and subtracted, which gives the field's top
    // relative to the overlay's root. A field at y 140 with the root at 40 yields 100.
    return (root ? mapTo(root->window(), box().topLeft()) - root->mapTo(root->window(), QPoint(0, 0)) : box().topLeft())
        .y();
}

void LanguageField::fillList(QWidget*) { rebuildPanel(); }

void LanguageField::rebuildPanel() {
    QWidget* list = listLayer();
    // A rebuild without an open list has nowhere to put a panel and does nothing.
    if (!list) return;
    if (m_panel) {
        // Deletion waits for the event loop, since the call may come from a widget inside the old
        // panel; hiding it at once keeps the two panels from showing together.
        m_panel->hide();
        m_panel->deleteLater();
    }
    // One soft shadow stands for the three the look names (a widget carries one effect).
    auto panel = new PopupPanel("languagePanel", 10, controls_style::kPickerShadow, 6, bordered());
    panel->setParent(list);
    m_panel = panel;
    // The panel must be filled before it is sized and shown, because its geometry is known only
    // from buildPanel().
    const QRect geometry = buildPanel(panel);
    panel->setFixedSize(geometry.size());
    // Converts from the field's coordinates to the list layer's by way of the window. With the
    // field at (100, 80), the panel at (0, 36) below it and the layer at (0, 30), the result is
    // (100, 86).
    const QPoint at = mapTo(window(), geometry.topLeft()) - list->mapTo(window(), QPoint(0, 0));
    panel->move(at);
    panel->show();
}

QWidget* LanguageField::makeRow(const TransLanguage& language, QWidget* parent) {
    return new LanguageRow(this, language, isCurrentRow(language), parent);
}

bool LanguageField::isCurrentRow(const TransLanguage& language) const { return m_current && *m_current == language; }

QScrollArea* LanguageField::makeScrolledRows(const std::vector<TransLanguage>& languages, QWidget* parent) {
    auto scroll = new QScrollArea(parent);
    scroll->setObjectName("languageScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidgetResizable(true);
    // A 4 px thumb 2 px from the edge, no track, always shown.
    scroll->setStyleSheet(ComponentStyle::thinScrollAreaSheet(controls_style::kPickerScrollHandleCss, 6, "0 2px 0 0"));
    auto inner = new QWidget;
    auto column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowGap);
    for (const auto& language : languages) column->addWidget(makeRow(language, inner));
    // The stretch takes up spare height, so a short list stays at the top with its gaps unchanged.
    column->addStretch();
    scroll->setWidget(inner);
    return scroll;
}

void LanguageField::moveHighlight(int step) {
    const std::vector<LanguageRow*> rows = visibleRows(m_panel);
    if (rows.empty()) return;
    int at = -1;
    // A highlighted row wins wherever it stands; the current row is only the starting point when
    // nothing is highlighted.
    for (int i = 0; i < int(rows.size()); ++i)
        if (rows[std::size_t(i)]->isHighlighted() || (at < 0 && rows[std::size_t(i)]->isCurrent())) at = i;
    // Without a start, down begins at the first row and up at the last. Otherwise the step is
    // clamped and does not wrap: of five rows, 2 + 1 gives 3, and 4 + 1 stays at 4.
    const int next = at < 0 ? (step > 0 ? 0 : int(rows.size()) - 1) : std::clamp(at + step, 0, int(rows.size()) - 1);
    for (int i = 0; i < int(rows.size()); ++i) rows[std::size_t(i)]->setHighlighted(i == next);
    LanguageRow* row = rows[std::size_t(next)];
    // The list takes no focus: a reader hears the row the keys are on.
    Accessible::announce(this, row->language().label);
    // Only the nearest enclosing scroll area is moved; rows outside one need no scrolling.
    for (QWidget* up = row->parentWidget(); up; up = up->parentWidget())
        if (auto scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(row, 0, 0);
            break;
        }
}

void LanguageField::chooseHighlighted() {
    for (LanguageRow* row : visibleRows(m_panel))
        if (row->isHighlighted()) return choose(row->language());
    // With no highlighted row the list just closes, and nothing is reported.
    close();
}

void LanguageField::choose(const TransLanguage& language) {
    const TransLanguage chosen = language;  // the row goes with the list
    m_current = chosen;
    describe();
    close();
    // An owner that reads currentSelectedLanguage() from the callback already sees the new
    // language. Picking the current language again is reported too.
    if (m_onChanged) m_onChanged(chosen);
}

#include "moc_language_field.cpp"
