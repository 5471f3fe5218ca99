/*
 * Draws and wires the menus that open over a window's overlay layer: a rounded panel, its
 * clickable entries, and a download icon with a menu of its own. The icon's toggle, from a tap or
 * the keyboard, calls showOverlay(), which builds a tap catcher holding a MenuPanel with one
 * TextMenuItem per choice, and hideOverlay(), which drops it again. Choosing an entry closes the
 * menu first and then passes the matching value to the owner's callback. m_menu is the one record
 * of whether the menu is open, so both functions must keep it in step with the layer.
 */
#include "app/pages/project_actions/action_menus.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/components/accessible.h"
#include "app/components/arrow_tooltip.h"
#include "app/components/assets.h"
#include "app/components/buttons.h"
#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/config/style/file_style.h"

namespace {

using namespace file_menu;

}  // namespace

// --- MenuPanel ---------------------------------------------------------------

MenuPanel::MenuPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("menuPanel");
    // The shadow has to be an effect, because paintEvent cannot draw outside the widget's own
    // rectangle. It is made from what the panel paints, so it follows the rounded corners. The
    // panel owns the effect once it is set.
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

// Qt passes an ignored press on to the parent widget. In the download menu that is the tap
// catcher, so without the accept a press on the panel's edge or between entries would count as a
// tap outside and close the menu.
void MenuPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }

// --- HoverMenuItem -----------------------------------------------------------

HoverMenuItem::HoverMenuItem(const QString& label, const QString& icon, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      m_label(label),
      m_icon(icon),
      // (The action may close the menu that holds this entry: the helper runs a copy.)
      m_pointer(this, std::move(onTap),
                {.onHover = [this](bool over) { pointerMoved(over); }, .pointingCursor = true}) {
    setObjectName("menuItem_" + label);
    setFixedHeight(kEntryHeight);
    // Comes to 220 − 2 × 6 = 208, the room left in a panel once the margins on both sides are
    // taken off.
    setMinimumWidth(kPanelWidth - 2 * kEntryMargin);
    Accessible::describe(this, QAccessible::MenuItem, label);
}

void HoverMenuItem::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Arrow keys can carry the keypad modifier, so that one is masked out; with Shift, Ctrl or Alt
    // the key is not ours and takes Qt's normal route, as does every key but Up and Down.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || (key != Qt::Key_Down && key != Qt::Key_Up))
        return QWidget::keyPressEvent(event);
    event->accept();
    // The entries of this entry's own panel, in their order; round at the ends.
    const auto panelOf = [](const QWidget* w) -> QWidget* {
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (qobject_cast<MenuPanel*>(p)) return p;
        return nullptr;
    };
    QWidget* panel = panelOf(this);
    if (!panel) return;
    QList<HoverMenuItem*> entries;
    // findChildren searches the whole subtree, so entries of a panel nested inside this one would
    // turn up too; comparing the nearest panel keeps them out. Hidden and disabled entries are
    // skipped because they cannot take the focus.
    for (HoverMenuItem* entry : panel->findChildren<HoverMenuItem*>())
        if (panelOf(entry) == panel && entry->isVisible() && entry->isEnabled()) entries << entry;
    const qsizetype at = entries.indexOf(this);
    if (at < 0 || entries.size() < 2) return;
    // Going up adds size − 1 instead of subtracting 1, which keeps the sum from turning negative:
    // with 3 entries, Up from index 0 gives (0 + 2) % 3 = 2, the last one.
    const qsizetype next = (at + (key == Qt::Key_Down ? 1 : entries.size() - 1)) % entries.size();
    entries[next]->setFocus(Qt::TabFocusReason);
}

void HoverMenuItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isHovered()) {
        p.setPen(Qt::NoPen);
        p.setBrush(file_style::kMenuHoverTint);
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    // The text starts at 8 + 16 + 6 = 30 with an icon and at 8 + 6 = 14 without one, so labels
    // line up only among entries of the same kind.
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

TextMenuItem::TextMenuItem(const QString& label, std::function<void()> onTap, QWidget* parent)
    : HoverMenuItem(label, QString(), std::move(onTap), parent) {}

// --- FileDownloadOverlayMenu -------------------------------------------------

FileDownloadOverlayMenu::FileDownloadOverlayMenu(std::function<void(const QString&)> onSelect, bool noTranscript,
                                                 QWidget* parent)
    : QWidget(parent), m_onSelect(std::move(onSelect)) {
    setObjectName("fileDownloadOverlayMenu");
    // The two lists run in parallel: the label at index i is shown and the value at index i is
    // reported. An entry added to one needs its partner at the same place in the other.
    if (noTranscript) {
        m_items = {QStringLiteral("音频")};
        m_values = {QStringLiteral("download_audio")};
    } else {
        m_items = {QStringLiteral("音频+文档"), QStringLiteral("音频"), QStringLiteral("文档")};
        m_values = {QStringLiteral("download_all"), QStringLiteral("download_audio"), QStringLiteral("download_doc")};
    }
    m_icon = new AssetImage(kIcon, QSize(24, 24));
    // The toggle is copied into both the Clickable and the tooltip's options, so it checks a
    // guarded pointer instead of relying on this widget still being there.
    QPointer<FileDownloadOverlayMenu> self(this);
    const auto toggle = [self] {
        if (!self) return;
        if (self->isOpen())
            self->hideOverlay();
        else
            self->showOverlay();
    };
    // The keyboard opens the menu too (the tooltip takes the pointer's taps).
    m_iconPointer = std::make_unique<Clickable>(
        m_icon, Clickable::Options{.onHover = [this](bool) { static_cast<AssetImage*>(m_icon)->setAsset(image()); },
                                   .onKey = toggle,
                                   .pointingCursor = true});
    Accessible::describe(m_icon, QAccessible::ButtonMenu, QStringLiteral("下载"));
    ArrowTooltip::Options options;
    options.onTap = toggle;
    auto tip = new ArrowTooltip(ArrowDirection::bottom, m_icon, QStringLiteral("下载"), options, this);
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tip);
}

// The open menu lives in the overlay layer and not among this widget's children, so it has to be
// deleted by hand. With no menu open the pointer is null and the delete does nothing.
FileDownloadOverlayMenu::~FileDownloadOverlayMenu() { delete m_menu.data(); }

// m_iconPointer is still null while the constructor is creating it, hence the test; until then the
// plain icon is the answer.
QString FileDownloadOverlayMenu::image() const { return m_iconPointer && m_iconPointer->isOver() ? kHoverIcon : kIcon; }

void FileDownloadOverlayMenu::paintEvent(QPaintEvent*) {}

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
    // Read before the menu goes into the layer, while the focus still tells how the menu was
    // opened.
    const bool byKeyboard = m_icon->hasFocus();
    QWidget* first = nullptr;
    for (int i = 0; i < m_items.size(); ++i) {
        auto entry = new TextMenuItem(m_items[i], [self, i] {
            if (!self) return;
            // The value and the callback are copied out before the menu closes, and self is not
            // touched after that, because the callback may well destroy this widget.
            const QString kind = self->m_values[i];
            auto onSelect = self->m_onSelect;
            self->hideOverlay();
            if (onSelect) onSelect(kind);
        });
        if (!first) first = entry;
        auto slot = new QWidget;
        auto inner = new QHBoxLayout(slot);
        inner->setContentsMargins(kEntryMargin, 0, kEntryMargin, 0);
        inner->addWidget(entry);
        column->addWidget(slot);
    }
    // The panel's right edge meets the icon's, 4 pixels below it: a 24-wide icon at x = 500 puts
    // the panel from 304 to 524. The extra 12 in the height is the column's top and bottom margin,
    // so three entries make 3 × 36 + 12 = 120.
    panel->setGeometry(corner.x() - kPanelWidth + m_icon->width(), corner.y() + m_icon->height() + 4, kPanelWidth,
                       kEntryHeight * int(m_items.size()) + 12);
    m_menu = catcher;
    m_panel = panel;
    connect(catcher, &QObject::destroyed, this, [this, catcher] {
        if (m_menu == catcher) m_menu = nullptr;
    });
    layer->insert(catcher, OverlayLayer::Kind::popup, true);
    // Opened from the keyboard: the keys go on in the menu.
    if (byKeyboard && first) first->setFocus(Qt::TabFocusReason);
}

void FileDownloadOverlayMenu::hideOverlay() {
    // The keyboard that was in the menu goes back to the icon.
    QWidget* focus = QApplication::focusWidget();
    const bool hadFocus = m_menu && focus && m_menu->isAncestorOf(focus);
    // Done before the menu is hidden, since hiding the widget with the focus makes Qt choose the
    // next one by itself.
    if (hadFocus && m_icon->isVisible()) m_icon->setFocus(Qt::OtherFocusReason);
    QWidget* menu = m_menu;
    // Cleared before hiding, so isOpen() is already false for anything that the hiding sets off.
    // The deletion is deferred because this may be running inside a click on one of the menu's own
    // entries.
    m_menu = nullptr;
    m_panel = nullptr;
    if (menu) {
        menu->hide();
        menu->deleteLater();
    }
}

#include "moc_action_menus.cpp"
