#include "app/pages/file/file_menus.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/components/arrow_tooltip.h"
#include "app/components/assets.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/config/style/file_style.h"
#include "app/framework/registry.h"
#include "app/pages/file/file_logic.h"

namespace {

using namespace file_menu;

bool isClick(QMouseEvent* event, const QWidget* w) {
    return event->button() == Qt::LeftButton && w->rect().contains(event->position().toPoint());
}

// A 39-high slot holding one 208 × 36 entry, 3 below the slot's top.
QWidget* slotFor(QWidget* entry) {
    auto slot = new QWidget;
    slot->setFixedSize(kPanelWidth, kSlotHeight);
    auto layout = new QVBoxLayout(slot);
    layout->setContentsMargins(kEntryMargin, kSlotHeight - kEntryHeight, kEntryMargin, 0);
    layout->addWidget(entry);
    return slot;
}

// The plain text entry of the submenu and the review pages' menu.
class TextEntry : public HoverMenuItem {
public:
    TextEntry(const QString& label, std::function<void()> onTap) : HoverMenuItem(label, QString(), std::move(onTap)) {}
};

}  // namespace

int file_menu::menuTop(int buttonTop, int buttonHeight, int windowHeight, int menuHeight) {
    const int bottom = buttonTop + buttonHeight;
    if (windowHeight - bottom > menuHeight) return bottom - kAnchorShift;
    return buttonTop - menuHeight + kAnchorShift;
}

// --- MenuPanel ---------------------------------------------------------------

MenuPanel::MenuPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("menuPanel");
    auto shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 2);
    shadow->setColor(file_style::kMenuShadow);
    setGraphicsEffect(shadow);
}

void MenuPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(file_style::kMenuSurface);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void MenuPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }

// --- PopupMenuHandle ---------------------------------------------------------

PopupMenuHandle::PopupMenuHandle(std::function<void()> onClosed, QObject* parent)
    : QObject(parent), m_onClosed(std::move(onClosed)) {}

PopupMenuHandle::~PopupMenuHandle() {
    m_onClosed = nullptr;
    delete m_menu.data();
}

void PopupMenuHandle::open(OverlayLayer* layer, QRect buttonBox, const ItemBuilder& itemBuilder, int itemCount,
                           bool alignLeft) {
    if (!layer || !layer->rootWidget() || isOpen()) return;
    QWidget* root = layer->rootWidget();
    const int menuHeight = kSlotHeight * itemCount;
    const int top = menuTop(buttonBox.top(), buttonBox.height(), root->height(), menuHeight);
    const int left = alignLeft ? buttonBox.left() : buttonBox.left() - kLeftShift;

    QPointer<PopupMenuHandle> self(this);
    auto catcher = new TapCatcher([self] {
        if (self) self->close();
    });
    catcher->setObjectName("popupMenuLayer");
    auto panel = new MenuPanel(catcher);
    panel->setGeometry(left, top, kPanelWidth, menuHeight);
    auto column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_menu = catcher;
    m_panel = panel;
    column->addWidget(itemBuilder([self] {
        if (self) self->close();
    }));
    column->addStretch();
    // The layer may remove the menu itself (a route reset): it counts as
    // closed. (destroyed() comes before the QPointers are cleared.)
    connect(catcher, &QObject::destroyed, this, [this, catcher] {
        if (m_menu != catcher) return;
        m_menu = nullptr;
        if (m_onClosed) m_onClosed();
    });
    layer->insert(catcher, OverlayLayer::Kind::popup, true);
}

void PopupMenuHandle::close() {
    QWidget* menu = m_menu;
    m_menu = nullptr;
    m_panel = nullptr;
    if (!menu) return;
    menu->hide();
    menu->deleteLater();
    if (m_onClosed) m_onClosed();
}

// --- CustomPopupMenu ---------------------------------------------------------

CustomPopupMenu::CustomPopupMenu(QWidget* button, ItemBuilder itemBuilder, int itemCount, bool alignLeft,
                                 QWidget* parent)
    : QWidget(parent), m_itemBuilder(std::move(itemBuilder)), m_itemCount(itemCount), m_alignLeft(alignLeft) {
    setObjectName("customPopupMenu");
    // The button sits centred in a 40 × 40 box (a wider one sets the width).
    const QSize wanted = button->sizeHint().expandedTo(button->minimumSize());
    setFixedSize(std::max(kButtonBox, wanted.width()), std::max(kButtonBox, wanted.height()));
    setCursor(Qt::PointingHandCursor);
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button, 0, Qt::AlignCenter);
    button->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto& registry = fw::Registry::instance();
    m_logic = registry.find<FileLogic>();
    if (!m_logic) m_logic = registry.put(std::make_unique<FileLogic>());
    // Every close clears the library's menu fields, also for menus that never set them.
    m_handle = new PopupMenuHandle(
        [this] {
            if (m_logic) m_logic->menuClosed();
        },
        this);
}

CustomPopupMenu::~CustomPopupMenu() = default;

void CustomPopupMenu::mouseReleaseEvent(QMouseEvent* event) {
    if (!isClick(event, this)) return;
    if (isOpen())
        hideMenu();
    else
        showPopupMenu();
}

void CustomPopupMenu::showPopupMenu() {
    OverlayLayer* layer = OverlayLayer::of(this);
    if (!layer || !layer->rootWidget()) return;
    m_handle->open(layer, QRect(mapTo(layer->rootWidget(), QPoint(0, 0)), size()), m_itemBuilder, m_itemCount,
                   m_alignLeft);
}

void CustomPopupMenu::hideMenu() {
    if (isOpen())
        m_handle->close();
    else if (m_logic)
        m_logic->menuClosed();
}

// --- HoverMenuItem -----------------------------------------------------------

HoverMenuItem::HoverMenuItem(const QString& label, const QString& icon, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_label(label), m_icon(icon), m_onTap(std::move(onTap)) {
    setObjectName("menuItem_" + label);
    setFixedHeight(kEntryHeight);
    setMinimumWidth(kPanelWidth - 2 * kEntryMargin);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void HoverMenuItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(file_style::kMenuHoverTint);
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    int x = 8;
    if (!m_icon.isEmpty()) {
        Assets::paint(p, m_icon, QRectF(x, (height() - 16) / 2.0, 16, 16));
        x += 16;
    }
    x += 6;
    p.setPen(file_style::kMenuText);
    p.setFont(ComponentStyle::appFont(14));
    p.drawText(QRect(x, 0, width() - x - 8, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_label);
}

void HoverMenuItem::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void HoverMenuItem::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void HoverMenuItem::mouseReleaseEvent(QMouseEvent* event) {
    if (isClick(event, this) && m_onTap) {
        auto tap = m_onTap;  // the action may close the menu that holds this entry
        tap();
    }
}

// --- HoverSubMenuItem --------------------------------------------------------

namespace {

// The submenu panel: tells its entry when the pointer comes and goes.
class SubMenuPanel : public MenuPanel {
public:
    explicit SubMenuPanel(HoverSubMenuItem* owner) : m_owner(owner) {
        setObjectName("subMenuPanel");
        setAttribute(Qt::WA_Hover);
    }

protected:
    void enterEvent(QEnterEvent*) override {
        if (m_owner) m_owner->setSubMenuHovered(true);
    }
    void leaveEvent(QEvent*) override {
        if (m_owner) m_owner->setSubMenuHovered(false);
    }

private:
    QPointer<HoverSubMenuItem> m_owner;
};

}  // namespace

HoverSubMenuItem::HoverSubMenuItem(const QString& icon, const QString& label, QStringList labels, QStringList values,
                                   std::function<void(const QString&)> onSelect, std::function<void()> close,
                                   QWidget* parent)
    : HoverMenuItem(label, icon, {}, parent),
      m_labels(std::move(labels)),
      m_values(std::move(values)),
      m_onSelect(std::move(onSelect)),
      m_close(std::move(close)) {
    setObjectName("subMenuItem_" + label);
}

HoverSubMenuItem::~HoverSubMenuItem() { delete m_subMenu.data(); }

void HoverSubMenuItem::enterEvent(QEnterEvent* event) {
    HoverMenuItem::enterEvent(event);
    showSubMenu();
}

void HoverSubMenuItem::leaveEvent(QEvent* event) {
    HoverMenuItem::leaveEvent(event);
    delayedHideSubMenu();
}

void HoverSubMenuItem::mouseReleaseEvent(QMouseEvent*) {}

void HoverSubMenuItem::showSubMenu() {
    if (m_subMenu) return;
    OverlayLayer* layer = OverlayLayer::of(this);
    if (!layer || !layer->rootWidget()) return;
    const QPoint corner = mapTo(layer->rootWidget(), QPoint(0, 0));
    auto panel = new SubMenuPanel(this);
    auto column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<HoverSubMenuItem> self(this);
    for (int i = 0; i < m_labels.size(); ++i) {
        column->addWidget(slotFor(new TextEntry(m_labels[i], [self, i] {
            if (self) self->choose(i);
        })));
    }
    panel->setFixedSize(kPanelWidth, kSlotHeight * int(m_labels.size()) + (kSlotHeight - kEntryHeight));
    panel->move(corner.x() - kPanelWidth - kSubMenuGap, corner.y());
    m_subMenu = panel;
    layer->insert(panel, OverlayLayer::Kind::popup);
}

void HoverSubMenuItem::hideSubMenu() {
    m_hideTimer.reset();
    m_subMenuHovered = false;
    if (QWidget* menu = m_subMenu) {
        m_subMenu = nullptr;
        menu->hide();
        menu->deleteLater();
    }
}

void HoverSubMenuItem::delayedHideSubMenu() {
    m_hideTimer = fw::Clock::instance().createTimer();
    QPointer<HoverSubMenuItem> self(this);
    m_hideTimer->start(kSubMenuHideDelayMs, false, [self] {
        if (self && !self->isHovered() && !self->m_subMenuHovered) self->hideSubMenu();
    });
}

void HoverSubMenuItem::setSubMenuHovered(bool hovered) {
    m_subMenuHovered = hovered;
    if (!hovered) delayedHideSubMenu();
}

void HoverSubMenuItem::choose(int index) {
    if (index < 0 || index >= m_values.size()) return;
    const QString value = m_values[index];
    auto onSelect = m_onSelect;
    auto close = m_close;
    QPointer<HoverSubMenuItem> self(this);
    if (onSelect) onSelect(value);
    if (self) self->hideSubMenu();
    if (close) close();
}

// --- FileDownloadOverlayMenu -------------------------------------------------

FileDownloadOverlayMenu::FileDownloadOverlayMenu(std::function<void(const QString&)> onSelect, bool noTranscript,
                                                 QWidget* parent)
    : QWidget(parent), m_onSelect(std::move(onSelect)) {
    setObjectName("fileDownloadOverlayMenu");
    if (noTranscript) {
        m_items = {QStringLiteral("音频")};
        m_values = {QStringLiteral("download_audio")};
    } else {
        m_items = {QStringLiteral("音频+文档"), QStringLiteral("音频"), QStringLiteral("文档")};
        m_values = {QStringLiteral("download_all"), QStringLiteral("download_audio"), QStringLiteral("download_doc")};
    }
    m_icon = new AssetImage(kIcon, QSize(24, 24));
    m_icon->setCursor(Qt::PointingHandCursor);
    m_icon->installEventFilter(this);
    ArrowTooltip::Options options;
    QPointer<FileDownloadOverlayMenu> self(this);
    options.onTap = [self] {
        if (!self) return;
        if (self->isOpen())
            self->hideOverlay();
        else
            self->showOverlay();
    };
    auto tip = new ArrowTooltip(ArrowDirection::bottom, m_icon, QStringLiteral("下载"), options, this);
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tip);
}

FileDownloadOverlayMenu::~FileDownloadOverlayMenu() {
    m_icon->removeEventFilter(this);  // the icon's last events come after this object is gone
    delete m_menu.data();
}

QString FileDownloadOverlayMenu::image() const { return m_hovered ? kHoverIcon : kIcon; }

void FileDownloadOverlayMenu::paintEvent(QPaintEvent*) {}

bool FileDownloadOverlayMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_icon && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        m_hovered = event->type() == QEvent::Enter;
        static_cast<AssetImage*>(m_icon)->setAsset(image());
    }
    return QWidget::eventFilter(watched, event);
}

void FileDownloadOverlayMenu::showOverlay() {
    OverlayLayer* layer = OverlayLayer::of(this);
    if (!layer || !layer->rootWidget() || isOpen()) return;
    const QPoint corner = m_icon->mapTo(layer->rootWidget(), QPoint(0, 0));
    QPointer<FileDownloadOverlayMenu> self(this);
    auto catcher = new TapCatcher([self] {
        if (self) self->hideOverlay();
    });
    catcher->setObjectName("downloadMenuLayer");
    auto panel = new MenuPanel(catcher);
    auto column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    for (int i = 0; i < m_items.size(); ++i) {
        auto entry = new TextEntry(m_items[i], [self, i] {
            if (!self) return;
            const QString kind = self->m_values[i];
            auto onSelect = self->m_onSelect;
            self->hideOverlay();
            if (onSelect) onSelect(kind);
        });
        auto slot = new QWidget;
        auto inner = new QHBoxLayout(slot);
        inner->setContentsMargins(kEntryMargin, 0, kEntryMargin, 0);
        inner->addWidget(entry);
        column->addWidget(slot);
    }
    panel->setGeometry(corner.x() - kPanelWidth + m_icon->width(), corner.y() + m_icon->height() + 4, kPanelWidth,
                       kEntryHeight * int(m_items.size()) + 12);
    m_menu = catcher;
    m_panel = panel;
    connect(catcher, &QObject::destroyed, this, [this, catcher] {
        if (m_menu == catcher) m_menu = nullptr;
    });
    layer->insert(catcher, OverlayLayer::Kind::popup, true);
}

void FileDownloadOverlayMenu::hideOverlay() {
    QWidget* menu = m_menu;
    m_menu = nullptr;
    m_panel = nullptr;
    if (menu) {
        menu->hide();
        menu->deleteLater();
    }
}

#include "moc_file_menus.cpp"
