#include "app/components/overlay_layer.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

#include "app/components/click_guard.h"
#include "app/components/modal_dialog.h"
#include "app/components/tap_catcher.h"
#include "app/framework/router.h"

namespace {

std::vector<QPointer<OverlayLayer>>& layers() {
    static std::vector<QPointer<OverlayLayer>> all;
    return all;
}

bool isKeyboardEvent(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
            return true;
        default:
            return false;
    }
}

bool within(const QWidget* scope, const QWidget* widget) {
    return scope && widget && (scope == widget || scope->isAncestorOf(widget));
}

}  // namespace

// Where focus goes back to when a dialog closes; used once.
struct OverlayLayer::FocusReturn {
    QPointer<QWidget> before;
    bool done = false;
};

OverlayLayer::OverlayLayer(QWidget* root) : QObject(root), m_root(root) {
    // Keys go to whichever widget has the focus, so the layer watches the
    // whole application (the root's resizes and new pages among it).
    qApp->installEventFilter(this);
    // A click that began on a dialog never lands on what lies behind it.
    new ClickGuard(root, this);
    watchRouter();
}

OverlayLayer::~OverlayLayer() { qApp->removeEventFilter(this); }

OverlayLayer* OverlayLayer::install(QWidget* root) {
    if (!root) return nullptr;
    auto& all = layers();
    std::erase_if(all, [](const QPointer<OverlayLayer>& layer) { return layer.isNull(); });
    for (const auto& layer : all)
        if (layer->m_root == root) return layer;
    auto layer = new OverlayLayer(root);
    all.emplace_back(layer);
    return layer;
}

OverlayLayer* OverlayLayer::rootLayer() {
    for (const auto& layer : layers())
        if (layer) return layer;
    return nullptr;
}

OverlayLayer* OverlayLayer::of(const QWidget* widget) {
    if (widget) {
        for (const auto& layer : layers()) {
            if (!layer || !layer->m_root) continue;
            if (layer->m_root == widget || layer->m_root->isAncestorOf(widget)) return layer;
        }
        const QWidget* window = widget->window();
        for (const auto& layer : layers())
            if (layer && layer->m_root && layer->m_root->window() == window) return layer;
    }
    return rootLayer();
}

void OverlayLayer::resetForTesting() {
    for (const auto& layer : layers())
        if (layer) layer->deleteLater();
    layers().clear();
}

void OverlayLayer::watchRouter() {
    // The router has no "replace all" signal of its own: a new entry at the
    // bottom of the stack is that replacement (a replace at the root is the
    // same change).
    auto& router = fw::Router::instance();
    if (router.depth() == 1 && router.current()) m_rootRouteId = router.current()->id;
    connect(&router, &fw::Router::routeChanged, this, [this] {
        auto& r = fw::Router::instance();
        if (r.depth() != 1 || !r.current()) return;
        if (r.current()->id == m_rootRouteId) return;
        m_rootRouteId = r.current()->id;
        closeAll();
    });
}

void OverlayLayer::insert(QWidget* entry, Kind kind, bool fillWindow) {
    if (!entry || !m_root) return;
    prune();
    entry->setParent(m_root);
    if (fillWindow) entry->setGeometry(m_root->rect());
    std::shared_ptr<FocusReturn> back;
    if (kind == Kind::dialog) {
        back = std::make_shared<FocusReturn>();
        back->before = m_root->window()->focusWidget();
        // Later: focus must not move while a widget is being destroyed.
        connect(entry, &QObject::destroyed, this, [this, back] {
            QMetaObject::invokeMethod(
                this, [this, back] { giveFocusBack(back); }, Qt::QueuedConnection);
        });
    }
    m_entries.push_back({entry, kind, fillWindow, back});
    entry->show();
    restack();
    if (kind == Kind::dialog) focusInto(entry);
}

QWidget* OverlayLayer::keyboardOwner() const {
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->kind == Kind::dialog && it->widget && it->widget->isVisible()) return it->widget;
    return nullptr;
}

std::vector<QWidget*> OverlayLayer::tabStops(const QWidget* scope) {
    std::vector<QWidget*> stops;
    if (!scope) return stops;
    // The focus chain is a ring through the whole window.
    for (QWidget* w = scope->nextInFocusChain(); w && w != scope; w = w->nextInFocusChain()) {
        if (!scope->isAncestorOf(w)) continue;
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) stops.push_back(w);
    }
    return stops;
}

void OverlayLayer::focusInto(QWidget* scope) {
    const std::vector<QWidget*> stops = tabStops(scope);
    if (stops.empty()) {
        scope->setFocus(Qt::OtherFocusReason);  // a dialog without controls holds the keys itself
        return;
    }
    // A field to type into first; else the button Enter presses, so the
    // focus shown and the key agree; else the first control that is not the
    // close icon (Escape is that), or the dialog itself.
    QWidget* first = stops.front();
    const bool typing = qobject_cast<QLineEdit*>(first) || qobject_cast<QAbstractScrollArea*>(first);
    auto* dialog = qobject_cast<ModalDialog*>(scope);
    QAbstractButton* primary = dialog && !typing ? dialog->primaryButton() : nullptr;
    if (primary && std::find(stops.begin(), stops.end(), primary) != stops.end()) {
        primary->setFocus(Qt::TabFocusReason);
        return;
    }
    const auto control = std::find_if(stops.begin(), stops.end(),
                                      [](const QWidget* w) { return !qobject_cast<const HoverCloseButton*>(w); });
    if (control != stops.end())
        (*control)->setFocus(Qt::TabFocusReason);
    else
        scope->setFocus(Qt::OtherFocusReason);
}

bool OverlayLayer::reachesKeyboard(const QWidget* widget) const {
    // The uppermost dialog and whatever lies above it (its own popups).
    const QWidget* owner = keyboardOwner();
    bool above = false;
    for (const auto& e : m_entries) {
        if (!e.widget) continue;
        if (e.widget == owner) above = true;
        if (above && within(e.widget, widget)) return true;
    }
    return false;
}

void OverlayLayer::giveFocusBack(const std::shared_ptr<FocusReturn>& back) {
    if (back->done) return;
    back->done = true;
    if (!m_root || !m_root->isVisible()) return;
    QWidget* owner = keyboardOwner();
    QWidget* before = back->before;
    if (before && before->isVisible() && before->isEnabled() && before->window() == m_root->window() &&
        (!owner || reachesKeyboard(before)))
        before->setFocus(Qt::OtherFocusReason);
    else if (owner)
        focusInto(owner);
}

bool OverlayLayer::keepsKeyFrom(QWidget* receiver, QEvent* event) {
    QWidget* owner = keyboardOwner();
    if (!owner || receiver->window() != owner->window() || reachesKeyboard(receiver)) return false;
    if (event->type() == QEvent::FocusIn) {
        // Focus that lands behind the dialog goes back into it, once the
        // focus change that brought it there is over.
        QPointer<QWidget> target(owner);
        QMetaObject::invokeMethod(
            this,
            [this, target] {
                if (!target || target != keyboardOwner()) return;
                QWidget* focus = target->window()->focusWidget();
                if (!focus || !reachesKeyboard(focus)) focusInto(target);
            },
            Qt::QueuedConnection);
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        QWidget* focus = owner->window()->focusWidget();
        if (!focus || !reachesKeyboard(focus)) focusInto(owner);
    }
    return true;  // nothing behind the dialog hears it
}

bool OverlayLayer::dismissesPopup(QWidget* receiver, QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() != Qt::Key_Escape || mods != Qt::NoModifier || !m_root) return false;
    if (receiver->window() != m_root->window()) return false;
    // A popup of its own keys (a submenu, no tap catcher) that holds the
    // keyboard answers its own Escape: it closes itself, not its menu.
    for (const auto& e : m_entries)
        if (e.widget && e.kind == Kind::popup && e.widget->isVisible() && !qobject_cast<TapCatcher*>(e.widget.data()) &&
            e.widget->isAncestorOf(receiver))
            return false;
    // Escape closes the uppermost popup that a tap outside would close, as
    // long as no dialog lies above it (the dialog's own Escape comes first).
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (!it->widget || !it->widget->isVisible() || it->kind == Kind::toast) continue;
        if (it->kind == Kind::dialog) return false;
        if (auto* catcher = qobject_cast<TapCatcher*>(it->widget.data()); catcher && catcher->dismiss()) {
            event->accept();
            return true;
        }
    }
    return false;
}

void OverlayLayer::closeAll() {
    prune();
    std::vector<QPointer<QWidget>> doomed;
    for (const auto& e : m_entries)
        if (e.kind != Kind::toast) doomed.push_back(e.widget);
    // Uppermost first, so each dialog hands the focus back to the one below.
    std::reverse(doomed.begin(), doomed.end());
    for (auto& w : doomed) {
        // Deleted later: the close may come from inside one of these entries.
        if (w) {
            w->hide();
            w->deleteLater();
        }
    }
    std::erase_if(m_entries, [](const Entry& e) { return e.kind != Kind::toast; });
}

std::vector<QWidget*> OverlayLayer::entries() const {
    std::vector<QWidget*> result;
    for (const auto& e : m_entries)
        if (e.widget) result.push_back(e.widget);
    return result;
}

void OverlayLayer::prune() {
    std::erase_if(m_entries, [](const Entry& e) { return e.widget.isNull(); });
}

void OverlayLayer::restack() {
    for (const auto& e : m_entries)
        if (e.widget && e.kind != Kind::toast) e.widget->raise();
    for (const auto& e : m_entries)
        if (e.widget && e.kind == Kind::toast) e.widget->raise();
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (isKeyboardEvent(type) || type == QEvent::FocusIn) {
        auto widget = qobject_cast<QWidget*>(watched);
        if (widget && type == QEvent::KeyPress && dismissesPopup(widget, static_cast<QKeyEvent*>(event))) return true;
        if (widget) return keepsKeyFrom(widget, event);
        return false;
    }
    if (type == QEvent::Hide) {
        // A dialog hidden by itself (not by its window) has closed.
        for (const auto& e : m_entries)
            if (e.focusReturn && e.widget == watched && e.widget->isHidden()) giveFocusBack(e.focusReturn);
    }
    if (watched == m_root) {
        if (event->type() == QEvent::Resize) {
            prune();
            for (const auto& e : m_entries)
                if (e.fillWindow) e.widget->setGeometry(m_root->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            // A page added after an entry must not cover it.
            QMetaObject::invokeMethod(
                this, [this] { restack(); }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

#include "moc_overlay_layer.cpp"
