#include "app/components/common_dropdown.h"
#include "app/components/popup_panel.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/components/assets.h"
#include "app/components/component_style.h"
#include "app/components/layer_link.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/config/theme_util.h"

namespace {

constexpr int kPanelMargin = 6;
constexpr int kGlow = 2;
const QColor kLabelColor = QColor(0, 0, 0, qRound(0.87 * 255));

class Row : public QWidget {
public:
    Row(CommonDropdown* owner, DropdownItem item) : m_owner(owner), m_item(std::move(item)) {
        setObjectName("dropdownRow_" + m_item.value);
        setFixedHeight(CommonDropdown::kRowHeight);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const bool selected = m_owner && m_owner->selectedValue() == m_item.value;
        const bool hovered = m_owner && m_owner->hoveredValue() == m_item.value;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(selected  ? QColor::fromRgba(0xFFE8F4FF)
                   : hovered ? QColor::fromRgba(0xFFF5F6F9)
                             : QColor(Qt::white));
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        Assets::paint(p, selected ? m_item.selectedIcon : m_item.icon, QRectF(8, (height() - 16) / 2.0, 16, 16));
        p.setPen(selected ? QColor::fromRgba(0xFF0571E7) : kLabelColor);
        p.setFont(ComponentStyle::appFont(14));
        p.drawText(rect().adjusted(8 + 16 + 6, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   m_item.label);
    }
    void enterEvent(QEnterEvent*) override {
        if (m_owner) m_owner->setHoveredValue(m_item.value);
    }
    void leaveEvent(QEvent*) override {
        if (m_owner && m_owner->hoveredValue() == m_item.value) m_owner->setHoveredValue({});
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_owner)
            m_owner->choose(m_item);
    }

private:
    QPointer<CommonDropdown> m_owner;
    DropdownItem m_item;
};

class DropdownPanel : public PopupPanel {
public:
    DropdownPanel() : PopupPanel("dropdownPanel", 8, 30, 6) {}
};

}  // namespace

CommonDropdown::CommonDropdown(std::vector<DropdownItem> items, const QString& initialValue,
                               std::function<void(const DropdownItem&)> onChanged, QWidget* parent)
    : QWidget(parent), m_items(std::move(items)), m_selected(initialValue), m_onChanged(std::move(onChanged)) {
    // The box plus room on every side for the open glow.
    setFixedSize(kFieldSize + QSize(2 * kGlow, 2 * kGlow));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

CommonDropdown::~CommonDropdown() { removeList(); }

std::optional<DropdownItem> CommonDropdown::selectedItem() const {
    for (const auto& item : m_items)
        if (item.value == m_selected) return item;
    return std::nullopt;
}

QString CommonDropdown::arrowImage() const {
    return m_open ? "assets/images/settings/arrow_up.png" : "assets/icons/home/down.svg";
}

void CommonDropdown::setHoveredValue(const QString& value) {
    m_hoveredValue = value;
    if (m_list) m_list->update();
    if (m_list)
        for (auto row : m_list->findChildren<QWidget*>()) row->update();
}

void CommonDropdown::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box(kGlow, kGlow, kFieldSize.width(), kFieldSize.height());
    ComponentStyle::paintSelectionField(p, box, m_open, m_hovered, kGlow);
    if (const auto item = selectedItem()) {
        Assets::paint(p, item->icon, QRectF(box.left() + 6, (height() - 16) / 2.0, 16, 16));
        p.setPen(kLabelColor);
        p.setFont(ComponentStyle::appFont(14));
        p.drawText(QRectF(box.left() + 6 + 16 + 6, 0, box.width() - 6 - 16 - 6 - 16 - 12, height()),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, item->label);
    }
    Assets::paint(p, arrowImage(), QRectF(box.right() - 6 - 16, (height() - 16) / 2.0, 16, 16));
}

void CommonDropdown::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void CommonDropdown::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void CommonDropdown::mouseReleaseEvent(QMouseEvent* event) {
    const QRect box(QPoint(kGlow, kGlow), kFieldSize);
    if (event->button() != Qt::LeftButton || !box.contains(event->position().toPoint())) return;
    if (m_open)
        close();
    else
        open();
}

void CommonDropdown::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_open) close();
}

void CommonDropdown::open() {
    removeList();
    OverlayLayer* layer = OverlayLayer::of(this);
    if (!layer) return;
    m_open = true;
    QPointer<CommonDropdown> self(this);
    auto catcher = new TapCatcher([self] {
        if (self && self->m_open) self->close();
    });
    catcher->setObjectName("dropdownLayer");
    auto panel = new DropdownPanel;
    panel->setParent(catcher);
    const int rows = int(m_items.size());
    const int content = rows * kRowHeight + std::max(0, rows - 1) * kRowGap;
    panel->setFixedSize(kFieldSize.width(), std::min(kListMaxHeight, content + 2 * kPanelMargin));

    auto scroll = new QScrollArea(panel);
    scroll->setObjectName("dropdownScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // A thin thumb without arrows, as desktop lists show.
    scroll->setStyleSheet(ComponentStyle::thinScrollAreaSheet("rgba(0, 10, 22, 66)", 4, "0"));
    auto inner = new QWidget;
    auto column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowGap);
    for (const auto& item : m_items) column->addWidget(new Row(this, item));
    column->addStretch();
    scroll->setWidget(inner);
    auto outer = new QVBoxLayout(panel);
    outer->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    outer->addWidget(scroll);

    m_list = catcher;
    // The overlay may remove the list itself (a route reset): the field then
    // closes too, or it would keep drawing itself open.
    // (A widget's destroyed() comes before its QPointers are cleared.)
    connect(catcher, &QObject::destroyed, this, [this, catcher] {
        if (m_list != catcher) return;
        m_list = nullptr;
        if (m_open) close();
    });
    layer->insert(catcher, OverlayLayer::Kind::popup, true);
    new AnchorTracker(panel, this, QPoint(kGlow, kGlow + kListOffset));
    update();
}

void CommonDropdown::removeList() {
    if (!m_list) return;
    m_list->hide();
    m_list->deleteLater();
    m_list = nullptr;
}

void CommonDropdown::close() {
    m_open = false;
    m_hoveredValue.clear();
    removeList();
    update();
}

void CommonDropdown::choose(const DropdownItem& item) {
    m_selected = item.value;
    m_open = false;
    update();
    const DropdownItem chosen = item;  // the row goes with the list
    if (m_onChanged) m_onChanged(chosen);
    removeList();
}

#include "moc_common_dropdown.cpp"
