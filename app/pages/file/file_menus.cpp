#include "app/pages/file/file_menus.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/components/accessible.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/framework/registry.h"
#include "app/pages/file/file_logic.h"

namespace {

using namespace file_menu;

// A 39-high slot holding one 208 × 36 entry, 3 below the slot's top.
QWidget* slotFor(QWidget* entry) {
    auto slot = new QWidget;
    slot->setFixedSize(kPanelWidth, kSlotHeight);
    auto layout = new QVBoxLayout(slot);
    layout->setContentsMargins(kEntryMargin, kSlotHeight - kEntryHeight, kEntryMargin, 0);
    layout->addWidget(entry);
    return slot;
}

}  // namespace

int file_menu::menuTop(int buttonTop, int buttonHeight, int windowHeight, int menuHeight) {
    const int bottom = buttonTop + buttonHeight;
    if (windowHeight - bottom > menuHeight) return bottom - kAnchorShift;
    return buttonTop - menuHeight + kAnchorShift;
}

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
    // Opened from the keyboard: the keys go on in the menu, and come back
    // to where they were when it closes.
    // (Only from where the keyboard is: a menu opened with no focus
    // anywhere, as a picture of it is, shows no ring.)
    m_returnFocus = nullptr;
    QWidget* opener = QApplication::focusWidget();
    if (Accessible::keyboardInUse() && opener)
        if (auto* first = panel->findChild<HoverMenuItem*>()) {
            m_returnFocus = opener;
            first->setFocus(Qt::TabFocusReason);
        }
}

void PopupMenuHandle::close() {
    QWidget* menu = m_menu;
    m_menu = nullptr;
    m_panel = nullptr;
    if (!menu) return;
    // (A submenu is an entry of its own on the layer, beside the menu.)
    const auto inMenu = [menu](QWidget* w) {
        for (; w; w = w->parentWidget())
            if (w == menu || w->objectName() == QLatin1String("subMenuPanel")) return true;
        return false;
    };
    if (m_returnFocus && m_returnFocus->isVisible() && inMenu(QApplication::focusWidget()))
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    menu->hide();
    menu->deleteLater();
    if (m_onClosed) m_onClosed();
}

// --- CustomPopupMenu ---------------------------------------------------------

CustomPopupMenu::CustomPopupMenu(QWidget* button, ItemBuilder itemBuilder, int itemCount, bool alignLeft,
                                 QWidget* parent)
    : QWidget(parent),
      m_itemBuilder(std::move(itemBuilder)),
      m_itemCount(itemCount),
      m_alignLeft(alignLeft),
      m_pointer(this, [this] { isOpen() ? hideMenu() : showPopupMenu(); }, {.pointingCursor = true}) {
    setObjectName("customPopupMenu");
    // The button sits centred in a 40 × 40 box (a wider one sets the width).
    const QSize wanted = button->sizeHint().expandedTo(button->minimumSize());
    setFixedSize(std::max(kButtonBox, wanted.width()), std::max(kButtonBox, wanted.height()));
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

// --- HoverSubMenuItem --------------------------------------------------------

namespace {

// The submenu panel: tells its entry when the pointer comes and goes, and
// gives the keyboard back to it on Escape, on Left (as desktop menus do)
// and on Right (towards the entry, as the submenu opens to its left).
class SubMenuPanel : public MenuPanel {
public:
    explicit SubMenuPanel(HoverSubMenuItem* owner)
        : m_owner(owner), m_pointer(this, {.onHover = [this](bool over) { tellOwner(over); }}) {
        setObjectName("subMenuPanel");
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (!plain || !m_owner || (key != Qt::Key_Escape && key != Qt::Key_Left && key != Qt::Key_Right))
            return MenuPanel::keyPressEvent(event);
        event->accept();
        m_owner->hideSubMenu();
    }

private:
    void tellOwner(bool over) {
        if (m_owner) m_owner->setSubMenuHovered(over);
    }

    QPointer<HoverSubMenuItem> m_owner;
    Clickable m_pointer;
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

void HoverSubMenuItem::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // Enter, Space or the arrow towards the submenu (it opens to the left) opens it with the keys in it.
    if (!plain || (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space && key != Qt::Key_Left))
        return HoverMenuItem::keyPressEvent(event);
    event->accept();
    showSubMenu();
    if (m_subMenu)
        if (auto* first = m_subMenu->findChild<HoverMenuItem*>()) first->setFocus(Qt::TabFocusReason);
}

HoverSubMenuItem::~HoverSubMenuItem() { delete m_subMenu.data(); }

void HoverSubMenuItem::pointerMoved(bool over) {
    if (over)
        showSubMenu();
    else
        delayedHideSubMenu();
}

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
        column->addWidget(slotFor(new TextMenuItem(m_labels[i], [self, i] {
            if (self) self->choose(i);
        })));
    }
    panel->setFixedSize(kPanelWidth, kSlotHeight * int(m_labels.size()) + (kSlotHeight - kEntryHeight));
    panel->move(corner.x() - kPanelWidth - kSubMenuGap, corner.y());
    m_subMenu = panel;
    layer->insert(panel, OverlayLayer::Kind::popup);
}

bool HoverSubMenuItem::keysInSubMenu() const {
    QWidget* focus = QApplication::focusWidget();
    return m_subMenu && focus && m_subMenu->isAncestorOf(focus);
}

void HoverSubMenuItem::hideSubMenu() {
    m_hideTimer.reset();
    m_subMenuHovered = false;
    // The keyboard that was in the submenu comes back to its entry.
    if (keysInSubMenu()) setFocus(Qt::OtherFocusReason);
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
        if (self && !self->isHovered() && !self->m_subMenuHovered && !self->keysInSubMenu()) self->hideSubMenu();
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

#include "moc_file_menus.cpp"
