#pragma once
// Anchors for overlay entries. A LayerLink names the widget that carries it;
// an AnchorTracker keeps an overlay entry at an offset from that widget's
// top-left corner while the widget (or any of its parents) moves, hides it
// while the widget is hidden or gone, and shows it again when the widget
// returns. UI thread only; never blocks.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <vector>

class LayerLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // `target` carries the link from now on (the last one to attach wins).
    void attach(QWidget* target);
    QWidget* target() const { return m_target; }

signals:
    void targetChanged();

private:
    QPointer<QWidget> m_target;
};

class AnchorTracker : public QObject {
    Q_OBJECT
public:
    // Follows the widget that carries `link` (or `target` directly).
    AnchorTracker(QWidget* follower, LayerLink* link, QPoint offset);
    AnchorTracker(QWidget* follower, QWidget* target, QPoint offset);

    // Places the follower now; false (follower hidden) without a visible target.
    bool update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QWidget* target);
    QWidget* currentTarget() const;

    QPointer<QWidget> m_follower;
    QPointer<LayerLink> m_link;
    QPointer<QWidget> m_target;
    QPoint m_offset;
    std::vector<QPointer<QWidget>> m_watched;
};
