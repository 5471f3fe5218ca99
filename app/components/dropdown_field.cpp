/*
 * Runs the open and closed states of a selection field whose list lives on the window's overlay,
 * outside the field's own widget tree. A click or key reaches open(), which puts a tap catcher on
 * the overlay and lets the subclass fill it; close() clears the flag and drops the layer. m_open
 * and m_list can differ for a while, because markClosed() leaves the layer in place until
 * removeList().
 */
#include "app/components/dropdown_field.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/components/component_style.h"
#include "app/components/overlay_layer.h"
#include "app/components/tap_catcher.h"
#include "app/config/theme_util.h"

DropdownField::DropdownField(QSize boxSize, QString layerName, QWidget* parent)
    : QWidget(parent),
      m_boxSize(boxSize),
      m_layerName(std::move(layerName)),
      m_pointer(this, [this] { toggle(); },
                {.clickArea = [this] { return box(); }, .pointingCursor = true, .keyboard = false}) {
    // The glow room is added on both sides: a 100 × 32 box makes a 104 × 36 widget. Clicks count
    // only inside the box.
    setFixedSize(m_boxSize + QSize(2 * kGlow, 2 * kGlow));
    setFocusPolicy(Qt::TabFocus);
}

// The list belongs to the overlay and would outlive the field, so it is removed here.
DropdownField::~DropdownField() { removeList(); }

QString DropdownField::arrowImage() const {
    return m_open ? "assets/images/settings/arrow_up.png" : "assets/icons/home/down.svg";
}

void DropdownField::paintField(QPainter& painter) const {
    ComponentStyle::paintSelectionField(painter, QRectF(box()), m_open, m_pointer.isOver(), kGlow);
    ComponentStyle::paintFocusRing(painter, this, QRectF(box()), ThemeUtil::getColor(ThemeColor::input_hover_border), 3,
                                   1);
}

void DropdownField::keyPressEvent(QKeyEvent* event) {
    // Keypad keys carry their own modifier; masking it lets the keypad's Enter count as
    // unmodified.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const bool enter =
        mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space);
    if (!m_open) {
        if (enter || (mods == Qt::AltModifier && key == Qt::Key_Down) ||
            (mods == Qt::NoModifier && key == Qt::Key_F4)) {
            event->accept();
            // Repeats are swallowed, so holding Enter opens the list once and does not go on to
            // choose a row.
            if (!event->isAutoRepeat()) open();
            return;
        }
        return QWidget::keyPressEvent(event);
    }
    if ((mods == Qt::NoModifier && key == Qt::Key_Escape) || (mods == Qt::AltModifier && key == Qt::Key_Up)) {
        close();
    } else if (mods == Qt::NoModifier && (key == Qt::Key_Down || key == Qt::Key_Up)) {
        // The next branch has an empty body because moveSideways() already acts inside its
        // condition; when it returns false, the key falls through to the closing branch.
        moveHighlight(key == Qt::Key_Down ? 1 : -1);
    } else if (mods == Qt::NoModifier && (key == Qt::Key_Left || key == Qt::Key_Right) &&
               moveSideways(key == Qt::Key_Right ? 1 : -1)) {
    } else if (enter) {
        if (!event->isAutoRepeat()) chooseHighlighted();
    } else {
        // Tab and the rest: the list closes and the key goes on.
        close();
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void DropdownField::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_open) close();
}

void DropdownField::toggle() {
    if (m_open)
        close();
    else
        open();
}

void DropdownField::open() {
    // A layer left behind after markClosed() must go before a new one takes its place in m_list.
    removeList();
    OverlayLayer* layer = OverlayLayer::of(this);
    if (!layer) return;
    m_open = true;
    QPointer<DropdownField> self(this);
    auto catcher = new TapCatcher([self] {
        if (self && self->m_open) self->close();
    });
    catcher->setObjectName(m_layerName);
    m_list = catcher;
    // The overlay may remove the list itself (a route reset): the field then
    // closes too, or it would keep drawing itself open.
    // (A widget's destroyed() comes before its QPointers are cleared.)
    connect(catcher, &QObject::destroyed, this, [this, catcher] {
        // removeList() clears m_list before the deferred deletion, so an old catcher dying late
        // does not match here and cannot close a list opened since.
        if (m_list != catcher) return;
        m_list = nullptr;
        if (m_open) close();
    });
    layer->insert(catcher, OverlayLayer::Kind::popup, true);
    fillList(catcher);
    update();
}

void DropdownField::markClosed() {
    m_open = false;
    update();
}

void DropdownField::removeList() {
    if (!m_list) return;
    m_list->hide();
    // Deletion is deferred because the call may come from a handler of the catcher or of a row
    // inside it.
    m_list->deleteLater();
    m_list = nullptr;
}

void DropdownField::close() {
    markClosed();
    removeList();
}

DropdownRow::DropdownRow(const QString& objectName, std::function<void()> onChoose, std::function<void(bool)> onHover,
                         QWidget* parent)
    : QWidget(parent),
      m_pointer(this, std::move(onChoose),
                {.onHover = std::move(onHover), .takesPress = true, .pointingCursor = true, .keyboard = false}) {
    setObjectName(objectName);
}

#include "moc_dropdown_field.cpp"
