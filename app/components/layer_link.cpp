/*
 * Keeps a follower widget placed against a target by filtering events on the target and its
 * parents. LayerLink signals a change of target, the tracker's watch() renews the filters, and
 * each path ends in update(), which moves and shows the follower or hides it.
 */
#include "app/components/layer_link.h"

#include <QEvent>

void LayerLink::attach(QWidget* target) {
    if (m_target == target) return;
    m_target = target;
    // A widget says it is destroyed before its QPointers are cleared: forget
    // it first, or followers would still place themselves against it.
    if (target)
        connect(target, &QObject::destroyed, this, [this, target] {
            // The link may have moved on to another widget by now, and that one must not be
            // cleared.
            if (m_target == target) m_target = nullptr;
            emit targetChanged();
        });
    emit targetChanged();
}

AnchorTracker::AnchorTracker(QWidget* follower, LayerLink* link, QPoint offset)
    : QObject(follower), m_follower(follower), m_link(link), m_offset(offset) {
    // The tracker is the follower's child, so this connection ends with the follower at the
    // latest.
    if (link) connect(link, &LayerLink::targetChanged, this, [this] { watch(currentTarget()); });
    watch(currentTarget());
}

AnchorTracker::AnchorTracker(QWidget* follower, QWidget* target, QPoint offset)
    : QObject(follower), m_follower(follower), m_target(target), m_offset(offset) {
    if (target)
        connect(target, &QObject::destroyed, this, [this, target] {
            if (m_target == target) m_target = nullptr;
            update();
        });
    watch(target);
}

QWidget* AnchorTracker::currentTarget() const { return m_link ? m_link->target() : m_target.data(); }

void AnchorTracker::watch(QWidget* target) {
    for (auto& w : m_watched)
        if (w) w->removeEventFilter(this);
    m_watched.clear();
    // A parent that moves or hides shifts the target without a Move event of its own, so the whole
    // chain up to the window is watched.
    for (QWidget* w = target; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.emplace_back(w);
        if (w->isWindow()) break;
    }
    update();
}

bool AnchorTracker::update() {
    if (!m_follower) return false;
    QWidget* target = currentTarget();
    QWidget* root = m_follower->parentWidget();
    // Both must share a window, since the positions below are compared in its coordinates.
    if (!target || !root || !target->isVisible() || target->window() != root->window()) {
        m_follower->hide();
        return false;
    }
    // Target at (100, 50), parent at (20, 10) and offset (0, 38) give (80, 78) in the parent's
    // coordinates.
    m_follower->move(target->mapTo(root->window(), QPoint(0, 0)) - root->mapTo(root->window(), QPoint(0, 0)) +
                     m_offset);
    m_follower->show();
    return true;
}

bool AnchorTracker::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            update();
            break;
        case QEvent::ParentChange:
            // A new parent means a different chain, so the filters are installed afresh.
            watch(currentTarget());
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

#include "moc_layer_link.cpp"
